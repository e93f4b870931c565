// Never-faulting guest memory access: translates as an instruction would, but checks no limit,
// records no fault, fills no cache and uses no page window.
#include "cpu/i486DXCommon.h"

// Reads and writes guest memory through a segment and the page tables while leaving the CPU state
// as it is. The Peek and Poke calls for a byte, word or dword go through PeekWidth and PokeWidth,
// which add the segment base, translate the linear address when paging is on and hand the physical
// address to the memory object of that page. PeekTranslate uses a current cache entry if there is
// one and otherwise walks the directory and table itself. When it returns false it has not written
// physAddr, so its callers supply their own fallback. The string readers work byte by byte on top
// of PeekByte.
bool i486DXCommon::PeekTranslate(unsigned int linearAddr, MemoryMap &mem, unsigned int &physAddr) const
{
	const auto &e = state.pageTranslationCache[linearAddr >> 12];
	// An entry is current while its generation has not fallen behind the state's, so raising
	// pageTranslationGeneration retires older entries without clearing them.
	if(state.pageTranslationGeneration <= e.generation)
	{
		physAddr = (e.PTE & 0xFFFFF000) | (linearAddr & 0xFFF);
		return true;
	}
	const uint32_t pdeAddr = (state.CR[3] & 0xFFFFF000) + ((linearAddr >> 22) << 2);
	const uint32_t PDE = mem.pages[pdeAddr >> 12]->FetchDword(pdeAddr);
	if(0 == (PDE & 1)) return false;
	// Shifting by 10 instead of 12 leaves the table index already multiplied by the entry size of
	// 4. For linear 00403025h the directory offset is 4, the table offset 00Ch and the byte offset
	// 025h.
	const uint32_t pteAddr = (PDE & 0xFFFFF000) | ((linearAddr >> 10) & 0xFFC);
	const uint32_t PTE = mem.pages[pteAddr >> 12]->FetchDword(pteAddr);
	if(0 == (PTE & 1)) return false;
	physAddr = (PTE & 0xFFFFF000) | (linearAddr & 0xFFF);
	return true;
}

unsigned int i486DXCommon::PeekLinearByte(MemoryMap &mem, unsigned int linearAddr) const
{
	unsigned int phys = linearAddr;
	if(state.IsPagingEnabled() && !PeekTranslate(linearAddr, mem, phys)) phys = linearAddr & 0xFFF;
	return mem.pages[phys >> 12]->FetchByte(phys) & 0xFF;
}

unsigned int i486DXCommon::PeekWidth(unsigned int width, unsigned int addressSize, const LoadedSegment &seg, unsigned int offset, MemoryMap &mem) const
{
	if(16 == addressSize) offset &= 0xFFFF;
	const uint32_t linear = seg.baseLinearAddr + offset;
	unsigned int phys = linear;
	if(state.IsPagingEnabled())
	{
		const uint32_t pageOfs = linear & 0xFFF;
		if((2 == width && 0xFFD <= pageOfs) || (4 == width && 0xFF9 <= pageOfs))
		{
			unsigned int v = 0;
			// Bytes are translated one at a time because neighbouring linear pages may map to
			// unrelated physical pages. The recursive call masks the offset again, so with 16-bit
			// addresses the byte after FFFFh comes from offset 0. Byte i lands at bit 8*i, which
			// gives little-endian order.
			for(unsigned int i = 0; i < width; ++i) v |= PeekWidth(1, addressSize, seg, offset + i, mem) << (8 * i);
			return v;
		}
		// An absent page reads the bottom page of physical memory.
		if(!PeekTranslate(linear, mem, phys)) phys = linear & 0xFFF;
	}
	auto *a = mem.pages[phys >> 12];
	switch(width)
	{
	case 1: return a->FetchByte(phys) & 0xFF;
	case 2: return a->FetchWord(phys) & 0xFFFF;
	default: return a->FetchDword(phys);
	}
}

void i486DXCommon::PokeWidth(unsigned int width, MemoryMap &mem, unsigned int addressSize, const LoadedSegment &seg, unsigned int offset, unsigned int data) const
{
	if(16 == addressSize) offset &= 0xFFFF;
	const uint32_t linear = seg.baseLinearAddr + offset;
	unsigned int phys = linear;
	if(state.IsPagingEnabled())
	{
		const uint32_t pageOfs = linear & 0xFFF;
		// A dword at FFCh still fits in the page; at FFDh its last byte is at 1000h, in the next
		// one.
		if((2 == width && 0xFFF == pageOfs) || (4 == width && 0xFFD <= pageOfs))
		{
			for(unsigned int i = 0; i < width; ++i) PokeWidth(1, mem, addressSize, seg, offset + i, (data >> (8 * i)) & 0xFF);
			return;
		}
		// A write to an absent page is dropped, where a peek would fall back to the bottom page.
		// In a split write the bytes that fall on a present page are still stored.
		if(!PeekTranslate(linear, mem, phys)) return;
	}
	auto *a = mem.pages[phys >> 12];
	switch(width)
	{
	case 1: a->StoreByte(phys, (unsigned char)data); break;
	case 2: a->StoreWord(phys, data & 0xFFFF); break;
	default: a->StoreDword(phys, data); break;
	}
}

unsigned int i486DXCommon::PeekByte(unsigned int addressSize, const LoadedSegment &seg, unsigned int offset, MemoryMap &mem) const
{
	return PeekWidth(1, addressSize, seg, offset, mem);
}
unsigned int i486DXCommon::PeekWord(unsigned int addressSize, const LoadedSegment &seg, unsigned int offset, MemoryMap &mem) const
{
	return PeekWidth(2, addressSize, seg, offset, mem);
}
unsigned int i486DXCommon::PeekDword(unsigned int addressSize, const LoadedSegment &seg, unsigned int offset, MemoryMap &mem) const
{
	return PeekWidth(4, addressSize, seg, offset, mem);
}
void i486DXCommon::PokeByte(MemoryMap &mem, unsigned int addressSize, const LoadedSegment &seg, unsigned int offset, unsigned int data) const
{
	PokeWidth(1, mem, addressSize, seg, offset, data);
}
void i486DXCommon::PokeWord(MemoryMap &mem, unsigned int addressSize, const LoadedSegment &seg, unsigned int offset, unsigned int data) const
{
	PokeWidth(2, mem, addressSize, seg, offset, data);
}
void i486DXCommon::PokeDword(MemoryMap &mem, unsigned int addressSize, const LoadedSegment &seg, unsigned int offset, unsigned int data) const
{
	PokeWidth(4, mem, addressSize, seg, offset, data);
}

std::string i486DXCommon::PeekCString(unsigned int addressSize, const LoadedSegment &seg, unsigned int offset, MemoryMap &mem) const
{
	std::string str;
	// The cap bounds the read when no terminator turns up; the result then holds 255 characters.
	for(unsigned int i = 0; i < 255; ++i)
	{
		const auto c = PeekByte(addressSize, seg, offset + i, mem);
		if(0 == c) break;
		str.push_back((char)c);
	}
	return str;
}

std::string i486DXCommon::PeekDollarString(unsigned int addressSize, const LoadedSegment &seg, unsigned int offset, MemoryMap &mem) const
{
	std::string str;
	for(unsigned int i = 0; i < 255; ++i)
	{
		const auto c = PeekByte(addressSize, seg, offset + i, mem);
		// Zero bytes do not end this string and are kept in the result; the '$' is left out.
		if('$' == c) break;
		str.push_back((char)c);
	}
	return str;
}
