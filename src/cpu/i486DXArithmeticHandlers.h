// The arithmetic family's handlers as templates, compiled into the dispatch table by i486DXArithmetic.cpp
// and into the run loop's inline forms (internal to the CPU).
#pragma once

#include "cpu/i486DXOperandHelpers.h"

namespace i486Exec::arithmetic
{
// cell op= src for ModifyRM: the operation is a constant wherever the handler is compiled for one
// opcode, and the call inlines so that it folds.
template <unsigned int bits>
struct AluCell
{
	// Held by reference, so an AluCell must not outlive the call it is built for; AluModRM and
	// AluImm pass it as a temporary.
	Layer &cpu;
	unsigned int op;
	// A copy taken before the destination is modified, so an instruction whose source and
	// destination are the same register still sees the old source.
	uint32_t src;
	I486_INLINE bool operator()(uint32_t &cell) const
	{
		// The result goes into the cell and the flags into EFLAGS. The return value asks ModifyRM
		// to write back, which CMP declines because it wants only the flags.
		i486Flags::ALU<bits>(op, cpu.state.EFLAGS, cell, src);
		return i486Flags::ALU_CMP != op;
	}
};

// E (op1) op= R, or R op= E (op2).
template <unsigned int bits, RMForm form>
I486_INLINE unsigned int AluModRM(Layer &cpu, Ctx &ctx, unsigned int op, bool eIsDest)
{
	auto &inst = ctx.inst;
	if(eIsDest)
	{
		// The register operand is read while the AluCell is built, before ModifyRM starts on the
		// destination.
		ModifyRM<bits, form>(cpu, ctx, inst.op1, AluCell<bits>{cpu, op, RegField<bits>(cpu, inst)});
		return IsMemory<form>(inst.op1) ? 3 : 1;
	}
	// The register read, the operation and the write-back sit inside the callback because they
	// need the value that UseRM reads from op2. The register number is taken once and serves both
	// as first operand and as destination.
	UseRM<bits, form>(cpu, ctx, inst.op2, [&cpu, &inst, op](uint32_t src) {
		const unsigned int r = inst.GetREG();
		uint32_t cell = RegField<bits>(cpu, r);
		i486Flags::ALU<bits>(op, cpu.state.EFLAGS, cell, src);
		if(i486Flags::ALU_CMP != op) SetRegField<bits>(cpu, r, cell);
	});
	return IsMemory<form>(inst.op2) ? 3 : 1;
}

// The immediate must arrive already zero- or sign-extended for the width; nothing here extends it.
template <unsigned int bits, RMForm form>
I486_INLINE unsigned int AluImm(Layer &cpu, Ctx &ctx, unsigned int op, uint32_t imm)
{
	ModifyRM<bits, form>(cpu, ctx, ctx.inst.op1, AluCell<bits>{cpu, op, imm});
	return IsMemory<form>(ctx.inst.op1) ? 3 : 1;
}

// Group 80-83: the operation in the reg field, each one compiled with its operation constant.
template <unsigned int bits, RMForm form>
inline unsigned int AluImmGroup(Layer &cpu, Ctx &ctx, uint32_t imm)
{
	// Turns the run-time reg field into a constant, so that AluImm is compiled once for each
	// operation. The field has three bits, which leaves only 7, CMP, for the default.
	switch(ctx.inst.GetREG())
	{
	case i486Flags::ALU_ADD: return AluImm<bits, form>(cpu, ctx, i486Flags::ALU_ADD, imm);
	case i486Flags::ALU_OR: return AluImm<bits, form>(cpu, ctx, i486Flags::ALU_OR, imm);
	case i486Flags::ALU_ADC: return AluImm<bits, form>(cpu, ctx, i486Flags::ALU_ADC, imm);
	case i486Flags::ALU_SBB: return AluImm<bits, form>(cpu, ctx, i486Flags::ALU_SBB, imm);
	case i486Flags::ALU_AND: return AluImm<bits, form>(cpu, ctx, i486Flags::ALU_AND, imm);
	case i486Flags::ALU_SUB: return AluImm<bits, form>(cpu, ctx, i486Flags::ALU_SUB, imm);
	case i486Flags::ALU_XOR: return AluImm<bits, form>(cpu, ctx, i486Flags::ALU_XOR, imm);
	default: return AluImm<bits, form>(cpu, ctx, i486Flags::ALU_CMP, imm);
	}
}

// Used for the accumulator forms with an immediate. CMP and TEST pass write as false, so that only
// the flags change.
template <unsigned int bits>
I486_INLINE unsigned int AluAccumulator(Layer &cpu, unsigned int op, uint32_t imm, bool write)
{
	uint32_t cell = cpu.state.reg[Layer::REG_EAX];
	i486Flags::ALU<bits>(op, cpu.state.EFLAGS, cell, imm);
	if(write)
	{
		// The cell began as the whole of EAX, so narrow results go back through setters that keep
		// the upper bits. With EAX 0x123456FF, ADD AL,1 leaves 0x12345600: the carry goes to the
		// flags and not into AH.
		if(8 == bits) cpu.state.SetAL(cell);
		else if(16 == bits) cpu.state.SetAX(cell);
		else cpu.state.reg[Layer::REG_EAX] = cell;
	}
	return 1;
}

// TEST is an AND whose result is dropped: the callback takes the cell by value, so only EFLAGS
// keeps a trace. The clock counts come from the caller because the TEST encodings do not share
// them.
template <unsigned int bits, RMForm form>
I486_INLINE unsigned int TestRM(Layer &cpu, Ctx &ctx, uint32_t src, unsigned int memClocks, unsigned int regClocks)
{
	UseRM<bits, form>(cpu, ctx, ctx.inst.op1, [&cpu, src](uint32_t cell) { i486Flags::ALU<bits>(i486Flags::ALU_AND, cpu.state.EFLAGS, cell, src); });
	return IsMemory<form>(ctx.inst.op1) ? memClocks : regClocks;
}

// INC and DEC have their own flag routines because on x86 they leave the carry flag alone, which
// an ADD or SUB of 1 would not. The default form serves callers that have not fixed the operand as
// register or memory.
template <unsigned int bits, RMForm form = RM_EITHER>
unsigned int IncDecRM(Layer &cpu, Ctx &ctx, bool dec)
{
	ModifyRM<bits, form>(cpu, ctx, ctx.inst.op1, [&](uint32_t &cell) {
		if(dec) i486Flags::Dec<bits>(cpu.state.EFLAGS, cell);
		else i486Flags::Inc<bits>(cpu.state.EFLAGS, cell);
		return true;
	});
	return IsMemory<form>(ctx.inst.op1) ? 3 : 1;
}

// F6/F7 members 0 and 1 (TEST), 2 (NOT), 3 (NEG).
template <unsigned int bits, RMForm form>
I486_INLINE unsigned int Unary(Layer &cpu, Ctx &ctx, unsigned int reg)
{
	auto &inst = ctx.inst;
	const bool mem = IsMemory<form>(inst.op1);
	switch(reg)
	{
	case 0:
	case 1: // undocumented alias of TEST
		return TestRM<bits, form>(cpu, ctx, 8 == bits ? inst.EvalUimm8() : inst.EvalUimm16or32(bits), 2, 1);
	case 2:
		// NOT changes no flags on x86, and this callback captures nothing through which it could
		// reach them. The complement also sets bits above a narrow operand: 0x0F becomes
		// 0xFFFFFFF0, of which an 8-bit operand means only 0xF0.
		ModifyRM<bits, form>(cpu, ctx, inst.op1, [](uint32_t &cell) {
			cell = ~cell;
			return true;
		});
		return mem ? (8 == bits ? 3 : 2) : 1;
	// Only member 3 may get here: both callers send 4 to 7 to ExecShiftMulDiv first. A new caller
	// must do the same, or a multiply or divide would run as NEG.
	default:
		ModifyRM<bits, form>(cpu, ctx, inst.op1, [&](uint32_t &cell) {
			// NEG is computed as 0 minus the operand, which yields the flags of a SUB. An 8-bit
			// 0x01 gives 0xFF with carry set; carry stays clear only for a zero operand. The
			// difference lands in the local, so it has to be copied to the cell.
			uint32_t zero = 0;
			i486Flags::ALU<bits>(i486Flags::ALU_SUB, cpu.state.EFLAGS, zero, cell);
			cell = zero;
			return true;
		});
		return mem ? 3 : 1;
	}
}

// A struct around one static template, so that the family can be handed to ClaimByForm as a type.
struct Arithmetic
{
	// With the defaults this is the general handler that ExecArithmetic calls. Given a fixed
	// opcode and form, the tests on them can fold away.
	template <unsigned int bits, uint32_t fixedOpCode = ANY_OPCODE, RMForm form = RM_EITHER>
	static I486_INLINE unsigned int Exec(Layer &cpu, Ctx &ctx);
};
template <unsigned int bits, uint32_t fixedOpCode, RMForm form>
I486_INLINE unsigned int Arithmetic::Exec(Layer &cpu, Ctx &ctx)
{
	auto &inst = ctx.inst;
	const uint32_t opCode = OpCodeOf<fixedOpCode>(inst);
	if(opCode < 0x40)
	{
		// Bits 3 to 5 of the opcode are the operation and the low three bits the operand form. For
		// 0x29 that gives 5, SUB, and form 1, a full-width E op= R. The ALU_ constants must
		// therefore keep the encoding's order.
		const unsigned int op = (opCode >> 3) & 7;
		switch(opCode & 7)
		{
		case 0: return AluModRM<8, form>(cpu, ctx, op, true);
		case 1: return AluModRM<bits, form>(cpu, ctx, op, true);
		case 2: return AluModRM<8, form>(cpu, ctx, op, false);
		case 3: return AluModRM<bits, form>(cpu, ctx, op, false);
		case 4: return AluAccumulator<8>(cpu, op, inst.EvalUimm8(), i486Flags::ALU_CMP != op);
		// Form 5, the accumulator with a full-width immediate. Forms 6 and 7 are not claimed for
		// this family and must not be routed here.
		default: return AluAccumulator<bits>(cpu, op, inst.EvalUimm16or32(bits), i486Flags::ALU_CMP != op);
		}
	}
	if(opCode < 0x50)
	{
		// The register number is in the opcode itself, and bit 3 separates INC from DEC: 0x4B is
		// DEC of EBX, or of BX with 16-bit operands.
		uint32_t cell = OpcodeReg<bits>(cpu, opCode);
		if(opCode < 0x48) i486Flags::Inc<bits>(cpu.state.EFLAGS, cell);
		else i486Flags::Dec<bits>(cpu.state.EFLAGS, cell);
		SetOpcodeReg<bits>(cpu, opCode, cell);
		return 1;
	}
	switch(opCode)
	{
	case 0x80:
	case 0x82: return AluImmGroup<8, form>(cpu, ctx, inst.EvalUimm8());
	case 0x81: return AluImmGroup<bits, form>(cpu, ctx, inst.EvalUimm16or32(bits));
	// The byte is sign-extended to the operand width, unlike the immediates of 0x80 and 0x81: 0xFF
	// becomes 0xFFFFFFFF, so an ADD with it subtracts 1.
	case 0x83: return AluImmGroup<bits, form>(cpu, ctx, (uint32_t)inst.EvalSimm8());
	case 0x84: return TestRM<8, form>(cpu, ctx, RegField<8>(cpu, inst), 3, 1);
	case 0x85: return TestRM<bits, form>(cpu, ctx, RegField<bits>(cpu, inst), 1, 1);
	case 0xA8: return AluAccumulator<8>(cpu, i486Flags::ALU_AND, inst.EvalUimm8(), false);
	case 0xA9: return AluAccumulator<bits>(cpu, i486Flags::ALU_AND, inst.EvalUimm16or32(bits), false);
	case 0xF6:
	case 0xF7:
	{
		const unsigned int reg = inst.GetREG();
		// The multiply and divide members share these opcodes, so the context is passed on
		// unchanged to the family that runs them.
		if(4 <= reg) return cpu.ExecShiftMulDiv(ctx);
		return 0xF6 == opCode ? Unary<8, form>(cpu, ctx, reg) : Unary<bits, form>(cpu, ctx, reg);
	}
	case 0xFE:
	{
		const unsigned int reg = inst.GetREG();
		// Only members 0 (INC) and 1 (DEC) exist in group FE.
		if(2 <= reg) return cpu.ExecUndefined(ctx);
		return IncDecRM<8, form>(cpu, ctx, 1 == reg);
	}
	}
	return 0;
}
// One member of group 80-83, its operation a constant.
template <unsigned int bits, uint32_t opCode, unsigned int member, RMForm form>
struct ImmGroupMember
{
	// Here the reg field is already a template constant, so the switch of AluImmGroup is not
	// needed. Widths and immediate extension must stay in step with the group cases in
	// Arithmetic::Exec.
	static I486_INLINE unsigned int Run(Layer &cpu, Ctx &ctx)
	{
		const auto &inst = ctx.inst;
		if constexpr(0x81 == opCode) return AluImm<bits, form>(cpu, ctx, member, inst.EvalUimm16or32(bits));
		else if constexpr(0x83 == opCode) return AluImm<bits, form>(cpu, ctx, member, (uint32_t)inst.EvalSimm8());
		else return AluImm<8, form>(cpu, ctx, member, inst.EvalUimm8());
	}
};

// One member of group F6/F7: TEST, NOT and NEG with the operation a constant; the multiply and
// divide members go to their own family.
template <unsigned int bits, uint32_t opCode, unsigned int member, RMForm form>
struct UnaryGroupMember
{
	static I486_INLINE unsigned int Run(Layer &cpu, Ctx &ctx)
	{
		// The split at 4 repeats the one in Arithmetic::Exec. Bit 0 of the opcode selects the
		// width: F6 works on bytes, F7 on the current operand size.
		if constexpr(4 <= member) return cpu.ExecShiftMulDiv(ctx);
		else return Unary<(opCode & 1) ? bits : 8, form>(cpu, ctx, member);
	}
};
} // namespace i486Exec::arithmetic
