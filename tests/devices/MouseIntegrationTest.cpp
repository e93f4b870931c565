// The mouse integration end to end: a protected-mode guest starts its mouse BIOS through the
// intercepted far call, and the machine steers its pointer toward the host pointer.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "common/MouseBiosGuest.h"
#include "devices/InputMachine.h"

namespace
{
using namespace mouse_bios_guest;

struct MouseBiosGuest : public InputMachine
{
	// The TBIOS area's texts; the guest's pointer at `pointer`, starting at (100, 100).
	bool Start(const char *t0, const char *t1, uint32_t pointer)
	{
		Prepare(RAM(), t0, t1, pointer);
		testing::internal::CaptureStdout();
		const bool started = Load("dev_mouse_tbios", LOAD_SEGMENT) && RunUntil([&] { return 0 != Word(REPORTS); }, 2);
		lastOutput = testing::internal::GetCapturedStdout();
		return started;
	}
	// The routine of the newest TBIOS: a BFh byte with the variable offset, the routine 373 bytes on.
	void PutMouseRoutine(uint32_t variableOffset)
	{
		static const unsigned char routine[22] = {0x8A, 0x6F, 0x1C, 0x8B, 0x57, 0x0C, 0x0F, 0xA4, 0xD3, 0x10, 0x88,
		                                          0x6D, 0x1D, 0x66, 0x89, 0x55, 0x18, 0x66, 0x89, 0x5D, 0x14, 0xC3};
		RAM()[AREA + 0x100] = 0xBF;
		PutWord(AREA + 0x101, variableOffset);
		std::memcpy(RAM().data() + AREA + 0x100 + 373, routine, sizeof(routine));
	}
	// Steers once a frame; the frames it took to bring the guest pointer onto (x, y), or -1.
	int SteerTo(int x, int y, uint32_t pointer, int maxFrames)
	{
		towns->SetHostPointerPosition(x, y);
		for(int frame = 0; frame < maxFrames; ++frame)
		{
			if((int)Word(pointer) == towns->hostPointerX && (int)Word(pointer + 2) == towns->hostPointerY)
			{
				return frame;
			}
			EXPECT_TRUE(towns->SteerMouseToward(towns->hostPointerX, towns->hostPointerY, towns->tbiosVersion));
			towns->RunFrame();
		}
		return -1;
	}
	std::string lastOutput;
};
} // namespace

TEST_F(MouseBiosGuest, PointerFollowsTheHostPointerForEveryWayOfFindingIt)
{
	struct Case
	{
		const char *t0, *t1;
		uint32_t version;
		uint32_t pointer;
	};
	const Case cases[] = {
	    {"V31L31", "91", TBIOS_V31L31_91, AREA + 1388}, {"V31L31", "93", TBIOS_V31L31_93, AREA + 1296},
	    {"V31L22A", "", TBIOS_V31L22A, WORK + 82},      {"V31L23A", "", TBIOS_V31L23A, WORK + 86},
	    {"V31L31", "90", TBIOS_V31L31_90, WORK + 86},   {"V31L35", "", TBIOS_V31L35, AREA + 0x2000 + 12},
	};
	for(auto &c : cases)
	{
		towns = std::make_unique<FMTownsWithMediumFidelityCPU>();
		towns->ResetDevice();
		PutMouseRoutine(0x2000);
		ASSERT_TRUE(Start(c.t0, c.t1, c.pointer)) << c.t0 << c.t1;
		EXPECT_EQ("Identified TBIOS as: " + FMTownsCommon::TBIOSVersionText(c.version) + "\n", lastOutput);
		ASSERT_EQ(c.version, towns->tbiosVersion);

		EXPECT_LE(0, SteerTo(640, 400, c.pointer, 40)) << c.t0 << c.t1;
		EXPECT_LE(0, SteerTo(20, 7, c.pointer, 40)) << c.t0 << c.t1;
		// Once there it stays, and steering asks for no motion.
		ASSERT_TRUE(RunFrames(3));
		EXPECT_TRUE(towns->SteerMouseToward(20, 7, c.version));
		EXPECT_EQ(0, towns->gameport.port[1].analog[0]);
		EXPECT_EQ(0, towns->gameport.port[1].analog[1]);
		ASSERT_TRUE(RunFrames(3));
		EXPECT_EQ(20u, Word(c.pointer));
		EXPECT_EQ(7u, Word(c.pointer + 2));
	}
}

TEST_F(MouseBiosGuest, PointerOfATitleThatKeepsItsOwn)
{
	// A title with its own pointer variables and no mouse BIOS in use: steering reads them.
	const uint32_t pointer = 0x60000;
	ASSERT_TRUE(Start("V31L31", "91", pointer));
	towns->mouseBiosActive = 0;
	towns->applicationId = 1;
	towns->appGuestAddresses[0] = pointer;
	towns->appGuestAddresses[1] = pointer + 2;
	EXPECT_LE(0, SteerTo(300, 200, pointer, 40));
	EXPECT_LE(0, SteerTo(5, 9, pointer, 40));
	// Without an application id the pointer is not found, and nothing moves.
	towns->applicationId = 0;
	EXPECT_FALSE(towns->SteerMouseToward(100, 100, towns->tbiosVersion));
}

