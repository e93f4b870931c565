// The YM2612's output measured against what its formulas give: pitch, level, release, carriers,
// channel 3's special mode, the LFO and the running sum's halving.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "FMRig.h"

using namespace fm_rig;

namespace
{
// Algorithm 7 with only operator 4 keyed: a plain sine at the operator's level.
struct Op4Note
{
	YM2612 chip;
	Op4Note(unsigned int mul = 1, unsigned int tl = 0, unsigned int rr = 15, unsigned int block = kBlock)
	{
		SetChannel(chip, 0, 7, mul, tl, rr);
		SetPitch(chip, 0, kFNum, block);
		Key(chip, 0, 8);
	}
};

double dB(double a, double b)
{
	return 20.0 * std::log10(a / b);
}
} // namespace

TEST(YM2612Signal, PitchFollowsFNumberBlockAndMultiple)
{
	{
		Op4Note note;
		EXPECT_EQ(167367u, note.chip.channels[0].slots[3].phaseStep);
		const auto s = Left(note.chip, 22050);
		EXPECT_NEAR(439.935, ZeroCrossingHz(s, 0, s.size()), 0.1);
		int peak = 0;
		for(auto v : s)
		{
			peak = std::max(peak, std::abs(static_cast<int>(v)));
		}
		EXPECT_LE(peak, 8188);
		EXPECT_GE(peak, 8180);
	}
	struct Case
	{
		unsigned int mul, block, mul2;
	};
	for(const Case c : {Case{1, 3, 2}, Case{0, 4, 1}, Case{2, 4, 4}})
	{
		Op4Note note(c.mul, 0, 15, c.block);
		const auto s = Left(note.chip, 22050);
		EXPECT_NEAR(FormulaHz(kFNum, c.block, c.mul2), ZeroCrossingHz(s, 0, s.size()), 0.1) << "MUL " << c.mul << " block " << c.block;
	}
}

TEST(YM2612Signal, TotalLevelLowersTheRMSBy075dBASteps)
{
	Op4Note full;
	const auto ref = Left(full.chip, 22050);
	const double refRMS = RMS(ref, 441, ref.size());
	for(unsigned int tl : {8u, 16u, 32u})
	{
		Op4Note note(1, tl);
		const auto s = Left(note.chip, 22050);
		EXPECT_NEAR(-0.75 * tl, dB(RMS(s, 441, s.size()), refRMS), 0.1) << "TL " << tl;
	}
	Op4Note silent(1, 127);
	for(auto v : Left(silent.chip, 4410))
	{
		ASSERT_EQ(0, v);
	}
}

TEST(YM2612Signal, ReleaseEndsOnTimeAndSlowReleaseKeepsItsLevel)
{
	{
		Op4Note note(1, 0, 15);
		Left(note.chip, 2000);
		Key(note.chip, 0, 0);
		const auto s = Left(note.chip, 400);
		EXPECT_NE(0, *std::max_element(s.begin(), s.begin() + 100));
		for(size_t i = 174; i < s.size(); ++i)
		{
			ASSERT_EQ(0, s[i]) << "sample " << i;
		}
		EXPECT_EQ(0u, note.chip.playingCh);
	}
	{
		// Level times decay time exceeds 32 bits here; a wrapped product ends the release early.
		Op4Note note(1, 0, 0);
		const auto before = Left(note.chip, 4410);
		Key(note.chip, 0, 0);
		const auto after = Left(note.chip, 44100 + 4410);
		EXPECT_GT(dB(RMS(after, 44100, after.size()), RMS(before, 0, before.size())), -1.0);
		EXPECT_EQ(1u, note.chip.playingCh);
	}
}

TEST(YM2612Signal, OnlyTheCarriersOfEachAlgorithmSound)
{
	static const unsigned int kCarriers[8] = {8, 8, 8, 8, 0x0A, 0x0E, 0x0E, 0x0F};
	for(unsigned int alg = 0; alg < 8; ++alg)
	{
		for(unsigned int slot = 0; slot < 4; ++slot)
		{
			YM2612 chip;
			SetChannel(chip, 0, alg);
			Key(chip, 0, 1u << slot);
			const auto s = Left(chip, 2205);
			const bool sounds = std::any_of(s.begin(), s.end(), [](int16_t v) { return 0 != v; });
			EXPECT_EQ(0 != (kCarriers[alg] & (1u << slot)), sounds) << "algorithm " << alg << " operator " << slot + 1;
		}
	}
}

