// The execution loop: StepInstruction, the burst's run loop (RunBurst) with its fetch shortcut,
// the decode cache, the per-opcode dispatch table, general operand access, undefined opcodes,
// and the layer's paging helpers and control-register writes.
#include <algorithm>
#include <array>
#include <cstdio>
#include <utility>

#include "cpu/i486DXFpu.h"
#include "cpu/i486DXInlineHandlers.h"
#include "debugger/VMDebugger.h"
#include "foundation/util/TextFormat.h"

namespace
{
enum HandlerFamily : uint16_t
{
	FAMILY_UNDEFINED = 0,
	FAMILY_UNDEFINED_SILENT,
	FAMILY_ARITHMETIC,
	FAMILY_SHIFT_MUL_DIV,
	FAMILY_DATA_MOVE,
	FAMILY_STACK,
	FAMILY_INTERRUPT,
	FAMILY_STRING_IO,
	FAMILY_SYSTEM,
	FAMILY_FAR_TRANSFER,
	FAMILY_FPU,
	FAMILY_BIT_BCD,
	NUM_FAMILIES,
};

constexpr std::array<uint16_t, 512> MakeFamilyTable(void)
{
	std::array<uint16_t, 512> h{};
	auto set = [&h](std::initializer_list<unsigned int> ops, uint16_t family) {
		for(auto op : ops) h[op] = family;
	};
	auto range = [&h](unsigned int first, unsigned int last, uint16_t family) {
		for(unsigned int op = first; op <= last; ++op) h[op] = family;
	};
	// Undefined unless a family below claims the opcode.  The prefix bytes (0F, 26, 2E, 36, 3E,
	// 64-67, 9B, F0, F2, F3) are consumed by decoding and never dispatched.
	set({0xD6, 0xF1}, FAMILY_UNDEFINED);
	set({0x104, 0x105}, FAMILY_UNDEFINED);
	h[0x107] = FAMILY_UNDEFINED;
	range(0x10A, 0x11F, FAMILY_UNDEFINED);
	h[0x125] = FAMILY_UNDEFINED;
	range(0x127, 0x176, FAMILY_UNDEFINED);
	range(0x178, 0x17F, FAMILY_UNDEFINED);
	set({0x1A7, 0x1AA, 0x1AE, 0x1B8, 0x1B9}, FAMILY_UNDEFINED);
	range(0x1C2, 0x1C7, FAMILY_UNDEFINED);
	range(0x1D0, 0x1FE, FAMILY_UNDEFINED);
	set({0x177, 0x1A6, 0x1FF}, FAMILY_UNDEFINED_SILENT);

	for(unsigned int base = 0; base < 0x40; base += 8) range(base, base + 5, FAMILY_ARITHMETIC);
	range(0x40, 0x4F, FAMILY_ARITHMETIC);
	range(0x80, 0x85, FAMILY_ARITHMETIC);
	set({0xA8, 0xA9, 0xF6, 0xF7, 0xFE}, FAMILY_ARITHMETIC);

	set({0xC0, 0xC1, 0xD0, 0xD1, 0xD2, 0xD3, 0x69, 0x6B, 0x1AF, 0x1A4, 0x1A5, 0x1AC, 0x1AD}, FAMILY_SHIFT_MUL_DIV);

	range(0x86, 0x8E, FAMILY_DATA_MOVE);
	range(0x90, 0x99, FAMILY_DATA_MOVE);
	set({0x9E, 0x9F, 0xA0, 0xA1, 0xA2, 0xA3, 0xC6, 0xC7, 0xD7, 0xF5, 0xF8, 0xF9, 0xFA, 0xFB, 0xFC, 0xFD}, FAMILY_DATA_MOVE);
	range(0xB0, 0xBF, FAMILY_DATA_MOVE);
	range(0x190, 0x19F, FAMILY_DATA_MOVE);
	set({0x1B6, 0x1B7, 0x1BE, 0x1BF, 0x1B0, 0x1B1, 0x1C0, 0x1C1}, FAMILY_DATA_MOVE);
	range(0x1C8, 0x1CF, FAMILY_DATA_MOVE);

	set({0x06, 0x07, 0x0E, 0x16, 0x17, 0x1E, 0x1F, 0x60, 0x61, 0x68, 0x6A, 0x8F, 0x9C, 0x9D}, FAMILY_STACK);
	set({0x1A0, 0x1A1, 0x1A8, 0x1A9}, FAMILY_STACK);
	range(0x50, 0x5F, FAMILY_STACK);
	range(0x70, 0x7F, FAMILY_STACK);
	range(0x180, 0x18F, FAMILY_STACK);
	set({0xE0, 0xE1, 0xE2, 0xE3, 0xE8, 0xE9, 0xEB, 0xC2, 0xC3, 0xC8, 0xC9, 0xFF}, FAMILY_STACK);

	set({0xCC, 0xCD, 0xCE, 0xCF, 0x62}, FAMILY_INTERRUPT);
	set({0xEA, 0x9A, 0xCA, 0xCB}, FAMILY_FAR_TRANSFER);
	range(0xD8, 0xDF, FAMILY_FPU);
	set({0x27, 0x2F, 0x37, 0x3F, 0xD4, 0xD5, 0x1A3, 0x1AB, 0x1B3, 0x1BB, 0x1BA, 0x1BC, 0x1BD}, FAMILY_BIT_BCD);

	set({0xE4, 0xE5, 0xE6, 0xE7, 0xEC, 0xED, 0xEE, 0xEF}, FAMILY_STRING_IO);
	set({0xA4, 0xA5, 0xA6, 0xA7, 0xAA, 0xAB, 0xAC, 0xAD, 0xAE, 0xAF, 0x6C, 0x6D, 0x6E, 0x6F}, FAMILY_STRING_IO);

	set({0xF4, 0xC4, 0xC5, 0x1B2, 0x1B4, 0x1B5, 0x1A2, 0x120, 0x121, 0x122, 0x123, 0x124, 0x126}, FAMILY_SYSTEM);
	set({0x100, 0x101, 0x102, 0x103, 0x106, 0x108, 0x109, 0x63}, FAMILY_SYSTEM);
	return h;
}

// Computed by the compiler: constant, shared by every CPU object.
constexpr std::array<uint16_t, 512> familyTable = MakeFamilyTable();
inline const std::array<uint16_t, 512> &FamilyTable(void)
{
	return familyTable;
}

// Whether an instruction leaves CS, CR0 and the code window alone but by delivering an interrupt
// or a fault: the families of ordinary computation, data movement, near transfers and port I/O.
// The far transfers, interrupts, system instructions and undefined opcodes end the run loop's
// fetch shortcut, as do CALL FAR and JMP FAR of group FF.
bool RunsStraightThrough(const i486Instruction &inst)
{
	switch(FamilyTable()[inst.opCode])
	{
	case FAMILY_ARITHMETIC:
	case FAMILY_SHIFT_MUL_DIV:
	case FAMILY_DATA_MOVE:
	case FAMILY_STRING_IO:
	case FAMILY_BIT_BCD:
	case FAMILY_FPU: return true;
	case FAMILY_STACK: return !(0xFF == inst.opCode && (3 == inst.GetREG() || 5 == inst.GetREG()));
	default: return false;
	}
}

// The family entries of the per-opcode table, in HandlerFamily order.
using i486Exec::Ctx;
using i486Exec::Handler;
using i486Exec::Layer;
const Handler familyEntry[NUM_FAMILIES] = {
    [](Layer &cpu, Ctx &ctx) { return cpu.ExecUndefined(ctx); },
    [](Layer &cpu, Ctx &ctx) { return cpu.ExecUndefined(ctx); },
    [](Layer &cpu, Ctx &ctx) { return cpu.ExecArithmetic(ctx); },
    [](Layer &cpu, Ctx &ctx) { return cpu.ExecShiftMulDiv(ctx); },
    [](Layer &cpu, Ctx &ctx) { return cpu.ExecDataMove(ctx); },
    [](Layer &cpu, Ctx &ctx) { return cpu.ExecStack(ctx); },
    [](Layer &cpu, Ctx &ctx) { return cpu.ExecInterrupt(ctx); },
    [](Layer &cpu, Ctx &ctx) { return cpu.ExecStringIO(ctx); },
    [](Layer &cpu, Ctx &ctx) { return cpu.ExecSystem(ctx); },
    [](Layer &cpu, Ctx &ctx) { return cpu.ExecFarTransfer(ctx); },
    [](Layer &cpu, Ctx &ctx) { return i486DXExecuteFpu(cpu, ctx); },
    [](Layer &cpu, Ctx &ctx) { return cpu.ExecBitBCD(ctx); },
};

i486Exec::HandlerTable BuildHandlerTable(void)
{
	i486Exec::HandlerTable table{};
	for(unsigned int op = 0; op < 512; ++op)
	{
		for(auto &bySize : table.byOpCode)
		{
			for(auto &byForm : bySize) byForm[op] = familyEntry[FamilyTable()[op]];
		}
	}
	i486Exec::ClaimArithmeticHandlers(table);
	i486Exec::ClaimShiftMulDivHandlers(table);
	i486Exec::ClaimDataMoveHandlers(table);
	i486Exec::ClaimStackHandlers(table);
	for(unsigned int size32 = 0; size32 < 2; ++size32)
	{
		for(unsigned int memory = 0; memory < 2; ++memory)
		{
			for(unsigned int op = 0; op < 512; ++op)
			{
				table.inlineByOpCode[size32][memory][op] = i486Exec::inlineForms::IndexOf(table.byOpCode[size32][memory][op]);
			}
			for(unsigned int group = 0; group < i486Exec::MAX_MEMBER_GROUPS; ++group)
			{
				for(unsigned int member = 0; member < 8; ++member)
				{
					table.inlineByMember[size32][memory][group][member] = i486Exec::inlineForms::IndexOf(table.byMember[size32][memory][group][member]);
				}
			}
		}
	}
	return table;
}

void OpcodeText(char buf[8], uint32_t opCode)
{
	std::snprintf(buf, 8, "%04X", (unsigned int)(0x100 <= opCode ? (0x0F00 | (opCode & 0xFF)) : opCode));
}
} // namespace

