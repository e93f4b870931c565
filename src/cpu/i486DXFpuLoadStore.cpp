// The x87 unit's memory formats, loads, stores, control instructions and environment images.
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

#include "cpu/FloatingPointUnit.h"
#include "foundation/util/LittleEndian.h"

namespace
{
// Assembles the first bytes of the operand, lowest first, whatever the host's byte order: 34h 12h
// becomes 1234h. The count must not exceed 8, since a shift by 64 bits is undefined.
uint64_t LittleEndian(const OperandValue &m, unsigned int bytes)
{
	uint64_t v = 0;
	for(unsigned int i = 0; i < bytes; ++i) v |= (uint64_t)m.byteData[i] << (8 * i);
	return v;
}
// Keeps only the low bytes of v, so a negative integer cast to uint64_t stays correct in two's
// complement: -2 in two bytes is FEh FFh. The second loop bound prevents a shift past the 64 bits
// of v.
OperandValue MakeValue(uint64_t v, unsigned int bytes)
{
	OperandValue m;
	m.numBytes = bytes;
	for(unsigned int i = 0; i < bytes && i < 8; ++i) m.byteData[i] = (uint8_t)(v >> (8 * i));
	return m;
}
uint64_t DoubleBits(double v) { return std::bit_cast<uint64_t>(v); }
double BitsToDouble(uint64_t v) { return std::bit_cast<double>(v); }

constexpr uint64_t DOUBLE_FRACTION_MASK = 0x000FFFFFFFFFFFFFull;
constexpr uint64_t DOUBLE_SIGN = 0x8000000000000000ull;
// The 80-bit format stores the leading one of the significand explicitly, while a double only
// implies it. Conversions have to add or remove this bit.
constexpr uint64_t EXTENDED_INTEGER_BIT = 0x8000000000000000ull;
// Extended exponents that fit a double's normal range: 3C01h-43FEh.
constexpr unsigned int EXTENDED_TO_DOUBLE_BIAS = 0x3C00;
// These limits are the bias difference 3C00h plus a double's smallest and largest normal exponent
// fields, 1 and 7FEh.
constexpr unsigned int EXTENDED_SMALLEST_NORMAL = 0x3C01;
constexpr unsigned int EXTENDED_LARGEST_FINITE = 0x43FE;
} // namespace

double i486FloatingPointUnit::Real32ToDouble(const OperandValue &m)
{
	return (double)std::bit_cast<float>((uint32_t)LittleEndian(m, 4));
}
double i486FloatingPointUnit::Real64ToDouble(const OperandValue &m) { return BitsToDouble(LittleEndian(m, 8)); }
// The cast to the signed type of the operand's own width does the sign extension: FFFEh becomes
// -2, not 65534.
double i486FloatingPointUnit::Int16ToDouble(const OperandValue &m) { return (double)(int16_t)LittleEndian(m, 2); }
double i486FloatingPointUnit::Int32ToDouble(const OperandValue &m) { return (double)(int32_t)LittleEndian(m, 4); }
// A double has 53 bits of precision, so larger 64-bit integers may be rounded on loading.
double i486FloatingPointUnit::Int64ToDouble(const OperandValue &m) { return (double)(int64_t)LittleEndian(m, 8); }

// Rebuilds the value from its bit fields. For 1.0 the exponent 3FFFh less 3C00h is 3FFh, and the
// significand holds just the integer bit, which the fraction mask removes.
double i486FloatingPointUnit::ExtendedToDouble(const OperandValue &m)
{
	const uint64_t significand = LittleEndian(m, 8);
	const unsigned int signExp = LoadLE16(m.byteData + 8);
	const unsigned int exponent = signExp & 0x7FFF;
	const uint64_t sign = (0 != (signExp & 0x8000)) ? DOUBLE_SIGN : 0;
	// The all-ones exponent must be handled before the range checks, or the overflow check below
	// would turn a NaN into an infinity.
	if(0x7FFF == exponent)
	{
		// Only a clear fraction is an infinity; every other pattern is a NaN.
		if(0 != (significand & ~EXTENDED_INTEGER_BIT)) return std::numeric_limits<double>::quiet_NaN();
		return BitsToDouble(sign | 0x7FF0000000000000ull);
	}
	if(exponent < EXTENDED_SMALLEST_NORMAL) return BitsToDouble(sign);
	// Too large for a double: the value becomes an infinity of the same sign.
	if(EXTENDED_LARGEST_FINITE < exponent) return BitsToDouble(sign | 0x7FF0000000000000ull);
	const uint64_t doubleExp = exponent - EXTENDED_TO_DOUBLE_BIAS;
	// The shift by 11 lines up the 63 fraction bits with a double's 52, and the lowest 11 bits are
	// dropped.
	return BitsToDouble(sign | (doubleExp << 52) | ((significand >> 11) & DOUBLE_FRACTION_MASK));
}

