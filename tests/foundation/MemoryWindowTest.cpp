// The memory windows: RAM and ROM edges, the FMR planar window, text VRAM, cards,
// wave RAM, and the VRAM views with their transforms and write masks.
#include <gtest/gtest.h>

#include "MemoryTestRig.h"

TEST(MemoryWindow, MainRAMEdgesStayInsideRAM)
{
	// With 2 MB the last RAM byte is 0x1FFFFF, and the map's pages for main RAM end there.
	MemoryRig rig(2 * 0x100000);
	auto &mem = *rig.mem;
	auto &map = *rig.map;
	auto &ram = mem.state.mainRam;
	const uint32_t last = 0x1FFFFF;

	map.StoreDword(last - 3, 0x44332211);
	EXPECT_EQ(0x44332211u, map.FetchDword(last - 3));
	EXPECT_EQ(0x44u, map.FetchByte(last));
	// Accesses that run past the last byte keep their in-RAM bytes and read FFh beyond.
	map.StoreDword(last - 1, 0xDDCCBBAA);
	EXPECT_EQ(0xAA, ram[last - 1]);
	EXPECT_EQ(0xBB, ram[last]);
	EXPECT_EQ(0xFFFFBBAAu, map.FetchDword(last - 1));
	// Called on the window itself, as are the accesses past RAM below: through the map those
	// addresses would reach another window and not test this one's own bounds.
	EXPECT_EQ(0xFFBBu, mem.mainRAMAccess.FetchWord(last));
	mem.mainRAMAccess.StoreWord(last, 0x1234);
	EXPECT_EQ(0x34, ram[last]);
	// Past RAM the window reads FFh and gives no page: nothing outside the vector is touched.
	EXPECT_EQ(0xFFu, mem.mainRAMAccess.FetchByte(last + 1));
	// Near the top of the address space the end of an access wraps: 0xFFFFFFFF + 3 becomes 2, so a
	// check on the sum alone would take it for an address in RAM.
	EXPECT_EQ(0xFFFFFFFFu, mem.mainRAMAccess.FetchDword(0xFFFFFFFF));
	mem.mainRAMAccess.StoreDword(0xFFFFFFFE, 0);
	mem.mainRAMAccess.StoreWord(0xFFFFFFFF, 0);
	EXPECT_EQ(nullptr, mem.mainRAMAccess.GetDirectReadPage(last + 1).pagePointer);

	// The pointer is to the start of the page, not to the byte asked for: 0x1FF123 gives offset
	// 0x1FF000.
	EXPECT_EQ(ram.data() + 0x1FF000, mem.mainRAMAccess.GetDirectReadPage(0x1FF123).pagePointer);
	EXPECT_EQ(ram.data() + 0x1FF000, mem.mainRAMAccess.GetDirectWritePage(last).pagePointer);
	EXPECT_EQ(0xFFFFFFFFu, mem.mainRAMAccess.GetDirectWritePage(last).pageAddress);
}

