// Golden pictures: the registers are set through the CRT controller's ports, VRAM is filled as the
// guest would fill it, and every pixel is checked against a colour computed from the palette.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <random>
#include <vector>

#include "VideoTestSupport.h"
#include "video/TownsCRTC.h"
#include "video/TownsFrameRenderer.h"

namespace
{
using Rgba = std::array<uint8_t, 4>;

Rgba EntryOf(const CrtcPalette::Entry &e) { return {e[0], e[1], e[2], e[3]}; }

struct RendererTest : public ::testing::Test
{
	TownsCRTC crtc{nullptr, nullptr, nullptr};
	std::vector<unsigned char> vram = std::vector<unsigned char>(0x100000, 0);
	TownsFrameRenderer renderer;

	void RenderFrame(void)
	{
		renderer.Prepare(crtc);
		renderer.Render(vram, crtc.GetActivePalette(), &crtc.paletteLog);
	}
	Rgba At(int x, int y) const
	{
		const unsigned char *p = renderer.GetImage().Pixel(x, y);
		return {p[0], p[1], p[2], p[3]};
	}
	void FillRandom(uint32_t seed)
	{
		std::mt19937 rng(seed);
		for(auto &b : vram)
		{
			b = (unsigned char)rng();
		}
	}
	// Every entry of the palette behind select gets a distinct colour (through the ports).
	void SetDistinctPalette(unsigned int select, unsigned int entries, uint8_t salt)
	{
		for(unsigned int i = 0; i < entries; ++i)
		{
			WritePaletteEntry(crtc, select, i, (uint8_t)(i * 16 + salt), (uint8_t)(255 - i * 16), (uint8_t)(i * 7 + salt));
		}
	}
};

// A hand-made layer for the converter tests: a 64x8 picture, linear VRAM.
LayerGeometry SmallLayer(int bpp, uint32_t bytesPerLine, int zoomX2 = 2, int zoomY2 = 2)
{
	LayerGeometry g;
	g.bitsPerPixel = bpp;
	g.sizeX = 64;
	g.sizeY = 8;
	g.bytesPerLine = bytesPerLine;
	g.wrapMask = 0xFFFFFFFF;
	g.addressMask = 0x3FFFF;
	g.zoomX2 = zoomX2;
	g.zoomY2 = zoomY2;
	g.channelOrder = 6;
	return g;
}

struct ConverterTest : public ::testing::Test
{
	std::vector<unsigned char> vram = std::vector<unsigned char>(0x100000, 0);
	TownsFrameRenderer renderer;
	CrtcPalette palette;

	void SetUp() override { renderer.Resize(64, 8); }
	Rgba At(int x, int y) const
	{
		const unsigned char *p = renderer.GetImage().Pixel(x, y);
		return {p[0], p[1], p[2], p[3]};
	}
	void Draw(const LayerGeometry &g, bool transparent = false, const PaletteWriteLog *log = nullptr)
	{
		renderer.RenderLayer(0, g, palette, log, vram, transparent);
	}
};
}  // namespace

