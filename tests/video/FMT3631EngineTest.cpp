// The board's drawing engine against pictures computed here: lines, rectangles, triangle and quad
// fills, blits, pixel runs, every raster operation, the clip window, and commands reaching far
// outside the frame buffer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "video/FMT3631.h"

namespace
{
constexpr uint32_t REGS = 0x46000000;

struct Engine : public ::testing::Test
{
	FMT3631 b{nullptr};
	uint32_t bpl = 256;

	Engine() { SetUpBoard(false, 0x10000, 256, 8); }
	void W(uint32_t addr, uint32_t v) { b.StoreDword(REGS + addr, v); }
	void SetUpBoard(bool fmt3632, size_t bytes, uint32_t bytesPerLine, uint32_t bpp)
	{
		b.enabled = true;
		b.isFMT3632 = fmt3632;
		b.ResetDevice();
		b.frameBuffer.assign(bytes, 0);
		bpl = bytesPerLine;
		W(0x110, 0);
		W(0x114, bytesPerLine / (fmt3632 ? 8 : 4));
		b.bitsPerPixel = bpp;
		Window(-32768, -32768, 32767, 32767);
	}
	void Window(int x0, int y0, int x1, int y1)
	{
		W(0x80220, ((uint32_t)x0 << 16) | ((uint32_t)y0 & 0xFFFF));
		W(0x80224, ((uint32_t)x1 << 16) | ((uint32_t)y1 & 0xFFFF));
	}
	void Raster(uint32_t raster, uint32_t fg = 0x3C, uint32_t bg = 0xA5)
	{
		W(0x80218, raster);
		W(0x80200, fg);
		W(0x80204, bg);
	}
	void Meta(uint32_t type, int32_t x, int32_t y)
	{
		W(0x81200 | type | (1 << 3), (uint32_t)x);
		W(0x81200 | type | (2 << 3), (uint32_t)y);
	}
	void Device(unsigned int n, int32_t x, int32_t y)
	{
		W(0x81000 | (n << 6) | (1 << 3), (uint32_t)x);
		W(0x81000 | (n << 6) | (2 << 3), (uint32_t)y);
	}
	void Quad(void) { W(0x80008, 0); }
	// A rectangle (0, 0)-(5, 5) in colour 1 through the quad command.
	void FillSquare(void)
	{
		Raster(0xFF00, 1);
		Device(0, 0, 0);
		Device(1, 0, 5);
		Device(2, 5, 5);
		Device(3, 5, 0);
		Quad();
	}
	unsigned char &At(int x, int y) { return b.frameBuffer[(size_t)y * bpl + x]; }
	std::set<std::pair<int, int>> Drawn(void)
	{
		std::set<std::pair<int, int>> s;
		for(size_t i = 0; i < b.frameBuffer.size(); ++i)
		{
			if(0 != b.frameBuffer[i])
			{
				s.insert({(int)(i % bpl), (int)(i / bpl)});
			}
		}
		return s;
	}
	void Clear(void) { std::fill(b.frameBuffer.begin(), b.frameBuffer.end(), 0); }
};

using Points = std::set<std::pair<int, int>>;

// The line walk step by step, as the chip does it, plotting what falls inside the window.
void PlainLine(std::vector<unsigned char> &buf, int bpl, int64_t xa, int64_t ya, int64_t xb, int64_t yb, int64_t x0,
               int64_t y0, int64_t x1, int64_t y1)
{
	auto plot = [&](int64_t x, int64_t y) {
		const int64_t o = y * bpl + x;
		if(x0 <= x && x <= x1 && y0 <= y && y <= y1 && 0 <= o && o < (int64_t)buf.size())
		{
			buf[(size_t)o] ^= 1;
		}
	};
	const int64_t sx = (xb > xa) - (xb < xa), sy = (yb > ya) - (yb < ya);
	if(xa == xb || ya == yb)
	{
		for(int64_t x = xa, y = ya;; x += sx, y += sy)
		{
			plot(x, y);
			if(x == xb && y == yb)
			{
				break;
			}
		}
		return;
	}
	const int64_t dx = std::abs(xb - xa), dy = std::abs(yb - ya);
	int64_t x = xa, y = ya, e = 0;
	for(;;)
	{
		plot(x, y);
		if(x == xb && y == yb)
		{
			break;
		}
		if(0 == e)
		{
			x += sx;
			y += sy;
			e = dy - dx;
		}
		else if(e < 0)
		{
			x += sx;
			e += dy;
		}
		else
		{
			y += sy;
			e -= dx;
		}
	}
}
}  // namespace

