/*
 * Keeps a time-ordered list of input events, built either from scripted clicks or from live input.
 * Scripted events are placed by delays after the last one, while live ones pass through Record,
 * which stamps them and drops them unless recording is on. Event times are in milliseconds, but
 * the start time is in microseconds.
 */
#include "devices/InputEventRecorder.h"

#include <chrono>

InputEventRecorder::InputEventRecorder()
{
	playbackPtr = events.end();
}

int64_t InputEventRecorder::NowMicroseconds(void)
{
	using namespace std::chrono;
	return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
}

void InputEventRecorder::Clear(void)
{
	// Clearing invalidates iterators into the list, so playbackPtr has to be set again.
	events.clear();
	playbackPtr = events.end();
}

// On entry e.t is a delay, and here it becomes a time: 100 after an event at 500 is stored as 600.
// The first event always gets 0, whatever its delay.
void InputEventRecorder::AppendEvent(Event e)
{
	e.t = events.empty() ? 0 : events.back().t + e.t;
	events.push_back(std::move(e));
}

void InputEventRecorder::AppendClickPair(int x, int y, int32_t fourth)
{
	for(int32_t type : {EVT_LBUTTONDOWN, EVT_LBUTTONUP})
	{
		Event e;
		e.t = CLICK_DELAY_MS;
		e.eventType = type;
		e.mos_x = x;
		e.mos_y = y;
		e.fourth = fourth;
		AppendEvent(e);
	}
}

void InputEventRecorder::AppendLeftClick(int x, int y)
{
	AppendClickPair(x, y, CLICK_FOURTH);
}

void InputEventRecorder::AppendClick(int x, int y)
{
	AppendClickPair(x, y, 0);
}

// On an empty list delayBefore is ignored and the press lands at 0, with the release at
// delayBetween.
void InputEventRecorder::AddClick(int x, int y, int64_t delayBefore, int64_t delayBetween)
{
	Event e;
	e.t = events.empty() ? 0 : events.back().t + delayBefore;
	e.eventType = EVT_LBUTTONDOWN;
	e.mos_x = x;
	e.mos_y = y;
	e.fourth = CLICK_FOURTH;
	events.push_back(e);
	e.t += delayBetween;
	e.eventType = EVT_LBUTTONUP;
	events.push_back(e);
}

// Takes the iterator afresh, so playback starts at the first event of the list as it now stands.
void InputEventRecorder::BeginPlayback(void)
{
	state = STATE_PLAYING;
	startTime = NowMicroseconds();
	playbackPtr = events.begin();
}

void InputEventRecorder::Stop(void)
{
	state = STATE_IDLE;
}

void InputEventRecorder::Record(int64_t townsTime, int32_t type, Event e)
{
	if(STATE_RECORDING != state)
	{
		return;
	}
	// Fills in both times and the type, so callers set only the fields particular to their event.
	e.t = (NowMicroseconds() - startTime) / 1000;
	e.townsTime = (uint64_t)townsTime;
	e.eventType = type;
	events.push_back(std::move(e));
}

// Serves both modes: playback raises the flag, recording logs an event, and when idle nothing
// happens.
void InputEventRecorder::NoteMouseBIOSStart(int64_t townsTime)
{
	if(STATE_PLAYING == state)
	{
		mouseBIOSStarted = true;
	}
	Record(townsTime, EVT_MOUSEBIOS_START, Event{});
}

void InputEventRecorder::NoteMouseBIOSStop(int64_t townsTime)
{
	if(STATE_PLAYING == state)
	{
		mouseBIOSStopped = true;
	}
	Record(townsTime, EVT_MOUSEBIOS_STOP, Event{});
}

namespace
{
InputEventRecorder::Event At(int x, int y)
{
	InputEventRecorder::Event e;
	e.mos_x = x;
	e.mos_y = y;
	return e;
}
InputEventRecorder::Event Named(const std::string &name)
{
	InputEventRecorder::Event e;
	e.str = name;
	return e;
}
} // namespace

void InputEventRecorder::RecordLeftButtonDown(int64_t townsTime, int x, int y)
{
	Record(townsTime, EVT_LBUTTONDOWN, At(x, y));
}

void InputEventRecorder::RecordLeftButtonUp(int64_t townsTime, int x, int y)
{
	Record(townsTime, EVT_LBUTTONUP, At(x, y));
}

void InputEventRecorder::RecordRightButtonDown(int64_t townsTime, int x, int y)
{
	Record(townsTime, EVT_RBUTTONDOWN, At(x, y));
}

void InputEventRecorder::RecordRightButtonUp(int64_t townsTime, int x, int y)
{
	Record(townsTime, EVT_RBUTTONUP, At(x, y));
}

void InputEventRecorder::RecordProgramRun(int64_t townsTime, const std::string &fileName)
{
	Record(townsTime, EVT_PROGRAM_RUN, Named(fileName));
}

void InputEventRecorder::RecordFileOpen(int64_t townsTime, const std::string &fileName)
{
	Record(townsTime, EVT_FILE_OPEN, Named(fileName));
}

// Leaves position and text at their defaults; only the key fields matter for this type.
void InputEventRecorder::RecordKeyCode(int64_t townsTime, uint8_t keyFlags, uint8_t keyCode)
{
	Event e;
	e.keyFlags = keyFlags;
	e.keyCode = keyCode;
	Record(townsTime, EVT_KEYCODE, e);
}
