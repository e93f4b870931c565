// The mouse-BIOS interceptor, its page walk and the TBIOS identification it uses.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "vm/FMTownsTemplate.h"

namespace
{
class BIOSHooks : public testing::Test
{
protected:
	std::unique_ptr<FMTownsWithMediumFidelityCPU> towns = std::make_unique<FMTownsWithMediumFidelityCPU>();

	void PutText(uint32_t addr, const char *text)
	{
		for(size_t i = 0; i <= std::strlen(text); ++i)
		{
			towns->memMap.StoreByte(addr + (uint32_t)i, (unsigned char)text[i]);
		}
	}
	void PutSignature(uint32_t addr, const char *t0, const char *t1, const char *t2 = "towns", const char *t3 = "tbios")
	{
		for(uint32_t i = 0; i < 32; ++i)
		{
			towns->memMap.StoreByte(addr + i, 0);
		}
		PutText(addr, t0);
		PutText(addr + 8, t1);
		PutText(addr + 16, t2);
		PutText(addr + 24, t3);
	}
	std::string CallMouseBios(unsigned int AX)
	{
		towns->cpu.state.EAX() = AX;
		testing::internal::CaptureStdout();
		towns->OnMouseBiosCall();
		return testing::internal::GetCapturedStdout();
	}
};
} // namespace

TEST_F(BIOSHooks, LinearToPhysicalThroughPageTables)
{
	auto &cpu = towns->cpu;
	cpu.state.CR[3] = 0x10000;
	towns->memMap.StoreDword(0x10000 + 1 * 4, 0x11000 | 1);  // linear 00400000h-007FFFFFh
	towns->memMap.StoreDword(0x11000 + 5 * 4, 0x200000 | 1); // page 5
	towns->memMap.StoreDword(0x11000 + 6 * 4, 0x201000);     // page 6, not present
	towns->memMap.StoreDword(0x10000 + 2 * 4, 0x12000);      // table not present

	EXPECT_EQ(0x200ABCu, towns->LinearToPhysicalForBios(0x405ABC));
	EXPECT_EQ(0u, towns->LinearToPhysicalForBios(0x406ABC));
	EXPECT_EQ(0u, towns->LinearToPhysicalForBios(0x805ABC));

	// A current entry of the CPU's translation cache wins over the tables.
	auto &entry = cpu.state.pageTranslationCache[0x405];
	entry.PTE = 0x300001;
	entry.generation = cpu.state.pageTranslationGeneration;
	EXPECT_EQ(0x300ABCu, towns->LinearToPhysicalForBios(0x405ABC));
	entry.generation = cpu.state.pageTranslationGeneration - 1;
	EXPECT_EQ(0x200ABCu, towns->LinearToPhysicalForBios(0x405ABC));
}

TEST_F(BIOSHooks, TBIOSIdentification)
{
	struct Case
	{
		const char *t0, *t1, *t2;
		uint32_t version;
		const char *text;
		uint32_t offset;
	};
	const Case cases[] = {
	    {"V31L22A", "x", "towns", 1, "TBIOS_V31L22A", 82},    {"V31L23A", "", "towns", 2, "TBIOS_V31L23A", 86},
	    {"V31L31", "90A", "towns", 3, "TBIOS_V31L31_90", 86}, {"V31L31", "91", "towns", 4, "TBIOS_V31L31_91", 0},
	    {"V31L31", "92", "towns", 5, "TBIOS_V31L31_92", 0},   {"V31L31", "93", "towns", 6, "TBIOS_V31L31_93", 0},
	    {"V31L35", "", "towns", 7, "TBIOS_V31L35", 0},        {"V31L31", "", "towns", 0, "TBIOS_UNKNOWN", 0},
	    {"V31L31", "9", "towns", 0, "TBIOS_UNKNOWN", 0},      {"V31L22A", "", "TOWNS", 0, "TBIOS_UNKNOWN", 0},
	};
	for(auto &c : cases)
	{
		PutSignature(0x30000, c.t0, c.t1, c.t2);
		const auto version = towns->DetectTBIOSVersion(0x30000);
		EXPECT_EQ(c.version, version) << c.t0 << " " << c.t1;
		EXPECT_EQ(c.text, FMTownsCommon::TBIOSVersionText(version));
		EXPECT_EQ(c.offset, FMTownsCommon::TBIOSMousePosOffset(version));
	}
	EXPECT_EQ("TBIOS_UNKNOWN", FMTownsCommon::TBIOSVersionText(99));
}

