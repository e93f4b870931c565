// The CRT controller inside the real machine: its ports through the port map, IRQ 11 through the
// interrupt controller and the timed-device service, driven by a guest program.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "common/GuestPrograms.h"
#include "common/MachineBoot.h"
#include "video/TownsFrameRenderer.h"
#include "vm/FMTownsTemplate.h"

namespace
{
struct CRTCOnMachine : public ::testing::Test
{
	std::unique_ptr<FMTownsWithMediumFidelityCPU> towns = std::make_unique<FMTownsWithMediumFidelityCPU>();

	CRTCOnMachine() { towns->ResetDevice(); }
	std::vector<unsigned char> &RAM(void) { return towns->physMem.state.mainRam; }
	bool RunGuest(const char *name, unsigned int doneOffset, int maxFrames)
	{
		return machine_boot::RunGuestAt0100(*towns, LoadGuestProgram(name), doneOffset, maxFrames);
	}
};
}  // namespace

TEST_F(CRTCOnMachine, OneVSYNCInterruptPerFrame)
{
	ASSERT_TRUE(RunGuest("video_vsync", 0x508, 10));
	EXPECT_EQ(3, RAM()[0x500] | (RAM()[0x501] << 8));
	EXPECT_EQ(0, RAM()[0x502] | (RAM()[0x503] << 8));  // no second interrupt inside a window
	EXPECT_EQ(0x34, RAM()[0x504]);                     // register 30 inside the window
	EXPECT_EQ(0x14, RAM()[0x505]);                     // FF86h: VSYNC bit 2
	EXPECT_EQ(0x01, RAM()[0x506]);                     // FDA0h: VSYNC bit 0
	EXPECT_EQ(0x00, RAM()[0x507] & 0xC4 & 0x04);       // after the window: no VSYNC
	EXPECT_EQ(0xC0, RAM()[0x507] & 0xC0);
	// Three windows: the VM time is inside the third frame of the CRTC.
	EXPECT_LE(2 * 16683350 + 16623350, towns->townsTime);
	EXPECT_GT(3 * 16683350 + 16623350, towns->townsTime);
}

TEST_F(CRTCOnMachine, GuestPortAccessOfEveryWidth)
{
	ASSERT_TRUE(RunGuest("video_ports", 0x505, 3));
	EXPECT_EQ(0x1234, RAM()[0x500] | (RAM()[0x501] << 8));
	EXPECT_EQ(0x1234, towns->crtc.crtcReg[20]);
	EXPECT_EQ((CrtcPalette::Entry{0xB0, 0xC0, 0xA0, 0xFF}), towns->crtc.palette.plt256[1]);
	EXPECT_EQ((CrtcPalette::Entry{0x22, 0x33, 0x11, 0xFF}), towns->crtc.palette.plt256[2]);
	EXPECT_EQ((CrtcPalette::Entry{0x55, 0x66, 0x44, 0xFF}), towns->crtc.palette.plt256[3]);
	EXPECT_EQ(0x11, RAM()[0x502]);
	EXPECT_EQ(0x22, RAM()[0x503]);
	EXPECT_EQ(0x33, RAM()[0x504]);
	// Two logged entries, unless a VSYNC window moved them to the previous frame meanwhile.
	const auto &log = towns->crtc.paletteLog;
	EXPECT_EQ(2, log.currentCount + log.prevCount);
	EXPECT_EQ((std::array<uint8_t, 4>{0x02, 0x11, 0x22, 0x33}), log.entries[1]);
}

TEST_F(CRTCOnMachine, StatusReadPullsTheTimedServiceToTheWindow)
{
	towns->townsTime = 1000000;
	towns->nextTimedServiceTime = 20000000;
	towns->io.WritePortByte(0x440, 30);
	EXPECT_EQ(0xF0u, towns->io.ReadPortByte(0x443));
	EXPECT_EQ(16623350, towns->nextTimedServiceTime);

	// Model index 14 and above read the high-resolution index back.
	towns->townsModel = TOWNSTYPE_MX;
	towns->io.WritePortByte(0x472, 0x34);
	EXPECT_EQ(0x34u, towns->io.ReadPortByte(0x472));
	towns->townsModel = TOWNSTYPE_UX;
	EXPECT_EQ(0xFFu, towns->io.ReadPortByte(0x472));

	// Cursor position writes reach the machine's copy.
	towns->io.WritePortWord(0x472, 0x200);
	towns->io.WritePortWord(0x474, 123);
	EXPECT_EQ(123, towns->highResCursorX);
}

TEST_F(CRTCOnMachine, RendersTheMachineVram)
{
	// The default two-layer mode; the session renders the display VRAM the same way.
	auto &vram = towns->physMem.state.vram;
	ASSERT_LE(0x80000u, vram.size());
	vram[0] = 0x21;
	TownsFrameRenderer renderer;
	renderer.Prepare(towns->crtc);
	renderer.Render(std::span<const unsigned char>(towns->GetDisplayVram(), vram.size()), towns->crtc.GetActivePalette(),
	                &towns->crtc.paletteLog);
	const unsigned char *p = renderer.GetImage().Pixel(0, 0);
	const auto &e1 = towns->crtc.palette.plt16[0][1];
	EXPECT_EQ(e1[0], p[0]);
	EXPECT_EQ(e1[1], p[1]);
	EXPECT_EQ(e1[2], p[2]);
	EXPECT_EQ(640, renderer.GetImage().width);
}
