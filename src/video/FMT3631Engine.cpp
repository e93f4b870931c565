// The board's drawing engine: coordinates, the quad command (lines, rectangles, filled triangles
// and quads), blits and pixel runs. Coordinates are 32-bit guest values, so every walk works in
// 64-bit (128-bit for products) arithmetic and visits only the part inside the clipped window, and
// every byte is checked against the frame buffer before it is touched.
#include <algorithm>
#include <cstdio>

#include "foundation/util/FrameConsole.h"
#include "video/FMT3631.h"

namespace
{
// RectOp and LineOp turn a raster code into one of these, and MakeFill carries it to ApplyFill.
// ApplyFill has no case for OP_UNSUPPORTED and would treat it as a pattern, so its callers must
// filter that value out first.
enum Op
{
	OP_ZERO,
	OP_ONES,
	OP_FG,
	OP_BG,
	OP_NOT,
	OP_XOR_FG,
	OP_PATTERN,
	OP_UNSUPPORTED,
};

// Looks at the low 16 bits only. Bit 17 of the same register switches the pattern on and is picked
// up separately by MakeFill.
int RectOp(uint32_t raster)
{
	switch(raster & 0xFFFF)
	{
	case 0x0000: return OP_ZERO;
	case 0xFFFF: return OP_ONES;
	case 0xFF00: return OP_FG;
	case 0xF0F0: return OP_BG;
	case 0x5555: return OP_NOT;
	case 0x55AA:
	case 0x569A: return OP_XOR_FG;
	case 0xFC30: return OP_PATTERN;
	default: return OP_UNSUPPORTED;
	}
}

// Lines decode differently from rectangles: 0xFFFF draws in the foreground colour instead of
// setting all bits, and 0xF0F0 and 0x569A are unsupported. The two tables can't be merged.
int LineOp(uint32_t raster)
{
	switch(raster & 0xFFFF)
	{
	case 0x0000: return OP_ZERO;
	case 0xFFFF:
	case 0xFF00: return OP_FG;
	case 0x5555: return OP_NOT;
	case 0x55AA: return OP_XOR_FG;
	case 0xFC30: return OP_PATTERN;
	default: return OP_UNSUPPORTED;
	}
}

// 0xFFFF gives -1 and 0x8000 gives -32768; the upper half of v is ignored.
int32_t SignExtend16(uint32_t v)
{
	return (int32_t)(int16_t)(uint16_t)v;
}

// Sums of guest coordinates are formed in 64 bits and cut to the low 32 here, so 0x7FFFFFFF + 1
// becomes -0x80000000 without signed overflow.
int32_t Wrap(int64_t v)
{
	return (int32_t)(uint32_t)(uint64_t)v;
}

std::string Hex8(uint32_t v)
{
	char buf[16];
	std::snprintf(buf, sizeof(buf), "%08X", v);
	return buf;
}

int64_t Sign(int64_t v)
{
	return (0 < v) - (v < 0);
}

// floor(a / b) and ceil(a / b) for b > 0.
__int128 FloorDiv(__int128 a, __int128 b)
{
	// Integer division truncates toward zero, so only an inexact negative quotient must go down by
	// one: -7 / 2 gives -3, then -4.
	const __int128 q = a / b;
	return (q * b != a && a < 0) ? q - 1 : q;
}

__int128 CeilDiv(__int128 a, __int128 b)
{
	// The mirror case: 7 / 2 gives 3 and is raised to 4, while -7 / 2 truncates to -3, which is
	// already the ceiling.
	const __int128 q = a / b;
	return (q * b != a && 0 < a) ? q + 1 : q;
}

// Address bits 16 to 18 choose how the data is rearranged. For 0x11223344, case 4 swaps the halves
// to 0x33441122, case 6 reverses the bytes to 0x44332211, and case 7 mirrors all 32 bits. Other
// values pass through unchanged.
uint32_t ByteOrder(uint32_t addr, uint32_t v)
{
	switch((addr >> 16) & 7)
	{
	case 4:
		return (v << 16) | (v >> 16);
	case 6:
		return ((v & 0xFF) << 24) | ((v & 0xFF00) << 8) | ((v >> 8) & 0xFF00) | (v >> 24);
	case 7:
	{
		uint32_t r = 0;
		for(int i = 0; i < 32; ++i)
		{
			r |= ((v >> i) & 1) << (31 - i);
		}
		return r;
	}
	default:
		return v;
	}
}

// Offsets k in [lo, hi] of a walk p + s k (s = +1 or -1) that stay inside [wlo, whi].
void KeepInside(int64_t p, int64_t s, int64_t wlo, int64_t whi, int64_t &lo, int64_t &hi)
{
	// Narrows the range the caller passes in, so lo and hi must be set beforehand and several
	// calls can be chained. With p = -3, window 0 to 9 and range 0 to 5, the result is 3 to 5. If
	// nothing is left, lo ends above hi and the caller's loop doesn't run.
	if(0 < s)
	{
		lo = std::max(lo, wlo - p);
		hi = std::min(hi, whi - p);
	}
	else
	{
		// Walking down reverses the roles of the window edges: from p = 12 into 0 to 9, the first
		// offset inside is 12 - 9 = 3 and the last is 12.
		lo = std::max(lo, p - whi);
		hi = std::min(hi, p - wlo);
	}
}
}  // namespace

