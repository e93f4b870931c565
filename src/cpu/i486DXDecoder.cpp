// The interpreter's decoder (code window or byte fetch), the never-faulting peek decoder, the
// disassembler's ModR/M decoding and the operand-kind table's accessors (the table itself is in
// i486DXDecoderCore.h).
#include <array>

#include "cpu/i486DXDecoderCore.h"
#include "cpu/i486DXDefaultFidelity.h"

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

struct PeekReader
{
	const i486DXCommon &cpu;
	const i486DXCommon::LoadedSegment &CS;
	MemoryMap &mem;
	uint32_t EIP;
	unsigned int codeAddressSize;
	unsigned int pos = 0;

	inline uint8_t Byte(void)
	{
		const uint8_t b = (uint8_t)cpu.PeekByte(codeAddressSize, CS, EIP + pos, mem);
		++pos;
		return b;
	}
	inline unsigned int Position(void) const { return pos; }
	inline bool TooLong(void) const { return i486Instruction::MAX_NUM_BYTES <= pos; }
	inline void MarkTooLong(void) {}
};
} // namespace

// The disassembler's ModR/M operand from bytes already fetched, decoded as the interpreter does.
unsigned int i486Operand::DecodeModRMBytes(unsigned int addressSize, unsigned int operandSize, const uint8_t bytes[])
{
	i486Instruction inst;
	inst.addressSize = (uint16_t)addressSize;
	inst.operandLen = 1;
	Clear();
	i486Decode::WindowReader rd{bytes, 1};
	i486Decode::DecodeModRM(inst, *this, rd, operandSize, bytes[0]);
	return rd.Position();
}

void i486DXCommon::BuildDecodeTables(void)
{
	(void)i486Decode::KindTable();
}

void i486DXCommon::PeekInstruction(PageWindow &window, i486Instruction &inst, const LoadedSegment &CS, uint32_t EIP, MemoryMap &mem, unsigned int defOperandSize, unsigned int defAddressSize) const
{
	// The window only tells the caller which page the instruction starts in; every byte is
	// peeked, so a page end, an absent page or a 16-bit offset wrap needs no special case.
	const uint32_t linear = CS.baseLinearAddr + (16 == defAddressSize ? (EIP & 0xFFFF) : EIP);
	if((linear & 0xFFFFF000) != window.linearBase)
	{
		uint32_t phys = linear;
		if(state.IsPagingEnabled() && !PeekTranslate(linear, mem, phys)) phys = 0;
		window.Clear();
		const auto page = mem.pages[phys >> 12]->GetDirectReadPage(phys);
		if(nullptr != page.pagePointer)
		{
			window.linearBase = linear & 0xFFFFF000;
			window.ptr = page.pagePointer;
		}
	}
	PeekReader rd{*this, CS, mem, EIP, defAddressSize};
	i486Decode::Decode(inst, rd, defOperandSize, defAddressSize);
}

i486Instruction i486DXCommon::PeekInstruction(MemoryMap &mem) const
{
	i486Instruction inst;
	PageWindow window;
	PeekInstruction(window, inst, state.CS(), state.EIP, mem, CodeOperandSize(), CodeAddressSize());
	return inst;
}

template <class FIDELITY>
void i486DXFidelityLayer<FIDELITY>::DecodeInstructionAt(i486Instruction &inst, MemoryMap &mem, unsigned int defOperandSize, unsigned int defAddressSize)
{
	const auto &cs = state.CS();
	// 16-bit code fetches with the low 16 bits of EIP (an instruction ending at FFFFh leaves 10000h).
	const uint32_t linear = cs.baseLinearAddr + (16 == defAddressSize ? (state.EIP & 0xFFFF) : state.EIP);
	if((linear & 0xFFFFF000) != state.codeWindow.linearBase)
	{
		uint32_t phys = linear;
		bool present = true;
		if(state.IsPagingEnabled()) present = TranslateChecked<false>(linear, mem, phys);
		state.codeWindow.Clear();
		EndFetchShortcut();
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
		if(const unsigned char *code = CodeWindowAtEIP(defAddressSize))
		{
			i486Decode::WindowReader wr{code};
			i486Decode::Decode(inst, wr, defOperandSize, defAddressSize);
			if(wr.tooLong) RecordFault(FAULT_GP, 0);
			return;
		}
		rd.ptr = state.codeWindow.ptr + (linear & 0xFFF);
		rd.avail = 0x1000 - (linear & 0xFFF);
		// 16-bit code wraps at offset FFFFh, and no byte past CS's limit may come from the page:
		// those come through the fetch, which checks the limit (GP(0) at this instruction).
		const uint32_t EIP = (16 == defAddressSize ? (state.EIP & 0xFFFF) : state.EIP);
		if(16 == defAddressSize && 0x10000 - EIP < rd.avail) rd.avail = 0x10000 - EIP;
		if(cs.limit < EIP) rd.avail = 0;
		else if((uint64_t)cs.limit - EIP + 1 < rd.avail) rd.avail = cs.limit - EIP + 1;
	}
	i486Decode::Decode(inst, rd, defOperandSize, defAddressSize);
	if(rd.tooLong)
	{
		// Longer than 15 bytes: the i486 refuses it with a general-protection fault.
		RecordFault(FAULT_GP, 0);
	}
}

template void i486DXFidelityLayer<i486DXDefaultFidelityOperation>::DecodeInstructionAt(i486Instruction &, MemoryMap &, unsigned int, unsigned int);
