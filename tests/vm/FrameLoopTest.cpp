// The frame loop: frame-end conditions, VM time, the in-instruction reset, and a whole boot
// from a system ROM of our own (tests/guest/vm_bootrom.asm).
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "common/GuestPrograms.h"
#include "common/MachineBoot.h"
#include "foundation/util/FileUtil.h"
#include "vm/FMTownsTemplate.h"

namespace
{
class FrameLoop : public testing::Test
{
protected:
	std::unique_ptr<FMTownsWithMediumFidelityCPU> towns = std::make_unique<FMTownsWithMediumFidelityCPU>();

	// Real-mode code at 0000:1000 in main RAM; the CPU starts there.
	void LoadCode(const std::vector<unsigned char> &code) { machine_boot::StartRealModeProgram(*towns, code, 0, 0x1000); }
};

const std::vector<unsigned char> jmpSelf = {0xEB, 0xFE}; // JMP $
} // namespace

TEST_F(FrameLoop, FrameEndConditions)
{
	struct Case
	{
		const char *what;
		std::vector<unsigned char> code;
		uint64_t freqMHz;
		bool powerOff, abort;
		bool fullFrame;
		bool capped;
	};
	const Case cases[] = {
	    {"time", jmpSelf, 25, false, false, true, false},
	    {"instruction cap", jmpSelf, 4000, false, false, false, true},
	    {"debug break", {0xE6, 0xEA, 0xEB, 0xFE}, 25, false, false, false, false}, // OUT EAh,AL; JMP $
	    {"power off", jmpSelf, 25, true, false, false, false},
	    {"abort", jmpSelf, 25, false, true, false, false},
	};
	for(auto &c : cases)
	{
		towns = std::make_unique<FMTownsWithMediumFidelityCPU>();
		LoadCode(c.code);
		towns->currentFreqMHz = c.freqMHz;
		towns->powerOffRequested = c.powerOff;
		if(c.abort)
		{
			towns->Abort("TEST", "stop");
		}
		const int64_t start = towns->townsTime;
		const auto result = towns->RunFrame();

		EXPECT_EQ(c.fullFrame, start + 16666666 <= towns->townsTime) << c.what;
		if(c.capped)
		{
			EXPECT_EQ(4000000u, result.instructions) << c.what;
		}
		else
		{
			EXPECT_GT(4000000u, result.instructions) << c.what;
		}
		if(c.abort)
		{
			EXPECT_EQ(0u, result.instructions);
			EXPECT_EQ("stop", towns->abortReason);
		}
		if(c.powerOff)
		{
			// One burst: up to the first timed service.
			EXPECT_LE(towns->townsTime, 10000 + 200) << c.what;
			EXPECT_LT(10000, towns->townsTime) << c.what;
		}
		EXPECT_EQ(towns->townsTime + 10000, towns->nextTimedServiceTime) << c.what;
		if(0 < result.instructions)
		{
			EXPECT_EQ(towns->cpu.state.EIP, towns->lastEIP) << c.what;
		}
	}
}

TEST_F(FrameLoop, DebugBreakEndsTheFrameAndTheNextFrameClearsIt)
{
	LoadCode({0xE6, 0xEA, 0xEB, 0xFE});
	towns->RunFrame();
	EXPECT_TRUE(towns->DebugBreakRequested());
	EXPECT_EQ("Break Request from VM (0x00)", towns->debugger.stopReason);
	const int64_t stoppedAt = towns->townsTime;
	EXPECT_LT(stoppedAt, 16666666);

	towns->RunFrame();
	EXPECT_FALSE(towns->DebugBreakRequested());
	EXPECT_LE(stoppedAt + 16666666, towns->townsTime);
}

