// The i486DX CPU object: the architectural state, construction, reset, state records,
// the descriptor and page-translation caches, and the never-faulting guest memory access.
// Files: i486DXCommon.cpp (object, reset, registers), i486DXState.cpp (state record),
// i486DXPeek.cpp (never-faulting access), the instruction families beside them
// (see i486DXFidelityLayer.h).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "cpu/FloatingPointUnit.h"
#include "cpu/i486DXFlags.h"
#include "cpu/i486Instruction.h"
#include "foundation/device/Device.h"
#include "foundation/device/InOut.h"
#include "foundation/memory/MemoryAccess.h"
#include "foundation/util/RepeatedMessages.h"

class VMDebugger;

class CPU : public Device
{
public:
	explicit CPU(VMBase *vmPtr) : Device(vmPtr) {}

protected:
	~CPU() = default;
};

class i486DXCommon : public CPU, public i486Flags::EflagsBits
{
public:
	enum
	{
		REG_NULL = 0,
		REG_EAX = 1,
		REG_ECX,
		REG_EDX,
		REG_EBX,
		REG_ESP,
		REG_EBP,
		REG_ESI,
		REG_EDI,
		REG_AL = 9,
		REG_CL,
		REG_DL,
		REG_BL,
		REG_AH,
		REG_CH,
		REG_DH,
		REG_BH,
		REG_AX = 17,
		REG_CX,
		REG_DX,
		REG_BX,
		REG_SP,
		REG_BP,
		REG_SI,
		REG_DI,
		REG_IP = 25,
		REG_EIP = 26,
		REG_EFLAGS = 27,
		REG_ES = 28,
		REG_CS,
		REG_SS,
		REG_DS,
		REG_FS,
		REG_GS,
		REG_TOTAL_NUMBER_OF_REGISTERS = 34,
	};
	enum
	{
		REG_SEG_ES = 0,
		REG_SEG_CS = 1,
		REG_SEG_SS = 2,
		REG_SEG_DS = 3,
		REG_SEG_FS = 4,
		REG_SEG_GS = 5,
		NUM_SEGMENT_REGISTERS = 6,
		SEG_DEFAULT_SLOT = 6,
	};
	enum ExecutionModeKind : uint32_t
	{
		MODE_REAL = 0,
		MODE_VM86 = 1,
		MODE_PROTECTED = 2,
	};
	enum FaultType : uint32_t
	{
		FAULT_NONE = 0,
		FAULT_GP = 1,
		FAULT_ND = 2,
		FAULT_UD = 3,
		FAULT_SS = 4,
		FAULT_PF = 5,
	};
	enum : uint32_t
	{
		CR0_PROTECTION_ENABLE = 1,
		CR0_TASK_SWITCHED = 8,
		CR0_PAGING_ENABLED = 0x80000000,
	};
	enum
	{
		PAGE_TRANSLATION_CACHE_SIZE = 1 << 20,
		DESCRIPTOR_CACHE_SIZE = 16384,
	};

	// One segment register with its cached descriptor.
	struct LoadedSegment
	{
		uint32_t baseLinearAddr = 0;
		uint32_t operandSize = 16;
		uint32_t addressSize = 16;
		uint32_t lowerBound = 0;
		uint32_t limit = 0xFFFF;
		uint32_t lowerBoundFlag = 0;
		uint16_t DPL = 0;
		uint16_t attribute = 0;
		uint16_t value = 0; // selector or real-mode segment

		inline bool IsExpandDown(void) const { return 0x14 == (attribute & 0x1C) && 0 != (attribute & 0x10); }
	};
	struct SystemAddressRegister
	{
		uint32_t linearBaseAddr = 0;
		uint16_t limit = 0;
	};
	struct LocalDescriptorTableRegister : public SystemAddressRegister
	{
		uint16_t selector = 0;
	};
	struct PendingFault
	{
		bool pending = false;
		uint32_t errorCode = 0;
		uint32_t type = FAULT_NONE;
		uint32_t linearAddr = 0;
	};
	struct PageTranslationCacheEntry
	{
		uint32_t PDE = 0, PTE = 0, generation = 0;
	};
	// One 4 KB linear page served straight from host storage.
	struct PageWindow
	{
		uint32_t linearBase = 0xFFFFFFFF;
		unsigned char *ptr = nullptr;