TEST(MemoryWindow, RomWindowsAndCrossBorderReads)
{
	MemoryRig rig;
	auto &mem = *rig.mem;
	auto &map = *rig.map;
	auto &sys = mem.sysRom;

	// The window at F8000h shows the last 32 KB of the 256 KB image, so FFFFCh is 0x38000 + 0x7FFC
	// = 0x3FFFC. The top byte is cast to unsigned because shifting a value of 80h or more by 24
	// does not fit in an int.
	EXPECT_EQ(sys[0x3FFFC] | (sys[0x3FFFD] << 8) | (sys[0x3FFFE] << 16) | ((unsigned int)sys[0x3FFFF] << 24),
	          map.FetchDword(0xFFFFC));
	EXPECT_EQ(sys[0x38000] | (sys[0x38001] << 8), map.FetchWord(0xF8000));
	EXPECT_EQ(sys.data() + 0x3F000, mem.mappedSysROMAccess.GetDirectReadPage(0xFF800).pagePointer);
	EXPECT_EQ(nullptr, mem.mappedSysROMAccess.GetDirectWritePage(0xFF800).pagePointer);
	// A store to ROM is dropped without an abort, unlike the reads across the border below.
	map.StoreDword(0xF8000, 0);
	EXPECT_NE(0u, map.FetchDword(0xF8000));
	EXPECT_FALSE(rig.vm.IsAborted());

	struct Case
	{
		uint32_t addr;
		int size;
		const char *message;
	};
	// Each access starts inside its window and ends past it: a dword at FFFFDh would need the byte
	// at 100000h. Such a read returns all ones and also aborts.
	for(auto c : {Case{0xFFFFD, 4, "Cross-Border DWORD access to Mapped SYSROM"},
	              Case{0xFFFFF, 2, "Cross-Border WORD access to Mapped SYSROM"},
	              Case{0xC207FFFF, 2, "Cross-Border Access to OS ROM"},
	              Case{0xC207FFFD, 4, "Cross-Border Access to OS ROM"}})
	{
		// Without this the abort left by the previous round would satisfy the check.
		rig.vm.ClearAbort();
		auto v = 4 == c.size ? map.FetchDword(c.addr) : map.FetchWord(c.addr);
		EXPECT_EQ(4 == c.size ? 0xFFFFFFFFu : 0xFFFFu, v);
		EXPECT_TRUE(rig.vm.IsAborted()) << c.message;
		EXPECT_EQ("486DX", rig.vm.abortingDeviceName);
		EXPECT_EQ(c.message, rig.vm.abortReason);
	}
	rig.vm.ClearAbort();
	// Near the border but wholly inside, so it must not abort.
	EXPECT_EQ(mem.dosRom[0x7FFFC] | (mem.dosRom[0x7FFFD] << 8), map.FetchWord(0xC207FFFC));
	EXPECT_FALSE(rig.vm.IsAborted());

	// System ROM, font ROMs and dictionary in the 32-bit layout.
	EXPECT_EQ(sys[0x3F123], map.FetchByte(0xFFFFF123));
	EXPECT_EQ(sys.data() + 0x3F000, mem.sysROMAccess.GetDirectReadPage(0xFFFFF123).pagePointer);
	EXPECT_EQ(mem.fontRom[0x3ABCD], map.FetchByte(0xC213ABCD));
	EXPECT_EQ(mem.font20Rom[0x7ABCD], map.FetchByte(0xC21FABCD));
	EXPECT_EQ(mem.dicRom[0x7ABCD], map.FetchByte(0xC20FABCD));
	map.StoreByte(0xC2141FFF, 0x66);
	EXPECT_EQ(0x66, mem.state.cmosRam[0x1FFF]);

	// Images of the wrong size (the host may fill them itself): reads stay inside them.
	mem.sysRom.resize(0x1800);
	mem.dosRom.clear();
	mem.fontRom.clear();
	EXPECT_EQ(0xFFu, map.FetchByte(0xFFFFF000));
	EXPECT_EQ(nullptr, mem.sysROMAccess.GetDirectReadPage(0xFFFC1000).pagePointer);
	EXPECT_EQ(mem.sysRom.data(), mem.sysROMAccess.GetDirectReadPage(0xFFFC0000).pagePointer);
	// F8000h starts at image offset 0x38000, far past what is left, so the read gives all ones.
	EXPECT_EQ(0xFFFFFFFFu, map.FetchDword(0xFFFFC));
	EXPECT_EQ(nullptr, mem.mappedSysROMAccess.GetDirectReadPage(0xF8000).pagePointer);
	EXPECT_EQ(0xFFu, map.FetchByte(0xC2000000));
	EXPECT_EQ(0xFFu, map.FetchByte(0xC2100000));
}

