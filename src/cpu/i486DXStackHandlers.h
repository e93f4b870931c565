// The stack and near-transfer family's handlers as templates, compiled into the dispatch table by i486DXStack.cpp
// and into the run loop's inline forms (internal to the CPU).
#pragma once

#include "cpu/i486DXOperandHelpers.h"

// Runs pushes, pops, near calls, returns, relative jumps, loops and frame setup for the emulated
// CPU, returning the clocks each costs. Stack::Exec picks the case by opcode and passes control
// transfers to small helpers, which write EIP themselves and clear ctx.advanceEIP so that the new
// address is not stepped past. Near calls and returns first try a push or pop through a window and
// fall back to an out-of-line path. Faults travel in cpu.state.pendingFault, not in the return
// value, so it is tested before a popped or fetched value is used.
unsigned int i486ExecIncDecRM(i486Exec::Layer &cpu, i486Exec::Ctx &ctx, bool dec);

namespace i486Exec::stack
{
// EIP := target, masked to 16 bits with operand size 16.
template <unsigned int bits>
I486_INLINE void JumpTo(Layer &cpu, Ctx &ctx, uint32_t target)
{
	// A 16-bit target wraps within 64 KB: next address 0x0003 with displacement -5 arrives as
	// 0xFFFFFFFE and becomes 0xFFFE.
	cpu.state.EIP = (16 == bits) ? (target & 0xFFFF) : target;
	ctx.advanceEIP = false;
}

// The ends of near CALL and RET while the debugger tracks calls, kept out of the common path.
I486_NOINLINE inline unsigned int TrackNearCall(Layer &cpu, Ctx &ctx, uint32_t from, unsigned int clocks)
{
	auto &st = cpu.state;
	cpu.TrackCall(false, 0xFFFF, 0xFFFF, st.CS().value, from, ctx.inst.numBytes, st.CS().value, st.EIP, ctx.mem);
	return clocks;
}
I486_NOINLINE inline unsigned int TrackNearReturn(Layer &cpu, unsigned int clocks)
{
	cpu.TrackReturn(cpu.state.CS().value, cpu.state.EIP);
	return clocks;
}

// Near CALL once the return address is on the stack.
template <unsigned int bits>
I486_INLINE unsigned int EnterCalled(Layer &cpu, Ctx &ctx, uint32_t target, unsigned int clocks)
{
	// Saved before JumpTo overwrites EIP, as call tracking needs the address of the CALL itself.
	const uint32_t from = cpu.state.EIP;
	JumpTo<bits>(cpu, ctx, target);
	if(cpu.enableCallTracking) return TrackNearCall(cpu, ctx, from, clocks);
	return clocks;
}
// Near CALL whose push is not the window's common case.
template <unsigned int bits>
I486_NOINLINE unsigned int CallPushingOutsideWindow(Layer &cpu, Ctx &ctx, uint32_t returnAddr, uint32_t target, unsigned int clocks)
{
	cpu.PushValue(ctx.mem, bits, returnAddr);
	// A faulting push leaves EIP at the CALL, with no jump made and no call tracked.
	if(cpu.state.pendingFault.pending) return clocks;
	return EnterCalled<bits>(cpu, ctx, target, clocks);
}
// Near CALL: the push of the common case inline, everything else out of line.
template <unsigned int bits>
I486_INLINE unsigned int CallNear(Layer &cpu, Ctx &ctx, uint32_t target, unsigned int clocks)
{
	const uint32_t next = cpu.state.EIP + ctx.inst.numBytes;
	// The return address wraps as well: a 3-byte CALL at 0xFFFE pushes 0x0001.
	const uint32_t returnAddr = 16 == bits ? (next & 0xFFFF) : next;
	if(!cpu.PushInWindow<bits / 8>(returnAddr)) return CallPushingOutsideWindow<bits>(cpu, ctx, returnAddr, target, clocks);
	return EnterCalled<bits>(cpu, ctx, target, clocks);
}

// Near RET (releasing `release` more bytes) once the return address is popped.
template <unsigned int bits>
I486_INLINE unsigned int ReturnTo(Layer &cpu, Ctx &ctx, uint32_t v, bool withRelease)
{
	auto &st = cpu.state;
	st.EIP = (16 == bits) ? ((st.EIP & 0xFFFF0000) | v) : v;
	if(withRelease) st.ESP() += ctx.inst.EvalUimm16();
	ctx.advanceEIP = false;
	if(cpu.enableCallTracking) return TrackNearReturn(cpu, 5);
	return 5;
}
template <unsigned int bits>
I486_NOINLINE unsigned int ReturnPoppingOutsideWindow(Layer &cpu, Ctx &ctx, bool withRelease)
{
	const uint32_t v = cpu.PopValue(ctx.mem, bits);
	if(cpu.state.pendingFault.pending) return 5;
	return ReturnTo<bits>(cpu, ctx, v, withRelease);
}

// Displacements count from the end of the instruction: a 2-byte jump at 0x1000 with rel -2 lands
// on 0x1000 again. An untaken branch leaves ctx.advanceEIP alone.
template <unsigned int bits>
I486_INLINE unsigned int JumpRel(Layer &cpu, Ctx &ctx, bool taken, int32_t rel)
{
	if(!taken) return 1;
	JumpTo<bits>(cpu, ctx, cpu.state.EIP + ctx.inst.numBytes + (uint32_t)rel);
	return 3;
}

// LOOP, LOOPE, LOOPNE, JCXZ.
template <unsigned int bits>
unsigned int Loop(Layer &cpu, Ctx &ctx)
{
	auto &st = cpu.state;
	const auto &inst = ctx.inst;
	// JCXZ only tests the count, so it returns before the decrement below. The address size picks
	// CX or ECX; `bits` matters to the target alone.
	if(0xE3 == inst.opCode)
	{
		const uint32_t count = (16 == inst.addressSize) ? st.CX() : st.ECX();
		return JumpRel<bits>(cpu, ctx, 0 == count, inst.EvalSimm8());
	}
	uint32_t count;
	if(16 == inst.addressSize)
	{
		// A count of 0 wraps to 0xFFFF and the loop goes on; a count of 1 reaches 0 and ends it.
		count = (st.CX() - 1) & 0xFFFF;
		st.SetCX(count);
	}
	else
	{
		count = --st.ECX();
	}
	// The decrement leaves EFLAGS untouched, so ZF still comes from an earlier instruction. LOOP
	// (0xE2) matches neither test below and goes by the count alone.
	const bool ZF = 0 != (st.EFLAGS & Layer::EFLAGS_ZERO);
	bool taken = (0 != count);
	if(0xE1 == inst.opCode) taken = taken && ZF;
	else if(0xE0 == inst.opCode) taken = taken && !ZF;
	return JumpRel<bits>(cpu, ctx, taken, inst.EvalSimm8());
}

// Pushes the old BP, the outer frame pointers and the new frame pointer, then reserves local
// space. Level 3 makes four pushes (BP, two copied pointers, the frame) for 14 + 3 * 3 = 23
// clocks; level 0 pushes BP alone.
inline unsigned int Enter(Layer &cpu, Ctx &ctx)
{
	auto &st = cpu.state;
	const auto &inst = ctx.inst;
	const unsigned int opSize = inst.operandSize;
	const uint32_t frameSize = inst.operand[0] | (inst.operand[1] << 8);
	const unsigned int level = inst.operand[2] & 0x1F;
	const unsigned int clocks = 14 + 3 * level;
	cpu.PushValue(ctx.mem, opSize, (16 == opSize) ? st.BP() : st.EBP());
	if(st.pendingFault.pending) return clocks;
	// Taken right after the first push, so the frame points at the saved BP however many pushes
	// follow.
	const uint32_t frame = st.ESP();
	if(0 < level)
	{
		uint32_t ebp = st.EBP();
		for(unsigned int i = 1; i < level; ++i)
		{
			uint32_t v;
			if(32 == opSize)
			{
				ebp -= 4;
				v = cpu.FetchN<4>(cpu.StackAddressSize(), st.SS(), ebp, ctx.mem);
			}
			else
			{
				// The 16-bit step borrows within the low word only: 0x0000 goes to 0xFFFE and the
				// upper half stays.
				ebp = (ebp & 0xFFFF0000) | ((ebp - 2) & 0xFFFF);
				v = cpu.FetchN<2>(cpu.StackAddressSize(), st.SS(), ebp & 0xFFFF, ctx.mem);
			}
			if(st.pendingFault.pending) return clocks;
			cpu.PushValue(ctx.mem, opSize, v);
			if(st.pendingFault.pending) return clocks;
		}
		cpu.PushValue(ctx.mem, opSize, frame);
		if(st.pendingFault.pending) return clocks;
		// The outer frame pointers were read through a copy of EBP; the register takes the frame.
	}
	// Written only once the pushes have succeeded. Operand size sets the width of BP here, while
	// the stack's address size sets that of SP below.
	if(32 == opSize) st.EBP() = frame;
	else st.SetBP(frame);
	if(32 == cpu.StackAddressSize()) st.ESP() -= frameSize;
	else st.SetSP(st.SP() - frameSize);
	return clocks;
}

struct Stack
{
	template <unsigned int bits, uint32_t fixedOpCode = ANY_OPCODE, RMForm form = RM_EITHER>
	static I486_INLINE unsigned int Exec(Layer &cpu, Ctx &ctx);
};
template <unsigned int bits, uint32_t fixedOpCode, RMForm>
I486_INLINE unsigned int Stack::Exec(Layer &cpu, Ctx &ctx)
{
	auto &st = cpu.state;
	auto &inst = ctx.inst;
	auto &mem = ctx.mem;
	const uint32_t opCode = OpCodeOf<fixedOpCode>(inst);
	const uint32_t next = st.EIP + inst.numBytes;

	if(0x50 <= opCode && opCode <= 0x57)
	{
		cpu.PushBytes<bits / 8>(mem, OpcodeReg<bits>(cpu, opCode));
		return 1;
	}
	if(0x58 <= opCode && opCode <= 0x5F)
	{
		const uint32_t v = cpu.PopBytes<bits / 8>(mem);
		// Written after the pop has moved the stack pointer, so POP ESP ends with the popped
		// value.
		if(!st.pendingFault.pending) SetOpcodeReg<bits>(cpu, opCode, v);
		return 4;
	}
	if(0x70 <= opCode && opCode <= 0x7F) return JumpRel<bits>(cpu, ctx, cpu.Condition(opCode & 0x0F), inst.EvalSimm8());
	// Two-byte opcodes are 0x100 plus their second byte: 0F 84 is 0x184, whose low four bits
	// select condition 4, as in 0x74.
	if(0x180 <= opCode && opCode <= 0x18F)
	{
		return JumpRel<bits>(cpu, ctx, cpu.Condition(opCode & 0x0F), 16 == bits ? inst.EvalSimm16() : inst.EvalSimm32());
	}
	switch(opCode)
	{
	case 0x06:
	case 0x0E:
	case 0x16:
	// Bits 3 and 4 of the opcode number the segment register: 0x06 gives 0 (ES), 0x0E 1 (CS), 0x16
	// 2 (SS) and 0x1E 3 (DS).
	case 0x1E: cpu.PushBytes<bits / 8>(mem, st.sreg[(opCode >> 3) & 3].value); return 3;
	case 0x1A0: cpu.PushBytes<bits / 8>(mem, st.FS().value); return 3;
	case 0x1A8: cpu.PushBytes<bits / 8>(mem, st.GS().value); return 3;
	case 0x07:
	case 0x17:
	case 0x1F:
	case 0x1A1:
	case 0x1A9:
	{
		const uint32_t v = cpu.PopBytes<bits / 8>(mem);
		if(st.pendingFault.pending) return 3;
		unsigned int seg;
		switch(opCode)
		{
		case 0x07: seg = Layer::REG_SEG_ES; break;
		case 0x17: seg = Layer::REG_SEG_SS; break;
		case 0x1F: seg = Layer::REG_SEG_DS; break;
		case 0x1A1: seg = Layer::REG_SEG_FS; break;
		default: seg = Layer::REG_SEG_GS; break;
		}
		cpu.LoadSegmentRegister(seg, v & 0xFFFF, mem);
		return 3;
	}
	case 0x60:
	{
		// Captured before the first push, since PUSHA stores the stack pointer it started with:
		// from 0x100, the 16-bit form stores 0x100 and ends at 0xF0.
		const uint32_t esp = st.ESP();
		auto r = [&st](unsigned int slot) { return 16 == bits ? (st.reg[slot] & 0xFFFF) : st.reg[slot]; };
		cpu.PushTriple(mem, bits, r(Layer::REG_EAX), r(Layer::REG_ECX), r(Layer::REG_EDX));
		if(!st.pendingFault.pending) cpu.PushTriple(mem, bits, r(Layer::REG_EBX), 16 == bits ? (esp & 0xFFFF) : esp, r(Layer::REG_EBP));
		if(!st.pendingFault.pending) cpu.PushPair(mem, bits, r(Layer::REG_ESI), r(Layer::REG_EDI));
		return 11;
	}
	case 0x61:
	{
		uint32_t di, si, bp, skip, bx, dx, cx, ax;
		cpu.PopTriple(mem, bits, di, si, bp);
		if(!st.pendingFault.pending) cpu.PopTriple(mem, bits, skip, bx, dx);
		if(!st.pendingFault.pending) cpu.PopPair(mem, bits, cx, ax);
		if(st.pendingFault.pending) return 9;
		// The registers are filled only after the last pop has succeeded. The table is in
		// register-number order; entry 4 is the stack pointer, which the pops have already moved,
		// so its stored copy in `skip` is dropped.
		const uint32_t values[8] = {ax, cx, dx, bx, 0, bp, si, di};
		for(unsigned int i = 0; i < 8; ++i)
		{
			if(4 == i) continue;
			if(16 == bits) st.SetReg16(1 + i, values[i]);
			else st.reg[1 + i] = values[i];
		}
		return 9;
	}
	case 0x68: cpu.PushBytes<bits / 8>(mem, inst.EvalUimm16or32(bits)); return 1;
	// Sign-extended to the operand size: byte 0xFE is pushed as 0xFFFE or 0xFFFFFFFE.
	case 0x6A: cpu.PushBytes<bits / 8>(mem, (uint32_t)inst.EvalSimm8()); return 1;
	case 0x8F:
	{
		if(0 != inst.GetREG())
		{
			cpu.RecordFault(Layer::FAULT_UD, 0);
			return 6;
		}
		// The operand's address is computed after ESP has moved.
		const uint32_t v = cpu.PopBytes<bits / 8>(mem);
		if(st.pendingFault.pending) return 6;
		cpu.WriteRM<bits / 8>(inst, inst.op1, mem, v);
		return 6;
	}
	// The pushed image has RF and VM (bits 16 and 17) cleared; the register itself keeps them.
	case 0x9C: cpu.PushBytes<bits / 8>(mem, st.EFLAGS & 0xFFFCFFFF); return 4;
	case 0x9D:
	{
		const uint32_t v = cpu.PopBytes<bits / 8>(mem);
		if(st.pendingFault.pending) return cpu.IsInRealMode() ? 9 : 6;
		// The two masks are complements, so a bit comes from exactly one side. RF and VM stay as
		// they are, and a 16-bit POPF keeps the whole upper half.
		const uint32_t merged = (st.EFLAGS & 0xFFDB802A) | (v & 0x00247FD5);
		if(16 == bits) st.EFLAGS = (st.EFLAGS & 0xFFFF0000) | (merged & 0xFFFF);
		else st.EFLAGS = merged;
		return cpu.IsInRealMode() ? 9 : 6;
	}
	case 0xC2:
	case 0xC3:
	{
		uint32_t v;
		if(!cpu.PopInWindow<bits / 8>(v)) return ReturnPoppingOutsideWindow<bits>(cpu, ctx, 0xC2 == opCode);
		return ReturnTo<bits>(cpu, ctx, v, 0xC2 == opCode);
	}
	case 0xC8: return Enter(cpu, ctx);
	case 0xC9:
	{
		// SP := BP drops the frame, which leaves the saved BP on top for the pop.
		if(32 == cpu.StackAddressSize()) st.ESP() = st.EBP();
		else st.SetSP(st.BP());
		const uint32_t v = cpu.PopBytes<bits / 8>(mem);
		if(st.pendingFault.pending) return 5;
		if(16 == bits) st.SetBP(v);
		else st.EBP() = v;
		return 5;
	}
	case 0xE0:
	case 0xE1:
	case 0xE2:
	case 0xE3: return Loop<bits>(cpu, ctx);
	case 0xE8: return CallNear<bits>(cpu, ctx, next + (16 == bits ? (uint32_t)inst.EvalSimm16() : inst.EvalUimm32()), 3);
	case 0xE9: JumpTo<bits>(cpu, ctx, next + (16 == bits ? (uint32_t)inst.EvalSimm16() : inst.EvalUimm32())); return 3;
	case 0xEB: JumpTo<bits>(cpu, ctx, next + (uint32_t)inst.EvalSimm8()); return 3;
	case 0xFF:
		switch(inst.GetREG())
		{
		case 0: return i486ExecIncDecRM(cpu, ctx, false);
		case 1: return i486ExecIncDecRM(cpu, ctx, true);
		case 2:
		{
			// Read before the return address is pushed, so an operand addressed through ESP uses
			// the old stack pointer and a failed read pushes nothing.
			const uint32_t target = cpu.ReadRM<bits / 8>(inst, inst.op1, mem);
			if(st.pendingFault.pending) return 5;
			return CallNear<bits>(cpu, ctx, target, 5);
		}
		case 4:
		{
			const uint32_t target = cpu.ReadRM<bits / 8>(inst, inst.op1, mem);
			if(st.pendingFault.pending) return 5;
			JumpTo<bits>(cpu, ctx, target);
			return 5;
		}
		case 6:
		{
			const uint32_t v = cpu.ReadRM<bits / 8>(inst, inst.op1, mem);
			if(st.pendingFault.pending) return 4;
			cpu.PushBytes<bits / 8>(mem, v);
			return 4;
		}
		case 7: return cpu.ExecUndefined(ctx);
		// REG 3 and 5, the far CALL and JMP through memory.
		default: return cpu.ExecFarTransfer(ctx);
		}
	}
	return 0;
}

} // namespace i486Exec::stack
