// Files that are no images, mounted the way a host and its users do: named in the create
// configuration, mounted before start and mounted after start, in every bay.  Each must be
// refused at once (a FIFO opened for reading would block for good), answer failure with a text
// that names the file, leave the bay empty and read nothing of a device or a huge file.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "HostTestUtil.h"
#include "PluginTableFixture.h"
#include "host/PluginAdapter.h"
#include "vm/FMTownsTemplate.h"

namespace
{
std::vector<std::string> logLines, events;

void OnLog(void *, int32_t, const char *, const char *message)
{
	logLines.push_back(message);
}

void OnEvent(void *, const char *name, const char *json)
{
	events.push_back(std::string(name) + " " + json);
}

// The process's peak resident size in kB, reset to the current size first when `reset`.
long PeakKb(bool reset)
{
	if(reset)
	{
		std::ofstream("/proc/self/clear_refs") << "5";
	}
	std::ifstream status("/proc/self/status");
	std::string line;
	while(std::getline(status, line))
	{
		if(0 == line.compare(0, 6, "VmHWM:"))
		{
			return std::stol(line.substr(6));
		}
	}
	return 0;
}

const char *const kBays[] = {"cd0", "fdd0", "fdd1", "hdd0"};

// A hostile file of one kind under a name with the bay's extension.
struct Hostile
{
	const char *what;
	bool inBay[4];          // a huge file is a (large) hard disk, and a remark sheet is a CD thing
	bool refusedUnread;     // told without reading it, so refused before start too
};
const Hostile kKinds[] = {
    {"fifo", {true, true, true, true}, true},
    {"dev-zero link", {true, true, true, true}, true},
    {"folder", {true, true, true, true}, true},
    {"empty file", {true, true, true, true}, true},
    {"comment-only sheet", {true, false, false, false}, false},
    {"huge sparse file", {true, true, true, false}, true},
    {"symlink loop", {true, true, true, true}, true},
};

std::string Make(const std::string &dir, const std::string &kind, const std::string &bay)
{
	const std::string ext = ("cd0" == bay ? ".cue" : ("hdd0" == bay ? ".hdd" : ".d77"));
	const std::string path = dir + "/" + bay + "_" + std::to_string(std::hash<std::string>()(kind) % 100000) + ext;
	if("fifo" == kind)
	{
		EXPECT_EQ(0, ::mkfifo(path.c_str(), 0600));
	}
	else if("dev-zero link" == kind)
	{
		EXPECT_EQ(0, ::symlink("/dev/zero", path.c_str()));
	}
	else if("folder" == kind)
	{
		std::filesystem::create_directories(path);
	}
	else if("empty file" == kind)
	{
		std::ofstream(path, std::ios::binary);
	}
	else if("comment-only sheet" == kind)
	{
		std::ofstream(path, std::ios::binary) << "REM nothing but a remark\r\nREM and another\r\n";
	}
	else if("huge sparse file" == kind)
	{
		const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY, 0600);
		EXPECT_LE(0, fd);
		EXPECT_EQ(0, ::ftruncate(fd, 5LL << 30));
		::close(fd);
	}
	else if("symlink loop" == kind)
	{
		EXPECT_EQ(0, ::symlink(path.c_str(), path.c_str()));
	}
	return path;
}

class HostilePaths : public PluginTableFixture
{
protected:
	ScratchDir roms{"hostileroms"}, dir{"hostile"};

	void SetUp() override
	{
		WriteRomSet(roms.Str());
		logLines.clear();
		events.clear();
	}
	void Create(const std::string &media = "{}")
	{
		CreateInstance("{\"core_id\":\"quorlan_fmtowns\",\"system_dir\":\"" + roms.Str() + "\",\"media\":" + media + "}",
		               OnEvent, OnLog);
	}
	int32_t Start(void)
	{
		testing::internal::CaptureStdout();
		const int32_t r = SlotAt<int32_t (*)(PluginInstance *)>(0x38)(inst);
		testing::internal::GetCapturedStdout();
		return r;
	}
	// The mount's answer; the growth of the peak resident size it caused (kB) in `grewKb`.
	int32_t Mount(const char *bay, const std::string &path, long *grewKb = nullptr)
	{
		const long before = PeakKb(true);
		const int32_t r = inst->core->mount(inst->session, bay, path.c_str(), 0);
		if(nullptr != grewKb)
		{
			*grewKb = PeakKb(false) - before;
		}
		return r;
	}
	bool Mounted(int bay) const
	{
		BayStatus bays[4];
		EXPECT_EQ(4, inst->core->getBayStatus(inst->session, bays, 4));
		return 0 != bays[bay].mounted;
	}
};
} // namespace

