// The memory windows onto main RAM, the ROM images, CMOS RAM, sprite RAM, the
// memory cards, the PCM wave RAM bank and the Marty extension ROM.  The FMR
// window at C0000h is in TownsFMRVRAMAccess.h, the VRAM views in TownsVRAMAccess.h.
#pragma once

#include "foundation/memory/MemoryAccess.h"

// Forward declarations are enough because the windows hold only pointers to these classes; the
// source file includes the sound headers where it uses the members.
class FMTownsCommon;
class RF5C68;
class VGMRecorder;

// Uses the physical address directly as the index into main RAM. All three access widths are
// overridden so that an access wholly inside RAM takes one load or store, with a bytewise path for
// the end of the array.
class TownsMainRAMAccess final : public TownsMemAccess
{
public:
	~TownsMainRAMAccess() = default;
	unsigned int FetchByte(unsigned int physAddr) const override;
	unsigned int FetchWord(unsigned int physAddr) const override;
	unsigned int FetchDword(unsigned int physAddr) const override;
	void StoreByte(unsigned int physAddr, unsigned char data) override;
	void StoreWord(unsigned int physAddr, unsigned int data) override;
	void StoreDword(unsigned int physAddr, unsigned int data) override;
	DirectPage GetDirectReadPage(unsigned int physAddr) const override;
	// The returned pointer leads into the live RAM vector. A state load of the same RAM size
	// therefore copies into the existing buffer, and the CPU's page windows are dropped after any
	// successful load.
	DirectPage GetDirectWritePage(unsigned int physAddr) const override;
};

// F8000h-FFFFFh: the last 32 KB of the system ROM.
class TownsMappedSysROMAccess final : public TownsMemAccess
{
public:
	~TownsMappedSysROMAccess() = default;
	unsigned int FetchByte(unsigned int physAddr) const override;
	unsigned int FetchWord(unsigned int physAddr) const override;
	unsigned int FetchDword(unsigned int physAddr) const override;
	// ROM ignores stores. The word and dword versions are emptied too, so a wide store ends here
	// and never reaches an inherited version.
	void StoreByte(unsigned int, unsigned char) override {}
	void StoreWord(unsigned int, unsigned int) override {}
	void StoreDword(unsigned int, unsigned int) override {}
	DirectPage GetDirectReadPage(unsigned int physAddr) const override;
};

// D0000h-D9FFFh: a 32 KB dictionary-ROM bank, then the CMOS RAM.
class TownsMappedDICROMandCMOSRAMAccess final : public TownsMemAccess
{
public:
	~TownsMappedDICROMandCMOSRAMAccess() = default;
	unsigned int FetchByte(unsigned int physAddr) const override;
	// Takes effect only in the CMOS RAM part; the dictionary ROM part ignores stores.
	void StoreByte(unsigned int physAddr, unsigned char data) override;
};

// Shows the dictionary ROM as one flat 512 KB range, with no use of the bank number that the
// mapped window depends on.
class TownsNativeDICROMAccess final : public TownsMemAccess
{
public:
	~TownsNativeDICROMAccess() = default;
	unsigned int FetchByte(unsigned int physAddr) const override;
	void StoreByte(unsigned int, unsigned char) override {}
};

// Reads and writes the same 8 KB array as the mapped window, so the two need no syncing.
class TownsNativeCMOSRAMAccess final : public TownsMemAccess
{
public:
	~TownsNativeCMOSRAMAccess() = default;
	unsigned int FetchByte(unsigned int physAddr) const override;
	void StoreByte(unsigned int physAddr, unsigned char data) override;
};

// Repeats every 256 KB; an image shorter than that reads FFh beyond its end.
class TownsFontROMAccess final : public TownsMemAccess
{
public:
	~TownsFontROMAccess() = default;
	unsigned int FetchByte(unsigned int physAddr) const override;
	void StoreByte(unsigned int, unsigned char) override {}
};

