// TownsHighResPCM: the high-resolution PCM board (stand-in: no playback yet).
#pragma once

#include <cstdint>

#include "foundation/device/Device.h"

class FMTownsCommon;

class TownsHighResPCM : public Device
{
public:
	FMTownsCommon *townsPtr;
	// Set from the host's "high_res_pcm" option; the state file holds the board only while set.
	bool installed = false;

	explicit TownsHighResPCM(FMTownsCommon *townsPtr);
	~TownsHighResPCM() = default;

	const char *GetName(void) const override { return "HighResPCM"; }
	uint32_t StateVersion(void) const override { return 0; }
	void SaveDeviceState(std::vector<unsigned char> &data, std::string stateFName) const override;
	bool LoadDeviceState(StateCursor &data, std::string stateFName, uint32_t version) override;
};
