// Media auto-detection on images made at test time by genisoimage and mkfs.fat, CUE sheets
// wrapped around such ISOs, and D77 and RDD files written here; the JSON is read by python3.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "HostTestUtil.h"
#include "JsonCheck.h"
#include "common/CdFixtures.h"
#include "host/MediaDetect.h"

using namespace qx_quorlan;
namespace fs = std::filesystem;

namespace
{
// A genisoimage ISO with the given extra options (volume id and the like).
std::string MakeIso(const ScratchDir &dir, const std::string &file, const std::string &options)
{
	const std::string content = dir.Sub("isocontent");
	WriteBytes(content + "/README.TXT", {'h', 'i', '\n'});
	const std::string path = dir.Sub(file);
	// The name may carry folders, as in "Towns/plain.iso", and genisoimage does not create them.
	fs::create_directories(fs::path(path).parent_path());
	RunTool("genisoimage -quiet " + options + " -o '" + path + "' '" + content + "'");
	return path;
}

// The size is in blocks of 1,024 bytes, so 1440 makes a file of 1,474,560 bytes. The options go to
// the shell as they are, "-n FMTOWNS" setting the volume label that the detector looks for.
std::string MakeFat(const ScratchDir &dir, const std::string &file, const std::string &options, int kb)
{
	const std::string path = dir.Sub(file);
	fs::create_directories(fs::path(path).parent_path());
	RunTool("mkfs.fat -C " + options + " '" + path + "' " + std::to_string(kb) + " >/dev/null");
	return path;
}

// A D77 header (disk name at 0, size at 1Ch) with one empty track table.
std::string MakeD77(const ScratchDir &dir, const std::string &file, const std::string &diskName)
{
	std::vector<uint8_t> bytes(0x2B0, 0);
	// The name has to end before 1Ch, or the size bytes written next would overwrite its tail; the
	// longest one used here has 12 bytes.
	std::copy(diskName.begin(), diskName.end(), bytes.begin());
	// Little-endian 2B0h, the length of the whole file: 20h bytes of header and 164 track offsets
	// of 4 bytes, all zero.
	bytes[0x1C] = 0xB0;
	bytes[0x1D] = 0x02;
	WriteBytes(dir.Sub(file), bytes);
	return dir.Sub(file);
}

// A CUE sheet and its BIN of raw Mode 1 sectors around the ISO's bytes.
std::string WrapInCue(const ScratchDir &dir, const std::string &iso, const std::string &base)
{
	fs::create_directories(fs::path(dir.Sub(base)).parent_path());
	WriteFileBytes(dir.Sub(base + ".bin"), MakeMode1RawSectors(ReadBytes(iso), 0));
	// The sheet names its BIN without a folder, so the pair is found only if the name is looked up
	// beside the sheet.
	WriteFileText(dir.Sub(base + ".cue"), "FILE \"" + fs::path(base).filename().string() +
	                                          ".bin\" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n");
	return dir.Sub(base + ".cue");
}

std::string Detect(const std::string &path)
{
	// A first call without a buffer gives the length. The second passes one byte more than that,
	// and the terminator falls on the string's own, so out keeps exactly the text. A failed first
	// call leaves an empty string.
	const int32_t n = AutodetectMedia(path.c_str(), nullptr, 0);
	std::string out(static_cast<size_t>(n > 0 ? n : 0), '\0');
	AutodetectMedia(path.c_str(), out.data(), out.size() + 1);
	return out;
}
} // namespace

