// The CD image model: position arithmetic, placement of CUE tracks, the descriptor readers
// on small hand-made images, the sector and audio reads, and the malformed-input table.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <functional>

#include "common/CdFixtures.h"
#include "foundation/util/FileUtil.h"
#include "storage/CdImage.h"

namespace fs = std::filesystem;

namespace
{
// Checks CdImage on files made on the spot and on the shared disc fixture, mostly through tables
// that pair a file or descriptor text with the error code expected. M builds a position, and P
// names a file in one directory that several tests share, so a test writes its own files before it
// opens them. Positions in a descriptor count from sector 0 without the disc's 150-sector lead, a
// track's end is its last sector, and the end given to ReadAudio is the first sector not read. A
// failed Open keeps the image that was open before.
CdMsf M(int m, int s, int f)
{
	CdMsf r;
	r.min = (int16_t)m;
	r.sec = (int16_t)s;
	r.frm = (int16_t)f;
	return r;
}

// A sparse data file of the given size.
void MakeSizedFile(const std::string &path, uint64_t size)
{
	// resize_file needs an existing file. The bytes it adds read as zeros and, where the file
	// system has sparse files, take up almost no disk, which lets tests make images of many
	// gigabytes.
	WriteFileText(path, "");
	fs::resize_file(path, size);
}

const std::string &Dir(void)
{
	// Made on first use and then shared, so files of an earlier test can still be there: huge.cue,
	// for one, is a sheet in one test and a 5 GB file in another.
	static const std::string dir = MakeCdTestDir("cd_image");
	return dir;
}

std::string P(const std::string &name)
{
	return Dir() + "/" + name;
}
}  // namespace

TEST(CdImage, PositionArithmetic)
{
	// A position is minutes x 4,500 + seconds x 75 + frames: 999 is 13 x 75 + 24, or 0:13:24.
	// Sector 150 is 0:02:00, so no lead is added.
	struct
	{
		int32_t lba;
		CdMsf msf;
	} cases[] = {{0, M(0, 0, 0)}, {150, M(0, 2, 0)}, {4500, M(1, 0, 0)}, {100 * 4500 - 1, M(99, 59, 74)}, {1000 - 1, M(0, 13, 24)}};
	for (auto &c : cases)
	{
		EXPECT_EQ(c.msf, LbaToMsf((uint32_t)c.lba)) << c.lba;
		EXPECT_EQ(c.lba, MsfToLba(c.msf)) << c.lba;
	}
	// Both directions cross two limits at once: frame 74 + 1 carries through the seconds into the
	// minute, and going back borrows through both.
	EXPECT_EQ(M(1, 0, 0), M(0, 59, 74) + M(0, 0, 1));
	EXPECT_EQ(M(0, 59, 74), M(1, 0, 0).OneSectorEarlier());
	EXPECT_EQ(M(10, 2, 0), M(10, 0, 0) + M(0, 2, 0));
	EXPECT_TRUE(M(0, 59, 74) < M(1, 0, 0));
	EXPECT_TRUE(M(1, 0, 0) <= M(1, 0, 0));

	EXPECT_EQ(0x59, BinaryToBcd(59));
	EXPECT_EQ(0, BinaryToBcd(0));
	EXPECT_EQ(59u, BcdToBinary(0x59));

	EXPECT_STREQ("No error", CdImageErrorText(0));
	EXPECT_STREQ("MDS Unexpected Number.", CdImageErrorText(20));
	EXPECT_STREQ("Undefined error.", CdImageErrorText(21));
	EXPECT_STREQ("Undefined error.", CdImageErrorText((uint32_t)-1));
	// Code 21 is a hole between the earlier texts and this later range, in which no code may fall
	// through to the default text.
	for (uint32_t code = CdImageErrorSectorLengthZero; code <= CdImageErrorDescriptorTruncated; ++code)
	{
		EXPECT_STRNE("Undefined error.", CdImageErrorText(code)) << code;
	}
}

