// The PCM chip on its own: registers, loop markers, bank completion, the running sum and the rate
// converter, with the chip's output read one chip sample per output sample (rate 20,833, where
// each output sample is the chip sample before it).
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "sound/RF5C68.h"

namespace
{
// Drives the chip directly through register writes and checks samples, positions and bank flags. A
// typical test fills wave RAM, loads a channel with Program, writes CTRL 80h to leave the chip on
// with the memory window at bank 0, then clears the channel's bit in the on/off register, where 0
// means on. Generate renders and drops the leading output sample, so index 0 is chip sample 0.
// Table tests build a new chip per case because positions and flags persist between calls.
struct Voice
{
	unsigned int ch = 0;
	// High byte of the start address: 1Fh starts at 1F00h.
	uint8_t ST = 0;
	// Step per chip sample with 11 fraction bits: 800h is one byte, 1800h three.
	uint16_t FD = 0x800;
	uint16_t LS = 0;
	uint8_t ENV = 0xFF;
	// The low nibble is the left level, the high nibble the right.
	uint8_t PAN = 0xFF;
};

void Program(RF5C68 &chip, const Voice &v)
{
	// Must go first: with bit 6 set, the low bits pick the channel that the writes below land in.
	chip.ApplyRegisterWrite(RF5C68::REG_CTRL, 0xC0 | v.ch);
	chip.ApplyRegisterWrite(RF5C68::REG_ENV, v.ENV);
	chip.ApplyRegisterWrite(RF5C68::REG_PAN, v.PAN);
	chip.ApplyRegisterWrite(RF5C68::REG_FDL, v.FD & 0xFF);
	chip.ApplyRegisterWrite(RF5C68::REG_FDH, v.FD >> 8);
	chip.ApplyRegisterWrite(RF5C68::REG_LSL, v.LS & 0xFF);
	chip.ApplyRegisterWrite(RF5C68::REG_LSH, v.LS >> 8);
	chip.ApplyRegisterWrite(RF5C68::REG_ST, v.ST);
}

// Chip samples 0 .. n-2 (left, right), one output sample each.
std::vector<int16_t> Generate(RF5C68 &chip, unsigned int n, unsigned int *produced = nullptr)
{
	// Zeroed so that frames left unfilled once the last channel has dropped out read as silence.
	std::vector<int16_t> buf(2 * n, 0);
	const unsigned int got = chip.GenerateSamples(buf.data(), n, RF5C68::CHIP_RATE, 0);
	if(nullptr != produced)
	{
		*produced = got;
	}
	// Output sample 0 precedes chip sample 0, so n frames yield n - 1 pairs; n must be at least 1.
	return std::vector<int16_t>(buf.begin() + 2, buf.end());
}
} // namespace

TEST(RF5C68, FullScaleBytesAndPanning)
{
	RF5C68 chip;
	chip.waveRAM[0] = 0x7F;
	chip.waveRAM[1] = 0xFE;
	chip.waveRAM[2] = 0xFF;
	Program(chip, Voice{0, 0, 0x800, 0, 0xFF, 0x0F});
	chip.ApplyRegisterWrite(RF5C68::REG_CTRL, 0x80);
	chip.ApplyRegisterWrite(RF5C68::REG_CH_ON_OFF, 0xFE);
	ASSERT_TRUE(chip.IsPlaying());
	const auto s = Generate(chip, 5);
	// 127 x 15 x 255 >> 4, halved by the output gain; 7Eh on the negative side; left only.
	EXPECT_EQ((std::vector<int16_t>{15180, 0, -15060, 0, 15180, 0, -15060, 0}), s);
}

TEST(RF5C68, RunningSumIsHalvedNotWrapped)
{
	struct Case
	{
		unsigned int channels;
		int16_t left;
	};
	// Two full-scale channels make 30,360 and stay; a third passes 32,767 and halves the sum.
	for(const auto &c : {Case{1, 15180}, Case{2, 30360}, Case{3, 22770}})
	{
		RF5C68 chip;
		std::fill(chip.waveRAM.begin(), chip.waveRAM.begin() + 0x100, 0x7F);
		unsigned int off = 0xFF;
		for(unsigned int ch = 0; ch < c.channels; ++ch)
		{
			Program(chip, Voice{ch, 0, 0x800, 0, 0xFF, 0x0F});
			off &= ~(1u << ch);
		}
		chip.ApplyRegisterWrite(RF5C68::REG_CTRL, 0x80);
		chip.ApplyRegisterWrite(RF5C68::REG_CH_ON_OFF, off);
		const auto s = Generate(chip, 3);
		EXPECT_EQ(c.left, s[0]) << c.channels;
		EXPECT_EQ(0, s[1]) << c.channels;
	}
}

