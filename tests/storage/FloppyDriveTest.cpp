// The drive core and the controller's ports: sector commands, formats, protection, write-back and
// the state record, on a whole machine with images made by mformat.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "common/Descriptors.h"
#include "foundation/util/HeldImageFile.h"
#include "foundation/util/PathUtil.h"
#include "storage/FloppyTestUtil.h"
#include "vm/FMTownsTemplate.h"

using namespace floppy_test;

namespace
{
const RawSize &Size(int kb)
{
	for(auto &s : RawSizes())
	{
		if(s.kb == kb)
		{
			return s;
		}
	}
	return RawSizes()[0];
}

class FloppyDrive : public testing::Test
{
protected:
	TempDir dir{testing::UnitTest::GetInstance()->current_test_info()->name()};
	std::unique_ptr<FMTownsWithMediumFidelityCPU> towns = std::make_unique<FMTownsWithMediumFidelityCPU>();
	TownsFDC &fdc = towns->fdc;

	// An mformat image of the size in the test folder, as raw or D77 file.
	std::string Image(int kb, const std::string &name)
	{
		const auto raw = MakeFatImage(dir, Size(kb), dir / "source.img");
		if(".d77" != FileExtension(name))
		{
			WriteBinaryFile(dir / name, raw.size(), raw.data());
		}
		else
		{
			FloppyImageFile f;
			f.ReadRaw(raw, false);
			const auto d77 = f.WriteD77();
			WriteBinaryFile(dir / name, d77.size(), d77.data());
		}
		return dir / name;
	}
	void Mount(const std::string &file, bool readOnly = false)
	{
		ASSERT_TRUE(fdc.MountImageFile(0, file, towns->townsTime, readOnly));
		fdc.ClearMediaChangeState(0);
	}
	// `count` copies of one mformat image, each a file of its own: d00.img, d01.img...
	std::vector<std::string> Copies(size_t count)
	{
		const auto bytes = ReadBinaryFile(Image(640, "source.img"));
		std::vector<std::string> files;
		for(size_t i = 0; i < count; ++i)
		{
			files.push_back(dir / ((i < 10 ? "d0" : "d") + std::to_string(i) + ".img"));
			WriteBinaryFile(files.back(), bytes.size(), bytes.data());
		}
		return files;
	}
	void Out(unsigned int port, unsigned int v) { fdc.WriteIOByte(port, v); }
	// Drive 0 in a media mode (bits 7-6 of 20Ch), motor on, side 0.
	void Select(unsigned int mode)
	{
		Out(0x20C, 0);
		Out(0x20C, mode | 1);
		Out(0x208, 0x11);
	}
	// DMA channel 0 for `count` bytes at `addr`, unmasked.
	void Dma(unsigned int count, unsigned int addr)
	{
		auto &dmac = towns->dmac;
		dmac.WriteIOByte(0xA1, 0);
		dmac.WriteIOByte(0xA2, (count - 1) & 0xFF);
		dmac.WriteIOByte(0xA3, (count - 1) >> 8);
		for(unsigned int i = 0; i < 4; ++i)
		{
			dmac.WriteIOByte(0xA4 + i, (addr >> (8 * i)) & 0xFF);
		}
		dmac.WriteIOByte(0xAF, 0x0E);
	}
	// Writes a command and lets VM time run until it is over; the interrupts seen are counted.
	unsigned int Command(unsigned int cmd, int *irqs = nullptr)
	{
		Out(0x200, cmd);
		for(int i = 0; i < 40 && -1 != fdc.scheduleTime; ++i)
		{
			towns->townsTime = fdc.scheduleTime;
			towns->RunScheduledTasks(towns->townsTime);
			if(nullptr != irqs && towns->pic.IsIRQRequested(6))
			{
				++*irqs;
				towns->pic.SetIRQLine(6, false);
			}
		}
		return fdc.ReadIOByte(0x200) & 0xFD;
	}
};

// A modification time the test's own writes cannot give by chance (as touch or a sync tool sets it).
void TouchLater(const std::string &path)
{
	struct stat st;
	ASSERT_EQ(0, ::stat(path.c_str(), &st));
	struct timespec times[2] = {{0, UTIME_OMIT}, {st.st_mtim.tv_sec + 5, 0}};
	ASSERT_EQ(0, ::utimensat(AT_FDCWD, path.c_str(), times, 0));
}

// Someone else's edit: the first bytes of the file changed in place, its time later.
void EditElsewhere(const std::string &path, unsigned char value)
{
	const std::vector<unsigned char> edit(16, value);
	ASSERT_TRUE(OverwriteFileRange(path, 0, edit.size(), edit.data()));
	TouchLater(path);
}

// True when another holder could take the file's write lock now.
bool LockIsFree(const std::string &path)
{
	HeldImageFile probe;
	std::string error;
	return probe.Open(path, true, error) && probe.Writable();
}

// The state file's last record one byte short: the records check out, its device refuses it.
void CutLastRecord(const std::string &stateFile)
{
	auto bytes = ReadBinaryFile(stateFile);
	size_t last = 0;
	for(size_t pos = 0; pos + 4 <= bytes.size();)
	{
		last = pos;
		pos += 4 + (bytes[pos] | (bytes[pos + 1] << 8) | (bytes[pos + 2] << 16) | ((size_t)bytes[pos + 3] << 24));
	}
	const uint32_t cut = (bytes[last] | (bytes[last + 1] << 8) | (bytes[last + 2] << 16)) - 1;
	for(int i = 0; i < 4; ++i)
	{
		bytes[last + i] = (unsigned char)(cut >> (8 * i));
	}
	bytes.resize(last + 4 + cut);
	WriteBinaryFile(stateFile, bytes.size(), bytes.data());
}

std::vector<unsigned char> FormatTrackBytes(int count, int sizeCode, size_t total)
{
	std::vector<unsigned char> t(80, 0x4E);
	for(int r = 1; r <= count; ++r)
	{
		t.insert(t.end(), 12, 0x00);
		t.insert(t.end(), 3, 0xF5);
		t.insert(t.end(), {0xFE, 3, 0, (unsigned char)r, (unsigned char)sizeCode, 0xF7});
		t.insert(t.end(), 22, 0x4E);
		t.insert(t.end(), 12, 0x00);
		t.insert(t.end(), 3, 0xF5);
		t.push_back(0xFB);
		t.insert(t.end(), (size_t)128 << sizeCode, (unsigned char)r);
		t.push_back(0xF7);
		t.insert(t.end(), 24, 0x4E);
	}
	t.resize(std::max(total, t.size()), 0x4E);
	return t;
}
} // namespace

