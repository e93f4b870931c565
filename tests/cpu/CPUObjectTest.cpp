// The CPU object: reset, the state record, segment loads and the descriptor cache, paging and
// page faults, never-faulting access, and the page windows.
#include <gtest/gtest.h>

#include <thread>

#include "cpu/CPURig.h"

namespace
{
using Seg = i486DXCommon::LoadedSegment;

// Writes an 8-byte descriptor into RAM.
void PutDescriptor(CPURig &rig, uint32_t addr, uint32_t base, uint32_t limit, uint8_t access, uint8_t flags)
{
	auto *p = rig.ram.bytes.data() + addr;
	p[0] = (uint8_t)limit;
	p[1] = (uint8_t)(limit >> 8);
	p[2] = (uint8_t)base;
	p[3] = (uint8_t)(base >> 8);
	p[4] = (uint8_t)(base >> 16);
	p[5] = access;
	p[6] = (uint8_t)((flags & 0xF0) | ((limit >> 16) & 0x0F));
	p[7] = (uint8_t)(base >> 24);
}

void Put32(CPURig &rig, uint32_t addr, uint32_t v)
{
	for(unsigned int i = 0; i < 4; ++i) rig.ram.bytes[addr + i] = (uint8_t)(v >> (8 * i));
}

// Paging on with the directory at 1000h and one table at 2000h covering linear 0-3FFFFFh,
// identity-mapped except where a test changes an entry.
void EnablePaging(CPURig &rig)
{
	Put32(rig, 0x1000, 0x2000 | 1);
	for(uint32_t page = 0; page < 1024; ++page) Put32(rig, 0x2000 + page * 4, (page << 12) | 1);
	rig.cpu.SetCR(3, 0x1000, rig.mem);
	rig.cpu.SetCR(0, rig.cpu.state.CR[0] | i486DXCommon::CR0_PAGING_ENABLED);
}
} // namespace

TEST(CPUObject, PowerOnStateAndReset)
{
	CPURig rig;
	auto &st = rig.cpu.state;
	EXPECT_STREQ("486DX", rig.cpu.GetName());
	EXPECT_EQ(3u, rig.cpu.StateVersion());
	EXPECT_EQ(0xF000, st.CS().value);
	EXPECT_EQ(0xFFFF0000u, st.CS().baseLinearAddr);
	EXPECT_EQ(0xFFF0u, st.EIP);
	EXPECT_EQ(2u, st.EFLAGS);
	EXPECT_EQ(0x0400u, st.DX());
	EXPECT_EQ(0x03FF, st.IDTR.limit);
	EXPECT_EQ(i486DXCommon::MODE_REAL, st.mode);
	EXPECT_FALSE(st.fpuState.enabled);
	EXPECT_EQ(nullptr, rig.cpu.debugger);

	// A reset keeps ECX..EDI, the high half of EDX and CR3, and clears CR0.
	st.ECX() = 0x11111111;
	st.EBX() = 0x22222222;
	st.ESP() = 0x33333333;
	st.EBP() = 0x44444444;
	st.ESI() = 0x55555555;
	st.EDI() = 0x66666666;
	st.EDX() = 0x7777FFFF;
	st.EAX() = 0x12345678;
	st.CR[3] = 0x5000;
	st.CR[0] = 0x80000001;
	st.halt = true;
	rig.cpu.ResetDevice();
	EXPECT_EQ(0x11111111u, st.ECX());
	EXPECT_EQ(0x22222222u, st.EBX());
	EXPECT_EQ(0x33333333u, st.ESP());
	EXPECT_EQ(0x44444444u, st.EBP());
	EXPECT_EQ(0x55555555u, st.ESI());
	EXPECT_EQ(0x66666666u, st.EDI());
	EXPECT_EQ(0x77770400u, st.EDX());
	EXPECT_EQ(0u, st.EAX());
	EXPECT_EQ(0x5000u, st.CR[3]);
	EXPECT_EQ(0u, st.CR[0]);
	EXPECT_FALSE(st.halt);
}

