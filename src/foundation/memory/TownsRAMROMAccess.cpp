/*
 * Turns guest physical addresses into offsets in the arrays behind the windows; these belong to
 * TownsPhysicalMemory, except the wave RAM, which belongs to the PCM chip. A window subtracts its
 * base or masks the address, adds a bank offset where it has one, and reads or stores there. Bank
 * numbers and card flags are looked up at access time, so a change shows at the next access. Two
 * windows may share one array, as the mapped and native CMOS RAM windows do. Direct pages hand out
 * pointers into the vectors, so replacing or resizing a vector makes them stale.
 */
#include "foundation/memory/TownsRAMROMAccess.h"

#include "foundation/memory/TownsPhysicalMemory.h"
#include "foundation/util/LittleEndian.h"
#include "sound/RF5C68.h"
#include "sound/VGMRecorder.h"

/* Every window checks its storage's size: the host may fill the ROM images with
   files of any size, main RAM may be smaller than the range a window covers, and
   a word or dword may start in the last bytes of an array.  Bytes outside the
   storage read FFh and take no stores. */

namespace
{
// The index is 64 bits wide so that a caller can add a byte count to an address near FFFFFFFFh
// without wrapping back to the start of the array.
inline unsigned int ByteAt(const std::vector<unsigned char> &v, uint64_t i)
{
	return i < v.size() ? v[i] : 0xFF;
}

// A read page for the 4 KB page that starts at image offset pageOffset, when the page lies wholly inside.
inline DirectPage ImagePage(const std::vector<unsigned char> &image, uint64_t pageOffset)
{
	DirectPage page;
	// A page that is only partly backed gets no pointer, because a raw pointer could not give FFh
	// for the missing bytes. With an image of 1800h bytes, page 0 qualifies and page 1000h does
	// not.
	if(pageOffset + MemoryMap::PAGE_SIZE <= image.size())
	{
		// DirectPage has one non-const pointer for both reading and writing, hence the cast.
		// Windows onto ROM offer this only as a read page.
		page.pagePointer = const_cast<unsigned char *>(image.data()) + pageOffset;
	}
	return page;
}

// A window's fatal access stops the machine under the CPU's name (the memory device's before a CPU is attached).
void AbortAccess(const TownsMemAccess &window, const char *message)
{
	// With neither owner set this does nothing, and the caller still returns its all-ones value.
	if(nullptr != window.cpu)
	{
		window.cpu->Abort(message);
	}
	else if(nullptr != window.physMem)
	{
		window.physMem->Abort(message);
	}
}
} // namespace

// Main RAM.

unsigned int TownsMainRAMAccess::FetchByte(unsigned int physAddr) const
{
	return ByteAt(physMem->state.mainRam, physAddr);
}

unsigned int TownsMainRAMAccess::FetchWord(unsigned int physAddr) const
{
	auto &ram = physMem->state.mainRam;
	// The sum is taken in 64 bits; in 32 bits, FFFFFFFFh + 2 would wrap to 1 and pass the test.
	if((uint64_t)physAddr + 2 <= ram.size())
	{
		return LoadLE16(ram.data() + physAddr);
	}
	// A word on the last byte of RAM gets that byte in the low half and FFh in the high half, so
	// 12h there reads as FF12h.
	return ByteAt(ram, physAddr) | (ByteAt(ram, (uint64_t)physAddr + 1) << 8);
}

unsigned int TownsMainRAMAccess::FetchDword(unsigned int physAddr) const
{
	auto &ram = physMem->state.mainRam;
	if((uint64_t)physAddr + 4 <= ram.size())
	{
		return LoadLE32(ram.data() + physAddr);
	}
	unsigned int data = 0;
	for(unsigned int i = 0; i < 4; ++i)
	{
		data |= ByteAt(ram, (uint64_t)physAddr + i) << (8 * i);
	}
	return data;
}

