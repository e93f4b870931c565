/*
 * Turns each guest access to the window into work on the state held by TownsPhysicalMemory,
 * reached through physMem, so a value set here is also what that device's I/O ports see. FetchByte
 * and StoreByte compare the address with the ranges in turn: planar bytes are gathered from or
 * spread over packed VRAM, and register addresses report or change the shared state. Some register
 * reads have side effects even though the fetch methods are const.
 */
#include "foundation/memory/TownsFMRVRAMAccess.h"

#include "foundation/util/TextFormat.h"
#include "foundation/memory/TownsPhysicalMemory.h"
#include "video/TownsCRTC.h"

namespace
{
enum : unsigned int
{
	PLANAR_FIRST = 0xC0000,
	PLANAR_LAST = 0xC7FFF,
	TVRAM_BASE = 0xC8000,
	REG_FIRST = 0xCFF80,
	REG_LAST = 0xCFFBB,
	ANK_FONT_8x8 = 0xCA000,
	ANK_FONT_8x16 = 0xCB000,
	FONTROM_ANK_8x8 = 0x3D000,
	FONTROM_ANK_8x16 = 0x3D800,
};
} // namespace

void TownsFMRVRAMAccess::BreakOn(const char *what, unsigned int physAddr) const
{
	physMem->DebugBreak(std::string(what) + Hex32Text(physAddr));
}

unsigned int TownsFMRVRAMAccess::FetchByte(unsigned int physAddr) const
{
	auto &state = physMem->state;
	if(REG_FIRST <= physAddr && physAddr <= REG_LAST)
	{
		switch(physAddr)
		{
		case 0xCFF81:
			return state.fmrVramMask & 0xFF;
		case 0xCFF83:
			return 0 != state.fmrVramPageOffset ? 0x10 : 0x00;
		case 0xCFF84:
			return 0x00;
		case 0xCFF86:
			{
				auto t = physMem->TownsTime();
				return 0x10 | (TownsCRTC::VSYNCAtTime(t) ? 0x04 : 0) | (TownsCRTC::HSYNCAtTime(t) ? 0x80 : 0);
			}
		case 0xCFF94:
			return 0x80;
		case 0xCFF96:
			return physMem->ReadKanjiPatternEven();
		case 0xCFF97:
			return physMem->ReadKanjiPatternOdd();
		// Reading this address turns the buzzer on and writing it turns the buzzer off, so a
		// debugging read through this path is audible to the guest's timer state.
		case 0xCFF98:
			physMem->SetMemoryBuzzer(true);
			return 0xFF;
		default:
			return 0xFF;
		}
	}
	if(PLANAR_FIRST <= physAddr && physAddr <= PLANAR_LAST)
	{
		if(breakOnFMRVRAMRead)
		{
			BreakOn("FMRVRAM Read ", physAddr);
		}
		// One planar byte covers eight pixels, stored as four packed bytes of two pixels: C0001h
		// with page offset 0 uses VRAM bytes 4 to 7. The AND wraps the offset inside VRAM and
		// keeps it a multiple of 4, so v + 3 stays in bounds.
		auto v = (state.fmrVramPageOffset + (physAddr - PLANAR_FIRST) * 4) & (TownsPhysicalMemory::VRAM_SIZE - 4);
		auto plane = (state.fmrVramMask >> 6) & 3;
		unsigned int data = 0;
		for(unsigned int k = 0; k < 4; ++k)
		{
			unsigned int packed = state.vram[v + k];
			// The low nibble supplies the higher bit of each pair: with plane 0, a packed 01h at k
			// = 0 gives 80h and a packed 10h gives 40h.
			data |= ((packed >> plane) & 1) << (7 - 2 * k);
			data |= ((packed >> (4 + plane)) & 1) << (6 - 2 * k);
		}
		return data;
	}
	if(TVRAM_BASE <= physAddr && physAddr < TVRAM_BASE + 0x1000)
	{
		if(breakOnCVRAMRead)
		{
			BreakOn("CVRAM Read ", physAddr);
		}
		return state.spriteRam[physAddr - TVRAM_BASE];
	}
	if(state.ankFontSelected)
	{
		if(ANK_FONT_8x8 <= physAddr && physAddr < ANK_FONT_8x8 + 0x1000)
		{
			return physMem->FontROMByte(FONTROM_ANK_8x8 + (physAddr - ANK_FONT_8x8));
		}
		if(ANK_FONT_8x16 <= physAddr && physAddr < ANK_FONT_8x16 + 0x1000)
		{
			return physMem->FontROMByte(FONTROM_ANK_8x16 + (physAddr - ANK_FONT_8x16));
		}
		return 0xFF;
	}
	if(TVRAM_BASE <= physAddr && physAddr < ANK_FONT_8x16)
	{
		return state.spriteRam[physAddr - TVRAM_BASE];
	}
	return 0xFF;
}

unsigned int TownsFMRVRAMAccess::FetchWord(unsigned int physAddr) const
{
	if(0xCFF96 == physAddr)
	{
		// Both halves of the row come from one call, which advances the row once.
		return physMem->ReadKanjiPatternRow();
	}
	return TownsMemAccess::FetchWord(physAddr);
}

void TownsFMRVRAMAccess::StoreByte(unsigned int physAddr, unsigned char data)
{
	auto &state = physMem->state;
	if(PLANAR_FIRST <= physAddr && physAddr <= PLANAR_LAST)
	{
		if(breakOnFMRVRAMWrite)
		{
			BreakOn("FMRVRAM Write ", physAddr);
		}
		auto v = (state.fmrVramPageOffset + (physAddr - PLANAR_FIRST) * 4) & (TownsPhysicalMemory::VRAM_SIZE - 4);
		unsigned int m = state.fmrVramMask & 0x0F;
		for(unsigned int k = 0; k < 4; ++k)
		{
			// Only the planes chosen in m are cleared, in both pixels; the others keep their bits.
			// With m = 1, FFh becomes EEh before the new bits go in.
			unsigned int packed = state.vram[v + k] & ~(m | (m << 4));
			if(0 != (data & (0x80 >> (2 * k))))
			{
				packed |= m;
			}
			if(0 != (data & (0x40 >> (2 * k))))
			{
				packed |= (m << 4);
			}
			state.vram[v + k] = (unsigned char)packed;
		}
		return;
	}
	if(REG_FIRST <= physAddr && physAddr <= REG_LAST)
	{
		switch(physAddr)
		{
		case 0xCFF81:
			state.fmrVramMask = data;
			break;
		case 0xCFF82:
			physMem->SetFMRVRAMDisplayMode(data);
			break;
		case 0xCFF83:
			state.fmrVramPageOffset = (data & 0x10) << 13;
			break;
		case 0xCFF94:
			state.kanjiJisHigh = data & 0x7F;
			break;
		case 0xCFF95:
			state.kanjiJisLow = data;
			state.kanjiRow = 0;
			break;
		case 0xCFF98:
			physMem->SetMemoryBuzzer(false);
			break;
		case 0xCFF99:
			state.ankFontSelected = (0 != (data & 1));
			break;
		default:
			break;
		}
		return;
	}
	if(TVRAM_BASE <= physAddr && physAddr < ANK_FONT_8x16)
	{
		if(breakOnCVRAMWrite)
		{
			BreakOn("CVRAM Write ", physAddr);
		}
		state.spriteRam[physAddr - TVRAM_BASE] = data;
		// Stays set until the guest reads port 5C8h, which clears it, or the device is reset.
		state.tvramWritten = true;
	}
}