TEST_F(RendererTest, DefaultTwoLayerFourBitPicture)
{
	FillRandom(1);
	SetDistinctPalette(0, 16, 1);  // layer 0
	SetDistinctPalette(2, 16, 9);  // layer 1
	for(unsigned int front = 0; front < 2; ++front)
	{
		WriteVideoOut(crtc, 1, front);
		RenderFrame();
		ASSERT_EQ(640, renderer.GetImage().width);
		ASSERT_EQ(402, renderer.GetImage().height);
		const unsigned int back = 1 - front;
		for(int y = 0; y < 402; ++y)
		{
			for(int x = 0; x < 640; ++x)
			{
				Rgba expect{0, 0, 0, 0};
				if(y < 400)
				{
					auto nibble = [&](unsigned int layer) {
						const unsigned char b = vram[layer * 0x40000 + y * 320 + x / 2];
						return (x & 1) ? (b >> 4) : (b & 15);
					};
					const unsigned int f = nibble(front);
					expect = EntryOf(0 != f ? crtc.palette.plt16[front][f] : crtc.palette.plt16[back][nibble(back)]);
				}
				ASSERT_EQ(expect, At(x, y)) << x << "," << y << " front " << front;
			}
		}
	}
	renderer.SetAlphaOpaque();
	EXPECT_EQ(0xFF, At(0, 401)[3]);

	// Only the front layer shown: black (not yet opaque) where it is transparent.
	WriteVideoOut(crtc, 1, 0);
	WriteVideoOut(crtc, 0, 0x11);
	std::fill(vram.begin(), vram.end(), 0);
	vram[0] = 0x10;
	RenderFrame();
	EXPECT_EQ((Rgba{0, 0, 0, 0}), At(0, 0));
	EXPECT_EQ(EntryOf(crtc.palette.plt16[0][1]), At(1, 0));

	// FMR plane mask and display page act on layer 0.
	crtc.SetFMRVRAMDisplayMode(0x10 | 0x01);  // plane 0 only, page at 20000h
	vram[0x20000] = 0xF3;
	RenderFrame();
	EXPECT_EQ(EntryOf(crtc.palette.plt16[0][1]), At(0, 0));
	EXPECT_EQ(EntryOf(crtc.palette.plt16[0][1]), At(1, 0));
}

TEST_F(RendererTest, SinglePage640x480With256Colours)
{
	Program640x480Colour256(crtc, 2); // starts 16 bytes in
	SetDistinctPalette(1, 256, 3);
	std::mt19937 rng(2);
	std::vector<unsigned char> linear(0x80000);
	for(uint32_t a = 0; a < linear.size(); ++a)
	{
		linear[a] = (unsigned char)rng();
		vram[SinglePageAddress(a)] = linear[a];
	}
	RenderFrame();
	ASSERT_EQ(640, renderer.GetImage().width);
	ASSERT_EQ(480, renderer.GetImage().height);
	for(int y = 0; y < 480; ++y)
	{
		for(int x = 0; x < 640; ++x)
		{
			ASSERT_EQ(EntryOf(crtc.palette.plt256[linear[16 + y * 640 + x]]), At(x, y)) << x << "," << y;
		}
	}
}

TEST_F(RendererTest, SinglePageSixteenBitWithZoom)
{
	// 320x240 dots of 15-bit colour doubled both ways onto 640x480 (a line of 640 bytes: 320 dots).
	Program640x480Colour256(crtc, 0);
	WriteCrtcReg(crtc, TownsCRTC::REG_CR0, 0x0002);
	WriteCrtcReg(crtc, TownsCRTC::REG_ZOOM, 0x0011);
	std::mt19937 rng(3);
	std::vector<unsigned char> linear(0x80000);
	for(uint32_t a = 0; a < linear.size(); ++a)
	{
		linear[a] = (unsigned char)rng();
		vram[SinglePageAddress(a)] = linear[a];
	}
	RenderFrame();
	auto expand5 = [](unsigned int v) { return (uint8_t)((v << 3) | (v >> 2)); };
	for(int y = 0; y < 480; ++y)
	{
		for(int x = 0; x < 640; ++x)
		{
			const uint32_t a = (y / 2) * 640 + (x / 2) * 2;
			const unsigned int p = linear[a] | (linear[a + 1] << 8);
			const Rgba expect{expand5((p >> 5) & 31), expand5((p >> 10) & 31), expand5(p & 31), 0xFF};
			ASSERT_EQ(expect, At(x, y)) << x << "," << y;
		}
	}
}

