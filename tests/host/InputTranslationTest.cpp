// Host input as the session translates it: key codes in the keyboard's FIFO, mouse motion and
// buttons in the game ports, the host pointer, and the pad of every port kind.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <vector>

#include "HostTestUtil.h"
#include "vm/FMTownsTemplate.h"

namespace
{
const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

class InputTranslation : public ::testing::Test
{
protected:
	ScratchDir roms{"inputroms"};
	QuorlanSession *s = nullptr;

	void SetUp() override
	{
		WriteRomSet(roms.Str());
		CreateArgs a;
		a.systemDir = roms.Str();
		s = CreateSession(a);
		ASSERT_NE(nullptr, s);
		ASSERT_EQ(0, QuorlanSession::Start(s)) << s->lastError;
	}
	void TearDown() override { QuorlanSession::Destroy(s); }
	FMTownsWithMediumFidelityCPU &Towns(void) { return *s->machine; }
	void Send(uint32_t kind, uint32_t code, bool pressed, float x = 0, float y = 0, float value = 0, uint32_t port = 0)
	{
		const CoreInputEvent ev{kind, port, code, pressed ? 1u : 0u, x, y, value};
		QuorlanSession::HandleInput(s, &ev);
	}
	// The FIFO's bytes since the last call.
	std::vector<unsigned int> Fifo(void)
	{
		auto &kb = Towns().keyboard;
		std::vector<unsigned int> out(kb.fifo.begin(), kb.fifo.begin() + kb.fifoLength);
		kb.fifoLength = 0;
		return out;
	}
	TownsGamePort::Port &Port(int i) { return Towns().gameport.port[i]; }
	// A release right after its press waits for the guest to read it (the guest tests show
	// that); here, where no guest reads, it is let go of at once.
	void LetHeldInputGo(void) { s->EndInputHolds(); }
};
} // namespace

TEST_F(InputTranslation, UsageCodesBecomeKeyCodes)
{
	const std::pair<uint32_t, unsigned int> keys[] = {
	    {4, 0x1E},   {29, 0x2A},  {30, 0x02},  {39, 0x0B},  {40, 0x1D},  {44, 0x35},  {49, 0x0E},  {51, 0x27},
	    {57, 0x55},  {58, 0x5D},  {68, 0x69},  {69, 0x5B},  {70, 0x7D},  {72, 0x7C},  {76, 0x4B},  {82, 0x4D},
	    {84, 0x37},  {88, 0x45},  {98, 0x46},  {99, 0x47},  {103, 0x3D}, {135, 0x34}, {137, 0x0E}, {139, 0x57},
	    {226, 0x5C}, {230, 0x5C},
	};
	for(const auto &k : keys)
	{
		Send(1, k.first, true);
		Send(1, k.first, false);
		EXPECT_EQ((std::vector<unsigned int>{0xA0, k.second, 0xB0, k.second}), Fifo()) << k.first;
	}
	for(const uint32_t ignored : {0u, 3u, 50u, 71u, 83u, 100u, 102u, 104u, 134u, 227u, 231u, 1000u})
	{
		Send(1, ignored, true);
		EXPECT_TRUE(Fifo().empty()) << ignored;
	}
}

TEST_F(InputTranslation, ShiftAndCtrlBitsFollowTheHeldKeys)
{
	Send(1, 225, true);
	Send(1, 4, true);
	Send(1, 225, false);
	EXPECT_EQ((std::vector<unsigned int>{0xA4, 0x53, 0xA4, 0x1E, 0xB0, 0x53}), Fifo());

	Send(1, 228, true);
	Send(1, 229, true);
	Send(1, 5, false);
	Send(1, 224, false);
	Send(1, 229, false);
	EXPECT_EQ((std::vector<unsigned int>{0xA8, 0x52, 0xAC, 0x53, 0xBC, 0x2E, 0xB4, 0x52, 0xB0, 0x53}), Fifo());

	// Kind 2 sets the same flags as the Control and Shift keys.
	Send(2, 0x52, true);
	Send(1, 4, true);
	Send(2, 0x52, false);
	EXPECT_EQ((std::vector<unsigned int>{0xA8, 0x52, 0xA8, 0x1E, 0xB0, 0x52}), Fifo());
}

