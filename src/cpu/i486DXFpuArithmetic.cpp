// The x87 unit's arithmetic, comparisons, rounding, remainders and transcendental functions.
#include <cmath>
#include <cstdint>
#include <limits>

#include "cpu/FloatingPointUnit.h"

namespace
{
using FPU = i486FloatingPointUnit;

// The four condition flags together, for instructions that rewrite C1 as well; Compare by itself
// leaves C1 alone.
constexpr uint16_t CONDITION_BITS = FPU::STATUS_C0 | FPU::STATUS_C1 | FPU::STATUS_C2 | FPU::STATUS_C3;

// Computes only the six value-producing operations. Callers divert or refuse the two compares
// first, so the default, which hands back a unchanged, is just a fallback. The reversed forms swap
// operands: with a = 3 and b = 10, ARITH_SUB gives -7 and ARITH_SUBR gives 7.
double Apply(FPU::ArithmeticOp op, double a, double b)
{
	switch(op)
	{
	case FPU::ARITH_ADD: return a + b;
	case FPU::ARITH_MUL: return a * b;
	case FPU::ARITH_SUB: return a - b;
	case FPU::ARITH_SUBR: return b - a;
	case FPU::ARITH_DIV: return a / b;
	case FPU::ARITH_DIVR: return b / a;
	default: return a;
	}
}
bool IsIntegerFormat(FPU::MemoryFormat fmt) { return FPU::MEM_INT16 == fmt || FPU::MEM_INT32 == fmt; }
} // namespace

void i486FloatingPointUnit::Compare(double a, double b)
{
	statusWord &= ~(STATUS_C0 | STATUS_C2 | STATUS_C3);
	if(std::isnan(a) || std::isnan(b)) statusWord |= STATUS_C0 | STATUS_C2 | STATUS_C3;
	else if(a < b) statusWord |= STATUS_C0;
	else if(a == b) statusWord |= STATUS_C3;
}

// The interpreter runs this on a copy of the unit and keeps the copy only if the operand was read
// without a fault. It must therefore change nothing outside the unit's own state.
unsigned int i486FloatingPointUnit::ArithmeticMemory(ArithmeticOp op, MemoryFormat fmt, const OperandValue &m)
{
	if(!enabled) return 0;
	// Both tables are indexed by the instruction's reg field, which the caller casts straight to
	// ArithmeticOp: add, multiply, the two compares, two subtractions, two divisions.
	static const unsigned int realClocks[8] = {10, 14, 4, 4, 10, 10, 73, 73};
	static const unsigned int intClocks[8] = {24, 25, 16, 16, 24, 24, 73, 73};
	const double src = MemoryToDouble(fmt, m);
	if(ARITH_COM == op || ARITH_COMP == op)
	{
		Compare(ST(0).value, src);
		// The pop comes after the comparison, since it changes which register ST(0) names.
		if(ARITH_COMP == op) Pop();
	}
	else
	{
		ST(0).value = Apply(op, ST(0).value, src);
		statusWord &= ~STATUS_C1;
	}
	return (IsIntegerFormat(fmt) ? intClocks : realClocks)[op & 7];
}

unsigned int i486FloatingPointUnit::ArithmeticST0STi(ArithmeticOp op, unsigned int i)
{
	if(!enabled) return 0;
	static const unsigned int clocks[8] = {10, 16, 4, 4, 10, 10, 73, 73};
	const double src = ST((int)i).value;
	if(ARITH_COM == op || ARITH_COMP == op)
	{
		Compare(ST(0).value, src);
		if(ARITH_COMP == op) Pop();
	}
	else
	{
		ST(0).value = Apply(op, ST(0).value, src);
		statusWord &= ~STATUS_C1;
	}
	return clocks[op & 7];
}

unsigned int i486FloatingPointUnit::ArithmeticSTiST0(unsigned int reg, unsigned int i, bool pop)
{
	if(!enabled) return 0;
	// Reg field 4 subtracts ST(i) from ST(0), 5 ST(0) from ST(i); likewise 6 and 7 for division.
	static const unsigned int clocks[8] = {10, 16, 0, 0, 10, 10, 73, 70};
	// Apply gets ST(i) as its first operand here, so the reversed operation sits in slots 4 and 6.
	// With ST(i) = 3 and ST(0) = 10, reg 4 yields 10 - 3 = 7 and reg 5 yields 3 - 10 = -7.
	static const ArithmeticOp ops[8] = {ARITH_ADD, ARITH_MUL, ARITH_COM, ARITH_COMP, ARITH_SUBR, ARITH_SUB, ARITH_DIVR, ARITH_DIV};
	reg &= 7;
	// The zero entries mark reg values 2 and 3, which have no arithmetic form here; they are
	// refused before any register is touched.
	if(0 == clocks[reg]) return 0;
	// The reference is bound before the pop, so the result goes to the register that was ST(i)
	// under the old numbering.
	Register &dst = ST((int)i);
	dst.value = Apply(ops[reg], dst.value, ST(0).value);
	statusWord &= ~STATUS_C1;
	if(pop) Pop();
	return clocks[reg];
}