TEST_F(RendererTest, TwoSixteenBitLayersWithZoom)
{
	// Both layers 15-bit colour, 320x200 dots doubled; the front layer shows through where bit 15 is set.
	WriteCrtcReg(crtc, TownsCRTC::REG_CR0, 0x0005);
	WriteCrtcReg(crtc, TownsCRTC::REG_ZOOM, 0x1111);
	WriteCrtcReg(crtc, TownsCRTC::REG_LO0, 160);
	WriteCrtcReg(crtc, TownsCRTC::REG_LO1, 160);
	FillRandom(6);
	RenderFrame();
	ASSERT_EQ(640, renderer.GetImage().width);
	ASSERT_EQ(402, renderer.GetImage().height);
	auto expand5 = [](unsigned int v) { return (uint8_t)((v << 3) | (v >> 2)); };
	auto word = [&](unsigned int layer, int x, int y) {
		const uint32_t a = layer * 0x40000 + (y / 2) * 640 + (x / 2) * 2;
		return (unsigned int)(vram[a] | (vram[a + 1] << 8));
	};
	for(int y = 0; y < 400; ++y)
	{
		for(int x = 0; x < 640; ++x)
		{
			unsigned int p = word(0, x, y);
			if(0 != (p & 0x8000))
			{
				p = word(1, x, y);
			}
			const Rgba expect{expand5((p >> 5) & 31), expand5((p >> 10) & 31), expand5(p & 31), 0xFF};
			ASSERT_EQ(expect, At(x, y)) << x << "," << y;
		}
	}
}

TEST_F(RendererTest, HighResolution24BitPicture)
{
	WriteHighResReg(crtc, TownsCRTC::HIRES_MODE, 1);
	WriteHighResReg(crtc, TownsCRTC::HIRES_WINDOW_X1, 640);
	WriteHighResReg(crtc, TownsCRTC::HIRES_WINDOW_Y1, 480);
	WriteHighResReg(crtc, TownsCRTC::HIRES_PRIORITY, 0x100);
	const unsigned int base = TownsCRTC::HIRES_LAYER_BASE;
	WriteHighResReg(crtc, base + TownsCRTC::HIRES_COLOR_MODE, 0xFFFF);
	WriteHighResReg(crtc, base + TownsCRTC::HIRES_LINE_LENGTH, 640);
	WriteHighResReg(crtc, base + TownsCRTC::HIRES_CHANNEL_ORDER, 36);
	std::mt19937 rng(4);
	std::vector<unsigned char> linear(0x100000);
	for(uint32_t a = 0; a < linear.size(); ++a)
	{
		linear[a] = (unsigned char)rng();
		vram[HighResSinglePageAddress(a)] = linear[a];
	}
	RenderFrame();
	ASSERT_EQ(640, renderer.GetImage().width);
	ASSERT_EQ(480, renderer.GetImage().height);
	for(int y = 0; y < 480; ++y)
	{
		for(int x = 0; x < 640; ++x)
		{
			const uint32_t a = y * 1920 + x * 3;
			ASSERT_EQ((Rgba{linear[a + 2], linear[a + 1], linear[a], 0xFF}), At(x, y)) << x << "," << y;
		}
	}
}

