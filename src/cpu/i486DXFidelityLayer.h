// The i486 interpreter: memory access through segmentation and paging, decoding, the
// execution loop and the instruction handlers.  One file per concern:
//   i486DXDecoderCore.h   operand-kind table and the decoding shared with the peek decoder
//   i486DXDecoder.cpp     DecodeInstructionAt (byte fetch across pages) and the peek decoder
//   i486DXExecute.cpp     StepInstruction, RunBurst and its fetch shortcut, the decode cache,
//                         the per-opcode dispatch table, operand access, undefined opcodes,
//                         page walk, data-window refill, SetCR
//   i486DXOperandHelpers.h helpers shared by the family files; the dispatch table's shape
//   i486DXArithmetic.cpp  ADD..CMP, INC/DEC, NEG/NOT, TEST, group 80-83/F6/F7/FE
//   i486DXShiftMulDiv.cpp shifts, rotates, MUL/IMUL/DIV/IDIV
//   i486DXDataMove.cpp    MOV, XCHG, LEA, CBW/CWD, flag instructions, CLI/STI, SETcc, MOVZX/MOVSX
//   i486DXStack.cpp       stack access, PUSH/POP, near CALL/JMP/RET/Jcc/LOOP, ENTER/LEAVE
//   i486DXInterrupt.cpp   DeliverInterrupt, RaisePendingFault, INT/IRET
//   i486DXStringIO.cpp    string instructions, IN/OUT
//   i486DXSystem.cpp      HLT, CPUID, MOV CRn/DRn/TRn, LDS/LES/LSS/LFS/LGS, groups 0F00/0F01, CLTS
//   i486DXFarTransfer.cpp far JMP/CALL/RET
//   i486DXBitBCD.cpp      BT/BTS/BTR/BTC, BSF/BSR, DAA, DAS, AAA, AAS, AAM, AAD
//   i486DXSegment.cpp     descriptor lookup, segment loads; i486DXTask.cpp task switches
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <utility>

#include "cpu/i486DXCommon.h"
#include "cpu/i486DXDecoderCore.h"

namespace i486Exec
{
struct HandlerTable;
const HandlerTable &Handlers(void);
// What a handler knows of its r/m operand: compiled for the register form (ModR/M mod 3), for the
// memory form, or for either (the operand's type tested as it runs).
enum RMForm : unsigned int
{
	RM_EITHER,
	RM_REG,
	RM_MEM,
};
template <RMForm form = RM_EITHER>
inline bool IsMemory(const i486Operand &op)
{
	if constexpr(RM_EITHER == form) return i486Operand::OPER_ADDR == op.operandType;
	else return RM_MEM == form;
}
} // namespace i486Exec

template <class FIDELITY>
class i486DXFidelityLayer : public i486DXCommon
{
public:
	explicit i486DXFidelityLayer(VMBase *vmPtr) : i486DXCommon(vmPtr), handlers(&i486Exec::Handlers()), decodeCache(new DecodedEntry[DECODE_CACHE_SIZE]()) {}

	// The per-opcode dispatch table (shared, built once).
	const i486Exec::HandlerTable *const handlers;

