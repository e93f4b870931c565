// The memory map of each layout and the memory-control ports of the physical-memory device.
#include <gtest/gtest.h>

#include "MemoryTestRig.h"

namespace
{
// One row of a layout table: a guest address and the access object expected to own the page there.
// The pointer is compared by identity with the rig's own members, so a table holds good for that
// rig alone.
struct Where
{
	uint32_t addr;
	MemoryAccess *window;
};

// Looks up the owner of each address through the rig and compares pointers; no memory is read or
// written. A mismatch doesn't stop the loop, so one run reports all the wrong rows, with the
// layout's name and the address in hex.
void ExpectLayout(const MemoryRig &rig, const std::vector<Where> &table, const char *what)
{
	for(auto &w : table)
	{
		EXPECT_EQ(w.window, rig.At(w.addr)) << what << " at " << std::hex << w.addr;
	}
}
} // namespace

// Windows are sampled at their edges: the first page, the last page (1000h below the end) and
// often the page just past it. VRAMAccess0, for example, must still answer at 8007F000h and be
// gone at 80080000h.
TEST(MemoryLayout, ThirtyTwoBitLayout)
{
	// 8 MB ends at 00800000h, so 007FF000h is the last RAM page and the next one must be empty.
	// The same 14 and 3 are passed to Build() when a test rebuilds the map.
	MemoryRig rig(8 * 0x100000, 14, 3);
	auto &m = *rig.mem;
	MemoryAccess *none = &rig.map->nullAccess;
	ExpectLayout(rig,
	             {
	                 {0x00000000, &m.mainRAMAccess},        {0x000BF000, &m.mainRAMAccess},
	                 {0x000C0000, &m.FMRVRAMAccess},        {0x000CF000, &m.FMRVRAMAccess},
	                 {0x000D0000, none},                    {0x000EF000, none},
	                 {0x000F0000, &m.mainRAMAccess},        {0x000F7000, &m.mainRAMAccess},
	                 {0x000F8000, &m.mappedSysROMAccess},   {0x000FF000, &m.mappedSysROMAccess},
	                 {0x00100000, &m.mainRAMAccess},        {0x007FF000, &m.mainRAMAccess},
	                 {0x00800000, none},                    {0x00A00000, none},
	                 {0x80000000, &m.VRAMAccess0},          {0x8007F000, &m.VRAMAccess0},
	                 {0x80080000, none},                    {0x80100000, &m.VRAMAccess1},
	                 {0x8017F000, &m.VRAMAccess1},          {0x81000000, &m.spriteRAMAccess},
	                 {0x8101F000, &m.spriteRAMAccess},      {0x81020000, none},
	                 {0x82000000, &m.VRAMAccess2},          {0x82800000, &m.VRAMAccess3},
	                 {0x8287F000, &m.VRAMAccess3},          {0x83000000, &m.VRAMAccess4},
	                 {0x830FF000, &m.VRAMAccess4},          {0xC0000000, &m.oldMemCardAccess},
	                 {0xC0FFF000, &m.oldMemCardAccess},     {0xC1000000, &m.JEIDA4MemCardAccess},
	                 {0xC2000000, &m.osROMAccess},          {0xC2080000, &m.nativeDICROMAccess},
	                 {0xC2100000, &m.fontROMAccess},        {0xC2140000, &m.nativeCMOSRAMAccess},
	                 {0xC2141000, &m.nativeCMOSRAMAccess},  {0xC2142000, none},
	                 {0xC2180000, &m.font20ROMAccess},      {0xC2200000, &m.waveRAMAccess},
	                 {0xC2201000, none},                    {0xFFFC0000, &m.sysROMAccess},
	                 {0xFFFFF000, &m.sysROMAccess},         {0x00E00000, none},
	             },
	             "mx");
}

