// TownsPhysicalMemory: the memory map of each model and the memory-control I/O ports.
#include <initializer_list>

#include "foundation/memory/TownsPhysicalMemory.h"
#include "foundation/util/FrameConsole.h"
#include "foundation/util/TextFormat.h"
#include "video/TownsCRTC.h"

namespace
{
// Unknown ports are only logged; the write has no other effect.
void UndefinedWrite(unsigned int ioport, unsigned int data)
{
	ConsoleOut() << "PhysMem: Undefined I/O Write " << Hex16Text(ioport) << " " << Hex8Text(data) << std::endl;
}

unsigned int UndefinedRead(unsigned int ioport)
{
	ConsoleOut() << "PhysMem: Undefined I/O Read " << Hex16Text(ioport) << std::endl;
	return 0xFF;
}
} // namespace

// Lays the whole map from nothing for one model and class. The code counts on a later AddAccess
// covering an earlier one, so main RAM goes in first and the ROM and VRAM windows over it. The
// FMR, system ROM and dictionary ROM switches come out in their power-on positions, whatever they
// were before.
void TownsPhysicalMemory::BuildMemoryMap(unsigned int townsModel, unsigned int machineClass)
{
	if(nullptr == memMap)
	{
		return;
	}
	builtMachineClass = machineClass;
	builtModel = townsModel;
	// Must precede the AttachWindow calls, which hand cpuDevice to each window.
	cpuDevice = MachineCPUDevice();
	memMap->UnmapAll();

	AttachWindow(mainRAMAccess);
	memMap->AddAccess(&mainRAMAccess, 0, 0xFFFFF);

	AttachWindow(FMRVRAMAccess);
	// Clearing the flag forces the next call to do its work; with the flag already true it would
	// return and leave C0000h-EFFFFh as plain main RAM.
	state.fmrVramMapped = false;
	SelectFMRVRAM(true);

	AttachWindow(mappedDICROMandCMOSRAMAccess);
	AttachWindow(nativeDICROMAccess);
	AttachWindow(nativeCMOSRAMAccess);
	AttachWindow(mappedSysROMAccess);
	MapSysROMAndDICROM(true, false);

	// This class has its VRAM at A00000h, so RAM above that is cut off for good, not just hidden.
	if(MACHINE_CLASS_24BIT == machineClass && 0xA00000 < state.mainRam.size())
	{
		state.mainRam.resize(0xA00000);
	}
	// With exactly 1 MB there is nothing above the first megabyte, and the range would end before
	// it starts. With 4 MB the range is 100000h-3FFFFFh.
	if(MIN_MAIN_RAM_SIZE < state.mainRam.size())
	{
		memMap->AddAccess(&mainRAMAccess, 0x100000, (unsigned int)state.mainRam.size() - 1);
	}

	for(TownsVRAMAccessBase *w : std::initializer_list<TownsVRAMAccessBase *>{
	        &VRAMAccess0, &VRAMAccess1, &VRAMAccess2, &VRAMAccess3, &VRAMAccess4, &VRAMAccessWithMask0,
	        &VRAMAccessWithMask1, &VRAMAccessWithMask2, &VRAMAccessWithMask3, &VRAMAccessWithMask4,
	        &VRAMAccessDebug0, &VRAMAccessDebug1, &VRAMAccessDebug2, &VRAMAccessDebug3, &VRAMAccessDebug4})
	{
		AttachVRAMWindow(*w);
	}
	// Passing false for both breaks means a rebuild also takes the debug windows out of the map.
	MapVRAMWindows(machineClass, false, false);

	for(TownsMemAccess *w : std::initializer_list<TownsMemAccess *>{
	        &spriteRAMAccess, &oldMemCardAccess, &JEIDA4MemCardAccess, &osROMAccess, &font20ROMAccess,
	        &waveRAMAccess, &sysROMAccess, &martyEXROMAccess, &fontROMAccess})
	{
		AttachWindow(*w);
	}
	// The top 256 KB must hold the system ROM because a 486 fetches its first instruction after
	// reset from FFFFFFF0h.
	memMap->AddAccess(&sysROMAccess, 0xFFFC0000, 0xFFFFFFFF);
	memMap->AddAccess(&spriteRAMAccess, 0x81000000, 0x8101FFFF);

	// These two ranges sit below 16 MB in space that large main RAM would also claim, so they are
	// added after it.
	if(MODEL_MARTY == townsModel)
	{
		memMap->AddAccess(&osROMAccess, 0x600000, 0x67FFFF);
		memMap->AddAccess(&martyEXROMAccess, 0x680000, 0x87FFFF);
	}

	// A 24-bit machine needs its devices below 1000000h, including a second view of the system ROM
	// at the top of that space. Other classes use the high addresses.
	if(MACHINE_CLASS_24BIT == machineClass)
	{
		memMap->AddAccess(&nativeDICROMAccess, 0xE80000, 0xEFFFFF);
		memMap->AddAccess(&nativeCMOSRAMAccess, 0xF40000, 0xF41FFF);
		memMap->AddAccess(&spriteRAMAccess, 0xC00000, 0xC1FFFF);
		memMap->AddAccess(&oldMemCardAccess, 0xD00000, 0xDFFFFF);
		if(MODEL_MARTY != townsModel)
		{
			memMap->AddAccess(&osROMAccess, 0xE00000, 0xE7FFFF);
		}
		memMap->AddAccess(&fontROMAccess, 0xF00000, 0xF3FFFF);
		memMap->AddAccess(&waveRAMAccess, 0xF80000, 0xF80FFF);
		memMap->AddAccess(&sysROMAccess, 0xFC0000, 0xFFFFFF);
	}
	else
	{
		memMap->AddAccess(&nativeDICROMAccess, 0xC2080000, 0xC20FFFFF);
		memMap->AddAccess(&nativeCMOSRAMAccess, 0xC2140000, 0xC2141FFF);
		memMap->AddAccess(&oldMemCardAccess, 0xC0000000, 0xC0FFFFFF);
		memMap->AddAccess(&JEIDA4MemCardAccess, 0xC1000000, 0xC1FFFFFF);
		memMap->AddAccess(&osROMAccess, 0xC2000000, 0xC207FFFF);
		memMap->AddAccess(&fontROMAccess, 0xC2100000, 0xC213FFFF);
		memMap->AddAccess(&font20ROMAccess, 0xC2180000, 0xC21FFFFF);
		memMap->AddAccess(&waveRAMAccess, 0xC2200000, 0xC2200FFF);
		auto board = MachineFMT3631Window();
		if(nullptr != board)
		{
			memMap->AddAccess(board, 0x46000000, 0x463FFFFF);
			memMap->AddAccess(board, 0x8A000000, 0x8ABFFFFF);
		}
	}
	DropCPUPageWindows();
}

