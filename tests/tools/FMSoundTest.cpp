// An FM note from end to end: a system ROM of our own (tests/guest/sound_note.inc) plays F-number
// 1038, block 4 through the sound device's ports; fmtowns-headless writes the session's audio to
// a wave file, measured here by zero crossings and by sox as a second opinion.
#include <gtest/gtest.h>

#include <cmath>

#include "HeadlessWave.h"

using namespace headless_wave;

namespace
{
const auto LeftSamples = [](const std::string &path) { return Samples(path, 0); };
using FMNote = HeadlessRun;
} // namespace

TEST_F(FMNote, HeadlessWaveHoldsTheNote)
{
	const std::string wav = Play("sound_note_rom");
	const auto s = LeftSamples(wav);
	ASSERT_EQ(44100u, s.size());
	// Zero crossings over 0.5 s, each placed by linear interpolation.
	double first = -1, last = -1, sum2 = 0;
	int count = 0;
	for(size_t i = 11025; i < 11025 + 22050; ++i)
	{
		sum2 += static_cast<double>(s[i]) * s[i];
		if(s[i - 1] < 0 && s[i] >= 0)
		{
			const double x = static_cast<double>(i - 1) + static_cast<double>(-s[i - 1]) / (s[i] - s[i - 1]);
			first = (first < 0 ? x : first);
			last = x;
			++count;
		}
	}
	ASSERT_GT(count, 100);
	EXPECT_NEAR(439.9, (count - 1) * 44100.0 / (last - first), 0.2);
	const double rmsDb = 20.0 * std::log10(std::sqrt(sum2 / 22050) / 32768.0);
	// A full-level operator peaks at 2,047 x 4 = 8,188.  With SR 0 it decays over segment 3 of
	// decay time[2] x 9,600 / 30,720 clock units by 0.01 dB per level step.
	auto decayDb = [](double seconds) {
		const double units = seconds * 44100.0 * 92879.0 / 131072.0;
		return -0.01 * 9600.0 * units / (15108266.0 * 9600 / 30720);
	};
	const double fullRmsDb = 20.0 * std::log10(8188.0 / std::sqrt(2.0) / 32768.0);
	EXPECT_NEAR(fullRmsDb + decayDb(0.5), rmsDb, 0.1);

	const std::string report = Output("sox '" + wav + "' -n remix 1 trim 0.25 0.5 stats 2>&1");
	ASSERT_NE(std::string::npos, report.find("RMS lev dB")) << "sox missing or failed: " << report;
	EXPECT_NEAR(rmsDb, SoxFigure(report, "RMS lev dB"), 0.05) << report;
	EXPECT_NEAR(20.0 * std::log10(8188.0 / 32768.0) + decayDb(0.25), SoxFigure(report, "Pk lev dB"), 0.05) << report;
	const std::string stat = Output("sox '" + wav + "' -n remix 1 trim 0.25 0.5 stat 2>&1");
	EXPECT_NEAR(440.0, SoxFigure(stat, "Rough   frequency:"), 5.0) << stat;
}

TEST_F(FMNote, SoundOutputOffGivesASilentFile)
{
	const std::string wav = Play("sound_note_muted_rom");
	const auto s = LeftSamples(wav);
	ASSERT_EQ(44100u, s.size());
	for(size_t i = 0; i < s.size(); ++i)
	{
		ASSERT_EQ(0, s[i]) << "sample " << i;
	}
	const std::string report = Output("sox '" + wav + "' -n stats 2>&1");
	ASSERT_NE(std::string::npos, report.find("RMS lev dB")) << "sox missing or failed: " << report;
	EXPECT_EQ(-INFINITY, SoxFigure(report, "RMS lev dB")) << report;
}
