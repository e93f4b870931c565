// Dot clock, 15 kHz detection and the layer geometry the renderer draws from.
#include <algorithm>

#include "video/TownsCRTC.h"

namespace
{
// The largest picture the high-resolution CRTC can show; guest register values never make a larger one.
constexpr int32_t MAX_HIGHRES_WIDTH = 1024;
constexpr int32_t MAX_HIGHRES_HEIGHT = 768;

// A power-of-two line length gives a mask that keeps an offset inside the line, so 512 gives
// 0x1FF. Zero and lengths such as 640 have no such mask and get all ones, which leaves an offset
// unchanged.
uint32_t WrapMaskOf(uint32_t bytesPerLine)
{
	if(0 != bytesPerLine && 0 == (bytesPerLine & (bytesPerLine - 1)))
	{
		return bytesPerLine - 1;
	}
	return 0xFFFFFFFF;
}

// A register difference as a picture extent inside [0, limit].
int32_t ClampExtent(uint32_t hi, uint32_t lo, int32_t limit)
{
	// The registers are unsigned 32-bit values, so the subtraction is done in 64 bits. An end
	// below its start then comes out negative and clamps to 0 instead of wrapping to a huge
	// extent.
	const int64_t d = (int64_t)hi - (int64_t)lo;
	return (int32_t)std::clamp<int64_t>(d, 0, limit);
}
}  // namespace

unsigned int TownsCRTC::GetDotClockHz(void) const
{
	static const unsigned int clocks[4] = {28636300, 24545400, 25175000, 21052500};
	return clocks[crtcReg[REG_CR1] & 3];
}

bool TownsCRTC::Is15KHzMode(void) const
{
	// Dot clock divided by dots per line is the line rate: 28636300 / 1819 gives 15742, which is
	// in the range, while 25175000 / 799 gives 31508, which is not. A zero total must return early
	// to avoid dividing by zero.
	const unsigned int hst = crtcReg[REG_HST];
	if(0 == hst)
	{
		return false;
	}
	const unsigned int freq = GetDotClockHz() / hst;
	return 15000 <= freq && freq < 16000;
}

int TownsCRTC::GetLayerBitsPerPixel(unsigned int layer) const
{
	// Each layer has two mode bits, layer 0 in bits 0-1 and layer 1 in bits 2-3. The same value
	// means different depths in the two page modes: 1 is 16 bits with two pages but 4 bits with a
	// single page.
	const unsigned int mode = (crtcReg[REG_CR0] >> (2 * (layer & 1))) & 3;
	if(!InSinglePageModeRegister())
	{
		return 1 == mode ? 16 : 4;
	}
	switch(mode)
	{
	case 2:
		return 16;
	case 3:
		return 8;
	default:
		return 4;
	}
}

int TownsCRTC::GetHighResLayerBitsPerPixel(unsigned int layer) const
{
	switch(highResReg[HIRES_LAYER_BASE + 16 * (layer & 1) + HIRES_COLOR_MODE] & 0xFFFF)
	{
	case 0xFFFF:
		return 24;
	case 0x8000:
		return 16;
	case 0x00FF:
		return 8;
	default:
		return 4;
	}
}

static bool IsWideHST(unsigned int hst) { return 669 == hst || 701 == hst; }

std::pair<int32_t, int32_t> TownsCRTC::GetLayerDisplaySize(unsigned int layer) const
{
	layer &= 1;
	int32_t width = (int32_t)crtcReg[REG_HDE0 + 2 * layer] - (int32_t)crtcReg[REG_HDS0 + 2 * layer];
	int32_t height = (int32_t)crtcReg[REG_VDE0 + 2 * layer] - (int32_t)crtcReg[REG_VDS0 + 2 * layer];
	if(Is15KHzMode())
	{
		// At 15 kHz the horizontal registers count two dots per output pixel and each line is
		// shown twice.
		width /= 2;
		height *= 2;
	}
	else
	{
		const int32_t zx = (crtcReg[REG_ZOOM] >> (8 * layer)) & 15;
		if(3 == (crtcReg[REG_CR1] & 3) && IsWideHST(crtcReg[REG_HST]) && 1 <= zx)
		{
			// A zoom field of 1 scales the width by 5/4, so 512 dots become 640. This matches the
			// zoomX2 of 5 against the usual 4 in MakeStandardLayerGeometry.
			width = width * (3 * zx + 2) / 4;
		}
	}
	const uint16_t fo = crtcReg[REG_FO0 + 4 * layer];
	const uint16_t lo = crtcReg[REG_LO0 + 4 * layer];
	// The same test on FO and LO halves rawSizeY and picks the 15 kHz vertical zoom in
	// MakeStandardLayerGeometry, so the three must change together.
	if(0 == fo || fo == lo)
	{
		height /= 2;
	}
	return {std::min<int32_t>(width, 800), height};
}

