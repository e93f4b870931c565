// Interrupt and exception delivery, INT/INTO/INT3/IRET, and call tracking.
#include "cpu/i486DXDefaultFidelity.h"
#include "debugger/VMDebugger.h"
#include "foundation/util/FrameConsole.h"

namespace
{
using Flags = i486Flags::EflagsBits;

// The EFLAGS bits an IRET takes from its image; bit 1 always reads 1.
constexpr uint32_t IRET_EFLAGS_MASK = Flags::EFLAGS_CARRY | Flags::EFLAGS_PARITY | Flags::EFLAGS_AUX_CARRY | Flags::EFLAGS_ZERO |
                                      Flags::EFLAGS_SIGN | Flags::EFLAGS_TRAP | Flags::EFLAGS_INT_ENABLE | Flags::EFLAGS_DIRECTION |
                                      Flags::EFLAGS_OVERFLOW | Flags::EFLAGS_IOPL | Flags::EFLAGS_NESTED | Flags::EFLAGS_RESUME |
                                      Flags::EFLAGS_VIRTUAL86 | Flags::EFLAGS_ALIGN_CHECK;

// IRET's first three pops, alike in every mode: EIP, CS and EFLAGS, of which a 16-bit IRET
// replaces only the low halves.  `keep` are EFLAGS bits the image cannot clear.  False, with
// nothing changed, when a pop faulted.
template <class CPU>
bool PopIretFrame(CPU &cpu, MemoryMap &mem, unsigned int opSize, uint32_t keep, uint32_t &cs)
{
	uint32_t eip, eflags;
	cpu.PopTriple(mem, opSize, eip, cs, eflags);
	if(cpu.state.pendingFault.pending) return false;
	auto &st = cpu.state;
	// For a 16-bit IRET the mask keeps the upper half of the current register: with EIP 0x00011234
	// and a popped 0x5678, the result is 0x00015678. For a 32-bit one it is 0, so the popped value
	// replaces the whole register.
	const uint32_t high = (32 == opSize ? 0 : 0xFFFF0000);
	st.EIP = (st.EIP & high) | (eip & ~high);
	// The mask drops image bits that IRET may not load. `keep` is ORed in afterwards, so a bit in
	// it survives whatever the image holds.
	st.EFLAGS = (((st.EFLAGS & high) | (eflags & ~high)) & IRET_EFLAGS_MASK) | keep | Flags::EFLAGS_RESERVED1;
	cpu.OnEFLAGSWritten(st.EFLAGS);
	return true;
}
} // namespace

// Reads the eight-byte IDT entry of a vector and splits it into selector, offset and attribute.
// Judging the gate is left to the caller; a vector past the IDT limit is reported through
// beyondIDT, with no descriptor bytes read.
template <class FIDELITY>
typename i486DXFidelityLayer<FIDELITY>::GateDescriptor i486DXFidelityLayer<FIDELITY>::ReadGateDescriptor(unsigned int INTNum, MemoryMap &mem)
{
	GateDescriptor gate;
	if(state.IDTR.limit <= INTNum * 8)
	{
		gate.beyondIDT = true;
		return gate;
	}
	const uint32_t linear = state.IDTR.linearBaseAddr + INTNum * 8;
	uint32_t phys = linear;
	if(state.IsPagingEnabled()) TranslateChecked<false>(linear, mem, phys);
	uint8_t d[8];
	// The eight bytes are copied directly if the page gives a host pointer and they all lie in one
	// 4 KB page; 4088 is the last offset at which they fit. Paging leaves the low 12 bits alone,
	// so the linear offset serves for the test.
	const auto page = mem.pages[phys >> 12]->GetDirectReadPage(phys);
	if(nullptr != page.pagePointer && (linear & 0xFFF) <= 4088)
	{
		for(unsigned int i = 0; i < 8; ++i) d[i] = page.pagePointer[(phys & 0xFFF) + i];
	}
	else
	{
		for(unsigned int i = 0; i < 8; ++i)
		{
			// Each byte is translated on its own, because a gate that crosses a page boundary may
			// continue in an unrelated physical page.
			uint32_t p = linear + i;
			if(state.IsPagingEnabled()) TranslateChecked<false>(linear + i, mem, p);
			d[i] = (uint8_t)mem.pages[p >> 12]->FetchByte(p);
		}
	}
	// The offset is split around the other fields: bytes 0-1 hold its low half and bytes 6-7 its
	// high half. Byte 5 becomes the upper byte of attribute, so bits 8-12 there are the gate type
	// and bits 13-14 its privilege level.
	gate.selector = (uint16_t)(d[2] | (d[3] << 8));
	gate.offset = (uint32_t)d[0] | ((uint32_t)d[1] << 8) | ((uint32_t)d[6] << 16) | ((uint32_t)d[7] << 24);
	gate.attribute = (uint16_t)(d[4] | (d[5] << 8));
	return gate;
}

