// The arithmetic routines with their flag rules, shared by every instruction family.
#pragma once

#include <array>
#include <cstdint>

// Inlined whatever the compiler's estimate: the hot path relies on constant operands folding.
// I486_NOINLINE keeps a rare path out of its caller, so that the common path stays small.
#if defined(__GNUC__) || defined(__clang__)
#define I486_INLINE inline __attribute__((always_inline))
#define I486_INLINE_LAMBDA __attribute__((always_inline))
#define I486_NOINLINE __attribute__((noinline))
#else
#define I486_INLINE inline
#define I486_INLINE_LAMBDA
#define I486_NOINLINE
#endif

namespace i486Flags
{
constexpr std::array<uint8_t, 256> MakeParityTable(void)
{
	std::array<uint8_t, 256> t{};
	for(unsigned int i = 0; i < 256; ++i)
	{
		unsigned int n = 0;
		for(unsigned int b = i; 0 != b; b >>= 1) n += (b & 1);
		t[i] = (0 == (n & 1)) ? 1 : 0;
	}
	return t;
}
inline constexpr std::array<uint8_t, 256> parityTable = MakeParityTable();

// The EFLAGS bits; i486DXCommon derives from EflagsBits to have them in its own scope.
struct EflagsBits
{
	enum : uint32_t
	{
		EFLAGS_CARRY = 0x00001,
		EFLAGS_RESERVED1 = 0x00002,
		EFLAGS_PARITY = 0x00004,
		EFLAGS_AUX_CARRY = 0x00010,
		EFLAGS_ZERO = 0x00040,
		EFLAGS_SIGN = 0x00080,
		EFLAGS_TRAP = 0x00100,
		EFLAGS_INT_ENABLE = 0x00200,
		EFLAGS_DIRECTION = 0x00400,
		EFLAGS_OVERFLOW = 0x00800,
		EFLAGS_IOPL = 0x03000,
		EFLAGS_NESTED = 0x04000,
		EFLAGS_RESUME = 0x10000,
		EFLAGS_VIRTUAL86 = 0x20000,
		EFLAGS_ALIGN_CHECK = 0x40000,
		EFLAGS_ID = 0x200000,
	};
};
inline constexpr uint32_t ARITH_MASK = EflagsBits::EFLAGS_CARRY | EflagsBits::EFLAGS_PARITY | EflagsBits::EFLAGS_AUX_CARRY | EflagsBits::EFLAGS_ZERO | EflagsBits::EFLAGS_SIGN | EflagsBits::EFLAGS_OVERFLOW;

template <unsigned int bits>
struct Width
{
	static constexpr uint32_t mask = (32 == bits) ? 0xFFFFFFFFu : ((1u << (bits % 32)) - 1u);
	static constexpr uint32_t msb = 1u << (bits - 1);
};

// PF (04h) for a result's low byte, 0 when its parity is odd.
constexpr std::array<uint8_t, 256> MakePFTable(void)
{
	std::array<uint8_t, 256> t{};
	for(unsigned int i = 0; i < 256; ++i) t[i] = parityTable[i] ? (uint8_t)EflagsBits::EFLAGS_PARITY : 0;
	return t;
}
inline constexpr std::array<uint8_t, 256> pfTable = MakePFTable();

// Bit `bits - 1` of x moved to OF's position (bit 11), every other bit cleared.
template <unsigned int bits>
I486_INLINE uint32_t MsbToOF(uint32_t x)
{
	if constexpr(12 <= bits) return (x >> (bits - 12)) & EflagsBits::EFLAGS_OVERFLOW;
	else return (x << (12 - bits)) & EflagsBits::EFLAGS_OVERFLOW;
}

template <unsigned int bits>
I486_INLINE uint32_t SZP(uint32_t r)
{
	return (0 == r ? (uint32_t)EflagsBits::EFLAGS_ZERO : 0) | ((r >> (bits - 8)) & EflagsBits::EFLAGS_SIGN) | pfTable[r & 0xFF];
}

// The eight operations of opcodes 00-3F and group 80-83, numbered as their encoding's op field.
enum AluOp : unsigned int
{
	ALU_ADD = 0,
	ALU_OR = 1,
	ALU_ADC = 2,
	ALU_SBB = 3,
	ALU_AND = 4,
	ALU_SUB = 5,
	ALU_XOR = 6,
	ALU_CMP = 7,
};

// The AluOp operations on a w-bit cell, in plain C++
// (ALU below uses the host's own flags where it can).  AF is the carry or borrow into bit 4,
// which is bit 4 of a ^ b ^ r for all four adds and subtracts.
template <unsigned int bits>
I486_INLINE void PortableALU(unsigned int op, uint32_t &EFLAGS, uint32_t &cell, uint32_t b)
{
	constexpr uint32_t mask = Width<bits>::mask;
	const uint32_t a = cell & mask;
	b &= mask;
	const uint32_t c = EFLAGS & EflagsBits::EFLAGS_CARRY;
	uint32_t r, f;
	switch(op & 7)
	{
	case ALU_ADD:
		r = (a + b) & mask;
		f = (r < a ? (uint32_t)EflagsBits::EFLAGS_CARRY : 0) | MsbToOF<bits>((a ^ r) & (b ^ r)) | ((a ^ b ^ r) & EflagsBits::EFLAGS_AUX_CARRY);
		break;
	case ALU_ADC:
		r = (a + b + c) & mask;
		f = ((c ? r <= a : r < a) ? (uint32_t)EflagsBits::EFLAGS_CARRY : 0) | MsbToOF<bits>((a ^ r) & (b ^ r)) | ((a ^ b ^ r) & EflagsBits::EFLAGS_AUX_CARRY);
		break;
	case ALU_SBB:
		r = (a - b - c) & mask;
		f = ((c ? a <= b : a < b) ? (uint32_t)EflagsBits::EFLAGS_CARRY : 0) | MsbToOF<bits>((a ^ b) & (a ^ r)) | ((a ^ b ^ r) & EflagsBits::EFLAGS_AUX_CARRY);
		break;
	case ALU_SUB:
	case ALU_CMP:
		r = (a - b) & mask;
		f = (a < b ? (uint32_t)EflagsBits::EFLAGS_CARRY : 0) | MsbToOF<bits>((a ^ b) & (a ^ r)) | ((a ^ b ^ r) & EflagsBits::EFLAGS_AUX_CARRY);
		break;
	case ALU_OR:
		r = a | b;
		f = EFLAGS & EflagsBits::EFLAGS_AUX_CARRY;
		break;
	case ALU_AND:
		r = a & b;
		f = EFLAGS & EflagsBits::EFLAGS_AUX_CARRY;
		break;
	default: // ALU_XOR
		r = a ^ b;
		f = EFLAGS & EflagsBits::EFLAGS_AUX_CARRY;
		break;
	}
	EFLAGS = (EFLAGS & ~ARITH_MASK) | f | SZP<bits>(r);
	if(ALU_CMP != op) cell = r;
}

template <unsigned int bits>
I486_INLINE void PortableInc(uint32_t &EFLAGS, uint32_t &cell)
{
	constexpr uint32_t mask = Width<bits>::mask, msb = Width<bits>::msb;
	const uint32_t a = cell & mask, r = (a + 1) & mask;
	const uint32_t f = (a == msb - 1 ? (uint32_t)EflagsBits::EFLAGS_OVERFLOW : 0) | ((a ^ r) & EflagsBits::EFLAGS_AUX_CARRY);
	EFLAGS = (EFLAGS & ~(ARITH_MASK & ~EflagsBits::EFLAGS_CARRY)) | f | SZP<bits>(r);
	cell = r;
}

template <unsigned int bits>
I486_INLINE void PortableDec(uint32_t &EFLAGS, uint32_t &cell)
{
	constexpr uint32_t mask = Width<bits>::mask, msb = Width<bits>::msb;
	const uint32_t a = cell & mask, r = (a - 1) & mask;
	const uint32_t f = (a == msb ? (uint32_t)EflagsBits::EFLAGS_OVERFLOW : 0) | ((a ^ r) & EflagsBits::EFLAGS_AUX_CARRY);
	EFLAGS = (EFLAGS & ~(ARITH_MASK & ~EflagsBits::EFLAGS_CARRY)) | f | SZP<bits>(r);
	cell = r;
}

// An x86-64 host computes CF, PF, AF, ZF, SF and OF of these operations exactly as the i486 does
// (AF after AND/OR/XOR is undefined on both, and the i486 keeps it), so the host's flag word is
// taken over directly: a few instructions instead of one computation per flag.  LAHF and SETO
// fetch them (AH = SF ZF - AF - PF - CF, AL = OF): no PUSHF, which would write below the stack
// pointer, into the red zone where the compiler may keep data.  LAHF runs in 64-bit mode on every
// x86-64 processor with SSE4.2, which the Android x86-64 ABI requires.
#if defined(__GNUC__) && defined(__x86_64__)
#define I486_HOST_FLAGS 1
// insn: the mnemonic without its size suffix; carryIn: "btl $0, %k[c]\n\t" to load CF first.
#define I486_HOST_OP(carryIn, insn)                                                                                                 \
	do                                                                                                                             \
	{                                                                                                                              \
		if constexpr(8 == bits)                                                                                                    \
			asm(carryIn insn "b %b[b], %b[r]\n\tlahf\n\tseto %b[f]" : [r] "+r"(r), [f] "=&a"(f) : [b] "r"(b), [c] "r"(c) : "cc"); \
		else if constexpr(16 == bits)                                                                                              \
			asm(carryIn insn "w %w[b], %w[r]\n\tlahf\n\tseto %b[f]" : [r] "+r"(r), [f] "=&a"(f) : [b] "r"(b), [c] "r"(c) : "cc"); \
		else                                                                                                                       \
			asm(carryIn insn "l %k[b], %k[r]\n\tlahf\n\tseto %b[f]" : [r] "+r"(r), [f] "=&a"(f) : [b] "r"(b), [c] "r"(c) : "cc"); \
	} while(0)
// AND, OR and XOR clear CF and OF on both: LAHF alone gives the rest (AH = SF ZF - AF - PF - CF).
#define I486_HOST_LOGIC(insn)                                                                                                  \
	do                                                                                                                         \
	{                                                                                                                          \
		if constexpr(8 == bits) asm(insn "b %b[b], %b[r]\n\tlahf" : [r] "+r"(r), [f] "=&a"(f) : [b] "r"(b) : "cc");            \
		else if constexpr(16 == bits) asm(insn "w %w[b], %w[r]\n\tlahf" : [r] "+r"(r), [f] "=&a"(f) : [b] "r"(b) : "cc");      \
		else asm(insn "l %k[b], %k[r]\n\tlahf" : [r] "+r"(r), [f] "=&a"(f) : [b] "r"(b) : "cc");                               \
	} while(0)
// The flag word of the host's LAHF/SETO pair in EFLAGS positions.
inline uint32_t HostFlags(uint32_t ahal) { return ((ahal >> 8) & (EflagsBits::EFLAGS_SIGN | EflagsBits::EFLAGS_ZERO | EflagsBits::EFLAGS_AUX_CARRY | EflagsBits::EFLAGS_PARITY | EflagsBits::EFLAGS_CARRY)) | ((ahal & 1) ? (uint32_t)EflagsBits::EFLAGS_OVERFLOW : 0); }
#define I486_HOST_UNARY(insn)                                                                                    \
	do                                                                                                          \
	{                                                                                                           \
		if constexpr(8 == bits) asm(insn "b %b[r]\n\tlahf\n\tseto %b[f]" : [r] "+r"(r), [f] "=&a"(f) : : "cc");  \
		else if constexpr(16 == bits) asm(insn "w %w[r]\n\tlahf\n\tseto %b[f]" : [r] "+r"(r), [f] "=&a"(f) : : "cc"); \
		else asm(insn "l %k[r]\n\tlahf\n\tseto %b[f]" : [r] "+r"(r), [f] "=&a"(f) : : "cc");                     \
	} while(0)
#endif

template <unsigned int bits>
I486_INLINE void ALU(unsigned int op, uint32_t &EFLAGS, uint32_t &cell, uint32_t b)
{
#ifdef I486_HOST_FLAGS
	uint32_t r = cell;
	const uint32_t c = EFLAGS;
	uint32_t f;
	switch(op & 7)
	{
	case ALU_OR:
	case ALU_AND:
	case ALU_XOR:
		// CF and OF cleared, AF kept.
		if(ALU_OR == (op & 7)) I486_HOST_LOGIC("or");
		else if(ALU_AND == (op & 7)) I486_HOST_LOGIC("and");
		else I486_HOST_LOGIC("xor");
		EFLAGS = (EFLAGS & ~(ARITH_MASK & ~EflagsBits::EFLAGS_AUX_CARRY)) | ((f >> 8) & (EflagsBits::EFLAGS_SIGN | EflagsBits::EFLAGS_ZERO | EflagsBits::EFLAGS_PARITY));
		break;
	default:
		switch(op & 7)
		{
		case ALU_ADD: I486_HOST_OP("", "add"); break;
		case ALU_ADC: I486_HOST_OP("btl $0, %k[c]\n\t", "adc"); break;
		case ALU_SBB: I486_HOST_OP("btl $0, %k[c]\n\t", "sbb"); break;
		default: I486_HOST_OP("", "sub"); break; // SUB and CMP
		}
		EFLAGS = (EFLAGS & ~ARITH_MASK) | HostFlags(f);
		break;
	}
	if(ALU_CMP != (op & 7)) cell = r & Width<bits>::mask;
#else
	PortableALU<bits>(op, EFLAGS, cell, b);
#endif
}

// INC (step +1) and DEC (step -1) leave CF as it was.
template <unsigned int bits, int step>
I486_INLINE void IncDec(uint32_t &EFLAGS, uint32_t &cell)
{
#ifdef I486_HOST_FLAGS
	uint32_t r = cell;
	uint32_t f;
	if constexpr(0 < step) I486_HOST_UNARY("inc");
	else I486_HOST_UNARY("dec");
	EFLAGS = (EFLAGS & ~(ARITH_MASK & ~EflagsBits::EFLAGS_CARRY)) | (HostFlags(f) & ~EflagsBits::EFLAGS_CARRY);
	cell = r & Width<bits>::mask;
#else
	if constexpr(0 < step) PortableInc<bits>(EFLAGS, cell);
	else PortableDec<bits>(EFLAGS, cell);
#endif
}
template <unsigned int bits>
I486_INLINE void Inc(uint32_t &EFLAGS, uint32_t &cell) { IncDec<bits, 1>(EFLAGS, cell); }
template <unsigned int bits>
I486_INLINE void Dec(uint32_t &EFLAGS, uint32_t &cell) { IncDec<bits, -1>(EFLAGS, cell); }
template <unsigned int bits>
I486_INLINE uint32_t Bit(uint32_t v, unsigned int n)
{
	return (v >> n) & 1;
}

I486_INLINE void SetCF(uint32_t &EFLAGS, bool on)
{
	EFLAGS = (EFLAGS & ~EflagsBits::EFLAGS_CARRY) | (on ? (uint32_t)EflagsBits::EFLAGS_CARRY : 0);
}
I486_INLINE void SetOF(uint32_t &EFLAGS, bool on)
{
	EFLAGS = (EFLAGS & ~EflagsBits::EFLAGS_OVERFLOW) | (on ? (uint32_t)EflagsBits::EFLAGS_OVERFLOW : 0);
}
template <unsigned int bits>
I486_INLINE void SetSZP(uint32_t &EFLAGS, uint32_t r)
{
	EFLAGS = (EFLAGS & ~(EflagsBits::EFLAGS_ZERO | EflagsBits::EFLAGS_SIGN | EflagsBits::EFLAGS_PARITY)) | SZP<bits>(r);
}


// One shift or rotate of group C0/C1/D0-D3 (reg 0-5, 7) on a w-bit cell, in plain C++; n already
// masked to 0-31.
template <unsigned int bits>
I486_INLINE void PortableShiftRotate(uint32_t &EFLAGS, unsigned int reg, uint32_t &cell, unsigned int n)
{
	constexpr uint32_t mask = Width<bits>::mask;
	const uint32_t v = cell & mask;
	// A masked count of 0 changes neither the operand nor any flag, as on the i486.
	if(0 == n) return;
	switch(reg)
	{
	case 0: // ROL
	{
		const unsigned int k = n % bits;
		const uint32_t r = (0 == k) ? v : (((v << k) | (v >> (bits - k))) & mask);
		SetCF(EFLAGS, 0 != n && 0 != (r & 1));
		if(1 == n) SetOF(EFLAGS, 0 != ((r & 1) ^ Bit<bits>(r, bits - 1)));
		cell = r;
		break;
	}
	case 1: // ROR
	{
		const unsigned int k = n % bits;
		const uint32_t r = (0 == k) ? v : (((v >> k) | (v << (bits - k))) & mask);
		SetCF(EFLAGS, 0 != n && 0 != Bit<bits>(r, bits - 1));
		if(1 == n) SetOF(EFLAGS, 0 != Bit<bits>(v ^ r, bits - 1));
		cell = r;
		break;
	}
	case 2: // RCL
	{
		if(0 == n) break;
		uint32_t r = v, c = EFLAGS & EflagsBits::EFLAGS_CARRY;
		uint32_t before = r;
		for(unsigned int i = 0; i < n; ++i)
		{
			before = r;
			const uint32_t out = Bit<bits>(r, bits - 1);
			r = ((r << 1) | c) & mask;
			c = out;
		}
		SetCF(EFLAGS, 0 != c);
		if(1 == n) SetOF(EFLAGS, 0 != (Bit<bits>(before, bits - 1) ^ Bit<bits>(before, bits - 2)));
		cell = r;
		break;
	}
	case 3: // RCR
	{
		if(0 == n) break;
		uint32_t r = v, c = EFLAGS & EflagsBits::EFLAGS_CARRY;
		if(1 == n) SetOF(EFLAGS, 0 != (Bit<bits>(v, bits - 1) ^ c));
		for(unsigned int i = 0; i < n; ++i)
		{
			const uint32_t out = r & 1;
			r = (r >> 1) | (c << (bits - 1));
			c = out;
		}
		SetCF(EFLAGS, 0 != c);
		cell = r;
		break;
	}
	case 4: // SHL
	{
		const uint32_t r = (n < bits) ? ((v << n) & mask) : 0;
		SetCF(EFLAGS, n - 1 < bits && 0 != Bit<bits>(v << (n - 1), bits - 1));
		if(1 == n) SetOF(EFLAGS, 0 != Bit<bits>(v ^ r, bits - 1));
		SetSZP<bits>(EFLAGS, r);
		cell = r;
		break;
	}
	case 5: // SHR
	{
		const uint32_t r = (n < bits) ? (v >> n) : 0;
		SetCF(EFLAGS, n - 1 < bits && 0 != Bit<bits>(v, n - 1));
		if(1 == n) SetOF(EFLAGS, 0 != Bit<bits>(v, bits - 1));
		SetSZP<bits>(EFLAGS, r);
		cell = r;
		break;
	}
	default: // SAR
	{
		// The last bit shifted out; past the width that is the sign bit, as on the i486.
		const int32_t sv = (int32_t)(v << (32 - bits)) >> (32 - bits);
		SetCF(EFLAGS, 0 != (((uint32_t)sv >> (n - 1 < bits ? n - 1 : bits - 1)) & 1));
		const uint32_t r = (uint32_t)(sv >> (n < bits ? n : bits - 1)) & mask;
		if(1 == n) SetOF(EFLAGS, false);
		SetSZP<bits>(EFLAGS, r);
		cell = r;
		break;
	}
	}
}

#ifdef I486_HOST_FLAGS
// SHL, SHR and SAR (reg 4, 5, 7) of 32 bits by 1-31 on the host: it sets CF, SF, ZF and PF as the
// i486 does, and OF too when the count is 1; AF, and OF after a longer count, stay.
I486_INLINE void HostShift32(uint32_t &EFLAGS, unsigned int reg, uint32_t &cell, unsigned int n)
{
	uint32_t r = cell, f;
	switch(reg)
	{
	case 4: asm("shll %%cl, %k[r]\n\tlahf\n\tseto %b[f]" : [r] "+r"(r), [f] "=&a"(f) : "c"(n) : "cc"); break;
	case 5: asm("shrl %%cl, %k[r]\n\tlahf\n\tseto %b[f]" : [r] "+r"(r), [f] "=&a"(f) : "c"(n) : "cc"); break;
	default: asm("sarl %%cl, %k[r]\n\tlahf\n\tseto %b[f]" : [r] "+r"(r), [f] "=&a"(f) : "c"(n) : "cc"); break;
	}
	const uint32_t taken = EflagsBits::EFLAGS_CARRY | EflagsBits::EFLAGS_SIGN | EflagsBits::EFLAGS_ZERO | EflagsBits::EFLAGS_PARITY | (1 == n ? (uint32_t)EflagsBits::EFLAGS_OVERFLOW : 0);
	EFLAGS = (EFLAGS & ~taken) | (HostFlags(f) & taken);
	cell = r;
}
#endif

// The shift or rotate the interpreter runs: the host's own for a 32-bit shift, whose flags it sets
// as the i486 does.
template <unsigned int bits>
I486_INLINE void ShiftRotate(uint32_t &EFLAGS, unsigned int reg, uint32_t &cell, unsigned int n)
{
#ifdef I486_HOST_FLAGS
	if constexpr(32 == bits)
	{
		// The rotates touch CF and OF alone, which the plain routine gets as cheaply.
		if(0 != n && 4 <= reg) return HostShift32(EFLAGS, reg, cell, n);
	}
#endif
	PortableShiftRotate<bits>(EFLAGS, reg, cell, n);
}
} // namespace i486Flags
