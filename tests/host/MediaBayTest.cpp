// The media bays driven the way a host drives them: the plug-in table creates and starts the
// session, the core descriptor mounts, ejects and write-protects, and "emu_media_state" events
// are recorded.  Floppy images are made by mformat/mcopy, the CD image by genisoimage; a guest
// ROM of our own (tests/guest/fdc_sector_rom.asm) writes a sector through the floppy controller.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "HostTestUtil.h"
#include "common/CdFixtures.h"
#include "common/GuestPrograms.h"
#include "common/MachineBoot.h"
#include "host/PluginAdapter.h"
#include "storage/FloppyTestUtil.h"
#include "vm/FMTownsTemplate.h"

using namespace floppy_test;

namespace
{
std::vector<std::string> events;

void OnEvent(void *, const char *name, const char *json)
{
	events.push_back(std::string(name) + " " + json);
}

std::string BayJson(const std::string &bay, const std::string &path, bool mounted, bool readOnly,
                    const std::string &kind)
{
	return "{\"bay\":\"" + bay + "\",\"path\":\"" + path + "\",\"mounted\":" + (mounted ? "true" : "false") +
	       ",\"read_only\":" + (readOnly ? "true" : "false") + ",\"led\":false,\"kind\":\"" + kind + "\"}";
}

class MediaBay : public ::testing::Test
{
protected:
	const PluginTable *table = qx_quorlan::GetPluginTable();
	PluginInstance *inst = nullptr;
	TempDir dir{"bays"};

	template <typename Fn>
	Fn SlotAt(size_t offset) const
	{
		return reinterpret_cast<Fn>(table->slots[(offset - 0x20) / 8]);
	}
	void SetUp() override { events.clear(); }
	void TearDown() override
	{
		testing::internal::CaptureStdout();
		SlotAt<void (*)(PluginInstance *)>(0x60)(inst);
		testing::internal::GetCapturedStdout();
		inst = nullptr;
	}
	// media: the config's "media" object.
	void Create(const std::string &systemDir, const std::string &media = "{}")
	{
		const std::string config =
		    "{\"core_id\":\"quorlan_fmtowns\",\"system_dir\":\"" + systemDir + "\",\"media\":" + media + "}";
		HostCreateConfig cfg{};
		cfg.configJson = config.c_str();
		cfg.sampleRate = 44100;
		HostCallbacks cb{};
		cb.event = OnEvent;
		inst = SlotAt<PluginInstance *(*)(const HostCreateConfig *, const HostCallbacks *)>(0x30)(&cfg, &cb);
		ASSERT_NE(nullptr, inst);
	}
	int32_t Start(void) { return SlotAt<int32_t (*)(PluginInstance *)>(0x38)(inst); }
	void Stop(void)
	{
		testing::internal::CaptureStdout();
		SlotAt<void (*)(PluginInstance *)>(0x58)(inst);
		testing::internal::GetCapturedStdout();
	}
	QuorlanSession *S(void) const { return inst->session; }
	int32_t Mount(const char *bay, const std::string &path, uint8_t readOnly)
	{
		return inst->core->mount(S(), bay, path.c_str(), readOnly);
	}
	int32_t Eject(const char *bay) { return inst->core->eject(S(), bay); }
	int32_t Protect(const char *bay, int32_t flag) { return inst->core->setWriteProtect(S(), bay, flag); }
	std::string Json(void) const
	{
		char buf[8192];
		EXPECT_LT(0, inst->core->copyMediaStateJson(S(), buf, sizeof(buf)));
		return buf;
	}
	std::string LastError(void) const { return SlotAt<const char *(*)(PluginInstance *)>(0xF8)(inst); }
	std::string LastEvent(void) const { return events.empty() ? "" : events.back(); }
	// A FAT image of the given size made by mformat.
	std::string Floppy(const std::string &name, int kb)
	{
		for(const auto &g : RawSizes())
		{
			if(g.kb == kb)
			{
				MakeFatImage(dir, g, dir / name);
			}
		}
		return dir / name;
	}
	FMTownsWithMediumFidelityCPU &Towns(void) const { return *S()->machine; }
};
} // namespace