// "ux" with 16 MB asked: main RAM is cut to 10 MB, and the 24-bit windows sit above it.
TEST(MemoryLayout, TwentyFourBitLayoutAndMarty)
{
	MemoryRig ux(16 * 0x100000, 7, 2);
	auto &m = *ux.mem;
	MemoryAccess *none = &ux.map->nullAccess;
	// 10 MB is A00000h bytes, which is why the table has RAM up to 009FF000h and VRAMAccess0
	// starting right at 00A00000h.
	EXPECT_EQ(10u * 0x100000, m.state.mainRam.size());
	ExpectLayout(ux,
	             {
	                 {0x000C0000, &m.FMRVRAMAccess},      {0x000F8000, &m.mappedSysROMAccess},
	                 {0x009FF000, &m.mainRAMAccess},      {0x00A00000, &m.VRAMAccess0},
	                 {0x00A7F000, &m.VRAMAccess0},        {0x00A80000, none},
	                 {0x00B00000, &m.VRAMAccess1},        {0x00C00000, &m.spriteRAMAccess},
	                 {0x00C1F000, &m.spriteRAMAccess},    {0x00D00000, &m.oldMemCardAccess},
	                 {0x00E00000, &m.osROMAccess},        {0x00E80000, &m.nativeDICROMAccess},
	                 {0x00F00000, &m.fontROMAccess},      {0x00F40000, &m.nativeCMOSRAMAccess},
	                 {0x00F42000, none},                  {0x00F80000, &m.waveRAMAccess},
	                 {0x00F81000, none},                  {0x00FC0000, &m.sysROMAccess},
	                 {0x00FFF000, &m.sysROMAccess},       {0x81000000, &m.spriteRAMAccess},
	                 {0xFFFC0000, &m.sysROMAccess},       {0x80000000, none},
	                 {0xC2140000, none},                  {0x00600000, &m.mainRAMAccess},
	             },
	             "ux");

	// 6 MB of RAM ends at 600000h, exactly where the OS ROM begins on this model. The OS ROM is
	// therefore absent from 00E00000h, where the "ux" table has it.
	MemoryRig marty(6 * 0x100000, 18, 2);
	auto &n = *marty.mem;
	ExpectLayout(marty,
	             {
	                 {0x005FF000, &n.mainRAMAccess},
	                 {0x00600000, &n.osROMAccess},
	                 {0x0067F000, &n.osROMAccess},
	                 {0x00680000, &n.martyEXROMAccess},
	                 {0x0087F000, &n.martyEXROMAccess},
	                 {0x00E00000, &marty.map->nullAccess},
	                 {0x00A00000, &n.VRAMAccess0},
	             },
	             "marty");
}

// The steps build on each other: ports 404h and 480h both decide what the D0000h area shows, so
// each check depends on the values written before it.
TEST(MemoryPorts, FMRWindowAndRomSwitches)
{
	MemoryRig rig;
	auto &m = *rig.mem;
	MemoryAccess *none = &rig.map->nullAccess;

	rig.mem->WriteIOByte(0x404, 0x80);
	EXPECT_EQ(0x80u, m.ReadIOByte(0x404));
	ExpectLayout(rig, {{0xC0000, &m.mainRAMAccess}, {0xD0000, &m.mainRAMAccess}, {0xEF000, &m.mainRAMAccess}},
	             "main RAM selected");

	// The dictionary window waits until the FMR window comes back.
	m.WriteIOByte(0x480, 0x01);
	EXPECT_EQ(0x01u, m.ReadIOByte(0x480));
	// The 01h is already latched in 480h and reads back, yet the map doesn't change while 404h
	// holds 80h.
	EXPECT_EQ(&m.mainRAMAccess, rig.At(0xD0000));
	m.WriteIOByte(0x404, 0x00);
	EXPECT_EQ(0x00u, m.ReadIOByte(0x404));
	// The window is A000h bytes long: 8000h of dictionary bank, then 2000h of CMOS from D8000h.
	// D9000h is thus its last page and DA000h is empty.
	ExpectLayout(rig,
	             {{0xC0000, &m.FMRVRAMAccess},
	              {0xD0000, &m.mappedDICROMandCMOSRAMAccess},
	              {0xD9000, &m.mappedDICROMandCMOSRAMAccess},
	              {0xDA000, none},
	              {0xEF000, none}},
	             "FMR window with dictionary");

	// 02h also clears bit 0, so while RAM appears at F8000h the dictionary window leaves D0000h in
	// the same write.
	m.WriteIOByte(0x480, 0x02);
	EXPECT_EQ(0x02u, m.ReadIOByte(0x480));
	ExpectLayout(rig, {{0xF8000, &m.mainRAMAccess}, {0xFF000, &m.mainRAMAccess}, {0xD0000, none}}, "F8000h RAM");
	m.WriteIOByte(0x480, 0x00);
	EXPECT_EQ(&m.mappedSysROMAccess, rig.At(0xF8000));

	// The dictionary bank and CMOS through the D0000h window.
	m.WriteIOByte(0x480, 0x01);
	m.WriteIOByte(0x484, 0x13);
	// Bit 4 of 13h isn't kept, leaving bank 3. With 8000h bytes to a bank, D0123h reads dictionary
	// ROM offset 18123h.
	EXPECT_EQ(0x03u, m.ReadIOByte(0x484));
	EXPECT_EQ(m.dicRom[3 * 0x8000 + 0x123], rig.map->FetchByte(0xD0123));
	rig.map->StoreByte(0xD8010, 0x9C);
	EXPECT_EQ(0x9C, m.state.cmosRam[0x10]);
	rig.map->StoreByte(0xD0010, 0x00);
	EXPECT_EQ(m.dicRom[3 * 0x8000 + 0x10], rig.map->FetchByte(0xD0010));
}