// A window register packs x in the high half and y in the low half, both signed: 0x0010FFFF is
// (16, -1).
FMT3631::Vertex FMT3631::WindowRegister(uint32_t addr) const
{
	const uint32_t v = EngineRegister(addr);
	return Vertex{SignExtend16(v >> 16), SignExtend16(v)};
}

// Trims the window corners in place to the area the display can hold. On false nothing is visible,
// the corners are unchanged and the caller must not draw.
bool FMT3631::ClipWindowToScreen(int64_t &x0, int64_t &y0, int64_t &x1, int64_t &y1) const
{
	const uint64_t bytesPerLine = GetBytesPerLine();
	// Equal display start and end registers make the line length 0: nothing can be drawn.
	if(0 == bytesPerLine || 0 == bitsPerPixel)
	{
		return false;
	}
	const uint64_t width = bytesPerLine * 8 / bitsPerPixel;
	// At 8 bits per pixel and 1024 bytes per line the limit is 1024 for the FMT-3632 and 4096
	// otherwise. A larger x runs on into later rows, because PixelByte just adds it to the row's
	// offset.
	const int64_t xLimit = (int64_t)(isFMT3632 ? width : 4 * width);
	const int64_t rows = (int64_t)(frameBuffer.size() / bytesPerLine);
	if(0 == xLimit || 0 == rows)
	{
		return false;
	}
	// Must come before the clamping. With a limit of 1024, a window from 1100 to 1200 would
	// otherwise be clamped to column 1023 and draw there.
	if((x0 < 0 && x1 < 0) || (y0 < 0 && y1 < 0) || (xLimit <= x0 && xLimit <= x1) || (rows <= y0 && rows <= y1))
	{
		return false;
	}
	x0 = std::clamp<int64_t>(x0, 0, xLimit - 1);
	x1 = std::clamp<int64_t>(x1, 0, xLimit - 1);
	y0 = std::clamp<int64_t>(y0, 0, rows - 1);
	y1 = std::clamp<int64_t>(y1, 0, rows - 1);
	return true;
}

// Here x counts bytes, not pixels, so callers with wider pixels multiply first. The offset is
// formed in 128 bits because y times bpl may not fit in 64. Returns null outside the frame buffer,
// which callers have to handle.
unsigned char *FMT3631::PixelByte(int64_t x, int64_t y, uint32_t bpl)
{
	const __int128 offset = (__int128)y * bpl + x;
	if(offset < 0 || (__int128)frameBuffer.size() <= offset)
	{
		return nullptr;
	}
	return frameBuffer.data() + (size_t)offset;
}

// Takes one snapshot of the raster, colour and pattern registers per command, so the pixel loops
// needn't read registers again. Colours are cut to their low byte, as these fills write one byte
// per pixel.
FMT3631::Fill FMT3631::MakeFill(int op) const
{
	Fill f{op, 0 != (EngineRegister(REG_RASTER) & 0x20000), (uint8_t)EngineRegister(REG_FG),
	       (uint8_t)EngineRegister(REG_BG), {}};
	for(uint32_t i = 0; i < 8; ++i)
	{
		f.pattern[i] = EngineRegister(REG_PATTERN + 4 * i);
	}
	return f;
}

// Accepts the null that PixelByte returns for a position outside the buffer, so drawing loops can
// pass its result straight in.
void FMT3631::ApplyFill(unsigned char *p, const Fill &f, int64_t x, int64_t y)
{
	if(nullptr == p)
	{
		return;
	}
	switch(f.op)
	{
	case OP_ZERO: *p = 0; break;
	case OP_ONES: *p = 0xFF; break;
	case OP_FG: *p = f.fg; break;
	case OP_BG: *p = f.bg; break;
	case OP_NOT: *p = (uint8_t)~*p; break;
	case OP_XOR_FG: *p ^= f.fg; break;
	// Each pattern word is one row of 32 pixels with the leftmost in bit 31, and the eight rows
	// repeat. Pixel (33, 9) therefore tests bit 30 of pattern[1]. With the pattern switched off,
	// the pixel gets the foreground colour.
	default:
		*p = (!f.patternOn || 0 != ((f.pattern[y & 7] >> (31 - (x & 31))) & 1)) ? f.fg : f.bg;
		break;
	}
}

// Treats the colour register as four bytes repeated along the row. With phase 2, i = 1 takes bits
// 24 to 31, and i = 2 wraps round to bits 0 to 7.
uint8_t FMT3631::ColourByte(uint32_t colour, unsigned int phase, unsigned int i) const
{
	return (uint8_t)(colour >> (8 * ((phase + i) & 3)));
}

