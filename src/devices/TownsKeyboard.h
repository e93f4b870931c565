// TownsKeyboard: the keyboard controller on ports 600h (data), 602h (status and command) and
// 604h (interrupt control), raising IRQ 1.  Key codes are two bytes: A0h (+10h release, +04h SHIFT,
// +08h CTRL) and the key number.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "foundation/device/Device.h"
#include "devices/BootKeyCode.h"

class TownsPIC;
class FMTownsCommon;

class TownsKeyboard : public Device
{
public:
	enum
	{
		IO_KEYBOARD_DATA = 0x600,
		IO_KEYBOARD_STATUS_COMMAND = 0x602,
		IO_KEYBOARD_INT_CONTROL = 0x604,

		KEYBOARD_IRQ = 1,
		FIFO_SIZE = 32,
		// After a data read, the next byte waiting raises the interrupt again this much later.
		REPEAT_INTERRUPT_NS = 833333,

		KEYFLAG_PRESS = 0xA0,
		KEYFLAG_RELEASE = 0x10,
		KEYFLAG_SHIFT = 0x04,
		KEYFLAG_CTRL = 0x08,

		KEY_RETURN = 0x1D,
		KEY_DEL = 0x4B,
		KEY_CTRL = 0x52,
		KEY_SHIFT = 0x53,
	};

	struct KeyCodePair
	{
		uint8_t keyFlags = 0;
		uint8_t keyCode = 0;
	};

	FMTownsCommon *townsPtr;
	TownsPIC *picPtr;

	bool intEnabled = false;
	bool intFlag = false;
	// Held boot keys (0 none): reported instead of FIFO bytes until released.
	uint32_t bootKeyCode = BOOT_KEYCOMB_NONE;
	uint32_t bootKeyIndex = 0;
	uint8_t lastCommand = 0;
	uint32_t fifoLength = 0;
	std::array<uint8_t, FIFO_SIZE> fifo{};
	std::string textToType;
	bool breakOnEnter = false;

	TownsKeyboard(FMTownsCommon *townsPtr, TownsPIC *picPtr);
	~TownsKeyboard() = default;

	const char *GetName(void) const override { return "KEYBOARD"; }
	void ResetDevice(void) override;
	void OnScheduledTime(int64_t townsTime) override;
	void WriteIOByte(unsigned int ioport, unsigned int data) override;
	unsigned int ReadIOByte(unsigned int ioport) override;
	uint32_t StateVersion(void) const override { return 0; }
	void SaveDeviceState(std::vector<unsigned char> &data, std::string stateFName) const override;
	bool LoadDeviceState(StateCursor &data, std::string stateFName, uint32_t version) override;

	void PushKeyCode(unsigned int keyFlags, unsigned int keyCode);
	void PressAndReleaseKey(KeyCodePair key);
	void TypeText(const std::string &text);
	// The key of a character and 2, or 0 when the character has no key.
	static int CharToKeyCode(KeyCodePair &key, unsigned char c);

	void SetBootKeys(BootKeyCode code);
	void ClearBootKeys(void);

private:
	void RaiseInterrupt(void);
	// Empties the FIFO and clears the interrupt state, as the reset commands do.
	void ResetController(void);
	// Types the first character of textToType that has a key, dropping it and the keyless ones
	// before it; false when no character with a key was left.
	bool TypeNextCharacter(void);
	unsigned int BootKeyByte(void) const;
};