		inline void Clear(void)
		{
			linearBase = 0xFFFFFFFF;
			ptr = nullptr;
		}
	};
	struct TrackedCall
	{
		uint16_t INTNum = 0xFFFF;
		uint16_t AX = 0xFFFF;
		uint32_t spare = 0xFFFFFFFF;
		uint32_t fromCS = 0, fromEIP = 0;
		uint32_t callOpCodeLength = 0;
		uint32_t procCS = 0, procEIP = 0;
		std::string str;
	};
	class FMTownsMouseBiosInterceptor
	{
	public:
		virtual void OnMouseBiosCall(void) = 0;

	protected:
		~FMTownsMouseBiosInterceptor() = default;
	};
	class INT21HInterceptor
	{
	public:
		virtual void OnDosFileName(unsigned int AX, const std::string &fName) = 0;

	protected:
		~INT21HInterceptor() = default;
	};
	using FloatingPointUnit = i486FloatingPointUnit;

	// The register block.
	class State
	{
	public:
		uint32_t reg[9] = {0}; // slot 0 always reads 0; 1-8 EAX..EDI
		uint32_t mode = MODE_REAL;
		uint32_t EIP = 0, EFLAGS = 2;
		LoadedSegment sreg[NUM_SEGMENT_REGISTERS];
		SystemAddressRegister GDTR, IDTR;
		LocalDescriptorTableRegister LDTR;
		LoadedSegment TR;
		uint32_t reservedWord = 0;
		uint32_t CR[4] = {0};
		uint32_t pageTranslationGeneration = 1;
		// 2^20 entries, one per linear page (held apart from the object to keep it small).
		std::unique_ptr<PageTranslationCacheEntry[]> pageTranslationCache;
		uint32_t descriptorCacheGeneration = 1;
		std::unique_ptr<uint32_t[]> descriptorCacheGen;
		std::unique_ptr<const unsigned char *[]> descriptorCachePtr;
		PageWindow codeWindow, dataWindow;
		// The page the data window held before its last refill: code that works between two pages
		// (stack and data, a string's source and destination) swaps the two instead of refilling.
		PageWindow previousDataWindow;
		uint32_t DR[8] = {0};
		uint32_t TEST[8] = {0};
		FloatingPointUnit fpuState;
		bool halt = false;
		bool holdIRQ = false;
		PendingFault pendingFault;
		uint32_t fixedSize16 = 16;
		const uint32_t *stackAddressSizePtr[2] = {nullptr, nullptr};
		const uint32_t *codeOperandSizePtr[2] = {nullptr, nullptr};
		const uint32_t *codeAddressSizePtr[2] = {nullptr, nullptr};

		inline uint32_t EAX(void) const { return reg[REG_EAX]; }
		inline uint32_t ECX(void) const { return reg[REG_ECX]; }
		inline uint32_t EDX(void) const { return reg[REG_EDX]; }
		inline uint32_t EBX(void) const { return reg[REG_EBX]; }
		inline uint32_t ESP(void) const { return reg[REG_ESP]; }
		inline uint32_t EBP(void) const { return reg[REG_EBP]; }
		inline uint32_t ESI(void) const { return reg[REG_ESI]; }
		inline uint32_t EDI(void) const { return reg[REG_EDI]; }
		inline uint32_t &EAX(void) { return reg[REG_EAX]; }
		inline uint32_t &ECX(void) { return reg[REG_ECX]; }
		inline uint32_t &EDX(void) { return reg[REG_EDX]; }
		inline uint32_t &EBX(void) { return reg[REG_EBX]; }
		inline uint32_t &ESP(void) { return reg[REG_ESP]; }
		inline uint32_t &EBP(void) { return reg[REG_EBP]; }
		inline uint32_t &ESI(void) { return reg[REG_ESI]; }
		inline uint32_t &EDI(void) { return reg[REG_EDI]; }

		inline uint32_t AX(void) const { return reg[REG_EAX] & 0xFFFF; }
		inline uint32_t CX(void) const { return reg[REG_ECX] & 0xFFFF; }
		inline uint32_t DX(void) const { return reg[REG_EDX] & 0xFFFF; }
		inline uint32_t BX(void) const { return reg[REG_EBX] & 0xFFFF; }
		inline uint32_t SP(void) const { return reg[REG_ESP] & 0xFFFF; }
		inline uint32_t BP(void) const { return reg[REG_EBP] & 0xFFFF; }
		inline uint32_t SI(void) const { return reg[REG_ESI] & 0xFFFF; }
		inline uint32_t DI(void) const { return reg[REG_EDI] & 0xFFFF; }
		inline uint32_t AL(void) const { return reg[REG_EAX] & 0xFF; }
		inline uint32_t CL(void) const { return reg[REG_ECX] & 0xFF; }
		inline uint32_t DL(void) const { return reg[REG_EDX] & 0xFF; }
		inline uint32_t BL(void) const { return reg[REG_EBX] & 0xFF; }
		inline uint32_t AH(void) const { return (reg[REG_EAX] >> 8) & 0xFF; }
		inline uint32_t CH(void) const { return (reg[REG_ECX] >> 8) & 0xFF; }
		inline uint32_t DH(void) const { return (reg[REG_EDX] >> 8) & 0xFF; }
		inline uint32_t BH(void) const { return (reg[REG_EBX] >> 8) & 0xFF; }

