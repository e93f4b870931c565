/*
 * Drives a TownsCRTC by itself, with null pointers where a machine would supply its objects, and
 * checks the results a guest or the renderer would read. Writes go through the I/O ports or the
 * register helpers; the checks then read ports, public members, the LayerGeometry made for a
 * layer, or the bytes of a state record. Port access is in two steps, an index first and then
 * data, so the order of writes inside a test matters. The timing tests pass in VM times
 * explicitly, because no clock runs here.
 */
#include <gtest/gtest.h>

#include <vector>

#include "VideoTestSupport.h"
#include "video/TownsCRTC.h"

namespace
{
// Nanoseconds in one frame. The VSYNC window starts at 16623350, which makes it the last 60,000 ns
// of the frame.
constexpr int64_t FRAME = 16683350;

// GoogleTest builds a new fixture for every TEST_F, so registers, palettes and the write log of
// one test don't reach the next.
struct CRTCTest : public ::testing::Test
{
	TownsCRTC crtc{nullptr, nullptr, nullptr};
};
}  // namespace

// Both signals come from the time alone, with strict lower bounds: HSYNC is on when the position
// in the line is above 30,000 of 31,468 ns, VSYNC when the position in the frame is above
// 16,623,350. The time is reduced to the frame before the line: 5 * FRAME + 30001 is 30,001 ns
// into its frame and gives HSYNC, while the same time taken directly modulo 31468 is 25,083 and
// would not.
TEST(CRTCTiming, SyncSignalsAtTheWindowEdges)
{
	struct Case
	{
		int64_t t;
		bool vsync, hsync;
	};
	const Case cases[] = {
	    {0, false, false},
	    {30000, false, false},
	    {30001, false, true},
	    {31467, false, true},
	    {31468, false, false},
	    {16623349, false, false},  // last visible ns: 16623349 mod 31468 is below 30001
	    {16623350, false, false},  // the machine enters the window here; the signals not yet
	    {16623351, true, false},
	    {FRAME - 1, true, false},
	    {FRAME, false, false},
	    {5 * FRAME + 30001, false, true},
	    {5 * FRAME + 16623351, true, false},
	};
	for(auto c : cases)
	{
		EXPECT_EQ(c.vsync, TownsCRTC::VSYNCAtTime(c.t)) << c.t;
		EXPECT_EQ(c.hsync, TownsCRTC::HSYNCAtTime(c.t)) << c.t;
	}
	// A status read pulls the timed-device service to this frame's window, or the next one's once inside.
	EXPECT_EQ(16623350, TownsCRTC::NextVSYNCServiceTime(1000000));
	// The result is strictly later than the argument. One nanosecond before the window it is this
	// frame's start; at the start itself it is already the next frame's.
	EXPECT_EQ(16623350, TownsCRTC::NextVSYNCServiceTime(16623349));
	EXPECT_EQ(FRAME + 16623350, TownsCRTC::NextVSYNCServiceTime(16623350));
	EXPECT_EQ(FRAME + 16623350, TownsCRTC::NextVSYNCServiceTime(FRAME + 100));
}

// Services the window at 10,000 ns steps through three frames and counts its edges.
// UpdateVSYNCWindow raises the interrupt and moves the palette log on the step that enters the
// window, not on later steps inside it.
TEST_F(CRTCTest, VSYNCWindowEntersOncePerFrameAndMovesThePaletteLog)
{
	// A count without real entries is enough, since the test follows just the two counters.
	crtc.paletteLog.currentCount = 12;
	int entries = 0, exits = 0;
	bool lastIRQ = false;
	// The step must stay below the window's 60,000 ns, or a whole window could fall between two
	// samples and go uncounted.
	for(int64_t t = 0; t < 3 * FRAME; t += 10000)
	{
		// Taken before the update, so that comparing it with the new value shows an entry or an
		// exit.
		const bool was = crtc.inVSYNC;
		crtc.UpdateVSYNCWindow(t);
		if(!was && crtc.inVSYNC)
		{
			++entries;
			EXPECT_TRUE(crtc.VSYNCIRQ);
			// The guest acknowledges at once; later services of the same window must not raise it again.
			crtc.WriteIOByte(TownsCRTC::IO_WRITE_TO_CLEAR_VSYNCIRQ, 0);
		}
		if(was && !crtc.inVSYNC)
		{
			++exits;
		}
		// Still inside after the acknowledge: a flag raised again here would give the guest a
		// second interrupt for the same frame.
		if(crtc.inVSYNC && was)
		{
			EXPECT_FALSE(crtc.VSYNCIRQ) << t;
		}
		lastIRQ = crtc.VSYNCIRQ;
	}
	EXPECT_FALSE(lastIRQ);
	EXPECT_EQ(3, entries);
	// One exit fewer than entries: the last sample is at 50,050,000, still inside the third
	// window, which ends at 50,050,050.
	EXPECT_EQ(2, exits);
	EXPECT_EQ(0, crtc.paletteLog.currentCount);
	EXPECT_EQ(0, crtc.paletteLog.prevCount);  // the 12 moved at the first entry, then 0 twice
}

