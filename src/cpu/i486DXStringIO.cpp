// IN and OUT through the port map with the VM86 I/O permission check, and the string instructions (MOVS, CMPS, SCAS, LODS, STOS,
// INS, OUTS) with REP/REPE/REPNE.  A repeated MOVS or STOS runs a burst of up to 128 elements
// per step, CMPS and SCAS up to 128 comparisons, LODS, INS and OUTS one element; EIP stays on
// the instruction until the count runs out, so interrupts are taken between bursts.
#include <algorithm>
#include <cstddef>

#include "cpu/i486DXOperandHelpers.h"

using namespace i486Exec;

namespace
{
constexpr unsigned int BURST = 128;

inline uint32_t Count(const Layer &cpu, unsigned int addressSize)
{
	return 16 == addressSize ? cpu.state.CX() : cpu.state.ECX();
}
inline void SetCount(Layer &cpu, unsigned int addressSize, uint32_t v)
{
	if(16 == addressSize) cpu.state.SetCX(v);
	else cpu.state.ECX() = v;
}

// One count step: false when the count is already 0.
inline bool StepRepeatCount(Layer &cpu, unsigned int &clocks, unsigned int prefix, unsigned int addressSize)
{
	if(0xF2 != (prefix & ~1u)) return true;
	const uint32_t count = Count(cpu, addressSize);
	if(0 == count)
	{
		clocks += 5;
		return false;
	}
	SetCount(cpu, addressSize, count - 1);
	clocks += 3;
	return true;
}

inline bool RepeatConditionHolds(const Layer &cpu, unsigned int prefix)
{
	const bool ZF = 0 != (cpu.state.EFLAGS & Layer::EFLAGS_ZERO);
	if(0xF3 == prefix) return ZF;
	if(0xF2 == prefix) return !ZF;
	return false;
}

inline uint32_t Index(const Layer &cpu, unsigned int slot, unsigned int addressSize)
{
	const uint32_t v = cpu.state.reg[slot];
	return 16 == addressSize ? (v & 0xFFFF) : v;
}
// SI or DI forward or backward by `bytes`; 16-bit addressing wraps in the low word.
inline void Advance(Layer &cpu, unsigned int slot, unsigned int addressSize, uint32_t bytes)
{
	uint32_t &r = cpu.state.reg[slot];
	const uint32_t delta = (0 != (cpu.state.EFLAGS & Layer::EFLAGS_DIRECTION)) ? (0u - bytes) : bytes;
	if(16 == addressSize) r = (r & 0xFFFF0000) | ((r + delta) & 0xFFFF);
	else r += delta;
}

// Whole elements of a repeated string instruction, from offset `ofs` in the direction of DF, that
// lie in one page, inside the segment's limits and (16-bit addressing) do not wrap at 64 KB.
template <unsigned int bytes>
uint32_t ElementsInPage(const Layer::LoadedSegment &seg, uint32_t ofs, unsigned int addressSize, bool down)
{
	if(Layer::BeyondLimit(seg, ofs, bytes)) return 0;
	const uint32_t pageOfs = (seg.baseLinearAddr + ofs) & 0xFFF;
	if(0x1000 < pageOfs + bytes) return 0;
	if(!down)
	{
		uint32_t n = (0x1000 - pageOfs) / bytes;
		n = std::min<uint64_t>(n, ((uint64_t)seg.limit - ofs + 1) / bytes);
		if(16 == addressSize) n = std::min(n, (0x10000 - ofs) / bytes);
		return n;
	}
	uint32_t n = pageOfs / bytes + 1;
	n = std::min<uint64_t>(n, ((uint64_t)ofs - ((uint64_t)seg.lowerBound + seg.lowerBoundFlag)) / bytes + 1);
	if(16 == addressSize) n = std::min(n, ofs / bytes + 1);
	return n;
}

// Host pointers for the elements of a repeated string instruction that lie in the current pages:
// the source at DS:SI (when `src` is given, read) and ES:DI (written when `destWrite`).  Returns
// how many elements, up to maxElements, the pointers serve; 0 when a page is not directly
// accessible or the next element needs the checked path.  The source is looked up first, as the
// single step reads it first; a fault found here is left for the checked path, which meets the
// same fault at the same element.
template <unsigned int bytes>
uint32_t PagesForRepeat(Layer &cpu, Ctx &ctx, const Layer::LoadedSegment *src, bool destWrite, uint32_t maxElements, const unsigned char *&s, unsigned char *&d)
{
	auto &st = cpu.state;
	const unsigned int asz = ctx.inst.addressSize;
	const bool down = 0 != (st.EFLAGS & Layer::EFLAGS_DIRECTION);
	const uint32_t di = Index(cpu, Layer::REG_EDI, asz), si = Index(cpu, Layer::REG_ESI, asz);
	uint32_t n = std::min(maxElements, ElementsInPage<bytes>(st.ES(), di, asz, down));
	if(nullptr != src) n = std::min(n, ElementsInPage<bytes>(*src, si, asz, down));
	if(0 == n) return 0;
	if(nullptr != src && nullptr == (s = cpu.DataPagePointer(src->baseLinearAddr + si, ctx.mem, false))) return 0;
	d = cpu.DataPagePointer(st.ES().baseLinearAddr + di, ctx.mem, destWrite);
	if(nullptr == d || st.pendingFault.pending) return 0;
	return n;
}

// REP MOVS/STOS through host pointers; returns the elements done.  Element by element in order,
// so overlapping source and destination give the same bytes as single steps.
template <unsigned int bytes>
uint32_t RepeatInPages(Layer &cpu, Ctx &ctx, bool isMovs, const Layer::LoadedSegment &src, uint32_t maxElements)
{
	auto &st = cpu.state;
	const unsigned char *s = nullptr;
	unsigned char *d = nullptr;
	const uint32_t n = PagesForRepeat<bytes>(cpu, ctx, isMovs ? &src : nullptr, true, maxElements, s, d);
	if(0 == n) return 0;
	const ptrdiff_t step = (0 != (st.EFLAGS & Layer::EFLAGS_DIRECTION)) ? -(ptrdiff_t)bytes : (ptrdiff_t)bytes;
	const uint32_t v = st.EAX();
	for(uint32_t i = 0; i < n; ++i, d += step)
	{
		if(isMovs)
		{
			for(unsigned int b = 0; b < bytes; ++b) d[b] = s[b];
			s += step;
		}
		else
		{
			Layer::StoreLE<bytes>(d, v);
		}
	}
	const unsigned int asz = ctx.inst.addressSize;
	if(isMovs) Advance(cpu, Layer::REG_ESI, asz, n * bytes);
	Advance(cpu, Layer::REG_EDI, asz, n * bytes);
	return n;
}

// REPE/REPNE CMPS/SCAS through host pointers: compares until the elements in the pages run out or
// the repeat condition fails (`ended`); returns the elements done, with the count, SI/DI and
// clocks stepped for each as the single step does.
template <unsigned int bytes>
uint32_t CompareInPages(Layer &cpu, Ctx &ctx, bool isCmps, const Layer::LoadedSegment &src, uint32_t maxElements, unsigned int &clocks, bool &ended)
{
	auto &st = cpu.state;
	const unsigned char *s = nullptr;
	unsigned char *d = nullptr;
	const uint32_t n = PagesForRepeat<bytes>(cpu, ctx, isCmps ? &src : nullptr, false, maxElements, s, d);
	if(0 == n) return 0;
	const ptrdiff_t step = (0 != (st.EFLAGS & Layer::EFLAGS_DIRECTION)) ? -(ptrdiff_t)bytes : (ptrdiff_t)bytes;
	const unsigned int prefix = ctx.inst.instPrefix;
	uint32_t done = 0;
	while(done < n)
	{
		uint32_t a = isCmps ? Layer::LoadLE<bytes>(s) : st.EAX();
		i486Flags::ALU<bytes * 8>(i486Flags::ALU_CMP, st.EFLAGS, a, Layer::LoadLE<bytes>(d));
		++done;
		if(isCmps) s += step;
		d += step;
		if(!RepeatConditionHolds(cpu, prefix))
		{
			ended = true;
			break;
		}
	}
	const unsigned int asz = ctx.inst.addressSize;
	SetCount(cpu, asz, Count(cpu, asz) - done);
	if(isCmps) Advance(cpu, Layer::REG_ESI, asz, done * bytes);
	Advance(cpu, Layer::REG_EDI, asz, done * bytes);
	clocks += done * (3 + (isCmps ? 4 : 2));
	return done;
}

template <unsigned int bytes>
unsigned int StringOp(Layer &cpu, Ctx &ctx)
{
	auto &inst = ctx.inst;
	auto &st = cpu.state;
	auto &mem = ctx.mem;
	const unsigned int asz = inst.addressSize;
	const unsigned int prefix = inst.instPrefix;
	const bool rep = (0xF2 == (prefix & ~1u));
	const auto &src = cpu.SegmentOverrideDefaultDS(inst.segOverride);
	const auto &es = st.ES();
	const unsigned int op = inst.opCode & ~1u;
	unsigned int clocks = 0;
	auto fault = [&](uint32_t countBefore) {
		SetCount(cpu, asz, countBefore);
		ctx.advanceEIP = false;
	};

	switch(op)
	{
	case 0xA4: // MOVS
	case 0xAA: // STOS
	{
		const bool isMovs = (0xA4 == op);
		clocks = isMovs ? 7 : 0;
		auto element = [&](void) {
			uint32_t v = st.EAX();
			if(isMovs)
			{
				v = cpu.ReadMemory<bytes>(asz, src, Index(cpu, Layer::REG_ESI, asz), mem);
				if(st.pendingFault.pending) return false;
			}
			cpu.WriteMemory<bytes>(asz, es, Index(cpu, Layer::REG_EDI, asz), mem, v);
			if(st.pendingFault.pending) return false;
			if(isMovs) Advance(cpu, Layer::REG_ESI, asz, bytes);
			Advance(cpu, Layer::REG_EDI, asz, bytes);
			if(!isMovs) ++clocks;
			return true;
		};
		if(!rep)
		{
			if(!element()) fault(Count(cpu, asz));
			return clocks;
		}
		for(unsigned int i = 0; i < BURST;)
		{
			const uint32_t before = Count(cpu, asz);
			if(0 != before)
			{
				if(const uint32_t n = RepeatInPages<bytes>(cpu, ctx, isMovs, src, std::min(before, BURST - i)))
				{
					// The same count, registers and clocks as n single elements.
					SetCount(cpu, asz, before - n);
					clocks += n * (isMovs ? 3 : 4);
					i += n;
					continue;
				}
			}
			if(!StepRepeatCount(cpu, clocks, prefix, asz)) break;
			if(!element())
			{
				fault(before);
				return clocks;
			}
			++i;
		}
		if(0 != Count(cpu, asz)) ctx.advanceEIP = false;
		return clocks;
	}
	case 0xA6: // CMPS
	case 0xAE: // SCAS
	{
		const bool isCmps = (0xA6 == op);
		for(unsigned int i = 0; i < BURST; ++i)
		{
			const uint32_t before = Count(cpu, asz);
			if(rep && 0 != before)
			{
				bool ended = false;
				if(const uint32_t n = CompareInPages<bytes>(cpu, ctx, isCmps, src, std::min(before, BURST - i), clocks, ended))
				{
					if(ended) return clocks;
					i += n - 1;
					continue;
				}
			}
			if(!StepRepeatCount(cpu, clocks, prefix, asz))
			{
				if(0 != i) ctx.advanceEIP = false; // a later call finds the count 0 and moves on
				return clocks;
			}
			uint32_t a, b;
			if(isCmps)
			{
				a = cpu.ReadMemory<bytes>(asz, src, Index(cpu, Layer::REG_ESI, asz), mem);
				b = st.pendingFault.pending ? 0 : cpu.ReadMemory<bytes>(asz, es, Index(cpu, Layer::REG_EDI, asz), mem);
			}
			else
			{
				a = st.EAX();
				b = cpu.ReadMemory<bytes>(asz, es, Index(cpu, Layer::REG_EDI, asz), mem);
			}
			if(st.pendingFault.pending)
			{
				fault(before);
				return clocks + ((cpu.IsInRealMode() || 0 == st.CS().DPL) ? 50 : 100);
			}
			i486Flags::ALU<bytes * 8>(i486Flags::ALU_CMP, st.EFLAGS, a, b);
			if(isCmps) Advance(cpu, Layer::REG_ESI, asz, bytes);
			Advance(cpu, Layer::REG_EDI, asz, bytes);
			clocks += isCmps ? 4 : 2;
			if(!RepeatConditionHolds(cpu, prefix)) return clocks;
		}
		ctx.advanceEIP = false;
		return clocks;
	}
	default: // LODS (AC), INS (6C), OUTS (6E)
	{
		const uint32_t before = Count(cpu, asz);
		if(!StepRepeatCount(cpu, clocks, prefix | (rep ? 1 : 0), asz)) return clocks;
		const bool isLods = (0xAC == op);
		if(!isLods) clocks += cpu.IsInRealMode() ? 17 : 10;
		const unsigned int port = st.DX();
		if(!isLods && cpu.CheckIOPermissionBitmap(port, bytes, mem, inst.numBytes))
		{
			SetCount(cpu, asz, before);
			ctx.advanceEIP = false;
			return clocks;
		}
		if(isLods || 0x6E == op)
		{
			const uint32_t v = cpu.ReadMemory<bytes>(asz, src, Index(cpu, Layer::REG_ESI, asz), mem);
			if(st.pendingFault.pending)
			{
				fault(before);
				return clocks + (isLods ? 5 : 0);
			}
			if(isLods)
			{
				if(1 == bytes) st.SetAL(v);
				else if(2 == bytes) st.SetAX(v);
				else st.EAX() = v;
				clocks += 5;
			}
			else if(1 == bytes) cpu.OutputByte(ctx.io, port, v);
			else if(2 == bytes) cpu.OutputWord(ctx.io, port, v);
			else cpu.OutputDword(ctx.io, port, v);
			Advance(cpu, Layer::REG_ESI, asz, bytes);
		}
		else
		{
			const uint32_t v = (1 == bytes) ? cpu.InputByte(ctx.io, port) : (2 == bytes ? cpu.InputWord(ctx.io, port) : cpu.InputDword(ctx.io, port));
			cpu.WriteMemory<bytes>(asz, es, Index(cpu, Layer::REG_EDI, asz), mem, v);
			if(st.pendingFault.pending)
			{
				fault(before);
				return clocks;
			}
			Advance(cpu, Layer::REG_EDI, asz, bytes);
		}
		if(rep) ctx.advanceEIP = false;
		return clocks;
	}
	}
}
} // namespace