TEST(CPUObject, RealModeDefaultSizesAre16EvenWith32BitSegments)
{
	CPURig rig;
	auto &st = rig.cpu.state;
	st.CS().operandSize = st.CS().addressSize = 32;
	st.SS().addressSize = 32;
	EXPECT_EQ(16u, rig.cpu.CodeOperandSize());
	EXPECT_EQ(16u, rig.cpu.CodeAddressSize());
	EXPECT_EQ(16u, rig.cpu.StackAddressSize());
	st.CR[0] = 1;
	EXPECT_EQ(32u, rig.cpu.CodeOperandSize());
	EXPECT_EQ(32u, rig.cpu.StackAddressSize());
}

TEST(CPUObject, RegisterNumbersAndNames)
{
	CPURig rig;
	auto &st = rig.cpu.state;
	st.EAX() = 0x11223344;
	st.EBX() = 0xAABBCCDD;
	struct
	{
		const char *name;
		uint32_t value;
		unsigned int size;
	} cases[] = {{"EAX", 0x11223344, 4}, {"AL", 0x44, 1}, {"AH", 0x33, 1}, {"BH", 0xCC, 1}, {"AX", 0x3344, 2}, {"BX", 0xCCDD, 2}, {"EIP", 0xFFF0, 4}, {"CS", 0xF000, 2}, {"IP", 0, 0}};
	for(auto &c : cases)
	{
		const int reg = RegisterNumberFromName(c.name);
		EXPECT_NE(0, reg) << c.name;
		EXPECT_STREQ(c.name, i486DXCommon::RegisterName(reg));
		EXPECT_EQ(c.value, rig.cpu.RegisterValueByNumber(reg)) << c.name;
		EXPECT_EQ(c.size, RegisterSizeFromNumber(reg)) << c.name;
	}
	EXPECT_EQ(0, RegisterNumberFromName("eax"));
	EXPECT_STREQ("PF", i486DXCommon::FaultTypeName(5));
	EXPECT_STREQ("?", i486DXCommon::FaultTypeName(9));
}

TEST(CPUObject, StateRecordRoundTripAndLayout)
{
	CPURig rig;
	auto &st = rig.cpu.state;
	st.EAX() = 0x01020304;
	st.EIP = 0x12345678;
	st.EFLAGS = 0x00000246;
	st.DR[7] = 0x400;
	st.fpuState.enabled = true;
	st.fpuState.stack[2].value = 1.5;
	st.fpuState.stack[2].tag = 3;
	st.fpuState.stackTop = 2;
	// An expand-down 16-bit data segment whose scaled limit is FFFFh.
	PutDescriptor(rig, 0x800 + 0x10, 0x4000, 0xFFFF, 0x96, 0x00);
	st.GDTR.linearBaseAddr = 0x800;
	st.GDTR.limit = 0xFF;
	rig.cpu.LoadSegmentSelector(st.ES(), 0x10, rig.mem, i486DXCommon::MODE_PROTECTED);
	EXPECT_EQ(0xFFFFu, st.ES().lowerBound);
	EXPECT_EQ(0u, st.ES().lowerBoundFlag);
	st.CR[0] = 0x80000001;
	st.CR[3] = 0x00003000;

	std::vector<unsigned char> rec;
	rig.cpu.SaveDeviceState(rec, "");
	ASSERT_EQ(436u, rec.size());
	auto u32 = [&rec](size_t o) { return rec[o] | (rec[o + 1] << 8) | (rec[o + 2] << 16) | ((uint32_t)rec[o + 3] << 24); };
	EXPECT_EQ(0u, u32(0));
	EXPECT_EQ(0x01020304u, u32(4));
	EXPECT_EQ(0x12345678u, u32(36));
	EXPECT_EQ(0x246u, u32(40));
	EXPECT_EQ(0x4000u, u32(44));          // ES base
	EXPECT_EQ(0xFFFFu, u32(44 + 12));     // ES bound (lower bound of an expand-down segment)
	EXPECT_EQ(0x0096u, u32(44 + 20));     // ES attribute word
	EXPECT_EQ(0x80000001u, u32(250));     // CR0
	EXPECT_EQ(0x3000u, u32(262));         // CR3
	EXPECT_EQ(0x400u, u32(266 + 28));     // DR7
	EXPECT_EQ(1, rec[345]);               // x87 enabled
	EXPECT_EQ(3, rec[352 + 2 * 10 + 8]);  // x87 register 2 tag
	EXPECT_EQ(2u, u32(432));              // x87 stack top

	CPURig other;
	other.cpu.state.codeWindow.linearBase = 0;
	other.cpu.state.codeWindow.ptr = other.ram.bytes.data();
	StateCursor cur(rec);
	ASSERT_TRUE(other.cpu.LoadDeviceState(cur, "", 3));
	EXPECT_EQ(nullptr, other.cpu.state.codeWindow.ptr);
	EXPECT_EQ(i486DXCommon::MODE_PROTECTED, other.cpu.state.mode);
	EXPECT_EQ(0xFFFFu, other.cpu.state.ES().limit);
	EXPECT_EQ(0xFFFFu, other.cpu.state.ES().lowerBound);
	EXPECT_EQ(1.5, other.cpu.state.fpuState.stack[2].value);
	EXPECT_EQ(2, other.cpu.state.fpuState.stackTop);
	std::vector<unsigned char> again;
	other.cpu.SaveDeviceState(again, "");
	EXPECT_EQ(rec, again);
}

