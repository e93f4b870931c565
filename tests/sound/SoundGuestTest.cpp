// The FM chip's timers as a guest sees them: a system ROM of our own (tests/guest/sound_timers_rom.asm)
// counts IRQ 13 interrupts of timers A and B and the test checks the VM time they took.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <memory>

#include "common/GuestPrograms.h"
#include "common/MachineBoot.h"
#include "vm/FMTownsTemplate.h"

TEST(SoundGuest, TimerOverflowsRaiseIRQ13AtTheirPeriod)
{
	const auto sysRom = LoadGuestProgram("sound_timers_rom");
	ASSERT_EQ(262144u, sysRom.size());
	namespace fs = std::filesystem;
	const fs::path dir = fs::path(testing::TempDir()) / ("sound_timers_" + std::to_string(getpid()));
	auto towns = std::make_unique<FMTownsWithMediumFidelityCPU>();
	ASSERT_TRUE(machine_boot::PowerOnWithSystemRom(*towns, dir, sysRom, TOWNSTYPE_MX, 8 << 20));

	auto runToBreak = [&towns] {
		for(int frames = 0; frames < 120 && !towns->IsAborted(); ++frames)
		{
			towns->RunFrame();
			if(towns->DebugBreakRequested())
			{
				return true;
			}
		}
		return false;
	};
	auto word = [&towns](uint32_t addr) { return towns->memMap.FetchWord(addr); };

	// Five periods of (1024 - 924) x 18 us, each late by at most one 10 us service step.
	const int64_t start = towns->townsTime;
	ASSERT_TRUE(runToBreak()) << towns->abortReason;
	EXPECT_EQ(0x7Cu, word(0x504) & 0xFF);
	EXPECT_EQ(5u, word(0x500));
	const int64_t afterA = towns->townsTime;
	const int64_t setUp = 100000;
	EXPECT_LE(5 * 100 * 18000, afterA - start) << (afterA - start);
	EXPECT_GE(5 * (100 * 18000 + 10000) + setUp, afterA - start);

	// Then five periods of (256 - 246) x 288 us.
	ASSERT_TRUE(runToBreak()) << towns->abortReason;
	EXPECT_EQ(5u, word(0x500));
	const int64_t elapsedB = towns->townsTime - afterA;
	EXPECT_LE(5 * 10 * 288000, elapsedB);
	EXPECT_GE(5 * (10 * 288000 + 10000) + setUp, elapsedB);

	// CSM: each of three overflows queued a key-off and a key-on of channel 3 with all operators.
	auto &chip = towns->sound.ym2612;
	chip.FlushQueuedWrites();
	ASSERT_TRUE(runToBreak()) << towns->abortReason;
	EXPECT_EQ(0xAAu, word(0x506) & 0xFF);
	EXPECT_EQ(3u, word(0x500));
	ASSERT_EQ(6u, chip.queue.size());
	for(size_t i = 0; i < chip.queue.size(); ++i)
	{
		EXPECT_EQ(0x28, chip.queue[i].reg);
		EXPECT_EQ(0 == i % 2 ? 0x02 : 0xF2, chip.queue[i].value);
	}
	chip.FlushQueuedWrites();
	EXPECT_EQ(0x0Fu, chip.channels[2].keyOnBits);
	EXPECT_EQ(0x04u, chip.playingCh);

	// The stopped timers leave IRQ 13 low.
	towns->RunFrame();
	EXPECT_EQ(0, towns->pic.i8259[1].IRR & 0x20);
	EXPECT_FALSE(towns->IsAborted()) << towns->abortReason;
}
