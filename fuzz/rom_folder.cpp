// The ROM folder: a mutated FMT_ALL.ROM (either case of name) or a mutated separate ROM file is
// read by the session's search and by the machine's own folder loader.
// fuzz-runs: 300
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include "FuzzCommon.h"
#include "host/QuorlanSession.h"
#include "vm/FMTownsTemplate.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	using namespace fuzz_common;
	static const char *const names[] = {"FMT_ALL.ROM", "fmt_all.rom", "FMT_SYS.ROM", "MYTOWNS.ROM", "MAR_EX0.ROM", "FMT_F20.ROM"};
	static FMTownsWithMediumFidelityCPU *towns = new FMTownsWithMediumFidelityCPU();
	if(0 == size)
	{
		return 0;
	}
	// The first byte chooses the file's name; the rest is the file.
	const std::string folder = ScratchFile("rom_folder");
	std::filesystem::remove_all(folder);
	std::filesystem::create_directories(folder);
	WriteFile(folder + "/" + names[data[0] % (sizeof(names) / sizeof(names[0]))], data + 1, size - 1);

	RomImages roms;
	ReadRomSet({folder}, roms);
	std::string path = folder;
	towns->LoadRomFolder(path, false);
	towns->ClearAbort();
	return 0;
}
