// Task switches: saving the outgoing task into its TSS and loading the incoming one, in the 386 and the
// 286 layout, and the IRET that returns to the task in the back link.  TSS reads and writes never fault;
// busy bits are neither set nor cleared.
#include "cpu/i486DXOperandHelpers.h"
#include "foundation/util/FrameConsole.h"

using namespace i486Exec;

namespace
{
enum TSSKind
{
	TSS_NONE,
	TSS_286,
	TSS_386,
};

// Available or busy TSS, by type + S of the attribute word.
inline TSSKind ClassifyTSS(uint16_t attribute)
{
	switch(attribute & 0x1F)
	{
	case 1:
	case 3: return TSS_286;
	case 9:
	case 11: return TSS_386;
	default: return TSS_NONE;
	}
}

// General registers in TSS order: EAX, ECX, EDX, EBX, ESP, EBP, ESI, EDI.
constexpr unsigned int FIRST_GENERAL_REGISTER = 1;
} // namespace

template <class FIDELITY>
void i486DXFidelityLayer<FIDELITY>::StoreOutgoingTask(MemoryMap &mem, unsigned int numBytes, uint32_t EFLAGS, uint32_t CSSelector)
{
	const auto &TR = state.TR;
	const uint32_t EIP = state.EIP + numBytes;
	switch(ClassifyTSS(TR.attribute))
	{
	case TSS_386:
		PokeDword(mem, 32, TR, 0x60, state.LDTR.selector);
		PokeDword(mem, 32, TR, 0x24, EFLAGS);
		PokeDword(mem, 32, TR, 0x20, EIP);
		for(unsigned int i = 0; i < 8; ++i) PokeDword(mem, 32, TR, 0x28 + 4 * i, state.reg[FIRST_GENERAL_REGISTER + i]);
		PokeDword(mem, 32, TR, 0x48, state.ES().value);
		PokeDword(mem, 32, TR, 0x4C, CSSelector & 0xFFFF);
		PokeDword(mem, 32, TR, 0x50, state.SS().value);
		PokeDword(mem, 32, TR, 0x54, state.DS().value);
		PokeDword(mem, 32, TR, 0x58, state.FS().value);
		PokeDword(mem, 32, TR, 0x5C, state.GS().value);
		break;
	case TSS_286:
		PokeWord(mem, 32, TR, 0x2A, state.LDTR.selector);
		PokeWord(mem, 32, TR, 0x10, EFLAGS & 0xFFFF);
		PokeWord(mem, 32, TR, 0x0E, EIP & 0xFFFF);
		for(unsigned int i = 0; i < 8; ++i) PokeWord(mem, 32, TR, 0x12 + 2 * i, state.reg[FIRST_GENERAL_REGISTER + i] & 0xFFFF);
		PokeWord(mem, 32, TR, 0x22, state.ES().value);
		PokeWord(mem, 32, TR, 0x24, CSSelector & 0xFFFF);
		PokeWord(mem, 32, TR, 0x26, state.SS().value);
		PokeWord(mem, 32, TR, 0x28, state.DS().value);
		break;
	default:
		Abort("Task Switching from non-TSS exception not handled yet.");
		break;
	}
}

