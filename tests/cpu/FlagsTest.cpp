// The ALU's flag word: the routine the interpreter runs (the host's own flags on an x86-64 host)
// against the plain C++ one, for every 8-bit operand pair and for the boundary values of the wider
// sizes, with the carry and AF coming in both ways.  On other hosts both are the same routine.
#include <gtest/gtest.h>

#include <cstdio>

#include "cpu/i486DXFlags.h"

namespace
{
// Counts the mismatches of the eight operations and INC/DEC for one pair, reporting the first few.
template <unsigned int bits>
unsigned int Compare(uint32_t a, uint32_t b, uint32_t flagsIn, unsigned int &reported)
{
	unsigned int bad = 0;
	auto check = [&](const char *what, uint32_t got, uint32_t gotCell, uint32_t want, uint32_t wantCell) {
		if(got == want && gotCell == wantCell) return;
		++bad;
		if(reported++ < 5)
		{
			ADD_FAILURE() << bits << "-bit " << what << std::hex << " a=" << a << " b=" << b << " flags in " << flagsIn << ": " << got << "/" << gotCell
			              << ", want " << want << "/" << wantCell;
		}
	};
	static const char *const names[8] = {"ADD", "OR", "ADC", "SBB", "AND", "SUB", "XOR", "CMP"};
	for(unsigned int op = 0; op < 8; ++op)
	{
		uint32_t f1 = flagsIn, f2 = flagsIn, c1 = a, c2 = a;
		i486Flags::ALU<bits>(op, f1, c1, b);
		i486Flags::PortableALU<bits>(op, f2, c2, b);
		check(names[op], f1, c1, f2, c2);
	}
	uint32_t f1 = flagsIn, f2 = flagsIn, c1 = a, c2 = a;
	i486Flags::Inc<bits>(f1, c1);
	i486Flags::PortableInc<bits>(f2, c2);
	check("INC", f1, c1, f2, c2);
	f1 = f2 = flagsIn;
	c1 = c2 = a;
	i486Flags::Dec<bits>(f1, c1);
	i486Flags::PortableDec<bits>(f2, c2);
	check("DEC", f1, c1, f2, c2);
	return bad;
}
} // namespace

TEST(ALUFlags, InterpreterRoutineMatchesThePlainOne)
{
	// Flags coming in: all arithmetic flags clear, or CF and AF set among the others (ADC/SBB use
	// CF; AND/OR/XOR keep AF).
	const uint32_t flagsIn[] = {0x0002, 0x0002 | 0x08D5, 0x0013, 0x0202 | 0x0880};
	unsigned int bad = 0, reported = 0;
	for(uint32_t f : flagsIn)
	{
		for(uint32_t a = 0; a < 256; ++a)
		{
			for(uint32_t b = 0; b < 256; ++b) bad += Compare<8>(a, b, f, reported);
		}
	}
	const uint32_t edges[] = {0, 1, 2, 0x0F, 0x10, 0x7F, 0x80, 0xFF, 0x100, 0x7FFF, 0x8000, 0x8001, 0xFFFE, 0xFFFF, 0x10000, 0x12345678, 0x7FFFFFFF, 0x80000000, 0x80000001, 0xFFFFFFFE, 0xFFFFFFFF};
	for(uint32_t f : flagsIn)
	{
		for(uint32_t a : edges)
		{
			for(uint32_t b : edges)
			{
				bad += Compare<16>(a & 0xFFFF, b & 0xFFFF, f, reported);
				// The cell's bits above the width must not change the result.
				bad += Compare<16>(a | 0xABCD0000, b, f, reported);
				bad += Compare<32>(a, b, f, reported);
			}
		}
	}
	EXPECT_EQ(0u, bad);
}

// The 32-bit shifts and rotates the interpreter runs (the host's own shifts on an x86-64 host) against the
// plain C++ ones: every count, the members ROL, ROR, SHL, SHR and SAR, values whose bits run out
// at either end, flags coming in set and clear (OF and AF must stay where the i486 keeps them).
TEST(ALUFlags, ShiftRotateMatchesThePlainOne)
{
	const uint32_t values[] = {0, 1, 2, 3, 0x7F, 0x80, 0xFF, 0x8000, 0x12345678, 0x40000000, 0x7FFFFFFF, 0x80000000, 0x80000001, 0xC0000000, 0xFFFFFFFE, 0xFFFFFFFF};
	const uint32_t flagsIn[] = {0x0002, 0x0002 | 0x08D5};
	static const char *const names[8] = {"ROL", "ROR", "RCL", "RCR", "SHL", "SHR", "SAL", "SAR"};
	unsigned int bad = 0;
	for(unsigned int reg : {0u, 1u, 4u, 5u, 7u})
	{
		for(uint32_t f : flagsIn)
		{
			for(uint32_t v : values)
			{
				for(unsigned int n = 0; n < 32; ++n)
				{
					uint32_t f1 = f, f2 = f, c1 = v, c2 = v;
					i486Flags::ShiftRotate<32>(f1, reg, c1, n);
					i486Flags::PortableShiftRotate<32>(f2, reg, c2, n);
					if(f1 == f2 && c1 == c2) continue;
					if(bad++ < 5)
					{
						ADD_FAILURE() << names[reg] << std::hex << " v=" << v << " n=" << n << " flags in " << f << ": " << f1 << "/" << c1 << ", want " << f2 << "/" << c2;
					}
				}
			}
		}
	}
	EXPECT_EQ(0u, bad);
}
