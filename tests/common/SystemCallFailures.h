// Making system calls of this process fail (or answer success without running) from a chosen
// moment, so that a test meets the very answers a volume or a sandbox would give.
#pragma once

#include <atomic>
#include <vector>

// A system call this process makes from now on that fails with `err` (0: answers success without
// running it); with `flags` set, only a call whose argument number `arg` (by default the third,
// an openat's flags) is exactly that (compared in its low 32 bits).
struct CallFailure
{
	long call;
	int err;
	long flags = -1;
	int arg = 2;
	// With FailSystemCallsWhile: only the first this many calls the rule matches fail (-1: all).
	int times = -1;
};

/* From here on, each call listed fails in this process as the rule says (a seccomp filter, so
   the routine meets the very errors a volume would give); false where that cannot be arranged. */
bool FailSystemCalls(const std::vector<CallFailure> &rules);
/* The same for the calling thread, but only while `on` is set, so that a later step meets the
   calls as they are: a thread of this process answers each listed call (a seccomp listener, which
   takes a descriptor), and lets it run while `on` is clear.  `on` must outlive the process. */
bool FailSystemCallsWhile(const std::vector<CallFailure> &rules, const std::atomic<bool> &on);
