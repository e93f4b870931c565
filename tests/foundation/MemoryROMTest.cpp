// Reading the ROM set (single files and the combined archive), RAM sizing, the
// CMOS image and reset of the physical-memory device.
#include <gtest/gtest.h>

#include <fstream>

#include "MemoryTestRig.h"
#include "foundation/util/FileUtil.h"

namespace
{
struct RomSpec
{
	const char *name;
	size_t size;
	unsigned int seed;
};
// The order matters: Image() and the broken index in the refusal test both address the ROMs by
// their position here. Each name has exactly seven characters, which is what an archive entry's
// name field takes.
const RomSpec romSet[] = {
    {"FMT_SYS", TownsPhysicalMemory::SYSROM_SIZE, 1},  {"FMT_DOS", TownsPhysicalMemory::DOSROM_SIZE, 2},
    {"FMT_FNT", TownsPhysicalMemory::FONTROM_SIZE, 3}, {"FMT_F20", TownsPhysicalMemory::FONT20ROM_SIZE, 4},
    {"FMT_DIC", TownsPhysicalMemory::DICROM_SIZE, 5},
};

void WriteFile(const std::string &path, const std::vector<unsigned char> &bytes)
{
	// A failed ASSERT leaves only this helper, so the calling test carries on with the file
	// missing.
	ASSERT_TRUE(WriteBinaryFile(path, bytes.size(), bytes.data()));
}

// Builds one entry: a 7-byte name, 5 filler bytes, a 4-byte length and then the data, so the data
// starts at offset 16. The length is passed separately so that a test can claim more bytes than it
// supplies.
void AppendEntry(std::vector<unsigned char> &archive, const std::string &name7, const std::vector<unsigned char> &data,
                 uint32_t claimedLength)
{
	archive.insert(archive.end(), name7.begin(), name7.end());
	for(int i = 0; i < 5; ++i)
	{
		archive.push_back(0xA5);
	}
	for(int i = 0; i < 4; ++i)
	{
		// Lowest byte first: a length of 0x40000 is written as 00 00 04 00.
		archive.push_back((unsigned char)(claimedLength >> (8 * i)));
	}
	archive.insert(archive.end(), data.begin(), data.end());
}

void AppendEntry(std::vector<unsigned char> &archive, const std::string &name7, const std::vector<unsigned char> &data)
{
	AppendEntry(archive, name7, data, (uint32_t)data.size());
}

std::vector<unsigned char> &Image(TownsPhysicalMemory &mem, int i)
{
	// Must list the images in the order of romSet. The index is not checked, so i has to be 0 to
	// 4.
	std::vector<unsigned char> *images[] = {&mem.sysRom, &mem.dosRom, &mem.fontRom, &mem.font20Rom, &mem.dicRom};
	return *images[i];
}

// Capturing starts with the object and ends in Text(). Google Test allows one stdout capture at a
// time, so Text() has to be called once, before another of these objects is made.
struct CaptureStdout
{
	CaptureStdout() { testing::internal::CaptureStdout(); }
	std::string Text(void) { return testing::internal::GetCapturedStdout(); }
};

size_t Count(const std::string &text, const std::string &what)
{
	size_t n = 0;
	for(auto pos = text.find(what); std::string::npos != pos; pos = text.find(what, pos + 1))
	{
		++n;
	}
	return n;
}
} // namespace

