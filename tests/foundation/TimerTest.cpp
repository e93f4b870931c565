#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>

#include "debugger/VMDebugger.h"
#include "foundation/chips/TownsPIC.h"
#include "foundation/chips/TownsTimer.h"

namespace
{
class TestVM : public VMBase
{
};

struct TimerFixture : public ::testing::Test
{
	TownsPIC pic{nullptr};
	TownsTimer timer{nullptr, &pic};
	int64_t vmTime = 0;

	TimerFixture()
	{
		timer.townsTimePtr = &vmTime;
		timer.ResetDevice();
	}
	// Starts counting at a non-zero time so the next catch-ups advance.
	void Start(int64_t t = 1000)
	{
		timer.CatchUp(t);
		vmTime = t;
	}
	void Advance(int64_t ticks)
	{
		vmTime += ticks * TownsTimer::TICK_NS;
		timer.CatchUp(vmTime);
	}
	std::vector<int16_t> Samples(const TownsTimer::BeepWave &w, bool rightChannel = false)
	{
		std::vector<int16_t> s;
		for(size_t i = 0; i + 3 < w.wave.size(); i += 4)
		{
			size_t o = i + (rightChannel ? 2 : 0);
			s.push_back(static_cast<int16_t>(w.wave[o] | (w.wave[o + 1] << 8)));
		}
		return s;
	}
};
} // namespace

TEST_F(TimerFixture, CatchUpCountsWholeTicksAndCarriesTheRest)
{
	timer.counters[0].count = 1000;
	timer.counters[4].count = 1000;
	timer.CatchUp(50000); // first call only records the time
	EXPECT_EQ(50000, timer.lastTickTime);
	EXPECT_EQ(1000, timer.counters[0].count);
	timer.CatchUp(50000 + 3256);
	EXPECT_EQ(50000, timer.lastTickTime);
	EXPECT_EQ(1000, timer.counters[0].count);
	timer.CatchUp(60000); // 10,000 ns: 3 ticks, 229 ns carried
	EXPECT_EQ(60000 - 229, timer.lastTickTime);
	EXPECT_EQ(1000 - 2 * 3, timer.counters[0].count); // mode 3 counts by two
	EXPECT_EQ(1000 - 2 * 3 * 4, timer.counters[4].count); // record 4 runs four times as fast
	timer.CatchUp(60000 - 229 + 2 * 3257 - 1);
	EXPECT_EQ(60000 - 229 + 3257, timer.lastTickTime);

	// A last tick time from a damaged state file, far in the past, catches up in one step.
	timer.lastTickTime = INT64_MIN + 1;
	timer.CatchUp(100000);
	EXPECT_LE(timer.lastTickTime, 100000);
	EXPECT_GT(timer.lastTickTime, 100000 - 3257);

	// A port 60h read catches up first.
	vmTime = timer.lastTickTime + 3257;
	timer.ReadIOByte(0x60);
	EXPECT_EQ(vmTime, timer.lastTickTime);
}

TEST_F(TimerFixture, Counter1OneShotRaisesIRQ0)
{
	Start();
	timer.WriteIOByte(0x60, 0x02); // TM1 enable
	timer.WriteIOByte(0x46, 0x70); // counter 1, low then high
	timer.WriteIOByte(0x42, 0x05);
	EXPECT_FALSE(timer.counters[1].counting);
	EXPECT_FALSE(timer.counters[1].output);
	timer.WriteIOByte(0x42, 0x00);
	EXPECT_TRUE(timer.counters[1].counting);
	EXPECT_FALSE(timer.counters[1].output);
	Advance(4);
	EXPECT_FALSE(timer.TM1Latch);
	EXPECT_FALSE(pic.IsIRQRequested(0));
	Advance(1);
	EXPECT_TRUE(timer.counters[1].output);
	EXPECT_TRUE(timer.TM1Latch);
	EXPECT_TRUE(pic.IsIRQRequested(0));
	EXPECT_EQ(0x0Bu, timer.ReadIOByte(0x60) & 0x0F); // TM0 latch (counter 0 ran out too), TM1 latch, TM1 enable
	// It keeps counting from the reload with its output high; no second rise, no second latch.
	EXPECT_EQ(5, timer.counters[1].count);
	timer.ReadIOByte(0x42);
	EXPECT_FALSE(timer.TM1Latch);
	EXPECT_TRUE(pic.IsIRQRequested(0)); // until the next catch-up
	Advance(5);
	EXPECT_FALSE(timer.TM1Latch);
	EXPECT_FALSE(pic.IsIRQRequested(0));
}