TEST_F(MediaBay, FloppyBaysBeforeAndAfterStart)
{
	ScratchDir roms("bayroms");
	WriteRomSet(roms.Str());
	const std::string a = Floppy("a.img", 1232), b = Floppy("b.img", 720);
	const std::string bad = dir / "bad.d88";
	WriteBytes(bad, std::vector<uint8_t>(1024, 0));
	Create(roms.Str());

	// Before start the bays only record; an eject before start keeps start from mounting.
	ASSERT_EQ(0, Mount("fdd0", a, 1));
	ASSERT_EQ(0, Mount("fdd1", b, 0));
	ASSERT_EQ(0, Eject("fdd1"));
	EXPECT_EQ("emu_media_state {\"bays\":[" + BayJson("cd0", "", false, true, "cdrom") + "," +
	              BayJson("fdd0", a, true, true, "floppy") + "," + BayJson("fdd1", "", false, false, "floppy") + "," +
	              BayJson("hdd0", "", false, false, "scsi_hdd") + "]}",
	          LastEvent());
	ASSERT_EQ(0, Start()) << LastError();

	auto &fdc = Towns().fdc;
	ASSERT_NE(nullptr, fdc.DiskOfDrive(0));
	EXPECT_TRUE(fdc.DiskOfDrive(0)->IsWriteProtected());
	EXPECT_FALSE(fdc.state.drive[0].diskChange) << "a disk there at power-on is ready at once";
	EXPECT_EQ(nullptr, fdc.DiskOfDrive(1));
	BayStatus bays[4];
	ASSERT_EQ(4, inst->core->getBayStatus(S(), bays, 10));
	EXPECT_EQ(a, std::string(bays[1].path));
	EXPECT_EQ(1u, bays[1].mounted);
	EXPECT_EQ(1u, bays[1].readOnly);
	EXPECT_EQ(0u, bays[2].mounted);

	// After start every change reaches the drive at once.
	ASSERT_EQ(0, Mount("fdd1", b, 0)) << LastError();
	ASSERT_NE(nullptr, fdc.DiskOfDrive(1));
	EXPECT_FALSE(fdc.DiskOfDrive(1)->IsWriteProtected());
	EXPECT_NE(std::string::npos, LastEvent().find(BayJson("fdd1", b, true, false, "floppy"))) << LastEvent();
	ASSERT_EQ(0, Protect("fdd1", 1));
	EXPECT_TRUE(fdc.DiskOfDrive(1)->IsWriteProtected());
	EXPECT_NE(std::string::npos, LastEvent().find(BayJson("fdd1", b, true, true, "floppy"))) << LastEvent();
	ASSERT_EQ(0, Protect("fdd1", 0));
	EXPECT_FALSE(fdc.DiskOfDrive(1)->IsWriteProtected());

	// A failed mount keeps the bay's path and flag, and the drive still holds that disk.
	const size_t before = events.size();
	for(const std::string &path : {bad, dir / "missing.img"})
	{
		EXPECT_EQ(-1, Mount("fdd1", path, 1)) << path;
		EXPECT_EQ(0u, LastError().find("Failed to load floppy image into fdd1: " + path)) << LastError();
		EXPECT_NE(nullptr, fdc.DiskOfDrive(1)) << path;
		EXPECT_NE(std::string::npos, Json().find(BayJson("fdd1", b, true, false, "floppy"))) << Json();
	}
	EXPECT_EQ(before, events.size());

	// Eject empties the drive and keeps the read-only flag.
	ASSERT_EQ(0, Eject("fdd0"));
	EXPECT_EQ(nullptr, fdc.DiskOfDrive(0));
	EXPECT_NE(std::string::npos, LastEvent().find(BayJson("fdd0", "", false, true, "floppy"))) << LastEvent();

	// Unknown bays fail without touching anything.
	EXPECT_EQ(-1, Mount("fdd2", a, 0));
	EXPECT_EQ("Invalid bay_id or media path.", LastError());
	EXPECT_EQ(-1, Eject("fdd2"));
	EXPECT_EQ(-1, Protect("fdd2", 1));
}

