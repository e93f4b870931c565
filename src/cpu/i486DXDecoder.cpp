// Operand-kind table, the interpreter's decoder (code window or byte fetch) and the
// never-faulting peek decoder.
#include <array>

#include "cpu/i486DXDecoderCore.h"
#include "cpu/i486DXDefaultFidelity.h"

namespace
{
constexpr std::array<uint8_t, 512> MakeKindTable(void)
{
	using namespace i486Decode;
	std::array<uint8_t, 512> k{};
	auto set = [&k](std::initializer_list<unsigned int> ops, uint8_t kind) {
		for(auto op : ops) k[op] = kind;
	};
	auto range = [&k](unsigned int first, unsigned int last, uint8_t kind) {
		for(unsigned int op = first; op <= last; ++op) k[op] = kind;
	};
	set({0x80, 0x82, 0xC0, 0xC6}, KIND_RM8_IMM8);
	set({0x83, 0xC1, 0x1BA}, KIND_RM_IMM8);
	set({0x00, 0x08, 0x10, 0x18, 0x20, 0x28, 0x30, 0x38, 0x84, 0x86, 0x88, 0xD0, 0xD2, 0xFE, 0x1B0, 0x1C0}, KIND_RM8);
	set({0x01, 0x09, 0x11, 0x19, 0x21, 0x29, 0x31, 0x39, 0x85, 0x87, 0x89, 0x8F, 0xD1, 0xD3, 0xFF, 0x1B1, 0x1C1}, KIND_RM);
	k[0x1A3] = 5;
	k[0x1BB] = 6;
	k[0x1AB] = 7;
	k[0x1B3] = 8;
	k[0x1A5] = 9;
	k[0x1AD] = 10;
	set({0x04, 0x0C, 0x14, 0x1C, 0x24, 0x2C, 0x34, 0x3C, 0x6A, 0xA8, 0xCD, 0xD4, 0xD5, 0xEB}, KIND_IMM8);
	range(0x70, 0x7F, KIND_IMM8);
	range(0xB0, 0xB7, KIND_IMM8);
	range(0xE0, 0xE7, KIND_IMM8);
	set({0x05, 0x0D, 0x15, 0x1D, 0x25, 0x2D, 0x35, 0x3D, 0x68, 0xA9, 0xE8, 0xE9}, KIND_IMM);
	range(0xB8, 0xBF, KIND_IMM);
	range(0x180, 0x18F, KIND_IMM);
	k[0x1BC] = 13;
	k[0x1BD] = 14;
	k[0x102] = 15;
	k[0x1AF] = 16;
	k[0x8D] = 17;
	k[0x103] = 18;
	set({0x03, 0x0B, 0x13, 0x1B, 0x23, 0x2B, 0x33, 0x3B, 0x62, 0x8B, 0xC4, 0xC5, 0x1B2, 0x1B4, 0x1B5}, KIND_RM_TO_R);
	set({0x02, 0x0A, 0x12, 0x1A, 0x22, 0x2A, 0x32, 0x3A, 0x8A, 0x1B6, 0x1BE}, KIND_RM8_TO_R);
	set({0x9A, 0xEA}, KIND_FARPTR);
	k[0x81] = KIND_RM_IMM_81;
	k[0xC7] = KIND_RM_IMM_C7;
	k[0xA0] = 24;
	k[0xA1] = 25;
	k[0xA2] = 26;
	k[0xA3] = 27;
	k[0x1BF] = KIND_R32_RM16_BF;
	k[0x1B7] = KIND_R32_RM16_B7;
	k[0xC2] = KIND_IMM16_C2;
	k[0xCA] = KIND_IMM16_CA;
	k[0x1A4] = KIND_SHLD_IMM;
	k[0x1AC] = KIND_SHRD_IMM;
	range(0x190, 0x19F, KIND_SETCC);
	k[0xF6] = KIND_F6;
	k[0xF7] = KIND_F7;
	k[0x63] = KIND_ARPL;
	k[0xC8] = KIND_ENTER;
	k[0xD8] = KIND_FPU_D8;
	k[0xD9] = KIND_FPU_D9;
	k[0xDA] = KIND_FPU_DA;
	k[0xDB] = KIND_FPU_DB;
	k[0xDC] = KIND_FPU_DC;
	k[0xDD] = KIND_FPU_DD;
	k[0xDE] = KIND_FPU_DE;
	k[0xDF] = KIND_FPU_DF;
	k[0x6B] = KIND_IMUL_IMM8;
	k[0x69] = KIND_IMUL_IMM;
	k[0x101] = KIND_0F01;
	k[0x8C] = KIND_MOV_FROM_SREG;
	k[0x8E] = KIND_MOV_TO_SREG;
	k[0x122] = KIND_MOV_TO_CR;
	k[0x123] = KIND_MOV_TO_DR;
	k[0x126] = KIND_MOV_TO_TR;
	k[0x120] = KIND_MOV_FROM_CR;
	k[0x121] = KIND_MOV_FROM_DR;
	k[0x124] = KIND_MOV_FROM_TR;
	k[0x100] = KIND_0F00;
	k[0x0F] = KIND_PREFIX_0F;
	k[0xF3] = KIND_PREFIX_REP;
	k[0xF2] = KIND_PREFIX_REPNE;
	k[0xF0] = KIND_PREFIX_LOCK;
	k[0x2E] = KIND_PREFIX_CS;
	k[0x36] = KIND_PREFIX_SS;
	k[0x3E] = KIND_PREFIX_DS;
	k[0x26] = KIND_PREFIX_ES;
	k[0x64] = KIND_PREFIX_FS;
	k[0x65] = KIND_PREFIX_GS;
	k[0x66] = KIND_PREFIX_OPSIZE;
	k[0x67] = KIND_PREFIX_ADDRSIZE;
	k[0x9B] = KIND_PREFIX_FWAIT;
	return k;
}
} // namespace

