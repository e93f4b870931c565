// Making system calls of this process fail (or answer success without running) from a chosen
// moment, so that a test meets the very answers a volume or a sandbox would give.
#pragma once

#include <vector>

// A system call this process makes from now on that fails with `err` (0: answers success without
// running it); with `flags` set, only an openat whose flags are exactly those.
struct CallFailure
{
	long call;
	int err;
	long flags = -1;
};

/* From here on, each call listed fails in this process as the rule says (a seccomp filter, so
   the routine meets the very errors a volume would give); false where that cannot be arranged. */
bool FailSystemCalls(const std::vector<CallFailure> &rules);
