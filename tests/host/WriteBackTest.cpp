// Where the guest's floppy writes end up, driven the way a host drives the plug-in: the string
// commands mount, eject, write-protect and load states, the log callback and the media-state
// event are recorded.  A system ROM of our own (tests/guest/fdc_sector_rom.asm) writes its marker
// over the first bytes of sector C0 H0 R1 of a 1.2 MB disk by DMA, through drive 0 or drive 1.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "HostTestUtil.h"
#include "PluginTableFixture.h"
#include "common/CdFixtures.h"
#include "common/Descriptors.h"
#include "common/GuestPrograms.h"
#include "common/MachineBoot.h"
#include "common/SystemCallFailures.h"
#include "foundation/util/ReplaceFile.h"
#include "foundation/util/HeldImageFile.h"
#include "host/PluginAdapter.h"
#include "storage/FloppyImage.h"
#include "vm/FMTownsTemplate.h"

namespace fs = std::filesystem;

namespace
{
const std::string kMarker = "WRITTEN BY GUEST";
constexpr size_t kDiskBytes = 1261568;

std::vector<std::string> events, logs;

void OnEvent(void *, const char *name, const char *json)
{
	events.push_back(std::string(name) + " " + json);
}
void OnLog(void *, int32_t level, const char *, const char *message)
{
	logs.push_back(std::to_string(level) + " " + message);
}

std::vector<uint8_t> Blank(void)
{
	return std::vector<uint8_t>(kDiskBytes, 0xE5);
}
// The blank disk with the guest's marker over its first sector.
std::vector<uint8_t> Marked(void)
{
	auto bytes = Blank();
	std::copy(kMarker.begin(), kMarker.end(), bytes.begin());
	return bytes;
}

// A modification time the session's own writes cannot give by chance, as touch, a backup or a
// sync tool sets it.
void TouchLater(const std::string &path)
{
	struct stat st = {};
	ASSERT_EQ(0, ::stat(path.c_str(), &st)) << path;
	struct timespec times[2] = {{0, UTIME_OMIT}, {st.st_mtim.tv_sec + 5, 0}};
	ASSERT_EQ(0, ::utimensat(AT_FDCWD, path.c_str(), times, 0)) << path;
}

// True when another holder could take the file's write lock now: nothing here holds it.
bool LockIsFree(const std::string &path)
{
	HeldImageFile probe;
	std::string error;
	return probe.Open(path, true, error) && probe.Writable();
}

struct stat Stat(const std::string &path)
{
	struct stat st = {};
	EXPECT_EQ(0, ::lstat(path.c_str(), &st)) << path;
	return st;
}

// A file-size limit for the life of the object: writes beyond it fail as on a full disk
// (SIGXFSZ ignored, so the write answers EFBIG).
class FileSizeLimit
{
public:
	explicit FileSizeLimit(rlim_t bytes)
	{
		EXPECT_EQ(0, ::getrlimit(RLIMIT_FSIZE, &old));
		oldHandler = ::signal(SIGXFSZ, SIG_IGN);
		struct rlimit low = old;
		low.rlim_cur = bytes;
		EXPECT_EQ(0, ::setrlimit(RLIMIT_FSIZE, &low));
	}
	~FileSizeLimit()
	{
		EXPECT_EQ(0, ::setrlimit(RLIMIT_FSIZE, &old));
		::signal(SIGXFSZ, oldHandler);
	}
	FileSizeLimit(const FileSizeLimit &) = delete;
	FileSizeLimit &operator=(const FileSizeLimit &) = delete;

private:
	struct rlimit old = {};
	sighandler_t oldHandler = nullptr;
};

std::vector<std::string> Names(const fs::path &dir)
{
	std::vector<std::string> out;
	for(const auto &e : fs::directory_iterator(dir))
	{
		out.push_back(e.path().filename().string());
	}
	std::sort(out.begin(), out.end());
	return out;
}

class WriteBack : public PluginTableFixture
{
protected:
	ScratchDir dir{"writeback"};
	std::string romDir;

	void SetUp() override
	{
		events.clear();
		logs.clear();
		romDir = dir.Sub("rom");
		for(const int drive : {0, 1})
		{
			// Head 0, cylinder 0, sector 1, drive 0 or 1 in 1.2 MB mode, 1,024 bytes.
			auto rom = LoadGuestProgram("fdc_sector_rom");
			ASSERT_EQ(262144u, rom.size());
			const std::vector<unsigned char> block = {0, 0, 0, 1, (unsigned char)(0x40 | (1 << drive)), 0xFF, 0x03};
			std::copy(block.begin(), block.end(), rom.begin() + 0x38000);
			ASSERT_TRUE(machine_boot::WriteRomFolder(romDir + std::to_string(drive), rom));
		}
	}
	// A session whose guest writes through the given drive, its bays mounted by the commands.
	void Start(const std::vector<std::string> &mounts, int guestDrive = 0)
	{
		StartWithRoms(romDir + std::to_string(guestDrive), mounts);
	}
	void StartWithRoms(const std::string &roms, const std::vector<std::string> &mounts)
	{
		StartSession(roms, dir.Sub("save"), mounts, OnEvent, OnLog);
	}
	// The string command's state load, with what the machine prints while it loads kept out.
	int32_t LoadState(const std::string &path)
	{
		testing::internal::CaptureStdout();
		const int32_t result = Command("emu.state.load", path);
		testing::internal::GetCapturedStdout();
		return result;
	}
	// Runs the guest to its end; its report of each controller command.
	std::string RunGuest(void)
	{
		testing::internal::CaptureStdout();
		for(int frames = 0; frames < 120 && !Towns().DebugBreakRequested(); ++frames)
		{
			inst->core->stepFrame(S());
		}
		const std::string out = testing::internal::GetCapturedStdout();
		EXPECT_TRUE(Towns().DebugBreakRequested()) << out;
		return out;
	}
	void Frames(int n)
	{
		testing::internal::CaptureStdout();
		for(int i = 0; i < n; ++i)
		{
			inst->core->stepFrame(S());
		}
		testing::internal::GetCapturedStdout();
	}
	void Stop(void)
	{
		testing::internal::CaptureStdout();
		SlotAt<void (*)(PluginInstance *)>(0x58)(inst);
		testing::internal::GetCapturedStdout();
	}
	QuorlanSession *S(void) const { return inst->session; }
	FMTownsWithMediumFidelityCPU &Towns(void) const { return *S()->machine; }
	std::string MediaState(void) const
	{
		char buf[8192];
		EXPECT_LT(0, inst->core->copyMediaStateJson(S(), buf, sizeof(buf)));
		return buf;
	}
	bool BayReadOnly(const std::string &bay) const
	{
		const std::string json = MediaState();
		const size_t at = json.find("\"bay\":\"" + bay + "\"");
		EXPECT_NE(std::string::npos, at) << json;
		return json.find("\"read_only\":true", at) < json.find('}', at);
	}
	// Sector C0 H0 R1 of the disk in memory in drive 0 or 1.
	std::vector<unsigned char> SectorInMemory(int drive)
	{
		const auto *disk = Towns().fdc.DiskOfDrive((unsigned int)drive);
		EXPECT_NE(nullptr, disk);
		const auto *sector = (nullptr == disk ? nullptr : disk->FindSector(0, 0, 1));
		return (nullptr == sector ? std::vector<unsigned char>() : sector->data);
	}
	// The bay's entry of the media state as the host sees it.
	static std::string BayText(const std::string &bay, const std::string &path, bool readOnly, const std::string &kind)
	{
		return "{\"bay\":\"" + bay + "\",\"path\":\"" + path + "\",\"mounted\":" + (path.empty() ? "false" : "true") +
		       ",\"read_only\":" + (readOnly ? "true" : "false") + ",\"led\":false,\"kind\":\"" + kind + "\"}";
	}
	// The media-state events sent since the events were last cleared.
	static std::vector<std::string> MediaEvents(void)
	{
		std::vector<std::string> out;
		for(const auto &e : events)
		{
			if(0 == e.find("emu_media_state "))
			{
				out.push_back(e);
			}
		}
		return out;
	}
	size_t LogsAt(int level, const std::string &text) const
	{
		size_t n = 0;
		for(const auto &l : logs)
		{
			n += (0 == l.find(std::to_string(level) + " ") && std::string::npos != l.find(text) ? 1 : 0);
		}
		return n;
	}
};

std::string Head(const std::vector<unsigned char> &bytes)
{
	return std::string(bytes.begin(), bytes.begin() + (long)std::min<size_t>(bytes.size(), kMarker.size()));
}
} // namespace

