// The x87 unit as functions over its state and small operand byte arrays.
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "common/GuestPrograms.h"
#include "cpu/FloatingPointUnit.h"

namespace
{
using FPU = i486FloatingPointUnit;
constexpr double INF = std::numeric_limits<double>::infinity();
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

// Appends through numBytes, so it relies on a default-constructed OperandValue starting with
// numBytes 0. Nothing checks the length here; the longest operand passed in is ten bytes.
OperandValue Bytes(std::initializer_list<unsigned int> bytes)
{
	OperandValue m;
	for(auto b : bytes) m.byteData[m.numBytes++] = (uint8_t)b;
	return m;
}
// Lays out the 80-bit memory format by hand: the 64-bit significand in bytes 0 to 7, low byte
// first, then sign and exponent in bytes 8 and 9. Extended(0xBFFF, 0xC000000000000000) gives seven
// zero bytes, then C0h, FFh, BFh. It does not use the unit's own conversions, so it can serve as a
// reference for them.
OperandValue Extended(unsigned int signExp, uint64_t significand)
{
	OperandValue m;
	m.numBytes = 10;
	for(unsigned int i = 0; i < 8; ++i) m.byteData[i] = (uint8_t)(significand >> (8 * i));
	m.byteData[8] = (uint8_t)signExp;
	m.byteData[9] = (uint8_t)(signExp >> 8);
	return m;
}
// Takes exactly numBytes bytes, so comparing two lists checks the operand's length as well as its
// contents.
std::vector<unsigned int> ByteList(const OperandValue &m)
{
	return std::vector<unsigned int>(m.byteData, m.byteData + m.numBytes);
}
// Comparing bit patterns tells -0.0 from 0.0, which == treats as equal.
uint64_t Bits(double v)
{
	uint64_t b;
	std::memcpy(&b, &v, 8);
	return b;
}

// A switched-on unit after FNINIT holding the given values, the first one in ST(0).
FPU Unit(std::initializer_list<double> values = {})
{
	FPU fpu;
	fpu.enabled = true;
	fpu.FNINIT();
	std::vector<double> v(values);
	// Pushing runs from the last value to the first because each push becomes the new ST(0).
	// Unit({1.0, -2.5, 1e300}) pushes 1e300 into entry 7, -2.5 into entry 6 and 1.0 into entry 5,
	// leaving stackTop 5.
	for(size_t k = v.size(); 0 < k; --k) fpu.Push(v[k - 1]);
	return fpu;
}
// The mask covers C0 (0100h), C1 (0200h), C2 (0400h) and C3 (4000h). The stack top bits (3800h)
// and the exception bits are left out, so expectations need not account for them.
uint16_t Conditions(const FPU &fpu) { return fpu.statusWord & 0x4700; }
} // namespace

// stackTop counts down from 8 (empty) to 0 (full), while the status word has only three bits for
// it, at bits 11 to 13. Both 8 and 0 therefore read as TOP 0, and the test needs stackTop itself
// to tell an empty stack from a full one.
TEST(FpuUnit, StackTopAsTheGuestSeesIt)
{
	FPU fpu = Unit();
	EXPECT_EQ(0x0000, fpu.GetStatusWord());
	EXPECT_EQ(4u, fpu.FLD1());
	// One value held means stackTop 7, and 7 << 11 = 3800h.
	EXPECT_EQ(0x3800, fpu.GetStatusWord());
	for(int k = 0; k < 7; ++k) fpu.FLDZ();
	EXPECT_EQ(0x0000, fpu.GetStatusWord());
	EXPECT_EQ(0, fpu.stackTop);
	// A ninth load is lost but still costs its clocks.
	EXPECT_EQ(4u, fpu.FLD1());
	EXPECT_EQ(0, fpu.stackTop);
	// The top must still be the 0.0 of the last FLDZ; a 1.0 here would mean the ninth load had
	// overwritten a register.
	EXPECT_EQ(0.0, fpu.ST(0).value);

	FPU one = Unit({5.0});
	EXPECT_EQ(3u, one.FST_STi(0, true));
	EXPECT_EQ(8, one.stackTop);
	// Popping an already empty stack must leave stackTop at 8, since a higher value would index
	// past the registers.
	one.FST_STi(0, true);
	EXPECT_EQ(8, one.stackTop);
}

// A call on a switched-off unit reports 0 clocks and must leave the state untouched. The word
// getters answer FFFFh in that case, so the last two checks read the fields directly.
TEST(FpuUnit, SwitchedOffUnitDoesNothing)
{
	FPU fpu;
	EXPECT_EQ(0xFFFF, fpu.GetStatusWord());
	EXPECT_EQ(0xFFFF, fpu.GetControlWord());
	// FNINIT must not switch the unit on as a side effect; the status word still reads FFFFh
	// afterwards.
	fpu.FNINIT();
	EXPECT_EQ(0xFFFF, fpu.GetStatusWord());
	EXPECT_EQ(0u, fpu.FLD1());
	EXPECT_EQ(0u, fpu.FLD(FPU::MEM_INT16, Bytes({1, 0})));
	EXPECT_EQ(0u, fpu.ArithmeticST0STi(FPU::ARITH_ADD, 1));
	EXPECT_EQ(0u, fpu.FSIN());
	EXPECT_EQ(0u, fpu.FXTRACT());
	EXPECT_EQ(0u, fpu.FINCSTP());
	EXPECT_EQ(8, fpu.stackTop);
	EXPECT_EQ(0x037F, fpu.controlWord);
}

