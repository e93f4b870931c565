// A guest that prints without end (tests/guest/print_flood.asm) gets a bounded amount of standard
// output per machine frame, whatever kind of print it uses, and prints again in the next frame.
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
	const std::regex dropLine("\\((\\d+) bytes of output dropped in this frame\\)\n$");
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
			ASSERT_TRUE(std::regex_search(out, m, dropLine)) << out.size() << " bytes, ending " << out.substr(out.size() < 300 ? 0 : out.size() - 300);
			EXPECT_LT(0u, std::stoull(m[1].str()));
			const size_t kept = out.size() - m[0].length();
			EXPECT_LE(kept, FrameConsole::FRAME_BYTES);
			EXPECT_EQ('\n', out[kept - 1]) << "only whole lines are kept";
			// Every kind prints after a status request: text that went past the console would come first.
			EXPECT_EQ(0u, out.find(frame == 0 ? kStatusLine : std::string())) << out.substr(0, 200);
			EXPECT_NE(std::string::npos, out.find(k.text));
		}
	}
}
