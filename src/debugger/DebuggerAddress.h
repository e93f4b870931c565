// Debugger addresses as text, and the one-line listing of a decoded instruction.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "cpu/i486DXCommon.h"

class DebugSymbolTable;

// Segment part and offset.  The segment part holds a selector or segment value, or a
// form code in its upper 16 bits.
struct DebuggerAddress
{
	enum : uint32_t
	{
		SEGMENT_REGISTER = 0x00010000, // low half: register number 28-33
		LINEAR = 0x00020000,
		PHYSICAL = 0x00030000,
		R_FORM = 0x00040000,
		WHOLE_SELECTOR = 0xFFFE0000,
		CURRENT_CS = 0xFFFF0000,
	};
	uint32_t segment = 0;
	uint32_t offset = 0;

	uint64_t Packed(void) const { return (uint64_t)segment | ((uint64_t)offset << 32); }
	static DebuggerAddress FromPacked(uint64_t v) { return DebuggerAddress{(uint32_t)v, (uint32_t)(v >> 32)}; }
	bool operator==(const DebuggerAddress &) const = default;
};

// "1234:5678", "cs:10", "phys:C0000", "L:1000", "R1234:0", "0110:*", or a bare offset (current CS).
DebuggerAddress ParseAddressText(const std::string &text);

// Address, instruction bytes and disassembly; the disassembly starts in column 40 when the
// bytes leave room for it.
std::string MakeListingLine(const i486DXCommon &cpu, const i486Instruction &inst, const i486Operand &first, const i486Operand &second,
                            uint32_t EIP, i486DXCommon::LoadedSegment CS, MemoryMap &mem, const DebugSymbolTable &symbols,
                            const std::map<uint32_t, std::string> &ioPortNames);