TEST_F(InputTranslation, TownsKeyAndSpecialCodes)
{
	Send(2, 0x1D, true);
	Send(2, 0x7F, false);
	EXPECT_EQ((std::vector<unsigned int>{0xA0, 0x1D, 0xB0, 0x7F}), Fifo());
	const unsigned int special[12] = {0x7C, 0x7D, 0x4E, 0x73, 0x72, 0x56, 0x59, 0x5A, 0x58, 0x57, 0x69, 0x5B};
	for(uint32_t code = 768; code <= 779; ++code)
	{
		Send(2, code, true);
		EXPECT_EQ((std::vector<unsigned int>{0xA0, special[code - 768]}), Fifo()) << code;
	}
	for(const uint32_t ignored : {0u, 128u, 767u, 780u, 783u, 789u})
	{
		Send(2, ignored, true);
		EXPECT_TRUE(Fifo().empty()) << ignored;
	}

	// 784 to 786 reset with boot keys on the press only.
	const std::pair<uint32_t, uint32_t> boots[] = {{784, BOOT_KEYCOMB_CD}, {785, BOOT_KEYCOMB_F0}, {786, BOOT_KEYCOMB_H0}};
	for(const auto &b : boots)
	{
		Towns().keyboard.bootKeyCode = BOOT_KEYCOMB_NONE;
		Send(2, b.first, false);
		EXPECT_EQ(uint32_t(BOOT_KEYCOMB_NONE), Towns().keyboard.bootKeyCode) << b.first;
		Send(2, b.first, true);
		EXPECT_EQ(b.second, Towns().keyboard.bootKeyCode) << b.first;
	}

	// 787 and 788 are RUN and SELECT of the pad in port 0 (a 6-button pad by default).
	ASSERT_EQ(TownsGamePort::KIND_PAD_6BTN, Port(0).kind);
	Send(2, 787, true);
	Send(2, 788, true);
	EXPECT_EQ(0xC0u, Port(0).buttonMask);
	Send(2, 787, false);
	EXPECT_EQ(0xC0u, Port(0).buttonMask);
	LetHeldInputGo();
	EXPECT_EQ(0x80u, Port(0).buttonMask);
}