// Built on first use (thread-safe) and never written again.
const i486Exec::HandlerTable &i486Exec::Handlers(void)
{
	static const HandlerTable table = BuildHandlerTable();
	return table;
}

template <class FIDELITY>
typename i486DXFidelityLayer<FIDELITY>::HandlerChoice i486DXFidelityLayer<FIDELITY>::ChooseHandler(const i486Instruction &inst) const
{
	// The family handlers treat every operand size but 16 as 32 (8 for the byte-only forms).
	const unsigned int size32 = (16 != inst.operandSize);
	// The memory form: an operand in memory (either operand may be the ModR/M one).
	const unsigned int memory = (i486Operand::OPER_ADDR == inst.op1.operandType || i486Operand::OPER_ADDR == inst.op2.operandType);
	if(const unsigned int group = handlers->memberGroup[inst.opCode])
	{
		const unsigned int member = inst.GetREG();
		return {handlers->byMember[size32][memory][group - 1][member], handlers->inlineByMember[size32][memory][group - 1][member]};
	}
	return {handlers->byOpCode[size32][memory][inst.opCode], handlers->inlineByOpCode[size32][memory][inst.opCode]};
}

template <class FIDELITY>
const typename i486DXFidelityLayer<FIDELITY>::DecodedEntry &i486DXFidelityLayer<FIDELITY>::DecodeIntoEntry(const unsigned char *code, unsigned int defOperandSize, unsigned int defAddressSize)
{
	DecodedEntry &e = decodeCache[state.EIP & (DECODE_CACHE_SIZE - 1)];
	uint64_t lo, hi;
	std::memcpy(&lo, code, 8);
	std::memcpy(&hi, code + 8, 8);
	const uint32_t sizes = defOperandSize | (defAddressSize << 8);
	i486Decode::WindowReader rd{code};
	i486Decode::Decode(e.inst, rd, defOperandSize, defAddressSize);
	if(rd.tooLong)
	{
		e.sizes = 0;
		RecordFault(FAULT_GP, 0);
		return e;
	}
	e.bytes[0] = lo;
	e.bytes[1] = hi;
	const HandlerChoice choice = ChooseHandler(e.inst);
	e.handler = choice.handler;
	e.inlineForm = choice.inlineForm;
	e.sizes = (uint16_t)(sizes | (RunsStraightThrough(e.inst) ? STRAIGHT : 0));
	e.trustedIn = NEVER_TRUSTED;
	return e;
}