// Wherever and however the user keeps the image, the guest's sector reaches that very file, and
// its mode, owner, links and the names around it stay as they were.
TEST_F(WriteBack, TheGuestsSectorReachesTheUsersOwnFile)
{
	struct Case
	{
		const char *name;
		mode_t mode;
		// Makes the image's folder ready; returns the path to mount.
		std::string (*setUp)(const std::string &folder);
	} cases[] = {
	    {"plain", 0644, [](const std::string &f) { return f + "/disk.img"; }},
	    {"mode 600", 0600, [](const std::string &f) { return f + "/disk.img"; }},
	    {"symbolic link", 0644,
	     [](const std::string &f) {
		     fs::create_symlink("disk.img", f + "/link.img");
		     return f + "/link.img";
	     }},
	    {"hard link", 0640,
	     [](const std::string &f) {
		     fs::create_hard_link(f + "/disk.img", f + "/other-name.img");
		     return f + "/disk.img";
	     }},
	    {"planted temporary name", 0644,
	     [](const std::string &f) {
		     WriteBytes(f + "/victim", {'V'});
		     fs::create_symlink(f + "/victim", f + "/disk.img.saving");
		     return f + "/disk.img";
	     }},
	};
	for(const auto &c : cases)
	{
		SCOPED_TRACE(c.name);
		const std::string folder = dir.Sub(std::string("case_") + c.name);
		const std::string real = folder + "/disk.img";
		WriteBytes(real, Blank());
		ASSERT_EQ(0, ::chmod(real.c_str(), c.mode));
		if(0 == ::geteuid())
		{
			// Another owner and group than the writer's: a copy renamed over the image must get them.
			ASSERT_EQ(0, ::chown(real.c_str(), 65533, 65533));
			ASSERT_EQ(0, ::chmod(real.c_str(), c.mode));
		}
		const std::string mounted = c.setUp(folder);
		const auto namesBefore = Names(folder);
		const struct stat before = Stat(real);

		Start({"fdd0|" + mounted});
		EXPECT_FALSE(BayReadOnly("fdd0"));
		EXPECT_NE(std::string::npos, RunGuest().find("WRITE 00\nVERIFY 00\nSAME\n"));
		Stop();
		EXPECT_EQ("", LastError());

		EXPECT_EQ(Marked(), ReadBytes(real));
		const struct stat after = Stat(real);
		EXPECT_TRUE(S_ISREG(after.st_mode));
		EXPECT_EQ(c.mode, after.st_mode & 07777);
		EXPECT_EQ(before.st_uid, after.st_uid);
		EXPECT_EQ(before.st_gid, after.st_gid);
		EXPECT_EQ(before.st_nlink, after.st_nlink);
		EXPECT_EQ(namesBefore, Names(folder)) << "a name appeared or went";
		if(mounted != real)
		{
			EXPECT_TRUE(S_ISLNK(Stat(mounted).st_mode) || 1 < after.st_nlink);
		}
		if(fs::exists(folder + "/other-name.img"))
		{
			EXPECT_EQ(before.st_ino, after.st_ino);
			EXPECT_EQ(Marked(), ReadBytes(folder + "/other-name.img"));
		}
		if(fs::exists(folder + "/victim"))
		{
			EXPECT_EQ(std::vector<uint8_t>{'V'}, ReadBytes(folder + "/victim"));
			EXPECT_TRUE(S_ISLNK(Stat(folder + "/disk.img.saving").st_mode));
		}
		Destroy();
	}
}

namespace
{
// Standard output closed for the life of the object, as a host started with `>&-` has it, with
// standard input and error open, so that the next file opened would take number 1.  What was
// printed before is flushed first; the stream is put back at the end.
class StandardOutputClosed
{
public:
	StandardOutputClosed()
	{
		std::fflush(stdout);
		for(const int low : {0, 2})
		{
			if(-1 == ::fcntl(low, F_GETFD))
			{
				opened.push_back(::open("/dev/null", O_RDWR));
			}
		}
		saved = ::fcntl(1, F_DUPFD_CLOEXEC, 3);
		EXPECT_LE(3, saved);
		EXPECT_EQ(0, ::close(1));
	}
	~StandardOutputClosed()
	{
		std::clearerr(stdout);
		EXPECT_EQ(1, ::dup2(saved, 1));
		::close(saved);
		for(const int fd : opened)
		{
			::close(fd);
		}
	}
	StandardOutputClosed(const StandardOutputClosed &) = delete;
	StandardOutputClosed &operator=(const StandardOutputClosed &) = delete;

private:
	int saved = -1;
	std::vector<int> opened;
};
} // namespace

// A host that closes its standard output after the start (one closed before is given /dev/null)
// gives number 1 to the next file opened.  No file of the plug-in takes it (the image's copy,
// cmos.dat), so what the machine prints meanwhile (the guest's report, the write-back's lines)
// fails and is dropped, and the image holds the guest's bytes and no text.
TEST_F(WriteBack, AClosedStandardOutputTakesNoFile)
{
	const std::string image = dir.Sub("disk.img");
	WriteBytes(image, Blank());
	bool outputStayedClosed = false, guestEnded = false;
	{
		Start({"fdd0|" + image});
		if(HasFatalFailure())
		{
			return;
		}
		const StandardOutputClosed closed;
		outputStayedClosed = (-1 == ::fcntl(1, F_GETFD));
		for(int frames = 0; frames < 120 && !Towns().DebugBreakRequested(); ++frames)
		{
			inst->core->stepFrame(S());
		}
		guestEnded = Towns().DebugBreakRequested();
		SlotAt<void (*)(PluginInstance *)>(0x58)(inst);
		outputStayedClosed = outputStayedClosed && -1 == ::fcntl(1, F_GETFD);
	}
	EXPECT_TRUE(guestEnded);
	EXPECT_TRUE(outputStayedClosed);
	EXPECT_EQ(Marked(), ReadBytes(image));
	EXPECT_EQ(8192u, ReadBytes(dir.Sub("save/cmos.dat")).size());
	EXPECT_EQ("", LastError());
	EXPECT_EQ(0u, LogsAt(3, "")) << testing::PrintToString(logs);
}

// A file nobody may write (mode 0444), or a read-only mount: the guest's writes are refused and
// the file never changes, not even its inode; a D77 disk keeps the write-protect flag in the file,
// so the mount's flag is no change either.
TEST_F(WriteBack, ReadOnlyFilesAndMountsAreNeverWritten)
{
	const std::string image = dir.Sub("disk.img");
	FloppyImageFile d77;
	ASSERT_TRUE(d77.ReadRaw(Blank(), false));
	const auto d77Bytes = d77.WriteD77();
	const std::string d77Path = dir.Sub("disk.d77");
	WriteBytes(d77Path, d77Bytes);
	struct Case
	{
		std::string mount;
		std::string path;
		mode_t mode;
	} cases[] = {
	    {"fdd0|" + image, image, 0444},
	    {"fdd0|ro|" + image, image, 0644},
	    {"fdd0|ro|" + d77Path, d77Path, 0644},
	};
	for(const auto &c : cases)
	{
		SCOPED_TRACE(c.mount);
		WriteBytes(image, Blank());
		ASSERT_EQ(0, ::chmod(c.path.c_str(), c.mode));
		const auto bytes = ReadBytes(c.path);
		const ino_t inode = Stat(c.path).st_ino;
		logs.clear();
		Start({c.mount});
		EXPECT_TRUE(BayReadOnly("fdd0"));
		EXPECT_EQ(0444 == c.mode ? 1u : 0u, LogsAt(2, "fdd0 mounted read-only")) << testing::PrintToString(logs);
		EXPECT_NE(std::string::npos, RunGuest().find("WRITE 40\n"));
		Frames(70);
		Stop();
		EXPECT_EQ(bytes, ReadBytes(c.path));
		EXPECT_EQ(inode, Stat(c.path).st_ino);
		EXPECT_EQ(c.mode, Stat(c.path).st_mode & 07777);
		EXPECT_EQ(0u, LogsAt(3, "")) << testing::PrintToString(logs);
		Destroy();
		ASSERT_EQ(0, ::chmod(c.path.c_str(), 0644));
	}

	// Writable: the D77 flag switched on and off again is no change to write.
	const ino_t inode = Stat(d77Path).st_ino;
	Start({"fdd0|" + d77Path});
	ASSERT_EQ(0, Command("emu.media.write_protect", "fdd0|1"));
	EXPECT_TRUE(BayReadOnly("fdd0"));
	ASSERT_EQ(0, Command("emu.media.write_protect", "fdd0|0"));
	EXPECT_FALSE(BayReadOnly("fdd0"));
	Stop();
	EXPECT_EQ(d77Bytes, ReadBytes(d77Path));
	EXPECT_EQ(inode, Stat(d77Path).st_ino);
}