TEST(CdImage, CueSheetsArePlacedInTheirData)
{
	// One track over 1000 sectors.
	MakeSizedFile(P("one.bin"), 1000 * 2352);
	WriteFileText(P("one.cue"), "FILE \"one.bin\" BINARY\nTRACK 01 MODE1/2352\nINDEX 01 00:00:00\n");
	CdImage img;
	ASSERT_EQ(CdImageErrorNone, img.Open(P("one.cue")));
	ASSERT_EQ(1u, img.TrackCount());
	EXPECT_EQ(CdImageKindCue, img.kind);
	EXPECT_EQ(CdTrackMode1, img.tracks[0].type);
	EXPECT_EQ(2352u, img.tracks[0].sectorLength);
	// The end is the last sector, 999, not the first one after it, while SectorCount gives 1,000.
	EXPECT_EQ(M(0, 13, 24), img.tracks[0].end);
	EXPECT_EQ(1000u, img.SectorCount());

	// Two tracks over 50,000 sectors: INDEX 00 and 01, then a PREGAP that is not stored.
	MakeSizedFile(P("two.bin"), 50000ull * 2352);
	const std::string head = "FILE \"two.bin\" BINARY\nTRACK 01 MODE1/2352\nINDEX 01 00:00:00\nTRACK 02 AUDIO\n";
	WriteFileText(P("two.cue"), head + "INDEX 00 10:00:00\nINDEX 01 10:02:00\n");
	ASSERT_EQ(CdImageErrorNone, img.Open(P("two.cue")));
	ASSERT_EQ(2u, img.TrackCount());
	// Track 1 runs up to the sector before INDEX 01, so the stored pause from INDEX 00 counts as
	// its part. Track 2 begins at 45,150 both on the disc and in the file, and ends at 49,999, or
	// 11:06:49.
	EXPECT_EQ(M(10, 1, 74), img.tracks[0].end);
	EXPECT_EQ(M(10, 2, 0), img.tracks[1].start);
	EXPECT_EQ((10u * 4500 + 2 * 75) * 2352, img.tracks[1].fileOffset);
	EXPECT_EQ(M(11, 6, 49), img.tracks[1].end);
	EXPECT_EQ(50000u, img.SectorCount());

	WriteFileText(P("gap.cue"), head + "PREGAP 00:02:00\nINDEX 01 10:00:00\n");
	ASSERT_EQ(CdImageErrorNone, img.Open(P("gap.cue")));
	// The 150 gap sectors are on the disc but not in the file: the start moves to 45,150 while the
	// file offset stays at 45,000. The end and the sector count grow by the same 150, to 50,149
	// (11:08:49) and 50,150.
	EXPECT_EQ(M(10, 2, 0), img.tracks[1].start);
	EXPECT_EQ(45000ull * 2352, img.tracks[1].fileOffset);
	EXPECT_EQ(M(0, 0, 0), img.tracks[1].preGap);
	EXPECT_EQ(M(11, 8, 49), img.tracks[1].end);
	EXPECT_EQ(50000u + 150, img.SectorCount());

	// The run table: one run per track and the end marker.
	ASSERT_EQ(3u, img.sectorRuns.size());
	EXPECT_EQ(CdRunData, img.sectorRuns[0].kind);
	EXPECT_EQ(CdRunAudio, img.sectorRuns[1].kind);
	EXPECT_EQ(45150, img.sectorRuns[1].firstSector);
	EXPECT_EQ(CdRunEnd, img.sectorRuns[2].kind);
	EXPECT_EQ((int32_t)img.SectorCount(), img.sectorRuns[2].firstSector);
	// The end marker closes the last run's bytes too: 50,000 - 45,000 = 5,000 stored sectors of
	// audio, without the gap.
	EXPECT_EQ(img.sectorRuns[1].offset + 5000ull * 2352, img.sectorRuns[2].offset);

	// A FILE name that names nothing falls back on the sheet's own name with .bin;
	// a sheet without tracks is no disc, and the image stays as it was.
	WriteFileText(P("one2.cue"), "FILE \"nothing.bin\" BINARY\nTRACK 01 MODE1/2352\nINDEX 01 00:00:00\n");
	MakeSizedFile(P("one2.bin"), 10 * 2352);
	ASSERT_EQ(CdImageErrorNone, img.Open(P("one2.cue")));
	EXPECT_EQ(P("one2.bin"), img.dataFiles[0].fName);
	WriteFileText(P("empty.cue"), "REM nothing\nTITLE \"x\"\nFILE \"one.bin\" BINARY\n");
	EXPECT_EQ(CdImageErrorNoTrack, img.Open(P("empty.cue")));
	// These values belong to one2.cue, opened just before: a new sheet must be accepted in full
	// before it replaces the open image.
	EXPECT_EQ(1u, img.TrackCount());
	EXPECT_EQ(P("one2.cue"), img.fName);
	EXPECT_EQ(10u, img.SectorCount());
}

TEST(CdImage, OpenChoosesTheReaderByExtension)
{
	MakeSizedFile(P("GAME.BIN"), 10 * 2352);
	const std::string cue = "FILE \"GAME.BIN\" BINARY\nTRACK 01 MODE1/2352\nINDEX 01 00:00:00\n";
	CdImage img;
	EXPECT_EQ(CdImageErrorUnsupportedFormat, img.Open(P("GAME.BIN")));
	WriteFileText(P("GAME.Cue"), cue);
	EXPECT_EQ(CdImageErrorNone, img.Open(P("GAME.BIN")));
	EXPECT_EQ(P("GAME.Cue"), img.fName);
	// With both sheets there, the one ending in .cue is taken. Their names differ only in case, so
	// this step needs a case-sensitive file system to keep two files.
	WriteFileText(P("GAME.cue"), cue);
	EXPECT_EQ(CdImageErrorNone, img.Open(P("GAME.BIN")));
	EXPECT_EQ(P("GAME.cue"), img.fName);
	EXPECT_EQ(CdImageErrorUnsupportedFormat, img.Open(P("GAME.IMG")));
	EXPECT_EQ(CdImageErrorUnsupportedFormat, img.Open(P("GAME")));
	EXPECT_EQ(P("GAME.cue"), img.fName);
}

TEST(CdImage, CcdAndMdsDescriptors)
{
	MakeSizedFile(P("clone.img"), 2000 * 2352);
	// Section and key names are matched whatever their case. The INDEX values are plain sector
	// numbers: 1,000 becomes 0:13:25, and track 1 ends one sector before it.
	for (std::string text : {"[TRACK 1]\nMODE=1\nINDEX 1=0\n[TRACK 2]\nMODE=0\nINDEX 1=1000\n",
	                         "[Track 1]\nMode=1\nIndex 1=0\n[Track 2]\nmode=0\nindex 1=1000\n"})
	{
		WriteFileText(P("clone.ccd"), text);
		CdImage img;
		ASSERT_EQ(CdImageErrorNone, img.Open(P("clone.ccd"))) << text;
		ASSERT_EQ(2u, img.TrackCount());
		EXPECT_EQ(CdImageKindCcd, img.kind);
		EXPECT_EQ(CdTrackMode1, img.tracks[0].type);
		EXPECT_EQ(M(0, 13, 24), img.tracks[0].end);
		EXPECT_EQ(CdTrackAudio, img.tracks[1].type);
		EXPECT_EQ(M(0, 13, 25), img.tracks[1].start);
		EXPECT_EQ(1000ull * 2352, img.tracks[1].fileOffset);
		EXPECT_EQ(M(0, 26, 49), img.tracks[1].end);
		EXPECT_EQ(2000u, img.SectorCount());
	}

	MakeSizedFile(P("audio.mdf"), 100 * 2352);
	// An entry holds the mode byte (A9h for audio), start sector, byte offset and sector length;
	// the last argument is the disc's length in sectors.
	WriteFileBytes(P("audio.mds"), MakeMdsDescriptor({{0xA9, 0, 0, 2352}}, 100));
	CdImage img;
	ASSERT_EQ(CdImageErrorNone, img.Open(P("audio.mdf")));
	EXPECT_EQ(CdImageKindMds, img.kind);
	ASSERT_EQ(1u, img.TrackCount());
	EXPECT_EQ(CdTrackAudio, img.tracks[0].type);
	EXPECT_EQ(M(0, 1, 24), img.tracks[0].end);
	EXPECT_EQ(100u, img.SectorCount());
	EXPECT_EQ(100u * 2352, img.ReadAudio(M(0, 0, 0), M(0, 1, 25)).size());
}