template <class FIDELITY>
void i486DXFidelityLayer<FIDELITY>::MakeFetchShortcut(void)
{
	// The EIPs that CodeWindowAtEIP would take: inside the window's page with CODE_WINDOW_MIN_BYTES
	// to spare, within CS's limit, and for 16-bit code below 10000h - CODE_WINDOW_MIN_BYTES.
	FetchShortcut &s = fetchShortcut;
	s.count = 0;
	s.epoch = (PagesOverlap(state.dataWindow.ptr, state.codeWindow.ptr) || PagesOverlap(state.previousDataWindow.ptr, state.codeWindow.ptr)) ? 0 : ++fetchEpochs;
	s.straightSizes = CodeOperandSize() | (CodeAddressSize() << 8) | STRAIGHT;
	if(nullptr == state.codeWindow.ptr) return;
	const auto &cs = state.CS();
	const uint32_t first = state.codeWindow.linearBase - cs.baseLinearAddr;
	uint64_t last = (uint64_t)first + (0x1000 - CODE_WINDOW_MIN_BYTES);
	if(cs.limit < CODE_WINDOW_MIN_BYTES - 1) return;
	last = std::min<uint64_t>(last, (uint64_t)cs.limit - (CODE_WINDOW_MIN_BYTES - 1));
	if(16 == CodeAddressSize()) last = std::min<uint64_t>(last, 0x10000 - CODE_WINDOW_MIN_BYTES);
	// A page that wraps around the top of the offsets is left to the checked path.
	if(last < first || 0xFFFFFFFF < (uint64_t)first + (0x1000 - CODE_WINDOW_MIN_BYTES)) return;
	s.firstEIP = first;
	s.count = (uint32_t)(last - first) + 1;
	s.code = state.codeWindow.ptr;
}