TEST(MemoryPorts, VRAMMaskSwitchesTheViews)
{
	MemoryRig rig;
	auto &m = *rig.mem;
	// Demands that all five views are plain. Together with maskedViews this catches a half-done
	// switch, since a mixture makes both lambdas false.
	auto plainViews = [&]() {
		return rig.At(0x80000000) == &m.VRAMAccess0 && rig.At(0x80100000) == &m.VRAMAccess1 &&
		       rig.At(0x82000000) == &m.VRAMAccess2 && rig.At(0x82800000) == &m.VRAMAccess3 &&
		       rig.At(0x83000000) == &m.VRAMAccess4;
	};
	auto maskedViews = [&]() {
		return rig.At(0x80000000) == &m.VRAMAccessWithMask0 && rig.At(0x80100000) == &m.VRAMAccessWithMask1 &&
		       rig.At(0x82000000) == &m.VRAMAccessWithMask2 && rig.At(0x82800000) == &m.VRAMAccessWithMask3 &&
		       rig.At(0x83000000) == &m.VRAMAccessWithMask4;
	};
	EXPECT_TRUE(plainViews());
	m.WriteIOByte(0x458, 0);
	m.WriteIOByte(0x45A, 0x0F);
	// A single mask byte other than FFh is enough to move all five views to the masked objects;
	// they go back once the mask is all FFh again.
	EXPECT_TRUE(maskedViews());
	m.WriteIOByte(0x45B, 0x00);
	EXPECT_TRUE(maskedViews());
	m.WriteIOWord(0x45A, 0xFFFF);
	EXPECT_TRUE(plainViews());

	// Word write, then the word read exchanges the bytes; the byte ports read them in order.
	m.WriteIOWord(0x45A, 0x1234);
	EXPECT_EQ(0x3412u, m.ReadIOWord(0x45A));
	EXPECT_EQ(0x34u, m.ReadIOByte(0x45A));
	EXPECT_EQ(0x12u, m.ReadIOByte(0x45B));
	m.WriteIOByte(0x458, 0x03);
	// Bit 1 of the index is dropped, so 03h selects pair 1.
	EXPECT_EQ(1u, m.ReadIOByte(0x458));
	m.WriteIODword(0x45A, 0xABCD5678);
	// The dword write uses its low word, 5678h, for pair 1, stored as 78h, 56h; ABCDh goes
	// nowhere. Pair 0 still holds 34h, 12h from the word write, and the four bytes are repeated to
	// fill eight.
	const std::array<unsigned char, 8> expect = {0x34, 0x12, 0x78, 0x56, 0x34, 0x12, 0x78, 0x56};
	EXPECT_EQ(expect, m.state.vramMask);

	// A rebuild keeps the mask acting on the views.
	rig.Build(14, 3);
	EXPECT_TRUE(maskedViews());

	// The debug wrappers go in only when a break is asked for; they store without the mask.
	m.MapVRAMWindows(3, true, false);
	EXPECT_EQ(&m.VRAMAccessDebug0, rig.At(0x80000000));
	EXPECT_EQ(&m.VRAMAccessDebug4, rig.At(0x83000000));
	// The second and third arguments of MapVRAMWindows arrive here as breakOnRead and
	// breakOnWrite.
	EXPECT_TRUE(m.VRAMAccessDebug3.breakOnRead);
	EXPECT_FALSE(m.VRAMAccessDebug3.breakOnWrite);
	rig.map->StoreByte(0x80000000, 0x00);
	EXPECT_EQ(0x00, m.state.vram[0]);
}