TEST(CPUObject, OlderStateRecordsLoad)
{
	CPURig rig;
	rig.cpu.state.ES().attribute = 0x0096;
	rig.cpu.state.fpuState.enabled = true;
	rig.cpu.state.fpuState.stackTop = 5;
	std::vector<unsigned char> v3;
	rig.cpu.SaveDeviceState(v3, "");
	// Version 2: no x87 stack top; the loaded unit keeps the one it had.
	std::vector<unsigned char> v2(v3.begin(), v3.end() - 4);
	CPURig two;
	two.cpu.state.fpuState.stackTop = 7;
	StateCursor c2(v2);
	ASSERT_TRUE(two.cpu.LoadDeviceState(c2, "", 2));
	EXPECT_EQ(0x0096, two.cpu.state.ES().attribute);
	EXPECT_EQ(7, two.cpu.state.fpuState.stackTop);
	// Version 1: segment blocks without the attribute word (22 bytes each).
	std::vector<unsigned char> v1;
	for(size_t seg = 0; seg < 6; ++seg)
	{
		if(0 == seg) v1.insert(v1.end(), v2.begin(), v2.begin() + 44);
		const size_t o = 44 + seg * 26;
		v1.insert(v1.end(), v2.begin() + o, v2.begin() + o + 20);
		v1.insert(v1.end(), v2.begin() + o + 24, v2.begin() + o + 26);
	}
	v1.insert(v1.end(), v2.begin() + 200, v2.begin() + 220);
	v1.insert(v1.end(), v2.begin() + 220, v2.begin() + 240);
	v1.insert(v1.end(), v2.begin() + 244, v2.end());
	ASSERT_EQ(404u, v1.size());
	CPURig a;
	StateCursor c1(v1);
	ASSERT_TRUE(a.cpu.LoadDeviceState(c1, "", 1));
	EXPECT_EQ(0, a.cpu.state.ES().attribute);
	EXPECT_TRUE(a.cpu.state.fpuState.enabled);

	// Version 0: no x87 part; the unit is switched off and reset.
	std::vector<unsigned char> v0(v1.begin(), v1.begin() + 317);
	CPURig b;
	b.cpu.state.fpuState.enabled = true;
	b.cpu.state.fpuState.controlWord = 0;
	StateCursor c0(v0);
	ASSERT_TRUE(b.cpu.LoadDeviceState(c0, "", 0));
	EXPECT_FALSE(b.cpu.state.fpuState.enabled);
	EXPECT_EQ(0x037F, b.cpu.state.fpuState.controlWord);

	// A truncated record is refused and changes nothing.
	std::vector<unsigned char> cut(v2.begin(), v2.begin() + 100);
	CPURig c;
	c.cpu.state.EAX() = 0xCAFE;
	StateCursor cc(cut);
	EXPECT_FALSE(c.cpu.LoadDeviceState(cc, "", 2));
	EXPECT_EQ(0xCAFEu, c.cpu.state.EAX());
}

