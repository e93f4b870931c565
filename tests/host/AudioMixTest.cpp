// The frame's sound: the mix arithmetic, the rate converter that carries its position between
// frames, and whole seconds of machine time through a session at each output rate.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "HostTestUtil.h"

namespace
{
struct MixCase
{
	int16_t fm, pcm, cdda, beep;
	MixGains gains;
	int16_t expected;
};

std::unique_ptr<QuorlanSession, void (*)(QuorlanSession *)> StartBeeping(const ScratchDir &roms, const std::string &options)
{
	// Counter 2 as a 400 Hz square wave (reload 768), beeper switch on, then spin.
	WriteRomSet(roms.Str());
	WriteBytes(roms.Sub("FMT_SYS.ROM"), SysRomWithCode({0xB0, 0xB6, 0xE6, 0x46, 0xB8, 0x00, 0x03, 0xE6, 0x44, 0x88, 0xE0, 0xE6,
	                                                     0x44, 0xB0, 0x04, 0xE6, 0x60, 0xEB, 0xFE}));
	std::unique_ptr<QuorlanSession, void (*)(QuorlanSession *)> s(CreateSession({.systemDir = roms.Str(), .options = options}),
	                                                               QuorlanSession::Destroy);
	EXPECT_EQ(0, QuorlanSession::Start(s.get())) << s->lastError;
	return s;
}
} // namespace

TEST(AudioMix, GainsRoundingAndSaturation)
{
	const MixGains unity{1.0f, 1.0f, 1.0f, 1.0f};
	const MixCase cases[] = {
	    {5, 0, 0, 0, {0.5f, 1.0f, 1.0f, 1.0f}, 2},            // 2.5 ties to even
	    {7, 0, 0, 0, {0.5f, 1.0f, 1.0f, 1.0f}, 4},            // 3.5 ties to even
	    {-5, 0, 0, 0, {0.5f, 1.0f, 1.0f, 1.0f}, -2},          // -2.5
	    {30000, 0, 0, 0, {2.0f, 1.0f, 1.0f, 1.0f}, 32767},    // vol_fm 200 saturates
	    {-30000, -30000, 0, 0, unity, -32768},                // negative saturation
	    {1000, 2000, 3000, 400, unity, 6400},                 // every source adds
	    {1000, 1000, 1000, 1000, {0.0f, 0.0f, 0.0f, 0.5f}, 500}, // the beeper follows the master only
	    {1000, 1000, 1000, 1000, {1.0f, 1.0f, 1.0f, 0.0f}, 0},   // muted
	};
	for(const auto &c : cases)
	{
		int16_t out[2] = {1, 1};
		const int16_t fm[2] = {c.fm, c.fm}, pcm[2] = {c.pcm, c.pcm}, cdda[2] = {c.cdda, c.cdda}, beep[1] = {c.beep};
		MixAudioValues(fm, pcm, cdda, beep, 1, out, 2, c.gains);
		EXPECT_EQ(c.expected, out[0]) << c.fm << " " << c.pcm << " " << c.cdda << " " << c.beep;
	}
	// Beeper values beyond the ones given count as 0.
	const int16_t src[2] = {100, 100}, zero[2] = {0, 0}, beep[1] = {50};
	int16_t out[2] = {1, 1};
	MixAudioValues(src, zero, zero, beep, 1, out, 2, unity);
	EXPECT_EQ(150, out[0]);
	EXPECT_EQ(100, out[1]);
}

