// The PCM chip from end to end: system ROMs of our own (tests/guest/sound_pcm.inc) write a wave
// through the wave-RAM window and start channel 0; fmtowns-headless writes the session's audio to
// a wave file, measured here and by sox.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <sstream>

#include "HeadlessWave.h"

using namespace headless_wave;

namespace
{
using PCMTone = HeadlessRun;
} // namespace

TEST_F(PCMTone, SquareOfTwentyBytesPlaysAtTheChipRateOverTwenty)
{
	struct Case
	{
		const char *rom;
		double hz;
		bool right;
	};
	// FD 0800h steps one byte per chip sample: 20,833 / 20 Hz; FD 0400h half that; PAN 0Fh left only.
	for(const auto &c : {Case{"sound_pcm_tone_rom", 20833.0 / 20, true}, Case{"sound_pcm_half_rom", 20833.0 / 40, true},
	                     Case{"sound_pcm_left_rom", 20833.0 / 20, false}})
	{
		const std::string wav = Play(c.rom);
		const auto left = Samples(wav, 0), right = Samples(wav, 1);
		ASSERT_EQ(44100u, left.size()) << c.rom;
		EXPECT_NEAR(c.hz, CrossingFrequency(left, 4410, 35280), 0.5) << c.rom;
		// Full-scale bytes 7Fh and FEh at ENV FFh and a side level of 15; the mixer's volumes are 100%.
		EXPECT_EQ(15180, *std::max_element(left.begin(), left.end())) << c.rom;
		EXPECT_EQ(-15060, *std::min_element(left.begin(), left.end())) << c.rom;
		if(c.right)
		{
			EXPECT_EQ(left, right) << c.rom;
		}
		else
		{
			EXPECT_TRUE(std::all_of(right.begin(), right.end(), [](int16_t v) { return 0 == v; })) << c.rom;
		}
		const std::string stat = Output("sox '" + wav + "' -n remix 1 trim 0.1 0.8 stat 2>&1");
		ASSERT_NE(std::string::npos, stat.find("Maximum amplitude")) << "sox missing or failed: " << stat;
		EXPECT_NEAR(15180.0 / 32768, SoxFigure(stat, "Maximum amplitude:"), 1e-4) << stat;
		EXPECT_NEAR(-15060.0 / 32768, SoxFigure(stat, "Minimum amplitude:"), 1e-4) << stat;
	}
}

TEST_F(PCMTone, EveryCompletedBankRaisesIRQ13)
{
	const int frames = 180;
	Play("sound_pcm_banks_rom", frames);
	long last = -1, lines = 0;
	std::istringstream in(stdoutText);
	for(std::string line; std::getline(in, line);)
	{
		if(!line.empty() && std::all_of(line.begin(), line.end(), ::isdigit))
		{
			const long n = std::stol(line);
			// Each interrupt with 4E9h bit 3 found one completed bank in 4EBh, which the read cleared.
			EXPECT_EQ(last < 0 ? 1 : last + 1, n) << line;
			last = n;
			++lines;
		}
	}
	// The channel loops over banks 1 and 2 (8,191 bytes, the marker at 2FFFh is skipped) at
	// 20,833 bytes a second: bank 1 completes 4,096 bytes into each loop, bank 2 at its end.
	const double bytes = 20833.0 * frames / 60.0;
	long expected = 0;
	for(double at = 4096; at <= bytes; at += (1 == expected % 2 ? 4095 : 4096))
	{
		++expected;
	}
	EXPECT_NEAR(static_cast<double>(expected), static_cast<double>(last), 1.0) << stdoutText;
	EXPECT_EQ(lines, last);
}

TEST_F(PCMTone, HighResolutionBoardPlaysItsDMABlockWithAnInterruptPerTransfer)
{
	const int frames = 60;
	const std::string wav = Play("sound_hires_rom", frames);
	const auto left = Samples(wav, 0), right = Samples(wav, 1);
	ASSERT_EQ(44100u, left.size());
	// 48 frames at 19,200 Hz: 400 Hz, at the full 0 dB level on both sides.
	EXPECT_NEAR(400.0, CrossingFrequency(left, 4410, 35280), 0.5);
	EXPECT_EQ(12000, *std::max_element(left.begin(), left.end()));
	EXPECT_EQ(-12000, *std::min_element(left.begin(), left.end()));
	EXPECT_EQ(left, right);
	const std::string stat = Output("sox '" + wav + "' -n remix 2 trim 0.1 0.8 stat 2>&1");
	ASSERT_NE(std::string::npos, stat.find("Maximum amplitude")) << "sox missing or failed: " << stat;
	EXPECT_NEAR(12000.0 / 32768, SoxFigure(stat, "Maximum amplitude:"), 1e-4) << stat;
	EXPECT_NEAR(-12000.0 / 32768, SoxFigure(stat, "Minimum amplitude:"), 1e-4) << stat;

	// Each transfer pulls the 96-byte block once there is room for it in the 8,191-byte buffer:
	// what the mixer played plus what is still buffered, one interrupt each.
	const long dots = std::count(stdoutText.begin(), stdoutText.end(), '.');
	const double played = 19200.0 * 2 * frames / 60.0;
	EXPECT_GE(dots, static_cast<long>(played / 96) - 2) << stdoutText.size();
	EXPECT_LE(dots, static_cast<long>((played + 8191) / 96) + 2);
}