TEST_F(FloppyDrive, RotationAddressMarksAndFormats)
{
	Mount(Image(720, "d.img"));
	auto &slot = fdc.imgFile[0];
	uint32_t rot = 7;
	EXPECT_TRUE(slot.FindSector(0, 0, 0, 0, 0, 1, false, rot).found);
	EXPECT_EQ(1u, rot);
	rot = 7;
	EXPECT_FALSE(slot.FindSector(0, 0, 0, 0, 0, 10, false, rot).found);
	EXPECT_EQ(7u, rot);

	FloppySector s;
	s.Make(0, 0, 1, 256);
	slot.img.disks[0].tracks[0].sectors = {s};
	unsigned char addr[6];
	bool crc = true;
	rot = 0;
	ASSERT_TRUE(slot.ReadAddress(0, 0, 0, rot, crc, addr));
	EXPECT_EQ((std::vector<unsigned char>{0x00, 0x00, 0x01, 0x01, 0xFA, 0x0C}), std::vector<unsigned char>(addr, addr + 6));
	EXPECT_FALSE(crc);

	struct Case
	{
		int count, sizeCode, media;
	};
	testing::internal::CaptureStdout();
	for(auto c : {Case{16, 1, 2}, Case{18, 2, 5}, Case{5, 3, 0}})
	{
		EXPECT_EQ(c.media, slot.WriteTrack(0, 3, 0, FormatTrackBytes(c.count, c.sizeCode, 0))) << c.count;
		EXPECT_EQ((size_t)c.count, slot.img.disks[0].tracks[6].sectors.size());
	}
	// The parser stays inside the data: marks cut short at the end, a data mark without an ID mark.
	const std::vector<std::vector<unsigned char>> cut = {
	    {0x4E, 0x4E, 0xA1, 0xA1, 0xA1, 0xFE, 1, 2},
	    {0xA1, 0xA1, 0xA1, 0xFB, 0x11, 0x22, 0xF7, 0x00},
	    {0x4E, 0xA1, 0xA1, 0xA1, 0xFE, 3, 0, 1, 0, 0xA1, 0xA1, 0xA1, 0xFB, 1, 2, 3},
	    {0xA1, 0xA1, 0xA1, 0xFE},
	};
	for(auto &bytes : cut)
	{
		EXPECT_EQ(0, slot.WriteTrack(0, 3, 0, bytes));
		EXPECT_TRUE(slot.img.disks[0].tracks[6].sectors.empty());
	}
	testing::internal::GetCapturedStdout();
}

TEST_F(FloppyDrive, SectorCommandsThroughThePorts)
{
	const std::string file = Image(720, "d.img");
	const auto before = ReadBinaryFile(file);
	Mount(file);

	// 2DD disk, controller in 1.2 MB mode: record not found.
	Select(0x40);
	EXPECT_EQ(4, fdc.ControllerMediaType());
	Dma(512, 0x4000);
	EXPECT_EQ(0x10u, Command(0x80) & 0x10);

	// The media mode latches only as a drive becomes selected.
	Out(0x20C, 0x02);
	EXPECT_EQ(4, fdc.ControllerMediaType());

	// Nine sectors in one command, 1 ms apart, one interrupt at the end.
	Select(0x00);
	Out(0x204, 1);
	Dma(9 * 512, 0x4000);
	int irqs = 0;
	EXPECT_EQ(0x00u, Command(0x90, &irqs));
	EXPECT_EQ(1, irqs);
	EXPECT_EQ(9, fdc.SectorRegister());
	for(unsigned int i = 0; i < 9 * 512; i += 997)
	{
		EXPECT_EQ(before[i], towns->memMap.FetchByte(0x4000 + i)) << i;
	}

	// Record not found, and a DMA count short of the sector: lost data and the two warnings.
	Out(0x204, 10);
	Dma(512, 0x4000);
	EXPECT_EQ(0x10u, Command(0x80));
	Out(0x204, 1);
	Dma(256, 0x4000);
	testing::internal::CaptureStdout();
	EXPECT_EQ(0x04u, Command(0x80));
	EXPECT_EQ("Warning: Not all sector data was transferred by DMA (FD->Mem).\n"
	          "Quorlan does not support resume DMA from middle of a sector.\n",
	          testing::internal::GetCapturedStdout());

	// A protected disk: status bit 6, the image and the file untouched.
	fdc.SetWriteProtect(0, true);
	Dma(512, 0x4000);
	EXPECT_EQ(0x40u, Command(0xA0) & 0x40);
	EXPECT_FALSE(fdc.imgFile[0].img.AnyDiskModified());
	EXPECT_TRUE(fdc.AutoSaveModifiedImages());
	EXPECT_EQ(before, ReadBinaryFile(file));

	// Restore: cylinder 0, and the index pulse once a turn.
	EXPECT_EQ(0x04u, Command(0x00) & 0x04);
	towns->townsTime = 166000000 * 3 + 1000;
	EXPECT_EQ(0x02u, fdc.ReadIOByte(0x200) & 0x02);
	towns->townsTime += 2000000;
	EXPECT_EQ(0x00u, fdc.ReadIOByte(0x200) & 0x02);
	EXPECT_EQ(0x8Cu, fdc.ReadIOByte(0x208) & 0xFD);

	// No drive selected: 80h is ignored, D0h still taken.
	Out(0x20C, 0);
	const auto last = fdc.state.lastCmd;
	Out(0x200, 0x80);
	EXPECT_EQ(last, fdc.state.lastCmd);
	Out(0x200, 0xD0);
	EXPECT_EQ(0xD0u, fdc.state.lastCmd);
}

