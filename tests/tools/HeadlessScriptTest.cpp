// fmtowns-headless inside a shell script: every failure reaches the exit status and standard error,
// a signal ends the run with the user's files saved, and the files it writes never overwrite a disk
// image.
#include "HeadlessHost.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>

#include <fstream>

using headless_host::Headless;
using headless_host::kDemoRoms;
using headless_host::kHeadless;
using headless_host::Result;
using headless_host::Slurp;

// An argument the run could not honour is refused before anything runs, with a line that names it.
TEST_F(Headless, ArgumentsTheRunCannotHonourAreRefusedBeforeIt)
{
	const std::string roms = "--system-dir '" + kDemoRoms + "' ";
	const struct
	{
		std::string args, line;
	} cases[] = {
	    {"--media FDD0=x.img", "bad --media \"FDD0=x.img\": no bay \"FDD0\""},
	    {"--mount 5:fdd9=x.img", "bad --mount \"5:fdd9=x.img\": no bay \"fdd9\""},
	    {"--eject 5:Fdd1", "bad --eject \"5:Fdd1\": no bay \"Fdd1\""},
	    {"--frames 600 --mount 600:fdd0=x.img", "--mount \"600:fdd0=x.img\": frame 600, past the end of the run (--frames 600)"},
	    {"--frames 10 --input 10:1:4:1", "--input \"10:1:4:1\": frame 10, past the end"},
	    {"--frames 600 --type 582:hello", "--type \"582:hello\": its last key goes up at frame 600, past the end"},
	    {"--frames 99999999999999999999", "bad --frames \"99999999999999999999\": 99999999999999999999 does not fit"},
	    {"--eject 99999999999999999999:fdd0", "bad --eject \"99999999999999999999:fdd0\": 99999999999999999999 does not fit"},
	    {"--input 1:1:4:4294967296", "bad --input \"1:1:4:4294967296\": 4294967296 does not fit"},
	    {"--frames 3 --bogus", "unknown option --bogus"},
	    {"--option modle=mx", "bad --option \"modle=mx\": the plug-in has no option \"modle\""},
	};
	for(const auto &c : cases)
	{
		const Result r = Run(roms + c.args);
		EXPECT_EQ(2, r.status) << c.args;
		EXPECT_NE(std::string::npos, r.err.find(c.line)) << c.args << ": " << r.err;
		EXPECT_EQ(std::string::npos, r.err.find(", instructions ")) << "nothing runs: " << r.err;
	}
	// The last frame the run reaches takes its action; a key of the plug-in's options is taken.
	const Result last = Run(roms + "--frames 600 --type 581:hello --option model=mx --quiet");
	EXPECT_EQ(0, last.status) << last.err;
}

// A mount that fails (a missing file) and a first eject refused (the write-back finds no room): each
// prints its line with the plug-in's reason under --quiet, the run goes on to its end, and exits 1.
TEST_F(Headless, AFailedMediaCommandIsToldAndFailsTheRun)
{
	const Result mount = Run("--system-dir '" + kDemoRoms + "' --frames 10 --quiet --mount 5:fdd0='" + P("missing.img") + "'");
	EXPECT_EQ(1, mount.status);
	EXPECT_NE(std::string::npos, mount.err.find("[command] frame 5 emu.media.mount fdd0|" + P("missing.img") + " -> -1: Failed to load floppy image into fdd0: "))
	    << mount.err;
	EXPECT_NE(std::string::npos, mount.err.find("frames 10,")) << mount.err;

	MakeGuestThatWritesAFloppy();
	ASSERT_FALSE(HasFatalFailure());
	EXPECT_EQ(1, RunShell("'" + kHeadless + "' " + GuestArgs() + " --quiet --eject 100:fdd0 > '" + P("stdout") + "' 2> '" + P("stderr") + "'", 65536));
	const std::string err = Slurp(P("stderr"));
	EXPECT_NE(std::string::npos, err.find("[command] frame 100 emu.media.eject fdd0 -> -1: Floppy image not written back at eject of fdd0: ")) << err;
	EXPECT_NE(std::string::npos, err.find("frames 120,")) << err;
}