TEST(MemoryROM, SingleFilesAndArchiveGiveTheSameImages)
{
	TempFolder single("single"), archived("archived");
	std::vector<unsigned char> archive;
	for(auto &r : romSet)
	{
		auto image = PatternImage(r.size, r.seed);
		WriteFile(single.File(std::string(r.name) + ".ROM"), image);
		AppendEntry(archive, r.name, image);
	}
	WriteFile(archived.File("FMT_ALL.ROM"), archive);

	// The rigs start with images made from seeds 0x11 to 0x55, so a match with seeds 1 to 5 below
	// proves that the files were loaded.
	MemoryRig a, b;
	CaptureStdout out;
	EXPECT_TRUE(a.mem->ReadROMFiles(single.Str(), false));
	EXPECT_TRUE(b.mem->ReadROMFiles(archived.Str(), false));
	auto text = out.Text();
	// The text covers both reads. Five lines match the five archive entries and leave none for the
	// single files.
	EXPECT_EQ(5u, Count(text, "Extract: "));
	EXPECT_NE(std::string::npos, text.find("Extract: FMT_DIC\n"));
	for(int i = 0; i < 5; ++i)
	{
		EXPECT_EQ(PatternImage(romSet[i].size, romSet[i].seed), Image(*a.mem, i)) << romSet[i].name;
		EXPECT_EQ(Image(*a.mem, i), Image(*b.mem, i)) << romSet[i].name;
	}
	EXPECT_FALSE(a.vm.IsAborted());
	EXPECT_TRUE(a.mem->martyExRom.empty());
}

TEST(MemoryROM, ArchiveEntriesWinOverSingleFiles)
{
	TempFolder folder("win");
	for(auto &r : romSet)
	{
		WriteFile(folder.File(std::string(r.name) + ".ROM"), PatternImage(r.size, r.seed));
	}
	std::vector<unsigned char> archive;
	// Seed 0x77 differs from the single file's seed 1, so the image shows which source was used.
	// The archive has no FMT_DOS, which must therefore still come from its own file.
	AppendEntry(archive, "FMT_SYS", PatternImage(TownsPhysicalMemory::SYSROM_SIZE, 0x77));
	WriteFile(folder.File("FMT_ALL.ROM"), archive);

	MemoryRig rig;
	CaptureStdout out;
	EXPECT_TRUE(rig.mem->ReadROMFiles(folder.Str(), true));
	auto text = out.Text();
	EXPECT_NE(std::string::npos, text.find("Checking FMT_ALL.ROM\n"));
	EXPECT_NE(std::string::npos, text.find(" bytes.\n"));
	EXPECT_EQ(PatternImage(TownsPhysicalMemory::SYSROM_SIZE, 0x77), rig.mem->sysRom);
	EXPECT_EQ(PatternImage(TownsPhysicalMemory::DOSROM_SIZE, 2), rig.mem->dosRom);
}

// The walk stops at an unknown name or at an entry cut short; what came before stays.
TEST(MemoryROM, ArchiveWalkStopsAtBadEntries)
{
	struct Case
	{
		const char *what;
		bool unknownSecond;
		// The cut-short case expects two lines: the one for FMT_DOS is printed even though its
		// data is then not used.
		size_t expectExtractLines;
	};
	for(auto c : {Case{"unknown name", true, 1}, Case{"cut short", false, 2}})
	{
		TempFolder folder("walk");
		for(auto &r : romSet)
		{
			WriteFile(folder.File(std::string(r.name) + ".ROM"), PatternImage(r.size, r.seed));
		}
		std::vector<unsigned char> archive;
		AppendEntry(archive, "FMT_SYS", PatternImage(TownsPhysicalMemory::SYSROM_SIZE, 0x77));
		if(c.unknownSecond)
		{
			AppendEntry(archive, "XXXXXXX", std::vector<unsigned char>(16, 1));
			// A good entry behind the unknown one. If the walk skipped the unknown name instead of
			// stopping, dosRom would hold seed 0x78 rather than the single file's seed 2.
			AppendEntry(archive, "FMT_DOS", PatternImage(TownsPhysicalMemory::DOSROM_SIZE, 0x78));
		}
		else
		{
			// Only 100 bytes follow a header that claims the full DOS ROM size.
			AppendEntry(archive, "FMT_DOS", std::vector<unsigned char>(100, 0x78), TownsPhysicalMemory::DOSROM_SIZE);
		}
		WriteFile(folder.File("FMT_ALL.ROM"), archive);

		MemoryRig rig;
		CaptureStdout out;
		EXPECT_TRUE(rig.mem->ReadROMFiles(folder.Str(), false)) << c.what;
		EXPECT_EQ(c.expectExtractLines, Count(out.Text(), "Extract: ")) << c.what;
		EXPECT_EQ(PatternImage(TownsPhysicalMemory::SYSROM_SIZE, 0x77), rig.mem->sysRom) << c.what;
		EXPECT_EQ(PatternImage(TownsPhysicalMemory::DOSROM_SIZE, 2), rig.mem->dosRom) << c.what;
	}
}

