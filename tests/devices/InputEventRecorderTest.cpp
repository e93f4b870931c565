// The input event recorder: built click lists, its states, and what recording takes.
#include <gtest/gtest.h>

#include <vector>

#include "devices/InputMachine.h"

namespace
{
// A recorder event cut down to its list time, type, position and fourth field, with the time
// first. The defaulted comparison checks every field, so whole lists can be compared in one
// expectation. The tests build lists directly, then try the recording calls while idle, playing
// and recording.
struct Timed
{
	int64_t t;
	int32_t type, x, y, fourth;
	bool operator==(const Timed &) const = default;
};
std::vector<Timed> Events(const InputEventRecorder &rec)
{
	std::vector<Timed> out;
	for(auto &e : rec.events)
	{
		out.push_back({e.t, e.eventType, e.mos_x, e.mos_y, e.fourth});
	}
	return out;
}
} // namespace

TEST(InputEventRecorder, ClickListsAddUpTheirDelays)
{
	InputEventRecorder rec;
	// The third argument is the delay before the press and the fourth the delay from press to
	// release. On an empty list the first is dropped, giving 0 and 100.
	rec.AddClick(100, 50, 100, 100);
	EXPECT_EQ((std::vector<Timed>{{0, 0, 100, 50, 2}, {100, 1, 100, 50, 2}}), Events(rec));

	rec.Clear();
	InputEventRecorder::Event at300;
	at300.t = 300;
	rec.AppendEvent(at300);
	EXPECT_EQ(0, rec.events.back().t); // the first event starts the list at 0 whatever its delay
	rec.events.back().t = 300;          // a list whose last event is at 300
	// Counted on from 300: press at 400, release at 500. The Append calls below use 75 for both
	// delays, so they continue at 575, 650, 725 and 800.
	rec.AddClick(7, 8, 100, 100);
	rec.AppendClick(9, 10);
	rec.AppendLeftClick(11, 12);
	EXPECT_EQ((std::vector<Timed>{{300, 0, 0, 0, 0},
	                              {400, 0, 7, 8, 2},
	                              {500, 1, 7, 8, 2},
	                              {575, 0, 9, 10, 0},
	                              {650, 1, 9, 10, 0},
	                              {725, 0, 11, 12, 2},
	                              {800, 1, 11, 12, 2}}),
	          Events(rec));

	rec.Clear();
	rec.AppendLeftClick(1, 2);
	EXPECT_EQ((std::vector<Timed>{{0, 0, 1, 2, 2}, {75, 1, 1, 2, 2}}), Events(rec));
}

TEST(InputEventRecorder, PlaybackMarksTheMouseBiosAndRecordingCallsOutsideRecordingDoNothing)
{
	InputEventRecorder rec;
	rec.AppendLeftClick(1, 2);
	// Makes every recording call once, so the same set can be tried while idle and again during
	// playback.
	auto record = [&rec] {
		rec.NoteMouseBIOSStart(10);
		rec.NoteMouseBIOSStop(20);
		rec.RecordLeftButtonDown(30, 1, 2);
		rec.RecordLeftButtonUp(30, 1, 2);
		rec.RecordRightButtonDown(30, 1, 2);
		rec.RecordRightButtonUp(30, 1, 2);
		rec.RecordFileOpen(40, "A.TXT");
		rec.RecordProgramRun(50, "B.EXE");
		rec.RecordKeyCode(60, 0xA0, 0x1E);
	};
	record();
	EXPECT_EQ(2u, rec.events.size());
	EXPECT_FALSE(rec.mouseBIOSStarted);

	rec.BeginPlayback();
	EXPECT_EQ(InputEventRecorder::STATE_PLAYING, rec.state);
	EXPECT_TRUE(rec.events.begin() == rec.playbackPtr);
	// During playback the two mouse BIOS calls set their flags, but the list being played must not
	// grow.
	record();
	EXPECT_EQ(2u, rec.events.size());
	EXPECT_TRUE(rec.mouseBIOSStarted);
	EXPECT_TRUE(rec.mouseBIOSStopped);
	rec.Stop();
	EXPECT_EQ(InputEventRecorder::STATE_IDLE, rec.state);
}

TEST_F(InputMachine, RecordingTakesKeysAndFileNamesWithTheirVMTime)
{
	auto &rec = towns->eventLog;
	rec.state = InputEventRecorder::STATE_RECORDING; // nothing in the machine starts a recording
	towns->townsTime = 123456;
	towns->keyboard.PushKeyCode(0xA4, 0x1E);
	// The function number selects the event type: 3Dh in the high byte is the DOS open call, 4Bh
	// the call that runs a program.
	towns->OnDosFileName(0x3D00, "DATA.DAT");
	towns->OnDosFileName(0x4B00, "GAME.EXE");
	// The time is passed in by the caller, so this event carries 7 and not the machine's 123456.
	rec.NoteMouseBIOSStart(7);
	ASSERT_EQ(4u, rec.events.size());
	auto e = rec.events.begin();
	EXPECT_EQ(InputEventRecorder::EVT_KEYCODE, e->eventType);
	EXPECT_EQ(0xA4, e->keyFlags);
	EXPECT_EQ(0x1E, e->keyCode);
	EXPECT_EQ(123456u, e->townsTime);
	++e;
	EXPECT_EQ(InputEventRecorder::EVT_FILE_OPEN, e->eventType);
	EXPECT_EQ("DATA.DAT", e->str);
	++e;
	EXPECT_EQ(InputEventRecorder::EVT_PROGRAM_RUN, e->eventType);
	EXPECT_EQ("GAME.EXE", e->str);
	++e;
	EXPECT_EQ(InputEventRecorder::EVT_MOUSEBIOS_START, e->eventType);
	EXPECT_EQ(7u, e->townsTime);
	EXPECT_EQ(0, e->fourth);
}
