// A mounted disc or disk reads the file that was mounted.  Guest programs of our own read the
// volume id of an ISO 9660 image again and again (tests/guest/cd_read_loop.asm through the CD-ROM
// drive's data port, tests/guest/scsi_read_loop.asm through a SCSI target) while the image's file
// is replaced under the running machine by another image of the same size, made by genisoimage
// with another volume id.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>

#include "HostTestUtil.h"
#include "common/CdFixtures.h"
#include "common/GuestPrograms.h"
#include "vm/FMTownsTemplate.h"

namespace
{
std::vector<std::string> fileLogs;
void OnFileLog(void *, int32_t level, const char *, const char *message)
{
	fileLogs.push_back(std::to_string(level) + " " + message);
}

// The guest's lines while `frames` frames run, without the lines the machine prints itself
// (which may come in the middle of one of the guest's).
std::string RunFrames(QuorlanSession *s, int frames)
{
	testing::internal::CaptureStdout();
	for(int i = 0; i < frames; ++i)
	{
		EXPECT_EQ(0, QuorlanSession::StepFrame(s)) << s->lastError;
	}
	std::string out = testing::internal::GetCapturedStdout();
	for(size_t at; std::string::npos != (at = out.find("SCSI hard disk write failed: "));)
	{
		out.erase(at, out.find('\n', at) + 1 - at);
	}
	return out;
}

size_t CountLines(const std::string &out, const std::string &line)
{
	size_t n = 0;
	for(const std::string &l : LinesStartingWith(out, line))
	{
		n += (l == line);
	}
	return n;
}

std::string Volume(const std::string &id)
{
	return "VOLUME " + id + std::string(32 - id.size(), ' ');
}
} // namespace

// Rows: the CD-ROM drive (cd0) fails its reads once the file is another (the host's log says
// why, once) and reads the new disc only when it is mounted again; a hard disk (hdd0) reads on
// from the file it holds while its writes are refused (logged once); a SCSI CD-ROM target fails
// its reads like the drive.
TEST(MountedFileThreads, GuestReadsTheFileThatWasMountedAcrossAReplacement)
{
	ScratchDir dir("mountedfile");
	std::filesystem::create_directories(dir.path / "content");
	WriteBytes(dir.Sub("content/README.TXT"), std::vector<uint8_t>(5000, 'x'));
	for(const char *id : {"DISC_ALPHA", "DISC_BETA"})
	{
		RunTool("genisoimage -quiet -V " + std::string(id) + " -o '" + dir.Sub(std::string(id) + ".iso") + "' '" +
		        dir.Sub("content") + "'");
	}
	const std::vector<uint8_t> alpha = ReadBytes(dir.Sub("DISC_ALPHA.iso")), beta = ReadBytes(dir.Sub("DISC_BETA.iso"));
	ASSERT_LT(17u * 2048, alpha.size());
	ASSERT_EQ(alpha.size(), beta.size());

	struct Case
	{
		const char *what, *rom, *media;
		uint8_t mask;     // scsi_read_loop: the target, first block and count, written back
		uint32_t block;
		uint16_t count;
		bool write;
		std::string before, after; // a round's line before the replacement, and after it
		std::string log;           // the one line the host's log gets, after the image's path
	} cases[] = {
	    {"cd0 data port", "cd_read_loop", "cd0", 0, 0, 0, false, Volume("DISC_ALPHA"), "ERROR 0F",
	     "3 CD-ROM read of sector 16 failed: "},
	    {"hdd0", "scsi_read_loop", "hdd0", 0x01, 64, 4, true, Volume("DISC_ALPHA") + " WRITE 00",
	     Volume("DISC_ALPHA") + " WRITE 02", "3 SCSI hard disk write failed: "},
	    {"SCSI CD-ROM target 3", "scsi_read_loop", nullptr, 0x08, 16, 1, false, Volume("DISC_ALPHA"), "READ 02",
	     "3 SCSI target 3 read failed: "},
	};
	for(const Case &c : cases)
	{
		SCOPED_TRACE(c.what);
		const std::string roms = dir.Sub(std::string("roms_") + c.rom), image = dir.Sub("image.iso");
		WriteRomSet(roms);
		std::vector<uint8_t> rom = LoadGuestProgram(c.rom);
		ASSERT_EQ(262144u, rom.size());
		if(0 != c.mask)
		{
			rom[0x38000] = c.mask;
			for(int i = 0; i < 4; ++i)
			{
				rom[0x38001 + i] = (uint8_t)(c.block >> (24 - 8 * i));
			}
			rom[0x38005] = (uint8_t)(c.count >> 8);
			rom[0x38006] = (uint8_t)c.count;
			rom[0x38007] = (c.write ? 1 : 0);
		}
		WriteBytes(roms + "/FMT_SYS.ROM", rom);
		WriteBytes(image, alpha);
		WriteBytes(dir.Sub("beta.iso"), beta);

		fileLogs.clear();
		const CoreHostLink link{nullptr, OnFileLog, nullptr};
		const std::string media = (nullptr == c.media ? std::string() : "{\"" + std::string(c.media) + "\":\"" + image + "\"}");
		std::unique_ptr<QuorlanSession, void (*)(QuorlanSession *)> s(CreateSession({.systemDir = roms, .media = media}, &link),
		                                                              QuorlanSession::Destroy);
		ASSERT_EQ(0, QuorlanSession::Start(s.get())) << s->lastError;
		if(nullptr == c.media)
		{
			// Only a machine state brings a SCSI CD-ROM target: set one up as a load does.
			auto &scsi = s->machine->scsi;
			auto &t = scsi.state.targets[3];
			ASSERT_EQ(CdImageErrorNone, t.cdImage.Open(image));
			t.kind = TownsSCSI::TARGET_CDROM;
			t.imageFName = image;
			scsi.state.anyTarget = true;
		}

		const std::string before = RunFrames(s.get(), 12);
		EXPECT_LE(2u, CountLines(before, c.before)) << before;
		EXPECT_EQ(std::string::npos, before.find("DISC_BETA")) << before;

		std::filesystem::rename(dir.Sub("beta.iso"), image);
		const std::string after = RunFrames(s.get(), 12);
		EXPECT_LE(2u, CountLines(after, c.after)) << after;
		EXPECT_EQ(std::string::npos, after.find("DISC_BETA")) << after;
		EXPECT_EQ(std::vector<std::string>({c.log + image + " is no longer the file that was mounted" +
		                                    (c.write ? "" : " (replaced since)")}),
		          fileLogs);
		// Whatever the guest did, the file that took the image's name is as it was.
		EXPECT_EQ(beta, ReadBytes(image));
		if(0 == c.mask)
		{
			// Mounted again, the drive reads the new disc.
			ASSERT_EQ(0, QuorlanSession::Mount(s.get(), "cd0", image.c_str(), 1)) << s->lastError;
			EXPECT_LE(2u, CountLines(RunFrames(s.get(), 8), Volume("DISC_BETA")));
		}
	}
}