TEST(AudioMix, ResamplerKeepsTimeAcrossRuns)
{
	// A rising ramp cut into 735-frame runs comes out as one unbroken ramp: every output frame k
	// sits at input position k x 44100 / rate - 1 (one frame of lag), whatever run it falls in.
	for(int32_t rate : {22050, 48000})
	{
		AudioResampler r;
		r.Reset(rate);
		std::vector<int16_t> out;
		for(int run = 0; run < 4; ++run)
		{
			std::vector<int16_t> in;
			for(int j = 0; j < 735; ++j)
			{
				const int16_t v = static_cast<int16_t>((run * 735 + j) * 8);
				in.push_back(v);
				in.push_back(static_cast<int16_t>(-v));
			}
			r.Convert(in.data(), 735, out);
		}
		const double step = 44100.0 / rate;
		ASSERT_EQ(static_cast<size_t>(std::llround(4 * 735 / step)) * 2, out.size()) << rate;
		EXPECT_EQ(0, out[0]);
		// Before the first input frame there is silence, not the ramp.
		for(size_t k = (step >= 1.0 ? 1 : 2); k < out.size() / 2; ++k)
		{
			const double expected = (static_cast<double>(k) * step - 1.0) * 8.0;
			ASSERT_NEAR(expected, out[2 * k], 0.5) << rate << " frame " << k;
			ASSERT_EQ(-out[2 * k], out[2 * k + 1]) << rate << " frame " << k;
		}
	}
}

TEST(AudioMix, EverySecondOfMachineTimeGivesExactlyTheRate)
{
	for(int32_t rate : {22050, 44100, 48000})
	{
		ScratchDir roms("second");
		auto s = StartBeeping(roms, "{\"sample_rate\":\"" + std::to_string(rate) + "\"}");
		std::vector<int16_t> buf(2 * 48000);
		for(int second = 0; second < 2; ++second)
		{
			for(int i = 0; i < 60; ++i)
			{
				ASSERT_EQ(0, QuorlanSession::StepFrame(s.get()));
			}
			EXPECT_EQ(rate, QuorlanSession::ReadAudio(s.get(), buf.data(), 48000)) << rate << " second " << second;
		}
	}
}

TEST(AudioMix, BeeperToneKeepsItsPitchAcrossFrames)
{
	// 307,200 / 768 = 400 Hz: every half period lasts 44,100 / 800 = 55.125 samples, so the sign
	// changes 55 or 56 samples apart, also where one frame's samples meet the next's.
	ScratchDir roms("pitch");
	auto s = StartBeeping(roms, "");
	for(int i = 0; i < 60; ++i)
	{
		ASSERT_EQ(0, QuorlanSession::StepFrame(s.get()));
	}
	std::vector<int16_t> buf(2 * 44100);
	ASSERT_EQ(44100, QuorlanSession::ReadAudio(s.get(), buf.data(), 44100));
	std::vector<size_t> edges;
	for(size_t i = 2; i < buf.size(); i += 2)
	{
		if((buf[i - 2] > 0) != (buf[i] > 0))
		{
			edges.push_back(i / 2);
		}
	}
	ASSERT_GT(edges.size(), 700u);
	for(size_t e = 1; e < edges.size(); ++e)
	{
		const size_t gap = edges[e] - edges[e - 1];
		ASSERT_TRUE(55 == gap || 56 == gap) << "edge " << e << " at sample " << edges[e] << ": " << gap;
	}
	const double hz = 44100.0 * static_cast<double>(edges.size() - 1) / (2.0 * static_cast<double>(edges.back() - edges.front()));
	EXPECT_NEAR(400.0, hz, 0.5);
}

TEST(AudioMix, VolumeOptionsAreClamped)
{
	ScratchDir roms("volume");
	auto s = StartBeeping(roms, "");
	const struct
	{
		const char *value;
		int32_t result, expected;
	} cases[] = {{"250", 0, 200}, {"-5", 0, 0}, {"150", 0, 150}, {"abc", -1, 150}};
	for(const auto &c : cases)
	{
		ASSERT_EQ(c.result, QuorlanSession::SetOption(s.get(), "vol_fm", c.value));
		ASSERT_EQ(c.result, QuorlanSession::SetOption(s.get(), "vol_cdda", c.value));
		EXPECT_EQ(c.expected, s->volFm) << c.value;
		EXPECT_EQ(c.expected, s->volCdda) << c.value;
	}
	for(auto [in, out] : {std::pair{-0.5f, 0.0f}, std::pair{1.5f, 1.0f}, std::pair{0.25f, 0.25f}})
	{
		QuorlanSession::SetMasterVolume(s.get(), in);
		EXPECT_EQ(out, s->masterVolume) << in;
	}
}