// Lifting the write-protect switch of a disk whose writes would not reach its file makes it
// writable for real, with the checks of a writable mount: the bay says so, the guest's sector
// reaches the file, and the file counts as mounted writable in this session (a state load puts
// it back writable).  Where that cannot be, the command fails with the reason and the disk stays
// protected for the guest and in the bay.
TEST_F(WriteBack, LiftingTheSwitchWritesTheFileOrIsRefused)
{
	const std::string image = dir.Sub("disk.img"), state = dir.Sub("state.bin");
	FloppyImageFile d77;
	ASSERT_TRUE(d77.ReadRaw(Blank(), false));
	const std::string d77Path = dir.Sub("disk.d77");
	// The guest's sector as the file holds it now.
	auto fileHead = [](const std::string &path) {
		if(".d77" != path.substr(path.size() - 4))
		{
			return Head(ReadBytes(path));
		}
		FloppyImageFile f;
		f.ReadD77(ReadBytes(path), false);
		const auto *sector = (0 == f.DiskCount() ? nullptr : f.disks[0].FindSector(0, 0, 1));
		return nullptr == sector ? std::string() : Head(sector->data);
	};
	struct Case
	{
		const char *name;
		std::string path;
		std::function<void()> setUp; // a started session, fdd0 protected
		const char *refusal;         // "": lifted
	} cases[] = {
	    {"read-only mount", image, [&] { Start({"fdd0|ro|" + image}); }, ""},
	    {"read-only mount of a D77 file", d77Path, [&] { Start({"fdd0|ro|" + d77Path}); }, ""},
	    {"file nobody may write", image,
	     [&] {
		     ASSERT_EQ(0, ::chmod(image.c_str(), 0444));
		     Start({"fdd0|" + image});
	     },
	     "Cannot make the disk in fdd0 writable: "},
	    {"file fdd1 holds writable", image, [&] { Start({"fdd1|" + image, "fdd0|ro|" + image}); },
	     " is held writable by fdd1 of this machine"},
	    {"disk from the state file's own bytes", image,
	     [&] {
		     Start({"fdd0|" + image});
		     ASSERT_EQ(0, Command("emu.state.save", state)) << LastError();
		     Stop();
		     Destroy();
		     fs::rename(image, image + ".away");
		     Start({});
		     ASSERT_EQ(0, LoadState(state)) << LastError();
		     fs::rename(image + ".away", image);
	     },
	     "mount a file"},
	};
	for(const auto &c : cases)
	{
		SCOPED_TRACE(c.name);
		WriteBytes(image, Blank());
		WriteBytes(d77Path, d77.WriteD77());
		const auto before = ReadBytes(c.path);
		c.setUp();
		ASSERT_FALSE(HasFatalFailure());
		ASSERT_TRUE(BayReadOnly("fdd0"));
		events.clear();
		const bool lift = (0 == c.refusal[0]);
		EXPECT_EQ(lift ? 0 : -1, Command("emu.media.write_protect", "fdd0|0")) << LastError();
		const auto sent = MediaEvents();
		if(lift)
		{
			ASSERT_EQ(1u, sent.size()) << testing::PrintToString(events);
			EXPECT_NE(std::string::npos, sent[0].find(BayText("fdd0", c.path, false, "floppy"))) << sent[0];
			EXPECT_NE(std::string::npos, RunGuest().find("WRITE 00\nVERIFY 00\nSAME\n"));
			// The file now counts as mounted writable here.
			ASSERT_EQ(0, Command("emu.state.save", state)) << LastError();
			testing::internal::CaptureStdout();
			ASSERT_EQ(0, Command("emu.media.eject", "fdd0")) << LastError();
			testing::internal::GetCapturedStdout();
			EXPECT_EQ(kMarker, fileHead(c.path));
			ASSERT_EQ(0, LoadState(state)) << LastError();
			EXPECT_FALSE(BayReadOnly("fdd0"));
		}
		else
		{
			EXPECT_NE(std::string::npos, LastError().find(c.refusal)) << LastError();
			EXPECT_TRUE(sent.empty()) << testing::PrintToString(events);
			EXPECT_TRUE(BayReadOnly("fdd0"));
			EXPECT_NE(std::string::npos, RunGuest().find("WRITE 40\n"));
		}
		Stop();
		ASSERT_EQ(0, ::chmod(image.c_str(), 0644));
		if(lift)
		{
			EXPECT_EQ(kMarker, fileHead(c.path));
		}
		else
		{
			EXPECT_EQ(before, ReadBytes(c.path));
		}
		Destroy();
	}
}

// A CD is read-only and so is a hard disk mounted read-only: turning the switch off fails and
// the media state goes on saying read-only.
TEST_F(WriteBack, ReadOnlyCdAndHardDiskRefuseTheSwitch)
{
	const std::string disk = dir.Sub("hd.img");
	WriteBytes(disk, std::vector<uint8_t>(65536, 0));
	Start({"hdd0|ro|" + disk});
	EXPECT_EQ(-1, Command("emu.media.write_protect", "cd0|0"));
	EXPECT_EQ("cd0 is read-only.", LastError());
	EXPECT_TRUE(BayReadOnly("cd0"));
	EXPECT_EQ(-1, Command("emu.media.write_protect", "hdd0|0"));
	EXPECT_EQ("hdd0 is mounted read-only.", LastError());
	EXPECT_TRUE(BayReadOnly("hdd0"));
	EXPECT_TRUE(Towns().scsi.state.targets[0].readOnly);
	EXPECT_EQ(0, Command("emu.media.write_protect", "cd0|1"));
	EXPECT_EQ(0, Command("emu.media.write_protect", "hdd0|1"));

	// Writable again only through a writable mount.
	ASSERT_EQ(0, Command("emu.media.mount", "hdd0|" + disk));
	EXPECT_FALSE(BayReadOnly("hdd0"));
	EXPECT_EQ(0, Command("emu.media.write_protect", "hdd0|1"));
	EXPECT_EQ(0, Command("emu.media.write_protect", "hdd0|0"));
	EXPECT_FALSE(Towns().scsi.state.targets[0].readOnly);
}

// The same file in both floppy bays (under another name): the second bay is read-only and says
// why, so one copy alone writes the file.
TEST_F(WriteBack, SameImageInTwoBaysMountsTheSecondReadOnly)
{
	const std::string image = dir.Sub("disk.img");
	WriteBytes(image, Blank());
	fs::create_symlink(image, dir.Sub("alias.img"));
	for(const int guestDrive : {0, 1})
	{
		SCOPED_TRACE(guestDrive);
		WriteBytes(image, Blank());
		logs.clear();
		Start({"fdd0|" + image, "fdd1|" + dir.Str() + "/./alias.img"}, guestDrive);
		// Start mounts the bays in no set order: whichever came second is the read-only one.
		const int writable = (BayReadOnly("fdd0") ? 1 : 0);
		const std::string bays[2] = {"fdd0", "fdd1"};
		EXPECT_FALSE(BayReadOnly(bays[writable]));
		EXPECT_TRUE(BayReadOnly(bays[1 - writable]));
		EXPECT_EQ(1u, LogsAt(2, bays[1 - writable] + " mounted read-only: ")) << testing::PrintToString(logs);
		EXPECT_EQ(1u, LogsAt(2, " is held writable by " + bays[writable] + " of this machine")) << testing::PrintToString(logs);
		const std::string out = RunGuest();
		Stop();
		if(writable == guestDrive)
		{
			EXPECT_NE(std::string::npos, out.find("WRITE 00\n")) << out;
			EXPECT_EQ(Marked(), ReadBytes(image));
		}
		else
		{
			EXPECT_NE(std::string::npos, out.find("WRITE 40\n")) << out;
			EXPECT_EQ(Blank(), ReadBytes(image));
		}
		Destroy();
	}
}