// --wav or --png naming the mounted image by another name (a symbolic link, a hard link) is refused
// before the run, and the image keeps its bytes.
TEST_F(Headless, AnOutputFileThatABayHoldsIsRefused)
{
	MakeGuestThatWritesAFloppy();
	ASSERT_FALSE(HasFatalFailure());
	std::filesystem::create_symlink(P("disk.img"), P("sound.wav"));
	std::filesystem::create_hard_link(P("disk.img"), P("shot.png"));
	for(const std::string &output : {"--wav '" + P("sound.wav") + "'", "--png '" + P("shot.png") + "'"})
	{
		const Result r = Run(GuestArgs() + " " + output);
		EXPECT_EQ(2, r.status) << output;
		EXPECT_NE(std::string::npos, r.err.find("it is the file in fdd0 (" + P("disk.img") + "), which it would write over")) << r.err;
		const std::string image = Slurp(P("disk.img"));
		EXPECT_TRUE(kFloppyBytes == image.size() && std::all_of(image.begin(), image.end(), [](char c) { return '\xFF' == c; })) << output;
	}
}

// --png and --wav landing on each other, or on a file the machine reads (a system folder's file in
// any letter case) or writes (the save folder's cmos.dat), by any name or by a name not yet taken,
// are refused before the run, and the machine's files keep their bytes. Devices are not files the
// run could spoil: both outputs on /dev/null are allowed.
TEST_F(Headless, AnOutputOnTheOtherOrOnTheMachinesFilesIsRefused)
{
	MakeIdleRoms();
	std::filesystem::create_directories(dir / "saves");
	WriteFile("saves/cmos.dat", 8192);
	WriteFile("shot.png", 16);
	std::filesystem::create_symlink(P("shot.png"), P("link.wav"));
	std::filesystem::create_hard_link(P("idle/FMT_DIC.ROM"), P("dic.wav"));
	std::filesystem::create_symlink(P("saves/cmos.dat"), P("cmos.png"));
	const std::string roms = "--system-dir '" + P("idle") + "' --frames 10 --quiet ";
	const struct
	{
		std::string args, line;
	} cases[] = {
	    {"--png '" + P("shot.png") + "' --wav '" + P("link.wav") + "'",
	     "bad --wav \"" + P("link.wav") + "\": it is the file --png names (" + P("shot.png") + ")"},
	    {"--png '" + P("same.out") + "' --wav '" + P(".") + "/same.out'",
	     "bad --wav \"" + P(".") + "/same.out\": it is the file --png names (" + P("same.out") + ")"},
	    {"--png '" + P("idle/fmt_sys.rom") + "'", "bad --png \"" + P("idle/fmt_sys.rom") + "\": it is FMT_SYS.ROM in --system-dir"},
	    {"--wav '" + P("idle/Mar_Ex2.rom") + "'", "bad --wav \"" + P("idle/Mar_Ex2.rom") + "\": it is MAR_EX2.ROM in --system-dir"},
	    {"--wav '" + P("dic.wav") + "'", "bad --wav \"" + P("dic.wav") + "\": it is FMT_DIC.ROM in --system-dir"},
	    {"--png '" + P("idle/cmos.dat") + "'", "bad --png \"" + P("idle/cmos.dat") + "\": it is CMOS.DAT in --system-dir"},
	    {"--save-dir '" + P("saves") + "' --png '" + P("cmos.png") + "'",
	     "bad --png \"" + P("cmos.png") + "\": it is cmos.dat in --save-dir (" + P("saves") + ")"},
	    {"--save-dir '" + P("new") + "' --wav '" + P("new/cmos.dat") + "'",
	     "bad --wav \"" + P("new/cmos.dat") + "\": it is cmos.dat in --save-dir (" + P("new") + ")"},
	};
	const std::string rom = Slurp(P("idle/FMT_SYS.ROM")), dic = Slurp(P("idle/FMT_DIC.ROM")), cmos = Slurp(P("saves/cmos.dat"));
	for(const auto &c : cases)
	{
		const Result r = Run(roms + c.args);
		EXPECT_EQ(2, r.status) << c.args;
		EXPECT_NE(std::string::npos, r.err.find(c.line)) << c.args << ": " << r.err;
		EXPECT_EQ(std::string::npos, r.err.find(", instructions ")) << "nothing runs: " << r.err;
		EXPECT_TRUE(rom == Slurp(P("idle/FMT_SYS.ROM")) && dic == Slurp(P("idle/FMT_DIC.ROM")) && cmos == Slurp(P("saves/cmos.dat")))
		    << c.args;
	}
	const Result devices = Run(roms + "--png /dev/null --wav /dev/null");
	EXPECT_EQ(0, devices.status) << devices.err;
}

