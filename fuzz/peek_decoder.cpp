// The peek decoder, the disassembler and the listing line take any bytes at CS:EIP: they never
// fault and never read outside guest memory, at a page end, across the 16-bit offset wrap,
// over an absent page or through a run of prefixes.
#include <cstddef>
#include <cstdint>

#include "../tests/cpu/CPURig.h"
#include "debugger/DebugSymbolTable.h"
#include "debugger/DebuggerAddress.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	static CPURig rig;
	static const DebugSymbolTable symbols;
	static const std::map<uint32_t, std::string> ports{{0x20, "PORT20"}};
	if(size < 1) return 0;
	const uint8_t control = data[0];
	++data;
	--size;
	if(32 < size) size = 32;

	auto &st = rig.cpu.state;
	const unsigned int codeSize = (control & 1) ? 32 : 16;
	// Code at a page end, at the 16-bit wrap or mid-page; with bit 2 paging on and every page absent.
	const uint32_t EIP = (control & 2) ? (16 == codeSize ? 0xFFF0u : 0x1FF0u) + ((control >> 4) & 0xF) : 0x100;
	i486DXCommon::LoadedSegment cs;
	cs.baseLinearAddr = 0x40000;
	cs.addressSize = cs.operandSize = codeSize;
	st.CR[3] = 0x80000;
	st.CR[0] = (control & 4) ? 0x80000001 : 0;
	for(size_t i = 0; i < size; ++i)
	{
		const uint32_t offset = (16 == codeSize ? ((EIP + i) & 0xFFFF) : EIP + (uint32_t)i);
		const uint32_t linear = cs.baseLinearAddr + offset;
		rig.ram.bytes[(control & 4) ? (linear & 0xFFF) : linear] = data[i];
	}
	i486DXCommon::PageWindow window;
	i486Instruction inst{};
	rig.cpu.PeekInstruction(window, inst, cs, EIP, rig.mem, (control & 8) ? 48 - codeSize : codeSize, codeSize);
	// Prefixes stop at 15 bytes; what follows them (opcode, ModR/M, SIB, displacement, immediate)
	// may pass that, as on the processor, which then refuses the instruction.
	if(i486Instruction::MAX_NUM_BYTES + 12 < inst.numBytes) __builtin_trap();
	const std::string line = MakeListingLine(rig.cpu, inst, inst.op1, inst.op2, EIP, cs, rig.mem, symbols, ports);
	if(line.size() < 14) __builtin_trap();
	return 0;
}