TEST_F(FloppyDrive, SeekStaysOnTheDiskAndFormatsTakeTheirLength)
{
	// After a mount at t the drive is not ready until t + 50 ms.
	towns->townsTime = 1000000000;
	ASSERT_TRUE(fdc.MountImageFile(0, Image(1440, "d.img"), towns->townsTime));
	Select(0xC0);
	Out(0x200, 0xD0);
	EXPECT_EQ(0x80u, fdc.ReadIOByte(0x200) & 0x80);
	towns->townsTime += 49000000;
	EXPECT_EQ(0x80u, fdc.MakeStatusByte(0xD0, towns->townsTime) & 0x80);
	towns->townsTime += 1000000;
	EXPECT_EQ(0x00u, fdc.MakeStatusByte(0xD0, towns->townsTime) & 0x80);

	Out(0x202, 0);
	Out(0x206, 255);
	fdc.state.drive[0].trackPos = 200;
	Command(0x10);
	EXPECT_EQ(255, fdc.state.drive[0].trackPos);
	fdc.state.drive[0].trackPos = 10;
	Out(0x202, 200);
	Out(0x206, 0);
	Command(0x10);
	EXPECT_EQ(0, fdc.state.drive[0].trackPos);
	EXPECT_EQ(-1, fdc.state.drive[0].lastSeekDir);

	// A Write_Track in 1.44 MB mode takes 12,934 bytes.
	Dma(0xFFFF, 0x10000);
	const auto countBefore = towns->dmac.ch[0].currentCount;
	testing::internal::CaptureStdout();
	Command(0xF0);
	testing::internal::GetCapturedStdout();
	EXPECT_EQ(12934u, countBefore - towns->dmac.ch[0].currentCount);
}

TEST_F(FloppyDrive, ProtectionAndReadOnlyMounts)
{
	struct Case
	{
		const char *name;
		bool modifiedByProtect;
	};
	for(auto c : {Case{"p.img", false}, Case{"p.d77", true}})
	{
		const std::string file = Image(640, c.name);
		Mount(file);
		auto &disk = fdc.imgFile[0].img.disks[0];
		fdc.SetWriteProtect(0, true);
		EXPECT_EQ(c.modifiedByProtect, disk.IsModified()) << c.name;
		disk.ClearModified();
		fdc.SetWriteProtect(0, true);
		EXPECT_FALSE(disk.IsModified()) << c.name;
		fdc.SetWriteProtect(0, false);

		// A read-only mount protects the disk for the guest and never writes the file.
		const auto before = ReadBinaryFile(file);
		Mount(file, true);
		EXPECT_TRUE(fdc.imgFile[0].IsWriteProtected(0));
		EXPECT_FALSE(fdc.imgFile[0].img.AnyDiskModified());
		const unsigned char bytes[4] = {1, 2, 3, 4};
		EXPECT_FALSE(fdc.imgFile[0].WriteSector(0, 0, 0, 1, 4, bytes));
		fdc.imgFile[0].img.disks[0].SetModified();
		EXPECT_TRUE(fdc.AutoSaveModifiedImages());
		EXPECT_EQ(before, ReadBinaryFile(file)) << c.name;
	}

	// Lifting the switch of a read-only mount un-protects the disk in the drive only: a write-back
	// keeps the flags the file gives its other disks, protected or not.
	const auto one = ReadBinaryFile(Image(640, "one.d77"));
	auto disks = one;
	disks.insert(disks.end(), one.begin(), one.end());
	disks.insert(disks.end(), one.begin(), one.end());
	disks[2 * one.size() + FloppyImage::HEADER_WRITE_PROTECT] = 0x10;
	const std::string file = dir / "three.d77";
	WriteBinaryFile(file, disks.size(), disks.data());
	Mount(file, true);
	std::string why;
	ASSERT_TRUE(fdc.SetWriteProtect(0, false, &why)) << why;
	const unsigned char bytes[4] = {1, 2, 3, 4};
	ASSERT_TRUE(fdc.imgFile[0].WriteSector(0, 0, 0, 1, 4, bytes));
	testing::internal::CaptureStdout();
	EXPECT_TRUE(fdc.AutoSaveModifiedImages());
	testing::internal::GetCapturedStdout();
	const auto after = ReadBinaryFile(file);
	ASSERT_EQ(disks.size(), after.size());
	EXPECT_EQ(0, after[FloppyImage::HEADER_WRITE_PROTECT]);
	EXPECT_EQ(0, after[one.size() + FloppyImage::HEADER_WRITE_PROTECT]);
	EXPECT_EQ(0x10, after[2 * one.size() + FloppyImage::HEADER_WRITE_PROTECT]);
}

TEST_F(FloppyDrive, ImagesReadInPartMountProtected)
{
	const std::string whole = Image(320, "w.d77");
	auto bytes = ReadBinaryFile(whole);
	const size_t oneDisk = bytes.size();
	bytes.insert(bytes.end(), bytes.begin(), bytes.begin() + 0x1000); // a second disk cut short
	const std::string d77 = dir / "part.d77";
	WriteBinaryFile(d77, bytes.size(), bytes.data());

	FloppyImageFile f;
	f.ReadD77(ReadBinaryFile(whole), false);
	auto rdd = f.WriteRDD();
	const std::vector<unsigned char> broken = {'R', 'E', 'A', 'L', 'D', 'I', 'S', 'K', 'D', 'U', 'M', 'P', 0, 0, 0, 0, 0x07};
	rdd.insert(rdd.end(), broken.begin(), broken.end());
	rdd.resize(rdd.size() + 0x60, 0);
	const std::string rddName = dir / "part.rdd";
	WriteBinaryFile(rddName, rdd.size(), rdd.data());

	for(auto &file : {d77, rddName})
	{
		const auto before = ReadBinaryFile(file);
		testing::internal::CaptureStdout();
		Mount(file);
		testing::internal::GetCapturedStdout();
		EXPECT_EQ(1, fdc.imgFile[0].img.DiskCount()) << file;
		EXPECT_TRUE(fdc.imgFile[0].IsWriteProtected(0)) << file;
		Select(0x00);
		Dma(256, 0x4000);
		EXPECT_EQ(0x40u, Command(0xA0) & 0x40) << file;
		fdc.imgFile[0].img.disks[0].SetModified();
		EXPECT_TRUE(fdc.AutoSaveModifiedImages());
		EXPECT_EQ(before, ReadBinaryFile(file)) << file;
	}
	EXPECT_LT(oneDisk, bytes.size());
}