TEST_F(Engine, LinesPlotThePixelsOfTheWalk)
{
	struct Case
	{
		const char *what;
		int xa, ya, xb, yb;
		Points expected;
	};
	Points row5;
	for(int x = 3; x <= 10; ++x)
	{
		row5.insert({x, 5});
	}
	const std::vector<Case> cases = {
	    {"(0, 0)-(3, 1)", 0, 0, 3, 1, {{0, 0}, {1, 1}, {2, 1}, {3, 1}}},
	    {"10 to 3", 10, 5, 3, 5, row5},
	    {"one point", 4, 4, 4, 4, {{4, 4}}},
	    {"clipped ends", 0, 7, 20, 7, {{2, 7}, {3, 7}, {4, 7}, {5, 7}}},
	    {"steep, clipped", 3, 0, 4, 20, {{4, 2}, {4, 3}, {4, 4}, {4, 5}, {4, 6}, {4, 7}, {4, 8}, {4, 9}, {4, 10}}},
	};
	for(const auto &c : cases)
	{
		SCOPED_TRACE(c.what);
		Clear();
		Raster(0xFF00, 1);
		if(std::string(c.what).find("clipped") != std::string::npos)
		{
			Window(2, 2, 5, 10);
		}
		else
		{
			Window(0, 0, 255, 255);
		}
		Meta(FMT3631::META_LINE, c.xa, c.ya);
		Meta(FMT3631::META_LINE, c.xb, c.yb);
		EXPECT_EQ(0, b.metaCounter);  // a line restarts the collection at its second vertex
		Quad();
		EXPECT_EQ(c.expected, Drawn());
	}
}

// The walk visits only the clipped window, yet plots what the plain walk plots.
TEST_F(Engine, LinesMatchThePlainWalk)
{
	std::mt19937 rng(12345);
	std::uniform_int_distribution<int> coord(-5000, 5000);
	Raster(0x55AA, 1);
	Window(-100, -50, 3000, 300);
	int64_t x0 = -100, y0 = -50, x1 = 3000, y1 = 300;
	ASSERT_TRUE(b.ClipWindowToScreen(x0, y0, x1, y1));
	EXPECT_EQ(1023, x1);  // four screen widths
	std::vector<unsigned char> expected(b.frameBuffer.size(), 0);
	for(int i = 0; i < 400; ++i)
	{
		int xa = coord(rng), ya = coord(rng) / 10, xb = coord(rng), yb = coord(rng) / 10;
		if(i % 4 == 0)
		{
			xa = std::abs(xa) % 300;
			ya = std::abs(ya) % 200;
		}
		Meta(FMT3631::META_LINE, xa, ya);
		Meta(FMT3631::META_LINE, xb, yb);
		Quad();
		const bool outside = (xa < x0 && xb < x0) || (ya < y0 && yb < y0) || (xa > x1 && xb > x1) || (ya > y1 && yb > y1);
		if(!outside)
		{
			PlainLine(expected, 256, xa, ya, xb, yb, x0, y0, x1, y1);
		}
		ASSERT_TRUE(expected == b.frameBuffer) << i << ": (" << xa << "," << ya << ")-(" << xb << "," << yb << ")";
	}
}

TEST_F(Engine, RectanglesFromTheQuadCommand)
{
	Points expected;
	for(int y = 3; y <= 6; ++y)
	{
		for(int x = 2; x <= 8; ++x)
		{
			expected.insert({x, y});
		}
	}
	Raster(0xFF00, 7);
	// Both vertex orders of an axis-parallel quad, whatever the tags.
	const int orders[2][4][2] = {{{2, 3}, {2, 6}, {8, 6}, {8, 3}}, {{8, 6}, {2, 6}, {2, 3}, {8, 3}}};
	for(const auto &o : orders)
	{
		Clear();
		for(unsigned int n = 0; n < 4; ++n)
		{
			Device(n, o[n][0], o[n][1]);
		}
		Quad();
		EXPECT_EQ(expected, Drawn());
	}
	// Two rectangle meta vertices, relative second vertex.
	Clear();
	Meta(FMT3631::META_RECT, 8, 6);
	W(0x81200 | FMT3631::META_RECT | 0x20 | (3 << 3), ((uint32_t)(-6 & 0xFFFF) << 16) | (uint32_t)(-3 & 0xFFFF));
	b.vertex[2] = {100, 100};  // keep the four vertices from forming a rectangle
	Quad();
	EXPECT_EQ(expected, Drawn());
	EXPECT_EQ(0, b.metaCounter);
}