// An empty --media path leaves its bay empty (a script's optional disk): the host says so even under
// --quiet, and the exit status is as without it.
TEST_F(Headless, AnEmptyMediaPathIsToldAndLeavesTheBayEmpty)
{
	MakeIdleRoms();
	const Result r = Run("--system-dir '" + P("idle") + "' --frames 10 --quiet --media fdd0=");
	EXPECT_EQ(0, r.status) << r.err;
	EXPECT_NE(std::string::npos, r.err.find("note: --media fdd0= names no file: the bay stays empty\n")) << r.err;
	EXPECT_NE(std::string::npos, r.err.find("frames 10,")) << r.err;
}

// --help whose text cannot be written fails.
TEST_F(Headless, HelpThatCannotBeWrittenFails)
{
	EXPECT_EQ(1, RunShell("'" + kHeadless + "' --help > /dev/full 2> '" + P("stderr") + "'")) << Slurp(P("stderr"));
}

// The frames of sound a wave file's header gives, and those its data holds; -1 when unreadable.
static std::pair<long long, long long> WaveFrames(const std::string &path)
{
	const std::string bytes = Slurp(path);
	if(bytes.size() < 44)
	{
		return {-1, -1};
	}
	auto le32 = [&bytes](size_t at) {
		return static_cast<long long>(static_cast<unsigned char>(bytes[at]) | static_cast<unsigned char>(bytes[at + 1]) << 8 |
		                              static_cast<unsigned char>(bytes[at + 2]) << 16 | static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + 3])) << 24);
	};
	if(le32(4) != le32(40) + 36)
	{
		return {-1, -1};
	}
	return {le32(40) / 4, static_cast<long long>(bytes.size() - 44) / 4};
}

// 500 seconds of sound (88 MB) under a 128 MB limit on the host's heap: the sound goes to the file
// as the run goes, and the header gives its length.
TEST_F(Headless, ALongWaveRunNeedsNoMoreMemory)
{
#if defined(__SANITIZE_ADDRESS__)
	// The host is built as this test is: its shadow memory alone is larger than the limit.
	GTEST_SKIP() << "ASan maps far more than the heap limit this test sets";
#endif
	MakeIdleRoms();
	const std::string run = "'" + kHeadless + "' --system-dir '" + P("idle") + "' --frames 30000 --quiet --wav '" + P("long.wav") +
	                        "' > '" + P("stdout") + "' 2> '" + P("stderr") + "'";
	EXPECT_EQ(0, RunShell(run, 0, 128u << 20)) << Slurp(P("stderr"));
	EXPECT_EQ(std::make_pair(500LL * 44100, 500LL * 44100), WaveFrames(P("long.wav")));
}

