// Descriptor lookup, segment loads and the descriptor-table register images.
#include "cpu/i486DXCommon.h"

// Turns selectors into loaded segments. ReadDescriptorUncached finds the eight descriptor bytes in
// the GDT or LDT, as a direct pointer where possible and as a copy otherwise; LookUpDescriptor
// puts a cache of such pointers in front of it. LoadProtectedModeDescriptor unpacks the bytes into
// the segment, while real and VM86 modes skip the tables and derive the base from the value. The
// cached and uncached selector loads differ only in which lookup they use, which lets the uncached
// one be const.
i486DXCommon::DescriptorLookup i486DXCommon::ReadDescriptorUncached(unsigned int selector, MemoryMap &mem) const
{
	DescriptorLookup result;
	// Selector bit 2 chooses the table. The low three bits are masked off below, which leaves the
	// index already multiplied by the descriptor size of 8.
	const uint32_t tableBase = (0 != (selector & 4)) ? state.LDTR.linearBaseAddr : state.GDTR.linearBaseAddr;
	const uint32_t linear = (selector & 0xFFF8) + tableBase;
	unsigned int phys = linear;
	bool present = true;
	if(state.IsPagingEnabled()) present = PeekTranslate(linear, mem, phys);
	if(!present) phys = 0;
	const uint32_t pageOfs = phys & 0xFFF;
	// Eight bytes starting at FF8h end exactly at the page end; from FF9h on a single page pointer
	// could not cover them.
	if(pageOfs <= 0xFF8)
	{
		auto page = mem.pages[phys >> 12]->GetDirectReadPage(phys);
		if(nullptr != page.pagePointer)
		{
			result.ptr = page.pagePointer + pageOfs;
			return result;
		}
	}
	// Not directly readable or across a page end: a copy, never cached.
	for(unsigned int i = 0; i < 8; ++i) result.buf[i] = (uint8_t)PeekLinearByte(mem, linear + i);
	result.ptr = nullptr;
	return result;
}

i486DXCommon::DescriptorLookup i486DXCommon::LookUpDescriptor(unsigned int selector, MemoryMap &mem)
{
	// Dropping the two privilege bits lets selectors that differ only in them share a slot, while
	// the table bit stays in the index. Selectors 08h and 0Bh both give 2, and 0Ch, in the LDT,
	// gives 3.
	const unsigned int index = (selector >> 2) & 0x3FFF;
	// The pointer stays usable only while the table base and the page mapping behind it are
	// unchanged; a raised descriptorCacheGeneration makes older slots miss.
	if(state.descriptorCacheGeneration <= state.descriptorCacheGen[index] && nullptr != state.descriptorCachePtr[index])
	{
		DescriptorLookup result;
		result.ptr = state.descriptorCachePtr[index];
		return result;
	}
	DescriptorLookup result = ReadDescriptorUncached(selector, mem);
	if(nullptr != result.ptr)
	{
		state.descriptorCacheGen[index] = state.descriptorCacheGeneration;
		state.descriptorCachePtr[index] = result.ptr;
	}
	return result;
}

// Fills the segment without testing presence, type or privilege. The return value is the upper
// descriptor dword, bytes 4 to 7, while the real and VM86 paths of the callers return FFFFFFFFh in
// its place.
uint32_t i486DXCommon::LoadProtectedModeDescriptor(LoadedSegment &seg, unsigned int selector, const uint8_t d[8])
{
	seg.baseLinearAddr = (uint32_t)d[2] | ((uint32_t)d[3] << 8) | ((uint32_t)d[4] << 16) | ((uint32_t)d[7] << 24);
	seg.value = (uint16_t)selector;
	seg.DPL = (d[5] >> 5) & 3;
	seg.attribute = (uint16_t)(d[5] | (d[6] << 8));
	const bool D = 0 != (d[6] & 0x40);
	seg.operandSize = seg.addressSize = (D ? 32 : 16);
	uint32_t scaled = ((uint32_t)(d[6] & 0x0F) << 16) | d[0] | ((uint32_t)d[1] << 8);
	// With the granularity bit the limit counts 4 KB units and the low 12 bits become ones: 0
	// gives FFFh and FFFFFh gives FFFFFFFFh.
	if(0 != (d[6] & 0x80)) scaled = (scaled << 12) | 0xFFF;
	if(seg.IsExpandDown())
	{
		// In an expand-down segment the descriptor's limit marks the lower end of the valid
		// offsets, and the D bit sets the upper end.
		seg.limit = D ? 0xFFFFFFFF : 0xFFFF;
		seg.lowerBound = scaled;
		seg.lowerBoundFlag = (seg.limit != scaled) ? 1 : 0;
	}
	else
	{
		seg.limit = scaled;
		seg.lowerBound = 0;
		seg.lowerBoundFlag = 0;
	}
	return (uint32_t)d[4] | ((uint32_t)d[5] << 8) | ((uint32_t)d[6] << 16) | ((uint32_t)d[7] << 24);
}

