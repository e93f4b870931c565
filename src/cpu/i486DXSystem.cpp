// System instructions: HLT, CPUID, CLTS, moves to and from control, debug and test registers,
// the far-pointer loads LDS/LES/LSS/LFS/LGS, groups 0F00 and 0F01, LAR, LSL and ARPL.
#include "cpu/i486DXOperandHelpers.h"

using namespace i486Exec;

namespace
{
// Loads an offset into the general register and a selector into the segment register that the
// opcode picks. The address is worked out and both halves are fetched before any register changes,
// so an instruction such as LES BX,[BX] reads through the old BX.
unsigned int FarPointerLoad(Layer &cpu, Ctx &ctx)
{
	auto &inst = ctx.inst;
	const unsigned int opSize = inst.operandSize;
	if(!IsMemory(inst.op2))
	{
		// A register operand is an invalid encoding on the i486.
		cpu.RecordFault(Layer::FAULT_UD, 0);
		return 9;
	}
	const auto &seg = cpu.OperandSegment(inst, inst.op2);
	const uint32_t offset = cpu.EffectiveOffset(inst, inst.op2);
	uint32_t ofs, sel;
	// The offset takes 2 or 4 bytes by operand size, the selector 2 in either case. A failed fetch
	// leaves both destination registers as they were.
	if(!cpu.FetchPair(inst.addressSize, seg, offset, opSize / 8, 2, ctx.mem, ofs, sel)) return 9;
	unsigned int segNum;
	switch(inst.opCode)
	{
	case 0xC4: segNum = Layer::REG_SEG_ES; break;
	case 0xC5: segNum = Layer::REG_SEG_DS; break;
	case 0x1B2: segNum = Layer::REG_SEG_SS; break;
	case 0x1B4: segNum = Layer::REG_SEG_FS; break;
	// Only 0x1B5 is left here, as ExecSystem sends no other opcode to this function.
	default: segNum = Layer::REG_SEG_GS; break;
	}
	if(Layer::REG_SEG_SS == segNum)
	{
		if(16 == opSize) SetRegField<16>(cpu, inst, ofs);
		else SetRegField<32>(cpu, inst, ofs);
		if(0 == sel)
		{
			cpu.RecordFault(Layer::FAULT_GP, 0);
			return 9;
		}
		cpu.LoadSegmentRegister(segNum, sel, ctx.mem);
		return 9;
	}
	cpu.LoadSegmentRegister(segNum, sel, ctx.mem);
	if(16 == opSize) SetRegField<16>(cpu, inst, ofs);
	else SetRegField<32>(cpu, inst, ofs);
	return 9;
}

// Group 0F01: descriptor-table registers, machine status word, INVLPG.
unsigned int Group0F01(Layer &cpu, Ctx &ctx)
{
	auto &inst = ctx.inst;
	auto &st = cpu.state;
	auto &mem = ctx.mem;
	const unsigned int reg = inst.GetREG();
	const bool memOp = IsMemory(inst.op1);
	auto registerOperand = [&](void) {
		// A register operand of the table instructions: INT 6 in real mode, else UD.
		if(cpu.IsInRealMode())
		{
			cpu.DeliverInterrupt(6, mem, 0, 0, false);
			// Keeps the caller from stepping EIP past the instruction once the interrupt has been
			// delivered.
			ctx.advanceEIP = false;
		}
		else
		{
			cpu.RecordFault(Layer::FAULT_UD, 0);
		}
	};
	switch(reg)
	{
	case 0:
	case 1:
	case 2:
	case 3:
	{
		if(!memOp)
		{
			registerOperand();
			return 11;
		}
		// REG 0 and 1 store GDTR and IDTR, 2 and 3 load them.
		auto &table = (0 == reg || 2 == reg) ? st.GDTR : st.IDTR;
		const unsigned int opSize = inst.operandSize;
		// The read runs for the store forms too: its bytes go unused there, but a fault it records
		// ends the instruction before anything is written.
		const auto image = cpu.ReadOperand(mem, inst, inst.op1, 16 == opSize ? 5 : 6);
		if(st.pendingFault.pending) return 11;
		if(reg < 2)
		{
			OperandValue out;
			out.numBytes = 6;
			Layer::StoreTableRegisterImage(table, opSize, out.byteData);
			cpu.WriteOperand(mem, inst, inst.op1, out);
		}
		else
		{
			// With a 16-bit operand size only five bytes were read, so the sixth, the top byte of
			// the base, stays zero.
			uint8_t bytes[6] = {0};
			for(unsigned int i = 0; i < image.numBytes && i < 6; ++i) bytes[i] = image.byteData[i];
			// Cached descriptors may have been read through the old GDT, so they are expired when
			// it moves. A new IDT does not affect them.
			if(2 == reg) cpu.ExpireDescriptorCache();
			Layer::LoadTableRegisterImage(table, opSize, bytes);
		}
		return 11;
	}
	case 4:
		if(memOp)
		{
			// The memory form stores 16 bits whatever the operand size, while a 32-bit register
			// below receives all of CR0.
			cpu.WriteRM<2>(inst, inst.op1, mem, st.CR[0]);
			return 3;
		}
		if(i486Operand::OPER_REG32 == inst.op1.operandType) cpu.WriteRegister<4>(inst.op1.reg, st.CR[0]);
		else cpu.WriteRegister<2>(inst.op1.reg, st.CR[0]);
		return 2;
	case 6:
	{
		const uint32_t v = cpu.ReadRM<2>(inst, inst.op1, mem);
		if(st.pendingFault.pending) return 13;
		cpu.SetCR(0, (st.CR[0] & 0xFFFF0000) | (v & 0xFFFF));
		// The mode is kept apart from CR0, so it has to be worked out again after a write that may
		// change the protection bit.
		st.mode = cpu.ExecutionMode();
		return 13;
	}
	case 7:
	{
		if(cpu.IsInRealMode() || !memOp)
		{
			cpu.RecordFault(Layer::FAULT_UD, 0);
			return 11;
		}
		if(0 != st.CS().DPL)
		{
			cpu.RecordFault(Layer::FAULT_GP, 0);
			return 11;
		}
		const auto &seg = cpu.OperandSegment(inst, inst.op1);
		const uint32_t linear = seg.baseLinearAddr + cpu.EffectiveOffset(inst, inst.op1);
		// The cache is indexed by linear page number, so address 0x00403025 uses entry 0x403. A
		// generation one behind the current one makes just that entry stale and leaves the others
		// usable.
		st.pageTranslationCache[linear >> 12].generation = st.pageTranslationGeneration - 1;
		// The windows may hold a host pointer found through the old entry.
		cpu.ClearPageWindows();
		return 11;
	}
	default:
		// REG is three bits wide and only the value 5 has no case above.
		AbortUndefinedREG(cpu, inst.opCode);
		ctx.advanceEIP = false;
		return 0;
	}
}

// LAR (0F02) and LSL (0F03); both are invalid opcodes outside protected mode.
unsigned int LarLsl(Layer &cpu, Ctx &ctx)
{
	auto &inst = ctx.inst;
	auto &st = cpu.state;
	const bool lar = (0x102 == inst.opCode);
	const unsigned int clocks = lar ? 16 : 10;
	if(cpu.IsInRealMode() || Layer::MODE_VM86 == st.mode)
	{
		// No descriptor tables to look at: invalid opcode, as on the i486.
		cpu.DeliverInterrupt(6, ctx.mem, 0, 0, false);
		ctx.advanceEIP = false;
		return clocks;
	}
	const uint32_t sel = cpu.ReadRM<2>(inst, inst.op2, ctx.mem);
	if(st.pendingFault.pending) return clocks;
	const auto desc = cpu.ReadDescriptorUncached(sel, ctx.mem);
	const uint8_t *d = desc.Bytes();
	// For code and data descriptors the accessed bit is masked off, so access byte 0x93 gives type
	// 0x12, the same as 0x92. System descriptors keep their low bits, which tell the kinds apart.
	const unsigned int type = (0 != (d[5] & 0x10)) ? (d[5] & 0x1E) : (d[5] & 0x1F);
	const unsigned int DPL = (d[5] >> 5) & 3;
	bool ok;
	switch(type)
	{
	case 1:
	case 2:
	case 3:
	case 9:
	case 11:
	case 0x10:
	case 0x12:
	case 0x14:
	case 0x16:
	case 0x18:
	// The descriptor must be no more privileged than the running code or the selector's RPL: DPL 0
	// is refused at CPL 3, and DPL 3 passes for any caller.
	case 0x1A: ok = !(DPL < st.CS().DPL || DPL < (sel & 3)); break;
	case 4:
	case 5:
	// Call gates and task gates have access rights but no limit, so LAR accepts them and LSL does
	// not.
	case 12: ok = lar && !(DPL < st.CS().DPL || DPL < (sel & 3)); break;
	case 0x1C:
	// Conforming code segments are open to every privilege level, hence no DPL test.
	case 0x1E: ok = true; break;
	default: ok = false; break;
	}
	if(!ok)
	{
		// A refused descriptor is reported through ZF alone: no fault is recorded and the
		// destination register keeps its value.
		st.EFLAGS &= ~Layer::EFLAGS_ZERO;
		return clocks;
	}
	uint32_t v;
	if(lar)
	{
		// Access byte 0x93 and flags byte 0xCF give 0x00CF9300; a 16-bit destination takes only
		// 0x9300.
		v = ((uint32_t)d[5] << 8) | ((uint32_t)d[6] << 16);
	}
	else
	{
		// Joins the 20-bit limit from its two places. With the granularity bit set it counts 4 KB
		// pages, so 0xFFFFF becomes 0xFFFFFFFF, the last valid byte offset.
		v = ((uint32_t)(d[6] & 0x0F) << 16) | d[0] | ((uint32_t)d[1] << 8);
		if(0 != (d[6] & 0x80)) v = (v << 12) | 0xFFF;
	}
	if(16 == inst.operandSize) SetRegField<16>(cpu, inst, v);
	else SetRegField<32>(cpu, inst, v);
	st.EFLAGS |= Layer::EFLAGS_ZERO;
	return clocks;
}

// ARPL r/m16, r16.
unsigned int Arpl(Layer &cpu, Ctx &ctx)
{
	auto &inst = ctx.inst;
	auto &st = cpu.state;
	if(Layer::MODE_VM86 == st.mode)
	{
		cpu.RecordFault(Layer::FAULT_UD, 0);
		return 9;
	}
	const uint32_t src = RegField<16>(cpu, inst);
	// Raises the RPL of the destination to that of the source and never lowers it: 0x0008 with
	// source 0x001B becomes 0x000B and sets ZF. The callback returns true just when it has changed
	// dest.
	ModifyRM<16>(cpu, ctx, inst.op1, [&](uint32_t &dest) {
		if((dest & 3) < (src & 3))
		{
			dest = (dest & ~3u) | (src & 3);
			st.EFLAGS |= Layer::EFLAGS_ZERO;
			return true;
		}
		st.EFLAGS &= ~Layer::EFLAGS_ZERO;
		return false;
	});
	return 9;
}

// Group 0F00: LDT and task register, VERR and VERW.
unsigned int Group0F00(Layer &cpu, Ctx &ctx)
{
	auto &inst = ctx.inst;
	auto &st = cpu.state;
	auto &mem = ctx.mem;
	const bool memOp = IsMemory(inst.op1);
	switch(inst.GetREG())
	{
	case 0: cpu.WriteRM<2>(inst, inst.op1, mem, st.LDTR.selector); return memOp ? 3 : 2;
	case 1: cpu.WriteRM<2>(inst, inst.op1, mem, st.TR.value); return memOp ? 3 : 2;
	case 2:
	{
		const uint32_t sel = cpu.ReadRM<2>(inst, inst.op1, mem);
		if(st.pendingFault.pending) return 11;
		// Descriptors cached so far may come from the old LDT.
		cpu.ExpireDescriptorCache();
		st.LDTR.selector = (uint16_t)sel;
		// The RPL bits are ignored, so selectors 0 to 3 all count as null and leave an empty LDT
		// without a fault.
		if(0 == (sel & 0xFFFC))
		{
			st.LDTR.linearBaseAddr = 0;
			st.LDTR.limit = 0;
		}
		else if(0 != (sel & 4))
		{
			// Bit 2 points into the LDT, but an LDT descriptor can only live in the GDT.
			cpu.RecordFault(Layer::FAULT_GP, sel);
		}
		else
		{
			// LDTR keeps only a selector, base and limit, so the descriptor is decoded into a
			// temporary segment. Protected mode is passed explicitly to have the base taken from
			// the descriptor.
			Layer::LoadedSegment scratch;
			cpu.LoadSegmentSelector(scratch, sel, mem, Layer::MODE_PROTECTED);
			st.LDTR.linearBaseAddr = scratch.baseLinearAddr;
			st.LDTR.limit = (uint16_t)scratch.limit;
		}
		return 11;
	}
	case 3:
	{
		const uint32_t sel = cpu.ReadRM<2>(inst, inst.op1, mem);
		if(st.pendingFault.pending) return 20;
		// The index keeps the table bit along with the descriptor number, so selector 0x28 uses
		// entry 0x0A. Clearing its generation makes the load below read the descriptor from memory
		// again.
		st.descriptorCacheGen[(sel >> 2) & 0x3FFF] = 0;
		cpu.LoadSegmentSelector(st.TR, sel, mem, st.mode);
		return 20;
	}
	case 4:
	case 5:
	{
		// VERR, VERW: decoding a descriptor records no fault, so any non-null selector passes.
		if(cpu.IsInRealMode())
		{
			cpu.DeliverInterrupt(6, mem, 0, 0, false);
			ctx.advanceEIP = false;
			return 11;
		}
		if(Layer::MODE_VM86 == st.mode)
		{
			cpu.RecordFault(Layer::FAULT_UD, 0);
			return 11;
		}
		const uint32_t sel = cpu.ReadRM<2>(inst, inst.op1, mem);
		if(st.pendingFault.pending) return 11;
		if(0 == sel) st.EFLAGS &= ~Layer::EFLAGS_ZERO;
		else st.EFLAGS |= Layer::EFLAGS_ZERO;
		return 11;
	}
	default: return 0;
	}
}
} // namespace

