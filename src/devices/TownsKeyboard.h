// TownsKeyboard: the keyboard controller (stand-in: answers its ports with the Device defaults for now).
#pragma once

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
	FMTownsCommon *townsPtr;
	TownsPIC *picPtr;
	// Held boot keys (0 none): reported instead of FIFO bytes until released.
	uint32_t bootKeyCode = BOOT_KEYCOMB_NONE;
	std::string textToType;

	TownsKeyboard(FMTownsCommon *townsPtr, TownsPIC *picPtr);
	~TownsKeyboard() = default;

	const char *GetName(void) const override { return "KEYBOARD"; }
	uint32_t StateVersion(void) const override { return 0; }
	void SaveDeviceState(std::vector<unsigned char> &data, std::string stateFName) const override;
	bool LoadDeviceState(StateCursor &data, std::string stateFName, uint32_t version) override;

	void SetBootKeys(BootKeyCode code);
	void ClearBootKeys(void);
	void TypeText(const std::string &text);
};
