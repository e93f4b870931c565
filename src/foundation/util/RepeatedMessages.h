// Console lines of one machine frame: each distinct line is printed the first time it comes in
// the frame; its repeats are only counted, and EndFrame prints the counts.  A guest caught in a
// fault storm would otherwise print hundreds of kilobytes a frame.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/util/FrameConsole.h"

class RepeatedMessages
{
public:
	// One line, without its line feed.
	void Print(const std::string &line)
	{
		for(auto &e : seen)
		{
			if(e.line == line)
			{
				++e.repeats;
				return;
			}
		}
		ConsolePrintf("%s\n", line.c_str());
		// Past this many distinct lines a frame's lines are printed as they come, uncounted.
		if(seen.size() < MAX_DISTINCT)
		{
			seen.push_back(Entry{line, 0});
		}
	}
	// The repeat counts of the frame, in the order the lines first came; then a new frame.
	void EndFrame(void)
	{
		for(auto &e : seen)
		{
			if(0 != e.repeats)
			{
				ConsolePrintf("(%llu more times in this frame) %s\n", (unsigned long long)e.repeats, e.line.c_str());
			}
		}
		seen.clear();
	}

private:
	static constexpr size_t MAX_DISTINCT = 32;
	struct Entry
	{
		std::string line;
		uint64_t repeats;
	};
	std::vector<Entry> seen;
};
