// Guest instructions per host second for a few loops run through the real interpreter: register
// ALU work, memory operands with paging off and on, CALL/RET/PUSH/POP, and REP MOVSD/STOSD
// (counted per step, each step being a burst of up to 128 elements).  A benchmark program,
// not a test: it prints its figures and always succeeds.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "../tests/cpu/CPURig.h"
#include "debugger/VMDebugger.h"

namespace
{
std::vector<unsigned char> LoadBin(const std::string &name)
{
	std::ifstream f(std::string(QUORLAN_GUEST_DIR) + "/" + name + ".bin", std::ios::binary);
	return std::vector<unsigned char>(std::istreambuf_iterator<char>(f), {});
}

// withDebugger: a debugger linked with no breakpoints, stepping through its hooks as the frame loop would.
void Run(const char *label, uint32_t entry, bool paging, const std::vector<unsigned char> &program, uint64_t steps, bool withDebugger = false)
{
	CPURig rig;
	VMDebugger debugger(&rig.vm);
	for(size_t i = 0; i < program.size(); ++i) rig.ram.bytes[0x10000 + i] = program[i];
	rig.EnterFlatProtectedMode(paging);
	rig.cpu.state.EIP = entry;
	rig.cpu.state.ESP() = 0x90000;
	auto &cpu = rig.cpu;
	auto &mem = rig.mem;
	auto &io = rig.io;
	// The machine's own run loop, as the frame loop drives it: one burst with no clock limit and
	// no interrupt request.
	const uint8_t noInterruptRequest = 0;
	rig.vm.burstClocks = 0;
	rig.vm.burstClockLimit = UINT64_MAX;
	if(withDebugger) cpu.AttachDebugger(&debugger);
	const auto t0 = std::chrono::steady_clock::now();
	for(uint64_t done = 0; done < steps && !rig.vm.IsAborted();)
	{
		done += withDebugger ? cpu.RunBurst<true>(mem, io, steps - done, noInterruptRequest)
		                     : cpu.RunBurst<false>(mem, io, steps - done, noInterruptRequest);
	}
	const uint64_t clocks = rig.vm.burstClocks;
	const double sec = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
	const double ips = (double)steps / sec;
	// A 40 MHz machine runs 40 million guest clocks per second of its own time.
	const double clocksPerSec = (double)clocks / sec;
	std::printf("%-28s %8.1f M instructions/s  %8.1f M guest clocks/s  (%.2fx real time at 40 MHz)%s\n", label, ips / 1e6, clocksPerSec / 1e6,
	            clocksPerSec / 40e6, rig.vm.IsAborted() ? "  ABORTED" : "");
}
} // namespace

int main(int argc, char *argv[])
{
	// Optional arguments: the guest instructions per loop, and the one loop to run (1-6, for
	// profiling a single loop).
	const uint64_t steps = (1 < argc) ? std::strtoull(argv[1], nullptr, 10) : 50000000;
	const int only = (2 < argc) ? std::atoi(argv[2]) : 0;
	const auto program = LoadBin("cpu_bench");
	if(program.empty())
	{
		std::printf("cpu_bench.bin not found in %s\n", QUORLAN_GUEST_DIR);
		return 0;
	}
	if(0 == only || 1 == only) Run("register ALU loop", 0x10000, false, program, steps);
	if(0 == only || 2 == only) Run("memory operands, paging off", 0x10100, false, program, steps);
	if(0 == only || 3 == only) Run("memory operands, paging on", 0x10100, true, program, steps);
	if(0 == only || 4 == only) Run("CALL/RET/PUSH/POP", 0x10200, false, program, steps);
	if(0 == only || 5 == only) Run("REP MOVSD/STOSD (per burst)", 0x10300, false, program, steps / 16);
	if(0 == only || 6 == only) Run("register ALU, debugger linked", 0x10000, false, program, steps / 4, true);
	return 0;
}