// A header that claims 4 GB must neither overrun nor allocate.
TEST(MemoryROM, ArchiveEntryClaimingFourGigabytes)
{
	TempFolder folder("huge");
	std::vector<unsigned char> archive;
	// In 32-bit arithmetic the end of this entry would wrap: 16 + 0xFFFFFFFF gives 15, which looks
	// as if it fits in the file.
	AppendEntry(archive, "FMT_SYS", {}, 0xFFFFFFFF);
	archive.push_back(0x12);
	WriteFile(folder.File("FMT_ALL.ROM"), archive);
	MemoryRig rig;
	CaptureStdout out;
	// No single file stands behind the rejected entry, so the read fails on the first ROM it
	// needs.
	EXPECT_FALSE(rig.mem->ReadROMFiles(folder.Str(), false));
	out.Text();
	EXPECT_TRUE(rig.vm.IsAborted());
	EXPECT_EQ("Cannot read FMT_SYS.ROM or incorrect file size.", rig.vm.abortReason);
}

TEST(MemoryROM, MissingOrWrongSizedRomsRefuseWithTheirMessage)
{
	struct Case
	{
		int broken; // index into romSet
		bool missing;
		const char *message;
	};
	// Index 3, FMT_F20, is left out because its absence is not a failure;
	// MissingFont20FillsFFAndSucceeds covers it.
	const Case cases[] = {
	    {0, true, "Cannot read FMT_SYS.ROM or incorrect file size."},
	    {1, false, "Cannot read FMT_DOS.ROM or incorrect file size."},
	    {2, true, "Cannot read FMT_FNT.ROM or incorrect file size."},
	    {4, false, "Cannot read FMT_DIC.ROM or incorrect file size."},
	};
	for(auto &c : cases)
	{
		TempFolder folder("bad");
		for(int i = 0; i < 5; ++i)
		{
			auto &r = romSet[i];
			if(i == c.broken && c.missing)
			{
				continue;
			}
			// The broken file is just one byte short, so the size has to match exactly.
			WriteFile(folder.File(std::string(r.name) + ".ROM"),
			          PatternImage(i == c.broken ? r.size - 1 : r.size, r.seed));
		}
		MemoryRig rig;
		// Starts with the flag down, so that an abort seen below comes from ReadROMFiles.
		rig.vm.ClearAbort();
		EXPECT_FALSE(rig.mem->ReadROMFiles(folder.Str(), false)) << c.message;
		EXPECT_TRUE(rig.vm.IsAborted()) << c.message;
		EXPECT_EQ("MEMORY", rig.vm.abortingDeviceName);
		EXPECT_EQ(c.message, rig.vm.abortReason);
	}
	// Nothing at all in the folder: a refusal, not a crash.
	TempFolder empty("empty");
	MemoryRig rig;
	EXPECT_FALSE(rig.mem->ReadROMFiles(empty.Str(), false));
}