TEST_F(FloppyDrive, WriteBackReplacesTheFileAndKeepsWhatItCannotWrite)
{
	const std::string sub = dir / "sub";
	std::filesystem::create_directories(sub);
	const std::string file = sub + "/disk.d77";
	std::filesystem::copy_file(Image(640, "d.d77"), file);
	Mount(file);
	const unsigned char bytes[4] = {9, 9, 9, 9};
	ASSERT_TRUE(fdc.imgFile[0].WriteSector(0, 0, 0, 1, 4, bytes));

	// The folder gone: the write-back fails, says so, and keeps the disk modified; a mount into
	// the slot refuses to drop it.
	std::filesystem::rename(sub, dir / "away");
	testing::internal::CaptureStdout();
	EXPECT_FALSE(fdc.AutoSaveModifiedImages());
	EXPECT_FALSE(fdc.MountImageFile(0, dir / "d.d77", 0));
	const std::string out = testing::internal::GetCapturedStdout();
	EXPECT_NE(std::string::npos, out.find("Warning!  Floppy Disk Image could not be saved.")) << out;
	EXPECT_TRUE(fdc.imgFile[0].img.AnyDiskModified());
	EXPECT_EQ(0, fdc.state.drive[0].imgFileNum);

	std::filesystem::rename(dir / "away", sub);
	testing::internal::CaptureStdout();
	EXPECT_TRUE(fdc.AutoSaveModifiedImages());
	testing::internal::GetCapturedStdout();
	EXPECT_FALSE(fdc.imgFile[0].img.AnyDiskModified());
	EXPECT_FALSE(std::filesystem::exists(file + ".saving"));
	FloppyImageFile back;
	back.ReadD77(ReadBinaryFile(file), false);
	EXPECT_EQ(9, back.disks[0].FindSector(0, 0, 1)->data[0]);

	// A raw disk formatted into a shape no raw size has is kept in memory, the file unchanged.
	const std::string raw = Image(640, "r.img");
	const auto rawBefore = ReadBinaryFile(raw);
	Mount(raw);
	FloppySector odd;
	odd.Make(3, 0, 1, 128);
	fdc.imgFile[0].img.disks[0].FormatTrack(5, 0, 1, &odd);
	testing::internal::CaptureStdout();
	EXPECT_FALSE(fdc.AutoSaveModifiedImages());
	EXPECT_NE(std::string::npos, testing::internal::GetCapturedStdout().find("kept in memory"));
	EXPECT_EQ(rawBefore, ReadBinaryFile(raw));
	EXPECT_TRUE(fdc.imgFile[0].img.AnyDiskModified());
}

TEST_F(FloppyDrive, StateRecordRoundTripsAndRefusesOutOfRangeValues)
{
	Mount(Image(1232, "s.img"));
	Select(0x40);
	Out(0x206, 12);
	Command(0x10);
	const std::string stateFile = dir / "m.state";
	const auto record = fdc.SaveState(stateFile);
	ASSERT_TRUE(fdc.LoadState(record, stateFile));
	EXPECT_EQ(record, fdc.SaveState(stateFile));
	EXPECT_EQ(12, fdc.state.drive[0].trackPos);

	// From the drive fields on, the record has a fixed length: four drives of 38 bytes and 81
	// bytes of controller fields with an empty transfer buffer.
	const size_t drives = record.size() - (4 * 38 + 81);
	struct Bad
	{
		size_t offset; // within drive 0's fields
		int32_t value;
	};
	for(auto b : {Bad{5 * 4, -5}, Bad{5 * 4, 4}, Bad{0, 256}, Bad{0, -1}, Bad{4 * 4, 0}})
	{
		auto bad = record;
		for(int i = 0; i < 4; ++i)
		{
			bad[drives + b.offset + i] = (unsigned char)((uint32_t)b.value >> (8 * i));
		}
		EXPECT_FALSE(fdc.LoadState(bad, stateFile)) << b.offset << " " << b.value;
		EXPECT_EQ(record, fdc.SaveState(stateFile));
	}
}

TEST_F(FloppyDrive, StateFileNeverChoosesAHostPathToWrite)
{
	const std::string mounted = Image(640, "host.d77");
	Mount(mounted);
	const std::string stateFile = dir / "m.state";
	auto record = fdc.SaveState(stateFile);

	// A state naming a file outside the test folder: the name is swapped in the record.
	const std::string outsideDir = dir / "outside";
	const std::string victim = outsideDir + "/victim.d77";
	std::vector<unsigned char> hostile;
	{
		auto maker = std::make_unique<FMTownsWithMediumFidelityCPU>();
		maker->fdc.imgFile[0].img = fdc.imgFile[0].img;
		maker->fdc.imgFile[0].kind = fdc.imgFile[0].kind;
		maker->fdc.imgFile[0].fName = victim;
		maker->fdc.state.drive[0] = fdc.state.drive[0];
		hostile = maker->fdc.SaveState(stateFile);
	}
	const unsigned char bytes[4] = {7, 7, 7, 7};

	struct Case
	{
		const char *what;
		bool victimExists;
	};
	for(auto c : {Case{"missing file", false}, Case{"existing file", true}})
	{
		std::filesystem::remove_all(outsideDir);
		std::vector<unsigned char> victimBytes;
		if(c.victimExists)
		{
			std::filesystem::create_directories(outsideDir);
			std::filesystem::copy_file(mounted, victim);
			victimBytes = ReadBinaryFile(victim);
		}
		auto other = std::make_unique<FMTownsWithMediumFidelityCPU>();
		ASSERT_TRUE(other->fdc.LoadState(hostile, stateFile)) << c.what;
		ASSERT_EQ(1, other->fdc.imgFile[0].img.DiskCount()) << c.what;
		EXPECT_EQ(victim, other->fdc.imgFile[0].fName) << c.what;
		// Write-protected for the guest, with the reason; a switch lifted later keeps the writes in
		// memory.
		EXPECT_TRUE(other->fdc.imgFile[0].IsWriteProtected(0)) << c.what;
		EXPECT_NE(std::string::npos, other->fdc.imgFile[0].readOnlyReason.find("not mounted writable")) << c.what;
		other->fdc.imgFile[0].img.disks[0].ClearWriteProtected();
		ASSERT_TRUE(other->fdc.imgFile[0].WriteSector(0, 0, 0, 1, 4, bytes)) << c.what;
		EXPECT_TRUE(other->fdc.AutoSaveModifiedImages());
		EXPECT_EQ(c.victimExists, std::filesystem::exists(victim)) << c.what;
		if(c.victimExists)
		{
			EXPECT_EQ(victimBytes, ReadBinaryFile(victim)) << c.what;
		}
		// The slot stays in memory and in later state files.
		const auto again = other->fdc.SaveState(stateFile);
		EXPECT_NE(again.end(), std::search(again.begin(), again.end(), victim.begin(), victim.end()));
	}

	// The file this session mounted stays writable across a state load that finds it.
	ASSERT_TRUE(fdc.LoadState(record, stateFile));
	ASSERT_TRUE(fdc.imgFile[0].WriteSector(0, 0, 0, 1, 4, bytes));
	testing::internal::CaptureStdout();
	EXPECT_TRUE(fdc.AutoSaveModifiedImages());
	testing::internal::GetCapturedStdout();
	FloppyImageFile back;
	back.ReadD77(ReadBinaryFile(mounted), false);
	EXPECT_EQ(7, back.disks[0].FindSector(0, 0, 1)->data[0]);

	// A state holding the file in two slots gives one writable copy: the second would write
	// its old sectors over the first one's.
	ASSERT_TRUE(fdc.MountImageFile(1, mounted, towns->townsTime));
	const auto twice = fdc.SaveState(stateFile);
	ASSERT_TRUE(fdc.LoadState(twice, stateFile));
	EXPECT_FALSE(fdc.imgFile[0].Protected());
	EXPECT_TRUE(fdc.imgFile[1].Protected());
	EXPECT_TRUE(fdc.imgFile[1].IsWriteProtected(0));
}