TEST_F(HostilePaths, RefusedInEveryBayAtCreateBeforeAndAfterStart)
{
	// Nothing of /dev/zero or of the 5 GB files is read: a mount leaves the peak size alone.
	constexpr long kGrowthLimitKb = 16 * 1024;
	long grew = 0;
	for(const Hostile &kind : kKinds)
	{
		for(int bay = 0; bay < 4; ++bay)
		{
			const std::string id = kBays[bay];
			if(!kind.inBay[bay])
			{
				continue;
			}
			const std::string path = Make(dir.Str(), kind.what, id);
			const std::string where = std::string(kind.what) + " in " + id;

			// Named at create: start fails with the bay's reason, logged and shown.
			Create("{\"" + id + "\":\"" + path + "\"}");
			EXPECT_EQ(-1, Start()) << where;
			EXPECT_NE(std::string::npos, LastError().find(path)) << where << ": " << LastError();
			EXPECT_FALSE(Mounted(bay)) << where;
			ASSERT_FALSE(logLines.empty()) << where;
			EXPECT_NE(std::string::npos, logLines.back().find(path)) << where << ": " << logLines.back();
			ASSERT_FALSE(events.empty()) << where;
			EXPECT_NE(std::string::npos, events.back().find("\"bay\":\"" + id + "\",\"path\":\"\",\"mounted\":false"))
			    << where << ": " << events.back();

			// Mounted before start: refused when that can be told without reading the file, else
			// recorded and refused by the start.
			Create();
			if(kind.refusedUnread)
			{
				EXPECT_EQ(-1, Mount(id.c_str(), path, &grew)) << where;
				EXPECT_LT(grew, kGrowthLimitKb) << where;
				EXPECT_NE(std::string::npos, LastError().find(path)) << where << ": " << LastError();
				EXPECT_FALSE(Mounted(bay)) << where;
			}
			else
			{
				EXPECT_EQ(0, Mount(id.c_str(), path)) << where;
				EXPECT_EQ(-1, Start()) << where;
				EXPECT_FALSE(Mounted(bay)) << where;
				Create();
			}

			// Mounted after a start without it.
			ASSERT_EQ(0, Start()) << where << ": " << LastError();
			EXPECT_EQ(-1, Mount(id.c_str(), path, &grew)) << where;
			EXPECT_LT(grew, kGrowthLimitKb) << where;
			EXPECT_NE(std::string::npos, LastError().find(path)) << where << ": " << LastError();
			EXPECT_FALSE(Mounted(bay)) << where;
		}
	}
}

// After start a mount answers success only when the drive then holds the medium: a sheet
// that names no track, or a disc image of no whole sector, is refused and the old disc stays.
TEST_F(HostilePaths, RefusedMountKeepsTheDiscThere)
{
	const std::string good = dir.Sub("good.iso"), tiny = dir.Sub("tiny.iso"), sheet = dir.Sub("empty.cue");
	WriteBytes(good, std::vector<uint8_t>(2048 * 20, 0));
	WriteBytes(tiny, std::vector<uint8_t>(100, 0));
	std::ofstream(sheet, std::ios::binary) << "FILE \"good.iso\" BINARY\r\n";
	Create();
	ASSERT_EQ(0, Start()) << LastError();
	ASSERT_EQ(0, Mount("cd0", good)) << LastError();
	for(const std::string &bad : {tiny, sheet})
	{
		EXPECT_EQ(-1, Mount("cd0", bad)) << bad;
		EXPECT_NE(std::string::npos, LastError().find(bad)) << LastError();
		EXPECT_TRUE(Mounted(0)) << bad;
		EXPECT_EQ(1u, inst->session->machine->cdrom.disc.TrackCount()) << bad;
		EXPECT_EQ(good, inst->session->machine->cdrom.disc.fName) << bad;
	}
}
