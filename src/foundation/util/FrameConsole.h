/* What the machine prints on standard output because of something the guest did (debug ports,
   the VM-host channel, the status report, the guest console, the shared-drive devices, device
   messages).  A guest can do that on every instruction, so a machine frame's text is held here
   and written out once, with one flush, when the frame ends; past FRAME_BYTES in one frame whole
   lines are dropped and one line at the frame's end says how many bytes went.  Standard output
   belongs to the whole process and two machines may run frames on two threads at once, so each
   machine has its own console and a frame makes it the current one of its thread.  Outside a
   frame (no console current) the text goes straight out. */
#pragma once

#include <cstdint>
#include <sstream>
#include <string>
#include <string_view>

class FrameConsole
{
public:
	// Room enough for the largest single print (a 64 KB guest memory dump is about 330 KB).
	static constexpr size_t FRAME_BYTES = 1024 * 1024;

	void Write(std::string_view text);
	// Text the caller did not make because the frame has no room left (Full): counted as dropped.
	void Drop(uint64_t bytes) { dropped += bytes; }
	// A line has been dropped in this frame: everything after it is dropped too.
	bool Full(void) const { return full; }
	// Writes the frame's text and the dropped-bytes line, flushes once, and starts a new frame.
	void EndFrame(void);

private:
	std::string frameText;
	// Where the line still being written begins in frameText.
	size_t lineStart = 0;
	bool full = false;
	uint64_t dropped = 0;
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

// Text to the current frame's console, or to standard output (flushed) outside a frame.
void ConsolePrint(std::string_view text);
void ConsolePrintf(const char *format, ...) __attribute__((format(printf, 1, 2)));

// One print in stream form: ConsoleOut() << "x=" << x << std::endl; goes out as one piece when
// the statement ends.
class ConsoleOut
{
public:
	ConsoleOut() = default;
	~ConsoleOut() { ConsolePrint(text.str()); }
	ConsoleOut(const ConsoleOut &) = delete;
	ConsoleOut &operator=(const ConsoleOut &) = delete;
	template <class T>
	ConsoleOut &operator<<(const T &value)
	{
		text << value;
		return *this;
	}
	ConsoleOut &operator<<(std::ostream &(*manipulator)(std::ostream &))
	{
		manipulator(text);
		return *this;
	}

private:
	std::ostringstream text;
};
