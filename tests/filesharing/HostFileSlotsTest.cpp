/*
 * Opens, reads, writes, resizes and closes host files through the numbered slots of a
 * HostFileSystem and checks the result on the host's side. Each test has its own folder with one
 * file of 100 bytes, where the byte at offset i has the value i, so a byte read back tells where
 * it came from. An opening call returns a slot number, or a negative number on failure; that
 * number then serves the drive's calls and also indexes fileSlots, where the tests look at the
 * slot itself. The slots are a shared, limited table, so several tests also check which number is
 * free next.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>

#include "filesharing/HostFileSystem.h"
#include "foundation/util/FileUtil.h"

namespace fs = std::filesystem;

namespace
{
class FileSlots : public ::testing::Test
{
protected:
	fs::path share;
	HostFileSystem drive;
	std::vector<unsigned char> hundred;

	void SetUp() override
	{
		// Process id and test name together keep test programs that run at the same time out of
		// each other's folders.
		share = fs::path(testing::TempDir()) / ("slots_" + std::to_string(getpid()) + "_" +
		                                        testing::UnitTest::GetInstance()->current_test_info()->name());
		fs::remove_all(share);
		fs::create_directories(share);
		for(int i = 0; i < 100; ++i)
		{
			hundred.push_back((unsigned char)i);
		}
		WriteBinaryFile((share / "data.bin").string(), hundred.size(), hundred.data());
		ASSERT_TRUE(drive.Enable(share.string()));
	}
	void TearDown() override { fs::remove_all(share); }

	std::vector<unsigned char> Host(const char *name) { return ReadBinaryFile((share / name).string()); }
};
} // namespace

TEST_F(FileSlots, ModeTableOfEveryOpeningOperation)
{
	enum Op
	{
		OPEN,
		OPEN_OR_CREATE,
		CREATE
	};
	// Failing rows matter as much as the others: OPEN_OR_CREATE with mode 3 on a missing file
	// gives no slot but leaves an empty file, and CREATE with mode 0 gives none and keeps the old
	// 100 bytes, where modes 2 and 3 empty the file.
	const struct
	{
		Op op;
		int mode;
		bool exists, opens, existsAfter;
		int64_t sizeAfter;
	} cases[] = {
	    {OPEN, 0, true, true, true, 100},          {OPEN, 1, true, true, true, 100},
	    {OPEN, 2, true, true, true, 100},          {OPEN, 3, true, false, true, 100},
	    {OPEN, 0, false, false, false, 0},         {OPEN_OR_CREATE, 0, false, true, true, 0},
	    {OPEN_OR_CREATE, 1, true, true, true, 100}, {OPEN_OR_CREATE, 3, false, false, true, 0},
	    {CREATE, 0, false, false, false, 0},       {CREATE, 0, true, false, true, 100},
	    {CREATE, 2, true, true, true, 0},          {CREATE, 3, true, true, true, 0},
	};
	for(auto &c : cases)
	{
		const std::string what = std::to_string(c.op) + "/" + std::to_string(c.mode) + "/" + std::to_string(c.exists);
		// Every row sets up the file anew, since an earlier row may have emptied or created it.
		fs::remove(share / "data.bin");
		if(c.exists)
		{
			WriteBinaryFile((share / "data.bin").string(), hundred.size(), hundred.data());
		}
		// A new file takes the name as the guest spells it.
		std::string p = c.exists ? "DATA.BIN" : "data.bin";
		const int s = OPEN == c.op           ? drive.OpenFile(5, p, c.mode, 0x12345, 0x10)
		              : OPEN_OR_CREATE == c.op ? drive.OpenOrCreateFile(5, p, c.mode, 0x12345, 0x10)
		                                     : drive.CreateFile(5, p, c.mode, 0x12345, 0x10);
		EXPECT_EQ(c.opens, 0 <= s) << what;
		EXPECT_EQ(c.existsAfter, fs::exists(share / "data.bin")) << what;
		if(c.existsAfter)
		{
			EXPECT_EQ(c.sizeAfter, (int64_t)fs::file_size(share / "data.bin")) << what;
		}
		if(0 <= s)
		{
			auto &slot = drive.fileSlots[s];
			EXPECT_EQ("data.bin", slot.name) << what;
			// Only the low 16 bits of the 12345h passed in are kept.
			EXPECT_EQ(0x2345, slot.sftSegment);
			EXPECT_EQ(0, slot.attributes);
			// This is the word a default DosDateTime packs to, so opening doesn't take over the
			// time of the host file, which was written just now.
			EXPECT_EQ(0x30CDu, PackDosDate(slot.dateTime));
			EXPECT_EQ(0u, PackDosTime(slot.dateTime));
			EXPECT_EQ(0, slot.GetPosition());
			EXPECT_TRUE(drive.CloseFile(s));
		}
		// Slot 0 must be free again after every row, which also shows that a failed opening keeps
		// no slot.
		EXPECT_EQ(0, drive.FindFreeFileSlot()) << what;
	}
}

TEST_F(FileSlots, ReadWriteSeekSizeAndTheEndOfFileReset)
{
	std::string p = "data.bin";
	const int w = drive.OpenFile(1, p, 1, 0, 0);
	ASSERT_LE(0, w);
	EXPECT_EQ(10, drive.fileSlots[w].Write(std::vector<unsigned char>(10, 0xEE)));
	// The slot is closed first so that the written bytes are in the file when the host reads it.
	drive.CloseFile(w);
	auto host = Host("data.bin");
	ASSERT_EQ(100u, host.size()); // mode 1 keeps the contents
	EXPECT_EQ(std::vector<unsigned char>(10, 0xEE), std::vector<unsigned char>(host.begin(), host.begin() + 10));
	// The byte after the ten written ones still has its old value.
	EXPECT_EQ(10, host[10]);

	p = "data.bin";
	const int r = drive.OpenFile(1, p, 0, 0, 0);
	auto &slot = drive.fileSlots[r];
	drive.SeekFile(r, 80);
	EXPECT_EQ(100u, drive.GetFileSize(r));
	EXPECT_EQ(100u, slot.GetSize());
	EXPECT_EQ(80, slot.GetPosition()) << "sizing keeps the position";
	// From position 80 only 20 of the 100 bytes asked for are left, and a short read returns just
	// those.
	auto tail = slot.Read(100);
	EXPECT_EQ(20u, tail.size());
	EXPECT_EQ(80, tail[0]);
	drive.SeekFile(r, 50); // works although the read ran into the end
	EXPECT_EQ(50, slot.GetPosition());
	EXPECT_EQ(std::vector<unsigned char>{50}, slot.Read(1));
	// A write the host refuses is a failure, never a byte count.
	EXPECT_EQ(-1, slot.Write({1, 2, 3}));
	// A slot with no file writes 0 bytes, unlike the -1 for a refused write, and reads nothing.
	EXPECT_EQ(0, HostFileSystem::FileSlot().Write({1}));
	EXPECT_TRUE(HostFileSystem::FileSlot().Read(5).empty());
}

TEST_F(FileSlots, ThirtyTwoSlotsAndTheThirtyThirdRefused)
{
	for(int i = 0; i < 32; ++i)
	{
		std::string p = "data.bin";
		// Slots are handed out from the lowest number up, and the same file may be open in all of
		// them.
		ASSERT_EQ(i, drive.OpenFile(9, p, 0, 0, 0));
	}
	testing::internal::CaptureStdout();
	std::string missing = "NONE.TXT";
	EXPECT_EQ(-1, drive.OpenOrCreateFile(9, missing, 2, 0, 0));
	EXPECT_EQ("Exhausted all host-side SFT.\n", testing::internal::GetCapturedStdout());
	// The refusal must come before anything is created on the host, or a failed call would leave
	// an empty file.
	EXPECT_FALSE(fs::exists(share / "NONE.TXT"));

	// The numbers end at 31, so 32 is out of range; a slot already closed is refused in the same
	// way below.
	EXPECT_FALSE(drive.CloseFile(32));
	EXPECT_TRUE(drive.CloseFile(3));
	EXPECT_FALSE(drive.CloseFile(3));
	EXPECT_EQ(3, drive.FindFreeFileSlot());
	// Ends the 31 slots still open for process 9; slot 3 is already closed and does no harm.
	drive.CloseAllOfProcess(9);
	EXPECT_EQ(0, drive.FindFreeFileSlot());
	EXPECT_FALSE(drive.fileSlots[31].IsOpen());
}

TEST_F(FileSlots, ResizeInPlace)
{
	// Growing to 150 keeps the 100 bytes and adds 50 zeros. Mode 0 may not resize, and the file
	// keeps its length.
	const struct
	{
		int mode;
		uint32_t size;
		bool ok;
		size_t after;
	} cases[] = {{2, 40, true, 40}, {2, 150, true, 150}, {1, 0, true, 0}, {0, 40, false, 100}};
	for(auto &c : cases)
	{
		WriteBinaryFile((share / "data.bin").string(), hundred.size(), hundred.data());
		std::string p = "DATA.BIN";
		const int s = drive.OpenFile(1, p, c.mode, 0, 0);
		ASSERT_LE(0, s);
		EXPECT_EQ(c.ok, drive.ResizeFile(s, c.size)) << c.size;
		// The slot stays open whether or not the resize worked.
		EXPECT_TRUE(drive.fileSlots[s].IsOpen());
		drive.CloseFile(s);
		auto host = Host("data.bin");
		ASSERT_EQ(c.after, host.size()) << c.size;
		for(size_t i = 0; i < host.size(); ++i)
		{
			ASSERT_EQ(i < 100 ? hundred[i] : 0, host[i]) << c.size << " at " << i;
		}
	}
	// The file keeps its permissions.
	fs::permissions(share / "data.bin", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
	std::string p = "data.bin";
	const int s = drive.OpenFile(1, p, 2, 0, 0);
	ASSERT_LE(0, s);
	EXPECT_TRUE(drive.ResizeFile(s, 10));
	// A resize that wrote a new file and swapped it in could lose these permissions.
	EXPECT_EQ(fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read,
	          fs::status(share / "data.bin").permissions());
	EXPECT_EQ(10u, drive.GetFileSize(s));
	// A file deleted after it was opened is resized as an open file is, and gets no name back.
	fs::remove(share / "data.bin");
	// The open handle outlives the name on a POSIX host, so the resize has to work on the handle;
	// going by path would create the file again.
	EXPECT_TRUE(drive.ResizeFile(s, 60));
	EXPECT_EQ(60u, drive.GetFileSize(s));
	// Growing from 10 to 60 leaves the position at the new end.
	EXPECT_EQ(60, drive.fileSlots[s].GetPosition());
	EXPECT_FALSE(fs::exists(share / "data.bin"));
	EXPECT_TRUE(drive.CloseFile(s));
	EXPECT_FALSE(drive.ResizeFile(s, 10));
	EXPECT_FALSE(drive.ResizeFile(40, 10));
}
