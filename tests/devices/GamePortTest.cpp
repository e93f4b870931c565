// The game ports: the mouse nibble protocol and the CyberStick steps read by guest programs, the
// pad bytes of every kind, and the boot buttons.
#include <gtest/gtest.h>

#include <vector>

#include "devices/InputMachine.h"

TEST_F(InputMachine, GuestReadsMouseNibblesAndARestartAfterOneMillisecond)
{
	ASSERT_TRUE(Load("dev_mouse_nibbles", 0x100));
	auto &mouse = towns->gameport.port[1];
	ASSERT_EQ(TownsGamePort::KIND_MOUSE, mouse.kind);
	towns->SetMouseMotion(-0x12, -0x34);
	ASSERT_TRUE(RunUntil([&] { return 1 == RAM()[0x511]; }, 2));
	// Bits 4-5: buttons up; bit 6 echoes COM.  The half-millisecond pause stays inside one report, whose last
	// nibble clears the motion, so the next report carries none.
	const std::vector<unsigned int> first = {0x71, 0x32, 0x73, 0x34, 0x70, 0x30};
	for(unsigned int i = 0; i < first.size(); ++i)
	{
		EXPECT_EQ(first[i], RAM()[0x600 + i]) << i;
	}
	// The guest holds in the middle of a report for longer than 1 ms: its next read latches anew.
	towns->SetMouseMotion(1, 0);
	RAM()[0x512] = 1;
	ASSERT_TRUE(RunUntil([&] { return 0xAA == RAM()[0x505]; }, 2));
	const std::vector<unsigned int> restarted = {0x7F, 0x3F, 0x70, 0x30};
	for(unsigned int i = 0; i < restarted.size(); ++i)
	{
		EXPECT_EQ(restarted[i], RAM()[0x606 + i]) << i;
	}
	EXPECT_EQ(0, mouse.analog[0]);
	EXPECT_EQ(0, mouse.analog[1]);
}

TEST_F(InputMachine, MouseMotionIsClampedAndOnlyMousePortsTakeIt)
{
	towns->SetMouseMotion(300, -300);
	EXPECT_EQ(-127, towns->gameport.port[1].analog[0]);
	EXPECT_EQ(127, towns->gameport.port[1].analog[1]);
	towns->SetMouseMotion(300, -300);
	EXPECT_EQ(-127, towns->gameport.port[1].analog[0]);
	EXPECT_EQ(127, towns->gameport.port[1].analog[1]);
	EXPECT_EQ(0, towns->gameport.port[0].analog[0]);
	towns->ClearMouseMotion();
	EXPECT_EQ(0, towns->gameport.port[1].analog[0]);
	EXPECT_EQ(0, towns->gameport.port[1].analog[1]);
}

TEST_F(InputMachine, PadBytesOfEveryKind)
{
	struct Case
	{
		const char *what;
		int32_t kind;
		unsigned int out4D6; // COM of port 0 in bit 4, its trigger outputs in bits 0-1
		bool A, B, left, right, up, down, bothH, bothV, extra;
		uint32_t mask;
		unsigned int expected;
	};
	const Case cases[] = {
	    {"2-button A left", 2, 0x03, true, false, true, false, false, false, false, false, false, 0, 0x2B},
	    {"2-button RUN up B, COM", 2, 0x13, false, true, false, false, true, false, true, false, false, 0, 0x52},
	    {"2-button SELECT", 2, 0x03, false, false, false, false, false, false, false, true, false, 0, 0x3C},
	    {"2-button, triggers 0", 2, 0x00, false, false, false, false, false, false, false, false, false, 0, 0x0F},
	    {"2-button, trigger 1 only", 2, 0x01, false, false, false, false, false, false, false, false, false, 0, 0x1F},
	    {"Marty right extra, COM", 7, 0x13, false, false, false, true, false, false, false, false, true, 0, 0x77},
	    {"Marty extra", 7, 0x03, false, false, false, false, false, false, false, false, true, 0, 0x3F},
	    {"6-button", 5, 0x03, false, false, false, false, true, false, false, false, false, 0x41, 0xA2},
	    {"6-button, COM", 5, 0x13, false, false, false, false, false, false, false, false, true, 0x22, 0xDE},
	    {"6-button, triggers 0", 5, 0x00, false, false, false, false, false, false, false, false, false, 0, 0xBF},
	    {"CPSF down", 4, 0x03, false, false, false, false, false, true, false, false, false, 0x02, 0x1D},
	    {"CPSF, COM", 4, 0x13, false, false, false, false, false, false, false, false, false, 0x90, 0x67},
	    {"none, COM", 0, 0x13, true, true, true, true, true, true, true, true, true, 0xFF, 0x7F},
	    {"none, trigger 1", 0, 0x01, false, false, false, false, false, false, false, false, false, 0, 0x1F},
	    {"kind 9", 9, 0x03, false, false, false, false, false, false, false, false, false, 0, 0x3F},
	};
	auto &pad = towns->gameport.port[0];
	for(auto &c : cases)
	{
		pad.kind = c.kind;
		towns->io.WritePortByte(0x4D6, c.out4D6);
		if(TownsGamePort::KIND_CAPCOM_CPSF == c.kind)
		{
			bool buttons[8];
			for(unsigned int b = 0; b < 8; ++b)
			{
				buttons[b] = 0 != (c.mask & (1u << b));
			}
			// Directions are levels 0-255: anything above 0 after clamping is held.
			towns->SetCPSFPadState(0, c.left ? 1 : -5, c.right ? 1 : 0, c.up ? 1 : 0, c.down ? 300 : 0, buttons);
		}
		else
		{
			towns->SetGamePadState(0, c.A, c.B, c.left, c.right, c.up, c.down, c.bothH, c.bothV, c.extra);
			pad.buttonMask = c.mask;
		}
		EXPECT_EQ(c.expected, towns->io.ReadPortByte(0x4D0)) << c.what;
	}
}