// Each case makes its image only when its turn comes, all in one scratch folder, so names must not
// clash and the keyword ISO has to outlive the cases that wrap or cut it. Pairs that differ in one
// thing show what decides: the plain ISO counts in "Towns" but not in "games", and so does the D77
// named WORK.
TEST(MediaDetect, EachKindOfImage)
{
	ScratchDir dir("detect");
	const std::string keywordIso = MakeIso(dir, "vol.iso", "-V 'FM TOWNS DISC'");
	struct Case
	{
		const char *what;
		std::function<std::string()> make;
		double confidence; // 0: no candidate
		const char *bay;
	} cases[] = {
	    {"volume id", [&] { return keywordIso; }, 0.98, "cd0"},
	    {"system id", [&] { return MakeIso(dir, "sys.iso", "-sysid TOWNSOS -V PLAIN"); }, 0.98, "cd0"},
	    {"application id", [&] { return MakeIso(dir, "app.iso", "-A 'FUJITSU LIMITED' -V PLAIN"); }, 0.98, "cd0"},
	    {"IPL4 boot sectors",
	     [&] {
		     // genisoimage's -G puts this file into the image's first sectors, so the mark stands
		     // at the very start of the ISO while the volume id says nothing.
		     WriteBytes(dir.Sub("ipl.bin"), {'I', 'P', 'L', '4', 0, 0, 0, 0});
		     return MakeIso(dir, "ipl.iso", "-G '" + dir.Sub("ipl.bin") + "' -V PLAIN");
	     },
	     0.98, "cd0"},
	    {"plain ISO", [&] { return MakeIso(dir, "games/plain.iso", "-V PLAIN"); }, 0, ""},
	    {"plain ISO in a towns folder", [&] { return MakeIso(dir, "Towns/plain.iso", "-V PLAIN"); }, 0.85, "cd0"},
	    {"CUE over the keyword ISO", [&] { return WrapInCue(dir, keywordIso, "wrapped"); }, 0.98, "cd0"},
	    {"truncated ISO", [&] {
		     const auto head = ReadBytes(keywordIso);
		     // An ISO's volume descriptors begin at sector 16, byte 32,768, so the first 100 bytes
		     // hold none of the ids.
		     WriteBytes(dir.Sub("cut.iso"), std::vector<uint8_t>(head.begin(), head.begin() + 100));
		     return dir.Sub("cut.iso");
	     }, 0, ""},
	    {"CUE without its BIN", [&] {
		     // The word "towns" in a file name does not help a sheet whose data cannot be read;
		     // the corrupt MDS below shows the same.
		     WriteFileText(dir.Sub("towns_lost.cue"), "FILE \"gone.bin\" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n");
		     return dir.Sub("towns_lost.cue");
	     }, 0, ""},
	    {"corrupt MDS", [&] {
		     WriteBytes(dir.Sub("towns.mds"), std::vector<uint8_t>(200, 0xA5));
		     return dir.Sub("towns.mds");
	     }, 0, ""},
	    {"labelled floppy", [&] { return MakeFat(dir, "disk.img", "-n FMTOWNS", 1440); }, 0.92, "fdd0"},
	    {"labelled 3,000,000 bytes", [&] {
		     const std::string p = MakeFat(dir, "mid.img", "-n FMTOWNS", 2944);
		     // From 3,014,656 bytes down to 3,000,000. The label alone is not enough: the same
		     // label gives fdd0 at 1,474,560 bytes and hdd0 at 8,388,608, but nothing at this
		     // size.
		     fs::resize_file(p, 3000000);
		     return p;
	     }, 0, ""},
	    {"unlabelled floppy", [&] { return MakeFat(dir, "blank.xdf", "", 1440); }, 0, ""},
	    {"hard disk .hdd", [&] { return MakeFat(dir, "disk.hdd", "", 8192); }, 0.72, "hdd0"},
	    {"hard disk .h0", [&] { return MakeFat(dir, "disk.H0", "", 8192); }, 0.88, "hdd0"},
	    {"labelled hard disk .h3", [&] { return MakeFat(dir, "disk.h3", "-n FMTOWNS", 8192); }, 0.96, "hdd0"},
	    {"labelled hard disk .img", [&] { return MakeFat(dir, "big.img", "-n FMTOWNS", 8192); }, 0.9, "hdd0"},
	    {"labelled .img beside its CUE sheet", [&] {
		     // The sheet claims the .img as its track data. Without it the file would be like
		     // big.img above, a labelled hard disk with 0.9.
		     WriteFileText(dir.Sub("track.cue"), "FILE \"track.img\" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n");
		     return MakeFat(dir, "track.img", "-n FMTOWNS", 8192);
	     }, 0, ""},
	    {"15 bytes", [&] {
		     // One byte short of the 16-byte .h3 files that LimitsBufferAndEscapes expects to be
		     // accepted.
		     WriteBytes(dir.Sub("tiny.hdd"), std::vector<uint8_t>(15, 0));
		     return dir.Sub("tiny.hdd");
	     }, 0, ""},
	    {"named D77", [&] { return MakeD77(dir, "named.d77", "FM TOWNS SYS"); }, 0.95, "fdd0"},
	    {"D77 in FM-Towns", [&] { return MakeD77(dir, "FM-Towns/work.d88", "WORK"); }, 0.84, "fdd0"},
	    {"D77 in games", [&] { return MakeD77(dir, "games/work.d88", "WORK"); }, 0, ""},
	    {"RDD", [&] {
		     // The 12 letters of the mark and five zero bytes are enough; no disk data has to
		     // follow.
		     WriteBytes(dir.Sub("dump.rdd"), {'R', 'E', 'A', 'L', 'D', 'I', 'S', 'K', 'D', 'U', 'M', 'P', 0, 0, 0, 0, 0});
		     return dir.Sub("dump.rdd");
	     }, 0.97, "fdd0"},
	    {"RDD without its mark", [&] {
		     WriteBytes(dir.Sub("fake.rdd"), std::vector<uint8_t>(64, 'R'));
		     return dir.Sub("fake.rdd");
	     }, 0, ""},
	    {"ROM file", [&] {
		     WriteBytes(dir.Sub("FMT_SYS.ROM"), std::vector<uint8_t>(64, 'T'));
		     return dir.Sub("FMT_SYS.ROM");
	     }, 0, ""},
	};
	for(const auto &c : cases)
	{
		// Called once per case, since it writes the files; both the candidate list and the JSON
		// answer are then taken from the same path.
		const std::string path = c.make();
		const auto found = DetectMediaCandidates(path);
		if(0 == c.confidence)
		{
			EXPECT_TRUE(found.empty()) << c.what;
			EXPECT_EQ("{\"detected\":false,\"candidates\":[]}", Detect(path)) << c.what;
			continue;
		}
		ASSERT_EQ(1u, found.size()) << c.what;
		// Compared exactly, so the detector has to give the very value written in the table, not
		// one that is merely close.
		EXPECT_EQ(c.confidence, found[0].confidence) << c.what;
		EXPECT_EQ(c.bay, found[0].bay) << c.what;
		EXPECT_EQ(path, found[0].file) << c.what;
	}
}