void TownsMainRAMAccess::StoreByte(unsigned int physAddr, unsigned char data)
{
	auto &ram = physMem->state.mainRam;
	if(physAddr < ram.size())
	{
		ram[physAddr] = data;
	}
}

void TownsMainRAMAccess::StoreWord(unsigned int physAddr, unsigned int data)
{
	auto &ram = physMem->state.mainRam;
	if((uint64_t)physAddr + 2 <= ram.size())
	{
		StoreLE16(ram.data() + physAddr, data);
		return;
	}
	StoreByte(physAddr, (unsigned char)data);
	// Without this test the high byte of a word stored at FFFFFFFFh would wrap around and land at
	// address 0.
	if(physAddr != 0xFFFFFFFF)
	{
		StoreByte(physAddr + 1, (unsigned char)(data >> 8));
	}
}

void TownsMainRAMAccess::StoreDword(unsigned int physAddr, unsigned int data)
{
	auto &ram = physMem->state.mainRam;
	if((uint64_t)physAddr + 4 <= ram.size())
	{
		StoreLE32(ram.data() + physAddr, data);
		return;
	}
	// Stores the bytes that still fit, lowest first. With 100000h bytes of RAM, a dword at FFFFEh
	// writes its two low bytes and drops the two high ones.
	for(uint64_t i = 0; i < 4; ++i)
	{
		if((uint64_t)physAddr + i < ram.size())
		{
			ram[physAddr + i] = (unsigned char)(data >> (8 * i));
		}
	}
}

DirectPage TownsMainRAMAccess::GetDirectReadPage(unsigned int physAddr) const
{
	return ImagePage(physMem->state.mainRam, physAddr & ~0xFFFu);
}

// Main RAM is the one window here that also gives out a write page; stores through it go straight
// into the vector.
DirectPage TownsMainRAMAccess::GetDirectWritePage(unsigned int physAddr) const
{
	return ImagePage(physMem->state.mainRam, physAddr & ~0xFFFu);
}

// The last 32 KB of the system ROM at F8000h-FFFFFh.

namespace
{
enum : unsigned int
{
	MAPPED_SYSROM_BASE = 0xF8000,
	MAPPED_SYSROM_OFFSET = 0x38000,
};
}

unsigned int TownsMappedSysROMAccess::FetchByte(unsigned int physAddr) const
{
	// FFFF0h becomes 7FF0h + 38000h = 3FFF0h in the image. An address below the base wraps to a
	// huge offset in the subtraction and so reads FFh.
	return ByteAt(physMem->sysRom, (uint64_t)(physAddr - MAPPED_SYSROM_BASE) + MAPPED_SYSROM_OFFSET);
}

unsigned int TownsMappedSysROMAccess::FetchWord(unsigned int physAddr) const
{
	auto o = physAddr - MAPPED_SYSROM_BASE;
	// 7FFEh is the last offset where both bytes lie in the 32 KB window. Past it the access aborts
	// instead of reading FFh; an address below the base also ends there, since its offset wraps
	// high.
	if(o <= 0x7FFE)
	{
		return FetchByte(physAddr) | (FetchByte(physAddr + 1) << 8);
	}
	AbortAccess(*this, "Cross-Border WORD access to Mapped SYSROM");
	return 0xFFFF;
}

unsigned int TownsMappedSysROMAccess::FetchDword(unsigned int physAddr) const
{
	auto o = physAddr - MAPPED_SYSROM_BASE;
	if(o <= 0x7FFC)
	{
		uint64_t i = (uint64_t)o + MAPPED_SYSROM_OFFSET;
		auto &rom = physMem->sysRom;
		if(i + 4 <= rom.size())
		{
			return LoadLE32(rom.data() + i);
		}
		// Reached when the dword fits the window but the ROM image is too short; each missing byte
		// then reads FFh.
		return FetchByte(physAddr) | (FetchByte(physAddr + 1) << 8) | (FetchByte(physAddr + 2) << 16) |
		       (FetchByte(physAddr + 3) << 24);
	}
	AbortAccess(*this, "Cross-Border DWORD access to Mapped SYSROM");
	return 0xFFFFFFFF;
}