// Delivers an interrupt from outside any fault handling. One attempt is made by
// DeliverInterruptOnce; a fault it leaves recorded is handed to RaisePendingFault, after the
// starting state has been put back.
template <class FIDELITY>
void i486DXFidelityLayer<FIDELITY>::DeliverInterrupt(unsigned int INTNum, MemoryMap &mem, unsigned int numInstBytesForReturn, unsigned int numInstBytesForCallStack, bool SWI)
{
	if(nullptr != debugger) debugger->OnInterrupt(*this, INTNum, mem, SWI);
	const DeliveryStart start = TakeDeliveryStart();
	DeliverInterruptOnce(INTNum, mem, numInstBytesForReturn, numInstBytesForCallStack, SWI);
	if(state.pendingFault.pending)
	{
		// The delivery itself faulted (its gate, its stack): raise that fault now, from where the
		// interrupt was taken, instead of leaving it recorded for the next instruction.
		PutBackDeliveryStart(start);
		RaisePendingFault(mem, numInstBytesForCallStack);
	}
}

// Makes a single delivery attempt and reports failure by leaving pendingFault set, so callers must
// test it afterwards. numInstBytesForReturn is added to EIP to form the return address: the
// instruction's length for INT n, 0 to return to the instruction itself. SWI marks a software
// interrupt, which is subject to the gate's privilege check.
template <class FIDELITY>
void i486DXFidelityLayer<FIDELITY>::DeliverInterruptOnce(unsigned int INTNum, MemoryMap &mem, unsigned int numInstBytesForReturn, unsigned int numInstBytesForCallStack, bool SWI)
{
	EndFetchShortcut();
	// An interrupt wakes a processor stopped by HLT.
	state.halt = false;
	if(MODE_REAL == state.mode)
	{
		// FLAGS goes first and IP last, the reverse of the order in which IRET pops them. The
		// return IP wraps at 64 KB.
		PushTriple(mem, 16, state.EFLAGS & 0xFFFF, state.CS().value, (state.EIP + numInstBytesForReturn) & 0xFFFF);
		// Real-mode vectors are four bytes, offset in the low word and segment in the high word:
		// INT 21h reads its vector at base + 0x84.
		const uint32_t vecAddr = state.IDTR.linearBaseAddr + (INTNum & 0xFF) * 4;
		const uint32_t vec = mem.pages[vecAddr >> 12]->FetchDword(vecAddr);
		if(enableCallTracking)
		{
			TrackCall(true, INTNum, state.AX(), state.CS().value, state.EIP, numInstBytesForCallStack, vec >> 16, vec & 0xFFFF, mem);
		}
		LoadRealModeSegment(state.CS(), vec >> 16);
		state.EIP = vec & 0xFFFF;
		// Cleared after the push, so that the saved image still has the interrupted program's trap
		// and interrupt flags and IRET brings them back.
		state.EFLAGS &= ~(EFLAGS_TRAP | EFLAGS_INT_ENABLE);
		return;
	}

	const auto gate = ReadGateDescriptor(INTNum, mem);
	// The type with its system bit: an attribute of 0x8E00 gives 0x0E, a 32-bit interrupt gate.
	const unsigned int kind = (gate.attribute >> 8) & 0x1F;
	// A missing or unusable gate: GP with the gate's index, raised by the caller.
	auto gateFault = [&](void) {
		// Whatever fault is already recorded is dropped first, so the gate's own GP is the one
		// reported. In the error code, bit 1 says that the index refers to the IDT: vector 0x21
		// gives 0x10A.
		state.pendingFault.pending = false;
		RecordFault(FAULT_GP, INTNum * 8 + 2);
	};
	if(gate.beyondIDT)
	{
		gateFault();
		return;
	}
	if(9 == kind || 11 == kind)
	{
		Abort("INT-TO-TSS not supported");
		return;
	}
	if(5 == kind)
	{
		// INT n may use only the gates its privilege level reaches, task gates included.
		if(SWI && ((gate.attribute >> 13) & 3) < state.CS().DPL)
		{
			RecordFault(FAULT_GP, INTNum * 8 + 2);
			return;
		}
		ConsolePrintf("INT to Task Gate  From=%04X To=%04X\n", (unsigned int)state.TR.value, (unsigned int)gate.selector);
		// Taken before the flags are changed below, since the outgoing task must be stored with
		// the flags it was running with.
		const uint32_t savedEFLAGS = state.EFLAGS;
		// With privilege level 0 and the virtual-8086 flag clear, the mode recomputed below lets
		// the task segment be loaded as privileged protected-mode code would load it.
		state.CS().DPL = 0;
		state.EFLAGS &= ~(EFLAGS_TRAP | EFLAGS_NESTED | EFLAGS_VIRTUAL86);
		state.mode = ExecutionMode();
		const LoadedSegment TSS = LoadTaskGateTarget(mem, gate.selector);
		StoreOutgoingTask(mem, numInstBytesForReturn, savedEFLAGS, state.CS().value);
		if(LoadIncomingTask(mem, TSS, true, state.TR.value))
		{
			// The nested flag makes a later IRET go through the task link instead of the stack;
			// see IretProtected.
			state.EFLAGS |= EFLAGS_NESTED;
			state.CR[0] |= CR0_TASK_SWITCHED;
		}
		return;
	}
	// The accepted kinds are 6 and 7, the 16-bit interrupt and trap gates, and 14 and 15, their
	// 32-bit counterparts.
	if(6 != kind && 7 != kind && 14 != kind && 15 != kind)
	{
		if(state.pendingFault.pending && FAULT_ND == state.pendingFault.type)
		{
			Abort("Infinite NO_PRESENT exception.");
			return;
		}
		gateFault();
		return;
	}
	const unsigned int gateSize = (kind < 8) ? 16 : 32;
	// Even kinds are interrupt gates and also clear the interrupt flag; odd kinds are trap gates
	// and leave it as it was. Kind 14 therefore masks further interrupts, kind 15 does not.
	const uint32_t flagMask = ~((uint32_t)EFLAGS_TRAP | (uint32_t)EFLAGS_NESTED | (0 == (kind & 1) ? (uint32_t)EFLAGS_INT_ENABLE : 0u));
	if(enableCallTracking) TrackCall(true, INTNum, state.AX(), state.CS().value, state.EIP, numInstBytesForCallStack, gate.selector, gate.offset, mem);
	const unsigned int CPL = state.CS().DPL;
	// Applies to software interrupts alone: a gate of level 0 refuses INT n from level 3, yet
	// still serves hardware interrupts and faults raised there.
	if(SWI && ((gate.attribute >> 13) & 3) < CPL)
	{
		RecordFault(FAULT_GP, INTNum * 8 + 2);
		return;
	}
	// Computed now because setEIP overwrites EIP before the delivery ends.
	const uint32_t returnEIP = state.EIP + numInstBytesForReturn;
	auto setEIP = [&](void) {
		if(32 == gateSize) state.EIP = gate.offset;
		else state.EIP = (state.EIP & 0xFFFF0000) | (gate.offset & 0xFFFF);
	};

	// Leaving virtual-8086 mode needs its own path: the handler runs at level 0 on the stack named
	// by the TSS, and the old segment registers are saved there as well.
	if(0 != (state.EFLAGS & EFLAGS_VIRTUAL86))
	{
		const uint32_t savedEFLAGS = state.EFLAGS;
		const uint32_t oldSS = state.SS().value, oldESP = state.ESP();
		state.CS().DPL = 0;
		state.EFLAGS &= ~(EFLAGS_TRAP | EFLAGS_NESTED | EFLAGS_VIRTUAL86);
		state.mode = ExecutionMode();
		state.EFLAGS &= ~EFLAGS_INT_ENABLE;
		LoadedSegment newCS;
		LoadSegmentSelector(newCS, gate.selector, mem, MODE_PROTECTED);
		// The handler must be in a level 0, non-conforming code segment. Under the 0x1C mask a low
		// attribute byte of 0x9A gives 0x18 and passes; 0x9E (conforming) gives 0x1C and 0x92
		// (data) gives 0x10, and both are refused.
		if(0 != newCS.DPL || 0 == (newCS.attribute & 0x10) || 0x18 != (newCS.attribute & 0x1C))
		{
			// Nothing has been pushed yet, so restoring the flags, mode and level is enough for
			// the fault to be taken from virtual-8086 mode.
			state.EFLAGS = savedEFLAGS;
			state.mode = MODE_VM86;
			state.CS().DPL = 3;
			RecordFault(FAULT_GP, gate.selector);
			return;
		}
		// A 32-bit TSS holds the level 0 stack pointer at offset 4 and its stack segment at offset
		// 8.
		const uint32_t SS0 = FetchN<2>(32, state.TR, 8, mem);
		const uint32_t ESP0 = FetchN<4>(32, state.TR, 4, mem);
		state.holdIRQ = true;
		LoadSegmentSelector(state.SS(), SS0, mem, MODE_PROTECTED);
		state.ESP() = ESP0;
		// From the top of the stack down, the finished frame reads EIP, CS, EFLAGS, ESP, SS, ES,
		// DS, FS, GS, the order in which IretProtected pops it. CS still has its old value here,
		// as the new one waits in newCS.
		PushTriple(mem, gateSize, state.GS().value, state.FS().value, state.DS().value);
		PushTriple(mem, gateSize, state.ES().value, oldSS, oldESP);
		PushTriple(mem, gateSize, savedEFLAGS, state.CS().value, returnEIP);
		// Virtual-8086 segment values are paragraph numbers, not selectors, so the handler starts
		// with these registers null and must load its own.
		for(auto s : {REG_SEG_DS, REG_SEG_ES, REG_SEG_FS, REG_SEG_GS})
		{
			state.sreg[s].value = 0;
			state.sreg[s].lowerBound = 0;
			state.sreg[s].limit = 0;
		}
		setEIP();
		state.CS() = newCS;
		return;
	}

	LoadedSegment newCS;
	LoadSegmentSelector(newCS, gate.selector, mem, state.mode);
	const unsigned int newCPL = newCS.DPL;
	// An interrupt may keep the privilege level or raise it; a numerically higher target level is
	// refused.
	if(CPL < newCPL)
	{
		ConsolePrintf("Interrupt to lower-privilege level.\n");
		RecordFault(FAULT_GP, gate.selector);
		return;
	}
	if(newCPL < CPL)
	{
		// The new level first, so that the SS load below is made at it.
		state.CS().DPL = (uint16_t)newCPL;
		SwitchToInnerStack(mem, newCPL, gateSize);
	}
	PushTriple(mem, gateSize, 32 == gateSize ? state.EFLAGS : (state.EFLAGS & 0xFFFF), state.CS().value, returnEIP);
	setEIP();
	state.CS() = newCS;
	// The flags change after the push, so the frame keeps their old values.
	state.EFLAGS &= flagMask;
}