// Address bits 3 and 4 tell what the value holds: 1 is x, 2 is y, 3 is both packed as signed
// halves, and 0 stores nothing. Bit 5 selects relBase. A packed 0x0010FFFF on base (100, 50) gives
// (116, 49). completed is set by writes that include y, so separate writes must send x first.
void FMT3631::StoreCoordinate(unsigned int n, Vertex absBase, Vertex relBase, uint32_t addr, uint32_t value,
                              bool &completed)
{
	const Vertex base = (0 != (addr & 0x20)) ? relBase : absBase;
	auto &v = vertex[n & 3];
	completed = false;
	switch((addr >> 3) & 3)
	{
	case 1:
		v.x = Wrap((int64_t)(int32_t)value + base.x);
		if(registerTrace)
		{
			TraceLine("Coord X " + std::to_string(v.x));
		}
		break;
	case 2:
		v.y = Wrap((int64_t)(int32_t)value + base.y);
		completed = true;
		if(registerTrace)
		{
			TraceLine("Coord Y " + std::to_string(v.y));
		}
		break;
	case 3:
		v.x = Wrap((int64_t)SignExtend16(value >> 16) + base.x);
		v.y = Wrap((int64_t)SignExtend16(value) + base.y);
		completed = true;
		if(registerTrace)
		{
			TraceLine("Coord " + std::to_string(v.x) + " " + std::to_string(v.y));
		}
		break;
	default:
		break;
	}
}

// Address bits 6 and 7 name the vertex directly, so metaCounter and vertexCount are left alone.
// The vertices also set up pixel runs: vertex 0 gives the column each row returns to, vertex 2
// minus vertex 0 the width, and vertex 1 the current position.
void FMT3631::WriteDeviceCoordinate(uint32_t addr, uint32_t value)
{
	const unsigned int n = (addr >> 6) & 3;
	bool completed;
	StoreCoordinate(n, Vertex{}, WindowRegister(REG_WINDOW_OFFSET), addr, value, completed);
	vertexTag[n] = TAG_DEVICE;
	if(0 == n)
	{
		runStartX = vertex[0].x;
	}
	if(0 == n || 2 == n)
	{
		runWidth = Wrap((int64_t)vertex[2].x - vertex[0].x);
	}
	if(1 == n)
	{
		runX = vertex[1].x;
		runY = vertex[1].y;
	}
	if(registerTrace)
	{
		TraceLine("DEVICE_COORD " + std::to_string(n));
	}
}

// The vertex to fill comes from metaCounter, not from the address; address bits 6 to 8 give the
// shape type, kept as the vertex's tag.
void FMT3631::WriteMetaCoordinate(uint32_t addr, uint32_t value)
{
	const int32_t n = metaCounter;
	if(n < 0 || 3 < n)
	{
		return;
	}
	// Copied before prevMetaIndex moves to n, so that a relative coordinate is based on the vertex
	// of the previous write.
	const Vertex relBase = vertex[prevMetaIndex & 3];
	const uint32_t type = addr & 0x1C0;
	prevMetaIndex = n;
	vertexTag[n] = type;
	bool completed;
	StoreCoordinate(n, WindowRegister(REG_WINDOW_OFFSET), relBase, addr, value, completed);
	// An x-only write stops here with the counter unchanged, so the y that follows lands in the
	// same vertex.
	if(!completed)
	{
		return;
	}
	metaCounter = n + 1;
	vertexCount = n + 1;
	// Clears tags left by an earlier, longer shape; ExecuteQuadCommand and BuildQuadSpans choose
	// the shape from these tags.
	for(int k = n + 1; k <= 3; ++k)
	{
		vertexTag[k] = TAG_NONE;
	}
	// Lines and rectangles are full after two vertices, triangles after three and other types
	// after four. Only metaCounter restarts; vertexCount keeps the total for ExecuteQuadCommand.
	const bool restart = ((META_LINE == type || META_RECT == type) && 1 <= n) || (META_TRIANGLE == type && 2 <= n) ||
	                     (META_LINE != type && META_RECT != type && META_TRIANGLE != type && 3 <= n);
	if(restart)
	{
		metaCounter = 0;
	}
}

void FMT3631::ExecuteQuadCommand(void)
{
	const auto &v = vertex;
	// Four corners forming an upright rectangle, in either winding, take the rectangle path
	// whatever their tags. (0,0), (0,5), (9,5), (9,0) passes the first test and is drawn from v[0]
	// to v[2], which are opposite corners.
	if((v[1].x == v[0].x && v[1].y == v[2].y && v[3].x == v[2].x && v[3].y == v[0].y) ||
	   (v[1].y == v[0].y && v[1].x == v[2].x && v[3].y == v[2].y && v[3].x == v[0].x))
	{
		DrawRect(v[0], v[2]);
	}
	else if(2 == vertexCount && META_LINE == vertexTag[0] && META_LINE == vertexTag[1])
	{
		DrawLine(v[0], v[1]);
	}
	else if(2 == vertexCount && META_RECT == vertexTag[0] && META_RECT == vertexTag[1])
	{
		DrawRect(v[0], v[1]);
	}
	else
	{
		DrawQuad();
	}
	// The next meta coordinate starts a new shape even if this one had fewer vertices than its
	// type takes.
	metaCounter = 0;
}

// The unsupported case is tested here rather than in DrawLine, so a line with no pixel inside the
// window reports nothing.
void FMT3631::PlotLinePixel(int64_t x, int64_t y, const Fill &f, uint32_t raster)
{
	if(OP_UNSUPPORTED == f.op)
	{
		ReportUnsupported("Unsupported Raster type for Line " + std::to_string(bitsPerPixel) + " bpp (" +
		                  Hex8(raster) + ")");
		return;
	}
	ApplyFill(PixelByte(x, y, GetBytesPerLine()), f, x, y);
}

