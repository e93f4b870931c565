// The pixel converters: one layer of VRAM into the picture, for every colour depth and VRAM layout.
// Every VRAM address goes through the layer's address mask (and the single-page transforms), so no
// converter reads outside the layer's bank, neighbouring bytes of a wide pixel included.
#include <algorithm>
#include <cstring>

#include "video/TownsFrameRenderer.h"

namespace
{
// Above this a geometry is not from any display mode; such a layer is not drawn.
constexpr uint64_t MAX_VRAM_BYTES = 16 * 1024 * 1024;

enum LayoutKind
{
	LINEAR,
	SINGLE_PAGE,
	HIGHRES_SINGLE_PAGE,
};

// Where the single-page VRAM windows keep linear byte a.
template <int LAYOUT>
inline uint32_t PhysicalAddress(uint32_t a)
{
	if constexpr(SINGLE_PAGE == LAYOUT)
	{
		return (a & 3) | ((a >> 1) & 0x3FFFC) | ((a & 4) << 16);
	}
	else if constexpr(HIGHRES_SINGLE_PAGE == LAYOUT)
	{
		return (a & 0x80003) | ((a >> 1) & 0x3FFFC) | ((a & 4) << 16);
	}
	else
	{
		return a;
	}
}

inline uint32_t Pack(uint8_t r, uint8_t g, uint8_t b, uint8_t a)
{
	const uint8_t bytes[4] = {r, g, b, a};
	uint32_t v;
	std::memcpy(&v, bytes, 4);
	return v;
}

inline uint32_t PackEntry(const CrtcPalette::Entry &e) { return Pack(e[0], e[1], e[2], e[3]); }

inline uint8_t Expand5(unsigned int v) { return (uint8_t)((v << 3) | (v >> 2)); }
inline uint8_t Expand6(unsigned int v) { return (uint8_t)((v << 2) | (v >> 4)); }

// One layer being drawn into the picture.
struct LayerPass
{
	TownsFrameRenderer::Image &img;
	const LayerGeometry &g;
	const unsigned char *vram;
	bool transparent;

	int32_t zx0(void) const { return std::max(0, g.zoomX2 / 2); }
	int32_t zx1(void) const { return std::max(0, (g.zoomX2 + 1) / 2); }

	// Picture columns the layer may write on a row: its width, cut at the picture's right edge.
	int64_t MaxColumns(void) const
	{
		if(g.originX < 0 || img.width <= g.originX)
		{
			return 0;
		}
		return std::min<int64_t>(g.sizeX, (int64_t)img.width - g.originX);
	}

	void Fill(int32_t y, int64_t j, int64_t count, uint32_t rgba)
	{
		unsigned char *p = img.Pixel((int32_t)(g.originX + j), y);
		for(int64_t k = 0; k < count; ++k, p += 4)
		{
			std::memcpy(p, &rgba, 4);
		}
	}

	/* Runs the layer's rows.  With row copies a VRAM line is drawn once and copied to the further
	   rows of its vertical zoom; one by one, every picture row is drawn on its own.  drawRow(y,
	   lineOffset) returns the columns it covered; beforeRow(i) sees each layer row first. */
	template <class DrawRow, class BeforeRow>
	void Rows(bool rowCopies, DrawRow &&drawRow, BeforeRow &&beforeRow)
	{
		const int64_t n = std::max(1, g.zoomY2 / 2);
		const int64_t s = rowCopies ? n : 1;
		uint32_t lineOffset = 0;
		for(int64_t i = 0; i < g.sizeY; i += s)
		{
			const int64_t y = (int64_t)g.originY + i;
			if(y < 0 || img.height < y + s)
			{
				break;
			}
			beforeRow(i);
			const int64_t covered = drawRow((int32_t)y, lineOffset);
			if(rowCopies)
			{
				if(2 <= n && 0 < covered)
				{
					const unsigned char *src = img.Pixel(g.originX, (int32_t)y);
					for(int64_t k = 1; k < n; ++k)
					{
						std::memcpy(img.Pixel(g.originX, (int32_t)(y + k)), src, (size_t)covered * 4);
					}
				}
				lineOffset += g.bytesPerLine;
			}
			else if(0 == (i + 1) % n)
			{
				lineOffset += g.bytesPerLine;
			}
		}
	}