// Goes through the byte and word ports one group at a time. Several reads depend on the address
// written just before them, so the lines of a group can't be reordered.
TEST_F(CRTCTest, RegisterAndVideoOutPorts)
{
	crtc.WriteIOByte(TownsCRTC::IO_CRTC_ADDRESS, 0x20 | 9);  // address is 5 bits
	// The address stays at 9 across both data writes; low and high byte replace their own half of
	// the 16-bit register.
	crtc.WriteIOByte(TownsCRTC::IO_CRTC_DATA_LOW, 0x34);
	crtc.WriteIOByte(TownsCRTC::IO_CRTC_DATA_HIGH, 0x12);
	EXPECT_EQ(0x1234, crtc.crtcReg[9]);
	EXPECT_EQ(0x34u, crtc.ReadIOByte(TownsCRTC::IO_CRTC_DATA_LOW));
	EXPECT_EQ(0x12u, crtc.ReadIOByte(TownsCRTC::IO_CRTC_DATA_HIGH));
	EXPECT_EQ(0x1234u, crtc.ReadIOWord(TownsCRTC::IO_CRTC_DATA_LOW));
	// The address port can't be read back; it gives all ones rather than 9.
	EXPECT_EQ(0xFFu, crtc.ReadIOByte(TownsCRTC::IO_CRTC_ADDRESS));

	WriteCrtcReg(crtc, 20, 0xABCD);
	EXPECT_EQ(0xABCD, crtc.crtcReg[20]);

	// Register 30's high byte is the sync status: visible part of a line at VM time 0.
	crtc.WriteIOByte(TownsCRTC::IO_CRTC_ADDRESS, 30);
	EXPECT_EQ(0xF0u, crtc.ReadIOByte(TownsCRTC::IO_CRTC_DATA_HIGH));

	// Register 28's high byte sets the high-resolution status bits.
	crtc.highResStatusBit0 = false;
	crtc.highResStatusBit1 = false;
	// Both flags were cleared first, so finding them set proves that this write did it.
	WriteCrtcReg(crtc, 28, 0x003F);
	EXPECT_TRUE(crtc.highResStatusBit0);
	EXPECT_TRUE(crtc.highResStatusBit1);
	// The low byte is the same 3Fh as before, so the change in status bit 0 comes from bit 15
	// alone.
	WriteCrtcReg(crtc, 28, 0x803F);
	EXPECT_FALSE(crtc.highResStatusBit0);

	WriteVideoOut(crtc, 0, 0x08);  // single page, layer shown by bit 3
	EXPECT_TRUE(crtc.layerShown[0]);
	// Against the reset value 15h, 11h lacks bit 2, and layer 1 is the layer that goes dark.
	WriteVideoOut(crtc, 0, 0x11);  // two layers, layer 0 only
	EXPECT_TRUE(crtc.layerShown[0]);
	EXPECT_FALSE(crtc.layerShown[1]);
	// Two address bits are kept, enough for the four video-out registers: 7 reads back as 3.
	crtc.WriteIOByte(TownsCRTC::IO_VIDEO_OUT_CTRL_ADDRESS, 7);
	EXPECT_EQ(3u, crtc.ReadIOByte(TownsCRTC::IO_VIDEO_OUT_CTRL_ADDRESS));

	// Here the low bit does not stand for layer 0 as it does in video-out register 0: value 1
	// leaves layer 0 off and layer 1 on.
	crtc.WriteIOByte(TownsCRTC::IO_HSYNC_VSYNC, 0x01);
	EXPECT_FALSE(crtc.layerOutputEnabled[0]);
	EXPECT_TRUE(crtc.layerOutputEnabled[1]);

	// Digital palette: 4 bits, and the modified flag clears on its read.
	crtc.WriteIOByte(0xFD9B, 0xF9);
	EXPECT_EQ(0x09u, crtc.ReadIOByte(0xFD9B));
	// The first read gives the flag in bit 7 and clears it, so the second read has to follow it
	// directly to show 0.
	EXPECT_EQ(0x80u, crtc.ReadIOByte(TownsCRTC::IO_DPMD_SPRITEBUSY_SPRITEPAGE));
	EXPECT_EQ(0x00u, crtc.ReadIOByte(TownsCRTC::IO_DPMD_SPRITEBUSY_SPRITEPAGE));

	// Unhandled ports read all ones.
	EXPECT_EQ(0xFFu, crtc.ReadIOByte(TownsCRTC::IO_WRITE_TO_CLEAR_VSYNCIRQ));
	EXPECT_EQ(0x7Fu, crtc.ReadIOByte(TownsCRTC::IO_MX_HIRES));
	// Clearing this flag turns the port's reading from 7Fh to 80h, so a set bit 7 means the mode
	// is not available.
	crtc.highResAvailable = false;
	EXPECT_EQ(0x80u, crtc.ReadIOByte(TownsCRTC::IO_MX_HIRES));

	// The plane mask takes bits 0-2 and, as its fourth plane, bit 5: 27h gives 7 + 8 = 15 and 13h
	// gives 3. Bit 4, set in 13h alone, moves the displayed page by 20000h.
	crtc.SetFMRVRAMDisplayMode(0x27);
	EXPECT_EQ(15u, crtc.FMRPlaneMask);
	EXPECT_EQ(0u, crtc.FMRDisplayPageOffset);
	crtc.SetFMRVRAMDisplayMode(0x13);
	EXPECT_EQ(3u, crtc.FMRPlaneMask);
	EXPECT_EQ(0x20000u, crtc.FMRDisplayPageOffset);
}