// Pixels more than one pixel inside every edge are filled, more than one outside untouched.
TEST_F(Engine, TriangleAndQuadFills)
{
	struct Case
	{
		const char *what;
		uint32_t tag;
		std::vector<std::pair<int, int>> v;
	};
	const std::vector<Case> cases = {
	    {"triangle", FMT3631::META_TRIANGLE, {{10, 10}, {60, 10}, {10, 60}}},
	    {"quad", FMT3631::META_QUAD, {{100, 20}, {140, 40}, {120, 90}, {90, 50}}},
	    {"quad, other winding", FMT3631::META_QUAD, {{90, 50}, {120, 90}, {140, 40}, {100, 20}}},
	};
	Raster(0xFF00, 1);
	for(const auto &c : cases)
	{
		SCOPED_TRACE(c.what);
		Clear();
		for(const auto &p : c.v)
		{
			Meta(c.tag, p.first, p.second);
		}
		EXPECT_EQ(0, b.metaCounter);
		Quad();
		const size_t n = c.v.size();
		double area2 = 0;
		for(size_t k = 0; k < n; ++k)
		{
			area2 += (double)c.v[k].first * c.v[(k + 1) % n].second - (double)c.v[(k + 1) % n].first * c.v[k].second;
		}
		int inside = 0, outside = 0;
		for(int y = 0; y < 120; ++y)
		{
			for(int x = 0; x < 200; ++x)
			{
				double minDist = 1e9;
				for(size_t k = 0; k < n; ++k)
				{
					const double ax = c.v[k].first, ay = c.v[k].second;
					const double bx = c.v[(k + 1) % n].first, by = c.v[(k + 1) % n].second;
					const double cross = (bx - ax) * (y - ay) - (by - ay) * (x - ax);
					const double d = (area2 > 0 ? cross : -cross) / std::hypot(bx - ax, by - ay);
					minDist = std::min(minDist, d);
				}
				if(minDist > 1)
				{
					ASSERT_EQ(1, At(x, y)) << x << "," << y;
					++inside;
				}
				else if(minDist < -1)
				{
					ASSERT_EQ(0, At(x, y)) << x << "," << y;
					++outside;
				}
			}
		}
		EXPECT_LT(500, inside);
	}
	// The triangle's vertical and 45-degree edges give exact rows.
	Clear();
	for(const auto &p : cases[0].v)
	{
		Meta(FMT3631::META_TRIANGLE, p.first, p.second);
	}
	Quad();
	for(int y = 11; y < 59; ++y)
	{
		int first = -1, last = -1;
		for(int x = 0; x < 100; ++x)
		{
			if(At(x, y))
			{
				first = (first < 0) ? x : first;
				last = x;
			}
		}
		EXPECT_EQ(10, first) << y;
		EXPECT_EQ(70 - y, last) << y;
	}
	// A quad whose first tag is a line is refused with its text.
	Clear();
	b.vertex = {FMT3631::Vertex{1, 1}, {30, 2}, {20, 20}, {3, 25}};
	b.vertexTag = {FMT3631::META_LINE, FMT3631::META_QUAD, FMT3631::META_QUAD, FMT3631::META_QUAD};
	b.vertexCount = 4;
	testing::internal::CaptureStdout();
	Quad();
	EXPECT_EQ("Unknown combination of the meta-coord type for Quad.\n", testing::internal::GetCapturedStdout());
	EXPECT_TRUE(Drawn().empty());
}