TEST(MemoryWindow, MartyExtensionRomEmptyOrLoaded)
{
	// Model 18, class 2 has the extension ROM at 680000h to 87FFFFh and the DOS ROM at 600000h,
	// straight after 6 MB of RAM. The rig leaves martyExRom empty.
	MemoryRig rig(6 * 0x100000, 18, 2);
	auto &mem = *rig.mem;
	EXPECT_EQ(0xFFu, rig.map->FetchByte(0x680000));
	EXPECT_EQ(0xFFFFFFFFu, rig.map->FetchDword(0x87FFFE));
	EXPECT_EQ(nullptr, mem.martyEXROMAccess.GetDirectReadPage(0x680000).pagePointer);
	// The image is assigned without rebuilding the map, so the window has to look at the vector on
	// each access and not keep an old pointer or size.
	mem.martyExRom = PatternImage(TownsPhysicalMemory::MARTY_EXROM_SIZE, 0x61);
	EXPECT_EQ(mem.martyExRom[0x1FFFFF], rig.map->FetchByte(0x87FFFF));
	EXPECT_EQ(mem.martyExRom.data() + 0x1FF000, mem.martyEXROMAccess.GetDirectReadPage(0x87FFFF).pagePointer);
	rig.map->StoreByte(0x680000, 0);
	EXPECT_EQ(mem.martyExRom[0], rig.map->FetchByte(0x680000));
	EXPECT_EQ(mem.dosRom[0x12345], rig.map->FetchByte(0x612345));
}

TEST(MemoryWindow, FMRPlanarView)
{
	MemoryRig rig;
	auto &s = rig.mem->state;
	auto &map = *rig.map;
	s.vram[0] = 0x12;
	s.vram[1] = 0x34;
	s.vram[2] = 0x56;
	s.vram[3] = 0x78;
	// The top two bits choose the plane to read; 0x40 selects plane 1. The low nibble is the
	// leftmost pixel of a packed byte, so 12 34 56 78 holds pixels 2 1 4 3 6 5 8 7. Bit 1 of each
	// gives 10011001, or 0x99.
	map.StoreByte(0xCFF81, 0x40);
	EXPECT_EQ(0x40u, map.FetchByte(0xCFF81));
	EXPECT_EQ(0x99u, map.FetchByte(0xC0000));

	// Planes 0 and 1 written; planes 2 and 3 keep their bits.
	s.vram[0] = s.vram[1] = s.vram[2] = s.vram[3] = 0xFF;
	map.StoreByte(0xCFF81, 0x03);
	// 0x80 sets the leftmost pixel and clears the other seven, in planes 0 and 1 only. The first
	// pixel stays F and the others drop from F to C, hence CF CC CC CC.
	map.StoreByte(0xC0000, 0x80);
	EXPECT_EQ(0xCF, s.vram[0]);
	EXPECT_EQ(0xCC, s.vram[1]);
	EXPECT_EQ(0xCC, s.vram[2]);
	EXPECT_EQ(0xCC, s.vram[3]);

	// The second page lies 128 KB into VRAM; the last window byte reaches its last packed byte.
	map.StoreByte(0xCFF83, 0x10);
	EXPECT_EQ(0x10u, map.FetchByte(0xCFF83));
	map.StoreByte(0xCFF81, 0x0F);
	// A window byte spans four packed bytes, so offset 0x7FFF reaches 0x7FFF * 4 = 0x1FFFC within
	// the page. The byte at 0x40000 is the first one after the page and must stay 0.
	map.StoreByte(0xC7FFF, 0xFF);
	EXPECT_EQ(0xFF, s.vram[0x20000 + 0x1FFFC]);
	EXPECT_EQ(0xFF, s.vram[0x20000 + 0x1FFFF]);
	EXPECT_EQ(0, s.vram[0x40000]);
	EXPECT_EQ(0xFFu, map.FetchByte(0xC7FFF));
	map.StoreByte(0xCFF83, 0x00);
	EXPECT_EQ(0x00u, map.FetchByte(0xCFF83));

	EXPECT_EQ(0x80u, map.FetchByte(0xCFF94));
	EXPECT_EQ(0x00u, map.FetchByte(0xCFF84));
	// Bits 2 and 7 are masked out, so the check does not depend on them.
	EXPECT_EQ(0x10u, map.FetchByte(0xCFF86) & 0x7B);
	EXPECT_EQ(0xFFu, map.FetchByte(0xCFFBB));
	EXPECT_EQ(0xFFu, map.FetchByte(0xCFF98));
}