// Delivers the recorded fault, with faultDeliveryDepth telling how deep the nesting is. A page
// fault enters at depth 0; if its delivery faults, the recursive call at depth 1 delivers vector
// 8; if that faults too, the call at depth 2 resets the machine.
template <class FIDELITY>
void i486DXFidelityLayer<FIDELITY>::RaisePendingFault(MemoryMap &mem, unsigned int numInstBytes)
{
	if(nullptr != debugger) debugger->OnException(*this);
	// Indexed by the fault type; the range check below must stay ahead of the lookup.
	static const unsigned int vectors[6] = {0, 13, 11, 6, 12, 14};
	const uint32_t type = state.pendingFault.type;
	if(type < FAULT_GP || FAULT_PF < type)
	{
		Abort("Undefined exception.");
		return;
	}
	// The delivery may record a fault of its own: keep this one's details.
	const PendingFault fault = state.pendingFault;
	// Cleared so that, from here on, a pending fault can only come from the delivery itself.
	state.pendingFault.pending = false;
	if(2 <= faultDeliveryDepth)
	{
		// A fault while delivering a double fault: the processor shuts down, and the board
		// answers a shutdown with a reset.
		messages.Print("CPU shutdown (triple fault): reset.");
		ResetDevice();
		CountSelfReset();
		return;
	}
	// A fault met while delivering a fault becomes a double fault (error code 0).
	const bool doubleFault = (1 == faultDeliveryDepth);
	if(!doubleFault && FAULT_PF == type) state.CR[2] = fault.linearAddr;
	++faultDeliveryDepth;
	const DeliveryStart start = TakeDeliveryStart();
	// A return length of 0 makes the handler return to the faulting instruction, which can then be
	// retried. The last argument is false, so the gate's privilege level is not checked.
	DeliverInterruptOnce(doubleFault ? 8 : vectors[type], mem, 0, numInstBytes, false);
	// The error code goes on top of the finished frame, on the handler's stack. Invalid opcode has
	// none, and neither has real mode.
	if(!state.pendingFault.pending && (doubleFault || FAULT_UD != type) && MODE_REAL != state.mode)
	{
		Push32(mem, doubleFault ? 0 : fault.errorCode);
	}
	// Tested again rather than as an else branch, because pushing the error code can fault as
	// well.
	if(state.pendingFault.pending)
	{
		PutBackDeliveryStart(start);
		RaisePendingFault(mem, numInstBytes);
	}
	--faultDeliveryDepth;
}