namespace
{
// Runs a decoded instruction through run(cpu, ctx), a handler.
template <class LAYER, class Run>
I486_INLINE unsigned int ExecuteWith(LAYER &cpu, const i486Instruction &inst, MemoryMap &mem, InOut &io, Run run)
{
	typename LAYER::ExecContext ctx{inst, mem, io, true, cpu.state.ESP()};
	const unsigned int clocks = run(cpu, ctx);
	// The rare ends take what they need from ctx, so that nothing else has to live across the call.
	if(cpu.state.pendingFault.pending) return cpu.RaiseInstructionFault(ctx.mem, ctx.inst, ctx.startESP, clocks);
	if(0 == clocks)
	{
		cpu.AbortNoClocks(ctx.inst);
		return 0;
	}
	if(ctx.advanceEIP) cpu.state.EIP += inst.numBytes;
	return clocks;
}
// The common path of StepInstruction: the handler the table gave the instruction.
template <class LAYER>
I486_INLINE unsigned int ExecuteDecoded(LAYER &cpu, const i486Instruction &inst, typename LAYER::HandlerFn handler, MemoryMap &mem, InOut &io)
{
	return ExecuteWith(cpu, inst, mem, io, handler);
}
// The run loop's: the entry's inline handler when it has one, else the table's.
template <size_t n, class LAYER>
I486_INLINE unsigned int ExecuteForm(LAYER &cpu, const typename LAYER::DecodedEntry &e, MemoryMap &mem, InOut &io)
{
	if constexpr(1 <= n && n <= i486Exec::inlineForms::COUNT)
	{
		// A direct call from the start (not a function pointer that becomes one later), so that the
		// handler is inlined early and its context never has to be stored.
		auto run = [](i486Exec::Layer &c, i486Exec::Ctx &x) I486_INLINE_LAMBDA { return i486Exec::inlineForms::Run<n>(c, x); };
		return ExecuteWith(cpu, e.inst, mem, io, run);
	}
	else return ExecuteDecoded(cpu, e.inst, e.handler, mem, io);
}
template <class LAYER>
I486_INLINE unsigned int ExecuteEntry(LAYER &cpu, const typename LAYER::DecodedEntry &e, MemoryMap &mem, InOut &io)
{
	// A case for every value of the byte, so that the switch needs no range check.
	static_assert(sizeof(e.inlineForm) == 1 && i486Exec::inlineForms::COUNT <= 255);
#define I486_FORM(n) \
	case(n): return ExecuteForm<(n)>(cpu, e, mem, io);
#define I486_FORMS_16(t)                                                                                                              \
	I486_FORM(t * 16 + 0)                                                                                                             \
	I486_FORM(t * 16 + 1)                                                                                                             \
	I486_FORM(t * 16 + 2)                                                                                                             \
	I486_FORM(t * 16 + 3)                                                                                                             \
	I486_FORM(t * 16 + 4)                                                                                                             \
	I486_FORM(t * 16 + 5)                                                                                                             \
	I486_FORM(t * 16 + 6)                                                                                                             \
	I486_FORM(t * 16 + 7)                                                                                                             \
	I486_FORM(t * 16 + 8)                                                                                                             \
	I486_FORM(t * 16 + 9)                                                                                                             \
	I486_FORM(t * 16 + 10)                                                                                                            \
	I486_FORM(t * 16 + 11)                                                                                                            \
	I486_FORM(t * 16 + 12) I486_FORM(t * 16 + 13) I486_FORM(t * 16 + 14) I486_FORM(t * 16 + 15)
	switch(e.inlineForm)
	{
		I486_FORMS_16(0)
		I486_FORMS_16(1)
		I486_FORMS_16(2)
		I486_FORMS_16(3)
		I486_FORMS_16(4)
		I486_FORMS_16(5)
		I486_FORMS_16(6)
		I486_FORMS_16(7)
		I486_FORMS_16(8)
		I486_FORMS_16(9)
		I486_FORMS_16(10)
		I486_FORMS_16(11)
		I486_FORMS_16(12)
		I486_FORMS_16(13)
		I486_FORMS_16(14)
		I486_FORMS_16(15)
	}
#undef I486_FORMS_16
#undef I486_FORM
	return 0;
}
} // namespace