// Video-out register 1 selects which palette the ports reach, so it is written before the code and
// the colours. 256-colour entries keep all 8 bits; 16-colour entries keep the high nibble and
// repeat it in the low one, B0h becoming BBh.
TEST_F(CRTCTest, AnalogPalettePortsAndWriteLog)
{
	WriteVideoOut(crtc, 1, 0x08 | 0x10);  // select the 256-colour palette
	crtc.WriteIOByte(TownsCRTC::IO_ANALOGPALETTE_CODE, 0x40);
	crtc.WriteIOByte(TownsCRTC::IO_ANALOGPALETTE_RED, 0x3C);
	EXPECT_EQ(0x3C, crtc.palette.plt256[0x40][CrtcPalette::RED]);
	EXPECT_EQ(0x3Cu, crtc.ReadIOByte(TownsCRTC::IO_ANALOGPALETTE_RED));
	EXPECT_EQ(0x40u, crtc.ReadIOByte(TownsCRTC::IO_ANALOGPALETTE_CODE));

	WriteVideoOut(crtc, 1, 0x08 | 0x20);  // 16-colour palette of layer 1
	// A dword covers two ports, its low word the port named and its high word the one two above,
	// so two dwords set a whole entry.
	crtc.WriteIODword(TownsCRTC::IO_ANALOGPALETTE_CODE, 0x00A00003);  // code 3, blue A0h
	crtc.WriteIODword(TownsCRTC::IO_ANALOGPALETTE_RED, 0x00C000B0);   // red B0h, green C0h
	EXPECT_EQ((CrtcPalette::Entry{0xBB, 0xCC, 0xAA, 0xFF}), crtc.palette.plt16[1][3]);
	// One entry for the pair of dwords, and none from the byte writes above. It holds the raw
	// bytes in the order code, blue, red, green, before the nibble is repeated.
	ASSERT_EQ(1, crtc.paletteLog.currentCount);
	EXPECT_EQ((std::array<uint8_t, 4>{0x03, 0xA0, 0xB0, 0xC0}), crtc.paletteLog.entries[0]);

	// Byte and word writes are not logged; the log stops at 8192 entries a frame.
	crtc.WriteIOWord(TownsCRTC::IO_ANALOGPALETTE_CODE, 0x0005);
	EXPECT_EQ(1, crtc.paletteLog.currentCount);
	// One entry exists already, so the log is full after 8,191 pairs and the remaining 809 leave
	// the count alone.
	for(int i = 0; i < 9000; ++i)
	{
		crtc.WriteIODword(TownsCRTC::IO_ANALOGPALETTE_CODE, 0x00100001);
		crtc.WriteIODword(TownsCRTC::IO_ANALOGPALETTE_RED, 0x00300020);
	}
	EXPECT_EQ(PaletteWriteLog::MAX_ENTRIES, crtc.paletteLog.currentCount);
	// The window is entered at exactly this time, although VSYNCAtTime is still false for it;
	// entering hands the full log over and starts an empty one.
	crtc.UpdateVSYNCWindow(16623350);
	EXPECT_EQ(PaletteWriteLog::MAX_ENTRIES, crtc.paletteLog.prevCount);
	EXPECT_EQ(0, crtc.paletteLog.currentCount);
}

// An index port pair selects a 32-bit register and the ports D0-D3 reach its four bytes. Some
// registers act when written, such as the mode and the palette data, so the width and port of a
// write matter as well as its value.
TEST_F(CRTCTest, HighResolutionRegisterFile)
{
	// The index is set byte by byte; without a machine the model is below MX and reads give FFh.
	crtc.WriteIOByte(TownsCRTC::IO_MX_IMGOUT_ADDR_LOW, 0x34);
	crtc.WriteIOByte(TownsCRTC::IO_MX_IMGOUT_ADDR_HIGH, 0x12);
	EXPECT_EQ(0x1234u, crtc.highResRegIndex);
	EXPECT_EQ(0xFFu, crtc.ReadIOByte(TownsCRTC::IO_MX_IMGOUT_ADDR_LOW));
	EXPECT_EQ(0xFFu, crtc.ReadIOByte(TownsCRTC::IO_MX_IMGOUT_ADDR_HIGH));

	// Word writes land on the bytes their port names; indexes past the file store nothing.
	crtc.WriteIOWord(TownsCRTC::IO_MX_IMGOUT_ADDR_LOW, 0x10);
	crtc.WriteIODword(TownsCRTC::IO_MX_IMGOUT_D0, 0x11223344);
	// D1 is the second byte, so AABBh replaces the middle 2233h and leaves 11h and 44h as they
	// were.
	crtc.WriteIOWord(TownsCRTC::IO_MX_IMGOUT_D1, 0xAABB);
	EXPECT_EQ(0x11AABB44u, crtc.highResReg[0x10]);
	crtc.WriteIOByte(TownsCRTC::IO_MX_IMGOUT_D3, 0x99);
	EXPECT_EQ(0x99u, crtc.ReadIOByte(TownsCRTC::IO_MX_IMGOUT_D3));
	EXPECT_EQ(0x44u, crtc.ReadIOByte(TownsCRTC::IO_MX_IMGOUT_D0));

	WriteHighResReg(crtc, 0, 1);
	EXPECT_TRUE(crtc.highResMode);
	WriteHighResReg(crtc, 0, 0);
	EXPECT_FALSE(crtc.highResMode);

	// Status register 4.
	crtc.WriteIOWord(TownsCRTC::IO_MX_IMGOUT_ADDR_LOW, 4);
	// This register doesn't read back what was written: 1 gives 1, but 2 gives 0.
	crtc.WriteIOByte(TownsCRTC::IO_MX_IMGOUT_D0, 1);
	EXPECT_EQ(1u, crtc.ReadIOByte(TownsCRTC::IO_MX_IMGOUT_D0));
	crtc.WriteIOByte(TownsCRTC::IO_MX_IMGOUT_D0, 2);
	EXPECT_EQ(0u, crtc.ReadIOByte(TownsCRTC::IO_MX_IMGOUT_D0));

	// Palette data: the code advances on the word write to D2 (and dwords) only.
	WriteHighResReg(crtc, TownsCRTC::HIRES_PALETTE_SELECT, 2);
	// WriteHighResReg moves the index to its own register, so the index must be set to the palette
	// data register again before the direct writes to D0-D3.
	WriteHighResReg(crtc, TownsCRTC::HIRES_PALETTE_CODE, 0x10);
	crtc.WriteIOWord(TownsCRTC::IO_MX_IMGOUT_ADDR_LOW, TownsCRTC::HIRES_PALETTE_DATA);
	crtc.WriteIOWord(TownsCRTC::IO_MX_IMGOUT_D0, 0x2211);  // blue 11h, red 22h
	EXPECT_EQ(0x10u, crtc.highResPalette.code);
	crtc.WriteIOWord(TownsCRTC::IO_MX_IMGOUT_D2, 0x0033);  // green 33h, then code + 1
	EXPECT_EQ((CrtcPalette::Entry{0x22, 0x33, 0x11, 0xFF}), crtc.highResPalette.plt256[0x10]);
	EXPECT_EQ(0x11u, crtc.highResPalette.code);
	// One dword stores blue, red and green together and then advances the code, as the two word
	// writes did.
	crtc.WriteIODword(TownsCRTC::IO_MX_IMGOUT_D0, 0x00665544);
	EXPECT_EQ((CrtcPalette::Entry{0x55, 0x66, 0x44, 0xFF}), crtc.highResPalette.plt256[0x11]);
	EXPECT_EQ(0x12u, crtc.highResPalette.code);
	// The same port written as a byte leaves the code where it is, so a guest writing bytes has to
	// set each code itself.
	crtc.WriteIOByte(TownsCRTC::IO_MX_IMGOUT_D2, 0x77);
	EXPECT_EQ(0x12u, crtc.highResPalette.code);
	crtc.WriteIOWord(TownsCRTC::IO_MX_IMGOUT_ADDR_LOW, 0x20);
	crtc.WriteIOWord(TownsCRTC::IO_MX_IMGOUT_D2, 0x0001);  // D2 at another index: no advance
	EXPECT_EQ(0x12u, crtc.highResPalette.code);
	// 16-colour palette of layer 1, read back with the low nibble cleared.
	WriteHighResReg(crtc, TownsCRTC::HIRES_PALETTE_SELECT, 1);
	WriteHighResReg(crtc, TownsCRTC::HIRES_PALETTE_CODE, 0x05);
	crtc.WriteIOWord(TownsCRTC::IO_MX_IMGOUT_ADDR_LOW, TownsCRTC::HIRES_PALETTE_DATA);
	// 3Ch is stored as 33h, the high nibble repeated, and comes back as 30h.
	crtc.WriteIOByte(TownsCRTC::IO_MX_IMGOUT_D1, 0x3C);
	EXPECT_EQ(0x33, crtc.highResPalette.plt16[1][5][CrtcPalette::RED]);
	EXPECT_EQ(0x30u, crtc.ReadIOByte(TownsCRTC::IO_MX_IMGOUT_D1));
}