// Appends a call or interrupt to the call stack kept for debugging. It must run before CS and EIP
// change, and for INT 21h while DS and DX still hold the caller's values.
template <class FIDELITY>
void i486DXFidelityLayer<FIDELITY>::TrackCall(bool isInterrupt, unsigned int INTNum, unsigned int AX, uint32_t CS, uint32_t EIP, uint32_t length, uint32_t procCS, uint32_t procEIP, MemoryMap &mem)
{
	TrackedCall call;
	if(isInterrupt)
	{
		call.INTNum = (uint16_t)INTNum;
		call.AX = (uint16_t)AX;
	}
	call.fromCS = CS;
	call.fromEIP = EIP;
	call.callOpCodeLength = length;
	call.procCS = procCS;
	call.procEIP = procEIP;
	trackedCalls.push_back(call);
	if(isInterrupt && 0x21 == INTNum)
	{
		const unsigned int AH = (AX >> 8) & 0xFF;
		// DOS functions 3Dh (open) and 4Bh (execute) take a file name at DS:DX; AX = 0x3D00 gives
		// AH = 0x3D.
		if(0x3D == AH || 0x4B == AH)
		{
			const bool addr32 = (MODE_PROTECTED == state.mode);
			trackedCalls.back().str = PeekCString(addr32 ? 32 : 16, state.DS(), addr32 ? state.EDX() : state.DX(), mem);
		}
		// Called for the other INT 21h functions too, with the string left as it was constructed.
		if(nullptr != int21hInterceptor) int21hInterceptor->OnDosFileName(AX, trackedCalls.back().str);
	}
	if(nullptr != debugger && debugger->callDepthThreshold <= trackedCalls.size())
	{
		debugger->BreakWithReason("Call Stack Depth Exceeds Threshold.");
	}
}

