// The mixer's FM step in a running session: a muted chip keeps generating (and keeps time) into a
// buffer that is thrown away; opening the output lets the same note be heard where it has got to.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "HostTestUtil.h"
#include "common/GuestPrograms.h"
#include "vm/FMTownsTemplate.h"

TEST(FMMix, MutedChipStillAdvancesAndIsHeardOnceOpened)
{
	// The note ROM with 4ECh bit 6 clear (tests/guest/sound_note.inc).
	ScratchDir roms("fm");
	WriteRomSet(roms.Str());
	const auto rom = LoadGuestProgram("sound_note_muted_rom");
	ASSERT_EQ(262144u, rom.size());
	WriteBytes(roms.Sub("FMT_SYS.ROM"), rom);
	std::unique_ptr<QuorlanSession, void (*)(QuorlanSession *)> s(CreateSession({.systemDir = roms.Str()}), QuorlanSession::Destroy);
	ASSERT_EQ(0, QuorlanSession::Start(s.get())) << s->lastError;

	std::vector<int16_t> buf(2 * 735 * 30);
	for(int i = 0; i < 30; ++i)
	{
		ASSERT_EQ(0, QuorlanSession::StepFrame(s.get()));
	}
	ASSERT_EQ(735 * 30, QuorlanSession::ReadAudio(s.get(), buf.data(), 735 * 30));
	EXPECT_TRUE(std::all_of(buf.begin(), buf.end(), [](int16_t v) { return 0 == v; }));

	auto &sound = s->machine->sound;
	const auto &op4 = sound.ym2612.channels[0].slots[3];
	EXPECT_EQ(1u, sound.ym2612.playingCh);
	EXPECT_TRUE(sound.ym2612.QueueEmpty());
	// The note was keyed in the first frame: its clock has run for about 29 frames of samples.
	EXPECT_GE(op4.envClock, 29u * 735 * 92879);
	EXPECT_EQ(static_cast<uint64_t>(s->machine->townsTime), sound.lastMixTime);

	sound.audio = 0x40;
	const uint64_t clockBefore = op4.envClock;
	ASSERT_EQ(0, QuorlanSession::StepFrame(s.get()));
	EXPECT_EQ(clockBefore + 735u * 92879, op4.envClock);
	ASSERT_EQ(735, QuorlanSession::ReadAudio(s.get(), buf.data(), 735));
	const int16_t peak = *std::max_element(buf.begin(), buf.begin() + 2 * 735);
	// Half a second into its slow decay (0.32 dB below the full 8,188), not started afresh.
	EXPECT_GT(peak, 7850);
	EXPECT_LT(peak, 7950);
}