TEST(MemoryWindow, TextVRAMAndAnkFont)
{
	MemoryRig rig;
	auto &s = rig.mem->state;
	auto &map = *rig.map;
	auto &font = rig.mem->fontRom;

	// The window at C8000h maps to the start of sprite RAM, so C9000h is offset 0x1000. The store
	// also has to raise tvramWritten.
	map.StoreByte(0xC9000, 0x5E);
	EXPECT_EQ(0x5E, s.spriteRam[0x1000]);
	EXPECT_TRUE(s.tvramWritten);
	EXPECT_EQ(0x5Eu, map.FetchByte(0xC9000));
	map.StoreByte(0xC8000, 0x11);
	EXPECT_EQ(0x11u, map.FetchByte(0xC8000));
	EXPECT_EQ(0xFFu, map.FetchByte(0xCB000));

	// Switches the ANK font in. It changes what is read from C9000h to CBFFFh but leaves the text
	// at C8000h readable.
	map.StoreByte(0xCFF99, 0x01);
	EXPECT_EQ(0xFFu, map.FetchByte(0xC9000));
	EXPECT_EQ(0x11u, map.FetchByte(0xC8000));
	EXPECT_EQ(font[0x3D000], map.FetchByte(0xCA000));
	// CA800h simply runs on from CA000h (0x3D000 + 0x800), so it shows the same font byte as
	// CB000h, whose 4 KB run from 0x3D800 to 0x3E7FF.
	EXPECT_EQ(font[0x3D800], map.FetchByte(0xCA800));
	EXPECT_EQ(font[0x3D800], map.FetchByte(0xCB000));
	EXPECT_EQ(font[0x3E7FF], map.FetchByte(0xCBFFF));
	EXPECT_EQ(0xFFu, map.FetchByte(0xCC000));
	// Stores reach text VRAM whatever the font switch says.
	map.StoreByte(0xCAFFF, 0x42);
	EXPECT_EQ(0x42, s.spriteRam[0x2FFF]);
	// CB000h lies past the writable text area, so sprite RAM at 0x3000 stays untouched.
	map.StoreByte(0xCB000, 0x43);
	EXPECT_EQ(0, s.spriteRam[0x3000]);
}

TEST(MemoryWindow, MemoryCards)
{
	// The two rigs differ in address layout: the first shows the card at C0000000h, the second
	// through a 1 MB window at D00000h.
	MemoryRig mx, ux(4 * 0x100000, 7, 2);
	for(auto *rig : {&mx, &ux})
	{
		auto &card = rig->mem->state.memCard;
		card.cardData = PatternImage(0x1000000, 0x70);
	}
	// Byte 0 of the card through the 32-bit and the 24-bit window.
	EXPECT_EQ(mx.mem->state.memCard.cardData[0], mx.map->FetchByte(0xC0000000));
	EXPECT_EQ(ux.mem->state.memCard.cardData[0], ux.map->FetchByte(0xD00000));
	EXPECT_EQ(ux.mem->state.memCard.cardData[0xFFFFF], ux.map->FetchByte(0xDFFFFF));

	auto &card = mx.mem->state.memCard;
	auto &map = *mx.map;
	map.StoreByte(0xC0000010, 0x99);
	EXPECT_EQ(0x99, card.cardData[0x10]);
	EXPECT_TRUE(card.modified);
	// Lowered by hand so that a rise after the write-protected store would show.
	card.modified = false;
	card.writeProtected = true;
	map.StoreByte(0xC0000011, 0x98);
	// The pattern holds 0x70 + 0x11 * 7 = 0xE7 here, so 0x98 could only come from a store that got
	// through.
	EXPECT_NE(0x98, card.cardData[0x11]);
	EXPECT_FALSE(card.modified);
	card.writeProtected = false;
	card.attributeSelected = true;
	EXPECT_EQ(0xFFu, map.FetchByte(0xC0000010));
	card.attributeSelected = false;

	// JEIDA4: only for a JEIDA4 card, 4 MB banks, nothing past the image.
	EXPECT_EQ(0xFFu, map.FetchByte(0xC1000000));
	card.cardKind = MemoryCard::KIND_JEIDA4;
	// The bank sits in the upper nibble of the value: 0x10 is bank 1, at 0x400000, and 0x30 is
	// bank 3, at 0xC00000.
	mx.mem->WriteIOByte(0x490, 0x10);
	EXPECT_EQ(card.cardData[0x400000], map.FetchByte(0xC1000000));
	mx.mem->WriteIOByte(0x490, 0x30);
	// 0xC00000 + 0xFFFFFF lies beyond the 16 MB image, so the store is dropped and the read gives
	// FFh.
	map.StoreByte(0xC1FFFFFF, 0x12);
	EXPECT_EQ(0xFFu, map.FetchByte(0xC1FFFFFF));
	map.StoreByte(0xC1000001, 0x12);
	EXPECT_EQ(0x12, card.cardData[0xC00001]);

	// No card: every read FFh.
	card.cardData.clear();
	EXPECT_EQ(0xFFu, map.FetchByte(0xC0000000));
	EXPECT_EQ(0xFFu, map.FetchByte(0xC1000000));
	// With the image empty there is nothing to write to; the store only has to return without
	// touching the vector.
	map.StoreByte(0xC0000000, 0);
}