template <class FIDELITY>
template <bool withDebugger>
I486_INLINE unsigned int i486DXFidelityLayer<FIDELITY>::StepInstruction(MemoryMap &mem, InOut &io)
{
	if constexpr(withDebugger) return StepWithDebugger(mem, io);
	if(state.halt) return 1;
	state.holdIRQ = false;

	const unsigned int codeAddressSize = CodeAddressSize();
	const unsigned char *code = CodeWindowAtEIP(codeAddressSize);
	if(nullptr == code) return StepOutsideCodeWindow(mem, io, codeAddressSize);
	// The common case: straight from the code window, already decoded.
	const DecodedEntry *e = CachedDecode(code, CodeOperandSize(), codeAddressSize);
	if(nullptr == e) return StepDecodingIntoCache(mem, io, code, codeAddressSize);
	if(state.pendingFault.pending) return RaiseDecodeFault(mem, e->inst);
	return ExecuteDecoded(*this, e->inst, e->handler, mem, io);
}

template <class FIDELITY>
template <bool withDebugger>
uint64_t i486DXFidelityLayer<FIDELITY>::RunBurst(MemoryMap &mem, InOut &io, uint64_t maxInstructions, const uint8_t &irqRaised)
{
	VMBase &vm = *vmPtr;
	// The interrupt controller can do nothing while IF is clear: a raised request waits.
	auto interruptible = [this, &irqRaised]() { return 0 != irqRaised && 0 != (state.EFLAGS & EFLAGS_INT_ENABLE); };
	if(!withDebugger && state.halt && !interruptible() && vm.burstClocks < vm.burstClockLimit && 0 < maxInstructions)
	{
		// Only an interrupt wakes the CPU, and none can come before the burst ends: its steps,
		// one clock each, all at once.
		const uint64_t n = std::min(vm.burstClockLimit - vm.burstClocks, maxInstructions);
		vm.burstClocks += n;
		return n;
	}
	// Counted down, so that the test is the decrement's own.  At least one instruction runs.
	const uint64_t steps = std::max<uint64_t>(maxInstructions, 1);
	uint64_t left = steps;
	for(;;)
	{
		// The checked step: everything looked at afresh.
		vm.burstClocks += StepInstruction<withDebugger>(mem, io);
		if(0 == --left || vm.burstClocks >= vm.burstClockLimit || interruptible()) return steps - left;
		// Halted: the next call spends the halted time.
		if(state.halt) return steps - left;
		if constexpr(withDebugger) continue;
		if(state.pendingFault.pending) continue;

		// Then straight on through the decoded instructions of the same code window, the checks
		// of CodeWindowAtEIP made once for the window instead of once per instruction.
		MakeFetchShortcut();
		const FetchShortcut &fetch = fetchShortcut;
		for(;;)
		{
			// Whatever moves the code by other means has ended the shortcut (count 0) by now,
			// a fault the last instruction raised and delivered included.
			const uint32_t offset = state.EIP - fetch.firstEIP;
			if(fetch.count <= offset) break;
			DecodedEntry *e = &decodeCache[state.EIP & (DECODE_CACHE_SIZE - 1)];
			if(fetch.epoch != e->trustedIn) [[unlikely]]
			{
				if(nullptr == CachedStraightDecode(fetch.code + offset, fetch.straightSizes)) break;
				if(0 != fetch.epoch) e->trustedIn = fetch.epoch;
			}
			state.holdIRQ = false;
			vm.burstClocks += ExecuteEntry(*this, *e, mem, io);
			if(0 == --left || vm.burstClocks >= vm.burstClockLimit || interruptible()) return steps - left;
		}
	}
}

template <class FIDELITY>
unsigned int i486DXFidelityLayer<FIDELITY>::StepWithDebugger(MemoryMap &mem, InOut &io)
{
	if(state.halt) return 1;
	state.holdIRQ = false;

	// The same decoding as the ordinary step, into a copy the hooks can hold across the handler.
	const unsigned int codeAddressSize = CodeAddressSize();
	i486Instruction inst{};
	HandlerFn handler = nullptr;
	if(const unsigned char *code = CodeWindowAtEIP(codeAddressSize))
	{
		const DecodedEntry *e = CachedDecode(code, CodeOperandSize(), codeAddressSize);
		if(nullptr == e) e = &DecodeIntoEntry(code, CodeOperandSize(), codeAddressSize);
		inst = e->inst;
		handler = e->handler;
	}
	else
	{
		DecodeInstructionAt(inst, mem, CodeOperandSize(), codeAddressSize);
		if(!state.pendingFault.pending) handler = HandlerFor(inst);
	}

	VMDebugger *const linked = debugger;
	linked->OnInstructionStart(*this, mem, inst);
	const unsigned int clocks = (state.pendingFault.pending || nullptr == handler) ? RaiseDecodeFault(mem, inst) : ExecuteDecoded(*this, inst, handler, mem, io);
	if(state.pendingFault.pending)
	{
		char op[8];
		OpcodeText(op, inst.opCode);
		Abort(std::string("Unhandled exception!  Opcode=") + op + "H  " + FaultTypeName(state.pendingFault.type) + "(0x" +
		      Hex32Text(state.pendingFault.errorCode) + ")");
	}
	linked->OnInstructionEnd(*this, mem, inst, inst.op1, inst.op2);
	return clocks;
}

