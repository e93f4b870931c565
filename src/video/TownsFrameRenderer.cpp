/*
 * Turns one frame of display state and VRAM into an RGBA picture. Prepare copies modes, layer
 * geometry, cursor and display size out of the CRT controller, and Render works from those copies,
 * so Prepare has to run first. Render clears the picture, draws the layers from back to front,
 * then applies scanlines, damper wire and cursor in that order, which keeps the cursor undimmed.
 * Making the picture opaque and flipping it are separate steps for the caller.
 */
#include "video/TownsFrameRenderer.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "video/TownsCRTC.h"

void TownsFrameRenderer::Image::MoveAssign(Image &src)
{
	width = src.width;
	height = src.height;
	rgba = std::move(src.rgba);
	// Resize compares only width and height, so a size left beside an emptied buffer would make it
	// skip the allocation.
	src.width = 0;
	src.height = 0;
	src.rgba.clear();
}

TownsFrameRenderer::TownsFrameRenderer()
{
	for(auto &g : layer)
	{
		g.format565 = 0;
		g.redAtBit5 = 1;
	}
	cursor.planeA.fill(0);
	cursor.planeB.fill(0);
	cursor.size = 64;
}

void TownsFrameRenderer::Prepare(const TownsCRTC &crtc)
{
	acceleratorActive = crtc.BoardDrivesDisplay();
	const unsigned int hst = crtc.GetHorizontalTotal();
	// Whole kHz, rounded down: a line rate of 15,734 Hz gives 15, the value Render tests for
	// scanlines. A zero total would divide by zero, so it counts as 31.
	horizontalFreqKHz = (0 == hst) ? 31 : (crtc.GetDotClockHz() / hst) / 1000;
	highResMode = crtc.highResMode;
	if(acceleratorActive || highResMode)
	{
		// In other modes an old cursor stays here, but Render draws it under the same condition
		// only.
		cursor = *crtc.GetActiveCursor();
	}
	singlePage = crtc.IsSinglePageMode();
	if(highResMode)
	{
		layerShown[0] = 0 != (crtc.highResReg[TownsCRTC::HIRES_PRIORITY] & 0x100);
	}
	else
	{
		layerShown[0] = crtc.layerOutputEnabled[0] && crtc.layerShown[0];
	}
	if(singlePage)
	{
		crtc.MakeLayerGeometry(layer[0], 0);
	}
	else
	{
		if(highResMode)
		{
			layerShown[1] = 0 != (crtc.highResReg[TownsCRTC::HIRES_PRIORITY] & 0x200);
		}
		else
		{
			layerShown[1] = crtc.layerOutputEnabled[1] && crtc.layerShown[1];
		}
		crtc.MakeLayerGeometry(layer[0], 0);
		crtc.MakeLayerGeometry(layer[1], 1);
	}
	frontLayer = crtc.GetFrontLayer();
	const auto size = crtc.GetDisplaySize();
	displayWidth = std::clamp(size.first, 0, MAX_PICTURE_WIDTH);
	displayHeight = std::clamp(size.second, 0, MAX_PICTURE_HEIGHT);
}

void TownsFrameRenderer::Render(std::span<const unsigned char> vram, const CrtcPalette *palette,
                                const PaletteWriteLog *log)
{
	Resize(displayWidth, displayHeight);
	// Resize keeps the old pixels when the size is unchanged, and hidden layers or skipped pixels
	// write nothing, so the last frame would show through.
	std::fill(image.rgba.begin(), image.rgba.end(), 0);
	const CrtcPalette &plt = (nullptr != palette) ? *palette : defaultPalette;

	if(acceleratorActive)
	{
		RenderLayer(0, layer[0], plt, log, vram, false);
	}
	else if(singlePage)
	{
		if(layerShown[0])
		{
			if(highResMode)
			{
				RenderHighResLayer(0, layer[0], plt, log, vram, false);
			}
			else
			{
				RenderSinglePageLayer(0, layer[0], plt, log, vram, false);
			}
		}
	}
	else
	{
		// The mask keeps the index at 0 or 1. The back layer is drawn opaque, the front one with
		// transparency over it.
		const unsigned int front = frontLayer & 1;
		const unsigned int back = 1 - front;
		if(layerShown[back])
		{
			RenderLayer(back, layer[back], plt, log, vram, false);
		}
		if(layerShown[front])
		{
			RenderLayer(front, layer[front], plt, log, vram, true);
		}
	}

	if(scanlines && 15 == horizontalFreqKHz)
	{
		ApplyScanlines();
	}
	if(damperWire && 0 != image.width)
	{
		ApplyDamperWire();
	}
	if((highResMode || acceleratorActive) && 0 != cursor.enabled)
	{
		DrawCursor();
	}
}