void FMT3631::DrawLine(Vertex a, Vertex b)
{
	if(registerTrace)
	{
		TraceLine("Line");
	}
	const Vertex wmin = WindowRegister(REG_WINDOW_MIN), wmax = WindowRegister(REG_WINDOW_MAX);
	int64_t x0 = wmin.x, y0 = wmin.y, x1 = wmax.x, y1 = wmax.y;
	if(!ClipWindowToScreen(x0, y0, x1, y1))
	{
		return;
	}
	const int64_t xa = a.x, ya = a.y, xb = b.x, yb = b.y;
	// Both ends beyond the same side means no pixel can be visible. Other lines may still miss the
	// window, and the ranges below then come out empty.
	if((xa < x0 && xb < x0) || (ya < y0 && yb < y0) || (x1 < xa && x1 < xb) || (y1 < ya && y1 < yb))
	{
		return;
	}
	if(isFMT3632)
	{
		ReportUnsupported("Line is not supported yet for FMT-3632.");
		return;
	}
	const uint32_t raster = EngineRegister(REG_RASTER);
	const Fill fill = MakeFill(LineOp(raster));
	const int64_t sx = Sign(xb - xa), sy = Sign(yb - ya);
	const int64_t dx = std::abs(xb - xa), dy = std::abs(yb - ya);
	if(0 == dx)
	{
		if(xa < x0 || x1 < xa)
		{
			return;
		}
		int64_t lo = 0, hi = dy;
		// When both ends coincide sy is 0, but KeepInside needs a direction. Passing 1 is harmless
		// because hi is 0, leaving at most the single point.
		KeepInside(ya, 0 != sy ? sy : 1, y0, y1, lo, hi);
		for(int64_t k = lo; k <= hi; ++k)
		{
			PlotLinePixel(xa, ya + sy * k, fill, raster);
		}
		return;
	}
	if(0 == dy)
	{
		if(ya < y0 || y1 < ya)
		{
			return;
		}
		int64_t lo = 0, hi = dx;
		KeepInside(xa, sx, x0, x1, lo, hi);
		for(int64_t k = lo; k <= hi; ++k)
		{
			PlotLinePixel(xa + sx * k, ya, fill, raster);
		}
		return;
	}
	/* The walk steps x while dy|x - xa| < dx|y - ya|, y while it is greater and both when equal; it
	   arrives in column u at row floor(dy (u - 1) / dx) + 1 and moves down to ceil(dy u / dx). */
	int64_t uLo = 0, uHi = dx;
	// u counts columns from a, and v counts rows from a; sx and sy turn them back into
	// coordinates. Only visible columns are walked.
	KeepInside(xa, sx, x0, x1, uLo, uHi);
	for(int64_t u = uLo; u <= uHi; ++u)
	{
		// With dx = 2 and dy = 4, column 0 covers row 0, column 1 rows 1 to 2 and column 2 rows 3
		// to 4. Column 0 needs its own case, since the formula would give row -1, before the start
		// point.
		int64_t vLo = (0 == u) ? 0 : (int64_t)FloorDiv((__int128)dy * (u - 1), dx) + 1;
		int64_t vHi = std::max(vLo, (int64_t)CeilDiv((__int128)dy * u, dx));
		// Rows are clipped after the unclipped range is known, so clipping never shifts the
		// visible pixels of the line.
		KeepInside(ya, sy, y0, y1, vLo, vHi);
		for(int64_t v = vLo; v <= vHi; ++v)
		{
			PlotLinePixel(xa + sx * u, ya + sy * v, fill, raster);
		}
	}
}

// The corners may come in any order, and outside the FMT-3632 path all four edges are drawn.
void FMT3631::DrawRect(Vertex a, Vertex b)
{
	int64_t xl = std::min(a.x, b.x), xh = std::max(a.x, b.x);
	int64_t yl = std::min(a.y, b.y), yh = std::max(a.y, b.y);
	const Vertex wmin = WindowRegister(REG_WINDOW_MIN), wmax = WindowRegister(REG_WINDOW_MAX);
	int64_t x0 = wmin.x, y0 = wmin.y, x1 = wmax.x, y1 = wmax.y;
	if(!ClipWindowToScreen(x0, y0, x1, y1) || xh < x0 || x1 < xl || yh < y0 || y1 < yl)
	{
		return;
	}
	if(registerTrace)
	{
		ConsoleOut() << "Rect (" << xl << "," << yl << ")-(" << xh << "," << yh << ") Clip(" << wmin.x << "," << wmin.y
		          << ")-(" << wmax.x << "," << wmax.y << ")\n"
		          << std::endl;
	}
	xl = std::max(xl, x0);
	xh = std::min(xh, x1);
	yl = std::max(yl, y0);
	yh = std::min(yh, y1);
	const uint32_t raster = EngineRegister(REG_RASTER);
	// Branches off before RectOp because FillRect3632 decodes the raster itself, using only its
	// low byte.
	if(isFMT3632)
	{
		FillRect3632(xl, yl, xh, yh, raster);
		return;
	}
	const int op = RectOp(raster);
	if(OP_UNSUPPORTED == op)
	{
		ReportUnsupported("Unsupported Raster type for Rect (" + Hex8(raster) + ")");
		return;
	}
	const Fill fill = MakeFill(op);
	const uint32_t bpl = GetBytesPerLine();
	for(int64_t y = yl; y <= yh; ++y)
	{
		for(int64_t x = xl; x <= xh; ++x)
		{
			// Screen coordinates, not offsets from the corner, are passed for the pattern, so
			// adjoining rectangles continue it without a seam.
			ApplyFill(PixelByte(x, y, bpl), fill, x, y);
		}
	}
}