TEST(MemoryWindow, WaveRAMBank)
{
	MemoryRig rig;
	rig.pcm.bankOffset = 0x3000;
	rig.map->StoreByte(0xC2200010, 0x21);
	EXPECT_EQ(0x21, rig.pcm.waveRAM[0x3010]);
	EXPECT_EQ(0x21u, rig.map->FetchByte(0xC2200010));
	// 0xFFFF + 0xFFF = 0x10FFE is past the 64 KB of wave RAM, so the read gives FFh and the store
	// has no effect to check.
	rig.pcm.bankOffset = 0xFFFF;
	EXPECT_EQ(0xFFu, rig.map->FetchByte(0xC2200FFF));
	rig.map->StoreByte(0xC2200FFF, 0);
}

TEST(MemoryWindow, SpriteRAMEdges)
{
	MemoryRig rig;
	auto &map = *rig.map;
	map.StoreDword(0x8101FFFC, 0x04030201);
	EXPECT_EQ(0x04030201u, map.FetchDword(0x8101FFFC));
	// Only DDh and CCh fit in the last two bytes; the other two are dropped and read back as FFh.
	map.StoreDword(0x8101FFFE, 0xAABBCCDD);
	EXPECT_EQ(0xFFFFCCDDu, map.FetchDword(0x8101FFFE));
	EXPECT_EQ(0xFFCCu, map.FetchWord(0x8101FFFF));
	map.StoreWord(0x8101FFFF, 0x1111);
	EXPECT_EQ(0x11, rig.mem->state.spriteRam[0x1FFFF]);
	EXPECT_EQ(nullptr, rig.mem->spriteRAMAccess.GetDirectReadPage(0x81000000).pagePointer);
}

