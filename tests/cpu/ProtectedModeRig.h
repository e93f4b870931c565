// Flat 32-bit protected mode on the CPU rig, for tests that build descriptors and gates by hand.
// GDT at 800h: 08h code and 10h data at DPL 0, 18h code and 20h data at DPL 3, 28h a 386 TSS at 3000h
// whose SS0:ESP0 are 10h:9000h.  IDT at 1000h with limit 7FFh.
#pragma once

#include <vector>

#include "cpu/CPURig.h"

namespace protected_mode_rig
{
inline void Put(CPURig &rig, uint32_t addr, std::vector<unsigned char> bytes)
{
	for(size_t i = 0; i < bytes.size(); ++i) rig.ram.bytes[addr + i] = bytes[i];
}
inline void Put32(CPURig &rig, uint32_t addr, uint32_t v) { rig.ram.StoreDword(addr, v); }
inline void Descriptor(CPURig &rig, unsigned int selector, uint32_t base, uint32_t limit, uint8_t access, uint8_t flags)
{
	const uint32_t a = 0x800 + (selector & ~7u);
	Put(rig, a, {(uint8_t)limit, (uint8_t)(limit >> 8), (uint8_t)base, (uint8_t)(base >> 8), (uint8_t)(base >> 16), access, (uint8_t)(flags | ((limit >> 16) & 0x0F)), (uint8_t)(base >> 24)});
}
inline void Gate(CPURig &rig, unsigned int vector, unsigned int selector, uint32_t offset, uint16_t attribute)
{
	const uint32_t a = 0x1000 + vector * 8;
	Put(rig, a, {(uint8_t)offset, (uint8_t)(offset >> 8), (uint8_t)selector, (uint8_t)(selector >> 8), (uint8_t)attribute, (uint8_t)(attribute >> 8), (uint8_t)(offset >> 16), (uint8_t)(offset >> 24)});
}

// Running at `CPL` (0 or 3) with ESP 8000h, EIP 20000h and TR holding the TSS at 28h.
inline void SetUpProtectedMode(CPURig &rig, unsigned int CPL = 3)
{
	auto &cpu = rig.cpu;
	auto &st = cpu.state;
	Descriptor(rig, 0x08, 0, 0xFFFFF, 0x9A, 0xC0);
	Descriptor(rig, 0x10, 0, 0xFFFFF, 0x92, 0xC0);
	Descriptor(rig, 0x18, 0, 0xFFFFF, 0xFA, 0xC0);
	Descriptor(rig, 0x20, 0, 0xFFFFF, 0xF2, 0xC0);
	Descriptor(rig, 0x28, 0x3000, 0x67, 0x89, 0x00);
	Put32(rig, 0x3004, 0x9000);
	Put32(rig, 0x3008, 0x10);
	st.GDTR.linearBaseAddr = 0x800;
	st.GDTR.limit = 0xFF;
	st.IDTR.linearBaseAddr = 0x1000;
	st.IDTR.limit = 0x7FF;
	st.CR[0] = 1;
	st.mode = i486DXCommon::MODE_PROTECTED;
	cpu.LoadSegmentSelector(st.TR, 0x28, rig.mem, i486DXCommon::MODE_PROTECTED);
	const unsigned int code = (0 == CPL) ? 0x08 : 0x1B, data = (0 == CPL) ? 0x10 : 0x23;
	cpu.LoadSegmentSelector(st.CS(), code, rig.mem, i486DXCommon::MODE_PROTECTED);
	for(auto s : {i486DXCommon::REG_SEG_SS, i486DXCommon::REG_SEG_DS, i486DXCommon::REG_SEG_ES})
	{
		cpu.LoadSegmentSelector(st.sreg[s], data, rig.mem, i486DXCommon::MODE_PROTECTED);
	}
	st.ESP() = 0x8000;
	st.EFLAGS = 0x202;
	st.EIP = 0x20000;
}
} // namespace protected_mode_rig
