// Whole-machine speed: frames per second of the machine running the demo system ROM (which ends in
// a busy loop, so every frame runs a full 16.7 ms of guest time), and the multiple of real time.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <memory>
#include <string>

#include "common/MachineBoot.h"
#include "vm/FMTownsTemplate.h"

int main(int argc, char **argv)
{
	std::string romDir = (1 < argc) ? argv[1] : QUORLAN_DEMO_ROM_DIR;
	auto towns = std::make_unique<FMTownsWithMediumFidelityCPU>();
	if(!towns->LoadRomFolder(romDir, false))
	{
		std::fprintf(stderr, "Cannot load the ROM set in %s\n", romDir.c_str());
		return 1;
	}
	machine_boot::PowerOn(*towns, TOWNSTYPE_MX, 4 << 20);

	// Optional second argument: the frames to time (for profiling a shorter run).
	const int warmUp = 30, frames = (2 < argc) ? std::max(1, std::atoi(argv[2])) : 600;
	for(int i = 0; i < warmUp && !towns->IsAborted(); ++i) towns->RunFrame();
	uint64_t instructions = 0;
	const int64_t vmStart = towns->townsTime;
	const auto start = std::chrono::steady_clock::now();
	for(int i = 0; i < frames && !towns->IsAborted(); ++i) instructions += towns->RunFrame().instructions;
	const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
	if(towns->IsAborted())
	{
		std::fprintf(stderr, "The machine stopped: %s\n", towns->abortReason.c_str());
		return 1;
	}
	const double vmSeconds = (double)(towns->townsTime - vmStart) / 1e9;
	std::printf("machine frames (demo ROM, %u MHz)  %8.1f frames/s  %6.2fx real time  %6.1f M instructions/s\n",
	            (unsigned int)towns->currentFreqMHz, frames / seconds, vmSeconds / seconds, instructions / seconds / 1e6);
	return 0;
}