template <class FIDELITY>
bool i486DXFidelityLayer<FIDELITY>::LoadIncomingTask(MemoryMap &mem, const LoadedSegment &newTSS, bool link, uint32_t oldTRSelector)
{
	const TSSKind kind = ClassifyTSS(newTSS.attribute);
	if(TSS_NONE == kind)
	{
		ConsolePrintf("%04X\n", (unsigned int)(newTSS.attribute & 0x1F));
		Abort("Task Switching to non-TSS exception not handled yet.");
		return false;
	}
	state.TR = newTSS;
	ExpireDescriptorCache();
	const auto &TR = state.TR;

	// The new task's LDT comes first: its segments may live there.
	const uint32_t LDTSelector = PeekWord(32, TR, (TSS_386 == kind) ? 0x60 : 0x2A, mem);
	state.LDTR.selector = (uint16_t)LDTSelector;
	if(0 == (LDTSelector & 0xFFFC))
	{
		state.LDTR.linearBaseAddr = 0;
		state.LDTR.limit = 0;
	}
	else if(0 != (LDTSelector & 4))
	{
		Abort("Task Switching Failure (LDT)");
	}
	else
	{
		LoadedSegment ldt;
		LoadSegmentSelector(ldt, LDTSelector, mem, MODE_PROTECTED);
		state.LDTR.linearBaseAddr = ldt.baseLinearAddr;
		state.LDTR.limit = (uint16_t)ldt.limit;
	}

	if(link)
	{
		if(TSS_386 == kind) PokeDword(mem, 32, TR, 0x00, oldTRSelector & 0xFFFF);
		else PokeWord(mem, 32, TR, 0x00, oldTRSelector & 0xFFFF);
	}

	if(TSS_386 == kind)
	{
		state.EFLAGS = PeekDword(32, TR, 0x24, mem) | 2;
		if(0 != (state.EFLAGS & EFLAGS_VIRTUAL86)) ConsolePrintf("JMPF to VM86 mode\n");
		state.mode = ExecutionMode();
		OnEFLAGSWritten(state.EFLAGS);
		state.EIP = PeekDword(32, TR, 0x20, mem);
		for(unsigned int i = 0; i < 8; ++i) state.reg[FIRST_GENERAL_REGISTER + i] = PeekDword(32, TR, 0x28 + 4 * i, mem);
		const uint32_t ES = PeekWord(32, TR, 0x48, mem), CS = PeekWord(32, TR, 0x4C, mem);
		const uint32_t SS = PeekWord(32, TR, 0x50, mem), DS = PeekWord(32, TR, 0x54, mem);
		const uint32_t FS = PeekWord(32, TR, 0x58, mem), GS = PeekWord(32, TR, 0x5C, mem);
		LoadSegmentSelector(state.CS(), CS, mem, state.mode);
		LoadSegmentSelector(state.ES(), ES, mem, state.mode);
		state.holdIRQ = true;
		LoadSegmentSelector(state.SS(), SS, mem, state.mode);
		LoadSegmentSelector(state.DS(), DS, mem, state.mode);
		LoadSegmentSelector(state.FS(), FS, mem, state.mode);
		LoadSegmentSelector(state.GS(), GS, mem, state.mode);
		// The new address space, loaded last; SetCR drops every translation and host pointer of the old one.
		SetCR(3, PeekDword(32, TR, 0x1C, mem), mem);
	}
	else
	{
		state.EFLAGS = (state.EFLAGS & 0xFFFF0000) | PeekWord(32, TR, 0x10, mem) | 2;
		state.EIP = PeekWord(32, TR, 0x0E, mem);
		for(unsigned int i = 0; i < 8; ++i) state.reg[FIRST_GENERAL_REGISTER + i] = 0xFFFF0000 | PeekWord(32, TR, 0x12 + 2 * i, mem);
		const uint32_t ES = PeekWord(32, TR, 0x22, mem), CS = PeekWord(32, TR, 0x24, mem);
		const uint32_t SS = PeekWord(32, TR, 0x26, mem), DS = PeekWord(32, TR, 0x28, mem);
		// Straight from the descriptors, as a 286 task has no FS and GS of its own.
		LoadSegmentSelector(state.CS(), CS, mem, MODE_PROTECTED);
		LoadSegmentSelector(state.ES(), ES, mem, MODE_PROTECTED);
		LoadSegmentSelector(state.SS(), SS, mem, MODE_PROTECTED);
		LoadSegmentSelector(state.DS(), DS, mem, MODE_PROTECTED);
		LoadSegmentSelector(state.FS(), 0, mem, MODE_PROTECTED);
		LoadSegmentSelector(state.GS(), 0, mem, MODE_PROTECTED);
	}
	return true;
}

template <class FIDELITY>
typename i486DXFidelityLayer<FIDELITY>::LoadedSegment i486DXFidelityLayer<FIDELITY>::LoadTaskGateTarget(MemoryMap &mem, uint32_t TSSSelector)
{
	LoadedSegment TSS;
	LoadSegmentSelector(TSS, TSSSelector & 0xFFFF, mem);
	return TSS;
}

template <class FIDELITY>
unsigned int i486DXFidelityLayer<FIDELITY>::IretToLinkedTask(ExecContext &ctx)
{
	auto &mem = ctx.mem;
	ctx.advanceEIP = false;
	const LoadedSegment linked = LoadTaskGateTarget(mem, PeekWord(32, state.TR, 0x00, mem));
	if(TSS_NONE == ClassifyTSS(linked.attribute))
	{
		// Let the incoming half report the bad link before anything is saved.
		LoadIncomingTask(mem, linked, false, state.TR.value);
		return 36;
	}
	// The task being left is no longer nested once it is resumed.
	StoreOutgoingTask(mem, ctx.inst.numBytes, state.EFLAGS & ~(uint32_t)EFLAGS_NESTED, state.CS().value);
	LoadIncomingTask(mem, linked, false, state.TR.value);
	state.CR[0] |= CR0_TASK_SWITCHED;
	return 36;
}

template void Layer::StoreOutgoingTask(MemoryMap &, unsigned int, uint32_t, uint32_t);
template bool Layer::LoadIncomingTask(MemoryMap &, const LoadedSegment &, bool, uint32_t);
template Layer::LoadedSegment Layer::LoadTaskGateTarget(MemoryMap &, uint32_t);
template unsigned int Layer::IretToLinkedTask(ExecContext &);
