// Far JMP, CALL and RET: real and VM86 mode, and in protected mode transfers to code segments, through
// call gates (with the stack switch of an inner-privilege call and back on RET), and to tasks through TSS
// descriptors and task gates (the switch itself is in i486DXTask.cpp).
#include "cpu/i486DXOperandHelpers.h"
#include "foundation/util/FrameConsole.h"

using namespace i486Exec;

namespace
{
// Type + S of a loaded segment, the accessed bit cleared for code and data.
inline unsigned int DescriptorType(const i486DXCommon::LoadedSegment &seg)
{
	// Bit 0 is dropped only for code and data, where it merely records an access: 1Bh gives 1Ah
	// (26). System types keep it, since there it tells kinds apart, such as call gate 4 from task
	// gate 5.
	const unsigned int t = seg.attribute & 0x1F;
	return (0 != (t & 0x10)) ? (t & 0x1E) : t;
}
inline bool IsCodeSegment(unsigned int type) { return 24 == type || 26 == type || 28 == type || 30 == type; }

} // namespace

template <class FIDELITY>
void i486DXFidelityLayer<FIDELITY>::SwitchToInnerStack(MemoryMap &mem, unsigned int newCPL, unsigned int pushSize)
{
	// The old pair is read first because loading SS and ESP below overwrites both, and it must end
	// up on the new stack.
	const uint32_t oldSS = state.SS().value, oldESP = state.ESP();
	uint32_t newSS, newESP;
	const unsigned int trType = state.TR.attribute & 0x0F;
	if(1 == trType || 3 == trType)
	{
		// A 16-bit TSS keeps 4-byte SP:SS pairs from offset 2, a 32-bit one 8-byte pairs from
		// offset 4. For level 1 that puts SP at 6 and SS at 8 here, and ESP at 12 and SS at 16 in
		// the other branch.
		newSS = FetchN<2>(32, state.TR, newCPL * 4 + 4, mem);
		newESP = FetchN<2>(32, state.TR, newCPL * 4 + 2, mem);
	}
	else
	{
		newSS = FetchN<2>(32, state.TR, newCPL * 8 + 8, mem);
		newESP = FetchN<4>(32, state.TR, newCPL * 8 + 4, mem);
	}
	state.holdIRQ = true;
	LoadSegmentSelector(state.SS(), newSS, mem, state.mode);
	state.ESP() = newESP;
	// SS goes in first and so lies above ESP, the order in which the far RET to an outer level
	// pops them.
	PushPair(mem, pushSize, oldSS, oldESP);
}

