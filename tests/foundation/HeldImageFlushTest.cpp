// What a held image records across failures of the calls that look at it or flush it: a file is
// called replaced only on an identity that was read, and one whose flush failed is never called
// saved by what it reads back.  Each case runs in a forked child, whose system calls alone fail.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/ChildReport.h"
#include "common/SystemCallFailures.h"
#include "foundation/util/HeldImageFile.h"
#include "foundation/util/ReplaceFile.h"

namespace fs = std::filesystem;

namespace
{
std::vector<unsigned char> Pattern(size_t size, unsigned char seed)
{
	std::vector<unsigned char> bytes(size);
	for(size_t i = 0; i < size; ++i)
	{
		bytes[i] = (unsigned char)(seed + i * 7);
	}
	return bytes;
}

void Write(const std::string &path, const std::vector<unsigned char> &bytes)
{
	std::ofstream(path, std::ios::binary | std::ios::trunc).write((const char *)bytes.data(), (std::streamsize)bytes.size());
}

std::vector<unsigned char> Read(const std::string &path)
{
	std::ifstream in(path, std::ios::binary);
	return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// One write-back as a line: "saved", "unchanged" or "failed", and the error.
std::string WriteBackLine(HeldImageFile &held, const std::string &path, const std::vector<unsigned char> &bytes)
{
	std::string error;
	bool unchanged = false;
	const bool ok = held.WriteBack(path, bytes, error, unchanged);
	return std::string(!ok ? "failed " : unchanged ? "unchanged " : "saved ") + error + "\n";
}

// Holds the image as a writable mount does; "" when held, else why not.
std::string Hold(HeldImageFile &held, const std::string &image)
{
	std::vector<unsigned char> read;
	std::string error;
	return held.Open(image, true, error) && held.ReadImage(1 << 20, read, error) ? std::string() : "not held: " + error;
}

std::atomic<bool> lookingFails{false};

// From the instant the copy takes the name until the write-back returns, no file can be looked at.
void NoLookFromTheRename(const char *step, const std::string &)
{
	if(0 == std::strcmp("renamed", step))
	{
		lookingFails = true;
	}
}

class HeldImageFlush : public ::testing::Test
{
protected:
	std::string dir;
	void SetUp() override
	{
		dir = (fs::temp_directory_path() / ("quorlan_heldflush_" + std::to_string(::getpid()))).string();
		fs::remove_all(dir);
		fs::create_directories(dir);
	}
	void TearDown() override
	{
		std::error_code ec;
		fs::remove_all(dir, ec);
	}
};
} // namespace

/* A write-back whose flush fails (the copy's for lack of room, then the write in place's; or the
   only one of a hard-linked image) leaves the file reading the new bytes, but saved nothing: the
   next write-back of the same bytes writes and flushes them again, and only then is the next one
   unchanged. */
TEST_F(HeldImageFlush, AFailedFlushIsNeverTakenForASave)
{
	for(const bool linked : {false, true})
	{
		SCOPED_TRACE(linked ? "hard-linked" : "by a copy, then in place");
		const std::string image = dir + (linked ? "/linked.img" : "/disk.img");
		Write(image, Pattern(16384, 1));
		if(linked)
		{
			fs::create_hard_link(image, image + ".link");
		}
		const auto bytes = Pattern(16384, 2);
		const std::string text = ReportOfChild([&]() {
			HeldImageFile held;
			if(const std::string error = Hold(held, image); !error.empty())
			{
				return error;
			}
			static std::atomic<bool> failing{true};
			if(!FailSystemCallsWhile({{__NR_fsync, ENOSPC}, {__NR_fdatasync, ENOSPC}}, failing))
			{
				return std::string("no seccomp filter");
			}
			std::string out = WriteBackLine(held, image, bytes);
			failing = false;
			out += WriteBackLine(held, image, bytes);
			out += WriteBackLine(held, image, bytes);
			return out;
		});
		if("no seccomp filter" == text)
		{
			GTEST_SKIP() << "no system-call listener can be installed here";
		}
		EXPECT_EQ("failed cannot write " + image + " in place: No space left on device; it holds all of the new contents, "
		          "not known to be on disk\nsaved \nunchanged \n",
		          text);
		EXPECT_EQ(bytes, Read(image));
	}
}

/* A save whose new file cannot be looked at right after it took the name (fstat fails) keeps no
   stale identity: the next write-back reads it again and writes, instead of refusing the file as
   replaced since it was mounted. */
TEST_F(HeldImageFlush, AnIdentityThatCouldNotBeReadIsReadAgain)
{
	const std::string image = dir + "/disk.img";
	Write(image, Pattern(16384, 1));
	const auto second = Pattern(16384, 3);
	const std::string text = ReportOfChild([&]() {
		HeldImageFile held;
		if(const std::string error = Hold(held, image); !error.empty())
		{
			return error;
		}
		if(!FailSystemCallsWhile({{__NR_fstat, EIO}, {__NR_newfstatat, EIO}, {__NR_statx, EIO}}, lookingFails))
		{
			return std::string("no seccomp filter");
		}
		SetReplaceFileStepHook(NoLookFromTheRename);
		std::string out = WriteBackLine(held, image, Pattern(16384, 2));
		lookingFails = false;
		SetReplaceFileStepHook(nullptr);
		return out + WriteBackLine(held, image, second);
	});
	if("no seccomp filter" == text)
	{
		GTEST_SKIP() << "no system-call listener can be installed here";
	}
	EXPECT_EQ("saved \nsaved \n", text);
	EXPECT_EQ(second, Read(image));
}
