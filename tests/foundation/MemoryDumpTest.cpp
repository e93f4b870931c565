// Hex-dump lines of guest memory: address kinds and labels, partial lines, the
// Shift-JIS column and the top of the 4 GB space.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "foundation/memory/MemoryDump.h"
#include "vm/FMTownsTemplate.h"

namespace
{
class MemoryDump : public testing::Test
{
protected:
	std::unique_ptr<FMTownsWithMediumFidelityCPU> towns = std::make_unique<FMTownsWithMediumFidelityCPU>();

	void Put(uint32_t phys, const std::string &bytes)
	{
		for(size_t i = 0; i < bytes.size(); ++i)
		{
			towns->memMap.StoreByte(phys + (uint32_t)i, (unsigned char)bytes[i]);
		}
	}
	std::vector<std::string> Dump(uint32_t seg, uint32_t offset, uint32_t count, bool sjis = false)
	{
		return MakeGuestMemoryDump(towns->cpu, towns->memMap, GuestMemoryAddress{seg, offset}, count, sjis);
	}
	static std::string Blanks(size_t n) { return std::string(n, ' '); }
};
} // namespace

TEST_F(MemoryDump, PartialLinesAtBothEnds)
{
	Put(0x100E, "AB\x01\x82");
	const auto lines = Dump(GuestMemoryAddress::SEG_LINEAR, 0x100E, 4);
	ASSERT_EQ(2u, lines.size());
	EXPECT_EQ("00001000" + Blanks(14 * 3) + " 41 42|" + Blanks(14) + "AB", lines[0]);
	EXPECT_EQ("00001010 01 82" + Blanks(14 * 3) + "|" + Blanks(16), lines[1]);

	// With the Shift-JIS flag the byte of 80h or more shows itself and the line ends in two blanks.
	const auto sjis = Dump(GuestMemoryAddress::SEG_PHYSICAL, 0x1010, 2, true);
	ASSERT_EQ(1u, sjis.size());
	EXPECT_EQ("00001010 01 82" + Blanks(14 * 3) + "| \x82" + Blanks(14) + "  ", sjis[0]);

	EXPECT_TRUE(Dump(GuestMemoryAddress::SEG_LINEAR, 0x1000, 0).empty());
}

TEST_F(MemoryDump, SegmentKindsAndLabels)
{
	auto &cpu = towns->cpu;
	cpu.LoadRealModeSegment(cpu.state.DS(), 0x0100); // 1000h
	cpu.LoadRealModeSegment(cpu.state.ES(), 0x0200); // 2000h
	Put(0x1000, "D");
	Put(0x2000, "E");
	Put(0x3000, "S");
	struct Case
	{
		uint32_t seg;
		const char *line;
	};
	const Case cases[] = {
	    {0x0001001F, "DS:00000000 44"},   // register 31, DS
	    {0x0001001C, "ES:00000000 45"},   // register 28, ES
	    {0x00010022, "????:00000000 44"}, // no such register: DS, no name
	    {0x00010001, "EAX:00000000 44"},  // not a segment register: DS
	    {0x00000300, "0300:00000000 53"}, // a selector, loaded for real mode
	    {GuestMemoryAddress::SEG_PHYSICAL, "00000000 "},
	};
	for(auto &c : cases)
	{
		const auto lines = Dump(c.seg, 0, 1);
		ASSERT_EQ(1u, lines.size()) << c.line;
		EXPECT_EQ(0u, lines[0].find(c.line)) << lines[0];
	}
	// The dump reads a copy: the CPU's segment registers are untouched.
	EXPECT_EQ(0x0100u, cpu.state.DS().value);
	EXPECT_EQ(0x1000u, cpu.state.DS().baseLinearAddr);
}

TEST_F(MemoryDump, RangeEndingAtTheTopOfTheAddressSpaceDoesNotWrap)
{
	const auto lastLine = Dump(GuestMemoryAddress::SEG_LINEAR, 0xFFFFFFF8, 8);
	ASSERT_EQ(1u, lastLine.size());
	EXPECT_EQ(0u, lastLine[0].find("FFFFFFF0" + Blanks(8 * 3) + " "));

	// A count running past FFFFFFFFh stops there as well.
	const auto past = Dump(GuestMemoryAddress::SEG_PHYSICAL, 0xFFFFFFE0, 0x100);
	ASSERT_EQ(2u, past.size());
	EXPECT_EQ(0u, past[1].find("FFFFFFF0 "));
}

// The size a dump would have, worked out without making it, matches the dump made.
TEST_F(MemoryDump, TextBytesWithoutMakingTheDump)
{
	towns->cpu.LoadRealModeSegment(towns->cpu.state.DS(), 0x0100);
	const struct
	{
		uint32_t seg, offset, count;
		bool sjis;
	} cases[] = {
	    {GuestMemoryAddress::SEG_LINEAR, 0x100E, 4, false},       {GuestMemoryAddress::SEG_PHYSICAL, 0x20000, 65536, true},
	    {GuestMemoryAddress::SEG_PHYSICAL, 0x1001, 16, true},     {GuestMemoryAddress::SEG_LINEAR, 0xFFFFFFF8, 65536, false},
	    {GuestMemoryAddress::SEG_REGISTER | 31, 0x10, 40, true},  {0x0100, 0x7, 1, false},
	    {GuestMemoryAddress::SEG_LINEAR, 0x1000, 0, false},
	};
	for(const auto &c : cases)
	{
		uint64_t made = 0;
		for(const auto &line : Dump(c.seg, c.offset, c.count, c.sjis))
		{
			made += line.size() + 1;
		}
		EXPECT_EQ(made, GuestMemoryDumpTextBytes(towns->cpu, towns->memMap, GuestMemoryAddress{c.seg, c.offset}, c.count, c.sjis))
		    << std::hex << c.seg << ":" << c.offset << " " << c.count;
	}
}
