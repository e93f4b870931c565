// TownsFDC: the floppy disk controller with four drives (stand-in: answers its ports with the Device defaults for now).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/device/Device.h"

class FMTownsCommon;
class TownsPIC;
class TownsDMAC;

class TownsFDC : public Device
{
public:
	FMTownsCommon *townsPtr;
	TownsPIC *picPtr;
	TownsDMAC *dmacPtr;

	TownsFDC(FMTownsCommon *townsPtr, TownsPIC *picPtr, TownsDMAC *dmacPtr);
	~TownsFDC() = default;

	const char *GetName(void) const override { return "FDC"; }
	uint32_t StateVersion(void) const override { return 6; }
	void SaveDeviceState(std::vector<unsigned char> &data, std::string stateFName) const override;
	bool LoadDeviceState(StateCursor &data, std::string stateFName, uint32_t version) override;
};