TEST(CdImage, IsoSectorLayouts)
{
	const CdDiscFixture &fx = CdDisc();
	ASSERT_TRUE(fx.ok);
	CdImage img;
	ASSERT_EQ(CdImageErrorNone, img.Open(fx.isoPath));
	EXPECT_EQ(CdImageKindIso, img.kind);
	EXPECT_EQ(fx.dataSectors, img.SectorCount());
	EXPECT_EQ(LbaToMsf(fx.dataSectors), img.tracks[0].end);
	EXPECT_TRUE(img.sectorRuns.empty());

	// Sector 16 starts at 16 x 2,048 = 32,768; an ISO 9660 volume descriptor carries CD001 from
	// its second byte.
	const std::vector<unsigned char> pvd(fx.iso.begin() + 32768, fx.iso.begin() + 34816);
	EXPECT_EQ(pvd, img.ReadMode1Sectors(16, 1));
	EXPECT_EQ(0, std::memcmp("CD001", pvd.data() + 1, 5));
	std::vector<unsigned char> raw(2340, 0);
	// A raw read is a 2,352-byte sector without its 12 sync bytes. The image holds only the 2,048
	// data bytes, so the 4 header bytes before them and the 288 after them stay zero.
	std::copy(pvd.begin(), pvd.end(), raw.begin() + 4);
	EXPECT_EQ(raw, img.ReadRawSectors(16, 1));
	// Mode 2 slots of a 2048-byte image run on into the next sector.
	std::vector<unsigned char> mode2(2 * 2340, 0);
	std::copy(fx.iso.begin() + 32768, fx.iso.begin() + 32768 + 2336, mode2.begin() + 4);
	std::copy(fx.iso.begin() + 32768 + 2336, fx.iso.begin() + 32768 + 2 * 2336, mode2.begin() + 2340 + 4);
	EXPECT_EQ(mode2, img.ReadMode2Sectors(16, 2));

	EXPECT_EQ(std::vector<unsigned char>(2048, 0), img.ReadMode1Sectors(fx.dataSectors, 1));
	EXPECT_TRUE(img.ReadMode1Sectors(fx.dataSectors, 2).empty());
	// Sector and count would add up to 0 in 32 bits, so a limit check on a wrapped sum would let
	// this through.
	EXPECT_TRUE(img.ReadMode1Sectors(0xFFFFFFFFu, 1).empty());
	EXPECT_TRUE(img.ReadMode1Sectors(0, 0).empty());
	EXPECT_TRUE(img.ReadAudio(M(0, 0, 0), M(0, 2, 0)).empty());
}

// A disc's lead-out lies at 99:59:74 at the latest (two BCD digits of minutes): a longer image
// is refused whatever its form, one that just fits still mounts.
TEST(CdImage, ImageLongerThanAnyCdIsRefused)
{
	// On the disc sector 0 lies at 0:02:00, so an image of n sectors has its lead-out at n + 150.
	// With the last position at 449,999 that leaves 449,849 sectors.
	const uint64_t fits = (uint64_t)CdMaxDescriptorLba - 150;  // sectors of the longest disc
	MakeSizedFile(P("huge.bin"), 45000000ull * 2352);  // about 100 GB
	WriteFileText(P("huge.cue"), "FILE \"huge.bin\" BINARY\nTRACK 01 MODE1/2352\nINDEX 01 00:00:00\n");
	// This size is 2^32 + 32,768 bytes; cut to 32 bits it would pass for an image of 16 sectors.
	MakeSizedFile(P("big.iso"), ((1ull << 32) / 2048 + 16) * 2048);
	MakeSizedFile(P("over.iso"), (fits + 1) * 2048);
	MakeSizedFile(P("edge.iso"), fits * 2048);
	MakeSizedFile(P("long.img"), (fits + 1) * 2352);
	// Both positions are within range, so the refusal comes from the data's length, one sector too
	// many.
	WriteFileText(P("long.ccd"), "[TRACK 1]\nMODE=1\nINDEX 1=0\n[TRACK 2]\nMODE=0\nINDEX 1=449000\n");
	struct
	{
		const char *file;
		CdImageError expected;
	} cases[] = {
	    {"huge.cue", CdImageErrorTooLargeForCd},
	    {"big.iso", CdImageErrorTooLargeForCd},
	    {"over.iso", CdImageErrorTooLargeForCd},
	    {"long.ccd", CdImageErrorTooLargeForCd},
	    {"edge.iso", CdImageErrorNone},
	};
	for (const auto &c : cases)
	{
		CdImage img;
		EXPECT_EQ(c.expected, img.Open(P(c.file))) << c.file;
		if (CdImageErrorNone != c.expected)
		{
			EXPECT_EQ(0u, img.TrackCount()) << c.file;
			EXPECT_EQ(P(c.file), img.errorDetail) << c.file;
		}
	}
	EXPECT_NE(std::string::npos, std::string(CdImageErrorText(CdImageErrorTooLargeForCd)).find("too large for a CD"));
	// One sector less, and the same descriptor mounts.
	fs::resize_file(P("long.img"), fits * 2352);
	CdImage ccd;
	EXPECT_EQ(CdImageErrorNone, ccd.Open(P("long.ccd")));
	for (const char *f : {"huge.bin", "big.iso", "over.iso", "edge.iso", "long.img"})
	{
		fs::remove(P(f));
	}
}

