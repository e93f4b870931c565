// x87 guest programs run through the CPU rig: the unit probe, known values, memory formats,
// images and a faulting operand.
#include <cmath>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "common/GuestPrograms.h"
#include "cpu/CPURig.h"
#include "foundation/device/DeviceState.h"

namespace
{
constexpr uint32_t RESULTS = CPURig::PROGRAM_SEGMENT * 16 + 0x1000;

bool Load(CPURig &rig, const char *name, bool unitOn)
{
	const auto program = LoadGuestProgram(name);
	if(program.empty()) return false;
	rig.Load(program);
	rig.cpu.state.fpuState.enabled = unitOn;
	rig.cpu.state.fpuState.Reset();
	return true;
}

double Double(const CPURig &rig, uint32_t offset)
{
	uint64_t bits = (uint64_t)rig.Read32(RESULTS + offset) | ((uint64_t)rig.Read32(RESULTS + offset + 4) << 32);
	double v;
	std::memcpy(&v, &bits, 8);
	return v;
}
std::vector<unsigned int> ResultBytes(const CPURig &rig, uint32_t offset, unsigned int count)
{
	std::vector<unsigned int> v;
	for(unsigned int i = 0; i < count; ++i) v.push_back(rig.ram.bytes[RESULTS + offset + i]);
	return v;
}
} // namespace

TEST(FpuGuest, ProbeWithoutUnitSeesNone)
{
	CPURig rig;
	ASSERT_TRUE(Load(rig, "fpu_absent", false));
	// Up to the FLD1 that must raise interrupt 7.
	const uint32_t probe = 0x41;
	for(int i = 0; i < 100 && rig.cpu.state.EIP != probe; ++i) rig.Step();
	ASSERT_EQ(probe, rig.cpu.state.EIP);
	EXPECT_EQ(50u, rig.Step());
	ASSERT_TRUE(rig.RunUntilHalt(100000));
	EXPECT_EQ(0xFFFF, rig.Read16(RESULTS));     // FNSTSW AX
	EXPECT_EQ(0xFFFF, rig.Read16(RESULTS + 2)); // FNSTCW
	EXPECT_EQ(0xFFFF, rig.Read16(RESULTS + 4)); // FNSTSW m16
	EXPECT_EQ(rig.Read16(RESULTS + 8), rig.Read16(RESULTS + 6)); // returns to the FLD1

	// With CR0.EM set even the probe raises interrupt 7, at the FNINIT.
	CPURig em;
	ASSERT_TRUE(Load(em, "fpu_absent", false));
	em.cpu.state.CR[0] |= 4;
	ASSERT_TRUE(em.RunUntilHalt(100000));
	EXPECT_EQ(em.Read16(RESULTS + 10), em.Read16(RESULTS + 6));
	EXPECT_EQ(0, em.Read16(RESULTS));
}

TEST(FpuGuest, KnownValues)
{
	CPURig rig;
	ASSERT_TRUE(Load(rig, "fpu_math", true));
	ASSERT_TRUE(rig.RunUntilHalt(100000));
	EXPECT_EQ(6.125, Double(rig, 0));
	EXPECT_EQ(std::sqrt(2.0), Double(rig, 8));
	EXPECT_EQ(12, rig.Read16(RESULTS + 16));
	const double tolerance = 1e-15;
	EXPECT_NEAR(0.5, Double(rig, 24), tolerance);
	EXPECT_NEAR(0.5, Double(rig, 32), tolerance);
	EXPECT_NEAR(std::sqrt(0.5), Double(rig, 40), tolerance);
	EXPECT_NEAR(std::sqrt(0.5), Double(rig, 48), tolerance);
	EXPECT_NEAR(1.0, Double(rig, 56), tolerance);
	EXPECT_NEAR(M_PI / 4, Double(rig, 64), tolerance);
	EXPECT_NEAR(std::sqrt(2.0), Double(rig, 72), tolerance);
	EXPECT_NEAR(3.0, Double(rig, 80), 4 * tolerance);
	EXPECT_NEAR(std::sqrt(10.0), Double(rig, 88), 4 * tolerance);
	EXPECT_EQ(17.5, Double(rig, 96));
	EXPECT_EQ(1.5, Double(rig, 104));
	// Empty stack (TOP 0) and FPREM's quotient bits of 10.5 / 3 (q = 3: C3 and C1).
	EXPECT_EQ(0x4200, rig.Read16(RESULTS + 112));
}

