// Operand helpers shared by the instruction-family files (internal to the CPU).
#pragma once

#include "cpu/i486DXDefaultFidelity.h"

namespace i486Exec
{
using Layer = i486DXFidelityLayer<i486DXDefaultFidelityOperation>;
using Ctx = Layer::ExecContext;

inline bool IsMemory(const i486Operand &op) { return i486Operand::OPER_ADDR == op.operandType; }

// Read-modify-write of an r/m operand of `bits`: in place through a host pointer when the
// operand allows one, else read, compute, write.  f(cell) returns false to skip the write.
// Nothing is computed when the read faults.
template <unsigned int bits, class F>
inline void ModifyRM(Layer &cpu, Ctx &ctx, const i486Operand &op, F f)
{
	constexpr unsigned int bytes = bits / 8;
	if(!IsMemory(op))
	{
		uint32_t cell = cpu.ReadRegister<bytes>(op.reg);
		if(f(cell)) cpu.WriteRegister<bytes>(op.reg, cell);
		return;
	}
	const auto &seg = cpu.OperandSegment(ctx.inst, op);
	const uint32_t offset = cpu.EffectiveOffset(ctx.inst, op);
	if(auto *p = cpu.MemoryOperandPointer<bytes>(seg, offset, ctx.mem, true))
	{
		uint32_t cell = Layer::LoadLE<bytes>(p);
		if(f(cell)) Layer::StoreLE<bytes>(p, cell);
		return;
	}
	if(cpu.state.pendingFault.pending) return;
	uint32_t cell = cpu.FetchN<bytes>(ctx.inst.addressSize, seg, offset, ctx.mem);
	if(cpu.state.pendingFault.pending) return;
	if(f(cell)) cpu.StoreN<bytes>(ctx.mem, ctx.inst.addressSize, seg, offset, cell);
}

// The general register named by the ModR/M reg field.
template <unsigned int bits>
inline uint32_t RegField(const Layer &cpu, const i486Instruction &inst)
{
	const unsigned int r = inst.GetREG();
	if(8 == bits) return cpu.state.GetReg8(r);
	if(16 == bits) return cpu.state.reg[1 + r] & 0xFFFF;
	return cpu.state.reg[1 + r];
}
template <unsigned int bits>
inline void SetRegField(Layer &cpu, const i486Instruction &inst, uint32_t v)
{
	const unsigned int r = inst.GetREG();
	if(8 == bits) cpu.state.SetReg8(r, v);
	else if(16 == bits) cpu.state.SetReg16(1 + r, v);
	else cpu.state.reg[1 + r] = v;
}
// Register slot 1-8 from the low three opcode bits, as 16 or 32 bits.
template <unsigned int bits>
inline uint32_t OpcodeReg(const Layer &cpu, uint32_t opCode)
{
	const uint32_t v = cpu.state.reg[1 + (opCode & 7)];
	return 16 == bits ? (v & 0xFFFF) : v;
}
template <unsigned int bits>
inline void SetOpcodeReg(Layer &cpu, uint32_t opCode, uint32_t v)
{
	if(16 == bits) cpu.state.SetReg16(1 + (opCode & 7), v);
	else cpu.state.reg[1 + (opCode & 7)] = v;
}

inline void AbortUndefinedREG(Layer &cpu, uint32_t opCode)
{
	static const char hex[] = "0123456789ABCDEF";
	const unsigned int code = (0x100 <= opCode) ? (0x0F00 | (opCode & 0xFF)) : opCode;
	std::string text("Undefined REG for ");
	for(int shift = 12; 0 <= shift; shift -= 4) text.push_back(hex[(code >> shift) & 0xF]);
	cpu.Abort(text);
}
} // namespace i486Exec
