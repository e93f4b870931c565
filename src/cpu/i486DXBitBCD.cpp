// Bit tests (BT, BTS, BTR, BTC), bit scans (BSF, BSR) and the decimal adjustments (DAA, DAS,
// AAA, AAS, AAM, AAD).
#include "cpu/i486DXOperandHelpers.h"

using namespace i486Exec;
using namespace i486Flags;

namespace
{
// op 0 BT, 1 BTS, 2 BTR, 3 BTC on a value; returns whether the value is to be written back.
inline bool BitOp(unsigned int op, uint32_t &value, uint32_t mask, uint32_t &EFLAGS)
{
	// The old bit goes to carry before the value changes. With value 0x05 and mask 0x02, BTS
	// clears carry, makes the value 0x07 and asks for a write. Setting a set bit or clearing a
	// clear one returns false, which saves the store.
	const bool was = 0 != (value & mask);
	EFLAGS = was ? (EFLAGS | EflagsBits::EFLAGS_CARRY) : (EFLAGS & ~EflagsBits::EFLAGS_CARRY);
	switch(op)
	{
	case 1:
		value |= mask;
		return !was;
	case 2:
		value &= ~mask;
		return was;
	case 3:
		value ^= mask;
		return true;
	default: return false;
	}
}

// The immediate form and a register operand reduce the bit number modulo the width. Only a memory
// operand with its bit number in a register can reach beyond the operand.
template <unsigned int bits>
unsigned int BitTest(Layer &cpu, Ctx &ctx)
{
	auto &inst = ctx.inst;
	auto &st = cpu.state;
	auto &mem = ctx.mem;
	unsigned int op;
	switch(inst.opCode)
	{
	case 0x1A3: op = 0; break;
	case 0x1AB: op = 1; break;
	case 0x1B3: op = 2; break;
	case 0x1BB: op = 3; break;
	// Masking maps members 4 to 7 onto BitOp's 0 to 3: member 5 gives 1, BTS.
	default: op = inst.GetREG() & 3; break; // 0F BA /4-/7
	}
	if(0x1BA == inst.opCode)
	{
		// An immediate of 20 means bit 4 of a 16-bit operand but bit 20 of a 32-bit one.
		const uint32_t mask = 1u << (inst.EvalUimm8() % bits);
		uint32_t v = cpu.ReadRM<bits / 8>(inst, inst.op1, mem);
		const unsigned int clocks = IsMemory(inst.op1) ? 8 : 6;
		// A faulted read must leave before BitOp, or the carry flag would change for an
		// instruction that did not complete.
		if(st.pendingFault.pending) return clocks;
		if(inst.GetREG() < 4)
		{
			BitOp(0, v, mask, st.EFLAGS);
			AbortUndefinedREG(cpu, inst.opCode);
			return clocks;
		}
		if(BitOp(op, v, mask, st.EFLAGS)) cpu.WriteRM<bits / 8>(inst, inst.op1, mem, v);
		return clocks;
	}
	const uint32_t bitReg = RegField<bits>(cpu, inst);
	if(!IsMemory(inst.op1))
	{
		uint32_t v = cpu.ReadRegister<bits / 8>(inst.op1.reg);
		if(BitOp(op, v, 1u << (bitReg % bits), st.EFLAGS)) cpu.WriteRegister<bits / 8>(inst.op1.reg, v);
		return 6;
	}
	// A memory operand: the bit offset is signed and may reach outside the operand.
	const int32_t bitOffset = (16 == bits) ? (int32_t)(int16_t)bitReg : (int32_t)bitReg;
	const auto &seg = cpu.OperandSegment(inst, inst.op1);
	// The arithmetic shift rounds down, so negative offsets step backwards: a 16-bit register
	// holding 0xFFFF means offset -1, which selects bit 7 of the byte before the operand.
	const uint32_t addr = cpu.EffectiveOffset(inst, inst.op1) + (uint32_t)(bitOffset >> 3);
	uint32_t byte = cpu.FetchN<1>(inst.addressSize, seg, addr, mem);
	if(st.pendingFault.pending) return 13;
	if(BitOp(op, byte, 1u << (bitOffset & 7), st.EFLAGS)) cpu.StoreN<1>(mem, inst.addressSize, seg, addr, byte);
	return 13;
}

// The index of the found bit goes to the reg field's register and ZF is cleared. A zero source
// sets ZF and leaves that register as it was.
template <unsigned int bits>
unsigned int BitScan(Layer &cpu, Ctx &ctx)
{
	auto &inst = ctx.inst;
	auto &st = cpu.state;
	const bool forward = (0x1BC == inst.opCode);
	const uint32_t v = cpu.ReadRM<bits / 8>(inst, inst.op2, ctx.mem);
	const unsigned int base = forward ? 6 : 7;
	if(st.pendingFault.pending) return base;
	if(0 == v)
	{
		st.EFLAGS |= EflagsBits::EFLAGS_ZERO;
		return base;
	}
	unsigned int i;
	if(forward)
	{
		// The zero test above guarantees a set bit, which ends this loop. For 0x0090 the forward
		// scan gives 4 and the backward scan 7.
		for(i = 0; 0 == (v & (1u << i)); ++i)
		{
		}
	}
	else
	{
		for(i = bits - 1; 0 == (v & (1u << i)); --i)
		{
		}
	}
	SetRegField<bits>(cpu, inst, i);
	st.EFLAGS &= ~EflagsBits::EFLAGS_ZERO;
	return (forward ? 6 + i : 7 + 2 * i) + (IsMemory(inst.op2) ? 1 : 0);
}
} // namespace