// Computed by the compiler: constant data shared by every CPU object, never written, so no first
// use can race another.
constexpr std::array<uint8_t, 512> kindTable = MakeKindTable();

const uint8_t *i486Decode::KindTable(void)
{
	return kindTable.data();
}

const uint8_t *i486DXCommon::OperandKindTable(void)
{
	return i486Decode::KindTable();
}

namespace
{
// Bytes from the host page while they last, then through the CPU's checked fetch.
template <class CPUCLASS>
struct CodeReader
{
	CPUCLASS &cpu;
	MemoryMap &mem;
	const unsigned char *ptr;
	unsigned int avail;
	uint32_t EIP;
	unsigned int codeAddressSize;
	unsigned int pos = 0;
	bool tooLong = false;

	I486_INLINE uint8_t Byte(void)
	{
		uint8_t b;
		if(pos < avail) b = ptr[pos];
		else b = (uint8_t)cpu.template FetchN<1>(codeAddressSize, cpu.state.CS(), EIP + pos, mem);
		++pos;
		return b;
	}
	inline unsigned int Position(void) const { return pos; }
	inline bool TooLong(void) const { return i486Instruction::MAX_NUM_BYTES <= pos; }
	inline void MarkTooLong(void) { tooLong = true; }
};

// Straight from the host page: used only when the page holds more bytes than any instruction,
// redundant prefixes included, can take (the prefix loop stops at 15 bytes).
struct WindowReader
{
	const unsigned char *ptr;
	unsigned int pos = 0;

	I486_INLINE uint8_t Byte(void) { return ptr[pos++]; }
	I486_INLINE unsigned int Position(void) const { return pos; }
	I486_INLINE bool TooLong(void) const { return i486Instruction::MAX_NUM_BYTES <= pos; }
	I486_INLINE void MarkTooLong(void) { tooLong = true; }
	bool tooLong = false;
};
constexpr unsigned int WINDOW_READER_MIN_BYTES = 32;

struct PeekReader
{
	const i486DXCommon &cpu;
	MemoryMap &mem;
	uint32_t EIP;
	unsigned int codeAddressSize;
	unsigned int pos = 0;

