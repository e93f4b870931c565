// VM time, clocks and interrupts through a few hundred frames of a guest that reads the time in
// every way it can (tests/guest/vm_timing.asm): the state records of the machine and of the
// devices that keep or read time, and the guest's output after those frames, must not change by
// a single byte when the frame loop or the interpreter is made faster.  The expected hashes were
// taken from the per-instruction frame loop.  Only those records are hashed, so that a device
// that has nothing to do with time can change its own record without touching this test.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "common/GuestPrograms.h"
#include "common/MachineBoot.h"
#include "foundation/util/FileUtil.h"
#include "vm/FMTownsTemplate.h"

namespace
{
uint64_t Fnv1a(const unsigned char *p, size_t n)
{
	uint64_t h = 14695981039346656037ull;
	for(size_t i = 0; i < n; ++i)
	{
		h = (h ^ p[i]) * 1099511628211ull;
	}
	return h;
}

struct RunResult
{
	uint64_t stateHash = 0, outputHash = 0;
	std::string output;
};

RunResult RunTimingGuest(uint64_t freqMHz, int frames)
{
	RunResult r;
	auto towns = std::make_unique<FMTownsWithMediumFidelityCPU>();
	machine_boot::PowerOn(*towns, TOWNSTYPE_MX, 2 << 20);
	towns->currentFreqMHz = freqMHz;
	towns->fastFreqMHz = freqMHz;
	const auto code = LoadGuestProgram("vm_timing");
	EXPECT_LT(0u, code.size());
	machine_boot::StartRealModeProgram(*towns, code, 0, 0x1000);

	testing::internal::CaptureStdout();
	for(int i = 0; i < frames && !towns->IsAborted(); ++i)
	{
		towns->RunFrame();
	}
	const std::string path = testing::TempDir() + "vm_timing_" + std::to_string(getpid()) + ".bin";
	EXPECT_TRUE(towns->SaveMachineState(path));
	r.output = testing::internal::GetCapturedStdout();
	EXPECT_FALSE(towns->IsAborted()) << towns->abortReason;
	EXPECT_LT(0u, ReadBinaryFile(path).size());
	std::remove(path.c_str());
	static const std::set<std::string> timed = {"FMTOWNS", "486DX", "PIC", "DMAC", "INTERVALTIMER", "RTC", "MEMORY", "CRTC"};
	std::vector<unsigned char> records;
	size_t found = 0;
	for(auto *dev : towns->ListDevicesForSave())
	{
		if(timed.count(dev->GetName()))
		{
			++found;
			const std::string name = dev->GetName();
			records.insert(records.end(), name.begin(), name.end());
			dev->SaveDeviceState(records, path);
		}
	}
	EXPECT_EQ(timed.size(), found);
	r.stateHash = Fnv1a(records.data(), records.size());
	r.outputHash = Fnv1a(reinterpret_cast<const unsigned char *>(r.output.data()), r.output.size());
	return r;
}
} // namespace

TEST(TimingRegression, StateAndOutputAfterManyFramesAreUnchanged)
{
	struct Case
	{
		uint64_t freqMHz;
		int frames;
		uint64_t stateHash, outputHash;
	};
	// 40 MHz is the host's default clock; 7 MHz leaves a remainder on almost every instruction.
	const Case cases[] = {
	    {40, 300, 0xccbbd075fb6161eeull, 0xc203096449cc85efull},
	    {7, 200, 0xd8a23c5ac0bdc5fcull, 0x4590b76cf872dda4ull},
	};
	for(auto &c : cases)
	{
		const auto r = RunTimingGuest(c.freqMHz, c.frames);
		// The guest really ran: one output line per VSYNC, with its interrupts counted.
		EXPECT_LT((size_t)c.frames / 2, (size_t)std::count(r.output.begin(), r.output.end(), '\n')) << c.freqMHz;
		EXPECT_EQ(c.stateHash, r.stateHash) << c.freqMHz << " MHz";
		EXPECT_EQ(c.outputHash, r.outputHash) << c.freqMHz << " MHz";
	}
}