// hdd0 is SCSI target 0: its read-only flag reaches the target, eject empties it, and an empty
// file is refused.
TEST_F(MediaBay, HardDiskBayIsScsiTargetZero)
{
	ScratchDir roms("hddroms");
	WriteRomSet(roms.Str());
	const std::string disk = roms.Str() + "/disk.img", empty = roms.Str() + "/empty.img";
	const std::vector<unsigned char> bytes(4096, 0xE5);
	ASSERT_TRUE(WriteBinaryFile(disk, bytes.size(), bytes.data()));
	ASSERT_TRUE(WriteBinaryFile(empty, 0, bytes.data()));
	Create(roms.Str(), "{\"hdd0\":\"" + disk + "\"}");
	ASSERT_EQ(0, Protect("hdd0", 1));
	ASSERT_EQ(0, Start()) << LastError();
	const auto &target = Towns().scsi.state.targets[0];
	EXPECT_EQ(TownsSCSI::TARGET_HARDDISK, target.kind);
	EXPECT_EQ(disk, target.imageFName);
	EXPECT_EQ(4096, target.imageSize);
	EXPECT_TRUE(target.readOnly);
	// Mounted read-only: the switch cannot make the file writable.
	EXPECT_EQ(-1, Protect("hdd0", 0));
	EXPECT_TRUE(target.readOnly);
	EXPECT_NE(std::string::npos, Json().find(BayJson("hdd0", disk, true, true, "scsi_hdd"))) << Json();

	EXPECT_EQ(-1, Mount("hdd0", empty, 0));
	EXPECT_EQ("Failed to load SCSI hard disk image into hdd0: " + empty + " is empty", LastError());
	EXPECT_EQ(disk, target.imageFName);
	ASSERT_EQ(0, Eject("hdd0"));
	EXPECT_EQ(TownsSCSI::TARGET_NONE, target.kind);
	EXPECT_TRUE(target.imageFName.empty());
	EXPECT_EQ(0, target.imageSize);
	ASSERT_EQ(0, Mount("hdd0", disk, 1)) << LastError();
	EXPECT_TRUE(target.readOnly);
	EXPECT_NE(std::string::npos, LastEvent().find(BayJson("hdd0", disk, true, true, "scsi_hdd"))) << LastEvent();
}

TEST_F(MediaBay, CdEjectTakesTheDiscOutBeforeAndAfterStart)
{
	const CdDiscFixture &fx = CdDisc();
	ASSERT_TRUE(fx.ok);
	ScratchDir roms("cdroms");
	WriteRomSet(roms.Str());
	Create(roms.Str(), "{\"cd0\":\"" + fx.isoPath + "\"}");

	// The create's media entry is gone once ejected: start leaves the drive empty.
	ASSERT_EQ(0, Eject("cd0"));
	ASSERT_EQ(0, Start()) << LastError();
	EXPECT_TRUE(Towns().cdrom.NoDisc());
	EXPECT_NE(std::string::npos, Json().find(BayJson("cd0", "", false, true, "cdrom"))) << Json();

	ASSERT_EQ(0, Mount("cd0", fx.isoPath, 0)) << LastError();
	EXPECT_FALSE(Towns().cdrom.NoDisc());
	EXPECT_NE(std::string::npos, LastEvent().find(BayJson("cd0", fx.isoPath, true, true, "cdrom"))) << LastEvent();
	ASSERT_EQ(0, Eject("cd0"));
	EXPECT_TRUE(Towns().cdrom.NoDisc());
	EXPECT_NE(std::string::npos, LastEvent().find(BayJson("cd0", "", false, true, "cdrom"))) << LastEvent();
}

