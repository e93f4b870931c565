// Frame renderer speed: microseconds per frame for three display modes.
#include <chrono>
#include <cstdio>
#include <functional>
#include <random>
#include <vector>

#include "video/TownsCRTC.h"
#include "video/TownsFrameRenderer.h"
#include "video/VideoTestSupport.h"

namespace
{

// Programs a fresh CRTC once through setUp, then averages 300 frames of Prepare, Render and
// SetAlphaOpaque. Prepare is repeated although the CRTC does not change, so its cost counts in
// each frame.
void Measure(const char *what, const std::function<void(TownsCRTC &)> &setUp)
{
	TownsCRTC crtc(nullptr, nullptr, nullptr);
	setUp(crtc);
	std::vector<unsigned char> vram(0x100000);
	// The fixed seed gives each mode the same VRAM contents, so the figures can be compared
	// between modes and runs.
	std::mt19937 rng(1);
	for(auto &b : vram)
	{
		b = (unsigned char)rng();
	}
	TownsFrameRenderer renderer;
	const int frames = 300;
	const auto start = std::chrono::steady_clock::now();
	for(int i = 0; i < frames; ++i)
	{
		renderer.Prepare(crtc);
		renderer.Render(vram, crtc.GetActivePalette(), &crtc.paletteLog);
		renderer.SetAlphaOpaque();
	}
	const auto end = std::chrono::steady_clock::now();
	const double us = std::chrono::duration<double, std::micro>(end - start).count() / frames;
	// The size comes from the rendered image, so the output shows which resolution was really
	// drawn.
	std::printf("%-32s %4dx%-4d %8.1f us/frame\n", what, renderer.GetImage().width, renderer.GetImage().height, us);
}
}  // namespace

int main()
{
	Measure("single page 8 bits", [](TownsCRTC &crtc) {
		Program640x480Colour256(crtc, 0);
	});
	// The empty set-up measures the CRTC just as its constructor leaves it.
	Measure("two layers 4 bits", [](TownsCRTC &) {});
	// At three bytes a pixel, 640x480 takes 921,600 bytes, which fits the 1,048,576 bytes of VRAM.
	Measure("high resolution 24 bits", [](TownsCRTC &crtc) {
		WriteHighResReg(crtc, TownsCRTC::HIRES_MODE, 1);
		WriteHighResReg(crtc, TownsCRTC::HIRES_WINDOW_X1, 640);
		WriteHighResReg(crtc, TownsCRTC::HIRES_WINDOW_Y1, 480);
		WriteHighResReg(crtc, TownsCRTC::HIRES_PRIORITY, 0x100);
		WriteHighResReg(crtc, TownsCRTC::HIRES_LAYER_BASE + TownsCRTC::HIRES_COLOR_MODE, 0xFFFF);
		WriteHighResReg(crtc, TownsCRTC::HIRES_LAYER_BASE + TownsCRTC::HIRES_LINE_LENGTH, 640);
	});
	return 0;
}