// Same scheme as the font ROM above, but on its own image and with a 512 KB range.
class TownsFont20ROMAccess final : public TownsMemAccess
{
public:
	~TownsFont20ROMAccess() = default;
	unsigned int FetchByte(unsigned int physAddr) const override;
	void StoreByte(unsigned int, unsigned char) override {}
};

// Byte fetches past the image read FFh, but word and dword fetches that do not fit abort the
// machine.
class TownsOsROMAccess final : public TownsMemAccess
{
public:
	~TownsOsROMAccess() = default;
	unsigned int FetchByte(unsigned int physAddr) const override;
	unsigned int FetchWord(unsigned int physAddr) const override;
	unsigned int FetchDword(unsigned int physAddr) const override;
	void StoreByte(unsigned int, unsigned char) override {}
};

// The whole 256 KB system ROM; the mapped window at F8000h shows the last 32 KB of the same image.
class TownsSysROMAccess final : public TownsMemAccess
{
public:
	~TownsSysROMAccess() = default;
	unsigned int FetchByte(unsigned int physAddr) const override;
	void StoreByte(unsigned int, unsigned char) override {}
	DirectPage GetDirectReadPage(unsigned int physAddr) const override;
};

// Addresses wrap at 128 KB, but a word or dword that starts in the last bytes does not: the bytes
// beyond the end read FFh and are not stored.
class TownsSpriteRAMAccess final : public TownsMemAccess
{
public:
	~TownsSpriteRAMAccess() = default;
	unsigned int FetchByte(unsigned int physAddr) const override;
	unsigned int FetchWord(unsigned int physAddr) const override;
	unsigned int FetchDword(unsigned int physAddr) const override;
	void StoreByte(unsigned int physAddr, unsigned char data) override;
	void StoreWord(unsigned int physAddr, unsigned int data) override;
	void StoreDword(unsigned int physAddr, unsigned int data) override;
};

// Works for any card kind and ignores the bank. While attribute memory is selected, reads give FFh
// and stores are dropped.
class TownsOldMemCardAccess final : public TownsMemAccess
{
public:
	FMTownsCommon *towns = nullptr;
	~TownsOldMemCardAccess() = default;
	unsigned int FetchByte(unsigned int physAddr) const override;
	void StoreByte(unsigned int physAddr, unsigned char data) override;
};

// Responds only to a card of the JEIDA4 kind, and adds the card's bank to the address. Attribute
// selection blocks it just as it blocks the old window.
class TownsJEIDA4MemCardAccess final : public TownsMemAccess
{
public:
	FMTownsCommon *towns = nullptr;
	~TownsJEIDA4MemCardAccess() = default;
	unsigned int FetchByte(unsigned int physAddr) const override;
	void StoreByte(unsigned int physAddr, unsigned char data) override;
};

// One 4 KB bank of the PCM chip's 64 KB wave RAM; the chip's bank register picks it.
class TownsWaveRAMAccess final : public TownsMemAccess
{
public:
	FMTownsCommon *towns = nullptr;
	// May stay null: reads then give FFh, and stores are dropped before they reach the recorder.
	RF5C68 *pcm = nullptr;
	// Optional. Stores are logged only while it is set and its started flag is true. The defaulted
	// destructor frees none of these pointers, so the window does not own them.
	VGMRecorder *vgmRecorder = nullptr;
	~TownsWaveRAMAccess() = default;
	unsigned int FetchByte(unsigned int physAddr) const override;
	void StoreByte(unsigned int physAddr, unsigned char data) override;
};

// Subtracts 680000h to index the image, so an address outside the image reads FFh.
class TownsMartyEXROMAccess final : public TownsMemAccess
{
public:
	~TownsMartyEXROMAccess() = default;
	unsigned int FetchByte(unsigned int physAddr) const override;
	void StoreByte(unsigned int, unsigned char) override {}
	// Gives a page only where the image backs all 4 KB of it.
	DirectPage GetDirectReadPage(unsigned int physAddr) const override;
};