// Switches C0000h-EFFFFh as a whole. When off, all of it is main RAM, even if the dictionary ROM
// is selected. When on, D0000h-D9FFFh follows dicRomMapped and the rest above CFFFFh is unmapped.
// The flag is recorded even without a map.
void TownsPhysicalMemory::SelectFMRVRAM(bool on)
{
	if(state.fmrVramMapped == on)
	{
		return;
	}
	state.fmrVramMapped = on;
	if(nullptr == memMap)
	{
		return;
	}
	if(on)
	{
		memMap->AddAccess(&FMRVRAMAccess, 0xC0000, 0xCFFFF);
		if(state.dicRomMapped)
		{
			memMap->AddAccess(&mappedDICROMandCMOSRAMAccess, 0xD0000, 0xD9FFF);
			memMap->UnmapRange(0xDA000, 0xEFFFF);
		}
		else
		{
			memMap->UnmapRange(0xD0000, 0xEFFFF);
		}
	}
	else
	{
		memMap->AddAccess(&mainRAMAccess, 0xC0000, 0xEFFFF);
	}
	DropCPUPageWindows();
}

// Affects only F8000h-FFFFFh and does not depend on the FMR switch, unlike the dictionary ROM.
void TownsPhysicalMemory::SetSysRomMapped(bool sys)
{
	if(sys == state.sysRomMapped)
	{
		return;
	}
	state.sysRomMapped = sys;
	if(nullptr != memMap)
	{
		if(sys)
		{
			memMap->AddAccess(&mappedSysROMAccess, 0xF8000, 0xFFFFF);
		}
		else
		{
			memMap->AddAccess(&mainRAMAccess, 0xF8000, 0xFFFFF);
		}
		DropCPUPageWindows();
	}
}

void TownsPhysicalMemory::SetDicRomMapped(bool dic)
{
	if(dic == state.dicRomMapped)
	{
		return;
	}
	state.dicRomMapped = dic;
	// While the FMR window is off, the range belongs to main RAM, so only the flag changes;
	// SelectFMRVRAM(true) applies it later.
	if(nullptr != memMap && state.fmrVramMapped)
	{
		if(dic)
		{
			memMap->AddAccess(&mappedDICROMandCMOSRAMAccess, 0xD0000, 0xD9FFF);
		}
		else
		{
			memMap->UnmapRange(0xD0000, 0xD9FFF);
		}
		DropCPUPageWindows();
	}
}

