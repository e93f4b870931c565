#include "video/FMT3631.h"

#include "vm/FMTownsCommon.h"

FMT3631::FMT3631(FMTownsCommon *townsPtr) : Device(townsPtr), townsPtr(townsPtr)
{
}

unsigned int FMT3631::ReadIOByte(unsigned int)
{
	return 0xFF;
}

void FMT3631::SaveDeviceState(std::vector<unsigned char> &, std::string) const
{
}

bool FMT3631::LoadDeviceState(StateCursor &, std::string, uint32_t)
{
	return true;
}

unsigned int FMT3631::FetchByte(unsigned int) const
{
	return 0xFF;
}

unsigned int FMT3631::FetchWord(unsigned int) const
{
	return 0xFFFF;
}

unsigned int FMT3631::FetchDword(unsigned int) const
{
	return 0xFFFFFFFF;
}

void FMT3631::StoreByte(unsigned int, unsigned char)
{
}

void FMT3631::StoreWord(unsigned int, unsigned int)
{
}

void FMT3631::StoreDword(unsigned int, unsigned int)
{
}

bool FMT3631::IsVideoOutputEnabled(void) const
{
	return enabled && 0 != (boardControl & 0x10);
}