TEST(MediaDetect, FolderWalk)
{
	ScratchDir dir("walk");
	const std::string iso = MakeIso(dir, "src.iso", "-V 'FM TOWNS GAME'");
	const std::string cue = WrapInCue(dir, iso, "root/game");
	// The BIN already holds the ISO's bytes, so the CUE has to be recognised from its own pair of
	// files.
	fs::remove(iso);
	// This disk and the next two carry a name that would make them candidates; only the leading
	// dot, the dot folder and __MACOSX keep them out.
	MakeD77(dir, "root/.hidden.d77", "FMTOWNS");
	MakeD77(dir, "root/.dot/x.d77", "FMTOWNS");
	MakeD77(dir, "root/__MACOSX/y.d77", "FMTOWNS");
	// Four folders below the root is the deepest level still searched; deep5.d77, one folder
	// further down, must not appear.
	const std::string deep4 = MakeD77(dir, "root/a/b/c/d/deep4.d77", "FMTOWNS");
	MakeD77(dir, "root/a/b/c/d/e/deep5.d77", "FMTOWNS");
	const auto found = DetectMediaCandidates(dir.Sub("root"));
	ASSERT_EQ(2u, found.size());
	// The better candidate comes first, whatever order the walk met them in.
	EXPECT_EQ(cue, found[0].file); // the BIN beside it is skipped
	EXPECT_EQ(0.98, found[0].confidence);
	EXPECT_EQ(deep4, found[1].file);

	// Only game.cue: the whole answer, key by key in order.
	fs::remove_all(dir.Sub("root/a"));
	const JsonFields f = ParseJsonWithPython(Detect(dir.Sub("root")));
	const JsonFields expected = {
	    {".#keys", "detected,core_id,display_name,confidence,media_bay,media_kind,matched_file,suggested_options,candidates"},
	    {".detected", "b:true"},
	    {".core_id", JsonStr("quorlan_fmtowns")},
	    {".display_name", JsonStr("Fujitsu FM Towns")},
	    {".confidence", "n:0.98"},
	    {".media_bay", JsonStr("cd0")},
	    {".media_kind", JsonStr("cdrom")},
	    {".matched_file", JsonStr(cue)},
	    {".suggested_options.#keys", "model,boot_device"},
	    {".suggested_options.model", JsonStr("mx")},
	    {".suggested_options.boot_device", JsonStr("cd")},
	    {".candidates.#len", "1"},
	    {".candidates.0.#keys", "core_id,display_name,confidence,media_bay,media_kind"},
	    {".candidates.0.core_id", JsonStr("quorlan_fmtowns")},
	    {".candidates.0.display_name", JsonStr("Fujitsu FM Towns")},
	    {".candidates.0.confidence", "n:0.98"},
	    {".candidates.0.media_bay", JsonStr("cd0")},
	    {".candidates.0.media_kind", JsonStr("cdrom")},
	};
	// The maps are compared whole, so an added, missing or renamed key in the answer fails here
	// and needs its entry above.
	EXPECT_EQ(expected, f);
}

