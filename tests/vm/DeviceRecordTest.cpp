// Every device answers its record version and round-trips the record of a fresh machine (the
// stand-ins among them have empty records; the real devices have their own tests as well).
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "vm/FMTownsTemplate.h"

TEST(DeviceRecords, VersionAndFreshRecordRoundTrip)
{
	auto towns = std::make_unique<FMTownsWithMediumFidelityCPU>();
	struct Case
	{
		Device *dev;
		const char *name;
		uint32_t version;
	};
	const Case cases[] = {
	    {&towns->fmt3631, "FMT3631", 2},   {&towns->sprite, "SPRITE", 3},
	    {&towns->sound, "SOUND", 2},
	    {&towns->gameport, "GAMEPORT", 1}, {&towns->keyboard, "KEYBOARD", 0}, {&towns->serialport, "RS232C", 0},
	    {&towns->highResPcm, "HighResPCM", 0}, {&towns->midi, "MIDI", 0},  {&towns->rex3586, "REX3586", 0},
	};
	for(auto &c : cases)
	{
		EXPECT_STREQ(c.name, c.dev->GetName());
		EXPECT_EQ(c.version, c.dev->StateVersion()) << c.name;
		const auto record = c.dev->SaveState("");
		ASSERT_FALSE(record.empty()) << c.name;
		EXPECT_EQ(0, std::string(c.name).compare((const char *)record.data())) << c.name;
		EXPECT_TRUE(c.dev->LoadState(record, "")) << c.name;
		EXPECT_EQ(record, c.dev->SaveState("")) << c.name;
	}
}
