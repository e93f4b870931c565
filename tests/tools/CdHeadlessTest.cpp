// The CD-ROM drive end to end: fmtowns-headless boots a system ROM of our own
// (tests/guest/cd_read.asm) with a disc in cd0; the guest reads the TOC and sector 16 by DMA
// and by the data port, prints what it found through port E9h and plays the tone track,
// which --wav records from the plug-in's audio ring.
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "common/CdFixtures.h"
#include "common/GuestPrograms.h"
#include "common/MachineBoot.h"
#include "HeadlessWave.h"

namespace
{
const std::string kHeadless = std::string(QUORLAN_BINARY_DIR "/tools/headless/fmtowns-headless");

uint8_t Bcd(uint32_t v)
{
	return (uint8_t)((v / 10) * 16 + v % 10);
}

void PutBcdMsf(std::vector<unsigned char> &rom, size_t at, uint32_t sector)
{
	const uint32_t a = sector + 150;
	rom[at] = Bcd(a / 4500);
	rom[at + 1] = Bcd((a / 75) % 60);
	rom[at + 2] = Bcd(a % 75);
}

// The guest plays from `from` up to `to` (image sectors), looping with `repeat`.
std::string RomFolder(const CdDiscFixture &fx, uint32_t from, uint32_t to, bool repeat = false)
{
	std::vector<unsigned char> rom = LoadGuestProgram("cd_read");
	EXPECT_EQ(262144u, rom.size());
	PutBcdMsf(rom, 0x3FF00, from);
	PutBcdMsf(rom, 0x3FF03, to);
	rom[0x3FF06] = (repeat ? 0x01 : 0x00);
	const std::string dir = fx.dir + (repeat ? "/roms-repeat" : "/roms");
	EXPECT_TRUE(machine_boot::WriteRomFolder(dir, rom));
	return dir;
}

std::string Headless(const std::string &args)
{
	return RunTool("(('" + kHeadless + "' " + args + ") 2>&1)");
}

}  // namespace

TEST(CdHeadless, GuestReadsTheTocAndSectorSixteen)
{
	const CdDiscFixture &fx = CdDisc();
	ASSERT_TRUE(fx.ok);
	const std::string roms = RomFolder(fx, fx.audioStart, fx.sectorCount);
	const std::string iso = Headless("--system-dir '" + roms + "' --media cd0='" + fx.isoPath + "' --frames 30");
	EXPECT_NE(std::string::npos, iso.find("\"bay\":\"cd0\",\"path\":\"" + fx.isoPath + "\",\"mounted\":true")) << iso;
	EXPECT_EQ(1u, LinesStartingWith(iso, "VOLUME QUORLANCD ").size()) << iso;
	EXPECT_EQ(1u, LinesStartingWith(iso, "SAME").size()) << iso;

	// Over the two-track CUE: the same sector, and the TOC is cd-info's MSF column in BCD
	// (first track, last track, lead-out, then the tracks).
	const std::string cue = Headless("--system-dir '" + roms + "' --media cd0='" + fx.cuePath + "' --frames 30");
	EXPECT_EQ(1u, LinesStartingWith(cue, "VOLUME QUORLANCD ").size()) << cue;
	EXPECT_EQ(1u, LinesStartingWith(cue, "SAME").size()) << cue;
	const std::string info = RunTool("cd -- '" + fx.dir + "' && cd-info --no-device-info --no-cddb --cue-file disc.cue");
	const std::regex row(R"(^\s*\d+: (\d\d):(\d\d):(\d\d)\s+\d+ \w+)");
	std::vector<std::string> msf;
	std::istringstream lines(info);
	std::string line;
	while (std::getline(lines, line))
	{
		std::smatch m;
		if (std::regex_search(line, m, row))
		{
			msf.push_back("TOC " + m[1].str() + " " + m[2].str() + " " + m[3].str());
		}
	}
	ASSERT_EQ(3u, msf.size()) << info;
	EXPECT_EQ(std::vector<std::string>({"TOC 01 00 00", "TOC 02 00 00", msf[2], msf[0], msf[1]}), LinesStartingWith(cue, "TOC")) << cue;
}