TEST_F(Engine, Fmt3632RectanglesAtEveryDepth)
{
	struct Case
	{
		uint32_t bpp;
		uint32_t raster;
		int pixels;  // per row and rows
		std::vector<uint8_t> row;  // the first bytes of row 0
	};
	const std::vector<Case> cases = {
	    {16, 0xF0, 3, {0x44, 0x33, 0x22, 0x11, 0x44, 0x33, 0x00}},
	    {16, 0x100F0, 4, {0x44, 0x33, 0x22, 0x11, 0x44, 0x33, 0x22, 0x11, 0x00}},
	    {24, 0xF0, 3, {0x44, 0x33, 0x22, 0x44, 0x33, 0x22, 0x44, 0x33, 0x22, 0x00}},
	    {32, 0xF0, 3, {0x44, 0x33, 0x22, 0x11, 0x44, 0x33, 0x22, 0x11, 0x44, 0x33, 0x22, 0x11, 0x00}},
	    {8, 0xF0, 3, {0x44, 0x33, 0x22, 0x00}},
	};
	for(const auto &c : cases)
	{
		SCOPED_TRACE(c.bpp);
		SetUpBoard(true, 0x10000, 512, c.bpp);
		Raster(c.raster, 0x11223344);
		Device(0, 0, 0);
		Device(1, 0, 3);
		Device(2, 3, 3);
		Device(3, 3, 0);
		Quad();
		EXPECT_EQ(c.row, std::vector<uint8_t>(b.frameBuffer.begin(), b.frameBuffer.begin() + c.row.size()));
		EXPECT_NE(0, b.frameBuffer[(size_t)(c.pixels - 1) * 512]);
		EXPECT_EQ(0, b.frameBuffer[(size_t)c.pixels * 512]);
	}
	// XOR, invert and clear on a 16-bit pixel.
	SetUpBoard(true, 0x10000, 512, 16);
	for(auto [raster, expect] : std::vector<std::pair<uint32_t, uint8_t>>{{0x10055, 0x44}, {0x1005A, 0xFF}, {0x10000, 0x00}})
	{
		b.frameBuffer[0] = 0;
		Raster(raster, 0x11223344);
		Device(0, 0, 0);
		Device(1, 0, 0);
		Device(2, 0, 0);
		Device(3, 0, 0);
		Quad();
		EXPECT_EQ(expect, b.frameBuffer[0]) << raster;
	}
}

TEST_F(Engine, BlitsOverlappingInEachDirection)
{
	const int shifts[][2] = {{3, 0}, {-3, 0}, {0, 2}, {0, -2}, {2, 2}, {-2, -2}};
	for(bool doXor : {false, true})
	{
		for(const auto &s : shifts)
		{
			SCOPED_TRACE(std::to_string(s[0]) + "," + std::to_string(s[1]) + (doXor ? " XOR" : " copy"));
			for(size_t i = 0; i < b.frameBuffer.size(); ++i)
			{
				b.frameBuffer[i] = (uint8_t)(i * 7 + i / 256);
			}
			auto expected = b.frameBuffer;
			const auto before = b.frameBuffer;
			for(int y = 0; y <= 10; ++y)
			{
				for(int x = 0; x <= 20; ++x)
				{
					const size_t d = (size_t)(20 + s[1] + y) * 256 + 30 + s[0] + x, src = (size_t)(20 + y) * 256 + 30 + x;
					expected[d] = doXor ? (uint8_t)(before[d] ^ before[src]) : before[src];
				}
			}
			Raster(doXor ? 0x6666 : 0xCCCC);
			Device(0, 50, 30);
			Device(1, 30, 20);
			Device(2, 30 + s[0], 20 + s[1]);
			Device(3, 50 + s[0], 30 + s[1]);
			b.FetchDword(REGS + 0x80004);  // a read starts the blit too
			ASSERT_TRUE(expected == b.frameBuffer);
		}
	}
	// Different sizes change nothing.
	const auto before = b.frameBuffer;
	b.metaCounter = 2;
	Device(3, 60, 30);
	W(0x80004, 0);
	EXPECT_TRUE(before == b.frameBuffer);
	EXPECT_EQ(2, b.metaCounter);
}