// On the 24-bit layout the two views there follow the mask; nothing appears at 80000000h.
TEST(MemoryPorts, VRAMMaskOnTheTwentyFourBitLayout)
{
	MemoryRig ux(4 * 0x100000, 7, 2);
	auto &m = *ux.mem;
	// VRAM starts as all ones so that the bits the mask protects can be seen: storing 00h under
	// mask F0h clears the upper four bits and leaves 0Fh.
	m.state.vram.fill(0xFF);
	m.WriteIOByte(0x45A, 0xF0);
	EXPECT_EQ(&m.VRAMAccessWithMask0, ux.At(0xA00000));
	EXPECT_EQ(&m.VRAMAccessWithMask1, ux.At(0xB00000));
	EXPECT_EQ(&ux.map->nullAccess, ux.At(0x80000000));
	ux.map->StoreByte(0xA00000, 0x00);
	EXPECT_EQ(0x0F, m.state.vram[0]);
	m.WriteIOByte(0x45A, 0xFF);
	EXPECT_EQ(&m.VRAMAccess0, ux.At(0xA00000));
}

TEST(MemoryPorts, CmosCardAndStatus)
{
	MemoryRig rig(6 * 0x100000);
	auto &m = *rig.mem;
	auto &s = m.state;

	// Two neighbouring ports share one CMOS cell, (port - 3000h) / 2. Ports 3002h and 3003h both
	// reach cell 1, and 3FFFh reaches the last one, 7FFh.
	m.WriteIOByte(0x3003, 0x77);
	EXPECT_EQ(0x77, s.cmosRam[1]);
	EXPECT_EQ(0x77u, m.ReadIOByte(0x3002));
	m.WriteIOWord(0x3000, 0xBEEF);
	// Neither byte of the word BEEFh ends up in cell 0.
	EXPECT_EQ(0x00, s.cmosRam[0]);
	m.WriteIODword(0x3000, 0x44332211);
	// The result is that of four byte writes in rising port order: 11h then 22h to cell 0, 33h
	// then 44h to cell 1, the later byte of each pair staying.
	EXPECT_EQ(0x22, s.cmosRam[0]);
	EXPECT_EQ(0x44, s.cmosRam[1]);
	m.WriteIOByte(0x3FFF, 0x5A);
	EXPECT_EQ(0x5A, s.cmosRam[0x7FF]);

	EXPECT_EQ(0x06u, m.ReadIOByte(0x48A));
	s.memCard.cardData.assign(0x10000, 0);
	s.memCard.changed = true;
	s.memCard.writeProtected = true;
	// The order of these two reads matters: the first one takes down the 80h bit, so the second
	// gives 01h.
	EXPECT_EQ(0x81u, m.ReadIOByte(0x48A));
	EXPECT_EQ(0x01u, m.ReadIOByte(0x48A));

	m.WriteIOByte(0x490, 0x35);
	// The bank comes from the upper digit of 35h; the lower digit is not read back here, whereas
	// the 24-bit rig below returns its low six bits, 3Fh for FFh.
	EXPECT_EQ(3u, s.memCard.bank);
	EXPECT_EQ(0x30u, m.ReadIOByte(0x490));
	EXPECT_EQ(0x80u, m.ReadIOByte(0x491));
	s.memCard.cardKind = MemoryCard::KIND_JEIDA4;
	m.WriteIOByte(0x491, 0x03);
	EXPECT_EQ(0x01u, m.ReadIOByte(0x491));

	MemoryRig ux(4 * 0x100000, 7, 2);
	ux.mem->WriteIOByte(0x490, 0xFF);
	EXPECT_EQ(0x3Fu, ux.mem->ReadIOByte(0x490));

	EXPECT_EQ(0x06u, m.ReadIOByte(0x5E8));
	s.tvramWritten = true;
	// The read itself clears tvramWritten, so FFh is seen once for the flag set above.
	EXPECT_EQ(0xFFu, m.ReadIOByte(0x5C8));
	EXPECT_EQ(0x00u, m.ReadIOByte(0x5C8));

	m.WriteIOByte(0xFF81, 0x4C);
	EXPECT_EQ(0x4Cu, m.ReadIOByte(0xFF81));
	m.WriteIOByte(0xFF83, 0x1F);
	EXPECT_EQ(0x20000u, s.fmrVramPageOffset);
	m.WriteIOByte(0xFF99, 0x03);
	EXPECT_TRUE(s.ankFontSelected);

	// Capture has to begin before the two accesses, and the whole text is compared, so their order
	// and any extra output count. Port 5C8h can be read, but a write to it is reported as
	// undefined.
	testing::internal::CaptureStdout();
	EXPECT_EQ(0xFFu, m.ReadIOByte(0xFF82));
	m.WriteIOByte(0x5C8, 0x12);
	EXPECT_EQ("PhysMem: Undefined I/O Read FF82\nPhysMem: Undefined I/O Write 05C8 12\n",
	          testing::internal::GetCapturedStdout());
}