template <class FIDELITY>
bool i486DXFidelityLayer<FIDELITY>::CheckIOPermissionBitmap(unsigned int port, unsigned int numBytes, MemoryMap &mem, unsigned int numInstBytes)
{
	// Only VM86 mode consults the bitmap; elsewhere every port is open at every level.
	if(0 == (state.EFLAGS & EFLAGS_VIRTUAL86)) return false;
	const uint32_t base = FetchN<2>(32, state.TR, 0x66, mem);
	bool deny = false;
	for(unsigned int p = port; p < port + numBytes && !deny; ++p)
	{
		const uint32_t index = base + p / 8;
		deny = (state.TR.limit < index) || 0 != ((FetchN<1>(32, state.TR, index, mem) >> (p % 8)) & 1);
	}
	if(!deny && !state.pendingFault.pending) return false;
	state.pendingFault.pending = false;
	RecordFault(FAULT_GP, 0);
	RaisePendingFault(mem, numInstBytes);
	return true;
}

template <class FIDELITY>
unsigned int i486DXFidelityLayer<FIDELITY>::ExecStringIO(ExecContext &ctx)
{
	auto &inst = ctx.inst;
	const uint32_t opCode = inst.opCode;
	if(opCode < 0xE0)
	{
		if(0 == (opCode & 1)) return StringOp<1>(*this, ctx);
		return 16 == inst.operandSize ? StringOp<2>(*this, ctx) : StringOp<4>(*this, ctx);
	}
	const bool real = IsInRealMode();
	const unsigned int port = (opCode < 0xE8) ? inst.EvalUimm8() : state.DX();
	const unsigned int bytes = (0 == (opCode & 1)) ? 1 : (16 == inst.operandSize ? 2 : 4);
	if(CheckIOPermissionBitmap(port, bytes, ctx.mem, inst.numBytes))
	{
		ctx.advanceEIP = false;
		return real ? 14 : ((0 == (opCode & 2)) ? 8 : (opCode < 0xE8 ? 11 : 10));
	}
	if(0 == (opCode & 2))
	{
		switch(bytes)
		{
		case 1: state.SetAL(InputByte(ctx.io, port)); break;
		case 2: state.SetAX(InputWord(ctx.io, port)); break;
		default: state.EAX() = InputDword(ctx.io, port); break;
		}
		return real ? 14 : 8;
	}
	switch(bytes)
	{
	case 1: OutputByte(ctx.io, port, state.AL()); break;
	case 2: OutputWord(ctx.io, port, state.AX()); break;
	default: OutputDword(ctx.io, port, state.EAX()); break;
	}
	return real ? 16 : (opCode < 0xE8 ? 11 : 10);
}

template unsigned int Layer::ExecStringIO(ExecContext &);
template bool Layer::CheckIOPermissionBitmap(unsigned int, unsigned int, MemoryMap &, unsigned int);