void i486DXCommon::LoadRealOrVM86Segment(LoadedSegment &seg, unsigned int value, unsigned int mode)
{
	seg.value = (uint16_t)value;
	// The base is the value times 16, so 1234h gives 12340h.
	seg.baseLinearAddr = (value & 0xFFFF) << 4;
	seg.operandSize = 16;
	seg.addressSize = 16;
	seg.lowerBound = 0;
	seg.lowerBoundFlag = 0;
	// A larger limit left by protected mode survives (the unreal mode software relies on).
	if(seg.limit < 0x10000) seg.limit = 0xFFFF;
	seg.DPL = (MODE_VM86 == mode) ? 3 : 0;
}

void i486DXCommon::LoadRealModeSegment(LoadedSegment &seg, unsigned int value)
{
	// Recognised by address, so seg must be the state's own SS and not a copy. Holding interrupts
	// for one instruction lets the program load SP before an interrupt can use the half-changed
	// stack.
	if(&seg == &state.SS()) state.holdIRQ = true;
	LoadRealOrVM86Segment(seg, value, MODE_REAL);
}

uint32_t i486DXCommon::LoadSegmentSelector(LoadedSegment &seg, unsigned int selector, MemoryMap &mem, unsigned int mode)
{
	if(MODE_PROTECTED != mode)
	{
		LoadRealOrVM86Segment(seg, selector, mode);
		return 0xFFFFFFFF;
	}
	auto desc = LookUpDescriptor(selector, mem);
	return LoadProtectedModeDescriptor(seg, selector, desc.Bytes());
}

uint32_t i486DXCommon::LoadSegmentSelectorUncached(LoadedSegment &seg, unsigned int selector, MemoryMap &mem, unsigned int mode) const
{
	if(MODE_PROTECTED != mode)
	{
		LoadRealOrVM86Segment(seg, selector, mode);
		return 0xFFFFFFFF;
	}
	auto desc = ReadDescriptorUncached(selector, mem);
	return LoadProtectedModeDescriptor(seg, selector, desc.Bytes());
}

void i486DXCommon::LoadTableRegisterImage(SystemAddressRegister &reg, unsigned int operandSize, const uint8_t image[6])
{
	reg.limit = (uint16_t)(image[0] | (image[1] << 8));
	reg.linearBaseAddr = (uint32_t)image[2] | ((uint32_t)image[3] << 8) | ((uint32_t)image[4] << 16);
	// A 16-bit operand size loads a 24-bit base. The assignment above has already cleared the top
	// byte, so nothing of the old base remains.
	if(16 != operandSize) reg.linearBaseAddr |= ((uint32_t)image[5] << 24);
}

void i486DXCommon::StoreTableRegisterImage(const SystemAddressRegister &reg, unsigned int operandSize, uint8_t image[6])
{
	image[0] = (uint8_t)reg.limit;
	image[1] = (uint8_t)(reg.limit >> 8);
	image[2] = (uint8_t)reg.linearBaseAddr;
	image[3] = (uint8_t)(reg.linearBaseAddr >> 8);
	image[4] = (uint8_t)(reg.linearBaseAddr >> 16);
	image[5] = (16 == operandSize) ? 0 : (uint8_t)(reg.linearBaseAddr >> 24);
}