TEST(CPUObject, ProtectedModeSegmentLoadsAndDescriptorCache)
{
	CPURig rig;
	auto &cpu = rig.cpu;
	auto &st = cpu.state;
	st.GDTR.linearBaseAddr = 0x800;
	st.GDTR.limit = 0xFF;
	PutDescriptor(rig, 0x810, 0x00100000, 0xFFFFF, 0x92, 0xC0);
	PutDescriptor(rig, 0x818, 0x00000000, 0x0FFF, 0x96, 0x00);
	Seg ds;
	cpu.LoadSegmentSelector(ds, 0x10, rig.mem, i486DXCommon::MODE_PROTECTED);
	EXPECT_EQ(0x00100000u, ds.baseLinearAddr);
	EXPECT_EQ(0xFFFFFFFFu, ds.limit);
	EXPECT_EQ(32u, ds.operandSize);
	EXPECT_EQ(32u, ds.addressSize);
	EXPECT_EQ(0, ds.DPL);
	EXPECT_EQ(0xCF92, ds.attribute);
	EXPECT_EQ(0u, ds.lowerBound);

	Seg down;
	cpu.LoadSegmentSelector(down, 0x18, rig.mem, i486DXCommon::MODE_PROTECTED);
	EXPECT_EQ(0xFFFFu, down.limit);
	EXPECT_EQ(0x0FFFu, down.lowerBound);
	EXPECT_EQ(1u, down.lowerBoundFlag);

	// The cache holds a pointer: a rewritten descriptor is seen without any expiry.
	PutDescriptor(rig, 0x810, 0x00200000, 0xFFFFF, 0x92, 0xC0);
	cpu.LoadSegmentSelector(ds, 0x10, rig.mem, i486DXCommon::MODE_PROTECTED);
	EXPECT_EQ(0x00200000u, ds.baseLinearAddr);

	// Moving the GDT: after the expiry the new table is read.
	PutDescriptor(rig, 0x1810, 0x00300000, 0xFFFFF, 0x92, 0xC0);
	cpu.ExpireDescriptorCache();
	st.GDTR.linearBaseAddr = 0x1800;
	cpu.LoadSegmentSelector(ds, 0x10, rig.mem, i486DXCommon::MODE_PROTECTED);
	EXPECT_EQ(0x00300000u, ds.baseLinearAddr);

	// A descriptor across a page end is read byte by byte and never cached.
	st.GDTR.linearBaseAddr = 0x2FFC - 0x20;
	PutDescriptor(rig, 0x2FFC, 0x00400000, 0xFFFF, 0x92, 0x00);
	cpu.ExpireDescriptorCache();
	cpu.LoadSegmentSelector(ds, 0x20, rig.mem, i486DXCommon::MODE_PROTECTED);
	EXPECT_EQ(0x00400000u, ds.baseLinearAddr);
	EXPECT_EQ(nullptr, st.descriptorCachePtr[(0x20 >> 2) & 0x3FFF]);

	// Real and VM86 loads.
	Seg big = ds;
	big.limit = 0xFFFFFFFF;
	cpu.LoadSegmentSelector(big, 0x1234, rig.mem, i486DXCommon::MODE_REAL);
	EXPECT_EQ(0x12340u, big.baseLinearAddr);
	EXPECT_EQ(0xFFFFFFFFu, big.limit);
	EXPECT_EQ(0, big.DPL);
	cpu.LoadSegmentSelector(big, 0x1234, rig.mem, i486DXCommon::MODE_VM86);
	EXPECT_EQ(3, big.DPL);

	// Table-register images: a 16-bit LGDT ignores byte 5; a 16-bit SGDT stores 0 there.
	const uint8_t image[6] = {0xFF, 0x00, 0x00, 0x10, 0x20, 0xFF};
	i486DXCommon::SystemAddressRegister gdtr;
	i486DXCommon::LoadTableRegisterImage(gdtr, 16, image);
	EXPECT_EQ(0x00FF, gdtr.limit);
	EXPECT_EQ(0x00201000u, gdtr.linearBaseAddr);
	uint8_t out[6];
	gdtr.linearBaseAddr = 0xAB201000;
	i486DXCommon::StoreTableRegisterImage(gdtr, 16, out);
	EXPECT_EQ(0, out[5]);
	i486DXCommon::StoreTableRegisterImage(gdtr, 32, out);
	EXPECT_EQ(0xAB, out[5]);

	// The generation counter running out wipes the cache.
	st.descriptorCacheGeneration = 0xFFFFFFFE;
	cpu.ExpireDescriptorCache();
	EXPECT_EQ(1u, st.descriptorCacheGeneration);
}