TEST(FpuUnit, ExtendedToDouble)
{
	struct Case
	{
		unsigned int signExp;
		uint64_t significand;
		double expect;
	};
	// The exponent is rebiased from 3FFFh to the double's range. 43FEh is 2^1023, the largest a
	// double can hold, and 3C00h is 2^-1023, below the smallest normal double, so it becomes zero
	// instead of a subnormal. The sign survives that flush, as the 8001h row shows.
	const Case cases[] = {
	    {0x3FFF, 0x8000000000000000ull, 1.0},
	    {0xBFFF, 0xC000000000000000ull, -1.5},
	    {0x3C00, 0xFFFFFFFFFFFFFFFFull, 0.0},
	    {0x8001, 0x8000000000000000ull, -0.0},
	    {0x43FE, 0xFFFFFFFFFFFFF800ull, std::numeric_limits<double>::max()},
	    // Exponent 43FFh is a finite value too large for a double: it overflows to infinity.
	    {0x43FF, 0x8000000000000000ull, INF},
	    {0xC3FF, 0xFFFFFFFFFFFFFFFFull, -INF},
	    {0x4400, 0x8000000000000000ull, INF},
	    {0x7FFF, 0x8000000000000000ull, INF},
	    {0xFFFF, 0x8000000000000000ull, -INF},
	    // The integer bit is ignored and the low 11 bits are dropped.
	    {0x3FFF, 0x00000000000007FFull, 1.0},
	};
	for(const auto &c : cases)
	{
		const double v = FPU::ExtendedToDouble(Extended(c.signExp, c.significand));
		// Compared as bits, or the -0.0 row would also pass with a positive zero.
		EXPECT_EQ(Bits(c.expect), Bits(v)) << std::hex << c.signExp << " " << c.significand;
	}
	// Every pattern with exponent 7FFFh and a fraction is a NaN, signalling ones included.
	for(uint64_t sig : {0xC000000000000000ull, 0x8000000000000001ull, 0x4000000000000000ull, 0xFFFFFFFFFFFFFFFFull})
	{
		// Only NaN-ness is checked, not the payload. The third pattern has its integer bit clear
		// and still counts, because the fraction below that bit is not zero.
		EXPECT_TRUE(std::isnan(FPU::ExtendedToDouble(Extended(0x7FFF, sig)))) << std::hex << sig;
	}
}

TEST(FpuUnit, DoubleToExtended)
{
	// Unlike a double, the extended format stores the leading 1 explicitly, hence 80h in byte 7. A
	// zero has that bit clear too, leaving just the sign in byte 9.
	EXPECT_EQ((std::vector<unsigned int>{0, 0, 0, 0, 0, 0, 0, 0x80, 0xFF, 0x3F}), ByteList(FPU::DoubleToExtended(1.0)));
	EXPECT_EQ((std::vector<unsigned int>{0, 0, 0, 0, 0, 0, 0, 0, 0, 0x80}), ByteList(FPU::DoubleToExtended(-0.0)));
	EXPECT_EQ((std::vector<unsigned int>{0, 0, 0, 0, 0, 0, 0, 0x80, 0xFF, 0xFF}), ByteList(FPU::DoubleToExtended(-INF)));
	// A NaN comes out as exponent 7FFFh with every significand bit set, not as a widened copy of
	// the double's fraction.
	EXPECT_EQ((std::vector<unsigned int>{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F}), ByteList(FPU::DoubleToExtended(NaN)));
	// A subnormal double becomes a normal extended value: 2^-1074 is 1.0 x 2^(3BCDh - 3FFFh).
	EXPECT_EQ(ByteList(Extended(0x3BCD, 0x8000000000000000ull)), ByteList(FPU::DoubleToExtended(std::numeric_limits<double>::denorm_min())));
	// The largest subnormal is 52 one bits just below 2^-1022. Normalised, that is exponent -1023,
	// stored as 3C00h, with the 52 ones at the top of the significand and 12 zero bits under them.
	EXPECT_EQ(ByteList(Extended(0x3C00, 0xFFFFFFFFFFFFF000ull)),
	          ByteList(FPU::DoubleToExtended(std::numeric_limits<double>::min() - std::numeric_limits<double>::denorm_min())));
}