template <class FIDELITY>
unsigned int i486DXFidelityLayer<FIDELITY>::StepDecodingIntoCache(MemoryMap &mem, InOut &io, const unsigned char *code, unsigned int codeAddressSize)
{
	const DecodedEntry &e = DecodeIntoEntry(code, CodeOperandSize(), codeAddressSize);
	if(state.pendingFault.pending) return RaiseDecodeFault(mem, e.inst);
	return ExecuteDecoded(*this, e.inst, e.handler, mem, io);
}

template <class FIDELITY>
unsigned int i486DXFidelityLayer<FIDELITY>::RaiseDecodeFault(MemoryMap &mem, const i486Instruction &inst)
{
	// Decoding faulted (limit, page, length): raise it with the return address at the instruction.
	RaisePendingFault(mem, inst.numBytes);
	return 1;
}

template <class FIDELITY>
unsigned int i486DXFidelityLayer<FIDELITY>::StepOutsideCodeWindow(MemoryMap &mem, InOut &io, unsigned int codeAddressSize)
{
	i486Instruction fetched;
	DecodeInstructionAt(fetched, mem, CodeOperandSize(), codeAddressSize);
	if(state.pendingFault.pending) return RaiseDecodeFault(mem, fetched);
	return ExecuteDecoded(*this, fetched, HandlerFor(fetched), mem, io);
}

template <class FIDELITY>
unsigned int i486DXFidelityLayer<FIDELITY>::RaiseInstructionFault(MemoryMap &mem, const i486Instruction &inst, uint32_t startESP, unsigned int clocks)
{
	state.ESP() = startESP;
	RaisePendingFault(mem, inst.numBytes);
	return 0 != clocks ? clocks : 1;
}

template <class FIDELITY>
void i486DXFidelityLayer<FIDELITY>::AbortNoClocks(const i486Instruction &inst)
{
	char op[8];
	OpcodeText(op, inst.opCode);
	Abort(std::string("Clocks-Passed is not set.  Opcode=") + op + "H");
}

template <class FIDELITY>
unsigned int i486DXFidelityLayer<FIDELITY>::ExecUndefined(ExecContext &ctx)
{
	// The undefined opcodes and the undefined REG forms of the groups print their line.
	if(FAMILY_UNDEFINED_SILENT != FamilyTable()[ctx.inst.opCode])
	{
		char op[8], line[64];
		OpcodeText(op, ctx.inst.opCode);
		std::snprintf(line, sizeof(line), "Undefined instruction (%s) at %04X:%08X", op, (unsigned int)state.CS().value, (unsigned int)state.EIP);
		messages.Print(line);
	}
	DeliverInterrupt(6, ctx.mem, 0, 0, false);
	ctx.advanceEIP = false;
	return (0 == state.CS().DPL || IsInRealMode()) ? 50 : 100;
}

template <class FIDELITY>
bool i486DXFidelityLayer<FIDELITY>::WalkPageTable(uint32_t linearAddr, MemoryMap &mem, uint32_t &PTE)
{
	const uint32_t pdeAddr = (state.CR[3] & 0xFFFFF000) + ((linearAddr >> 22) << 2);
	const uint32_t PDE = mem.pages[pdeAddr >> 12]->FetchDword(pdeAddr);
	if(0 == (PDE & 1)) return false;
	const uint32_t pteAddr = (PDE & 0xFFFFF000) | ((linearAddr >> 10) & 0xFFC);
	PTE = mem.pages[pteAddr >> 12]->FetchDword(pteAddr);
	if(0 == (PTE & 1)) return false;
	auto &e = state.pageTranslationCache[linearAddr >> 12];
	e.PDE = PDE;
	e.PTE = PTE;
	e.generation = state.pageTranslationGeneration;
	return true;
}

