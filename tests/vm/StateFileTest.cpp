// The machine state file as outside input: round trips of a running machine, cut and
// damaged files, records no device takes, and files that cannot be written.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "common/GuestPrograms.h"
#include "common/MachineBoot.h"
#include "foundation/util/FileUtil.h"
#include "vm/FMTownsTemplate.h"

namespace
{
namespace fs = std::filesystem;

// A machine started from our own system ROM (tests/guest/vm_bootrom.asm) and run for a few frames.
std::unique_ptr<FMTownsWithMediumFidelityCPU> BootedMachine(int frames)
{
	auto towns = std::make_unique<FMTownsWithMediumFidelityCPU>();
	const auto sysRom = LoadGuestProgram("vm_bootrom");
	EXPECT_EQ(262144u, sysRom.size());
	const fs::path dir = fs::path(testing::TempDir()) / ("vm2_rom_" + std::to_string(getpid()));
	EXPECT_TRUE(machine_boot::PowerOnWithSystemRom(*towns, dir, sysRom, TOWNSTYPE_MX, 4 << 20));
	towns->currentFreqMHz = 40;
	towns->fastFreqMHz = 40;
	testing::internal::CaptureStdout();
	for(int i = 0; i < frames; ++i)
	{
		towns->RunFrame();
	}
	testing::internal::GetCapturedStdout();
	EXPECT_FALSE(towns->IsAborted()) << towns->abortReason;
	return towns;
}

class StateFile : public testing::Test
{
protected:
	std::string path = testing::TempDir() + "vm2_state_" + std::to_string(getpid()) + ".bin";
	std::string path2 = testing::TempDir() + "vm2_state2_" + std::to_string(getpid()) + ".bin";

	void TearDown() override
	{
		fs::remove(path);
		fs::remove(path2);
	}
	// The machine's whole state as the saver writes it.
	std::vector<unsigned char> Image(FMTownsCommon &towns)
	{
		testing::internal::CaptureStdout();
		EXPECT_TRUE(towns.SaveMachineState(path2));
		testing::internal::GetCapturedStdout();
		return ReadBinaryFile(path2);
	}
	bool Load(FMTownsCommon &towns, const std::vector<unsigned char> &file)
	{
		EXPECT_TRUE(WriteBinaryFile(path, file.size(), file.data()));
		testing::internal::CaptureStdout();
		const bool ok = towns.LoadMachineState(path);
		testing::internal::GetCapturedStdout();
		return ok;
	}
	// Offsets of the records' length words.
	static std::vector<size_t> RecordStarts(const std::vector<unsigned char> &file)
	{
		std::vector<size_t> starts;
		for(size_t pos = 0; pos + 4 <= file.size();)
		{
			starts.push_back(pos);
			pos += 4 + (file[pos] | (file[pos + 1] << 8) | (file[pos + 2] << 16) | ((size_t)file[pos + 3] << 24));
		}
		return starts;
	}
};

void PutDword(std::vector<unsigned char> &bytes, size_t at, uint32_t value)
{
	for(int i = 0; i < 4; ++i)
	{
		bytes[at + i] = (unsigned char)(value >> (8 * i));
	}
}
} // namespace

TEST_F(StateFile, RunningMachineRoundTripsByteForByte)
{
	auto towns = BootedMachine(3);
	ASSERT_LT(0u, towns->memMap.FetchWord(0x500)); // the ROM has taken timer interrupts
	towns->io.WritePortByte(0x20, 0x01);           // and asked for a delayed reset
	const auto first = Image(*towns);

	// Into a machine of its own, then back out.
	auto other = BootedMachine(1);
	ASSERT_TRUE(Load(*other, first));
	EXPECT_EQ(first, Image(*other));
	// Into itself.
	ASSERT_TRUE(Load(*towns, first));
	EXPECT_EQ(first, Image(*towns));

	// Every loaded device is on the scheduler chain exactly when it has a time.
	for(auto dev : other->ListDevicesForLoad())
	{
		EXPECT_EQ(dev->scheduleTime != dev->noScheduleTime, 0 <= dev->prevScheduledIndex) << dev->GetName();
	}
	EXPECT_EQ(towns->townsTime + 1, static_cast<Device *>(other.get())->scheduleTime);
	EXPECT_EQ(1, other->RunScheduledTasks(other->townsTime + 1)); // the reset fires

	// The loaded machine runs on as the original does.
	other = BootedMachine(1);
	ASSERT_TRUE(Load(*other, first));
	testing::internal::CaptureStdout();
	towns->RunFrame();
	other->RunFrame();
	testing::internal::GetCapturedStdout();
	EXPECT_EQ(Image(*towns), Image(*other));
}

