#include "filesharing/TownsZbDrv.h"

#include "vm/FMTownsCommon.h"

TownsZbDrv::TownsZbDrv(FMTownsCommon *townsPtr) : Device(townsPtr), townsPtr(townsPtr)
{
}

void TownsZbDrv::SaveDeviceState(std::vector<unsigned char> &, std::string) const
{
}

bool TownsZbDrv::LoadDeviceState(StateCursor &, std::string, uint32_t)
{
	return true;
}
