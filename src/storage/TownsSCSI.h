// TownsSCSI: the SCSI controller with its hard-disk and CD targets (stand-in: answers its ports with the Device defaults for now).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/device/Device.h"

class FMTownsCommon;

class TownsSCSI : public Device
{
public:
	FMTownsCommon *townsPtr;

	explicit TownsSCSI(FMTownsCommon *townsPtr);
	~TownsSCSI() = default;

	const char *GetName(void) const override { return "SCSI"; }
	uint32_t StateVersion(void) const override { return 3; }
	void SaveDeviceState(std::vector<unsigned char> &data, std::string stateFName) const override;
	bool LoadDeviceState(StateCursor &data, std::string stateFName, uint32_t version) override;

	// Reads the CD-DA wave of the current play range again after a state load.
	void ReloadCDDAWave(void);
};
