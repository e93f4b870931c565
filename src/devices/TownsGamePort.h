// TownsGamePort: the two game ports (stand-in: answers its ports with the Device defaults for now).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/device/Device.h"
#include "devices/BootKeyCode.h"
class FMTownsCommon;

class TownsGamePort : public Device
{
public:
	FMTownsCommon *townsPtr;
	// Pad combination held during a reset (0 none).
	uint32_t bootButtons = BOOT_KEYCOMB_NONE;

	explicit TownsGamePort(FMTownsCommon *townsPtr);
	~TownsGamePort() = default;

	const char *GetName(void) const override { return "GAMEPORT"; }
	uint32_t StateVersion(void) const override { return 1; }
	void SaveDeviceState(std::vector<unsigned char> &data, std::string stateFName) const override;
	bool LoadDeviceState(StateCursor &data, std::string stateFName, uint32_t version) override;

	void SetBootButtons(BootKeyCode code);
	void ClearBootButtons(void);
};
