// The high-resolution PCM board through its ports: rate codes, the reset-busy bit, the sample
// formats as the mixer hears them, the DMA block size limit, the interrupt and its record.
#include <gtest/gtest.h>

#include <memory>

#include "vm/FMTownsTemplate.h"

namespace
{
struct HighRes : public ::testing::Test
{
	std::unique_ptr<FMTownsWithMediumFidelityCPU> towns = std::make_unique<FMTownsWithMediumFidelityCPU>();
	TownsHighResPCM &board = towns->highResPcm;
	HighRes()
	{
		towns->ResetDevice();
		board.installed = true;
		towns->townsTime = 1000000;
	}
	unsigned int In(unsigned int port) { return towns->io.ReadPortByte(port); }
	void Out(unsigned int port, unsigned int v) { towns->io.WritePortByte(port, v); }
	// Electronic volume chip 1, channels 2 and 3 (the board's left and right), command byte.
	void Volume(unsigned int command)
	{
		Out(0x4E1, 0x02 | command);
		Out(0x4E1, 0x03 | command);
	}
	// A block of `words` 16-bit units at physical 10000h.
	void Block(unsigned int words, bool autoInit)
	{
		Out(0x510, 0);
		Out(0x512, (words - 1) & 0xFF);
		Out(0x513, (words - 1) >> 8);
		Out(0x514, 0x00);
		Out(0x515, 0x00);
		Out(0x516, 0x01);
		Out(0x517, 0x00);
		Out(0x511, autoInit ? 0x12 : 0x02);
	}
};
} // namespace

TEST_F(HighRes, RateCodesAndTheirReadBack)
{
	struct Case
	{
		unsigned int code;
		uint32_t rate;
		unsigned int readBack;
	};
	// Codes 12-15 keep the rate (and so the code read back); 48,000 Hz reads 0.
	const Case cases[] = {{4, 19200, 4}, {12, 19200, 4}, {1, 44100, 1}, {15, 44100, 1}, {9, 5513, 9},
	                      {11, 12000, 11}, {0, 48000, 0}, {13, 48000, 0}};
	for(const auto &c : cases)
	{
		Out(0x518, c.code);
		EXPECT_EQ(c.rate, board.playbackRate) << c.code;
		EXPECT_EQ(c.readBack, In(0x518)) << c.code;
	}
}

TEST_F(HighRes, ResetRequestReadsBusyFor1000ns)
{
	Out(0x51A, 0x33); // hold, control bit 5, IRQ 14
	EXPECT_EQ(0x33u, In(0x51A));
	Out(0x51A, 0x80);
	EXPECT_EQ(0x80u | 0x20 | 0x07, In(0x51A)); // busy, bit 5 kept, IRQ none after the reset
	EXPECT_EQ(0xC0u, In(0x51C) & 0xC0);
	towns->townsTime += 999;
	EXPECT_EQ(0x80u, In(0x51A) & 0x80);
	towns->townsTime += 1;
	EXPECT_EQ(0x00u, In(0x51A) & 0x80);
	EXPECT_EQ(0x00u, In(0x51C) & 0xC0);
	// Recording data and buffer ports have no data path.
	EXPECT_EQ(0u, In(0x51E));
	EXPECT_EQ(0u, In(0x51F));
	board.installed = false;
	EXPECT_EQ(0xFFu, In(0x51A));
}

TEST_F(HighRes, FormatsAsTheMixerHearsThem)
{
	struct Case
	{
		const char *what;
		unsigned int mode;
		std::vector<unsigned char> frame;
		int16_t value;
	};
	const Case cases[] = {
	    {"sign-magnitude +5", 0x20, {0x05}, 5 * 257},
	    {"sign-magnitude -5", 0x20, {0x85}, -5 * 257},
	    {"sign-magnitude -127", 0x20, {0xFF}, -127 * 257},
	    {"sign-magnitude with stereo and 16-bit bits", 0x38, {0x7F}, 127 * 257},
	    {"unsigned 00h", 0x00, {0x00}, -32640},
	    {"unsigned FFh", 0x00, {0xFF}, 0x7F7F},
	    {"unsigned 80h", 0x00, {0x80}, 0},
	    {"unsigned stereo plays its left byte", 0x10, {0xC0, 0x00}, 0x4040},
	    {"16-bit", 0x08, {0x34, 0x12}, 0x1234},
	    {"16-bit stereo plays its left word on both sides", 0x18, {0xE8, 0x03, 0x30, 0xF8}, 1000},
	};
	Volume(0x0C); // enabled, 0 dB
	for(const auto &c : cases)
	{
		Out(0x519, c.mode);
		Out(0x51B, 0x0F); // empty the buffer; the first frame plays at once
		board.buffer = c.frame;
		board.buffer.insert(board.buffer.end(), c.frame.begin(), c.frame.end());
		int16_t out[4] = {0, 0, 0, 0};
		board.AddWaveForNumSamples(out, 2, 44100);
		EXPECT_EQ(c.value, out[0]) << c.what;
		EXPECT_EQ(c.value, out[1]) << c.what;
	}
	// A disabled volume channel silences its side, and the buffer is still consumed.
	Out(0x519, 0x08);
	Out(0x51B, 0x0F);
	Out(0x4E1, 0x0B); // channel 3: 0 dB but not enabled
	board.buffer.assign(2 * 100, 0x10);
	int16_t out[2 * 100] = {};
	board.AddWaveForNumSamples(out, 100, 44100);
	EXPECT_EQ(0x1010, out[0]);
	EXPECT_EQ(0, out[1]);
	EXPECT_GT(200u - 2 * 40, board.buffer.size());
}