TEST(RF5C68, EdgeCases)
{
	struct Case
	{
		const char *what;
		void (*setUp)(RF5C68 &chip);
		unsigned int samples;
		unsigned int produced;  // output samples GenerateSamples reports
		std::vector<int16_t> left; // left side of chip samples 0, 1, ...
		uint16_t addr;          // channel 0's position afterwards
		int bank;               // bank number of a completed bank, -1 none
	};
	const Case cases[] = {
	    {"FFh at start and at LS: silent, out after one chip sample",
	     [](RF5C68 &chip) {
		     // Nothing is filled in: a new chip's wave RAM holds FFh, so 100h and 200h are both
		     // markers.
		     Program(chip, Voice{0, 0x01, 0x800, 0x0200});
	     },
	     4, 1, {}, 0x0200, -1},
	    {"FD 0 stays out of the active list",
	     [](RF5C68 &chip) {
		     chip.waveRAM[0x100] = 0x10;
		     Program(chip, Voice{0, 0x01, 0, 0});
	     },
	     4, 0, {}, 0x0100, -1},
	    {"a marker skipped by a 3-byte step is still taken",
	     [](RF5C68 &chip) {
		     // The four chip samples play 0, 20h, 23h and 26h and end at 29h. Position 3 is not
		     // played: the step from it to 6 would jump over the marker at 4, so the position goes
		     // to LS instead. The expected levels are 1912, 5737 and 956.
		     std::fill(chip.waveRAM.begin(), chip.waveRAM.begin() + 0x40, 0x10);
		     chip.waveRAM[4] = 0xFF;
		     chip.waveRAM[0x20] = 0x30;
		     chip.waveRAM[0x23] = 0x08;
		     Program(chip, Voice{0, 0x00, 0x1800, 0x0020});
	     },
	     4, 4, {0x10 * 3825 / 16 / 2, 0x30 * 3825 / 16 / 2, 0x08 * 3825 / 16 / 2}, 0x29, -1},
	    {"bank 1 to bank 2 completes bank 1",
	     [](RF5C68 &chip) {
		     std::fill(chip.waveRAM.begin() + 0x1000, chip.waveRAM.begin() + 0x3000, 0x01);
		     Program(chip, Voice{0, 0x1F, 0x800, 0});
	     },
	     0x100, 0x100, {}, 0x2000, 1},
	    {"past the end of wave RAM the position wraps to 0",
	     [](RF5C68 &chip) {
		     std::fill(chip.waveRAM.begin(), chip.waveRAM.end(), 0x01);
		     Program(chip, Voice{0, 0xFF, 0x800, 0});
	     },
	     0x100, 0x100, {}, 0x0000, 15},
	    {"a marker at a bank's last byte completes that bank",
	     [](RF5C68 &chip) {
		     // 2FFFh keeps its FFh. After 255 bytes the position jumps to 10h; 11h is FFh too, so
		     // the loop is one byte long and the two remaining chip samples leave it at 10h.
		     std::fill(chip.waveRAM.begin() + 0x2F00, chip.waveRAM.begin() + 0x2FFF, 0x01);
		     chip.waveRAM[0x10] = 0x01;
		     Program(chip, Voice{0, 0x2F, 0x800, 0x0010});
	     },
	     0x101, 0x101, {}, 0x0010, 2},
	};
	for(const auto &c : cases)
	{
		RF5C68 chip;
		c.setUp(chip);
		chip.ApplyRegisterWrite(RF5C68::REG_CTRL, 0x80);
		chip.ApplyRegisterWrite(RF5C68::REG_CH_ON_OFF, 0xFE);
		unsigned int produced = 0;
		const auto s = Generate(chip, c.samples, &produced);
		EXPECT_EQ(c.produced, produced) << c.what;
		for(size_t i = 0; i < c.left.size(); ++i)
		{
			EXPECT_EQ(c.left[i], s[2 * i]) << c.what << " sample " << i;
		}
		// An empty list does not by itself mean silence: the bank cases play 01h, which comes out
		// as 119, so the count of produced samples tells them apart.
		if(c.left.empty() && c.produced <= 1)
		{
			EXPECT_TRUE(std::all_of(s.begin(), s.end(), [](int16_t v) { return 0 == v; })) << c.what;
		}
		EXPECT_EQ(c.addr, chip.ch[0].addr) << c.what;
		EXPECT_EQ(c.bank < 0 ? 0 : 1, chip.ch[0].bankFlag) << c.what;
		if(0 <= c.bank)
		{
			EXPECT_EQ(c.bank, chip.ch[0].bankNumber) << c.what;
		}
	}
}

