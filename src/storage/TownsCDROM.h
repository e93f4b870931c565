// TownsCDROM: the CD-ROM drive controller (stand-in: answers its ports with the Device defaults for now).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/device/Device.h"

class FMTownsCommon;
class TownsPIC;
class TownsDMAC;

class TownsCDROM : public Device
{
public:
	FMTownsCommon *townsPtr;
	TownsPIC *picPtr;
	TownsDMAC *dmacPtr;

	TownsCDROM(FMTownsCommon *townsPtr, TownsPIC *picPtr, TownsDMAC *dmacPtr);
	~TownsCDROM() = default;

	const char *GetName(void) const override { return "CDROM"; }
	uint32_t StateVersion(void) const override { return 7; }
	void SaveDeviceState(std::vector<unsigned char> &data, std::string stateFName) const override;
	bool LoadDeviceState(StateCursor &data, std::string stateFName, uint32_t version) override;

	// Reads the CD-DA wave of the current play range again after a state load.
	void ReloadCDDAWave(void);
};
