/*
 * Drives a standalone TownsRTC through data port 70h and command port 80h, and checks its register
 * protocol, digits, hour modes and saved state. The fixture supplies both clocks: a VM time that
 * decides the busy bit and a calendar time that the digits come from. On a selected chip, an index
 * written to 70h takes effect with the next 81h.
 */
#include <gtest/gtest.h>

#include "foundation/chips/TownsRTC.h"

namespace
{
std::tm MakeTime(int year, int month, int day, int wday, int hour, int minute, int second)
{
	std::tm t{};
	t.tm_year = year - 1900;
	t.tm_mon = month - 1;
	t.tm_mday = day;
	t.tm_wday = wday;
	t.tm_hour = hour;
	t.tm_min = minute;
	t.tm_sec = second;
	return t;
}

struct RTCFixture : public ::testing::Test
{
	TownsRTC rtc{nullptr};
	int64_t vmTime = 5000; // outside the first 674 ns of a millisecond: busy bit set
	std::tm now = MakeTime(2024, 3, 17, 0, 23, 59, 48);
	int reads = 0;

	RTCFixture()
	{
		rtc.townsTimePtr = &vmTime;
		// Returns `now` as it stands at the call, so a test can change the time between reads.
		rtc.timeSource = [this]() {
			++reads;
			return now;
		};
	}
	void Command(unsigned int c) { rtc.WriteIOByte(0x80, c); }
	void Select(unsigned int index)
	{
		// The first 81h after a deselect only selects, so a second one must latch the index.
		if(0 == rtc.selected)
		{
			Command(0x81);
		}
		rtc.WriteIOByte(0x70, index);
		Command(0x81);
	}
	unsigned int Digit(unsigned int index)
	{
		Select(index);
		return rtc.ReadIOByte(0x70) & 0x7F;
	}
	// The chip must already be selected; otherwise this 81h would only select it and leave the old
	// register index in place.
	void SetHourMode(bool hour24)
	{
		rtc.WriteIOByte(0x70, 5);
		Command(0x81);
		rtc.WriteIOByte(0x70, hour24 ? 0x08 : 0x00);
		Command(0x82);
	}
};
} // namespace

TEST_F(RTCFixture, BusyBitFollowsVMTime)
{
	// Only the position within the millisecond counts: 3000500 leaves 500, below 674, so the bit
	// is clear.
	for(auto [t, expect] : {std::pair<int64_t, unsigned>{0, 0x00}, {673, 0x00}, {674, 0x80}, {999999, 0x80},
	                        {3000000, 0x00}, {3000500, 0x00}, {3000674, 0x80}})
	{
		vmTime = t;
		EXPECT_EQ(expect, rtc.ReadIOByte(0x70)) << t;
	}
	EXPECT_EQ(0, reads); // not selected: the host clock is not asked
	EXPECT_EQ(0xFFu, rtc.ReadIOByte(0x80));
}

TEST_F(RTCFixture, SelectionProtocol)
{
	rtc.WriteIOByte(0x70, 1);
	Command(0x81); // from the deselected state this only selects
	EXPECT_EQ(1u, rtc.selected);
	EXPECT_EQ(0u, rtc.registerIndex);
	EXPECT_EQ(0x88u, rtc.ReadIOByte(0x70)); // seconds ones digit of :48, busy bit
	Command(0x81);
	EXPECT_EQ(1u, rtc.registerIndex);
	EXPECT_EQ(0x84u, rtc.ReadIOByte(0x70));
	Command(0x83); // any other command with bit 7 does nothing
	EXPECT_EQ(1u, rtc.registerIndex);
	Command(0x01); // bit 7 clear deselects
	EXPECT_EQ(0u, rtc.selected);
	EXPECT_EQ(0x80u, rtc.ReadIOByte(0x70));
	// Register indexes above 12 read only the busy bit.
	Select(13);
	EXPECT_EQ(0x80u, rtc.ReadIOByte(0x70));
	// Only the two digit reads asked the clock, not the deselected one or index 13.
	EXPECT_EQ(2, reads);
}

