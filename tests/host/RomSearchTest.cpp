// The ROM-folder reader and the content-path media choice, on scratch folders.
#include <gtest/gtest.h>

#include "HostTestUtil.h"

TEST(RomSearch, ReadFileIgnoringCase)
{
	ScratchDir dir("case");
	// Starts with a byte in it to show that a failed read empties the vector.
	std::vector<uint8_t> out{9};
	EXPECT_FALSE(ReadFileIgnoringCase("", "A.ROM", out));
	EXPECT_TRUE(out.empty());
	WriteBytes(dir.Sub("fmt_sys.rom"), {1, 2, 3});
	EXPECT_TRUE(ReadFileIgnoringCase(dir.Str(), "FMT_SYS.ROM", out));
	EXPECT_EQ((std::vector<uint8_t>{1, 2, 3}), out);
	// An exact name that exists wins even when it is empty.
	WriteBytes(dir.Sub("FMT_SYS.ROM"), {});
	// The three-byte fmt_sys.rom is still there, but the reader does not fall back to it, and an
	// empty file counts as a failed read.
	EXPECT_FALSE(ReadFileIgnoringCase(dir.Str(), "FMT_SYS.ROM", out));
	EXPECT_FALSE(ReadFileIgnoringCase(dir.Str(), "MISSING.ROM", out));
	EXPECT_FALSE(ReadFileIgnoringCase(dir.Sub("nope"), "FMT_SYS.ROM", out));
}

TEST(RomSearch, SeparateFilesAcrossFolders)
{
	// Each file is filled with its own byte value, so one byte of the result tells which file it
	// came from: sys[0] is 1, hence the first folder wins over the second.
	ScratchDir a("a"), b("b");
	WriteBytes(a.Sub("FMT_SYS.ROM"), std::vector<uint8_t>(262144, 1));
	WriteBytes(b.Sub("FMT_SYS.ROM"), std::vector<uint8_t>(262144, 2));
	WriteBytes(b.Sub("fmt_dos.rom"), std::vector<uint8_t>(524288, 3));
	for(int i = 0; i < 4; ++i)
	{
		// Even parts go to the first folder and odd ones to the second, so the set is complete
		// only when each part is searched for in both.
		WriteBytes((0 == i % 2 ? a : b).Sub("MAR_EX" + std::to_string(i) + ".ROM"), std::vector<uint8_t>(524288, static_cast<uint8_t>(i)));
	}
	RomImages roms;
	ReadRomSet({a.Str(), b.Str()}, roms);
	EXPECT_EQ(1, roms.sys[0]);
	EXPECT_EQ(3, roms.dos[0]);
	EXPECT_TRUE(roms.font.empty());
	// Four parts of 524288 bytes make 2097152, and the last byte being 3 shows that they are
	// joined in number order.
	ASSERT_EQ(2097152u, roms.marty.size());
	EXPECT_EQ(3, roms.marty.back());
	EXPECT_EQ("Missing or invalid FM Towns ROM files in system_dir (/s): FMT_FNT.ROM (256 KB), FMT_DIC.ROM (512 KB)",
	          RomSizeErrorText("/s", roms));
	// With nothing loaded the message names the four required files but not the MAR_EX parts, so
	// those are optional here.
	RomImages none;
	EXPECT_EQ("Missing or invalid FM Towns ROM files in system_dir (<unset>): FMT_SYS.ROM (256 KB), FMT_DOS.ROM (512 KB), "
	          "FMT_FNT.ROM (256 KB), FMT_DIC.ROM (512 KB)",
	          RomSizeErrorText("", none));
}

namespace
{
// Turns each choice into one comparable string such as "cd0=game.cue ro". The path is cut one
// character past root to drop the slash, so root must not end in one.
std::vector<std::string> Choices(const std::string &content, const std::string &root)
{
	std::vector<std::string> out;
	for(const auto &c : ChooseContentMedia(content))
	{
		std::string rel = c.path.substr(0, root.size()) == root ? c.path.substr(root.size() + 1) : c.path;
		out.push_back(c.bay + "=" + rel + (c.readOnly ? " ro" : ""));
	}
	return out;
}
} // namespace

// The extension decides where it can, in either case of letters. For .img and .raw the size does:
// 2097152 bytes is still a floppy, 4194304 is a hard disk, and 3000000 lies between and mounts
// nothing.
TEST(ContentMedia, SingleFiles)
{
	ScratchDir dir("single");
	struct Case
	{
		const char *name;
		size_t size;
		const char *bay;
	} cases[] = {
	    {"game.CUE", 10, "cd0"}, {"disk.d88", 10, "fdd0"}, {"disk.XDF", 10, "fdd0"}, {"disk.h4", 10, "hdd0"},
	    {"small.img", 2097152, "fdd0"}, {"mid.img", 3000000, nullptr}, {"big.raw", 4194304, "hdd0"},
	    {"notes.txt", 10, nullptr},
	};
	for(const auto &c : cases)
	{
		const std::string path = dir.Sub(c.name);
		// The comma expression creates the empty file first, because resize_file needs an existing
		// one, and then passes its path on.
		std::filesystem::resize_file((WriteBytes(path, {}), path), c.size);
		const auto got = ChooseContentMedia(path);
		if(nullptr == c.bay)
		{
			EXPECT_TRUE(got.empty()) << c.name;
			continue;
		}
		ASSERT_EQ(1u, got.size()) << c.name;
		EXPECT_EQ(c.bay, got[0].bay) << c.name;
		EXPECT_EQ(0 == std::strcmp(c.bay, "cd0") ? 1 : 0, got[0].readOnly);
	}
	EXPECT_TRUE(ChooseContentMedia(dir.Sub("absent.cue")).empty());
	EXPECT_TRUE(ChooseContentMedia("").empty());
}