TEST(CPUObject, SegmentLimitsOnFetchAndStore)
{
	CPURig rig;
	auto &cpu = rig.cpu;
	Seg seg;
	seg.baseLinearAddr = 0x20000;
	seg.limit = 0x0FFF;
	rig.ram.bytes[0x20FFF] = 0x12;
	rig.ram.bytes[0x21000] = 0x34;
	// A word whose second byte lies past the limit faults GP(0) and reads 0; so does a byte past it.
	EXPECT_EQ(0u, cpu.FetchWord(32, seg, 0x0FFF, rig.mem));
	EXPECT_TRUE(cpu.state.pendingFault.pending);
	EXPECT_EQ((uint32_t)i486DXCommon::FAULT_GP, cpu.state.pendingFault.type);
	cpu.state.pendingFault.pending = false;
	EXPECT_EQ(0x12u, cpu.FetchByte(32, seg, 0x0FFF, rig.mem));
	EXPECT_FALSE(cpu.state.pendingFault.pending);
	EXPECT_EQ(0u, cpu.FetchByte(32, seg, 0x1000, rig.mem));
	EXPECT_TRUE(cpu.state.pendingFault.pending);
	cpu.state.pendingFault.pending = false;
	// A store past the limit faults and writes nothing; a 16-bit offset wraps before the check.
	cpu.StoreByte(rig.mem, 32, seg, 0x1001, 0x77);
	EXPECT_EQ(0, rig.ram.bytes[0x21001]);
	EXPECT_TRUE(cpu.state.pendingFault.pending);
	cpu.state.pendingFault.pending = false;
	seg.limit = 0xFFFF;
	rig.ram.bytes[0x20000] = 0x5A;
	EXPECT_EQ(0x5Au, cpu.FetchByte(16, seg, 0x10000, rig.mem));
	EXPECT_FALSE(cpu.state.pendingFault.pending);
}