TEST(CdImage, RawSectorReadsAndTheirLimits)
{
	const CdDiscFixture &fx = CdDisc();
	ASSERT_TRUE(fx.ok);
	CdImage img;
	ASSERT_EQ(CdImageErrorNone, img.Open(fx.cuePath));
	const uint32_t k = 17;
	// Cuts bytes straight out of raw sector 17: 12 of sync, 4 of header, then the data from byte
	// 16.
	const auto at = [&](size_t from, size_t n) {
		return std::vector<unsigned char>(fx.bin.begin() + (long)(2352 * k + from), fx.bin.begin() + (long)(2352 * k + from + n));
	};
	EXPECT_EQ(at(16, 2048), img.ReadMode1Sectors(k, 1));
	EXPECT_EQ(at(12, 2340), img.ReadRawSectors(k, 1));
	std::vector<unsigned char> mode2 = at(16, 2336);
	// From a raw image the 4 missing bytes are zeros after the data; in the ISO test above, the
	// zeros come before it.
	mode2.resize(2340, 0);
	EXPECT_EQ(mode2, img.ReadMode2Sectors(k, 1));

	// The first track ends just before the audio track's INDEX 01.
	const uint32_t end = fx.audioStart - 1;
	// The limit holds for the last sector of a read, not only the first: one sector here is fine,
	// two would enter the audio track.
	EXPECT_EQ(2048u, img.ReadMode1Sectors(end, 1).size());
	EXPECT_TRUE(img.ReadMode1Sectors(end, 2).empty());
	EXPECT_TRUE(img.ReadMode1Sectors(fx.audioStart, 1).empty());

	// Only a first track of type MODE1 or MODE2 is read.
	for (const char *type : {"AUDIO", "MODE2/2352"})
	{
		WriteFileText(fx.dir + "/type.cue", std::string("FILE \"disc.bin\" BINARY\nTRACK 01 ") + type + "\nINDEX 01 00:00:00\n");
		CdImage other;
		ASSERT_EQ(CdImageErrorNone, other.Open(fx.dir + "/type.cue"));
		EXPECT_TRUE(other.ReadMode1Sectors(0, 1).empty()) << type;
	}
}

TEST(CdImage, AudioReadsAcrossRuns)
{
	const CdDiscFixture &fx = CdDisc();
	ASSERT_TRUE(fx.ok);
	CdImage img;
	ASSERT_EQ(CdImageErrorNone, img.Open(fx.cuePath));
	const CdMsf start = LbaToMsf(fx.audioStart), end = LbaToMsf(fx.sectorCount);
	// Equal and reversed ranges give nothing instead of a wrapped length.
	EXPECT_TRUE(img.ReadAudio(start, start).empty());
	EXPECT_TRUE(img.ReadAudio(end, start).empty());
	EXPECT_EQ(fx.tone, img.ReadAudio(start, end));
	// Past the last sector: the audio up to it.
	EXPECT_EQ(fx.tone, img.ReadAudio(start, LbaToMsf(fx.sectorCount + 500)));
	// One second from inside the tone.
	const std::vector<unsigned char> second(fx.tone.begin() + 75 * 2352, fx.tone.end());
	EXPECT_EQ(second, img.ReadAudio(LbaToMsf(fx.audioStart + 75), end));
	// From inside the data track: silence for its part, then the audio.
	std::vector<unsigned char> tail(10 * 2352, 0);
	// The ten data sectors become 23,520 zero bytes, so the audio keeps its place in time.
	tail.insert(tail.end(), fx.tone.begin(), fx.tone.end());
	EXPECT_EQ(tail, img.ReadAudio(LbaToMsf(fx.audioStart - 10), end));
	// From the data track's first sector: nothing.
	EXPECT_TRUE(img.ReadAudio(M(0, 0, 0), end).empty());

	// Track numbers count from 1, and the position is relative to the track's start: 77 sectors
	// are 0:01:02. The lead-out belongs to no track, which gives track 0 and position 0.
	EXPECT_EQ(2, img.FindTrackAtMsf(start).track);
	EXPECT_EQ(M(0, 0, 0), img.FindTrackAtMsf(start).relative);
	EXPECT_EQ(M(0, 1, 2), img.FindTrackAtMsf(LbaToMsf(fx.audioStart + 77)).relative);
	EXPECT_EQ(1, img.FindTrackAtMsf(M(0, 0, 5)).track);
	EXPECT_EQ(0, img.FindTrackAtMsf(end).track);
	EXPECT_EQ(M(0, 0, 0), img.FindTrackAtMsf(end).relative);
}