TEST_F(HighRes, DMABlocksBeyondTheBufferAreNeverPulled)
{
	for(unsigned int i = 0; i < 8192; ++i)
	{
		towns->memMap.StoreByte(0x10000 + i, i & 0xFF);
	}
	Block(4096, false);
	Out(0x51A, 0x01); // IRQ 5
	Out(0x51C, 0x00);
	EXPECT_EQ(towns->townsTime + 500000, board.scheduleTime);
	Out(0x51C, 0x00); // already running: nothing new
	EXPECT_EQ(towns->townsTime + 500000, board.scheduleTime);
	board.OnScheduledTime(towns->townsTime + 500000);
	EXPECT_TRUE(board.buffer.empty());
	EXPECT_EQ(0u, board.dmaStopped);

	Block(2048, false);
	board.TransferByDMA();
	ASSERT_EQ(4096u, board.buffer.size());
	EXPECT_EQ(0x01, board.buffer[1]);
	EXPECT_EQ(1u, board.dmaStopped);
	EXPECT_EQ(0x10u, In(0x510) & 0x10); // DMA interrupt pending
	EXPECT_EQ(0x20u, towns->pic.i8259[0].IRR & 0x20);
	EXPECT_EQ(0x03u, In(0x511) & 0x03); // terminal count, interrupt enabled
	Out(0x511, 0x03);                   // acknowledge
	EXPECT_EQ(0x00u, In(0x510) & 0x10);
	board.TransferByDMA();
	EXPECT_EQ(4096u, board.buffer.size());
}

TEST_F(HighRes, StateRecordRoundTripsAndRefusesRateAndIRQ)
{
	Out(0x518, 3);
	Out(0x519, 0x1D);
	Out(0x51A, 0x04); // IRQ 15
	Block(100, true);
	board.buffer = {1, 2, 3};
	const auto good = board.SaveState("");
	auto fresh = std::make_unique<FMTownsWithMediumFidelityCPU>();
	ASSERT_TRUE(fresh->highResPcm.LoadState(good, ""));
	EXPECT_TRUE(fresh->highResPcm.installed);
	EXPECT_EQ(good, fresh->highResPcm.SaveState(""));
	EXPECT_EQ(22050u, fresh->highResPcm.playbackRate);
	EXPECT_EQ(15u, fresh->highResPcm.IRQNumber);

	const size_t body = good.size() - (1 + 8 + 4 * 5 + 2 + 1 + 15 + 4 + 2 + 4 + 4 + 4 + 4 + 3);
	const size_t rateAt = body + 9, irqAt = body + 1 + 8 + 20 + 2 + 1 + 15 + 4;
	struct Case
	{
		const char *what;
		size_t at;
		unsigned char value;
		bool ok;
	};
	const Case cases[] = {{"rate 22,051", rateAt, 0x23, false}, {"rate 5,513", rateAt + 1, 0x15, true},
	                      {"IRQ 6", irqAt, 6, false},           {"IRQ 255", irqAt, 255, true},
	                      {"IRQ 10", irqAt, 10, true},          {"IRQ 3", irqAt, 3, false}};
	for(const auto &c : cases)
	{
		auto rec = good;
		if(rateAt + 1 == c.at)
		{
			rec[rateAt] = 0x89; // 5,513 = 1589h
		}
		rec[c.at] = c.value;
		auto target = std::make_unique<FMTownsWithMediumFidelityCPU>();
		const auto before = target->highResPcm.SaveState("");
		EXPECT_EQ(c.ok, target->highResPcm.LoadState(rec, "")) << c.what;
		if(!c.ok)
		{
			EXPECT_EQ(before, target->highResPcm.SaveState("")) << c.what;
		}
	}
	auto target = std::make_unique<FMTownsWithMediumFidelityCPU>();
	EXPECT_FALSE(target->highResPcm.LoadState(std::vector<unsigned char>(good.begin(), good.end() - 1), ""));
}
