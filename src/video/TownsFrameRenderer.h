// TownsFrameRenderer: turns VRAM into the RGBA picture, once per frame.
// TownsFrameRenderer.cpp holds the snapshot, the frame steps, the effects and the cursor overlay;
// TownsFrameRendererConverters.cpp the pixel converters of every colour depth and VRAM layout.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "video/CrtcPalette.h"
#include "video/HardwareCursor.h"
#include "video/LayerGeometry.h"
#include "video/PaletteWriteLog.h"

class TownsCRTC;

class TownsFrameRenderer
{
public:
	// The largest picture any display mode makes; larger sizes from a damaged state are cut to it.
	static constexpr int32_t MAX_PICTURE_WIDTH = 1024;
	static constexpr int32_t MAX_PICTURE_HEIGHT = 768;

	class Image
	{
	public:
		int32_t width = 0;
		int32_t height = 0;
		std::vector<unsigned char> rgba;  // width * height pixels, R, G, B, A.

		// Takes over the source's size and pixels; the source becomes empty.
		void MoveAssign(Image &src);
		unsigned char *Pixel(int32_t x, int32_t y) { return rgba.data() + ((size_t)y * (size_t)width + (size_t)x) * 4; }
		const unsigned char *Pixel(int32_t x, int32_t y) const
		{
			return rgba.data() + ((size_t)y * (size_t)width + (size_t)x) * 4;
		}
	};

	Image image;
	bool acceleratorActive = false;
	bool highResMode = false;
	bool singlePage = false;
	std::array<bool, 2> layerShown{false, false};
	std::array<LayerGeometry, 2> layer;
	HardwareCursor cursor;
	uint32_t frontLayer = 0;
	int32_t displayWidth = 0;
	int32_t displayHeight = 0;
	uint32_t horizontalFreqKHz = 0;
	bool damperWire = false;
	bool scanlines = false;

	TownsFrameRenderer();

	// Takes the display state of this frame from the CRT controller (or the board behind it).
	void Prepare(const TownsCRTC &crtc);
	// Draws the frame from VRAM; a null palette draws with the default palette, a null log replays nothing.
	void Render(std::span<const unsigned char> vram, const CrtcPalette *palette, const PaletteWriteLog *log);
	void SetAlphaOpaque(void);
	void Resize(int32_t width, int32_t height);
	void FlipVertically(void);
	const Image &GetImage(void) const { return image; }

	// Layer drawing by VRAM layout: two-page (also the board), high-resolution single page, standard single page.
	void RenderLayer(unsigned int layerNo, const LayerGeometry &g, const CrtcPalette &palette,
	                 const PaletteWriteLog *log, std::span<const unsigned char> vram, bool transparent);
	void RenderHighResLayer(unsigned int layerNo, const LayerGeometry &g, const CrtcPalette &palette,
	                        const PaletteWriteLog *log, std::span<const unsigned char> vram, bool transparent);
	void RenderSinglePageLayer(unsigned int layerNo, const LayerGeometry &g, const CrtcPalette &palette,
	                           const PaletteWriteLog *log, std::span<const unsigned char> vram, bool transparent);

private:
	enum class Layout
	{
		LINEAR,
		SINGLE_PAGE,
		HIGHRES_SINGLE_PAGE,
	};

	CrtcPalette defaultPalette;
	std::vector<unsigned char> paddedVram;

	void RenderLayerWithLayout(Layout layout, unsigned int layerNo, const LayerGeometry &g,
	                           const CrtcPalette &palette, const PaletteWriteLog *log,
	                           std::span<const unsigned char> vram, bool transparent);
	// VRAM with every byte the layer can address; zero-padded when the given VRAM is shorter.
	const unsigned char *VramCovering(std::span<const unsigned char> vram, uint64_t bytesNeeded);
	void ApplyScanlines(void);
	void ApplyDamperWire(void);
	void DrawCursor(void);
};