// A write-back that fails (the disk full: a file-size limit below the image's size fails the
// writes the same way) leaves the file as it was and no stray file, tells the host once at
// error level and in the last error, keeps the data, and succeeds at a later write-back.  At
// stop, the last try, the failure is told with the writes it drops, and a stopped machine
// writes nothing after.
TEST_F(WriteBack, FailedWriteBackIsToldKeptAndRetried)
{
	const std::string folder = dir.Sub("full");
	const std::string image = folder + "/disk.img";
	WriteBytes(image, Blank());
	struct rlimit old;
	ASSERT_EQ(0, ::getrlimit(RLIMIT_FSIZE, &old));
	const auto oldHandler = ::signal(SIGXFSZ, SIG_IGN);
	auto limit = [&old](rlim_t bytes) {
		struct rlimit l = old;
		l.rlim_cur = bytes;
		ASSERT_EQ(0, ::setrlimit(RLIMIT_FSIZE, &l));
	};

	for(const bool atStop : {false, true})
	{
		SCOPED_TRACE(atStop ? "at stop" : "while running");
		WriteBytes(image, Blank());
		logs.clear();
		Start({"fdd0|" + image});
		ASSERT_NE(std::string::npos, RunGuest().find("WRITE 00\n"));
		limit(65536);
		if(atStop)
		{
			Stop();
			Stop();
		}
		else
		{
			Frames(130);
		}
		limit(old.rlim_cur);
		EXPECT_EQ(Blank(), ReadBytes(image));
		EXPECT_EQ(std::vector<std::string>{"disk.img"}, Names(folder));
		EXPECT_EQ(1u, LogsAt(3, std::string("Floppy image not written back") + (atStop ? " at stop" : "") + ": cannot write " + image))
		    << testing::PrintToString(logs);
		const std::string outcome = (atStop ? "the guest's unsaved writes to " + image + " are dropped"
		                                    : "the guest's writes stay in memory for the next write-back");
		EXPECT_EQ(1u, LogsAt(3, outcome)) << testing::PrintToString(logs);
		EXPECT_EQ(0u, LogsAt(3, "kept in memory")) << testing::PrintToString(logs);
		EXPECT_NE(std::string::npos, LastError().find("Floppy image not written back")) << LastError();
		// The last try at stop drops what it could not write; while running the data stays.
		EXPECT_EQ(!atStop, Towns().fdc.imgFile[0].img.AnyDiskModified());

		if(!atStop)
		{
			Frames(70);
			EXPECT_EQ(Marked(), ReadBytes(image));
		}
		Stop();
		EXPECT_EQ(atStop ? Blank() : Marked(), ReadBytes(image));
		EXPECT_FALSE(Towns().fdc.imgFile[0].img.AnyDiskModified());
		Destroy();
	}

	// A folder that takes no new file: the image itself may be written, so it is, in place.
	WriteBytes(image, Blank());
	logs.clear();
	Start({"fdd0|" + image});
	ASSERT_NE(std::string::npos, RunGuest().find("WRITE 00\n"));
	ASSERT_EQ(0, ::chmod(folder.c_str(), 0555));
	Stop();
	ASSERT_EQ(0, ::chmod(folder.c_str(), 0755));
	EXPECT_EQ(std::vector<std::string>{"disk.img"}, Names(folder));
	EXPECT_EQ(Marked(), ReadBytes(image));
	EXPECT_EQ(0u, LogsAt(3, "Floppy image not written back")) << testing::PrintToString(logs);
	::signal(SIGXFSZ, oldHandler);
}

// A write in place that stops part-way (a hard-linked image, whose only route is in place; a
// file-size limit stops the overwrite after its first 64 KiB, as a quota would): of the guest's
// writes to cylinders 0 and 76 the file gets the first only, and every later text says what it
// holds: the periodic write-back, the refused eject, the refused state load, then the second
// eject or the stop that gives the writes up.  Until then they stay in memory, and once the room
// is back the next write-back completes the image.
TEST_F(WriteBack, AWriteInPlaceThatStopsPartWayIsToldByEveryLaterText)
{
	const std::string folder = dir.Sub("torn");
	const std::string image = folder + "/disk.img", state = dir.Sub("torn-state.bin");
	constexpr size_t kCylinder76 = 76 * 2 * 8 * 1024;
	const std::vector<unsigned char> late(1024, 0x76);
	auto expectTorn = [&]() {
		const auto now = ReadBytes(image);
		ASSERT_EQ(kDiskBytes, now.size());
		EXPECT_EQ(kMarker, Head(now));
		EXPECT_TRUE(std::all_of(now.begin() + kCylinder76, now.begin() + kCylinder76 + 1024,
		                        [](uint8_t b) { return 0xE5 == b; }));
	};
	const std::string part = "in place: File too large; it holds part of the new contents, the rest of it old";
	const std::string given = "the guest's writes to " + image + " kept in memory";
	const std::string holds = image + " holds part of them, the rest of it the old image";
	for(const std::string ending : {"second eject", "room made", "stop"})
	{
		SCOPED_TRACE(ending);
		WriteBytes(image, Blank());
		fs::remove(folder + "/other-name.img");
		fs::create_hard_link(image, folder + "/other-name.img");
		Start({"fdd0|" + image});
		ASSERT_EQ(0, Command("emu.state.save", state)) << LastError();
		ASSERT_NE(std::string::npos, RunGuest().find("WRITE 00\n"));
		ASSERT_TRUE(Towns().fdc.imgFile[0].WriteSector(0, 76, 0, 1, 1024, late.data()));
		logs.clear();
		auto limit = std::make_unique<FileSizeLimit>(65536);
		Frames(70);
		EXPECT_EQ(1u, LogsAt(3, part + "; the guest's writes stay in memory for the next write-back"))
		    << testing::PrintToString(logs);
		expectTorn();
		if("stop" == ending)
		{
			Stop();
			limit.reset();
			EXPECT_EQ(1u, LogsAt(3, part + "; " + given + " are dropped; " + holds)) << testing::PrintToString(logs);
			expectTorn();
			Destroy();
			continue;
		}
		testing::internal::CaptureStdout();
		EXPECT_EQ(-1, Command("emu.media.eject", "fdd0"));
		testing::internal::GetCapturedStdout();
		EXPECT_NE(std::string::npos, LastError().find(part)) << LastError();
		EXPECT_EQ(-1, LoadState(state));
		EXPECT_NE(std::string::npos, LastError().find(part + "; eject fdd0 once more")) << LastError();
		expectTorn();
		EXPECT_TRUE(Towns().fdc.imgFile[0].img.AnyDiskModified());
		if("room made" == ending)
		{
			limit.reset();
			Frames(70);
			auto whole = Marked();
			std::copy(late.begin(), late.end(), whole.begin() + kCylinder76);
			EXPECT_EQ(whole, ReadBytes(image));
			Stop();
			Destroy();
			continue;
		}
		testing::internal::CaptureStdout();
		EXPECT_EQ(0, Command("emu.media.eject", "fdd0")) << LastError();
		testing::internal::GetCapturedStdout();
		limit.reset();
		EXPECT_EQ(1u, LogsAt(3, "Ejected at the second eject of fdd0: " + given + " were dropped; " + holds + " (cannot write " +
		                            image + " in place: File too large"))
		    << testing::PrintToString(logs);
		expectTorn();
		Stop();
		Destroy();
	}
}

