// The YM2612's register side: write sequences and the fields they leave, the timers, and the
// time-stamped queue that places writes on their sample.
#include <gtest/gtest.h>

#include <functional>

#include "FMRig.h"

using namespace fm_rig;

namespace
{
// Sends register writes to a YM2612 and reads back its fields, flags and samples. The table test
// starts each case on a new chip, runs a write list through ApplyRegisterWrite, compares the last
// return value, then lets the case's lambda inspect the chip. Timer tests move time only through
// the nanosecond values given to RunTimers. Queue tests set deferred to 1, so that a write waits
// until FlushQueuedWrites or GenerateSamples applies it.
struct W
{
	unsigned int chBase, reg, value;
};

unsigned int Apply(YM2612 &chip, const std::vector<W> &writes)
{
	unsigned int last = 0;
	for(const auto &w : writes)
	{
		last = chip.ApplyRegisterWrite(w.chBase, w.reg, w.value, 0);
	}
	return last;
}

// Channel 1 (index 0 or 1) ready to sound on all four operators.
void Ready(YM2612 &chip, unsigned int ch)
{
	SetChannel(chip, ch, 7);
}
} // namespace

TEST(YM2612Registers, WriteSequencesLeaveTheirFields)
{
	struct Case
	{
		const char *what;
		std::vector<W> writes;
		unsigned int result;
		std::function<void(const YM2612 &)> check;
	};
	const std::vector<Case> cases = {
	    {"28h through part 1 keys like part 0", {{3, 0x28, 0xF1}}, 1,
	     [](const YM2612 &c) {
		     // F1h names the operators in its high half (F, all four) and the channel in its low
		     // half (1), so base 3 adds nothing: channel index 1 sounds and playingCh gets bit 1.
		     EXPECT_EQ(0x0Fu, c.channels[1].keyOnBits);
		     EXPECT_EQ(0x02u, c.playingCh);
		     EXPECT_EQ(0xF1, c.regSet[0][0x28]);
		     EXPECT_EQ(0, c.regSet[1][0x28]);
	     }},
	    {"28h naming no channel", {{0, 0x28, 0xF3}}, YM2612::NO_CHANNEL,
	     [](const YM2612 &c) {
		     for(const auto &ch : c.channels)
		     {
			     EXPECT_EQ(0u, ch.keyOnBits);
		     }
		     EXPECT_EQ(0u, c.playingCh);
	     }},
	    {"10h after F0h releases operators 2-4 only", {{0, 0x28, 0xF0}, {0, 0x28, 0x10}}, YM2612::NO_CHANNEL,
	     [](const YM2612 &c) {
		     const auto &ch = c.channels[0];
		     // The high half 1 keeps operator 1 keyed and drops the other three. No operator goes
		     // from off to on, hence NO_CHANNEL as the result.
		     EXPECT_EQ(0x01u, ch.keyOnBits);
		     EXPECT_EQ(0, ch.slots[0].inRelease);
		     EXPECT_EQ(1, ch.slots[1].inRelease);
		     EXPECT_EQ(1, ch.slots[2].inRelease);
		     EXPECT_EQ(1, ch.slots[3].inRelease);
	     }},
	    {"30h after C0h keys 1-2 on and releases 3-4", {{0, 0x28, 0xC0}, {0, 0x28, 0x30}}, 0,
	     [](const YM2612 &c) {
		     const auto &ch = c.channels[0];
		     EXPECT_EQ(0x03u, ch.keyOnBits);
		     EXPECT_EQ(0, ch.slots[0].inRelease);
		     EXPECT_EQ(0, ch.slots[1].inRelease);
		     EXPECT_EQ(1, ch.slots[2].inRelease);
		     EXPECT_EQ(1, ch.slots[3].inRelease);
	     }},
	    {"A4h without A0h keys with a low byte of 0", {{0, 0xA5, 0x23}, {0, 0x28, 0x81}}, 1,
	     [](const YM2612 &c) {
		     // 23h splits into block 4 (bits 3-5) and 3 for F-number bits 8-10, giving 3 x 256 =
		     // 300h. The low byte 0Eh that Ready left must not survive.
		     EXPECT_EQ(0x300u, c.channels[1].fNum);
		     EXPECT_EQ(4u, c.channels[1].block);
		     EXPECT_EQ(YM2612::PhaseStep(YM2612::Frequency(3, 0x300, 4), 1, 0, YM2612::KeyCode(0x300, 4)),
		               c.channels[1].slots[3].phaseStep);
	     }},
	    {"part-1 special pairs are stored only", {{3, 0xAC, 0x2B}, {3, 0xA8, 0x55}}, YM2612::NO_CHANNEL,
	     [](const YM2612 &c) {
		     EXPECT_EQ(0x355u, c.part1SpecialFNum[0]);
		     EXPECT_EQ(5u, c.part1SpecialBlock[0]);
		     EXPECT_EQ(0u, c.specialFNum[0]);
	     }},
	    {"operator registers address 1, 3, 2, 4 and part 1 channels 4-6", {{0, 0x34, 0x71}, {3, 0x3A, 0x0F}, {0, 0x33, 0x77}}, YM2612::NO_CHANNEL,
	     [](const YM2612 &c) {
		     // Registers step by 4 per operator: 34h is the second step, slots[2], and 3Ah the
		     // third, slots[1], on channel 2 + 3 = 5 through base 3. 33h has channel bits 3 and is
		     // only stored.
		     EXPECT_EQ(7u, c.channels[0].slots[2].DT);
		     EXPECT_EQ(1u, c.channels[0].slots[2].MUL);
		     EXPECT_EQ(15u, c.channels[5].slots[1].MUL);
		     EXPECT_EQ(0x0F, c.regSet[1][0x3A]);
		     EXPECT_EQ(0x77, c.regSet[0][0x33]);
		     for(const auto &ch : c.channels)
		     {
			     EXPECT_NE(7u, ch.slots[3].DT);
		     }
	     }},
	    {"a base past part 1 names no channel", {{5, 0xA2, 0x55}, {6, 0xA0, 0x66}}, YM2612::NO_CHANNEL,
	     [](const YM2612 &c) {
		     EXPECT_EQ(0x55, c.regSet[1][0xA2]); // stored only
		     EXPECT_EQ(0, c.regSet[1][0xA0]);    // base above 5: not even stored
		     for(unsigned int ch = 0; ch < 6; ++ch)
		     {
			     EXPECT_EQ(ch < 2 ? 0x40Eu : 0u, c.channels[ch].fNum);
		     }
	     }},
	};
	for(const auto &c : cases)
	{
		YM2612 chip;
		Ready(chip, 0);
		Ready(chip, 1);
		EXPECT_EQ(c.result, Apply(chip, c.writes)) << c.what;
		c.check(chip);
	}
}