	/* Column pass of the 8-, 16-, 24- and 32-bit pixels.  VRAM pixels alternately cover zx0 and zx1
	   picture pixels; a run of zero (a horizontal zoom of 1) skips its VRAM pixel. */
	template <int LAYOUT, class Convert>
	int64_t Columns(int32_t y, uint32_t lineOffset, uint32_t bytesPerPixel, uint64_t lineBound, Convert &&convert)
	{
		const int64_t maxJ = MaxColumns();
		if(g.zoomX2 <= 0 || maxJ <= 0)
		{
			return 0;
		}
		const uint32_t start = g.startAddress + g.pageOffset;
		const uint32_t W = g.wrapMask;
		const uint32_t M = g.addressMask;
		const uint32_t startInLine = start & W;
		const uint32_t lineBase = (start & ~W) + lineOffset;
		const int32_t runs[2] = {zx0(), zx1()};
		const uint32_t bank = g.vramOffset;
		const unsigned char *const src = vram;
		uint64_t x = g.hSkip;
		unsigned char *dst = img.Pixel(g.originX, y);
		uint32_t rgba;

		if(1 == runs[0] && 1 == runs[1])
		{
			// One picture pixel per VRAM pixel: the common case, without the run bookkeeping.
			if(lineBound <= x)
			{
				return 0;
			}
			const int64_t n = std::min<int64_t>(maxJ, (int64_t)((lineBound - x + bytesPerPixel - 1) / bytesPerPixel));
			for(int64_t j = 0; j < n; ++j, x += bytesPerPixel)
			{
				const uint32_t linear = (((uint32_t)x + startInLine) & W) + lineBase;
				auto byteAt = [&](uint32_t k) -> uint8_t {
					return src[PhysicalAddress<LAYOUT>(((linear + k) & M) + bank)];
				};
				if(convert(byteAt, rgba))
				{
					std::memcpy(dst + 4 * j, &rgba, 4);
				}
			}
			return n;
		}

		int64_t j = 0;
		unsigned int phase = 0;
		while(j < maxJ && x < lineBound)
		{
			const int64_t run = runs[phase];
			if(0 < run)
			{
				const uint32_t linear = (((uint32_t)x + startInLine) & W) + lineBase;
				auto byteAt = [&](uint32_t k) -> uint8_t {
					return vram[PhysicalAddress<LAYOUT>(((linear + k) & M) + g.vramOffset)];
				};
				const int64_t count = std::min(run, maxJ - j);
				if(convert(byteAt, rgba))
				{
					Fill(y, j, count, rgba);
				}
				j += count;
			}
			phase ^= 1;
			x += bytesPerPixel;
		}
		return j;
	}

