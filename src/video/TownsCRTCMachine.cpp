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
	return nullptr != townsPtr ? townsPtr->townsTime : 0;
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

// The sprite controller is a stand-in without display registers: page 0, idle, disabled.
bool TownsCRTC::SpriteBusy(void) const { return false; }
unsigned int TownsCRTC::SpriteDisplayPage(void) const { return 0; }
bool TownsCRTC::SpriteEnabled(void) const { return false; }
bool TownsCRTC::SpriteReg6Bit7(void) const { return false; }
void TownsCRTC::SetSpriteLayerFormat(bool) {}

bool TownsCRTC::BoardDrivesDisplay(void) const
{
	return nullptr != fmt3631Ptr && fmt3631Ptr->IsVideoOutputEnabled();
}

// The board has no display description yet: a layer of depth 0 draws nothing.
void TownsCRTC::BoardLayerGeometry(LayerGeometry &out) const
{
	out = LayerGeometry();
	out.bitsPerPixel = 0;
}

std::pair<int32_t, int32_t> TownsCRTC::BoardScreenSize(void) const { return {640, 480}; }
const CrtcPalette *TownsCRTC::BoardPalette(void) const { return &palette; }
const HardwareCursor *TownsCRTC::BoardCursor(void) const { return &cursor; }
