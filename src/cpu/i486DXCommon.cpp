/*
 * Builds and resets the processor object, invalidates its two translation caches, and converts
 * between register numbers, names, sizes and decoded operands. Construction allocates the caches
 * and points the size selectors into the object's own state before it runs the reset, which
 * depends on both. Cached entries count only while their generation matches the current one, so
 * expiring a cache is one increment and a full wipe is kept for construction and counter wrap. The
 * register numbering of the header ties together the name table, the lookups and the operand
 * setters.
 */
#include "cpu/i486DXCommon.h"

#include <algorithm>
#include <cstring>

i486DXCommon::i486DXCommon(VMBase *vmPtr) : CPU(vmPtr)
{
	trackedCalls.clear();
	for(auto &s : state.sreg)
	{
		s.DPL = 0;
		s.attribute = 0;
	}
	state.TR.DPL = 0;
	state.TR.attribute = 0;
	state.pageTranslationCache.reset(new PageTranslationCacheEntry[PAGE_TRANSLATION_CACHE_SIZE]);
	// This array and the next come uninitialized from new; WipeDescriptorCache below gives them
	// their first values and must run before any lookup.
	state.descriptorCacheGen.reset(new uint32_t[DESCRIPTOR_CACHE_SIZE]);
	state.descriptorCachePtr.reset(new const unsigned char *[DESCRIPTOR_CACHE_SIZE]);
	WipePageTranslationCache();
	WipeDescriptorCache();
	ClearPageWindows();
	state.pendingFault.linearAddr = 0;
	state.fixedSize16 = 16;
	state.reg[REG_NULL] = 0;
	// Slot 0 is for real mode and slot 1 for protected mode, picked by bit 0 of CR0. The pointers
	// lead into this object, so the state must not be moved to another address.
	state.stackAddressSizePtr[0] = &state.fixedSize16;
	state.stackAddressSizePtr[1] = &state.SS().addressSize;
	state.codeOperandSizePtr[0] = &state.fixedSize16;
	state.codeOperandSizePtr[1] = &state.CS().operandSize;
	state.codeAddressSizePtr[0] = &state.fixedSize16;
	state.codeAddressSizePtr[1] = &state.CS().addressSize;
	BuildDecodeTables();
	// Needs the caches allocated above, since it expires both of them.
	i486DXCommon::ResetDevice();
	enableCallTracking = false;
	debugger = nullptr;

	// Everything defaults to DS first; the stack and base pointers are then redirected to SS, so
	// the loop has to come before them.
	for(auto &p : baseRegisterDefaultSegment) p = &state.DS();
	baseRegisterDefaultSegment[REG_ESP] = &state.SS();
	baseRegisterDefaultSegment[REG_EBP] = &state.SS();
	baseRegisterDefaultSegment[REG_SP] = &state.SS();
	baseRegisterDefaultSegment[REG_BP] = &state.SS();
	// Bytes that are not segment prefixes map to the slot one past the six real segment registers,
	// which stands for no override.
	for(auto &p : prefixToSegment) p = SEG_DEFAULT_SLOT;
	prefixToSegment[0x26] = REG_SEG_ES;
	prefixToSegment[0x2E] = REG_SEG_CS;
	prefixToSegment[0x36] = REG_SEG_SS;
	prefixToSegment[0x3E] = REG_SEG_DS;
	prefixToSegment[0x64] = REG_SEG_FS;
	prefixToSegment[0x65] = REG_SEG_GS;
	WipePageTranslationCache();
}

