// Operand helpers shared by the instruction-family files (internal to the CPU).
#pragma once

#include <utility>

#include "cpu/i486DXDecoderCore.h"
#include "cpu/i486DXDefaultFidelity.h"

namespace i486Exec
{
using Layer = i486DXFidelityLayer<i486DXDefaultFidelityOperation>;
using Ctx = Layer::ExecContext;

// Per-opcode dispatch, built once and shared: entry [32-bit operand size][memory form][opCode].
// A family claims its frequent opcodes with handlers compiled for one opcode and operand size,
// and those with a ModR/M operand for its register and its memory form apart, so that neither
// tests the operand's type; every other opcode runs through its family's own dispatch.
using Handler = unsigned int (*)(Layer &, Ctx &);
// The group opcodes whose ModR/M reg field picks the operation may have one handler per member,
// so that each member runs with its operation a constant: memberGroup[opCode] is then 1 + the
// group's row in byMember.
constexpr unsigned int MAX_MEMBER_GROUPS = 16;
struct HandlerTable
{
	Handler byOpCode[2][2][512];
	uint8_t memberGroup[512];
	Handler byMember[2][2][MAX_MEMBER_GROUPS][8];
	unsigned int numMemberGroups;
	// The run loop's inline form of each handler above (1-based, 0 for none), found once here
	// rather than at every decode.
	uint8_t inlineByOpCode[2][2][512];
	uint8_t inlineByMember[2][2][MAX_MEMBER_GROUPS][8];
};
const HandlerTable &Handlers(void);
void ClaimArithmeticHandlers(HandlerTable &table);
void ClaimShiftMulDivHandlers(HandlerTable &table);
void ClaimDataMoveHandlers(HandlerTable &table);
void ClaimStackHandlers(HandlerTable &table);

// A family is a struct with `template <unsigned int bits, uint32_t fixedOpCode, RMForm form>
// static unsigned int Exec(cpu, ctx)`; Exec takes its opcode from OpCodeOf: the constant when it
// was compiled for one opcode (the switch on the opcode then folds away), the decoded opcode when
// fixedOpCode is ANY_OPCODE.
constexpr uint32_t ANY_OPCODE = 0xFFFFFFFF;
template <uint32_t fixedOpCode>
I486_INLINE uint32_t OpCodeOf(const i486Instruction &inst)
{
	return ANY_OPCODE == fixedOpCode ? inst.opCode : fixedOpCode;
}
// The handler of one opcode at one operand size (and r/m form): the family's Exec compiled for it.
template <class Family, unsigned int bits, uint32_t opCode, RMForm form>
struct Fixed
{
	static I486_INLINE unsigned int Run(Layer &cpu, Ctx &ctx) { return Family::template Exec<bits, opCode, form>(cpu, ctx); }
};
// Claims opCodes first .. first + n - 1, as listed by the sequence; byForm: one handler for the
// register form and one for the memory form, else one for both.
template <class Family, bool byForm, uint32_t first, uint32_t... i>
inline void ClaimRange(HandlerTable &table, std::integer_sequence<uint32_t, i...>)
{
	constexpr RMForm reg = byForm ? RM_REG : RM_EITHER, mem = byForm ? RM_MEM : RM_EITHER;
	((table.byOpCode[0][0][first + i] = &Fixed<Family, 16, first + i, reg>::Run, table.byOpCode[1][0][first + i] = &Fixed<Family, 32, first + i, reg>::Run,
	  table.byOpCode[0][1][first + i] = &Fixed<Family, 16, first + i, mem>::Run, table.byOpCode[1][1][first + i] = &Fixed<Family, 32, first + i, mem>::Run),
	 ...);
}
template <class Family, uint32_t first, uint32_t last>
inline void Claim(HandlerTable &table)
{
	ClaimRange<Family, false, first>(table, std::make_integer_sequence<uint32_t, last - first + 1>());
}
template <class Family, uint32_t first, uint32_t last>
inline void ClaimByForm(HandlerTable &table)
{
	ClaimRange<Family, true, first>(table, std::make_integer_sequence<uint32_t, last - first + 1>());
}

// Claims the eight members of group opcode opCode for F<16 or 32, opCode, member, form>, each
// for the register and the memory form.
template <template <unsigned int, uint32_t, unsigned int, RMForm> class F, uint32_t opCode, unsigned int... m>
inline void ClaimMembersOf(HandlerTable &table, std::integer_sequence<unsigned int, m...>)
{
	if(MAX_MEMBER_GROUPS <= table.numMemberGroups) return; // left to the opcode's own handler
	const unsigned int row = table.numMemberGroups++;
	table.memberGroup[opCode] = (uint8_t)(row + 1);
	((table.byMember[0][0][row][m] = &F<16, opCode, m, RM_REG>::Run, table.byMember[1][0][row][m] = &F<32, opCode, m, RM_REG>::Run,
	  table.byMember[0][1][row][m] = &F<16, opCode, m, RM_MEM>::Run, table.byMember[1][1][row][m] = &F<32, opCode, m, RM_MEM>::Run),
	 ...);
}
template <template <unsigned int, uint32_t, unsigned int, RMForm> class F, uint32_t opCode>
inline void ClaimMembers(HandlerTable &table)
{
	ClaimMembersOf<F, opCode>(table, std::make_integer_sequence<unsigned int, 8>());
}

// The memory half of ModifyRM outside the data window: in place when the page gets a host
// pointer, else read, compute, write through the checked accesses.  Takes the maps, not the
// context, so that an inlined handler's context never has to be stored.
template <unsigned int bits, class F>
I486_NOINLINE void ModifyMemoryOutsideWindow(Layer &cpu, unsigned int addressSize, MemoryMap &mem, const Layer::LoadedSegment &seg, uint32_t offset, F f)
{
	constexpr unsigned int bytes = bits / 8;
	if(auto *p = cpu.MemoryOperandPointer<bytes>(seg, offset, mem, true))
	{
		uint32_t cell = Layer::LoadLE<bytes>(p);
		if(f(cell)) Layer::StoreLE<bytes>(p, cell);
		return;
	}
	if(cpu.state.pendingFault.pending) return;
	uint32_t cell = cpu.FetchN<bytes>(addressSize, seg, offset, mem);
	if(cpu.state.pendingFault.pending) return;
	if(f(cell)) cpu.StoreN<bytes>(mem, addressSize, seg, offset, cell);
}
// The memory half of ModifyRM.
template <unsigned int bits, class F>
I486_INLINE void ModifyMemory(Layer &cpu, Ctx &ctx, const i486Operand &op, F f)
{
	constexpr unsigned int bytes = bits / 8;
	const auto &seg = cpu.OperandSegment(ctx.inst, op);
	const uint32_t offset = cpu.EffectiveOffset(ctx.inst, op);
	if(auto *p = cpu.WindowPointer<bytes>(seg, offset))
	{
		uint32_t cell = Layer::LoadLE<bytes>(p);
		if(f(cell)) Layer::StoreLE<bytes>(p, cell);
		return;
	}
	ModifyMemoryOutsideWindow<bits>(cpu, ctx.inst.addressSize, ctx.mem, seg, offset, f);
}

template <unsigned int bits, class F>
I486_NOINLINE void ModifyMemoryOutOfLine(Layer &cpu, Ctx &ctx, const i486Operand &op, F f)
{
	ModifyMemory<bits>(cpu, ctx, op, f);
}

// Read-modify-write of an r/m operand of `bits`: in place through a host pointer when the
// operand allows one, else read, compute, write.  f(cell) returns false to skip the write.
// Nothing is computed when the read faults.  A handler for either form keeps the memory half out
// of line, so that its register half needs no stack frame.
template <unsigned int bits, RMForm form = RM_EITHER, class F>
I486_INLINE void ModifyRM(Layer &cpu, Ctx &ctx, const i486Operand &op, F f)
{
	constexpr unsigned int bytes = bits / 8;
	if constexpr(RM_MEM == form)
	{
		ModifyMemory<bits>(cpu, ctx, op, f);
		return;
	}
	if(!IsMemory<form>(op))
	{
		// Read once: the flag store in between could otherwise make the compiler read it again.
		const int reg = op.reg;
		uint32_t cell = cpu.ReadRegister<bytes>(reg);
		if(f(cell)) cpu.WriteRegister<bytes>(reg, cell);
		return;
	}
	if constexpr(RM_EITHER == form) ModifyMemoryOutOfLine<bits>(cpu, ctx, op, f);
}

// The r/m operand of `bits` read and handed to use(v), unless the read faults.  The memory read
// outside the data window runs out of line, use with it, so that the common path keeps no frame.
template <unsigned int bits, class Use>
I486_NOINLINE void UseMemoryOutsideWindow(Layer &cpu, unsigned int addressSize, MemoryMap &mem, const Layer::LoadedSegment &seg, uint32_t offset, Use use)
{
	const uint32_t v = cpu.ReadMemoryOutsideWindow<bits / 8>(addressSize, seg, offset, mem);
	if(!cpu.state.pendingFault.pending) use(v);
}
template <unsigned int bits, RMForm form = RM_EITHER, class Use>
I486_INLINE void UseRM(Layer &cpu, Ctx &ctx, const i486Operand &op, Use use)
{
	constexpr unsigned int bytes = bits / 8;
	if(!IsMemory<form>(op))
	{
		use(cpu.ReadRegister<bytes>(op.reg));
		return;
	}
	const auto &seg = cpu.OperandSegment(ctx.inst, op);
	const uint32_t offset = cpu.EffectiveOffset(ctx.inst, op);
	if(const auto *p = cpu.WindowPointer<bytes>(seg, offset))
	{
		use(Layer::LoadLE<bytes>(p));
		return;
	}
	UseMemoryOutsideWindow<bits>(cpu, ctx.inst.addressSize, ctx.mem, seg, offset, use);
}

// The general register named by the ModR/M reg field r (or by the instruction's).
template <unsigned int bits>
inline uint32_t RegField(const Layer &cpu, unsigned int r)
{
	if(8 == bits) return cpu.state.GetReg8(r);
	if(16 == bits) return cpu.state.reg[1 + r] & 0xFFFF;
	return cpu.state.reg[1 + r];
}
template <unsigned int bits>
inline void SetRegField(Layer &cpu, unsigned int r, uint32_t v)
{
	if(8 == bits) cpu.state.SetReg8(r, v);
	else if(16 == bits) cpu.state.SetReg16(1 + r, v);
	else cpu.state.reg[1 + r] = v;
}
template <unsigned int bits>
inline uint32_t RegField(const Layer &cpu, const i486Instruction &inst)
{
	return RegField<bits>(cpu, inst.GetREG());
}
template <unsigned int bits>
inline void SetRegField(Layer &cpu, const i486Instruction &inst, uint32_t v)
{
	SetRegField<bits>(cpu, inst.GetREG(), v);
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
