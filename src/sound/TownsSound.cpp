#include "sound/TownsSound.h"

#include "vm/FMTownsCommon.h"

TownsSound::TownsSound(FMTownsCommon *townsPtr) : Device(townsPtr), townsPtr(townsPtr)
{
}

void TownsSound::OnPowerOn(void)
{
	rf5c68.Clear();
}

void TownsSound::ResetDevice(void)
{
	rf5c68.Clear();
}

void TownsSound::SaveDeviceState(std::vector<unsigned char> &, std::string) const
{
}

bool TownsSound::LoadDeviceState(StateCursor &, std::string, uint32_t)
{
	return true;
}

void TownsSound::UpdateTimersAndIRQ(int64_t)
{
}
