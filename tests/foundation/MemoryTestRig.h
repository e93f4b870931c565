// A physical-memory device on its own memory map, without a machine around it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include "foundation/device/Device.h"
#include "foundation/memory/MemoryAccess.h"
#include "foundation/memory/TownsPhysicalMemory.h"
#include "sound/RF5C68.h"

// Catches the aborts the device and its windows report.
class MemoryTestVM : public VMBase
{
public:
	~MemoryTestVM() = default;
};

// A device that stands for the CPU: windows report fatal accesses through it.
class MemoryTestCPU : public Device
{
public:
	explicit MemoryTestCPU(VMBase *vm) : Device(vm) {}
	~MemoryTestCPU() = default;
	const char *GetName(void) const override { return "486DX"; }
};

// A ROM image whose bytes differ from their neighbours and from other images.
inline std::vector<unsigned char> PatternImage(size_t size, unsigned int seed)
{
	std::vector<unsigned char> image(size);
	for(size_t i = 0; i < size; ++i)
	{
		image[i] = (unsigned char)(seed + i * 7 + (i >> 8) * 13 + (i >> 16) * 29);
	}
	return image;
}

struct MemoryRig
{
	MemoryTestVM vm;
	MemoryTestCPU cpu{&vm};
	std::unique_ptr<MemoryMap> map = std::make_unique<MemoryMap>();
	RF5C68 pcm;
	std::unique_ptr<TownsPhysicalMemory> mem;

	// Model 14 ("mx", class 3) unless told otherwise.
	explicit MemoryRig(uint64_t ramBytes = 4 * 1024 * 1024, unsigned int model = 14, unsigned int machineClass = 3)
	{
		mem = std::make_unique<TownsPhysicalMemory>(nullptr, map.get(), &pcm);
		mem->vmPtr = &vm;
		mem->ResizeMainRAM(ramBytes);
		mem->sysRom = PatternImage(TownsPhysicalMemory::SYSROM_SIZE, 0x11);
		mem->dosRom = PatternImage(TownsPhysicalMemory::DOSROM_SIZE, 0x22);
		mem->fontRom = PatternImage(TownsPhysicalMemory::FONTROM_SIZE, 0x33);
		mem->font20Rom = PatternImage(TownsPhysicalMemory::FONT20ROM_SIZE, 0x44);
		mem->dicRom = PatternImage(TownsPhysicalMemory::DICROM_SIZE, 0x55);
		Build(model, machineClass);
	}
	void Build(unsigned int model, unsigned int machineClass)
	{
		mem->BuildMemoryMap(model, machineClass);
		// Without a machine the windows report through this stand-in CPU.
		for(TownsMemAccess *w : std::initializer_list<TownsMemAccess *>{
		        &mem->mappedSysROMAccess, &mem->osROMAccess, &mem->mainRAMAccess})
		{
			w->AttachCPU(&cpu);
		}
	}
	MemoryAccess *At(uint32_t addr) const { return map->pages[addr >> 12]; }
};

// A fresh folder under the system's temporary folder, removed with the object.
struct TempFolder
{
	std::filesystem::path path;
	explicit TempFolder(const std::string &tag)
	{
		static int serial = 0;
		path = std::filesystem::temp_directory_path() /
		       ("memtest_" + tag + "_" + std::to_string(::getpid()) + "_" + std::to_string(++serial));
		std::filesystem::remove_all(path);
		std::filesystem::create_directories(path);
	}
	~TempFolder()
	{
		std::error_code ec;
		std::filesystem::remove_all(path, ec);
	}
	std::string Str(void) const { return path.string(); }
	std::string File(const std::string &name) const { return (path / name).string(); }
};