TEST_F(StateFile, RefusedFilesLeaveTheMachineAsItWas)
{
	auto source = BootedMachine(2);
	source->applicationId = 14;
	const auto good = Image(*source);
	const auto starts = RecordStarts(good);
	ASSERT_EQ(19u, starts.size()); // no high-resolution PCM board installed

	auto withOwnClock = [&good](uint64_t mhz) {
		auto file = good;
		const size_t freqAt = 4 + 56 + 66; // the machine's own record comes first
		for(int i = 0; i < 8; ++i)
		{
			file[freqAt + i] = (unsigned char)(mhz >> (8 * i));
		}
		return file;
	};
	auto unknownLast = good;
	{
		auto record = std::vector<unsigned char>(good.begin() + 4, good.begin() + starts[1]);
		std::copy_n("NOSUCHDEVICE", 13, record.begin());
		AppendUint32(unknownLast, (uint32_t)record.size());
		unknownLast.insert(unknownLast.end(), record.begin(), record.end());
	}
	auto hugeLength = good;
	PutDword(hugeLength, starts[5], 0xFFFFFFF0);
	auto lengthPastEnd = good;
	PutDword(lengthPastEnd, starts.back(), (uint32_t)(good.size() - starts.back()));
	auto cutRecord = good;
	cutRecord.resize(good.size() - 10);
	auto cutLengthWord = good;
	cutLengthWord.resize(starts.back() + 2);
	auto damagedMemory = good; // a record whose device refuses it, in the middle of the file
	PutDword(damagedMemory, starts[4] + 4 + 32, 99);

	struct Case
	{
		const char *what;
		std::vector<unsigned char> file;
	};
	const Case cases[] = {
	    {"record no device takes, after all the others", unknownLast},
	    {"length far beyond the file", hugeLength},
	    {"last length one byte past the end", lengthPastEnd},
	    {"last record cut short", cutRecord},
	    {"length word cut short", cutLengthWord},
	    {"record version a device refuses", damagedMemory},
	    {"clock of 0 MHz", withOwnClock(0)},
	    {"clock above the host's range", withOwnClock(67)},
	    {"clock of 2^63 MHz", withOwnClock(uint64_t(1) << 63)},
	};

	auto towns = BootedMachine(1);
	towns->Abort("CDROM", "Kept.");
	towns->highResPcm.installed = true;
	towns->midi.EnableCards(2);
	const auto before = Image(*towns);
	for(auto &c : cases)
	{
		EXPECT_FALSE(Load(*towns, c.file)) << c.what;
		EXPECT_EQ(before, Image(*towns)) << c.what;
		EXPECT_TRUE(towns->IsAborted()) << c.what;
		EXPECT_EQ("Kept.", towns->abortReason) << c.what;
		EXPECT_EQ(0u, towns->applicationId) << c.what;
		EXPECT_TRUE(towns->highResPcm.installed) << c.what;
		EXPECT_TRUE(towns->midi.cards[1].enabled && !towns->midi.cards[2].enabled) << c.what;
	}

	// The same machine takes the sound file, and the slow clock of the wait modes.
	ASSERT_TRUE(Load(*towns, withOwnClock(FMTownsCommon::SLOW_FREQ_MHZ)));
	EXPECT_EQ((uint64_t)FMTownsCommon::SLOW_FREQ_MHZ, towns->currentFreqMHz);
	ASSERT_TRUE(Load(*towns, good));
	EXPECT_FALSE(towns->IsAborted());
	EXPECT_EQ(14u, towns->applicationId);
	EXPECT_EQ(good, Image(*towns));
}

TEST_F(StateFile, OwnRecordRefusesTimesAndKeepsVolumeInRange)
{
	auto towns = std::make_unique<FMTownsWithMediumFidelityCPU>();
	towns->currentFreqMHz = 40;
	towns->fastFreqMHz = 40;
	const auto good = towns->Device::SaveState("");
	const size_t data = 56;
	auto withInt64 = [&good](size_t at, int64_t v) {
		auto record = good;
		for(int i = 0; i < 8; ++i)
		{
			record[at + i] = (unsigned char)((uint64_t)v >> (8 * i));
		}
		return record;
	};
	auto other = std::make_unique<FMTownsWithMediumFidelityCPU>();
	other->townsTime = 77;
	EXPECT_FALSE(other->Device::LoadState(withInt64(data + 0, -1), ""));                  // VM time
	EXPECT_FALSE(other->Device::LoadState(withInt64(data + 0, INT64_MAX - 5), ""));       // frame end would overflow
	EXPECT_FALSE(other->Device::LoadState(withInt64(data + 58, INT64_MAX), ""));          // clock remainder
	EXPECT_FALSE(other->Device::LoadState(withInt64(data + 58, -3), ""));
	auto fast0 = good;
	PutDword(fast0, good.size() - 12, 0); // fastFreqMHz
	EXPECT_FALSE(other->Device::LoadState(fast0, ""));
	EXPECT_EQ(77, other->townsTime);

	// Volume fields are held to the bits the ports can set.
	auto loud = good;
	loud[data + 86] = 5;                // chip 1 channel 0 enabled
	PutDword(loud, data + 86 + 3, 999); // its level
	ASSERT_TRUE(other->Device::LoadState(loud, ""));
	EXPECT_EQ(1, other->eleVol.ch[0][0].enabled);
	EXPECT_EQ(999 & 0x3F, other->eleVol.ch[0][0].level);
}

TEST_F(StateFile, SaveReportsAFileItCouldNotWrite)
{
	auto towns = std::make_unique<FMTownsWithMediumFidelityCPU>();
	testing::internal::CaptureStdout();
	EXPECT_FALSE(towns->SaveMachineState(testing::TempDir() + "vm2_no_such_dir/state.bin"));
	if(fs::exists("/dev/full"))
	{
		EXPECT_FALSE(towns->SaveMachineState("/dev/full"));
	}
	testing::internal::GetCapturedStdout();
	EXPECT_FALSE(towns->LoadMachineState(testing::TempDir())); // a directory is no state file
}

TEST_F(StateFile, TimedServiceTakesAnyLoadedTickTime)
{
	// Tick times a state file may bring: far ahead of the VM time, or near the end of the range.
	auto towns = std::make_unique<FMTownsWithMediumFidelityCPU>();
	for(int64_t tick : {std::numeric_limits<int64_t>::max() - 5, std::numeric_limits<int64_t>::max()})
	{
		towns->townsTime = 1000000;
		towns->timer.lastTickTime = tick;
		towns->midi.lastTimerTime = tick;
		towns->ServiceTimedDevices();
		EXPECT_EQ(tick, towns->timer.lastTickTime);
		EXPECT_EQ(tick, towns->midi.lastTimerTime);
	}
}