void TownsPhysicalMemory::MapSysROMAndDICROM(bool sysRomMapped, bool dicRomMapped)
{
	// Each setter ignores a value it already has, so both are first set to the opposite. For
	// (true, false) the calls are false, true, true, false, and the last two always touch the map.
	SetSysRomMapped(!sysRomMapped);
	SetDicRomMapped(!dicRomMapped);
	SetSysRomMapped(sysRomMapped);
	SetDicRomMapped(dicRomMapped);
}

void TownsPhysicalMemory::MapVRAMWindows(unsigned int machineClass, bool breakOnRead, bool breakOnWrite)
{
	if(nullptr == memMap)
	{
		return;
	}
	if(breakOnRead || breakOnWrite)
	{
		// The flags go to all five debug windows, whichever of them the class maps below. Calling
		// again with both breaks false puts the normal views back.
		for(auto *w : std::initializer_list<bool *>{&VRAMAccessDebug0.breakOnRead, &VRAMAccessDebug1.breakOnRead,
		                                           &VRAMAccessDebug2.breakOnRead, &VRAMAccessDebug3.breakOnRead,
		                                           &VRAMAccessDebug4.breakOnRead})
		{
			*w = breakOnRead;
		}
		for(auto *w : std::initializer_list<bool *>{&VRAMAccessDebug0.breakOnWrite, &VRAMAccessDebug1.breakOnWrite,
		                                           &VRAMAccessDebug2.breakOnWrite, &VRAMAccessDebug3.breakOnWrite,
		                                           &VRAMAccessDebug4.breakOnWrite})
		{
			*w = breakOnWrite;
		}
		if(MACHINE_CLASS_24BIT == machineClass)
		{
			memMap->AddAccess(&VRAMAccessDebug0, 0xA00000, 0xA7FFFF);
			memMap->AddAccess(&VRAMAccessDebug1, 0xB00000, 0xB7FFFF);
		}
		else
		{
			memMap->AddAccess(&VRAMAccessDebug0, 0x80000000, 0x8007FFFF);
			memMap->AddAccess(&VRAMAccessDebug1, 0x80100000, 0x8017FFFF);
			memMap->AddAccess(&VRAMAccessDebug2, 0x82000000, 0x8207FFFF);
			memMap->AddAccess(&VRAMAccessDebug3, 0x82800000, 0x8287FFFF);
			memMap->AddAccess(&VRAMAccessDebug4, 0x83000000, 0x830FFFFF);
		}
		return;
	}
	InstallVRAMViews(machineClass);
}

// Plain views while the mask is all ones, else the masked ones; a mask that
// survived a reset or a rebuild thus keeps acting on the views.
void TownsPhysicalMemory::InstallVRAMViews(unsigned int machineClass)
{
	if(nullptr == memMap)
	{
		return;
	}
	// One decision covers all views, so plain and masked ones are never mixed. The cast on the
	// plain pointer gives both arms of each choice a common type, which the conditional operator
	// needs.
	bool plain = VRAMMaskAllOnes();
	if(MACHINE_CLASS_24BIT == machineClass)
	{
		memMap->AddAccess(plain ? (MemoryAccess *)&VRAMAccess0 : &VRAMAccessWithMask0, 0xA00000, 0xA7FFFF);
		memMap->AddAccess(plain ? (MemoryAccess *)&VRAMAccess1 : &VRAMAccessWithMask1, 0xB00000, 0xB7FFFF);
		return;
	}
	memMap->AddAccess(plain ? (MemoryAccess *)&VRAMAccess0 : &VRAMAccessWithMask0, 0x80000000, 0x8007FFFF);
	memMap->AddAccess(plain ? (MemoryAccess *)&VRAMAccess1 : &VRAMAccessWithMask1, 0x80100000, 0x8017FFFF);
	memMap->AddAccess(plain ? (MemoryAccess *)&VRAMAccess2 : &VRAMAccessWithMask2, 0x82000000, 0x8207FFFF);
	memMap->AddAccess(plain ? (MemoryAccess *)&VRAMAccess3 : &VRAMAccessWithMask3, 0x82800000, 0x8287FFFF);
	memMap->AddAccess(plain ? (MemoryAccess *)&VRAMAccess4 : &VRAMAccessWithMask4, 0x83000000, 0x830FFFFF);
}

