#include "devices/TownsMIDI.h"

#include "vm/FMTownsCommon.h"

TownsMIDI::TownsMIDI(FMTownsCommon *townsPtr) : Device(townsPtr), townsPtr(townsPtr)
{
}

void TownsMIDI::SaveDeviceState(std::vector<unsigned char> &, std::string) const
{
}

bool TownsMIDI::LoadDeviceState(StateCursor &, std::string, uint32_t)
{
	return true;
}

void TownsMIDI::OnPowerOn(void)
{
	ResetDevice();
}

void TownsMIDI::ResetDevice(void)
{
	lastTimerTime = 0;
}

void TownsMIDI::AdvanceTimer(int64_t townsTime)
{
	if(townsTime > lastTimerTime)
	{
		lastTimerTime += ((townsTime - lastTimerTime) / 2000) * 2000;
	}
}

void TownsMIDI::SendAllNotesOff(void)
{
}

void TownsMIDI::EnableCards(unsigned int count)
{
	enabledCards = count;
}
