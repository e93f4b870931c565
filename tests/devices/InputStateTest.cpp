// State records of the keyboard and the game ports: known bytes, round trips, and refused records
// that leave the device as it was.
#include <gtest/gtest.h>

#include <vector>

#include "devices/InputMachine.h"

namespace
{
// The common header before a device's own fields: name, version, 16, common word, schedule time.
constexpr size_t HEADER = 32 + 4 + 4 + 8 + 8;

std::vector<unsigned char> Fields(const std::vector<unsigned char> &record)
{
	return std::vector<unsigned char>(record.begin() + HEADER, record.end());
}
std::vector<unsigned char> WithFields(std::vector<unsigned char> record, const std::vector<unsigned char> &fields)
{
	record.resize(HEADER);
	record.insert(record.end(), fields.begin(), fields.end());
	return record;
}
} // namespace

TEST_F(InputMachine, KeyboardStateRecord)
{
	auto &kb = towns->keyboard;
	kb.intEnabled = true;
	kb.bootKeyCode = BOOT_KEYCOMB_DEBUG;
	kb.bootKeyIndex = 5;
	kb.lastCommand = 0xA1;
	const auto record = kb.SaveState("");
	EXPECT_EQ((std::vector<unsigned char>{0x01, 0x00, 0x0C, 0, 0, 0, 0x05, 0, 0, 0, 0xA1, 0, 0, 0}), Fields(record));

	auto other = std::make_unique<FMTownsWithMediumFidelityCPU>();
	testing::internal::CaptureStdout();
	EXPECT_TRUE(other->keyboard.LoadState(record, ""));
	EXPECT_EQ(record, other->keyboard.SaveState(""));

	// Truncated, or a last command that is no byte: refused, nothing changed.
	auto bigCommand = Fields(record);
	bigCommand[11] = 1;
	for(auto &bad : {std::vector<unsigned char>(record.begin(), record.end() - 1), WithFields(record, bigCommand)})
	{
		EXPECT_FALSE(other->keyboard.LoadState(bad, ""));
		EXPECT_EQ(record, other->keyboard.SaveState(""));
	}
	testing::internal::GetCapturedStdout();
}

TEST_F(InputMachine, GamePortStateRecord)
{
	auto &gp = towns->gameport;
	gp.port[0] = TownsGamePort::Port{};
	gp.port[0].kind = TownsGamePort::KIND_CYBERSTICK;
	gp.port[0].phase = 7;
	gp.port[0].COM = true;
	gp.port[0].triggerOutputs = 2;
	gp.port[0].lastReadTime = 0x0102;
	gp.port[0].stepTime = 0x0304;
	gp.port[1].phase = 2;
	gp.port[1].lastReadTime = 5;
	gp.port[1].stepTime = 6;
	const auto record = gp.SaveState("");
	const std::vector<unsigned char> fields = {
	    3, 0, 0, 0, 7, 0, 0, 0, 1, 2, 0, 0x02, 0x01, 0, 0, 0, 0, 0, 0, 0x04, 0x03, 0, 0, 0, 0, 0, 0,
	    1, 0, 0, 0, 2, 0, 0, 0, 0, 3, 0, 5,    0,    0, 0, 0, 0, 0, 0, 6,    0,    0, 0, 0, 0, 0, 0};
	EXPECT_EQ(fields, Fields(record));

	auto other = std::make_unique<FMTownsWithMediumFidelityCPU>();
	auto &loaded = other->gameport;
	testing::internal::CaptureStdout();
	EXPECT_TRUE(loaded.LoadState(record, ""));
	EXPECT_EQ(record, loaded.SaveState(""));

	// Version 0 has no step times: they stay as they were.
	std::vector<unsigned char> v0Fields;
	for(size_t p = 0; p < 2; ++p)
	{
		const auto *f = fields.data() + p * 27;
		v0Fields.insert(v0Fields.end(), f, f + 19);
	}
	v0Fields[4] = 9; // port 0 phase
	auto v0 = WithFields(record, v0Fields);
	v0[32] = 0;
	EXPECT_TRUE(loaded.LoadState(v0, ""));
	EXPECT_EQ(9, loaded.port[0].phase);
	EXPECT_EQ(0x0304, loaded.port[0].stepTime);
	EXPECT_EQ(5, loaded.port[1].lastReadTime);
	EXPECT_TRUE(loaded.LoadState(record, ""));

	// Truncated, a negative kind or phase, trigger outputs beyond the two lines, a time before power-on.
	std::vector<std::vector<unsigned char>> bad = {std::vector<unsigned char>(record.begin(), record.end() - 1)};
	for(size_t offset : {3u, 27u + 7u, 10u, 18u, 27u + 26u})
	{
		auto f = fields;
		f[offset] = 0x80;
		bad.push_back(WithFields(record, f));
	}
	for(auto &b : bad)
	{
		EXPECT_FALSE(loaded.LoadState(b, ""));
		EXPECT_EQ(record, loaded.SaveState(""));
	}
	testing::internal::GetCapturedStdout();
}