TEST(CPUObject, PagingTranslatesCachesAndRecordsPageFaults)
{
	CPURig rig;
	auto &cpu = rig.cpu;
	auto &st = cpu.state;
	EnablePaging(rig);
	Seg flat;
	flat.limit = 0xFFFFFFFF;
	// Linear 400000h+ is outside the one table: map page 10h to physical 80000h, leave 11h absent.
	Put32(rig, 0x2000 + 0x10 * 4, 0x80000 | 1);
	Put32(rig, 0x2000 + 0x11 * 4, 0x81000);
	rig.ram.bytes[0x80000 + 0xFFE] = 0xAA;
	rig.ram.bytes[0x80000 + 0xFFF] = 0xBB;
	rig.ram.bytes[0x80010] = 0x42;
	EXPECT_EQ(0x42u, cpu.FetchByte(32, flat, 0x10010, rig.mem));
	EXPECT_EQ(0x80010u, cpu.TranslateLinearForRead(0x10010, rig.mem));

	// A dword at page offset FFEh whose second page is absent: PF at the third byte.
	cpu.FetchDword(32, flat, 0x10FFE, rig.mem);
	ASSERT_TRUE(st.pendingFault.pending);
	EXPECT_EQ((uint32_t)i486DXCommon::FAULT_PF, st.pendingFault.type);
	EXPECT_EQ(0x11000u, st.pendingFault.linearAddr);
	EXPECT_EQ(0u, st.pendingFault.errorCode);
	st.pendingFault.pending = false;

	// A store to the absent page: error code 2 at CPL 0, 6 at CPL 3; memory unchanged.
	cpu.StoreByte(rig.mem, 32, flat, 0x11004, 0x99);
	EXPECT_EQ(2u, st.pendingFault.errorCode);
	EXPECT_EQ(0, rig.ram.bytes[0x81004]);
	st.pendingFault.pending = false;
	st.CS().DPL = 3;
	cpu.StoreByte(rig.mem, 32, flat, 0x11004, 0x99);
	EXPECT_EQ(6u, st.pendingFault.errorCode);
	st.pendingFault.pending = false;
	st.CS().DPL = 0;
	// A dword store across into the absent page writes none of its bytes.
	cpu.StoreDword(rig.mem, 32, flat, 0x10FFE, 0x12345678);
	EXPECT_EQ(0x11000u, st.pendingFault.linearAddr);
	EXPECT_EQ(0xAA, rig.ram.bytes[0x80000 + 0xFFE]);
	EXPECT_EQ(0xBB, rig.ram.bytes[0x80000 + 0xFFF]);
	st.pendingFault.pending = false;

	// R/W clear grants the access; accessed and dirty bits stay as they were.
	Put32(rig, 0x2000 + 0x12 * 4, 0x82000 | 1);
	cpu.StoreByte(rig.mem, 32, flat, 0x12000, 0x55);
	EXPECT_EQ(0x55, rig.ram.bytes[0x82000]);
	EXPECT_EQ(0x82001u, rig.Read32(0x2000 + 0x12 * 4));

	// A changed entry keeps the cached translation until CR3 is loaded again.
	Put32(rig, 0x2000 + 0x10 * 4, 0x90000 | 1);
	EXPECT_EQ(0x80010u, cpu.TranslateLinearForRead(0x10010, rig.mem));
	cpu.SetCR(3, st.CR[3], rig.mem);
	EXPECT_EQ(0x90010u, cpu.TranslateLinearForRead(0x10010, rig.mem));

	// The generation running out wipes the cache.
	st.pageTranslationGeneration = 0xFFFFFFFE;
	cpu.ExpirePageTranslationCache();
	EXPECT_EQ(1u, st.pageTranslationGeneration);
	EXPECT_EQ(0u, st.pageTranslationCache[0x10].generation);

	// CR3 set without the memory map stops the machine.
	cpu.SetCR(3, 0x1000);
	EXPECT_TRUE(rig.vm.IsAborted());
	EXPECT_EQ("CR3 must be set from SetCR(num,value,mem)", rig.vm.abortReason);
}

TEST(CPUObject, NeverFaultingAccess)
{
	CPURig rig;
	auto &cpu = rig.cpu;
	auto &st = cpu.state;
	Seg seg;
	seg.baseLinearAddr = 0x10000;
	rig.ram.bytes[0x1FFFF] = 0x3C;
	EXPECT_EQ(0x3Cu, cpu.PeekByte(16, seg, 0x1FFFF, rig.mem));

	EnablePaging(rig);
	Put32(rig, 0x2000 + 0x31 * 4, 0); // page 31000h absent
	rig.ram.bytes[0] = 0xA0;
	rig.ram.bytes[1] = 0xA1;
	rig.ram.bytes[0x30FFE] = 0x11;
	rig.ram.bytes[0x30FFF] = 0x22;
	const uint32_t generation = st.pageTranslationGeneration;
	const auto entry = st.pageTranslationCache[0x30];
	Seg flat;
	flat.limit = 0;
	// The absent half reads physical 0 and 1; no fault, no cache fill.
	EXPECT_EQ(0xA1A02211u, cpu.PeekDword(32, flat, 0x30FFE, rig.mem));
	EXPECT_FALSE(st.pendingFault.pending);
	EXPECT_EQ(generation, st.pageTranslationGeneration);
	EXPECT_EQ(entry.generation, st.pageTranslationCache[0x30].generation);
	// A poke to an absent page writes nothing; a word poke at FFFh straddles two pages.
	cpu.PokeByte(rig.mem, 32, flat, 0x31004, 0x77);
	EXPECT_EQ(0xA0, rig.ram.bytes[0]);
	cpu.PokeWord(rig.mem, 32, flat, 0x2FFFF, 0xBEEF);
	EXPECT_EQ(0xEF, rig.ram.bytes[0x2FFFF]);
	EXPECT_EQ(0xBE, rig.ram.bytes[0x30000]);

	for(unsigned int i = 0; i < 300; ++i) rig.ram.bytes[0x40000 + i] = 'a' + (i % 26);
	EXPECT_EQ(255u, cpu.PeekCString(32, flat, 0x40000, rig.mem).size());
	rig.ram.bytes[0x40003] = 0;
	EXPECT_EQ("abc", cpu.PeekCString(32, flat, 0x40000, rig.mem));
	rig.ram.bytes[0x40005] = '$';
	rig.ram.bytes[0x40003] = 'd';
	EXPECT_EQ("abcde", cpu.PeekDollarString(32, flat, 0x40000, rig.mem));
}

