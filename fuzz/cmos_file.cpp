// cmos.dat in the save folder is outside input: whatever the file, the session's CMOS loader
// takes 8 KB of it or nothing, and the machine writes back exactly the 8 KB it holds.
// fuzz-runs: 500
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "FuzzCommon.h"
#include "host/QuorlanSession.h"
#include "vm/FMTownsTemplate.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	using namespace fuzz_common;
	static FMTownsWithMediumFidelityCPU *towns = new FMTownsWithMediumFidelityCPU();
	static const std::string path = ScratchFile("cmos.dat"), back = ScratchFile("cmos_back.dat");
	WriteFile(path, data, size);
	auto &mem = towns->physMem;
	const std::vector<unsigned char> before(mem.state.cmosRam.begin(), mem.state.cmosRam.end());
	const bool loaded = LoadCmosFile(mem, path);
	const std::vector<unsigned char> held(mem.state.cmosRam.begin(), mem.state.cmosRam.end());
	if(loaded != (TownsPhysicalMemory::CMOSRAM_SIZE <= size && size <= TownsPhysicalMemory::CMOS_FILE_LIMIT))
	{
		Finding("a CMOS file was taken or refused against its size");
	}
	if(loaded ? 0 != std::memcmp(held.data(), data, held.size()) : held != before)
	{
		Finding("the CMOS RAM does not hold what the file gave");
	}
	WriteBinaryFile(back, held.size(), held.data());
	if(ReadBinaryFile(back) != held)
	{
		Finding("the CMOS RAM does not write back");
	}
	return 0;
}