TEST(YM2612Signal, Channel3SpecialModePlaysFourPitches)
{
	struct Case
	{
		unsigned int slot, lowReg, fNum, block;
	};
	// Operator 1 from A9h/ADh, 2 from AAh/AEh, 3 from A8h/ACh, 4 from the channel's own A2h/A6h.
	for(const Case c : {Case{0, 0xA9, 600, 4}, Case{1, 0xAA, 800, 4}, Case{2, 0xA8, 1200, 3}, Case{3, 0xA2, 1500, 4}})
	{
		YM2612 chip;
		Write(chip, 0x27, 0x40);
		SetChannel(chip, 2, 7);
		Write(chip, 0xAD, (4 << 3) | (600 >> 8));
		Write(chip, 0xA9, 600 & 0xFF);
		Write(chip, 0xAE, (4 << 3) | (800 >> 8));
		Write(chip, 0xAA, 800 & 0xFF);
		Write(chip, 0xAC, (3 << 3) | (1200 >> 8));
		Write(chip, 0xA8, 1200 & 0xFF);
		SetPitch(chip, 2, 1500, 4);
		Key(chip, 2, 1u << c.slot);
		const auto s = Left(chip, 22050);
		EXPECT_NEAR(FormulaHz(c.fNum, c.block), ZeroCrossingHz(s, 0, s.size()), 0.1) << "operator " << c.slot + 1;
	}
}

TEST(YM2612Signal, LFOSwingsPitchAndAmplitudeOverItsPeriod)
{
	// LFO frequency 0: one period is 4096 x 251,256 clock units, about 0.251 s.
	const double period = 4096.0 * 251256.0 / 92879.0 / 44100.0;
	EXPECT_NEAR(0.251, period, 0.001);
	{
		YM2612 chip;
		Write(chip, 0x22, 0x08);
		SetChannel(chip, 0, 7, 1, 0, 15, 0, 7);
		Key(chip, 0, 8);
		const auto s = Left(chip, 22050);
		const size_t win = 441;
		double hi = 0, lo = 1e9, tHi = 0, tLo = 0;
		for(size_t from = 0; from + win <= 11025; from += 110)
		{
			const double hz = ZeroCrossingHz(s, from, from + win);
			const double t = (from + win / 2.0) / 44100.0;
			if(hz > hi)
			{
				hi = hz;
				tHi = t;
			}
			if(hz < lo)
			{
				lo = hz;
				tLo = t;
			}
		}
		EXPECT_NEAR(1.0236, hi / 439.935, 0.004);
		EXPECT_NEAR(0.9764, lo / 439.935, 0.004);
		EXPECT_NEAR(period / 4, tHi, 0.01);
		EXPECT_NEAR(period * 3 / 4, tLo, 0.01);
	}
	{
		YM2612 chip;
		Write(chip, 0x22, 0x08);
		SetChannel(chip, 0, 7, 1, 0, 15, 3, 0, 1);
		Key(chip, 0, 8);
		const auto s = Left(chip, 11025);
		int peak = 0, quietest = 1 << 20;
		for(size_t from = 0; from + 200 <= s.size(); from += 200)
		{
			int p = 0;
			for(size_t i = from; i < from + 200; ++i)
			{
				p = std::max(p, std::abs(static_cast<int>(s[i])));
			}
			peak = std::max(peak, p);
			quietest = std::min(quietest, p);
		}
		// AM multiplier up to 15,935: 2,047 x 15,935 / 4,096 = 7,963, times the gain of 4.
		EXPECT_NEAR(31852, peak, 200);
		EXPECT_LT(quietest, 3000);
	}
}

TEST(YM2612Signal, PitchModulationOfHighOperatorsDoesNotOverflow)
{
	// Block 7, F-number 2047, MUL 2: a phase step of 5.3 million, where 774 times it needs 64 bits.
	YM2612 chip;
	Write(chip, 0x22, 0x08);
	SetChannel(chip, 0, 7, 2, 0, 15, 0, 7);
	SetPitch(chip, 0, 2047, 7);
	Key(chip, 0, 8);
	const auto &slot = chip.channels[0].slots[3];
	const int64_t step = slot.phaseStep;
	ASSERT_GT(step, 2774563);
	std::vector<uint32_t> buf(1);
	int64_t maxSwing = 0;
	for(int i = 0; i < 11025; ++i)
	{
		const uint32_t before = slot.phase;
		chip.GenerateSamples(buf.data(), 1, 0);
		const int64_t delta = static_cast<int32_t>(slot.phase - before);
		const int64_t swing = delta - step;
		ASSERT_LE(std::abs(swing), step * 774 / 32768 + 1) << "sample " << i;
		maxSwing = std::max(maxSwing, std::abs(swing));
	}
	EXPECT_GE(maxSwing, step * 774 / 32768 - step / 1000);
}

