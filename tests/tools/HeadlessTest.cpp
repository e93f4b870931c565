// fmtowns-headless as a user runs it: arguments, exit statuses, the summary line, the picture and
// sound files it writes (read back with python3's own PNG-free checks and wave module), and a
// guest's floppy writes whatever becomes of its standard streams.
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/GuestPrograms.h"
#include "common/MachineBoot.h"

#include "HeadlessHost.h"

using headless_host::Headless;
using headless_host::kHeadless;
using headless_host::Result;
using headless_host::Slurp;

TEST_F(Headless, BadArgumentsExitWithTwo)
{
	for(const char *args : {"--frames x", "--frames", "--bogus", "--option novalue", "--media =x", "--speed 9", "--speed 0"})
	{
		const Result r = Run(args);
		EXPECT_EQ(2, r.status) << args;
		EXPECT_NE(std::string::npos, r.err.find("usage:")) << args;
	}
}

TEST_F(Headless, HelpPrintsTheUsageAndExitsWithZero)
{
	for(const char *args : {"--help", "--frames 3 --help"})
	{
		const Result r = Run(args);
		EXPECT_EQ(0, r.status) << args;
		EXPECT_EQ(0u, r.out.find("usage: fmtowns-headless")) << args << ": " << r.out;
		EXPECT_EQ("", r.err) << args;
	}
}

TEST_F(Headless, StartFailureExitsWithOneAndTheReason)
{
	const Result r = Run("--system-dir '" + P("empty") + "' --frames 1");
	EXPECT_EQ(1, r.status);
	EXPECT_NE(std::string::npos, r.err.find("start failed: Missing or invalid FM Towns ROM files in system_dir (" + P("empty") + "): FMT_SYS.ROM (256 KB)")) << r.err;
	EXPECT_NE(std::string::npos, r.err.find("[log 3] quorlan: Missing or invalid")) << r.err;
}

TEST_F(Headless, MachineThatStopsExitsWithOneAndTheReason)
{
	// tests/guest/abort_tss_rom.asm: a far CALL to a TSS in its first frame.
	std::filesystem::copy_file(QUORLAN_GUEST_DIR "/abort_tss_rom.bin", P("FMT_SYS.ROM"));
	WriteFile("FMT_DOS.ROM", 524288);
	WriteFile("FMT_FNT.ROM", 262144);
	WriteFile("FMT_DIC.ROM", 524288);
	// Also a run whose last frame is the one the machine stops in.
	for(const char *frames : {"30", "1"})
	{
		const Result r = Run("--system-dir '" + dir.string() + "' --frames " + frames);
		EXPECT_EQ(1, r.status) << frames << ": " << r.err;
		EXPECT_NE(std::string::npos, r.err.find("machine stopped running after 1 frames: Call to TSS not supported.")) << r.err;
		const std::string logLine = "[log 3] quorlan: Call to TSS not supported.\n";
		const size_t first = r.err.find(logLine);
		EXPECT_NE(std::string::npos, first) << r.err;
		EXPECT_EQ(std::string::npos, r.err.find(logLine, first + 1)) << "one line for the stop: " << r.err;
	}
}

