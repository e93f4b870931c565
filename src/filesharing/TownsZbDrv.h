// TownsZbDrv: the network-drive guest file-system driver (stand-in: answers its ports with the Device defaults for now).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/device/Device.h"

class FMTownsCommon;

class TownsZbDrv : public Device
{
public:
	FMTownsCommon *townsPtr;

	explicit TownsZbDrv(FMTownsCommon *townsPtr);
	~TownsZbDrv() = default;

	const char *GetName(void) const override { return "ZBDRIVE"; }
	uint32_t StateVersion(void) const override { return 0; }
	void SaveDeviceState(std::vector<unsigned char> &data, std::string stateFName) const override;
	bool LoadDeviceState(StateCursor &data, std::string stateFName, uint32_t version) override;
};
