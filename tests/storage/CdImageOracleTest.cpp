// The CD image readers against tools we did not write: cd-info lists the tracks of the CUE
// sheet, bchunk splits it into the data track's ISO and the audio track's WAV.  Every form
// of the disc (CUE with one or two BIN files, CCD, MDS/MDF) must read the same.
#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <thread>

#include "common/CdFixtures.h"
#include "foundation/util/FileUtil.h"
#include "storage/CdImage.h"

namespace
{
// Runs cd-info and bchunk on the fixture's CUE sheet and compares what they report or write with
// what CdImage returns for the same disc. The remaining tests compare CdImage with itself, across
// the other descriptor forms and across two threads, and with the bytes the fixture was built
// from. Each test stops at once if the fixture isn't ok, since the paths and data it needs would
// be missing.
std::vector<unsigned char> Slice(const std::vector<unsigned char> &v, size_t from, size_t n)
{
	return std::vector<unsigned char>(v.begin() + (long)from, v.begin() + (long)(from + n));
}
}  // namespace

TEST(CdImageOracle, CdInfoListsTheSameTracks)
{
	const CdDiscFixture &fx = CdDisc();
	ASSERT_TRUE(fx.ok);
	const std::string out = RunTool("cd -- '" + fx.dir + "' && cd-info --no-device-info --no-cddb --cue-file disc.cue");
	// "  2: 00:06:25  000325 audio ..." and "170: ... 000475 leadout"
	const std::regex row(R"(^\s*(\d+): \d\d:\d\d:\d\d\s+(\d+) (\w+))");
	std::vector<std::pair<uint32_t, std::string>> listed;
	std::istringstream lines(out);
	std::string line;
	while (std::getline(lines, line))
	{
		std::smatch m;
		if (std::regex_search(line, m, row))
		{
			listed.push_back({(uint32_t)std::stoul(m[2]), m[3]});
		}
	}
	ASSERT_EQ(3u, listed.size()) << out;

	CdImage img;
	ASSERT_EQ(CdImageErrorNone, img.Open(fx.cuePath));
	ASSERT_EQ(2u, img.TrackCount());
	EXPECT_EQ(listed[0].first, (uint32_t)MsfToLba(img.tracks[0].start));
	EXPECT_EQ("data", listed[0].second);
	EXPECT_EQ(CdTrackMode1, img.tracks[0].type);
	EXPECT_EQ(listed[1].first, (uint32_t)MsfToLba(img.tracks[1].start));
	EXPECT_EQ("audio", listed[1].second);
	EXPECT_EQ(CdTrackAudio, img.tracks[1].type);
	EXPECT_EQ("leadout", listed[2].second);
	// Sectors count from 0, so the lead-out's number is the disc's length.
	EXPECT_EQ(listed[2].first, img.SectorCount());
}

TEST(CdImageOracle, BchunkSplitsIntoTheSameDataAndAudio)
{
	const CdDiscFixture &fx = CdDisc();
	ASSERT_TRUE(fx.ok);
	// The tool's output is not looked at; a failed split shows in the file sizes checked below.
	RunTool("cd -- '" + fx.dir + "' && bchunk -w disc.bin disc.cue split");
	const std::vector<unsigned char> iso = ReadBinaryFile(fx.dir + "/split01.iso");
	const std::vector<unsigned char> wav = ReadBinaryFile(fx.dir + "/split02.wav");
	ASSERT_EQ(fx.iso.size(), iso.size());
	// 44 is the WAV header's length; a shorter file would make the subtraction in the Slice call
	// wrap.
	ASSERT_LT(44u, wav.size());

	CdImage img;
	ASSERT_EQ(CdImageErrorNone, img.Open(fx.cuePath));
	const std::vector<unsigned char> data = img.ReadMode1Sectors(0, (int32_t)fx.dataSectors);
	EXPECT_TRUE(iso == data);
	EXPECT_TRUE(fx.iso == data);
	// The end position is exclusive, so the lead-out's position takes in the last sector.
	const std::vector<unsigned char> audio = img.ReadAudio(img.tracks[1].start, LbaToMsf(img.SectorCount()));
	EXPECT_TRUE(Slice(wav, 44, wav.size() - 44) == audio);
}

TEST(CdImageOracle, EveryFormReadsTheSameDisc)
{
	const CdDiscFixture &fx = CdDisc();
	ASSERT_TRUE(fx.ok);
	CdImage cue;
	ASSERT_EQ(CdImageErrorNone, cue.Open(fx.cuePath));
	const CdMsf end = LbaToMsf(fx.sectorCount);
	const std::vector<unsigned char> data = cue.ReadMode1Sectors(0, (int32_t)fx.dataSectors);
	const std::vector<unsigned char> raw = cue.ReadRawSectors(16, 4);
	ASSERT_EQ(fx.tone, cue.ReadAudio(LbaToMsf(fx.audioStart), end));
	// The single-BIN sheet is the reference, and its audio has just been checked against the
	// fixture's tone, so a form that agrees with it agrees with the fixture too.
	for (const std::string &path : {fx.multiCuePath, fx.ccdPath, fx.mdsPath})
	{
		CdImage img;
		ASSERT_EQ(CdImageErrorNone, img.Open(path)) << path;
		ASSERT_EQ(2u, img.TrackCount()) << path;
		EXPECT_EQ(fx.sectorCount, img.SectorCount()) << path;
		for (size_t i = 0; i < 2; ++i)
		{
			EXPECT_EQ(cue.tracks[i].type, img.tracks[i].type) << path;
			EXPECT_EQ(cue.tracks[i].start, img.tracks[i].start) << path;
			EXPECT_EQ(cue.tracks[i].end, img.tracks[i].end) << path;
		}
		EXPECT_TRUE(data == img.ReadMode1Sectors(0, (int32_t)fx.dataSectors)) << path;
		EXPECT_TRUE(raw == img.ReadRawSectors(16, 4)) << path;
		EXPECT_TRUE(fx.tone == img.ReadAudio(LbaToMsf(fx.audioStart), end)) << path;
		// Ten sectors of silence before INDEX 01 and then the tone, read across the track boundary.
		EXPECT_TRUE(cue.ReadAudio(LbaToMsf(fx.audioStart - 10), end) == img.ReadAudio(LbaToMsf(fx.audioStart - 10), end)) << path;
	}
}

// The CD-DA reader thread and the sector reads of the machine thread share one image.
TEST(CdImageThreads, AudioAndSectorReadsAtOnce)
{
	const CdDiscFixture &fx = CdDisc();
	ASSERT_TRUE(fx.ok);
	CdImage img;
	ASSERT_EQ(CdImageErrorNone, img.Open(fx.cuePath));
	const std::vector<unsigned char> pvd = Slice(fx.iso, 16 * 2048, 2048);
	bool audioOk = true, sectorsOk = true;
	std::thread audio([&] {
		for (int i = 0; i < 20; ++i)
		{
			// Each thread writes only its own flag, and both are read after the join, so the flags
			// need no lock. After a first mismatch && skips the remaining reads.
			audioOk = audioOk && fx.tone == img.ReadAudio(LbaToMsf(fx.audioStart), LbaToMsf(fx.sectorCount));
		}
	});
	for (int i = 0; i < 200; ++i)
	{
		sectorsOk = sectorsOk && pvd == img.ReadMode1Sectors(16, 1) && 2340u == img.ReadMode2Sectors((uint32_t)i, 1).size();
	}
	audio.join();
	EXPECT_TRUE(audioOk);
	EXPECT_TRUE(sectorsOk);
}