	// Instructions decoded from the code window, by the low bits of EIP.  Decoding is a function
	// of the instruction's bytes and the two default sizes alone, so an entry serves whenever
	// those match, wherever and whenever the bytes were seen: nothing ever needs to be dropped,
	// and code that rewrites itself simply misses.  An empty entry (sizes 0) matches nothing.
	// The entry keeps the instruction's handler too, so that a hit goes straight to it.
	// 128 bytes on cache-line boundaries: two lines per entry, found with one shift.
	struct ExecContext;
	using HandlerFn = unsigned int (*)(i486DXFidelityLayer &, ExecContext &);
	struct alignas(64) DecodedEntry
	{
		uint64_t bytes[2]; // the first 16 bytes at the instruction (its own: inst.numBytes of them)
		HandlerFn handler;
		// The fetch shortcut's epoch in which the bytes were last found at the code (NEVER_TRUSTED
		// until then).
		uint64_t trustedIn = NEVER_TRUSTED;
		// Default operand size | default address size << 8, and STRAIGHT when the instruction leaves
		// CS, CR0 and the code window as they are unless it delivers an interrupt or a fault (which
		// end the fetch shortcut): the run loop's fetch shortcut outlives it.
		uint16_t sizes;
		// 1 + the handler's place among the run loop's inline handlers, or 0.
		uint8_t inlineForm;
		i486Instruction inst;
	};
	static constexpr uint16_t STRAIGHT = 0x8000;
	static constexpr uint64_t NEVER_TRUSTED = ~(uint64_t)0;
	// Masks of an instruction's own bytes among the 16 kept, by its length (low and high 8).
	static constexpr uint64_t OwnBytesMask(unsigned int n) { return 8 <= n ? ~(uint64_t)0 : (((uint64_t)1 << (8 * n)) - 1); }
	static constexpr std::array<uint64_t, 16> OwnBytesMasks(unsigned int skip)
	{
		std::array<uint64_t, 16> m{};
		for(unsigned int n = skip; n < 16; ++n) m[n] = OwnBytesMask(n - skip);
		return m;
	}
	static constexpr std::array<uint64_t, 16> OWN_BYTES_LOW = OwnBytesMasks(0), OWN_BYTES_HIGH = OwnBytesMasks(8);
	static constexpr unsigned int DECODE_CACHE_SIZE = 4096;
	std::unique_ptr<DecodedEntry[]> decodeCache;
	// The entry of the instruction at `code` (which has at least CODE_WINDOW_MIN_BYTES bytes) when
	// its bytes are known; null when they are not.
	I486_INLINE const DecodedEntry *CachedDecode(const unsigned char *code, unsigned int defOperandSize, unsigned int defAddressSize) const
	{
		const DecodedEntry *e = EntryWithBytesAt(code);
		return (nullptr != e && (uint32_t)(defOperandSize | (defAddressSize << 8)) == (e->sizes & ~STRAIGHT)) ? e : nullptr;
	}
	// The entry of a straight instruction at `code` decoded for `straightSizes` (DecodedEntry::sizes
	// with STRAIGHT), or null.
	I486_INLINE const DecodedEntry *CachedStraightDecode(const unsigned char *code, uint32_t straightSizes) const
	{
		const DecodedEntry *e = EntryWithBytesAt(code);
		return (nullptr != e && straightSizes == e->sizes) ? e : nullptr;
	}
	// The entry for EIP when it holds the instruction bytes at `code`.
	I486_INLINE const DecodedEntry *EntryWithBytesAt(const unsigned char *code) const
	{
		uint64_t lo, hi;
		std::memcpy(&lo, code, 8);
		std::memcpy(&hi, code + 8, 8);
		const DecodedEntry &e = decodeCache[state.EIP & (DECODE_CACHE_SIZE - 1)];
		const unsigned int n = e.inst.numBytes & 15;
		return 0 == (((lo ^ e.bytes[0]) & OWN_BYTES_LOW[n]) | ((hi ^ e.bytes[1]) & OWN_BYTES_HIGH[n])) ? &e : nullptr;
	}
	// The miss: decodes the instruction at `code` into its entry and keeps its bytes and handler;
	// records GP(0) for an over-long one.
	const DecodedEntry &DecodeIntoEntry(const unsigned char *code, unsigned int defOperandSize, unsigned int defAddressSize);
	// The handler the dispatch table gives a decoded instruction.
	HandlerFn HandlerFor(const i486Instruction &inst) const { return ChooseHandler(inst).handler; }
	// The handler and its inline form in the run loop (0 for none).
	struct HandlerChoice
	{
		HandlerFn handler;
		uint8_t inlineForm;
	};
	HandlerChoice ChooseHandler(const i486Instruction &inst) const;

	// Makes the fetch shortcut for the code window as it is now (count 0 when there is none).
	void MakeFetchShortcut(void);

	// One instruction; returns its clock count.  The instantiation with the debugger calls its
	// instruction hooks; the frame loop takes it only while the debugger link is set, so the
	// ordinary step carries no debugger code.
	template <bool withDebugger = false>
	unsigned int StepInstruction(MemoryMap &mem, InOut &io);
	/* Instructions of the machine's burst: each adds its clocks to the VM's burstClocks; the run
	   ends after the instruction that brings them to burstClockLimit (which whatever ends a burst
	   early sets to 0), after maxInstructions, after the instruction that halts, or, leaving the
	   interrupt controller its say after that instruction, as soon as irqRaised is non-zero while
	   IF is set.  A halted CPU that no interrupt can wake spends the rest of the burst at once.
	   Returns the instructions run (a halted step counts as one). */
	template <bool withDebugger = false>
	uint64_t RunBurst(MemoryMap &mem, InOut &io, uint64_t maxInstructions, const uint8_t &irqRaised);
	I486_NOINLINE unsigned int StepWithDebugger(MemoryMap &mem, InOut &io);
	// The rare ways through StepInstruction, kept out of it so that its common path stays lean.
	I486_NOINLINE unsigned int StepOutsideCodeWindow(MemoryMap &mem, InOut &io, unsigned int codeAddressSize);
	I486_NOINLINE unsigned int StepDecodingIntoCache(MemoryMap &mem, InOut &io, const unsigned char *code, unsigned int codeAddressSize);
	I486_NOINLINE unsigned int RaiseDecodeFault(MemoryMap &mem, const i486Instruction &inst);
	I486_NOINLINE unsigned int RaiseInstructionFault(MemoryMap &mem, const i486Instruction &inst, uint32_t startESP, unsigned int clocks);
	I486_NOINLINE void AbortNoClocks(const i486Instruction &inst);