std::pair<int32_t, int32_t> TownsCRTC::GetLayerDisplayOrigin(unsigned int layer) const
{
	layer &= 1;
	int32_t c;
	switch(crtcReg[REG_HST])
	{
	case 779: c = 127; break;
	case 863: c = 156; break;
	case 895: c = 160; break;
	case 1559: c = 231; break;
	case 1819: c = 297; break;
	default: c = 138; break;
	}
	int32_t e;
	switch(crtcReg[REG_VST])
	{
	case 523: e = 40; break;
	case 879: e = 64; break;
	case 524: e = 42; break;
	default: e = 70; break;
	}
	const bool khz15 = Is15KHzMode();
	// Taking the minimum over the default edge and both layers gives them a common origin and
	// keeps the difference below from going negative. With VST 879 and both VDS at 70, the edge is
	// 64 and y is (70 - 64) >> 1 = 3.
	const int32_t vMin = std::min<int32_t>({e, crtcReg[REG_VDS0], crtcReg[REG_VDS1]});
	int32_t y = ((int32_t)crtcReg[REG_VDS0 + 2 * layer] - vMin) >> 1;
	if(khz15)
	{
		y *= 2;
	}
	const int32_t hMin = std::min<int32_t>({c, crtcReg[REG_HDS0], crtcReg[REG_HDS1]});
	int32_t x = (int32_t)std::max(crtcReg[REG_HDS0 + 2 * layer], crtcReg[REG_HAJ0 + 4 * layer]) - hMin;
	if(khz15)
	{
		x >>= 1;
	}
	return {std::max(x, 0), std::max(y, 0)};
}

uint32_t TownsCRTC::GetLayerStartAddress(unsigned int layer) const
{
	layer &= 1;
	if(BoardDrivesDisplay())
	{
		return 0;
	}
	if(highResMode)
	{
		const unsigned int base = HIRES_LAYER_BASE + 16 * layer;
		const uint32_t bpp = (uint32_t)GetHighResLayerBitsPerPixel(layer);
		// Start position and line length are in pixels, and the depth is multiplied in before the
		// division so that 4-bit pixels work. Y 10, length 1024 and X 16 at 8 bits give byte
		// 10256.
		return (highResReg[base + HIRES_START_Y] * highResReg[base + HIRES_LINE_LENGTH] +
		        highResReg[base + HIRES_START_X]) * bpp / 8;
	}
	const uint32_t fa = crtcReg[REG_FA0 + 4 * layer];
	switch(GetLayerBitsPerPixel(layer))
	{
	case 16:
		return InSinglePageModeRegister() ? fa * 8 : fa * 4;
	case 8:
		return fa * 8;
	default:
		return fa * 4;
	}
}

void TownsCRTC::MakeLayerGeometry(LayerGeometry &out, unsigned int layer) const
{
	// The board takes precedence over high-resolution mode, which takes precedence over the
	// standard registers. GetLayerStartAddress and GetDisplaySize test in the same order, so
	// geometry and picture size come from the same source.
	if(BoardDrivesDisplay())
	{
		BoardLayerGeometry(out);
	}
	else if(highResMode)
	{
		MakeHighResLayerGeometry(out, layer);
	}
	else
	{
		MakeStandardLayerGeometry(out, layer & 1);
	}
}

