// The search for the newest TBIOS's mouse routine over memory that repeats its pattern.
#include <gtest/gtest.h>

#include <cstring>

#include "devices/InputMachine.h"

TEST_F(InputMachine, MouseRoutineSearchOverRepeatedPatterns)
{
	static const unsigned char routine[22] = {0x8A, 0x6F, 0x1C, 0x8B, 0x57, 0x0C, 0x0F, 0xA4, 0xD3, 0x10, 0x88,
	                                          0x6D, 0x1D, 0x66, 0x89, 0x55, 0x18, 0x66, 0x89, 0x5D, 0x14, 0xC3};
	const uint32_t base = 0x100000, span = 0x30000 + 400;
	for(uint32_t i = 0; i < span; i += sizeof(routine))
	{
		std::memcpy(RAM().data() + base + i, routine, sizeof(routine));
	}
	// The pattern everywhere and no BFh: nothing, after the whole range.
	EXPECT_EQ(0u, towns->FindTBIOSMouseRoutine(TBIOS_V31L35, base));

	// Two BFh bytes inside the run: the first pattern after the first one takes its dword, the
	// patterns before it have none to take.
	for(uint32_t at : {0x20001u, 0x20101u})
	{
		RAM()[base + at] = 0xBF;
		PutWord(base + at + 1, at & 0xFFFF);
		PutWord(base + at + 3, 0x1234);
	}
	EXPECT_EQ(0x12340001u, towns->FindTBIOSMouseRoutine(TBIOS_V31L35, base));
	// A pattern at one of the known distances after a BFh wins over the nearer one.
	const uint32_t k = 0x2FF00;
	RAM()[base + k] = 0xBF;
	PutWord(base + k + 1, 0x5678);
	PutWord(base + k + 3, 0x9ABC);
	std::memcpy(RAM().data() + base + k + 372, routine, sizeof(routine));
	EXPECT_EQ(0x9ABC5678u, towns->FindTBIOSMouseRoutine(TBIOS_V31L35, base));
}