// Reads 18 decimal digits, two per byte with the lower digit in the low nibble: a first byte of
// 25h adds 5 * 1 + 2 * 10. Neither the sum nor the final weight of 10^18 overflows 64 bits.
double i486FloatingPointUnit::BCDToDouble(const OperandValue &m)
{
	uint64_t sum = 0, weight = 1;
	for(unsigned int i = 0; i < 9; ++i)
	{
		sum += (m.byteData[i] & 0x0F) * weight;
		weight *= 10;
		sum += (m.byteData[i] >> 4) * weight;
		weight *= 10;
	}
	const double v = (double)sum;
	// The sign is the top bit of the tenth byte. It is applied after the conversion to double, so
	// a negative zero survives.
	return (0 != (m.byteData[9] & 0x80)) ? -v : v;
}

double i486FloatingPointUnit::MemoryToDouble(MemoryFormat fmt, const OperandValue &m)
{
	switch(fmt)
	{
	case MEM_REAL32: return Real32ToDouble(m);
	case MEM_REAL64: return Real64ToDouble(m);
	case MEM_REAL80: return ExtendedToDouble(m);
	case MEM_INT16: return Int16ToDouble(m);
	case MEM_INT32: return Int32ToDouble(m);
	case MEM_INT64: return Int64ToDouble(m);
	case MEM_BCD: return BCDToDouble(m);
	}
	return 0.0;
}

OperandValue i486FloatingPointUnit::DoubleToReal32(double v) { return MakeValue(std::bit_cast<uint32_t>((float)v), 4); }
OperandValue i486FloatingPointUnit::DoubleToReal64(double v) { return MakeValue(DoubleBits(v), 8); }

// The inverse of ExtendedToDouble for normal values, and exact for them, since 64 significand bits
// hold a double's 53. Each branch sets significand and exponent; the common tail writes them out
// with the sign.
OperandValue i486FloatingPointUnit::DoubleToExtended(double v)
{
	OperandValue m;
	m.numBytes = 10;
	const uint64_t bits = DoubleBits(v);
	unsigned int signBit = (0 != (bits & DOUBLE_SIGN)) ? 0x8000 : 0;
	const unsigned int doubleExp = (unsigned int)((bits >> 52) & 0x7FF);
	const uint64_t fraction = bits & DOUBLE_FRACTION_MASK;
	uint64_t significand = 0;
	unsigned int exponent = 0;
	if(std::isnan(v))
	{
		// Every NaN is stored as one pattern: positive, all fraction bits set.
		significand = ~0ull;
		exponent = 0x7FFF;
		signBit = 0;
	}
	else if(std::isinf(v))
	{
		significand = EXTENDED_INTEGER_BIT;
		exponent = 0x7FFF;
	}
	else if(0 == doubleExp && 0 == fraction)
	{
		// Zero: only the sign.
	}
	else if(0 == doubleExp)
	{
		// A subnormal double is a normal extended value: shift its leading one up to the integer bit.
		const int lead = std::countl_zero(fraction);
		// The fraction is nonzero here, so the shift is below 64. For the smallest subnormal the
		// leading-zero count is 63, and the exponent is 3C01h + 11 - 63 = 3BCDh, which stands for
		// 2^-1074.
		significand = fraction << lead;
		exponent = (unsigned int)(EXTENDED_SMALLEST_NORMAL + 11 - lead);
	}
	else
	{
		// For 1.5 the shifted fraction is 4000000000000000h; adding the integer bit gives
		// C000000000000000h, and the exponent 3FFh + 3C00h gives 3FFFh.
		significand = EXTENDED_INTEGER_BIT | (fraction << 11);
		exponent = doubleExp + EXTENDED_TO_DOUBLE_BIAS;
	}
	StoreLE32(m.byteData, (uint32_t)significand);
	StoreLE32(m.byteData + 4, (uint32_t)(significand >> 32));
	StoreLE16(m.byteData + 8, exponent | signBit);
	return m;
}

