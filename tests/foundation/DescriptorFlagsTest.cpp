// Where a descriptor's flags cannot be read, none are made up: a write at an offset still lands
// there, never at the end of the file (append mode would put it there, and the write-back or the
// hard disk's write would answer success with the old bytes first).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <vector>

#include "common/ForkedChild.h"
#include "common/SystemCallFailures.h"
#include "foundation/util/FileUtil.h"
#include "foundation/util/ReplaceFile.h"

namespace fs = std::filesystem;

namespace
{
std::vector<unsigned char> Bytes(size_t size, unsigned char seed)
{
	std::vector<unsigned char> v(size);
	for(size_t i = 0; i < size; ++i)
	{
		v[i] = (unsigned char)(seed + i * 13 + (i >> 8));
	}
	return v;
}

// The checked open, then a write at the start of the file, as the hard disk writes a block.
bool WriteThroughCheckedOpen(const std::string &path, const std::vector<unsigned char> &bytes,
                             std::atomic<bool> &failing, std::string &out)
{
	int err = 0;
	const int fd = OpenRegularFile(path, O_RDWR, err);
	failing = false;
	const int flags = ::fcntl(fd, F_GETFL);
	const bool ok = (0 <= fd && (ssize_t)bytes.size() == ::pwrite(fd, bytes.data(), bytes.size(), 0));
	out = (0 <= flags && 0 != (flags & O_APPEND) ? "append mode is on" : "");
	::close(fd);
	return ok;
}

// A held image with another hard link, which the write-back always writes where it is.
bool WriteBackInPlace(const std::string &path, const std::vector<unsigned char> &bytes, std::atomic<bool> &failing,
                      std::string &out)
{
	const bool ok = ReplaceFileContents(path, bytes, out, WriteRoute::MayWriteInPlace);
	failing = false;
	return ok;
}
} // namespace

TEST(DescriptorFlags, AFailedReadOfTheFlagsChangesNone)
{
	const std::string dir = (fs::temp_directory_path() / ("dflags_" + std::to_string(::getpid()))).string();
	fs::remove_all(dir);
	fs::create_directories(dir);
	struct Case
	{
		const char *name;
		bool (*write)(const std::string &, const std::vector<unsigned char> &, std::atomic<bool> &, std::string &);
	} cases[] = {
	    {"the checked open", WriteThroughCheckedOpen},
	    {"the write-back's target", WriteBackInPlace},
	};
	const auto old = Bytes(65536, 1), mine = Bytes(65536, 2);
	for(const auto &c : cases)
	{
		SCOPED_TRACE(c.name);
		const std::string image = dir + "/disk.img";
		fs::remove(image);
		fs::remove(dir + "/link.img");
		ASSERT_TRUE(WriteBinaryFile(image, old.size(), old.data()));
		fs::create_hard_link(image, dir + "/link.img");
		std::string text;
		const bool ok = RunForked(
		    [&](std::string &out) {
			    // Read by the listener's thread until the child ends.
			    static std::atomic<bool> failing{true};
			    if(!FailSystemCallsWhile({{__NR_fcntl, EIO, F_GETFL, 1}}, failing))
			    {
				    out = "no seccomp filter";
				    return false;
			    }
			    return c.write(image, mine, failing, out);
		    },
		    text);
		if("no seccomp filter" == text)
		{
			GTEST_SKIP() << "no system-call listener can be installed here";
		}
		EXPECT_TRUE(ok) << text;
		EXPECT_EQ("", text);
		std::vector<unsigned char> now;
		EXPECT_EQ(FileReadResult::Ok, ReadRegularFile(image, UINT64_MAX, now));
		EXPECT_EQ(mine.size(), now.size());
		EXPECT_TRUE(mine == now);
	}
	fs::remove_all(dir);
}