// Window offsets of the single-page views against the VRAM bytes they reach.
TEST(MemoryWindow, VRAMViewTransforms)
{
	MemoryRig rig;
	auto &map = *rig.map;
	auto &vram = rig.mem->state.vram;
	for(uint32_t i = 0; i < vram.size(); ++i)
	{
		// XORing the three address bytes means that an offset wrong in a single bit reads a
		// different value.
		vram[i] = (unsigned char)(i ^ (i >> 8) ^ (i >> 16));
	}
	struct Case
	{
		uint32_t addr, vramOffset;
	};
	// The single-page views interleave the two 256 KB halves of a page in groups of four bytes.
	// Offset bit 2 picks the half and the bits above it move down by one: 4 gives 0x40000 and 8
	// gives 0x00004. In the high-res view bit 19 is kept, so 0x80004 gives 0xC0000. The views at
	// 80000000h, 82000000h and 82800000h are linear, the last starting at 0x80000.
	const Case cases[] = {
	    {0x80100000, 0x00000}, {0x80100003, 0x00003}, {0x80100004, 0x40000}, {0x80100007, 0x40003},
	    {0x80100008, 0x00004}, {0x8017FFFF, 0x7FFFF}, {0x83080004, 0xC0000}, {0x83000004, 0x40000},
	    {0x830FFFFF, 0xFFFFF}, {0x82800000, 0x80000}, {0x8287FFFF, 0xFFFFF}, {0x80012345, 0x12345},
	    {0x82012345, 0x12345}, {0x8007FFFF, 0x7FFFF},
	};
	for(auto c : cases)
	{
		EXPECT_EQ(vram[c.vramOffset], map.FetchByte(c.addr)) << std::hex << c.addr;
	}
	// Bytes 3 and 4 of the window lie in different halves, so a word cannot be fetched as two
	// neighbouring VRAM bytes.
	EXPECT_EQ(vram[3] | (vram[0x40000] << 8), map.FetchWord(0x80100003));
	EXPECT_EQ(vram[0x40002] | (vram[0x40003] << 8), map.FetchWord(0x80100006));
	EXPECT_EQ(vram[2] | (vram[3] << 8) | (vram[0x40000] << 16) | ((unsigned int)vram[0x40001] << 24),
	          map.FetchDword(0x80100002));
	// Offsets 6 to 9 cross back from the upper half to the lower: 0x40002, 0x40003, 4 and 5.
	map.StoreDword(0x80100006, 0x44332211);
	EXPECT_EQ(0x11, vram[0x40002]);
	EXPECT_EQ(0x22, vram[0x40003]);
	EXPECT_EQ(0x33, vram[0x4]);
	EXPECT_EQ(0x44, vram[0x5]);
	map.StoreWord(0x80100007, 0x6655);
	EXPECT_EQ(0x55, vram[0x40003]);
	EXPECT_EQ(0x66, vram[0x4]);

	// The upper-half view's last bytes: nothing past the end of VRAM is touched.
	EXPECT_EQ(vram[0xFFFFF] | 0xFFFFFF00u, map.FetchDword(0x8287FFFF));
	EXPECT_EQ(vram[0xFFFFE] | (vram[0xFFFFF] << 8) | 0xFFFF0000u, map.FetchDword(0x8287FFFE));
	EXPECT_EQ(vram[0xFFFFF] | 0xFF00u, map.FetchWord(0x8287FFFF));
	// Three bytes fit, A0h to A2h; A3h would land past the end of VRAM and is dropped.
	map.StoreDword(0x8287FFFD, 0xA3A2A1A0);
	EXPECT_EQ(0xA2, vram[0xFFFFF]);
	map.StoreWord(0x8287FFFF, 0xB1B0);
	EXPECT_EQ(0xB0, vram[0xFFFFF]);
	EXPECT_EQ(nullptr, rig.mem->VRAMAccess0.GetDirectReadPage(0x80000000).pagePointer);
}

