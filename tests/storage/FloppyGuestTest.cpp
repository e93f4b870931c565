// A system ROM of our own (tests/guest/fdc_sector_rom.asm) changes a file's sector through the
// floppy controller, its ports and DMA channel 0; mtools and fsck.fat judge the image afterwards.
// The drive is given its image here directly, the way the session's media bay mounts one.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "common/GuestPrograms.h"
#include "common/MachineBoot.h"
#include "storage/FloppyTestUtil.h"
#include "vm/FMTownsTemplate.h"

using namespace floppy_test;

namespace
{
const char marker[] = "WRITTEN BY GUEST";
// The terminating zero is left out, so 16 characters are compared and the text after them in the
// file stays as it was.
constexpr size_t MARKER_LEN = sizeof(marker) - 1;
// Offset in the ROM image of the seven parameter bytes that the test fills in for each case before
// the ROM is loaded.
constexpr size_t PARAMS = 0x38000;

std::string HexByte(unsigned int v)
{
	char buf[4];
	snprintf(buf, sizeof(buf), "%02X", v);
	return buf;
}
} // namespace

TEST(FloppyGuest, RomChangesAFileSectorByDmaAndToolsFindTheImageSound)
{
	const auto rom = LoadGuestProgram("fdc_sector_rom");
	// The size also keeps the parameter writes in bounds: the last goes to 0x38006, below 0x40000.
	ASSERT_EQ(262144u, rom.size());
	struct Case
	{
		int kb;
		bool d77;
	};
	for(const Case c : {Case{1232, false}, Case{1232, true}, Case{320, false}})
	{
		SCOPED_TRACE(std::to_string(c.kb) + (c.d77 ? " KB D77" : " KB raw"));
		TempDir dir("guest" + std::to_string(c.kb) + (c.d77 ? "d77" : "raw"));
		const RawSize *g = nullptr;
		for(auto &s : RawSizes())
		{
			// Keeps the address of the matching entry, which stays valid after the loop because
			// RawSizes() returns a static table.
			g = (s.kb == c.kb ? &s : g);
		}
		const std::string raw = dir / "disk.img";
		const auto original = MakeFatImage(dir, *g, raw);
		ASSERT_EQ((size_t)c.kb * 1024, original.size());
		const Chr sec = FileSector(raw, *g);
		std::string mounted = raw;
		if(c.d77)
		{
			FloppyImageFile f;
			ASSERT_TRUE(f.ReadRaw(original, false));
			const auto d77 = f.WriteD77();
			mounted = dir / "disk.d77";
			ASSERT_TRUE(WriteBinaryFile(mounted, d77.size(), d77.data()));
		}

		// The 320 KB disk has 40 cylinders: the 80-cylinder drive steps twice per cylinder.
		auto patched = rom;
		const bool hd = (1232 == c.kb);
		const int seek = (hd ? sec.C : sec.C * 2);
		patched[PARAMS + 0] = (unsigned char)seek;
		patched[PARAMS + 1] = (unsigned char)sec.C;
		patched[PARAMS + 2] = (unsigned char)sec.H;
		patched[PARAMS + 3] = (unsigned char)sec.R;
		patched[PARAMS + 4] = (hd ? 0x41 : 0x01);
		// The count is one less than the bytes to transfer, low byte first: 1024 gives 03FFh,
		// stored as FF 03, and 256 gives 00FFh, stored as FF 00.
		const unsigned int count = (unsigned int)g->sectorSize - 1;
		patched[PARAMS + 5] = (unsigned char)count;
		patched[PARAMS + 6] = (unsigned char)(count >> 8);
		ASSERT_TRUE(machine_boot::WriteRomFolder(dir.path / "rom", patched));

		auto towns = std::make_unique<FMTownsWithMediumFidelityCPU>();
		std::string folder = (dir.path / "rom").string();
		ASSERT_TRUE(towns->LoadRomFolder(folder, false));
		machine_boot::PowerOn(*towns, TOWNSTYPE_MX, 4 << 20);
		ASSERT_TRUE(towns->fdc.MountImageFile(0, mounted, towns->townsTime));
		towns->fdc.ClearMediaChangeState(0);

		testing::internal::CaptureStdout();
		// The guest's debug break ends the run; 120 frames bound it if the ROM hangs, and the
		// assertion below then fails with what was printed.
		for(int frames = 0; frames < 120 && !towns->DebugBreakRequested() && !towns->IsAborted(); ++frames)
		{
			towns->RunFrame();
		}
		const std::string out = testing::internal::GetCapturedStdout();
		ASSERT_TRUE(towns->DebugBreakRequested()) << out;
		// A seek to cylinder 0 expects the same 04 as RESTORE, the controller's track 0 status
		// bit; a seek to another cylinder expects 00.
		EXPECT_EQ("RESTORE 04\nSEEK " + HexByte(0 == seek ? 0x04 : 0x00) + "\nREAD 00\nWRITE 00\nVERIFY 00\nSAME\n", out);

		testing::internal::CaptureStdout();
		EXPECT_TRUE(towns->fdc.AutoSaveModifiedImages());
		EXPECT_NE(std::string::npos, testing::internal::GetCapturedStdout().find("Auto-saved disk image:" + mounted));
		if(c.d77)
		{
			FloppyImageFile back;
			back.ReadD77(ReadBinaryFile(mounted), false);
			ASSERT_EQ(1, back.DiskCount());
			const auto bytes = back.WriteRaw();
			// Overwrites the untouched raw image with the sectors read back from the D77, so that
			// the checks below see the guest's write in both forms.
			ASSERT_TRUE(WriteBinaryFile(raw, bytes.size(), bytes.data()));
		}

		std::string expectText = fileText;
		expectText.replace(0, MARKER_LEN, marker);
		EXPECT_EQ(expectText, MType(raw));
		if(hd)
		{
			const auto fsck = RunTool("fsck.fat -n '" + raw + "'");
			EXPECT_EQ(0, fsck.status) << fsck.out;
		}
		else
		{
			const auto dirList = RunTool("mdir -i '" + raw + "' ::");
			EXPECT_EQ(0, dirList.status) << dirList.out;
			EXPECT_NE(std::string::npos, dirList.out.find("HELLO"));
		}
		auto expected = original;
		// The whole image is compared, so a byte changed outside the 16 of the marker fails the
		// test too.
		std::copy(marker, marker + MARKER_LEN, expected.begin() + (long)sec.offset);
		EXPECT_EQ(expected, ReadBinaryFile(raw));
	}
}
