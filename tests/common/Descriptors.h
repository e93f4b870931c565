// This process's open descriptors, seen through /proc/self/fd, and a lowered limit on them.
#pragma once

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>

namespace descriptors
{
// The descriptors open now (the one that lists them not counted); SIZE_MAX when none is left to
// list them with.
inline size_t OpenCount(void)
{
	std::error_code ec;
	std::filesystem::directory_iterator it("/proc/self/fd", ec);
	size_t n = 0;
	for(; !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
	{
		++n;
	}
	return ec ? SIZE_MAX : 0 < n ? n - 1 : 0;
}

// True while a descriptor of this process is open on the file (deleted or not).
inline bool OpenHere(const std::string &path)
{
	for(const auto &e : std::filesystem::directory_iterator("/proc/self/fd"))
	{
		std::error_code ec;
		const std::string target = std::filesystem::read_symlink(e.path(), ec).string();
		if(!ec && 0 == target.find(path))
		{
			return true;
		}
	}
	return false;
}

// A limit on open descriptors for the life of the object: an open beyond it fails with EMFILE.
class Limit
{
public:
	explicit Limit(rlim_t count)
	{
		EXPECT_EQ(0, ::getrlimit(RLIMIT_NOFILE, &old));
		struct rlimit low = old;
		low.rlim_cur = count;
		EXPECT_EQ(0, ::setrlimit(RLIMIT_NOFILE, &low));
	}
	~Limit() { EXPECT_EQ(0, ::setrlimit(RLIMIT_NOFILE, &old)); }
	Limit(const Limit &) = delete;
	Limit &operator=(const Limit &) = delete;

private:
	struct rlimit old = {};
};
} // namespace descriptors
