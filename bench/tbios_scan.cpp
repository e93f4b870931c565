// The mouse-routine search run at every mouse-BIOS start of the newest TBIOS, over its 192 KB
// range: memory without the routine's pattern, memory full of BFh, and the pattern repeated
// without any BFh.  Prints milliseconds per search; each must stay well under a frame.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>

#include "vm/FMTownsTemplate.h"

int main(void)
{
	static const unsigned char routine[22] = {0x8A, 0x6F, 0x1C, 0x8B, 0x57, 0x0C, 0x0F, 0xA4, 0xD3, 0x10, 0x88,
	                                          0x6D, 0x1D, 0x66, 0x89, 0x55, 0x18, 0x66, 0x89, 0x5D, 0x14, 0xC3};
	auto towns = std::make_unique<FMTownsWithMediumFidelityCPU>();
	towns->ApplyMainRamSize(4 << 20);
	towns->physMem.BuildMemoryMap(towns->townsModel, towns->MachineClass());
	auto &ram = towns->physMem.state.mainRam;
	const uint32_t base = 0x100000, span = 0x30000 + 400;

	struct Case
	{
		const char *name;
		void (*fill)(unsigned char *, uint32_t);
	};
	const Case cases[] = {
	    {"no pattern", [](unsigned char *m, uint32_t n) { std::memset(m, 0, n); }},
	    {"all BFh", [](unsigned char *m, uint32_t n) { std::memset(m, 0xBF, n); }},
	    {"pattern repeated, no BFh",
	     [](unsigned char *m, uint32_t n) {
		     for(uint32_t i = 0; i + sizeof(routine) <= n; i += sizeof(routine))
		     {
			     std::memcpy(m + i, routine, sizeof(routine));
		     }
	     }},
	};
	for(auto &c : cases)
	{
		c.fill(ram.data() + base, span);
		const int runs = 20;
		uint32_t result = 0;
		const auto start = std::chrono::steady_clock::now();
		for(int i = 0; i < runs; ++i)
		{
			result |= towns->FindTBIOSMouseRoutine(TBIOS_V31L35, base);
		}
		const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
		std::printf("tbios scan %-26s %8.3f ms per search (result %08X)\n", c.name, ms / runs, (unsigned int)result);
	}
	return 0;
}
