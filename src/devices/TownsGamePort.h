// TownsGamePort: the two game ports, read at 4D0h (port 0) and 4D2h (port 1), their output lines
// set at 4D6h.  Each port emulates one device: a mouse (nibble protocol paced by COM), a pad of one
// of several kinds, or a CyberStick (a timed sequence of steps).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "foundation/device/Device.h"
#include "devices/BootKeyCode.h"
class FMTownsCommon;

class TownsGamePort : public Device
{
public:
	enum
	{
		IO_PORT0 = 0x4D0,
		IO_PORT1 = 0x4D2,
		IO_OUTPUT = 0x4D6,
		NUM_PORTS = 2,
		NUM_BUTTONS = 32,
		BOOT_BUTTON_READS = 16,
	};
	// Device kinds of a port.
	enum : int32_t
	{
		KIND_NONE = 0,
		KIND_MOUSE = 1,
		KIND_PAD_2BTN = 2,
		KIND_CYBERSTICK = 3,
		KIND_CAPCOM_CPSF = 4,
		KIND_PAD_6BTN = 5,
		KIND_PAD_DUAL_DIRECTIONS = 6,
		KIND_MARTY_PAD = 7,
	};
	// Port read bits; an input bit is 0 while pressed.
	static constexpr unsigned int BIT_UP = 0x01;
	static constexpr unsigned int BIT_DOWN = 0x02;
	static constexpr unsigned int BIT_LEFT = 0x04;
	static constexpr unsigned int BIT_RIGHT = 0x08;
	static constexpr unsigned int BIT_A = 0x10;
	static constexpr unsigned int BIT_B = 0x20;
	static constexpr unsigned int BIT_COM = 0x40;
	// VM times of the two protocols.
	static constexpr int64_t MOUSE_REPORT_WINDOW_NS = 1000001;
	static constexpr int64_t CYBERSTICK_READY_NS = 1000000000;
	static constexpr int64_t CYBERSTICK_STEP_NS = 3500;
	static constexpr int64_t CYBERSTICK_TIMEOUT_NS = 2000000;
	static constexpr int32_t CYBERSTICK_IDLE = 4;
	static constexpr int32_t CYBERSTICK_FIRST_STEP = 5;

	class Port
	{
	public:
		int32_t kind = KIND_NONE;
		int32_t phase = 0;
		bool COM = false;
		uint8_t triggerOutputs = 3;
		bool button[2] = {false, false}; // A, B
		bool left = false, right = false, up = false, down = false;
		bool bothHorizontal = false, bothVertical = false;
		bool extra = false;
		bool left2 = false, right2 = false, up2 = false, down2 = false;
		std::array<int32_t, 4> analog{};
		uint32_t buttonMask = 0;
		std::array<int32_t, 4> latched{};
		bool motionTrace = false;
		int64_t lastReadTime = 0;
		int64_t stepTime = 0;
		bool prevButton[2] = {false, false};
		int64_t buttonDownTime[2] = {0, 0};
		int64_t holdLimit[2] = {0, 0};
		std::array<int64_t, NUM_BUTTONS> rapidFirePeriod{};
		std::array<int64_t, NUM_BUTTONS> pressTime{};
		// Reads the guest finished, for the host input that waits until the guest has seen a
		// button: a mouse report whose four nibbles all carried the buttons as they are now, or
		// any read of a pad.  It only counts; nothing saves it.
		uint32_t reportsRead = 0;
		bool reportButtons[2] = {false, false}; // the buttons when the current mouse report began

		unsigned int Read(int64_t townsTime);
		void SetGamePadState(bool A, bool B, bool left, bool right, bool up, bool down, bool bothHorizontal,
		                     bool bothVertical, bool extra, int64_t townsTime);
		void SetCyberStickState(int axis0, int axis1, int axis2, int axis3, uint32_t buttonMask, int64_t townsTime);
		void SetCPSFPadState(int left, int right, int up, int down, const bool buttons[8], int64_t townsTime);
		void RecordButtonPressTimes(uint32_t oldMask, uint32_t newMask, int64_t townsTime);
		// COM as written through 4D6h: steps the mouse phase or starts a CyberStick sequence.
		void WriteCOM(bool newCOM, int64_t townsTime);

	private:
		// A held button with a rapid-fire period reads pressed only in the first half of each period.
		bool RapidFire(bool pressed, unsigned int button, int64_t townsTime) const;
		unsigned int ReadMouse(int64_t townsTime, unsigned int comEcho, const bool held[2]);
		unsigned int ReadPad(int64_t townsTime, unsigned int comEcho, const bool held[2]) const;
		unsigned int ReadCyberStick(int64_t townsTime, unsigned int comEcho);
		unsigned int ReadCPSF(int64_t townsTime, unsigned int comEcho) const;
		unsigned int ReadSixButton(int64_t townsTime, unsigned int comEcho) const;
	};

	FMTownsCommon *townsPtr;
	// Pad combination held during a reset (0 none, 13 A, 14 B, 15 A and B).
	uint32_t bootButtons = BOOT_KEYCOMB_NONE;
	std::array<Port, NUM_PORTS> port;
	int32_t bootButtonReadsLeft = 0;

	explicit TownsGamePort(FMTownsCommon *townsPtr);
	~TownsGamePort() = default;

	const char *GetName(void) const override { return "GAMEPORT"; }
	void OnPowerOn(void) override;
	void ResetDevice(void) override;
	void WriteIOByte(unsigned int ioport, unsigned int data) override;
	unsigned int ReadIOByte(unsigned int ioport) override;
	uint32_t StateVersion(void) const override { return 1; }
	void SaveDeviceState(std::vector<unsigned char> &data, std::string stateFName) const override;
	bool LoadDeviceState(StateCursor &data, std::string stateFName, uint32_t version) override;

	void SetBootButtons(BootKeyCode code);
	void ClearBootButtons(void);
	// The complete mouse reports read from every port that is a mouse now.
	uint32_t MouseReportsRead(void) const;
};