	// ---- Linear memory access and paging ----
	inline void RecordFault(uint32_t type, uint32_t errorCode, uint32_t linearAddr = 0)
	{
		// The first fault of an instruction is the one it raises.
		if(!state.pendingFault.pending)
		{
			state.pendingFault.pending = true;
			state.pendingFault.type = type;
			state.pendingFault.errorCode = errorCode;
			state.pendingFault.linearAddr = linearAddr;
		}
	}
	inline void RecordPageFault(uint32_t linearAddr, bool write)
	{
		RecordFault(FAULT_PF, (write ? 2u : 0u) | (0 != state.CS().DPL ? 4u : 0u), linearAddr);
	}
	// Two-level walk; fills the cache for a present page; records PF and returns false otherwise.
	bool WalkPageTable(uint32_t linearAddr, MemoryMap &mem, uint32_t &PTE);
	// Translation through the cache or a walk; records PF and gives false for an absent page.
	template <bool forWrite>
	inline bool TranslateChecked(uint32_t linearAddr, MemoryMap &mem, uint32_t &phys)
	{
		const auto &e = state.pageTranslationCache[linearAddr >> 12];
		uint32_t PTE = e.PTE;
		if(state.pageTranslationGeneration > e.generation && !WalkPageTable(linearAddr, mem, PTE))
		{
			RecordPageFault(linearAddr, forWrite);
			phys = 0;
			return false;
		}
		phys = (PTE & 0xFFFFF000) | (linearAddr & 0xFFF);
		return true;
	}
	template <bool forWrite>
	inline uint32_t LinearToPhysical(uint32_t linearAddr, MemoryMap &mem)
	{
		uint32_t phys;
		TranslateChecked<forWrite>(linearAddr, mem, phys);
		return phys;
	}
	unsigned int TranslateLinearForRead(unsigned int linearAddr, MemoryMap &mem) override final
	{
		return LinearToPhysical<false>(linearAddr, mem);
	}
	unsigned int TranslateLinearForWrite(unsigned int linearAddr, MemoryMap &mem) override final
	{
		return LinearToPhysical<true>(linearAddr, mem);
	}

	template <unsigned int bytes>
	static inline uint32_t LoadLE(const unsigned char *p)
	{
		if(1 == bytes) return p[0];
		if(2 == bytes) return (uint32_t)p[0] | ((uint32_t)p[1] << 8);
		return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
	}
	template <unsigned int bytes>
	static inline void StoreLE(unsigned char *p, uint32_t v)
	{
		p[0] = (unsigned char)v;
		if(2 <= bytes) p[1] = (unsigned char)(v >> 8);
		if(4 == bytes)
		{
			p[2] = (unsigned char)(v >> 16);
			p[3] = (unsigned char)(v >> 24);
		}
	}
	// The accesses outside the data windows: a device may answer them, and may write memory when
	// it does.
	template <unsigned int bytes>
	inline uint32_t PhysFetch(MemoryMap &mem, uint32_t phys)
	{
		auto *a = mem.pages[phys >> 12];
		CodeMayHaveChanged();
		if(1 == bytes) return a->FetchByte(phys);
		if(2 == bytes) return a->FetchWord(phys);
		return a->FetchDword(phys);
	}
	template <unsigned int bytes>
	inline void PhysStore(MemoryMap &mem, uint32_t phys, uint32_t v)
	{
		auto *a = mem.pages[phys >> 12];
		CodeMayHaveChanged();
		if(1 == bytes) a->StoreByte(phys, (unsigned char)v);
		else if(2 == bytes) a->StoreWord(phys, v & 0xFFFF);
		else a->StoreDword(phys, v);
	}

	// True when any of `count` bytes at offset lies outside the segment: past the limit or, for an
	// expand-down segment, below its lower bound.  Summed in 64 bits so that nothing wraps.
	static inline bool BeyondLimit(const LoadedSegment &seg, uint32_t offset, unsigned int count)
	{
		return (uint64_t)offset + (count - 1) > seg.limit || (uint64_t)offset < (uint64_t)seg.lowerBound + seg.lowerBoundFlag;
	}
	// The fault of an access outside its segment: a stack fault through SS outside real mode (the
	// 80286 gives interrupt 13 for every segment in real mode), else GP(0).
	inline void RecordLimitFault(const LoadedSegment &seg)
	{
		RecordFault((&seg == &state.SS() && MODE_REAL != state.mode) ? FAULT_SS : FAULT_GP, 0);
	}
	// The limit check of an access of `count` bytes; false (fault recorded) when it lies outside.
	inline bool CheckLimit(const LoadedSegment &seg, uint32_t offset, unsigned int count)
	{
		if(BeyondLimit(seg, offset, count))
		{
			RecordLimitFault(seg);
			return false;
		}
		return true;
	}

	// Two consecutive values (a far pointer, a pair of bounds) checked as one access, so that a 16-bit
	// address cannot wrap between them; false with the fault recorded.
	bool FetchPair(unsigned int addressSize, const LoadedSegment &seg, uint32_t offset, unsigned int firstBytes, unsigned int secondBytes, MemoryMap &mem, uint32_t &first, uint32_t &second)
	{
		if(16 == addressSize) offset &= 0xFFFF;
		if(!CheckLimit(seg, offset, firstBytes + secondBytes)) return false;
		first = (4 == firstBytes) ? FetchN<4>(32, seg, offset, mem) : FetchN<2>(32, seg, offset, mem);
		second = (4 == secondBytes) ? FetchN<4>(32, seg, offset + firstBytes, mem) : FetchN<2>(32, seg, offset + firstBytes, mem);
		return !state.pendingFault.pending;
	}

