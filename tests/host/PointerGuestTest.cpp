// Host pointer input as a guest reads it, through the session's own calls and frames: the
// mouse-BIOS guest (tests/guest/dev_mouse_tbios.asm) reads the mouse a few times a frame, moves
// its pointer by each report and logs every button and pad change it sees.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "HostTestUtil.h"
#include "common/GuestPrograms.h"
#include "common/MachineBoot.h"
#include "common/MouseBiosGuest.h"
#include "vm/FMTownsTemplate.h"

namespace
{
using namespace mouse_bios_guest;
using Changes_ = std::vector<Change>;

// Where the identified TBIOS keeps the pointer (version 4), and a pointer no TBIOS is known to keep.
constexpr uint32_t TBIOS_POINTER = AREA + 1388, OTHER_POINTER = 0x60000;

class PointerGuest : public ::testing::Test
{
public:
	ScratchDir roms{"pointerroms"};
	QuorlanSession *s = nullptr;
	uint32_t pointer = 0;
	bool overscan = false; // the host's picture has the 16 and 12 pixel border

	void TearDown() override { QuorlanSession::Destroy(s); }

	// A started session with the options, running the guest; identified, its TBIOS is known.
	void Start(bool identified, const std::string &options = "{}", int limitX = 0, int limitY = 0)
	{
		overscan = (std::string::npos != options.find("overscan"));
		WriteRomSet(roms.Str());
		s = CreateSession({.systemDir = roms.Str(), .options = options});
		ASSERT_NE(nullptr, s);
		ASSERT_EQ(0, QuorlanSession::Start(s)) << s->lastError;
		pointer = (identified ? TBIOS_POINTER : OTHER_POINTER);
		Prepare(Ram(), identified ? "V31L31" : "V99", identified ? "91" : "", pointer);
		PutWord(Ram(), LIMIT_X, limitX);
		PutWord(Ram(), LIMIT_Y, limitY);
		const auto program = LoadGuestProgram("dev_mouse_tbios");
		ASSERT_FALSE(program.empty());
		machine_boot::StartRealModeProgram(*s->machine, program, LOAD_SEGMENT);
		testing::internal::CaptureStdout();
		for(int frame = 0; frame < 5 && 0 == Word(Ram(), REPORTS); ++frame)
		{
			QuorlanSession::StepFrame(s);
		}
		testing::internal::GetCapturedStdout();
		ASSERT_NE(0u, Word(Ram(), REPORTS));
		ASSERT_EQ(identified ? TBIOS_V31L31_91 : TBIOS_UNKNOWN, s->machine->tbiosVersion);
	}
	std::vector<unsigned char> &Ram(void) { return s->machine->physMem.state.mainRam; }
	void Send(uint32_t kind, uint32_t code, bool pressed, float x = 0, float y = 0)
	{
		const CoreInputEvent ev{kind, 0, code, pressed ? 1u : 0u, x, y, 0};
		QuorlanSession::HandleInput(s, &ev);
	}
	// The host pointer over guest pixel (x, y) of the picture the host is given.
	void PointAt(int x, int y)
	{
		const int borderX = (overscan ? 16 : 0), borderY = (overscan ? 12 : 0);
		Send(4, 0, false, (x + borderX + 0.25f) / s->width, (y + borderY + 0.25f) / s->height);
	}
	void Frames(int n)
	{
		for(int i = 0; i < n; ++i)
		{
			QuorlanSession::StepFrame(s);
		}
	}
	int GuestX(void) { return (int16_t)Word(Ram(), pointer); }
	int GuestY(void) { return (int16_t)Word(Ram(), pointer + 2); }
	// Frames until the guest logged `count` changes (at most maxFrames); -1 when it did not.
	int FramesUntilChanges(size_t count, int maxFrames)
	{
		for(int frame = 0; frame <= maxFrames; ++frame)
		{
			if(Changes(Ram()).size() >= count)
			{
				return frame;
			}
			Frames(1);
		}
		return -1;
	}
};

Change Mouse(unsigned int pressed, int x, int y)
{
	return {1, pressed, x, y, 0};
}
} // namespace