TEST_F(Engine, Pixel1ByteOrdersAndRunWrapping)
{
	struct Case
	{
		uint32_t addr;
		uint32_t value;
		std::string pixels;
	};
	const std::vector<Case> cases = {
	    {0x80080, 0x80000000, "1"},
	    {0x800FC, 0x00000001, "00000000000000000000000000000001"},
	    {0xC00FC, 0x00000001, "00000000000000010000000000000000"},
	    {0xE00FC, 0x00000001, "00000001000000000000000000000000"},
	    {0xF00FC, 0x00000001, "10000000000000000000000000000000"},
	    {0x8009C, 0xA5000000, "10100101"},
	};
	Raster(0xEE22, 1);
	for(const auto &c : cases)
	{
		SCOPED_TRACE(c.addr);
		Clear();
		Device(2, 5, 7);
		W(0x80014, 100);  // run from (5, 7), 100 wide
		W(c.addr, c.value);
		for(size_t k = 0; k < 40; ++k)
		{
			EXPECT_EQ(k < c.pixels.size() && '1' == c.pixels[k] ? 1 : 0, At(5 + (int)k, 7)) << k;
		}
		EXPECT_EQ(5 + (int)c.pixels.size(), b.runX);
	}
	// Width 4 wraps to the run start and moves by vertex 3's y.
	Clear();
	Device(3, 0, 3);
	Device(2, 5, 7);
	W(0x80014, 4);
	W(0x8009C, 0xFF000000);
	EXPECT_EQ((Points{{5, 7}, {6, 7}, {7, 7}, {8, 7}, {5, 10}, {6, 10}, {7, 10}, {8, 10}}), Drawn());
	EXPECT_EQ(13, b.runY);
	// Pixel8: four bytes, bits 24-31 first, wrapping the same way.
	Clear();
	Raster(0xCCCC);
	W(0x8000C, 0x01020304);
	W(0x8000C, 0x05060708);
	EXPECT_EQ(1, At(5, 13));
	EXPECT_EQ(4, At(8, 13));
	EXPECT_EQ(5, At(5, 16));
	EXPECT_EQ(8, At(8, 16));
	Raster(0x6666);
	b.runX = 5;
	b.runY = 13;
	W(0xF000C, 0x80000000);  // bit-reversed: the last byte 01h
	EXPECT_EQ(4 ^ 1, At(8, 13));

	// FMT-3632 at 16 bits: a set bit takes the background colour, a clear one the foreground (raster
	// CCh) or nothing (80CCh); the colour bytes move on by two for every pixel.
	for(auto [raster, second] : std::vector<std::pair<uint32_t, std::vector<uint8_t>>>{
	        {0xCC, {0x22, 0x11}}, {0x80CC, {0x00, 0x00}}})
	{
		SetUpBoard(true, 0x10000, 512, 16);
		Raster(raster, 0x11223344, 0x55667788);
		Device(2, 0, 0);
		W(0x80014, 100);
		W(0x80084, 0x80000000);
		const std::vector<uint8_t> expected = {0x88, 0x77, second[0], second[1]};
		EXPECT_EQ(expected, std::vector<uint8_t>(b.frameBuffer.begin(), b.frameBuffer.begin() + 4)) << raster;
	}
}

