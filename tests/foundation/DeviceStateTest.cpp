/*
 * Pins down the byte layout of a device's saved record and the records that loading refuses. Saver
 * is a small device with one number and one string; the tests save it, compare or damage the
 * bytes, and load them into a Saver again. SaveState puts a common header before the payload from
 * SaveDeviceState, and LoadDeviceState must take the fields in the order they were appended. Other
 * tests cover the encoders and the limits on loaded times.
 */
#include <gtest/gtest.h>

#include "foundation/device/Device.h"

namespace
{
class TestVM : public VMBase
{
};

class Saver : public Device
{
public:
	std::string name;
	uint32_t version;
	uint32_t value = 0;
	std::string text;
	Saver(VMBase *vm, std::string n, uint32_t ver = 2) : Device(vm), name(std::move(n)), version(ver) {}
	const char *GetName(void) const override { return name.c_str(); }
	uint32_t StateVersion(void) const override { return version; }
	void SaveDeviceState(std::vector<unsigned char> &data, std::string) const override
	{
		AppendUint32(data, value);
		AppendString(data, text);
	}
	bool LoadDeviceState(StateCursor &data, std::string, uint32_t) override
	{
		value = TakeUint32(data);
		text = TakeString(data);
		// True even when the data ran short, so refusing the cut records tested below is up to
		// LoadState.
		return true;
	}
};
} // namespace

TEST(StateRecord, HeaderLayout)
{
	TestVM vm;
	Saver d(&vm, "ABC");
	auto rec = d.SaveState("x");
	// 56 header bytes, 4 for the number and 5 for the empty string, stored as a length of 1 and
	// its NUL.
	ASSERT_EQ(56u + 4 + 5, rec.size());
	std::vector<unsigned char> header(rec.begin(), rec.begin() + 56);
	std::vector<unsigned char> expect = {0x41, 0x42, 0x43};
	expect.resize(32, 0);
	// Version 2, then a size word of 10h, equal to the 16 header bytes that follow it.
	for(auto b : {2, 0, 0, 0, 0x10, 0, 0, 0}) expect.push_back(b);
	expect.resize(48, 0);
	expect.resize(56, 0xFF);
	EXPECT_EQ(expect, header);
}

TEST(StateRecord, Encodings)
{
	std::vector<unsigned char> v;
	AppendUint16(v, 0x1234);
	AppendInt32(v, -2);
	AppendBool(v, true);
	AppendString(v, "");
	AppendByteVector(v, {});
	EXPECT_EQ((std::vector<unsigned char>{0x34, 0x12, 0xFE, 0xFF, 0xFF, 0xFF, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0}), v);

	std::vector<unsigned char> s = {6, 0, 0, 0, 0x41, 0, 0x42, 0x43, 0x44, 0, 2};
	StateCursor c(s);
	// The stored length 6 moves the cursor to 4 + 6 = 10, while the NUL inside the text is
	// dropped. Reading past the end later yields 0 and makes Ok() false.
	EXPECT_EQ("ABCD", TakeString(c));
	EXPECT_EQ(10u, (size_t)(c.ptr - s.data()));
	EXPECT_TRUE(TakeBool(c));
	EXPECT_TRUE(c.Ok());
	EXPECT_EQ(0u, TakeUint32(c));
	EXPECT_FALSE(c.Ok());
}

TEST(StateRecord, RoundTripAndRefusals)
{
	TestVM vm;
	// The longest name that fits: the 32-byte field needs its last byte, index 31, for the NUL.
	Saver a(&vm, "DEVICE31CHARACTERSLONGXXXXXXXXX");
	ASSERT_EQ(31u, a.name.size());
	a.value = 0xCAFEBABE;
	a.text = "hello";
	a.scheduleTime = 12345;
	auto rec = a.SaveState("");
	ASSERT_EQ(0, rec[31]);

	Saver b(&vm, a.name);
	EXPECT_TRUE(b.LoadState(rec, ""));
	EXPECT_EQ(0xCAFEBABEu, b.value);
	EXPECT_EQ("hello", b.text);
	EXPECT_EQ(12345, b.scheduleTime);
	EXPECT_EQ(rec, b.SaveState(""));

	// Another device's record, or a prefix of the name, is refused.
	Saver c(&vm, a.name.substr(0, 30));
	EXPECT_FALSE(c.LoadState(rec, ""));

	// Every truncation is refused without reading past the end.
	for(size_t len = 0; len < rec.size(); ++len)
	{
		std::vector<unsigned char> cut(rec.begin(), rec.begin() + len);
		EXPECT_FALSE(b.LoadState(cut, "")) << len;
	}
	// A name field without a NUL, a bad size word, an unsaveable version.
	auto noNul = rec;
	for(int i = 0; i < 32; ++i) noNul[i] = 'X';
	EXPECT_FALSE(b.LoadState(noNul, ""));
	auto badSize = rec;
	// Byte 36 is the low byte of the size word, 16 in a good record.
	badSize[36] = 17;
	EXPECT_FALSE(b.LoadState(badSize, ""));
	Saver none(&vm, "NONE", 0xFFFFFFFF);
	EXPECT_FALSE(none.LoadState(none.SaveState(""), ""));
}

TEST(StateRecord, LongNameGivesEmptyRecord)
{
	TestVM vm;
	Saver d(&vm, std::string(32, 'N'));
	testing::internal::CaptureStdout();
	auto rec = d.SaveState("");
	EXPECT_EQ("Device Name exceeds 31 letters.\n", testing::internal::GetCapturedStdout());
	EXPECT_TRUE(rec.empty());
}

// A loaded time counts from the loaded machine's VM time up to 10 s after it; the extremes of the
// 64-bit range are refused without overflow; the "no schedule" value passes where it is allowed.
TEST(StateRecord, LoadedTimesLieWithinTenSecondsOfTheMachinesTime)
{
	// Times are in nanoseconds. The upper limit is inclusive: T + TEN_S passes and one more fails.
	constexpr int64_t T = 123456789, TEN_S = 10000000000;
	const struct
	{
		int64_t time, machine;
		bool ok;
	} cases[] = {
	    {T, T, true},
	    {T + TEN_S, T, true},
	    {T + TEN_S + 1, T, false},
	    {T - 1, T, false},
	    {-1, T, false},
	    {INT64_MIN, T, false},
	    {INT64_MAX, T, false},
	    {INT64_MAX, INT64_MAX, true},
	    {INT64_MAX, INT64_MAX - TEN_S - 1, false},
	};
	for(const auto &c : cases)
	{
		EXPECT_EQ(c.ok, LoadedTimeOk(c.time, c.machine)) << c.time << " at " << c.machine;
	}
	// The third argument is the one value accepted outside the range; -2 differs from it and is
	// refused.
	EXPECT_TRUE(LoadedScheduleOk(-1, T, -1));
	EXPECT_FALSE(LoadedScheduleOk(-2, T, -1));
	EXPECT_TRUE(LoadedScheduleOk(T + 1, T, -1));
}