	// Segment-relative fetch with the limit check, the data window and paging.
	template <unsigned int bytes>
	uint32_t FetchN(unsigned int addressSize, const LoadedSegment &seg, unsigned int offset, MemoryMap &mem)
	{
		if(16 == addressSize) offset &= 0xFFFF;
		if(!CheckLimit(seg, offset, bytes)) return 0;
		const uint32_t linear = seg.baseLinearAddr + offset;
		const uint32_t pageOfs = linear & 0xFFF;
		if((linear & 0xFFFFF000) == state.dataWindow.linearBase && pageOfs <= 0x1000 - bytes)
		{
			return LoadLE<bytes>(state.dataWindow.ptr + pageOfs);
		}
		if(!state.IsPagingEnabled())
		{
			return PhysFetch<bytes>(mem, linear);
		}
		if((2 == bytes && 0xFFD <= pageOfs) || (4 == bytes && 0xFF9 <= pageOfs))
		{
			// Byte by byte; the whole operand passed the limit check, so the bytes are not wrapped
			// at 64 KB again.
			uint32_t v = 0;
			for(unsigned int i = 0; i < bytes; ++i) v |= FetchN<1>(32, seg, offset + i, mem) << (8 * i);
			return v;
		}
		return PhysFetch<bytes>(mem, LinearToPhysical<false>(linear, mem));
	}
	// Segment-relative store with the limit check; a store outside the segment or to a page that
	// faults writes nothing.
	template <unsigned int bytes>
	void StoreN(MemoryMap &mem, unsigned int addressSize, const LoadedSegment &seg, unsigned int offset, uint32_t data)
	{
		if(16 == addressSize) offset &= 0xFFFF;
		if(!CheckLimit(seg, offset, bytes)) return;
		const uint32_t linear = seg.baseLinearAddr + offset;
		const uint32_t pageOfs = linear & 0xFFF;
		if((linear & 0xFFFFF000) == state.dataWindow.linearBase && pageOfs <= 0x1000 - bytes)
		{
			StoreLE<bytes>(state.dataWindow.ptr + pageOfs, data);
			return;
		}
		if(!state.IsPagingEnabled())
		{
			PhysStore<bytes>(mem, linear, data);
			return;
		}
		if((2 == bytes && 0xFFF == pageOfs) || (4 == bytes && 0xFFD <= pageOfs))
		{
			// Across a page end: both pages must translate before the first byte is written (a
			// fault on the second names its first byte, as the byte-wise store would).
			uint32_t phys;
			if(!TranslateChecked<true>(linear, mem, phys) || !TranslateChecked<true>((linear + bytes - 1) & 0xFFFFF000, mem, phys)) return;
			for(unsigned int i = 0; i < bytes; ++i) StoreN<1>(mem, 32, seg, offset + i, (data >> (8 * i)) & 0xFF);
			return;
		}
		uint32_t phys;
		if(!TranslateChecked<true>(linear, mem, phys)) return;
		PhysStore<bytes>(mem, phys, data);
	}

	unsigned int FetchByte(unsigned int addressSize, const LoadedSegment &seg, unsigned int offset, MemoryMap &mem) override final
	{
		return FetchN<1>(addressSize, seg, offset, mem);
	}
	unsigned int FetchWord(unsigned int addressSize, const LoadedSegment &seg, unsigned int offset, MemoryMap &mem) override final
	{
		return FetchN<2>(addressSize, seg, offset, mem);
	}
	unsigned int FetchDword(unsigned int addressSize, const LoadedSegment &seg, unsigned int offset, MemoryMap &mem) override final
	{
		return FetchN<4>(addressSize, seg, offset, mem);
	}
	void StoreByte(MemoryMap &mem, unsigned int addressSize, const LoadedSegment &seg, unsigned int offset, unsigned int data) override final
	{
		StoreN<1>(mem, addressSize, seg, offset, data);
	}
	void StoreWord(MemoryMap &mem, unsigned int addressSize, const LoadedSegment &seg, unsigned int offset, unsigned int data) override final
	{
		StoreN<2>(mem, addressSize, seg, offset, data);
	}
	void StoreDword(MemoryMap &mem, unsigned int addressSize, const LoadedSegment &seg, unsigned int offset, unsigned int data) override final
	{
		StoreN<4>(mem, addressSize, seg, offset, data);
	}

	// Fills the data window for the page of linear; returns its host pointer or null.
	unsigned char *RefillDataWindow(uint32_t linearAddr, MemoryMap &mem, bool forWrite);
	// Host pointer into the directly accessible page of a linear address through the data windows,
	// or null (may record a page fault).  The previous window is tried here too (and becomes the
	// current one, as the refill would make it): code that works on its stack and on data
	// alternates between two pages.
	I486_INLINE unsigned char *DataPagePointer(uint32_t linearAddr, MemoryMap &mem, bool forWrite)
	{
		if(auto *page = WindowPage(linearAddr & 0xFFFFF000)) return page + (linearAddr & 0xFFF);
		return RefillDataWindow(linearAddr, mem, forWrite);
	}
	// The host page of a linear page address in one of the two data windows, else null.
	I486_INLINE unsigned char *WindowPage(uint32_t linearPage)
	{
		if(linearPage != state.dataWindow.linearBase)
		{
			if(linearPage != state.previousDataWindow.linearBase) return nullptr;
			std::swap(state.dataWindow, state.previousDataWindow);
		}
		// A window that matches has its page: an empty one keeps no page address to match.
		if(nullptr == state.dataWindow.ptr) __builtin_unreachable();
		return state.dataWindow.ptr;
	}
	// Host pointer to `count` bytes at a linear address, or null (may record a page fault).  The
	// caller has checked the bytes against the segment limit.
	inline unsigned char *StackBytesPointer(uint32_t linearAddr, unsigned int count, MemoryMap &mem)
	{
		const uint32_t pageOfs = linearAddr & 0xFFF;
		if(0x1000 < pageOfs + count) return nullptr;
		return DataPagePointer(linearAddr, mem, true);
	}

