// RatocREX3586: the RATOC REX-3586 network card (stand-in: answers its ports with the Device defaults for now).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/device/Device.h"

class FMTownsCommon;

class RatocREX3586 : public Device
{
public:
	FMTownsCommon *townsPtr;
	// First field of the state record; cleared before a state load.
	bool fullState = false;

	explicit RatocREX3586(FMTownsCommon *townsPtr);
	~RatocREX3586() = default;

	const char *GetName(void) const override { return "REX3586"; }
	uint32_t StateVersion(void) const override { return 0; }
	void SaveDeviceState(std::vector<unsigned char> &data, std::string stateFName) const override;
	bool LoadDeviceState(StateCursor &data, std::string stateFName, uint32_t version) override;

	void ResetVirtualNetwork(void);
};