		// 16-bit register by slot 1-8 (write keeps the high half).
		inline void SetReg16(unsigned int slot, uint32_t v) { reg[slot] = (reg[slot] & 0xFFFF0000) | (v & 0xFFFF); }
		inline void SetAX(uint32_t v) { SetReg16(REG_EAX, v); }
		inline void SetCX(uint32_t v) { SetReg16(REG_ECX, v); }
		inline void SetDX(uint32_t v) { SetReg16(REG_EDX, v); }
		inline void SetBX(uint32_t v) { SetReg16(REG_EBX, v); }
		inline void SetSP(uint32_t v) { SetReg16(REG_ESP, v); }
		inline void SetBP(uint32_t v) { SetReg16(REG_EBP, v); }
		inline void SetSI(uint32_t v) { SetReg16(REG_ESI, v); }
		inline void SetDI(uint32_t v) { SetReg16(REG_EDI, v); }
		inline void SetAL(uint32_t v) { reg[REG_EAX] = (reg[REG_EAX] & 0xFFFFFF00) | (v & 0xFF); }
		inline void SetAH(uint32_t v) { reg[REG_EAX] = (reg[REG_EAX] & 0xFFFF00FF) | ((v & 0xFF) << 8); }

		// 8-bit register by number minus 9 (0-3 AL..BL, 4-7 AH..BH).
		inline uint32_t GetReg8(unsigned int idx) const { return (reg[1 + (idx & 3)] >> ((idx & 4) << 1)) & 0xFF; }
		inline void SetReg8(unsigned int idx, uint32_t v)
		{
			const unsigned int shift = (idx & 4) << 1;
			uint32_t &r = reg[1 + (idx & 3)];
			r = (r & ~(0xFFu << shift)) | ((v & 0xFF) << shift);
		}

		inline uint32_t IP(void) const { return EIP & 0xFFFF; }
		inline const LoadedSegment &ES(void) const { return sreg[REG_SEG_ES]; }
		inline const LoadedSegment &CS(void) const { return sreg[REG_SEG_CS]; }
		inline const LoadedSegment &SS(void) const { return sreg[REG_SEG_SS]; }
		inline const LoadedSegment &DS(void) const { return sreg[REG_SEG_DS]; }
		inline const LoadedSegment &FS(void) const { return sreg[REG_SEG_FS]; }
		inline const LoadedSegment &GS(void) const { return sreg[REG_SEG_GS]; }
		inline LoadedSegment &ES(void) { return sreg[REG_SEG_ES]; }
		inline LoadedSegment &CS(void) { return sreg[REG_SEG_CS]; }
		inline LoadedSegment &SS(void) { return sreg[REG_SEG_SS]; }
		inline LoadedSegment &DS(void) { return sreg[REG_SEG_DS]; }
		inline LoadedSegment &FS(void) { return sreg[REG_SEG_FS]; }
		inline LoadedSegment &GS(void) { return sreg[REG_SEG_GS]; }

		inline bool IsPagingEnabled(void) const { return 0 != (CR[0] & CR0_PAGING_ENABLED); }
		inline bool IsProtectedMode(void) const { return 0 != (CR[0] & CR0_PROTECTION_ENABLE); }
		inline unsigned int CPL(void) const { return sreg[REG_SEG_CS].DPL; }
		inline uint32_t GetCR(unsigned int num) const { return CR[num & 3]; }
	};

