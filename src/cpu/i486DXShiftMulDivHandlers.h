// The shift, multiply and divide family's handlers as templates, compiled into the dispatch table by i486DXShiftMulDiv.cpp
// and into the run loop's inline forms (internal to the CPU).
#pragma once

#include "cpu/i486DXOperandHelpers.h"

namespace i486Exec::shiftMulDiv
{
using namespace i486Flags;

// cell shifted for ModifyRM: inlined, so that a handler compiled for one member folds the switch.
template <unsigned int bits>
struct ShiftCell
{
	// A reference, so the flags change in the CPU state itself.
	uint32_t &EFLAGS;
	// The group member and the count. ShiftMember has already reduced the count to 0 to 31.
	unsigned int reg, n;
	I486_INLINE bool operator()(uint32_t &cell) const
	{
		ShiftRotate<bits>(EFLAGS, reg, cell, n);
		// Reports true even for a count of 0, unlike the DoubleShift operation, which returns
		// false when it leaves the cell alone.
		return true;
	}
};

// Member reg of the shift group (6 already turned into 4), by n.
template <unsigned int bits, RMForm form>
I486_INLINE unsigned int ShiftMember(Layer &cpu, Ctx &ctx, unsigned int reg, unsigned int n)
{
	// The count is cut to five bits for every width, so 33 shifts by 1, while an 8- or 16-bit
	// operand can still get a count larger than its width.
	ModifyRM<bits, form>(cpu, ctx, ctx.inst.op1, ShiftCell<bits>{cpu.state.EFLAGS, reg, n & 0x1F});
	const bool mem = IsMemory<form>(ctx.inst.op1);
	// Members 2 and 3 rotate through the carry flag and have their own clock figures. The figures
	// do not depend on the count.
	if(2 == reg || 3 == reg) return mem ? 10 : 11;
	return mem ? 4 : 2;
}

// Takes the member from the ModR/M byte at run time, whereas ShiftGroupMember has it as a
// constant; both end in ShiftMember.
template <unsigned int bits, RMForm form>
unsigned int ShiftGroup(Layer &cpu, Ctx &ctx, unsigned int n)
{
	// Member 6 is the undocumented SAL encoding, which shifts as SHL.
	const unsigned int reg = (6 == ctx.inst.GetREG()) ? 4 : ctx.inst.GetREG();
	return ShiftMember<bits, form>(cpu, ctx, reg, n);
}

// SHLD and SHRD: the destination shifts by n and the vacated bits are filled from the register
// operand. Both are joined into one double-width value, so a single shift gives the result and the
// carry is one bit picked out of the operands.
template <unsigned int bits>
unsigned int DoubleShift(Layer &cpu, Ctx &ctx, bool left, unsigned int n, unsigned int memClocks, unsigned int regClocks)
{
	n &= 0x1F;
	const uint32_t src = RegField<bits>(cpu, ctx.inst);
	ModifyRM<bits>(cpu, ctx, ctx.inst.op1, [&](uint32_t &cell) {
		// A zero count leaves operand and flags unchanged. It must be caught before the code
		// below, where n - 1 would wrap round and 32 - n would be a full-width shift.
		if(0 == n) return false;
		constexpr uint32_t mask = Width<bits>::mask;
		const uint32_t d = cell & mask;
		uint32_t r;
		bool c;
		if(32 == bits)
		{
			// n is 1 to 31 here, so the shifts by n, n - 1 and 32 - n stay within range.
			if(left)
			{
				const uint64_t v = ((uint64_t)d << 32) | src;
				r = (uint32_t)((v << n) >> 32);
				c = 0 != ((d >> (32 - n)) & 1);
			}
			else
			{
				const uint64_t v = ((uint64_t)src << 32) | d;
				r = (uint32_t)(v >> n);
				c = 0 != ((v >> (n - 1)) & 1);
			}
		}
		else
		{
			if(left)
			{
				// The destination is the upper half. With 1234h, source ABCDh and n = 4, v is
				// 1234ABCDh, the result 234Ah, and the carry is bit 28 of v, which is 1.
				const uint32_t v = (d << 16) | src;
				const unsigned int sh = (16 - n) & 31;
				r = (uint32_t)(((uint64_t)v >> sh) & 0xFFFF);
				c = n <= 16 ? 0 != ((v >> (32 - n)) & 1) : 0 != ((v >> ((48 - n) & 31)) & 1);
			}
			else
			{
				// The destination is now the lower half, so source bits enter from above. With
				// 1234h, ABCDh and n = 4, v is ABCD1234h, the result D123h, and the carry is bit
				// 3, which is 0.
				const uint32_t v = (src << 16) | d;
				r = (v >> n) & 0xFFFF;
				c = 0 != ((v >> (n - 1)) & 1);
			}
		}
		r &= mask;
		uint32_t &f = cpu.state.EFLAGS;
		// Overflow is set when the sign of the operand changed. The auxiliary carry is not in the
		// cleared set and keeps its old value.
		f = (f & ~(EflagsBits::EFLAGS_CARRY | EflagsBits::EFLAGS_OVERFLOW | EflagsBits::EFLAGS_ZERO | EflagsBits::EFLAGS_SIGN | EflagsBits::EFLAGS_PARITY)) | (c ? (uint32_t)EflagsBits::EFLAGS_CARRY : 0) | (0 != ((d ^ r) & Width<bits>::msb) ? (uint32_t)EflagsBits::EFLAGS_OVERFLOW : 0) | SZP<bits>(r);
		cell = r;
		return true;
	});
	return IsMemory(ctx.inst.op1) ? memClocks : regClocks;
}

// Members 4 to 7 of F6/F7. One operand is implicit: AL, AX or EAX for a multiply, and the
// double-width register pair for a divide. A reg value other than 4, 5 or 6 is executed as IDIV.
template <unsigned int bits>
unsigned int MulDiv(Layer &cpu, Ctx &ctx, unsigned int reg)
{
	auto &st = cpu.state;
	const bool mem = IsMemory(ctx.inst.op1);
	unsigned int clocks;
	switch(reg)
	{
	case 4: clocks = mem ? (8 == bits ? 18 : (16 == bits ? 26 : 42)) : 13; break;
	case 5: clocks = (8 == bits) ? (mem ? 18 : 13) : (16 == bits ? 20 : 30); break;
	case 6: clocks = (8 == bits) ? 16 : (16 == bits ? 24 : 40); break;
	default: clocks = (8 == bits) ? 20 : (16 == bits ? 24 : 40); break;
	}
	const uint32_t src = cpu.ReadRM<bits / 8>(ctx.inst, ctx.inst.op1, ctx.mem);
	// A faulting operand read ends the instruction before registers or flags change.
	if(st.pendingFault.pending) return clocks;

	auto setCFOF = [&st](bool on) { st.EFLAGS = on ? (st.EFLAGS | EflagsBits::EFLAGS_CARRY | EflagsBits::EFLAGS_OVERFLOW) : (st.EFLAGS & ~(EflagsBits::EFLAGS_CARRY | EflagsBits::EFLAGS_OVERFLOW)); };
	// The dividend and the result registers as one 2w-bit value.
	uint64_t dividend;
	// The byte form keeps its double-width value in AX alone, with the high half in AH, where the
	// wider forms use DX or EDX.
	if(8 == bits) dividend = st.AX();
	else if(16 == bits) dividend = ((uint64_t)st.DX() << 16) | st.AX();
	else dividend = ((uint64_t)st.EDX() << 32) | st.EAX();
	auto storeResult = [&st](uint64_t lo, uint64_t hi) {
		if(8 == bits) st.SetAX((uint32_t)((lo & 0xFF) | ((hi & 0xFF) << 8)));
		else if(16 == bits)
		{
			st.SetAX((uint32_t)lo);
			st.SetDX((uint32_t)hi);
		}
		else
		{
			st.EAX() = (uint32_t)lo;
			st.EDX() = (uint32_t)hi;
		}
	};
	constexpr uint64_t mask = Width<bits>::mask;
	const uint64_t a = (8 == bits) ? st.AL() : (16 == bits ? st.AX() : st.EAX());
	switch(reg)
	{
	case 4: // MUL
	{
		const uint64_t p = a * src;
		storeResult(p & mask, (p >> bits) & mask);
		// Carry and overflow tell that the upper half is in use. In the byte form 80h * 2 = 100h
		// leaves AX = 0100h with both set.
		setCFOF(0 != ((p >> bits) & mask));
		break;
	}
	case 5: // IMUL
	{
		// Moving the operand's sign bit up to bit 63 and shifting back extends the sign: the byte
		// FEh becomes -2.
		const int64_t sa = (int64_t)((int64_t)(a << (64 - bits)) >> (64 - bits));
		const int64_t sb = (int64_t)((int64_t)((uint64_t)src << (64 - bits)) >> (64 - bits));
		const int64_t p = sa * sb;
		const uint64_t up = (uint64_t)p;
		storeResult(up & mask, (up >> bits) & mask);
		const int64_t lowSigned = (int64_t)((int64_t)(up << (64 - bits)) >> (64 - bits));
		// The flags are set when the low half, read as signed, is not the whole product. In the
		// byte form 40h * 2 = 80h reads back as -128 instead of 128, so both are set although the
		// upper half is zero.
		setCFOF(lowSigned != p);
		break;
	}
	case 6: // DIV
	{
		if(0 == src)
		{
			cpu.DeliverInterrupt(0, ctx.mem, 0, 0, false);
			// The handler's address is now the next one to execute, so EIP must not also be
			// advanced past the divide. The dividend registers keep their values.
			ctx.advanceEIP = false;
			break;
		}
		const uint64_t q = dividend / src, r = dividend % src;
		// For a byte divide, AX = 0200h by 2 gives 100h, which exceeds FFh. The remainder needs no
		// test, being smaller than the divisor.
		if(mask < q)
		{
			// The quotient does not fit: divide error, returning to the DIV.
			cpu.DeliverInterrupt(0, ctx.mem, 0, 0, false);
			ctx.advanceEIP = false;
			break;
		}
		storeResult(q, r);
		break;
	}
	default: // IDIV
	{
		const int64_t divisor = (int64_t)((int64_t)((uint64_t)src << (64 - bits)) >> (64 - bits));
		if(0 == divisor)
		{
			cpu.DeliverInterrupt(0, ctx.mem, 0, 0, false);
			ctx.advanceEIP = false;
			break;
		}
		// The 64-bit dividend of the 32-bit form may be INT64_MIN: divide magnitudes unsigned.
		const int64_t sdividend = (int64_t)((32 == bits) ? dividend : (uint64_t)((int64_t)(dividend << (64 - 2 * bits)) >> (64 - 2 * bits)));
		const bool negDividend = sdividend < 0, negDivisor = divisor < 0;
		// Negating in unsigned arithmetic is defined for the most negative value too, where a
		// signed negation would overflow.
		const uint64_t ud = negDividend ? (0 - (uint64_t)sdividend) : (uint64_t)sdividend;
		const uint64_t us = negDivisor ? (0 - (uint64_t)divisor) : (uint64_t)divisor;
		const uint64_t uq = ud / us, ur = ud % us;
		const bool negQ = negDividend != negDivisor;
		// A negative quotient may be one larger in magnitude than a positive one. In the byte form
		// -256 / 2 = -128 is accepted, while 256 / 2 = 128 exceeds 127 and raises the divide
		// error.
		const uint64_t limit = negQ ? (Width<bits>::msb) : (Width<bits>::msb - 1);
		if(limit < uq)
		{
			cpu.DeliverInterrupt(0, ctx.mem, 0, 0, false);
			ctx.advanceEIP = false;
			break;
		}
		const uint64_t q = negQ ? (0 - uq) : uq;
		// The remainder takes the sign of the dividend, as the division truncates toward zero: -7
		// / 2 gives quotient -3 and remainder -1.
		const uint64_t r = negDividend ? (0 - ur) : ur;
		storeResult(q & mask, r & mask);
		break;
	}
	}
	return clocks;
}

// The IMUL forms that keep only the low half of the product, in the register named by the reg
// field. The r/m operand is the first factor; the second is an immediate for 69h and 6Bh and the
// destination register itself for 1AFh.
template <unsigned int bits>
unsigned int ImulForms(Layer &cpu, Ctx &ctx)
{
	auto &inst = ctx.inst;
	const uint32_t src = cpu.ReadRM<bits / 8>(inst, inst.op2, ctx.mem);
	// Returns before the destination or the flags are written.
	if(cpu.state.pendingFault.pending) return 20;
	int64_t b;
	if(0x6B == inst.opCode) b = inst.EvalSimm8();
	else if(0x69 == inst.opCode) b = (16 == bits) ? inst.EvalSimm16() : inst.EvalSimm32();
	else b = (16 == bits) ? (int16_t)RegField<16>(cpu, inst) : (int32_t)RegField<32>(cpu, inst);
	const int64_t a = (16 == bits) ? (int64_t)(int16_t)src : (int64_t)(int32_t)src;
	const int64_t p = a * b;
	const uint32_t r = (uint32_t)p & Width<bits>::mask;
	// Widening the truncated result again shows whether it still equals the product. With 16 bits,
	// 300 * 200 = 60000 is stored as EA60h, which reads back as -5536, so carry and overflow are
	// set.
	const int64_t back = (16 == bits) ? (int64_t)(int16_t)r : (int64_t)(int32_t)r;
	auto &f = cpu.state.EFLAGS;
	f = (back != p) ? (f | EflagsBits::EFLAGS_CARRY | EflagsBits::EFLAGS_OVERFLOW) : (f & ~(EflagsBits::EFLAGS_CARRY | EflagsBits::EFLAGS_OVERFLOW));
	SetRegField<bits>(cpu, inst, r);
	return 20;
}

struct ShiftMulDiv
{
	template <unsigned int bits, uint32_t fixedOpCode = ANY_OPCODE, RMForm form = RM_EITHER>
	static I486_INLINE unsigned int Exec(Layer &cpu, Ctx &ctx);
};
template <unsigned int bits, uint32_t fixedOpCode, RMForm form>
I486_INLINE unsigned int ShiftMulDiv::Exec(Layer &cpu, Ctx &ctx)
{
	auto &inst = ctx.inst;
	auto &st = cpu.state;
	// With a fixed opcode the switch can be resolved at compile time; otherwise the opcode comes
	// from the decoded instruction.
	switch(OpCodeOf<fixedOpCode>(inst))
	{
	// Even opcodes of the shift group work on bytes, odd ones on the current operand size.
	case 0xC0: return ShiftGroup<8, form>(cpu, ctx, inst.EvalUimm8());
	case 0xC1: return ShiftGroup<bits, form>(cpu, ctx, inst.EvalUimm8());
	case 0xD0: return ShiftGroup<8, form>(cpu, ctx, 1);
	case 0xD1: return ShiftGroup<bits, form>(cpu, ctx, 1);
	case 0xD2: return ShiftGroup<8, form>(cpu, ctx, st.CL());
	case 0xD3: return ShiftGroup<bits, form>(cpu, ctx, st.CL());
	// Cases from 100h up stand for opcodes after the 0Fh prefix. The last two arguments are the
	// clocks for a memory and for a register operand.
	case 0x1A4: return DoubleShift<bits>(cpu, ctx, true, inst.EvalUimm8(), 3, 2);
	case 0x1A5: return DoubleShift<bits>(cpu, ctx, true, st.CL(), 4, 3);
	case 0x1AC: return DoubleShift<bits>(cpu, ctx, false, inst.EvalUimm8(), 3, 2);
	case 0x1AD: return DoubleShift<bits>(cpu, ctx, false, st.CL(), 4, 3);
	case 0xF6: return MulDiv<8>(cpu, ctx, inst.GetREG());
	case 0xF7: return MulDiv<bits>(cpu, ctx, inst.GetREG());
	// Serves 69h, 6Bh and 1AFh; another opcode routed here would be executed as IMUL too, so new
	// claims need a case of their own.
	default: return ImulForms<bits>(cpu, ctx);
	}
}

// One member of the shift group C0/C1/D0-D3, its operation a constant.
template <unsigned int bits, uint32_t opCode, unsigned int member, RMForm form>
struct ShiftGroupMember
{
	static I486_INLINE unsigned int Run(Layer &cpu, Ctx &ctx)
	{
		constexpr unsigned int width = (opCode & 1) ? bits : 8;
		constexpr unsigned int reg = (6 == member) ? 4 : member;
		// C0h and C1h take the count from the immediate byte, D0h and D1h shift by one, and D2h
		// and D3h use CL.
		const unsigned int n = (0xC0 == (opCode & 0xFE)) ? ctx.inst.EvalUimm8() : ((0xD0 == (opCode & 0xFE)) ? 1 : cpu.state.CL());
		return ShiftMember<width, form>(cpu, ctx, reg, n);
	}
};
} // namespace i486Exec::shiftMulDiv
