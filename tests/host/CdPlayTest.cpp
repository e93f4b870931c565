// CD-DA through the session: a guest ROM of our own (tests/guest/cd_read.asm) plays the tone
// track of the CD image fixture while frames run on one thread and the host drains the audio
// ring and mounts the disc again on another.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include "HostTestUtil.h"
#include "common/CdFixtures.h"
#include "common/GuestPrograms.h"
#include "vm/FMTownsTemplate.h"

TEST(CdPlayThreads, MountAndPlayWhileFramesRun)
{
	const CdDiscFixture &fx = CdDisc();
	ASSERT_TRUE(fx.ok);
	ScratchDir roms("cdplay");
	WriteRomSet(roms.Str());
	std::vector<uint8_t> rom = LoadGuestProgram("cd_read");
	ASSERT_EQ(262144u, rom.size());
	for (int k = 0; k < 2; ++k)
	{
		const uint32_t a = (0 == k ? fx.audioStart : fx.sectorCount) + 150;
		rom[0x3FF00 + 3 * k] = (uint8_t)(((a / 4500) / 10) * 16 + (a / 4500) % 10);
		rom[0x3FF01 + 3 * k] = (uint8_t)((((a / 75) % 60) / 10) * 16 + ((a / 75) % 60) % 10);
		rom[0x3FF02 + 3 * k] = (uint8_t)(((a % 75) / 10) * 16 + (a % 75) % 10);
	}
	WriteBytes(roms.Sub("FMT_SYS.ROM"), rom);
	std::unique_ptr<QuorlanSession, void (*)(QuorlanSession *)> s(
	    CreateSession({.systemDir = roms.Str(), .media = "{\"cd0\":\"" + fx.cuePath + "\"}"}), QuorlanSession::Destroy);
	ASSERT_EQ(0, QuorlanSession::Start(s.get())) << s->lastError;

	std::atomic<bool> done{false};
	std::thread frames([&]() {
		for (int i = 0; i < 150; ++i)
		{
			QuorlanSession::StepFrame(s.get());
		}
		done = true;
	});
	int peak = 0;
	bool remounted = false;
	std::vector<int16_t> buf(1024);
	while (!done.load())
	{
		const int32_t n = QuorlanSession::ReadAudio(s.get(), buf.data(), 512);
		for (int32_t i = 0; i < 2 * n; ++i)
		{
			peak = std::max(peak, std::abs((int)buf[(size_t)i]));
		}
		if (!remounted && 0 < peak)
		{
			// A mount while the tone plays: it waits for any read under way.
			EXPECT_EQ(0, QuorlanSession::Mount(s.get(), "cd0", fx.cuePath.c_str(), 1)) << s->lastError;
			remounted = true;
		}
	}
	frames.join();
	EXPECT_TRUE(remounted);
	EXPECT_LT(8000, peak);
}