	uint32_t prefixToSegment[256] = {0};
	LoadedSegment *baseRegisterDefaultSegment[REG_TOTAL_NUMBER_OF_REGISTERS] = {nullptr};
	FMTownsMouseBiosInterceptor *mouseBiosInterceptor = nullptr;
	INT21HInterceptor *int21hInterceptor = nullptr;
	bool enableCallTracking = false;
	// The CPU's console lines (undefined instructions, shutdowns), counted per machine frame.
	RepeatedMessages messages;
	/* Resets the running program brought on itself (shutdowns, the reset ports) in the current
	   machine frame.  Past MAX_SELF_RESETS_PER_FRAME the machine is in a reset loop that nothing
	   inside it ends, and CountSelfReset stops it through the abort path. */
	enum
	{
		MAX_SELF_RESETS_PER_FRAME = 1000,
	};
	uint32_t selfResetsThisFrame = 0;
	void CountSelfReset(void);
	std::vector<TrackedCall> trackedCalls;
	VMDebugger *debugger = nullptr;
	State state;
	/* The run loop's way past the code-window checks: while CS, CR0 and the code window stay as
	   they were when it was made (only straight instructions run), every EIP with
	   EIP - firstEIP < count has its bytes at code + (EIP - firstEIP) and passes every check of
	   CodeWindowAtEIP.  Whatever may move the code by other means than the instructions the loop
	   runs straight through (the page windows emptied or refilled, an interrupt or fault
	   delivered) ends it: count 0. */
	struct FetchShortcut
	{
		uint32_t firstEIP = 0;
		uint32_t count = 0;
		const unsigned char *code = nullptr;
		// The default sizes the entries must have been decoded for, with the straight mark.
		uint32_t straightSizes = 0;
		/* Decoded entries whose bytes were found at the code since the code last may have changed
		   carry this number, and the loop takes them without comparing their bytes again.  A new
		   number for every shortcut and after every write that may reach the code other than through
		   a data window (a store outside the windows, an I/O access, whose device may write memory);
		   0, which no entry carries, while a data window holds the code's page, so that every
		   instruction is compared then. */
		uint64_t epoch = 0;
	};
	FetchShortcut fetchShortcut;
	uint64_t fetchEpochs = 0;
	inline void EndFetchShortcut(void) { fetchShortcut.count = 0; }
	inline void CodeMayHaveChanged(void)
	{
		if(0 != fetchShortcut.epoch) fetchShortcut.epoch = ++fetchEpochs;
	}
	// Whether two host page pointers share any byte (pages may not be aligned to one another).
	static inline bool PagesOverlap(const unsigned char *a, const unsigned char *b)
	{
		return nullptr != a && nullptr != b && (uintptr_t)a - (uintptr_t)b + 0xFFF < 0x1FFF;
	}

	explicit i486DXCommon(VMBase *vmPtr);

	// Device operations.
	const char *GetName(void) const override { return "486DX"; }
	void ResetDevice(void) override;
	uint32_t StateVersion(void) const override { return 3; }
	void SaveDeviceState(std::vector<unsigned char> &data, std::string stateFName) const override;
	bool LoadDeviceState(StateCursor &data, std::string stateFName, uint32_t version) override;

	// Memory and interrupt operations implemented by the fidelity layer.
	virtual unsigned int FetchByte(unsigned int addressSize, const LoadedSegment &seg, unsigned int offset, MemoryMap &mem) = 0;
	virtual unsigned int FetchWord(unsigned int addressSize, const LoadedSegment &seg, unsigned int offset, MemoryMap &mem) = 0;
	virtual unsigned int FetchDword(unsigned int addressSize, const LoadedSegment &seg, unsigned int offset, MemoryMap &mem) = 0;
	virtual void StoreByte(MemoryMap &mem, unsigned int addressSize, const LoadedSegment &seg, unsigned int offset, unsigned int data) = 0;
	virtual void StoreWord(MemoryMap &mem, unsigned int addressSize, const LoadedSegment &seg, unsigned int offset, unsigned int data) = 0;
	virtual void StoreDword(MemoryMap &mem, unsigned int addressSize, const LoadedSegment &seg, unsigned int offset, unsigned int data) = 0;
	// Fills seg for a selector as the current mode would, without touching the descriptor cache.
	virtual uint32_t LoadSegmentSelector(LoadedSegment &seg, unsigned int selector, MemoryMap &mem) = 0;
	virtual void DeliverInterrupt(unsigned int INTNum, MemoryMap &mem, unsigned int numInstBytesForReturn, unsigned int numInstBytesForCallStack, bool SWI) = 0;
	virtual void Push(MemoryMap &mem, unsigned int operandSize, uint32_t value) = 0;
	virtual unsigned int TranslateLinearForWrite(unsigned int linearAddr, MemoryMap &mem) = 0;
	virtual unsigned int TranslateLinearForRead(unsigned int linearAddr, MemoryMap &mem) = 0;

