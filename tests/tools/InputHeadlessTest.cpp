// The headless host's input and media options end to end: a system ROM of our own
// (tests/guest/kbd_echo_rom.asm) takes keyboard interrupts and prints the typed characters;
// the CD reader ROM (tests/guest/cd_read.asm) reads a genisoimage disc mounted while it runs.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "common/CdFixtures.h"
#include "common/GuestPrograms.h"
#include "common/MachineBoot.h"

namespace
{
const std::string kHeadless = std::string(QUORLAN_BINARY_DIR "/tools/headless/fmtowns-headless");

std::string RomFolder(const std::string &dir, const char *program)
{
	const std::vector<unsigned char> rom = LoadGuestProgram(program);
	EXPECT_EQ(262144u, rom.size());
	EXPECT_TRUE(machine_boot::WriteRomFolder(dir, rom));
	return dir;
}

std::string Headless(const std::string &args)
{
	return RunTool("(('" + kHeadless + "' " + args + ") 2>&1; echo \"exit $?\")");
}


std::string BayText(const std::string &bay, const std::string &path, bool mounted, bool readOnly)
{
	return "{\"bay\":\"" + bay + "\",\"path\":\"" + path + "\",\"mounted\":" + (mounted ? "true" : "false") +
	       ",\"read_only\":" + (readOnly ? "true" : "false");
}
} // namespace

TEST(InputHeadless, TypedTextReachesTheGuestKeyboard)
{
	const std::string dir = MakeCdTestDir("typing");
	const std::string roms = RomFolder(dir + "/roms", "kbd_echo_rom");
	// Capitals with SHIFT, then a raw keyboard event pair of the digit 1 (one in the long form).
	const std::string out = Headless("--system-dir '" + roms + "' --frames 150 --quiet --type '30:Hello, World'" +
	                                 " --input 100:4:30:1 --input 103:4:30:0:0.5:0.5:0");
	EXPECT_NE(std::string::npos, out.find("READY\nHello, World1frames 150")) << out;
	EXPECT_NE(std::string::npos, out.find("exit 0")) << out;

	for(const char *bad : {"--type '5:caf\xC3\xA9'", "--type '5:a\tb'", "--input 5:4:30", "--input x:4:30:1", "--mount 5:cd0", "--eject 5:"})
	{
		const std::string refused = Headless("--system-dir '" + roms + "' --frames 1 " + bad);
		EXPECT_NE(std::string::npos, refused.find("exit 2")) << bad << "\n" << refused;
	}
}

// Every printable character and a newline typed by the host come back from the guest, which turns
// the key codes into characters with its own copy of the FM Towns JIS layout.
TEST(InputHeadless, EveryPrintableCharacterTypesItsKeyOnTheMachinesLayout)
{
	const std::string dir = MakeCdTestDir("typing_all");
	const std::string roms = RomFolder(dir + "/roms", "kbd_echo_rom");
	std::string text;
	for(char c = 0x20; c <= 0x7E; ++c)
	{
		text.push_back(c);
	}
	text.push_back('\n');
	std::string quoted; // inside single quotes for the shell
	for(const char c : text)
	{
		quoted += ('\'' == c ? std::string("'\\''") : std::string(1, c));
	}
	const std::string frames = std::to_string(30 + 4 * text.size() + 10);
	const std::string out = Headless("--system-dir '" + roms + "' --frames " + frames + " --quiet --type '30:" + quoted + "'");
	EXPECT_NE(std::string::npos, out.find("READY\n" + text + "frames " + frames)) << out;
	EXPECT_NE(std::string::npos, out.find("exit 0")) << out;
}

TEST(InputHeadless, DiscMountedWhileTheGuestRuns)
{
	const std::string dir = MakeCdTestDir("latemount");
	const std::string roms = RomFolder(dir + "/roms", "cd_read");
	std::filesystem::create_directories(dir + "/content");
	WriteFileText(dir + "/content/README.TXT", "late\n");
	const std::string iso = dir + "/late.iso";
	RunTool("genisoimage -quiet -V LATEDISC -o '" + iso + "' '" + dir + "/content'");
	const std::string floppy = dir + "/disk.img";
	RunTool("mkfs.fat -C '" + floppy + "' 1440 >/dev/null");

	const std::string out = Headless("--system-dir '" + roms + "' --frames 120 --mount 10:fdd0='" + floppy + "':ro" +
	                                 " --mount 30:cd0='" + iso + "' --eject 100:fdd0");
	EXPECT_EQ(1u, LinesStartingWith(out, "VOLUME LATEDISC ").size()) << out;
	EXPECT_EQ(1u, LinesStartingWith(out, "SAME").size()) << out;

	// The media-state events follow the commands: empty at start, then each change in turn.
	const std::vector<std::string> states = LinesStartingWith(out, "[event] emu_media_state ");
	ASSERT_EQ(4u, states.size()) << out;
	EXPECT_NE(std::string::npos, states[0].find(BayText("cd0", "", false, true))) << states[0];
	EXPECT_NE(std::string::npos, states[1].find(BayText("fdd0", floppy, true, true))) << states[1];
	EXPECT_NE(std::string::npos, states[2].find(BayText("cd0", iso, true, true))) << states[2];
	EXPECT_NE(std::string::npos, states[3].find(BayText("fdd0", "", false, true))) << states[3];
	EXPECT_NE(std::string::npos, states[3].find(BayText("cd0", iso, true, true))) << states[3];
	EXPECT_EQ(1u, LinesStartingWith(out, "[command] frame 30 emu.media.mount cd0|" + iso + " -> 0").size()) << out;
	EXPECT_EQ(1u, LinesStartingWith(out, "[command] frame 10 emu.media.mount fdd0|ro|" + floppy + " -> 0").size()) << out;

	// A mount that fails says why, and the run goes on to its end and fails.
	const std::string missing = Headless("--system-dir '" + roms + "' --frames 20 --mount 5:cd0=/nonexistent.iso");
	EXPECT_EQ(1u, LinesStartingWith(missing, "[command] frame 5 emu.media.mount cd0|/nonexistent.iso -> -1: Failed to load CD image: ").size())
	    << missing;
	EXPECT_NE(std::string::npos, missing.find("exit 1")) << missing;
}