TEST_F(RendererTest, HighResolutionTwoLayersStayInsideTheirBanks)
{
	// Layer 1 (front, 4 bits) starts 12 bytes before the end of its 512 KB bank; layer 0 (back,
	// 24 bits) has a pixel on the bank's last two bytes.  Both go on at the start of their bank.
	WriteHighResReg(crtc, TownsCRTC::HIRES_MODE, 1);
	WriteHighResReg(crtc, TownsCRTC::HIRES_LAYERS, 2);
	WriteHighResReg(crtc, TownsCRTC::HIRES_WINDOW_X1, 640);
	WriteHighResReg(crtc, TownsCRTC::HIRES_WINDOW_Y1, 480);
	WriteHighResReg(crtc, TownsCRTC::HIRES_PRIORITY, 0x300 | 1);
	const unsigned int l0 = TownsCRTC::HIRES_LAYER_BASE, l1 = l0 + 16;
	WriteHighResReg(crtc, l0 + TownsCRTC::HIRES_COLOR_MODE, 0xFFFF);
	WriteHighResReg(crtc, l0 + TownsCRTC::HIRES_LINE_LENGTH, 640);
	WriteHighResReg(crtc, l0 + TownsCRTC::HIRES_START_Y, 273);
	WriteHighResReg(crtc, l0 + TownsCRTC::HIRES_START_X, 42);  // (273 * 640 + 42) * 3 = 7FFFEh
	WriteHighResReg(crtc, l0 + TownsCRTC::HIRES_CHANNEL_ORDER, 6);
	WriteHighResReg(crtc, l1 + TownsCRTC::HIRES_COLOR_MODE, 0);
	WriteHighResReg(crtc, l1 + TownsCRTC::HIRES_LINE_LENGTH, 1024);
	WriteHighResReg(crtc, l1 + TownsCRTC::HIRES_START_Y, 1023);
	WriteHighResReg(crtc, l1 + TownsCRTC::HIRES_START_X, 1000);  // byte 7FFF4h of the bank
	SetDistinctPalette(1, 1, 0);  // standard palette; the high-resolution one is in use
	for(unsigned int i = 0; i < 16; ++i)
	{
		WriteHighResReg(crtc, TownsCRTC::HIRES_PALETTE_SELECT, 1);
		WriteHighResReg(crtc, TownsCRTC::HIRES_PALETTE_CODE, i);
		WriteHighResReg(crtc, TownsCRTC::HIRES_PALETTE_DATA, 0x000000 | (i * 0x10) | ((i * 0x10) << 8) | 0xF00000);
	}
	FillRandom(5);
	renderer.Prepare(crtc);
	renderer.Render(std::span<const unsigned char>(vram.data(), 0x100000), crtc.GetActivePalette(), nullptr);

	const auto &plt = crtc.highResPalette.plt16[1];
	auto layer1Byte = [&](uint32_t k) { return vram[0x80000 + ((0x7FFF4 + k) & 0x7FFFF)]; };
	auto layer0Byte = [&](uint32_t a) { return vram[a & 0x7FFFF]; };
	for(int x = 0; x < 64; ++x)
	{
		const unsigned char b = layer1Byte(x / 2);
		const unsigned int v = (x & 1) ? (b >> 4) : (b & 15);
		const uint32_t a = 0x7FFFE + 3 * x;
		const Rgba back{layer0Byte(a), layer0Byte(a + 1), layer0Byte(a + 2), 0xFF};
		EXPECT_EQ(0 != v ? EntryOf(plt[v]) : back, At(x, 0)) << x;
	}
}