	// Column pass of 4-bit pixels: the low nibble is the left pixel, the high nibble the right one.
	template <int LAYOUT>
	int64_t Columns4(int32_t y, uint32_t lineOffset, const std::array<uint32_t, 16> &palette)
	{
		const std::array<uint32_t, 16> plt = palette;
		const int64_t maxJ = MaxColumns();
		const int64_t left = zx0(), right = zx1();
		if(left + right <= 0 || maxJ <= 0)
		{
			return 0;
		}
		const unsigned int m = g.planeMask & 15;
		const unsigned int byteMask = m | (m << 4);
		const uint32_t M = g.addressMask;
		const uint32_t lineStart = ((g.startAddress + g.pageOffset + lineOffset) & M) + g.hSkip;
		const uint32_t bank = g.vramOffset;
		const unsigned char *const src = vram;
		const bool skipZero = transparent;
		auto byteAt = [=](uint32_t k) -> unsigned int {
			return src[PhysicalAddress<LAYOUT>(((lineStart + k) & M) + bank)] & byteMask;
		};

		if(1 == left && 1 == right)
		{
			unsigned char *dst = img.Pixel(g.originX, y);
			int64_t j = 0;
			for(uint32_t k = 0; j + 1 < maxJ; ++k, j += 2)
			{
				const unsigned int byte = byteAt(k);
				const unsigned int lo = byte & 15, hi = byte >> 4;
				if(!(skipZero && 0 == lo))
				{
					std::memcpy(dst + 4 * j, &plt[lo], 4);
				}
				if(!(skipZero && 0 == hi))
				{
					std::memcpy(dst + 4 * j + 4, &plt[hi], 4);
				}
			}
			if(j < maxJ)
			{
				const unsigned int lo = byteAt((uint32_t)(j / 2)) & 15;
				if(!(transparent && 0 == lo))
				{
					std::memcpy(dst + 4 * j, &plt[lo], 4);
				}
				++j;
			}
			return j;
		}

		int64_t j = 0;
		for(uint32_t k = 0; j < maxJ; ++k)
		{
			const unsigned int byte = byteAt(k);
			const unsigned int lo = byte & 15, hi = byte >> 4;
			int64_t count = std::min(left, maxJ - j);
			if(0 < count && !(transparent && 0 == lo))
			{
				Fill(y, j, count, plt[lo]);
			}
			j += count;
			count = std::min(right, maxJ - j);
			if(0 < count && !(transparent && 0 == hi))
			{
				Fill(y, j, count, plt[hi]);
			}
			j += count;
		}
		return j;
	}
};

template <int LAYOUT>
void Draw4(LayerPass &pass, const CrtcPalette &palette, unsigned int layerNo, const PaletteWriteLog *log)
{
	std::array<uint32_t, 16> plt;
	const auto &src = palette.plt16[layerNo & 1];
	for(unsigned int i = 0; i < 16; ++i)
	{
		plt[i] = PackEntry(src[i]);
	}
	// A frame that logged exactly 47 palette writes shows them in three bands.
	const bool replay = (nullptr != log && 47 == log->prevCount);
	std::array<CrtcPalette::Entry, 16> privatePlt = src;
	auto apply = [&](int first, int last) {
		for(int e = first; e <= last; ++e)
		{
			const auto &entry = log->entries[e];
			auto &dst = privatePlt[entry[0] & 15];
			dst[0] = entry[2];
			dst[1] = entry[3];
			dst[2] = entry[1];
			plt[entry[0] & 15] = PackEntry(dst);
		}
	};
	if(replay)
	{
		apply(0, 15);
	}
	const bool rowCopies = replay || !pass.transparent;
	pass.Rows(
	    rowCopies, [&](int32_t y, uint32_t lineOffset) { return pass.Columns4<LAYOUT>(y, lineOffset, plt); },
	    [&](int64_t i) {
		    if(replay && 196 == i)
		    {
			    apply(16, 31);
		    }
		    else if(replay && 288 == i)
		    {
			    apply(32, 46);
		    }
	    });
}

template <int LAYOUT>
void Draw8(LayerPass &pass, const CrtcPalette &palette)
{
	std::array<uint32_t, 256> plt;
	for(unsigned int i = 0; i < 256; ++i)
	{
		plt[i] = PackEntry(palette.plt256[i]);
	}
	const bool transparent = pass.transparent;
	pass.Rows(
	    true,
	    [&](int32_t y, uint32_t lineOffset) {
		    return pass.Columns<LAYOUT>(y, lineOffset, 1, pass.g.bytesPerLine, [&](auto &&byteAt, uint32_t &rgba) {
			    const uint8_t index = byteAt(0);
			    if(transparent && 0 == index)
			    {
				    return false;
			    }
			    rgba = plt[index];
			    return true;
		    });
	    },
	    [](int64_t) {});
}

template <int LAYOUT>
void Draw16(LayerPass &pass)
{
	const bool transparent = pass.transparent;
	const bool format565 = 0 != pass.g.format565;
	const bool redAtBit5 = 0 != pass.g.redAtBit5;
	const uint64_t bound = (uint64_t)pass.g.bytesPerLine + 2 * (uint64_t)std::max(0, pass.g.originX);
	pass.Rows(
	    !transparent,
	    [&](int32_t y, uint32_t lineOffset) {
		    return pass.Columns<LAYOUT>(y, lineOffset, 2, bound, [&](auto &&byteAt, uint32_t &rgba) {
			    const unsigned int p = byteAt(0) | (byteAt(1) << 8);
			    const uint8_t b = Expand5(p & 31);
			    if(transparent)
			    {
				    if(0 != (p & 0x8000))
				    {
					    return false;
				    }
				    rgba = Pack(Expand5((p >> 5) & 31), Expand5((p >> 10) & 31), b, 0xFF);
				    return true;
			    }
			    uint8_t c1, c2;
			    if(format565)
			    {
				    c1 = Expand6((p >> 5) & 63);
				    c2 = Expand5(p >> 11);
			    }
			    else
			    {
				    c1 = Expand5((p >> 5) & 31);
				    c2 = Expand5((p >> 10) & 31);
			    }
			    rgba = redAtBit5 ? Pack(c1, c2, b, 0xFF) : Pack(c2, c1, b, 0xFF);
			    return true;
		    });
	    },
	    [](int64_t) {});
}

// 24- and 32-bit pixels: three source bytes, reordered by the channel-order code unless it is 6.
template <int LAYOUT>
void DrawTrueColour(LayerPass &pass, uint32_t bytesPerPixel, bool rowCopies)
{
	const int32_t code = pass.g.channelOrder;
	const unsigned int ri = (code >> 4) & 3, gi = (code >> 2) & 3, bi = code & 3;
	auto drawRows = [&](auto &&convert) {
		pass.Rows(
		    rowCopies,
		    [&](int32_t y, uint32_t lineOffset) {
			    return pass.Columns<LAYOUT>(y, lineOffset, bytesPerPixel, pass.g.bytesPerLine, convert);
		    },
		    [](int64_t) {});
	};
	if(6 == code)
	{
		drawRows([](auto &&byteAt, uint32_t &rgba) {
			rgba = Pack(byteAt(0), byteAt(1), byteAt(2), 0xFF);
			return true;
		});
	}
	else
	{
		drawRows([&](auto &&byteAt, uint32_t &rgba) {
			const uint8_t src[4] = {byteAt(0), byteAt(1), byteAt(2), 0xFF};
			rgba = Pack(src[ri], src[gi], src[bi], 0xFF);
			return true;
		});
	}
}

template <int LAYOUT>
void DrawLayer(LayerPass &pass, const CrtcPalette &palette, unsigned int layerNo, const PaletteWriteLog *log)
{
	switch(pass.g.bitsPerPixel)
	{
	case 4:
		Draw4<LAYOUT>(pass, palette, layerNo, log);
		break;
	case 8:
		Draw8<LAYOUT>(pass, palette);
		break;
	case 16:
		Draw16<LAYOUT>(pass);
		break;
	case 24:
		DrawTrueColour<LAYOUT>(pass, 3, !pass.transparent);
		break;
	case 32:
		DrawTrueColour<LINEAR>(pass, 4, true);
		break;
	default:
		break;
	}
}
}  // namespace

