// MakeGuestMemoryDump: hex-dump lines of a range of guest memory, read through the
// CPU without faults and without changing the guest.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class i486DXCommon;
class MemoryMap;

/* A guest address as the dump commands give it.  The segment word says how the
   offset is read: 00020000h linear, 00030000h physical, 0001rrrrh through a copy
   of segment register number rrrr (28-33 ES, CS, SS, DS, FS, GS; others DS),
   anything else a selector (low 16 bits) loaded for the CPU's current mode. */
struct GuestMemoryAddress
{
	enum : uint32_t
	{
		SEG_REGISTER = 0x00010000,
		SEG_LINEAR = 0x00020000,
		SEG_PHYSICAL = 0x00030000,
	};
	uint32_t segment = 0;
	uint32_t offset = 0;
};

/* One line per 16-byte line address from the offset rounded down to the last
   byte's line: [label ':'] address, 16 byte columns (blank outside the range),
   '|', 16 characters, and two more blanks in Shift-JIS mode.  A count of 0 gives
   no line; a range that would pass FFFFFFFFh ends there. */
std::vector<std::string> MakeGuestMemoryDump(const i486DXCommon &cpu, MemoryMap &mem, GuestMemoryAddress addr,
                                             uint32_t count, bool shiftJIS);

// The bytes of MakeGuestMemoryDump's lines with a line feed after each, without reading the range:
// every line of one dump is as long as its first.
uint64_t GuestMemoryDumpTextBytes(const i486DXCommon &cpu, MemoryMap &mem, GuestMemoryAddress addr, uint32_t count,
                                  bool shiftJIS);