void TownsCRTC::MakeStandardLayerGeometry(LayerGeometry &out, unsigned int layer) const
{
	layer &= 1;
	const bool singlePage = InSinglePageModeRegister();
	const bool khz15 = Is15KHzMode();
	const uint16_t fo = crtcReg[REG_FO0 + 4 * layer];
	const uint16_t lo = crtcReg[REG_LO0 + 4 * layer];
	const unsigned int zx = (crtcReg[REG_ZOOM] >> (8 * layer)) & 15;
	const unsigned int zy = (crtcReg[REG_ZOOM] >> (8 * layer + 4)) & 15;

	out.bitsPerPixel = GetLayerBitsPerPixel(layer);
	out.format565 = 0;
	out.redAtBit5 = 1;
	out.channelOrder = 0;
	out.vramOffset = layer * 0x40000;
	out.startAddress = GetLayerStartAddress(layer);
	if(0 == layer)
	{
		out.pageOffset = FMRDisplayPageOffset;
		out.planeMask = FMRPlaneMask;
	}
	else
	{
		if(SpriteEnabled())
		{
			// The sprite controller draws into the page it reports, so the layer shows the other
			// one. With sprites disabled, bit 7 of sprite register 6 selects the page directly.
			out.pageOffset = (0 == SpriteDisplayPage()) ? 0x20000 : 0;
		}
		else
		{
			out.pageOffset = SpriteReg6Bit7() ? 0x20000 : 0;
		}
		out.planeMask = 15;
	}
	const auto origin = GetLayerDisplayOrigin(layer);
	out.originX = origin.first;
	out.originY = origin.second;
	const auto size = GetLayerDisplaySize(layer);
	out.sizeX = size.first;
	out.sizeY = size.second;
	// The raw size leaves out the 15 kHz scaling, the wide-HST scaling and the 800-pixel cap that
	// GetLayerDisplaySize applies.
	out.rawSizeX = (int32_t)crtcReg[REG_HDE0 + 2 * layer] - (int32_t)crtcReg[REG_HDS0 + 2 * layer];
	out.rawSizeY = (int32_t)crtcReg[REG_VDE0 + 2 * layer] - (int32_t)crtcReg[REG_VDS0 + 2 * layer];
	if(0 == fo || fo == lo)
	{
		out.rawSizeY /= 2;
	}
	if(khz15)
	{
		const unsigned int s = (singlePage && 0 != fo && fo != lo) ? 1 : 2;
		// Zoom factors are stored doubled so that half steps fit in an integer: 2 means 1x and 5
		// means 2.5x. At 15 kHz the horizontal factor is half the usual one because the width was
		// halved as well.
		out.zoomX2 = zx + 1;
		out.zoomY2 = (zy + 1) << s;
	}
	else
	{
		if(3 == (crtcReg[REG_CR1] & 3) && IsWideHST(crtcReg[REG_HST]))
		{
			out.zoomX2 = 3 * zx + 2;
		}
		else
		{
			out.zoomX2 = (zx + 1) * 2;
		}
		out.zoomY2 = (zy + 1) << 1;
	}
	out.bytesPerLine = (uint32_t)lo * (singlePage ? 8 : 4);
	// When HDS lies beyond HAJ, the dots between them are skipped in the line data. HDS 160, HAJ
	// 128, zoom field 1 and 16 bits per pixel give 32 / 2 = 16 pixels, or 32 bytes. When HAJ is
	// the later one the skip is 0, and GetLayerDisplayOrigin moves the layer right instead.
	const int32_t skipDots = std::max(0, (int32_t)crtcReg[REG_HDS0 + 2 * layer] - (int32_t)crtcReg[REG_HAJ0 + 4 * layer]);
	out.hSkip = (uint32_t)(skipDots / (int32_t)(zx + 1)) * (uint32_t)out.bitsPerPixel / 8;
	out.wrapMask = WrapMaskOf(out.bytesPerLine);
	// Layer 0 in single-page mode addresses 512 KB; otherwise a layer stays within its own 256 KB.
	out.addressMask = (0 == layer && singlePage) ? 0x7FFFF : 0x3FFFF;
}

