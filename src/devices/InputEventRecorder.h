// InputEventRecorder: the machine's list of timed input events (clicks, key codes, mouse-BIOS start
// and stop, files opened and programs run), idle, recording or playing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <string>

class InputEventRecorder
{
public:
	enum
	{
		STATE_IDLE = 0,
		STATE_RECORDING = 1,
		STATE_PLAYING = 2,
	};
	enum EventType : int32_t
	{
		EVT_LBUTTONDOWN = 0,
		EVT_LBUTTONUP = 1,
		EVT_RBUTTONDOWN = 2,
		EVT_RBUTTONUP = 3,
		EVT_MOUSEBIOS_START = 4,
		EVT_MOUSEBIOS_STOP = 5,
		EVT_FILE_OPEN = 6,
		EVT_PROGRAM_RUN = 7,
		EVT_KEYCODE = 8,
	};
	enum
	{
		CLICK_DELAY_MS = 75,
		CLICK_FOURTH = 2,
	};

	struct Event
	{
		int64_t t = 0;           // milliseconds
		uint64_t townsTime = 0;  // VM time when recorded (0 in built lists)
		int32_t eventType = EVT_LBUTTONDOWN;
		int32_t mos_x = 0, mos_y = 0;
		int32_t fourth = 0;
		std::string str;
		uint8_t keyFlags = 0, keyCode = 0;
	};

	int32_t state = STATE_IDLE;
	bool mouseBIOSStarted = false;
	bool mouseBIOSStopped = false;
	std::list<Event>::iterator playbackPtr;
	int64_t startTime = 0;
	std::list<Event> events;

	InputEventRecorder();
	// The playback position points into this object's own list.
	InputEventRecorder(const InputEventRecorder &) = delete;
	InputEventRecorder &operator=(const InputEventRecorder &) = delete;

	void Clear(void);
	void AppendEvent(Event e);
	void AppendLeftClick(int x, int y);
	void AppendClick(int x, int y);
	void AddClick(int x, int y, int64_t delayBefore, int64_t delayBetween);
	void BeginPlayback(void);
	void Stop(void);

	void NoteMouseBIOSStart(int64_t townsTime);
	void NoteMouseBIOSStop(int64_t townsTime);
	void RecordLeftButtonDown(int64_t townsTime, int x, int y);
	void RecordLeftButtonUp(int64_t townsTime, int x, int y);
	void RecordRightButtonDown(int64_t townsTime, int x, int y);
	void RecordRightButtonUp(int64_t townsTime, int x, int y);
	void RecordProgramRun(int64_t townsTime, const std::string &fileName);
	void RecordFileOpen(int64_t townsTime, const std::string &fileName);
	void RecordKeyCode(int64_t townsTime, uint8_t keyFlags, uint8_t keyCode);

private:
	static int64_t NowMicroseconds(void);
	// Appends an event timed from the start time, while recording only.
	void Record(int64_t townsTime, int32_t type, Event e);
	void AppendClickPair(int x, int y, int32_t fourth);
};