TEST_F(InputTranslation, PointerAndMouseMotion)
{
	auto &mouse = Port(1);
	ASSERT_EQ(TownsGamePort::KIND_MOUSE, mouse.kind);
	s->width = 672; // an overscan picture
	s->height = 504;

	// Clamped to the picture; the first event after start moves the mouse not at all.
	Send(4, 0, false, 1.5f, -0.2f);
	EXPECT_EQ(672, Towns().hostPointerX);
	EXPECT_EQ(0, Towns().hostPointerY);
	EXPECT_EQ(0, mouse.analog[0]);
	EXPECT_EQ(0, mouse.analog[1]);
	// The second sends the difference (the game port counts motion the other way round).
	Send(4, 0, false, 0.99f, 0.02f);
	EXPECT_EQ(665, Towns().hostPointerX);
	EXPECT_EQ(10, Towns().hostPointerY);
	EXPECT_EQ(7, mouse.analog[0]);
	EXPECT_EQ(-10, mouse.analog[1]);

	// NaN counts as 0; after ReleaseAllInputs the next pointer sends no motion again.
	QuorlanSession::ReleaseAllInputs(s);
	EXPECT_EQ(0, mouse.analog[0]);
	Send(4, 0, false, kNaN, 0.5f);
	EXPECT_EQ(0, Towns().hostPointerX);
	EXPECT_EQ(252, Towns().hostPointerY);
	EXPECT_EQ(0, mouse.analog[0]);
	EXPECT_EQ(0, mouse.analog[1]);

	// Relative motion: ties to even, clamped before rounding, NaN as 0.
	struct Motion
	{
		float x, y;
		int ax, ay;
	} motions[] = {
	    {2.5f, -3.5f, -2, 4},
	    {0.5f, 1.5f, 0, -2},
	    {kNaN, -1e30f, 0, 127},
	    {kInf, -kInf, -127, 127},
	    {3e9f, kNaN, -127, 0},
	};
	for(const auto &m : motions)
	{
		// Also drops the fraction a motion leaves unsent.
		QuorlanSession::ReleaseAllInputs(s);
		Send(3, 0, false, m.x, m.y);
		EXPECT_EQ(m.ax, mouse.analog[0]) << m.x;
		EXPECT_EQ(m.ay, mouse.analog[1]) << m.y;
	}

	// Buttons: code 0 left, 1 right, others change nothing.
	Send(5, 0, true);
	Send(5, 1, true);
	Send(5, 2, false);
	EXPECT_TRUE(mouse.button[0]);
	EXPECT_TRUE(mouse.button[1]);
	Send(5, 0, false);
	EXPECT_TRUE(mouse.button[0]);
	LetHeldInputGo();
	EXPECT_FALSE(mouse.button[0]);
	EXPECT_TRUE(mouse.button[1]);
	QuorlanSession::ReleaseAllInputs(s);
	EXPECT_FALSE(mouse.button[1]);
	EXPECT_EQ(0u, s->leftButton | s->rightButton | s->shiftHeld | s->ctrlHeld);
}

TEST_F(InputTranslation, SixButtonPad)
{
	auto &pad = Port(0);
	ASSERT_EQ(TownsGamePort::KIND_PAD_6BTN, pad.kind);
	// Index 10 (L1) sets slots 10 and 7 (X, bit 3); its release clears both although index 6
	// (X) was pressed in between.
	Send(7, 10, true);
	EXPECT_EQ(0x08u, pad.buttonMask);
	Send(7, 6, true);
	Send(7, 10, false);
	LetHeldInputGo();
	EXPECT_EQ(0u, pad.buttonMask);
	EXPECT_EQ(0, s->pads[0].buttons[7]);

	struct Press
	{
		uint32_t index;
		uint32_t mask;
	} presses[] = {{4, 0x01}, {5, 0x02}, {11, 0x04}, {7, 0x10}, {20, 0x20}, {19, 0x04}, {8, 0x40}, {9, 0x80}};
	for(const auto &p : presses)
	{
		Send(7, p.index, true);
		EXPECT_EQ(p.mask, pad.buttonMask) << p.index;
		Send(7, p.index, false);
		LetHeldInputGo();
	}

	// Press times of newly pressed buttons only.
	Towns().townsTime = 1000;
	Send(7, 4, true);
	Towns().townsTime = 2000;
	Send(7, 5, true);
	EXPECT_EQ(1000, pad.pressTime[0]);
	EXPECT_EQ(2000, pad.pressTime[1]);

	// Directions from the d-pad slots or the axes beyond 0.5; mode is slot 14.
	Send(8, 1, false, 0, 0, -0.6f);
	EXPECT_TRUE(pad.up);
	Send(8, 1, false, 0, 0, -0.4f);
	EXPECT_FALSE(pad.up);
	Send(8, 0, false, 0, 0, 0.7f);
	EXPECT_TRUE(pad.right);
	Send(8, 0, false, 0, 0, kNaN);
	EXPECT_FALSE(pad.right);
	EXPECT_EQ(0.0f, s->pads[0].axes[0]);
	Send(7, 1, true);
	EXPECT_TRUE(pad.down);
	Send(7, 21, true);
	EXPECT_TRUE(pad.extra);

	// Index 15 (R3) only refreshes the pad; ReleaseAllInputs lets go of everything.
	pad.buttonMask = 0;
	Send(7, 15, true);
	EXPECT_EQ(0x03u, pad.buttonMask);
	QuorlanSession::ReleaseAllInputs(s);
	EXPECT_EQ(0u, pad.buttonMask);
	EXPECT_FALSE(pad.down || pad.extra);
}