// At the wave format's size limit (made small for the test) the file ends there, whole, with a
// line on standard error, and the run goes on to its end.
TEST_F(Headless, AWaveFileEndsAtTheFormatsLimit)
{
	MakeIdleRoms();
	const std::string run = "QUORLAN_HEADLESS_WAV_LIMIT=40002 '" + kHeadless + "' --system-dir '" + P("idle") +
	                        "' --frames 60 --quiet --wav '" + P("short.wav") + "' > '" + P("stdout") + "' 2> '" + P("stderr") + "'";
	EXPECT_EQ(0, RunShell(run));
	const std::string err = Slurp(P("stderr"));
	EXPECT_NE(std::string::npos, err.find(P("short.wav") + " reached the wave format's size limit after 0.227 s of sound: the file ends there")) << err;
	EXPECT_NE(std::string::npos, err.find("frames 60,")) << err;
	EXPECT_EQ(std::make_pair(10000LL, 10000LL), WaveFrames(P("short.wav")));
}

// A run runs exactly its frames, and each action at the frame it names, before that frame runs,
// in the order given: at a speed above 1, where one run call of the plug-in may run up to four
// frames, and in real time with the host held up now and then, where the time owed is more than a
// frame's. The media commands' lines, the summary and the sound's length agree.
TEST_F(Headless, EachActionRunsAtItsFrameAtAnySpeedAndLoad)
{
	MakeIdleRoms();
	WriteFile("f.img", kFloppyBytes);
	const std::string image = P("f.img");
	const std::string run = "exec '" + kHeadless + "' --system-dir '" + P("idle") + "' --media fdd0='" + image +
	                        "' --frames 61 --eject 1:fdd0 --mount 2:fdd0='" + image + "' --eject 3:fdd0 --mount 59:fdd0='" +
	                        image + "' --eject 60:fdd0 --wav '" + P("s.wav") + "' > /dev/null 2> '" + P("stderr") + "' ";
	const std::string lines = "[command] frame 1 emu.media.eject fdd0 -> 0\n[command] frame 2 emu.media.mount fdd0|" + image +
	                          " -> 0\n[command] frame 3 emu.media.eject fdd0 -> 0\n[command] frame 59 emu.media.mount fdd0|" + image +
	                          " -> 0\n[command] frame 60 emu.media.eject fdd0 -> 0\n";
	const struct
	{
		const char *args;
		bool heldUp;
	} cases[] = {{"--speed 8", false}, {"--speed 2.5", false}, {"--speed 8 --realtime", true}, {"--realtime", true}};
	for(const auto &c : cases)
	{
		SCOPED_TRACE(c.args);
		const int status = (c.heldUp ? headless_host::RunStoppedAndContinued(run + c.args) : RunShell(run + c.args));
		const std::string err = Slurp(P("stderr"));
		EXPECT_EQ(0, status) << err;
		std::string commands;
		for(size_t at = err.find("[command] "); std::string::npos != at; at = err.find("[command] ", at + 1))
		{
			commands += err.substr(at, err.find('\n', at) + 1 - at);
		}
		EXPECT_EQ(lines, commands);
		EXPECT_NE(std::string::npos, err.find("\nframes 61, ")) << err;
		EXPECT_EQ(std::make_pair(61LL * 735, 61LL * 735), WaveFrames(P("s.wav")));
	}
}

// The host's own files that cannot be written are told with the system's reason, and fail the run.
TEST_F(Headless, AFileTheHostCannotWriteIsToldWithTheReason)
{
	MakeIdleRoms();
	const struct
	{
		std::string args, line;
	} cases[] = {
	    {"--png '" + P("none/shot.png") + "'", "cannot write " + P("none/shot.png") + ": No such file or directory"},
	    {"--wav /dev/full", "cannot write /dev/full: No space left on device"},
	};
	for(const auto &c : cases)
	{
		const Result r = Run("--system-dir '" + P("idle") + "' --frames 10 --quiet " + c.args);
		EXPECT_EQ(1, r.status) << c.args;
		EXPECT_NE(std::string::npos, r.err.find(c.line + "\n")) << r.err;
		EXPECT_NE(std::string::npos, r.err.find("frames 10,")) << r.err;
	}
}