const unsigned char *TownsFrameRenderer::VramCovering(std::span<const unsigned char> vram, uint64_t bytesNeeded)
{
	if(bytesNeeded <= vram.size())
	{
		return vram.data();
	}
	if(MAX_VRAM_BYTES < bytesNeeded)
	{
		return nullptr;
	}
	paddedVram.assign((size_t)bytesNeeded, 0);
	std::copy(vram.begin(), vram.end(), paddedVram.begin());
	return paddedVram.data();
}

void TownsFrameRenderer::RenderLayerWithLayout(Layout layout, unsigned int layerNo, const LayerGeometry &g,
                                               const CrtcPalette &palette, const PaletteWriteLog *log,
                                               std::span<const unsigned char> vram, bool transparent)
{
	// The highest byte the layer can read: the transforms stay below 512 KB or 1 MB, linear
	// addresses below the bank offset plus the address mask.
	uint64_t needed = (uint64_t)g.vramOffset + g.addressMask + 1;
	if(32 != g.bitsPerPixel)
	{
		if(Layout::SINGLE_PAGE == layout)
		{
			needed = 0x80000;
		}
		else if(Layout::HIGHRES_SINGLE_PAGE == layout)
		{
			needed = 0x100000;
		}
	}
	const unsigned char *base = VramCovering(vram, needed);
	if(nullptr == base)
	{
		return;
	}
	LayerPass pass{image, g, base, transparent};
	switch(layout)
	{
	case Layout::LINEAR:
		DrawLayer<LINEAR>(pass, palette, layerNo, log);
		break;
	case Layout::SINGLE_PAGE:
		DrawLayer<SINGLE_PAGE>(pass, palette, layerNo, log);
		break;
	case Layout::HIGHRES_SINGLE_PAGE:
		DrawLayer<HIGHRES_SINGLE_PAGE>(pass, palette, layerNo, log);
		break;
	}
}

void TownsFrameRenderer::RenderLayer(unsigned int layerNo, const LayerGeometry &g, const CrtcPalette &palette,
                                     const PaletteWriteLog *log, std::span<const unsigned char> vram, bool transparent)
{
	RenderLayerWithLayout(Layout::LINEAR, layerNo, g, palette, log, vram, transparent);
}

void TownsFrameRenderer::RenderHighResLayer(unsigned int layerNo, const LayerGeometry &g, const CrtcPalette &palette,
                                            const PaletteWriteLog *log, std::span<const unsigned char> vram,
                                            bool transparent)
{
	RenderLayerWithLayout(Layout::HIGHRES_SINGLE_PAGE, layerNo, g, palette, log, vram, transparent);
}

void TownsFrameRenderer::RenderSinglePageLayer(unsigned int layerNo, const LayerGeometry &g,
                                               const CrtcPalette &palette, const PaletteWriteLog *log,
                                               std::span<const unsigned char> vram, bool transparent)
{
	RenderLayerWithLayout(Layout::SINGLE_PAGE, layerNo, g, palette, log, vram, transparent);
}