// Every malformed or truncated descriptor opens with a clear code and leaves the image
// that was open before exactly as it was.
TEST(CdImage, MalformedDescriptorsAreRefused)
{
	MakeSizedFile(P("bad.bin"), 1000 * 2352);
	MakeSizedFile(P("bad.mdf"), 1000 * 2352);
	MakeSizedFile(P("bad.img"), 1000 * 2352);
	const std::string file = "FILE \"bad.bin\" BINARY\n", t1 = "TRACK 01 MODE1/2352\nINDEX 01 00:00:00\n";
	// One track more than the 99 a disc can hold. The starts repeat every five tracks and the
	// first isn't at 0, so the expected code also shows that the count is checked before the
	// positions.
	std::string hundred = file;
	for (int i = 1; i <= 100; ++i)
	{
		hundred += "TRACK " + std::to_string(i) + " MODE1/2352\nINDEX 01 00:00:0" + std::to_string(i % 5) + "\n";
	}
	// Each row's code shows which check answered. 90:00:00, for example, is sector 405,000, a
	// legal position but far past the 1,000 in bad.bin, so it gets the size error and not the
	// range error.
	struct Case
	{
		const char *what;
		std::string cue;
		CdImageError code;
	} cues[] = {
	    {"short TRACK", file + "TRACK 01\n", CdImageErrorTooFewArguments},
	    {"short INDEX", file + "TRACK 01 AUDIO\nINDEX 01\n", CdImageErrorTooFewArguments},
	    {"INDEX before TRACK", file + "INDEX 01 00:00:00\n", CdImageErrorTrackInfoWithoutTrack},
	    {"MODE1 without length", file + "TRACK 01 MODE1\n", CdImageErrorSectorLengthNotGiven},
	    {"MM:SS", file + "TRACK 01 AUDIO\nINDEX 01 00:00\n", CdImageErrorIncompleteMsf},
	    {"first track late", file + "TRACK 01 AUDIO\nINDEX 01 00:02:00\n", CdImageErrorFirstTrackNotAtZero},
	    {"no FILE", t1, CdImageErrorBinaryNotFound},
	    {"size not a multiple", "FILE \"odd.bin\" BINARY\n" + t1, CdImageErrorBinarySizeNotMultipleOfLengths},
	    {"two files, one track", file + "FILE \"bad.bin\" BINARY\n" + t1, CdImageErrorMultiBinCountMismatch},
	    {"multi-bin 2048", file + t1 + "FILE \"bad.bin\" BINARY\nTRACK 02 MODE1/2048\nINDEX 01 00:00:00\n", CdImageErrorMultiBinNot2352},
	    {"sector length 0", file + "TRACK 01 MODE1/0\nINDEX 01 00:00:00\n", CdImageErrorSectorLengthZero},
	    {"sector length x", file + "TRACK 01 MODE1/x\nINDEX 01 00:00:00\n", CdImageErrorSectorLengthZero},
	    {"later length 0", file + t1 + "TRACK 02 MODE1/0\nINDEX 01 00:05:00\n", CdImageErrorSectorLengthZero},
	    {"negative INDEX", file + t1 + "TRACK 02 AUDIO\nINDEX 01 -1:00:00\n", CdImageErrorPositionOutOfRange},
	    {"frame 75", file + t1 + "TRACK 02 AUDIO\nINDEX 01 00:05:75\n", CdImageErrorPositionOutOfRange},
	    {"second 60", file + t1 + "TRACK 02 AUDIO\nINDEX 01 00:60:00\n", CdImageErrorPositionOutOfRange},
	    {"minute overflow", file + t1 + "TRACK 02 AUDIO\nINDEX 01 40000:00:00\n", CdImageErrorPositionOutOfRange},
	    {"negative PREGAP", file + t1 + "TRACK 02 AUDIO\nPREGAP 00:-2:00\nINDEX 01 00:05:00\n", CdImageErrorPositionOutOfRange},
	    {"track past the data", file + t1 + "TRACK 02 AUDIO\nINDEX 01 90:00:00\n", CdImageErrorBinarySizeNotMultipleOfLengths},
	    {"track on the previous start", file + t1 + "TRACK 02 AUDIO\nINDEX 01 00:00:00\n", CdImageErrorPositionOutOfRange},
	    {"tracks out of order", file + t1 + "TRACK 02 AUDIO\nINDEX 01 00:05:00\nTRACK 03 AUDIO\nINDEX 01 00:03:00\n",
	     CdImageErrorPositionOutOfRange},
	    {"100 tracks", hundred, CdImageErrorTooManyTracks},
	};
	MakeSizedFile(P("odd.bin"), 1000 * 2352 + 1);

	CdImage img;
	const CdDiscFixture &fx = CdDisc();
	ASSERT_TRUE(fx.ok);
	// The image stays mounted on the ISO through all the refused opens. An ISO differs from the
	// refused forms in kind, name and length, so a partly applied open would show.
	auto expectUntouched = [&](const std::string &what) {
		EXPECT_EQ(CdImageKindIso, img.kind) << what;
		EXPECT_EQ(fx.isoPath, img.fName) << what;
		EXPECT_EQ(1u, img.TrackCount()) << what;
		EXPECT_EQ(fx.dataSectors, img.SectorCount()) << what;
	};
	ASSERT_EQ(CdImageErrorNone, img.Open(fx.isoPath));
	for (const Case &c : cues)
	{
		WriteFileText(P("x.cue"), c.cue);
		EXPECT_EQ(c.code, img.Open(P("x.cue"))) << c.what;
		expectUntouched(c.what);
	}

	// MDS: the header, the session block and the track blocks.
	const std::vector<unsigned char> good = MakeMdsDescriptor({{0xAA, 0, 0, 2352}, {0xA9, 500, 500 * 2352, 2352}}, 1000);
	// The header takes 88 bytes and the session block 24, which gives 112. Three 80-byte blocks
	// that are no tracks come first, so track 1 is block 3 at 352 and track 2 block 4 at 432.
	const size_t t1b = 112 + 3 * 80, t2b = t1b + 80;
	auto with = [&](std::function<void(std::vector<unsigned char> &)> change) {
		std::vector<unsigned char> m = good;
		change(m);
		return m;
	};
	auto put32 = [](std::vector<unsigned char> &m, size_t at, uint32_t v) {
		for (int i = 0; i < 4; ++i)
		{
			m[at + i] = (unsigned char)(v >> (8 * i));
		}
	};
	// Byte 98 counts all blocks, so 3 leaves only those without a track and 200 runs past the
	// file's end. Within a track block, 16 is the sector length, 36 the start sector, 40 the byte
	// offset in the MDF and 52 points to the file name. An offset of 1,000 sectors leaves track 2
	// no data in the 1,000-sector bad.mdf.
	struct MdsCase
	{
		const char *what;
		std::vector<unsigned char> mds;
		CdImageError code;
	} mdss[] = {
	    {"media type 3", with([](auto &m) { m[18] = 3; }), CdImageErrorMdsMediaType},
	    {"two sessions", with([](auto &m) { m[20] = 2; }), CdImageErrorMdsMultiSession},
	    {"session at 0", with([&](auto &m) { put32(m, 88, 0); }), CdImageErrorUnsupportedFormat},
	    {"file names differ", with([&](auto &m) { put32(m, t2b + 52, 7); }), CdImageErrorMdsMultiFile},
	    {"mode 2", with([](auto &m) { m[t2b] = 0xAB; }), CdImageErrorMdsMode2},
	    {"MDF too small", with([&](auto &m) { put32(m, t2b + 40, 1000 * 2352); }), CdImageErrorMdfTooSmall},
	    {"sector size 0", with([](auto &m) { m[t1b + 16] = 0, m[t1b + 17] = 0; }), CdImageErrorSectorLengthZero},
	    {"no track", with([](auto &m) { m[98] = 3; }), CdImageErrorNoTrack},
	    {"start overflows the minute", with([&](auto &m) { put32(m, t2b + 36, 0xFFFFFF00u); }), CdImageErrorPositionOutOfRange},
	    {"track before the previous", with([&](auto &m) { put32(m, t1b + 36, 600); }), CdImageErrorPositionOutOfRange},
	    {"track past the MDF", with([&](auto &m) { put32(m, t1b + 40, 900 * 2352); }), CdImageErrorMdfSizeNonsense},
	    {"short header", std::vector<unsigned char>(good.begin(), good.begin() + 50), CdImageErrorDescriptorTruncated},
	    {"session past the end", with([&](auto &m) { put32(m, 80, 100000); }), CdImageErrorDescriptorTruncated},
	    {"track blocks cut", std::vector<unsigned char>(good.begin(), good.begin() + (long)t2b + 40), CdImageErrorDescriptorTruncated},
	    {"block count past the end", with([](auto &m) { m[98] = 200; }), CdImageErrorDescriptorTruncated},
	};
	for (const MdsCase &c : mdss)
	{
		WriteFileBytes(P("bad.mds"), c.mds);
		EXPECT_EQ(c.code, img.Open(P("bad.mds"))) << c.what;
		expectUntouched(c.what);
	}
	// The unchanged descriptor mounts, so the refusals above come from the changes alone. The ISO
	// is then mounted again, because the loops below expect to find it.
	WriteFileBytes(P("bad.mds"), good);
	ASSERT_EQ(CdImageErrorNone, img.Open(P("bad.mds")));
	ASSERT_EQ(CdImageErrorNone, img.Open(fx.isoPath));

	// bad.img has 1,000 sectors, so 5,000 lies past it; 99999999999 does not fit in 32 bits and
	// must not wrap into a usable sector.
	struct TextCase
	{
		const char *what;
		std::string ccd;
		CdImageError code;
	} ccds[] = {
	    {"no track", "[CloneCD]\nVersion=3\n", CdImageErrorNoTrack},
	    {"INDEX past the data", "[TRACK 1]\nMODE=1\nINDEX 1=0\n[TRACK 2]\nINDEX 1=5000\n", CdImageErrorPositionOutOfRange},
	    {"INDEX before the previous", "[TRACK 1]\nINDEX 1=100\n[TRACK 2]\nINDEX 1=50\n", CdImageErrorPositionOutOfRange},
	    {"INDEX overflows", "[TRACK 1]\nINDEX 1=0\n[TRACK 2]\nINDEX 1=99999999999\n", CdImageErrorPositionOutOfRange},
	};
	for (const TextCase &c : ccds)
	{
		WriteFileText(P("bad.ccd"), c.ccd);
		EXPECT_EQ(c.code, img.Open(P("bad.ccd"))) << c.what;
		expectUntouched(c.what);
	}

	// bad.xyz does not exist, yet gets the format error: the extension is judged before the file
	// is opened.
	struct MissingCase
	{
		const char *what;
		std::string path;
		CdImageError code;
	} missing[] = {
	    {"no sheet", P("none.cue"), CdImageErrorCannotOpen},
	    {"no iso", P("none.iso"), CdImageErrorCannotOpen},
	    {"no mds", P("none.mds"), CdImageErrorCannotOpen},
	    {"no ccd", P("none.ccd"), CdImageErrorCannotOpen},
	    {"mds without mdf", P("lonely.mds"), CdImageErrorBinaryNotFound},
	    {"ccd without img", P("lonely.ccd"), CdImageErrorBinaryNotFound},
	    {"sheet without data", P("lonely.cue"), CdImageErrorBinaryNotFound},
	    {"unknown extension", P("bad.xyz"), CdImageErrorUnsupportedFormat},
	};
	// This descriptor is known to be good and only its data file is missing, which separates
	// CdImageErrorBinaryNotFound from the codes for a bad descriptor.
	WriteFileBytes(P("lonely.mds"), good);
	WriteFileText(P("lonely.ccd"), "[TRACK 1]\nINDEX 1=0\n");
	WriteFileText(P("lonely.cue"), "FILE \"none\" BINARY\n" + t1);
	for (const MissingCase &c : missing)
	{
		EXPECT_EQ(c.code, img.Open(c.path)) << c.what;
		expectUntouched(c.what);
	}
}

