/*
 * Builds the memory device, fills its ROM images from files, sizes its RAM and resets it. The
 * constructor ties the access windows to this object; ReadROMFiles then loads separate files, lets
 * an archive replace them, and checks sizes last. ResetDevice restores the switches and RAM
 * contents and lays the switchable low-memory windows again. The remaining methods are the
 * device's way to the machine, and each copes with a null townsPtr so that the device also works
 * alone.
 */
#include "foundation/memory/TownsPhysicalMemory.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <initializer_list>

#include "foundation/util/FileUtil.h"
#include "foundation/util/FrameConsole.h"
#include "foundation/util/LittleEndian.h"
#include "foundation/util/PathUtil.h"
#include "vm/FMTownsCommon.h"

namespace
{
// Serial-number ROM image used until MYTOWNS.ROM provides the machine's own.
const std::array<unsigned char, TownsPhysicalMemory::SERIALROM_SIZE> defaultSerialRom = {
    0x54, 0x4F, 0x57, 0x4E, 0x53, 0x20, 0x45, 0x4D, 0x55, 0x4C, 0x41, 0x54, 0x45, 0x44, 0x20, 0x20,
    0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
};
} // namespace

TownsPhysicalMemory::TownsPhysicalMemory(FMTownsCommon *townsPtr, MemoryMap *memMap, RF5C68 *pcm)
    : Device(townsPtr), townsPtr(townsPtr), memMap(memMap)
{
	// Stays in use unless ReadROMFiles finds a serial ROM of at least 32 bytes.
	serialRom = defaultSerialRom;
	state.spareRamA.assign(SPARE_RAM_A_SIZE, 0);
	state.spareRamB.assign(SPARE_RAM_B_SIZE, 0);

	oldMemCardAccess.towns = townsPtr;
	JEIDA4MemCardAccess.towns = townsPtr;
	waveRAMAccess.towns = townsPtr;
	waveRAMAccess.pcm = pcm;
	FMRVRAMAccess.towns = townsPtr;
	if(nullptr != townsPtr)
	{
		// A member of the machine not constructed yet: only its address is taken.  The sound
		// device's parts come through AttachSound once the machine has built it.
		FMRVRAMAccess.crtc = &townsPtr->crtc;
	}

	/* The windows need the device from the first moment a reset may install
	   them; the CPU is attached when the map is built. */
	for(TownsMemAccess *w : std::initializer_list<TownsMemAccess *>{
	        &mainRAMAccess, &mappedSysROMAccess, &FMRVRAMAccess, &mappedDICROMandCMOSRAMAccess,
	        &nativeDICROMAccess, &nativeCMOSRAMAccess, &fontROMAccess, &spriteRAMAccess, &oldMemCardAccess,
	        &JEIDA4MemCardAccess, &osROMAccess, &font20ROMAccess, &waveRAMAccess, &sysROMAccess,
	        &martyEXROMAccess})
	{
		w->AttachPhysicalMemory(this);
	}
	for(TownsVRAMAccessBase *w : std::initializer_list<TownsVRAMAccessBase *>{
	        &VRAMAccess0, &VRAMAccess1, &VRAMAccess2, &VRAMAccess3, &VRAMAccess4, &VRAMAccessWithMask0,
	        &VRAMAccessWithMask1, &VRAMAccessWithMask2, &VRAMAccessWithMask3, &VRAMAccessWithMask4,
	        &VRAMAccessDebug0, &VRAMAccessDebug1, &VRAMAccessDebug2, &VRAMAccessDebug3, &VRAMAccessDebug4})
	{
		AttachVRAMWindow(*w);
	}
	// The debug windows report their breaks through this hook, which ends in BreakWithReason.
	VRAMAccessDebug0.hook = this;
	VRAMAccessDebug1.hook = this;
	VRAMAccessDebug2.hook = this;
	VRAMAccessDebug3.hook = this;
	VRAMAccessDebug4.hook = this;
}

void TownsPhysicalMemory::AttachSound(RF5C68 *pcm, VGMRecorder *vgmRecorder)
{
	waveRAMAccess.pcm = pcm;
	waveRAMAccess.vgmRecorder = vgmRecorder;
}

// Passes on cpuDevice as it is now. It is still null during construction, which is why
// BuildMemoryMap attaches the windows again after setting it.
void TownsPhysicalMemory::AttachWindow(TownsMemAccess &window)
{
	window.AttachPhysicalMemory(this);
	window.AttachCPU(cpuDevice);
}