TEST(MemoryROM, MissingFont20FillsFFAndSucceeds)
{
	TempFolder folder("f20");
	for(auto &r : romSet)
	{
		if(std::string("FMT_F20") != r.name)
		{
			WriteFile(folder.File(std::string(r.name) + ".ROM"), PatternImage(r.size, r.seed));
		}
	}
	MemoryRig rig;
	CaptureStdout out;
	EXPECT_TRUE(rig.mem->ReadROMFiles(folder.Str(), false));
	EXPECT_EQ("Cannot read FMT_F20.ROM or incorrect file size.\nFilling with all 0FFHs.\n", out.Text());
	// The rig had filled this image with a pattern, so the FFh bytes must have been written by the
	// read.
	EXPECT_EQ(std::vector<unsigned char>(TownsPhysicalMemory::FONT20ROM_SIZE, 0xFF), rig.mem->font20Rom);
	EXPECT_FALSE(rig.vm.IsAborted());
}

TEST(MemoryROM, SerialRomAndMartyExtension)
{
	struct Case
	{
		size_t myTownsSize;
		bool serialReplaced;
		bool withMarEx2;
	};
	// A 31-byte MYTOWNS.ROM is too short and leaves serialRom alone, while 40 bytes are accepted
	// and only the leading ones used. The first case also lacks MAR_EX2.ROM: with one part of four
	// missing, none of the extension is kept.
	for(auto c : {Case{31, false, false}, Case{40, true, true}})
	{
		TempFolder folder("extra");
		for(auto &r : romSet)
		{
			WriteFile(folder.File(std::string(r.name) + ".ROM"), PatternImage(r.size, r.seed));
		}
		auto myTowns = PatternImage(c.myTownsSize, 0x90);
		WriteFile(folder.File("MYTOWNS.ROM"), myTowns);
		for(int i = 0; i < 4; ++i)
		{
			if(2 != i || c.withMarEx2)
			{
				WriteFile(folder.File("MAR_EX" + std::to_string(i) + ".ROM"),
				          PatternImage(TownsPhysicalMemory::MARTY_EXROM_PART_SIZE, 0xA0 + i));
			}
		}
		MemoryRig rig;
		auto before = rig.mem->serialRom;
		EXPECT_TRUE(rig.mem->ReadROMFiles(folder.Str(), false));
		if(c.serialReplaced)
		{
			// Compares serialRom.size() bytes, so myTowns must be at least that long.
			EXPECT_TRUE(std::equal(rig.mem->serialRom.begin(), rig.mem->serialRom.end(), myTowns.begin()));
			ASSERT_EQ((size_t)TownsPhysicalMemory::MARTY_EXROM_SIZE, rig.mem->martyExRom.size());
			EXPECT_EQ(PatternImage(0x80000, 0xA0)[5], rig.mem->martyExRom[5]);
			// Part 3 starts at 3 * 0x80000 = 0x180000, which shows that the parts are joined in
			// number order.
			EXPECT_EQ(PatternImage(0x80000, 0xA3)[0x1234], rig.mem->martyExRom[0x180000 + 0x1234]);
		}
		else
		{
			EXPECT_EQ(before, rig.mem->serialRom);
			EXPECT_TRUE(rig.mem->martyExRom.empty());
		}
	}
}

TEST(MemoryROM, ResizeMainRAMRoundsToWholeMegabytes)
{
	struct Case
	{
		uint64_t asked, got;
	};
	// Sizes round down, with a floor of 1 MB: 6815744 bytes are 6.5 MB and become 6 MB, while 0
	// and 512 KB are raised to 1 MB.
	for(auto c : {Case{0, 0x100000}, Case{512 * 1024, 0x100000}, Case{6815744, 6 * 0x100000},
	              Case{16 * 0x100000 + 0xFFFFF, 16 * 0x100000}})
	{
		MemoryRig rig(0x100000);
		rig.mem->ResizeMainRAM(c.asked);
		EXPECT_EQ(c.got, rig.mem->state.mainRam.size()) << c.asked;
	}
}