// SIGTERM, SIGINT or SIGHUP in the middle of a long run, as soon as the guest has written its floppy
// (well within the second of machine time before the periodic write-back, ten of real time at a
// tenth of real speed): the run ends after its frame, the image holds the guest's write, the
// picture is written, and the host ends as killed by that signal.
TEST_F(Headless, ASignalEndsTheRunWithTheFloppyWrittenBack)
{
	MakeGuestThatWritesAFloppy();
	ASSERT_FALSE(HasFatalFailure());
	for(const int sig : {SIGTERM, SIGINT, SIGHUP})
	{
		SCOPED_TRACE(sig);
		WriteFile("disk.img", kFloppyBytes);
		std::filesystem::remove(P("shot.png"));
		std::filesystem::remove(P("stdout"));
		const std::string run = "exec '" + kHeadless + "' --system-dir '" + P("rom") + "' --media fdd0='" + P("disk.img") +
		                        "' --frames 100000 --speed 0.1 --realtime --quiet --png '" + P("shot.png") + "' > '" + P("stdout") +
		                        "' 2> '" + P("stderr") + "'";
		const pid_t child = headless_host::StartPreparedShell(run, []() { headless_host::EndSignalsAtStart(); });
		ASSERT_LE(0, child);
		// The guest reports its write on standard output at the end of the frame that made it.
		for(int i = 0; i < 12000 && std::string::npos == Slurp(P("stdout")).find("WRITE 00\n"); ++i)
		{
			::usleep(5000);
		}
		EXPECT_FALSE(FloppyHoldsTheGuestsWrite()) << "written back before the signal: the row shows nothing";
		::kill(child, sig);
		int raw = 0;
		ASSERT_EQ(child, ::waitpid(child, &raw, 0));
		EXPECT_TRUE(WIFSIGNALED(raw) && sig == WTERMSIG(raw)) << raw << ": " << Slurp(P("stderr"));
		EXPECT_TRUE(FloppyHoldsTheGuestsWrite()) << Slurp(P("stderr"));
		EXPECT_TRUE(std::filesystem::exists(P("shot.png")));
	}
}

// The floppy guest, asked to print lines forever after its write, run with its standard output
// into a pipe the test holds: once the test stops reading, the host's frame waits on the pipe.
// The host's pid, with the read end in `out` and what it printed up to the guest's write report.
static pid_t StartHeldFloppyRun(const std::string &args, int &out)
{
	int fds[2];
	if(0 != ::pipe(fds))
	{
		return -1;
	}
	std::fflush(nullptr);
	const pid_t child = ::fork();
	if(0 == child)
	{
		headless_host::EndSignalsAtStart();
		::dup2(fds[1], 1);
		::close(fds[0]);
		::close(fds[1]);
		::execl("/bin/sh", "sh", "-c", ("exec " + args).c_str(), static_cast<char *>(nullptr));
		::_exit(127);
	}
	::close(fds[1]);
	out = fds[0];
	std::string seen;
	char buf[4096];
	while(std::string::npos == seen.find("WRITE 00\n"))
	{
		struct pollfd in = {out, POLLIN, 0};
		const ssize_t n = (0 < ::poll(&in, 1, 60000) ? ::read(out, buf, sizeof(buf)) : 0);
		if(n <= 0)
		{
			break;
		}
		seen.append(buf, static_cast<size_t>(n));
	}
	return child;
}

// Waits up to `ms` for the child; its raw wait status, or -1 while it still runs.
static int WaitFor(pid_t child, int ms)
{
	int raw = 0;
	for(int i = 0; i <= ms / 10; ++i)
	{
		if(child == ::waitpid(child, &raw, WNOHANG))
		{
			return raw;
		}
		::usleep(10000);
	}
	return -1;
}