// Every raster operation of the 8-bit commands, on a pixel of 0Fh with fg 3Ch and bg A5h.
TEST_F(Engine, RasterOperations)
{
	struct Case
	{
		const char *command;
		uint32_t raster;
		uint8_t bit;  // Pixel1: the data bit
		int expected;  // -1: unsupported, pixel left and text printed
	};
	const std::vector<Case> cases = {
	    {"rect", 0x0000, 0, 0x00}, {"rect", 0xFFFF, 0, 0xFF}, {"rect", 0xFF00, 0, 0x3C}, {"rect", 0xF0F0, 0, 0xA5},
	    {"rect", 0x5555, 0, 0xF0}, {"rect", 0x55AA, 0, 0x33}, {"rect", 0x569A, 0, 0x33}, {"rect", 0xFC30, 0, 0x3C},
	    {"rect", 0x2FC30, 0, 0xA5}, {"rect", 0x1234, 0, -1},
	    {"line", 0x0000, 0, 0x00}, {"line", 0xFFFF, 0, 0x3C}, {"line", 0xFF00, 0, 0x3C}, {"line", 0x5555, 0, 0xF0},
	    {"line", 0x55AA, 0, 0x33}, {"line", 0x2FC30, 0, 0xA5}, {"line", 0xF0F0, 0, -1}, {"line", 0x569A, 0, -1},
	    {"quad", 0xF0F0, 0, 0xA5}, {"quad", 0x5555, 0, 0xF0},
	    {"pixel1", 0xEE22, 1, 0x3C}, {"pixel1", 0xEE22, 0, 0x0F}, {"pixel1", 0xA820, 1, 0x0C}, {"pixel1", 0xA820, 0, 0x05},
	    {"pixel1", 0xABEF, 1, 0xCF}, {"pixel1", 0xABEF, 0, 0x5F}, {"pixel1", 0xFC30, 1, 0x3C}, {"pixel1", 0xFC30, 0, 0xA5},
	    {"pixel8", 0xCCCC, 0, 0x81}, {"pixel8", 0x6666, 0, 0x8E},
	};
	W(0x80284, 0x7FFFFFFF);  // pattern row 1: column 0 clear
	for(const auto &c : cases)
	{
		SCOPED_TRACE(std::string(c.command) + " " + std::to_string(c.raster));
		std::fill(b.frameBuffer.begin(), b.frameBuffer.end(), 0x0F);
		Raster(c.raster);
		const std::string command = c.command;
		testing::internal::CaptureStdout();
		if("rect" == command || "line" == command)
		{
			const uint32_t type = "rect" == command ? FMT3631::META_RECT : FMT3631::META_LINE;
			Meta(type, 0, 1);
			Meta(type, 0, 1);
			b.vertex[2] = {9, 9};
			Quad();
		}
		else if("quad" == command)
		{
			Meta(FMT3631::META_TRIANGLE, 0, 1);
			Meta(FMT3631::META_TRIANGLE, 10, 1);
			Meta(FMT3631::META_TRIANGLE, 0, 11);
			Quad();
		}
		else if("pixel1" == command)
		{
			Device(2, 0, 1);
			W(0x80014, 10);
			W(0x80080, (uint32_t)c.bit << 31);
		}
		else
		{
			Device(2, 0, 1);
			W(0x80014, 10);
			W(0x8000C, 0x81000000);
		}
		const std::string out = testing::internal::GetCapturedStdout();
		EXPECT_EQ(c.expected < 0 ? 0x0F : c.expected, At(0, 1));
		EXPECT_EQ(c.expected < 0, !out.empty()) << out;
	}
}

TEST_F(Engine, ClipWindowAndWindowOffset)
{
	Raster(0xFF00, 1);
	Window(5, 6, 10, 8);
	Device(0, 0, 0);
	Device(1, 0, 20);
	Device(2, 20, 20);
	Device(3, 20, 0);
	Quad();
	Points expected;
	for(int y = 6; y <= 8; ++y)
	{
		for(int x = 5; x <= 10; ++x)
		{
			expected.insert({x, y});
		}
	}
	EXPECT_EQ(expected, Drawn());
	// Meta coordinates count from the window offset; relative device coordinates too.
	Clear();
	Window(0, 0, 255, 255);
	W(0x80190, (100u << 16) | 50);
	Meta(FMT3631::META_RECT, 1, 1);
	Meta(FMT3631::META_RECT, 2, 2);
	b.vertex[2] = {0, 0};
	b.vertex[3] = {7, 7};
	Quad();
	EXPECT_EQ((Points{{101, 51}, {102, 51}, {101, 52}, {102, 52}}), Drawn());
	W(0x81000 | (1 << 6) | 0x20 | (3 << 3), (2u << 16) | 3);
	EXPECT_EQ(102, b.vertex[1].x);
	EXPECT_EQ(53, b.vertex[1].y);
}

TEST_F(Engine, UnsupportedCasesPrintTheirTexts)
{
	struct Case
	{
		bool fmt3632;
		void (*run)(Engine &);
		std::string text;
	};
	const std::vector<Case> cases = {
	    {true, [](Engine &e) { e.Meta(FMT3631::META_LINE, 0, 0); e.Meta(FMT3631::META_LINE, 5, 3); e.Quad(); },
	     "Line is not supported yet for FMT-3632.\n"},
	    {true, [](Engine &e) { e.Device(2, 0, 0); e.W(0x8000C, 1); }, "Pixel8 not supported yet for FMT-3632.\n"},
	    {false, [](Engine &e) { e.Raster(0x1234); e.W(0x80004, 0); }, "Unsupported Raster for Blit 00001234\n"},
	    {false, [](Engine &e) { e.Raster(0x1234); e.W(0x80080, 0); }, "Unsupported Raster type for Pixel1 00001234\n"},
	    {true,
	     [](Engine &e) {
		     e.b.vertex = {FMT3631::Vertex{1, 1}, {30, 2}, {20, 20}, {3, 25}};
		     e.b.vertexTag = {0xC0, 0xC0, 0xC0, 0xC0};
		     e.b.vertexCount = 4;
		     e.Quad();
	     },
	     "General quad not implemented yet.  4 loaded coords\n(1,1) 00C0\n(30,2) 00C0\n(20,20) 00C0\n(3,25) 00C0\n"},
	};
	for(const auto &c : cases)
	{
		SetUpBoard(c.fmt3632, 0x10000, 512, 8);
		testing::internal::CaptureStdout();
		c.run(*this);
		EXPECT_EQ(c.text, testing::internal::GetCapturedStdout());
	}
}

