// Fetch and store through the memory map: main RAM and the VRAM views, plain and masked.
#include <benchmark/benchmark.h>

#include <memory>

#include "foundation/memory/MemoryAccess.h"
#include "foundation/memory/TownsPhysicalMemory.h"
#include "sound/RF5C68.h"

namespace
{
// The map, the PCM chip and the memory that one benchmark runs against. The memory object is given
// raw pointers to the other two, so both are declared before it: they exist when it is built and
// are destroyed after it.
struct Bench
{
	std::unique_ptr<MemoryMap> map = std::make_unique<MemoryMap>();
	RF5C68 pcm;
	std::unique_ptr<TownsPhysicalMemory> mem;
	explicit Bench(bool masked)
	{
		mem = std::make_unique<TownsPhysicalMemory>(nullptr, map.get(), &pcm);
		mem->ResizeMainRAM(8 * 1024 * 1024);
		mem->BuildMemoryMap(14, 3);
		if(masked)
		{
			// The register index goes to 458h before the data goes to 45Ah. The value 0FF0h has
			// set and clear bits in both bytes (F0h low, 0Fh high), so even a byte store meets a
			// partial mask.
			mem->WriteIOByte(0x458, 0);
			mem->WriteIOWord(0x45A, 0x0FF0);
		}
	}
};

// Each value is the access size in bytes, because Access also uses it as the address step.
enum Width
{
	BYTE = 1,
	WORD = 2,
	DWORD = 4,
};

// Walks a 64 KB block of the window at `base` with accesses of the given width.
template <int width, bool store>
void Access(benchmark::State &st, uint32_t base, bool masked)
{
	// Building the machine memory stays outside the timed loop.
	Bench b(masked);
	auto &map = *b.map;
	uint32_t offset = 0;
	unsigned int sum = 0;
	for(auto _ : st)
	{
		// A batch of 1024 accesses keeps the benchmark loop's own overhead small for each access.
		for(int i = 0; i < 1024; ++i)
		{
			auto addr = base + offset;
			if constexpr(store)
			{
				if constexpr(BYTE == width)
				{
					map.StoreByte(addr, (unsigned char)i);
				}
				else if constexpr(WORD == width)
				{
					map.StoreWord(addr, i);
				}
				else
				{
					map.StoreDword(addr, i);
				}
			}
			else
			{
				if constexpr(BYTE == width)
				{
					sum += map.FetchByte(addr);
				}
				else if constexpr(WORD == width)
				{
					sum += map.FetchWord(addr);
				}
				else
				{
					sum += map.FetchDword(addr);
				}
			}
			// The offset carries over between batches. The widths divide 64 KB evenly, so no
			// access crosses the end of the block: a DWORD at FFFCh steps to 10000h, which wraps
			// to 0.
			offset = (offset + width) & 0xFFFF;
		}
	}
	// Using the sum keeps the compiler from dropping the fetches as dead code.
	benchmark::DoNotOptimize(sum);
	// The factor must match the inner loop count, or the reported rate per access is wrong.
	st.SetItemsProcessed(st.iterations() * 1024);
}

// The block from 200000h to 20FFFFh lies inside the 8 MB that Bench gives main RAM.
const uint32_t MAIN_RAM = 0x00200000;
const uint32_t VRAM_LINEAR = 0x80000000;
const uint32_t VRAM_SINGLE_PAGE = 0x80100000;

// Defines a function and registers it under the same name, so each name must be unique. The
// caller's semicolon ends the registration.
#define MEMORY_BENCH(name, width, store, base, masked)                                                          \
	void name(benchmark::State &st) { Access<width, store>(st, base, masked); }                               \
	BENCHMARK(name)

MEMORY_BENCH(MainRAMFetchByte, BYTE, false, MAIN_RAM, false);
MEMORY_BENCH(MainRAMFetchWord, WORD, false, MAIN_RAM, false);
MEMORY_BENCH(MainRAMFetchDword, DWORD, false, MAIN_RAM, false);
MEMORY_BENCH(MainRAMStoreByte, BYTE, true, MAIN_RAM, false);
MEMORY_BENCH(MainRAMStoreWord, WORD, true, MAIN_RAM, false);
MEMORY_BENCH(MainRAMStoreDword, DWORD, true, MAIN_RAM, false);

MEMORY_BENCH(VRAMFetchByte, BYTE, false, VRAM_LINEAR, false);
MEMORY_BENCH(VRAMFetchDword, DWORD, false, VRAM_LINEAR, false);
MEMORY_BENCH(VRAMStoreByte, BYTE, true, VRAM_LINEAR, false);
MEMORY_BENCH(VRAMStoreWord, WORD, true, VRAM_LINEAR, false);
MEMORY_BENCH(VRAMStoreDword, DWORD, true, VRAM_LINEAR, false);
MEMORY_BENCH(VRAMMaskedStoreByte, BYTE, true, VRAM_LINEAR, true);
MEMORY_BENCH(VRAMMaskedStoreWord, WORD, true, VRAM_LINEAR, true);
MEMORY_BENCH(VRAMMaskedStoreDword, DWORD, true, VRAM_LINEAR, true);

MEMORY_BENCH(SinglePageVRAMFetchDword, DWORD, false, VRAM_SINGLE_PAGE, false);
MEMORY_BENCH(SinglePageVRAMStoreDword, DWORD, true, VRAM_SINGLE_PAGE, false);
MEMORY_BENCH(SinglePageVRAMMaskedStoreDword, DWORD, true, VRAM_SINGLE_PAGE, true);
MEMORY_BENCH(SinglePageVRAMMaskedStoreWord, WORD, true, VRAM_SINGLE_PAGE, true);
} // namespace

BENCHMARK_MAIN();