// A pattern is 32 bytes: 16 rows of two bytes, left then right. FF94h and FF95h choose the
// character, and FF96h and FF97h read the current row.
TEST(MemoryPorts, KanjiPattern)
{
	struct Case
	{
		unsigned int hi, lo, offset;
	};
	MemoryRig rig;
	auto &m = *rig.mem;
	for(auto c : {Case{0x24, 0x21, 0x1020}, Case{0x21, 0x21, 0x420}, Case{0x30, 0x21, 0x8020}})
	{
		m.WriteIOByte(0xFF94, c.hi);
		m.WriteIOByte(0xFF95, c.lo);
		EXPECT_EQ(c.offset, m.KanjiPatternOffset()) << std::hex << c.hi << c.lo;
		// The 17th pass shows the row counter wrapping to 0. FF96h must be read before FF97h,
		// because the FF97h read moves on to the next row.
		for(unsigned int row = 0; row < 17; ++row)
		{
			auto r = row & 15;
			EXPECT_EQ(m.fontRom[c.offset + 2 * r], m.ReadIOByte(0xFF96));
			EXPECT_EQ(m.fontRom[c.offset + 2 * r + 1], m.ReadIOByte(0xFF97)) << row;
		}
		// The word form reads the whole row and advances too; the FMR window answers the same.
		m.WriteIOByte(0xFF95, c.lo);
		// The loop left the counter at row 1; writing FF95h again put it back to 0, so this word
		// is the first row.
		EXPECT_EQ(m.fontRom[c.offset] | (m.fontRom[c.offset + 1] << 8), m.ReadIOWord(0xFF96));
		EXPECT_EQ(m.fontRom[c.offset + 2] | (m.fontRom[c.offset + 3] << 8), rig.map->FetchWord(0xCFF96));
		EXPECT_EQ(m.fontRom[c.offset + 4], rig.map->FetchByte(0xCFF96));
		EXPECT_EQ(m.fontRom[c.offset + 5], rig.map->FetchByte(0xCFF97));
		// Three advances: the word read, the word fetch and the FF97h byte fetch. The FF96h byte
		// fetch adds none.
		EXPECT_EQ(3u, m.state.kanjiRow);
	}
	// Every JIS pair stays inside the font ROM, even when the ROM is short.
	m.fontRom.resize(0x1000);
	for(unsigned int hi = 0; hi < 0x80; ++hi)
	{
		for(unsigned int lo = 0; lo < 0x100; lo += 3)
		{
			m.WriteIOByte(0xFF94, hi);
			m.WriteIOByte(0xFF95, lo);
			auto off = m.KanjiPatternOffset();
			EXPECT_LT(off, 0x40000u);
			// Writing FF95h has just reset the row, so FF97h reads offset off + 1. Past the
			// shortened ROM it answers FFh: pair 21h, 21h reads byte 421h, while 24h, 21h would
			// need 1021h and gets FFh.
			EXPECT_EQ(off + 1 < 0x1000 ? m.fontRom[off + 1] : 0xFFu, m.ReadIOByte(0xFF97));
		}
	}
}
