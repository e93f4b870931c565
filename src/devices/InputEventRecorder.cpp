#include "devices/InputEventRecorder.h"

void InputEventRecorder::NoteMouseBIOSStart(int64_t)
{
}

void InputEventRecorder::NoteMouseBIOSStop(int64_t)
{
}

void InputEventRecorder::RecordProgramRun(int64_t, const std::string &)
{
}

void InputEventRecorder::RecordFileOpen(int64_t, const std::string &)
{
}