TEST_F(RTCFixture, DigitRegisters)
{
	// The chip starts in 24-hour mode, so hour 23 reads 3, then 2 + 8 = 0Ah.
	const unsigned int expect[13] = {8, 4, 9, 5, 3, 0x0A, 0, 7, 1, 3, 0, 4, 12};
	for(unsigned int i = 0; i < 13; ++i)
	{
		EXPECT_EQ(expect[i], Digit(i)) << i;
	}
	now = MakeTime(2009, 12, 31, 4, 0, 0, 0);
	const unsigned int expectNewYearsEve[13] = {0, 0, 0, 0, 0, 0x08, 4, 1, 3, 2, 1, 9, 10};
	for(unsigned int i = 0; i < 13; ++i)
	{
		EXPECT_EQ(expectNewYearsEve[i], Digit(i)) << i;
	}
}

TEST_F(RTCFixture, HourModes)
{
	struct Case
	{
		bool hour24;
		int hour;
		unsigned int ones, tens;
	};
	// In 12-hour mode the tens digit gains 4 from noon on: 13 reads 1, 0 + 4; noon reads 2, 1 + 4;
	// midnight reads 0, 0.
	const Case cases[] = {
	    {false, 0, 0x00, 0x00}, {false, 12, 0x02, 0x05}, {false, 13, 0x01, 0x04}, {false, 11, 0x01, 0x01},
	    {false, 23, 0x01, 0x05}, {true, 23, 0x03, 0x0A}, {true, 0, 0x00, 0x08}, {true, 12, 0x02, 0x09},
	};
	for(auto &c : cases)
	{
		Command(0x81);
		SetHourMode(c.hour24);
		EXPECT_EQ(c.hour24, rtc.hour24);
		now.tm_hour = c.hour;
		EXPECT_EQ(c.ones, Digit(4)) << c.hour24 << " " << c.hour;
		EXPECT_EQ(c.tens, Digit(5)) << c.hour24 << " " << c.hour;
	}
	// 82h on any register but 5 changes nothing.
	rtc.WriteIOByte(0x70, 0);
	Command(0x81);
	rtc.WriteIOByte(0x70, 0x00);
	Command(0x82);
	EXPECT_TRUE(rtc.hour24);
}

TEST_F(RTCFixture, StateRecord)
{
	Command(0x81);
	SetHourMode(false);
	rtc.WriteIOByte(0x70, 0x0C);
	Command(0x81);
	// Left unlatched, so the record must keep this data word apart from the index 0Ch.
	rtc.WriteIOByte(0x70, 0x3F);

	std::vector<unsigned char> payload;
	rtc.SaveDeviceState(payload, "");
	EXPECT_EQ((std::vector<unsigned char>{1, 0, 0, 0, 0, 0x0C, 0, 0, 0, 0x3F, 0, 0, 0}), payload);

	auto record = rtc.SaveState("");
	TownsRTC other(nullptr);
	ASSERT_TRUE(other.LoadState(record, ""));
	EXPECT_EQ(record, other.SaveState(""));

	// A selected word other than 0 or 1 is refused; so is a short record.
	auto bad = record;
	bad[56] = 2;
	// The payload starts at 56, and its byte 9 is the data word's low byte; a partly applied load
	// would show here.
	bad[56 + 9] = 0x77;
	EXPECT_FALSE(other.LoadState(bad, ""));
	EXPECT_EQ(record, other.SaveState(""));
	bad = record;
	bad.resize(bad.size() - 1);
	EXPECT_FALSE(other.LoadState(bad, ""));
	EXPECT_EQ(record, other.SaveState(""));
}

TEST(RTC, DefaultSourceIsTheHostClock)
{
	TownsRTC rtc(nullptr);
	const std::time_t before = std::time(nullptr);
	auto t = rtc.timeSource();
	std::tm host{};
	localtime_r(&before, &host);
	// Only year and day are compared, as seconds may pass between the two readings.
	EXPECT_EQ(host.tm_year, t.tm_year);
	EXPECT_EQ(host.tm_yday, t.tm_yday);
	EXPECT_GE(t.tm_year, 124);
}