void TownsPhysicalMemory::AttachVRAMWindow(TownsVRAMAccessBase &window)
{
	AttachWindow(window);
	// The window keeps working on these arrays directly. They are members of state with a fixed
	// size, so the pointers hold for the life of this object; turning them into resizable storage
	// would require attaching again after each resize.
	window.AttachVRAM(state.vram.data(), state.vramMask.data());
}

uint64_t TownsPhysicalMemory::RomFileSizeLimit(const std::string &name)
{
	struct Limit
	{
		const char *name;
		uint64_t bytes;
	};
	static const Limit limits[] = {
	    {"FMT_SYS.ROM", SYSROM_SIZE},
	    {"FMT_DOS.ROM", DOSROM_SIZE},
	    {"FMT_FNT.ROM", FONTROM_SIZE},
	    {"FMT_F20.ROM", FONT20ROM_SIZE},
	    {"FMT_DIC.ROM", DICROM_SIZE},
	    {"MYTOWNS.ROM", SERIALROM_FILE_LIMIT},
	    {"MAR_EX0.ROM", MARTY_EXROM_PART_SIZE},
	    {"MAR_EX1.ROM", MARTY_EXROM_PART_SIZE},
	    {"MAR_EX2.ROM", MARTY_EXROM_PART_SIZE},
	    {"MAR_EX3.ROM", MARTY_EXROM_PART_SIZE},
	    {"CMOS.DAT", CMOS_FILE_LIMIT},
	    // Every entry once, each with its 16-byte header.
	    {"FMT_ALL.ROM", 10 * 16 + SYSROM_SIZE + DOSROM_SIZE + FONTROM_SIZE + FONT20ROM_SIZE + DICROM_SIZE +
	                        SERIALROM_FILE_LIMIT + MARTY_EXROM_SIZE},
	};
	// The table is in capitals, so the name is raised to capitals first; "fmt_sys.rom" then
	// matches its entry.
	std::string upper = name;
	for(auto &c : upper)
	{
		c = (char)std::toupper((unsigned char)c);
	}
	for(auto &limit : limits)
	{
		if(upper == limit.name)
		{
			return limit.bytes;
		}
	}
	return 0;
}

std::vector<unsigned char> TownsPhysicalMemory::ReadFileWithLog(const std::string &path, bool verbose)
{
	if(verbose)
	{
		ConsoleOut() << "Trying " << path << std::endl;
	}
	// A file larger than the largest valid one of its kind is not read at all.
	std::vector<unsigned char> data;
	const size_t slash = path.find_last_of("/\\");
	// The result of the read is not looked at. Callers judge by the size of the returned data, so
	// a file that gave no bytes shows up as a wrong size.
	ReadRegularFile(path, RomFileSizeLimit(std::string::npos == slash ? path : path.substr(slash + 1)), data);
	if(verbose)
	{
		ConsoleOut() << data.size() << " bytes." << std::endl;
	}
	return data;
}

void TownsPhysicalMemory::ExtractRomArchive(const std::vector<unsigned char> &all,
                                            const std::array<std::vector<unsigned char> *, ROM_ARCHIVE_NAMES> &images,
                                            bool announce)
{
	static const char *const names[ROM_ARCHIVE_NAMES] = {"FMT_SYS", "FMT_DOS", "FMT_FNT", "FMT_F20", "FMT_DIC",
	                                                     "MYTOWNS", "MAR_EX0", "MAR_EX1", "MAR_EX2", "MAR_EX3"};
	// Each entry is a 16-byte header, with a 7-character name at 0 and a little-endian length at
	// 12, followed by the data. A first entry of 40000h bytes puts the next header at 40010h.
	// Positions are 64-bit so that adding a 32-bit length cannot wrap.
	uint64_t ptr = 0;
	while(ptr + 16 <= all.size())
	{
		const unsigned char *entry = all.data() + ptr;
		std::vector<unsigned char> *image = nullptr;
		for(size_t i = 0; i < ROM_ARCHIVE_NAMES; ++i)
		{
			if(0 == std::memcmp(entry, names[i], 7))
			{
				image = images[i];
				break;
			}
		}
		// A null pointer in images ends the walk just as an unknown name does, so a caller cannot
		// use null to skip an entry.
		if(nullptr == image)
		{
			break;
		}
		if(announce)
		{
			ConsoleOut() << "Extract: " << std::string(reinterpret_cast<const char *>(entry), 7) << std::endl;
		}
		uint64_t len = (uint64_t)entry[12] | ((uint64_t)entry[13] << 8) | ((uint64_t)entry[14] << 16) |
		               ((uint64_t)entry[15] << 24);
		if(all.size() < ptr + 16 + len)
		{
			break;
		}
		// Replaces what the image held, so the last of several entries with one name wins. Images
		// copied before the walk stops keep their new contents.
		image->assign(entry + 16, entry + 16 + len);
		ptr += 16 + len;
	}
}

