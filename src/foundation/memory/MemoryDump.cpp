/*
 * Formats guest memory as lines of sixteen hex bytes with a character column, and computes the
 * size of that text in advance. The upper half of the segment value selects linear, physical or
 * register-based addressing; other values are loaded as a selector. The segment is resolved once,
 * before the first line, and readByte then fetches each byte through it. Bytes outside the range
 * are padded with blanks, which keeps the lines equally long, and the size calculation depends on
 * that.
 */
#include "foundation/memory/MemoryDump.h"

#include <algorithm>

#include "cpu/i486DXCommon.h"
#include "foundation/memory/MemoryAccess.h"
#include "foundation/util/TextFormat.h"

std::vector<std::string> MakeGuestMemoryDump(const i486DXCommon &cpu, MemoryMap &mem, GuestMemoryAddress addr,
                                             uint32_t count, bool shiftJIS)
{
	std::vector<std::string> lines;
	if(0 == count)
	{
		return lines;
	}

	const uint32_t kind = addr.segment & 0xFFFF0000;
	std::string label;
	i486DXCommon::LoadedSegment seg;
	if(GuestMemoryAddress::SEG_REGISTER == kind)
	{
		const unsigned int regNum = addr.segment & 0xFFFF;
		const unsigned int nameNum = addr.segment & 0xFF;
		label = (nameNum < i486DXCommon::REG_TOTAL_NUMBER_OF_REGISTERS ? i486DXCommon::RegisterName((int)nameNum) : "????");
		if(i486DXCommon::REG_ES <= regNum && regNum <= i486DXCommon::REG_GS)
		{
			seg = cpu.state.sreg[regNum - i486DXCommon::REG_ES];
		}
		else
		{
			// A register outside ES to GS is taken as an offset holder and read through DS.
			seg = cpu.state.DS();
		}
		label += ":";
	}
	else if(GuestMemoryAddress::SEG_LINEAR != kind && GuestMemoryAddress::SEG_PHYSICAL != kind)
	{
		cpu.LoadSegmentSelectorUncached(seg, addr.segment, mem, cpu.state.mode);
		label = Hex16Text(addr.segment);
		label += ":";
	}

	auto readByte = [&](uint32_t a) -> unsigned int {
		if(GuestMemoryAddress::SEG_LINEAR == kind)
		{
			return cpu.PeekLinearByte(mem, a);
		}
		if(GuestMemoryAddress::SEG_PHYSICAL == kind)
		{
			return mem.pages[a >> 12]->FetchByte(a) & 0xFF;
		}
		return cpu.PeekByte(32, seg, a, mem);
	};

	// The range ends at FFFFFFFFh at the latest: the line address never wraps to 0.
	const uint64_t first = addr.offset;
	const uint64_t end = std::min<uint64_t>(first + count, 0x100000000ull);
	for(uint64_t line = first & ~15ull; line < end; line += 16)
	{
		std::string text = label + Hex32Text((uint32_t)line);
		std::string chars;
		for(uint64_t a = line; a < line + 16; ++a)
		{
			if(first <= a && a < end)
			{
				const unsigned int b = readByte((uint32_t)a);
				text += ' ';
				text += Hex8Text(b);
				// Control codes become blanks, as do bytes from 0x80 up unless Shift-JIS text is
				// wanted.
				chars.push_back((b < 0x20 || (0x80 <= b && !shiftJIS)) ? ' ' : (char)b);
			}
			else
			{
				text += "   ";
				chars.push_back(' ');
			}
		}
		text += '|';
		text += chars;
		if(shiftJIS)
		{
			text += "  ";
		}
		lines.push_back(text);
	}
	return lines;
}

uint64_t GuestMemoryDumpTextBytes(const i486DXCommon &cpu, MemoryMap &mem, GuestMemoryAddress addr, uint32_t count,
                                  bool shiftJIS)
{
	if(0 == count)
	{
		return 0;
	}
	// One byte is enough to measure a line, since padding fills the rest.
	const auto first = MakeGuestMemoryDump(cpu, mem, addr, 1, shiftJIS);
	const uint64_t start = addr.offset;
	const uint64_t end = std::min<uint64_t>(start + count, 0x100000000ull);
	// Counts the lines touched: offset 0x1005 with count 0x20 ends at 0x1025, giving 0x102 - 0x100
	// + 1 = 3.
	const uint64_t lines = ((end - 1) >> 4) - (start >> 4) + 1;
	// The added 1 allows for a line end, which the strings themselves do not contain.
	return lines * (first.front().size() + 1);
}
