// A guest program reads the clock through the machine's port map.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "common/GuestPrograms.h"
#include "vm/FMTownsTemplate.h"

TEST(RTCOnMachine, GuestReadsDigitsInBothHourModes)
{
	auto towns = std::make_unique<FMTownsWithMediumFidelityCPU>();
	towns->ResetDevice();
	// A fixed time keeps the digits steady while the guest reads them one after another.
	towns->rtc.timeSource = []() {
		std::tm t{};
		t.tm_year = 2024 - 1900;
		t.tm_mon = 10; // November
		t.tm_mday = 5;
		t.tm_wday = 2;
		t.tm_hour = 19;
		t.tm_min = 7;
		t.tm_sec = 31;
		return t;
	};
	auto prog = LoadGuestProgram("chips_rtc");
	ASSERT_FALSE(prog.empty());
	auto &ram = towns->physMem.state.mainRam;
	std::copy(prog.begin(), prog.end(), ram.begin() + 0x1000);
	// Segment 0100h times 16 is 1000h, where the program was just copied.
	towns->cpu.LoadSegmentSelector(towns->cpu.state.CS(), 0x0100, towns->memMap);
	towns->cpu.state.EIP = 0;
	// The guest's finished mark at 51Ah lies just past its two blocks of 13 digits.
	for(int frame = 0; frame < 4 && 0xAA != ram[0x51A]; ++frame)
	{
		towns->RunFrame();
	}
	ASSERT_EQ(0xAA, ram[0x51A]);
	// The hour mode shows in the fifth and sixth digits: hour 19 reads 9, 1 + 8 here and 7, 0 + 4
	// below.
	const std::vector<unsigned char> hour24 = {1, 3, 7, 0, 9, 0x09, 2, 5, 0, 1, 1, 4, 12};
	const std::vector<unsigned char> hour12 = {1, 3, 7, 0, 7, 0x04, 2, 5, 0, 1, 1, 4, 12};
	EXPECT_EQ(hour24, std::vector<unsigned char>(ram.begin() + 0x500, ram.begin() + 0x50D));
	EXPECT_EQ(hour12, std::vector<unsigned char>(ram.begin() + 0x50D, ram.begin() + 0x51A));
	EXPECT_FALSE(towns->rtc.hour24);
	EXPECT_EQ(0u, towns->rtc.selected);
}