	// Control registers; CR3 needs the memory map.  PG or PE changes drop the page windows.
	void SetCR(unsigned int num, uint32_t value);
	void SetCR(unsigned int num, uint32_t value, MemoryMap &mem);

	// ---- Stack ----
	inline uint32_t StackMask(void) const { return 16 == StackAddressSize() ? 0xFFFF : 0xFFFFFFFF; }
	// The general push and pop, out of line: the handlers inline only the common case.
	I486_NOINLINE void PushValue(MemoryMap &mem, unsigned int operandSize, uint32_t value);
	// N values pushed as one block (v[0] first, at the highest address) or popped as one block
	// (v[0] from the top); value by value where the block wraps a 16-bit stack or crosses a page.
	template <unsigned int N>
	void PushValues(MemoryMap &mem, unsigned int operandSize, const uint32_t (&v)[N]);
	template <unsigned int N>
	void PopValues(MemoryMap &mem, unsigned int operandSize, uint32_t (&v)[N]);
	void PushPair(MemoryMap &mem, unsigned int operandSize, uint32_t v0, uint32_t v1);
	void PushTriple(MemoryMap &mem, unsigned int operandSize, uint32_t v0, uint32_t v1, uint32_t v2);
	I486_NOINLINE uint32_t PopValue(MemoryMap &mem, unsigned int operandSize);
	void PopPair(MemoryMap &mem, unsigned int operandSize, uint32_t &v0, uint32_t &v1);
	void PopTriple(MemoryMap &mem, unsigned int operandSize, uint32_t &v0, uint32_t &v1, uint32_t &v2);
	// The push and the pop of the common case: inside SS, within one page, that page in a data
	// window.  False when they cannot, with nothing done and nothing recorded.
	template <unsigned int bytes>
	I486_INLINE bool PushInWindow(uint32_t value)
	{
		const uint32_t newESP = state.ESP() - bytes;
		const uint32_t offset = newESP & StackMask();
		const auto &ss = state.SS();
		const uint32_t linear = ss.baseLinearAddr + offset;
		if(BeyondLimit(ss, offset, bytes) || 0x1000 - bytes < (linear & 0xFFF)) return false;
		auto *page = WindowPage(linear & 0xFFFFF000);
		if(nullptr == page) return false;
		StoreLE<bytes>(page + (linear & 0xFFF), value);
		state.ESP() = newESP;
		return true;
	}
	template <unsigned int bytes>
	I486_INLINE bool PopInWindow(uint32_t &value)
	{
		const uint32_t offset = state.ESP() & StackMask();
		const auto &ss = state.SS();
		const uint32_t linear = ss.baseLinearAddr + offset;
		if(BeyondLimit(ss, offset, bytes) || 0x1000 - bytes < (linear & 0xFFF)) return false;
		auto *page = WindowPage(linear & 0xFFFFF000);
		if(nullptr == page) return false;
		value = LoadLE<bytes>(page + (linear & 0xFFF));
		state.ESP() += bytes;
		return true;
	}
	// PushValue and PopValue for one operand size, with the common case inline.
	template <unsigned int bytes>
	inline void PushBytes(MemoryMap &mem, uint32_t value)
	{
		if(!PushInWindow<bytes>(value)) PushValue(mem, bytes * 8, value);
	}
	template <unsigned int bytes>
	inline uint32_t PopBytes(MemoryMap &mem)
	{
		uint32_t value;
		if(PopInWindow<bytes>(value)) return value;
		return PopValue(mem, bytes * 8);
	}
	inline void Push16(MemoryMap &mem, uint32_t v) { PushValue(mem, 16, v); }
	inline void Push32(MemoryMap &mem, uint32_t v) { PushValue(mem, 32, v); }
	inline uint32_t Pop16(MemoryMap &mem) { return PopValue(mem, 16); }
	inline uint32_t Pop32(MemoryMap &mem) { return PopValue(mem, 32); }
	void Push(MemoryMap &mem, unsigned int operandSize, uint32_t value) override final { PushValue(mem, operandSize, value); }

	// The instruction being executed, its maps, and what the loop needs back from the handler.
	struct ExecContext
	{
		const i486Instruction &inst;
		MemoryMap &mem;
		InOut &io;
		// Cleared by a handler that sets EIP itself or leaves it at the instruction.  Not the length
		// itself, which the loop then would have to load before the handler and keep across it.
		bool advanceEIP;
		uint32_t startESP;
	};