TEST_F(BIOSHooks, MouseRoutineSearch)
{
	const unsigned char pattern[22] = {0x8A, 0x6F, 0x1C, 0x8B, 0x57, 0x0C, 0x0F, 0xA4, 0xD3, 0x10, 0x88,
	                                   0x6D, 0x1D, 0x66, 0x89, 0x55, 0x18, 0x66, 0x89, 0x5D, 0x14, 0xC3};
	const uint32_t base = 0x100000;
	auto putPattern = [&](uint32_t addr) {
		for(uint32_t i = 0; i < 22; ++i)
		{
			towns->memMap.StoreByte(addr + i, pattern[i]);
		}
	};
	// Only the pattern: no BFh anywhere before it.
	putPattern(base + 0x2000);
	EXPECT_EQ(0u, towns->FindTBIOSMouseRoutine(TBIOS_V31L35, base));
	// A BFh somewhere before the pattern: the dword after the nearest one.
	towns->memMap.StoreByte(base + 0x1000, 0xBF);
	towns->memMap.StoreDword(base + 0x1001, 0x11111111);
	towns->memMap.StoreByte(base + 0x1800, 0xBF);
	towns->memMap.StoreDword(base + 0x1801, 0x22222222);
	EXPECT_EQ(0x22222222u, towns->FindTBIOSMouseRoutine(TBIOS_V31L35, base));
	// A BFh at the known distance before a pattern wins.
	towns->memMap.StoreByte(base + 0x4000, 0xBF);
	towns->memMap.StoreDword(base + 0x4001, 0x33333333);
	putPattern(base + 0x4000 + 361);
	EXPECT_EQ(0x33333333u, towns->FindTBIOSMouseRoutine(TBIOS_V31L35, base));
	EXPECT_EQ(0u, towns->FindTBIOSMouseRoutine(TBIOS_V31L31_93, base));
}

TEST_F(BIOSHooks, MouseBiosStartStopAndSpeed)
{
	auto &cpu = towns->cpu;
	// Real mode: selector 0110h is the segment at 1100h; CR3 is 0, so the walk starts at 0.
	towns->memMap.StoreDword(0, 0x11000 | 1);
	towns->memMap.StoreDword(0x11000 + 1 * 4, 0x20000 | 1);
	PutSignature(0x20100, "V31L31", "91");
	cpu.state.EDI() = 0x1200;

	EXPECT_EQ("Identified TBIOS as: TBIOS_V31L31_91\n", CallMouseBios(0x0000));
	EXPECT_EQ(0x20100u, towns->tbiosPhysicalBase);
	EXPECT_EQ((uint32_t)TBIOS_V31L31_91, towns->tbiosVersion);
	EXPECT_EQ(1, towns->mouseBiosActive);
	EXPECT_EQ(0x1200u, towns->mouseBiosWorkLinear);
	EXPECT_EQ(0x20200u, towns->mouseBiosWorkPhysical);

	cpu.state.EDX() = 0x0305;
	CallMouseBios(0x0C00);
	EXPECT_EQ(3u, towns->mouseSpeedDH);
	EXPECT_EQ(5u, towns->mouseSpeedDL);

	CallMouseBios(0x0E07);
	EXPECT_EQ(7, towns->mouseBiosSetting);
	CallMouseBios(0x0201); // only for one application
	EXPECT_EQ(7, towns->mouseBiosSetting);

	EXPECT_EQ("Mouse BIOS stopped.\n", CallMouseBios(0x0100));
	EXPECT_EQ(0, towns->mouseBiosActive);
	EXPECT_EQ(0u, towns->tbiosVersion);
	// A stop without a start says so all the same.
	EXPECT_EQ("Mouse BIOS stopped.\n", CallMouseBios(0x0100));

	// A base the page tables do not map: detection runs on physical address 0.
	towns->memMap.StoreDword(0x11000 + 1 * 4, 0);
	EXPECT_EQ("Identified TBIOS as: TBIOS_UNKNOWN\n", CallMouseBios(0x0000));
	EXPECT_EQ(0u, towns->tbiosPhysicalBase);
}

TEST_F(BIOSHooks, ApplicationBranchesOfTheMouseBios)
{
	auto &cpu = towns->cpu;
	towns->applicationId = 22;
	CallMouseBios(0x0201);
	EXPECT_EQ(0, towns->mouseBiosSetting);
	CallMouseBios(0x0200);
	EXPECT_EQ(1, towns->mouseBiosSetting);

	// Application 11: function 0Eh finds the stick, throttle and rudder variables through
	// selector 0014h (real mode: base 140h) and the page tables.
	towns->applicationId = 11;
	cpu.state.CR[3] = 0x50000;
	towns->memMap.StoreDword(0x50000, 0x51000 | 1);
	towns->memMap.StoreDword(0x51000 + 0x01 * 4, 0x300000 | 1);
	towns->memMap.StoreDword(0x51000 + 0x2A * 4, 0x400000 | 1);
	towns->memMap.StoreDword(0x140 + 0x13418, 0x1000);
	EXPECT_EQ("  StickX Physical Addr       =00300158\n"
	          "  StickY Physical Addr       =0030015A\n"
	          "  Throttle Physical Addr     =004006B6\n"
	          "  Rudder Physical Addr       =004006BA\n",
	          CallMouseBios(0x0E03));
	EXPECT_EQ(3, towns->mouseBiosSetting);
	EXPECT_EQ(0x300158u, towns->appGuestAddresses[2]);
	EXPECT_EQ(0x4006BAu, towns->appGuestAddresses[5]);
}