// Descriptors name positions up to 99:59:74, the most two BCD digits of minutes hold; a
// position past it is refused with the line (or MDS track block) that holds it, even when
// the data is large enough to hold it.
TEST(CdImage, PositionsPastTheLastMinuteAreRefused)
{
	MakeSizedFile(P("far.bin"), 1000 * 2352);
	// 460,000 sectors reach past position 450,000, so only the limit on positions can refuse the
	// CCD and MDS cases.
	MakeSizedFile(P("far.img"), 460000ull * 2352);
	MakeSizedFile(P("far.mdf"), 460000ull * 2352);
	const std::string sheet = "FILE \"far.bin\" BINARY\nTRACK 01 MODE1/2352\nINDEX 01 00:00:00\nTRACK 02 AUDIO\n";
	struct
	{
		const char *what, *file;
		std::string text, detail;
	} cases[] = {
	    {"PREGAP", "far.cue", sheet + "PREGAP 30000:00:00\nINDEX 01 00:05:00\n", "far.cue, line 5"},
	    {"INDEX minute 100", "far.cue", sheet + "INDEX 01 100:00:00\n", "far.cue, line 5"},
	    {"CCD INDEX", "far.ccd", "[TRACK 1]\nINDEX 1=0\n[TRACK 2]\nMODE=0\nINDEX 1=450000\n", "far.ccd, line 5"},
	};
	for (const auto &c : cases)
	{
		WriteFileText(P(c.file), c.text);
		CdImage img;
		EXPECT_EQ(CdImageErrorPositionOutOfRange, img.Open(P(c.file))) << c.what;
		EXPECT_EQ(P(c.detail), img.errorDetail) << c.what;
		EXPECT_EQ(0u, img.TrackCount()) << c.what;
	}
	// The last position itself passes the position check (the disc is then too long for a CD).
	WriteFileText(P("far.ccd"), "[TRACK 1]\nINDEX 1=0\n[TRACK 2]\nMODE=0\nINDEX 1=449999\n");
	CdImage last;
	EXPECT_EQ(CdImageErrorTooLargeForCd, last.Open(P("far.ccd")));

	WriteFileBytes(P("far.mds"), MakeMdsDescriptor({{0xAA, 0, 0, 2352}, {0xA9, 450000, 450000u * 2352, 2352}}, 460000));
	CdImage mds;
	EXPECT_EQ(CdImageErrorPositionOutOfRange, mds.Open(P("far.mds")));
	// Blocks count from 0, so the second track, after three blocks without a track and track 1, is
	// number 4.
	EXPECT_EQ(P("far.mds") + ", track block 4", mds.errorDetail);
}

