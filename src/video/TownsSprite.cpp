#include "video/TownsSprite.h"

#include "vm/FMTownsCommon.h"

TownsSprite::TownsSprite(FMTownsCommon *townsPtr, TownsPhysicalMemory *physMemPtr)
    : Device(townsPtr), townsPtr(townsPtr), physMemPtr(physMemPtr)
{
}

void TownsSprite::SaveDeviceState(std::vector<unsigned char> &, std::string) const
{
}

bool TownsSprite::LoadDeviceState(StateCursor &, std::string, uint32_t)
{
	return true;
}