TEST_F(TimerFixture, Port60Bits)
{
	Start();
	timer.TM0Latch = true;
	timer.WriteIOByte(0x60, 0x05); // TM0 enable, beeper on
	EXPECT_TRUE(pic.IsIRQRequested(0));
	EXPECT_EQ(0x15u, timer.ReadIOByte(0x60));
	timer.WriteIOByte(0x60, 0x81); // clear TM0 latch, beeper off
	EXPECT_FALSE(pic.IsIRQRequested(0));
	EXPECT_EQ(0x04u, timer.ReadIOByte(0x60));
	EXPECT_FALSE(timer.IsBuzzerOn());
	timer.SetMemoryBuzzer(true);
	EXPECT_TRUE(timer.IsBuzzerOn());

	// Counter 0 in mode 3 after reset: each expiry flips the output; a rise sets the TM0 latch.
	timer.WriteIOByte(0x46, 0x36);
	timer.WriteIOByte(0x40, 0x08);
	timer.WriteIOByte(0x40, 0x00);
	EXPECT_TRUE(timer.counters[0].output);
	Advance(4); // 8 counts at two per tick: output falls
	EXPECT_FALSE(timer.counters[0].output);
	EXPECT_FALSE(timer.TM0Latch);
	Advance(4);
	EXPECT_TRUE(timer.counters[0].output);
	EXPECT_TRUE(timer.TM0Latch);
	EXPECT_TRUE(pic.IsIRQRequested(0));
}

TEST_F(TimerFixture, CountWritesByMode)
{
	auto &c3 = timer.counters[2];
	// Mode 3, low then high: bit 0 of the reload is cleared.
	timer.WriteIOByte(0x46, 0xB6);
	timer.WriteIOByte(0x44, 0x35);
	timer.WriteIOByte(0x44, 0x12);
	EXPECT_EQ(0x1234, c3.reload);
	EXPECT_EQ(0x1234, c3.count);
	// High byte only: the low byte stays as it was.
	timer.WriteIOByte(0x46, 0xA6);
	timer.WriteIOByte(0x44, 0x56);
	EXPECT_EQ(0x5634, c3.reload);
	// Low byte only in mode 0 on counter 1: counting starts at once.
	timer.WriteIOByte(0x46, 0x50);
	timer.WriteIOByte(0x42, 0x09);
	EXPECT_TRUE(timer.counters[1].counting);
	EXPECT_EQ(9, timer.counters[1].count);

	// A reload of 0 counts as FFFFh when the count runs out.
	Start();
	timer.WriteIOByte(0x46, 0x70);
	timer.WriteIOByte(0x42, 0x00);
	timer.WriteIOByte(0x42, 0x00);
	Advance(1);
	EXPECT_EQ(0xFFFF, timer.counters[1].count);
	EXPECT_TRUE(timer.counters[1].output);

	// Select 11b on the first chip addresses record 3; the control ports read FFh.
	timer.WriteIOByte(0x46, 0xE0);
	EXPECT_EQ(2u, timer.counters[3].accessMode);
	timer.WriteIOByte(0x56, 0xD0);
	EXPECT_EQ(1u, timer.counters[6].accessMode);
	EXPECT_EQ(0x10, timer.counters[6].ctrl);
	EXPECT_EQ(0xFFu, timer.ReadIOByte(0x46));
	EXPECT_EQ(0xFFu, timer.ReadIOByte(0x56));
	EXPECT_EQ(0xFFu, timer.ReadIOByte(0x48));
}

TEST_F(TimerFixture, LatchedReads)
{
	Start();
	auto &c = timer.counters[3];
	timer.WriteIOByte(0x56, 0x36); // record 3, low then high
	timer.WriteIOByte(0x50, 0x00);
	timer.WriteIOByte(0x50, 0x10); // 1000h
	Advance(0x10);
	EXPECT_EQ(0x0FE0, c.count);
	timer.WriteIOByte(0x56, 0x00); // latch
	Advance(0x10);
	timer.WriteIOByte(0x56, 0x00); // ignored while latched
	EXPECT_EQ(0x0FC0, c.count);
	EXPECT_EQ(0xE0u, timer.ReadIOByte(0x50));
	EXPECT_EQ(0x0Fu, timer.ReadIOByte(0x50)); // releases the latch
	EXPECT_EQ(0xC0u, timer.ReadIOByte(0x50));
	EXPECT_EQ(0x0Fu, timer.ReadIOByte(0x50));

	// Access mode 1: only low bytes are read, so the latch is never released.
	timer.WriteIOByte(0x56, 0x16);
	timer.WriteIOByte(0x56, 0x00);
	Advance(0x10);
	EXPECT_EQ(0xC0u, timer.ReadIOByte(0x50));
	EXPECT_EQ(0xC0u, timer.ReadIOByte(0x50));
	EXPECT_TRUE(c.latched);
	timer.WriteIOByte(0x56, 0x26); // high byte only: the next read releases it
	EXPECT_EQ(0x0Fu, timer.ReadIOByte(0x50));
	EXPECT_FALSE(c.latched);
	EXPECT_EQ(0x0Fu, timer.ReadIOByte(0x50));
}