void FMT3631::FillRect3632(int64_t xl, int64_t yl, int64_t xh, int64_t yh, uint32_t raster)
{
	const unsigned int bytesPerPixel = bitsPerPixel / 8;
	// Depths under 8 bits give zero bytes per pixel, and nothing is drawn.
	if(0 == bytesPerPixel)
	{
		return;
	}
	// Raster bit 16 includes the right and bottom edges.
	if(0 == (raster & 0x10000))
	{
		// An edge is dropped only if that leaves at least one column or row, so a rectangle one
		// pixel wide stays visible.
		xh -= (xl < xh) ? 1 : 0;
		yh -= (yl < yh) ? 1 : 0;
	}
	const uint32_t bpl = GetBytesPerLine();
	const uint32_t fg = EngineRegister(REG_FG);
	const uint8_t rop = (uint8_t)raster;
	// At 8 bits per pixel the phase runs 0, 1, 2, 3 and at 16 it alternates 0, 2, so neighbouring
	// pixels use different bytes of the colour register. From 24 bits on, every pixel starts at
	// byte 0.
	const bool phaseMoves = bitsPerPixel < 24;
	for(int64_t y = yl; y <= yh; ++y)
	{
		unsigned int phase = 0;
		for(int64_t x = xl; x <= xh; ++x)
		{
			if(0x00 != rop && 0x55 != rop && 0x5A != rop && 0xF0 != rop)
			{
				ReportUnsupported("Unsupported Raster type for Rect " + std::to_string(bitsPerPixel) + " bpp (" +
				                  Hex8(rop) + ")");
			}
			else
			{
				for(unsigned int i = 0; i < bytesPerPixel; ++i)
				{
					unsigned char *p = PixelByte(x * bytesPerPixel + i, y, bpl);
					if(nullptr == p)
					{
						continue;
					}
					const uint8_t c = ColourByte(fg, phase, i);
					switch(rop)
					{
					case 0x00: *p = 0; break;
					case 0x55: *p ^= c; break;
					case 0x5A: *p = (uint8_t)~*p; break;
					default: *p = c; break;
					}
				}
			}
			phase = phaseMoves ? ((phase + bytesPerPixel) & 3) : 0;
		}
	}
}

// Keeps the row's crossings in ascending x, as DrawQuad fills between consecutive pairs. Equal
// values are stored twice on purpose of pairing: a one-pixel tip needs both. A row holds four
// crossings, and further ones are dropped.
void FMT3631::InsertSpan(int64_t row, int64_t x)
{
	if(row < 0 || SPAN_ROWS <= row)
	{
		return;
	}
	auto &s = spans[(size_t)row];
	if(4 <= s.count)
	{
		return;
	}
	uint32_t at = 0;
	while(at < s.count && s.x[at] < x)
	{
		++at;
	}
	// Shifts from the end so that no entry is overwritten before it has moved.
	for(uint32_t k = s.count; k > at; --k)
	{
		s.x[k] = s.x[k - 1];
	}
	s.x[at] = (int32_t)x;
	++s.count;
}

