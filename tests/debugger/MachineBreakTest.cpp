// The debugger inside the machine: a break ends the frame and the next frame clears it, and a
// power-off on an I/O write powers the machine off instead of ending the process.
#include <gtest/gtest.h>

#include <memory>

#include "common/GuestPrograms.h"
#include "common/MachineBoot.h"
#include "vm/FMTownsTemplate.h"

namespace
{
// The offset of the OUT DX,AX in tests/guest/dbg_hooks.asm (its sixth listed label).
uint32_t OutWordLabel(const std::vector<unsigned char> &program) { return program[3 + 2 * 5] | (program[4 + 2 * 5] << 8); }

std::unique_ptr<FMTownsWithMediumFidelityCPU> MachineRunning(const std::vector<unsigned char> &program)
{
	auto towns = std::make_unique<FMTownsWithMediumFidelityCPU>();
	towns->currentFreqMHz = 40;
	machine_boot::StartRealModeProgram(*towns, program, 0x1000);
	towns->cpu.AttachDebugger(&towns->debugger);
	return towns;
}
} // namespace

TEST(MachineBreak, ABreakEndsTheFrameAndTheNextFrameClearsIt)
{
	const auto program = LoadGuestProgram("dbg_hooks");
	ASSERT_FALSE(program.empty());
	auto towns = MachineRunning(program);
	VMDebugger::BreakPointInfo info;
	towns->debugger.InsertBreakPoint((uint64_t)OutWordLabel(program) << 32 | 0x1000, info);

	const int64_t start = towns->townsTime;
	testing::internal::CaptureStdout();
	towns->RunFrame();
	ASSERT_TRUE(towns->DebugBreakRequested());
	EXPECT_EQ(0x1000u, towns->cpu.state.CS().value);
	EXPECT_EQ(OutWordLabel(program), towns->cpu.state.EIP);
	EXPECT_LT(towns->townsTime - start, FMTownsCommon::FRAME_NS) << "the frame ended at the break";

	towns->RunFrame();
	testing::internal::GetCapturedStdout();
	EXPECT_FALSE(towns->DebugBreakRequested());
	EXPECT_TRUE(towns->cpu.state.halt) << "the program ran on to its end";
	EXPECT_FALSE(towns->IsAborted()) << towns->abortReason;
}

TEST(MachineBreak, PowerOffOnIOWriteKeepsTheProcess)
{
	const auto program = LoadGuestProgram("dbg_hooks");
	ASSERT_FALSE(program.empty());
	auto towns = MachineRunning(program);
	towns->debugger.powerOffOnIOWrite = true;
	towns->debugger.powerOffPort = 0x20;

	const int64_t start = towns->townsTime;
	testing::internal::CaptureStdout();
	towns->RunFrame();
	const std::string out = testing::internal::GetCapturedStdout();
	EXPECT_NE(std::string::npos, out.find("Power Off on IO Write\nPort=0020\nData=1234\n")) << out;
	EXPECT_TRUE(towns->powerOffRequested);
	EXPECT_LT(towns->townsTime - start, FMTownsCommon::FRAME_NS) << "the frame ended at the power-off";
	EXPECT_FALSE(towns->IsAborted());
}