void TownsPhysicalMemory::UpdateVRAMMaskAccess(void)
{
	InstallVRAMViews(builtMachineClass);
}

bool TownsPhysicalMemory::VRAMMaskAllOnes(void) const
{
	// Testing four bytes is enough because SetVRAMMaskByte keeps bytes 4 to 7 equal to bytes 0 to
	// 3.
	return 0xFF == state.vramMask[0] && 0xFF == state.vramMask[1] && 0xFF == state.vramMask[2] &&
	       0xFF == state.vramMask[3];
}

void TownsPhysicalMemory::SetVRAMMaskByte(unsigned int index, unsigned int value)
{
	// Limits the index so that index + 4 stays in the array. Index 2 writes bytes 2 and 6; any
	// other way of setting the mask must keep the two halves equal as well.
	index &= 3;
	state.vramMask[index] = (unsigned char)value;
	state.vramMask[index + 4] = (unsigned char)value;
}

void TownsPhysicalMemory::WriteVRAMMaskHalf(int lowOrHigh, unsigned int value)
{
	bool before = VRAMMaskAllOnes();
	// The select bit picks bytes 0 and 1 or bytes 2 and 3. With select 1, the word 12F0h puts F0h
	// in byte 2 and 12h in byte 3.
	auto index = 2 * (state.vramMaskSelect & 1);
	if(lowOrHigh <= 0)
	{
		SetVRAMMaskByte(index, value & 0xFF);
		value >>= 8;
	}
	if(lowOrHigh >= 0)
	{
		SetVRAMMaskByte(index + 1, value & 0xFF);
	}
	// The views change only when the mask becomes or stops being all ones. Other mask changes need
	// no remapping, as the windows were given a pointer to the mask itself.
	if(before != VRAMMaskAllOnes())
	{
		UpdateVRAMMaskAccess();
	}
}

// Turns the JIS code into the byte offset of a 32-byte glyph in the font ROM. Codes with a high
// byte below 28h are laid out differently from the rest.
unsigned int TownsPhysicalMemory::KanjiPatternOffset(void) const
{
	int hi = state.kanjiJisHigh;
	int lo = state.kanjiJisLow;
	int index;
	if(hi < 0x28)
	{
		int t;
		// The rows 40h-5Fh and 60h-7Fh are swapped against the plain formula in the last branch,
		// which would give 100h and 200h. Code 2121h takes that last branch with t = 0: index 21h,
		// offset 420h.
		if(0x40 <= lo && lo <= 0x5F)
		{
			t = 0x200;
		}
		else if(0x60 <= lo && lo <= 0x7F)
		{
			t = 0x100;
		}
		else
		{
			t = ((lo - 0x20) & ~0x1F) << 3;
		}
		index = ((hi & 0x07) << 5) + (lo & 0x1F) + t;
	}
	else
	{
		// Code 3021h gives 0 + 1 + 200h + 1200h - 1000h = 401h, so the offset is 8020h.
		index = ((hi & 0x0F) << 5) + (lo & 0x1F) + 0x200 * (lo >> 5) + 0x600 * (hi >> 4) - 0x1000;
	}
	// Some codes give a negative index, such as 2800h with -300h. The unsigned multiply and the
	// mask wrap it to 3A000h, so the result is always a multiple of 32 below 40000h.
	return ((unsigned int)index * 32) & 0x3FFE0;
}

unsigned int TownsPhysicalMemory::FontROMByte(unsigned int offset) const
{
	// Also answers FFh for every offset while no font ROM is loaded.
	return offset < fontRom.size() ? fontRom[offset] : 0xFF;
}

unsigned int TownsPhysicalMemory::ReadKanjiPatternEven(void) const
{
	// Leaves the row where it is, so the guest can read this half and then the odd half of the
	// same row; only the odd read moves on.
	return FontROMByte(KanjiPatternOffset() + 2 * (state.kanjiRow & 15));
}

void TownsPhysicalMemory::AdvanceKanjiRow(void)
{
	// Logging at row 0 alone records a character once per pass over its 16 rows, as high byte then
	// low byte.
	if(kanjiLogOn && 0 == (state.kanjiRow & 15))
	{
		kanjiLog.push_back(state.kanjiJisHigh);
		kanjiLog.push_back(state.kanjiJisLow);
	}
	// Wraps from 15 to 0, so reading on repeats the same glyph.
	state.kanjiRow = (state.kanjiRow + 1) & 15;
}