// Only regular files are opened, without blocking on a FIFO; descriptors are read only up to
// a few megabytes, and an image of no sector or a sheet of no track is no disc.
TEST(CdImage, OnlyRealImageFilesOpen)
{
	const std::string fifo = P("pipe.cue"), zero = P("zero.cue"), loop = P("loop.iso");
	fs::remove(fifo);
	fs::remove(zero);
	fs::remove(loop);
	// Nothing writes to this FIFO: a plain open for reading would wait forever and hang the test.
	ASSERT_EQ(0, ::mkfifo(fifo.c_str(), 0600));
	// /dev/zero never ends, and the link made next points to itself, so following it fails.
	fs::create_symlink("/dev/zero", zero);
	fs::create_symlink(loop, loop);
	fs::create_directories(P("folder.cue"));
	for (const char *huge : {"huge.cue", "huge.ccd", "huge.mds"})
	{
		MakeSizedFile(P(huge), 5ull << 30);
	}
	// With the data files there, huge.ccd and huge.mds can only fail for their own size.
	MakeSizedFile(P("huge.img"), 1000 * 2352);
	MakeSizedFile(P("huge.mdf"), 1000 * 2352);
	MakeSizedFile(P("empty.iso"), 0);
	// One byte short of a 2,048-byte sector, so the image counts zero sectors, like the empty
	// file.
	MakeSizedFile(P("crumb.iso"), 2047);
	MakeSizedFile(P("empty.cue"), 0);
	// This sheet has text but no TRACK and gets CdImageErrorNoTrack, while the sheet of zero bytes
	// gets CdImageErrorEmptyImage.
	WriteFileText(P("remarks.cue"), "REM only remarks\nREM here\n");
	struct
	{
		const char *file;
		CdImageError code;
	} cases[] = {
	    {"pipe.cue", CdImageErrorCannotOpen},          {"zero.cue", CdImageErrorCannotOpen},
	    {"loop.iso", CdImageErrorCannotOpen},          {"folder.cue", CdImageErrorCannotOpen},
	    {"huge.cue", CdImageErrorDescriptorTooLarge},  {"huge.ccd", CdImageErrorDescriptorTooLarge},
	    {"huge.mds", CdImageErrorDescriptorTooLarge},  {"empty.iso", CdImageErrorEmptyImage},
	    {"crumb.iso", CdImageErrorEmptyImage},         {"empty.cue", CdImageErrorEmptyImage},
	    {"remarks.cue", CdImageErrorNoTrack},
	};
	for (const auto &c : cases)
	{
		CdImage img;
		EXPECT_EQ(c.code, img.Open(P(c.file))) << c.file;
		EXPECT_EQ(P(c.file), img.errorDetail) << c.file;
		EXPECT_EQ(0u, img.TrackCount()) << c.file;
	}
}

// A data file deleted, cut shorter, grown, swapped for a FIFO or for another file of the same
// size after the open fails each read (without blocking) instead of answering zeros or another
// disc's bytes as data, and the image says why in the file's own words.
TEST(CdImage, ReadsOfADataFileThatChangedFail)
{
	const CdDiscFixture &fx = CdDisc();
	ASSERT_TRUE(fx.ok);
	const std::string bin = P("swap.bin"), cue = P("swap.cue");
	// The fixture's own sheet over a copy of its data.
	std::string sheet;
	for (unsigned char c : ReadBinaryFile(fx.cuePath))
	{
		sheet.push_back((char)c);
	}
	const size_t named = sheet.find("disc.bin");
	ASSERT_NE(std::string::npos, named);
	WriteFileText(cue, sheet.replace(named, 8, "swap.bin"));
	const CdMsf start = LbaToMsf(fx.audioStart), end = LbaToMsf(fx.sectorCount);
	const std::string other = P("other.bin");
	const std::string size = std::to_string(fx.bin.size());
	// Sector 16 survives the cut and the growth untouched, but the reads fail all the same: the
	// file's size and identity are compared with those at the mount, not just the sector asked
	// for. The moved file is written while swap.bin still exists, so it is a different file with
	// equal bytes and length.
	const struct
	{
		const char *what;
		std::function<void(void)> change;
		std::string problem;
	} changes[] = {
	    {"deleted", [&] { fs::remove(bin); }, bin + ": No such file or directory"},
	    {"cut shorter", [&] { fs::resize_file(bin, fx.bin.size() - 2352); },
	     bin + " is " + std::to_string(fx.bin.size() - 2352) + " bytes now, " + size + " when it was mounted"},
	    {"grown", [&] { fs::resize_file(bin, fx.bin.size() + 2352); },
	     bin + " is " + std::to_string(fx.bin.size() + 2352) + " bytes now, " + size + " when it was mounted"},
	    {"a FIFO", [&] { fs::remove(bin), ::mkfifo(bin.c_str(), 0600); }, bin + ": not a regular file"},
	    {"another file moved over it",
	     [&] {
		     WriteFileBytes(other, fx.bin);
		     fs::rename(other, bin);
	     },
	     bin + " is no longer the file that was mounted (replaced since)"},
	};
	for (const auto &c : changes)
	{
		// Removal comes before the write because the FIFO case leaves a pipe under this name, and
		// opening a pipe for writing would block with no reader.
		fs::remove(bin);
		WriteFileBytes(bin, fx.bin);
		CdImage img;
		ASSERT_EQ(CdImageErrorNone, img.Open(cue)) << c.what;
		ASSERT_EQ(2048u, img.ReadMode1Sectors(16, 1).size()) << c.what;
		std::vector<unsigned char> wave;
		ASSERT_TRUE(img.ReadAudio(start, end, wave)) << c.what;
		EXPECT_EQ(fx.tone, wave) << c.what;
		EXPECT_EQ("", img.DataFileProblem()) << c.what;
		c.change();
		EXPECT_TRUE(img.ReadMode1Sectors(16, 1).empty()) << c.what;
		EXPECT_TRUE(img.ReadRawSectors(16, 1).empty()) << c.what;
		EXPECT_FALSE(img.ReadAudio(start, end, wave)) << c.what;
		// wave still held the tone, so a failed read has to clear it; a caller must not take old
		// bytes for new.
		EXPECT_TRUE(wave.empty()) << c.what;
		EXPECT_EQ(c.problem, img.DataFileProblem()) << c.what;
		EXPECT_EQ(c.problem, img.ReadFailure()) << c.what;
	}
	fs::remove(bin);
}

