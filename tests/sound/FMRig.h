// A YM2612 with registers applied at once, a test note, and measurements of its output.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

#include "sound/YM2612.h"

namespace fm_rig
{
// The note every signal check uses: F-number 1038, block 4 (439.9 Hz at MUL 1).
constexpr unsigned int kFNum = 1038;
constexpr unsigned int kBlock = 4;

// Register offset of operator 1-4 inside a 10h block.
constexpr unsigned int kSlotOffset[4] = {0, 8, 4, 12};

inline void Write(YM2612 &chip, unsigned int reg, unsigned int value, unsigned int chBase = 0)
{
	chip.WriteRegister(chBase, reg, value, 0);
}

// One operator of channel ch (0-2) set to a sustained tone: AR 31, DR, SR, SL 0, TL and RR given.
inline void SetOperator(YM2612 &chip, unsigned int ch, unsigned int slot, unsigned int mul, unsigned int tl, unsigned int rr,
                        unsigned int am = 0)
{
	const unsigned int off = kSlotOffset[slot] + ch;
	Write(chip, 0x30 + off, mul & 15);
	Write(chip, 0x40 + off, tl);
	Write(chip, 0x50 + off, 0x1F);
	Write(chip, 0x60 + off, am << 7);
	Write(chip, 0x70 + off, 0);
	Write(chip, 0x80 + off, rr & 15);
}

inline void SetPitch(YM2612 &chip, unsigned int ch, unsigned int fNum, unsigned int block)
{
	Write(chip, 0xA4 + ch, (block << 3) | (fNum >> 8));
	Write(chip, 0xA0 + ch, fNum & 0xFF);
}

// Channel ch in algorithm alg, both sides on, AMS/PMS given, the four operators set alike.
inline void SetChannel(YM2612 &chip, unsigned int ch, unsigned int alg, unsigned int mul = 1, unsigned int tl = 0,
                       unsigned int rr = 15, unsigned int ams = 0, unsigned int pms = 0, unsigned int am = 0)
{
	Write(chip, 0xB0 + ch, alg);
	Write(chip, 0xB4 + ch, 0xC0 | (ams << 4) | pms);
	for(unsigned int s = 0; s < 4; ++s)
	{
		SetOperator(chip, ch, s, mul, tl, rr, am);
	}
	SetPitch(chip, ch, kFNum, kBlock);
}

inline void Key(YM2612 &chip, unsigned int ch, unsigned int slotBits)
{
	Write(chip, 0x28, (slotBits << 4) | (ch < 3 ? ch : ch + 1));
}

// Left side of n samples, generated in frame-sized buffers as the mixer does.
inline std::vector<int16_t> Left(YM2612 &chip, size_t n, uint64_t *time = nullptr)
{
	std::vector<int16_t> out;
	std::vector<uint32_t> buf(735);
	uint64_t t = (nullptr != time ? *time : 0);
	while(out.size() < n)
	{
		const unsigned int len = static_cast<unsigned int>(std::min<size_t>(735, n - out.size()));
		chip.GenerateSamples(buf.data(), len, t);
		chip.ReleaseFinishedChannels();
		t += static_cast<uint64_t>(len) * 1000000000 / 44100;
		for(unsigned int i = 0; i < len; ++i)
		{
			out.push_back(static_cast<int16_t>(buf[i] & 0xFFFF));
		}
	}
	if(nullptr != time)
	{
		*time = t;
	}
	return out;
}

// Frequency from rising zero crossings, each placed by linear interpolation between samples.
inline double ZeroCrossingHz(const std::vector<int16_t> &s, size_t from, size_t to)
{
	double first = -1, last = -1;
	int count = 0;
	for(size_t i = from + 1; i < to && i < s.size(); ++i)
	{
		if(s[i - 1] < 0 && s[i] >= 0)
		{
			const double x = static_cast<double>(i - 1) + static_cast<double>(-s[i - 1]) / static_cast<double>(s[i] - s[i - 1]);
			if(first < 0)
			{
				first = x;
			}
			last = x;
			++count;
		}
	}
	return (count < 2 ? 0.0 : (count - 1) * 44100.0 / (last - first));
}

inline double RMS(const std::vector<int16_t> &s, size_t from, size_t to)
{
	double sum = 0;
	for(size_t i = from; i < to; ++i)
	{
		sum += static_cast<double>(s[i]) * s[i];
	}
	return std::sqrt(sum / static_cast<double>(to - from));
}

// The frequency the chip's formulas give for an F-number and block at MUL 1, DT 0, in Hz.
inline double FormulaHz(unsigned int fNum, unsigned int block, unsigned int mul2 = 2)
{
	static const uint64_t kBlockFreq[8] = {1271676, 2543352, 5086704, 10173408, 20346816, 40693632, 81387264, 162774528};
	const uint64_t freq16 = ((kBlockFreq[block] / 3000) * fNum) / 1000;
	const uint64_t step = freq16 * mul2 * (1u << 19) / 44100;
	return static_cast<double>(step) * 44100.0 / 16777216.0;
}
} // namespace fm_rig