// Opcodes without a case of their own run as AAD, so only this family's opcodes may be dispatched
// here.
template <class FIDELITY>
unsigned int i486DXFidelityLayer<FIDELITY>::ExecBitBCD(ExecContext &ctx)
{
	auto &st = state;
	uint32_t &f = st.EFLAGS;
	const uint32_t AL = st.AL();
	// Taken before any case touches EFLAGS, because DAA and DAS clear both flags and then still
	// test the old values.
	const bool oldAF = 0 != (f & EflagsBits::EFLAGS_AUX_CARRY), oldCF = 0 != (f & EflagsBits::EFLAGS_CARRY);
	// Replaces zero, sign and parity only; carry and auxiliary carry are left to each case.
	auto setSZP = [&f](uint32_t v) { f = (f & ~(EflagsBits::EFLAGS_ZERO | EflagsBits::EFLAGS_SIGN | EflagsBits::EFLAGS_PARITY)) | SZP<8>(v & 0xFF); };
	switch(ctx.inst.opCode)
	{
	case 0x1A3:
	case 0x1AB:
	case 0x1B3:
	case 0x1BB:
	case 0x1BA: return 16 == ctx.inst.operandSize ? BitTest<16>(*this, ctx) : BitTest<32>(*this, ctx);
	case 0x1BC:
	case 0x1BD: return 16 == ctx.inst.operandSize ? BitScan<16>(*this, ctx) : BitScan<32>(*this, ctx);
	case 0x27: // DAA
	case 0x2F: // DAS
	{
		const bool sub = (0x2F == ctx.inst.opCode);
		uint32_t al = AL;
		bool cf = false;
		f &= ~(EflagsBits::EFLAGS_AUX_CARRY | EflagsBits::EFLAGS_CARRY);
		if(9 < (AL & 0x0F) || oldAF)
		{
			// The carry is worked out from al before the next line changes it. DAS with AL 3 and
			// the old auxiliary carry set borrows: al becomes 0xFD and carry is set.
			cf = sub ? (al < 6) : (0xFF < al + 6);
			al = (sub ? al - 6 : al + 6) & 0xFF;
			f |= EflagsBits::EFLAGS_AUX_CARRY;
		}
		// Tests the original AL, not the adjusted al. For DAA, 0x95 with auxiliary carry set
		// becomes 0x9B and stops there, while 0x9A becomes 0xA0 and then 0x00 with carry.
		if(0x99 < AL || oldCF)
		{
			al = (sub ? al - 0x60 : al + 0x60) & 0xFF;
			cf = true;
		}
		if(cf) f |= EflagsBits::EFLAGS_CARRY;
		st.SetAL(al);
		setSZP(al);
		return 2;
	}
	case 0x37: // AAA
	case 0x3F: // AAS
	{
		const bool sub = (0x3F == ctx.inst.opCode);
		if(9 < (AL & 0x0F) || oldAF)
		{
			// The carry or borrow of the AL adjustment reaches AH, as on the hardware.
			const uint32_t ax = (sub ? (st.AX() - 6) : (st.AX() + 6)) & 0xFFFF;
			// Adding 0xFF modulo 256 subtracts 1. AAA on AX 0x00FF gives 0x0105 after the 6 is
			// added, then AH becomes 2 and AL keeps its low digit: 0x0205.
			const uint32_t ah = ((ax >> 8) + (sub ? 0xFF : 1)) & 0xFF;
			st.SetAX((ah << 8) | (ax & 0x0F));
			f |= EflagsBits::EFLAGS_AUX_CARRY | EflagsBits::EFLAGS_CARRY;
		}
		else
		{
			st.SetAL(AL & 0x0F);
			f &= ~(EflagsBits::EFLAGS_AUX_CARRY | EflagsBits::EFLAGS_CARRY);
		}
		return 3;
	}
	case 0xD4: // AAM
	{
		const uint32_t base = ctx.inst.EvalUimm8();
		if(0 == base)
		{
			// Division by zero: interrupt 0 with the AAM as the return address.
			DeliverInterrupt(0, ctx.mem, 0, 0, false);
			ctx.advanceEIP = false;
			return 15;
		}
		// With base 10, AL 79 (0x4F) gives AX 0x0709, quotient in AH and remainder in AL. The
		// flags follow AL alone.
		st.SetAX(((AL / base) << 8) | (AL % base));
		setSZP(st.AL());
		return 15;
	}
	default: // D5: AAD
	{
		// The reverse of AAM: 0x0709 with base 10 gives 9 + 7 * 10 = 79. The sum is cut to eight
		// bits, so writing it to AX also clears AH.
		const uint32_t al = (AL + st.AH() * ctx.inst.EvalUimm8()) & 0xFF;
		st.SetAX(al);
		setSZP(al);
		return 14;
	}
	}
}

// The member's body is visible only in this source file, so the instance that other files link
// against has to be made here.
template unsigned int Layer::ExecBitBCD(ExecContext &);