// State files and cmos.dat go the same way: a save that cannot be completed (the disk full)
// leaves the previous file whole and says why.
TEST_F(WriteBack, FailedStateAndCmosSavesKeepTheOldFiles)
{
	Start({});
	const std::string state = dir.Sub("state.bin"), cmos = dir.Sub("save/cmos.dat");
	ASSERT_EQ(0, Command("emu.state.save", state)) << LastError();
	Stop();
	const auto goodState = ReadBytes(state), goodCmos = ReadBytes(cmos);
	ASSERT_LT(8192u, goodState.size());
	ASSERT_EQ(8192u, goodCmos.size());
	Destroy();

	Start({});
	Towns().physMem.state.cmosRam[0x100] ^= 0xFF;
	int32_t saved;
	std::string saveError;
	{
		const FileSizeLimit limit(4096);
		saved = Command("emu.state.save", state);
		saveError = LastError();
		Stop();
	}

	EXPECT_EQ(-1, saved);
	EXPECT_NE(std::string::npos, saveError.find("File too large")) << saveError;
	EXPECT_EQ(goodState, ReadBytes(state));
	EXPECT_EQ(goodCmos, ReadBytes(cmos));
	EXPECT_EQ(1u, LogsAt(3, "CMOS RAM not saved: cannot write " + cmos)) << testing::PrintToString(logs);
	EXPECT_EQ((std::vector<std::string>{"cmos.dat"}), Names(dir.Sub("save")));
	for(const auto &name : Names(dir.path))
	{
		EXPECT_TRUE("state.bin" == name || std::string::npos == name.find("state.bin")) << name;
	}
}

// Eject writes the disk back before it returns; the host may then delete the file for good, and
// its space comes back at the next periodic write-back, long before stop.  A new time on the image before the first write-back (touch, a
// sync tool) is no change.
TEST_F(WriteBack, EjectWritesBackAndThenNeverAgain)
{
	const std::string image = dir.Sub("disk.img");
	WriteBytes(image, Blank());
	Start({"fdd0|" + image});
	TouchLater(image);
	ASSERT_NE(std::string::npos, RunGuest().find("WRITE 00\n"));
	testing::internal::CaptureStdout();
	ASSERT_EQ(0, Command("emu.media.eject", "fdd0"));
	testing::internal::GetCapturedStdout();
	EXPECT_EQ(Marked(), ReadBytes(image));
	fs::remove(image);
	EXPECT_TRUE(descriptors::OpenHere(image)); // still one of the last files out
	Frames(70);
	EXPECT_FALSE(descriptors::OpenHere(image));
	Stop();
	Destroy();
	for(const auto &name : Names(dir.path))
	{
		EXPECT_EQ(std::string::npos, name.find("disk.img")) << name;
	}
}

namespace
{
// From the instant before the rename on, no file may be removed, as where the old one turns out busy.
void NoRemovalFromTheRename(const std::string &)
{
	(void)FailSystemCalls({{__NR_unlink, EIO}, {__NR_unlinkat, EIO}});
}
} // namespace

// An eject whose write-back leaves the old image behind (it could not be removed once the new one
// took its name) logs at level 2 where it lies.  In a child, whose calls alone fail.
TEST_F(WriteBack, AnOldImageLeftBehindIsLogged)
{
	const std::string folder = dir.Sub("leftover");
	const std::string image = folder + "/disk.img";
	WriteBytes(image, Blank());
	Start({"fdd0|" + image});
	ASSERT_NE(std::string::npos, RunGuest().find("WRITE 00\n"));
	const pid_t pid = ::fork();
	if(0 == pid)
	{
		SetReplaceFileBeforeRenameHook(NoRemovalFromTheRename);
		logs.clear();
		testing::internal::CaptureStdout();
		const bool ejected = (0 == Command("emu.media.eject", "fdd0"));
		testing::internal::GetCapturedStdout();
		const bool told = (1u == LogsAt(2, image + " was saved, but its old file could not be removed (Input/output error): "
		                                   "it lies whole at " + image + "."));
		::_exit(ejected && told ? 0 : 1);
	}
	int status = 0;
	ASSERT_EQ(pid, ::waitpid(pid, &status, 0));
	EXPECT_TRUE(WIFEXITED(status) && 0 == WEXITSTATUS(status)) << "status " << status;
	EXPECT_EQ(Marked(), ReadBytes(image));
	const auto names = Names(folder);
	ASSERT_EQ(2u, names.size()) << testing::PrintToString(names);
	EXPECT_EQ(Blank(), ReadBytes(folder + "/" + (names[0] == "disk.img" ? names[1] : names[0])));
	Destroy();
}

// Stop lets go of every file that has left its drive, and a stopped machine keeps none that
// leaves a drive later (an eject, a mount over it), so that the volume may be unmounted; the disk
// still in a drive stays open.
TEST_F(WriteBack, AStoppedMachineKeepsNoFileThatLeftItsDrive)
{
	const std::string a = dir.Sub("a.img"), b = dir.Sub("b.img"), c = dir.Sub("c.img"), d = dir.Sub("d.img");
	for(const auto &file : {a, b, c, d})
	{
		WriteBytes(file, Blank());
	}
	Start({"fdd0|" + a});
	testing::internal::CaptureStdout();
	ASSERT_EQ(0, Command("emu.media.eject", "fdd0"));
	testing::internal::GetCapturedStdout();
	EXPECT_TRUE(descriptors::OpenHere(a));
	Stop();
	EXPECT_FALSE(descriptors::OpenHere(a));
	testing::internal::CaptureStdout();
	ASSERT_EQ(0, Command("emu.media.mount", "fdd0|" + b));
	ASSERT_EQ(0, Command("emu.media.eject", "fdd0"));
	ASSERT_EQ(0, Command("emu.media.mount", "fdd1|" + c));
	ASSERT_EQ(0, Command("emu.media.mount", "fdd1|" + d));
	testing::internal::GetCapturedStdout();
	EXPECT_FALSE(descriptors::OpenHere(b));
	EXPECT_FALSE(descriptors::OpenHere(c));
	EXPECT_TRUE(descriptors::OpenHere(d));
}

// A refused mount puts the old disk back in its bay: it has not left its drive, so the machine
// forgets none of the last 16 files out, and a state saved while the oldest was in still brings
// it back writable.
TEST_F(WriteBack, RefusedMountForgetsNoEarlierFile)
{
	const std::string state = dir.Sub("state.bin"), inDrive = dir.Sub("in-drive.img"), junk = dir.Sub("junk.d77");
	std::vector<std::string> out;
	for(size_t i = 0; i < DiskDrive::REMEMBERED_FILES; ++i)
	{
		out.push_back(dir.Sub("out" + std::to_string(i) + ".img"));
		WriteBytes(out.back(), Blank());
	}
	WriteBytes(inDrive, Blank());
	WriteBytes(junk, std::vector<uint8_t>(4096, 0x42));
	Start({});
	testing::internal::CaptureStdout();
	for(const auto &file : out)
	{
		ASSERT_EQ(0, Command("emu.media.mount", "fdd1|" + file)) << LastError();
		if(file == out.front())
		{
			ASSERT_EQ(0, Command("emu.state.save", state)) << LastError();
		}
		ASSERT_EQ(0, Command("emu.media.eject", "fdd1")) << LastError();
	}
	ASSERT_EQ(0, Command("emu.media.mount", "fdd0|" + inDrive)) << LastError();
	EXPECT_EQ(-1, Command("emu.media.mount", "fdd0|" + junk));
	testing::internal::GetCapturedStdout();
	EXPECT_NE(std::string::npos, LastError().find("is no floppy image")) << LastError();
	EXPECT_NE(std::string::npos, MediaState().find(BayText("fdd0", inDrive, false, "floppy"))) << MediaState();
	EXPECT_TRUE(descriptors::OpenHere(out.front()));
	ASSERT_EQ(0, LoadState(state)) << LastError();
	EXPECT_FALSE(BayReadOnly("fdd1")) << Towns().fdc.imgFile[1].readOnlyReason;
	Stop();
}