// Pattern bytes go through a pointer over 400h bytes, plane A first and then plane B. Byte writes
// and dword writes differ at the end of the pattern, which is why both are tried from 3FFh.
TEST_F(CRTCTest, HardwareCursorRegisters)
{
	// Writing 0 starts loading, so patternLoad is the inverse of the value written. Writing 1 ends
	// loading and enables the cursor.
	WriteHighResReg(crtc, TownsCRTC::HIRES_PATTERN_LOAD, 0);
	EXPECT_EQ(1, crtc.cursor.patternLoad);
	crtc.WriteIOWord(TownsCRTC::IO_MX_IMGOUT_ADDR_LOW, TownsCRTC::HIRES_PATTERN_DATA);
	for(unsigned int i = 0; i < 4; ++i)
	{
		// Each write stores at the pointer and moves it on by one, with no new address needed in
		// between.
		crtc.WriteIOByte(TownsCRTC::IO_MX_IMGOUT_D0, 0x10 + i);
	}
	EXPECT_EQ((std::array<uint8_t, 4>{0x10, 0x11, 0x12, 0x13}),
	          (std::array<uint8_t, 4>{crtc.cursor.planeA[0], crtc.cursor.planeA[1], crtc.cursor.planeA[2],
	                                  crtc.cursor.planeA[3]}));
	EXPECT_EQ(4u, crtc.cursor.patternPtr);

	// Byte writes wrap the pointer inside the pattern; plane B starts at 200h.
	WriteHighResReg(crtc, TownsCRTC::HIRES_PATTERN_ADDRESS, 0x3FF);
	crtc.WriteIOWord(TownsCRTC::IO_MX_IMGOUT_ADDR_LOW, TownsCRTC::HIRES_PATTERN_DATA);
	// 3FFh is plane B's byte 3FFh - 200h = 1FFh; the next byte wraps to 0, plane A's first.
	crtc.WriteIOByte(TownsCRTC::IO_MX_IMGOUT_D0, 0xB1);
	crtc.WriteIOByte(TownsCRTC::IO_MX_IMGOUT_D0, 0xA1);
	EXPECT_EQ(0xB1, crtc.cursor.planeB[0x1FF]);
	EXPECT_EQ(0xA1, crtc.cursor.planeA[0]);

	// A dword write stores only while the pattern is loading, and stops past the pattern.
	WriteHighResReg(crtc, TownsCRTC::HIRES_PATTERN_ADDRESS, 0x3FF);
	WriteHighResReg(crtc, TownsCRTC::HIRES_PATTERN_DATA, 0xC1);
	// The pointer is at 400h here, so C2h is dropped and plane A keeps A1h, yet the pointer still
	// moves on to 401h.
	WriteHighResReg(crtc, TownsCRTC::HIRES_PATTERN_DATA, 0xC2);
	EXPECT_EQ(0xC1, crtc.cursor.planeB[0x1FF]);
	EXPECT_EQ(0xA1, crtc.cursor.planeA[0]);
	EXPECT_EQ(0x401u, crtc.cursor.patternPtr);

	WriteHighResReg(crtc, TownsCRTC::HIRES_PATTERN_LOAD, 1);
	EXPECT_EQ(0, crtc.cursor.patternLoad);
	EXPECT_EQ(1, crtc.cursor.enabled);
	// A valid address rules out the range check, leaving the loading state as the reason nothing
	// is stored.
	WriteHighResReg(crtc, TownsCRTC::HIRES_PATTERN_ADDRESS, 0);
	WriteHighResReg(crtc, TownsCRTC::HIRES_PATTERN_DATA, 0xEE);
	EXPECT_EQ(0xA1, crtc.cursor.planeA[0]);  // not loading: nothing stored

	WriteHighResReg(crtc, TownsCRTC::HIRES_CURSOR_X, 300);
	WriteHighResReg(crtc, TownsCRTC::HIRES_CURSOR_Y, 200);
	WriteHighResReg(crtc, TownsCRTC::HIRES_HOTSPOT_X, 0x1234);
	EXPECT_EQ(300, crtc.cursor.x);
	EXPECT_EQ(200, crtc.cursor.y);
	crtc.WriteIOWord(TownsCRTC::IO_MX_IMGOUT_ADDR_LOW, TownsCRTC::HIRES_HOTSPOT_X);
	EXPECT_EQ(0x34u, crtc.ReadIOByte(TownsCRTC::IO_MX_IMGOUT_D0));
	EXPECT_EQ(0x12u, crtc.ReadIOByte(TownsCRTC::IO_MX_IMGOUT_D1));
	// The hotspot has two readable bytes; above them the port gives all ones.
	EXPECT_EQ(0xFFu, crtc.ReadIOByte(TownsCRTC::IO_MX_IMGOUT_D2));
	crtc.WriteIOWord(TownsCRTC::IO_MX_IMGOUT_ADDR_LOW, TownsCRTC::HIRES_PATTERN_LOAD);
	// Reads 1 although patternLoad is 0 at this point: the port does not show that member.
	EXPECT_EQ(1u, crtc.ReadIOByte(TownsCRTC::IO_MX_IMGOUT_D0));
	crtc.WriteIOWord(TownsCRTC::IO_MX_IMGOUT_ADDR_LOW, TownsCRTC::HIRES_CURSOR_X);
	// The position is write-only through the ports: X is 300, whose low byte would be 2Ch.
	EXPECT_EQ(0xFFu, crtc.ReadIOByte(TownsCRTC::IO_MX_IMGOUT_D0));
}