OperandValue i486FloatingPointUnit::DoubleToBCD(double v)
{
	OperandValue m;
	m.numBytes = 10;
	const double mag = std::fabs(v);
	uint64_t n;
	// This test guards the cast below, which is undefined for NaN and for magnitudes of 2^64 or
	// more.
	if(std::isnan(v) || 18446744073709551616.0 <= mag) n = 0x8000000000000000ull;
	else n = (uint64_t)mag;
	for(unsigned int i = 0; i < 9; ++i)
	{
		// Digits come off from the lowest upward, two per byte: 1234 is stored as 34h, 12h and
		// then zeros.
		const unsigned int lo = (unsigned int)(n % 10);
		n /= 10;
		const unsigned int hi = (unsigned int)(n % 10);
		n /= 10;
		m.byteData[i] = (uint8_t)(lo | (hi << 4));
	}
	m.byteData[9] = (v < 0.0) ? 0x80 : 0;
	return m;
}

// Shared by FRNDINT and the integer stores, so both follow the guest's control word. For -2.25,
// mode 1 gives -3, while modes 2 and 3 give -2.
double i486FloatingPointUnit::RoundByControl(double v) const
{
	switch(RoundingControl())
	{
	case 0: return std::round(v);
	case 1: return std::floor(v);
	case 2: return std::ceil(v);
	default: return std::trunc(v);
	}
}

int64_t i486FloatingPointUnit::DoubleToInt64(double v) const
{
	const double r = RoundByControl(v);
	// NaN fails both tests.
	if(-9223372036854775808.0 <= r && r < 9223372036854775808.0) return (int64_t)r;
	return std::numeric_limits<int64_t>::min();
}

// Converts and pushes in one step. As with ArithmeticMemory, the interpreter calls this on a copy
// of the unit and drops the copy when reading the operand failed, so a faulted load leaves the
// stack as it was.
unsigned int i486FloatingPointUnit::FLD(MemoryFormat fmt, const OperandValue &m)
{
	if(!enabled) return 0;
	Push(MemoryToDouble(fmt, m));
	switch(fmt)
	{
	case MEM_REAL32:
	case MEM_REAL64: return 3;
	case MEM_REAL80: return 6;
	case MEM_BCD: statusWord &= ~STATUS_C1; return 75;
	default: statusWord &= ~STATUS_C1; return 16;
	}
}

unsigned int i486FloatingPointUnit::FLD_STi(unsigned int i)
{
	if(!enabled) return 0;
	// ST(i) is looked up under the old numbering, before Push moves the top, so i = 0 duplicates
	// the top value.
	Push(ST((int)i).value);
	return 4;
}

unsigned int i486FloatingPointUnit::FLD1(void)
{
	if(!enabled) return 0;
	Push(1.0);
	return 4;
}
unsigned int i486FloatingPointUnit::FLDZ(void)
{
	if(!enabled) return 0;
	Push(0.0);
	return 4;
}
unsigned int i486FloatingPointUnit::FLDL2T(void)
{
	if(!enabled) return 0;
	// The base-2 logarithm of 10. Like the other constants here it is a fixed double, so the
	// guest's rounding control has no effect on it.
	Push(3.321928094887362347870319429489390175864831393);
	return 8;
}
unsigned int i486FloatingPointUnit::FLDL2E(void)
{
	if(!enabled) return 0;
	// The base-2 logarithm of e.
	Push(1.442695040888963407359924681001892137426645954);
	return 8;
}
unsigned int i486FloatingPointUnit::FLDPI(void)
{
	if(!enabled) return 0;
	Push(3.141592653589793238462643383279502884197169399);
	return 8;
}
unsigned int i486FloatingPointUnit::FLDLG2(void)
{
	if(!enabled) return 0;
	// The base-10 logarithm of 2.
	Push(0.301029995663981195213738894724493026768189881);
	return 8;
}
unsigned int i486FloatingPointUnit::FLDLN2(void)
{
	if(!enabled) return 0;
	Push(0.693147180559945309417232121458176568075500134);
	return 8;
}