// The guest writes a file's sector through the controller on a disk mounted before start: a
// writable mount reaches the file at stop, a read-only one is refused and leaves the file as it was.
TEST_F(MediaBay, GuestWriteHonoursTheReadOnlyFlagOfAMountBeforeStart)
{
	const RawSize *g = nullptr;
	for(const auto &s : RawSizes())
	{
		g = (1232 == s.kb ? &s : g);
	}
	const std::string raw = dir / "disk.img";
	const auto original = MakeFatImage(dir, *g, raw);
	const Chr sec = FileSector(raw, *g);
	auto rom = LoadGuestProgram("fdc_sector_rom");
	ASSERT_EQ(262144u, rom.size());
	const size_t params = 0x38000;
	const unsigned int count = (unsigned int)g->sectorSize - 1;
	const std::vector<unsigned char> block = {(unsigned char)sec.C, (unsigned char)sec.C, (unsigned char)sec.H,
	                                          (unsigned char)sec.R, 0x41, (unsigned char)count,
	                                          (unsigned char)(count >> 8)};
	std::copy(block.begin(), block.end(), rom.begin() + params);
	ASSERT_TRUE(machine_boot::WriteRomFolder(dir.path / "rom", rom));
	for(const uint8_t readOnly : {1, 0})
	{
		SCOPED_TRACE(readOnly ? "read-only" : "writable");
		TearDown();
		Create((dir.path / "rom").string());
		ASSERT_TRUE(WriteBinaryFile(raw, original.size(), original.data()));
		ASSERT_EQ(0, Mount("fdd0", raw, readOnly));
		ASSERT_EQ(0, Start()) << LastError();
		testing::internal::CaptureStdout();
		for(int frames = 0; frames < 120 && !Towns().DebugBreakRequested(); ++frames)
		{
			inst->core->stepFrame(S());
		}
		const std::string out = testing::internal::GetCapturedStdout();
		ASSERT_TRUE(Towns().DebugBreakRequested()) << out;
		Stop();
		if(readOnly)
		{
			EXPECT_NE(std::string::npos, out.find("WRITE 40\n")) << out;
			EXPECT_EQ(original, ReadBinaryFile(raw));
		}
		else
		{
			EXPECT_NE(std::string::npos, out.find("WRITE 00\nVERIFY 00\nSAME\n")) << out;
			std::string expectText = fileText;
			expectText.replace(0, 16, "WRITTEN BY GUEST");
			EXPECT_EQ(expectText, MType(raw));
		}
	}
}

// A bay's "led" shows its drive at work: true in a per-frame sample while a guest's read loop
// keeps the drive busy, false in every sample once the loop has ended.  The floppy drive reads a
// sector by DMA again and again (tests/guest/fdc_sector_rom.asm), the CD-ROM drive a sector
// through its data port (tests/guest/cd_read_loop.asm); each ROM ends with a break request.
TEST_F(MediaBay, LedShowsTheDriveBusyWhileTheGuestReadsAndNotAfter)
{
	const CdDiscFixture &fx = CdDisc();
	ASSERT_TRUE(fx.ok);
	const std::string raw = dir / "blank1232.img";
	const std::vector<unsigned char> blank(1261568, 0);
	ASSERT_TRUE(WriteBinaryFile(raw, blank.size(), blank.data()));
	struct Case
	{
		const char *bay, *rom;
		std::string image;
		// The ROM's parameter block at file offset 38000h.
		std::vector<unsigned char> params;
	} cases[] = {
	    // Cylinder 0, head 0, sector 1 of a 1232 KB disk (media mode 01, 1024 bytes), 6000 reads.
	    {"fdd0", "fdc_sector_rom", raw, {0, 0, 0, 1, 0x41, 0xFF, 0x03, 0, 6000 & 0xFF, 6000 >> 8}},
	    {"cd0", "cd_read_loop", fx.isoPath, {30, 0}},
	};
	auto led = [this](const std::string &bay) {
		const std::string json = Json();
		const size_t at = json.find("\"led\":", json.find("{\"bay\":\"" + bay + "\""));
		EXPECT_NE(std::string::npos, at) << json;
		return std::string::npos != at && 0 == json.compare(at + 6, 4, "true");
	};
	for(const Case &c : cases)
	{
		SCOPED_TRACE(c.bay);
		auto rom = LoadGuestProgram(c.rom);
		ASSERT_EQ(262144u, rom.size());
		std::copy(c.params.begin(), c.params.end(), rom.begin() + 0x38000);
		const std::string roms = dir / (std::string("led_") + c.bay);
		ASSERT_TRUE(machine_boot::WriteRomFolder(roms, rom));
		TearDown();
		Create(roms);
		ASSERT_EQ(0, Mount(c.bay, c.image, 1)) << LastError();
		ASSERT_EQ(0, Start()) << LastError();
		testing::internal::CaptureStdout();
		int busySamples = 0, frames = 0;
		for(; frames < 600 && !Towns().DebugBreakRequested(); ++frames)
		{
			inst->core->stepFrame(S());
			busySamples += (led(c.bay) ? 1 : 0);
		}
		const bool ended = Towns().DebugBreakRequested();
		int busyAfter = 0;
		for(int i = 0; i < 30; ++i)
		{
			inst->core->stepFrame(S());
			busyAfter += (led(c.bay) ? 1 : 0);
		}
		const std::string out = testing::internal::GetCapturedStdout();
		ASSERT_TRUE(ended) << out;
		EXPECT_LT(0, busySamples) << "of " << frames << " frames";
		EXPECT_EQ(0, busyAfter);
	}
}
