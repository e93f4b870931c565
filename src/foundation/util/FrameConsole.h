/* What the machine prints on standard output because of something the guest did (debug ports,
   the VM-host channel, the status report, the guest console, the shared-drive devices, device
   messages).  A guest can do that on every instruction, so a machine frame's text is held here
   and written out once, with one flush, when the frame ends; past FRAME_BYTES of the guest's text
   in one frame whole lines are dropped, and after that a guest's print is not even made: its
   caller asks ConsoleTakesPrint first, and the frame's last line says how many bytes and prints
   went.  The plug-in's own lines about writing the user's files go in among the guest's, whole
   and never dropped.  Standard output belongs to the whole process and two machines may run
   frames on two threads at once, so each machine has its own console and a frame makes it the
   current one of its thread.  Outside a frame (no console current) the text goes straight out.
   A frame's text that cannot be written is dropped, and its reason kept for the machine's owner
   to tell (TakeWriteError); so is the reason of text outside a frame (TakeUnframedWriteError). */
#pragma once

#include <cstdint>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>

class FrameConsole
{
public:
	// Room enough for the largest single print (a 64 KB guest memory dump is about 330 KB).
	static constexpr size_t FRAME_BYTES = 1024 * 1024;

	// The guest's text: counted toward the bound.
	void Write(std::string_view text);
	// Whole lines of the plug-in's own: in order with the guest's text, never counted or dropped.
	void WriteOwn(std::string_view text);
	// Text the caller did not make because the frame has no room left (Full): counted as dropped.
	void Drop(uint64_t bytes) { droppedBytes += bytes; }
	// A line has been dropped in this frame: everything after it is dropped too.
	bool Full(void) const { return full; }
	// Whether a guest's print is to be made; once the frame is full it is counted as dropped instead.
	bool TakesPrint(void)
	{
		if(!full)
		{
			return true;
		}
		++droppedPrints;
		return false;
	}
	// Writes the frame's text and the dropped-output line, flushes once, and starts a new frame.
	void EndFrame(void);
	// The errno of the first failed write or flush since the last call, 0 when none failed: the
	// console is the machine's, so the one whose frames they were hears of it.
	int TakeWriteError(void)
	{
		const int err = writeError;
		writeError = 0;
		return err;
	}

private:
	std::string frameText;
	// Where the guest's line still being written begins in frameText.
	size_t lineStart = 0;
	// The guest's part of frameText, which the bound is on.
	size_t guestBytes = 0;
	bool full = false;
	uint64_t droppedBytes = 0;
	uint64_t droppedPrints = 0;
	int writeError = 0;
};

// The console of the frame running on this thread; null outside a frame.
FrameConsole *CurrentFrameConsole(void);

// Makes a console the current one for the life of a frame; the frame's text goes out when it ends
// (whether by its end time, a break, an abort or an exception).
class FrameConsoleScope
{
public:
	explicit FrameConsoleScope(FrameConsole &frameConsole);
	~FrameConsoleScope();
	FrameConsoleScope(const FrameConsoleScope &) = delete;
	FrameConsoleScope &operator=(const FrameConsoleScope &) = delete;

private:
	FrameConsole &console;
	FrameConsole *previous;
};

// The errno of the first write of this thread's text outside a frame that failed since the last
// call, 0 when none did: the session whose call printed it tells it, as a frame's.
int TakeUnframedWriteError(void);

// Whether a print is to be made: true outside a frame and while the frame's console has room.
// A guest can print on every instruction, so a print whose making costs more than this check
// asks it first; past the bound the print is only counted.
bool ConsoleTakesPrint(void);

// Text to the current frame's console, or to standard output (flushed) outside a frame.  The
// printf form makes nothing once the frame is full.
void ConsolePrint(std::string_view text);
void ConsolePrintf(const char *format, ...) __attribute__((format(printf, 1, 2)));

// The plug-in's own whole lines about writing the user's files: in the frame's text like the
// guest's, but never dropped and not counted toward its bound.
void ConsolePrintOwn(std::string_view text);
void ConsolePrintfOwn(const char *format, ...) __attribute__((format(printf, 1, 2)));

// One print in stream form: ConsoleOut() << "x=" << x << std::endl; goes out as one piece when
// the statement ends.  Once the frame is full nothing is formatted (the operands are still
// evaluated: a costly one wants ConsoleTakesPrint first).
class ConsoleOut
{
public:
	ConsoleOut()
	{
		if(ConsoleTakesPrint())
		{
			text.emplace();
		}
	}
	~ConsoleOut()
	{
		if(text)
		{
			ConsolePrint(text->str());
		}
	}
	ConsoleOut(const ConsoleOut &) = delete;
	ConsoleOut &operator=(const ConsoleOut &) = delete;
	template <class T>
	ConsoleOut &operator<<(const T &value)
	{
		if(text)
		{
			*text << value;
		}
		return *this;
	}
	ConsoleOut &operator<<(std::ostream &(*manipulator)(std::ostream &))
	{
		if(text)
		{
			manipulator(*text);
		}
		return *this;
	}

private:
	std::optional<std::ostringstream> text;
};