TEST_F(Headless, RunsFramesAndWritesPictureAndSound)
{
	// A system ROM that spins on a short jump at its reset vector.
	WriteFile("FMT_SYS.ROM", 262144, {{0x3FFF0, {0xEB, 0xFE}}});
	WriteFile("FMT_DOS.ROM", 524288);
	WriteFile("FMT_FNT.ROM", 262144);
	WriteFile("FMT_DIC.ROM", 524288);
	const Result r = Run("--system-dir '" + dir.string() + "' --frames 30 --speed 2 --option sample_rate=48000 --png '" +
	                     P("a.png") + "' --wav '" + P("a.wav") + "' --save-dir '" + P("save") + "'");
	ASSERT_EQ(0, r.status) << r.err;
	const size_t summary = r.err.rfind("frames ");
	ASSERT_NE(std::string::npos, summary) << r.err;
	unsigned long long frames = 0, instructions = 0;
	double vm = 0, wall = 0, speed = 0, rate = 0;
	ASSERT_EQ(6, std::sscanf(r.err.c_str() + summary, "frames %llu, instructions %llu, vm %lf s, wall %lf s, speed %lfx, %lf instructions/s",
	                         &frames, &instructions, &vm, &wall, &speed, &rate))
	    << r.err;
	EXPECT_EQ(30u, frames);
	EXPECT_GT(instructions, 0u);
	EXPECT_NEAR(0.5, vm, 0.001);
	EXPECT_GT(speed, 0.0);
	EXPECT_NE(std::string::npos, r.err.find("[event] emu_media_state {\"bays\":[")) << r.err;
	EXPECT_NE(std::string::npos, r.err.find("[event] emu_display_info {\"width\":")) << r.err;
	EXPECT_EQ(8192u, std::filesystem::file_size(P("save/cmos.dat")));

	const std::string png = Slurp(P("a.png"));
	ASSERT_GT(png.size(), 24u);
	EXPECT_EQ(std::string("\x89PNG\r\n\x1a\n", 8), png.substr(0, 8));
	const std::string check = "import wave,sys; w=wave.open(sys.argv[1]); "
	                          "sys.exit(0 if (w.getnchannels(),w.getsampwidth(),w.getframerate(),w.getnframes())==(2,2,48000,30*800) else 1)";
	EXPECT_EQ(0, std::system(("python3 -c '" + check + "' '" + P("a.wav") + "'").c_str()));

	// A second of machine time holds exactly a second of sound at every rate, 22,050 Hz included.
	const Result slow = Run("--system-dir '" + dir.string() + "' --frames 60 --quiet --option sample_rate=22050 --wav '" + P("b.wav") + "'");
	ASSERT_EQ(0, slow.status) << slow.err;
	const std::string frames22050 = "import wave,sys; w=wave.open(sys.argv[1]); sys.exit(0 if (w.getframerate(),w.getnframes())==(22050,22050) else 1)";
	EXPECT_EQ(0, std::system(("python3 -c '" + frames22050 + "' '" + P("b.wav") + "'").c_str()));

	const Result quiet = Run("--system-dir '" + dir.string() + "' --frames 2 --quiet");
	EXPECT_EQ(0, quiet.status);
	EXPECT_EQ(std::string::npos, quiet.err.find("[event]"));
	EXPECT_NE(std::string::npos, quiet.err.find("frames 2,"));
}

// A run whose floppy write-back cannot complete (a file-size limit below the image's size, as on
// a full disk) has lost the guest's writes: it exits with 1, and --quiet still shows the level-3
// line that says so.  The same run with room exits with 0.
TEST_F(Headless, AWriteBackThatCannotCompleteExitsWithOne)
{
	MakeGuestThatWritesAFloppy();
	ASSERT_FALSE(HasFatalFailure());
	const std::string redirect = " > '" + P("stdout") + "' 2> '" + P("stderr") + "'";
	EXPECT_EQ(1, RunShell("'" + kHeadless + "' " + GuestArgs() + " --quiet" + redirect, 65536));
	const std::string err = Slurp(P("stderr"));
	EXPECT_NE(std::string::npos,
	          err.find("[log 3] quorlan: Floppy image not written back at stop: cannot write " + P("disk.img")))
	    << err;
	EXPECT_EQ(std::string::npos, err.find("[event]")) << err;
	EXPECT_NE(std::string::npos, Slurp(P("stdout")).find("WRITE 00\n"));
	EXPECT_FALSE(FloppyHoldsTheGuestsWrite());

	EXPECT_EQ(0, RunShell("'" + kHeadless + "' " + GuestArgs() + " --quiet" + redirect));
	EXPECT_TRUE(FloppyHoldsTheGuestsWrite()) << Slurp(P("stderr"));
}

// Standard output closed at start (with standard error, or alone), or a pipe whose reader goes
// after the first line: the run goes on to its end, the floppy holds the guest's write and no text,
// the picture is written, and the exit status is 0 as with a plain run.
TEST_F(Headless, ClosedOrBrokenOutputLosesNoWrites)
{
	MakeGuestThatWritesAFloppy();
	ASSERT_FALSE(HasFatalFailure());
	const std::string run = "'" + kHeadless + "' " + GuestArgs() + " --png '" + P("shot.png") + "'";
	const struct
	{
		const char *name;
		std::string command;
	} cases[] = {
	    {"output closed", run + " >&- 2> '" + P("stderr") + "'"},
	    {"output and error closed", run + " >&- 2>&-"},
	    {"pipe closed after its first line",
	     run + " 2> '" + P("stderr") + "' | head -n 1 > '" + P("first") + "'; exit ${PIPESTATUS[0]}"},
	};
	for(const auto &c : cases)
	{
		SCOPED_TRACE(c.name);
		WriteFile("disk.img", kFloppyBytes);
		std::filesystem::remove(P("shot.png"));
		EXPECT_EQ(0, RunShell(c.command)) << Slurp(P("stderr"));
		EXPECT_TRUE(FloppyHoldsTheGuestsWrite()) << Slurp(P("stderr"));
		EXPECT_TRUE(std::filesystem::exists(P("shot.png")));
	}
	const std::string first = Slurp(P("first"));
	EXPECT_EQ(1, std::count(first.begin(), first.end(), '\n')) << first;
}
