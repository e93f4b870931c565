// CD-DA through the session: a guest ROM of our own (tests/guest/cd_read.asm) plays the tone
// track of the CD image fixture while frames run on one thread and the host drains the audio
// ring and mounts the disc again on another.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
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

namespace
{
std::vector<std::string> cdLogs;
void OnCdLog(void *, int32_t level, const char *, const char *message)
{
	cdLogs.push_back(std::to_string(level) + " " + message);
}
} // namespace

// The data file of the disc goes while the guest (tests/guest/cd_read.asm) reads it: frames run
// on, and the host's log gets one error line naming the file. A disc whose first track the drive
// cannot read data from mounts with a warning line.
TEST(CdReadFailure, TheMachineRunsOnAndTheLogNamesTheFile)
{
	const CdDiscFixture &fx = CdDisc();
	ASSERT_TRUE(fx.ok);
	ScratchDir roms("cdfail");
	WriteRomSet(roms.Str());
	WriteBytes(roms.Sub("FMT_SYS.ROM"), LoadGuestProgram("cd_read"));
	const std::string bin = roms.Sub("lost.bin"), cue = roms.Sub("lost.cue");
	WriteBytes(bin, std::vector<uint8_t>(fx.bin.begin(), fx.bin.end()));
	const std::string sheet = "FILE \"lost.bin\" BINARY\nTRACK 01 MODE1/2352\nINDEX 01 00:00:00\n";
	WriteBytes(cue, std::vector<uint8_t>(sheet.begin(), sheet.end()));
	cdLogs.clear();
	const CoreHostLink link{nullptr, OnCdLog, nullptr};
	std::unique_ptr<QuorlanSession, void (*)(QuorlanSession *)> s(
	    CreateSession({.systemDir = roms.Str(), .media = "{\"cd0\":\"" + cue + "\"}"}, &link), QuorlanSession::Destroy);
	ASSERT_EQ(0, QuorlanSession::Start(s.get())) << s->lastError;
	std::remove(bin.c_str());
	for (int i = 0; i < 120; ++i)
	{
		ASSERT_EQ(0, QuorlanSession::StepFrame(s.get())) << i << ": " << s->lastError;
	}
	EXPECT_FALSE(s->machine->IsAborted()) << s->machine->abortReason;
	int errors = 0;
	for (const std::string &line : cdLogs)
	{
		errors += (0 == line.rfind("3 ", 0) && std::string::npos != line.find(bin));
	}
	EXPECT_LE(1, errors);

	const std::string mode2 = roms.Sub("mode2.cue");
	std::filesystem::copy_file(fx.binPath, roms.Sub("mode2.bin"));
	const std::string local = "FILE \"mode2.bin\" BINARY\nTRACK 01 MODE2/2352\nINDEX 01 00:00:00\n";
	WriteBytes(mode2, std::vector<uint8_t>(local.begin(), local.end()));
	cdLogs.clear();
	ASSERT_EQ(0, QuorlanSession::Mount(s.get(), "cd0", mode2.c_str(), 1)) << s->lastError;
	ASSERT_EQ(1u, cdLogs.size());
	EXPECT_EQ(0u, cdLogs[0].rfind("2 cd0: the first track of " + mode2, 0)) << cdLogs[0];
}