TEST(MemoryROM, LoadCMOSImageCopiesAtMost8KB)
{
	MemoryRig rig;
	// The marker shows that a short image replaces only its own three bytes and leaves the rest as
	// it was.
	rig.mem->state.cmosRam.fill(0x5A);
	rig.mem->LoadCMOSImage(std::vector<unsigned char>{1, 2, 3});
	EXPECT_EQ(1, rig.mem->state.cmosRam[0]);
	EXPECT_EQ(3, rig.mem->state.cmosRam[2]);
	EXPECT_EQ(0x5A, rig.mem->state.cmosRam[3]);
	// 10000 bytes are 1808 more than the 8192 that fit; the surplus has to be dropped.
	rig.mem->LoadCMOSImage(PatternImage(10000, 9));
	EXPECT_EQ(PatternImage(10000, 9)[8191], rig.mem->state.cmosRam[8191]);
}

TEST(MemoryROM, ResetClearsRamButKeepsCmosMaskAndCard)
{
	MemoryRig rig;
	auto &s = rig.mem->state;
	s.cmosRam[5] = 0x12;
	s.vram[7] = 0x34;
	s.spriteRam[9] = 0x56;
	s.mainRam[0x1234] = 0x78;
	s.memCard.cardData.assign(4096, 0xCC);
	rig.mem->WriteIOByte(0x45A, 0x0F);
	// This write and the next take the FMR window out, show RAM at F8000h and open the dictionary
	// window. The reset has to undo all three.
	rig.mem->WriteIOByte(0x404, 0x80);
	rig.mem->WriteIOByte(0x480, 0x03);
	s.dicRomBank = 5;
	rig.mem->ResetDevice();
	EXPECT_EQ(0x12, s.cmosRam[5]);
	EXPECT_EQ(0x0F, s.vramMask[0]);
	EXPECT_EQ(4096u, s.memCard.cardData.size());
	EXPECT_EQ(0, s.vram[7]);
	EXPECT_EQ(0, s.spriteRam[9]);
	EXPECT_EQ(0, s.mainRam[0x1234]);
	EXPECT_EQ(0u, s.dicRomBank);
	EXPECT_TRUE(s.fmrVramMapped);
	EXPECT_TRUE(s.sysRomMapped);
	EXPECT_FALSE(s.dicRomMapped);
	// The map is checked as well as the flags, since resetting a flag without remapping would
	// leave the old window in place.
	EXPECT_EQ(&rig.mem->FMRVRAMAccess, rig.At(0xC0000));
	EXPECT_EQ(&rig.map->nullAccess, rig.At(0xD0000));
	EXPECT_EQ(&rig.mem->mappedSysROMAccess, rig.At(0xF8000));
	// The mask survives, and the masked views stay in place.
	EXPECT_EQ(&rig.mem->VRAMAccessWithMask0, rig.At(0x80000000));
}

TEST(MemoryROM, FixedSizesStopTheMachineNotTheProcess)
{
	struct Case
	{
		void (TownsPhysicalMemory::*require)(uint64_t) const;
		uint64_t good, bad;
		const char *message;
	};
	const Case cases[] = {
	    {&TownsPhysicalMemory::RequireVRAMSize, TownsPhysicalMemory::VRAM_SIZE, 512 * 1024, "VRAM size is now fixed."},
	    {&TownsPhysicalMemory::RequireSpriteRAMSize, TownsPhysicalMemory::SPRITERAM_SIZE, 0, "Sprite RAM size is fixed."},
	};
	for(const auto &c : cases)
	{
		// Each round uses a fresh rig, so the good size is tried with no abort pending. get() is
		// needed because unique_ptr has no ->* operator.
		MemoryRig rig;
		(rig.mem.get()->*c.require)(c.good);
		EXPECT_FALSE(rig.vm.IsAborted()) << c.message;
		(rig.mem.get()->*c.require)(c.bad);
		EXPECT_TRUE(rig.vm.IsAborted()) << c.message;
		EXPECT_EQ("MEMORY", rig.vm.abortingDeviceName);
		EXPECT_EQ(c.message, rig.vm.abortReason);
	}
}