template <class FIDELITY>
unsigned char *i486DXFidelityLayer<FIDELITY>::RefillDataWindow(uint32_t linearAddr, MemoryMap &mem, bool forWrite)
{
	if((linearAddr & 0xFFFFF000) == state.previousDataWindow.linearBase)
	{
		std::swap(state.dataWindow, state.previousDataWindow);
		return state.dataWindow.ptr + (linearAddr & 0xFFF);
	}
	uint32_t phys = linearAddr;
	if(state.IsPagingEnabled())
	{
		const bool present = forWrite ? TranslateChecked<true>(linearAddr, mem, phys) : TranslateChecked<false>(linearAddr, mem, phys);
		if(!present) return nullptr;
	}
	auto page = mem.pages[phys >> 12]->GetDirectWritePage(phys);
	if(nullptr == page.pagePointer)
	{
		state.dataWindow.Clear();
		return nullptr;
	}
	if(nullptr != state.dataWindow.ptr) state.previousDataWindow = state.dataWindow;
	state.dataWindow.linearBase = linearAddr & 0xFFFFF000;
	state.dataWindow.ptr = page.pagePointer;
	// Stores through this window could change the code without passing any check.
	if(PagesOverlap(page.pagePointer, state.codeWindow.ptr)) fetchShortcut.epoch = 0;
	return page.pagePointer + (linearAddr & 0xFFF);
}

template <class FIDELITY>
void i486DXFidelityLayer<FIDELITY>::SetCR(unsigned int num, uint32_t value)
{
	num &= 3;
	const uint32_t prev = state.CR[num];
	state.CR[num] = value;
	if(3 == num)
	{
		Abort("CR3 must be set from SetCR(num,value,mem)");
		return;
	}
	if(0 == num && 0 != ((prev ^ value) & (CR0_PAGING_ENABLED | CR0_PROTECTION_ENABLE)))
	{
		// The windows and the descriptor cache hold host pointers found under the old translation.
		ClearPageWindows();
		ExpireDescriptorCache();
	}
}

template <class FIDELITY>
void i486DXFidelityLayer<FIDELITY>::SetCR(unsigned int num, uint32_t value, MemoryMap &)
{
	num &= 3;
	if(3 == num)
	{
		state.CR[3] = value;
		ExpirePageTranslationCache();
		ExpireDescriptorCache();
		ClearPageWindows();
		return;
	}
	SetCR(num, value);
}

template <class FIDELITY>
void i486DXFidelityLayer<FIDELITY>::LoadSegmentRegister(unsigned int segNum, unsigned int selector, MemoryMap &mem)
{
	if(REG_SEG_SS == segNum) state.holdIRQ = true;
	LoadSegmentSelector(state.sreg[segNum], selector & 0xFFFF, mem, state.mode);
}

template <class FIDELITY>
OperandValue i486DXFidelityLayer<FIDELITY>::ReadOperand(MemoryMap &mem, const i486Instruction &inst, const i486Operand &op, unsigned int numBytes)
{
	OperandValue v;
	switch(op.operandType)
	{
	case i486Operand::OPER_ADDR:
	{
		const auto &seg = OperandSegment(inst, op);
		const uint32_t offset = EffectiveOffset(inst, op);
		switch(numBytes)
		{
		case 1: v.MakeByte(ReadMemory<1>(inst.addressSize, seg, offset, mem)); break;
		case 2: v.MakeWord(ReadMemory<2>(inst.addressSize, seg, offset, mem)); break;
		case 4: v.MakeDword(ReadMemory<4>(inst.addressSize, seg, offset, mem)); break;
		default:
			// The operand is checked against the limit whole; its bytes do not wrap at 64 KB.
			v.numBytes = (numBytes <= sizeof(v.byteData) ? numBytes : (uint32_t)sizeof(v.byteData));
			if(0 == v.numBytes || !CheckLimit(seg, offset, v.numBytes)) break;
			for(unsigned int i = 0; i < v.numBytes; ++i) v.byteData[i] = (uint8_t)FetchN<1>(32, seg, offset + i, mem);
			break;
		}
		return v;
	}
	case i486Operand::OPER_REG32: v.MakeDword(state.reg[op.reg & 0x0F]); return v;
	case i486Operand::OPER_REG16: v.MakeWord(state.reg[op.reg & 0x0F]); return v;
	case i486Operand::OPER_REG8: v.MakeByte(state.GetReg8((unsigned int)(op.reg - REG_AL) & 7)); return v;
	case i486Operand::OPER_SREG: v.MakeWord(RegisterValueByNumber(op.reg)); return v;
	case i486Operand::OPER_UNDEFINED: Abort("Tried to evaluate an undefined operand."); return v;
	case i486Operand::OPER_FARADDR: Abort("Tried to evaluate FAR ADDRESS."); return v;
	default:
		if(op.operandType < i486Operand::OPER_DR0) v.MakeDword(state.CR[op.operandType - i486Operand::OPER_CR0]);
		else if(op.operandType < i486Operand::OPER_TEST0) v.MakeDword(state.DR[op.operandType - i486Operand::OPER_DR0]);
		else if(op.operandType <= i486Operand::OPER_TEST7) v.MakeDword(state.TEST[op.operandType - i486Operand::OPER_TEST0]);
		return v;
	}
}

