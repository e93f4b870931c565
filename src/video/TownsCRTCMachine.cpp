// Every call of the CRT controller into the machine, the sprite controller and the graphics board.
// Each link tolerates an absent collaborator, so the controller also works on its own.
#include "video/TownsCRTC.h"

#include "vm/FMTownsCommon.h"

static VMBase *MachineBase(FMTownsCommon *townsPtr)
{
	return townsPtr;
}

TownsCRTC::TownsCRTC(FMTownsCommon *townsPtr, TownsSprite *spritePtr, FMT3631 *fmt3631Ptr)
    : Device(MachineBase(townsPtr)), townsPtr(townsPtr), spritePtr(spritePtr), fmt3631Ptr(fmt3631Ptr)
{
	ResetRegisters();
}

int64_t TownsCRTC::MachineTime(void) const
{
	if(nullptr == townsPtr)
	{
		return 0;
	}
	townsPtr->CatchUpTime();
	return townsPtr->townsTime;
}

void TownsCRTC::PullTimedServiceTo(int64_t townsTime)
{
	if(nullptr != townsPtr)
	{
		townsPtr->ServiceTimedDevicesBy(townsTime);
	}
}

void TownsCRTC::SetVSYNCIRQLine(bool level)
{
	if(nullptr != townsPtr)
	{
		townsPtr->pic.SetIRQLine(TownsPIC::IRQ_VSYNC, level);
	}
}

void TownsCRTC::NotifyHSTWrite(void)
{
	if(nullptr != townsPtr)
	{
		townsPtr->OnCRTCHSTRegisterWrite();
	}
}

unsigned int TownsCRTC::MachineModel(void) const
{
	return nullptr != townsPtr ? townsPtr->townsModel : 0;
}

void TownsCRTC::SetMachineCursorX(int32_t x)
{
	if(nullptr != townsPtr)
	{
		townsPtr->highResCursorX = x;
	}
}

void TownsCRTC::SetMachineCursorY(int32_t y)
{
	if(nullptr != townsPtr)
	{
		townsPtr->highResCursorY = y;
	}
}

void TownsCRTC::WriteDebugLog(const std::string &line) const
{
	if(nullptr != townsPtr)
	{
		townsPtr->debugger.WriteToLog(line);
	}
}

bool TownsCRTC::SpriteBusy(void) const
{
	return nullptr != spritePtr && 0 != spritePtr->busy;
}

// The page the controller draws into; the CRTC shows the other one.
unsigned int TownsCRTC::SpriteDisplayPage(void) const
{
	return nullptr != spritePtr ? spritePtr->page : 0;
}

bool TownsCRTC::SpriteEnabled(void) const
{
	return nullptr != spritePtr && spritePtr->Enabled();
}

bool TownsCRTC::SpriteReg6Bit7(void) const
{
	return nullptr != spritePtr && spritePtr->Reg6Bit7();
}

void TownsCRTC::SetSpriteLayerFormat(bool flag)
{
	if(nullptr != spritePtr)
	{
		spritePtr->layerFormat = flag ? 1 : 0;
	}
}

bool TownsCRTC::BoardDrivesDisplay(void) const
{
	return nullptr != fmt3631Ptr && fmt3631Ptr->IsVideoOutputEnabled();
}

// Asked only while the board drives the display, so the board is there.
void TownsCRTC::BoardLayerGeometry(LayerGeometry &out) const
{
	fmt3631Ptr->GetLayerGeometry(out);
}

std::pair<int32_t, int32_t> TownsCRTC::BoardScreenSize(void) const
{
	return {(int32_t)fmt3631Ptr->GetScreenWidth(), fmt3631Ptr->GetScreenHeight()};
}

const CrtcPalette *TownsCRTC::BoardPalette(void) const
{
	return &fmt3631Ptr->GetPalette();
}

const HardwareCursor *TownsCRTC::BoardCursor(void) const
{
	return &fmt3631Ptr->cursor;
}
