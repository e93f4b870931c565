#include "devices/TownsGamePort.h"

#include "vm/FMTownsCommon.h"

TownsGamePort::TownsGamePort(FMTownsCommon *townsPtr) : Device(townsPtr), townsPtr(townsPtr)
{
}

void TownsGamePort::SaveDeviceState(std::vector<unsigned char> &, std::string) const
{
}

bool TownsGamePort::LoadDeviceState(StateCursor &, std::string, uint32_t)
{
	return true;
}

void TownsGamePort::SetBootButtons(BootKeyCode code)
{
	// Only the pad combinations reach the game ports.
	if(BOOT_KEYCOMB_NONE == code || BOOT_KEYCOMB_PAD_A == code || BOOT_KEYCOMB_PAD_B == code ||
	   BOOT_KEYCOMB_PAD_RUN == code)
	{
		bootButtons = code;
	}
}

void TownsGamePort::ClearBootButtons(void)
{
	bootButtons = BOOT_KEYCOMB_NONE;
}
