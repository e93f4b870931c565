// InputEventRecorder: records and plays back host input events (stand-in: stays idle).
#pragma once

#include <cstdint>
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

	uint32_t state = STATE_IDLE;

	InputEventRecorder() = default;

	void NoteMouseBIOSStart(int64_t townsTime);
	void NoteMouseBIOSStop(int64_t townsTime);
	void RecordProgramRun(int64_t townsTime, const std::string &fileName);
	void RecordFileOpen(int64_t townsTime, const std::string &fileName);
};