// The selector is loaded into CS before its kind is known, and the descriptor type found there
// picks the path. Code segments and call gates go on to the pushes at the end; task switches and
// unsupported types put the caller's CS back and return early.
template <class FIDELITY>
unsigned int i486DXFidelityLayer<FIDELITY>::FarCall(MemoryMap &mem, unsigned int opSize, unsigned int numBytes, uint32_t selector, uint32_t offset, unsigned int clocks)
{
	const uint32_t oldCS = state.CS().value, oldEIP = state.EIP;
	if(enableCallTracking) TrackCall(false, 0xFFFF, 0xFFFF, oldCS, oldEIP, numBytes, selector, offset, mem);
	if(MODE_PROTECTED != state.mode)
	{
		LoadSegmentSelector(state.CS(), selector & 0xFFFF, mem, state.mode);
		state.EIP = offset & 0xFFFF;
		PushPair(mem, opSize, oldCS, oldEIP + numBytes);
		return clocks;
	}
	// The DPL held in CS serves as the current privilege level, so it must be read before the load
	// replaces it.
	const unsigned int oldCPL = state.CS().DPL;
	const LoadedSegment savedCS = state.CS();
	LoadSegmentSelector(state.CS(), selector & 0xFFFF, mem, MODE_PROTECTED);
	const unsigned int type = DescriptorType(state.CS());
	unsigned int pushSize = opSize;
	// The count has five bits, so a 32-bit gate needs at most 2 * 31 = 62 words.
	uint16_t params[64];
	unsigned int numParams = 0;
	if(IsCodeSegment(type))
	{
		state.EIP = (16 == opSize) ? (offset & 0xFFFF) : offset;
	}
	else if(4 == type || 12 == type)
	{
		const auto gateDesc = LookUpDescriptor(selector, mem);
		const uint8_t *g = gateDesc.Bytes();
		const unsigned int count = g[4] & 0x1F;
		if(0 != count) ConsolePrintf("Call Gate with parameter count %u operand size %u\n", count, opSize);
		// The gate's own type, not the operand size of the instruction, sets the width of
		// everything pushed from here on.
		pushSize = (4 == type) ? 16 : 32;
		const unsigned int words = (4 == type) ? count : 2 * count;
		// The parameters are one access on the caller's stack: checked whole, never wrapped.
		const uint32_t paramOffset = state.ESP() & StackMask();
		if(0 < words && CheckLimit(state.SS(), paramOffset, 2 * words))
		{
			// The words are copied while SS still names the caller's stack; they are pushed again
			// only if the privilege level changes.
			for(unsigned int i = 0; i < words; ++i) params[numParams++] = (uint16_t)FetchN<2>(32, state.SS(), paramOffset + 2 * i, mem);
		}
		// A gate holds the offset's low word in bytes 0-1, the selector in 2-3 and, when 32-bit,
		// the offset's high word in 6-7. The offset given in the instruction is ignored.
		const uint32_t target = g[2] | (g[3] << 8);
		uint32_t gateOffset = g[0] | (g[1] << 8);
		if(12 == type) gateOffset |= ((uint32_t)g[6] << 16) | ((uint32_t)g[7] << 24);
		LoadSegmentSelector(state.CS(), target, mem, MODE_PROTECTED);
		state.EIP = gateOffset;
		clocks = 35;
	}
	else
	{
		const LoadedSegment target = state.CS();
		// CS must describe the caller again before its task is stored or the call is abandoned.
		state.CS() = savedCS;
		if(1 == type || 3 == type || 9 == type || 11 == type)
		{
			ConsolePrintf("%u\n", type);
			Abort("Call to TSS not supported.");
		}
		else if(5 == type)
		{
			// The gate's TSS selector is the low word of the base its descriptor gave CS.
			const uint32_t TSSSelector = target.baseLinearAddr & 0xFFFF;
			const uint32_t gateSelector = target.value;
			const LoadedSegment TSS = LoadTaskGateTarget(mem, TSSSelector);
			ConsolePrintf("CALLF to Task Gate %04X %04X\n", (unsigned int)gateSelector, (unsigned int)TSSSelector);
			StoreOutgoingTask(mem, numBytes, state.EFLAGS, oldCS);
			if(LoadIncomingTask(mem, TSS, true, state.TR.value))
			{
				// A task switch pushes nothing: the new task returns with IRET through its back link.
				state.EFLAGS |= EFLAGS_NESTED;
				// With this bit set, the next floating-point instruction traps, which lets the
				// system switch the FPU context lazily.
				state.CR[0] |= CR0_TASK_SWITCHED;
				return clocks;
			}
		}
		else
		{
			Abort("Unsupported call to descriptor type.");
		}
		// Reached only when no switch took place: EIP stays at the CALL and nothing is pushed.
		state.EIP = oldEIP;
		return clocks;
	}
	// A lower number is more privileged: a call from level 3 into a level 0 segment changes
	// stacks, one within the same level does not.
	if(state.CS().DPL < oldCPL)
	{
		SwitchToInnerStack(mem, state.CS().DPL, pushSize);
		// Pushed last word first, so that params[0] ends at the lowest address and the block has
		// the caller's layout. Two 16-bit pushes, high half first, rebuild each doubleword of a
		// 32-bit gate.
		for(unsigned int i = numParams; 0 < i; --i) PushValue(mem, 16, params[i - 1]);
	}
	PushPair(mem, pushSize, oldCS, oldEIP + numBytes);
	return clocks;
}