bool TownsPhysicalMemory::ReadROMFiles(const std::string &folder, bool verbose)
{
	sysRom = ReadFileWithLog(JoinPath(folder, "FMT_SYS.ROM"), verbose);
	dosRom = ReadFileWithLog(JoinPath(folder, "FMT_DOS.ROM"), verbose);
	fontRom = ReadFileWithLog(JoinPath(folder, "FMT_FNT.ROM"), verbose);
	font20Rom = ReadFileWithLog(JoinPath(folder, "FMT_F20.ROM"), verbose);
	dicRom = ReadFileWithLog(JoinPath(folder, "FMT_DIC.ROM"), verbose);
	auto myTowns = ReadFileWithLog(JoinPath(folder, "MYTOWNS.ROM"), verbose);
	std::vector<unsigned char> marty[4];
	for(int i = 0; i < 4; ++i)
	{
		std::string name = "MAR_EX0.ROM";
		// Index 6 is the digit of the name, giving MAR_EX0.ROM to MAR_EX3.ROM.
		name[6] = (char)('0' + i);
		marty[i] = ReadFileWithLog(JoinPath(folder, name), verbose);
	}
	auto all = ReadFileWithLog(JoinPath(folder, "FMT_ALL.ROM"), verbose);

	if(!all.empty())
	{
		if(verbose)
		{
			ConsoleOut() << "Checking FMT_ALL.ROM" << std::endl;
		}
		// Runs after the separate files are read and before any size check, so an archive entry
		// overrides its file and can also stand in for a file that is absent. The list must keep
		// the order of the names in ExtractRomArchive.
		ExtractRomArchive(all, {&sysRom, &dosRom, &fontRom, &font20Rom, &dicRom, &myTowns, &marty[0], &marty[1], &marty[2], &marty[3]},
		                  true);
		if(verbose)
		{
			ConsoleOut() << "." << std::endl;
		}
	}

	// The system, DOS, font and dictionary ROMs must have their exact size or loading fails. The
	// 20-dot font, the serial ROM and the Marty ROMs are optional. On failure the images read so
	// far stay in the members.
	if(SYSROM_SIZE != sysRom.size())
	{
		Abort("Cannot read FMT_SYS.ROM or incorrect file size.");
		return false;
	}
	if(DOSROM_SIZE != dosRom.size())
	{
		Abort("Cannot read FMT_DOS.ROM or incorrect file size.");
		return false;
	}
	if(FONTROM_SIZE != fontRom.size())
	{
		Abort("Cannot read FMT_FNT.ROM or incorrect file size.");
		return false;
	}
	if(FONT20ROM_SIZE != font20Rom.size())
	{
		ConsoleOut() << "Cannot read FMT_F20.ROM or incorrect file size." << std::endl;
		ConsoleOut() << "Filling with all 0FFHs." << std::endl;
		font20Rom.assign(FONT20ROM_SIZE, 0xFF);
	}
	if(DICROM_SIZE != dicRom.size())
	{
		Abort("Cannot read FMT_DIC.ROM or incorrect file size.");
		return false;
	}
	if(SERIALROM_SIZE <= myTowns.size())
	{
		std::copy(myTowns.begin(), myTowns.begin() + SERIALROM_SIZE, serialRom.begin());
	}
	// The Marty image is all or nothing: the four parts are joined in number order only if each
	// has its full size, otherwise the image stays empty.
	martyExRom.clear();
	if(std::all_of(std::begin(marty), std::end(marty),
	               [](const std::vector<unsigned char> &m) { return MARTY_EXROM_PART_SIZE == m.size(); }))
	{
		martyExRom.reserve(MARTY_EXROM_SIZE);
		for(auto &m : marty)
		{
			martyExRom.insert(martyExRom.end(), m.begin(), m.end());
		}
	}
	return true;
}

void TownsPhysicalMemory::LoadCMOSImage(const std::vector<unsigned char> &bytes)
{
	// A short image replaces only the start of CMOS RAM and leaves the rest as it was; a long one
	// is cut at 2000h bytes.
	auto n = std::min<size_t>(bytes.size(), CMOSRAM_SIZE);
	std::copy(bytes.begin(), bytes.begin() + n, state.cmosRam.begin());
}