// Waits up to a minute for the pipe that is process `pid`'s standard output to be full, so that
// its writes wait; whether it is. A poll of the pipe's write end, opened anew through /proc, tells.
static bool WaitForFullOutput(pid_t pid)
{
	const int end = ::open(("/proc/" + std::to_string(pid) + "/fd/1").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
	bool full = false;
	for(int i = 0; i < 6000 && 0 <= end && !full; ++i)
	{
		struct pollfd writable = {end, POLLOUT, 0};
		full = (0 == ::poll(&writable, 1, 0));
		::usleep(full ? 0 : 10000);
	}
	if(0 <= end)
	{
		::close(end);
	}
	return full;
}

// Waits up to a minute for the process to have taken the signal `sig` (its handler has begun);
// whether it has. A signal sent and not yet taken is shown pending in /proc/PID/status.
static bool WaitForSignalTaken(pid_t pid, int sig)
{
	const unsigned long long bit = 1ULL << (sig - 1);
	for(int i = 0; i < 6000; ++i)
	{
		std::ifstream status("/proc/" + std::to_string(pid) + "/status");
		unsigned long long pending = 0;
		for(std::string line; std::getline(status, line);)
		{
			if(0 == line.rfind("SigPnd:", 0) || 0 == line.rfind("ShdPnd:", 0))
			{
				pending |= std::stoull(line.substr(7), nullptr, 16);
			}
		}
		if(0 == (pending & bit))
		{
			return true;
		}
		::usleep(10000);
	}
	return false;
}

// Two end signals while a frame waits on standard output: within a second of the first (a terminal
// and timeout both passing on one Ctrl-C) they are one request, the run ends after its frame once
// the reader reads, with the floppy written back, and the host ends as killed by the first; one
// that comes later ends the host at once, with the frame still waiting.
TEST_F(Headless, EndSignalsWithinASecondAreOneRequest)
{
	MakeGuestThatWritesAFloppy();
	ASSERT_FALSE(HasFatalFailure());
	auto rom = LoadGuestProgram("fdc_sector_rom");
	const std::vector<unsigned char> block = {0, 0, 0, 1, 0x41, 0xFF, 0x03, 1};
	std::copy(block.begin(), block.end(), rom.begin() + 0x38000);
	ASSERT_TRUE(machine_boot::WriteRomFolder(dir / "rom", rom));
	const struct
	{
		const char *name;
		useconds_t gap;
		bool readsOn;
		int killedBy;
		bool written;
	} cases[] = {
	    {"SIGTERM 50 ms after SIGINT", 50000, true, SIGINT, true},
	    {"SIGTERM 1.3 s after SIGINT", 1300000, false, SIGTERM, false},
	};
	for(const auto &c : cases)
	{
		SCOPED_TRACE(c.name);
		WriteFile("disk.img", kFloppyBytes);
		int out = -1;
		const pid_t child = StartHeldFloppyRun("'" + kHeadless + "' --system-dir '" + P("rom") + "' --media fdd0='" + P("disk.img") +
		                                           "' --frames 100000 --realtime --quiet 2> '" + P("stderr") + "'",
		                                       out);
		ASSERT_LT(0, child);
		EXPECT_TRUE(WaitForFullOutput(child)) << "the frame waits on the pipe";
		EXPECT_EQ(-1, WaitFor(child, 0)) << Slurp(P("stderr"));
		EXPECT_FALSE(FloppyHoldsTheGuestsWrite()) << "written back before the signal: the row shows nothing";
		// The gap counts from when the host took the first, as it does.
		::kill(child, SIGINT);
		EXPECT_TRUE(WaitForSignalTaken(child, SIGINT));
		::usleep(c.gap);
		::kill(child, SIGTERM);
		int raw = WaitFor(child, c.readsOn ? 300 : 60000);
		if(c.readsOn)
		{
			EXPECT_EQ(-1, raw) << "the frame still waits on the pipe";
			char buf[65536];
			while(0 < ::read(out, buf, sizeof(buf)))
			{
			}
			raw = WaitFor(child, 60000);
		}
		if(-1 == raw)
		{
			::kill(child, SIGKILL);
			::waitpid(child, &raw, 0);
			ADD_FAILURE() << "the host did not end";
		}
		::close(out);
		EXPECT_TRUE(WIFSIGNALED(raw) && c.killedBy == WTERMSIG(raw)) << raw << ": " << Slurp(P("stderr"));
		EXPECT_EQ(c.written, FloppyHoldsTheGuestsWrite()) << Slurp(P("stderr"));
	}
}

// A signal ignored when the host starts (SIGHUP under nohup, SIGINT in a non-interactive shell's
// background job, either after `trap '' SIG`) stays ignored: the run goes on to its last frame.
// The sound goes to a FIFO the test reads: the run has begun once its first bytes come, and cannot
// end before the test reads the rest, more than the FIFO holds, so the signal comes during it.
TEST_F(Headless, ASignalIgnoredAtStartStaysIgnored)
{
	MakeIdleRoms();
	constexpr size_t kSoundBytes = 44 + 60 * 735 * 4;
	for(const int sig : {SIGHUP, SIGINT, SIGTERM})
	{
		SCOPED_TRACE(sig);
		std::filesystem::remove(P("sound.wav"));
		ASSERT_EQ(0, ::mkfifo(P("sound.wav").c_str(), 0600));
		// Open before the host starts, so that the host's open of its sound file goes through.
		const int in = ::open(P("sound.wav").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
		ASSERT_LE(0, in);
		const std::string run = "exec '" + kHeadless + "' --system-dir '" + P("idle") + "' --frames 60 --quiet --wav '" +
		                        P("sound.wav") + "' > /dev/null 2> '" + P("stderr") + "'";
		const pid_t child = headless_host::StartPreparedShell(run, [sig]() { headless_host::EndSignalsAtStart(sig); });
		ASSERT_LE(0, child);
		size_t got = 0;
		bool signalled = false;
		for(char buf[4096];;)
		{
			struct pollfd ready = {in, POLLIN, 0};
			if(::poll(&ready, 1, 60000) <= 0)
			{
				break;
			}
			const ssize_t n = ::read(in, buf, signalled ? sizeof(buf) : 1);
			if(n <= 0)
			{
				break;
			}
			got += static_cast<size_t>(n);
			if(!signalled)
			{
				::kill(child, sig);
				signalled = true;
			}
		}
		::close(in);
		int raw = WaitFor(child, 60000);
		if(-1 == raw)
		{
			::kill(child, SIGKILL);
			::waitpid(child, &raw, 0);
			ADD_FAILURE() << "the host did not end";
		}
		EXPECT_TRUE(signalled);
		EXPECT_TRUE(WIFEXITED(raw) && 0 == WEXITSTATUS(raw)) << raw << ": " << Slurp(P("stderr"));
		EXPECT_NE(std::string::npos, Slurp(P("stderr")).find("frames 60,")) << Slurp(P("stderr"));
		EXPECT_EQ(kSoundBytes, got);
	}
}

// Standard output on a full device: the plug-in tells that the guest's text was not written, and
// the run goes to its end, writes the floppy back and exits 1.
TEST_F(Headless, GuestTextLostOnAFullOutputFailsTheRun)
{
	MakeGuestThatWritesAFloppy();
	ASSERT_FALSE(HasFatalFailure());
	const int status = RunShell("'" + kHeadless + "' " + GuestArgs() + " --quiet > /dev/full 2> '" + P("stderr") + "'");
	const std::string err = Slurp(P("stderr"));
	EXPECT_NE(std::string::npos, err.find("[log 2] quorlan: Standard output not written: No space left on device")) << err;
	EXPECT_EQ(1, status) << err;
	EXPECT_TRUE(FloppyHoldsTheGuestsWrite()) << err;
}