TEST_F(TimerFixture, BeepWave)
{
	EXPECT_EQ(749u * 4, timer.MakeBeepWave(17).wave.size());
	EXPECT_EQ(44100u, timer.MakeBeepWave(17).samplingRate);
	EXPECT_TRUE(timer.MakeBeepWave(0).wave.empty());
	// Reload below 2: silence, phase untouched.
	timer.beepPhase = 1234;
	auto silent = timer.MakeBeepWave(17);
	for(auto s : Samples(silent))
	{
		EXPECT_EQ(0, s);
	}
	EXPECT_EQ(1234u, timer.beepPhase);

	// Reload 3072: a 100 Hz square of amplitude 4096, equal in both channels, continuous between calls.
	timer.beepPhase = 0;
	timer.counters[2].reload = 3072;
	std::vector<int16_t> all;
	for(int call = 0; call < 59; ++call)
	{
		auto w = timer.MakeBeepWave(17);
		auto l = Samples(w), r = Samples(w, true);
		EXPECT_EQ(l, r);
		all.insert(all.end(), l.begin(), l.end());
	}
	int rises = 0, full = 0;
	for(size_t i = 1; i < all.size(); ++i)
	{
		EXPECT_LE(std::abs(all[i]), 4096);
		if(all[i - 1] < 0 && 0 <= all[i])
		{
			++rises;
		}
		if(4096 == std::abs(all[i]))
		{
			++full;
		}
	}
	EXPECT_EQ(44191u, all.size()); // 59 x 749
	EXPECT_EQ(100, rises);
	EXPECT_GT(full, 44000);
}

TEST_F(TimerFixture, BeepPitchRiseStaysInsideSixteenBits)
{
	// A low pitch leaves a large phase; the next call at a high pitch must start inside its own period.
	timer.counters[2].reload = 60000;
	timer.MakeBeepWave(500);
	ASSERT_GT(timer.beepPhase, 2u * 44100);
	for(uint16_t reload : {2, 3, 7, 100})
	{
		timer.counters[2].reload = reload;
		for(auto s : Samples(timer.MakeBeepWave(17)))
		{
			ASSERT_LE(std::abs(s), 4096) << reload;
		}
		EXPECT_LT(timer.beepPhase, reload * 44100u);
		timer.counters[2].reload = 60000;
		timer.MakeBeepWave(300);
	}
}

TEST_F(TimerFixture, BeepBreakSwitch)
{
	TestVM vm;
	VMDebugger dbg(&vm);
	timer.debugger = &dbg;
	timer.WriteIOByte(0x60, 0x00);
	timer.WriteIOByte(0x60, 0x04);
	EXPECT_FALSE(vm.DebugBreakRequested());
	timer.breakOnBeep = true;
	timer.WriteIOByte(0x60, 0x04); // already on: no break
	EXPECT_FALSE(vm.DebugBreakRequested());
	timer.WriteIOByte(0x60, 0x00);
	timer.WriteIOByte(0x60, 0x04);
	EXPECT_TRUE(vm.DebugBreakRequested());
	EXPECT_EQ("Beep On", dbg.stopReason);
}

TEST_F(TimerFixture, StateRecord)
{
	timer.lastTickTime = 0x0102030405060708;
	auto &c = timer.counters[1];
	c.mode = 0;
	c.ctrl = 0x30;
	c.count = 0x1234;
	c.reload = 0x5678;
	c.latchValue = 0x9ABC;
	c.rate = 1;
	c.output = true;
	c.counting = true;
	c.latched = false;
	c.BCD = true;
	c.accessMode = 3;
	c.lowByteNext = false;
	timer.TM1Enable = true;
	timer.TM0Latch = true;
	timer.memoryBuzzer = true;
	timer.beepPhase = 0xA1B2C3D4;

	std::vector<unsigned char> payload;
	timer.SaveDeviceState(payload, "");
	ASSERT_EQ(186u, payload.size());
	EXPECT_EQ((std::vector<unsigned char>{8, 7, 6, 5, 4, 3, 2, 1}), std::vector<unsigned char>(payload.begin(), payload.begin() + 8));
	const std::vector<unsigned char> rec1 = {0, 0, 0x30, 0, 0x34, 0x12, 0x78, 0x56, 0xBC, 0x9A, 1, 0, 1, 1, 0, 1, 3, 0, 0, 0, 0};
	EXPECT_EQ(rec1, std::vector<unsigned char>(payload.begin() + 29, payload.begin() + 50));
	const std::vector<unsigned char> tail = {0, 1, 1, 0, 1, 1, 0xD4, 0xC3, 0xB2, 0xA1};
	EXPECT_EQ(tail, std::vector<unsigned char>(payload.begin() + 176, payload.end()));

	auto record = timer.SaveState("");
	TownsTimer other(nullptr, &pic);
	ASSERT_TRUE(other.LoadState(record, ""));
	EXPECT_EQ(record, other.SaveState(""));

	// An access mode outside 1-3 is refused before anything changes.
	auto bad = record;
	bad[56 + 8 + 16] = 0x07; // record 0's access mode
	bad[56 + 0] = 0x99;      // and a different last tick time
	EXPECT_FALSE(other.LoadState(bad, ""));
	EXPECT_EQ(record, other.SaveState(""));
	bad = record;
	bad.resize(bad.size() - 1);
	EXPECT_FALSE(other.LoadState(bad, ""));
	EXPECT_EQ(record, other.SaveState(""));
}