// A state load writes the disks back first, and a refused one leaves every drive as it was.
TEST_F(WriteBack, RefusedStateLoadKeepsTheDrivesAsTheyWere)
{
	const std::string image = dir.Sub("disk.img"), other = dir.Sub("other.img");
	WriteBytes(image, Blank());
	WriteBytes(other, Blank());
	Start({"fdd0|" + image, "fdd1|" + other}, 1);
	const std::string state = dir.Sub("state.bin"), damaged = dir.Sub("damaged.bin");
	ASSERT_EQ(0, Command("emu.state.save", state)) << LastError();

	// The last record one byte short: the records check out, its device refuses it.
	auto bytes = ReadBytes(state);
	size_t pos = 0, last = 0;
	while(pos + 4 <= bytes.size())
	{
		last = pos;
		pos += 4 + (bytes[pos] | (bytes[pos + 1] << 8) | (bytes[pos + 2] << 16) | ((size_t)bytes[pos + 3] << 24));
	}
	const uint32_t cut = (bytes[last] | (bytes[last + 1] << 8) | (bytes[last + 2] << 16)) - 1;
	bytes[last] = (uint8_t)cut;
	bytes[last + 1] = (uint8_t)(cut >> 8);
	bytes[last + 2] = (uint8_t)(cut >> 16);
	bytes[last + 3] = 0;
	bytes.resize(last + 4 + cut);
	WriteBytes(damaged, bytes);

	// The guest writes through fdd1; fdd0 has a change of the host's own not yet written back.
	ASSERT_NE(std::string::npos, RunGuest().find("WRITE 00\nVERIFY 00\nSAME\n"));
	const std::string mine = "HOST CHANGE HERE";
	ASSERT_TRUE(Towns().fdc.imgFile[0].WriteSector(0, 0, 0, 1, (long long)mine.size(),
	                                               reinterpret_cast<const unsigned char *>(mine.data())));
	const auto drivesBefore = Towns().fdc.state.drive[1].imgFileNum;
	EXPECT_EQ(-1, LoadState(damaged));
	EXPECT_NE(std::string::npos, LastError().find("is damaged")) << LastError();

	EXPECT_EQ("HOST CHANGE HERE", Head(ReadBytes(image)));
	EXPECT_EQ("HOST CHANGE HERE", Head(SectorInMemory(0)));
	EXPECT_EQ(kMarker, Head(SectorInMemory(1)));
	EXPECT_EQ(Marked(), ReadBytes(other));
	EXPECT_EQ(drivesBefore, Towns().fdc.state.drive[1].imgFileNum);
	EXPECT_FALSE(BayReadOnly("fdd1"));
	Stop();
	EXPECT_EQ(Marked(), ReadBytes(other));
	EXPECT_EQ("HOST CHANGE HERE", Head(ReadBytes(image)));
}

// A state load puts the disk the state names back in its drive, and the bays say so in one
// media-state event: the file the host mounted writable in this session is written by the guest
// again (whatever went into the bay since, or whichever bay held it), a file the host never
// mounted here is write-protected and never written, and one mounted writable before a stop of
// this session is write-protected with that reason.  A bay the state leaves empty lets its file
// go: the file's lock goes with the bay that takes it, and with that bay's eject.
TEST_F(WriteBack, StateLoadPutsTheStatesDiskInTheBay)
{
	const std::string a = dir.Sub("a.img"), b = dir.Sub("b.img"), state = dir.Sub("state.bin");
	const std::string notMounted = " was not mounted writable in this session";
	struct Case
	{
		const char *name;
		bool eject;      // eject A before B goes in (else B is mounted over A)
		bool newSession; // load into a session that never mounted A (or B)
		bool aInFdd1;    // that session mounted A writable in fdd1
		bool restart;    // A ejected, the machine stopped and started again before the load
		std::string reason; // why A comes back write-protected (after its name); "" when writable
	} cases[] = {
	    {"eject, mount B, load", true, false, false, false, ""},
	    {"mount B over A, load", false, false, false, false, ""},
	    {"another session loads", false, true, false, false, notMounted},
	    {"another session with A in fdd1 loads", false, true, true, false, ""},
	    {"eject, stop, start, load", true, false, false, true,
	     " was mounted writable before the machine was stopped: lift write protection or mount it again to make it "
	     "writable"},
	};
	for(const auto &c : cases)
	{
		SCOPED_TRACE(c.name);
		WriteBytes(a, Blank());
		WriteBytes(b, Blank());
		Start({"fdd0|" + a});
		ASSERT_EQ(0, Command("emu.state.save", state)) << LastError();
		if(c.newSession)
		{
			Stop();
			Destroy();
			Start(c.aInFdd1 ? std::vector<std::string>{"fdd1|" + a} : std::vector<std::string>{});
		}
		else if(c.restart)
		{
			testing::internal::CaptureStdout();
			ASSERT_EQ(0, Command("emu.media.eject", "fdd0")) << LastError();
			testing::internal::GetCapturedStdout();
			Stop();
			ASSERT_EQ(0, SlotAt<int32_t (*)(PluginInstance *)>(0x38)(inst)) << LastError();
		}
		else
		{
			if(c.eject)
			{
				ASSERT_EQ(0, Command("emu.media.eject", "fdd0"));
			}
			ASSERT_EQ(0, Command("emu.media.mount", "fdd0|" + b));
		}
		events.clear();
		logs.clear();
		ASSERT_EQ(0, LoadState(state)) << LastError();
		const auto sent = MediaEvents();
		ASSERT_EQ(1u, sent.size()) << testing::PrintToString(events);
		const bool writable = c.reason.empty();
		EXPECT_NE(std::string::npos, sent[0].find(BayText("fdd0", a, !writable, "floppy"))) << sent[0];
		EXPECT_NE(std::string::npos, sent[0].find(BayText("fdd1", "", false, "floppy"))) << sent[0];
		EXPECT_EQ(sent[0], "emu_media_state " + MediaState());

		EXPECT_EQ(writable ? "" : a + c.reason, Towns().fdc.imgFile[0].readOnlyReason);
		// The host sees why, not only that the bay is read-only.
		EXPECT_EQ(writable ? 0u : 1u, LogsAt(2, "fdd0 restored write-protected: " + a + " was"))
		    << testing::PrintToString(logs);
		EXPECT_NE(std::string::npos, RunGuest().find(writable ? "WRITE 00\nVERIFY 00\nSAME\n" : "WRITE 40\n"));
		testing::internal::CaptureStdout();
		ASSERT_EQ(0, Command("emu.media.eject", "fdd0")) << LastError();
		testing::internal::GetCapturedStdout();
		EXPECT_EQ(writable ? Marked() : Blank(), ReadBytes(a));
		EXPECT_EQ(Blank(), ReadBytes(b));
		// Nothing of this machine holds A any more.
		EXPECT_TRUE(LockIsFree(a));
		Stop();
		Destroy();
	}
}