// Dims the even rows and leaves alpha alone: 255 becomes level 31, and 31 * 47 / 10 gives 145.
void TownsFrameRenderer::ApplyScanlines(void)
{
	for(int32_t y = 0; y < image.height; y += 2)
	{
		unsigned char *p = image.Pixel(0, y);
		for(int32_t x = 0; x < image.width; ++x, p += 4)
		{
			for(int c = 0; c < 3; ++c)
			{
				// 4.7 times the 5-bit level, kept in integers.
				p[c] = (unsigned char)(((p[c] >> 3) * 47) / 10);
			}
		}
	}
}

void TownsFrameRenderer::ApplyDamperWire(void)
{
	// A height of 480 puts the wire on row 320. An empty picture gives row 0, which the next test
	// rejects.
	const int32_t y = (int32_t)((2 * (int64_t)image.height) / 3);
	if(y < 0 || image.height <= y)
	{
		return;
	}
	unsigned char *p = image.Pixel(0, y);
	for(int32_t x = 0; x < image.width; ++x, p += 4)
	{
		for(int c = 0; c < 3; ++c)
		{
			p[c] = (unsigned char)((7 * p[c]) >> 3);
		}
	}
}

void TownsFrameRenderer::DrawCursor(void)
{
	// The planes hold at most 64 x 64 bits.
	const int32_t size = std::clamp(cursor.size, 0, 64);
	for(int32_t row = 0; row < size; ++row)
	{
		// The sum is 64-bit because a position from a loaded state can be any 32-bit value and
		// could overflow.
		const int64_t py = (int64_t)cursor.y + row - cursor.hotSpotY;
		if(py < 0 || image.height <= py)
		{
			continue;
		}
		for(int32_t col = 0; col < size; ++col)
		{
			const int64_t px = (int64_t)cursor.x - cursor.hotSpotX + col;
			if(px < 0 || image.width <= px)
			{
				continue;
			}
			// Rows are packed without padding, highest bit first: at size 32, row 1, column 3 is
			// bit 35, which is mask 0x10 of byte 4.
			const unsigned int bit = (unsigned int)(row * size + col);
			const unsigned int mask = 0x80 >> (bit & 7);
			const bool a = 0 != (cursor.planeA[bit >> 3] & mask);
			const bool b = 0 != (cursor.planeB[bit >> 3] & mask);
			unsigned char *p = image.Pixel((int32_t)px, (int32_t)py);
			if(0 == cursor.overlayMode)
			{
				// Plane A works as an AND mask and plane B as an XOR mask: A=0, B=0 gives black,
				// A=0, B=1 white, A=1, B=0 keeps the picture and A=1, B=1 inverts it.
				if(!a)
				{
					p[0] = 0;
					p[1] = 0;
					p[2] = 0;
					p[3] = 0xFF;
				}
				if(b)
				{
					p[0] = 255 - p[0];
					p[1] = 255 - p[1];
					p[2] = 255 - p[2];
				}
			}
			else if(b)
			{
				p[0] = cursor.colour1[0];
				p[1] = cursor.colour1[1];
				p[2] = cursor.colour1[2];
				p[3] = 0xFF;
			}
			else if(a)
			{
				p[0] = cursor.colour2[0];
				p[1] = cursor.colour2[1];
				p[2] = cursor.colour2[2];
				p[3] = 0xFF;
			}
		}
	}
}

void TownsFrameRenderer::SetAlphaOpaque(void)
{
	// Whole pixels at a time; the mask is built from bytes so it holds in any host byte order.
	const unsigned char opaqueBytes[4] = {0, 0, 0, 0xFF};
	uint32_t opaque;
	std::memcpy(&opaque, opaqueBytes, 4);
	unsigned char *p = image.rgba.data();
	const size_t pixels = image.rgba.size() / 4;
	for(size_t i = 0; i < pixels; ++i, p += 4)
	{
		uint32_t v;
		std::memcpy(&v, p, 4);
		v |= opaque;
		std::memcpy(p, &v, 4);
	}
}

void TownsFrameRenderer::Resize(int32_t width, int32_t height)
{
	width = std::clamp(width, 0, MAX_PICTURE_WIDTH);
	height = std::clamp(height, 0, MAX_PICTURE_HEIGHT);
	if(width == image.width && height == image.height)
	{
		return;
	}
	image.width = width;
	image.height = height;
	image.rgba.resize((size_t)width * (size_t)height * 4, 0);
}

void TownsFrameRenderer::FlipVertically(void)
{
	const size_t pitch = (size_t)image.width * 4;
	std::vector<unsigned char> tmp(pitch);
	// An odd height leaves the middle row in place: with 5 rows, 0 swaps with 4 and 1 with 3.
	for(int32_t y = 0; y < image.height / 2; ++y)
	{
		unsigned char *top = image.Pixel(0, y);
		unsigned char *bottom = image.Pixel(0, image.height - 1 - y);
		std::memcpy(tmp.data(), top, pitch);
		std::memcpy(top, bottom, pitch);
		std::memcpy(bottom, tmp.data(), pitch);
	}
}