// Searches from the newest entry for a call whose instruction covers the return address, both ends
// included: a five-byte call at 0x1000 matches 0x1000 to 0x1005, so returns that retry the
// instruction match as well. The entry and all newer ones are dropped, which also discards calls
// that never returned normally. Without a match the list stays unchanged.
template <class FIDELITY>
void i486DXFidelityLayer<FIDELITY>::TrackReturn(uint32_t CS, uint32_t EIP)
{
	for(size_t i = trackedCalls.size(); 0 < i; --i)
	{
		const auto &c = trackedCalls[i - 1];
		if(c.fromCS == CS && c.fromEIP <= EIP && EIP <= c.fromEIP + c.callOpCodeLength)
		{
			trackedCalls.resize(i - 1);
			return;
		}
	}
}

// Runs the opcodes that raise or end interrupts. Those that transfer control clear advanceEIP,
// since EIP already holds the target and must not have the instruction length added.
template <class FIDELITY>
unsigned int i486DXFidelityLayer<FIDELITY>::ExecInterrupt(ExecContext &ctx)
{
	auto &inst = ctx.inst;
	switch(inst.opCode)
	{
	case 0xCC:
		DeliverInterrupt(3, ctx.mem, 1, 1, true);
		ctx.advanceEIP = false;
		return 26;
	case 0xCD:
		DeliverInterrupt(inst.EvalUimm8(), ctx.mem, 2, 2, true);
		ctx.advanceEIP = false;
		return IsInRealMode() ? 30 : 44;
	case 0xCE:
		// With overflow clear, INTO does nothing and execution continues with the next
		// instruction.
		if(0 == (state.EFLAGS & EFLAGS_OVERFLOW)) return 3;
		DeliverInterrupt(4, ctx.mem, 1, 1, true);
		ctx.advanceEIP = false;
		return IsInRealMode() ? 28 : 46;
	case 0xCF:
	{
		const unsigned int opSize = inst.operandSize;
		if(!IsInRealMode()) return IretProtected(ctx);
		uint32_t cs;
		if(!PopIretFrame(*this, ctx.mem, opSize, 0, cs)) return 15;
		LoadRealModeSegment(state.CS(), cs & 0xFFFF);
		if(enableCallTracking) TrackReturn(state.CS().value, state.EIP);
		if(16 == state.CS().addressSize) state.EIP &= 0xFFFF;
		ctx.advanceEIP = false;
		return 15;
	}
	case 0x62:
	{
		// BOUND needs its limits in memory; the register form is an undefined opcode. Vector 6 is
		// delivered with a return length of 0, so the saved address is that of the instruction.
		if(i486Operand::OPER_ADDR != inst.op2.operandType)
		{
			ctx.advanceEIP = false;
			if(MODE_PROTECTED == state.mode)
			{
				RecordFault(FAULT_UD, 0);
				RaisePendingFault(ctx.mem, inst.numBytes);
				return 7 + ((0 == state.CS().DPL) ? 50 : 100);
			}
			DeliverInterrupt(6, ctx.mem, 0, 0, false);
			return 7;
		}
		const auto &seg = OperandSegment(inst, inst.op2);
		const uint32_t offset = EffectiveOffset(inst, inst.op2);
		int32_t index, lower, upper;
		const unsigned int bytes = inst.operandSize / 8;
		uint32_t lowerBits, upperBits;
		// The lower limit comes first in memory and the upper one directly after it.
		if(!FetchPair(inst.addressSize, seg, offset, bytes, bytes, ctx.mem, lowerBits, upperBits)) return 7;
		if(32 == inst.operandSize)
		{
			index = (int32_t)state.reg[1 + inst.GetREG()];
			lower = (int32_t)lowerBits;
			upper = (int32_t)upperBits;
		}
		else
		{
			// The casts extend the sign, as the comparison is signed: 0xFFFF counts as -1.
			index = (int16_t)state.reg[1 + inst.GetREG()];
			lower = (int16_t)lowerBits;
			upper = (int16_t)upperBits;
		}
		// Both limits are inside the range: with limits 0 and 9, an index of 9 passes and 10
		// raises interrupt 5, which returns to the BOUND itself.
		if(index < lower || upper < index)
		{
			DeliverInterrupt(5, ctx.mem, 0, 0, false);
			ctx.advanceEIP = false;
		}
		return 7;
	}
	}
	return 0;
}