TEST_F(RendererTest, EffectsAndCursor)
{
	std::fill(vram.begin(), vram.end(), 0xFF);  // every 4-bit pixel white
	renderer.damperWire = true;
	RenderFrame();
	EXPECT_EQ((Rgba{0xDF, 0xDF, 0xDF, 0xFF}), At(5, 268));
	EXPECT_EQ((Rgba{0xFF, 0xFF, 0xFF, 0xFF}), At(5, 267));
	renderer.damperWire = false;

	// A 15 kHz mode: scanlines darken the even rows.
	WriteCrtcReg(crtc, TownsCRTC::REG_HST, 1819);
	WriteCrtcReg(crtc, TownsCRTC::REG_CR1, 0);
	renderer.scanlines = true;
	RenderFrame();
	EXPECT_EQ(15u, renderer.horizontalFreqKHz);
	EXPECT_EQ((Rgba{0x91, 0x91, 0x91, 0xFF}), At(0, 0));
	EXPECT_EQ((Rgba{0xFF, 0xFF, 0xFF, 0xFF}), At(0, 1));
	renderer.scanlines = false;

	// A standard-mode frame does not draw the cursor, even an enabled one.
	renderer.cursor.enabled = 1;
	renderer.cursor.planeA.fill(0);
	RenderFrame();
	EXPECT_EQ((Rgba{0xFF, 0xFF, 0xFF, 0xFF}), At(0, 1));

	// High-resolution 8-bit picture (default 256-colour palette is white) with the cursor at x 0,
	// hot spot 16: only cursor columns 16 and up land in the picture.
	WriteHighResReg(crtc, TownsCRTC::HIRES_MODE, 1);
	WriteHighResReg(crtc, TownsCRTC::HIRES_WINDOW_X1, 640);
	WriteHighResReg(crtc, TownsCRTC::HIRES_WINDOW_Y1, 480);
	WriteHighResReg(crtc, TownsCRTC::HIRES_PRIORITY, 0x100);
	WriteHighResReg(crtc, TownsCRTC::HIRES_LAYER_BASE + TownsCRTC::HIRES_COLOR_MODE, 0x00FF);
	WriteHighResReg(crtc, TownsCRTC::HIRES_LAYER_BASE + TownsCRTC::HIRES_LINE_LENGTH, 640);
	WriteHighResReg(crtc, TownsCRTC::HIRES_PATTERN_LOAD, 0);
	crtc.WriteIOWord(TownsCRTC::IO_MX_IMGOUT_ADDR_LOW, TownsCRTC::HIRES_PATTERN_DATA);
	for(unsigned int i = 0; i < 0x400; ++i)
	{
		// Plane A: row 0 transparent except columns 0-31 (bytes 0-3 zero); plane B: column 16 of row 0.
		uint8_t byte = 0xFF;
		if(i < 4)
		{
			byte = 0x00;
		}
		else if(0x200 <= i)
		{
			byte = (0x202 == i) ? 0x80 : 0x00;
		}
		crtc.WriteIOByte(TownsCRTC::IO_MX_IMGOUT_D0, byte);
	}
	WriteHighResReg(crtc, TownsCRTC::HIRES_PATTERN_LOAD, 1);
	WriteHighResReg(crtc, TownsCRTC::HIRES_HOTSPOT_X, 16);
	RenderFrame();
	EXPECT_EQ((Rgba{0xFF, 0xFF, 0xFF, 0xFF}), At(0, 0));   // cursor column 16: black, inverted
	EXPECT_EQ((Rgba{0x00, 0x00, 0x00, 0xFF}), At(1, 0));   // column 17: opaque black
	EXPECT_EQ((Rgba{0x00, 0x00, 0x00, 0xFF}), At(15, 0));  // column 31
	EXPECT_EQ((Rgba{0xFF, 0xFF, 0xFF, 0xFF}), At(16, 0));  // column 32: transparent
	EXPECT_EQ((Rgba{0xFF, 0xFF, 0xFF, 0xFF}), At(0, 1));

	// A guest window far beyond the hardware still gives a bounded picture.
	WriteHighResReg(crtc, TownsCRTC::HIRES_WINDOW_X1, 0xFFFFFFFF);
	WriteHighResReg(crtc, TownsCRTC::HIRES_WINDOW_Y1, 0x7FFFFFFF);
	RenderFrame();
	EXPECT_EQ(1024, renderer.GetImage().width);
	EXPECT_EQ(768, renderer.GetImage().height);
	EXPECT_EQ(1024u * 768 * 4, renderer.GetImage().rgba.size());
}

TEST_F(RendererTest, ShortVramIsReadAsZeroes)
{
	std::vector<unsigned char> small(4096, 0x11);
	renderer.Prepare(crtc);
	renderer.Render(small, crtc.GetActivePalette(), nullptr);
	EXPECT_EQ(EntryOf(crtc.palette.plt16[0][1]), At(0, 0));
	EXPECT_EQ(EntryOf(crtc.palette.plt16[0][0]), At(0, 399));  // layer 1 beyond the span: black
}

