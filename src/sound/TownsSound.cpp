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

void TownsSound::WriteIOByte(unsigned int ioport, unsigned int data)
{
	if(0x4EC == ioport)
	{
		outputEnable4EC = static_cast<uint8_t>(data);
	}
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
