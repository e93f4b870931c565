// The arithmetic routines with their flag rules, shared by every instruction family.
#pragma once

#include <array>
#include <cstdint>

// Inlined whatever the compiler's estimate: the hot path relies on constant operands folding.
// I486_NOINLINE keeps a rare path out of its caller, so that the common path stays small.
#if defined(__GNUC__) || defined(__clang__)
#define I486_INLINE inline __attribute__((always_inline))
#define I486_NOINLINE __attribute__((noinline))
#else
#define I486_INLINE inline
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

inline constexpr uint32_t CF = 0x001;
inline constexpr uint32_t PF = 0x004;
inline constexpr uint32_t AF = 0x010;
inline constexpr uint32_t ZF = 0x040;
inline constexpr uint32_t SF = 0x080;
inline constexpr uint32_t OF = 0x800;
inline constexpr uint32_t ARITH_MASK = CF | PF | AF | ZF | SF | OF;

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
	for(unsigned int i = 0; i < 256; ++i) t[i] = parityTable[i] ? (uint8_t)PF : 0;
	return t;
}
inline constexpr std::array<uint8_t, 256> pfTable = MakePFTable();

// Bit `bits - 1` of x moved to OF's position (bit 11), every other bit cleared.
template <unsigned int bits>
I486_INLINE uint32_t MsbToOF(uint32_t x)
{
	if constexpr(12 <= bits) return (x >> (bits - 12)) & OF;
	else return (x << (12 - bits)) & OF;
}

template <unsigned int bits>
I486_INLINE uint32_t SZP(uint32_t r)
{
	return (0 == r ? ZF : 0) | ((r >> (bits - 8)) & SF) | pfTable[r & 0xFF];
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
	const uint32_t c = EFLAGS & CF;
	uint32_t r, f;
	switch(op & 7)
	{
	case ALU_ADD:
		r = (a + b) & mask;
		f = (r < a ? CF : 0) | MsbToOF<bits>((a ^ r) & (b ^ r)) | ((a ^ b ^ r) & AF);
		break;
	case ALU_ADC:
		r = (a + b + c) & mask;
		f = ((c ? r <= a : r < a) ? CF : 0) | MsbToOF<bits>((a ^ r) & (b ^ r)) | ((a ^ b ^ r) & AF);
		break;
	case ALU_SBB:
		r = (a - b - c) & mask;
		f = ((c ? a <= b : a < b) ? CF : 0) | MsbToOF<bits>((a ^ b) & (a ^ r)) | ((a ^ b ^ r) & AF);
		break;
	case ALU_SUB:
	case ALU_CMP:
		r = (a - b) & mask;
		f = (a < b ? CF : 0) | MsbToOF<bits>((a ^ b) & (a ^ r)) | ((a ^ b ^ r) & AF);
		break;
	case ALU_OR:
		r = a | b;
		f = EFLAGS & AF;
		break;
	case ALU_AND:
		r = a & b;
		f = EFLAGS & AF;
		break;
	default: // ALU_XOR
		r = a ^ b;
		f = EFLAGS & AF;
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
	const uint32_t f = (a == msb - 1 ? OF : 0) | ((a ^ r) & AF);
	EFLAGS = (EFLAGS & ~(ARITH_MASK & ~CF)) | f | SZP<bits>(r);
	cell = r;
}

template <unsigned int bits>
I486_INLINE void PortableDec(uint32_t &EFLAGS, uint32_t &cell)
{
	constexpr uint32_t mask = Width<bits>::mask, msb = Width<bits>::msb;
	const uint32_t a = cell & mask, r = (a - 1) & mask;
	const uint32_t f = (a == msb ? OF : 0) | ((a ^ r) & AF);
	EFLAGS = (EFLAGS & ~(ARITH_MASK & ~CF)) | f | SZP<bits>(r);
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
// The flag word of the host's LAHF/SETO pair in EFLAGS positions.
inline uint32_t HostFlags(uint32_t ahal) { return ((ahal >> 8) & (SF | ZF | AF | PF | CF)) | ((ahal & 1) ? OF : 0); }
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
	uint32_t keep = ~ARITH_MASK;
	switch(op & 7)
	{
	case ALU_ADD: I486_HOST_OP("", "add"); break;
	case ALU_OR:
		I486_HOST_OP("", "or");
		keep |= AF;
		break;
	case ALU_ADC: I486_HOST_OP("btl $0, %k[c]\n\t", "adc"); break;
	case ALU_SBB: I486_HOST_OP("btl $0, %k[c]\n\t", "sbb"); break;
	case ALU_AND:
		I486_HOST_OP("", "and");
		keep |= AF;
		break;
	case ALU_XOR:
		I486_HOST_OP("", "xor");
		keep |= AF;
		break;
	default: I486_HOST_OP("", "sub"); break; // SUB and CMP
	}
	EFLAGS = (EFLAGS & keep) | (HostFlags(f) & ~keep);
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
	EFLAGS = (EFLAGS & ~(ARITH_MASK & ~CF)) | (HostFlags(f) & ~CF);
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
} // namespace i486Flags