TEST(YM2612Signal, RunningSumIsHalvedUntilItFitsNeverWrapped)
{
	auto halve = [](int64_t v) {
		while(v < -32768 || 32767 < v)
		{
			v /= 2;
		}
		return std::max<int64_t>(v, -32767);
	};
	// Two channels of four full-level carriers (32,752 each), against one alone.
	{
		YM2612 one, two;
		for(unsigned int ch = 0; ch < 2; ++ch)
		{
			SetChannel(two, ch, 7);
			Key(two, ch, 15);
		}
		SetChannel(one, 0, 7);
		Key(one, 0, 15);
		const auto a = Left(one, 2205), b = Left(two, 2205);
		EXPECT_LE(32700, *std::max_element(a.begin(), a.end()));
		EXPECT_GE(32752, *std::max_element(a.begin(), a.end()));
		bool halved = false;
		for(size_t i = 0; i < a.size(); ++i)
		{
			ASSERT_EQ(halve(2 * a[i]), b[i]) << "sample " << i;
			halved = halved || std::abs(2 * a[i]) > 32767;
		}
		EXPECT_TRUE(halved);
	}
	// AMS 3 on four carriers reaches 127,408 in one channel: one halving is not enough.
	{
		YM2612 gain1, gain4;
		gain1.outputGain = 1024;
		for(YM2612 *chip : {&gain1, &gain4})
		{
			Write(*chip, 0x22, 0x08);
			SetChannel(*chip, 0, 7, 1, 0, 15, 3, 0, 1);
			Key(*chip, 0, 15);
		}
		const auto raw = Left(gain1, 11025), out = Left(gain4, 11025);
		int64_t most = 0;
		for(size_t i = 0; i < raw.size(); ++i)
		{
			ASSERT_EQ(halve(4 * static_cast<int64_t>(raw[i])), out[i]) << "sample " << i;
			most = std::max<int64_t>(most, 4 * static_cast<int64_t>(raw[i]));
		}
		EXPECT_GT(most, 2 * 32767);
	}
}

TEST(YM2612Signal, ModulatedChainsWrapTheSineIndex)
{
	// Every algorithm with all four operators keyed, feedback 7 and the LFO on: modulation inputs
	// swing far below zero and past 4,096 and must index the sine table modulo its length.
	for(unsigned int alg = 0; alg < 8; ++alg)
	{
		YM2612 chip, plain;
		Write(chip, 0x22, 0x0F);
		SetChannel(chip, 0, alg | (7 << 3), 3, 0, 15, 3, 7, 1);
		SetChannel(plain, 0, 7, 3);
		Key(chip, 0, 15);
		Key(plain, 0, 15);
		const auto s = Left(chip, 4410), p = Left(plain, 4410);
		EXPECT_NE(s, p) << "algorithm " << alg;
		EXPECT_TRUE(std::any_of(s.begin(), s.end(), [](int16_t v) { return 0 != v; })) << "algorithm " << alg;
	}
}

TEST(YM2612Signal, SSGEnvelopeShapesRepeatOrHold)
{
	// SL 0, SR 15 at key code 18: one fall takes SSG time[2 + 30] x 9,600 / 30,400 = 3,880 clock
	// units (5,476 samples) from the peak down to the floor.
	const size_t fall = static_cast<size_t>(3880.0 * 131072.0 / 92879.0);
	auto run = [](unsigned int ssg) {
		YM2612 chip;
		SetChannel(chip, 0, 7);
		Write(chip, 0x7C, 15);
		Write(chip, 0x9C, ssg);
		Key(chip, 0, 8);
		return Left(chip, 22050);
	};
	auto peak = [](const std::vector<int16_t> &s, size_t from) {
		int p = 0;
		for(size_t i = from; i < from + 150; ++i)
		{
			p = std::max(p, std::abs(static_cast<int>(s[i])));
		}
		return p;
	};
	const auto repeat = run(0x08), holdLow = run(0x09), holdHigh = run(0x0B);
	// Fall, fall: both halves sound, and the channel ends with its envelope (one pass of the six
	// segments).
	for(size_t half = 0; half < 2; ++half)
	{
		EXPECT_GT(peak(repeat, fall * half + 5), 7500) << "half " << half;
		EXPECT_LT(peak(repeat, fall * half + fall - 200), 100) << "half " << half;
	}
	EXPECT_EQ(0, peak(repeat, 2 * fall + 10));
	// Fall, then hold low or hold high.
	EXPECT_EQ(0, peak(holdLow, 2 * fall));
	EXPECT_EQ(0, peak(holdLow, 20000));
	EXPECT_GT(peak(holdHigh, 2 * fall), 8000);
	EXPECT_GT(peak(holdHigh, 20000), 8000);
}

TEST(YM2612Signal, KeyOnWhileStillSoundingResumesTheAttack)
{
	// AR 10: an attack of 10,455 clock units.  RR 8 lets the level fall to about half its peak,
	// then a new key-on must carry on from that level, not from silence.
	YM2612 chip;
	SetChannel(chip, 0, 7, 1, 0, 8);
	Write(chip, 0x5C, 10);
	Key(chip, 0, 8);
	Left(chip, 20000);
	Key(chip, 0, 0);
	Left(chip, 9760);
	const auto &slot = chip.channels[0].slots[3];
	const uint32_t before = slot.lastLevel;
	ASSERT_GT(before, 4000u);
	ASSERT_LT(before, 5600u);
	Key(chip, 0, 8);
	EXPECT_GT(slot.envClock, 0u);
	Left(chip, 1);
	EXPECT_NEAR(static_cast<double>(before), static_cast<double>(slot.lastLevel), 0.03 * before);
	// A key-on from silence starts the attack at its bottom.
	YM2612 fresh;
	SetChannel(fresh, 0, 7, 1, 0, 8);
	Write(fresh, 0x5C, 10);
	Key(fresh, 0, 8);
	EXPECT_EQ(0u, fresh.channels[0].slots[3].envClock);
}