TEST(FrameRendererImage, FlipAndMove)
{
	TownsFrameRenderer r;
	r.Resize(2, 1);
	r.image.rgba[0] = 7;
	r.FlipVertically();
	EXPECT_EQ(7, r.image.rgba[0]);
	r.Resize(1, 3);
	for(int y = 0; y < 3; ++y)
	{
		r.image.rgba[y * 4] = (unsigned char)(10 + y);
	}
	r.FlipVertically();
	EXPECT_EQ(12, r.image.rgba[0]);
	EXPECT_EQ(11, r.image.rgba[4]);
	EXPECT_EQ(10, r.image.rgba[8]);

	TownsFrameRenderer::Image out;
	out.MoveAssign(r.image);
	EXPECT_EQ(1, out.width);
	EXPECT_EQ(3, out.height);
	EXPECT_EQ(12u, out.rgba.size());
	EXPECT_EQ(0, r.image.width);
	EXPECT_TRUE(r.image.rgba.empty());

	// Sizes past any display mode are cut.
	r.Resize(100000, 100000);
	EXPECT_EQ(TownsFrameRenderer::MAX_PICTURE_WIDTH, r.image.width);
	EXPECT_EQ(TownsFrameRenderer::MAX_PICTURE_HEIGHT, r.image.height);
}

TEST_F(ConverterTest, EightBitZoom)
{
	for(int i = 0; i < 256; ++i)
	{
		palette.plt256[i] = {(uint8_t)i, (uint8_t)(i ^ 0x55), 0x10, 0xFF};
	}
	for(int i = 0; i < 0x1000; ++i)
	{
		vram[i] = (unsigned char)(i * 7 + 3);
	}
	auto colour = [&](unsigned int a) { return EntryOf(palette.plt256[vram[a]]); };

	// Zoom (2, 4): one picture pixel per VRAM pixel, two rows per line.
	Draw(SmallLayer(8, 64, 2, 4));
	for(int y = 0; y < 8; ++y)
	{
		for(int x = 0; x < 64; ++x)
		{
			ASSERT_EQ(colour((y / 2) * 64 + x), At(x, y)) << x << "," << y;
		}
	}
	// Zoom x 3: VRAM pixels alternately cover 1 and 2 picture pixels.
	Draw(SmallLayer(8, 64, 3, 2));
	const int vramPixelOf[] = {0, 1, 1, 2, 3, 3, 4, 5, 5};
	for(int x = 0; x < 9; ++x)
	{
		EXPECT_EQ(colour(64 + vramPixelOf[x]), At(x, 1)) << x;
	}
	// Zoom x 1 (a 15 kHz mode with zoom field 0): every second VRAM pixel.
	Draw(SmallLayer(8, 128, 1, 2));
	for(int x = 0; x < 64; ++x)
	{
		EXPECT_EQ(colour(2 * x + 1), At(x, 0)) << x;
	}
	// Transparent: index 0 keeps what is below.
	vram[0] = 0;
	renderer.image.rgba.assign(renderer.image.rgba.size(), 0xEE);
	Draw(SmallLayer(8, 64), true);
	EXPECT_EQ((Rgba{0xEE, 0xEE, 0xEE, 0xEE}), At(0, 0));
	EXPECT_EQ(colour(1), At(1, 0));
}

