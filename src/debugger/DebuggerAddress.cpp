/*
 * Turns typed address text into a segment part and an offset, replaces symbolic segment parts by
 * live register values, and formats one instruction as a listing line. Parsing needs no CPU: a
 * register name or a missing segment is stored as a form code in the upper half of the segment
 * part. ResolveAddressSegment later exchanges those codes for the value the CPU holds at that
 * moment, and leaves the other forms as they are.
 */
#include "debugger/DebuggerAddress.h"

#include "debugger/DebugSymbolTable.h"
#include "foundation/util/TextFormat.h"
#include "foundation/util/TextUtil.h"

DebuggerAddress ParseAddressText(const std::string &text)
{
	DebuggerAddress addr;
	const auto colon = text.find(':');
	if(std::string::npos == colon)
	{
		addr.segment = DebuggerAddress::CURRENT_CS;
		addr.offset = ParseHexDigits(text.c_str());
		return addr;
	}
	addr.offset = ParseHexDigits(text.c_str() + colon + 1);
	std::string seg = text.substr(0, colon);
	ToUpperInPlace(seg);
	static const struct
	{
		const char *name;
		uint32_t segmentPart;
	} named[] = {
	    {"CS", DebuggerAddress::SEGMENT_REGISTER | (uint32_t)i486DXCommon::REG_CS}, {"SS", DebuggerAddress::SEGMENT_REGISTER | (uint32_t)i486DXCommon::REG_SS},
	    {"DS", DebuggerAddress::SEGMENT_REGISTER | (uint32_t)i486DXCommon::REG_DS}, {"ES", DebuggerAddress::SEGMENT_REGISTER | (uint32_t)i486DXCommon::REG_ES},
	    {"FS", DebuggerAddress::SEGMENT_REGISTER | (uint32_t)i486DXCommon::REG_FS}, {"GS", DebuggerAddress::SEGMENT_REGISTER | (uint32_t)i486DXCommon::REG_GS},
	    {"PHYS", DebuggerAddress::PHYSICAL}, {"P", DebuggerAddress::PHYSICAL}, {"LINE", DebuggerAddress::LINEAR}, {"L", DebuggerAddress::LINEAR},
	};
	bool found = false;
	for(const auto &n : named)
	{
		if(seg == n.name)
		{
			addr.segment = n.segmentPart;
			found = true;
			break;
		}
	}
	if(!found)
	{
		if(!seg.empty() && 'R' == seg[0]) addr.segment = DebuggerAddress::R_FORM | ParseHexDigits(text.c_str() + 1);
		else addr.segment = ParseHexDigits(text.c_str());
	}
	// "0110:*" first parses as segment 0110h, then becomes 0xFFFE0110: the upper half marks the
	// form and the low half keeps the selector.
	if(colon + 1 < text.size() && '*' == text[colon + 1]) addr.segment = DebuggerAddress::WHOLE_SELECTOR | (addr.segment & 0xFFFF);
	return addr;
}

uint64_t i486DXCommon::ResolveAddressSegment(uint64_t address) const
{
	auto addr = DebuggerAddress::FromPacked(address);
	// CURRENT_CS is compared as a whole value, while the register form is recognised by its upper
	// half alone, since its low half carries the register number.
	if(DebuggerAddress::CURRENT_CS == addr.segment) addr.segment = state.CS().value;
	else if(DebuggerAddress::SEGMENT_REGISTER == (addr.segment & 0xFFFF0000))
		addr.segment = RegisterValueByNumber((int)(addr.segment & 0xFFFF));
	return addr.Packed();
}

std::string MakeListingLine(const i486DXCommon &cpu, const i486Instruction &inst, const i486Operand &first, const i486Operand &second,
                            uint32_t EIP, i486DXCommon::LoadedSegment CS, MemoryMap &mem, const DebugSymbolTable &symbols,
                            const std::map<uint32_t, std::string> &ioPortNames)
{
	std::string line = Hex16Text(CS.value) + ":" + Hex32Text(EIP) + " ";
	for(unsigned int i = 0; i < inst.numBytes; ++i)
	{
		line += Hex8Text(cpu.PeekByte(CS.addressSize, CS, EIP + i, mem));
	}
	// Added before the padding, so that the bytes and the disassembly stay apart even when the
	// bytes already reach past column 40.
	line += " ";
	PadRightToWidth(line, 40);
	return line + inst.DisassemblyText(first, second, EIP, CS.value, symbols, ioPortNames);
}
