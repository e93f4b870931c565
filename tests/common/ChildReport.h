// Running a test's steps in a forked child, whose system calls alone may be made to fail.
#pragma once

#include <functional>
#include <string>

/* What `body` returns, run in a forked child that then ends at once (it tears nothing down, so
   worker threads that stayed in this process are never joined there); "child status N" when the
   child ended otherwise. */
std::string ReportOfChild(const std::function<std::string(void)> &body);
