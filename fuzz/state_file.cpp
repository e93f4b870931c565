// The machine state file is outside input: a mutated file loads whole or not at all, and what
// loads saves, loads and saves again to the same bytes.
// fuzz-runs: 300
#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzCommon.h"
#include "vm/FMTownsTemplate.h"

namespace
{
FMTownsWithMediumFidelityCPU &Machine(void)
{
	static FMTownsWithMediumFidelityCPU *towns = [] {
		auto *t = new FMTownsWithMediumFidelityCPU();
		// The smallest main RAM keeps every run's snapshot and saves cheap.
		t->ApplyMainRamSize(1 << 20);
		t->physMem.BuildMemoryMap(t->townsModel, ModelMachineClass(t->townsModel));
		return t;
	}();
	return *towns;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	using namespace fuzz_common;
	static const std::string input = ScratchFile("state_in.bin"), first = ScratchFile("state_a.bin"),
	                         second = ScratchFile("state_b.bin");
	WriteFile(input, data, size);
	auto &towns = Machine();
	if(!towns.LoadMachineState(input))
	{
		return 0;
	}
	if(!towns.SaveMachineState(first) || !towns.LoadMachineState(first) || !towns.SaveMachineState(second))
	{
		Finding("a loaded state does not save and load again");
	}
	if(ReadBinaryFile(first) != ReadBinaryFile(second))
	{
		Finding("save, load, save gives different bytes");
	}
	return 0;
}