// The geometry straight after construction. Zooms are held doubled, so 2 means one screen dot per
// pixel, and 640 pixels of 4 bits take the 320 bytes per line.
TEST_F(CRTCTest, DefaultGeometryIsTwo640x400FourBitLayers)
{
	EXPECT_FALSE(crtc.IsSinglePageMode());
	EXPECT_FALSE(crtc.Is15KHzMode());
	// The display is two lines taller than the 400 lines of the layers.
	EXPECT_EQ((std::pair<int32_t, int32_t>{640, 402}), crtc.GetDisplaySize());
	for(unsigned int layer = 0; layer < 2; ++layer)
	{
		LayerGeometry g;
		crtc.MakeLayerGeometry(g, layer);
		EXPECT_EQ(4, g.bitsPerPixel);
		EXPECT_EQ(2, g.zoomX2);
		EXPECT_EQ(2, g.zoomY2);
		EXPECT_EQ(0, g.originX);
		EXPECT_EQ(0, g.originY);
		EXPECT_EQ(640, g.sizeX);
		EXPECT_EQ(400, g.sizeY);
		EXPECT_EQ(320u, g.bytesPerLine);
		EXPECT_EQ(layer * 0x40000u, g.vramOffset);
		EXPECT_EQ(0x3FFFFu, g.addressMask);
		// All ones leave an address unchanged, so a line does not wrap; StandardModesGeometry has
		// a layer that does.
		EXPECT_EQ(0xFFFFFFFFu, g.wrapMask);
	}
}

// The line total and the clock selection decide together: clock 0 is 15 kHz with a total of 1819
// but not with 0.
TEST_F(CRTCTest, FifteenKHzRule)
{
	struct Case
	{
		unsigned int hst, clock;
		bool khz15;
	};
	const Case cases[] = {{863, 3, false}, {1819, 0, true}, {0, 0, false}, {1559, 1, true}};
	for(auto c : cases)
	{
		WriteCrtcReg(crtc, TownsCRTC::REG_HST, c.hst);
		WriteCrtcReg(crtc, TownsCRTC::REG_CR1, c.clock);
		EXPECT_EQ(c.khz15, crtc.Is15KHzMode()) << c.hst;
	}
}

