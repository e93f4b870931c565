// Whole-machine speed: frames per second of the machine running the demo system ROM (which ends in
// a busy loop, so every frame runs a full 16.7 ms of guest time), and the multiple of real time;
// then a CPU-bound guest (register ALU, memory operands with paging on, CALL/RET and a conditional
// branch) run at 40 MHz through the plug-in session's own frame loop, sound included, taking a
// picture every eighth frame as a host at speed 8 does; last a guest looping on status requests
// (tests/guest/print_flood.asm) at 40 MHz, far past the frame's 1 MiB of printed text, against the
// same guest at the clock where its requests just fill that bound: past the bound a print costs
// only its check, so the first takes little more host time a frame than the second.  The guest's
// text goes to /dev/null while it runs.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "common/MachineBoot.h"
#include "foundation/util/FrameConsole.h"
#include "host/QuorlanSession.h"
#include "vm/FMTownsTemplate.h"

namespace
{
std::vector<unsigned char> LoadGuest(const char *name)
{
	std::ifstream f(std::string(QUORLAN_GUEST_DIR) + "/" + name + ".bin", std::ios::binary);
	return std::vector<unsigned char>((std::istreambuf_iterator<char>(f)), {});
}

void PutDescriptor(FMTownsCommon &towns, uint32_t addr, uint8_t access)
{
	const unsigned char d[8] = {0xFF, 0xFF, 0, 0, 0, access, 0xCF, 0};
	for(unsigned int i = 0; i < 8; ++i) towns.memMap.StoreByte(addr + i, d[i]);
}

// Flat 32-bit protected mode with identity paging over 16 MB, interrupts off, at the mixed loop
// of tests/guest/cpu_bench.asm.
bool EnterCpuBoundGuest(FMTownsWithMediumFidelityCPU &towns)
{
	const std::vector<unsigned char> program = LoadGuest("cpu_bench");
	if(program.size() <= 0x400) return false;
	for(size_t i = 0; i < program.size(); ++i) towns.memMap.StoreByte(0x10000 + (uint32_t)i, program[i]);
	auto &cpu = towns.cpu;
	auto &st = cpu.state;
	PutDescriptor(towns, 0x808, 0x9A);
	PutDescriptor(towns, 0x810, 0x92);
	st.GDTR.linearBaseAddr = 0x800;
	st.GDTR.limit = 0x17;
	st.CR[0] |= 1;
	st.mode = i486DXCommon::MODE_PROTECTED;
	st.EFLAGS &= ~(uint32_t)i486DXCommon::EFLAGS_INT_ENABLE;
	cpu.LoadSegmentSelector(st.CS(), 0x08, towns.memMap, i486DXCommon::MODE_PROTECTED);
	for(auto s : {i486DXCommon::REG_SEG_DS, i486DXCommon::REG_SEG_ES, i486DXCommon::REG_SEG_SS})
	{
		cpu.LoadSegmentSelector(st.sreg[s], 0x10, towns.memMap, i486DXCommon::MODE_PROTECTED);
	}
	for(uint32_t t = 0; t < 4; ++t)
	{
		const uint32_t table = 0x3000 + t * 0x1000;
		towns.memMap.StoreDword(0x2000 + t * 4, table | 1);
		for(uint32_t p = 0; p < 1024; ++p) towns.memMap.StoreDword(table + p * 4, ((t * 1024 + p) << 12) | 1);
	}
	cpu.SetCR(3, 0x2000, towns.memMap);
	cpu.SetCR(0, st.CR[0] | i486DXCommon::CR0_PAGING_ENABLED);
	st.EIP = 0x10400;
	return true;
}

int CpuBoundThroughSession(const std::string &romDir, int frames)
{
	CoreCreateInfo info{};
	info.size = sizeof(info);
	info.systemDir = romDir.c_str();
	info.optionsJson = "{\"cpu_freq_mhz\":\"40\"}";
	info.sampleRate = 44100;
	QuorlanSession *s = QuorlanSession::Create(&info, nullptr);
	if(nullptr == s || 0 != QuorlanSession::Start(s) || !EnterCpuBoundGuest(*s->machine))
	{
		std::fprintf(stderr, "Cannot start the CPU-bound guest: %s\n", nullptr != s ? s->lastError.Copy().c_str() : "");
		if(nullptr != s) QuorlanSession::Destroy(s);
		return 1;
	}
	auto &towns = *s->machine;
	for(int i = 0; i < 10; ++i) QuorlanSession::StepFrame(s);
	const uint64_t instr0 = s->instructions;
	const int64_t vmStart = towns.townsTime;
	const auto start = std::chrono::steady_clock::now();
	// A host at speed 8 takes one picture per eight machine frames.
	CoreVideoFrame picture{};
	for(int i = 0; i < frames; ++i)
	{
		QuorlanSession::StepFrame(s);
		if(7 == i % 8) QuorlanSession::GetVideoFrame(s, &picture);
	}
	const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
	const double vmSeconds = (double)(towns.townsTime - vmStart) / 1e9;
	const bool aborted = towns.IsAborted();
	std::printf("CPU-bound guest (plug-in, %u MHz)  %8.1f frames/s  %6.2fx real time  %6.1f M instructions/s%s\n",
	            (unsigned int)towns.currentFreqMHz, frames / seconds, vmSeconds / seconds,
	            (double)(s->instructions - instr0) / seconds / 1e6, aborted ? "  ABORTED" : "");
	QuorlanSession::Destroy(s);
	return aborted ? 1 : 0;
}
// Standard output sent to a file for the life of the object.
class StdoutTo
{
public:
	explicit StdoutTo(int fd) : saved(dup(1))
	{
		std::fflush(stdout);
		dup2(fd, 1);
	}
	~StdoutTo()
	{
		std::fflush(stdout);
		dup2(saved, 1);
		close(saved);
	}
	StdoutTo(const StdoutTo &) = delete;
	StdoutTo &operator=(const StdoutTo &) = delete;

private:
	int saved;
};

struct FloodFrames
{
	double seconds = 0; // host time a frame
	bool aborted = false;
};

// Frames of the print-flood guest's status requests (kind 1) at `mhz`, its text into `fd`.
FloodFrames StatusFlood(const std::vector<unsigned char> &program, unsigned int mhz, int frames, int fd)
{
	auto towns = std::make_unique<FMTownsWithMediumFidelityCPU>();
	towns->currentFreqMHz = mhz;
	machine_boot::StartRealModeProgram(*towns, program, 0x1000);
	towns->memMap.StoreByte(0x500, 1);
	StdoutTo out(fd);
	towns->RunFrame();
	const auto start = std::chrono::steady_clock::now();
	for(int i = 0; i < frames && !towns->IsAborted(); ++i) towns->RunFrame();
	FloodFrames result;
	result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / frames;
	result.aborted = towns->IsAborted();
	return result;
}

int StatusFloodAgainstFullFrame(int frames)
{
	const auto program = LoadGuest("print_flood");
	const int devNull = open("/dev/null", O_WRONLY);
	FILE *sizing = std::tmpfile();
	if(program.empty() || devNull < 0 || nullptr == sizing)
	{
		std::fprintf(stderr, "Cannot run the print-flood guest\n");
		return 1;
	}
	// Its text a frame at 1 MHz gives the clock at which a frame's requests just pass the bound.
	StatusFlood(program, 1, 1, fileno(sizing));
	struct stat st{};
	fstat(fileno(sizing), &st);
	std::fclose(sizing);
	const double bytesPerMHz = (double)st.st_size / 2;
	const unsigned int fillMHz = std::max(1u, (unsigned int)(FrameConsole::FRAME_BYTES / std::max(1.0, bytesPerMHz)) + 1);
	const FloodFrames flood = StatusFlood(program, 40, frames, devNull);
	const FloodFrames fill = StatusFlood(program, fillMHz, frames, devNull);
	close(devNull);
	std::printf("status requests at 40 MHz  %8.2f ms a frame;  just filling 1 MiB (%u MHz)  %8.2f ms a frame;  %5.2fx%s\n",
	            flood.seconds * 1e3, fillMHz, fill.seconds * 1e3, flood.seconds / fill.seconds,
	            flood.aborted || fill.aborted ? "  ABORTED" : "");
	return flood.aborted || fill.aborted ? 1 : 0;
}
} // namespace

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
	const int cpuBound = CpuBoundThroughSession(romDir, frames);
	return StatusFloodAgainstFullFrame(std::max(1, frames / 30)) | cpuBound;
}
