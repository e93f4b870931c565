// The sound device's PCM-side ports: the interrupt reason, mask and status, the shared IRQ 13, the
// sampling input reading the mixer's monitor level, and PCM records refused on load.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <memory>

#include "foundation/util/FileUtil.h"
#include "vm/FMTownsTemplate.h"

namespace
{
struct SoundPorts : public ::testing::Test
{
	std::unique_ptr<FMTownsWithMediumFidelityCPU> towns = std::make_unique<FMTownsWithMediumFidelityCPU>();
	TownsSound &sound = towns->sound;
	SoundPorts() { towns->ResetDevice(); }
	unsigned int In(unsigned int port) { return towns->io.ReadPortByte(port); }
	void Out(unsigned int port, unsigned int v) { towns->io.WritePortByte(port, v); }
	bool IRQ13(void) { return 0 != (towns->pic.i8259[1].IRR & 0x20); }
};
} // namespace

TEST_F(SoundPorts, BankStatusThroughReasonMaskAndStatusPorts)
{
	Out(0x4EA, 0x03);
	EXPECT_EQ(0x03u, In(0x4EA));
	sound.rf5c68.SetIRQBankBit(2); // bit 1
	sound.rf5c68.SetIRQBankBit(5); // bit 2: masked
	EXPECT_EQ(0x08u, In(0x4E9));
	sound.UpdateTimersAndIRQ(towns->townsTime);
	EXPECT_TRUE(IRQ13());
	EXPECT_EQ(0x08u, In(0x4E9)); // reading the reason clears nothing
	EXPECT_EQ(0x02u, In(0x4EB));
	EXPECT_EQ(0x00u, In(0x4EB));
	EXPECT_EQ(0x00u, In(0x4E9));
	// PCM registers are write-only; the chip takes them through 4F0h-4F8h.
	Out(0x4F7, 0xC3);
	Out(0x4F1, 0x5A);
	EXPECT_EQ(0xFFu, In(0x4F1));
	EXPECT_EQ(0x5A, sound.rf5c68.ch[3].PAN);
	EXPECT_EQ(1, sound.rf5c68.chipOn);
}

TEST_F(SoundPorts, SamplingInputHearsTheMonitorLevel)
{
	struct Case
	{
		int32_t level;
		unsigned int byte;
	};
	// level x gain 2 x 126 / 32768 around 128, at most 126 up; far down it reads 2.
	for(const auto &c : {Case{0, 128}, Case{1000, 135}, Case{-1000, 121}, Case{16384, 254}, Case{32767, 254}, Case{-16384, 2},
	                     Case{-32768, 2}})
	{
		sound.loopbackLevel = c.level;
		EXPECT_EQ(c.byte, In(0x4E7)) << c.level;
	}
	// 4E8h: a write arms the next sample 520 ns ahead (10,000,000 / 19,200).
	towns->townsTime = 1000000;
	Out(0x4E8, 0);
	EXPECT_EQ(0u, In(0x4E8));
	towns->townsTime += 520;
	EXPECT_EQ(1u, In(0x4E8));
	// Two reads of 4E7h within a sample period move the next sample time on twice.
	sound.nextSamplingTime = static_cast<uint64_t>(towns->townsTime);
	In(0x4E7);
	In(0x4E7);
	EXPECT_EQ(static_cast<uint64_t>(towns->townsTime) + 2 * 52083, sound.nextSamplingTime);
	EXPECT_EQ(0u, In(0x4E8));
}

TEST_F(SoundPorts, RefusedPCMRecordLeavesTheMachineAsItWas)
{
	sound.rf5c68.waveRAM[5] = 0x42;
	const auto good = sound.SaveState("");
	struct Case
	{
		const char *what;
		std::vector<unsigned char> record;
	};
	auto shortWave = good;
	const size_t rf = good.size() - (4 + 65536 + 8 * 16 + 19);
	shortWave.erase(shortWave.begin() + static_cast<std::ptrdiff_t>(rf + 4));
	shortWave[rf] = 0xFF;
	shortWave[rf + 1] = 0xFF;
	shortWave[rf + 2] = 0;
	auto badChannel = good;
	badChannel[rf + 4 + 65536 + 8 * 16 + 3] = 9;
	const Case cases[] = {{"cut short", std::vector<unsigned char>(good.begin(), good.end() - 2)},
	                      {"wave RAM of 65,535 bytes", shortWave},
	                      {"selected channel 9", badChannel}};
	auto other = std::make_unique<FMTownsWithMediumFidelityCPU>();
	other->ResetDevice();
	other->sound.rf5c68.waveRAM[7] = 0x24;
	const auto before = other->sound.SaveState("");
	for(const auto &c : cases)
	{
		EXPECT_FALSE(other->sound.LoadState(c.record, "")) << c.what;
		EXPECT_EQ(before, other->sound.SaveState("")) << c.what;
	}
	ASSERT_TRUE(other->sound.LoadState(good, ""));
	EXPECT_EQ(0x42, other->sound.rf5c68.waveRAM[5]);
}

TEST_F(SoundPorts, MachineLoadRollsBackOnAWaveRAMOfAnotherSize)
{
	const std::string path = testing::TempDir() + "pcm_state_" + std::to_string(getpid()) + ".bin";
	ASSERT_TRUE(towns->SaveMachineState(path));
	auto file = ReadBinaryFile(path);
	std::filesystem::remove(path);
	const std::string name("SOUND");
	const auto it = std::search(file.begin(), file.end(), name.begin(), name.end() + 1);
	ASSERT_NE(file.end(), it);
	// The wave RAM's size word follows the header, the four registers and the YM2612 record.
	const size_t sizeWord = static_cast<size_t>(it - file.begin()) + 56 + 16 + 3607;
	ASSERT_EQ(0x00u, file[sizeWord]);
	ASSERT_EQ(0x01u, file[sizeWord + 2]);
	file[sizeWord + 2] = 0x02; // 131,072 bytes claimed

	auto other = std::make_unique<FMTownsWithMediumFidelityCPU>();
	other->ResetDevice();
	other->townsTime = 777;
	other->sound.rf5c68.waveRAM[3] = 0x33;
	const auto before = other->sound.SaveState("");
	ASSERT_TRUE(WriteBinaryFile(path, file.size(), file.data()));
	EXPECT_FALSE(other->LoadMachineState(path));
	std::filesystem::remove(path);
	EXPECT_EQ(777, other->townsTime);
	EXPECT_EQ(before, other->sound.SaveState(""));
}