TEST(YM2612Registers, TotalLevelWriteRescalesTheLastLevel)
{
	YM2612 chip;
	Ready(chip, 0);
	Key(chip, 0, 8);
	auto &slot = chip.channels[0].slots[3];
	// A level set by hand makes the arithmetic exact: TL 0 to 8 gives 119 x 9,000 / 127 = 8,433,
	// and the envelope's peak drops to 9,600 - 600 = 9,000.
	slot.lastLevel = 9000;
	Write(chip, 0x4C, 8);
	EXPECT_EQ((127u - 8) * 9000 / 127, slot.lastLevel);
	EXPECT_EQ(9600u - 75 * 8, slot.env[1]);
	Write(chip, 0x4C, 127);
	const uint32_t at127 = slot.lastLevel;
	Write(chip, 0x4C, 0);
	EXPECT_EQ(at127, slot.lastLevel); // from TL 127 nothing is rescaled
	// In release a lower TL raises the start level, but never past the top of the scale.
	Write(chip, 0x4C, 126);
	Key(chip, 0, 0);
	slot.releaseStartLevel = 150;
	Write(chip, 0x4C, 0);
	// The ratio is (127 - 0) / (127 - 126) = 127, so 150 would become 19,050 without the cap.
	EXPECT_EQ(9600u, slot.releaseStartLevel);
	std::vector<uint32_t> buf(64);
	chip.GenerateSamples(buf.data(), 64, 0);
}

TEST(YM2612Registers, TimersCountReloadAndClearTheirFlags)
{
	YM2612 chip;
	Write(chip, 0x24, 0xFF);
	Write(chip, 0x25, 0x03); // TA 1023: 12 ticks of 1,500 ns
	Write(chip, 0x26, 0xFF); // TB 255: 192 ticks
	Write(chip, 0x27, 0x0F);
	// The counters start 12 and 192 steps below their overflow at 12 x 1,024 and 192 x 256, so
	// timer A runs 18,000 ns and timer B 288,000 ns.
	EXPECT_EQ(12u * 1023, chip.timerCounter[0]);
	EXPECT_EQ(192u * 255, chip.timerCounter[1]);
	chip.RunTimers(1000);
	chip.RunTimers(1000 + 11 * 1500 + 1);
	EXPECT_EQ(0, chip.TimerAUp());
	Write(chip, 0x27, 0x0F); // bit 0 already set: no reload
	EXPECT_EQ(12u * 1023 + 11, chip.timerCounter[0]);
	chip.RunTimers(1000 + 12 * 1500 + 1);
	EXPECT_EQ(1, chip.TimerAUp());
	EXPECT_EQ(12u * 1023, chip.timerCounter[0]);
	EXPECT_EQ(0, chip.TimerBUp());
	Write(chip, 0x27, 0x1F); // bit 4 clears flag A and leaves the counters
	EXPECT_EQ(0, chip.TimerAUp());
	EXPECT_EQ(12u * 1023, chip.timerCounter[0]);
	// The clear bit acts once and isn't kept: 1Fh is stored as 0Fh.
	EXPECT_EQ(0x0F, chip.regSet[0][0x27]);
	chip.RunTimers(1000 + 192 * 1500 + 1);
	EXPECT_EQ(1, chip.TimerBUp());
	// Flag A is up again because A has overflowed every 12 ticks since it was cleared.
	EXPECT_EQ(1, chip.TimerAUp());
}