// Runs one system instruction and returns its clock count. Two-byte opcodes 0F xx arrive as 0x100
// + xx, so 0x1A2 is CPUID; an opcode without a case returns 0.
template <class FIDELITY>
unsigned int i486DXFidelityLayer<FIDELITY>::ExecSystem(ExecContext &ctx)
{
	auto &inst = ctx.inst;
	const bool vm86 = (MODE_VM86 == state.mode);
	switch(inst.opCode)
	{
	case 0xF4:
		// Only ring 0 may halt the processor.
		if(vm86 || (MODE_PROTECTED == state.mode && 0 != state.CS().DPL))
		{
			RecordFault(FAULT_GP, 0);
			return 4;
		}
		state.halt = true;
		return 4;
	case 0xC4:
	case 0xC5:
	case 0x1B2:
	case 0x1B4:
	case 0x1B5: return FarPointerLoad(*this, ctx);
	case 0x1A2:
		switch(state.EAX())
		{
		case 0:
			state.EAX() = 0;
			state.EBX() = 0x6F7A6956; // "Vizo"
			state.EDX() = 0x38646576; // "ved8"
			state.ECX() = 0x36383430; // "0486"
			return 9;
		case 1:
			state.EAX() = 0x00000400;
			state.EBX() = 0;
			state.ECX() = 0;
			// Bit 0 of EDX reports a floating-point unit, so the answer follows the emulated FPU's
			// setting.
			state.EDX() = state.fpuState.enabled ? 1 : 0;
			return 14;
		default:
			state.EAX() = state.EBX() = state.ECX() = state.EDX() = 0;
			return 9;
		}
	case 0x120:
		if(vm86)
		{
			RecordFault(FAULT_GP, 0);
			return 4;
		}
		// General registers start at index 1 of state.reg, so an r/m field of 0 means reg[1], EAX.
		// The debug and test register moves below use the same numbering.
		state.reg[1 + (inst.operand[0] & 7)] = ReadOperand(ctx.mem, inst, inst.op2, 4).GetAsDword();
		return 4;
	case 0x122:
		if(vm86)
		{
			RecordFault(FAULT_GP, 0);
			return 16;
		}
		SetCR(inst.GetREG() & 3, state.reg[1 + (inst.operand[0] & 7)], ctx.mem);
		state.mode = ExecutionMode();
		return 16;
	case 0x100: return Group0F00(*this, ctx);
	case 0x102:
	case 0x103: return LarLsl(*this, ctx);
	case 0x63: return Arpl(*this, ctx);
	case 0x101: return Group0F01(*this, ctx);
	case 0x106:
		// This is the bit that IretToLinkedTask sets after a task switch.
		state.CR[0] &= ~CR0_TASK_SWITCHED;
		return 7;
	case 0x108: // INVD
	case 0x109: // WBINVD
		// There is no cache to flush or drop; only the privilege check remains.
		if(vm86 || (MODE_PROTECTED == state.mode && 0 != state.CS().DPL))
		{
			RecordFault(FAULT_GP, 0);
		}
		return (0x108 == inst.opCode) ? 4 : 5;
	// Debug and test register moves only copy the value.
	case 0x121: state.reg[1 + (inst.operand[0] & 7)] = state.DR[inst.GetREG()]; return 10;
	case 0x123: state.DR[inst.GetREG()] = state.reg[1 + (inst.operand[0] & 7)]; return 11;
	case 0x124: state.reg[1 + (inst.operand[0] & 7)] = state.TEST[inst.GetREG()]; return 4;
	case 0x126: state.TEST[inst.GetREG()] = state.reg[1 + (inst.operand[0] & 7)]; return 4;
	}
	return 0;
}

// The template body is visible only in this source file, so Layer needs this explicit
// instantiation for other files to link.
template unsigned int Layer::ExecSystem(ExecContext &);