unsigned int TownsPhysicalMemory::ReadKanjiPatternOdd(void)
{
	auto data = FontROMByte(KanjiPatternOffset() + 2 * (state.kanjiRow & 15) + 1);
	AdvanceKanjiRow();
	return data;
}

unsigned int TownsPhysicalMemory::ReadKanjiPatternRow(void)
{
	auto offset = KanjiPatternOffset() + 2 * (state.kanjiRow & 15);
	// The even byte goes in the low half, as a little-endian word read of the two ports would
	// give.
	auto data = FontROMByte(offset) | (FontROMByte(offset + 1) << 8);
	AdvanceKanjiRow();
	return data;
}

void TownsPhysicalMemory::SetFMRVRAMDisplayMode(unsigned int data)
{
	// The crtc pointer is null when the device was built without a machine; the mode is then
	// dropped.
	if(nullptr != FMRVRAMAccess.crtc)
	{
		FMRVRAMAccess.crtc->SetFMRVRAMDisplayMode((unsigned char)data);
	}
}

void TownsPhysicalMemory::WriteIOByte(unsigned int ioport, unsigned int data)
{
	data &= 0xFF;
	if(IO_CMOS_FIRST <= ioport && ioport <= IO_CMOS_LAST)
	{
		// Two neighbouring ports share one byte: 3002h and 3003h both reach byte 1. The ports thus
		// cover the first 800h bytes of CMOS RAM.
		state.cmosRam[(ioport - IO_CMOS_FIRST) >> 1] = (unsigned char)data;
		return;
	}
	switch(ioport)
	{
	case IO_FMR_VRAM_OR_MAINRAM:
		SelectFMRVRAM(0 == (data & 0x80));
		break;
	case IO_VRAMACCESSCTRL_ADDR:
		state.vramMaskSelect = data & 1;
		break;
	case IO_VRAMACCESSCTRL_DATA_LOW:
		WriteVRAMMaskHalf(-1, data);
		break;
	case IO_VRAMACCESSCTRL_DATA_HIGH:
		WriteVRAMMaskHalf(1, data);
		break;
	case IO_SYSROM_DICROM:
		// Bit 1 has inverse sense, 0 mapping the system ROM, while bit 0 set maps the dictionary
		// ROM. The setters are called directly, so writing an unchanged value costs no remapping.
		SetSysRomMapped(0 == (data & 0x02));
		SetDicRomMapped(0 != (data & 0x01));
		break;
	case IO_DICROM_BANK:
		state.dicRomBank = data & 0x0F;
		break;
	case IO_MEMCARD_STATUS:
		break;
	case IO_MEMCARD_BANK:
		if(MACHINE_CLASS_24BIT == MachineClassForPorts())
		{
			state.memCard.bank = data & 0x3F;
		}
		else
		{
			// The bank sits in bits 4 and 5 here, and the read shifts it back: writing 20h stores
			// 2 and reads as 20h.
			state.memCard.bank = (data >> 4) & 3;
		}
		break;
	case IO_MEMCARD_ATTRIB:
		state.memCard.attributeSelected = (0 != (data & 1));
		break;
	case IO_FMR_VRAMMASK:
		state.fmrVramMask = data;
		break;
	case IO_FMR_VRAMDISPLAYMODE:
		SetFMRVRAMDisplayMode(data);
		break;
	case IO_FMR_VRAMPAGESEL:
		// Bit 4 moved up by 13 gives 20000h, so the planar window starts at VRAM offset 0 or
		// 20000h.
		state.fmrVramPageOffset = (data & 0x10) << 13;
		break;
	case IO_KANJI_JISCODE_HIGH:
		state.kanjiJisHigh = (uint8_t)(data & 0x7F);
		break;
	case IO_KANJI_JISCODE_LOW:
		state.kanjiJisLow = (uint8_t)data;
		// Writing the low code byte restarts the glyph at its first row; writing the high byte
		// alone keeps the current row.
		state.kanjiRow = 0;
		break;
	case IO_KANJI_PTN_HIGH:
	case IO_KANJI_PTN_LOW:
		break;
	case IO_KVRAM_OR_ANKFONT:
		state.ankFontSelected = (0 != (data & 1));
		break;
	default:
		UndefinedWrite(ioport, data);
		break;
	}
}