// A long range is read in windows: any window of the wave equals that part of the whole.
TEST(CdImage, AudioWindowsMakeTheWholeWave)
{
	const CdDiscFixture &fx = CdDisc();
	ASSERT_TRUE(fx.ok);
	CdImage img;
	ASSERT_EQ(CdImageErrorNone, img.Open(fx.cuePath));
	const CdMsf from = LbaToMsf(fx.audioStart - 10), to = LbaToMsf(fx.sectorCount);
	const std::vector<unsigned char> whole = img.ReadAudio(from, to);
	ASSERT_EQ(whole.size(), img.AudioLength(from, to));
	// Steps are multiples of 4, one stereo 16-bit sample. 10,000 bytes are 4 sectors and 592
	// bytes, so windows start and end inside sectors and cross from the silence into the tone.
	for (uint64_t step : {4ull, 2352ull, 10000ull, 99996ull})
	{
		std::vector<unsigned char> joined, window;
		for (uint64_t at = 0; at < whole.size(); at += step)
		{
			// The last window may ask for more than is left and gets only the rest, or joined
			// would be longer than whole.
			ASSERT_TRUE(img.ReadAudioWindow(from, to, at, step, window));
			joined.insert(joined.end(), window.begin(), window.end());
		}
		EXPECT_EQ(whole, joined) << step;
	}
}

// A sheet naming several files mounts only with every one of them there as a regular file,
// and names the one that is not; the fallback to the sheet's own name is for one-file sheets.
// A UTF-8 byte-order mark before the first keyword is no part of it.  A refused sheet's detail
// says what is wrong with its files.
TEST(CdImage, SheetsNamingSeveralFilesAndAByteOrderMark)
{
	const std::string dir = MakeCdTestDir("cd_multi_file");
	WriteFileBytes(dir + "/game.bin", std::vector<unsigned char>(4 * 2352, 0x11));
	WriteFileBytes(dir + "/game (Track 2).bin", std::vector<unsigned char>(3 * 2352, 0x22));
	WriteFileBytes(dir + "/empty.bin", {});
	const std::string two = "FILE \"game.bin\" BINARY\nTRACK 01 MODE1/2352\nINDEX 01 00:00:00\n"
	                        "FILE \"game (Track 2).bin\" BINARY\nTRACK 02 AUDIO\nINDEX 01 00:00:00\n";
	std::string gone = two;
	gone.replace(gone.find("Track 2"), 7, "Track 9");
	std::string pipe = two;
	pipe.replace(pipe.find("game (Track 2).bin"), 18, "pipe.bin");
	std::string past = two;
	// rfind hits the second INDEX, that of track 2. Sector 5 lies past the 3 sectors of its own
	// file.
	past.replace(past.rfind("00:00:00"), 8, "00:00:05");
	fs::remove(dir + "/pipe.bin");
	ASSERT_EQ(0, mkfifo((dir + "/pipe.bin").c_str(), 0600));
	// late.cue asks for sector 5 of a 4-sector file. The mark in bom.cue is a separate string
	// literal because F is a hex digit: joined to FILE, the last escape would take in the F.
	struct
	{
		const char *sheet;
		std::string text;
		CdImageError expected;
		std::string detail;  // the file named, or the tracks' count of a good sheet
	} cases[] = {
	    // A file of the sheet's name (game.bin) must not stand in for the missing track file.
	    {"game.cue", gone, CdImageErrorBinaryNotFound, dir + "/game (Track 9).bin: No such file or directory"},
	    {"other.cue", gone, CdImageErrorBinaryNotFound, dir + "/game (Track 9).bin: No such file or directory"},
	    {"pipe.cue", pipe, CdImageErrorBinaryNotFound, dir + "/pipe.bin: not a regular file"},
	    {"both.cue", two, CdImageErrorNone, "2"},
	    {"bom.cue", "\xEF\xBB\xBF" "FILE \"game.bin\" BINARY\nTRACK 01 MODE1/2352\nINDEX 01 00:00:00\n", CdImageErrorNone, "1"},
	    // A one-file sheet says why its file is of no use, keeping the codes' own texts.
	    {"hollow.cue", "FILE \"empty.bin\" BINARY\nTRACK 01 MODE1/2352\nINDEX 01 00:00:00\n", CdImageErrorBinaryNotFound,
	     dir + "/empty.bin is empty"},
	    {"nowhere.cue", "FILE \"none.bin\" BINARY\nTRACK 01 MODE1/2352\nINDEX 01 00:00:00\n", CdImageErrorBinaryNotFound,
	     dir + "/none.bin: No such file or directory"},
	    {"late.cue", "FILE \"game.bin\" BINARY\nTRACK 01 MODE1/2352\nINDEX 01 00:00:00\nTRACK 02 AUDIO\nINDEX 01 00:00:05\n",
	     CdImageErrorBinarySizeNotMultipleOfLengths, "INDEX of track 2 lies past the end of " + dir + "/game.bin"},
	    // With a file for each track, the INDEX lies past the end of its track's own file.
	    {"past.cue", past, CdImageErrorBinarySizeNotMultipleOfLengths,
	     "INDEX of track 2 lies past the end of " + dir + "/game (Track 2).bin"},
	    {"bomtwo.cue", "\xEF\xBB\xBF" + two, CdImageErrorNone, "2"},
	};
	for (const auto &c : cases)
	{
		WriteFileText(dir + "/" + c.sheet, c.text);
		CdImage img;
		EXPECT_EQ(c.expected, img.Open(dir + "/" + c.sheet)) << c.sheet;
		if (CdImageErrorNone == c.expected)
		{
			EXPECT_EQ(c.detail, std::to_string(img.TrackCount())) << c.sheet;
		}
		else
		{
			EXPECT_EQ(c.detail, img.errorDetail) << c.sheet;
			EXPECT_EQ(0u, img.TrackCount()) << c.sheet;
		}
	}
	// A one-file sheet still falls back to the data file of its own name.
	WriteFileText(dir + "/game.cue", "FILE \"elsewhere.bin\" BINARY\nTRACK 01 MODE1/2352\nINDEX 01 00:00:00\n");
	CdImage one;
	EXPECT_EQ(CdImageErrorNone, one.Open(dir + "/game.cue"));
	// 11h in the data shows that game.bin was read, the name the sheet gives being absent.
	EXPECT_EQ(std::vector<unsigned char>(2048, 0x11), one.ReadMode1Sectors(0, 1));
	fs::remove(dir + "/pipe.bin");
}
