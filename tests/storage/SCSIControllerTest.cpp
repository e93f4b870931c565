// The SCSI controller through its ports and DMA channel 1: hard-disk targets over raw image
// files, the bus when nothing answers, and the state record.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "foundation/util/FileUtil.h"
#include "storage/ScsiBus.h"

namespace
{
struct TempFolder
{
	std::filesystem::path path;
	explicit TempFolder(const std::string &name)
	{
		path = std::filesystem::path(testing::TempDir()) / ("scsi_" + name + "_" + std::to_string(getpid()));
		std::filesystem::remove_all(path);
		std::filesystem::create_directories(path);
	}
	~TempFolder() { std::filesystem::remove_all(path); }
	std::string operator/(const std::string &f) const { return (path / f).string(); }
};

// An image whose every block starts with its block number, so a read shows which block it got.
std::vector<unsigned char> NumberedImage(size_t blocks)
{
	std::vector<unsigned char> img(blocks * 512);
	for(size_t b = 0; b < blocks; ++b)
	{
		for(size_t i = 0; i < 512; ++i)
		{
			img[b * 512 + i] = (unsigned char)(i < 4 ? b >> (8 * i) : (b + i) & 0xFF);
		}
	}
	return img;
}
// Block `lba` of an image held in memory.
std::vector<unsigned char> BlockOf(const std::vector<unsigned char> &img, uint32_t lba)
{
	return std::vector<unsigned char>(img.begin() + lba * 512, img.begin() + (lba + 1) * 512);
}
// `length` bytes of the file at `offset`, zero past its end.
std::vector<unsigned char> FileRange(const std::string &path, uint64_t offset, uint64_t length)
{
	std::vector<unsigned char> out;
	EXPECT_TRUE(ReadRegularFileRange(path, offset, length, out)) << path;
	return out;
}
} // namespace

TEST(SCSIController, PortsWithoutATargetAndOnTheMarty)
{
	struct Case
	{
		unsigned int model;
		bool attach;
		unsigned int c30, c32, c34;
	} cases[] = {
	    {TOWNSTYPE_MX, false, 0xFF, 0x00, 0x7F},
	    {TOWNSTYPE_UG, false, 0xFF, 0x00, 0x7F},
	    {TOWNSTYPE_CX, false, 0xFF, 0x00, 0xFF},
	    {TOWNSTYPE_2F, false, 0xFF, 0x00, 0xFF},
	    {TOWNSTYPE_MARTY, true, 0xFF, 0xFF, 0xFF},
	};
	TempFolder dir("ports");
	const auto img = NumberedImage(8);
	ASSERT_TRUE(WriteBinaryFile(dir / "d.img", img.size(), img.data()));
	for(const auto &c : cases)
	{
		SCOPED_TRACE(c.model);
		ScsiBus bus(c.model);
		if(c.attach)
		{
			ASSERT_TRUE(bus.scsi().AttachHardDiskImage(0, dir / "d.img"));
		}
		// A selection of target 0: ignored without a target and on the Marty.
		bus.towns->io.WritePortByte(0xC30, 0x01);
		bus.towns->io.WritePortByte(0xC32, 0x04);
		bus.Advance(1000000);
		EXPECT_EQ(c.c32, bus.Status());
		EXPECT_EQ(c.c30, bus.towns->io.ReadPortByte(0xC30));
		EXPECT_EQ(c.c34, bus.towns->io.ReadPortByte(0xC34));
		EXPECT_EQ(TownsSCSI::PHASE_BUS_FREE, bus.scsi().state.phase);
	}
}

