#include "foundation/util/FrameConsole.h"

#include <cstdarg>
#include <cstdio>

namespace
{
thread_local FrameConsole *currentConsole = nullptr;

void WriteOut(std::string_view text)
{
	if(!text.empty())
	{
		std::fwrite(text.data(), 1, text.size(), stdout);
		std::fflush(stdout);
	}
}
} // namespace

void FrameConsole::Write(std::string_view text)
{
	if(full)
	{
		dropped += text.size();
		return;
	}
	const size_t room = FRAME_BYTES - frameText.size();
	if(text.size() <= room)
	{
		frameText.append(text);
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
		lineStart = frameText.size();
	}
	dropped += (frameText.size() - lineStart) + (text.size() - kept);
	frameText.resize(lineStart);
	full = true;
}

void FrameConsole::EndFrame(void)
{
	if(0 != dropped)
	{
		char line[80];
		std::snprintf(line, sizeof(line), "(%llu bytes of output dropped in this frame)\n", (unsigned long long)dropped);
		frameText += line;
	}
	WriteOut(frameText);
	frameText.clear();
	lineStart = 0;
	full = false;
	dropped = 0;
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

void ConsolePrint(std::string_view text)
{
	if(nullptr != currentConsole)
	{
		currentConsole->Write(text);
	}
	else
	{
		WriteOut(text);
	}
}

void ConsolePrintf(const char *format, ...)
{
	char small[256];
	va_list args;
	va_start(args, format);
	const int length = std::vsnprintf(small, sizeof(small), format, args);
	va_end(args);
	if(length < 0)
	{
		return;
	}
	if((size_t)length < sizeof(small))
	{
		ConsolePrint(std::string_view(small, (size_t)length));
		return;
	}
	std::string text((size_t)length + 1, '\0');
	va_start(args, format);
	std::vsnprintf(text.data(), text.size(), format, args);
	va_end(args);
	text.resize((size_t)length);
	ConsolePrint(text);
}