// The write mask: each VRAM byte takes mask byte (address mod 4), in every view and width.
TEST(MemoryWindow, VRAMWriteMask)
{
	struct Case
	{
		const char *what;
		std::array<unsigned char, 4> mask;
		uint32_t addr;
		int width;
		uint32_t value;
		std::vector<std::pair<uint32_t, unsigned char>> expect; // VRAM offset, byte after the store (VRAM was FFh)
	};
	// A set mask bit lets the stored bit through and a clear one keeps the old bit: mask 0x0F
	// turns FFh into F0h when 0 is stored. In the unaligned dword the VRAM offsets 2, 3, 4 and 5
	// take mask bytes 2, 3, 0 and 1.
	const Case cases[] = {
	    {"byte, low nibble", {0x0F, 0xFF, 0xFF, 0xFF}, 0x80000000, 1, 0x00, {{0, 0xF0}}},
	    {"byte, whole", {0x0F, 0xFF, 0xFF, 0xFF}, 0x80000001, 1, 0x00, {{1, 0x00}, {0, 0xFF}}},
	    {"word across the mask's end", {0x00, 0x00, 0x00, 0xFF}, 0x80000003, 2, 0x0000, {{3, 0x00}, {4, 0xFF}}},
	    {"dword, unaligned", {0xF0, 0x0F, 0xFF, 0x00}, 0x82000002, 4, 0x00000000,
	     {{2, 0x00}, {3, 0xFF}, {4, 0x0F}, {5, 0xF0}}},
	    {"upper half", {0x00, 0xFF, 0x00, 0xFF}, 0x82800000, 4, 0, {{0x80000, 0xFF}, {0x80001, 0x00}, {0x80003, 0x00}}},
	    {"upper half, last byte", {0x00, 0x00, 0x00, 0x0F}, 0x8287FFFF, 4, 0, {{0xFFFFF, 0xF0}}},
	    {"single page, aligned dword", {0x0F, 0x0F, 0xFF, 0xFF}, 0x80100004, 4, 0, {{0x40000, 0xF0}, {0x40003, 0x00}}},
	    {"single page, odd word", {0xFF, 0xFF, 0xFF, 0x0F}, 0x80100003, 2, 0, {{0x3, 0xF0}, {0x40000, 0x00}}},
	    {"single page, unaligned dword", {0x0F, 0xFF, 0xFF, 0x0F}, 0x80100007, 4, 0,
	     {{0x40003, 0xF0}, {0x4, 0xF0}, {0x5, 0x00}, {0x6, 0x00}}},
	    {"high-res single page, byte", {0xFF, 0x3C, 0xFF, 0xFF}, 0x83080005, 1, 0, {{0xC0001, 0xC3}}},
	    {"high-res single page, even word", {0x0F, 0xF0, 0xFF, 0xFF}, 0x83000000, 2, 0, {{0, 0xF0}, {1, 0x0F}}},
	};
	for(auto &c : cases)
	{
		MemoryRig rig;
		auto &m = *rig.mem;
		// VRAM starts all ones and the cases store zeros, so the bits that change are exactly
		// those the mask lets through.
		m.state.vram.fill(0xFF);
		// Port 458h selects which half of the mask port 45Ah writes: 0 for bytes 0 and 1, 1 for
		// bytes 2 and 3. The select has to come before each data write.
		m.WriteIOByte(0x458, 0);
		m.WriteIOWord(0x45A, c.mask[0] | (c.mask[1] << 8));
		m.WriteIOByte(0x458, 1);
		m.WriteIOWord(0x45A, c.mask[2] | (c.mask[3] << 8));
		switch(c.width)
		{
		case 1:
			rig.map->StoreByte(c.addr, (unsigned char)c.value);
			break;
		case 2:
			rig.map->StoreWord(c.addr, c.value);
			break;
		default:
			rig.map->StoreDword(c.addr, c.value);
			break;
		}
		for(auto &e : c.expect)
		{
			EXPECT_EQ(e.second, m.state.vram[e.first]) << c.what << " at " << std::hex << e.first;
		}
	}

	// With the mask all ones both forms store exactly what they are given.
	MemoryRig rig;
	// Both windows are called directly, since the map would route to just one of them. The fresh
	// rig's mask is all ones. The dword at offset 1 is unaligned and fills bytes 1 to 4, so bytes
	// 0 and 5 must stay 0.
	for(MemoryAccess *w : std::initializer_list<MemoryAccess *>{&rig.mem->VRAMAccess0, &rig.mem->VRAMAccessWithMask0})
	{
		rig.mem->state.vram.fill(0);
		w->StoreDword(0x80000001, 0x87654321);
		EXPECT_EQ(0x87654321u, w->FetchDword(0x80000001));
		EXPECT_EQ(0, rig.mem->state.vram[0]);
		EXPECT_EQ(0, rig.mem->state.vram[5]);
	}
}