void i486DXCommon::ResetDevice(void)
{
	state.EIP = 0x0000FFF0;
	state.mode = MODE_REAL;
	// Bit 1 of EFLAGS is fixed at 1 on x86.
	state.EFLAGS = 0x00000002;

	auto &cs = state.CS();
	cs.value = 0xF000;
	// The base is not selector times 16 here: 0xFFFF0000 plus EIP 0xFFF0 puts the first fetch at
	// 0xFFFFFFF0, 16 bytes below the top of the address space.
	cs.baseLinearAddr = 0xFFFF0000;
	cs.lowerBound = 0;
	cs.lowerBoundFlag = 0;
	cs.limit = 0xFFFF;
	for(unsigned int s : {REG_SEG_DS, REG_SEG_SS, REG_SEG_ES, REG_SEG_FS, REG_SEG_GS})
	{
		auto &seg = state.sreg[s];
		seg.value = 0;
		seg.baseLinearAddr = 0;
		seg.operandSize = 16;
		seg.addressSize = 16;
		seg.DPL = 0;
		seg.lowerBound = 0;
		seg.lowerBoundFlag = 0;
		seg.limit = 0xFFFF;
	}
	state.GDTR.linearBaseAddr = 0;
	state.GDTR.limit = 0;
	state.IDTR.linearBaseAddr = 0;
	// Room for 256 real-mode vectors of 4 bytes, 0x400 bytes in all.
	state.IDTR.limit = 0x03FF;
	state.LDTR.linearBaseAddr = 0;
	state.LDTR.limit = 0;
	state.LDTR.selector = 0;
	state.TR.baseLinearAddr = 0;
	state.TR.lowerBound = 0;
	state.TR.lowerBoundFlag = 0;
	state.TR.limit = 0;
	state.TR.value = 0;
	state.reservedWord = 0;
	// Turns off protection and paging, and with bit 0 clear the default sizes come from the fixed
	// 16 whatever CS and SS hold.
	state.CR[0] = 0;
	state.CR[1] = 0;
	state.CR[2] = 0;
	state.DR[7] = 0;
	for(auto &t : state.TEST) t = 0;
	state.EAX() = 0;
	state.SetDX(0x0400);
	// Expired rather than wiped: a reset must stay cheap, since a guest in a shutdown storm
	// resets the CPU thousands of times a frame (wiping the translation cache writes 12 MB).
	ExpirePageTranslationCache();
	ExpireDescriptorCache();
	// Host pointers cached under the old translation must not survive a reset.
	ClearPageWindows();
	state.halt = false;
	state.holdIRQ = false;
	state.pendingFault.pending = false;
}

void i486DXCommon::CountSelfReset(void)
{
	// The test is for equality after the increment, so Abort is called once, at reset 1001, and
	// not again for later resets while the count keeps rising.
	if(MAX_SELF_RESETS_PER_FRAME + 1 == ++selfResetsThisFrame)
	{
		Abort("The CPU reset itself more than 1000 times in one frame (a reset loop).");
	}
}

// Fresh entries carry generation 0 and the current generation restarts at 1, so none of them
// matches.
void i486DXCommon::WipePageTranslationCache(void)
{
	std::fill_n(state.pageTranslationCache.get(), (size_t)PAGE_TRANSLATION_CACHE_SIZE, PageTranslationCacheEntry{});
	state.pageTranslationGeneration = 1;
}
void i486DXCommon::ExpirePageTranslationCache(void)
{
	++state.pageTranslationGeneration;
	// Wiping before the counter can wrap keeps a very old entry from matching a reused number.
	if(0xFFFFFFFF == state.pageTranslationGeneration) WipePageTranslationCache();
}
// Same scheme as the page cache, with generations and pointers in separate arrays; the zeroed
// generations cannot match the restarted 1.
void i486DXCommon::WipeDescriptorCache(void)
{
	state.descriptorCacheGeneration = 1;
	for(unsigned int i = 0; i < DESCRIPTOR_CACHE_SIZE; ++i)
	{
		state.descriptorCacheGen[i] = 0;
		state.descriptorCachePtr[i] = nullptr;
	}
}
void i486DXCommon::ExpireDescriptorCache(void)
{
	++state.descriptorCacheGeneration;
	if(0xFFFFFFFF == state.descriptorCacheGeneration) WipeDescriptorCache();
}

// Unhandled numbers give 0, which a caller cannot tell from a register that holds 0.
uint32_t i486DXCommon::RegisterValueByNumber(int reg) const
{
	if(REG_EAX <= reg && reg <= REG_EDI) return state.reg[reg];
	if(REG_AL <= reg && reg <= REG_BH) return state.GetReg8((unsigned int)(reg - REG_AL));
	// The 16-bit numbers run in the order of the 32-bit ones: REG_BX, 20, gives slot 20 - 17 + 1 =
	// 4, which is EBX.
	if(REG_AX <= reg && reg <= REG_DI) return state.reg[reg - REG_AX + 1] & 0xFFFF;
	if(REG_EIP == reg) return state.EIP;
	if(REG_EFLAGS == reg) return state.EFLAGS;
	if(REG_ES <= reg && reg <= REG_GS) return state.sreg[reg - REG_ES].value;
	return 0;
}

