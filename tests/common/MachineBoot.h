// Starting a whole machine outside the plug-in: a ROM folder of our own system ROM with blank
// companions, and the power-on sequence the session uses.
#pragma once

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "foundation/util/FileUtil.h"
#include "vm/FMTownsCommon.h"

namespace machine_boot
{
// FMT_SYS.ROM from `sysRom`, the other ROM files filled with FFh; false when a file cannot be written.
inline bool WriteRomFolder(const std::filesystem::path &dir, const std::vector<unsigned char> &sysRom)
{
	std::filesystem::create_directories(dir);
	bool ok = WriteBinaryFile((dir / "FMT_SYS.ROM").string(), sysRom.size(), sysRom.data());
	struct RomFile
	{
		const char *name;
		size_t size;
	};
	for(auto &f : {RomFile{"FMT_DOS.ROM", 0x80000}, RomFile{"FMT_FNT.ROM", 0x40000}, RomFile{"FMT_F20.ROM", 0x80000},
	                  RomFile{"FMT_DIC.ROM", 0x80000}})
	{
		const std::vector<unsigned char> filler(f.size, 0xFF);
		ok = WriteBinaryFile((dir / f.name).string(), filler.size(), filler.data()) && ok;
	}
	return ok;
}

// A machine whose ROMs are loaded: model, main RAM, memory map, power-on and reset.
inline void PowerOn(FMTownsCommon &towns, unsigned int model, uint32_t mainRamBytes)
{
	towns.townsModel = model;
	towns.ApplyMainRamSize(mainRamBytes);
	towns.physMem.BuildMemoryMap(towns.townsModel, ModelMachineClass(towns.townsModel));
	towns.DetachCpuDebugHooks();
	towns.OnPowerOn();
	towns.ResetDevice();
}

// Loads our own system ROM `sysRom` into `towns` through a ROM folder at `dir` (removed again) and
// powers it on; false when the folder cannot be written or loaded.
inline bool PowerOnWithSystemRom(FMTownsCommon &towns, const std::filesystem::path &dir, const std::vector<unsigned char> &sysRom,
                                 unsigned int model, uint32_t mainRamBytes)
{
	std::string folder = dir.string();
	const bool ok = WriteRomFolder(dir, sysRom) && towns.LoadRomFolder(folder, false);
	std::filesystem::remove_all(dir);
	if(ok)
	{
		PowerOn(towns, model, mainRamBytes);
	}
	return ok;
}

// Loads a guest program at 0100:0000 and runs frames until it writes AAh at main-RAM offset doneOffset;
// false when the program is missing, the machine aborts or the frames run out.
template <class Machine>
bool RunGuestAt0100(Machine &towns, const std::vector<unsigned char> &prog, unsigned int doneOffset, int maxFrames)
{
	auto &ram = towns.physMem.state.mainRam;
	if(prog.empty() || ram.size() < 0x1000 + prog.size() || ram.size() <= doneOffset)
	{
		return false;
	}
	std::copy(prog.begin(), prog.end(), ram.begin() + 0x1000);
	auto &cpu = towns.cpu;
	cpu.LoadSegmentSelector(cpu.state.CS(), 0x0100, towns.memMap);
	cpu.state.EIP = 0;
	for(int frame = 0; frame < maxFrames && 0xAA != ram[doneOffset]; ++frame)
	{
		towns.RunFrame();
		if(towns.IsAborted())
		{
			return false;
		}
	}
	return 0xAA == ram[doneOffset];
}
} // namespace machine_boot

namespace machine_boot
{
// Copies a real-mode program to segment:offset of main RAM and starts the CPU there.
inline void StartRealModeProgram(FMTownsCommon &towns, const std::vector<unsigned char> &program, unsigned int segment,
                                 unsigned int offset = 0)
{
	for(size_t i = 0; i < program.size(); ++i)
	{
		towns.memMap.StoreByte(segment * 16 + offset + (unsigned int)i, program[i]);
	}
	auto &cpu = towns.GetCpu();
	cpu.LoadRealModeSegment(cpu.state.CS(), segment);
	cpu.state.EIP = offset;
	cpu.ClearPageWindows();
}
} // namespace machine_boot
