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
	// Only an installed board saves its record: a machine that loads it has the board.
	installed = true;
	return true;
}