TEST(RF5C68, ChannelSwitchRestartsOnlyWhileTheChipIsOn)
{
	RF5C68 chip;
	Program(chip, Voice{0, 0x02});
	Program(chip, Voice{1, 0x03});
	chip.ApplyRegisterWrite(RF5C68::REG_CTRL, 0x41); // chip off, channel 1 stays selected
	// Moved off their start addresses, so that a restart shows as a jump back to ST x 100h.
	chip.ch[0].addr = 0x250;
	chip.ch[1].addr = 0x350;
	chip.ApplyRegisterWrite(RF5C68::REG_CH_ON_OFF, 0xFC); // chip off: only stored
	EXPECT_EQ(0x250, chip.ch[0].addr);
	EXPECT_EQ(0xFC, chip.chOnOff);
	EXPECT_FALSE(chip.IsPlaying());
	chip.ApplyRegisterWrite(RF5C68::REG_CTRL, 0x80);
	// Against the stored FCh only bit 0 changes, so channel 0 alone restarts and the result
	// reports its bit. Repeating FDh changes nothing and returns 0.
	EXPECT_EQ(0x01u, chip.ApplyRegisterWrite(RF5C68::REG_CH_ON_OFF, 0xFD)); // channel 0 off: restarts
	EXPECT_EQ(0x200, chip.ch[0].addr);
	EXPECT_EQ(0x350, chip.ch[1].addr);
	EXPECT_EQ(0x00u, chip.ApplyRegisterWrite(RF5C68::REG_CH_ON_OFF, 0xFD));
	// CTRL with bit 6 clear selects the memory window's bank and keeps the selected channel.
	chip.ApplyRegisterWrite(RF5C68::REG_CTRL, 0x8B);
	EXPECT_EQ(0xB000, chip.bankOffset);
	EXPECT_EQ(1, chip.selectedCh);
}

TEST(RF5C68, BankInterruptNeedsItsMaskBit)
{
	struct Case
	{
		unsigned int mask, bank;
		uint8_t status;
	};
	// Two banks share bit bank / 2: banks 14 and 15 both give bit 7, which mask 80h keeps and 7Fh
	// drops.
	for(const auto &c : {Case{0x01, 1, 0x01}, Case{0x01, 0, 0x01}, Case{0x02, 1, 0x00}, Case{0x80, 15, 0x80}, Case{0x7F, 14, 0x00}})
	{
		RF5C68 chip;
		chip.SetIRQMask(c.mask);
		chip.SetIRQBankBit(c.bank);
		EXPECT_EQ(c.status, chip.IRQBank) << c.mask << " " << c.bank;
	}
}

TEST(RF5C68, RateConversionTo44100FollowsTheChipRate)
{
	RF5C68 chip;
	// At one byte per chip sample, a second uses 20,833 of these bytes and meets no marker, so the
	// final position counts chip samples.
	std::fill(chip.waveRAM.begin(), chip.waveRAM.end() - 1, 0x40);
	Program(chip, Voice{0, 0x00, 0x800, 0});
	chip.ApplyRegisterWrite(RF5C68::REG_CTRL, 0x80);
	chip.ApplyRegisterWrite(RF5C68::REG_CH_ON_OFF, 0xFE);
	std::vector<int16_t> buf(2 * 44100, 0);
	ASSERT_EQ(44100u, chip.GenerateSamples(buf.data(), 44100, 44100, 0));
	// One second of output steps through one second of chip samples.
	EXPECT_NEAR(20833, chip.ch[0].addr, 1);
	EXPECT_EQ(0, buf[0]);
	EXPECT_EQ(0x40 * 3825 / 16 / 2, buf[2 * 44099]);
}

TEST(RF5C68, StateRecordRoundTripsAndRefusesBadInput)
{
	RF5C68 chip;
	chip.waveRAM[0x1234] = 0x56;
	Program(chip, Voice{5, 0x12, 0x0345, 0x0678, 0x9A, 0xBC});
	chip.ApplyRegisterWrite(RF5C68::REG_CTRL, 0x83);
	chip.SetIRQMask(0x0F);
	std::vector<unsigned char> rec;
	chip.SaveState(rec);
	ASSERT_EQ(4 + 65536 + 8 * 16 + 19u, rec.size());

	RF5C68 other;
	StateCursor cur(rec);
	ASSERT_TRUE(other.LoadState(cur));
	std::vector<unsigned char> again;
	other.SaveState(again);
	EXPECT_EQ(rec, again);
	EXPECT_EQ(0x3000, other.bankOffset);
	EXPECT_EQ(0x0345, other.ch[5].FD);

	// Compares the target's record before and after, so a field stored ahead of the failing check
	// would show.
	auto refused = [&](std::vector<unsigned char> bad, const char *what) {
		RF5C68 target;
		std::vector<unsigned char> before;
		target.SaveState(before);
		StateCursor c(bad);
		EXPECT_FALSE(target.LoadState(c)) << what;
		std::vector<unsigned char> after;
		target.SaveState(after);
		EXPECT_EQ(before, after) << what;
	};
	refused(std::vector<unsigned char>(rec.begin(), rec.end() - 1), "cut short");
	auto small = rec;
	// One wave byte goes too, so the record's length agrees with the claimed 65,535 and only the
	// size itself is wrong.
	small.erase(small.begin() + 4, small.begin() + 5);
	small[0] = 0xFF; // 65,535 bytes of wave RAM
	small[1] = 0xFF;
	small[2] = 0x00;
	refused(small, "wave RAM of 65,535 bytes");
	auto sel = rec;
	sel[4 + 65536 + 8 * 16 + 3] = 8; // selected channel
	refused(sel, "selected channel 8");
}