TEST_F(ConverterTest, SixteenBitColoursAndTransparency)
{
	struct Case
	{
		uint16_t word;
		Rgba opaque;
		bool drawnWhenTransparent;
	};
	const Case cases[] = {
	    {0x7FFF, {0xFF, 0xFF, 0xFF, 0xFF}, true}, {0x001F, {0x00, 0x00, 0xFF, 0xFF}, true},
	    {0x03E0, {0xFF, 0x00, 0x00, 0xFF}, true}, {0x7C00, {0x00, 0xFF, 0x00, 0xFF}, true},
	    {0x0000, {0x00, 0x00, 0x00, 0xFF}, true}, {0x8000, {0x00, 0x00, 0x00, 0xFF}, false},
	    {0x0421, {0x08, 0x08, 0x08, 0xFF}, true},
	};
	for(auto c : cases)
	{
		vram[0] = c.word & 0xFF;
		vram[1] = c.word >> 8;
		renderer.image.rgba.assign(renderer.image.rgba.size(), 0x5A);
		Draw(SmallLayer(16, 128));
		EXPECT_EQ(c.opaque, At(0, 0)) << std::hex << c.word;
		renderer.image.rgba.assign(renderer.image.rgba.size(), 0x5A);
		Draw(SmallLayer(16, 128), true);
		EXPECT_EQ(c.drawnWhenTransparent ? c.opaque : (Rgba{0x5A, 0x5A, 0x5A, 0x5A}), At(0, 0)) << std::hex << c.word;
	}
	// 5:6:5 and the swapped order of the two upper fields.
	LayerGeometry g = SmallLayer(16, 128);
	g.format565 = 1;
	vram[0] = 0xE0;  // bits 5-10: green-or-red 6-bit field all ones
	vram[1] = 0x07;
	Draw(g);
	EXPECT_EQ((Rgba{0xFF, 0x00, 0x00, 0xFF}), At(0, 0));
	g.redAtBit5 = 0;
	Draw(g);
	EXPECT_EQ((Rgba{0x00, 0xFF, 0x00, 0xFF}), At(0, 0));
}

TEST_F(ConverterTest, TrueColourChannelOrder)
{
	vram[0] = 0x10;
	vram[1] = 0x20;
	vram[2] = 0x30;
	vram[3] = 0x40;
	struct Case
	{
		int bpp, code;
		Rgba expect;
	};
	const Case cases[] = {
	    {24, 36, {0x30, 0x20, 0x10, 0xFF}}, {24, 6, {0x10, 0x20, 0x30, 0xFF}}, {24, 0, {0x10, 0x10, 0x10, 0xFF}},
	    {32, 36, {0x30, 0x20, 0x10, 0xFF}}, {32, 6, {0x10, 0x20, 0x30, 0xFF}},
	};
	for(auto c : cases)
	{
		LayerGeometry g = SmallLayer(c.bpp, 256);
		g.channelOrder = c.code;
		Draw(g);
		EXPECT_EQ(c.expect, At(0, 0)) << c.bpp << " " << c.code;
	}
	// The next pixel starts 3 or 4 bytes on.
	Draw(SmallLayer(24, 256));
	EXPECT_EQ((Rgba{0x40, 0x00, 0x00, 0xFF}), At(1, 0));
	Draw(SmallLayer(32, 256));
	EXPECT_EQ((Rgba{0x00, 0x00, 0x00, 0xFF}), At(1, 0));
}

TEST_F(ConverterTest, FourBitPlaneMask)
{
	vram[0] = 0xFF;
	LayerGeometry g = SmallLayer(4, 32);
	g.planeMask = 7;
	Draw(g);
	EXPECT_EQ(EntryOf(palette.plt16[0][7]), At(0, 0));
	EXPECT_EQ(EntryOf(palette.plt16[0][7]), At(1, 0));
	g.planeMask = 0;
	renderer.image.rgba.assign(renderer.image.rgba.size(), 0x33);
	Draw(g, true);
	for(int x = 0; x < 64; ++x)
	{
		ASSERT_EQ((Rgba{0x33, 0x33, 0x33, 0x33}), At(x, 0));
	}
}

