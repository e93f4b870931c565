// The process's standard streams as a host may leave them: one closed when a session is created
// or started is given /dev/null.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>

#include "HostTestUtil.h"

namespace
{
using Session = std::unique_ptr<QuorlanSession, void (*)(QuorlanSession *)>;

// Keeps a copy of one of this process's descriptors and puts it back at the end, so that a test
// may close or redirect its own standard stream for a while.
class SavedDescriptor
{
public:
	explicit SavedDescriptor(int number) : fd(number), saved(::fcntl(number, F_DUPFD_CLOEXEC, 3))
	{
		std::fflush(nullptr);
		EXPECT_LE(3, saved);
	}
	~SavedDescriptor()
	{
		std::fflush(nullptr);
		std::clearerr(stdout);
		EXPECT_EQ(fd, ::dup2(saved, fd));
		::close(saved);
	}
	SavedDescriptor(const SavedDescriptor &) = delete;
	SavedDescriptor &operator=(const SavedDescriptor &) = delete;

private:
	int fd, saved;
};

bool IsDevNull(int fd)
{
	struct stat at, null;
	return 0 == ::fstat(fd, &at) && 0 == ::stat("/dev/null", &null) && at.st_rdev == null.st_rdev &&
	       S_ISCHR(at.st_mode);
}
} // namespace

TEST(StandardStreams, ClosedAtCreateOrStartIsDevNull)
{
	ScratchDir roms("streams_roms");
	WriteRomSet(roms.Str());
	for(const bool atStart : {false, true})
	{
		for(int fd = 0; fd <= 2; ++fd)
		{
			SCOPED_TRACE(std::string(atStart ? "at start, " : "at create, ") + "descriptor " + std::to_string(fd));
			Session s(nullptr, QuorlanSession::Destroy);
			int32_t started = 0;
			bool null = false;
			{
				// What is found is checked once the stream is back, so that a failure can be told.
				SavedDescriptor keep(fd);
				if(atStart)
				{
					s.reset(CreateSession({.systemDir = roms.Str()}));
				}
				::close(fd);
				if(!atStart)
				{
					s.reset(CreateSession({.systemDir = roms.Str()}));
				}
				if(atStart && nullptr != s)
				{
					started = QuorlanSession::Start(s.get());
				}
				null = IsDevNull(fd);
				s.reset();
			}
			EXPECT_EQ(0, started);
			EXPECT_TRUE(null);
		}
	}
}