// Only converts ST(0) and leaves the unit unchanged. The interpreter pops after the memory write
// has succeeded, so a store that faults can run again with the same stack.
OperandValue i486FloatingPointUnit::StoreValue(MemoryFormat fmt) const
{
	const double v = ST(0).value;
	switch(fmt)
	{
	case MEM_REAL32: return DoubleToReal32(v);
	case MEM_REAL64: return DoubleToReal64(v);
	case MEM_REAL80: return DoubleToExtended(v);
	// The integer formats share DoubleToInt64, which applies the rounding control first; MakeValue
	// then keeps the bytes the format needs.
	case MEM_INT16: return MakeValue((uint64_t)DoubleToInt64(v), 2);
	case MEM_INT32: return MakeValue((uint64_t)DoubleToInt64(v), 4);
	case MEM_INT64: return MakeValue((uint64_t)DoubleToInt64(v), 8);
	case MEM_BCD: return DoubleToBCD(v);
	}
	return OperandValue{};
}

// Kept apart from StoreValue because the conversion does not know whether a pop follows; the pop
// matters only to the 32-bit integer count.
unsigned int i486FloatingPointUnit::StoreClocks(MemoryFormat fmt, bool pop)
{
	switch(fmt)
	{
	case MEM_REAL32: return 7;
	case MEM_REAL64: return 8;
	case MEM_REAL80: return 6;
	case MEM_INT32: return pop ? 33 : 32;
	case MEM_INT16:
	case MEM_INT64: return 33;
	case MEM_BCD: return 175;
	}
	return 0;
}

unsigned int i486FloatingPointUnit::FST_STi(unsigned int i, bool pop)
{
	if(!enabled) return 0;
	// The copy must come before the pop, which renumbers the registers. With i = 0 the copy
	// changes nothing, and the popping form simply discards the top.
	ST((int)i) = ST(0);
	if(pop) Pop();
	return 3;
}

unsigned int i486FloatingPointUnit::FXCH(unsigned int i)
{
	if(!enabled) return 0;
	// Both references are fixed before anything moves, and the exchange swaps whole registers; i =
	// 0 leaves the stack as it was.
	Register &a = ST(0), &b = ST((int)i);
	const Register t = a;
	a = b;
	b = t;
	statusWord &= ~STATUS_C1;
	return 4;
}

unsigned int i486FloatingPointUnit::FFREE(unsigned int i)
{
	if(!enabled) return 0;
	// Sets both bits of a two-bit tag, the pattern for empty: i = 2 sets 30h. The register's value
	// and stackTop stay as they are.
	tagWord |= (uint16_t)(3u << (2 * (i & 7)));
	return 3;
}

// The stack top moves as the guest's TOP field would; TOP 0 reached from above reads as the
// empty stack, the usual end of FFREE ST(0) / FINCSTP.
unsigned int i486FloatingPointUnit::FINCSTP(void)
{
	if(!enabled) return 0;
	// Masking with 7 folds the empty marker 8 onto TOP 0 before stepping: 8 goes to 1, while 7
	// wraps to 0 and is stored as 8.
	const int top = ((stackTop & 7) + 1) & 7;
	stackTop = (0 == top) ? 8 : top;
	statusWord &= ~STATUS_C1;
	return 3;
}

