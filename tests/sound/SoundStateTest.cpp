// The sound device's state record with the YM2612 inside: a note saved mid-way plays on in a
// fresh machine; older versions load; short records and fields beyond their width are refused.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>

#include "FMRig.h"
#include "foundation/util/FileUtil.h"
#include "vm/FMTownsTemplate.h"

using namespace fm_rig;

namespace
{
// Device header (name, version, common words) and the sound device's four u32 registers.
constexpr size_t kYM2612Offset = 56 + 16;
// 500 bytes: 36 of channel fields, four operators of 113, then 12 more. The two offsets below
// count from the start of the YM2612 record.
constexpr size_t kChannelBytes = 36 + 4 * 113 + 12;
constexpr size_t kSpecialOffset = 21 + 6 * kChannelBytes;
constexpr size_t kPart1RegsOffset = kSpecialOffset + 48 + 256;

// Puts the machine into a state worth saving: a sounding note, timers part-way and settings away
// from zero. Records that should load go into a second machine, so a match cannot be left-over
// state.
struct SoundState : public ::testing::Test
{
	std::unique_ptr<FMTownsWithMediumFidelityCPU> towns = std::make_unique<FMTownsWithMediumFidelityCPU>();
	// Refers into *towns, so towns must stay declared before it and keep the same object.
	TownsSound &sound = towns->sound;

	SoundState()
	{
		towns->ResetDevice();
		// Through the ports: channel 1 playing operator 4, timers A and B running.
		auto reg = [this](unsigned int part, unsigned int r, unsigned int v) {
			towns->io.WritePortByte(0 == part ? 0x4D8 : 0x4DC, r);
			towns->io.WritePortByte(0 == part ? 0x4DA : 0x4DE, v);
		};
		towns->io.WritePortByte(0x4D5, 0x02);
		towns->io.WritePortByte(0x4EC, 0x40);
		reg(0, 0xB0, 0x3F); // feedback 7, algorithm 7
		reg(0, 0xB4, 0xC0);
		for(unsigned int s = 0; s < 4; ++s)
		{
			// MUL runs from 1 to 4, so operators restored in the wrong order would differ.
			reg(0, 0x30 + kSlotOffset[s], 0x01 + s);
			reg(0, 0x50 + kSlotOffset[s], 0x1F);
			reg(0, 0x80 + kSlotOffset[s], 0x0F);
		}
		// High byte first: the chip takes block and F-number together at the A0h write, here block
		// 4 and 40Eh = 1038.
		reg(0, 0xA4, 0x24);
		reg(0, 0xA0, 0x0E);
		reg(0, 0x28, 0xF0);
		reg(1, 0xB6, 0x80); // a part-1 register
		reg(0, 0x24, 0x80);
		reg(0, 0x26, 0x40);
		reg(0, 0x27, 0x0F);
		// Half a millisecond passes between the calls, well inside timer A's (1024 - 512) x 18 us
		// = 9.2 ms, so the counters are saved part-way.
		sound.UpdateTimersAndIRQ(1000);
		sound.UpdateTimersAndIRQ(500000);
		std::vector<uint32_t> buf(300);
		sound.ym2612.GenerateSamples(buf.data(), 300, 0);
	}
	// Advances the chip it reads, so compare stored state first and ask both chips for the same
	// count.
	std::vector<uint32_t> Samples(TownsSound &s, unsigned int n)
	{
		std::vector<uint32_t> buf(n);
		s.ym2612.GenerateSamples(buf.data(), n, 0);
		return buf;
	}
};

// Low byte first, as in the record: 100h becomes 00 01 00 00. The four bytes must already exist.
void Put32(std::vector<unsigned char> &rec, size_t at, uint32_t v)
{
	for(int i = 0; i < 4; ++i)
	{
		rec[at + i] = static_cast<unsigned char>(v >> (8 * i));
	}
}
} // namespace

TEST_F(SoundState, SavedMidNotePlaysOnInAFreshMachine)
{
	const auto record = sound.SaveState("");
	// The YM2612 record, then the RF5C68's: wave RAM with its size word, 8 channels, chip registers.
	ASSERT_EQ(kYM2612Offset + 3607 + 4 + 65536 + 8 * 16 + 19, record.size());
	auto fresh = std::make_unique<FMTownsWithMediumFidelityCPU>();
	fresh->ResetDevice();
	ASSERT_TRUE(fresh->sound.LoadState(record, ""));
	EXPECT_EQ(record, fresh->sound.SaveState(""));
	EXPECT_EQ(0, std::memcmp(sound.ym2612.regSet, fresh->sound.ym2612.regSet, sizeof(sound.ym2612.regSet)));
	EXPECT_EQ(0x80, fresh->sound.ym2612.regSet[1][0xB6]);
	EXPECT_EQ(sound.ym2612.timerCounter[0], fresh->sound.ym2612.timerCounter[0]);
	EXPECT_EQ(sound.ym2612.timerCounter[1], fresh->sound.ym2612.timerCounter[1]);
	EXPECT_EQ(0x02u, fresh->sound.mute);
	EXPECT_EQ(0x40u, fresh->sound.audio);
	const auto a = Samples(sound, 2000), b = Samples(fresh->sound, 2000);
	EXPECT_EQ(a, b);
	// Two silent chips would match as well, so one sample must be nonzero.
	EXPECT_NE(0u, a[100]);
}