TEST(YM2612Registers, CSMOverflowKeysChannel3)
{
	YM2612 chip;
	Ready(chip, 2);
	chip.deferred = 1;
	Write(chip, 0x24, 0xFF);
	Write(chip, 0x25, 0x03);
	Write(chip, 0x27, 0x85); // CSM, timer A on with its flag
	chip.RunTimers(1000);
	chip.RunTimers(1000 + 12 * 1500 + 1);
	// The overflow queues the keying instead of applying it; the second entry is the key-on, F2h,
	// all four operators of channel index 2.
	ASSERT_EQ(2u, chip.queue.size());
	EXPECT_EQ(0x28, chip.queue[1].reg);
	EXPECT_EQ(0xF2, chip.queue[1].value);
	chip.FlushQueuedWrites();
	EXPECT_EQ(0x0Fu, chip.channels[2].keyOnBits);
	EXPECT_EQ(0x04u, chip.playingCh);
}

TEST(YM2612Queue, WritesLandOnTheSampleOfTheirTime)
{
	// Channel 1 plays operator 4; operator 1 is keyed on and off 8 ms apart inside one buffer.
	// The same writes applied directly between sample runs must give the same buffer for a gap
	// of 352 or 353 samples.
	auto prepare = [](YM2612 &chip) {
		Ready(chip, 0);
		Key(chip, 0, 8);
		std::vector<uint32_t> warm(735);
		chip.GenerateSamples(warm.data(), 735, 0);
	};
	YM2612 queued;
	prepare(queued);
	queued.deferred = 1;
	const uint64_t t0 = 1000000000, on = t0 + 3000000, off = on + 8000000;
	queued.WriteRegister(0, 0x28, 0x90, on);
	queued.WriteRegister(0, 0x28, 0x80, off);
	std::vector<uint32_t> out(735);
	ASSERT_EQ(735u, queued.GenerateSamples(out.data(), 735, t0));
	EXPECT_TRUE(queued.queue.empty());

	int found = 0;
	// 3 ms is 132.3 samples, so first is 132 and the loops try starts 130 to 134; 8 ms is 352.8
	// samples, hence the two gaps.
	const int first = static_cast<int>((on - t0) * 44100 / 1000000000);
	for(int k1 = first - 2; k1 <= first + 2; ++k1)
	{
		for(int gap : {352, 353})
		{
			YM2612 direct;
			prepare(direct);
			std::vector<uint32_t> buf(735);
			direct.GenerateSamples(buf.data(), static_cast<unsigned int>(k1), 0);
			direct.ApplyRegisterWrite(0, 0x28, 0x90, 0);
			direct.GenerateSamples(buf.data() + k1, static_cast<unsigned int>(gap), 0);
			direct.ApplyRegisterWrite(0, 0x28, 0x80, 0);
			direct.GenerateSamples(buf.data() + k1 + gap, static_cast<unsigned int>(735 - k1 - gap), 0);
			found += (buf == out ? 1 : 0);
		}
	}
	// Exactly one of the ten placements may match: none would mean a misplaced write, and two that
	// the buffers can't tell positions apart.
	EXPECT_EQ(1, found);
}

TEST(YM2612Queue, KeyOnWhileNothingPlaysSoundsFromTheNextCall)
{
	YM2612 chip;
	chip.deferred = 1;
	Ready(chip, 0);
	chip.WriteRegister(0, 0x28, 0x80, 100);
	EXPECT_EQ(0u, chip.channels[0].keyOnBits); // still queued
	// The filler proves that the call clears the buffer itself, though it returns 0 samples.
	std::vector<uint32_t> buf(735, 0xDEADBEEF);
	EXPECT_EQ(0u, chip.GenerateSamples(buf.data(), 735, 0));
	EXPECT_TRUE(std::all_of(buf.begin(), buf.end(), [](uint32_t v) { return 0 == v; }));
	EXPECT_TRUE(chip.queue.empty());
	// That silent call still applied the queued key-on, so channel 1's bit is set and the next
	// call renders all 735 samples.
	EXPECT_EQ(1u, chip.playingCh);
	EXPECT_EQ(735u, chip.GenerateSamples(buf.data(), 735, 0));
	EXPECT_TRUE(std::any_of(buf.begin(), buf.begin() + 100, [](uint32_t v) { return 0 != v; }));
}
