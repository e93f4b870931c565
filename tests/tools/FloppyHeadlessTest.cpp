// A floppy end to end: fmtowns-headless mounts an mformat image from --media fdd0 and boots a
// system ROM of our own (tests/guest/fdc_sector_rom.asm) that changes a file's sector through the
// floppy controller; after the run mtype finds the guest's marker in the file.
#include <gtest/gtest.h>

#include "common/GuestPrograms.h"
#include "common/MachineBoot.h"
#include "storage/FloppyTestUtil.h"

TEST(FloppyHeadless, MediaOptionMountsTheDiskTheGuestWrites)
{
	const std::string headless = std::string(QUORLAN_BINARY_DIR "/tools/headless/fmtowns-headless");
	floppy_test::TempDir dir("headless");
	const floppy_test::RawSize *g = nullptr;
	for(const auto &s : floppy_test::RawSizes())
	{
		g = (1232 == s.kb ? &s : g);
	}
	const std::string raw = dir / "disk.img";
	floppy_test::MakeFatImage(dir, *g, raw);
	const floppy_test::Chr sec = floppy_test::FileSector(raw, *g);
	auto rom = LoadGuestProgram("fdc_sector_rom");
	ASSERT_EQ(262144u, rom.size());
	const unsigned int count = (unsigned int)g->sectorSize - 1;
	const std::vector<unsigned char> params = {(unsigned char)sec.C, (unsigned char)sec.C, (unsigned char)sec.H,
	                                           (unsigned char)sec.R, 0x41, (unsigned char)count,
	                                           (unsigned char)(count >> 8)};
	std::copy(params.begin(), params.end(), rom.begin() + 0x38000);
	ASSERT_TRUE(machine_boot::WriteRomFolder(dir.path / "rom", rom));

	const auto run = floppy_test::RunTool("'" + headless + "' --system-dir '" + (dir / "rom") + "' --media fdd0='" +
	                                      raw + "' --frames 120");
	EXPECT_NE(std::string::npos, run.out.find("\"bay\":\"fdd0\",\"path\":\"" + raw + "\",\"mounted\":true")) << run.out;
	EXPECT_NE(std::string::npos, run.out.find("RESTORE 04\n")) << run.out;
	EXPECT_NE(std::string::npos, run.out.find("WRITE 00\nVERIFY 00\nSAME\n")) << run.out;
	std::string expectText = floppy_test::fileText;
	expectText.replace(0, 16, "WRITTEN BY GUEST");
	EXPECT_EQ(expectText, floppy_test::MType(raw));
}
