// A write-back counts as saved only once the volume has said its bytes are on disk: driven as a
// host drives the plug-in, with the flushes of a forked child failing (its system calls alone),
// as on a thin volume whose backing store is full.  Floppy: tests/guest/fdc_sector_rom.asm writes
// its marker over sector C0 H0 R1 of a blank 1.2 MB disk.  Hard disk: tests/guest/scsi_disk_rom.asm
// writes its marker over block 0.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <string>
#include <vector>

#include "HostTestUtil.h"
#include "PluginTableFixture.h"
#include "common/ChildReport.h"
#include "common/GuestPrograms.h"
#include "common/MachineBoot.h"
#include "common/SystemCallFailures.h"
#include "host/PluginAdapter.h"
#include "vm/FMTownsTemplate.h"

namespace
{
const std::string kMarker = "WRITTEN BY GUEST";
constexpr size_t kDiskBytes = 1261568;

std::vector<std::string> logs;

void OnLog(void *, int32_t level, const char *, const char *message)
{
	logs.push_back(std::to_string(level) + " " + message);
}

std::vector<uint8_t> Blank(size_t size, uint8_t fill)
{
	return std::vector<uint8_t>(size, fill);
}
std::vector<uint8_t> Marked(size_t size, uint8_t fill)
{
	auto bytes = Blank(size, fill);
	std::copy(kMarker.begin(), kMarker.end(), bytes.begin());
	return bytes;
}

class SavedMeansFlushed : public PluginTableFixture
{
protected:
	ScratchDir dir{"flushed"};

	void SetUp() override { logs.clear(); }
	// A session on `rom` (the system ROM of a guest program) with the bays mounted by the commands.
	void Start(const std::vector<unsigned char> &rom, const std::vector<std::string> &mounts)
	{
		ASSERT_TRUE(machine_boot::WriteRomFolder(dir.Sub("rom"), rom));
		StartSession(dir.Sub("rom"), dir.Sub("save"), mounts, nullptr, OnLog);
	}
	// Runs the guest to its end; what it printed.
	std::string RunGuest(void)
	{
		testing::internal::CaptureStdout();
		for(int frames = 0; frames < 120 && !Towns().DebugBreakRequested(); ++frames)
		{
			inst->core->stepFrame(inst->session);
		}
		return testing::internal::GetCapturedStdout();
	}
	void Frames(int n)
	{
		for(int i = 0; i < n; ++i)
		{
			inst->core->stepFrame(inst->session);
		}
	}
	void Stop(void) { SlotAt<void (*)(PluginInstance *)>(0x58)(inst); }
	FMTownsWithMediumFidelityCPU &Towns(void) const { return *inst->session->machine; }
	static size_t LogsAt(int level, const std::string &text)
	{
		return (size_t)std::count_if(logs.begin(), logs.end(), [&](const std::string &l) {
			return 0 == l.find(std::to_string(level) + " ") && std::string::npos != l.find(text);
		});
	}
	// The floppy guest, run to its end with a blank disk in fdd0.
	void WriteFloppy(const std::string &image)
	{
		auto rom = LoadGuestProgram("fdc_sector_rom");
		ASSERT_EQ(262144u, rom.size());
		// Head 0, cylinder 0, sector 1, drive 0 in 1.2 MB mode, 1,024 bytes.
		const std::vector<unsigned char> block = {0, 0, 0, 1, 0x41, 0xFF, 0x03};
		std::copy(block.begin(), block.end(), rom.begin() + 0x38000);
		WriteBytes(image, Blank(kDiskBytes, 0xE5));
		Start(rom, {"fdd0|" + image});
		ASSERT_FALSE(HasFatalFailure());
		ASSERT_NE(std::string::npos, RunGuest().find("WRITE 00\n"));
	}
	// The hard-disk guest, run to its end with a blank 1 MB image in hdd0.
	void WriteHardDisk(const std::string &image)
	{
		WriteBytes(image, Blank(1 << 20, 0));
		Start(LoadGuestProgram("scsi_disk_rom"), {"hdd0|" + image});
		ASSERT_FALSE(HasFatalFailure());
		ASSERT_NE(std::string::npos, RunGuest().find("WRITE 00\nVERIFY 00 SAME\n"));
	}
};

// A report's words, one at a time, so that each is taken when its step has run.
void AddWord(std::string &out, const std::string &word)
{
	out += (out.empty() ? "" : " ") + word;
}

// The modification time of a file, to be put back after its bytes are changed under the session.
struct timespec MTime(const std::string &path)
{
	struct stat st = {};
	::stat(path.c_str(), &st);
	return st.st_mtim;
}
} // namespace

/* A floppy write-back whose flush fails (the copy's for lack of room, then the write in place's)
   has saved nothing, although the file reads back the guest's writes: the writes stay pending,
   and the next write-back writes and flushes the whole image again, even where the file reads the
   same as the image (here made to read old bytes, as once the volume drops the unflushed pages).
   At stop a last try whose flush fails is the loss line. */