TEST(FpuGuest, MemoryFormatsAndImages)
{
	CPURig rig;
	ASSERT_TRUE(Load(rig, "fpu_formats", true));
	ASSERT_TRUE(rig.RunUntilHalt(100000));
	EXPECT_EQ((uint16_t)-12345, rig.Read16(RESULTS));
	EXPECT_EQ(123456789u, rig.Read32(RESULTS + 2));
	EXPECT_EQ((uint64_t)-1234567890123ll, (uint64_t)rig.Read32(RESULTS + 6) | ((uint64_t)rig.Read32(RESULTS + 10) << 32));
	EXPECT_EQ((std::vector<unsigned int>{0x34, 0x12, 0x90, 0x78, 0x56, 0x34, 0x12, 0, 0, 0x80}), ResultBytes(rig, 14, 10));
	EXPECT_EQ((std::vector<unsigned int>{0, 0, 0, 0, 0, 0, 0, 0x80, 0xFF, 0x3F}), ResultBytes(rig, 24, 10));
	EXPECT_EQ(0xFFFD, rig.Read16(RESULTS + 34));
	EXPECT_EQ(-3.75, Double(rig, 36));
	EXPECT_EQ(0x3DCCCCCDu, rig.Read32(RESULTS + 44));
	EXPECT_EQ(0x037F, rig.Read16(RESULTS + 48));
	EXPECT_EQ(2, rig.Read16(RESULTS + 50)); // RC 3 truncates 2.7

	// Environment images with two values held (TOP 6): 16-bit, then 32-bit.
	std::vector<unsigned int> env16{0x7F, 0x03, 0x00, 0x30, 0xFF, 0xFF};
	env16.resize(14, 0);
	EXPECT_EQ(env16, ResultBytes(rig, 64, 14));
	std::vector<unsigned int> env32{0x7F, 0x03, 0, 0, 0x00, 0x30, 0, 0, 0xFF, 0xFF, 0, 0};
	env32.resize(28, 0);
	EXPECT_EQ(env32, ResultBytes(rig, 80, 28));
	// The save image: registers in array order after the 14-byte environment; entry 7 holds 1.0.
	EXPECT_EQ(env16, ResultBytes(rig, 112, 14));
	EXPECT_EQ((std::vector<unsigned int>{0, 0, 0, 0, 0, 0, 0, 0x80, 0xFF, 0x3F}), ResultBytes(rig, 112 + 14 + 70, 10));
	// FRSTOR brings back the stack top as well as the values.
	EXPECT_EQ(0x0000, rig.Read16(RESULTS + 52));
	EXPECT_EQ(0x3000, rig.Read16(RESULTS + 54));
	EXPECT_EQ(0.0, Double(rig, 56));
	EXPECT_EQ(1.0, Double(rig, 208));

	EXPECT_EQ(1.5, Double(rig, 216)); // FXTRACT of 12: significand
	EXPECT_EQ(3.0, Double(rig, 224)); // and exponent
	EXPECT_EQ(0x3800, rig.Read16(RESULTS + 232)); // FINCSTP
	EXPECT_EQ(0x3000, rig.Read16(RESULTS + 234)); // FDECSTP
	EXPECT_EQ(0x0000, rig.Read16(RESULTS + 236));
	EXPECT_EQ(0x7800, rig.Read16(RESULTS + 238)); // FICOM m16int: equal, TOP 7
	EXPECT_EQ(0x0100, rig.Read16(RESULTS + 240)); // FICOMP m16int: less, popped
}

TEST(FpuGuest, FaultingLoadLeavesUnitAlone)
{
	CPURig rig;
	ASSERT_TRUE(Load(rig, "fpu_fault", true));
	ASSERT_TRUE(rig.RunUntilHalt(100000));
	EXPECT_EQ(rig.Read16(RESULTS + 12), rig.Read16(RESULTS)); // returns to the load
	EXPECT_EQ(0x3800, rig.Read16(RESULTS + 2));              // one value, as before the load
	EXPECT_EQ(1.0, Double(rig, 4));
}