// Switching paging off must not leave the code window on the page paging had mapped.
TEST(CPUObject, PagingChangeAndResetEmptyThePageWindows)
{
	CPURig rig;
	auto &cpu = rig.cpu;
	auto &st = cpu.state;
	EnablePaging(rig);
	// Linear 10000h (CS=1000h) maps to physical 30000h while paging is on.
	Put32(rig, 0x2000 + 0x10 * 4, 0x30000 | 1);
	// Both copies: mov eax,cr0 / and eax,7FFFFFFFh / mov cr0,eax / mov bl,n / hlt
	const unsigned char prefix[] = {0x0F, 0x20, 0xC0, 0x66, 0x25, 0xFF, 0xFF, 0xFF, 0x7F, 0x0F, 0x22, 0xC0};
	for(uint32_t base : {0x10000u, 0x30000u})
	{
		for(unsigned int i = 0; i < sizeof(prefix); ++i) rig.ram.bytes[base + i] = prefix[i];
		rig.ram.bytes[base + sizeof(prefix)] = 0xB3;
		rig.ram.bytes[base + sizeof(prefix) + 1] = (0x10000 == base) ? 1 : 2;
		rig.ram.bytes[base + sizeof(prefix) + 2] = 0xF4;
	}
	cpu.LoadRealModeSegment(st.CS(), 0x1000);
	st.EIP = 0;
	const uint32_t descriptorGeneration = st.descriptorCacheGeneration;
	ASSERT_TRUE(rig.RunUntilHalt(100));
	EXPECT_EQ(1u, st.BL()); // fetched from the identity page once paging is off
	EXPECT_LT(descriptorGeneration, st.descriptorCacheGeneration);

	// A reset empties both windows.
	st.codeWindow.linearBase = 0;
	st.codeWindow.ptr = rig.ram.bytes.data();
	st.dataWindow = st.codeWindow;
	cpu.ResetDevice();
	EXPECT_EQ(nullptr, st.codeWindow.ptr);
	EXPECT_EQ(nullptr, st.dataWindow.ptr);
	EXPECT_EQ(0xFFFFFFFFu, st.dataWindow.linearBase);
}

TEST(CPUObject, DecodeTablesAreSharedAndBuiltOnce)
{
	// Several CPUs built at once on different threads see one table.
	std::vector<const uint8_t *> tables(4, nullptr);
	std::vector<std::thread> threads;
	for(unsigned int i = 0; i < tables.size(); ++i)
	{
		threads.emplace_back([&tables, i] {
			RigVM vm;
			i486DXDefaultFidelity cpu(&vm);
			tables[i] = i486DXCommon::OperandKindTable();
		});
	}
	for(auto &t : threads) t.join();
	for(auto *t : tables) EXPECT_EQ(tables[0], t);

	// The table they built decodes and runs: a two-byte opcode with ModR/M, a group opcode with
	// a displacement and an immediate, and a two-byte jump with a 16-bit displacement.
	CPURig rig;
	rig.Load({0x0F, 0xB6, 0xC3, 0x80, 0x47, 0x08, 0x05, 0x0F, 0x84, 0x00, 0x00});
	rig.Step(); // the reset vector's far jump
	for(unsigned int want : {3u, 4u, 4u})
	{
		EXPECT_EQ(want, rig.cpu.PeekInstruction(rig.mem).numBytes);
		rig.Step();
	}
	EXPECT_EQ(11u, rig.cpu.state.EIP);
	EXPECT_EQ(5u, rig.ram.bytes[8]);
}