// Collects, for each row of the table, the x positions where the outline crosses it. DrawQuad may
// read only rows from rowLo to rowHi, because the others still hold crossings of earlier shapes.
bool FMT3631::BuildQuadSpans(int64_t &rowLo, int64_t &rowHi)
{
	if(META_POINT == vertexTag[0] || META_LINE == vertexTag[0] || META_RECT == vertexTag[0])
	{
		ReportUnsupported("Unknown combination of the meta-coord type for Quad.");
		return false;
	}
	const Vertex wmin = WindowRegister(REG_WINDOW_MIN), wmax = WindowRegister(REG_WINDOW_MAX);
	int64_t x0 = wmin.x, y0 = wmin.y, x1 = wmax.x, y1 = wmax.y;
	if(!ClipWindowToScreen(x0, y0, x1, y1))
	{
		return false;
	}
	rowLo = SPAN_ROWS - 1;
	rowHi = 0;
	// All four vertices count, even for a triangle. Rows that only the fourth one adds are cleared
	// below and stay empty.
	for(const auto &v : vertex)
	{
		rowLo = std::min<int64_t>(rowLo, v.y);
		rowHi = std::max<int64_t>(rowHi, v.y);
	}
	if(0 == rowHi)
	{
		return false;
	}
	for(int64_t r = std::max<int64_t>(rowLo, 0); r <= std::min<int64_t>(rowHi, SPAN_ROWS - 1); ++r)
	{
		spans[(size_t)r].count = 0;
	}
	const int n = (META_TRIANGLE == vertexTag[0] && META_TRIANGLE == vertexTag[1] && META_TRIANGLE == vertexTag[2]) ? 3 : 4;
	// Seeds prevDir with the last edge that isn't horizontal, the one leading into vertex 0 around
	// the closed outline, so the first vertex is judged like the others.
	int64_t prevDir = 0;
	for(int k = 0; k < n; ++k)
	{
		const int64_t d = (int64_t)vertex[(k + 1) % n].y - vertex[k].y;
		if(0 != d)
		{
			prevDir = d;
		}
	}
	for(int k = 0; k < n; ++k)
	{
		const int64_t xa = vertex[k].x, ya = vertex[k].y;
		const int64_t xb = vertex[(k + 1) % n].x, yb = vertex[(k + 1) % n].y;
		// A horizontal edge adds no crossing and leaves prevDir alone, so a flat top or bottom is
		// still recognised at its far end.
		if(ya == yb)
		{
			continue;
		}
		const int64_t sy = Sign(yb - ya), sx = Sign(xb - xa);
		// Each edge skips its starting row and includes its final one, so a vertex the outline
		// passes straight through is counted once. Where the direction turns, the row needs a
		// second crossing to make a pair, and this adds it.
		if(0 <= ya && ya < SPAN_ROWS && prevDir * sy < 0)
		{
			InsertSpan(ya, xa);  // a top or bottom point
		}
		const int64_t adx = std::abs(xb - xa), ady = std::abs(yb - ya);
		// Only rows of the table get a value: the k-th row step lands on row ya + sy k.
		int64_t kLo = 1, kHi = ady;
		KeepInside(ya, sy, 0, SPAN_ROWS - 1, kLo, kHi);
		for(int64_t step = kLo; step <= kHi; ++step)
		{
			__int128 m;
			// m is how many columns the edge has moved by this row, computed directly so that rows
			// outside the table cost nothing. An edge 2 wide and 4 high gives 0, 0, 1, 1 for steps
			// 1 to 4; one 4 wide and 2 high gives 2, 4.
			if(0 == adx)
			{
				m = 0;
			}
			else if(adx < ady)
			{
				// x steps while e = ady / 2 - k adx + m ady is negative.
				m = std::max<__int128>(0, CeilDiv((__int128)(step - 1) * adx - (ady >> 1), ady));
			}
			else
			{
				// x steps while e = adx / 2 + (k - 1) adx - m ady is not negative.
				m = FloorDiv((__int128)(adx >> 1) + (__int128)(step - 1) * adx, ady) + 1;
			}
			InsertSpan(ya + sy * step, xa + sx * (int64_t)m);
		}
		prevDir = sy;
	}
	return true;
}

void FMT3631::DrawQuad(void)
{
	if(isFMT3632)
	{
		ReportUnsupported("General quad not implemented yet.  " + std::to_string(vertexCount) + " loaded coords");
		for(unsigned int k = 0; k < 4; ++k)
		{
			char tag[8];
			std::snprintf(tag, sizeof(tag), "%04X", vertexTag[k] & 0xFFFF);
			ConsoleOut() << "(" << vertex[k].x << "," << vertex[k].y << ") " << tag << std::endl;
		}
		return;
	}
	const uint32_t raster = EngineRegister(REG_RASTER);
	const int op = RectOp(raster);
	if(OP_UNSUPPORTED == op)
	{
		ReportUnsupported("Unsupported Raster type for Rect (" + Hex8(raster) + ")");
		return;
	}
	const Vertex wmin = WindowRegister(REG_WINDOW_MIN), wmax = WindowRegister(REG_WINDOW_MAX);
	int64_t x0 = wmin.x, y0 = wmin.y, x1 = wmax.x, y1 = wmax.y;
	int64_t rowLo = 0, rowHi = 0;
	// BuildQuadSpans runs only if the window is visible, and its row range is valid only when it
	// returns true.
	if(!ClipWindowToScreen(x0, y0, x1, y1) || !BuildQuadSpans(rowLo, rowHi))
	{
		return;
	}
	const Fill fill = MakeFill(op);
	const uint32_t bpl = GetBytesPerLine();
	// Limits the rows to the ones BuildQuadSpans has just cleared and filled, cut by the window
	// and the table size.
	const int64_t top = std::max<int64_t>({rowLo, y0, 0}), bottom = std::min<int64_t>({rowHi, y1, SPAN_ROWS - 1});
	for(int64_t y = top; y <= bottom; ++y)
	{
		const auto &s = spans[(size_t)y];
		// Four crossings fill from the first to the second and from the third to the fourth,
		// leaving the gap between. A crossing without a partner is ignored.
		for(uint32_t pair = 0; pair + 1 < s.count && pair < 4; pair += 2)
		{
			const int64_t from = std::max<int64_t>(s.x[pair], x0), to = std::min<int64_t>(s.x[pair + 1], x1);
			for(int64_t x = from; x <= to; ++x)
			{
				ApplyFill(PixelByte(x, y, bpl), fill, x, y);
			}
		}
	}
}