TEST_F(PointerGuest, SlowMotionAddsUpToTheHostsMotion)
{
	Start(false);
	ASSERT_EQ(640, s->width);
	struct Case
	{
		const char *what;
		uint32_t kind;
		int events;
		float stepX, stepY;
		int movedX, movedY;
	};
	// One event a frame, each well under a guest pixel: a third of one (a host 1920 pixels wide
	// moving by one) and 0.4 of one.
	const float third = 1.0f / 3;
	const Case cases[] = {
	    {"absolute, one host pixel of 1920 each", 4, 60, third / s->width, -third / s->height, 20, -20},
	    {"relative, 0.4 pixel each", 3, 40, 0.4f, -0.4f, 16, -16},
	};
	for(const auto &c : cases)
	{
		SCOPED_TRACE(c.what);
		Send(4, 0, false, 0.25f, 0.5f);
		Frames(2);
		const int x0 = GuestX(), y0 = GuestY();
		for(int i = 1; i <= c.events; ++i)
		{
			if(4 == c.kind)
			{
				Send(4, 0, false, 0.25f + i * c.stepX, 0.5f + i * c.stepY);
			}
			else
			{
				Send(3, 0, false, c.stepX, c.stepY);
			}
			Frames(1);
		}
		Frames(2);
		EXPECT_EQ(c.movedX, GuestX() - x0);
		EXPECT_EQ(c.movedY, GuestY() - y0);
	}
}

TEST_F(PointerGuest, OneFrameClicksAndPadTapsAreRead)
{
	Start(false);
	struct Case
	{
		const char *what;
		uint32_t kind, code;
		unsigned int guestKind, pressed;
	};
	const Case cases[] = {
	    {"left button", 5, 0, 1, 1},
	    {"right button", 5, 1, 1, 2},
	    {"pad A", 7, 4, 2, 0x10},
	    {"pad RUN code (left and right together)", 2, 787, 2, 0x0C},
	};
	for(const auto &c : cases)
	{
		SCOPED_TRACE(c.what);
		const size_t before = Changes(Ram()).size();
		// Pressed and released with no frame between; a key in between goes at once.
		Send(c.kind, c.code, true);
		Send(1, 4, true);
		EXPECT_NE(0u, s->machine->keyboard.fifoLength);
		s->machine->keyboard.fifoLength = 0;
		Send(c.kind, c.code, false);
		const bool read = (0 <= FramesUntilChanges(before + 2, 6));
		EXPECT_TRUE(read);
		if(!read)
		{
			continue;
		}
		// Two clicks in one go (a host batching a double click): the guest sees the button up
		// between them.
		Frames(6);
		for(int click = 0; click < 2; ++click)
		{
			Send(c.kind, c.code, true);
			Send(c.kind, c.code, false);
		}
		EXPECT_LE(0, FramesUntilChanges(before + 6, 20));
		Frames(6);
		const auto changes = Changes(Ram());
		EXPECT_EQ(before + 6, changes.size());
		for(size_t i = 0; i < 6 && before + i < changes.size(); ++i)
		{
			EXPECT_EQ(c.guestKind, changes[before + i].kind) << i;
			EXPECT_EQ(0 == i % 2 ? c.pressed : 0u, changes[before + i].pressed) << i;
		}
	}
}

TEST_F(PointerGuest, IntegrationBringsThePointerAndTapsClickThere)
{
	Start(true);
	// One pointer event: the session steers each frame until the guest pointer is there.
	PointAt(600, 400);
	Frames(20);
	EXPECT_EQ(600, GuestX());
	EXPECT_EQ(400, GuestY());

	// A tap (pointer, press, release in one go) clicks where it points.
	PointAt(150, 60);
	Send(5, 0, true);
	Send(5, 0, false);
	ASSERT_LE(0, FramesUntilChanges(2, 30));
	EXPECT_EQ((Changes_{Mouse(1, 150, 60), Mouse(0, 150, 60)}), Changes(Ram()));
}

TEST_F(PointerGuest, WithoutAnIdentifiedTbiosAClickGoesAtOnce)
{
	Start(false);
	PointAt(300, 200);
	Send(5, 0, true);
	Send(5, 0, false);
	Frames(1);
	const auto changes = Changes(Ram());
	ASSERT_FALSE(changes.empty());
	EXPECT_EQ(1u, changes[0].pressed);
	ASSERT_LE(0, FramesUntilChanges(2, 5));
}