// A memory operand on a page that is not present: the instruction changes nothing, interrupt 14
// is delivered with the instruction as the return address, and CR2 names the address.
TEST(CPUObject, FaultingInstructionsChangeNothing)
{
	struct Case
	{
		const char *name;
		std::vector<unsigned char> bytes;
	};
	const Case cases[] = {
	    {"add [bx],al", {0x00, 0x07}},
	    {"mov [bx],al", {0x88, 0x07}},
	    {"inc word [bx]", {0xFF, 0x07}},
	    {"mul word [bx]", {0xF7, 0x27}},
	    {"xchg [bx],ax", {0x87, 0x07}},
	    {"push word [bx]", {0xFF, 0x37}},
	    {"pop word [bx]", {0x8F, 0x07}},
	    {"call [bx]", {0xFF, 0x17}},
	};
	for(auto &c : cases)
	{
		CPURig rig;
		auto &cpu = rig.cpu;
		auto &st = cpu.state;
		EnablePaging(rig);
		Put32(rig, 0x2000 + 0x50 * 4, 0); // linear 50000h-50FFFh absent
		for(size_t i = 0; i < c.bytes.size(); ++i) rig.ram.bytes[0x10000 + i] = c.bytes[i];
		rig.ram.bytes[14 * 4 + 2] = 0x00; // interrupt 14 at 3000:0000
		rig.ram.bytes[14 * 4 + 3] = 0x30;
		cpu.LoadRealModeSegment(st.CS(), 0x1000);
		cpu.LoadRealModeSegment(st.DS(), 0x5000);
		cpu.LoadRealModeSegment(st.SS(), 0);
		st.EIP = 0;
		st.ESP() = 0x8000;
		st.EAX() = 0x1234;
		st.EBX() = 0x0010;
		st.EFLAGS = 0x02;
		rig.Step();
		EXPECT_EQ(0x3000, st.CS().value) << c.name;
		EXPECT_EQ(0x1234u, st.EAX()) << c.name;
		EXPECT_EQ(0x7FFAu, st.ESP()) << c.name; // only the interrupt frame
		EXPECT_EQ(0u, rig.Read16(0x7FFA)) << c.name;    // return IP: the instruction itself
		EXPECT_EQ(0x1000u, rig.Read16(0x7FFC)) << c.name;
		EXPECT_EQ(0x02u, rig.Read16(0x7FFE) & 0x8D7) << c.name; // flags as before
		EXPECT_EQ(0x50010u, st.CR[2]) << c.name;
		EXPECT_FALSE(st.pendingFault.pending) << c.name;
	}
}

// A push whose stack page is not present: ESP and memory unchanged, CR2 = the new top of stack.
TEST(CPUObject, FaultingPushLeavesTheStack)
{
	CPURig rig;
	auto &cpu = rig.cpu;
	auto &st = cpu.state;
	EnablePaging(rig);
	Put32(rig, 0x2000 + 0x67 * 4, 0); // linear 67000h absent
	rig.ram.bytes[0x10000] = 0x50;    // push ax
	rig.ram.bytes[14 * 4 + 2] = 0x00;
	rig.ram.bytes[14 * 4 + 3] = 0x30;
	cpu.LoadRealModeSegment(st.CS(), 0x1000);
	cpu.LoadRealModeSegment(st.SS(), 0x6000);
	st.EIP = 0;
	st.ESP() = 0x8000; // the push goes to 67FFEh; the interrupt frame then faults too
	rig.Step();
	EXPECT_EQ(0u, rig.ram.bytes[0x67FFE]);
	// Page fault, then a double fault, then a fault delivering that: shutdown, and the CPU resets.
	EXPECT_EQ(0xF000, st.CS().value);
	EXPECT_EQ(0xFFF0u, st.EIP);
	EXPECT_FALSE(st.pendingFault.pending);
	EXPECT_FALSE(rig.vm.IsAborted());
}
