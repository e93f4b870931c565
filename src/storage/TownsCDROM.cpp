#include "storage/TownsCDROM.h"

#include "vm/FMTownsCommon.h"

TownsCDROM::TownsCDROM(FMTownsCommon *townsPtr, TownsPIC *picPtr, TownsDMAC *dmacPtr)
    : Device(townsPtr), townsPtr(townsPtr), picPtr(picPtr), dmacPtr(dmacPtr)
{
}

void TownsCDROM::SaveDeviceState(std::vector<unsigned char> &, std::string) const
{
}

bool TownsCDROM::LoadDeviceState(StateCursor &, std::string, uint32_t)
{
	return true;
}

void TownsCDROM::ReloadCDDAWave(void)
{
}
