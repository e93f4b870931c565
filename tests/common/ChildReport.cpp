// A forked child's report through a pipe.
#include "common/ChildReport.h"

#include <cstdio>

#include "common/ForkedChild.h"

std::string ReportOfChild(const std::function<std::string(void)> &body)
{
	// Empties stdio buffers before the fork, so the child cannot print inherited text again.
	std::fflush(nullptr);
	std::string text;
	int status = -1;
	const bool ended = RunForked(
	    [&](std::string &out) {
		    out = body();
		    return true;
	    },
	    text, &status);
	// The number is waitpid's raw status: exit code 1 shows as 256.
	return ended ? text : "child status " + std::to_string(status);
}