DirectPage TownsMappedSysROMAccess::GetDirectReadPage(unsigned int physAddr) const
{
	auto page = physAddr & ~0xFFFu;
	if(page < MAPPED_SYSROM_BASE)
	{
		return DirectPage{};
	}
	// F9234h rounds down to page F9000h, which is image offset 39000h.
	return ImagePage(physMem->sysRom, (uint64_t)(page - MAPPED_SYSROM_BASE) + MAPPED_SYSROM_OFFSET);
}

// D0000h-D7FFFh: a dictionary-ROM bank; D8000h-D9FFFh: CMOS RAM.

unsigned int TownsMappedDICROMandCMOSRAMAccess::FetchByte(unsigned int physAddr) const
{
	if(0xD0000 <= physAddr && physAddr < 0xD8000)
	{
		// The four-bit bank picks one of sixteen 32 KB slices of the 512 KB range: bank 3 with
		// address D0010h reads offset 18010h.
		return ByteAt(physMem->dicRom, (uint64_t)(physMem->state.dicRomBank & 0x0F) * 0x8000 + (physAddr - 0xD0000));
	}
	if(0xD8000 <= physAddr && physAddr < 0xDA000)
	{
		return physMem->state.cmosRam[physAddr - 0xD8000];
	}
	return 0xFF;
}

void TownsMappedDICROMandCMOSRAMAccess::StoreByte(unsigned int physAddr, unsigned char data)
{
	// Stores to the dictionary-ROM half fall through this test and are dropped.
	if(0xD8000 <= physAddr && physAddr < 0xDA000)
	{
		physMem->state.cmosRam[physAddr - 0xD8000] = data;
	}
}

unsigned int TownsNativeDICROMAccess::FetchByte(unsigned int physAddr) const
{
	return ByteAt(physMem->dicRom, physAddr & 0x7FFFF);
}

unsigned int TownsNativeCMOSRAMAccess::FetchByte(unsigned int physAddr) const
{
	// The mask repeats the 8 KB over whatever range is mapped. It is the same array that shows at
	// D8000h, so a store through either window is seen by both.
	return physMem->state.cmosRam[physAddr & 0x1FFF];
}

void TownsNativeCMOSRAMAccess::StoreByte(unsigned int physAddr, unsigned char data)
{
	physMem->state.cmosRam[physAddr & 0x1FFF] = data;
}

unsigned int TownsFontROMAccess::FetchByte(unsigned int physAddr) const
{
	return ByteAt(physMem->fontRom, physAddr & 0x3FFFF);
}

unsigned int TownsFont20ROMAccess::FetchByte(unsigned int physAddr) const
{
	return ByteAt(physMem->font20Rom, physAddr & 0x7FFFF);
}

// OS ROM.

unsigned int TownsOsROMAccess::FetchByte(unsigned int physAddr) const
{
	return ByteAt(physMem->dosRom, physAddr & 0x7FFFF);
}

unsigned int TownsOsROMAccess::FetchWord(unsigned int physAddr) const
{
	auto &rom = physMem->dosRom;
	uint64_t o = physAddr & 0x7FFFF;
	// Unlike FetchByte, a word that runs past the image aborts rather than reading FFh. That
	// includes any word fetch while the image is empty.
	if(o + 1 < rom.size())
	{
		return LoadLE16(rom.data() + o);
	}
	AbortAccess(*this, "Cross-Border Access to OS ROM");
	return 0xFFFF;
}

unsigned int TownsOsROMAccess::FetchDword(unsigned int physAddr) const
{
	auto &rom = physMem->dosRom;
	uint64_t o = physAddr & 0x7FFFF;
	if(o + 3 < rom.size())
	{
		return LoadLE32(rom.data() + o);
	}
	AbortAccess(*this, "Cross-Border Access to OS ROM");
	return 0xFFFFFFFF;
}