	// ---- Interrupts ----
	struct GateDescriptor
	{
		uint16_t selector = 0;
		uint32_t offset = 0;
		uint16_t attribute = 0;
		bool beyondIDT = false;
	};
	GateDescriptor ReadGateDescriptor(unsigned int INTNum, MemoryMap &mem);
	unsigned int IretProtected(ExecContext &ctx);
	void DeliverInterrupt(unsigned int INTNum, MemoryMap &mem, unsigned int numInstBytesForReturn, unsigned int numInstBytesForCallStack, bool SWI) override final;
	void RaisePendingFault(MemoryMap &mem, unsigned int numInstBytes);
	// One delivery; a fault it meets is left recorded for DeliverInterrupt/RaisePendingFault to raise.
	void DeliverInterruptOnce(unsigned int INTNum, MemoryMap &mem, unsigned int numInstBytesForReturn, unsigned int numInstBytesForCallStack, bool SWI);
	// What a failed delivery puts back before the fault it met is raised.
	struct DeliveryStart
	{
		LoadedSegment CS, SS;
		uint32_t EIP, ESP, EFLAGS;
		unsigned int mode;
		bool halt;
	};
	DeliveryStart TakeDeliveryStart(void) const { return DeliveryStart{state.CS(), state.SS(), state.EIP, state.ESP(), state.EFLAGS, state.mode, state.halt}; }
	void PutBackDeliveryStart(const DeliveryStart &s)
	{
		state.CS() = s.CS;
		state.SS() = s.SS;
		state.EIP = s.EIP;
		state.ESP() = s.ESP;
		state.EFLAGS = s.EFLAGS;
		state.mode = s.mode;
		state.halt = s.halt;
	}
	// Faults being delivered right now: 1 while delivering a fault, 2 while delivering a double fault.
	unsigned int faultDeliveryDepth = 0;
	void TrackCall(bool isInterrupt, unsigned int INTNum, unsigned int AX, uint32_t CS, uint32_t EIP, uint32_t length, uint32_t procCS, uint32_t procEIP, MemoryMap &mem);
	void TrackReturn(uint32_t CS, uint32_t EIP);

	// ---- Decoding ----
	void DecodeInstructionAt(i486Instruction &inst, MemoryMap &mem, unsigned int defOperandSize, unsigned int defAddressSize);
	// Host pointer to the code at CS:EIP when the code window holds enough bytes past it for any
	// instruction (32, within the page, within CS's limit and, for 16-bit code, below offset
	// 10000h); else null, and the checked byte fetch decodes the instruction.
	static constexpr unsigned int CODE_WINDOW_MIN_BYTES = 32;
	inline const unsigned char *CodeWindowAtEIP(unsigned int codeAddressSize) const
	{
		const auto &cs = state.CS();
		const uint32_t EIP = (16 == codeAddressSize ? (state.EIP & 0xFFFF) : state.EIP);
		const uint32_t linear = cs.baseLinearAddr + EIP;
		if((linear & 0xFFFFF000) != state.codeWindow.linearBase || 0x1000 - CODE_WINDOW_MIN_BYTES < (linear & 0xFFF)) return nullptr;
		if((uint64_t)EIP + (CODE_WINDOW_MIN_BYTES - 1) > cs.limit) return nullptr;
		if(16 == codeAddressSize && 0x10000 - CODE_WINDOW_MIN_BYTES < EIP) return nullptr;
		return state.codeWindow.ptr + (linear & 0xFFF);
	}

	// ---- Operand access ----
	inline uint32_t EffectiveOffset(const i486Instruction &inst, const i486Operand &op) const
	{
		uint32_t off = (uint32_t)op.offset + state.reg[op.baseReg & 0x0F] + (state.reg[op.indexReg & 0x0F] << op.indexShift);
		return 16 == inst.addressSize ? (off & 0xFFFF) : off;
	}
	// The override prefix's segment, else the base register's default: chosen, not stored, so that
	// nothing waits on a store of the choice.
	inline const LoadedSegment &OperandSegment(const i486Instruction &inst, const i486Operand &op) const
	{
		const unsigned int s = prefixToSegment[inst.segOverride & 0xFF];
		if(SEG_DEFAULT_SLOT == s) [[likely]]
			return *baseRegisterDefaultSegment[op.baseReg];
		return state.sreg[s];
	}
	// Segment for instructions whose default is DS whatever the operands (string, XLAT, MOV moffs).
	inline const LoadedSegment &SegmentOverrideDefaultDS(unsigned int segOverride) const
	{
		const unsigned int s = prefixToSegment[segOverride & 0xFF];
		return state.sreg[SEG_DEFAULT_SLOT == s ? (unsigned int)REG_SEG_DS : s];
	}

	// Host pointer for a memory operand of `bytes`, or null (limits, page end, no direct page).
	template <unsigned int bytes>
	unsigned char *MemoryOperandPointer(const LoadedSegment &seg, uint32_t offset, MemoryMap &mem, bool forWrite)
	{
		if(BeyondLimit(seg, offset, bytes)) return nullptr;
		const uint32_t linear = seg.baseLinearAddr + offset;
		if(0x1000 - bytes < (linear & 0xFFF)) return nullptr;
		return DataPagePointer(linear, mem, forWrite);
	}

