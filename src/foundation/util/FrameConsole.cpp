#include "foundation/util/FrameConsole.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <string>

namespace
{
thread_local FrameConsole *currentConsole = nullptr;
// The errno of the first failed write of text printed outside a frame on this thread: the call
// that printed it (a start, a stop) takes it for its session.
thread_local int unframedWriteError = 0;

// 0, or the errno of the first of the write and the flush that failed.
int WriteOut(std::string_view text)
{
	if(text.empty())
	{
		return 0;
	}
	int err = 0;
	if(text.size() != std::fwrite(text.data(), 1, text.size(), stdout))
	{
		err = (0 != errno ? errno : EIO);
	}
	if(0 != std::fflush(stdout) && 0 == err)
	{
		err = (0 != errno ? errno : EIO);
	}
	return err;
}

// "(N bytes and M prints of output dropped in this frame)", without a part that is 0.
std::string DroppedOutputLine(uint64_t bytes, uint64_t prints)
{
	std::string parts;
	if(0 != bytes)
	{
		parts = std::to_string(bytes) + " bytes";
	}
	if(0 != prints)
	{
		parts += (parts.empty() ? "" : " and ") + std::to_string(prints) + " prints";
	}
	return "(" + parts + " of output dropped in this frame)\n";
}

// printf into `print`, on the stack while the text is short.
void FormatInto(void (*print)(std::string_view), const char *format, va_list args)
{
	char small[256];
	va_list again;
	va_copy(again, args);
	const int length = std::vsnprintf(small, sizeof(small), format, args);
	if(0 <= length && (size_t)length < sizeof(small))
	{
		print(std::string_view(small, (size_t)length));
	}
	else if(0 <= length)
	{
		std::string text((size_t)length + 1, '\0');
		std::vsnprintf(text.data(), text.size(), format, again);
		text.resize((size_t)length);
		print(text);
	}
	va_end(again);
}
} // namespace

void FrameConsole::Write(std::string_view text)
{
	if(full)
	{
		droppedBytes += text.size();
		return;
	}
	const size_t room = FRAME_BYTES - guestBytes;
	if(text.size() <= room)
	{
		frameText.append(text);
		guestBytes += text.size();
		const size_t lastBreak = text.rfind('\n');
		if(std::string_view::npos != lastBreak)
		{
			lineStart = frameText.size() - (text.size() - lastBreak - 1);
		}
		return;
	}
	// The whole lines that fit go in; the line that does not, and everything after it, are dropped.
	const size_t lastBreak = text.substr(0, room).rfind('\n');
	size_t kept = 0;
	if(std::string_view::npos != lastBreak)
	{
		kept = lastBreak + 1;
		frameText.append(text.substr(0, kept));
		guestBytes += kept;
		lineStart = frameText.size();
	}
	const size_t partLine = frameText.size() - lineStart;
	droppedBytes += partLine + (text.size() - kept);
	guestBytes -= partLine;
	frameText.resize(lineStart);
	full = true;
}

void FrameConsole::WriteOwn(std::string_view text)
{
	// Before a guest's line still being written, which goes on after them: both stay whole.
	frameText.insert(lineStart, text);
	lineStart += text.size();
}

void FrameConsole::EndFrame(void)
{
	if(0 != droppedBytes || 0 != droppedPrints)
	{
		frameText += DroppedOutputLine(droppedBytes, droppedPrints);
	}
	const int err = WriteOut(frameText);
	if(0 == writeError)
	{
		writeError = err;
	}
	frameText.clear();
	lineStart = 0;
	guestBytes = 0;
	full = false;
	droppedBytes = 0;
	droppedPrints = 0;
}

FrameConsole *CurrentFrameConsole(void)
{
	return currentConsole;
}

FrameConsoleScope::FrameConsoleScope(FrameConsole &frameConsole) : console(frameConsole), previous(currentConsole)
{
	currentConsole = &console;
}

FrameConsoleScope::~FrameConsoleScope()
{
	currentConsole = previous;
	// A scope inside one of the same console (the machine's frame inside the session's) leaves
	// the writing to the outer one.
	if(previous != &console)
	{
		console.EndFrame();
	}
}

bool ConsoleTakesPrint(void)
{
	return nullptr == currentConsole || currentConsole->TakesPrint();
}

namespace
{
// To the current frame's console through `write`, or straight out outside a frame.
void PrintThrough(void (FrameConsole::*write)(std::string_view), std::string_view text)
{
	if(nullptr != currentConsole)
	{
		(currentConsole->*write)(text);
	}
	else
	{
		const int err = WriteOut(text);
		if(0 == unframedWriteError)
		{
			unframedWriteError = err;
		}
	}
}
} // namespace

int TakeUnframedWriteError(void)
{
	const int err = unframedWriteError;
	unframedWriteError = 0;
	return err;
}

void ConsolePrint(std::string_view text)
{
	PrintThrough(&FrameConsole::Write, text);
}

void ConsolePrintf(const char *format, ...)
{
	if(!ConsoleTakesPrint())
	{
		return;
	}
	va_list args;
	va_start(args, format);
	FormatInto(ConsolePrint, format, args);
	va_end(args);
}

void ConsolePrintOwn(std::string_view text)
{
	PrintThrough(&FrameConsole::WriteOwn, text);
}

void ConsolePrintfOwn(const char *format, ...)
{
	va_list args;
	va_start(args, format);
	FormatInto(ConsolePrintOwn, format, args);
	va_end(args);
}
