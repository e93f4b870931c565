#include "storage/TownsFDC.h"

#include "vm/FMTownsCommon.h"

TownsFDC::TownsFDC(FMTownsCommon *townsPtr, TownsPIC *picPtr, TownsDMAC *dmacPtr)
    : Device(townsPtr), townsPtr(townsPtr), picPtr(picPtr), dmacPtr(dmacPtr)
{
}

void TownsFDC::SaveDeviceState(std::vector<unsigned char> &, std::string) const
{
}

bool TownsFDC::LoadDeviceState(StateCursor &, std::string, uint32_t)
{
	return true;
}