	template <unsigned int bytes>
	inline uint32_t ReadRegister(int reg) const
	{
		if(1 == bytes) return state.GetReg8((unsigned int)(reg - REG_AL));
		if(2 == bytes) return state.reg[reg & 0x0F] & 0xFFFF;
		return state.reg[reg & 0x0F];
	}
	template <unsigned int bytes>
	inline void WriteRegister(int reg, uint32_t v)
	{
		if(1 == bytes) state.SetReg8((unsigned int)(reg - REG_AL), v);
		else if(2 == bytes) state.SetReg16(reg & 0x0F, v);
		else state.reg[reg & 0x0F] = v;
	}
	// The common case of a data access of `bytes` at a segment offset: inside the segment, within
	// one page, that page in a data window.  Null otherwise, and nothing recorded.
	template <unsigned int bytes>
	I486_INLINE unsigned char *WindowPointer(const LoadedSegment &seg, uint32_t offset)
	{
		const uint32_t linear = seg.baseLinearAddr + offset;
		if(BeyondLimit(seg, offset, bytes) || 0x1000 - bytes < (linear & 0xFFF)) return nullptr;
		auto *page = WindowPage(linear & 0xFFFFF000);
		if(nullptr == page) return nullptr;
		return page + (linear & 0xFFF);
	}
	// Memory read of a data operand: the window inline, everything else out of line.
	template <unsigned int bytes>
	I486_INLINE uint32_t ReadMemory(unsigned int addressSize, const LoadedSegment &seg, uint32_t offset, MemoryMap &mem)
	{
		if(16 == addressSize) offset &= 0xFFFF;
		if(const auto *p = WindowPointer<bytes>(seg, offset)) return LoadLE<bytes>(p);
		return ReadMemoryOutsideWindow<bytes>(addressSize, seg, offset, mem);
	}
	template <unsigned int bytes>
	I486_NOINLINE uint32_t ReadMemoryOutsideWindow(unsigned int addressSize, const LoadedSegment &seg, uint32_t offset, MemoryMap &mem)
	{
		if(!BeyondLimit(seg, offset, bytes))
		{
			const uint32_t linear = seg.baseLinearAddr + offset;
			if((linear & 0xFFF) <= 0x1000 - bytes)
			{
				if(auto *p = DataPagePointer(linear, mem, false)) return LoadLE<bytes>(p);
			}
		}
		return FetchN<bytes>(addressSize, seg, offset, mem);
	}
	template <unsigned int bytes>
	I486_INLINE void WriteMemory(unsigned int addressSize, const LoadedSegment &seg, uint32_t offset, MemoryMap &mem, uint32_t v)
	{
		if(16 == addressSize) offset &= 0xFFFF;
		// After a fault the store goes round the windows as it always has.
		if(!state.pendingFault.pending)
		{
			if(auto *p = WindowPointer<bytes>(seg, offset)) return StoreLE<bytes>(p, v);
		}
		WriteMemoryOutsideWindow<bytes>(addressSize, seg, offset, mem, v);
	}
	template <unsigned int bytes>
	I486_NOINLINE void WriteMemoryOutsideWindow(unsigned int addressSize, const LoadedSegment &seg, uint32_t offset, MemoryMap &mem, uint32_t v)
	{
		if(!CheckLimit(seg, offset, bytes)) return;
		const uint32_t linear = seg.baseLinearAddr + offset;
		if((linear & 0xFFF) <= 0x1000 - bytes && !state.pendingFault.pending)
		{
			if(auto *p = DataPagePointer(linear, mem, true))
			{
				StoreLE<bytes>(p, v);
				return;
			}
			if(state.pendingFault.pending) return;
		}
		StoreN<bytes>(mem, addressSize, seg, offset, v);
	}
	// r/m operand of 1, 2 or 4 bytes (register or memory; `form` when the handler knows which).
	template <unsigned int bytes, i486Exec::RMForm form = i486Exec::RM_EITHER>
	inline uint32_t ReadRM(const i486Instruction &inst, const i486Operand &op, MemoryMap &mem)
	{
		if(i486Exec::IsMemory<form>(op))
		{
			const auto &seg = OperandSegment(inst, op);
			return ReadMemory<bytes>(inst.addressSize, seg, EffectiveOffset(inst, op), mem);
		}
		return ReadRegister<bytes>(op.reg);
	}
	template <unsigned int bytes, i486Exec::RMForm form = i486Exec::RM_EITHER>
	inline void WriteRM(const i486Instruction &inst, const i486Operand &op, MemoryMap &mem, uint32_t v)
	{
		if(i486Exec::IsMemory<form>(op))
		{
			const auto &seg = OperandSegment(inst, op);
			WriteMemory<bytes>(inst.addressSize, seg, EffectiveOffset(inst, op), mem, v);
			return;
		}
		WriteRegister<bytes>(op.reg, v);
	}

	// General operand access of any type.
	OperandValue ReadOperand(MemoryMap &mem, const i486Instruction &inst, const i486Operand &op, unsigned int numBytes);
	void WriteOperand(MemoryMap &mem, const i486Instruction &inst, const i486Operand &op, const OperandValue &value);

