// A hard disk end to end: fmtowns-headless attaches a mkfs.fat image from --media hdd0 and boots a
// system ROM of our own (tests/guest/scsi_disk_rom.asm) that drives SCSI target 0 through the
// controller's ports and DMA channel 1.  mtype, fsck.fat and a byte comparison judge the image.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "common/GuestPrograms.h"
#include "common/MachineBoot.h"
#include "storage/FloppyTestUtil.h"

// The image is built and copied into memory first, the guest then changes the file on disk, and
// the checks compare what it printed and what it left behind against that earlier copy.
TEST(SCSIHeadless, GuestDrivesTheHardDiskInBayHdd0)
{
	const std::string headless = std::string(QUORLAN_BINARY_DIR "/tools/headless/fmtowns-headless");
	floppy_test::TempDir dir("scsi_headless");
	const std::string img = dir / "hd.img";
	const std::string text = dir / "hello.txt";
	const std::string content(floppy_test::fileText);
	ASSERT_TRUE(WriteBinaryFile(text, content.size(), (const unsigned char *)content.data()));
	const auto mk = floppy_test::RunTool("mkfs.fat -C -F 16 -n QUORLANHD '" + img + "' 16384");
	ASSERT_EQ(0, mk.status) << mk.out;
	const auto cp = floppy_test::RunTool("mcopy -i '" + img + "' '" + text + "' ::HELLO.TXT");
	ASSERT_EQ(0, cp.status) << cp.out;
	const auto original = ReadBinaryFile(img);
	ASSERT_EQ(16u << 20, original.size());

	// The file's first block: its cluster from mshowfat, the layout from the boot sector.
	const auto fat = floppy_test::RunTool("mshowfat -i '" + img + "' ::HELLO.TXT");
	ASSERT_EQ(0, fat.status) << fat.out;
	// The first number in angle brackets is the file's starting cluster; stoul stops at the first
	// character that is not a digit, so the rest of the chain is ignored.
	const auto lt = fat.out.find('<');
	ASSERT_NE(std::string::npos, lt) << fat.out;
	const uint32_t cluster = (uint32_t)std::stoul(fat.out.substr(lt + 1));
	auto u16 = [&original](size_t at) { return (uint32_t)original[at] | ((uint32_t)original[at + 1] << 8); };
	ASSERT_EQ(512u, u16(11));
	// Reserved sectors, plus FAT count times sectors per FAT, plus the root directory at 32 bytes
	// an entry, rounded up to whole sectors: 512 entries give (16384 + 511) / 512 = 32.
	const uint32_t firstData = u16(14) + original[16] * u16(22) + (u16(17) * 32 + 511) / 512;
	// Data clusters are numbered from 2, so cluster 2 lies exactly at firstData; byte 13 is the
	// sectors per cluster.
	const uint32_t block = firstData + (cluster - 2) * original[13];

	auto rom = LoadGuestProgram("scsi_disk_rom");
	ASSERT_EQ(262144u, rom.size());
	// The block number goes into the ROM image low byte first, which has to happen before the ROM
	// folder is written.
	for(int i = 0; i < 4; ++i)
	{
		rom[0x38000 + i] = (unsigned char)(block >> (8 * i));
	}
	ASSERT_TRUE(machine_boot::WriteRomFolder(dir.path / "rom", rom));

	unsigned int sum = 0;
	// Byte sum of the first 256 blocks, cut to 16 bits for the READ256 line. It uses the copy
	// taken before the guest's write.
	for(size_t i = 0; i < 256 * 512; ++i)
	{
		sum += original[i];
	}
	char sumText[8];
	std::snprintf(sumText, sizeof(sumText), "%04X", sum & 0xFFFF);

	const auto run = floppy_test::RunTool("'" + headless + "' --system-dir '" + (dir / "rom") + "' --media hdd0='" +
	                                      img + "' --frames 120");
	EXPECT_NE(std::string::npos, run.out.find("\"bay\":\"hdd0\",\"path\":\"" + img + "\",\"mounted\":true")) << run.out;
	// Searched for as one string, so the lines must appear in this order with nothing in between.
	const std::string expected = std::string("INQUIRY 00 HARDDISK\n"
	                                         "CAPACITY 00 0000800000000200\n"
	                                         "READ0 00 QUORLANHD  \n"
	                                         "READ256 00 ") +
	                             sumText +
	                             "\n"
	                             "READ 00\n"
	                             "WRITE 00\n"
	                             "VERIFY 00 SAME\n"
	                             "LAST 00 ZERO\n"
	                             "PAST 02\n"
	                             "SENSE 00 F00005\n"
	                             "ABSENT 02\n"
	                             "SENSE 00 F00005\n";
	EXPECT_NE(std::string::npos, run.out.find(expected)) << run.out;

	std::string expectText = content;
	// The marker is exactly 16 characters, so the text keeps its length and the file size in the
	// directory still fits.
	expectText.replace(0, 16, "WRITTEN BY GUEST");
	EXPECT_EQ(expectText, floppy_test::MType(img));
	// With -n fsck.fat only reports and changes nothing, so the comparison below still sees the
	// image as the guest left it.
	const auto fsck = floppy_test::RunTool("fsck.fat -n '" + img + "'");
	EXPECT_EQ(0, fsck.status) << fsck.out;
	auto after = original;
	const std::string marker = "WRITTEN BY GUEST";
	// Only these 16 bytes at the start of the file's block may differ in the whole image; a stray
	// write anywhere else fails the comparison.
	std::copy(marker.begin(), marker.end(), after.begin() + (long)block * 512);
	EXPECT_EQ(after, ReadBinaryFile(img));
}
