#include "devices/TownsKeyboard.h"

#include "vm/FMTownsCommon.h"

TownsKeyboard::TownsKeyboard(FMTownsCommon *townsPtr, TownsPIC *picPtr)
    : Device(townsPtr), townsPtr(townsPtr), picPtr(picPtr)
{
}

void TownsKeyboard::SaveDeviceState(std::vector<unsigned char> &, std::string) const
{
}

bool TownsKeyboard::LoadDeviceState(StateCursor &, std::string, uint32_t)
{
	return true;
}

void TownsKeyboard::SetBootKeys(BootKeyCode code)
{
	if(BOOT_KEYCOMB_PAD_A != code && BOOT_KEYCOMB_PAD_B != code)
	{
		bootKeyCode = code;
	}
}

void TownsKeyboard::ClearBootKeys(void)
{
	bootKeyCode = BOOT_KEYCOMB_NONE;
}

void TownsKeyboard::TypeText(const std::string &text)
{
	textToType += text;
}