TEST_F(ConverterTest, LineWrap)
{
	// 512-byte lines starting 100h bytes in: the 8/16/24/32-bit layers wrap inside the line,
	// the 4-bit layers read on into the next line.
	for(int i = 0; i < 0x400; ++i)
	{
		vram[i] = (unsigned char)(i * 3 + (i >> 8));
	}
	for(int i = 0; i < 256; ++i)
	{
		palette.plt256[i] = {(uint8_t)i, 1, 2, 0xFF};
	}
	for(int bpp : {8, 16, 24, 32})
	{
		const int bytes = bpp / 8;
		LayerGeometry g = SmallLayer(bpp, 512);
		g.sizeX = 512 / bytes;
		g.sizeY = 1;
		g.wrapMask = 0x1FF;
		g.startAddress = 0x100;
		renderer.Resize(g.sizeX, 1);
		Draw(g);
		for(int x = 0; x < g.sizeX; ++x)
		{
			const uint32_t a = (0x100 + x * bytes) & 0x1FF;  // the pixel's first byte
			Rgba expect;
			switch(bpp)
			{
			case 8:
				expect = EntryOf(palette.plt256[vram[a]]);
				break;
			case 16:
			{
				auto expand5 = [](unsigned int v) { return (uint8_t)((v << 3) | (v >> 2)); };
				const unsigned int p = vram[a] | (vram[a + 1] << 8);
				expect = {expand5((p >> 5) & 31), expand5((p >> 10) & 31), expand5(p & 31), 0xFF};
				break;
			}
			default:
				expect = {vram[a], vram[a + 1], vram[a + 2], 0xFF};
				break;
			}
			ASSERT_EQ(expect, At(x, 0)) << bpp << " " << x;
		}
	}
	LayerGeometry g = SmallLayer(4, 512);
	g.sizeX = 1024;
	g.sizeY = 1;
	g.wrapMask = 0x1FF;
	g.startAddress = 0x100;
	for(int i = 0; i < 0x400; ++i)
	{
		vram[i] = (i < 0x200) ? 0x11 : 0x22;
	}
	renderer.Resize(1024, 1);
	Draw(g);
	EXPECT_EQ(EntryOf(palette.plt16[0][1]), At(511, 0));
	EXPECT_EQ(EntryOf(palette.plt16[0][2]), At(512, 0));
}

TEST_F(ConverterTest, PaletteLogReplay)
{
	std::fill(vram.begin(), vram.begin() + 0x40000, 0x11);
	renderer.Resize(64, 400);
	PaletteWriteLog log;
	for(int e = 0; e < 47; ++e)
	{
		log.entries[e] = {(uint8_t)(e < 16 ? e : (e < 32 ? e - 16 : e - 32)), (uint8_t)e, (uint8_t)(e + 100), 0x42};
	}
	auto band = [](int e) { return Rgba{(uint8_t)(e + 100), 0x42, (uint8_t)e, 0xFF}; };  // code 1 of a group
	LayerGeometry g = SmallLayer(4, 32);
	g.sizeY = 400;

	log.prevCount = 47;
	Draw(g, false, &log);
	EXPECT_EQ(band(1), At(0, 0));
	EXPECT_EQ(band(1), At(0, 195));
	EXPECT_EQ(band(17), At(0, 196));
	EXPECT_EQ(band(17), At(0, 287));
	EXPECT_EQ(band(33), At(0, 288));
	EXPECT_EQ(band(33), At(0, 399));
	EXPECT_EQ((CrtcPalette::Entry{0, 0, 0x80, 0xFF}), palette.plt16[0][1]);  // the palette itself is untouched

	for(int count : {46, 48})
	{
		log.prevCount = count;
		Draw(g, false, &log);
		EXPECT_EQ(EntryOf(palette.plt16[0][1]), At(0, 0)) << count;
		EXPECT_EQ(EntryOf(palette.plt16[0][1]), At(0, 300)) << count;
	}

	// Rows in steps of 3 never meet row 196 but meet row 288.
	log.prevCount = 47;
	g.zoomY2 = 6;
	g.sizeY = 399;
	Draw(g, false, &log);
	EXPECT_EQ(band(1), At(0, 200));
	EXPECT_EQ(band(1), At(0, 287));
	EXPECT_EQ(band(33), At(0, 288));
}