TEST(MediaDetect, LimitsBufferAndEscapes)
{
	ScratchDir dir("limits");
	// 300 candidates: the walk examines 256 files; the answer lists six, the best first.
	for(int i = 0; i < 300; ++i)
	{
		// Sixteen zero bytes are enough, as the extension alone makes an .h3 file a candidate.
		WriteBytes(dir.Sub("many/f" + std::to_string(i) + ".h3"), std::vector<uint8_t>(16, 0));
	}
	MakeD77(dir, "many/sub/best.d77", "FMTOWNS");
	const auto found = DetectMediaCandidates(dir.Sub("many"));
	// With best.d77 there are 301 files, and folder order decides which 256 are examined. The D77
	// may be left out, so the checks below take the first result as it comes instead of expecting
	// that file.
	EXPECT_EQ(256u, found.size());
	const JsonFields f = ParseJsonWithPython(Detect(dir.Sub("many")));
	EXPECT_EQ("6", f.at(".candidates.#len"));
	EXPECT_EQ(f.at(".confidence"), f.at(".candidates.0.confidence"));
	EXPECT_EQ(JsonStr(found[0].file), f.at(".matched_file"));

	// A cut buffer holds the first nine bytes; the result is the full length.
	const std::string whole = Detect(dir.Sub("many"));
	char buf[10];
	// Filled with a visible letter, so a missing terminator would show up as extra text in the
	// comparison below.
	std::memset(buf, 'x', sizeof(buf));
	EXPECT_EQ((int32_t)whole.size(), AutodetectMedia(dir.Sub("many").c_str(), buf, sizeof(buf)));
	EXPECT_EQ(whole.substr(0, 9), std::string(buf));

	// Quotes, backslashes, control bytes and UTF-8 in the name come back intact.
	const std::string odd = dir.Sub("we\"ird\\ \x01\x1f\t\xE6\x97\xA5.h0");
	WriteBytes(odd, std::vector<uint8_t>(32, 0));
	JsonFields g = ParseJsonWithPython(Detect(odd));
	EXPECT_EQ(0u, g.count("error")) << g.begin()->second;
	EXPECT_EQ(JsonStr(odd), g[".matched_file"]);
	EXPECT_EQ("n:0.88", g[".confidence"]);

	// No path at all is an error, while a path that does not exist gets the ordinary "not
	// detected" answer.
	EXPECT_EQ(-1, AutodetectMedia(nullptr, buf, sizeof(buf)));
	EXPECT_EQ(-1, AutodetectMedia("", buf, sizeof(buf)));
	EXPECT_EQ("{\"detected\":false,\"candidates\":[]}", Detect(dir.Sub("missing")));
}