// A load whose write-back of the disk in a bay fails (the disk full: a file-size limit below the
// image's size) is refused with that reason and how to go on, and changes nothing: the guest's
// sector stays in the drive, unsaved, and reaches the file once it can.  A disk that no bay can
// eject never blocks a load: the load drops it, and its failure is logged once the load has
// succeeded.
TEST_F(WriteBack, StateLoadWhoseWriteBackFailsIsRefused)
{
	const std::string image = dir.Sub("disk.img"), state = dir.Sub("state.bin");
	WriteBytes(image, Blank());
	Start({"fdd0|" + image});
	ASSERT_EQ(0, Command("emu.state.save", state)) << LastError();
	ASSERT_NE(std::string::npos, RunGuest().find("WRITE 00\n"));
	const std::string before = MediaState();

	events.clear();
	int32_t loaded;
	{
		const FileSizeLimit limit(65536);
		loaded = LoadState(state);
	}

	EXPECT_EQ(-1, loaded);
	EXPECT_EQ(0u, LastError().find("Quorlan LoadState failed: " + state + ": Floppy image not written back: cannot write " + image))
	    << LastError();
	EXPECT_NE(std::string::npos, LastError().find("; eject fdd0 twice to drop the guest's unsaved writes, or free the file or make room"))
	    << LastError();
	EXPECT_TRUE(MediaEvents().empty()) << testing::PrintToString(events);
	EXPECT_EQ(before, MediaState());
	EXPECT_EQ(kMarker, Head(SectorInMemory(0)));
	EXPECT_TRUE(Towns().fdc.imgFile[0].img.AnyDiskModified());
	EXPECT_EQ(Blank(), ReadBytes(image));
	Stop();
	EXPECT_EQ(Marked(), ReadBytes(image));
	Destroy();

	// A disk in floppy drive 2, which no bay reaches.
	const std::string hidden = dir.Sub("hidden.img");
	WriteBytes(hidden, Blank());
	Start({});
	auto &fdc = Towns().fdc;
	testing::internal::CaptureStdout();
	ASSERT_TRUE(fdc.MountImageFile(2, hidden, Towns().townsTime));
	testing::internal::GetCapturedStdout();
	ASSERT_TRUE(fdc.imgFile[2].WriteSector(0, 0, 0, 1, (long long)kMarker.size(),
	                                      reinterpret_cast<const unsigned char *>(kMarker.data())));
	logs.clear();
	{
		const FileSizeLimit limit(65536);
		// A load refused after the write-back keeps the disk and its writes, and says nothing of
		// dropping them.
		EXPECT_EQ(-1, LoadState(dir.Sub("missing.bin")));
		EXPECT_EQ(0u, LogsAt(3, hidden)) << testing::PrintToString(logs);
		EXPECT_TRUE(fdc.imgFile[2].img.AnyDiskModified());
		loaded = LoadState(state);
	}
	EXPECT_EQ(0, loaded) << LastError();
	EXPECT_EQ(1u, LogsAt(3, "Floppy image not written back at state load: cannot write " + hidden)) << testing::PrintToString(logs);
	EXPECT_EQ(1u, LogsAt(3, "the state load drops the guest's unsaved writes to " + hidden)) << testing::PrintToString(logs);
	EXPECT_FALSE(fdc.imgFile[2].Usable());
	EXPECT_EQ(Blank(), ReadBytes(hidden));
	EXPECT_TRUE(LockIsFree(hidden));
}

// The hard disk is the image the session attached, whatever the state says: a state saved
// without hdd0 loaded with it leaves the disk answering the guest (a system ROM of our own,
// tests/guest/scsi_disk_rom.asm, writes its marker over block 0), and one saved with hdd0 loaded
// without leaves target 0 absent and the bay empty.
TEST_F(WriteBack, HardDiskTargetFollowsTheAttachedImageAcrossALoad)
{
	const std::string roms = dir.Sub("scsirom"), disk = dir.Sub("hd.img"), state = dir.Sub("state.bin");
	const auto rom = LoadGuestProgram("scsi_disk_rom");
	ASSERT_EQ(262144u, rom.size());
	ASSERT_TRUE(machine_boot::WriteRomFolder(roms, rom));
	const std::vector<uint8_t> blank(1 << 20, 0);
	for(const bool savedWithDisk : {false, true})
	{
		SCOPED_TRACE(savedWithDisk ? "saved with hdd0" : "saved without hdd0");
		WriteBytes(disk, blank);
		StartWithRoms(roms, savedWithDisk ? std::vector<std::string>{"hdd0|" + disk} : std::vector<std::string>{});
		ASSERT_EQ(0, Command("emu.state.save", state)) << LastError();
		Stop();
		Destroy();

		StartWithRoms(roms, savedWithDisk ? std::vector<std::string>{} : std::vector<std::string>{"hdd0|" + disk});
		events.clear();
		ASSERT_EQ(0, LoadState(state)) << LastError();
		const auto sent = MediaEvents();
		ASSERT_EQ(1u, sent.size()) << testing::PrintToString(events);
		EXPECT_NE(std::string::npos, sent[0].find(BayText("hdd0", savedWithDisk ? "" : disk, false, "scsi_hdd"))) << sent[0];
		const std::string out = RunGuest();
		Stop();
		auto marked = blank;
		std::copy(kMarker.begin(), kMarker.end(), marked.begin());
		if(savedWithDisk)
		{
			EXPECT_EQ(TownsSCSI::TARGET_NONE, Towns().scsi.state.targets[0].kind);
			EXPECT_NE(std::string::npos, out.find("INQUIRY 02")) << out;
			EXPECT_NE(std::string::npos, out.find("WRITE 02\n")) << out;
			EXPECT_EQ(blank, ReadBytes(disk));
		}
		else
		{
			EXPECT_NE(std::string::npos, out.find("INQUIRY 00 HARDDISK\nCAPACITY 00 0000080000000200\n")) << out;
			EXPECT_NE(std::string::npos, out.find("WRITE 00\nVERIFY 00 SAME\n")) << out;
			EXPECT_EQ(marked, ReadBytes(disk));
		}
		Destroy();
	}
}

// A CD taken out after the save is back in the drive after the load, and the bay says so; a
// disc the drive still holds keeps the name the host mounted it by (the .bin of a .cue).
TEST_F(WriteBack, StateLoadShowsTheDiscTheDriveHolds)
{
	const CdDiscFixture &fx = CdDisc();
	ASSERT_TRUE(fx.ok);
	const std::string state = dir.Sub("state.bin");
	Start({"cd0|" + fx.isoPath});
	ASSERT_EQ(0, Command("emu.state.save", state)) << LastError();
	ASSERT_EQ(0, Command("emu.media.eject", "cd0"));
	events.clear();
	ASSERT_EQ(0, LoadState(state)) << LastError();
	EXPECT_FALSE(Towns().cdrom.NoDisc());
	const auto sent = MediaEvents();
	ASSERT_EQ(1u, sent.size()) << testing::PrintToString(events);
	EXPECT_NE(std::string::npos, sent[0].find(BayText("cd0", fx.isoPath, true, "cdrom"))) << sent[0];
	Destroy();

	Start({"cd0|" + fx.binPath});
	ASSERT_EQ(0, Command("emu.state.save", state)) << LastError();
	ASSERT_EQ(0, LoadState(state)) << LastError();
	EXPECT_NE(std::string::npos, MediaState().find(BayText("cd0", fx.binPath, true, "cdrom"))) << MediaState();
}

