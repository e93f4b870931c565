// A guest that prints without end (tests/guest/print_flood.asm) gets a bounded amount of standard
// output per machine frame, whatever kind of print it uses, and prints again in the next frame;
// past the bound its prints are not made, but what else they do still happens.
#include <gtest/gtest.h>

#include <memory>
#include <regex>
#include <string>

#include "common/GuestPrograms.h"
#include "common/MachineBoot.h"
#include "foundation/util/FrameConsole.h"
#include "vm/FMTownsTemplate.h"

namespace
{
const std::string kStatusLine = "Status Request from VM (0x5A)\n";
// The frame's last line: the bytes dropped, then the prints not made, a part that is 0 left out.
const std::regex kDropLine("\\((?:([1-9]\\d*) bytes)?( and )?(?:([1-9]\\d*) prints)? of output dropped in this frame\\)\n$");

// One frame's standard output.
std::string RunCapturedFrame(FMTownsWithMediumFidelityCPU &towns)
{
	testing::internal::CaptureStdout();
	towns.RunFrame();
	return testing::internal::GetCapturedStdout();
}
} // namespace

TEST(FrameConsole, EveryKindOfGuestPrintIsBoundedPerFrame)
{
	const auto program = LoadGuestProgram("print_flood");
	ASSERT_FALSE(program.empty());
	const struct
	{
		unsigned int kind;
		const char *text; // what the kind's print holds
	} kinds[] = {
	    {0, "\nGuest output that does not stop\n"},     {1, kStatusLine.c_str()},
	    {2, "\nGuest output that does not stop\n"},     {3, ",\n0x"},
	    {4, "\nGuest output that does not stop\n"},     {5, "\n00000000 "},
	    {6, "\nYXDRV Request FIND_FIRST 7\nPath doesn't exist.\n"}, {7, "\nINT 2FH Intercept. Req=0000\n"},
	};
	for(const auto &k : kinds)
	{
		SCOPED_TRACE(k.kind);
		auto towns = std::make_unique<FMTownsWithMediumFidelityCPU>();
		// A fast clock, so that a frame holds far more prints than the console passes.
		towns->currentFreqMHz = 100;
		machine_boot::StartRealModeProgram(*towns, program, 0x1000);
		towns->memMap.StoreByte(0x500, k.kind);
		towns->zbdrv.log = true;
		for(int frame = 0; frame < 2; ++frame)
		{
			SCOPED_TRACE(frame);
			const std::string out = RunCapturedFrame(*towns);
			ASSERT_FALSE(towns->IsAborted()) << towns->abortReason;
			std::smatch m;
			ASSERT_TRUE(std::regex_search(out, m, kDropLine)) << out.size() << " bytes, ending " << out.substr(out.size() < 300 ? 0 : out.size() - 300);
			// The line that went past the bound is dropped whole; later prints (the status requests
			// of every kind among them) are not made.
			EXPECT_TRUE(m[1].matched && m[2].matched && m[3].matched) << m[0];
			const size_t kept = out.size() - m[0].length();
			EXPECT_LE(kept, FrameConsole::FRAME_BYTES);
			EXPECT_EQ('\n', out[kept - 1]) << "only whole lines are kept";
			// Every kind prints after a status request: text that went past the console would come first.
			EXPECT_EQ(0u, out.find(frame == 0 ? kStatusLine : std::string())) << out.substr(0, 200);
			EXPECT_NE(std::string::npos, out.find(k.text));
		}
	}
}

// Past the bound a print's text is skipped, not what the port or command does: the guest
// console's held Shift-JIS lead byte, the DOS fields the VM-host commands set, the directory
// request device's answer.
TEST(FrameConsole, PastTheBoundOnlyTheTextIsSkipped)
{
	auto towns = std::make_unique<FMTownsWithMediumFidelityCPU>();
	auto &cpu = towns->cpu;
	cpu.LoadRealModeSegment(cpu.state.CS(), 0x1A2B);
	cpu.LoadRealModeSegment(cpu.state.ES(), 0x00C9);
	cpu.state.EBX() = 0x0026;
	towns->io.WritePortByte(0x2F12, 1);
	testing::internal::CaptureStdout();
	{
		FrameConsoleScope frame(towns->console);
		// One line longer than the bound: dropped, and the frame is full.
		ConsolePrint(std::string(FrameConsole::FRAME_BYTES, 'x') + "\n");
		towns->PutGuestConsoleChar(0x82);
		towns->io.WritePortByte(0x2386, 9);
		towns->io.WritePortByte(0x2386, 8);
		towns->io.WritePortByte(0x2386, 7);
		towns->io.WritePortByte(0xEB, 0x5A);
		cpu.state.EAX() = 0;
		towns->io.WritePortWord(0x2F14, 0x1B07);
	}
	std::string out = testing::internal::GetCapturedStdout();
	std::smatch m;
	ASSERT_TRUE(std::regex_match(out, m, kDropLine)) << out.substr(0, 300);
	EXPECT_EQ(std::to_string(FrameConsole::FRAME_BYTES + 1), m[1].str());
	EXPECT_TRUE(m[3].matched);
	EXPECT_EQ(0x82, towns->consoleLeadByte);
	EXPECT_EQ(0x1A2B, towns->dosSegment);
	EXPECT_EQ(0x0026, towns->dosVersion);
	EXPECT_EQ(0x00C9, towns->dosListOfListsSegment);
	EXPECT_EQ(0x0026, towns->dosListOfListsOffset);
	EXPECT_EQ(3u, cpu.state.AX()) << "no such drive";

	// The next frame prints again, and the held lead byte makes its character with the trail byte.
	testing::internal::CaptureStdout();
	{
		FrameConsoleScope frame(towns->console);
		towns->PutGuestConsoleChar(0xA0);
	}
	EXPECT_EQ("\xE3\x81\x82", testing::internal::GetCapturedStdout());
}

// The plug-in's own lines go in whole (before a guest line still being written, which goes on
// after them), count nothing toward the guest's bound, and still go in once it is full.
TEST(FrameConsole, OwnLinesAreWholeAndOutsideTheBound)
{
	FrameConsole console;
	testing::internal::CaptureStdout();
	{
		FrameConsoleScope frame(console);
		ConsolePrint("Guest line ");
		ConsolePrintfOwn("Auto-saved disk image:%s\n", "a.img");
		ConsolePrint("goes on\n");
		// Exactly the rest of the bound.
		ConsolePrint(std::string(FrameConsole::FRAME_BYTES - 20, 'x') + "\n");
		EXPECT_FALSE(console.Full());
		ConsolePrint("y\n");
		ConsoleOut() << "not made " << 1 << std::endl;
		ConsolePrintOwn("Saved Memory Card Image to c.img\n");
	}
	EXPECT_EQ("Auto-saved disk image:a.img\nGuest line goes on\n" + std::string(FrameConsole::FRAME_BYTES - 20, 'x') +
	              "\nSaved Memory Card Image to c.img\n(2 bytes and 1 prints of output dropped in this frame)\n",
	          testing::internal::GetCapturedStdout());
}