void FMT3631::ExecuteBlit(void)
{
	if(registerTrace)
	{
		TraceLine("Blit");
	}
	// Vertices 0 and 1 are the source corners and 2 and 3 the destination corners, each pair in
	// any order.
	const int64_t sxl = std::min(vertex[0].x, vertex[1].x), sxh = std::max(vertex[0].x, vertex[1].x);
	const int64_t syl = std::min(vertex[0].y, vertex[1].y), syh = std::max(vertex[0].y, vertex[1].y);
	const int64_t dxl = std::min(vertex[2].x, vertex[3].x), dxh = std::max(vertex[2].x, vertex[3].x);
	const int64_t dyl = std::min(vertex[2].y, vertex[3].y), dyh = std::max(vertex[2].y, vertex[3].y);
	// There is no scaling: source and destination must have equal sizes, or nothing is copied.
	if(sxh - sxl != dxh - dxl || syh - syl != dyh - dyl)
	{
		return;
	}
	const uint32_t raster = EngineRegister(REG_RASTER);
	const uint32_t rop = raster & 0xFFFF;
	bool doXor = false;
	if((isFMT3632 ? 0x66u : 0x6666u) == rop)
	{
		doXor = true;
	}
	else if((isFMT3632 ? 0xCCu : 0xCCCCu) != rop)
	{
		// After the report the blit still goes ahead as a plain copy, since doXor stays false.
		ReportUnsupported("Unsupported Raster for Blit " + Hex8(raster));
	}
	// Passes distances rather than counts: columns 3 to 7 give a width of 4, and BlitBytes copies
	// five bytes per row.
	BlitBytes(sxl, syl, dxl, dyl, sxh - sxl, syh - syl, doXor);
	metaCounter = 0;
}

/* Blits are not clipped by the window; they reach no further than the clip's bounds (columns below
   the x limit, rows of the buffer), and a byte outside the buffer is neither read nor written. */
void FMT3631::BlitBytes(int64_t sx, int64_t sy, int64_t dx, int64_t dy, int64_t w, int64_t h, bool doXor)
{
	const uint64_t bpl = GetBytesPerLine();
	if(0 == bpl || frameBuffer.empty())
	{
		return;
	}
	const int64_t xLimit = (int64_t)(isFMT3632 ? bpl : 4 * bpl);
	const int64_t rows = (int64_t)(frameBuffer.size() / bpl);
	// The same offset serves source and destination, so it survives only if both are in range.
	// With sx = -2 and dx = 5, the copy starts at offset 2.
	int64_t iLo = 0, iHi = w, jLo = 0, jHi = h;
	KeepInside(sx, 1, 0, xLimit - 1, iLo, iHi);
	KeepInside(dx, 1, 0, xLimit - 1, iLo, iHi);
	KeepInside(sy, 1, 0, rows - 1, jLo, jHi);
	KeepInside(dy, 1, 0, rows - 1, jLo, jHi);
	if(iHi < iLo || jHi < jLo)
	{
		return;
	}
	// Read every source byte before it is overwritten.
	const bool rowsDown = dy <= sy;
	// Within one row, moving right must go from right to left: copying bytes 0-3 to 1-4 from the
	// left would spread byte 0 over all of them.
	const bool columnsRight = (dy != sy) || dx < sx;
	const uint64_t size = frameBuffer.size();
	for(int64_t jj = jLo; jj <= jHi; ++jj)
	{
		// In reverse order jj still counts up and j mirrors it: a range of 0 to 3 is visited as 3,
		// 2, 1, 0.
		const int64_t j = rowsDown ? jj : jHi - (jj - jLo);
		const int64_t srcRow = (sy + j) * (int64_t)bpl + sx, dstRow = (dy + j) * (int64_t)bpl + dx;
		for(int64_t ii = iLo; ii <= iHi; ++ii)
		{
			const int64_t i = columnsRight ? ii : iHi - (ii - iLo);
			const uint64_t so = (uint64_t)(srcRow + i), dO = (uint64_t)(dstRow + i);
			// The offsets are unsigned, so a negative one becomes huge and the single comparison
			// covers both ends of the buffer.
			if(so < size && dO < size)
			{
				frameBuffer[dO] = doXor ? (uint8_t)(frameBuffer[dO] ^ frameBuffer[so]) : frameBuffer[so];
			}
		}
	}
}

// Starts a run at vertex 2, with the written value as its width; DrawPixel1 and DrawPixel8 then
// continue from runX and runY.
void FMT3631::SetNextPixels(uint32_t value)
{
	runStartX = runX = vertex[2].x;
	runStartY = runY = vertex[2].y;
	runWidth = (int32_t)value;
	if(registerTrace)
	{
		TraceLine("Next Pixels " + std::to_string(runStartX) + " " + std::to_string(runStartY) + " " +
		          std::to_string(runWidth));
	}
}

// With start 10 and width 3, x goes 10, 11, 12 and then back to 10 while y moves by runYStep. The
// end is computed in 64 bits, so a large width can't overflow.
void FMT3631::AdvanceRun(void)
{
	runX = Wrap((int64_t)runX + 1);
	if((int64_t)runStartX + runWidth <= runX)
	{
		runX = runStartX;
		runY = Wrap((int64_t)runY + runYStep);
	}
}