TEST(SCSIController, HardDiskCommands)
{
	TempFolder dir("cmds");
	const auto img = NumberedImage(2048); // 1 MiB
	const std::string path = dir / "d.img";
	ASSERT_TRUE(WriteBinaryFile(path, img.size(), img.data()));
	ScsiBus bus;
	ASSERT_FALSE(bus.scsi().AttachHardDiskImage(7, path));
	ASSERT_FALSE(bus.scsi().AttachHardDiskImage(1, dir / "missing.img"));
	ASSERT_TRUE(bus.scsi().AttachHardDiskImage(0, path));

	struct Case
	{
		const char *what;
		uint8_t mask;
		std::vector<uint8_t> cmd;
		uint32_t inBytes;
		int status;
		int senseKey; // after the command; -1: not looked at
		std::vector<unsigned char> data;
	};
	const std::vector<unsigned char> tail = {0x01, 0x00, 0x00, 0x00, 0x00, 0x00};
	std::vector<unsigned char> inquiry(36, 0);
	inquiry[2] = 0x01;
	inquiry[32] = 0x01;
	std::string id = "QUORLAN";
	std::copy(id.begin(), id.end(), inquiry.begin() + 8);
	id = "HARDDISK";
	std::copy(id.begin(), id.end(), inquiry.begin() + 16);
	const std::vector<unsigned char> block5(img.begin() + 5 * 512, img.begin() + 7 * 512);
	const Case cases[] = {
	    {"test unit ready", 0x01, {0x00, 0, 0, 0, 0, 0}, 0, 0x00, 0, {}},
	    {"inquiry whatever the length", 0x01, {0x12, 0, 0, 0, 8, 0}, 36, 0x00, 0, inquiry},
	    {"read capacity: the block count", 0x01, {0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 8, 0x00, 0,
	     {0x00, 0x00, 0x08, 0x00, 0x00, 0x00, 0x02, 0x00}},
	    {"mode sense, 12 bytes", 0x01, {0x1A, 0, 0, 0, 12, 0}, 12, 0x00, -1,
	     {0x00, 0x00, 0x00, 0x08, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00}},
	    {"read(10) of two blocks", 0x01, Read10(5, 2), 1024, 0x00, 0, block5},
	    {"read(6) of two blocks", 0x01, {0x08, 0, 0, 5, 2, 0}, 1024, 0x00, 0, block5},
	    {"read of the block READ CAPACITY names: zeros", 0x01, Read10(2048, 1), 512, 0x00, 0,
	     std::vector<unsigned char>(512, 0)},
	    {"read reaching past it", 0x01, Read10(2048, 2), 0, 0x02, 5, {}},
	    {"read far past the end", 0x01, Read10(0xFFFFFFFF, 1), 0, 0x02, 5, {}},
	    {"write past the last block", 0x01, Read10(2047, 2, 0x2A), 0, 0x02, 5, {}},
	    {"logical unit 1", 0x01, {0x00, 0x20, 0, 0, 0, 0}, 0, 0x02, 5, {}},
	    {"read toc of a hard disk", 0x01, {0x43, 0, 0, 0, 0, 0, 0, 0, 12, 0}, 0, 0x02, 5, {}},
	    {"mode select", 0x01, {0x15, 0, 0, 0, 0, 0}, 0, 0x02, 6, {}},
	    {"seek", 0x01, {0x0B, 0, 0, 0, 0, 0}, 0, 0x00, 0, {}},
	    {"mask of an absent and a present ID", 0x41, {0x00, 0, 0, 0, 0, 0}, 0, 0x00, 0, {}},
	};
	for(const auto &c : cases)
	{
		SCOPED_TRACE(c.what);
		testing::internal::CaptureStdout();
		const auto r = bus.Run(c.mask, c.cmd, c.inBytes);
		testing::internal::GetCapturedStdout();
		EXPECT_EQ(c.status, r.status);
		EXPECT_EQ(0, r.message);
		if(!c.data.empty())
		{
			EXPECT_EQ(c.data, std::vector<unsigned char>(r.data.begin(), r.data.begin() + (long)c.data.size()));
		}
		if(0 <= c.senseKey)
		{
			EXPECT_EQ(c.senseKey, bus.SenseKey());
		}
	}
	EXPECT_EQ(img, ReadBinaryFile(path));

	// An absent ID: status 02h without a message byte, sense key 5 (kept by REQUEST SENSE).
	const auto absent = bus.Run(0x40, {0x00, 0, 0, 0, 0, 0});
	EXPECT_EQ(0x02, absent.status);
	EXPECT_EQ(-1, absent.message);
	EXPECT_EQ(5, bus.SenseKey());
	EXPECT_EQ(5, bus.SenseKey());

	// WRITE(6) of two blocks at block 3, in as many DMA steps as the channel's count allows.
	std::vector<unsigned char> out(1024);
	for(size_t i = 0; i < out.size(); ++i)
	{
		out[i] = (unsigned char)(i * 7);
	}
	const auto w = bus.Run(0x01, {0x0A, 0, 0, 3, 2, 0}, 0, out);
	EXPECT_EQ(0x00, w.status);
	auto expected = img;
	std::copy(out.begin(), out.end(), expected.begin() + 1536);
	EXPECT_EQ(expected, ReadBinaryFile(path));
}

TEST(SCSIController, InterruptFollowsIMSKAndTheDataPort)
{
	TempFolder dir("irq");
	const auto img = NumberedImage(8);
	ASSERT_TRUE(WriteBinaryFile(dir / "d.img", img.size(), img.data()));
	ScsiBus bus;
	ASSERT_TRUE(bus.scsi().AttachHardDiskImage(0, dir / "d.img"));
	auto &io = bus.towns->io;
	auto irq = [&bus] { return bus.towns->pic.IsIRQRequested(TownsSCSI::SCSI_IRQ); };
	io.WritePortByte(0xC30, 0x01);
	io.WritePortByte(0xC32, 0x04);
	io.WritePortByte(0xC32, 0x00); // COMMAND; its request comes after the short step
	bus.Advance(1000000);
	EXPECT_EQ(0x80 | 0x10 | 0x08 | 0x02, bus.Status());
	EXPECT_FALSE(irq());
	io.WritePortByte(0xC32, 0x40);
	EXPECT_TRUE(irq());
	io.WritePortByte(0xC32, 0x00);
	EXPECT_FALSE(irq());
	io.WritePortByte(0xC32, 0x40);
	EXPECT_TRUE(irq());
	io.WritePortByte(0xC30, 0x00); // TEST UNIT READY's first byte
	EXPECT_FALSE(irq());
	// A reset and a selection in one write: the reset clears the ID mask, so no target answers.
	io.WritePortByte(0xC30, 0x01);
	io.WritePortByte(0xC32, 0x05);
	EXPECT_EQ(TownsSCSI::PHASE_FAILED_SELECTION_STATUS, bus.scsi().state.phase);
}

// Offsets are 64-bit: blocks past 4 GiB of a sparse image are read and written where they are.
TEST(SCSIController, BlocksPastFourGigabytes)
{
	TempFolder dir("big");
	const std::string path = dir / "big.img";
	const uint64_t size = 5ull << 30;
	{
		std::FILE *f = std::fopen(path.c_str(), "wb");
		ASSERT_NE(nullptr, f);
		ASSERT_EQ(0, ftruncate(fileno(f), (off_t)size));
		std::fclose(f);
	}
	const std::vector<unsigned char> head = {0x55, 0xAA, 0x12, 0x34};
	ASSERT_TRUE(OverwriteFileRange(path, 510, 2, head.data()));
	const uint32_t block = (uint32_t)((4ull << 30) / 512 + 3);
	const std::vector<unsigned char> far = {'F', 'A', 'R'};
	ASSERT_TRUE(OverwriteFileRange(path, (uint64_t)block * 512, 3, far.data()));

	ScsiBus bus;
	ASSERT_TRUE(bus.scsi().AttachHardDiskImage(0, path));
	const auto r = bus.Run(0x01, Read10(block, 1), 512);
	EXPECT_EQ(0x00, r.status);
	EXPECT_EQ(far, std::vector<unsigned char>(r.data.begin(), r.data.begin() + 3));

	std::vector<unsigned char> out(512, 0x77);
	EXPECT_EQ(0x00, bus.Run(0x01, Read10(block + 1, 1, 0x2A), 0, out).status);
	EXPECT_EQ(out, FileRange(path, (uint64_t)(block + 1) * 512, 512));
	EXPECT_EQ(std::vector<unsigned char>({0x55, 0xAA}), FileRange(path, 510, 2));
	EXPECT_EQ(std::vector<unsigned char>(512, 0), FileRange(path, 512, 512));
	EXPECT_EQ((int64_t)size, FileSize(path));
}

// A read-only disk refuses writes with DATA PROTECT.  Reads go through the file that was
// attached, whatever takes its name: a deleted or replaced image still reads as attached, while
// the attached file cut shorter fails every read with MEDIUM ERROR (never zeros passed off as
// data), and the host's log gets its reason once.
TEST(SCSIController, ReadOnlyDiskAndVanishedFile)
{
	TempFolder dir("ro");
	const auto img = NumberedImage(16);
	const std::string path = dir / "d.img";
	const std::vector<unsigned char> out(512, 0x11);
	struct Case
	{
		const char *what;
		std::function<void()> change;
		bool readsOn;
	} cases[] = {
	    {"untouched", [] {}, true},
	    {"deleted", [&] { std::filesystem::remove(path); }, true},
	    {"replaced by a shorter file",
	     [&] {
		     std::filesystem::remove(path);
		     ASSERT_TRUE(WriteBinaryFile(path, 8 * 512, img.data()));
	     },
	     true},
	    {"replaced by a FIFO",
	     [&] {
		     std::filesystem::remove(path);
		     ASSERT_EQ(0, mkfifo(path.c_str(), 0600));
	     },
	     true},
	    {"replaced by a folder",
	     [&] {
		     std::filesystem::remove(path);
		     std::filesystem::create_directory(path);
	     },
	     true},
	    {"cut one block shorter", [&] { std::filesystem::resize_file(path, img.size() - 512); }, false},
	    {"cut to block 2's end", [&] { std::filesystem::resize_file(path, 3 * 512); }, false},
	};
	for(const auto &c : cases)
	{
		SCOPED_TRACE(c.what);
		std::filesystem::remove_all(path);
		ASSERT_TRUE(WriteBinaryFile(path, img.size(), img.data()));
		ScsiBus bus;
		ASSERT_TRUE(bus.scsi().AttachHardDiskImage(0, path, true));
		EXPECT_EQ(0x02, bus.Run(0x01, Read10(2, 1, 0x2A), 0, out).status);
		EXPECT_EQ(7, bus.SenseKey());
		EXPECT_EQ(0x02, bus.Run(0x01, {0x0A, 0, 0, 2, 1, 0}, 0, out).status);
		EXPECT_EQ(img, ReadBinaryFile(path));
		c.change();
		for(const uint32_t lba : {2u, 15u, 16u})
		{
			SCOPED_TRACE(lba);
			const auto r = bus.Run(0x01, Read10(lba, 1), 512);
			EXPECT_EQ(c.readsOn ? 0x00 : 0x02, r.status);
			EXPECT_EQ(0, r.message);
			if(c.readsOn)
			{
				// Block 16, the one READ CAPACITY names, reads as zeros.
				EXPECT_EQ(16u == lba ? std::vector<unsigned char>(512, 0) : BlockOf(img, lba), r.data);
			}
			else
			{
				EXPECT_EQ(3, bus.SenseKey());
			}
		}
		if(c.readsOn)
		{
			EXPECT_TRUE(bus.scsi().pendingErrors.empty());
		}
		else
		{
			ASSERT_EQ(1u, bus.scsi().pendingErrors.size());
			EXPECT_EQ("SCSI target 0 read failed: " + path + ": shorter than when it was attached",
			          bus.scsi().pendingErrors[0]);
		}
	}
	std::filesystem::remove_all(path);
}

// A read-only mount, or a file nobody may write, is never opened for writing: turning the
// write-protect switch off afterwards still ends a WRITE in DATA PROTECT.
TEST(SCSIController, ReadOnlyMountOrFileStaysProtectedWhateverTheSwitch)
{
	TempFolder dir("romount");
	const auto img = NumberedImage(16);
	const std::string path = dir / "d.img";
	struct Case
	{
		const char *name;
		bool mountReadOnly;
		std::filesystem::perms perms;
	};
	for(const Case c : {Case{"read-only mount", true, std::filesystem::perms(0644)},
	                    Case{"mode 0444", false, std::filesystem::perms(0444)}})
	{
		SCOPED_TRACE(c.name);
		std::filesystem::remove(path);
		ASSERT_TRUE(WriteBinaryFile(path, img.size(), img.data()));
		std::filesystem::permissions(path, c.perms);
		ScsiBus bus;
		ASSERT_TRUE(bus.scsi().AttachHardDiskImage(0, path, c.mountReadOnly));
		bus.scsi().state.targets[0].readOnly = false;
		const std::vector<unsigned char> out(512, 0x11);
		EXPECT_EQ(0x02, bus.Run(0x01, Read10(2, 1, 0x2A), 0, out).status);
		EXPECT_EQ(7, bus.SenseKey());
		EXPECT_EQ(img, ReadBinaryFile(path));
		EXPECT_EQ(0x00, bus.Run(0x01, Read10(2, 1), 512).status);
	}
	std::filesystem::permissions(path, std::filesystem::perms(0644));
}

TEST(SCSIController, StateRecordRoundTripsAndKeepsTheAttachedDisk)
{
	TempFolder dir("state");
	const auto img = NumberedImage(16);
	ASSERT_TRUE(WriteBinaryFile(dir / "a.img", img.size(), img.data()));
	ASSERT_TRUE(WriteBinaryFile(dir / "b.img", img.size(), img.data()));
	ScsiBus a;
	ASSERT_TRUE(a.scsi().AttachHardDiskImage(0, dir / "a.img"));
	a.Run(0x01, {0x00, 0x20, 0, 0, 0, 0}); // leaves sense key 5 and a command in the buffer
	const auto record = a.scsi().SaveState(dir / "s.state");

	ScsiBus b;
	ASSERT_TRUE(b.scsi().AttachHardDiskImage(0, dir / "b.img"));
	ASSERT_TRUE(b.scsi().LoadState(record, dir / "s.state"));
	EXPECT_EQ(dir / "b.img", b.scsi().state.targets[0].imageFName);
	EXPECT_EQ(5u, b.scsi().state.senseKey);
	EXPECT_EQ(0x20, b.scsi().state.commandBuffer[1]);
	// Saved again it names b.img; otherwise the bytes are the same.
	ScsiBus c;
	ASSERT_TRUE(c.scsi().AttachHardDiskImage(0, dir / "a.img"));
	ASSERT_TRUE(c.scsi().LoadState(record, dir / "s.state"));
	EXPECT_EQ(record, c.scsi().SaveState(dir / "s.state"));

	// Values used as indexes are refused, and a refused record changes nothing.
	struct Bad
	{
		const char *what;
		size_t offsetFromEnd; // of a uint32 field
		uint32_t value;
	} bad[] = {
	    {"selected target 7", 4 + 2 + 2 + 4 + 4 + 4, 7},
	    {"phase 3", 4 + 2 + 2 + 4 + 4, 3},
	};
	for(const auto &x : bad)
	{
		SCOPED_TRACE(x.what);
		auto r = record;
		const size_t at = r.size() - x.offsetFromEnd;
		for(int i = 0; i < 4; ++i)
		{
			r[at + i] = (unsigned char)(x.value >> (8 * i));
		}
		EXPECT_FALSE(c.scsi().LoadState(r, dir / "s.state"));
		EXPECT_EQ(record, c.scsi().SaveState(dir / "s.state"));
	}
	// 64 command bytes received, and a DATA IN of INQUIRY 37 bytes into its 36.
	auto &st = c.scsi().state;
	st.nCommandFilled = 64;
	auto r64 = c.scsi().SaveState("");
	st.nCommandFilled = 6;
	st.commandBuffer[0] = 0x12;
	st.phase = TownsSCSI::PHASE_DATA_IN;
	st.bytesTransferred = 37;
	auto r37 = c.scsi().SaveState("");
	st.bytesTransferred = 36;
	auto r36 = c.scsi().SaveState("");
	EXPECT_FALSE(c.scsi().LoadState(r64, ""));
	EXPECT_FALSE(c.scsi().LoadState(r37, ""));
	EXPECT_TRUE(c.scsi().LoadState(r36, ""));
}

// A state saved while a READ waits in its data phase (DMA channel masked) goes on after the load:
// the range is read again and the guest gets its bytes.
TEST(SCSIController, ReadCaughtByAStateGoesOnAfterTheLoad)
{
	TempFolder dir("midread");
	const auto img = NumberedImage(16);
	ASSERT_TRUE(WriteBinaryFile(dir / "d.img", img.size(), img.data()));
	ScsiBus a;
	ASSERT_TRUE(a.scsi().AttachHardDiskImage(0, dir / "d.img"));
	auto &io = a.towns->io;
	io.WritePortByte(0xAF, 0x0F);
	io.WritePortByte(0xC30, 0x01);
	io.WritePortByte(0xC32, 0x04);
	io.WritePortByte(0xC32, 0x00);
	for(uint8_t b : Read10(5, 2))
	{
		a.Advance(1000000);
		io.WritePortByte(0xC30, b);
	}
	a.Advance(1000000);
	ASSERT_EQ(TownsSCSI::PHASE_DATA_IN, a.scsi().state.phase);
	const auto record = a.scsi().SaveState(dir / "s.state");

	ScsiBus b;
	ASSERT_TRUE(b.scsi().AttachHardDiskImage(0, dir / "d.img"));
	ASSERT_TRUE(b.scsi().LoadState(record, dir / "s.state"));
	b.towns->ScheduleDevice(&b.scsi(), b.towns->townsTime); // the machine relinks its devices after a load
	b.ProgramDma(1024, 0x44);
	for(int i = 0; i < 100000 && TownsSCSI::PHASE_DATA_IN == b.scsi().state.phase; ++i)
	{
		b.Advance(100000);
	}
	EXPECT_EQ(TownsSCSI::PHASE_STATUS, b.scsi().state.phase);
	EXPECT_EQ(0x00, b.scsi().state.status);
	EXPECT_EQ(std::vector<unsigned char>(img.begin() + 5 * 512, img.begin() + 7 * 512), b.Ram(1024));
}

// The record's bytes for a small known state: target 0 a hard disk named beside the state file.
TEST(SCSIController, StateRecordGoldenBytes)
{
	TempFolder dir("golden");
	const auto img = NumberedImage(2);
	ASSERT_TRUE(WriteBinaryFile(dir / "d.img", img.size(), img.data()));
	ScsiBus bus;
	ASSERT_TRUE(bus.scsi().AttachHardDiskImage(0, dir / "d.img"));
	auto &st = bus.scsi().state;
	st.nCommandFilled = 6;
	st.commandBuffer[0] = 0x12;
	st.commandBuffer[4] = 0x24;
	st.BSY = true;
	st.IMSK = true;
	st.selId = 0;
	st.phase = TownsSCSI::PHASE_STATUS;
	st.lastDataByte = 0x01;
	st.status = 0x02;
	st.senseKey = 5;
	std::vector<unsigned char> data;
	bus.scsi().SaveDeviceState(data, dir / "s.state");

	std::vector<unsigned char> expected;
	auto u32 = [&expected](uint32_t v) {
		for(int i = 0; i < 4; ++i)
		{
			expected.push_back((unsigned char)(v >> (8 * i)));
		}
	};
	auto str = [&](const std::string &s) {
		u32((uint32_t)s.size() + 1);
		expected.insert(expected.end(), s.begin(), s.end());
		expected.push_back(0);
	};
	u32(1);
	str(dir / "d.img");
	str("d.img");
	u32(1024);
	u32(0);
	for(int id = 1; id < 7; ++id)
	{
		u32(0);
		str("");
		str("");
		u32(0);
		u32(0);
	}
	expected.push_back(1); // any target
	u32(6);
	for(int i = 0; i < 64; ++i)
	{
		const unsigned char b = (0 == i ? 0x12 : (4 == i ? 0x24 : 0));
		expected.push_back(b);
		expected.push_back(0);
	}
	u32(0);
	for(unsigned char flag : {0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0})
	{
		expected.push_back(flag);
	}
	u32(0);
	u32(9);
	u32(1);
	expected.insert(expected.end(), {0x02, 0x00, 0x00, 0x00});
	u32(5);
	EXPECT_EQ(expected, data);
}

// Block writes reach only the image that was attached: one moved over it, or the image cut
// shorter under the machine, fails the write with ILLEGAL REQUEST and the file at the path stays
// as it is.  A second writable attach of the same file (another session or program) is
// read-only: its writes end in DATA PROTECT.
TEST(SCSIController, WritesReachOnlyTheAttachedImage)
{
	TempFolder dir("held");
	const auto img = NumberedImage(16);
	const std::string path = dir / "d.img", other = dir / "other.img";
	const std::vector<unsigned char> out(512, 0x5A);
	for(const std::string change : {"replaced", "shrunk"})
	{
		SCOPED_TRACE(change);
		ASSERT_TRUE(WriteBinaryFile(path, img.size(), img.data()));
		ScsiBus bus;
		ASSERT_TRUE(bus.scsi().AttachHardDiskImage(0, path));
		EXPECT_EQ(0x00, bus.Run(0x01, Read10(2, 1, 0x2A), 0, out).status);
		if("replaced" == change)
		{
			ASSERT_TRUE(WriteBinaryFile(other, img.size(), img.data()));
			std::filesystem::rename(other, path);
		}
		else
		{
			ASSERT_EQ(0, ::truncate(path.c_str(), 8 * 512));
		}
		const auto there = ReadBinaryFile(path);
		testing::internal::CaptureStdout();
		EXPECT_EQ(0x02, bus.Run(0x01, Read10("replaced" == change ? 3 : 12, 1, 0x2A), 0, out).status);
		const std::string printed = testing::internal::GetCapturedStdout();
		EXPECT_NE(std::string::npos, printed.find("SCSI hard disk write failed"));
		EXPECT_EQ(5, bus.SenseKey());
		EXPECT_EQ(there, ReadBinaryFile(path));
		// The same line waits for the host's log, once however often the guest tries again, also
		// with reads in between that fail for a reason of their own (logged once too).
		testing::internal::CaptureStdout();
		for(int i = 0; i < 2; ++i)
		{
			EXPECT_EQ("replaced" == change ? 0x00 : 0x02, bus.Run(0x01, Read10("replaced" == change ? 3 : 12, 1), 512).status);
			EXPECT_EQ(0x02, bus.Run(0x01, Read10("replaced" == change ? 3 : 12, 1, 0x2A), 0, out).status);
		}
		testing::internal::GetCapturedStdout();
		ASSERT_EQ("replaced" == change ? 1u : 2u, bus.scsi().pendingErrors.size());
		EXPECT_EQ(printed, bus.scsi().pendingErrors[0] + "\n");
		if("shrunk" == change)
		{
			EXPECT_EQ("SCSI target 0 read failed: " + path + ": shorter than when it was attached", bus.scsi().pendingErrors[1]);
		}
	}

	ASSERT_TRUE(WriteBinaryFile(path, img.size(), img.data()));
	ScsiBus first, second;
	ASSERT_TRUE(first.scsi().AttachHardDiskImage(0, path));
	testing::internal::CaptureStdout();
	ASSERT_TRUE(second.scsi().AttachHardDiskImage(0, path));
	testing::internal::GetCapturedStdout();
	EXPECT_FALSE(first.scsi().state.targets[0].mountedReadOnly);
	EXPECT_TRUE(second.scsi().state.targets[0].mountedReadOnly);
	EXPECT_NE(std::string::npos, second.scsi().state.targets[0].readOnlyReason.find("held writable by another"));
	EXPECT_EQ(0x02, second.Run(0x01, Read10(4, 1, 0x2A), 0, out).status);
	EXPECT_EQ(7, second.SenseKey());
	EXPECT_EQ(0x00, first.Run(0x01, Read10(4, 1, 0x2A), 0, out).status);
	std::vector<unsigned char> block;
	ASSERT_TRUE(ReadRegularFileRange(path, 4 * 512, 512, block));
	EXPECT_EQ(out, block);
}