void TownsCRTC::MakeHighResLayerGeometry(LayerGeometry &out, unsigned int layer) const
{
	layer &= 1;
	const unsigned int base = HIRES_LAYER_BASE + 16 * layer;
	out.bitsPerPixel = GetHighResLayerBitsPerPixel(layer);
	out.format565 = 0;
	out.redAtBit5 = 1;
	out.channelOrder = (int32_t)highResReg[HIRES_LAYER_BASE + HIRES_CHANNEL_ORDER];
	out.vramOffset = layer * 0x80000;
	out.startAddress = GetLayerStartAddress(layer);
	out.pageOffset = 0;
	out.planeMask = 15;
	out.originX = 0;
	out.originY = 0;
	out.hSkip = 0;
	// Both layers share one window, and its extent is not scaled by the zoom.
	out.sizeX = ClampExtent(highResReg[HIRES_WINDOW_X1], highResReg[HIRES_WINDOW_X0], MAX_HIGHRES_WIDTH);
	out.sizeY = ClampExtent(highResReg[HIRES_WINDOW_Y1], highResReg[HIRES_WINDOW_Y0], MAX_HIGHRES_HEIGHT);
	out.rawSizeX = out.sizeX;
	out.rawSizeY = out.sizeY;
	const uint32_t zoom = highResReg[base + HIRES_ZOOM];
	// Each zoom byte holds the factor minus one, stored doubled as in the standard geometry: 0
	// gives 2 (1x) and 1 gives 4 (2x).
	out.zoomX2 = (int32_t)(zoom & 0xFF) * 2 + 2;
	out.zoomY2 = (int32_t)((zoom >> 8) & 0xFF) * 2 + 2;
	out.bytesPerLine = (uint32_t)out.bitsPerPixel * highResReg[base + HIRES_LINE_LENGTH] / 8;
	out.wrapMask = WrapMaskOf(out.bytesPerLine);
	// Bit 1 of the layer register is the one IsSinglePageMode reads: clear gives one page of 1 MB,
	// set gives 512 KB per layer.
	out.addressMask = (0 == (highResReg[HIRES_LAYERS] & 2)) ? 0xFFFFF : 0x7FFFF;
}

std::pair<int32_t, int32_t> TownsCRTC::GetDisplaySize(void) const
{
	// BoardScreenSize uses the board pointer without a null check, so this test has to come first.
	if(BoardDrivesDisplay())
	{
		return BoardScreenSize();
	}
	if(highResMode)
	{
		// The window registers are guest-written; the picture never exceeds what the CRTC can show.
		const int32_t w = ClampExtent(highResReg[HIRES_WINDOW_X1], highResReg[HIRES_WINDOW_X0], MAX_HIGHRES_WIDTH);
		const int32_t h = ClampExtent(highResReg[HIRES_WINDOW_Y1], highResReg[HIRES_WINDOW_Y0], MAX_HIGHRES_HEIGHT);
		return {std::max(640, w), std::max(402, h)};
	}
	const auto size0 = GetLayerDisplaySize(0);
	const auto origin0 = GetLayerDisplayOrigin(0);
	if(InSinglePageModeRegister())
	{
		const int32_t w = std::max(size0.first, 640);
		// The height counts from the top of the screen, so the layer's vertical origin is
		// included, and the result is held between 402 and 512. Origin 3 with 480 lines gives 483.
		const int32_t h = std::min(std::max(origin0.second + size0.second, 402), 512);
		return {w, h};
	}
	const auto size1 = GetLayerDisplaySize(1);
	const auto origin1 = GetLayerDisplayOrigin(1);
	const int32_t w = std::max({size0.first, size1.first, 640});
	int32_t h = std::max(origin0.second + size0.second, origin1.second + size1.second);
	h = std::min(std::max(h, 402), 512);
	return {w, h};
}

bool TownsCRTC::IsSinglePageMode(void) const
{
	if(BoardDrivesDisplay())
	{
		return true;
	}
	if(highResMode)
	{
		return 0 == (highResReg[HIRES_LAYERS] & 2);
	}
	return InSinglePageModeRegister();
}

unsigned int TownsCRTC::GetFrontLayer(void) const
{
	if(highResMode)
	{
		return highResReg[HIRES_PRIORITY] & 1;
	}
	return videoOutReg[1] & 1;
}

const CrtcPalette *TownsCRTC::GetActivePalette(void) const
{
	if(BoardDrivesDisplay())
	{
		return BoardPalette();
	}
	// The caller gets a pointer to the live palette, not a copy, so later palette writes show
	// through it and a mode switch calls for asking again.
	return highResMode ? &highResPalette : &palette;
}

const HardwareCursor *TownsCRTC::GetActiveCursor(void) const
{
	if(BoardDrivesDisplay())
	{
		return BoardCursor();
	}
	// Standard mode gets this cursor too, so a non-null result does not tell the caller that
	// high-resolution mode is on.
	return &cursor;
}