template <class FIDELITY>
void i486DXFidelityLayer<FIDELITY>::WriteOperand(MemoryMap &mem, const i486Instruction &inst, const i486Operand &op, const OperandValue &value)
{
	switch(op.operandType)
	{
	case i486Operand::OPER_ADDR:
	{
		const auto &seg = OperandSegment(inst, op);
		const uint32_t offset = EffectiveOffset(inst, op);
		switch(value.numBytes)
		{
		case 0: break;
		case 1: WriteMemory<1>(inst.addressSize, seg, offset, mem, value.GetAsByte()); break;
		case 2: WriteMemory<2>(inst.addressSize, seg, offset, mem, value.GetAsWord()); break;
		case 4: WriteMemory<4>(inst.addressSize, seg, offset, mem, value.GetAsDword()); break;
		default:
		{
			// Nothing is written unless the whole operand lies inside the segment.
			const unsigned int n = (value.numBytes <= sizeof(value.byteData) ? value.numBytes : (unsigned int)sizeof(value.byteData));
			if(!CheckLimit(seg, offset, n)) break;
			for(unsigned int i = 0; i < n && !state.pendingFault.pending; ++i) StoreN<1>(mem, 32, seg, offset + i, value.byteData[i]);
			break;
		}
		}
		return;
	}
	case i486Operand::OPER_REG32: state.reg[op.reg & 0x0F] = value.GetAsDword(); return;
	case i486Operand::OPER_REG16: state.SetReg16(op.reg & 0x0F, value.GetAsWord()); return;
	case i486Operand::OPER_REG8: state.SetReg8((unsigned int)(op.reg - REG_AL) & 7, value.GetAsByte()); return;
	case i486Operand::OPER_SREG:
		if(REG_ES <= op.reg && op.reg <= REG_GS) LoadSegmentRegister(op.reg - REG_ES, value.GetAsWord(), mem);
		return;
	case i486Operand::OPER_UNDEFINED: Abort("Tried to evaluate an undefined operand."); return;
	case i486Operand::OPER_FARADDR: Abort("Tried to evaluate FAR ADDRESS."); return;
	default:
		if(op.operandType < i486Operand::OPER_DR0) SetCR(op.operandType - i486Operand::OPER_CR0, value.GetAsDword());
		else if(op.operandType < i486Operand::OPER_TEST0) state.DR[op.operandType - i486Operand::OPER_DR0] = value.GetAsDword();
		else if(op.operandType <= i486Operand::OPER_TEST7) state.TEST[op.operandType - i486Operand::OPER_TEST0] = value.GetAsDword();
		return;
	}
}

using Layer = i486DXFidelityLayer<i486DXDefaultFidelityOperation>;
template unsigned int Layer::StepInstruction<false>(MemoryMap &, InOut &);
template unsigned int Layer::StepInstruction<true>(MemoryMap &, InOut &);
template uint64_t Layer::RunBurst<false>(MemoryMap &, InOut &, uint64_t, const uint8_t &);
template uint64_t Layer::RunBurst<true>(MemoryMap &, InOut &, uint64_t, const uint8_t &);
template unsigned int Layer::StepWithDebugger(MemoryMap &, InOut &);
template unsigned int Layer::StepOutsideCodeWindow(MemoryMap &, InOut &, unsigned int);
template unsigned int Layer::RaiseInstructionFault(MemoryMap &, const i486Instruction &, uint32_t, unsigned int);
template void Layer::AbortNoClocks(const i486Instruction &);
template Layer::HandlerChoice Layer::ChooseHandler(const i486Instruction &) const;
template const Layer::DecodedEntry &Layer::DecodeIntoEntry(const unsigned char *, unsigned int, unsigned int);
template unsigned int Layer::StepDecodingIntoCache(MemoryMap &, InOut &, const unsigned char *, unsigned int);
template unsigned int Layer::RaiseDecodeFault(MemoryMap &, const i486Instruction &);
static_assert(sizeof(Layer::DecodedEntry) == 128, "two cache lines per decoded instruction");
template unsigned int Layer::ExecUndefined(ExecContext &);
template bool Layer::WalkPageTable(uint32_t, MemoryMap &, uint32_t &);
template unsigned char *Layer::RefillDataWindow(uint32_t, MemoryMap &, bool);
template void Layer::SetCR(unsigned int, uint32_t);
template void Layer::SetCR(unsigned int, uint32_t, MemoryMap &);
template void Layer::LoadSegmentRegister(unsigned int, unsigned int, MemoryMap &);
template OperandValue Layer::ReadOperand(MemoryMap &, const i486Instruction &, const i486Operand &, unsigned int);
template void Layer::WriteOperand(MemoryMap &, const i486Instruction &, const i486Operand &, const OperandValue &);