// A new time on the bytes the mount read is no change; a real change by someone else refuses the
// write-back, and the eject that meets it answers so once: the next eject (no write-back between
// that went through) tries again and then gives the disk up, its file as the other left it and
// its lock gone.  A failed periodic write-back is no first eject, and a write-back that goes
// through in between starts over.
TEST_F(FloppyDrive, ATouchIsNoChangeAndAConflictIsNeverATrap)
{
	const std::string file = Image(640, "d.img");
	Mount(file);
	auto &slot = fdc.imgFile[0];
	const unsigned char bytes[4] = {9, 9, 9, 9};
	TouchLater(file);
	ASSERT_TRUE(slot.WriteSector(0, 0, 0, 1, 4, bytes));
	testing::internal::CaptureStdout();
	EXPECT_TRUE(fdc.AutoSaveModifiedImages());
	EXPECT_EQ(9, ReadBinaryFile(file)[0]);

	// Changed by someone else: kept in memory, the file never overwritten.
	const unsigned char sevens[4] = {7, 7, 7, 7};
	ASSERT_TRUE(slot.WriteSector(0, 0, 0, 1, 4, sevens));
	EditElsewhere(file, 0x55);
	EXPECT_FALSE(fdc.AutoSaveModifiedImages());
	std::string error;
	EXPECT_EQ(DiskDrive::EjectResult::Refused, fdc.EjectDisk(0, error));
	EXPECT_NE(std::string::npos, error.find("changed by someone else")) << error;
	// After the refused eject, one more drops the writes, and the refused mount says so.
	EXPECT_FALSE(fdc.MountImageFile(0, Image(720, "other.img"), 0));
	EXPECT_NE(std::string::npos, fdc.mountError.find("eject fdd0 once more to drop the guest's unsaved writes"))
	    << fdc.mountError;
	EXPECT_EQ(0, fdc.state.drive[0].imgFileNum);

	// The file gone meanwhile: the write-back goes through, and the next conflict starts over.
	std::filesystem::remove(file);
	EXPECT_TRUE(fdc.AutoSaveModifiedImages());
	EXPECT_EQ(7, ReadBinaryFile(file)[0]);
	ASSERT_TRUE(slot.WriteSector(0, 0, 0, 1, 4, bytes));
	EditElsewhere(file, 0x66);
	EXPECT_EQ(DiskDrive::EjectResult::Refused, fdc.EjectDisk(0, error));
	EXPECT_FALSE(LockIsFree(file));
	EXPECT_EQ(DiskDrive::EjectResult::Dropped, fdc.EjectDisk(0, error));
	testing::internal::GetCapturedStdout();
	EXPECT_NE(std::string::npos, error.find("changed by someone else")) << error;
	EXPECT_EQ(nullptr, fdc.DiskOfDrive(0));
	EXPECT_FALSE(fdc.imgFile[0].Usable());
	EXPECT_EQ(0x66, ReadBinaryFile(file)[0]);
	EXPECT_TRUE(LockIsFree(file));
}

// A state load re-reads the file: what it reads now is what later write-backs compare with.  A
// slot the state leaves empty lets its file go, and its hold passes to the slot that takes the
// file, writable; a file this machine's hard disk holds writable is named as the holder.
TEST_F(FloppyDrive, StateLoadTakesTheFileAsReadAndLetsGoOfWhatItEmpties)
{
	const std::string file = Image(640, "s.img");
	const std::string stateFile = dir / "m.state";
	Mount(file);
	const auto record = fdc.SaveState(stateFile); // slot 0 holds s.img, slot 1 empty
	std::string error;
	testing::internal::CaptureStdout();
	ASSERT_EQ(DiskDrive::EjectResult::Ejected, fdc.EjectDisk(0, error));
	ASSERT_TRUE(fdc.MountImageFile(1, file, towns->townsTime));
	EditElsewhere(file, 0x44);

	ASSERT_TRUE(fdc.LoadState(record, stateFile));
	EXPECT_FALSE(fdc.imgFile[1].Usable());
	EXPECT_EQ(nullptr, fdc.imgFile[1].held);
	auto &slot = fdc.imgFile[0];
	EXPECT_FALSE(slot.Protected()) << slot.readOnlyReason;
	EXPECT_EQ(0x44, slot.img.disks[0].FindSector(0, 0, 1)->data[0]);
	const unsigned char bytes[4] = {3, 3, 3, 3};
	ASSERT_TRUE(slot.WriteSector(0, 0, 0, 2, 4, bytes));
	EXPECT_TRUE(fdc.AutoSaveModifiedImages());
	EXPECT_EQ(0x44, ReadBinaryFile(file)[0]);
	EXPECT_EQ(3, ReadBinaryFile(file)[512]);
	EXPECT_EQ(DiskDrive::EjectResult::Ejected, fdc.EjectDisk(0, error));
	EXPECT_TRUE(LockIsFree(file));

	// The hard disk of this machine holds the file writable: the reason names it.
	ASSERT_TRUE(towns->scsi.AttachHardDiskImage(0, file));
	ASSERT_TRUE(fdc.LoadState(record, stateFile));
	testing::internal::GetCapturedStdout();
	EXPECT_TRUE(fdc.imgFile[0].Protected());
	EXPECT_EQ(file + " is held writable by hdd0 of this machine", fdc.imgFile[0].readOnlyReason);
}