	// Mode, registers.
	inline ExecutionModeKind ExecutionMode(void) const
	{
		if(0 == (state.CR[0] & CR0_PROTECTION_ENABLE)) return MODE_REAL;
		return 0 != (state.EFLAGS & EFLAGS_VIRTUAL86) ? MODE_VM86 : MODE_PROTECTED;
	}
	inline bool IsInRealMode(void) const { return MODE_REAL == state.mode; }
	inline void OnEFLAGSWritten(uint32_t) {}
	void DetachDebugger(void) { debugger = nullptr; }
	// Links a debugger: its hooks run from then on, and the frame loop steps through them.
	void AttachDebugger(VMDebugger *d) { debugger = d; }
	uint32_t RegisterValueByNumber(int reg) const;
	static const char *RegisterName(int reg);
	static const char *FaultTypeName(uint32_t type);

	// Default operand, address and stack sizes: 16 in real mode whatever the segments hold.
	inline unsigned int CodeOperandSize(void) const { return *state.codeOperandSizePtr[state.CR[0] & 1]; }
	inline unsigned int CodeAddressSize(void) const { return *state.codeAddressSizePtr[state.CR[0] & 1]; }
	inline unsigned int StackAddressSize(void) const { return *state.stackAddressSizePtr[state.CR[0] & 1]; }

	// Arithmetic routines: the result goes back into the cell, the flags into EFLAGS.
#define I486_ALU_ROUTINES(NAME, OP)                                                                   \
	inline void NAME##Byte(uint32_t &cell, uint32_t src) { i486Flags::ALU<8>(OP, state.EFLAGS, cell, src); }   \
	inline void NAME##Word(uint32_t &cell, uint32_t src) { i486Flags::ALU<16>(OP, state.EFLAGS, cell, src); }  \
	inline void NAME##Dword(uint32_t &cell, uint32_t src) { i486Flags::ALU<32>(OP, state.EFLAGS, cell, src); }
	I486_ALU_ROUTINES(Add, i486Flags::ALU_ADD)
	I486_ALU_ROUTINES(Or, i486Flags::ALU_OR)
	I486_ALU_ROUTINES(Adc, i486Flags::ALU_ADC)
	I486_ALU_ROUTINES(Sbb, i486Flags::ALU_SBB)
	I486_ALU_ROUTINES(And, i486Flags::ALU_AND)
	I486_ALU_ROUTINES(Sub, i486Flags::ALU_SUB)
	I486_ALU_ROUTINES(Xor, i486Flags::ALU_XOR)
#undef I486_ALU_ROUTINES
	inline void IncByte(uint32_t &cell) { i486Flags::Inc<8>(state.EFLAGS, cell); }
	inline void IncWord(uint32_t &cell) { i486Flags::Inc<16>(state.EFLAGS, cell); }
	inline void IncDword(uint32_t &cell) { i486Flags::Inc<32>(state.EFLAGS, cell); }
	inline void DecByte(uint32_t &cell) { i486Flags::Dec<8>(state.EFLAGS, cell); }
	inline void DecWord(uint32_t &cell) { i486Flags::Dec<16>(state.EFLAGS, cell); }
	inline void DecDword(uint32_t &cell) { i486Flags::Dec<32>(state.EFLAGS, cell); }
	inline void SubByWidth(unsigned int width, uint32_t &cell, uint32_t src)
	{
		if(8 == width) SubByte(cell, src);
		else if(16 == width) SubWord(cell, src);
		else SubDword(cell, src);
	}

	// State record.
	void AppendRegisterState(std::vector<unsigned char> &data) const;
	bool TakeRegisterState(StateCursor &data, uint32_t version);
	static void TakeLoadedSegment(LoadedSegment &seg, StateCursor &data, uint32_t version);

	// Caches.
	void WipePageTranslationCache(void);
	void ExpirePageTranslationCache(void);
	void WipeDescriptorCache(void);
	void ExpireDescriptorCache(void);
	// Empties the code and data windows (host pointers into pages that may have changed).
	inline void ClearPageWindows(void)
	{
		EndFetchShortcut();
		state.codeWindow.Clear();
		state.dataWindow.Clear();
		state.previousDataWindow.Clear();
	}

	// Descriptor tables and segment loads.
	struct DescriptorLookup
	{
		uint8_t buf[8] = {0};
		const uint8_t *ptr = nullptr; // into guest memory, or null when the bytes are in buf