TEST_F(SoundState, OlderVersionsLoad)
{
	auto record = sound.SaveState("");
	// Version 1: no audio register; version 0 also without part 1's register copy.
	std::vector<unsigned char> v1(record.begin() + 56, record.end());
	// Removes the second register, audio. The header is already gone because LoadDeviceState is
	// given the version as an argument.
	v1.erase(v1.begin() + 4, v1.begin() + 8);
	auto fresh = std::make_unique<FMTownsWithMediumFidelityCPU>();
	StateCursor c1(v1);
	ASSERT_TRUE(fresh->sound.LoadDeviceState(c1, "", 1));
	EXPECT_EQ(0x40u, fresh->sound.audio);
	EXPECT_EQ(0u, c1.Remaining());

	std::vector<unsigned char> v0 = v1;
	const size_t part1 = kPart1RegsOffset + 12; // inside v1: after the three remaining registers
	v0.erase(v0.begin() + static_cast<std::ptrdiff_t>(part1), v0.begin() + static_cast<std::ptrdiff_t>(part1 + 256));
	auto older = std::make_unique<FMTownsWithMediumFidelityCPU>();
	StateCursor c0(v0);
	ASSERT_TRUE(older->sound.LoadDeviceState(c0, "", 0));
	EXPECT_EQ(0u, c0.Remaining());
	// The saved machine has 80h here. Without the copy it reads 0, yet the samples below match,
	// since sounding state is stored apart from it.
	EXPECT_EQ(0, older->sound.ym2612.regSet[1][0xB6]);
	EXPECT_EQ(sound.ym2612.timerCounter[0], older->sound.ym2612.timerCounter[0]);
	EXPECT_EQ(Samples(sound, 500), Samples(older->sound, 500));
}

TEST_F(SoundState, ShortRecordsAndOutOfRangeFieldsAreRefused)
{
	const auto good = sound.SaveState("");
	const size_t ym = kYM2612Offset, ch1 = ym + 21, op1 = ch1 + 36, ch3 = ym + 21 + 2 * kChannelBytes;
	struct Case
	{
		const char *field;
		size_t at;
		// The smallest value refused; one less must still load.
		uint32_t value;
	};
	// Adding 113 or 3 x 113 reaches operators 2 and 4, and ch3 a later channel, so a check
	// covering only the first of each would fail.
	const Case cases[] = {
	    {"address 0", 56 + 8, 0x100},       {"LFO frequency", ym + 1, 8}, {"block", ch1 + 4, 8},
	    {"FB", ch1 + 8, 8},                  {"algorithm", ch1 + 12, 8},   {"AMS", ch1 + 24, 4},
	    {"PMS", ch3 + 28, 8},                {"DT", op1 + 0, 8},           {"MUL", op1 + 4, 16},
	    {"TL", op1 + 113 + 8, 128},          {"KS", op1 + 12, 4},          {"AR", op1 + 16, 32},
	    {"DR", op1 + 24, 32},                {"SR", op1 + 28, 32},         {"SL", op1 + 32, 16},
	    {"RR", op1 + 3 * 113 + 36, 16},      {"segment level", op1 + 72, 9601},
	    {"release start level", op1 + 105, 9601}, {"last level", op1 + 109, 9601},
	    {"special block", ym + kSpecialOffset + 12, 8},
	};
	for(const auto &c : cases)
	{
		auto bad = good;
		Put32(bad, c.at, c.value - 1);
		auto fresh = std::make_unique<FMTownsWithMediumFidelityCPU>();
		EXPECT_TRUE(fresh->sound.LoadState(bad, "")) << c.field << " at its largest";
		Put32(bad, c.at, c.value);
		const auto before = sound.SaveState("");
		EXPECT_FALSE(sound.LoadState(bad, "")) << c.field;
		EXPECT_EQ(before, sound.SaveState("")) << c.field;
	}
	// The cuts fall at the RF5C68's last byte, in its wave RAM (147 bytes follow that, so 153 of
	// it are lost), in the YM2612's first 21 bytes, and after the first device register.
	for(size_t cut : {good.size() - 1, good.size() - 300, ym + 10, size_t(60)})
	{
		const std::vector<unsigned char> shortRecord(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(cut));
		EXPECT_FALSE(sound.LoadState(shortRecord, "")) << cut;
		EXPECT_EQ(good, sound.SaveState(""));
	}
}

TEST_F(SoundState, MachineLoadRollsBackOnARefusedSoundRecord)
{
	const std::string path = testing::TempDir() + "sound_state_" + std::to_string(getpid()) + ".bin";
	ASSERT_TRUE(towns->SaveMachineState(path));
	auto file = ReadBinaryFile(path);
	std::filesystem::remove(path);
	const std::string name("SOUND");
	const auto it = std::search(file.begin(), file.end(), name.begin(), name.end() + 1);
	ASSERT_NE(file.end(), it);
	// The algorithm is 12 bytes into channel 1's fields and ends at 7, so the load fails inside
	// the sound record.
	Put32(file, static_cast<size_t>(it - file.begin()) + kYM2612Offset + 21 + 12, 9); // algorithm 9

	auto other = std::make_unique<FMTownsWithMediumFidelityCPU>();
	other->ResetDevice();
	// Stands for state outside the sound device: a time kept from the refused file would replace
	// it.
	other->townsTime = 777;
	const auto before = other->sound.SaveState("");
	ASSERT_TRUE(WriteBinaryFile(path, file.size(), file.data()));
	EXPECT_FALSE(other->LoadMachineState(path));
	std::filesystem::remove(path);
	EXPECT_EQ(777, other->townsTime);
	EXPECT_EQ(before, other->sound.SaveState(""));
	EXPECT_FALSE(other->IsAborted());
}