void FMT3631::DrawPixel1(uint32_t addr, uint32_t value)
{
	const uint32_t bits = ByteOrder(addr, value);
	// Address bits 2 to 6 hold the number of pixels less one, so a write carries 1 to 32 of them,
	// the first in bit 31.
	const unsigned int count = ((addr >> 2) & 0x1F) + 1;
	if(registerTrace)
	{
		TraceLine("Pixel1 " + std::to_string(runX) + " " + std::to_string(runY) + " " + std::to_string(runYStep));
	}
	runYStep = vertex[3].y;
	const Vertex wmin = WindowRegister(REG_WINDOW_MIN), wmax = WindowRegister(REG_WINDOW_MAX);
	int64_t x0 = wmin.x, y0 = wmin.y, x1 = wmax.x, y1 = wmax.y;
	if(!ClipWindowToScreen(x0, y0, x1, y1))
	{
		return;
	}
	const uint32_t raster = EngineRegister(REG_RASTER);
	uint32_t rop = raster & 0xFFFF;
	const bool known = isFMT3632 ? (0x80CC == rop || 0xCC == rop)
	                             : (0xEE22 == rop || 0xA820 == rop || 0xABEF == rop || 0xFC30 == rop);
	if(!known)
	{
		ReportUnsupported("Unsupported Raster type for Pixel1 " + Hex8(raster));
		// An unknown raster is drawn with the code that paints 1 bits and leaves the pixels of 0
		// bits untouched.
		rop = isFMT3632 ? 0x80CC : 0xEE22;
	}
	const uint32_t bpl = GetBytesPerLine();
	const uint32_t fg = EngineRegister(REG_FG), bg = EngineRegister(REG_BG);
	const unsigned int bytesPerPixel = isFMT3632 ? bitsPerPixel / 8 : 1;
	const bool phaseMoves = bitsPerPixel < 24;
	unsigned int phase = 0;
	for(unsigned int k = 0; k < count; ++k)
	{
		const bool bit = 0 != ((bits >> (31 - k)) & 1);
		if(x0 <= runX && runX <= x1 && y0 <= runY && runY <= y1)
		{
			if(isFMT3632)
			{
				// Raster 0xCC paints both bit values, 0x80CC only the 1 bits. On this board a 1
				// bit selects the background register, the reverse of the branch below.
				if(bit || 0xCC == rop)
				{
					const uint32_t colour = bit ? bg : fg;
					for(unsigned int i = 0; i < bytesPerPixel; ++i)
					{
						if(unsigned char *p = PixelByte((int64_t)runX * bytesPerPixel + i, runY, bpl))
						{
							*p = ColourByte(colour, phase, i);
						}
					}
				}
			}
			else if(unsigned char *p = PixelByte(runX, runY, bpl))
			{
				const uint8_t f = (uint8_t)fg, b = (uint8_t)bg;
				switch(rop)
				{
				case 0xA820: *p &= bit ? f : b; break;
				case 0xABEF: *p |= (uint8_t)~(bit ? f : b); break;
				case 0xFC30: *p = bit ? f : b; break;
				default:
					if(bit)
					{
						*p = f;
					}
					break;
				}
			}
		}
		// The phase and the run advance for clipped and unpainted pixels too; otherwise the
		// colours and positions of later pixels would depend on the window.
		if(isFMT3632 && phaseMoves)
		{
			phase = (phase + bytesPerPixel) & 3;
		}
		AdvanceRun();
	}
}

void FMT3631::DrawPixel8(uint32_t addr, uint32_t value)
{
	const uint32_t bytes = ByteOrder(addr, value);
	if(registerTrace)
	{
		TraceLine("Pixel8 " + std::to_string(runX) + " " + std::to_string(runY) + " " + std::to_string(runYStep));
	}
	runYStep = vertex[3].y;
	const Vertex wmin = WindowRegister(REG_WINDOW_MIN), wmax = WindowRegister(REG_WINDOW_MAX);
	int64_t x0 = wmin.x, y0 = wmin.y, x1 = wmax.x, y1 = wmax.y;
	if(!ClipWindowToScreen(x0, y0, x1, y1))
	{
		return;
	}
	if(isFMT3632)
	{
		ReportUnsupported("Pixel8 not supported yet for FMT-3632.");
		return;
	}
	if(y0 <= runY && runY <= y1)
	{
		const uint32_t raster = EngineRegister(REG_RASTER);
		const uint32_t rop = raster & 0xFFFF;
		const uint32_t bpl = GetBytesPerLine();
		for(int k = 0; k < 4; ++k)
		{
			const int64_t x = (int64_t)runX + k;
			if(x < x0 || x1 < x)
			{
				continue;
			}
			// After ByteOrder the leftmost pixel is in the top byte: k = 0 takes bits 24 to 31.
			const uint8_t b = (uint8_t)(bytes >> (24 - 8 * k));
			if(0xCCCC != rop && 0x6666 != rop)
			{
				ReportUnsupported("Unsupported Raster for Pixel8" + Hex8(raster));
			}
			if(unsigned char *p = PixelByte(x, runY, bpl))
			{
				*p = (0x6666 == rop) ? (uint8_t)(*p ^ b) : b;
			}
		}
	}
	// The run moves four pixels at once, so each row begins with a fresh word. With start 10 and
	// width 6, the first word leaves x at 14 and the second reaches 18, past the end at 16, and
	// returns to 10.
	runX = Wrap((int64_t)runX + 4);
	if((int64_t)runStartX + runWidth <= runX)
	{
		runX = runStartX;
		runY = Wrap((int64_t)runY + runYStep);
	}
}