	inline uint8_t Byte(void)
	{
		const uint8_t b = (uint8_t)cpu.PeekByte(codeAddressSize, cpu.state.CS(), EIP + pos, mem);
		++pos;
		return b;
	}
	inline unsigned int Position(void) const { return pos; }
	inline bool TooLong(void) const { return i486Instruction::MAX_NUM_BYTES <= pos; }
	inline void MarkTooLong(void) {}
};
} // namespace

void i486DXCommon::BuildDecodeTables(void)
{
	(void)i486Decode::KindTable();
}

i486Instruction i486DXCommon::PeekInstruction(MemoryMap &mem) const
{
	i486Instruction inst;
	PeekReader rd{*this, mem, state.EIP, CodeAddressSize()};
	i486Decode::Decode(inst, rd, CodeOperandSize(), CodeAddressSize());
	return inst;
}

template <class FIDELITY>
void i486DXFidelityLayer<FIDELITY>::DecodeInstructionAt(i486Instruction &inst, MemoryMap &mem, unsigned int defOperandSize, unsigned int defAddressSize)
{
	const auto &cs = state.CS();
	uint32_t linear = cs.baseLinearAddr + state.EIP;
	if((linear & 0xFFFFF000) != state.codeWindow.linearBase)
	{
		linear = cs.baseLinearAddr + (16 == defAddressSize ? (state.EIP & 0xFFFF) : state.EIP);
		uint32_t phys = linear;
		bool present = true;
		if(state.IsPagingEnabled()) present = TranslateChecked<false>(linear, mem, phys);
		state.codeWindow.Clear();
		if(present)
		{
			auto page = mem.pages[phys >> 12]->GetDirectReadPage(phys);
			if(nullptr != page.pagePointer)
			{
				state.codeWindow.linearBase = linear & 0xFFFFF000;
				state.codeWindow.ptr = page.pagePointer;
			}
		}
	}
	CodeReader<i486DXFidelityLayer<FIDELITY>> rd{*this, mem, nullptr, 0, state.EIP, defAddressSize};
	if(nullptr != state.codeWindow.ptr && (linear & 0xFFFFF000) == state.codeWindow.linearBase)
	{
		const unsigned int pageLeft = 0x1000 - (linear & 0xFFF);
		if(WINDOW_READER_MIN_BYTES <= pageLeft && (32 == defAddressSize || WINDOW_READER_MIN_BYTES <= 0x10000 - (state.EIP & 0xFFFF)))
		{
			WindowReader wr{state.codeWindow.ptr + (linear & 0xFFF)};
			i486Decode::Decode(inst, wr, defOperandSize, defAddressSize);
			if(wr.tooLong) RecordFault(FAULT_GP, 0);
			return;
		}
		rd.ptr = state.codeWindow.ptr + (linear & 0xFFF);
		rd.avail = 0x1000 - (linear & 0xFFF);
		// 16-bit code wraps at offset FFFFh: bytes past it come through the fetch.
		if(16 == defAddressSize && 0x10000 - (state.EIP & 0xFFFF) < rd.avail) rd.avail = 0x10000 - (state.EIP & 0xFFFF);
	}
	i486Decode::Decode(inst, rd, defOperandSize, defAddressSize);
	if(rd.tooLong)
	{
		// Longer than 15 bytes: the i486 refuses it with a general-protection fault.
		RecordFault(FAULT_GP, 0);
	}
}

template void i486DXFidelityLayer<i486DXDefaultFidelityOperation>::DecodeInstructionAt(i486Instruction &, MemoryMap &, unsigned int, unsigned int);