TEST_F(InputTranslation, PadsOfTheOtherKinds)
{
	auto &pad = Port(1);
	// Port 1 events reach port 1 only.
	for(const int32_t kind : {TownsGamePort::KIND_PAD_2BTN, TownsGamePort::KIND_MARTY_PAD})
	{
		QuorlanSession::ReleaseAllInputs(s);
		pad.kind = kind;
		for(const uint32_t index : {4u, 5u, 8u, 9u, 21u})
		{
			Send(7, index, true, 0, 0, 0, 1);
		}
		Send(8, 0, false, 0, 0, -0.6f, 1);
		EXPECT_TRUE(pad.button[0] && pad.button[1] && pad.left && pad.bothHorizontal && pad.bothVertical && pad.extra)
		    << kind;
		EXPECT_FALSE(pad.right || pad.up || pad.down) << kind;
		EXPECT_EQ(0u, Port(0).buttonMask) << kind;
	}

	QuorlanSession::ReleaseAllInputs(s);
	pad.kind = TownsGamePort::KIND_CAPCOM_CPSF;
	for(const uint32_t index : {4u, 7u, 11u, 9u, 3u})
	{
		Send(7, index, true, 0, 0, 0, 1);
	}
	// A, Y (slot 8), R1 (slots 11 and 6: only 11 counts here), SELECT.
	EXPECT_EQ(0x01u | 0x08u | 0x20u | 0x80u, pad.buttonMask);
	EXPECT_TRUE(pad.right);

	QuorlanSession::ReleaseAllInputs(s);
	pad.kind = TownsGamePort::KIND_CYBERSTICK;
	Send(8, 0, false, 0, 0, 0.5f, 1);
	Send(8, 1, false, 0, 0, -2.0f, 1);
	Send(8, 2, false, 0, 0, 0.25f, 1);
	Send(8, 3, false, 0, 0, kInf, 1);
	EXPECT_EQ((std::array<int32_t, 4>{63, -127, 127, 31}), pad.analog);
	for(const uint32_t index : {4u, 11u, 8u, 9u})
	{
		Send(7, index, true, 0, 0, 0, 1);
	}
	EXPECT_EQ(0x001u | 0x004u | 0x200u | 0x100u, pad.buttonMask);
	Send(8, 7, false, 0, 0, 1.0f, 1); // no such axis: the pad is only refreshed
	EXPECT_EQ(63, pad.analog[0]);
}

TEST_F(InputTranslation, HeldChangesStayBoundedAndAllGo)
{
	// Clicks, motion and pad taps flooding in while no guest reads the ports: past the limit the
	// oldest waiting change goes at once, so what waits stays bounded.
	for(int i = 0; i < 1000; ++i)
	{
		Send(5, 0, true);
		Send(3, 0, false, 1.0f, 0.0f);
		Send(5, 0, false);
		Send(7, 4, true);
		Send(7, 4, false);
	}
	EXPECT_EQ(size_t(PointerHolds::kMaxHeld), s->pointerHolds.mouse.size());
	EXPECT_EQ(size_t(PointerHolds::kMaxHeld), s->pointerHolds.pads[0].size());
	// A release nobody reads waits its frames, then goes with what waits behind it.
	const int enough = PointerHolds::kMaxHeld * (PointerHolds::kClickFrames + 1);
	for(int frame = 0; frame < enough && !(s->pointerHolds.mouse.empty() && s->pointerHolds.pads[0].empty()); ++frame)
	{
		ASSERT_EQ(0, QuorlanSession::StepFrame(s));
	}
	EXPECT_TRUE(s->pointerHolds.mouse.empty());
	EXPECT_TRUE(s->pointerHolds.pads[0].empty());
	EXPECT_FALSE(Port(1).button[0]);
	EXPECT_EQ(0u, Port(0).buttonMask);
}