unsigned int i486FloatingPointUnit::FDECSTP(void)
{
	if(!enabled) return 0;
	// Adding 7 modulo 8 steps back by one without going negative, so both 0 and the empty marker 8
	// go to 7.
	stackTop = ((stackTop & 7) + 7) & 7;
	statusWord &= ~STATUS_C1;
	return 3;
}

unsigned int i486FloatingPointUnit::FLDCW(uint16_t cw)
{
	if(!enabled) return 0;
	controlWord = cw;
	return 4;
}

unsigned int i486FloatingPointUnit::FNCLEX(void)
{
	if(!enabled) return 0;
	// Keeps bits 8 to 14, which include the condition flags, and clears the exception flags in the
	// low byte and the busy bit at the top.
	statusWord &= 0x7F00;
	return 7;
}

void i486FloatingPointUnit::MakeEnvironmentImage(unsigned int operandSize, uint8_t bytes[]) const
{
	const unsigned int n = EnvironmentImageBytes(operandSize);
	// Fields not written below, such as the instruction and operand pointers, and the upper halves
	// of the 32-bit slots read as zero.
	std::memset(bytes, 0, n);
	// The 16-bit layout packs its words at offsets 0, 2 and 4; the 32-bit layout puts them at 0, 4
	// and 8.
	const unsigned int stride = (16 == operandSize) ? 2 : 4;
	StoreLE16(bytes, controlWord);
	StoreLE16(bytes + stride, StatusWordWithTop());
	// TOP 0 means either eight values or none; register 0's tag in the image tells them apart.
	uint16_t tags = tagWord;
	if(8 == stackTop) tags |= 3;
	else if(0 == stackTop)
	{
		const double v = stack[0].value;
		// The tag values are 0 for valid, 1 for zero and 2 for special. This never yields 3, so a
		// full stack cannot be read back as an empty one.
		const unsigned int tag = (0.0 == v) ? 1 : (std::isfinite(v) && std::isnormal(v)) ? 0 : 2;
		tags = (uint16_t)((tags & ~3u) | tag);
	}
	StoreLE16(bytes + 2 * stride, tags);
}

void i486FloatingPointUnit::MakeSaveImage(unsigned int operandSize, uint8_t bytes[]) const
{
	MakeEnvironmentImage(operandSize, bytes);
	// The register area follows the environment directly as packed 10-byte values, 80 bytes in
	// all. LoadSaveImage walks the same array in the same order, so the two must change together.
	uint8_t *p = bytes + EnvironmentImageBytes(operandSize);
	for(const auto &r : stack)
	{
		const OperandValue x = DoubleToExtended(r.value);
		std::memcpy(p, x.byteData, 10);
		p += 10;
	}
}

void i486FloatingPointUnit::LoadEnvironmentImage(unsigned int operandSize, const uint8_t bytes[])
{
	const unsigned int stride = (16 == operandSize) ? 2 : 4;
	controlWord = (uint16_t)LoadLE16(bytes);
	const uint16_t sw = (uint16_t)LoadLE16(bytes + stride);
	tagWord = (uint16_t)LoadLE16(bytes + 2 * stride);
	// The unit keeps TOP in stackTop, not in statusWord, so the field is stripped here;
	// StatusWordWithTop puts it back when an image is made.
	statusWord = (uint16_t)(sw & ~STATUS_TOP_MASK);
	// TOP 0 is both "eight values" and "empty"; register 0's tag tells which (see above).
	const int top = (sw & STATUS_TOP_MASK) >> STATUS_TOP_SHIFT;
	if(0 != top) stackTop = top;
	else stackTop = (3 == (tagWord & 3)) ? 8 : 0;
}

void i486FloatingPointUnit::LoadSaveImage(unsigned int operandSize, const uint8_t bytes[])
{
	// The environment supplies the control, status and tag words and the stack top; the loop then
	// replaces only the register values.
	LoadEnvironmentImage(operandSize, bytes);
	const uint8_t *p = bytes + EnvironmentImageBytes(operandSize);
	for(auto &r : stack)
	{
		OperandValue x;
		x.numBytes = 10;
		std::memcpy(x.byteData, p, 10);
		r.value = ExtendedToDouble(x);
		p += 10;
	}
}