unsigned int i486FloatingPointUnit::FUCOM(unsigned int i, unsigned int pops)
{
	if(!enabled) return 0;
	Compare(ST(0).value, ST((int)i).value);
	if(1 == pops) Pop();
	return 4;
}

unsigned int i486FloatingPointUnit::FCOMPP(void)
{
	if(!enabled) return 0;
	Compare(ST(0).value, ST(1).value);
	// Two pops only when two values are there to pop.
	if(stackTop < 7) stackTop += 2;
	return 5;
}

unsigned int i486FloatingPointUnit::FCHS(void)
{
	if(!enabled) return 0;
	ST(0).value = -ST(0).value;
	return 4;
}

unsigned int i486FloatingPointUnit::FABS(void)
{
	if(!enabled) return 0;
	ST(0).value = std::fabs(ST(0).value);
	statusWord &= ~STATUS_C1;
	return 3;
}

unsigned int i486FloatingPointUnit::FTST(void)
{
	if(!enabled) return 0;
	// Compare does not touch C1, so it is cleared here along with the others.
	statusWord &= ~CONDITION_BITS;
	Compare(ST(0).value, 0.0);
	return 4;
}

unsigned int i486FloatingPointUnit::FXAM(void)
{
	if(!enabled) return 0;
	statusWord &= ~CONDITION_BITS;
	// A stackTop of 8 means the stack is empty. This is tested before ST(0) is read, and C3 with
	// C0 reports it.
	if(8 == stackTop)
	{
		statusWord |= STATUS_C3 | STATUS_C0;
		return 8;
	}
	const double v = ST(0).value;
	// C1 is the sign bit itself, so -0.0 and negative NaNs read as negative.
	if(std::signbit(v)) statusWord |= STATUS_C1;
	if(std::isnan(v)) statusWord |= STATUS_C0;
	else if(std::isinf(v)) statusWord |= STATUS_C2 | STATUS_C0;
	else if(0.0 == v) statusWord |= STATUS_C3;
	else statusWord |= STATUS_C2;
	return 8;
}

unsigned int i486FloatingPointUnit::FSQRT(void)
{
	if(!enabled) return 0;
	ST(0).value = std::sqrt(ST(0).value);
	statusWord &= ~STATUS_C1;
	return 70;
}

unsigned int i486FloatingPointUnit::FRNDINT(void)
{
	if(!enabled) return 0;
	ST(0).value = RoundByControl(ST(0).value);
	statusWord &= ~STATUS_C1;
	return 241;
}

unsigned int i486FloatingPointUnit::FSCALE(void)
{
	if(!enabled) return 0;
	// Only the whole part of ST(1) counts, cut toward zero: with ST(1) = 3.9 and ST(0) = 1.5 the
	// result is 1.5 * 8 = 12.
	const double s = std::trunc(ST(1).value);
	int n = std::numeric_limits<int32_t>::min();
	// Converting a NaN or an out-of-range double to int is undefined in C++, so the cast happens
	// only inside these bounds.
	if(-2147483648.0 <= s && s <= 2147483647.0) n = (int)s;
	ST(0).value = std::ldexp(ST(0).value, n);
	statusWord &= ~STATUS_C1;
	return 31;
}

// ST(0) becomes its unbiased exponent and the significand (1 <= |s| < 2) is pushed above it.
unsigned int i486FloatingPointUnit::FXTRACT(void)
{
	if(!enabled) return 0;
	const double v = ST(0).value;
	double exponent, significand;
	if(std::isnan(v))
	{
		exponent = v;
		significand = v;
	}
	else if(std::isinf(v))
	{
		exponent = std::numeric_limits<double>::infinity();
		significand = v;
	}
	else if(0.0 == v)
	{
		exponent = -std::numeric_limits<double>::infinity();
		significand = v;
	}
	else
	{
		// For v = 12, ilogb gives 3 and scaling by 2^-3 gives 1.5. Zero, infinity and NaN were
		// split off above because ilogb returns special codes for them, not exponents.
		const int e = std::ilogb(v);
		exponent = (double)e;
		significand = std::scalbn(v, -e);
	}
	// The exponent replaces the old ST(0) before the push, so it ends up in ST(1) with the
	// significand in ST(0).
	ST(0).value = exponent;
	Push(significand);
	statusWord &= ~STATUS_C1;
	return 16;
}

