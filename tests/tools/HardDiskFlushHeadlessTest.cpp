// A hard disk whose writes the volume cannot flush, as a script runs fmtowns-headless: the guest
// (tests/guest/scsi_disk_rom.asm) writes block 0 and reads it back the same, but the flush at
// stop fails (every flush of the run fails, as on a thin volume whose backing store is full), so
// the run has lost the guest's writes: the level-3 line, and exit status 1.  The same run with
// flushes that work exits with 0.
#include <gtest/gtest.h>

#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/GuestPrograms.h"
#include "common/MachineBoot.h"
#include "common/SystemCallFailures.h"
#include "HeadlessHost.h"

namespace
{
using headless_host::Slurp;

// The exit status of a bash command line whose flushes all fail with EIO when `failFlushes` (the
// filter outlives the exec); -1 when it did not exit, 125 when no filter could be installed.
int RunShell(const std::string &command, bool failFlushes)
{
	return headless_host::RunPreparedShell(command, [&]() {
		if(failFlushes && !FailSystemCalls({{__NR_fsync, EIO}, {__NR_fdatasync, EIO}}))
		{
			::_exit(125);
		}
	});
}
} // namespace

TEST(HardDiskFlushHeadless, AFailedFlushOfTheHardDiskExitsWithOne)
{
	const auto dir = std::filesystem::temp_directory_path() / ("quorlan_hdflush_" + std::to_string(::getpid()));
	std::filesystem::remove_all(dir);
	std::filesystem::create_directories(dir);
	const std::string image = (dir / "hd.img").string();
	ASSERT_TRUE(machine_boot::WriteRomFolder(dir / "rom", LoadGuestProgram("scsi_disk_rom")));
	const std::string command = "'" QUORLAN_BINARY_DIR "/tools/headless/fmtowns-headless' --system-dir '" +
	                            (dir / "rom").string() + "' --media hdd0='" + image + "' --frames 120 --quiet > '" +
	                            (dir / "out").string() + "' 2> '" + (dir / "err").string() + "'";
	for(const bool failFlushes : {true, false})
	{
		SCOPED_TRACE(failFlushes ? "flushes fail" : "flushes work");
		std::ofstream(image, std::ios::binary).write(std::string(1 << 20, '\0').data(), 1 << 20);
		const int status = RunShell(command, failFlushes);
		if(125 == status)
		{
			GTEST_SKIP() << "no system-call filter can be installed here";
		}
		const std::string err = Slurp((dir / "err").string());
		EXPECT_EQ(failFlushes ? 1 : 0, status) << err;
		EXPECT_NE(std::string::npos, Slurp((dir / "out").string()).find("WRITE 00\nVERIFY 00 SAME\n"));
		const std::string line = "[log 3] quorlan: SCSI hard disk write failed: " + image +
		                         ": the flush of the guest's writes failed: Input/output error\n";
		const size_t at = err.find(line);
		EXPECT_EQ(failFlushes, std::string::npos != at) << err;
		EXPECT_TRUE(std::string::npos == at || std::string::npos == err.find(line, at + 1)) << "told once: " << err;
	}
	std::error_code ec;
	std::filesystem::remove_all(dir, ec);
}