// A file counts as mounted writable in this session only while it is the very file the host
// mounted: a file made after that one was ejected and deleted is not it, even at the same path.
TEST_F(FloppyDrive, OnlyTheVeryFileMountedIsWrittenAfterALoad)
{
	const std::string file = Image(640, "a.img");
	const auto bytes = ReadBinaryFile(file);
	const std::string stateFile = dir / "m.state";
	Mount(file);
	const auto record = fdc.SaveState(stateFile);
	std::string error;
	ASSERT_EQ(DiskDrive::EjectResult::Ejected, fdc.EjectDisk(0, error));
	// The eject lets the lock go, though the file stays pinned.
	EXPECT_TRUE(LockIsFree(file));
	std::filesystem::remove(file);
	WriteBinaryFile(file, bytes.size(), bytes.data());

	testing::internal::CaptureStdout();
	ASSERT_TRUE(fdc.LoadState(record, stateFile));
	testing::internal::GetCapturedStdout();
	auto &slot = fdc.imgFile[0];
	EXPECT_TRUE(slot.Protected());
	EXPECT_EQ(file + " was not mounted writable in this session", slot.readOnlyReason);
	const unsigned char mark[4] = {1, 2, 3, 4};
	slot.img.disks[0].ClearWriteProtected();
	ASSERT_TRUE(slot.WriteSector(0, 0, 0, 1, 4, mark));
	EXPECT_TRUE(fdc.AutoSaveModifiedImages());
	EXPECT_EQ(bytes, ReadBinaryFile(file));
}

TEST_F(FloppyDrive, RecordOfAFreshControllerHasKnownBytes)
{
	std::vector<unsigned char> want;
	auto u32 = [&want](uint32_t v) {
		for(int i = 0; i < 4; ++i)
		{
			want.push_back((unsigned char)(v >> (8 * i)));
		}
	};
	auto bytes = [&want](std::initializer_list<unsigned char> b) { want.insert(want.end(), b); };
	u32(4);
	for(int slot = 0; slot < 4; ++slot)
	{
		u32(0xFFFFFFFF);
		bytes({1, 0, 0, 0, 0, 1, 0, 0, 0, 0}); // the two empty names
		u32(0);                                // no image bytes
	}
	for(int drive = 0; drive < 4; ++drive)
	{
		for(uint32_t v : {0u, 0u, 1u, 0u, 1u, 0xFFFFFFFFu, 0xFFFFFFFFu, 0u})
		{
			u32(v);
		}
		bytes({0, 0});
		u32(0);
	}
	bytes({0, 0, 0, 0, 0});
	u32(0);           // side
	bytes({0, 0, 1}); // interrupts enabled
	u32(1);           // drive 0 selected
	u32(0);
	u32(0);
	bytes({0, 0, 0, 0, 0});
	u32(0);
	want.insert(want.end(), 8, 0); // time stamp
	want.insert(want.end(), 8, 0); // read and write positions
	u32(0);                        // transfer buffer
	bytes({0, 0, 0});
	want.insert(want.end(), 8, 0);
	bytes({0});
	want.insert(want.end(), 16, 0);

	std::vector<unsigned char> own;
	fdc.SaveDeviceState(own, dir / "m.state");
	EXPECT_EQ(want, own);
}

TEST_F(FloppyDrive, OlderRecordsHoldTheImageAsD77)
{
	const std::string file = Image(720, "old.img");
	Mount(file);
	const auto raw = ReadBinaryFile(file);
	std::filesystem::remove(file);

	// A version 4 record: the image in D77 form, and no fields of version 6.
	std::vector<unsigned char> own;
	fdc.SaveDeviceState(own, dir / "m.state");
	const auto rawPos = std::search(own.begin(), own.end(), raw.begin(), raw.begin() + 4096);
	ASSERT_NE(own.end(), rawPos);
	const size_t at = (size_t)(rawPos - own.begin()) - 4;
	std::vector<unsigned char> v4(own.begin(), own.begin() + (long)at);
	AppendByteVector(v4, fdc.imgFile[0].img.WriteD77());
	v4.insert(v4.end(), own.begin() + (long)(at + 4 + raw.size()), own.end() - 17);

	auto other = std::make_unique<FMTownsWithMediumFidelityCPU>();
	StateCursor cursor(v4);
	ASSERT_TRUE(other->fdc.LoadDeviceState(cursor, dir / "m.state", 4));
	EXPECT_TRUE(cursor.Ok());
	EXPECT_EQ(0u, cursor.Remaining());
	auto &slot = other->fdc.imgFile[0];
	EXPECT_EQ((uint32_t)IMGFILE_RAW, slot.kind);
	EXPECT_EQ(raw, slot.img.WriteRaw());
	EXPECT_EQ(3, other->fdc.GuessMediaType(0, 0));
}

// A floppy image file is read only up to 64 MB (a D77 file may hold several disks): a larger
// one, however sound its start, is refused before any of it is read, as are files that are
// no regular files.
TEST_F(FloppyDrive, OnlyRegularImageFilesOfSensibleSizeMount)
{
	const std::string good = Image(1232, "good.d77");
	ASSERT_TRUE(fdc.MountImageFile(1, good, towns->townsTime));
	const std::string big = dir / "big.d77", huge = dir / "huge.rdd", pipe = dir / "pipe.d77";
	std::filesystem::copy_file(good, big);
	std::filesystem::resize_file(big, FloppyMaxImageFileBytes + 1);
	WriteBinaryFile(huge, 12, reinterpret_cast<const unsigned char *>("REALDISKDUMP"));
	std::filesystem::resize_file(huge, 5ull << 30);
	ASSERT_EQ(0, ::mkfifo(pipe.c_str(), 0600));
	for(const std::string &bad : {big, huge, pipe, dir.path.string(), std::string("/dev/zero")})
	{
		EXPECT_FALSE(fdc.MountImageFile(0, bad, towns->townsTime)) << bad;
		EXPECT_EQ(nullptr, fdc.DiskOfDrive(0)) << bad;
	}
	std::filesystem::resize_file(big, FloppyMaxImageFileBytes);
	EXPECT_TRUE(fdc.MountImageFile(0, big, towns->townsTime));
}