// System ROM at FFFC0000h (and FC0000h on the 24-bit layout).

unsigned int TownsSysROMAccess::FetchByte(unsigned int physAddr) const
{
	// The low 18 bits are zero at both FFFC0000h and FC0000h, so one mask serves both mappings.
	return ByteAt(physMem->sysRom, physAddr & 0x3FFFF);
}

DirectPage TownsSysROMAccess::GetDirectReadPage(unsigned int physAddr) const
{
	// This mask does two jobs at once: it wraps to 256 KB and clears the low 12 bits to reach the
	// page start.
	return ImagePage(physMem->sysRom, physAddr & 0x3F000);
}

// Sprite RAM.

unsigned int TownsSpriteRAMAccess::FetchByte(unsigned int physAddr) const
{
	return physMem->state.spriteRam[physAddr & 0x1FFFF];
}

unsigned int TownsSpriteRAMAccess::FetchWord(unsigned int physAddr) const
{
	auto o = physAddr & 0x1FFFF;
	auto &ram = physMem->state.spriteRam;
	if(o + 2 <= ram.size())
	{
		return LoadLE16(ram.data() + o);
	}
	// The high byte lies past the array and reads FFh; the access does not wrap to the start of
	// sprite RAM.
	return ram[o] | 0xFF00;
}

unsigned int TownsSpriteRAMAccess::FetchDword(unsigned int physAddr) const
{
	auto o = physAddr & 0x1FFFF;
	auto &ram = physMem->state.spriteRam;
	if(o + 4 <= ram.size())
	{
		return LoadLE32(ram.data() + o);
	}
	unsigned int data = 0;
	for(unsigned int i = 0; i < 4; ++i)
	{
		data |= (o + i < ram.size() ? ram[o + i] : 0xFFu) << (8 * i);
	}
	return data;
}

void TownsSpriteRAMAccess::StoreByte(unsigned int physAddr, unsigned char data)
{
	physMem->state.spriteRam[physAddr & 0x1FFFF] = data;
}

void TownsSpriteRAMAccess::StoreWord(unsigned int physAddr, unsigned int data)
{
	auto o = physAddr & 0x1FFFF;
	auto &ram = physMem->state.spriteRam;
	if(o + 2 <= ram.size())
	{
		StoreLE16(ram.data() + o, data);
		return;
	}
	ram[o] = (unsigned char)data;
}

void TownsSpriteRAMAccess::StoreDword(unsigned int physAddr, unsigned int data)
{
	auto o = physAddr & 0x1FFFF;
	auto &ram = physMem->state.spriteRam;
	if(o + 4 <= ram.size())
	{
		StoreLE32(ram.data() + o, data);
		return;
	}
	// Fewer than four bytes remain here, so the bound ends the loop before the shift could reach
	// 32.
	for(unsigned int i = 0; o + i < ram.size(); ++i)
	{
		ram[o + i] = (unsigned char)(data >> (8 * i));
	}
}

// Memory cards.

namespace
{
// D23456h gives 23456h, while C0123456h gives 123456h.
inline uint64_t OldCardOffset(unsigned int physAddr)
{
	// The 24-bit window at D00000h shows 1 MB of the card, the 32-bit one 16 MB.
	return physAddr < 0xC0000000 ? (physAddr & 0xFFFFF) : (physAddr & 0xFFFFFF);
}
} // namespace

unsigned int TownsOldMemCardAccess::FetchByte(unsigned int physAddr) const
{
	auto &card = physMem->state.memCard;
	if(card.attributeSelected)
	{
		return 0xFF;
	}
	auto o = OldCardOffset(physAddr);
	if(card.cardData.size() <= o)
	{
		return 0xFF;
	}
	// Boot keys are released only when a byte of the card is really read, not for attribute reads
	// or offsets past the image.
	physMem->ReleaseBootKeys();
	return card.cardData[o];
}