// Probes the selector through CS as FarCall does, but pushes nothing and never changes stacks.
template <class FIDELITY>
unsigned int i486DXFidelityLayer<FIDELITY>::FarJump(MemoryMap &mem, unsigned int opSize, unsigned int numBytes, uint32_t selector, uint32_t offset, unsigned int clocks)
{
	if(MODE_PROTECTED != state.mode)
	{
		LoadSegmentSelector(state.CS(), selector & 0xFFFF, mem, state.mode);
		state.EIP = offset & 0xFFFF;
		return clocks;
	}
	const LoadedSegment savedCS = state.CS();
	LoadSegmentSelector(state.CS(), selector & 0xFFFF, mem, MODE_PROTECTED);
	const unsigned int type = DescriptorType(state.CS());
	if(IsCodeSegment(type))
	{
		state.EIP = (16 == opSize) ? (offset & 0xFFFF) : offset;
		return clocks;
	}
	const LoadedSegment target = state.CS();
	state.CS() = savedCS;
	if(9 == type || 5 == type)
	{
		// For a direct jump to a TSS, the descriptor just read through CS already describes it.
		LoadedSegment TSS = target;
		if(5 == type)
		{
			// A gate keeps its selector in bytes 2-3, where a segment descriptor has base bits
			// 0-15, hence the low word of the base.
			const uint32_t TSSSelector = target.baseLinearAddr & 0xFFFF;
			TSS = LoadTaskGateTarget(mem, TSSSelector);
			ConsolePrintf("JMPF to Task Gate %04X %04X\n", (unsigned int)target.value, (unsigned int)TSSSelector);
		}
		StoreOutgoingTask(mem, numBytes, state.EFLAGS, savedCS.value);
		// No back link is asked for and the nested flag is not set here, unlike in FarCall: a jump
		// leaves no task to return to.
		if(LoadIncomingTask(mem, TSS, false, state.TR.value)) state.CR[0] |= CR0_TASK_SWITCHED;
		return clocks;
	}
	if(4 == type || 12 == type) Abort("JMPF to gate not supported.");
	else if(3 == type || 11 == type)
	{
		ConsolePrintf("%02X\n", type);
		Abort("JMPF to Busy Task not handled.");
	}
	else if(1 == type) Abort("JMPF to 286 Task not supported.");
	else Abort("Unsupported call to descriptor type.");
	return clocks;
}