TEST_F(PointerGuest, AnUnreachableTargetEndsTheSteeringAndTheClickGoes)
{
	// The guest keeps its pointer within 0..639 and 0..479; the host points at the right edge of
	// its picture, one pixel past the guest's last column.
	Start(true, "{}", 639, 479);
	Send(4, 0, false, 1.0f, 0.5f);
	Send(5, 0, true);
	Send(5, 0, false);
	const int frames = FramesUntilChanges(2, 30);
	ASSERT_LE(0, frames);
	EXPECT_LT(frames, 20) << "the click waited for the limit, not for the steering's end";
	const auto changes = Changes(Ram());
	EXPECT_EQ(Mouse(1, 639, s->height / 2), changes[0]);
	EXPECT_EQ(Mouse(0, 639, s->height / 2), changes[1]);
}

TEST_F(PointerGuest, WithOverscanATapLandsOnThePixelUnderIt)
{
	Start(true, R"({"overscan":"true"})");
	Frames(1);
	ASSERT_EQ(640 + 32, s->width);
	PointAt(300, 200);
	EXPECT_EQ(300, s->machine->hostPointerX);
	EXPECT_EQ(200, s->machine->hostPointerY);
	Send(5, 0, true);
	Send(5, 0, false);
	ASSERT_LE(0, FramesUntilChanges(2, 30));
	EXPECT_EQ((Changes_{Mouse(1, 300, 200), Mouse(0, 300, 200)}), Changes(Ram()));
	// The border clamps to the guest picture's edge.
	Send(4, 0, false, 0.0f, 1.0f);
	EXPECT_EQ(0, s->machine->hostPointerX);
	EXPECT_EQ(s->height - 24, s->machine->hostPointerY);
	// Until the host takes a picture without the border, the pointer maps on the one it has.
	EXPECT_EQ(0, QuorlanSession::SetOption(s, "overscan", "false"));
	Frames(1);
	ASSERT_EQ(640 + 32, s->width);
	PointAt(300, 200);
	EXPECT_EQ(300, s->machine->hostPointerX);
	EXPECT_EQ(200, s->machine->hostPointerY);
}

TEST_F(PointerGuest, APressWaitsForTheSteeringUntilItEnds)
{
	struct Case
	{
		const char *what;
		void (*end)(PointerGuest &);
	};
	const Case cases[] = {
	    {"relative motion", [](PointerGuest &t) { t.Send(3, 0, false, 1.0f, 0.0f); }},
	    {"the integration turned off",
	     [](PointerGuest &t) { EXPECT_EQ(0, QuorlanSession::SetOption(t.s, "mouse_integration", "false")); }},
	};
	for(const auto &c : cases)
	{
		SCOPED_TRACE(c.what);
		QuorlanSession::Destroy(s);
		Start(true);
		PointAt(600, 400);
		Send(5, 0, true);
		Frames(2);
		EXPECT_TRUE(Changes(Ram()).empty()) << "the press went before the pointer got there";
		c.end(*this);
		ASSERT_LE(0, FramesUntilChanges(1, 2));
		const auto press = Changes(Ram())[0];
		EXPECT_EQ(1u, press.pressed);
		EXPECT_GT(600, press.x) << "the steering went on";
	}
}

// A guest that stops reading the mouse while the steering is under way: the click's press waits
// out the steering's frames once, and its release then goes as a click's would, not after as many
// frames again.
TEST_F(PointerGuest, SteeringThatRunsOutOfFramesEndsForTheChangesAfterIt)
{
	Start(true);
	const std::vector<unsigned char> spin = {0xEB, 0xFE}; // jmp $
	machine_boot::StartRealModeProgram(*s->machine, spin, 0x2000);
	PointAt(600, 400);
	Send(5, 0, true);
	Send(5, 0, false);
	int frames = 0;
	for(; frames < 100 && !s->pointerHolds.mouse.empty(); ++frames)
	{
		Frames(1);
	}
	EXPECT_TRUE(s->pointerHolds.mouse.empty());
	EXPECT_GE(frames, 30) << "the press did not wait for the steering";
	EXPECT_LT(frames, 40) << "the release waited for the steering too";
}
