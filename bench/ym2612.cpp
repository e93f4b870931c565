// FM generation cost: one second of audio (60 buffers of 735 samples) with all six channels
// playing mixed algorithms with feedback and a key-on or key-off every 50 ms through the write
// queue, with the LFO off and on.  Prints milliseconds per second of audio and the share of one
// core (the target is at most 50 ms, 5 %).  A benchmark program, not a test: it always succeeds.
#include <chrono>
#include <cstdio>
#include <vector>

#include "sound/YM2612.h"

namespace
{
void SetUp(YM2612 &chip, bool lfo)
{
	chip.deferred = 0;
	chip.ApplyRegisterWrite(0, 0x22, lfo ? 0x0B : 0x00, 0);
	static const unsigned int kSlotOffset[4] = {0, 8, 4, 12};
	for(unsigned int ch = 0; ch < 6; ++ch)
	{
		const unsigned int base = (ch < 3 ? 0 : 3), c = ch % 3;
		auto w = [&](unsigned int reg, unsigned int v) { chip.ApplyRegisterWrite(base, reg + c, v, 0); };
		w(0xB0, ((ch + 2) % 8 << 3) | ((ch * 3 + 1) % 8)); // feedback, algorithm
		w(0xB4, 0xC0 | (lfo ? 0x37 : 0));
		for(unsigned int s = 0; s < 4; ++s)
		{
			const unsigned int off = kSlotOffset[s];
			w(0x30 + off, (s * 2 + 1) & 0x7F);
			w(0x40 + off, s * 6);
			w(0x50 + off, 0x1C + s);
			w(0x60 + off, 0x85 + s);
			w(0x70 + off, 0x02);
			w(0x80 + off, 0x26);
			w(0x90 + off, 0);
		}
		w(0xA4, ((2 + ch % 4) << 3) | 2);
		w(0xA0, 0x80 + ch * 20);
	}
	for(unsigned int ch = 0; ch < 6; ++ch)
	{
		chip.ApplyRegisterWrite(0, 0x28, 0xF0 | (ch < 3 ? ch : ch + 1), 0);
	}
	chip.deferred = 1;
}

double MillisecondsPerSecond(bool lfo, double &playing)
{
	YM2612 chip;
	SetUp(chip, lfo);
	std::vector<uint32_t> buf(735);
	const uint64_t frame = 1000000000ull / 60;
	uint64_t t = 0, nextKey = 0;
	unsigned int keyCount = 0;
	double best = 1e9;
	unsigned int playingSum = 0;
	for(int run = 0; run < 10; ++run)
	{
		const auto start = std::chrono::steady_clock::now();
		for(int f = 0; f < 60; ++f)
		{
			// Key-ons and key-offs every 50 ms, queued with their VM time inside the frame.
			for(; nextKey < t + frame; nextKey += 50000000, ++keyCount)
			{
				const unsigned int ch = keyCount % 6;
				const unsigned int value = ((keyCount / 6) % 2 ? 0x00 : 0xF0) | (ch < 3 ? ch : ch + 1);
				chip.WriteRegister(0, 0x28, value, nextKey);
			}
			chip.GenerateSamples(buf.data(), 735, t);
			chip.ReleaseFinishedChannels();
			playingSum += static_cast<unsigned int>(__builtin_popcount(chip.playingCh));
			t += frame;
		}
		const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
		best = (ms < best ? ms : best);
	}
	playing = playingSum / 600.0;
	return best;
}
} // namespace

int main()
{
	for(bool lfo : {false, true})
	{
		double playing = 0;
		const double ms = MillisecondsPerSecond(lfo, playing);
		std::printf("ym2612 six channels, LFO %-3s  %7.2f ms per second of audio  %5.2f %% of one core  (%.1f channels playing)\n",
		            lfo ? "on" : "off", ms, ms / 10.0, playing);
	}
	return 0;
}