// Each row changes a few registers from their reset values and gives the whole resulting geometry.
// Zooms are doubled values, so 1 is half size and 5 is two and a half times. Layer sizes are not
// cut to the display: the 15 kHz rows have 800 and 1600 lines on a display of 512.
TEST_F(CRTCTest, TimingModesChangeSizeOriginAndZoom)
{
	struct Case
	{
		const char *what;
		// Register number and value, written in this order after video-out register 0.
		std::vector<std::pair<unsigned int, unsigned int>> regs;
		unsigned int videoOut0;
		int sizeX, sizeY, originX, originY, zoomX2, zoomY2;
		int displayW, displayH;
	};
	const Case cases[] = {
	    {"15 kHz two layers", {{4, 1819}, {29, 0}}, 0x15, 320, 800, 0, 0, 1, 4, 640, 512},
	    {"15 kHz single page, field offset", {{4, 1819}, {29, 0}, {19, 0x10}}, 0x08, 320, 1600, 0, 0, 1, 2, 640, 512},
	    {"wide dot clock zoom", {{4, 669}, {29, 3}, {27, 0x0001}}, 0x15, 800, 400, 18, 0, 5, 2, 800, 402},
	    {"lower start line", {{13, 0x60}}, 0x15, 640, 384, 0, 16, 2, 2, 640, 402},
	};
	for(const auto &c : cases)
	{
		// Without the reset, the line total and clock of the 15 kHz rows would carry over into the
		// rows after them.
		crtc.ResetDevice();
		WriteVideoOut(crtc, 0, c.videoOut0);
		for(auto r : c.regs)
		{
			WriteCrtcReg(crtc, r.first, r.second);
		}
		LayerGeometry g;
		crtc.MakeLayerGeometry(g, 0);
		EXPECT_EQ(c.sizeX, g.sizeX) << c.what;
		EXPECT_EQ(c.sizeY, g.sizeY) << c.what;
		EXPECT_EQ(c.originX, g.originX) << c.what;
		EXPECT_EQ(c.originY, g.originY) << c.what;
		EXPECT_EQ(c.zoomX2, g.zoomX2) << c.what;
		EXPECT_EQ(c.zoomY2, g.zoomY2) << c.what;
		EXPECT_EQ((std::pair<int32_t, int32_t>{c.displayW, c.displayH}), crtc.GetDisplaySize()) << c.what;
	}
}

// Three modes set up in turn on the same CRTC, each building on the registers the previous one
// left.
TEST_F(CRTCTest, StandardModesGeometry)
{
	// 640x480 256 colours, single page, 25.175 MHz.
	Program640x480Colour256(crtc, 0x10);
	LayerGeometry g;
	crtc.MakeLayerGeometry(g, 0);
	EXPECT_TRUE(crtc.IsSinglePageMode());
	EXPECT_EQ(8, g.bitsPerPixel);
	EXPECT_EQ(640, g.sizeX);
	EXPECT_EQ(480, g.sizeY);
	EXPECT_EQ(640u, g.bytesPerLine);
	EXPECT_EQ(0x80u, g.startAddress);
	// A single page addresses 512 KB, twice the 256 KB that one of two layers has.
	EXPECT_EQ(0x7FFFFu, g.addressMask);
	EXPECT_EQ((std::pair<int32_t, int32_t>{640, 480}), crtc.GetDisplaySize());

	// Single-page 16 bits, with a horizontal adjust that skips dots.
	WriteCrtcReg(crtc, TownsCRTC::REG_CR0, 0x0002);
	WriteCrtcReg(crtc, TownsCRTC::REG_HAJ0, 0x8A - 8);
	crtc.MakeLayerGeometry(g, 0);
	EXPECT_EQ(16, g.bitsPerPixel);
	// Skipped dots are reported in hSkip and not added to the start address, which is unchanged.
	EXPECT_EQ(0x80u, g.startAddress);
	EXPECT_EQ(16u, g.hSkip);  // 8 dots of 2 bytes

	// Two layers, layer 1 in 16 bits with zoom 2x2, 512 bytes per line.
	WriteVideoOut(crtc, 0, 0x15);
	// The code for 16 bits depends on the page mode: 2 for the single page above, 1 for a layer
	// here, placed in both two-bit fields.
	WriteCrtcReg(crtc, TownsCRTC::REG_CR0, 0x0004 | 0x0001);
	WriteCrtcReg(crtc, TownsCRTC::REG_ZOOM, 0x1100);
	// Line length and start address count units of 4 bytes in this mode: 128 gives 512 bytes and
	// the 20h below gives 80h.
	WriteCrtcReg(crtc, TownsCRTC::REG_LO1, 128);
	WriteCrtcReg(crtc, TownsCRTC::REG_FA1, 0x20);
	crtc.MakeLayerGeometry(g, 1);
	EXPECT_EQ(16, g.bitsPerPixel);
	EXPECT_EQ(4, g.zoomX2);
	EXPECT_EQ(4, g.zoomY2);
	EXPECT_EQ(512u, g.bytesPerLine);
	// One less than the line length, so an address running past the end of a 512-byte line comes
	// back to its start.
	EXPECT_EQ(0x1FFu, g.wrapMask);
	EXPECT_EQ(0x80u, g.startAddress);
	EXPECT_EQ(0x40000u, g.vramOffset);
	EXPECT_EQ(0x3FFFFu, g.addressMask);
}