// An eject whose write-back fails (the disk full, or the file changed by someone else) answers -1
// with the reason and keeps the disk in its drive, its data unsaved and the bay as it was; a
// mount over it and a state load are refused, mount nothing and say how to go on (one more eject
// drops the writes).  The next eject tries again:
// when that fails too it gives the disk up, tells what was dropped and lets the file go.  A
// failed periodic write-back is no first eject.
TEST_F(WriteBack, EjectAfterAFailedWriteBackKeepsTheDisk)
{
	const std::string image = dir.Sub("disk.img"), other = dir.Sub("other.img"), state = dir.Sub("state.bin");
	const std::string readOnly = dir.Sub("read-only.img"), inFdd1 = dir.Sub("in-fdd1.img");
	const std::vector<uint8_t> theirs(kDiskBytes, 0x42);
	WriteBytes(readOnly, Blank());
	ASSERT_EQ(0, ::chmod(readOnly.c_str(), 0444));
	struct Case
	{
		const char *name;
		bool changedElsewhere; // else the disk is full
		bool fixedBeforeSecondEject;
	} cases[] = {
	    {"full, room made", false, true},
	    {"full", false, false},
	    {"changed by someone else", true, false},
	};
	for(const auto &c : cases)
	{
		SCOPED_TRACE(c.name);
		WriteBytes(image, Blank());
		WriteBytes(other, Blank());
		WriteBytes(inFdd1, Blank());
		Start({"fdd0|" + image, "fdd1|" + inFdd1});
		ASSERT_EQ(0, Command("emu.state.save", state)) << LastError();
		ASSERT_NE(std::string::npos, RunGuest().find("WRITE 00\n"));
		if(c.changedElsewhere)
		{
			WriteBytes(image, theirs);
			TouchLater(image);
		}
		std::unique_ptr<FileSizeLimit> limit;
		if(!c.changedElsewhere)
		{
			limit = std::make_unique<FileSizeLimit>(65536);
		}
		const std::string cause = (c.changedElsewhere ? "changed by someone else" : "File too large");
		logs.clear();
		Frames(70);
		EXPECT_EQ(1u, LogsAt(3, cause)) << testing::PrintToString(logs);
		events.clear();
		testing::internal::CaptureStdout();
		EXPECT_EQ(-1, Command("emu.media.eject", "fdd0"));
		const std::string ejectError = LastError();
		// A mount over it, or a state load, is refused for the real cause and says how to go on; a
		// file that would have mounted read-only (nobody may write it, fdd1 holds it) is not
		// said to have mounted.
		std::vector<std::string> refusals;
		for(const auto &file : {other, readOnly, inFdd1})
		{
			EXPECT_EQ(-1, Command("emu.media.mount", "fdd0|" + file));
			refusals.push_back(LastError());
		}
		testing::internal::GetCapturedStdout();
		EXPECT_EQ(-1, LoadState(state));
		refusals.push_back(LastError());
		EXPECT_EQ(0u, LogsAt(2, "mounted read-only")) << testing::PrintToString(logs);
		EXPECT_NE(std::string::npos, ejectError.find(cause)) << ejectError;
		EXPECT_NE(std::string::npos, ejectError.find("a second eject drops them")) << ejectError;
		for(const auto &text : refusals)
		{
			EXPECT_NE(std::string::npos, text.find(cause)) << text;
			// The eject above was the first: one more drops the writes.
			EXPECT_NE(std::string::npos, text.find("eject fdd0 once more to drop the guest's unsaved writes")) << text;
		}
		EXPECT_TRUE(MediaEvents().empty()) << testing::PrintToString(events);
		EXPECT_EQ(c.changedElsewhere ? theirs : Blank(), ReadBytes(image));
		EXPECT_EQ(kMarker, Head(SectorInMemory(0)));
		EXPECT_TRUE(Towns().fdc.imgFile[0].img.AnyDiskModified());
		EXPECT_NE(std::string::npos, MediaState().find(BayText("fdd0", image, false, "floppy"))) << MediaState();

		if(c.fixedBeforeSecondEject)
		{
			limit.reset();
		}
		testing::internal::CaptureStdout();
		EXPECT_EQ(0, Command("emu.media.eject", "fdd0")) << LastError();
		testing::internal::GetCapturedStdout();
		limit.reset();
		const auto sent = MediaEvents();
		ASSERT_EQ(1u, sent.size()) << testing::PrintToString(events);
		EXPECT_NE(std::string::npos, sent[0].find(BayText("fdd0", "", false, "floppy"))) << sent[0];
		EXPECT_EQ(nullptr, Towns().fdc.DiskOfDrive(0));
		EXPECT_EQ(c.fixedBeforeSecondEject ? 0u : 1u,
		          LogsAt(3, "Ejected at the second eject of fdd0: the guest's unsaved writes to " + image + " were dropped"))
		    << testing::PrintToString(logs);
		EXPECT_EQ(c.fixedBeforeSecondEject ? Marked() : c.changedElsewhere ? theirs : Blank(), ReadBytes(image));
		EXPECT_TRUE(LockIsFree(image));
		Stop();
		Destroy();
	}
}

// One writer per image across sessions and processes: the image held writable by another
// process, or by another session of this process, mounts write-protected with the reason, the
// guest's write is refused, and every write the guest was told succeeded reaches the file.
TEST_F(WriteBack, ImageHeldWritableElsewhereMountsWriteProtected)
{
	const std::string image = dir.Sub("disk.img");
	WriteBytes(image, Blank());

	// Another process holds it.
	int toChild[2], toParent[2];
	ASSERT_EQ(0, ::pipe(toChild));
	ASSERT_EQ(0, ::pipe(toParent));
	const pid_t pid = ::fork();
	if(0 == pid)
	{
		HeldImageFile held;
		std::string error;
		const char ready = (held.Open(image, true, error) && held.Writable()) ? 'Y' : 'N';
		(void)!::write(toParent[1], &ready, 1);
		char done;
		(void)!::read(toChild[0], &done, 1);
		::_exit(0);
	}
	char ready = 0;
	ASSERT_EQ(1, ::read(toParent[0], &ready, 1));
	ASSERT_EQ('Y', ready);
	Start({"fdd0|" + image});
	EXPECT_TRUE(BayReadOnly("fdd0"));
	EXPECT_EQ(1u, LogsAt(2, "fdd0 mounted read-only: " + image + " is held writable by another session or program"))
	    << testing::PrintToString(logs);
	// Lifting the switch cannot make it writable either: refused, and the disk stays protected.
	EXPECT_EQ(-1, Command("emu.media.write_protect", "fdd0|0"));
	EXPECT_EQ("Cannot make the disk in fdd0 writable: " + image + " is held writable by another session or program",
	          LastError());
	EXPECT_TRUE(BayReadOnly("fdd0"));
	EXPECT_NE(std::string::npos, RunGuest().find("WRITE 40\n"));
	Stop();
	Destroy();
	const char done = 'x';
	ASSERT_EQ(1, ::write(toChild[1], &done, 1));
	int status = 0;
	::waitpid(pid, &status, 0);
	for(int fd : {toChild[0], toChild[1], toParent[0], toParent[1]})
	{
		::close(fd);
	}
	EXPECT_EQ(Blank(), ReadBytes(image));

	// Two sessions of this process: the first writes, the second gets the image write-protected.
	logs.clear();
	Start({"fdd0|" + image});
	EXPECT_FALSE(BayReadOnly("fdd0"));
	std::unique_ptr<QuorlanSession, void (*)(QuorlanSession *)> second(
	    CreateSession({.systemDir = romDir + "0"}), [](QuorlanSession *s) {
		    testing::internal::CaptureStdout();
		    QuorlanSession::Destroy(s);
		    testing::internal::GetCapturedStdout();
	    });
	ASSERT_NE(nullptr, second);
	testing::internal::CaptureStdout();
	ASSERT_EQ(0, QuorlanSession::Start(second.get())) << second->lastError;
	ASSERT_EQ(0, QuorlanSession::Mount(second.get(), "fdd0", image.c_str(), 0)) << second->lastError;
	testing::internal::GetCapturedStdout();
	EXPECT_EQ(1, second->bayReadOnly[1]);
	ASSERT_NE(std::string::npos, RunGuest().find("WRITE 00\n"));
	Stop();
	EXPECT_EQ(Marked(), ReadBytes(image));
	// Stopped, the first session lets the image go.
	HeldImageFile after;
	std::string error;
	EXPECT_TRUE(after.Open(image, true, error) && after.Writable()) << error;
	testing::internal::CaptureStdout();
	QuorlanSession::Stop(second.get());
	testing::internal::GetCapturedStdout();
	EXPECT_EQ(Marked(), ReadBytes(image));
}

// A D77 file whose disks end in a zero size field with bytes after it, or that carries bytes
// after its disks, is mounted write-protected and left byte for byte as it was.
TEST_F(WriteBack, D77WithBytesAfterItsDisksIsNeverWritten)
{
	FloppyImageFile d77;
	ASSERT_TRUE(d77.ReadRaw(Blank(), false));
	const auto disk = d77.WriteD77();
	auto zeroSize = disk;
	zeroSize.insert(zeroSize.end(), 0x2A0, 0);
	zeroSize.insert(zeroSize.end(), disk.begin(), disk.end());
	auto trailing = disk;
	const std::string tail = "TRAILING BYTES";
	trailing.insert(trailing.end(), tail.begin(), tail.end());
	for(const auto &bytes : {zeroSize, trailing})
	{
		SCOPED_TRACE(bytes.size());
		const std::string path = dir.Sub("disk.d77");
		WriteBytes(path, bytes);
		Start({"fdd0|" + path});
		EXPECT_NE(std::string::npos, RunGuest().find("WRITE 40\n"));
		EXPECT_EQ(-1, Command("emu.media.write_protect", "fdd0|0"));
		EXPECT_NE(std::string::npos, LastError().find("was read only in part")) << LastError();
		EXPECT_TRUE(BayReadOnly("fdd0"));
		testing::internal::CaptureStdout();
		ASSERT_EQ(0, Command("emu.media.eject", "fdd0")) << LastError();
		testing::internal::GetCapturedStdout();
		Stop();
		EXPECT_EQ(bytes, ReadBytes(path));
		Destroy();
	}
}