		inline const uint8_t *Bytes(void) const { return nullptr != ptr ? ptr : buf; }
	};
	DescriptorLookup LookUpDescriptor(unsigned int selector, MemoryMap &mem);
	DescriptorLookup ReadDescriptorUncached(unsigned int selector, MemoryMap &mem) const;
	uint32_t LoadSegmentSelector(LoadedSegment &seg, unsigned int selector, MemoryMap &mem, unsigned int mode);
	uint32_t LoadSegmentSelectorUncached(LoadedSegment &seg, unsigned int selector, MemoryMap &mem, unsigned int mode) const;
	static uint32_t LoadProtectedModeDescriptor(LoadedSegment &seg, unsigned int selector, const uint8_t desc[8]);
	static void LoadRealOrVM86Segment(LoadedSegment &seg, unsigned int value, unsigned int mode);
	void LoadRealModeSegment(LoadedSegment &seg, unsigned int value);
	static void LoadTableRegisterImage(SystemAddressRegister &reg, unsigned int operandSize, const uint8_t image[6]);
	static void StoreTableRegisterImage(const SystemAddressRegister &reg, unsigned int operandSize, uint8_t image[6]);

	// Never-faulting guest memory access.
	unsigned int PeekLinearByte(MemoryMap &mem, unsigned int linearAddr) const;
	unsigned int PeekByte(unsigned int addressSize, const LoadedSegment &seg, unsigned int offset, MemoryMap &mem) const;
	unsigned int PeekWord(unsigned int addressSize, const LoadedSegment &seg, unsigned int offset, MemoryMap &mem) const;
	unsigned int PeekDword(unsigned int addressSize, const LoadedSegment &seg, unsigned int offset, MemoryMap &mem) const;
	void PokeByte(MemoryMap &mem, unsigned int addressSize, const LoadedSegment &seg, unsigned int offset, unsigned int data) const;
	void PokeWord(MemoryMap &mem, unsigned int addressSize, const LoadedSegment &seg, unsigned int offset, unsigned int data) const;
	void PokeDword(MemoryMap &mem, unsigned int addressSize, const LoadedSegment &seg, unsigned int offset, unsigned int data) const;
	std::string PeekCString(unsigned int addressSize, const LoadedSegment &seg, unsigned int offset, MemoryMap &mem) const;
	std::string PeekDollarString(unsigned int addressSize, const LoadedSegment &seg, unsigned int offset, MemoryMap &mem) const;
	// Decodes the instruction at CS:EIP without faults and without touching the caches.  The
	// window is the caller's: it is refilled with the page the instruction starts in.
	void PeekInstruction(PageWindow &window, i486Instruction &inst, const LoadedSegment &CS, uint32_t EIP, MemoryMap &mem, unsigned int defOperandSize, unsigned int defAddressSize) const;
	// The instruction at the CPU's own CS:EIP with its current default sizes.
	i486Instruction PeekInstruction(MemoryMap &mem) const;
	// A debugger address (segment part in the low half, offset in the high half) with
	// the current-CS form and the segment-register forms replaced by their selectors
	// (src/debugger/DebuggerAddress.cpp).
	uint64_t ResolveAddressSegment(uint64_t address) const;

	// The registers, segments, control registers and flags as text lines, and their print (also
	// to the debugger's log while a debugger is linked).
	std::vector<std::string> RegisterDumpLines(void) const;
	void PrintRegisterDump(void) const;

	// The debugger's I/O hooks, reached through the link; kept out of line so that IN and OUT
	// carry one test of the link and no debugger code.
	void NotifyDebuggerOfIORead(unsigned int port, unsigned int value, unsigned int size);
	void NotifyDebuggerOfIOWrite(unsigned int port, unsigned int value, unsigned int size);

	// Decode tables shared by every CPU object, filled once (thread-safe).
	static void BuildDecodeTables(void);
	static const uint8_t *OperandKindTable(void);

protected:
	~i486DXCommon() = default;

	// Translation without a fault and without filling the cache; false for an absent page.
	bool PeekTranslate(unsigned int linearAddr, MemoryMap &mem, unsigned int &physAddr) const;
	unsigned int PeekWidth(unsigned int width, unsigned int addressSize, const LoadedSegment &seg, unsigned int offset, MemoryMap &mem) const;
	void PokeWidth(unsigned int width, MemoryMap &mem, unsigned int addressSize, const LoadedSegment &seg, unsigned int offset, unsigned int data) const;
};
