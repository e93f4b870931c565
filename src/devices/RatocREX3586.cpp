#include "devices/RatocREX3586.h"

#include "vm/FMTownsCommon.h"

RatocREX3586::RatocREX3586(FMTownsCommon *townsPtr) : Device(townsPtr), townsPtr(townsPtr)
{
}

void RatocREX3586::SaveDeviceState(std::vector<unsigned char> &, std::string) const
{
}

bool RatocREX3586::LoadDeviceState(StateCursor &, std::string, uint32_t)
{
	return true;
}

void RatocREX3586::ResetVirtualNetwork(void)
{
}