template <class FIDELITY>
unsigned int i486DXFidelityLayer<FIDELITY>::ExecFarTransfer(ExecContext &ctx)
{
	auto &inst = ctx.inst;
	auto &mem = ctx.mem;
	const unsigned int opSize = inst.operandSize;
	const bool real = IsInRealMode();
	// The callees set EIP themselves and work out the return address from numBytes, so the loop
	// must not add the length again.
	ctx.advanceEIP = false;
	switch(inst.opCode)
	{
	case 0x9A: return FarCall(mem, opSize, inst.numBytes, inst.op1.seg, (uint32_t)inst.op1.offset, real ? 18 : 20);
	case 0xEA: return FarJump(mem, opSize, inst.numBytes, inst.op1.seg, (uint32_t)inst.op1.offset, (32 == opSize) ? (real ? 13 : 18) : (real ? 17 : 19));
	case 0xFF:
	{
		// FF /3 and /5: the far pointer is in memory, offset first.
		const bool isCall = (3 == inst.GetREG());
		if(!IsMemory(inst.op1))
		{
			// A far pointer cannot come from a register, so the register form is an invalid
			// opcode.
			RecordFault(FAULT_UD, 0);
			return 3;
		}
		const auto &seg = OperandSegment(inst, inst.op1);
		const uint32_t ea = EffectiveOffset(inst, inst.op1);
		uint32_t offset, selector;
		// Offset and selector are checked as one access of 4 or 6 bytes; on a fault, no transfer
		// is attempted.
		if(!FetchPair(inst.addressSize, seg, ea, opSize / 8, 2, mem, offset, selector)) return isCall ? 17 : 3;
		if(!isCall) return FarJump(mem, opSize, inst.numBytes, selector, offset, 3);
		const uint32_t rawOffset = (uint32_t)inst.op1.offset + state.reg[inst.op1.baseReg & 0x0F] + (state.reg[inst.op1.indexReg & 0x0F] << inst.op1.indexShift);
		if(nullptr != mouseBiosInterceptor && 0x0110 == seg.value && 0x0040 == rawOffset) mouseBiosInterceptor->OnMouseBiosCall();
		return FarCall(mem, opSize, inst.numBytes, selector, offset, real ? 17 : 20);
	}
	default: // CA, CB: far RET
	{
		uint32_t eip, cs;
		PopPair(mem, opSize, eip, cs);
		const unsigned int clocks = (0xCA == inst.opCode) ? (real ? 14 : 17) : (real ? 13 : 18);
		if(state.pendingFault.pending) return clocks;
		const unsigned int oldCPL = state.CS().DPL;
		// The low two bits of the popped selector are the level returned to: 001Bh popped at level
		// 0 gives 3, an outer level. Outside protected mode they are plain address bits, hence the
		// mode test.
		const bool toOuterLevel = (MODE_PROTECTED == state.mode && oldCPL < (cs & 3));
		const LoadedSegment savedCS = state.CS();
		LoadSegmentSelector(state.CS(), cs & 0xFFFF, mem, state.mode);
		if(state.pendingFault.pending)
		{
			state.CS() = savedCS;
			return clocks;
		}
		state.EIP = (16 == opSize) ? (eip & 0xFFFF) : eip;
		// Skips the parameters on the inner stack, so that the saved ESP and SS are next to be
		// popped.
		if(0xCA == inst.opCode) state.ESP() += inst.EvalUimm16();
		if(toOuterLevel)
		{
			// Back to the caller's stack, which the inner-level call left above the return address.
			uint32_t outerESP, outerSS;
			PopPair(mem, opSize, outerESP, outerSS);
			if(!state.pendingFault.pending) LoadSegmentSelector(state.SS(), outerSS & 0xFFFF, mem, state.mode);
			if(state.pendingFault.pending)
			{
				state.CS() = savedCS;
				return clocks;
			}
			state.holdIRQ = true;
			state.ESP() = (16 == opSize) ? (outerESP & 0xFFFF) : outerESP;
			// The caller's own copy of the parameters is still on the outer stack and is released
			// by the same byte count.
			if(0xCA == inst.opCode) state.ESP() += inst.EvalUimm16();
			// Data segments the outer level may not use become null.
			for(auto s : {REG_SEG_ES, REG_SEG_DS, REG_SEG_FS, REG_SEG_GS})
			{
				auto &seg = state.sreg[s];
				// The mask keeps the S, code and conforming bits; conforming code may be used from
				// any level and is left alone.
				const unsigned int type = seg.attribute & 0x1C;
				const bool conformingCode = (0x1C == type);
				// CS already holds the outer segment: on a return from level 0 to 3, a DPL 0 data
				// segment is cleared and a DPL 3 one kept.
				if(!conformingCode && seg.DPL < state.CS().DPL)
				{
					seg.value = 0;
					seg.lowerBound = 0;
					seg.limit = 0;
					seg.lowerBoundFlag = 0;
				}
			}
		}
		if(enableCallTracking) TrackReturn(state.CS().value, state.EIP);
		// A 32-bit RET into a 16-bit segment may pop a larger offset: 00012345h becomes 2345h.
		if(16 == state.CS().addressSize) state.EIP &= 0xFFFF;
		return clocks;
	}
	}
}

// The template bodies are in this .cpp, so other source files link against these instantiations; a
// changed signature must be changed here too.
template unsigned int Layer::FarCall(MemoryMap &, unsigned int, unsigned int, uint32_t, uint32_t, unsigned int);
template unsigned int Layer::FarJump(MemoryMap &, unsigned int, unsigned int, uint32_t, uint32_t, unsigned int);
template unsigned int Layer::ExecFarTransfer(ExecContext &);
template void Layer::SwitchToInnerStack(MemoryMap &, unsigned int, unsigned int);