// Indexed by register number, so the order must follow the REG_ enumeration exactly.
static const char *const registerNames[i486DXCommon::REG_TOTAL_NUMBER_OF_REGISTERS] = {
    "(none)", "EAX", "ECX", "EDX", "EBX", "ESP", "EBP", "ESI", "EDI", "AL", "CL", "DL", "BL", "AH", "CH", "DH", "BH",
    "AX", "CX", "DX", "BX", "SP", "BP", "SI", "DI", "IP", "EIP", "EFLAGS", "ES", "CS", "SS", "DS", "FS", "GS",
};

const char *i486DXCommon::RegisterName(int reg)
{
	if(0 <= reg && reg < REG_TOTAL_NUMBER_OF_REGISTERS) return registerNames[reg];
	return "?";
}

const char *i486DXCommon::FaultTypeName(uint32_t type)
{
	// In the order of FaultType; a new fault type needs a name here and a higher bound below.
	static const char *const names[] = {"NONE", "GP", "ND", "UD", "SS", "PF"};
	return type < 6 ? names[type] : "?";
}

unsigned int RegisterSizeFromNumber(int reg)
{
	// The literals are the header's REG_ numbers: 1-8 are EAX to EDI, 26 is EIP and 27 EFLAGS.
	// Renumbering the enumeration would break these ranges without a compile error.
	if((1 <= reg && reg <= 8) || 26 == reg || 27 == reg) return 4;
	if(9 <= reg && reg <= 16) return 1;
	if((17 <= reg && reg <= 24) || (28 <= reg && reg <= 33)) return 2;
	return 0;
}

int RegisterNumberFromName(const char *name)
{
	if(nullptr == name) return 0;
	// Starts at 1 so that 0 can mean not found. The match is exact, so lower-case names fail.
	for(int i = 1; i < i486DXCommon::REG_TOTAL_NUMBER_OF_REGISTERS; ++i)
	{
		if(0 == std::strcmp(registerNames[i], name)) return i;
	}
	return 0;
}

void i486Operand::SetSegmentRegister(unsigned int modRM)
{
	operandType = OPER_SREG;
	// 28 is REG_ES. A ModRM byte of 0xD8 has 3 in its reg field and gives 31, REG_DS.
	reg = 28 + ((modRM >> 3) & 7);
}
// The reg field is added to the first enumerator, here and in the next two setters, so each
// group's operand types must be consecutive.
void i486Operand::SetControlRegister(unsigned int modRM) { operandType = (uint8_t)(OPER_CR0 + ((modRM >> 3) & 7)); }
void i486Operand::SetDebugRegister(unsigned int modRM) { operandType = (uint8_t)(OPER_DR0 + ((modRM >> 3) & 7)); }
void i486Operand::SetTestRegister(unsigned int modRM) { operandType = (uint8_t)(OPER_TEST0 + ((modRM >> 3) & 7)); }
// Returns the number of bytes used: offset first, then a 16-bit selector. With 16-bit operands, 34
// 12 00 F0 gives offset 0x1234 and segment 0xF000.
unsigned int i486Operand::SetFarPointer(unsigned int operandSize, const uint8_t bytes[])
{
	operandType = OPER_FARADDR;
	if(16 == operandSize)
	{
		offset = bytes[0] | (bytes[1] << 8);
		seg = bytes[2] | (bytes[3] << 8);
		offsetBits = 16;
		return 4;
	}
	// The casts keep the shift unsigned; a top byte of 0x80 or more would otherwise be shifted
	// into the sign bit of an int.
	offset = (int32_t)((uint32_t)bytes[0] | ((uint32_t)bytes[1] << 8) | ((uint32_t)bytes[2] << 16) | ((uint32_t)bytes[3] << 24));
	seg = bytes[4] | (bytes[5] << 8);
	offsetBits = 32;
	return 6;
}
// Depends on the order of the operand type enumeration, where both tests are ranges. Operands that
// are not registers give 0.
unsigned int i486Operand::RegisterByteSize(void) const
{
	if(OPER_CR0 <= operandType && operandType <= OPER_TEST7) return 4;
	if(OPER_REG32 <= operandType && operandType <= OPER_SREG) return RegisterSizeFromNumber(reg);
	return 0;
}