TEST_F(MouseBiosGuest, RelativeMotionAddsUpInTheGuestOneClampedReportAtATime)
{
	ASSERT_TRUE(Start("V31L31", "91", AREA + 1388));
	struct Step
	{
		int dx, dy;
		unsigned int x, y;
	};
	for(auto s : {Step{300, -300, 227, 0xFFFF & (100 - 127)}, Step{-20, 7, 207, 0xFFFF & (100 - 120)},
	              Step{0, 0, 207, 0xFFFF & (100 - 120)}})
	{
		towns->SetMouseMotion(s.dx, s.dy);
		ASSERT_TRUE(RunFrames(1));
		EXPECT_EQ(s.x, Word(AREA + 1388));
		EXPECT_EQ(s.y, Word(AREA + 1390));
	}
}

TEST_F(MouseBiosGuest, HighResolutionCursorIsThePointerWhileItIsOn)
{
	ASSERT_TRUE(Start("V31L31", "91", AREA + 1388));
	int x = 0, y = 0;
	ASSERT_TRUE(towns->GetGuestMousePosition(x, y, towns->tbiosVersion));
	EXPECT_EQ(100, x);
	towns->crtc.highResMode = true;
	towns->crtc.cursor.x = 300;
	towns->crtc.cursor.y = 200;
	ASSERT_TRUE(towns->GetGuestMousePosition(x, y, towns->tbiosVersion));
	EXPECT_EQ(100, x); // the cursor is off
	towns->crtc.cursor.enabled = 1;
	ASSERT_TRUE(towns->GetGuestMousePosition(x, y, towns->tbiosVersion));
	EXPECT_EQ(300, x);
	EXPECT_EQ(200, y);
	// The mouse BIOS stopped: no pointer without an application's own.
	towns->crtc.cursor.enabled = 0;
	towns->cpu.state.EAX() = 0x0100;
	testing::internal::CaptureStdout();
	towns->OnMouseBiosCall();
	testing::internal::GetCapturedStdout();
	EXPECT_FALSE(towns->GetGuestMousePosition(x, y, TBIOS_V31L31_91));
	EXPECT_FALSE(towns->SteerMouseToward(0, 0, TBIOS_V31L31_91));
}

TEST_F(InputMachine, MotionTowardAPointFollowsTheSpeedCurve)
{
	struct Case
	{
		int distance;
		uint32_t speed;
		int threshold;
		int step;
	};
	const Case cases[] = {
	    {3, 8, 0, 3},     {9, 8, 0, 5},     {100, 8, 0, 28},  {300, 8, 0, 64},  {-300, 8, 0, -64},
	    {-4, 8, 0, -4},   {0, 8, 0, 0},     {100, 4, 0, 15},  {100, 0, 0, 0},   {1000000, 7, 0, 64},
	    {3, 8, 5, 1},     {-3, 8, 5, -1},   {0, 8, 5, 0},     {300, 8, 63, 64},
	};
	for(auto &c : cases)
	{
		towns->mouseSpeedDH = towns->mouseSpeedDL = c.speed;
		EXPECT_TRUE(towns->SetMouseMotionToward(c.distance, -c.distance, c.threshold));
		EXPECT_EQ(-c.step, towns->gameport.port[1].analog[0]) << c.distance << " " << c.speed;
		EXPECT_EQ(c.step, towns->gameport.port[1].analog[1]) << c.distance << " " << c.speed;
		EXPECT_EQ(0, towns->gameport.port[0].analog[0]); // not a mouse
	}
}

TEST_F(InputMachine, HostPointerAndButtons)
{
	towns->SetHostPointerPosition(-5, 2000);
	EXPECT_EQ(0, towns->hostPointerX);
	EXPECT_EQ(1023, towns->hostPointerY);
	towns->SetHostPointerPosition(1500, 512);
	EXPECT_EQ(1279, towns->hostPointerX);
	EXPECT_EQ(512, towns->hostPointerY);

	// Buttons reach the mouse port only, and read as its A and B bits.
	towns->SetMouseButtons(true, false);
	EXPECT_EQ(1, towns->leftButton);
	EXPECT_EQ(0x20u, towns->io.ReadPortByte(0x4D2) & 0x30);
	EXPECT_EQ(0x30u, towns->io.ReadPortByte(0x4D0) & 0x30);
	towns->breakOnLeftButtonUp = true;
	towns->SetMouseButtons(false, true);
	EXPECT_EQ(0x10u, towns->io.ReadPortByte(0x4D2) & 0x30);
	EXPECT_EQ("Left Button Up", towns->debugger.stopReason);
}