// In this mode the geometry comes from the high-resolution registers. Window limits are arbitrary
// 32-bit guest values, so the second half checks that the picture size stays bounded whatever they
// hold.
TEST_F(CRTCTest, HighResolutionGeometryAndPictureSizeLimit)
{
	WriteHighResReg(crtc, TownsCRTC::HIRES_MODE, 1);
	WriteHighResReg(crtc, TownsCRTC::HIRES_WINDOW_X0, 0);
	WriteHighResReg(crtc, TownsCRTC::HIRES_WINDOW_X1, 1024);
	WriteHighResReg(crtc, TownsCRTC::HIRES_WINDOW_Y0, 0);
	WriteHighResReg(crtc, TownsCRTC::HIRES_WINDOW_Y1, 768);
	WriteHighResReg(crtc, TownsCRTC::HIRES_LAYER_BASE + TownsCRTC::HIRES_COLOR_MODE, 0xFFFF);
	WriteHighResReg(crtc, TownsCRTC::HIRES_LAYER_BASE + TownsCRTC::HIRES_LINE_LENGTH, 1024);
	WriteHighResReg(crtc, TownsCRTC::HIRES_LAYER_BASE + TownsCRTC::HIRES_START_X, 4);
	WriteHighResReg(crtc, TownsCRTC::HIRES_LAYER_BASE + TownsCRTC::HIRES_START_Y, 2);
	WriteHighResReg(crtc, TownsCRTC::HIRES_LAYER_BASE + TownsCRTC::HIRES_CHANNEL_ORDER, 36);
	// The vertical zoom is in the high byte: it becomes 4, doubled as usual, while the horizontal
	// stays 2.
	WriteHighResReg(crtc, TownsCRTC::HIRES_LAYER_BASE + TownsCRTC::HIRES_ZOOM, 0x0100);
	EXPECT_TRUE(crtc.IsSinglePageMode());
	LayerGeometry g;
	crtc.MakeLayerGeometry(g, 0);
	EXPECT_EQ(24, g.bitsPerPixel);
	EXPECT_EQ(36, g.channelOrder);
	// Start Y counts whole lines: 2 * 1024 + 4 = 2052 pixels, times 3 bytes is 6156.
	EXPECT_EQ((2u * 1024 + 4) * 3, g.startAddress);
	EXPECT_EQ(3072u, g.bytesPerLine);
	EXPECT_EQ(2, g.zoomX2);
	EXPECT_EQ(4, g.zoomY2);
	EXPECT_EQ(1024, g.sizeX);
	EXPECT_EQ(768, g.sizeY);
	EXPECT_EQ(0xFFFFFu, g.addressMask);
	EXPECT_EQ((std::pair<int32_t, int32_t>{1024, 768}), crtc.GetDisplaySize());

	// Two layers: each bank is 512 KB.
	WriteHighResReg(crtc, TownsCRTC::HIRES_LAYERS, 2);
	// Layer 1 has the same set of registers as layer 0, 16 indexes higher.
	WriteHighResReg(crtc, TownsCRTC::HIRES_LAYER_BASE + 16 + TownsCRTC::HIRES_COLOR_MODE, 0x8000);
	WriteHighResReg(crtc, TownsCRTC::HIRES_PRIORITY, 1);
	EXPECT_FALSE(crtc.IsSinglePageMode());
	EXPECT_EQ(1u, crtc.GetFrontLayer());
	crtc.MakeLayerGeometry(g, 1);
	EXPECT_EQ(16, g.bitsPerPixel);
	EXPECT_EQ(0x80000u, g.vramOffset);
	EXPECT_EQ(0x7FFFFu, g.addressMask);

	// Window registers from the guest never ask for more than the CRTC can show.
	struct Case
	{
		uint32_t x0, x1, y0, y1;
		int32_t w, h;
	};
	// Too large a window is cut to 1024x768. A reversed one falls back to 640x402, and so does the
	// well-ordered third one, which is merely small at 100 by 10.
	const Case cases[] = {
	    {0, 0xFFFFFFFF, 0, 0xFFFFFFFF, 1024, 768},
	    {0xFFFFFFF0, 0x10, 0x7FFFFFFF, 0, 640, 402},  // end before start
	    {100, 200, 50, 60, 640, 402},
	    {0, 800, 0, 600, 800, 600},
	};
	for(auto c : cases)
	{
		WriteHighResReg(crtc, TownsCRTC::HIRES_WINDOW_X0, c.x0);
		WriteHighResReg(crtc, TownsCRTC::HIRES_WINDOW_X1, c.x1);
		WriteHighResReg(crtc, TownsCRTC::HIRES_WINDOW_Y0, c.y0);
		WriteHighResReg(crtc, TownsCRTC::HIRES_WINDOW_Y1, c.y1);
		EXPECT_EQ((std::pair<int32_t, int32_t>{c.w, c.h}), crtc.GetDisplaySize()) << c.x0 << " " << c.x1;
		crtc.MakeLayerGeometry(g, 0);
		// The layer size is bounded too, and a reversed window must not make it negative.
		EXPECT_LE(g.sizeX, 1024);
		EXPECT_LE(g.sizeY, 768);
		EXPECT_GE(g.sizeX, 0);
	}
}

// Reset covers the registers, video-out settings, high-resolution mode and cursor, but not the
// values set directly here: the log count, the pending interrupt and the availability flag.
TEST_F(CRTCTest, ResetRestoresRegistersButKeepsLogAndFlags)
{
	WriteCrtcReg(crtc, 4, 0x1234);
	WriteVideoOut(crtc, 0, 0x08);
	WriteHighResReg(crtc, TownsCRTC::HIRES_MODE, 1);
	crtc.paletteLog.prevCount = 5;
	crtc.VSYNCIRQ = true;
	crtc.highResAvailable = false;
	crtc.ResetDevice();
	// 35Fh is 863, the line total that FifteenKHzRule finds not to be 15 kHz.
	EXPECT_EQ(0x035F, crtc.crtcReg[4]);
	EXPECT_EQ(0x15, crtc.videoOutReg[0]);
	EXPECT_FALSE(crtc.highResMode);
	EXPECT_EQ(5, crtc.paletteLog.prevCount);
	EXPECT_TRUE(crtc.VSYNCIRQ);
	EXPECT_FALSE(crtc.highResAvailable);
	EXPECT_EQ(64, crtc.cursor.size);
}

namespace
{
// Gives the device's own part of the record without the name and version that SaveState puts in
// front, so offsets count from its first field.
std::vector<unsigned char> SaveBody(const TownsCRTC &crtc)
{
	std::vector<unsigned char> data;
	crtc.SaveDeviceState(data, "");
	return data;
}
}  // namespace