/* A 64 KB buffer with guest-chosen line lengths, depths, windows and offsets: commands that reach
   past either end of the buffer, the clip of four screen widths on the last rows, and coordinates
   near +-2^31 touch only bytes inside the buffer (the sanitizer tree checks) and end promptly. */
TEST_F(Engine, CommandsStayInsideTheBuffer)
{
	const int32_t far = 0x7FFFFFF0, near0 = -0x7FFFFFF0;
	for(uint32_t bytesPerLine : {4u, 256u, 1000u, 65536u, 0x40000u})
	{
		for(bool fmt3632 : {false, true})
		{
			for(uint32_t bpp : {8u, 16u, 32u})
			{
				SCOPED_TRACE(std::to_string(bytesPerLine) + " " + std::to_string(bpp) + (fmt3632 ? " 3632" : " 3631"));
				SetUpBoard(fmt3632, 0x10000, bytesPerLine, bpp);
				testing::internal::CaptureStdout();
				for(uint32_t raster : {0xFF00u, 0x100F0u, 0xCCCCu, 0xEE22u})
				{
					Raster(raster, 0x12345678);
					W(0x80190, 0x7FFF7FFF);
					// Rectangles and quads over everything.
					Device(0, near0, near0);
					Device(1, near0, far);
					Device(2, far, far);
					Device(3, far, near0);
					Quad();
					Device(3, far, 5);
					Quad();
					// Lines from corner to corner and along the last row.
					Meta(FMT3631::META_LINE, near0, near0);
					W(0x81200 | FMT3631::META_LINE | (1 << 3), (uint32_t)far);
					W(0x81200 | FMT3631::META_LINE | (2 << 3), (uint32_t)far);
					Quad();
					Meta(FMT3631::META_LINE, 0, 65535);
					Meta(FMT3631::META_LINE, 0x7FFF, 65535);
					Quad();
					// Triangles with far vertices.
					Meta(FMT3631::META_TRIANGLE, near0, 3);
					Meta(FMT3631::META_TRIANGLE, far, 6000);
					Meta(FMT3631::META_TRIANGLE, 3, near0);
					Quad();
					// Blits from and to both ends.
					Device(0, near0, near0);
					Device(1, far - 1, far - 1);
					Device(2, near0 + 1, near0 + 1);
					Device(3, far, far);
					W(0x80004, 0);
					Device(0, 0, 0);
					Device(1, 0x7FFF, 0x7FFF);
					Device(2, 100, 200);
					Device(3, 0x7FFF + 100, 0x7FFF + 200);
					W(0x80004, 0);
					// Pixel runs near the ends.
					Device(3, 0, far);
					Device(0, far, far);
					Device(2, near0, far);
					W(0x80014, 0x7FFFFFFF);
					W(0x800FC, 0xFFFFFFFF);
					W(0x8000C, 0xFFFFFFFF);
				}
				testing::internal::GetCapturedStdout();
				EXPECT_EQ(0x10000u, b.frameBuffer.size());
			}
		}
	}
}

// Equal display start and end make the line length 0: the clip fails and nothing is drawn.
TEST_F(Engine, ZeroLineLengthDrawsNothing)
{
	W(0x114, 0);
	FillSquare();
	Device(2, 0, 0);
	W(0x80014, 10);
	W(0x800FC, 0xFFFFFFFF);
	Meta(FMT3631::META_TRIANGLE, 0, 0);
	Meta(FMT3631::META_TRIANGLE, 9, 0);
	Meta(FMT3631::META_TRIANGLE, 0, 9);
	Quad();
	EXPECT_TRUE(Drawn().empty());
	// An empty buffer draws nothing either.
	SetUpBoard(false, 0, 256, 8);
	FillSquare();
	EXPECT_TRUE(b.frameBuffer.empty());
}
