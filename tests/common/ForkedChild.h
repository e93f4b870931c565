// Running a piece of a test in a forked child, for what must not outlive it (a system-call filter,
// a changed umask or ids): the child's text comes back through a pipe.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

/* `body`'s answer in a child; its text in `text`, and with `status` how it ended (waitpid's).  False
   also when the child did not end by itself. */
inline bool RunForked(const std::function<bool(std::string &)> &body, std::string &text, int *status = nullptr)
{
	text.clear();
	int fds[2];
	if(0 != ::pipe(fds))
	{
		text = "no pipe";
		return false;
	}
	const pid_t pid = ::fork();
	if(0 == pid)
	{
		::close(fds[0]);
		std::string out;
		const bool ok = body(out);
		(void)!::write(fds[1], out.data(), out.size());
		::_exit(ok ? 0 : 1);
	}
	::close(fds[1]);
	char buf[4096];
	for(ssize_t n; 0 < (n = ::read(fds[0], buf, sizeof(buf)));)
	{
		text.append(buf, (size_t)n);
	}
	::close(fds[0]);
	int ended = -1;
	if(0 < pid)
	{
		(void)::waitpid(pid, &ended, 0);
	}
	if(nullptr != status)
	{
		*status = ended;
	}
	return WIFEXITED(ended) && 0 == WEXITSTATUS(ended);
}