TEST(CdHeadless, GuestPlaysTheToneTrack)
{
	const CdDiscFixture &fx = CdDisc();
	ASSERT_TRUE(fx.ok);
	const std::string roms = RomFolder(fx, fx.audioStart, fx.sectorCount);
	const std::string wav = fx.dir + "/play.wav";
	const std::string out = Headless("--system-dir '" + roms + "' --media cd0='" + fx.cuePath +
	                                 "' --frames 200 --option vol_cdda=50 --wav '" + wav + "'");
	ASSERT_EQ(1u, LinesStartingWith(out, "PLAYING").size()) << out;
	const std::string stat = RunTool("((sox '" + wav + "' -n remix 1 stat) 2>&1)");
	std::smatch m;
	ASSERT_TRUE(std::regex_search(stat, m, std::regex(R"(Rough\s+frequency:\s+(\d+))"))) << stat;
	EXPECT_NEAR(1000, std::stoi(m[1]), 2) << stat;
	// The tone's amplitude 0.5 at vol_cdda 50 %.
	ASSERT_TRUE(std::regex_search(stat, m, std::regex(R"(Maximum amplitude:\s+([0-9.]+))"))) << stat;
	EXPECT_NEAR(0.25, std::stod(m[1]), 0.005) << stat;

	// Silence before the play and after the range: two seconds of tone in between.
	const std::vector<int16_t> left = headless_wave::Samples(wav);
	size_t first = left.size(), last = 0;
	for (size_t i = 0; i < left.size(); ++i)
	{
		if (0 != left[i])
		{
			first = std::min(first, i);
			last = i;
		}
	}
	ASSERT_LT(first, left.size());
	EXPECT_LT(0u, first);
	EXPECT_NEAR(2.0 * 44100, (double)(last - first + 1), 44.0);
	EXPECT_LT(last + 44100 / 2, left.size());

	// Sub-channel Q follows the play: the guest saw five positions, each later than the one
	// before, all inside track 2 and its relative time the absolute one less the track start.
	const std::vector<std::string> subq = LinesStartingWith(out, "SUBQ");
	ASSERT_EQ(5u, subq.size()) << out;
	const std::regex fields(R"(SUBQ (\d\d) (\d\d) (\d\d) (\d\d) (\d\d) (\d\d) (\d\d))");
	uint32_t previous = 0;
	for (const std::string &line : subq)
	{
		ASSERT_TRUE(std::regex_match(line, m, fields)) << line;
		auto sector = [&m](int at) {
			return (uint32_t)(std::stoul(m[at]) * 4500 + std::stoul(m[at + 1]) * 75 + std::stoul(m[at + 2]));
		};
		EXPECT_EQ("02", m[1].str()) << line;
		const uint32_t absolute = sector(5) - 150;
		EXPECT_LE(fx.audioStart, absolute) << line;
		EXPECT_LT(absolute, fx.sectorCount) << line;
		EXPECT_EQ(absolute - fx.audioStart, sector(2)) << line;
		EXPECT_LT(previous, absolute) << line;
		previous = absolute;
	}
}

// A repeated play of three sectors (1,764 sample frames, forty periods of the tone) loops:
// from its first sample to the end of the recording the output is the range again and again.
TEST(CdHeadless, GuestRepeatPlayLoopsWithoutAGap)
{
	const CdDiscFixture &fx = CdDisc();
	ASSERT_TRUE(fx.ok);
	const std::string roms = RomFolder(fx, fx.audioStart, fx.audioStart + 3, true);
	const std::string wav = fx.dir + "/repeat.wav";
	const std::string out = Headless("--system-dir '" + roms + "' --media cd0='" + fx.cuePath +
	                                 "' --frames 90 --option vol_cdda=100 --wav '" + wav + "'");
	ASSERT_EQ(1u, LinesStartingWith(out, "PLAYING").size()) << out;
	const std::vector<int16_t> left = headless_wave::Samples(wav);
	const size_t period = 3 * 588;
	std::vector<int16_t> range;
	for (size_t i = 0; i < period; ++i)
	{
		range.push_back((int16_t)(fx.tone[4 * i] | (fx.tone[4 * i + 1] << 8)));
	}
	const auto start = std::search(left.begin(), left.end(), range.begin(), range.begin() + 64);
	ASSERT_NE(left.end(), start);
	const size_t first = (size_t)(start - left.begin());
	EXPECT_EQ(std::vector<int16_t>(first, 0), std::vector<int16_t>(left.begin(), start));
	ASSERT_LT(first + 10 * period, left.size());
	size_t mismatches = 0, firstMismatch = 0;
	for (size_t i = first; i < left.size(); ++i)
	{
		if (left[i] != range[(i - first) % period] && 0 == mismatches++)
		{
			firstMismatch = i - first;
		}
	}
	EXPECT_EQ(0u, mismatches) << "first at sample frame " << firstMismatch << " after the play began";
}
