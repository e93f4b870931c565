/*
 * Checks how palette components are written, read back, reset and saved, and what a hardware
 * cursor reset clears. The palette tests set a code, which picks the entry, and then pass a select
 * that picks the palette: 0 and 2 reach the two 16-colour ones, 1 and 3 the 256-colour one. The
 * state test saves one palette, loads the bytes into a second and saves again, so both directions
 * must agree.
 */
#include <gtest/gtest.h>

#include "video/CrtcPalette.h"
#include "video/HardwareCursor.h"

TEST(CrtcPalette, ComponentsKeepFourOrEightBitsBySelect)
{
	CrtcPalette p;
	p.code = 0x25;
	// A 16-colour palette uses the low four bits of the code, 25h giving entry 5. It keeps the
	// high four bits of the value and repeats them: 3Ch is stored as 33h and reads back as 30h.
	p.SetRed(0x3C, 0);  // 16-colour palette 0, entry 5
	EXPECT_EQ(0x33, p.plt16[0][5][CrtcPalette::RED]);
	EXPECT_EQ(0x30, p.GetRed(0));
	EXPECT_EQ(0x00, p.plt16[1][5][CrtcPalette::RED]);  // palette 1 untouched

	p.SetGreen(0xF1, 2);  // 16-colour palette 1
	EXPECT_EQ(0xFF, p.plt16[1][5][CrtcPalette::GREEN]);
	EXPECT_EQ(0xF0, p.GetGreen(2));

	p.SetBlue(0x3C, 1);  // 256-colour palette, whole code
	EXPECT_EQ(0x3C, p.plt256[0x25][CrtcPalette::BLUE]);
	EXPECT_EQ(0x3C, p.GetBlue(3));  // select 3 is the 256-colour palette too
	p.SetRed(0x12, 3);
	EXPECT_EQ(0x12, p.GetRed(1));
	EXPECT_EQ(0xFF, p.plt256[0x25][3]);
}

TEST(CrtcPalette, DefaultPalette)
{
	CrtcPalette p;
	p.code = 7;
	// Code and palette are disturbed first, so the checks below show what Reset restores and not
	// just what the constructor set.
	p.Set256ColorComponent(0, 0);
	p.Reset();
	struct Case
	{
		unsigned int i;
		uint8_t r, g, b;
	};
	const Case cases[] = {{0, 0, 0, 0},          {1, 0, 0, 0x80},       {2, 0x80, 0, 0},
	                      {4, 0, 0x80, 0},       {7, 0x80, 0x80, 0x80}, {8, 0, 0, 0},
	                      {9, 0, 0, 0xFF},       {11, 0xFF, 0, 0xFF},   {14, 0xFF, 0xFF, 0},
	                      {15, 0xFF, 0xFF, 0xFF}};
	for(auto c : cases)
	{
		for(unsigned int plt = 0; plt < 2; ++plt)
		{
			EXPECT_EQ((CrtcPalette::Entry{c.r, c.g, c.b, 0xFF}), p.plt16[plt][c.i]) << c.i;
		}
	}
	EXPECT_EQ(0u, p.code);
	for(auto &e : p.plt256)
	{
		EXPECT_EQ((CrtcPalette::Entry{0xFF, 0xFF, 0xFF, 0xFF}), e);
	}
}

TEST(CrtcPalette, StateRoundTripAndGoldenBytes)
{
	CrtcPalette p;
	p.code = 0x101;  // only a damaged record holds this; it must still round-trip
	p.plt16[1][0] = {0x11, 0x22, 0x33, 0xFF};
	p.plt256[255] = {0xAB, 0xCD, 0xEF, 0xFF};

	std::vector<unsigned char> bytes;
	p.AppendState(bytes);
	ASSERT_EQ(4u * CrtcPalette::STATE_WORDS, bytes.size());
	const std::vector<unsigned char> head = {0x01, 0x01, 0x00, 0x00,   // code
	                                         0x00, 0x00, 0x00, 0x00,   // palette 0 entry 0: black
	                                         0x00, 0x00, 0x80, 0x00};  // entry 1: blue 80h
	EXPECT_EQ(head, std::vector<unsigned char>(bytes.begin(), bytes.begin() + 12));
	// Four bytes of code, then 16 entries of four bytes for palette 0, put palette 1 at offset 68.
	const size_t plt1Entry0 = 4 + 16 * 4;
	// The fourth byte is saved as zero although the entry's alpha is FFh.
	EXPECT_EQ((std::vector<unsigned char>{0x11, 0x22, 0x33, 0x00}),
	          std::vector<unsigned char>(bytes.begin() + plt1Entry0, bytes.begin() + plt1Entry0 + 4));
	EXPECT_EQ((std::vector<unsigned char>{0xAB, 0xCD, 0xEF, 0x00}),
	          std::vector<unsigned char>(bytes.end() - 4, bytes.end()));

	CrtcPalette q;
	// Alpha is made opaque by hand because the record does not carry it; the check after loading
	// shows that TakeState leaves it alone.
	for(auto &e : q.plt256)
	{
		e[3] = 0xFF;
	}
	StateCursor cursor(bytes);
	q.TakeState(cursor);
	EXPECT_TRUE(cursor.Ok());
	EXPECT_EQ(0u, cursor.Remaining());
	std::vector<unsigned char> again;
	q.AppendState(again);
	EXPECT_EQ(bytes, again);
	EXPECT_EQ(0xFF, q.plt256[255][3]);  // alpha is not stored and stays opaque
	EXPECT_EQ(0xFF, q.plt16[1][0][3]);

	// An out-of-range code addresses an entry by its low bits instead of overrunning.
	q.SetRed(0x44, 1);
	// The loaded code 101h keeps only its low eight bits here, which gives entry 1.
	EXPECT_EQ(0x44, q.plt256[0x01][CrtcPalette::RED]);
}

TEST(HardwareCursor, ResetKeepsSizeAndOverlay)
{
	HardwareCursor c;
	c.size = 32;
	c.overlayMode = 1;
	c.enabled = 1;
	c.x = 10;
	c.planeB[3] = 0x55;
	// Each field checked below was given a nonzero value beforehand, except planeA, so a zero
	// afterwards comes from Reset.
	c.Reset();
	EXPECT_EQ(32, c.size);
	EXPECT_EQ(1, c.overlayMode);
	EXPECT_EQ(0, c.enabled);
	EXPECT_EQ(0, c.x);
	EXPECT_EQ(0xFF, c.planeA[511]);
	EXPECT_EQ(0x00, c.planeB[3]);
}
