#include "filesharing/TownsYxDrv.h"

#include "vm/FMTownsCommon.h"

TownsYxDrv::TownsYxDrv(FMTownsCommon *townsPtr) : Device(townsPtr), townsPtr(townsPtr)
{
}

void TownsYxDrv::SaveDeviceState(std::vector<unsigned char> &, std::string) const
{
}

bool TownsYxDrv::LoadDeviceState(StateCursor &, std::string, uint32_t)
{
	return true;
}
