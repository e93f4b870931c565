// Running fmtowns-headless as a user or a script does: a scratch folder, the host run through the
// shell, and a guest system ROM that writes a floppy.
#pragma once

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
#include <functional>
#include <string>
#include <vector>

#include "common/GuestPrograms.h"
#include "common/MachineBoot.h"

namespace headless_host
{
inline const std::string kHeadless = std::string(QUORLAN_BINARY_DIR "/tools/headless/fmtowns-headless");
inline const std::string kDemoRoms = std::string(QUORLAN_BINARY_DIR "/demo-rom");

struct Result
{
	int status = -1;
	std::string out, err;
};

inline std::string Slurp(const std::string &path)
{
	std::ifstream in(path, std::ios::binary);
	return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

/* In a child about to run the host: SIGINT, SIGTERM and SIGHUP at their defaults and unblocked, so
   that a test signalling the host sees what it was written for even where the test program itself
   was started with some ignored (a background job of a non-interactive shell, nohup); then `ignored`
   ignored (0: none), as such a start leaves it. */
inline void EndSignalsAtStart(int ignored = 0)
{
	sigset_t set;
	sigemptyset(&set);
	for(const int sig : {SIGINT, SIGTERM, SIGHUP})
	{
		::signal(sig, sig == ignored ? SIG_IGN : SIG_DFL);
		sigaddset(&set, sig);
	}
	::sigprocmask(SIG_UNBLOCK, &set, nullptr);
}

// A shell command line started by bash in a child that first runs `prepare` (limits, a system-call
// filter that outlives the exec, signal dispositions); the child's pid, -1 when it could not start.
inline pid_t StartPreparedShell(const std::string &command, const std::function<void(void)> &prepare)
{
	std::fflush(nullptr);
	const pid_t child = ::fork();
	if(0 == child)
	{
		prepare();
		::execl("/bin/bash", "bash", "-c", command.c_str(), static_cast<char *>(nullptr));
		::_exit(127);
	}
	return child;
}

// A shell command line run by bash in a child that first runs `prepare`; its exit status, -1 when
// it did not exit.
inline int RunPreparedShell(const std::string &command, const std::function<void(void)> &prepare)
{
	const pid_t child = StartPreparedShell(command, prepare);
	int raw = 0;
	if(child < 0 || child != ::waitpid(child, &raw, 0))
	{
		return -1;
	}
	return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}

// A shell command line (its host started with `exec`) run by bash in a child that is stopped and
// continued again and again until it ends, as a loaded machine holds a process up: stopped for
// 30 ms and now and then for 150 ms (longer than the most a run catches up), then let run for
// 10 ms. Its exit status; -1 when it did not exit, or was still running after some minutes.
inline int RunStoppedAndContinued(const std::string &command)
{
	const pid_t child = StartPreparedShell(command, []() { EndSignalsAtStart(); });
	if(child < 0)
	{
		return -1;
	}
	int raw = 0;
	for(int i = 0; i < 4000; ++i)
	{
		if(child == ::waitpid(child, &raw, WNOHANG))
		{
			return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
		}
		::kill(child, SIGSTOP);
		::usleep(0 == i % 4 ? 150000 : 30000);
		::kill(child, SIGCONT);
		::usleep(10000);
	}
	::kill(child, SIGKILL);
	::waitpid(child, &raw, 0);
	return -1;
}

class Headless : public ::testing::Test
{
protected:
	std::filesystem::path dir;
	void SetUp() override
	{
		dir = std::filesystem::temp_directory_path() / ("quorlan_headless_" + std::to_string(getpid()));
		std::filesystem::remove_all(dir);
		std::filesystem::create_directories(dir);
	}
	void TearDown() override
	{
		std::error_code ec;
		std::filesystem::remove_all(dir, ec);
	}
	std::string P(const std::string &name) const { return (dir / name).string(); }
	Result Run(const std::string &args)
	{
		Result r;
		const std::string cmd = "'" + kHeadless + "' " + args + " > '" + P("stdout") + "' 2> '" + P("stderr") + "'";
		const int raw = std::system(cmd.c_str());
		r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
		r.out = Slurp(P("stdout"));
		r.err = Slurp(P("stderr"));
		return r;
	}
	// A shell command line run by bash, with a limit on the size of the files it writes when
	// `fileSizeLimit` is not 0 (SIGXFSZ ignored, so a write past it fails as on a full disk); its exit
	// status.
	// With `dataLimit` not 0, the process's data (its heap) is held to that many bytes.
	static int RunShell(const std::string &command, rlim_t fileSizeLimit = 0, rlim_t dataLimit = 0)
	{
		return RunPreparedShell(command, [&]() {
			if(0 != fileSizeLimit)
			{
				const struct rlimit limit = {fileSizeLimit, fileSizeLimit};
				::signal(SIGXFSZ, SIG_IGN);
				(void)::setrlimit(RLIMIT_FSIZE, &limit);
			}
			if(0 != dataLimit)
			{
				const struct rlimit limit = {dataLimit, dataLimit};
				(void)::setrlimit(RLIMIT_DATA, &limit);
			}
		});
	}
	// A blank 1.2 MB floppy image (disk.img) and a ROM folder (rom) whose system ROM
	// (tests/guest/fdc_sector_rom.asm) writes its marker over the first bytes of the disk's sector
	// C0 H0 R1 through drive 0 and reports each controller command on standard output.
	void MakeGuestThatWritesAFloppy(void)
	{
		auto rom = LoadGuestProgram("fdc_sector_rom");
		ASSERT_EQ(262144u, rom.size());
		const std::vector<unsigned char> block = {0, 0, 0, 1, 0x41, 0xFF, 0x03};
		std::copy(block.begin(), block.end(), rom.begin() + 0x38000);
		ASSERT_TRUE(machine_boot::WriteRomFolder(dir / "rom", rom));
		WriteFile("disk.img", kFloppyBytes);
	}
	// A ROM folder (idle) whose system ROM halts with interrupts off: a run's frames take little time.
	void MakeIdleRoms(void)
	{
		std::filesystem::create_directories(dir / "idle");
		WriteFile("idle/FMT_SYS.ROM", 262144, {{0x3FFF0, {0xFA, 0xF4, 0xEB, 0xFD}}});
		WriteFile("idle/FMT_DOS.ROM", 524288);
		WriteFile("idle/FMT_FNT.ROM", 262144);
		WriteFile("idle/FMT_DIC.ROM", 524288);
	}
	std::string GuestArgs(void) const
	{
		return "--system-dir '" + P("rom") + "' --media fdd0='" + P("disk.img") + "' --frames 120";
	}
	// Whether disk.img holds the guest's marker, the rest of it as blank as before.
	bool FloppyHoldsTheGuestsWrite(void) const
	{
		const std::string now = Slurp(P("disk.img"));
		return kFloppyBytes == now.size() && 0 == now.compare(0, kMarker.size(), kMarker) &&
		       std::all_of(now.begin() + static_cast<std::ptrdiff_t>(kMarker.size()), now.end(),
		                   [](char c) { return '\xFF' == c; });
	}
	static constexpr size_t kFloppyBytes = 1261568;
	const std::string kMarker = "WRITTEN BY GUEST";

	void WriteFile(const std::string &name, size_t size, const std::vector<std::pair<size_t, std::vector<uint8_t>>> &patches = {})
	{
		std::vector<uint8_t> bytes(size, 0xFF);
		for(const auto &p : patches)
		{
			std::copy(p.second.begin(), p.second.end(), bytes.begin() + static_cast<std::ptrdiff_t>(p.first));
		}
		std::ofstream(P(name), std::ios::binary).write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
	}
};
} // namespace headless_host
