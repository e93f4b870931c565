// The data-movement family's handlers as templates, compiled into the dispatch table by i486DXDataMove.cpp
// and into the run loop's inline forms (internal to the CPU).
#pragma once

#include "cpu/i486DXOperandHelpers.h"

namespace i486Exec::dataMove
{
// Opcodes below A2h load the accumulator and A2h/A3h store it. The offset width follows the
// address size while the data width follows bits, so the two may differ: A1h in 32-bit code with
// an operand-size prefix reads 2 bytes at a 32-bit offset.
template <unsigned int bits>
unsigned int MoveMoffs(Layer &cpu, Ctx &ctx)
{
	auto &inst = ctx.inst;
	const auto &seg = cpu.SegmentOverrideDefaultDS(inst.segOverride);
	const uint32_t offset = (16 == inst.addressSize) ? inst.EvalUimm16() : inst.EvalUimm32();
	constexpr unsigned int bytes = bits / 8;
	auto &st = cpu.state;
	if(inst.opCode < 0xA2)
	{
		const uint32_t v = cpu.ReadMemory<bytes>(inst.addressSize, seg, offset, ctx.mem);
		// A faulted read must leave the accumulator as it was, so the value is dropped before any
		// register write.
		if(st.pendingFault.pending) return 1;
		if(8 == bits) st.SetAL(v);
		else if(16 == bits) st.SetAX(v);
		else st.EAX() = v;
	}
	else
	{
		cpu.WriteMemory<bytes>(inst.addressSize, seg, offset, ctx.mem, st.EAX());
	}
	return 1;
}

// The register is read before the destination changes, and the old destination value goes back to
// the register only afterwards. done stays false if the callback did not run, and the register
// then keeps its value.
template <unsigned int bits, RMForm form>
unsigned int Xchg(Layer &cpu, Ctx &ctx)
{
	const bool mem = IsMemory<form>(ctx.inst.op1);
	const uint32_t r = RegField<bits>(cpu, ctx.inst);
	uint32_t old = 0;
	bool done = false;
	ModifyRM<bits, form>(cpu, ctx, ctx.inst.op1, [&](uint32_t &cell) {
		old = cell;
		cell = r;
		done = true;
		return true;
	});
	if(done) SetRegField<bits>(cpu, ctx.inst, old);
	return mem ? 5 : 3;
}

// Compares the accumulator with the destination. On a match the destination takes the register
// field's value; otherwise the accumulator takes the destination's value. With AL = 5 and a
// destination of 5 the source is stored; with a destination of 7, AL becomes 7.
template <unsigned int bits>
unsigned int CmpXchg(Layer &cpu, Ctx &ctx)
{
	auto &st = cpu.state;
	const uint32_t src = RegField<bits>(cpu, ctx.inst);
	uint32_t dest = 0;
	bool equal = false, read = false;
	ModifyRM<bits>(cpu, ctx, ctx.inst.op1, [&](uint32_t &cell) {
		read = true;
		dest = cell;
		// The ALU gets a local copy of the accumulator, so the compare can't alter EAX itself.
		uint32_t acc = st.EAX();
		i486Flags::ALU<bits>(i486Flags::ALU_CMP, st.EFLAGS, acc, cell);
		equal = 0 != (st.EFLAGS & Layer::EFLAGS_ZERO);
		if(equal) cell = src;
		return equal;
	});
	// Without the read test, an operand that was never fetched would look like a mismatch and put
	// the initial 0 of dest into the accumulator.
	if(read && !equal)
	{
		if(8 == bits) st.SetAL(dest);
		else if(16 == bits) st.SetAX(dest);
		else st.EAX() = dest;
	}
	return 6;
}

// The sum goes to the destination and the destination's former value to the register field: a
// destination of 5 and a register of 3 end as 8 and 5. The flags are those of the addition.
template <unsigned int bits>
unsigned int Xadd(Layer &cpu, Ctx &ctx)
{
	auto &st = cpu.state;
	const uint32_t src = RegField<bits>(cpu, ctx.inst);
	uint32_t old = 0;
	bool read = false;
	ModifyRM<bits>(cpu, ctx, ctx.inst.op1, [&](uint32_t &cell) {
		read = true;
		old = cell;
		i486Flags::ALU<bits>(i486Flags::ALU_ADD, st.EFLAGS, cell, src);
		return true;
	});
	if(read) SetRegField<bits>(cpu, ctx.inst, old);
	return 3;
}

struct DataMove
{
	// bits is the 16- or 32-bit operand size; byte forms pass 8 or 1 themselves. Every handled
	// opcode returns a nonzero count, even when it records a fault, and 0 means that no case
	// matched.
	template <unsigned int bits, uint32_t fixedOpCode = ANY_OPCODE, RMForm form = RM_EITHER>
	static I486_INLINE unsigned int Exec(Layer &cpu, Ctx &ctx);
};
template <unsigned int bits, uint32_t fixedOpCode, RMForm form>
I486_INLINE unsigned int DataMove::Exec(Layer &cpu, Ctx &ctx)
{
	auto &inst = ctx.inst;
	auto &st = cpu.state;
	const uint32_t opCode = OpCodeOf<fixedOpCode>(inst);
	switch(opCode)
	{
	case 0x86: return Xchg<8, form>(cpu, ctx);
	case 0x87: return Xchg<bits, form>(cpu, ctx);
	case 0x88: cpu.WriteRM<1, form>(inst, inst.op1, ctx.mem, RegField<8>(cpu, inst)); return 1;
	case 0x89: cpu.WriteRM<bits / 8, form>(inst, inst.op1, ctx.mem, RegField<bits>(cpu, inst)); return 1;
	case 0x8A: UseRM<8, form>(cpu, ctx, inst.op2, [&cpu, &inst](uint32_t v) { SetRegField<8>(cpu, inst, v); }); return 1;
	case 0x8B: UseRM<bits, form>(cpu, ctx, inst.op2, [&cpu, &inst](uint32_t v) { SetRegField<bits>(cpu, inst, v); }); return 1;
	case 0x8C:
	{
		if(Layer::REG_GS < inst.op2.reg)
		{
			cpu.RecordFault(Layer::FAULT_UD, 0);
			return 3;
		}
		// MOV r/m, Sreg: a register destination takes the selector zero-extended.
		const uint32_t sel = (inst.op2.reg <= Layer::REG_GS) ? st.sreg[inst.op2.reg - Layer::REG_ES].value : 0;
		// Memory receives 2 bytes whatever the operand size; only a register destination depends
		// on bits.
		if(IsMemory<form>(inst.op1)) cpu.WriteRM<2, RM_MEM>(inst, inst.op1, ctx.mem, sel);
		else if(16 == bits) cpu.WriteRegister<2>(inst.op1.reg, sel);
		else cpu.WriteRegister<4>(inst.op1.reg, sel);
		return 3;
	}
	case 0x8D:
	{
		// LEA needs an address to compute, so a register as its source is an undefined opcode.
		if(!IsMemory<form>(inst.op2) || (i486Operand::OPER_REG16 != inst.op1.operandType && i486Operand::OPER_REG32 != inst.op1.operandType))
		{
			cpu.RecordFault(Layer::FAULT_UD, 0);
			return 1;
		}
		const uint32_t ea = cpu.EffectiveOffset(inst, inst.op2);
		// Only the offset is computed, with no memory access. The address size shaped it, and the
		// operand size decides how much of it reaches the register.
		SetRegField<bits>(cpu, inst, ea);
		return 1;
	}
	case 0x8E:
	{
		const uint32_t sel = cpu.ReadRM<2, form>(inst, inst.op2, ctx.mem);
		// After a faulted read sel is meaningless and must not reach the segment load.
		if(st.pendingFault.pending) return 3;
		// CS can't be loaded by MOV, and register fields beyond GS name no segment register; both
		// raise an undefined-opcode fault.
		if(inst.op1.reg <= Layer::REG_GS && Layer::REG_CS != inst.op1.reg) cpu.LoadSegmentRegister(inst.op1.reg - Layer::REG_ES, sel, ctx.mem);
		else cpu.RecordFault(Layer::FAULT_UD, 0);
		return cpu.IsInRealMode() ? 3 : 9;
	}
	case 0x90: return 1;
	case 0x98:
		// The casts sign-extend step by step: AL = 80h gives AX = FF80h, and in the 32-bit form AX
		// = 8000h gives EAX = FFFF8000h.
		if(16 == bits) st.SetAX((uint32_t)(int32_t)(int8_t)st.AL());
		else st.EAX() = (uint32_t)(int32_t)(int16_t)st.AX();
		return 3;
	case 0x99:
		if(16 == bits) st.SetDX(0 != (st.EAX() & 0x8000) ? 0xFFFF : 0);
		else st.EDX() = 0 != (st.EAX() & 0x80000000) ? 0xFFFFFFFF : 0;
		return 3;
	// D5h selects SF, ZF, AF, PF and CF; every other flag, including OF, keeps its value.
	case 0x9E: st.EFLAGS = (st.EFLAGS & ~0xD5u) | (st.AH() & 0xD5); return 2;
	// Bit 1 of the flags image always reads as 1.
	case 0x9F: st.SetAH((st.EFLAGS & 0xFF) | 2); return 2;
	case 0xA0: return MoveMoffs<8>(cpu, ctx);
	case 0xA1: return MoveMoffs<bits>(cpu, ctx);
	case 0xA2: return MoveMoffs<8>(cpu, ctx);
	case 0xA3: return MoveMoffs<bits>(cpu, ctx);
	case 0xC6:
	case 0xC7:
		// Only reg field 0 is MOV; the other encodings are undefined on the i486.
		if(0 != inst.GetREG()) cpu.RecordFault(Layer::FAULT_UD, 0);
		else if(0xC6 == opCode) cpu.WriteRM<1, form>(inst, inst.op1, ctx.mem, inst.EvalUimm8());
		else cpu.WriteRM<bits / 8, form>(inst, inst.op1, ctx.mem, inst.EvalUimm16or32(bits));
		return 1;
	case 0xD7:
	{
		const auto &seg = cpu.SegmentOverrideDefaultDS(inst.segOverride);
		// With 16-bit addressing the sum wraps inside 64 KB: BX = FFFFh and AL = 2 give offset 1.
		const uint32_t offset = (16 == inst.addressSize) ? ((st.BX() + st.AL()) & 0xFFFF) : (st.EBX() + st.AL());
		const uint32_t v = cpu.ReadMemory<1>(inst.addressSize, seg, offset, ctx.mem);
		if(!st.pendingFault.pending) st.SetAL(v);
		return 4;
	}
	case 0xF5: st.EFLAGS ^= Layer::EFLAGS_CARRY; return 2;
	case 0xF8: st.EFLAGS &= ~Layer::EFLAGS_CARRY; return 2;
	case 0xF9: st.EFLAGS |= Layer::EFLAGS_CARRY; return 2;
	case 0xFA: st.EFLAGS &= ~Layer::EFLAGS_INT_ENABLE; return 2;
	case 0xFB:
		st.EFLAGS |= Layer::EFLAGS_INT_ENABLE;
		// On the processor, interrupts enabled by STI are not recognised until the following
		// instruction has finished.
		st.holdIRQ = true;
		return 5;
	case 0xFC: st.EFLAGS &= ~Layer::EFLAGS_DIRECTION; return 2;
	case 0xFD: st.EFLAGS |= Layer::EFLAGS_DIRECTION; return 2;
	case 0x1B0: return CmpXchg<8>(cpu, ctx);
	case 0x1B1: return CmpXchg<bits>(cpu, ctx);
	case 0x1C0: return Xadd<8>(cpu, ctx);
	case 0x1C1: return Xadd<bits>(cpu, ctx);
	case 0x1B6:
	case 0x1BE:
		// The source is a byte but the destination has the operand size. A source of 80h becomes
		// FFFFFF80h for MOVSX and stays 80h for MOVZX, before the write narrows it to bits.
		UseRM<8, form>(cpu, ctx, inst.op2, [&cpu, &inst, opCode](uint32_t v) { SetRegField<bits>(cpu, inst, (0x1BE == opCode) ? (uint32_t)(int32_t)(int8_t)v : v); });
		return 3;
	case 0x1B7:
	case 0x1BF:
		// The decoder makes the destination of these two opcodes a 32-bit register whatever the
		// operand size, so the width is fixed here as well.
		UseRM<16, form>(cpu, ctx, inst.op2, [&cpu, &inst, opCode](uint32_t v) { SetRegField<32>(cpu, inst, (0x1BF == opCode) ? (uint32_t)(int32_t)(int16_t)v : v); });
		return 3;
	default: break;
	}
	if(0x91 <= opCode && opCode <= 0x97)
	{
		// Both registers are read before either is written, or one value would be lost.
		const uint32_t a = OpcodeReg<bits>(cpu, 0), r = OpcodeReg<bits>(cpu, opCode);
		SetOpcodeReg<bits>(cpu, 0, r);
		SetOpcodeReg<bits>(cpu, opCode, a);
		return 3;
	}
	if(0xB0 <= opCode && opCode <= 0xB7)
	{
		// The low three opcode bits pick the byte register: 0 to 3 are AL, CL, DL and BL, 4 to 7
		// are AH, CH, DH and BH.
		st.SetReg8(opCode & 7, inst.EvalUimm8());
		return 1;
	}
	if(0xB8 <= opCode && opCode <= 0xBF)
	{
		SetOpcodeReg<bits>(cpu, opCode, inst.EvalUimm16or32(bits));
		return 1;
	}
	if(0x190 <= opCode && opCode <= 0x19F)
	{
		// The decoder sets an operand size of 8 for SETcc, which selects the 32-bit instantiation;
		// that is harmless because the write is one byte in either.
		const bool c = cpu.Condition(opCode & 0x0F);
		cpu.WriteRM<1, form>(inst, inst.op1, ctx.mem, c ? 1 : 0);
		return c ? 4 : 3;
	}
	if(0x1C8 <= opCode && opCode <= 0x1CF)
	{
		const uint32_t v = st.reg[1 + (opCode & 7)];
		// Reverses the four bytes: 12345678h becomes 78563412h. The whole 32-bit register is
		// swapped regardless of bits.
		st.reg[1 + (opCode & 7)] = (v >> 24) | ((v >> 8) & 0xFF00) | ((v << 8) & 0xFF0000) | (v << 24);
		return 1;
	}
	return 0;
}

} // namespace i486Exec::dataMove
