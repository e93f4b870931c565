/* TownsPhysicalMemory: the device that owns main RAM, VRAM, sprite RAM, CMOS RAM,
   the ROM images and the memory card, and lays its windows over the memory map.
   TownsPhysicalMemory.cpp: construction, ROM reading, RAM sizing, reset.
   TownsPhysicalMemoryMap.cpp: the map by model and the memory-control ports.
   TownsPhysicalMemoryState.cpp: the state record.
   The windows: TownsRAMROMAccess.*, TownsFMRVRAMAccess.*, TownsVRAMAccess.h. */
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "foundation/device/Device.h"
#include "foundation/util/HeldImageFile.h"
#include "foundation/memory/MemoryAccess.h"
#include "foundation/memory/TownsFMRVRAMAccess.h"
#include "foundation/memory/TownsRAMROMAccess.h"
#include "foundation/memory/TownsVRAMAccess.h"

class FMTownsCommon;
class RF5C68;
class VGMRecorder;

// The IC memory card.  Writing a modified image back to its file is the storage side's job.
struct MemoryCard
{
	enum
	{
		KIND_OLD = 1,
		KIND_JEIDA4 = 2,
	};
	uint32_t cardKind = KIND_OLD;
	std::string fileName;
	std::vector<unsigned char> cardData; // empty: no card inserted
	bool modified = false;
	bool changed = false;
	bool writeProtected = false;
	uint64_t reservedWord = 0;
	uint32_t bank = 0;
	bool attributeSelected = false;
	// The file the host chose for the card in this session; never taken from a state file,
	// so a state cannot choose a host file to overwrite.
	std::string hostFileName;
	/* The host file as the card last read or wrote it: a file replaced or changed by someone else
	   since is never overwritten.  Taken at the first write-back when the host set no file held
	   open before; shared by copies of the card's state. */
	std::shared_ptr<HeldImageFile> held;

	// Write-back of the image (src/storage/MemoryCardImage.cpp): false when nothing was written.
	bool SaveToFile(void);
	bool SaveIfModified(void);
};

class TownsPhysicalMemory final : public Device, private TownsMemAccessDebugHook
{
public:
	enum : uint32_t
	{
		VRAM_SIZE = 0x100000,
		SPRITERAM_SIZE = 0x20000,
		CMOSRAM_SIZE = 0x2000,
		SERIALROM_SIZE = 32,
		SPARE_RAM_A_SIZE = 0x8000,
		SPARE_RAM_B_SIZE = 0x10000,

		SYSROM_SIZE = 0x40000,
		DOSROM_SIZE = 0x80000,
		FONTROM_SIZE = 0x40000,
		FONT20ROM_SIZE = 0x80000,
		DICROM_SIZE = 0x80000,
		MARTY_EXROM_PART_SIZE = 0x80000,
		MARTY_EXROM_SIZE = 0x200000,
		ROM_ARCHIVE_NAMES = 10,
		// Only the first 32 bytes of MYTOWNS.ROM and 8 KB of a CMOS file are used; larger files
		// up to these sizes are still taken, as before.
		SERIALROM_FILE_LIMIT = 0x10000,
		CMOS_FILE_LIMIT = 0x10000,

		MIN_MAIN_RAM_SIZE = 0x100000,
		// Main RAM never reaches past the FMT3631 window at 46000000h.
		MAX_MAIN_RAM_SIZE = 0x46000000,

		MACHINE_CLASS_24BIT = 2,
		MODEL_MARTY = 18,
	};

	// The memory-control ports.
	enum : unsigned int
	{
		IO_CMOS_FIRST = 0x3000,
		IO_CMOS_LAST = 0x3FFF,
		IO_FMR_VRAM_OR_MAINRAM = 0x404,
		IO_VRAMACCESSCTRL_ADDR = 0x458,
		IO_VRAMACCESSCTRL_DATA_LOW = 0x45A,
		IO_VRAMACCESSCTRL_DATA_HIGH = 0x45B,
		IO_SYSROM_DICROM = 0x480,
		IO_DICROM_BANK = 0x484,
		IO_MEMCARD_STATUS = 0x48A,
		IO_MEMCARD_BANK = 0x490,
		IO_MEMCARD_ATTRIB = 0x491,
		IO_TVRAM_WRITE = 0x5C8,
		IO_MEMSIZE = 0x5E8,
		IO_FMR_VRAMMASK = 0xFF81,
		IO_FMR_VRAMDISPLAYMODE = 0xFF82,
		IO_FMR_VRAMPAGESEL = 0xFF83,
		IO_KANJI_JISCODE_HIGH = 0xFF94,
		IO_KANJI_JISCODE_LOW = 0xFF95,
		IO_KANJI_PTN_HIGH = 0xFF96,
		IO_KANJI_PTN_LOW = 0xFF97,
		IO_KVRAM_OR_ANKFONT = 0xFF99,
	};