void TownsPhysicalMemory::WriteIOWord(unsigned int ioport, unsigned int data)
{
	if(IO_VRAMACCESSCTRL_DATA_LOW == ioport)
	{
		// Both mask bytes go in with one call, so the choice between plain and masked views is
		// made once, after the pair is complete.
		WriteVRAMMaskHalf(0, data & 0xFFFF);
	}
}

void TownsPhysicalMemory::WriteIODword(unsigned int ioport, unsigned int data)
{
	if(IO_VRAMACCESSCTRL_DATA_LOW == ioport)
	{
		// Only the low word reaches the mask register; the upper half is discarded.
		WriteIOWord(ioport, data & 0xFFFF);
		return;
	}
	Device::WriteIODword(ioport, data);
}

// Not free of side effects: the card status, the text VRAM flag and the low kanji pattern port
// each change state when read.
unsigned int TownsPhysicalMemory::ReadIOByte(unsigned int ioport)
{
	if(IO_CMOS_FIRST <= ioport && ioport <= IO_CMOS_LAST)
	{
		return state.cmosRam[(ioport - IO_CMOS_FIRST) >> 1];
	}
	switch(ioport)
	{
	case IO_FMR_VRAM_OR_MAINRAM:
		return state.fmrVramMapped ? 0x00 : 0x80;
	case IO_VRAMACCESSCTRL_ADDR:
		return state.vramMaskSelect;
	case IO_VRAMACCESSCTRL_DATA_LOW:
		return state.vramMask[2 * (state.vramMaskSelect & 1)];
	case IO_VRAMACCESSCTRL_DATA_HIGH:
		return state.vramMask[2 * (state.vramMaskSelect & 1) + 1];
	case IO_SYSROM_DICROM:
		return (state.sysRomMapped ? 0x00 : 0x02) | (state.dicRomMapped ? 0x01 : 0x00);
	case IO_DICROM_BANK:
		return state.dicRomBank;
	case IO_MEMCARD_STATUS:
		{
			auto &card = state.memCard;
			unsigned int data = (card.changed ? 0x80 : 0) | (card.writeProtected ? 0x01 : 0);
			if(card.cardData.empty())
			{
				// An empty image counts as no card, shown by bits 1 and 2 set.
				data |= 0x06;
			}
			// The change flag is reported once and then cleared, so a second read no longer shows
			// bit 7.
			card.changed = false;
			return data;
		}
	case IO_MEMCARD_BANK:
		if(MACHINE_CLASS_24BIT == MachineClassForPorts())
		{
			return state.memCard.bank & 0xFF;
		}
		return (state.memCard.bank << 4) & 0x30;
	case IO_MEMCARD_ATTRIB:
		return (MemoryCard::KIND_JEIDA4 != state.memCard.cardKind ? 0x80 : 0) |
		       (state.memCard.attributeSelected ? 1 : 0);
	case IO_TVRAM_WRITE:
		{
			auto data = state.tvramWritten ? 0xFF : 0x00;
			// Cleared on reading, so the guest learns only of writes made since its last check.
			state.tvramWritten = false;
			return data;
		}
	case IO_MEMSIZE:
		// Size in megabytes: 600000h bytes read as 6.
		return (unsigned int)(state.mainRam.size() >> 20) & 0xFF;
	case IO_FMR_VRAMMASK:
		return state.fmrVramMask & 0xFF;
	case IO_KANJI_JISCODE_HIGH:
		return state.kanjiJisHigh;
	case IO_KANJI_JISCODE_LOW:
		return state.kanjiJisLow;
	case IO_KANJI_PTN_HIGH:
		return ReadKanjiPatternEven();
	case IO_KANJI_PTN_LOW:
		return ReadKanjiPatternOdd();
	case IO_KVRAM_OR_ANKFONT:
		return state.ankFontSelected ? 1 : 0;
	default:
		return UndefinedRead(ioport);
	}
}

unsigned int TownsPhysicalMemory::ReadIOWord(unsigned int ioport)
{
	switch(ioport)
	{
	case IO_VRAMACCESSCTRL_DATA_LOW:
		{
			auto index = 2 * (state.vramMaskSelect & 1);
			return ((unsigned int)state.vramMask[index] << 8) | state.vramMask[index + 1];
		}
	case IO_KANJI_PTN_HIGH:
		// Reads both halves at once and advances the row a single time, just as an even and an odd
		// byte read together would.
		return ReadKanjiPatternRow();
	default:
		return Device::ReadIOWord(ioport);
	}
}
