// A forked child's report through a pipe.
#include "common/ChildReport.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

std::string ReportOfChild(const std::function<std::string(void)> &body)
{
	int fds[2];
	if(0 != ::pipe(fds))
	{
		return "no pipe";
	}
	std::fflush(nullptr);
	const pid_t pid = ::fork();
	if(0 == pid)
	{
		::close(fds[0]);
		const std::string text = body();
		(void)!::write(fds[1], text.data(), text.size());
		::_exit(0);
	}
	::close(fds[1]);
	std::string text;
	char buf[4096];
	for(ssize_t n; 0 < (n = ::read(fds[0], buf, sizeof(buf)));)
	{
		text.append(buf, (size_t)n);
	}
	::close(fds[0]);
	int status = 0;
	::waitpid(pid, &status, 0);
	return WIFEXITED(status) && 0 == WEXITSTATUS(status) ? text : "child status " + std::to_string(status);
}