	// ---- I/O ----
	// In VM86 mode: true when the TSS bitmap denies a port of the access and GP(0) was raised.
	bool CheckIOPermissionBitmap(unsigned int port, unsigned int numBytes, MemoryMap &mem, unsigned int numInstBytes);
	// Reads tell a linked debugger the value read; writes tell it before the port sees the value.
	unsigned int InputByte(InOut &io, unsigned int port)
	{
		const unsigned int v = io.ReadPortByte(port) & 0xFF;
		CodeMayHaveChanged();
		if(nullptr != debugger) NotifyDebuggerOfIORead(port, v, 1);
		return v;
	}
	unsigned int InputWord(InOut &io, unsigned int port)
	{
		const unsigned int v = io.ReadPortWord(port) & 0xFFFF;
		CodeMayHaveChanged();
		if(nullptr != debugger) NotifyDebuggerOfIORead(port, v, 2);
		return v;
	}
	unsigned int InputDword(InOut &io, unsigned int port)
	{
		const unsigned int v = io.ReadPortDword(port);
		CodeMayHaveChanged();
		if(nullptr != debugger) NotifyDebuggerOfIORead(port, v, 4);
		return v;
	}
	void OutputByte(InOut &io, unsigned int port, unsigned int v)
	{
		if(nullptr != debugger) NotifyDebuggerOfIOWrite(port, v & 0xFF, 1);
		io.WritePortByte(port, v & 0xFF);
		CodeMayHaveChanged();
	}
	void OutputWord(InOut &io, unsigned int port, unsigned int v)
	{
		if(nullptr != debugger) NotifyDebuggerOfIOWrite(port, v & 0xFFFF, 2);
		io.WritePortWord(port, v & 0xFFFF);
		CodeMayHaveChanged();
	}
	void OutputDword(InOut &io, unsigned int port, unsigned int v)
	{
		if(nullptr != debugger) NotifyDebuggerOfIOWrite(port, v, 4);
		io.WritePortDword(port, v);
		CodeMayHaveChanged();
	}

	// Loads a segment register for the current mode through the descriptor cache; SS also holds IRQs.
	void LoadSegmentRegister(unsigned int segNum, unsigned int selector, MemoryMap &mem);

	// ---- Instruction families: each returns the clock count, and clears advanceEIP when it sets EIP ----
	unsigned int ExecUndefined(ExecContext &ctx);
	unsigned int ExecArithmetic(ExecContext &ctx);
	unsigned int ExecShiftMulDiv(ExecContext &ctx);
	unsigned int ExecDataMove(ExecContext &ctx);
	unsigned int ExecStack(ExecContext &ctx);
	unsigned int ExecInterrupt(ExecContext &ctx);
	unsigned int ExecStringIO(ExecContext &ctx);
	unsigned int ExecSystem(ExecContext &ctx);
	unsigned int ExecFarTransfer(ExecContext &ctx);
	unsigned int ExecBitBCD(ExecContext &ctx);
	unsigned int FarCall(MemoryMap &mem, unsigned int opSize, unsigned int numBytes, uint32_t selector, uint32_t offset, unsigned int clocks);
	unsigned int FarJump(MemoryMap &mem, unsigned int opSize, unsigned int numBytes, uint32_t selector, uint32_t offset, unsigned int clocks);
	// Inner-privilege transfer: SS:ESP of `newCPL` from the TSS in TR, the old SS:ESP pushed on it.
	void SwitchToInnerStack(MemoryMap &mem, unsigned int newCPL, unsigned int pushSize);
	// Task switch halves (i486DXTask.cpp): the outgoing task into the TSS that TR describes, the incoming
	// task from the TSS that newTSS holds.  LoadIncomingTask returns false when the machine was stopped.
	void StoreOutgoingTask(MemoryMap &mem, unsigned int numBytes, uint32_t EFLAGS, uint32_t CSSelector);
	bool LoadIncomingTask(MemoryMap &mem, const LoadedSegment &newTSS, bool link, uint32_t oldTRSelector);
	// The TSS that a task gate names, loaded into a scratch segment.
	LoadedSegment LoadTaskGateTarget(MemoryMap &mem, uint32_t TSSSelector);
	// IRET with NT set: back to the task in the current TSS's back link.
	unsigned int IretToLinkedTask(ExecContext &ctx);

	// Ends a handler whose accesses recorded a fault: ESP back, no EIP advance, fault raised.
	inline bool FaultPending(ExecContext &ctx)
	{
		if(state.pendingFault.pending)
		{
			state.ESP() = ctx.startESP;
			ctx.advanceEIP = false;
			return true;
		}
		return false;
	}

	// Flags.
	inline void SetFlag(uint32_t bit, bool on)
	{
		if(on) state.EFLAGS |= bit;
		else state.EFLAGS &= ~bit;
	}
	inline bool GetFlag(uint32_t bit) const { return 0 != (state.EFLAGS & bit); }
	// Condition code cc (the low four bits of Jcc, SETcc): inline, so that a handler compiled for
	// one opcode tests its flags directly.
	inline bool Condition(unsigned int cc) const
	{
		const uint32_t f = state.EFLAGS;
		const bool CF = 0 != (f & EFLAGS_CARRY), ZF = 0 != (f & EFLAGS_ZERO), SF = 0 != (f & EFLAGS_SIGN);
		const bool OF = 0 != (f & EFLAGS_OVERFLOW), PF = 0 != (f & EFLAGS_PARITY);
		bool r;
		switch((cc >> 1) & 7)
		{
		case 0: r = OF; break;
		case 1: r = CF; break;
		case 2: r = ZF; break;
		case 3: r = CF || ZF; break;
		case 4: r = SF; break;
		case 5: r = PF; break;
		case 6: r = (SF != OF); break;
		default: r = ZF || (SF != OF); break;
		}
		return (0 != (cc & 1)) ? !r : r;
	}

protected:
	~i486DXFidelityLayer() = default;
};