namespace
{
// Spreads the low three quotient bits over C0, C3 and C1, in that order from bit 2 down. A
// quotient of 3 (binary 011) clears C0 and sets C3 and C1.
void SetQuotientBits(FPU &fpu, uint64_t q)
{
	fpu.SetStatusBits(FPU::STATUS_C0, 0 != (q & 4));
	fpu.SetStatusBits(FPU::STATUS_C3, 0 != (q & 2));
	fpu.SetStatusBits(FPU::STATUS_C1, 0 != (q & 1));
}
} // namespace

unsigned int i486FloatingPointUnit::FPREM(void)
{
	if(!enabled) return 0;
	statusWord &= ~CONDITION_BITS;
	const double a = ST(0).value, b = ST(1).value;
	if(0.0 == b) statusWord |= STATUS_C2;
	else
	{
		// The magnitude of the quotient is truncated, so 17 / 5 records 3 and leaves 2. fmod
		// reduces fully in one step, so C2 stays clear for a nonzero divisor and a guest loop
		// waiting on it ends at once.
		const double q = std::trunc(std::fabs(a / b));
		// The bound keeps the cast defined. A larger or NaN quotient uses a constant whose low
		// three bits are zero, so C0, C3 and C1 end up clear.
		SetQuotientBits(*this, (q < 9223372036854775808.0) ? (uint64_t)q : 0x8000000000000000ull);
	}
	ST(0).value = std::fmod(a, b);
	return 84;
}

// The IEEE remainder: the quotient rounded to nearest, so the result may be negative.
unsigned int i486FloatingPointUnit::FPREM1(void)
{
	if(!enabled) return 0;
	statusWord &= ~CONDITION_BITS;
	const double a = ST(0).value, b = ST(1).value;
	int quo = 0;
	// For 18 and 5 the quotient 3.6 rounds to 4 and the remainder is -2. remquo guarantees only
	// the low bits of the quotient, which are all SetQuotientBits uses.
	const double r = std::remquo(a, b, &quo);
	// remquo gives quo the sign of a / b; the flags take its magnitude, and widening before the
	// negation avoids int overflow.
	if(0.0 == b) statusWord |= STATUS_C2;
	else SetQuotientBits(*this, (uint64_t)(quo < 0 ? -(int64_t)quo : quo));
	ST(0).value = r;
	return 94;
}

unsigned int i486FloatingPointUnit::F2XM1(void)
{
	if(!enabled) return 0;
	ST(0).value = std::exp2(ST(0).value) - 1.0;
	statusWord &= ~STATUS_C1;
	return 242;
}

unsigned int i486FloatingPointUnit::FYL2X(void)
{
	if(!enabled) return 0;
	// The result is written to ST(1) first, so the pop discards the operand and leaves the result
	// on top.
	ST(1).value = ST(1).value * std::log2(ST(0).value);
	Pop();
	statusWord &= ~STATUS_C1;
	return 311;
}

unsigned int i486FloatingPointUnit::FYL2XP1(void)
{
	if(!enabled) return 0;
	ST(1).value = ST(1).value * std::log2(ST(0).value + 1.0);
	Pop();
	statusWord &= ~STATUS_C1;
	return 313;
}

unsigned int i486FloatingPointUnit::FPATAN(void)
{
	if(!enabled) return 0;
	// Passing both operands instead of their ratio lets atan2 pick the quadrant: ST(1) = 1 and
	// ST(0) = -1 give three quarters of pi.
	ST(1).value = std::atan2(ST(1).value, ST(0).value);
	Pop();
	statusWord &= ~STATUS_C1;
	return 84;
}

unsigned int i486FloatingPointUnit::FPTAN(void)
{
	if(!enabled) return 0;
	const double t = std::tan(ST(0).value);
	// An infinite or NaN operand lands here: C2 is set, ST(0) keeps its value and nothing is
	// pushed, so the stack depth differs from the normal path.
	if(std::isnan(t))
	{
		statusWord = (uint16_t)((statusWord & ~STATUS_C1) | STATUS_C2);
		return 244;
	}
	statusWord &= ~(STATUS_C1 | STATUS_C2);
	ST(0).value = t;
	Push(1.0);
	return 244;
}

unsigned int i486FloatingPointUnit::FSIN(void)
{
	if(!enabled) return 0;
	ST(0).value = std::sin(ST(0).value);
	statusWord &= ~(STATUS_C1 | STATUS_C2);
	return 241;
}

unsigned int i486FloatingPointUnit::FCOS(void)
{
	if(!enabled) return 0;
	ST(0).value = std::cos(ST(0).value);
	statusWord &= ~(STATUS_C1 | STATUS_C2);
	return 241;
}

unsigned int i486FloatingPointUnit::FSINCOS(void)
{
	if(!enabled) return 0;
	// The operand is saved because the sine overwrites it before the cosine is taken. The cosine
	// ends in ST(0), the sine in ST(1).
	const double x = ST(0).value;
	ST(0).value = std::sin(x);
	Push(std::cos(x));
	statusWord &= ~(STATUS_C1 | STATUS_C2);
	return 291;
}
