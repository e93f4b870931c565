// The plug-in's own lines about writing the user's files go out in the frame whose write-back
// made them, whole, after the 1 MiB a guest printing without end (tests/guest/print_flood.asm,
// status requests at 40 MHz) fills that frame with, and before the frame's dropped-output line.
#include <gtest/gtest.h>

#include <unistd.h>

#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "HostTestUtil.h"
#include "common/GuestPrograms.h"
#include "common/MachineBoot.h"
#include "foundation/util/FrameConsole.h"
#include "vm/FMTownsTemplate.h"

namespace
{
struct SessionDeleter
{
	void operator()(QuorlanSession *s) const { QuorlanSession::Destroy(s); }
};
} // namespace

TEST(FrameConsole, WriteBackLinesGoOutWholeAfterTheGuestsFullFrame)
{
	const auto program = LoadGuestProgram("print_flood");
	ASSERT_FALSE(program.empty());
	ScratchDir roms("flood_roms"), media("flood_media");
	WriteRomSet(roms.Str());
	const std::string image = media.Sub("disk.img");
	const std::regex dropLine("\\(\\d+ bytes and \\d+ prints of output dropped in this frame\\)\n$");
	// The periodic write-back in a flooded frame: one that works, and one refused because another
	// file has taken the image's name.
	for(const bool refused : {false, true})
	{
		SCOPED_TRACE(refused ? "refused" : "written");
		WriteBytes(image, std::vector<uint8_t>(737280, 0xE5));
		std::unique_ptr<QuorlanSession, SessionDeleter> s(
		    CreateSession({.systemDir = roms.Str(), .options = R"({"cpu_freq_mhz":"40"})"}));
		ASSERT_EQ(0, QuorlanSession::Start(s.get())) << s->lastError;
		auto &towns = *s->machine;
		ASSERT_TRUE(towns.fdc.MountImageFile(0, image, towns.townsTime));
		const unsigned char bytes[3] = {1, 2, 3};
		ASSERT_TRUE(towns.fdc.imgFile[0].WriteSector(0, 0, 0, 1, 3, bytes));
		if(refused)
		{
			const std::string other = media.Sub("other.img");
			WriteBytes(other, std::vector<uint8_t>(737280, 0xE5));
			ASSERT_EQ(0, ::rename(other.c_str(), image.c_str()));
		}
		machine_boot::StartRealModeProgram(towns, program, 0x1000);
		towns.memMap.StoreByte(0x500, 1);

		std::string out;
		size_t own = std::string::npos;
		for(int frame = 0; frame < 130 && std::string::npos == own; ++frame)
		{
			testing::internal::CaptureStdout();
			QuorlanSession::StepFrame(s.get());
			out = testing::internal::GetCapturedStdout();
			own = out.find(refused ? "Warning!  Floppy Disk Image could not be saved.\n" : "Auto-saved disk image:");
		}
		ASSERT_NE(std::string::npos, own) << "no write-back line in 130 frames";
		std::smatch m;
		ASSERT_TRUE(std::regex_search(out, m, dropLine)) << out.substr(out.size() < 300 ? 0 : out.size() - 300);
		// The guest filled its 1 MiB with whole lines (one status line is under 100 bytes).
		EXPECT_LE(own, FrameConsole::FRAME_BYTES);
		EXPECT_LT(FrameConsole::FRAME_BYTES - 100, own);
		EXPECT_EQ('\n', out[own - 1]);
		const std::string lines = out.substr(own, out.size() - own - m[0].length());
		if(refused)
		{
			// The warning and its reason line, which names the image.
			const size_t reason = lines.find('\n') + 1;
			EXPECT_NE(std::string::npos, lines.find(image, reason)) << lines;
			EXPECT_EQ(lines.size() - 1, lines.find('\n', reason)) << lines;
		}
		else
		{
			EXPECT_EQ("Auto-saved disk image:" + image + "\n", lines);
			EXPECT_EQ(1, ReadBytes(image)[0]);
		}
		testing::internal::CaptureStdout();
		s.reset();
		testing::internal::GetCapturedStdout();
	}
}