void TownsPhysicalMemory::ResizeMainRAM(uint64_t bytes)
{
	if(bytes < MIN_MAIN_RAM_SIZE)
	{
		bytes = MIN_MAIN_RAM_SIZE;
	}
	// Main RAM stops below the graphics board's window, whatever is asked.
	bytes = std::min<uint64_t>(bytes, MAX_MAIN_RAM_SIZE);
	// Rounds down to whole megabytes: 280000h becomes 200000h. The minimum and maximum are both
	// whole megabytes, so rounding cannot leave the permitted range.
	bytes &= 0xFFF00000;
	state.mainRam.resize(bytes, 0);
	// The resize may move the buffer, so page windows the CPU holds into the old one must go. The
	// mapped range above 1 MB follows the new size when BuildMemoryMap runs.
	DropCPUPageWindows();
}

void TownsPhysicalMemory::RequireVRAMSize(uint64_t bytes) const
{
	if(VRAM_SIZE != bytes)
	{
		// Stops the machine, never the host's process.
		const_cast<TownsPhysicalMemory *>(this)->Abort("VRAM size is now fixed.");
	}
}

void TownsPhysicalMemory::RequireSpriteRAMSize(uint64_t bytes) const
{
	if(SPRITERAM_SIZE != bytes)
	{
		const_cast<TownsPhysicalMemory *>(this)->Abort("Sprite RAM size is fixed.");
	}
}

// CMOS RAM, the memory card, the ROM images and the VRAM write mask are left alone. Main RAM is
// cleared but keeps its size.
void TownsPhysicalMemory::ResetDevice(void)
{
	state.sysRomMapped = true;
	state.dicRomMapped = false;
	state.dicRomBank = 0;
	state.fmrVramMapped = true;
	state.fmrVramMask = 0x0F;
	state.fmrVramPageOffset = 0;
	state.tvramWritten = false;
	state.ankFontSelected = false;
	state.kanjiJisHigh = 0;
	state.kanjiJisLow = 0;
	state.kanjiRow = 0;

	std::fill(state.mainRam.begin(), state.mainRam.end(), 0);
	state.vram.fill(0);
	std::fill(state.spareRamA.begin(), state.spareRamA.end(), 0);
	state.spriteRam.fill(0);
	std::fill(state.spareRamB.begin(), state.spareRamB.end(), 0);

	MapSysROMAndDICROM(state.sysRomMapped, state.dicRomMapped);
	// SelectFMRVRAM returns at once when the state does not change. Since the flag was just set
	// above, switching to the opposite and back is what makes it lay the windows again.
	const bool fmr = state.fmrVramMapped;
	SelectFMRVRAM(!fmr);
	SelectFMRVRAM(fmr);
}

void TownsPhysicalMemory::BreakWithReason(const char *reason)
{
	// Stops only when the CPU has a debugger attached, which the machine never does.
	if(nullptr != townsPtr)
	{
		auto &cpu = townsPtr->GetCpu();
		if(nullptr != cpu.debugger)
		{
			cpu.debugger->BreakWithReason(reason);
		}
	}
}

Device *TownsPhysicalMemory::MachineCPUDevice(void) const
{
	return nullptr != townsPtr ? static_cast<Device *>(&townsPtr->GetCpu()) : nullptr;
}

MemoryAccess *TownsPhysicalMemory::MachineFMT3631Window(void) const
{
	return nullptr != townsPtr ? static_cast<MemoryAccess *>(&townsPtr->fmt3631) : nullptr;
}

void TownsPhysicalMemory::DropCPUPageWindows(void) const
{
	// The cpuReady test comes before GetCpu because RAM can be sized or mapped while the machine
	// has no usable CPU yet.
	if(nullptr != townsPtr && townsPtr->cpuReady)
	{
		townsPtr->GetCpu().ClearPageWindows();
	}
}

unsigned int TownsPhysicalMemory::MachineClassForPorts(void) const
{
	// Without a machine, the class given to the last BuildMemoryMap decides, or 0 before the first
	// one.
	return nullptr != townsPtr ? townsPtr->MachineClass() : builtMachineClass;
}

void TownsPhysicalMemory::ReleaseBootKeys(void) const
{
	if(nullptr != townsPtr)
	{
		townsPtr->ReleaseBootKeys();
	}
}

int64_t TownsPhysicalMemory::TownsTime(void) const
{
	if(nullptr == townsPtr)
	{
		return 0;
	}
	// Time is brought up to date before it is read, so the sync bits derived from it belong to the
	// moment of the access.
	townsPtr->CatchUpTime();
	return townsPtr->townsTime;
}

void TownsPhysicalMemory::SetMemoryBuzzer(bool on) const
{
	if(nullptr != townsPtr)
	{
		townsPtr->timer.SetMemoryBuzzer(on);
	}
}

void TownsPhysicalMemory::DebugBreak(const std::string &reason)
{
	BreakWithReason(reason.c_str());
}