	class State
	{
	public:
		bool sysRomMapped = true;
		bool dicRomMapped = false;
		uint32_t dicRomBank = 0;
		bool fmrVramMapped = true;
		bool tvramWritten = false;
		bool ankFontSelected = false;
		uint32_t fmrVramMask = 0x0F;
		uint32_t fmrVramPageOffset = 0;
		uint32_t vramMaskSelect = 0;
		// The 32-bit write mask, then a copy of itself: a store at VRAM offset v
		// takes its mask bytes from index v mod 4 on.
		std::array<unsigned char, 8> vramMask = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
		std::vector<unsigned char> mainRam;
		std::array<unsigned char, VRAM_SIZE> vram = {};
		std::vector<unsigned char> spareRamA;
		std::array<unsigned char, SPRITERAM_SIZE> spriteRam = {};
		std::vector<unsigned char> spareRamB;
		std::array<unsigned char, CMOSRAM_SIZE> cmosRam = {};
		MemoryCard memCard;
		uint8_t kanjiJisHigh = 0;
		uint8_t kanjiJisLow = 0;
		uint32_t kanjiRow = 0;
	};

	FMTownsCommon *townsPtr = nullptr;
	State state;
	std::vector<unsigned char> sysRom, dosRom, fontRom, font20Rom, dicRom, martyExRom;
	std::array<unsigned char, SERIALROM_SIZE> serialRom;
	bool kanjiLogOn = false;
	std::vector<unsigned char> kanjiLog;
	MemoryMap *memMap = nullptr;

	TownsMainRAMAccess mainRAMAccess;
	TownsMappedSysROMAccess mappedSysROMAccess;
	TownsFMRVRAMAccess FMRVRAMAccess;
	TownsMappedDICROMandCMOSRAMAccess mappedDICROMandCMOSRAMAccess;
	TownsNativeDICROMAccess nativeDICROMAccess;
	TownsNativeCMOSRAMAccess nativeCMOSRAMAccess;
	TownsFontROMAccess fontROMAccess;

	TownsVRAMAccessTemplate<0> VRAMAccess0;
	TownsSinglePageVRAMAccessTemplate<0, TownsSinglePageVRAMAddressTransform> VRAMAccess1;
	TownsVRAMAccessTemplate<0> VRAMAccess2;
	TownsVRAMAccessTemplate<524288> VRAMAccess3;
	TownsSinglePageVRAMAccessTemplate<0, TownsSinglePageHighResVRAMAddressTransform> VRAMAccess4;

	TownsVRAMAccessWithMaskTemplate<0> VRAMAccessWithMask0;
	TownsSinglePageVRAMAccessWithMaskTemplate<0, TownsSinglePageVRAMAddressTransform> VRAMAccessWithMask1;
	TownsVRAMAccessWithMaskTemplate<0> VRAMAccessWithMask2;
	TownsVRAMAccessWithMaskTemplate<524288> VRAMAccessWithMask3;
	TownsSinglePageVRAMAccessWithMaskTemplate<0, TownsSinglePageHighResVRAMAddressTransform> VRAMAccessWithMask4;

	TownsMemAccessDebug<TownsVRAMAccessTemplate<0>> VRAMAccessDebug0;
	TownsMemAccessDebug<TownsSinglePageVRAMAccessTemplate<0, TownsSinglePageVRAMAddressTransform>> VRAMAccessDebug1;
	TownsMemAccessDebug<TownsVRAMAccessTemplate<0>> VRAMAccessDebug2;
	TownsMemAccessDebug<TownsVRAMAccessTemplate<524288>> VRAMAccessDebug3;
	TownsMemAccessDebug<TownsSinglePageVRAMAccessTemplate<0, TownsSinglePageHighResVRAMAddressTransform>> VRAMAccessDebug4;

	TownsSpriteRAMAccess spriteRAMAccess;
	TownsOldMemCardAccess oldMemCardAccess;
	TownsJEIDA4MemCardAccess JEIDA4MemCardAccess;
	TownsOsROMAccess osROMAccess;
	TownsFont20ROMAccess font20ROMAccess;
	TownsWaveRAMAccess waveRAMAccess;
	TownsSysROMAccess sysROMAccess;
	TownsMartyEXROMAccess martyEXROMAccess;