TEST(ContentMedia, FolderWalk)
{
	ScratchDir dir("walk");
	const std::string root = dir.Str();
	for(const char *name : {"game.iso", "game.cue", "disk3.d88", "disk1.d88", "disk2.d88", ".hidden.h0", "z/disk.h1", "a/b.hdd"})
	{
		WriteBytes(dir.Sub(name), {0});
	}
	std::filesystem::resize_file(dir.Sub("a/b.hdd"), 10);
	// The cue sheet is preferred to the iso, floppies fill the two bays in name order so disk3 is
	// left over, the dot file is skipped, and a/b.hdd comes before z/disk.h1.
	EXPECT_EQ((std::vector<std::string>{"cd0=game.cue ro", "fdd0=disk1.d88", "fdd1=disk2.d88", "hdd0=a/b.hdd"}), Choices(root, root));

	ScratchDir sizes("sizes");
	WriteBytes(sizes.Sub("big.img"), {});
	std::filesystem::resize_file(sizes.Sub("big.img"), 5 * 1048576);
	WriteBytes(sizes.Sub("mid.img"), {});
	std::filesystem::resize_file(sizes.Sub("mid.img"), 3 * 1048576);
	WriteBytes(sizes.Sub("only.iso"), {0});
	WriteBytes(sizes.Sub("x.bin"), {0});
	// With no cue sheet present the iso is taken. The 5 MB image becomes the hard disk, while the
	// 3 MB image and the one-byte x.bin get no bay.
	EXPECT_EQ((std::vector<std::string>{"cd0=only.iso ro", "hdd0=big.img"}), Choices(sizes.Str(), sizes.Str()));

	ScratchDir deep("deep");
	WriteBytes(deep.Sub("a/b/c/d/found.d77"), {0});
	WriteBytes(deep.Sub("a/b/c/d/e/lost.cue"), {0});
	WriteBytes(deep.Sub(".git/x.cue"), {0});
	WriteBytes(deep.Sub("__MACOSX/y.cue"), {0});
	// A file four folders down is found and one five down is not. Sheets inside .git and __MACOSX
	// are ignored, or cd0 would appear here.
	EXPECT_EQ((std::vector<std::string>{"fdd0=a/b/c/d/found.d77"}), Choices(deep.Str(), deep.Str()));

	// The walk stops counting at 256 files; two floppy bays are filled from what it saw.
	ScratchDir many("many");
	for(int i = 0; i < 300; ++i)
	{
		WriteBytes(many.Sub(std::string(1, 'f').append(std::to_string(1000 + i)).append(".d88")), {0});
	}
	EXPECT_EQ(2u, ChooseContentMedia(many.Str()).size());
}

// A .bin or .img with a .cue of its name beside it is a track of that sheet: the content path
// mounts the sheet in cd0 read-only, the folder walk leaves the track out, and neither becomes a
// writable hard disk; without the sheet the same files keep their old bays.
TEST(ContentMedia, TrackBesideItsSheetIsACd)
{
	for(bool sheet : {true, false})
	{
		ScratchDir dir(sheet ? "sheet" : "nosheet");
		const std::string root = dir.Str();
		for(const char *name : {"game.bin", "disc.img"})
		{
			WriteBytes(dir.Sub(name), {});
			// At 5 MB both files are large enough to be hard disks, so only the sheet can change
			// the outcome.
			std::filesystem::resize_file(dir.Sub(name), 5 * 1048576);
		}
		if(sheet)
		{
			WriteBytes(dir.Sub("game.cue"), {'F'});
			// The upper-case extension checks that a sheet is matched to its track whatever the
			// case, and that its name is returned as it is on disk.
			WriteBytes(dir.Sub("disc.CUE"), {'F'});
		}
		const auto bin = Choices(dir.Sub("game.bin"), root), img = Choices(dir.Sub("disc.img"), root);
		EXPECT_EQ(std::vector<std::string>{sheet ? "cd0=game.cue ro" : "hdd0=game.bin"}, bin) << sheet;
		EXPECT_EQ(std::vector<std::string>{sheet ? "cd0=disc.CUE ro" : "hdd0=disc.img"}, img) << sheet;
		std::filesystem::remove(dir.Sub("game.bin"));
		// Both sheets remain, and disc.CUE sorts before game.cue. Without sheets disc.img is the
		// one candidate left for hdd0.
		EXPECT_EQ((std::vector<std::string>{sheet ? "cd0=disc.CUE ro" : "hdd0=disc.img"}), Choices(root, root)) << sheet;
	}
}