// Pins the byte layout as well as the round trip: a field moved in both saving and loading would
// still round-trip, but would fail the fixed offsets.
TEST_F(CRTCTest, StateRecordRoundTripsWithGoldenBytes)
{
	crtc.VSYNCIRQ = true;
	WriteCrtcReg(crtc, 4, 0xBEEF);
	WriteVideoOut(crtc, 2, 0x5A);
	WriteHighResReg(crtc, 0x1FF, 0xCAFEF00D);
	WriteHighResReg(crtc, TownsCRTC::HIRES_CURSOR_X, 0x123);
	crtc.cursor.planeB[511] = 0x77;

	const auto body = SaveBody(crtc);
	ASSERT_EQ(5553u, body.size());
	// Flags, then registers 0-31 little-endian.
	EXPECT_EQ((std::vector<unsigned char>{0x01, 0x00, 0x40, 0x00, 0x20, 0x03}),
	          std::vector<unsigned char>(body.begin(), body.begin() + 6));
	// Register 4 starts at 2 flag bytes + 4 * 2 = 10, low byte first.
	EXPECT_EQ(0xEF, body[2 + 2 * 4]);
	EXPECT_EQ(0xBE, body[3 + 2 * 4]);
	// Video-out registers are 16-bit words after the digital palette.
	const size_t videoOut = 2 + 64 + 4 + 1 + 32;
	EXPECT_EQ((std::vector<unsigned char>{0x15, 0, 0x08, 0, 0x5A, 0, 0, 0}),
	          std::vector<unsigned char>(body.begin() + videoOut, body.begin() + videoOut + 8));
	// Last high-resolution register, then the index (200h, selected last).
	const size_t hiresRegs = videoOut + 8 + 4 + 1156 + 2;
	// 512 registers of 4 bytes begin at 1273, so the last is at 1273 + 2044 = 3317.
	const size_t last = hiresRegs + 4 * 511;
	EXPECT_EQ((std::vector<unsigned char>{0x0D, 0xF0, 0xFE, 0xCA, 0x00, 0x02, 0x00, 0x00}),
	          std::vector<unsigned char>(body.begin() + last, body.begin() + last + 8));
	// Plane B's last byte ends the record, so a field added after it would show here.
	EXPECT_EQ(0x77, body.back());

	TownsCRTC other(nullptr, nullptr, nullptr);
	StateCursor cursor(body);
	ASSERT_TRUE(other.LoadDeviceState(cursor, "", TownsCRTC::STATE_VERSION));
	// Nothing may be left over: the loader has to consume exactly what the saver wrote.
	EXPECT_EQ(0u, cursor.Remaining());
	EXPECT_EQ(body, SaveBody(other));
	EXPECT_EQ(0x123, other.cursor.x);

	// Through the device record: name "CRTC", version 2.
	const auto record = crtc.SaveState("");
	// The name field takes 32 bytes and the version 4, so the reads below stay inside the record.
	ASSERT_LT(36u, record.size());
	EXPECT_EQ("CRTC", std::string(reinterpret_cast<const char *>(record.data())));
	EXPECT_EQ(2, record[32]);
	TownsCRTC third(nullptr, nullptr, nullptr);
	ASSERT_TRUE(third.LoadState(record, ""));
	EXPECT_EQ(record, third.SaveState(""));
}

// Older records are made by cutting a current one down: version 1 lacks one byte, and version 0
// also lacks the cursor at the end.
TEST_F(CRTCTest, OlderAndDamagedStateRecords)
{
	// Version 1 has no status bit 0: it follows the high-resolution mode.
	WriteHighResReg(crtc, TownsCRTC::HIRES_MODE, 1);
	// Set against the mode on purpose, so a loader that kept the saved false instead of deriving
	// the bit would fail.
	crtc.highResStatusBit0 = false;
	auto body = SaveBody(crtc);
	const size_t statusBit0 = 2 + 64 + 4 + 1 + 32 + 8 + 4 + 1156 + 2 + 2048 + 4;
	body.erase(body.begin() + statusBit0);
	TownsCRTC v1(nullptr, nullptr, nullptr);
	StateCursor c1(body);
	ASSERT_TRUE(v1.LoadDeviceState(c1, "", 1));
	EXPECT_TRUE(v1.highResStatusBit0);
	EXPECT_EQ(0u, c1.Remaining());

	// Version 0 has no cursor: it is reset.
	body.resize(body.size() - (2 + 24 + 1024));
	// The 1,050 bytes cut off are the cursor's fields and its two planes of 512 bytes.
	TownsCRTC v0(nullptr, nullptr, nullptr);
	// Turned on beforehand, so that 0 after loading shows a reset and not just an untouched
	// cursor.
	v0.cursor.enabled = 1;
	StateCursor c0(body);
	ASSERT_TRUE(v0.LoadDeviceState(c0, "", 0));
	EXPECT_EQ(0, v0.cursor.enabled);

	// A cut-off record or an unknown version is refused and changes nothing.
	const auto full = SaveBody(crtc);
	// The last length misses a single byte, so the failure comes after almost everything has been
	// read.
	for(size_t len : {size_t(0), size_t(100), full.size() - 1})
	{
		TownsCRTC t(nullptr, nullptr, nullptr);
		StateCursor c(full.data(), full.data() + len);
		EXPECT_FALSE(t.LoadDeviceState(c, "", TownsCRTC::STATE_VERSION)) << len;
		// The saved CRTC is in high-resolution mode; a loader that stored fields as it read them
		// would leave this true.
		EXPECT_FALSE(t.highResMode);
	}
	StateCursor c3(full);
	// The record is complete, so the version, one above the current 2, is what gets it refused.
	EXPECT_FALSE(v0.LoadDeviceState(c3, "", 3));
}
