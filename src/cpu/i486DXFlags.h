// The arithmetic routines with their flag rules, shared by every instruction family.
#pragma once

#include <array>
#include <cstdint>

// Inlined whatever the compiler's estimate: the hot path relies on constant operands folding.
#if defined(__GNUC__) || defined(__clang__)
#define I486_INLINE inline __attribute__((always_inline))
#else
#define I486_INLINE inline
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

template <unsigned int bits>
I486_INLINE uint32_t SZP(uint32_t r)
{
	return (0 == r ? ZF : 0) | (0 != (r & Width<bits>::msb) ? SF : 0) | (parityTable[r & 0xFF] ? PF : 0);
}

// Operations 0 ADD, 1 OR, 2 ADC, 3 SBB, 4 AND, 5 SUB, 6 XOR, 7 CMP on a w-bit cell.
template <unsigned int bits>
I486_INLINE void ALU(unsigned int op, uint32_t &EFLAGS, uint32_t &cell, uint32_t b)
{
	constexpr uint32_t mask = Width<bits>::mask, msb = Width<bits>::msb;
	const uint32_t a = cell & mask;
	b &= mask;
	const uint32_t c = EFLAGS & CF;
	uint32_t r, f;
	switch(op & 7)
	{
	case 0: // ADD
		r = (a + b) & mask;
		f = (r < a ? CF : 0) | (0 != ((a ^ r) & (b ^ r) & msb) ? OF : 0) | ((r & 0xF) < (a & 0xF) ? AF : 0);
		break;
	case 2: // ADC
		r = (a + b + c) & mask;
		f = ((r < a || (c && r == a)) ? CF : 0) | (0 != ((a ^ r) & (b ^ r) & msb) ? OF : 0) |
		    (((r & 0xF) < (a & 0xF) || (c && (r & 0xF) == (a & 0xF))) ? AF : 0);
		break;
	case 3: // SBB
		r = (a - b - c) & mask;
		f = ((a < r || (c && r == a)) ? CF : 0) | (0 != ((a ^ b) & (a ^ r) & msb) ? OF : 0) |
		    (((a & 0xF) < (r & 0xF) || (c && (r & 0xF) == (a & 0xF))) ? AF : 0);
		break;
	case 5: // SUB
	case 7: // CMP
		r = (a - b) & mask;
		f = (a < r ? CF : 0) | (0 != ((a ^ b) & (a ^ r) & msb) ? OF : 0) | ((a & 0xF) < (r & 0xF) ? AF : 0);
		break;
	case 1: // OR
		r = a | b;
		f = EFLAGS & AF;
		break;
	case 4: // AND
		r = a & b;
		f = EFLAGS & AF;
		break;
	default: // XOR
		r = a ^ b;
		f = EFLAGS & AF;
		break;
	}
	EFLAGS = (EFLAGS & ~ARITH_MASK) | f | SZP<bits>(r);
	if(7 != op) cell = r;
}

template <unsigned int bits>
I486_INLINE void Inc(uint32_t &EFLAGS, uint32_t &cell)
{
	constexpr uint32_t mask = Width<bits>::mask, msb = Width<bits>::msb;
	const uint32_t a = cell & mask, r = (a + 1) & mask;
	const uint32_t f = (a == msb - 1 ? OF : 0) | (0x0F == (a & 0x0F) ? AF : 0);
	EFLAGS = (EFLAGS & ~(ARITH_MASK & ~CF)) | f | SZP<bits>(r);
	cell = r;
}

template <unsigned int bits>
I486_INLINE void Dec(uint32_t &EFLAGS, uint32_t &cell)
{
	constexpr uint32_t mask = Width<bits>::mask, msb = Width<bits>::msb;
	const uint32_t a = cell & mask, r = (a - 1) & mask;
	const uint32_t f = (a == msb ? OF : 0) | (0x0F == (r & 0x0F) ? AF : 0);
	EFLAGS = (EFLAGS & ~(ARITH_MASK & ~CF)) | f | SZP<bits>(r);
	cell = r;
}
} // namespace i486Flags