TEST_F(SavedMeansFlushed, AFloppyWriteBackWhoseFlushFailedIsWrittenAgain)
{
	for(const bool atStop : {false, true})
	{
		SCOPED_TRACE(atStop ? "stop's last try" : "the next write-back");
		const std::string image = dir.Sub(atStop ? "stop.img" : "next.img");
		WriteFloppy(image);
		ASSERT_FALSE(HasFatalFailure());
		const std::string report = ReportOfChild([&]() {
			static std::atomic<bool> failing{true};
			if(!FailSystemCallsWhile({{__NR_fsync, ENOSPC}, {__NR_fdatasync, ENOSPC}}, failing))
			{
				return std::string("no seccomp filter");
			}
			logs.clear();
			testing::internal::CaptureStdout();
			Frames(70);
			std::string out;
			AddWord(out, std::to_string(LogsAt(3, "Floppy image not written back: cannot write " + image)));
			AddWord(out, std::to_string(LogsAt(3, "not known to be on disk")));
			AddWord(out, Towns().fdc.imgFile[0].img.AnyDiskModified() ? "pending" : "saved");
			if(atStop)
			{
				Stop();
				AddWord(out, std::to_string(LogsAt(3, "Floppy image not written back at stop: cannot write " + image)));
			}
			else
			{
				// The volume lost what it never flushed; the file's size and time are as they were.
				const struct timespec times[2] = {{0, UTIME_OMIT}, MTime(image)};
				WriteBytes(image, Blank(kDiskBytes, 0xE5));
				::utimensat(AT_FDCWD, image.c_str(), times, 0);
				failing = false;
				Frames(60);
				AddWord(out, Towns().fdc.imgFile[0].img.AnyDiskModified() ? "pending" : "saved");
				AddWord(out, Marked(kDiskBytes, 0xE5) == ReadBytes(image) ? "marked" : "blank");
			}
			testing::internal::GetCapturedStdout();
			return out;
		});
		if("no seccomp filter" == report)
		{
			GTEST_SKIP() << "no system-call listener can be installed here";
		}
		EXPECT_EQ(atStop ? "1 1 pending 1" : "1 1 pending saved marked", report);
		Destroy();
	}
}

/* The hard disk's block writes are flushed when it leaves its bay (an eject, a mount over it) and
   at stop; a flush that fails is the level-3 loss line, told inside that call and once per reason,
   and the eject or the mount still happens (the target then holds the new image, or none). */
TEST_F(SavedMeansFlushed, AHardDiskWhoseFlushFailsIsToldInsideTheCall)
{
	enum class When
	{
		Eject,
		MountOver,
		Stop,
	};
	const struct
	{
		When when;
		const char *name;
		const char *report; // what the call answered, its lines, the target's image; the lines after
	} cases[] = {
	    {When::Eject, "eject", "0 1 - 1"},
	    {When::MountOver, "mount over", "0 1 other.hd 1"},
	    {When::Stop, "stop and stop again", "- 1 eject.hd 1"},
	};
	for(const auto &c : cases)
	{
		SCOPED_TRACE(c.name);
		const std::string image = dir.Sub("eject.hd"), other = dir.Sub("other.hd");
		WriteHardDisk(image);
		ASSERT_FALSE(HasFatalFailure());
		WriteBytes(other, Blank(1 << 20, 0));
		const std::string line = "SCSI hard disk write failed: " + image + ": the flush of the guest's writes failed: Input/output error";
		const std::string report = ReportOfChild([&]() {
			if(!FailSystemCalls({{__NR_fsync, EIO}, {__NR_fdatasync, EIO}}))
			{
				return std::string("no seccomp filter");
			}
			logs.clear();
			testing::internal::CaptureStdout();
			std::string out;
			switch(c.when)
			{
			case When::Eject: AddWord(out, std::to_string(Command("emu.media.eject", "hdd0"))); break;
			case When::MountOver: AddWord(out, std::to_string(Command("emu.media.mount", "hdd0|" + other))); break;
			case When::Stop:
				Stop();
				AddWord(out, "-");
				break;
			}
			AddWord(out, std::to_string(LogsAt(3, line)));
			const std::string &held = Towns().scsi.state.targets[0].imageFName;
			AddWord(out, held.empty() ? "-" : held.substr(held.rfind('/') + 1));
			Stop();
			testing::internal::GetCapturedStdout();
			AddWord(out, std::to_string(LogsAt(3, line)));
			return out;
		});
		if("no seccomp filter" == report)
		{
			GTEST_SKIP() << "no system-call filter can be installed here";
		}
		EXPECT_EQ(c.report, report);
		Destroy();
	}
}