// 64- and 80-bit operands at the end of the segment: all or nothing.
TEST(FpuGuest, WideOperandsAtTheSegmentEnd)
{
	CPURig rig;
	ASSERT_TRUE(Load(rig, "fpu_wide", true));
	ASSERT_TRUE(rig.RunUntilHalt(100000));
	constexpr unsigned int U = 0xAA; // untouched
	struct Case
	{
		const char *what;
		std::vector<unsigned int> bytes; // DS:FFF0h-FFFFh
		uint16_t status;                 // TOP 7: one value; 6: two; 0: none
	};
	const Case cases[] = {
	    {"FSTP m80 two bytes past", std::vector<unsigned int>(16, U), 0x3800},
	    {"FSTP m80 at the end", {U, U, U, U, U, U, 0, 0, 0, 0, 0, 0, 0, 0x80, 0xFF, 0x3F}, 0x0000},
	    {"FLD m80 two bytes past", std::vector<unsigned int>(16, U), 0x3800},
	    {"FLD m80 at the end", std::vector<unsigned int>(16, U), 0x3000},
	    {"FSTP m64 two bytes past", std::vector<unsigned int>(16, U), 0x3800},
	    {"FISTP m64 at the end", {U, U, U, U, U, U, U, U, 1, 0, 0, 0, 0, 0, 0, 0}, 0x0000},
	    {"FILD m64 two bytes past", std::vector<unsigned int>(16, U), 0x3800},
	};
	for(unsigned int k = 0; k < sizeof(cases) / sizeof(cases[0]); ++k)
	{
		EXPECT_EQ(cases[k].bytes, ResultBytes(rig, 16 * k, 16)) << cases[k].what;
		EXPECT_EQ(cases[k].status, rig.Read16(RESULTS + 0x100 + 2 * k)) << cases[k].what;
	}
	EXPECT_EQ(4u, rig.ram.bytes[RESULTS + 0x180]);
}

TEST(FpuGuest, UnimplementedEncodingStopsTheMachine)
{
	CPURig rig;
	// DD C8 has no meaning on this unit.
	rig.Load({0xDB, 0xE3, 0xDD, 0xC8, 0xF4});
	rig.cpu.state.fpuState.enabled = true;
	EXPECT_FALSE(rig.RunUntilHalt(100000));
	EXPECT_TRUE(rig.vm.IsAborted());
	EXPECT_EQ("Clocks-Passed is not set.  Opcode=00DDH", rig.vm.abortReason);
	EXPECT_EQ(2u, rig.cpu.state.EIP);
}

TEST(FpuGuest, RegisterForms)
{
	CPURig rig;
	ASSERT_TRUE(Load(rig, "fpu_regforms", true));
	ASSERT_TRUE(rig.RunUntilHalt(100000));
	// ST(0) = 8, ST(1) = 2 before each form, in the program's order.
	const double expect[] = {
	    10, 6, -6, 4, 0.25, 16,  // D8: ST(0) := ST(0) op ST(1)
	    10, -6, 6, 0.25, 4, 16,  // DC: ST(1) := ST(1) op ST(0)
	    10, -6, 6, 0.25, 4, 16,  // DE: the same, popped
	    2, 8, 2, 8, 8, 2, -8,    // FXCH, FLD ST(1), FST ST(1), FSTP ST(1), FCHS
	};
	for(unsigned int k = 0; k < sizeof(expect) / sizeof(expect[0]); ++k) EXPECT_EQ(expect[k], Double(rig, 8 * k)) << "case " << k;
	const uint16_t status[] = {0x3000, 0x3800, 0x0100, 0x7000, 0x3900, 0x0000};
	for(unsigned int k = 0; k < 6; ++k) EXPECT_EQ(status[k], rig.Read16(RESULTS + 200 + 2 * k)) << "compare " << k;
}

// The stack top rides in the CPU's state record from version 3 on.
TEST(FpuState, StackTopSurvivesStateRecord)
{
	CPURig a;
	auto &fpu = a.cpu.state.fpuState;
	fpu.enabled = true;
	fpu.Reset();
	fpu.Push(1.0);
	fpu.Push(2.0);
	std::vector<unsigned char> rec;
	a.cpu.SaveDeviceState(rec, "");

	CPURig b;
	StateCursor cur(rec);
	ASSERT_TRUE(b.cpu.LoadDeviceState(cur, "", a.cpu.StateVersion()));
	EXPECT_EQ(6, b.cpu.state.fpuState.stackTop);
	EXPECT_EQ(2.0, b.cpu.state.fpuState.ST(0).value);
	EXPECT_EQ(0x3000, b.cpu.state.fpuState.GetStatusWord());

	// A stack top beyond 8 is refused and changes nothing.
	rec[rec.size() - 4] = 9;
	CPURig c;
	c.cpu.state.fpuState.stackTop = 3;
	StateCursor bad(rec);
	EXPECT_FALSE(c.cpu.LoadDeviceState(bad, "", a.cpu.StateVersion()));
	EXPECT_EQ(3, c.cpu.state.fpuState.stackTop);
}