void TownsOldMemCardAccess::StoreByte(unsigned int physAddr, unsigned char data)
{
	auto &card = physMem->state.memCard;
	if(card.attributeSelected)
	{
		return;
	}
	// This comes before the write-protect and size tests, so even a store that changes nothing
	// releases the boot keys.
	physMem->ReleaseBootKeys();
	if(card.writeProtected)
	{
		return;
	}
	auto o = OldCardOffset(physAddr);
	if(o < card.cardData.size())
	{
		card.cardData[o] = data;
		// Set only when a byte lands in the image, so refused stores leave the card unmodified.
		card.modified = true;
	}
}

namespace
{
inline uint64_t JEIDA4CardOffset(const MemoryCard &card, unsigned int physAddr)
{
	// Banks step by 4 MB but the window spans 16 MB, so neighbouring banks overlap: bank 1 at
	// offset 10h and bank 0 at offset 400010h are the same byte.
	return (uint64_t)(physAddr & 0xFFFFFF) + (uint64_t)card.bank * 0x400000;
}
} // namespace

unsigned int TownsJEIDA4MemCardAccess::FetchByte(unsigned int physAddr) const
{
	auto &card = physMem->state.memCard;
	// Any other card kind reads as FFh here, whatever data it holds. This window does not touch
	// the boot keys.
	if(card.attributeSelected || MemoryCard::KIND_JEIDA4 != card.cardKind)
	{
		return 0xFF;
	}
	return ByteAt(card.cardData, JEIDA4CardOffset(card, physAddr));
}

void TownsJEIDA4MemCardAccess::StoreByte(unsigned int physAddr, unsigned char data)
{
	auto &card = physMem->state.memCard;
	if(card.attributeSelected || MemoryCard::KIND_JEIDA4 != card.cardKind || card.writeProtected)
	{
		return;
	}
	auto o = JEIDA4CardOffset(card, physAddr);
	if(o < card.cardData.size())
	{
		card.cardData[o] = data;
		card.modified = true;
	}
}

// PCM wave RAM bank.

unsigned int TownsWaveRAMAccess::FetchByte(unsigned int physAddr) const
{
	if(nullptr == pcm)
	{
		return 0xFF;
	}
	return ByteAt(pcm->waveRAM, (uint64_t)(physAddr & 0xFFF) + pcm->bankOffset);
}

void TownsWaveRAMAccess::StoreByte(unsigned int physAddr, unsigned char data)
{
	if(nullptr == pcm)
	{
		return;
	}
	// The low 12 bits choose the byte within the bank and the chip's bankOffset is added to them.
	uint64_t i = (uint64_t)(physAddr & 0xFFF) + pcm->bankOffset;
	if(i < pcm->waveRAM.size())
	{
		pcm->waveRAM[i] = data;
	}
	// The recorder gets the offset within the bank, not the full wave RAM index, and is told even
	// when the byte fell outside the array.
	if(nullptr != vgmRecorder && vgmRecorder->started)
	{
		vgmRecorder->AddWaveRAMWrite(physMem->TownsTime(), VGMRecorder::KIND_WAVERAM, physAddr & 0xFFF, data);
	}
}

// Marty extension ROM at 680000h-87FFFFh.

unsigned int TownsMartyEXROMAccess::FetchByte(unsigned int physAddr) const
{
	// Any byte fetch releases the boot keys, even one past the end of the image.
	physMem->ReleaseBootKeys();
	return ByteAt(physMem->martyExRom, (uint64_t)(physAddr - 0x680000));
}

DirectPage TownsMartyEXROMAccess::GetDirectReadPage(unsigned int physAddr) const
{
	auto page = physAddr & ~0xFFFu;
	if(page < 0x680000)
	{
		return DirectPage{};
	}
	// 681234h rounds down to page 681000h, which is image offset 1000h.
	return ImagePage(physMem->martyExRom, page - 0x680000);
}