TEST_F(FrameLoop, VMTimeCarriesTheClockRemainder)
{
	// 7 MHz: each JMP's clocks × 1000 rarely divide evenly, so the remainder must be carried.
	LoadCode(jmpSelf);
	towns->currentFreqMHz = 7;
	const auto result = towns->RunFrame();
	ASSERT_LT(0u, result.instructions);
	const int64_t totalClocksTimes1000 = towns->townsTime * 7 + towns->clockRemainder;
	EXPECT_LE(0, towns->clockRemainder);
	EXPECT_GT(7, towns->clockRemainder);
	// Every JMP $ takes the same clocks, so the time is exact to the nanosecond.
	EXPECT_EQ(0, totalClocksTimes1000 % 1000);
	EXPECT_EQ(0u, (uint64_t)(totalClocksTimes1000 / 1000) % result.instructions);
}

TEST_F(FrameLoop, OnceASecondPoint)
{
	LoadCode(jmpSelf);
	towns->nextSecondTime = 20000000; // inside the second frame
	EXPECT_FALSE(towns->RunFrame().secondElapsed);
	EXPECT_TRUE(towns->RunFrame().secondElapsed);
	EXPECT_EQ(1020000000, towns->nextSecondTime);
}

TEST_F(FrameLoop, ResetInsideOutRestartsAtTheResetVector)
{
	// MOV AL,1; OUT 22h,AL: the machine resets inside the OUT.
	LoadCode({0xB0, 0x01, 0xE6, 0x22, 0xEB, 0xFE});
	towns->powerOffRequested = true; // end the frame after one burst
	towns->nextTimedServiceTime = 60; // MOV runs, OUT runs, then the burst ends
	towns->RunFrame();
	EXPECT_EQ(1u, towns->resetReason);
	EXPECT_EQ(0xF000u, towns->cpu.state.CS().value);
	EXPECT_EQ(0xFFF0u, towns->cpu.state.EIP);
	EXPECT_EQ(0xFFF0u, towns->lastEIP);
	EXPECT_FALSE(towns->resetInsideInstruction);
}

TEST(MachineFirstBoot, OwnSystemROMTakesTimerInterrupts)
{
	const auto sysRom = LoadGuestProgram("vm_bootrom");
	ASSERT_EQ(262144u, sysRom.size());

	namespace fs = std::filesystem;
	const fs::path dir = fs::path(testing::TempDir()) / ("vm_bootrom_" + std::to_string(getpid()));
	auto towns = std::make_unique<FMTownsWithMediumFidelityCPU>();
	ASSERT_TRUE(machine_boot::PowerOnWithSystemRom(*towns, dir, sysRom, TOWNSTYPE_MX, 8 << 20));

	testing::internal::CaptureStdout();
	auto runUntil = [&towns](auto done) {
		for(int frames = 0; frames < 60 && !done() && !towns->IsAborted(); ++frames)
		{
			towns->RunFrame();
		}
	};
	runUntil([&towns] { return towns->DebugBreakRequested(); });

	// Stopped by the guest's break request after 110 timer ticks of 307 counts at 3,257 ns.
	ASSERT_TRUE(towns->DebugBreakRequested());
	EXPECT_EQ("Break Request from VM (0x42)", towns->debugger.stopReason);
	EXPECT_EQ(110u, towns->memMap.FetchWord(0x500));
	// The VSYNC windows of that span, one interrupt each although the handler acknowledges
	// inside the window.
	EXPECT_EQ(6u, towns->memMap.FetchWord(0x502));
	const int64_t period = 307 * 3257;
	EXPECT_LE(110 * period, towns->townsTime);
	EXPECT_GE(110 * period + 1000000, towns->townsTime);
	// The stripe through the FMR window (all four planes) left its pixels in VRAM.
	bool vramWritten = false;
	for(auto b : towns->physMem.state.vram)
	{
		vramWritten = vramWritten || 0 != b;
	}
	EXPECT_TRUE(vramWritten);

	// Then the reset through port 20h: the ROM starts again and reads the reason twice.
	runUntil([&towns] { return towns->powerOffRequested; });
	const std::string out = testing::internal::GetCapturedStdout();
	EXPECT_FALSE(towns->IsAborted()) << towns->abortReason;
	EXPECT_TRUE(towns->powerOffRequested);
	EXPECT_EQ("BOOT\nTIMER ON\nTICKS 006E\nVSYNC 0006\nDONE\nRESET 0001 0000\n", out);
}