// A long run through many disks with few descriptors to spare: every disk mounts writable and is
// written back, whether it leaves by an eject or by a mount over it, and the machine holds open
// only the disk in the drive and the last 16 files out.
TEST_F(FloppyDrive, ManyDisksUnderALowDescriptorLimitAreAllWrittenBack)
{
	constexpr size_t remembered = DiskDrive::REMEMBERED_FILES;
	const auto files = Copies(3 * remembered);
	// Told after the machine's own output is no longer kept out.
	std::string failures;
	size_t base = 0, most = 0;
	{
		const QuietStdout quiet;
		base = descriptors::OpenCount();
		// The disk in the drive is held and pinned: two descriptors more than the files out.
		const descriptors::Limit limit(base + remembered + 10);
		for(size_t i = 0; i < files.size(); ++i)
		{
			const auto &slot = fdc.imgFile[0];
			std::string error;
			if(!fdc.MountImageFile(0, files[i], towns->townsTime) || slot.Protected())
			{
				failures += files[i] + ": " + fdc.mountError + slot.readOnlyReason + "\n";
				continue;
			}
			const unsigned char mark[4] = {(unsigned char)(0x80 + i), 1, 2, 3};
			fdc.imgFile[0].WriteSector(0, 0, 0, 1, 4, mark);
			// Every other disk leaves by an eject, the others by the mount over them.
			if(1 == i % 2 && DiskDrive::EjectResult::Ejected != fdc.EjectDisk(0, error))
			{
				failures += files[i] + ": " + error + "\n";
			}
			most = std::max(most, descriptors::OpenCount());
		}
	}
	EXPECT_EQ("", failures);
	EXPECT_LE(most, base + remembered + 2);
	for(size_t i = 0; i < files.size(); ++i)
	{
		EXPECT_EQ(0x80 + i, ReadBinaryFile(files[i])[0]) << files[i];
	}
	EXPECT_EQ(remembered, fdc.hostFilePins.size());
}

// The 17th file out lets go of the one out longest: a state saved while that one was in brings it
// back write-protected and says why and how to go on (lifting the switch makes it writable), while
// one still remembered comes back writable.
TEST_F(FloppyDrive, TheFileOutLongestIsForgottenFirst)
{
	const auto files = Copies(DiskDrive::REMEMBERED_FILES + 1);
	const std::string stateFile = dir / "m.state";
	std::vector<unsigned char> withFirst, withSecond;
	const QuietStdout quiet;
	for(size_t i = 0; i < files.size(); ++i)
	{
		Mount(files[i]);
		if(i < 2)
		{
			(0 == i ? withFirst : withSecond) = fdc.SaveState(stateFile);
		}
	}
	// 16 files out and one in the drive: all remembered.
	EXPECT_EQ(files.size(), fdc.hostFilePins.size());
	EXPECT_TRUE(descriptors::OpenHere(files[0]));
	std::string error;
	ASSERT_EQ(DiskDrive::EjectResult::Ejected, fdc.EjectDisk(0, error));
	EXPECT_EQ(DiskDrive::REMEMBERED_FILES, fdc.hostFilePins.size());
	EXPECT_FALSE(descriptors::OpenHere(files[0]));
	EXPECT_TRUE(descriptors::OpenHere(files[1]));

	ASSERT_TRUE(fdc.LoadState(withFirst, stateFile));
	auto &slot = fdc.imgFile[0];
	EXPECT_TRUE(slot.Protected());
	EXPECT_EQ(files[0] +
	              " was mounted writable too long ago to be remembered (the machine remembers the last 16 floppy files "
	              "mounted writable): lift write protection or mount it again to make it writable",
	          slot.readOnlyReason);
	std::string why;
	ASSERT_TRUE(fdc.SetWriteProtect(0, false, &why)) << why;
	const unsigned char mark[4] = {0x77, 1, 2, 3};
	ASSERT_TRUE(slot.WriteSector(0, 0, 0, 1, 4, mark));
	EXPECT_TRUE(fdc.AutoSaveModifiedImages());
	EXPECT_EQ(0x77, ReadBinaryFile(files[0])[0]);

	// The load takes the first file out again as the newest: the second is still remembered.
	ASSERT_TRUE(fdc.LoadState(withSecond, stateFile));
	EXPECT_FALSE(slot.Protected()) << slot.readOnlyReason;
	EXPECT_EQ(files[1], slot.fName);
	EXPECT_TRUE(descriptors::OpenHere(files[0]));
	EXPECT_EQ(DiskDrive::REMEMBERED_FILES + 1, fdc.hostFilePins.size());
}

// A file let go of for age is told apart from one never mounted writable, however many have been
// let go of since, and from a later file made at its name that the volume gives its inode number.
TEST_F(FloppyDrive, AForgottenFileIsToldApartFromANewOneAtItsName)
{
	const std::string tooLongAgo =
	    " was mounted writable too long ago to be remembered (the machine remembers the last 16 floppy files "
	    "mounted writable): lift write protection or mount it again to make it writable";
	struct Case
	{
		const char *name;
		size_t others; // files mounted after the first
		bool madeAfresh;
		std::string reason; // after the first file's name
	} cases[] = {
	    {"forgotten after more than 80 others", DiskDrive::REMEMBERED_FILES + 66, false, tooLongAgo},
	    {"deleted and made afresh", DiskDrive::REMEMBERED_FILES + 1, true, " was not mounted writable in this session"},
	};
	for(const auto &c : cases)
	{
		SCOPED_TRACE(c.name);
		const auto files = Copies(c.others + 1);
		const std::string stateFile = dir / "m.state";
		std::vector<unsigned char> withFirst;
		{
			const QuietStdout quiet;
			for(const auto &file : files)
			{
				Mount(file);
				withFirst = (withFirst.empty() ? fdc.SaveState(stateFile) : withFirst);
			}
			std::string error;
			ASSERT_EQ(DiskDrive::EjectResult::Ejected, fdc.EjectDisk(0, error));
			ASSERT_FALSE(descriptors::OpenHere(files[0]));
			if(c.madeAfresh)
			{
				// Nothing holds the file now: ext4 gives its inode number to the next file made.
				const auto bytes = ReadBinaryFile(files[0]);
				std::filesystem::remove(files[0]);
				WriteBinaryFile(files[0], bytes.size(), bytes.data());
			}
			ASSERT_TRUE(fdc.LoadState(withFirst, stateFile));
		}
		EXPECT_TRUE(fdc.imgFile[0].Protected());
		EXPECT_EQ(files[0] + c.reason, fdc.imgFile[0].readOnlyReason);
		// Each case starts as a new session would.
		fdc.ReleaseHostMountedFiles();
		fdc.forgottenFiles.Clear();
	}
}

