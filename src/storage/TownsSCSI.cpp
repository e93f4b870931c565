#include "storage/TownsSCSI.h"

#include "vm/FMTownsCommon.h"

TownsSCSI::TownsSCSI(FMTownsCommon *townsPtr) : Device(townsPtr), townsPtr(townsPtr)
{
}

void TownsSCSI::SaveDeviceState(std::vector<unsigned char> &, std::string) const
{
}

bool TownsSCSI::LoadDeviceState(StateCursor &, std::string, uint32_t)
{
	return true;
}

void TownsSCSI::ReloadCDDAWave(void)
{
}