	TownsPhysicalMemory(FMTownsCommon *townsPtr, MemoryMap *memMap, RF5C68 *pcm);
	~TownsPhysicalMemory() = default;

	const char *GetName(void) const override { return "MEMORY"; }
	void ResetDevice(void) override;

	// ROM set and sizes.
	bool ReadROMFiles(const std::string &folder, bool verbose);
	static std::vector<unsigned char> ReadFileWithLog(const std::string &path, bool verbose);
	// The largest valid file of a ROM-folder name (any case): a larger one is not read. 0 for other names.
	static uint64_t RomFileSizeLimit(const std::string &name);
	// The sound device's PCM chip and VGM recorder for the wave-RAM window; the machine attaches
	// them once it has built the sound device.
	void AttachSound(RF5C68 *pcm, VGMRecorder *vgmRecorder);
	/* Copies the entries of an FMT_ALL.ROM archive into the images, in the order FMT_SYS,
	   FMT_DOS, FMT_FNT, FMT_F20, FMT_DIC, MYTOWNS, MAR_EX0..3; the walk ends at an unknown name
	   or an entry cut short.  With `announce`, one "Extract: " line per entry. */
	static void ExtractRomArchive(const std::vector<unsigned char> &all,
	                              const std::array<std::vector<unsigned char> *, ROM_ARCHIVE_NAMES> &images, bool announce);
	void LoadCMOSImage(const std::vector<unsigned char> &bytes);
	void ResizeMainRAM(uint64_t bytes);
	void RequireVRAMSize(uint64_t bytes) const;
	void RequireSpriteRAMSize(uint64_t bytes) const;

	// The memory map and its switches.
	void BuildMemoryMap(unsigned int townsModel, unsigned int machineClass);
	void MapSysROMAndDICROM(bool sysRomMapped, bool dicRomMapped);
	void SelectFMRVRAM(bool on);
	void MapVRAMWindows(unsigned int machineClass, bool breakOnRead, bool breakOnWrite);
	void UpdateVRAMMaskAccess(void);

	// Kanji font ROM pattern ports, also reached through the FMR window.
	unsigned int KanjiPatternOffset(void) const;
	unsigned int ReadKanjiPatternEven(void) const;
	unsigned int ReadKanjiPatternOdd(void);
	unsigned int ReadKanjiPatternRow(void);
	unsigned int FontROMByte(unsigned int offset) const;
	void SetFMRVRAMDisplayMode(unsigned int data);

	void WriteIOByte(unsigned int ioport, unsigned int data) override;
	void WriteIOWord(unsigned int ioport, unsigned int data) override;
	void WriteIODword(unsigned int ioport, unsigned int data) override;
	unsigned int ReadIOByte(unsigned int ioport) override;
	unsigned int ReadIOWord(unsigned int ioport) override;

	uint32_t StateVersion(void) const override { return 1; }
	void SaveDeviceState(std::vector<unsigned char> &data, std::string stateFName) const override;
	bool LoadDeviceState(StateCursor &data, std::string stateFName, uint32_t version) override;

	// The CPU device the windows report fatal accesses through (null before the first build).
	Device *CPUDevice(void) const { return cpuDevice; }

	// What the windows ask of the machine; each does nothing without one.
	void ReleaseBootKeys(void) const;
	int64_t TownsTime(void) const;
	void SetMemoryBuzzer(bool on) const;
	void DebugBreak(const std::string &reason);

private:
	Device *cpuDevice = nullptr;
	unsigned int builtMachineClass = 0;
	unsigned int builtModel = 0;

	void AttachWindow(TownsMemAccess &window);
	void AttachVRAMWindow(TownsVRAMAccessBase &window);
	void SetSysRomMapped(bool sys);
	void SetDicRomMapped(bool dic);
	void InstallVRAMViews(unsigned int machineClass);
	void SetVRAMMaskByte(unsigned int index, unsigned int value);
	// lowOrHigh: -1 the low byte port, 1 the high byte port, 0 a word (low byte first).
	void WriteVRAMMaskHalf(int lowOrHigh, unsigned int value);
	bool VRAMMaskAllOnes(void) const;
	void AdvanceKanjiRow(void);

	// What the device asks of the machine (null or the last built class without one).
	Device *MachineCPUDevice(void) const;
	MemoryAccess *MachineFMT3631Window(void) const;
	unsigned int MachineClassForPorts(void) const;
	// The CPU's code and data windows may point into pages that just changed.
	void DropCPUPageWindows(void) const;
	void BreakWithReason(const char *reason) override;
};