// The record of forgotten files matches on device, inode and birth (time and generation, as the
// volume reports them); where neither the volume nor the record can tell (no birth reported,
// older entries dropped for room, the same birth under another inode number, as a volume that
// numbers its files afresh gives) it says it does not know, and it tells a file let go of at a
// stop from one let go of for age.
TEST(ForgottenFileRecord, MatchesOnBirthAndSaysWhenItCannotTell)
{
	using Answer = ForgottenFiles::Answer;
	using Cause = ForgottenFiles::Cause;
	const FileIdentity file{1, 10, true, 1000, 5, true, 7};
	FileIdentity bornLater = file, otherGeneration = file, otherInode = file, otherInodeBornLater = file;
	bornLater.birthSeconds += 1;
	otherGeneration.generation += 1; // born in the same clock tick
	otherInode.inode += 1;
	otherInodeBornLater.inode += 1;
	otherInodeBornLater.birthSeconds += 1;
	const FileIdentity noBirth{1, 10}, noBirthOtherInode{1, 11}, noBirthOtherVolume{2, 10};
	struct Case
	{
		const char *name;
		FileIdentity forgotten;
		Cause cause;
		FileIdentity asked;
		Answer answer;
	} cases[] = {
	    {"the very file", file, Cause::Age, file, Answer::Forgotten},
	    {"the very file, let go of at a stop", file, Cause::Stop, file, Answer::ForgottenAtStop},
	    {"a later file born later", file, Cause::Age, bornLater, Answer::NotMounted},
	    {"a later file of another generation", file, Cause::Age, otherGeneration, Answer::NotMounted},
	    {"another inode born later", file, Cause::Age, otherInodeBornLater, Answer::NotMounted},
	    {"another inode, the same birth", file, Cause::Age, otherInode, Answer::Unknown},
	    {"a volume that reports no birth", noBirth, Cause::Age, noBirth, Answer::Unknown},
	    {"no birth, another inode number on that volume", noBirth, Cause::Age, noBirthOtherInode, Answer::Unknown},
	    {"no birth, at a stop", noBirth, Cause::Stop, noBirthOtherInode, Answer::UnknownAtStop},
	    {"no birth, another volume", noBirth, Cause::Stop, noBirthOtherVolume, Answer::NotMounted},
	};
	for(const auto &c : cases)
	{
		ForgottenFiles record(4);
		record.Add(c.forgotten, c.cause);
		EXPECT_EQ(c.answer, record.Find(c.asked)) << c.name;
	}

	ForgottenFiles record(2);
	for(const auto &f : {file, otherInode, bornLater})
	{
		record.Add(f);
	}
	EXPECT_EQ(Answer::Forgotten, record.Find(bornLater));
	EXPECT_EQ(Answer::Unknown, record.Find(file));
	EXPECT_EQ(Answer::Unknown, record.Find(FileIdentity{2, 10, true, 1000, 5, true, 7}));
	record.Clear();
	EXPECT_EQ(Answer::NotMounted, record.Find(otherInode));
}

// A machine state refused after the floppy record was taken leaves the files the machine let go
// of for age as they were, with the files it holds.
TEST_F(FloppyDrive, RefusedMachineStateLeavesTheForgottenFilesAsTheyWere)
{
	const std::string stateFile = dir / "empty.state";
	ASSERT_TRUE(towns->SaveMachineState(stateFile));
	CutLastRecord(stateFile);

	// One file forgotten, and the load would forget one more as the disk in the drive leaves.
	const auto files = Copies(DiskDrive::REMEMBERED_FILES + 2);
	{
		const QuietStdout quiet;
		for(const auto &file : files)
		{
			Mount(file);
		}
	}
	const ForgottenFiles before = fdc.forgottenFiles;
	const auto pins = fdc.hostFilePins;
	bool loaded = true;
	{
		const QuietStdout quiet;
		loaded = towns->LoadMachineState(stateFile);
	}
	EXPECT_FALSE(loaded);
	EXPECT_TRUE(before == fdc.forgottenFiles);
	EXPECT_EQ(pins, fdc.hostFilePins);
}

// A refused state that names the disk in the drive leaves what its write-backs compare with as it
// was: an edit by someone else since the mount still keeps the guest's next write from the file.
TEST_F(FloppyDrive, RefusedMachineStateKeepsTheWriteBackReference)
{
	const std::string file = Image(640, "r.img"), stateFile = dir / "r.state";
	Mount(file);
	ASSERT_TRUE(towns->SaveMachineState(stateFile));
	CutLastRecord(stateFile);
	EditElsewhere(file, 0x55);
	bool loaded = true, saved = true;
	std::string error;
	{
		const QuietStdout quiet;
		loaded = towns->LoadMachineState(stateFile);
		const unsigned char bytes[4] = {7, 7, 7, 7};
		saved = !fdc.imgFile[0].WriteSector(0, 0, 0, 2, 4, bytes) || fdc.imgFile[0].AutoSave(error);
	}
	EXPECT_FALSE(loaded);
	EXPECT_FALSE(saved);
	EXPECT_NE(std::string::npos, error.find("changed by someone else")) << error;
	EXPECT_EQ(0x55, ReadBinaryFile(file)[0]);
}

// One file under three names (a hard link and a symbolic link) is one remembered file; once it
// has no name left its descriptor is closed at the next mount, so that its space comes back.
TEST_F(FloppyDrive, AFileIsRememberedOnceAndLetGoOfWhenDeleted)
{
	const auto files = Copies(2);
	const std::string hard = dir / "hard.img", soft = dir / "soft.img";
	std::filesystem::create_hard_link(files[0], hard);
	std::filesystem::create_symlink(files[0], soft);
	const QuietStdout quiet;
	std::string error;
	for(const auto &name : {files[0], hard, soft})
	{
		Mount(name);
		EXPECT_FALSE(fdc.imgFile[0].Protected()) << name << ": " << fdc.imgFile[0].readOnlyReason;
		ASSERT_EQ(DiskDrive::EjectResult::Ejected, fdc.EjectDisk(0, error));
		EXPECT_EQ(1u, fdc.hostFilePins.size()) << name;
	}
	std::filesystem::remove(soft);
	std::filesystem::remove(hard);
	std::filesystem::remove(files[0]);
	EXPECT_TRUE(descriptors::OpenHere(files[0]));
	Mount(files[1]);
	EXPECT_FALSE(descriptors::OpenHere(files[0]));
	EXPECT_EQ(1u, fdc.hostFilePins.size());
}