// IRET outside real mode. Depending on the flags and levels, it returns to a linked task, to
// virtual-8086 mode, to an outer privilege level with a stack switch, or within the same level.
template <class FIDELITY>
unsigned int i486DXFidelityLayer<FIDELITY>::IretProtected(ExecContext &ctx)
{
	auto &mem = ctx.mem;
	const unsigned int opSize = ctx.inst.operandSize;
	// Kept for failed(), since PopIretFrame overwrites both before the later pops and segment
	// loads can fault.
	const uint32_t startEIP = state.EIP, startEFLAGS = state.EFLAGS;
	const uint32_t oldVM = state.EFLAGS & EFLAGS_VIRTUAL86;
	const unsigned int oldCPL = state.CS().DPL;
	ctx.advanceEIP = false;
	// A nested task returns to the task that called it, not through the stack.
	if(0 != (state.EFLAGS & EFLAGS_NESTED) && MODE_PROTECTED == state.mode) return IretToLinkedTask(ctx);
	// Tells whether a fault is pending and, if so, puts back EIP, EFLAGS and the mode derived from
	// them, so that the fault is raised from the IRET itself.
	auto failed = [&](void) {
		if(!state.pendingFault.pending) return false;
		state.EIP = startEIP;
		state.EFLAGS = startEFLAGS;
		state.mode = ExecutionMode();
		return true;
	};
	// A task in virtual-8086 mode stays in it.
	uint32_t cs;
	if(!PopIretFrame(*this, mem, opSize, oldVM, cs))
	{
		failed();
		return 36;
	}
	// The popped flags may have switched virtual-8086 mode on, and the segment loads below depend
	// on the mode.
	state.mode = ExecutionMode();
	if(0 == oldVM && 0 != (state.EFLAGS & EFLAGS_VIRTUAL86))
	{
		uint32_t esp, ss, es, ds, fs, gs;
		// All six values are popped before a segment is loaded, so a fault in these pops leaves
		// the segment registers untouched.
		PopTriple(mem, opSize, esp, ss, es);
		PopTriple(mem, opSize, ds, fs, gs);
		if(failed()) return 36;
		LoadSegmentSelector(state.ES(), es & 0xFFFF, mem, state.mode);
		LoadSegmentSelector(state.DS(), ds & 0xFFFF, mem, state.mode);
		LoadSegmentSelector(state.FS(), fs & 0xFFFF, mem, state.mode);
		LoadSegmentSelector(state.GS(), gs & 0xFFFF, mem, state.mode);
		// Set after the pops, which still read from the old stack.
		state.ESP() = esp;
		state.holdIRQ = true;
		LoadSegmentSelector(state.SS(), ss & 0xFFFF, mem, state.mode);
	}
	LoadSegmentSelector(state.CS(), cs & 0xFFFF, mem, state.mode);
	if(enableCallTracking) TrackReturn(state.CS().value, state.EIP);
	const unsigned int newCPL = state.CS().DPL;
	// A numerically higher level means a return to less privileged code, whose SS and ESP lie next
	// on the current stack.
	if(oldCPL < newCPL && 0 == (state.EFLAGS & EFLAGS_VIRTUAL86))
	{
		// CS already carries the outer level, but the stack being read belongs to the inner one,
		// so the old level is put back for the two pops.
		state.CS().DPL = (uint16_t)oldCPL;
		uint32_t esp, ss;
		PopPair(mem, opSize, esp, ss);
		state.CS().DPL = (uint16_t)newCPL;
		if(failed()) return 36;
		state.holdIRQ = true;
		LoadSegmentSelector(state.SS(), ss & 0xFFFF, mem, state.mode);
		state.ESP() = esp;
		const unsigned int RPL = cs & 3;
		for(auto s : {REG_SEG_ES, REG_SEG_FS, REG_SEG_GS, REG_SEG_DS})
		{
			auto &seg = state.sreg[s];
			// Outer code must not keep segments more privileged than itself: returning to level 3,
			// a DS of level 0 becomes null while one of level 3 stays.
			if(seg.DPL < RPL)
			{
				seg.value = 0;
				seg.lowerBound = 0;
				seg.limit = 0;
				seg.lowerBoundFlag = 0;
			}
		}
	}
	if(16 == state.CS().addressSize) state.EIP &= 0xFFFF;
	// Catches faults recorded by the segment loads above.
	if(failed()) return 36;
	return 36;
}

using Layer = i486DXFidelityLayer<i486DXDefaultFidelityOperation>;
// The member templates are defined in this .cpp, so they are instantiated here for the layer type
// other sources link against. A new member defined here and used elsewhere needs its own line.
template unsigned int Layer::IretProtected(ExecContext &);
template Layer::GateDescriptor Layer::ReadGateDescriptor(unsigned int, MemoryMap &);
template void Layer::DeliverInterrupt(unsigned int, MemoryMap &, unsigned int, unsigned int, bool);
template void Layer::RaisePendingFault(MemoryMap &, unsigned int);
template void Layer::DeliverInterruptOnce(unsigned int, MemoryMap &, unsigned int, unsigned int, bool);
template void Layer::TrackCall(bool, unsigned int, unsigned int, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, MemoryMap &);
template void Layer::TrackReturn(uint32_t, uint32_t);
template unsigned int Layer::ExecInterrupt(ExecContext &);
