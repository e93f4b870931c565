#include "sound/TownsHighResPCM.h"

#include "vm/FMTownsCommon.h"

TownsHighResPCM::TownsHighResPCM(FMTownsCommon *townsPtr) : Device(townsPtr), townsPtr(townsPtr)
{
}

void TownsHighResPCM::SaveDeviceState(std::vector<unsigned char> &, std::string) const
{
}

bool TownsHighResPCM::LoadDeviceState(StateCursor &, std::string, uint32_t)
{
	return true;
}