TEST_F(InputMachine, BootButtonsHoldForFifteenReadsOfPortZeroOnly)
{
	for(auto c : {std::pair<BootKeyCode, unsigned int>{BOOT_KEYCOMB_PAD_A, 0x2F}, {BOOT_KEYCOMB_PAD_B, 0x1F},
	              {BOOT_KEYCOMB_PAD_RUN, 0x0F}})
	{
		towns->gameport.SetBootButtons(c.first);
		towns->gameport.SetBootButtons(BOOT_KEYCOMB_H0); // not a pad combination: ignored
		EXPECT_EQ(0x30u, towns->io.ReadPortByte(0x4D2) & 0xF0); // the mouse, buttons up
		for(int i = 0; i < 15; ++i)
		{
			EXPECT_EQ(c.second, towns->io.ReadPortByte(0x4D0)) << i;
		}
		EXPECT_EQ(0x3Fu, towns->io.ReadPortByte(0x4D0));
	}
}

TEST_F(InputMachine, GuestReadsTheCyberStickSequence)
{
	ASSERT_TRUE(Load("dev_cyberstick", 0x100));
	towns->gameport.port[0].kind = TownsGamePort::KIND_CYBERSTICK;
	// Axes 12h, 34h, 56h, 78h; buttons 0, 8 and 9.
	towns->SetCyberStickState(0, 0x12, 0x34, 0x56, 0x78, 0x301);
	ASSERT_TRUE(RunUntil([&] { return 0xAA == RAM()[0x505]; }, 90));
	EXPECT_EQ(0xFF, RAM()[0x500]);
	EXPECT_GT(towns->townsTime, 1000000000);
	// Steps 5 to 27, then the sequence's end.
	const std::vector<unsigned int> steps = {0x0F, 0x20, 0x1C, 0x20, 0x0B, 0x20, 0x19, 0x20, 0x0D, 0x20, 0x1F, 0x20,
	                                         0x04, 0x20, 0x12, 0x20, 0x06, 0x20, 0x18, 0x20, 0x07, 0x20, 0x1F, 0x3F};
	for(unsigned int i = 0; i < steps.size(); ++i)
	{
		EXPECT_EQ(steps[i], RAM()[0x600 + i]) << "step " << i + 5;
	}
	// 2 ms without a step ends a sequence: that read still gives its step, the next reads idle.
	const std::vector<unsigned int> broken = {0x0F, 0x20, 0x1C, 0x20, 0x3F};
	for(unsigned int i = 0; i < broken.size(); ++i)
	{
		EXPECT_EQ(broken[i], RAM()[0x620 + i]) << i;
	}
	EXPECT_EQ(4, towns->gameport.port[0].phase);

	// Reads closer together than 3,500 ns stay on one step.
	towns->io.WritePortByte(0x4D6, 0x1F);
	towns->io.WritePortByte(0x4D6, 0x0F);
	EXPECT_EQ(0x0Fu, towns->io.ReadPortByte(0x4D0));
	towns->townsTime += 3500;
	EXPECT_EQ(0x0Fu, towns->io.ReadPortByte(0x4D0));
	towns->townsTime += 3501;
	EXPECT_EQ(0x0Fu, towns->io.ReadPortByte(0x4D0));
	EXPECT_EQ(0x20u, towns->io.ReadPortByte(0x4D0));
}