TEST(FpuUnit, IntegerStoresByRoundingControl)
{
	struct Case
	{
		// Rounding control: 0 is nearest, 1 down, 2 up, 3 toward zero.
		unsigned int rc;
		double v;
		FPU::MemoryFormat fmt;
		std::vector<unsigned int> bytes;
	};
	// With rc 0 the halves go away from zero: 2.5 stores 3 and -2.5 stores -3 (FFFDh). 70000 is
	// 11170h, so a 16-bit store keeps 1170h. For 64 bits, NaN and values out of range store
	// 8000000000000000h.
	const Case cases[] = {
	    {0, 2.5, FPU::MEM_INT16, {0x03, 0x00}},
	    {0, -2.5, FPU::MEM_INT16, {0xFD, 0xFF}},
	    {0, 70000.0, FPU::MEM_INT16, {0x70, 0x11}}, // no saturation: the low bits
	    {3, 2.5, FPU::MEM_INT16, {0x02, 0x00}},
	    {3, -2.5, FPU::MEM_INT16, {0xFE, 0xFF}},
	    {1, -2.5, FPU::MEM_INT32, {0xFD, 0xFF, 0xFF, 0xFF}},
	    {2, 2.1, FPU::MEM_INT32, {0x03, 0x00, 0x00, 0x00}},
	    {0, NaN, FPU::MEM_INT64, {0, 0, 0, 0, 0, 0, 0, 0x80}},
	    {0, 1e19, FPU::MEM_INT64, {0, 0, 0, 0, 0, 0, 0, 0x80}},
	    {0, -1.0, FPU::MEM_INT64, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
	};
	for(const auto &c : cases)
	{
		FPU fpu = Unit({c.v});
		// Rounding control sits in bits 10 and 11, which are clear in 037Fh, so OR is enough: rc 3
		// gives 0F7Fh.
		fpu.controlWord = (uint16_t)(0x037F | (c.rc << 10));
		EXPECT_EQ(c.bytes, ByteList(fpu.StoreValue(c.fmt))) << c.v << " rc " << c.rc;
	}
	EXPECT_EQ(32u, FPU::StoreClocks(FPU::MEM_INT32, false));
	EXPECT_EQ(33u, FPU::StoreClocks(FPU::MEM_INT16, false));
}

TEST(FpuUnit, LoadsOfEveryFormat)
{
	struct Case
	{
		FPU::MemoryFormat fmt;
		OperandValue m;
		double expect;
		unsigned int clocks;
	};
	// Operand bytes are low byte first. In the BCD rows each byte holds two digits, the low nibble
	// being the lower one, and bit 7 of the tenth byte is the sign: 89 67 45 23 01 reads as
	// 123456789.
	const Case cases[] = {
	    {FPU::MEM_REAL32, Bytes({0x00, 0x00, 0xC0, 0xBF}), -1.5, 3},
	    {FPU::MEM_REAL64, Bytes({0, 0, 0, 0, 0, 0, 0x24, 0x40}), 10.0, 3},
	    {FPU::MEM_REAL80, Extended(0x4000, 0xC000000000000000ull), 3.0, 6},
	    {FPU::MEM_INT16, Bytes({0x00, 0x80}), -32768.0, 16},
	    {FPU::MEM_INT32, Bytes({0xFF, 0xFF, 0xFF, 0x7F}), 2147483647.0, 16},
	    {FPU::MEM_INT64, Bytes({0, 0, 0, 0, 0, 0, 0, 0x80}), -9223372036854775808.0, 16},
	    {FPU::MEM_BCD, Bytes({0x89, 0x67, 0x45, 0x23, 0x01, 0, 0, 0, 0, 0x80}), -123456789.0, 75},
	    // Nibbles count at face value.
	    {FPU::MEM_BCD, Bytes({0x0F, 0, 0, 0, 0, 0, 0, 0, 0, 0}), 15.0, 75},
	};
	for(const auto &c : cases)
	{
		FPU fpu = Unit();
		// Overwriting the whole status word does not move the stack, because the top is kept apart
		// in stackTop and merged in only when the word is read.
		fpu.statusWord = FPU::STATUS_C1;
		EXPECT_EQ(c.clocks, fpu.FLD(c.fmt, c.m));
		EXPECT_EQ(c.expect, fpu.ST(0).value);
		EXPECT_EQ(7, fpu.stackTop);
		// Integer and BCD loads clear C1, real loads keep it.
		const bool clearsC1 = (FPU::MEM_INT16 <= c.fmt);
		// The expectation rests on the order of MemoryFormat: the real formats must come before
		// MEM_INT16, and the integer and BCD formats from it onwards. Reordering the enum changes
		// what this checks.
		EXPECT_EQ(clearsC1 ? 0 : FPU::STATUS_C1, fpu.statusWord & FPU::STATUS_C1) << c.fmt;
	}
	FPU fpu = Unit({2.0, 3.0});
	// The source must be read before the push moves the numbering. Read afterwards, ST(1) would be
	// the old top, 2.0, instead of 3.0.
	EXPECT_EQ(4u, fpu.FLD_STi(1));
	EXPECT_EQ(3.0, fpu.ST(0).value);
	EXPECT_EQ(8u, fpu.FLDPI());
	EXPECT_EQ(M_PI, fpu.ST(0).value);
	fpu.FLDL2T();
	EXPECT_EQ(std::log2(10.0), fpu.ST(0).value);
}

TEST(FpuUnit, PackedBCDStore)
{
	FPU fpu = Unit({-1234.9});
	// The fraction is cut off even with rounding control at nearest, where an integer store would
	// give -1235. The sign goes into the last byte alone.
	EXPECT_EQ((std::vector<unsigned int>{0x34, 0x12, 0, 0, 0, 0, 0, 0, 0, 0x80}), ByteList(fpu.StoreValue(FPU::MEM_BCD)));
	// The 18 lowest digits of a larger magnitude; NaN gives 2^63.
	fpu = Unit({1234567890123456789.0});
	const OperandValue big = fpu.StoreValue(FPU::MEM_BCD);
	// The literal is not exact as a double: the nearest one is 1234567890123456768. Dropping its
	// nineteenth digit leaves 234567890123456768, which a double holds exactly.
	EXPECT_EQ(FPU::BCDToDouble(big), 234567890123456768.0);
	fpu = Unit({NaN});
	// The subtraction removes the leading 9 of 2^63, since only 18 digits fit the format:
	// 223372036854775808 remains.
	EXPECT_EQ(9223372036854775808.0 - 9000000000000000000.0, FPU::BCDToDouble(fpu.StoreValue(FPU::MEM_BCD)));
}

TEST(FpuUnit, ControlAndEnvironmentImages)
{
	FPU fpu = Unit();
	uint8_t image[FPU::MAX_IMAGE_BYTES];
	fpu.MakeEnvironmentImage(16, image);
	// The 16-bit image is seven words: control, status and tag, then four that are written as
	// zero.
	EXPECT_EQ((std::vector<uint8_t>{0x7F, 0x03, 0x00, 0x00, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0}), std::vector<uint8_t>(image, image + 14));

	// The 32-bit image widens each word to a dword and stores the stack top in the status word.
	fpu.FLD1();
	fpu.FLDZ();
	// Sets one condition bit and one exception bit so that the image, and FNCLEX further down, can
	// be seen to treat them separately.
	fpu.statusWord |= FPU::STATUS_C3 | 0x0001;
	fpu.FLDCW(0x0C7F);
	fpu.MakeEnvironmentImage(32, image);
	// Two values held put stackTop at 6, or 3000h. With C3 (4000h) and bit 0 that makes 7001h,
	// stored as 01 70. The tag word is still FFFFh, as pushing does not update it.
	EXPECT_EQ((std::vector<uint8_t>{0x7F, 0x0C, 0, 0, 0x01, 0x70, 0, 0, 0xFF, 0xFF, 0, 0}), std::vector<uint8_t>(image, image + 12));
	for(int k = 12; k < 28; ++k) EXPECT_EQ(0, image[k]);

	EXPECT_EQ(7u, fpu.FNCLEX());
	// FNCLEX drops the exception bit and keeps the condition code: 4001h becomes 4000h.
	EXPECT_EQ(FPU::STATUS_C3, fpu.statusWord);
	EXPECT_EQ(3u, fpu.FFREE(2));
	EXPECT_EQ(0xFFFF, fpu.tagWord);
	// Starting from zero makes the bits that FFREE sets visible; on a tag word of FFFFh it changes
	// nothing.
	fpu.tagWord = 0;
	fpu.FFREE(2);
	EXPECT_EQ(0x0030, fpu.tagWord);
}

TEST(FpuUnit, SaveImageRestoresValuesWordsAndStackTop)
{
	// Both layouts must restore the same state; they differ in the size of the environment in
	// front of the registers.
	for(unsigned int operandSize : {16u, 32u})
	{
		FPU fpu = Unit({1.0, -2.5, 1e300});
		fpu.statusWord = FPU::STATUS_C0;
		fpu.controlWord = 0x0B7F;
		fpu.tagWord = 0x0FFF;
		uint8_t image[FPU::MAX_IMAGE_BYTES];
		fpu.MakeSaveImage(operandSize, image);
		// The registers follow in array order: ST(0) is entry 5 here.
		const unsigned int regs = FPU::EnvironmentImageBytes(operandSize);
		// Registers take ten bytes each, so entry 5 starts 50 bytes past the environment.
		EXPECT_EQ(ByteList(FPU::DoubleToExtended(1.0)), std::vector<unsigned int>(image + regs + 50, image + regs + 60));

		// The receiving unit starts with a different value and depth, so a field that is not
		// restored shows up as a difference.
		FPU other = Unit({7.0});
		other.LoadSaveImage(operandSize, image);
		EXPECT_EQ(5, other.stackTop);
		EXPECT_EQ(FPU::STATUS_C0, other.statusWord);
		EXPECT_EQ(0x0B7F, other.controlWord);
		EXPECT_EQ(0x0FFF, other.tagWord);
		EXPECT_EQ(1.0, other.ST(0).value);
		EXPECT_EQ(-2.5, other.ST(1).value);
		EXPECT_EQ(1e300, other.ST(2).value);
		// Here the top, 5 << 11 = 2800h, joins C0 to give 2900h on both units.
		EXPECT_EQ(fpu.StatusWordWithTop(), other.StatusWordWithTop());
	}
	// TOP 0 is the empty stack unless the tag word shows register 0 in use.
	FPU empty = Unit();
	uint8_t image[FPU::MAX_IMAGE_BYTES];
	empty.MakeEnvironmentImage(16, image);
	FPU target = Unit({1.0, 2.0});
	target.LoadEnvironmentImage(16, image);
	// The saved tag word is FFFFh. Its low two bits, 11b, mark register 0 as empty, so TOP 0 is
	// taken as stackTop 8.
	EXPECT_EQ(8, target.stackTop);
	// Byte 4 is the low half of the tag word in the 16-bit layout. FCh turns the lowest pair into
	// 00b, and the same TOP 0 now means a full stack.
	image[4] = 0xFC; // register 0 valid
	target.LoadEnvironmentImage(16, image);
	EXPECT_EQ(0, target.stackTop);
	// A full stack saves register 0's tag as in use (01b: zero), so it comes back full.
	FPU full = Unit({0, 1, 2, 3, 4, 5, 6, 7});
	full.MakeEnvironmentImage(16, image);
	EXPECT_EQ(0xFFFD, image[4] | (image[5] << 8));
	target.LoadEnvironmentImage(16, image);
	EXPECT_EQ(0, target.stackTop);
}

// These two instructions move stackTop without touching the registers. From 7 the test goes to 6,
// back through 7 to 8, and then to 7 again, where the 1.0 pushed at the start is still found.
TEST(FpuUnit, IncrementAndDecrementStackTop)
{
	FPU fpu = Unit({1.0});
	EXPECT_EQ(3u, fpu.FDECSTP());
	EXPECT_EQ(6, fpu.stackTop);
	fpu.FINCSTP();
	fpu.FINCSTP();
	// TOP wraps from 7 to 0, which reads as the empty stack.
	EXPECT_EQ(8, fpu.stackTop);
	fpu.FDECSTP();
	EXPECT_EQ(7, fpu.stackTop);
	EXPECT_EQ(1.0, fpu.ST(0).value);
	// A full stack has TOP 0 just like an empty one, so decrementing wraps to 7 from here as well.
	// C1 is set beforehand to show that the instruction clears it.
	fpu.stackTop = 0;
	fpu.statusWord = FPU::STATUS_C1;
	fpu.FDECSTP();
	EXPECT_EQ(7, fpu.stackTop);
	EXPECT_EQ(0, fpu.statusWord);
}

TEST(FpuUnit, BasicArithmetic)
{
	struct Case
	{
		const char *name;
		// Returns the clocks of the instruction. The lambdas capture nothing, so they convert to
		// this plain function pointer.
		unsigned int (*run)(FPU &);
		double st0, st1;
		double expect0, expect1;
		// 6 when both operands stay, 7 when the form pops one.
		int stackTop;
		unsigned int clocks;
	};
	// ArithmeticSTiST0 takes the opcode's /digit, where 4 is ST(0) - ST(i) and 5 is ST(i) - ST(0),
	// with 6 and 7 dividing in the same two orders. With 10 and 4 on the stack, /4 writes 6 to
	// ST(1) and /5 writes -6. In the popping forms the result in ST(1) becomes ST(0).
	const Case cases[] = {
	    {"FADD ST0,ST1", [](FPU &f) { return f.ArithmeticST0STi(FPU::ARITH_ADD, 1); }, 2, 3, 5, 3, 6, 10},
	    {"FSUBR ST0,ST1", [](FPU &f) { return f.ArithmeticST0STi(FPU::ARITH_SUBR, 1); }, 2, 3, 1, 3, 6, 10},
	    {"FDIV ST0,ST1", [](FPU &f) { return f.ArithmeticST0STi(FPU::ARITH_DIV, 1); }, 3, 2, 1.5, 2, 6, 73},
	    {"FMUL ST0,ST1", [](FPU &f) { return f.ArithmeticST0STi(FPU::ARITH_MUL, 1); }, 3, 2, 6, 2, 6, 16},
	    {"DC /4 ST1:=ST0-ST1", [](FPU &f) { return f.ArithmeticSTiST0(4, 1, false); }, 10, 4, 10, 6, 6, 10},
	    {"DC /5 ST1:=ST1-ST0", [](FPU &f) { return f.ArithmeticSTiST0(5, 1, false); }, 10, 4, 10, -6, 6, 10},
	    {"DC /7 ST1:=ST1/ST0", [](FPU &f) { return f.ArithmeticSTiST0(7, 1, false); }, 4, 10, 4, 2.5, 6, 70},
	    {"FDIVRP", [](FPU &f) { return f.ArithmeticSTiST0(6, 1, true); }, 4, 10, 0.4, 0, 7, 73},
	    {"FSUBP", [](FPU &f) { return f.ArithmeticSTiST0(5, 1, true); }, 4, 10, 6, 0, 7, 10},
	    {"FMULP", [](FPU &f) { return f.ArithmeticSTiST0(1, 1, true); }, 4, 10, 40, 0, 7, 16},
	    {"FDIVP by zero", [](FPU &f) { return f.ArithmeticSTiST0(7, 1, true); }, 0, 1, INF, 0, 7, 70},
	};
	for(const auto &c : cases)
	{
		FPU fpu = Unit({c.st0, c.st1});
		// Arithmetic clears C1 and leaves the other condition bits alone, so C0 must be all that
		// remains.
		fpu.statusWord = FPU::STATUS_C1 | FPU::STATUS_C0;
		EXPECT_EQ(c.clocks, c.run(fpu)) << c.name;
		EXPECT_EQ(c.stackTop, fpu.stackTop) << c.name;
		EXPECT_EQ(c.expect0, fpu.ST(0).value) << c.name;
		// After a pop only one value is left, so expect1 is not looked at in those rows.
		if(6 == c.stackTop) { EXPECT_EQ(c.expect1, fpu.ST(1).value) << c.name; }
		EXPECT_EQ(FPU::STATUS_C0, fpu.statusWord) << c.name;
	}
	// Memory forms: integer operands cost more.
	FPU fpu = Unit({10.0});
	// Each memory form works on the result of the one before: 3 - 10 = -7, then times 2.0
	// (40000000h) is -14, then times -1 (FFFFFFFFh as a signed integer) is 14.
	EXPECT_EQ(24u, fpu.ArithmeticMemory(FPU::ARITH_SUBR, FPU::MEM_INT16, Bytes({0x03, 0x00})));
	EXPECT_EQ(-7.0, fpu.ST(0).value);
	EXPECT_EQ(14u, fpu.ArithmeticMemory(FPU::ARITH_MUL, FPU::MEM_REAL32, Bytes({0x00, 0x00, 0x00, 0x40})));
	EXPECT_EQ(-14.0, fpu.ST(0).value);
	EXPECT_EQ(25u, fpu.ArithmeticMemory(FPU::ARITH_MUL, FPU::MEM_INT32, Bytes({0xFF, 0xFF, 0xFF, 0xFF})));
	EXPECT_EQ(14.0, fpu.ST(0).value);
	// On an empty stack the spare register stands in for every ST(i).
	FPU none = Unit();
	// Both operands resolve to the spare register and so does the destination: 1.25 + 1.25 = 2.5.
	// The empty stack stays empty.
	none.spare.value = 1.25;
	none.ArithmeticST0STi(FPU::ARITH_ADD, 1);
	EXPECT_EQ(2.5, none.spare.value);
	EXPECT_EQ(8, none.stackTop);
}

TEST(FpuUnit, Comparisons)
{
	struct Case
	{
		double a, b;
		uint16_t conditions;
	};
	// Less sets C0, equal sets C3, greater sets neither. A NaN on either side is unordered and
	// sets C0, C2 and C3 together. Zeros of opposite sign are equal.
	const Case cases[] = {
	    {1.0, 2.0, FPU::STATUS_C0},
	    {2.0, 2.0, FPU::STATUS_C3},
	    {3.0, 2.0, 0},
	    {0.0, -0.0, FPU::STATUS_C3},
	    {NaN, 1.0, FPU::STATUS_C3 | FPU::STATUS_C2 | FPU::STATUS_C0},
	    {1.0, NaN, FPU::STATUS_C3 | FPU::STATUS_C2 | FPU::STATUS_C0},
	};
	for(const auto &c : cases)
	{
		FPU fpu = Unit({c.a, c.b});
		// Old C0, C2, C3 go; C1 and the low bits stay.
		fpu.statusWord = FPU::STATUS_C0 | FPU::STATUS_C1 | FPU::STATUS_C2 | FPU::STATUS_C3 | 0x00A5;
		EXPECT_EQ(4u, fpu.ArithmeticST0STi(FPU::ARITH_COM, 1));
		EXPECT_EQ(c.conditions | FPU::STATUS_C1, Conditions(fpu)) << c.a << " " << c.b;
		EXPECT_EQ(0x00A5, fpu.statusWord & 0xFF);
		EXPECT_EQ(6, fpu.stackTop);
		// The second argument is the number of values to pop. FCOM before it popped nothing, so
		// both compare the same pair and must agree.
		EXPECT_EQ(4u, fpu.FUCOM(1, 1));
		EXPECT_EQ(c.conditions | FPU::STATUS_C1, Conditions(fpu));
		EXPECT_EQ(7, fpu.stackTop);
	}
	// FICOM with 32- and 16-bit integers.
	for(auto fmt : {FPU::MEM_INT32, FPU::MEM_INT16})
	{
		FPU fpu = Unit({3.0});
		// The four bytes serve both formats, as the 16-bit one uses just the first two. In the
		// FICOMP below, all FFh bytes mean -1 either way; taken as unsigned they would exceed 3
		// and set C0.
		EXPECT_EQ(16u, fpu.ArithmeticMemory(FPU::ARITH_COM, fmt, Bytes({3, 0, 0, 0})));
		EXPECT_EQ(FPU::STATUS_C3, Conditions(fpu));
		EXPECT_EQ(16u, fpu.ArithmeticMemory(FPU::ARITH_COMP, fmt, Bytes({0xFF, 0xFF, 0xFF, 0xFF})));
		EXPECT_EQ(0, Conditions(fpu));
		EXPECT_EQ(8, fpu.stackTop);
		FPU nan = Unit({NaN});
		nan.ArithmeticMemory(FPU::ARITH_COM, fmt, Bytes({3, 0, 0, 0}));
		EXPECT_EQ(FPU::STATUS_C3 | FPU::STATUS_C2 | FPU::STATUS_C0, Conditions(nan));
	}
	// FCOMPP pops two values only when two are there.
	FPU two = Unit({1.0, 1.0});
	EXPECT_EQ(5u, two.FCOMPP());
	EXPECT_EQ(8, two.stackTop);
	EXPECT_EQ(FPU::STATUS_C3, Conditions(two));
	FPU one = Unit({2.0});
	// With one value on the stack ST(1) is the spare register, so this makes the comparison equal.
	// The result is still reported, but stackTop stays at 7.
	one.spare.value = 2.0;
	one.FCOMPP();
	EXPECT_EQ(7, one.stackTop);
	EXPECT_EQ(FPU::STATUS_C3, Conditions(one));
}

TEST(FpuUnit, TestAndExamine)
{
	FPU fpu = Unit({-0.0});
	fpu.statusWord = FPU::STATUS_C1;
	EXPECT_EQ(4u, fpu.FTST());
	EXPECT_EQ(FPU::STATUS_C3, Conditions(fpu));

	struct Case
	{
		std::vector<double> stack;
		uint16_t conditions;
	};
	// C3, C2 and C0 give the class: C2 for a normal number, C3 for zero, C0 for NaN, C2 with C0
	// for infinity, C3 with C0 for an empty register. C1 carries the sign separately.
	const Case cases[] = {
	    {{}, FPU::STATUS_C3 | FPU::STATUS_C0},
	    {{-1.0}, FPU::STATUS_C2 | FPU::STATUS_C1},
	    {{2.0}, FPU::STATUS_C2},
	    {{INF}, FPU::STATUS_C2 | FPU::STATUS_C0},
	    {{-INF}, FPU::STATUS_C2 | FPU::STATUS_C0 | FPU::STATUS_C1},
	    {{NaN}, FPU::STATUS_C0},
	    {{0.0}, FPU::STATUS_C3},
	    {{-0.0}, FPU::STATUS_C3 | FPU::STATUS_C1},
	};
	for(const auto &c : cases)
	{
		FPU x = Unit();
		for(auto v : c.stack) x.Push(v);
		// Leftover C1 and C2 must be replaced, not added to: 2.0 would otherwise keep C1, and 0.0
		// would keep both.
		x.statusWord = FPU::STATUS_C1 | FPU::STATUS_C2;
		EXPECT_EQ(8u, x.FXAM());
		EXPECT_EQ(c.conditions, Conditions(x)) << (c.stack.empty() ? 99.0 : c.stack[0]);
	}
}

TEST(FpuUnit, SignRootRoundScaleExtract)
{
	FPU fpu = Unit({0.0});
	fpu.statusWord = FPU::STATUS_C1;
	EXPECT_EQ(4u, fpu.FCHS());
	// Needs signbit, since -0.0 == 0.0. FCHS also leaves C1 set, whereas FABS below clears it.
	EXPECT_TRUE(std::signbit(fpu.ST(0).value));
	EXPECT_EQ(FPU::STATUS_C1, fpu.statusWord);
	EXPECT_EQ(3u, fpu.FABS());
	EXPECT_FALSE(std::signbit(fpu.ST(0).value));
	EXPECT_EQ(0, fpu.statusWord);

	fpu = Unit({2.0});
	EXPECT_EQ(70u, fpu.FSQRT());
	EXPECT_EQ(std::sqrt(2.0), fpu.ST(0).value);
	fpu = Unit({-4.0});
	fpu.FSQRT();
	EXPECT_TRUE(std::isnan(fpu.ST(0).value));

	struct RoundCase
	{
		unsigned int rc;
		double v, expect;
	};
	// The last row guards against rounding by adding 0.5 and taking the floor: 0.49999999999999994
	// + 0.5 comes out as 1.0 in double arithmetic, which would give 1 instead of 0.
	const RoundCase rounds[] = {{0, 2.5, 3.0}, {0, -2.5, -3.0}, {3, 2.5, 2.0}, {3, -2.5, -2.0}, {1, -2.5, -3.0}, {2, 2.1, 3.0}, {0, 0.49999999999999994, 0.0}};
	for(const auto &c : rounds)
	{
		FPU r = Unit({c.v});
		r.controlWord = (uint16_t)(0x037F | (c.rc << 10));
		EXPECT_EQ(241u, r.FRNDINT());
		EXPECT_EQ(c.expect, r.ST(0).value) << c.v << " rc " << c.rc;
	}

	struct ScaleCase
	{
		double v, n, expect;
	};
	// The scale in ST(1) is cut toward zero before use: 3.7 counts as 3, so 1.5 x 8 = 12, and -1.2
	// counts as -1, so 1.5 / 2 = 0.75.
	const ScaleCase scales[] = {{1.5, 3.7, 12.0}, {1.5, -1.2, 0.75}, {1.0, NaN, 0.0}, {3.0, 1e10, 0.0}};
	for(const auto &c : scales)
	{
		FPU s = Unit({c.v, c.n});
		EXPECT_EQ(31u, s.FSCALE());
		EXPECT_EQ(c.expect, s.ST(0).value) << c.n;
	}

	struct ExtractCase
	{
		double v, exponent, significand;
	};
	// The exponent replaces the operand and the significand is pushed on top of it, keeping the
	// sign: -0.375 is -1.5 x 2^-2. Zero has no finite exponent and reports minus infinity.
	const ExtractCase extracts[] = {{12.0, 3.0, 1.5}, {-0.375, -2.0, -1.5}, {1.0, 0.0, 1.0}, {0.0, -INF, 0.0}, {-INF, INF, -INF}};
	for(const auto &c : extracts)
	{
		FPU e = Unit({c.v});
		EXPECT_EQ(16u, e.FXTRACT());
		EXPECT_EQ(6, e.stackTop);
		EXPECT_EQ(c.significand, e.ST(0).value) << c.v;
		EXPECT_EQ(c.exponent, e.ST(1).value) << c.v;
	}
}

TEST(FpuUnit, PartialRemainders)
{
	struct Case
	{
		bool ieee;
		double a, b, expect;
		uint16_t conditions;
	};
	// The low three bits of the quotient go to C0 (bit 2), C3 (bit 1) and C1 (bit 0), so q = 6,
	// 110b, sets C0 and C3, and q = 8 sets none. FPREM cuts the quotient toward zero; FPREM1 takes
	// the nearest integer, ties to even: 7 / 2 = 3.5 becomes 4 and the remainder is 7 - 8 = -1.
	const Case cases[] = {
	    {false, 7.0, 2.0, 1.0, FPU::STATUS_C1 | FPU::STATUS_C3},                // q = 3
	    {false, 16.0, 2.0, 0.0, 0},                                            // q = 8
	    {false, -13.0, 2.0, -1.0, FPU::STATUS_C0 | FPU::STATUS_C3},            // q = 6
	    {false, 5.5, 1.0, 0.5, FPU::STATUS_C0 | FPU::STATUS_C1},               // q = 5
	    {true, 7.0, 2.0, -1.0, FPU::STATUS_C0},                                // q = 4 (nearest)
	    {true, 5.0, 3.0, -1.0, FPU::STATUS_C3},                                // q = 2
	    {true, 10.0, 3.0, 1.0, FPU::STATUS_C3 | FPU::STATUS_C1},               // q = 3
	};
	for(const auto &c : cases)
	{
		FPU fpu = Unit({c.a, c.b});
		// C2 tells the guest that the reduction is incomplete. It is set here to show that a
		// finished one clears it.
		fpu.statusWord = FPU::STATUS_C2;
		EXPECT_EQ(c.ieee ? 94u : 84u, c.ieee ? fpu.FPREM1() : fpu.FPREM());
		EXPECT_EQ(c.expect, fpu.ST(0).value) << c.a << " " << c.b;
		EXPECT_EQ(c.conditions, Conditions(fpu)) << c.a << " " << c.b;
	}
	FPU zero = Unit({5.0, 0.0});
	zero.FPREM();
	EXPECT_EQ(FPU::STATUS_C2, Conditions(zero));
	EXPECT_TRUE(std::isnan(zero.ST(0).value));
}

TEST(FpuUnit, TranscendentalFunctions)
{
	// The sine replaces the operand and the cosine is pushed, so the cosine ends up on top.
	FPU fpu = Unit({0.0});
	EXPECT_EQ(291u, fpu.FSINCOS());
	EXPECT_EQ(1.0, fpu.ST(0).value);
	EXPECT_EQ(0.0, fpu.ST(1).value);

	fpu = Unit({0.0});
	EXPECT_EQ(244u, fpu.FPTAN());
	// FPTAN leaves the tangent in ST(1) and pushes 1.0 above it.
	EXPECT_EQ(1.0, fpu.ST(0).value);
	EXPECT_EQ(0.0, fpu.ST(1).value);
	fpu = Unit({INF});
	fpu.FPTAN();
	// An infinite operand is refused: C2 is set and the 1.0 is not pushed, so the depth is
	// unchanged.
	EXPECT_EQ(7, fpu.stackTop);
	EXPECT_EQ(FPU::STATUS_C2, Conditions(fpu));

	fpu = Unit({8.0, 2.0});
	EXPECT_EQ(311u, fpu.FYL2X());
	EXPECT_EQ(7, fpu.stackTop);
	// ST(1) x log2(ST(0)) = 2 x 3, with one operand popped. FYL2XP1 below adds 1 first: 3 x log2(1
	// + 1) = 3.
	EXPECT_EQ(6.0, fpu.ST(0).value);

	fpu = Unit({1.0, 3.0});
	EXPECT_EQ(313u, fpu.FYL2XP1());
	EXPECT_EQ(3.0, fpu.ST(0).value);

	// ST(0) is x = -1 and ST(1) is y = 1, a point in the second quadrant. An arctangent of y / x
	// alone would give -pi / 4, so the signs of both operands must be used.
	fpu = Unit({-1.0, 1.0});
	EXPECT_EQ(84u, fpu.FPATAN());
	EXPECT_NEAR(3 * M_PI / 4, fpu.ST(0).value, 1e-15);

	fpu = Unit({3.0});
	EXPECT_EQ(242u, fpu.F2XM1());
	EXPECT_EQ(7.0, fpu.ST(0).value);

	fpu = Unit({M_PI / 6});
	EXPECT_EQ(241u, fpu.FSIN());
	EXPECT_NEAR(0.5, fpu.ST(0).value, 1e-15);
	fpu = Unit({M_PI / 3});
	fpu.statusWord = FPU::STATUS_C2 | FPU::STATUS_C1;
	EXPECT_EQ(241u, fpu.FCOS());
	EXPECT_NEAR(0.5, fpu.ST(0).value, 1e-15);
	EXPECT_EQ(0, Conditions(fpu));

	// On a full stack the pushed cosine is lost; the sine stays in ST(0).
	FPU full = Unit({0.5, 0, 0, 0, 0, 0, 0, 0});
	full.FSINCOS();
	// The sine is written before the push is attempted, so losing the cosine does not cost the
	// sine as well.
	EXPECT_EQ(std::sin(0.5), full.ST(0).value);
}

// nasm's own 80-bit patterns for a table of literals are the reference for both directions.
TEST(FpuUnit, ExtendedConversionsAgainstAssembler)
{
	// The table is a run of 20-byte records: a double in bytes 0 to 7, the matching 80-bit pattern
	// in 8 to 17, and a word of flags in 18 and 19 choosing the checks for that record.
	const std::vector<unsigned char> table = LoadGuestProgram("fpu_extended_table");
	// An empty table would let the loop below pass without checking anything.
	ASSERT_FALSE(table.empty());
	ASSERT_EQ(0u, table.size() % 20);
	for(size_t at = 0; at < table.size(); at += 20)
	{
		const unsigned char *rec = table.data() + at;
		double expect;
		std::memcpy(&expect, rec, 8);
		OperandValue extended;
		extended.numBytes = 10;
		std::memcpy(extended.byteData, rec + 8, 10);
		// Bit 0 asks for an exact load, bit 1 for an exact store, bit 2 for a load within one step
		// of the double, and bit 3 for a NaN.
		const unsigned int checks = rec[18] | (rec[19] << 8);
		const double loaded = FPU::ExtendedToDouble(extended);
		if(0 != (checks & 1)) { EXPECT_EQ(Bits(expect), Bits(loaded)) << "record " << at / 20; }
		if(0 != (checks & 2))
		{
			const OperandValue stored = FPU::DoubleToExtended(expect);
			EXPECT_EQ(ByteList(extended), ByteList(stored)) << "record " << at / 20;
		}
		if(0 != (checks & 4))
		{
			// Loading drops the low 11 significand bits instead of rounding, so it may land one
			// double nearer to zero. The allowed error is therefore the gap from the expected
			// value to its neighbour on that side.
			EXPECT_LE(std::fabs(loaded - expect), std::fabs(std::nextafter(expect, 0.0) - expect)) << "record " << at / 20;
			EXPECT_EQ(std::signbit(expect), std::signbit(loaded));
		}
		if(0 != (checks & 8)) { EXPECT_TRUE(std::isnan(loaded)) << "record " << at / 20; }
	}
}
