// The process's standard streams as a host may leave them: one closed when a session is created
// or started is given /dev/null, and a standard output that fails is told to each session whose
// machine printed, once.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "HostTestUtil.h"
#include "common/GuestPrograms.h"
#include "common/MachineBoot.h"
#include "vm/FMTownsTemplate.h"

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

void OnLog(void *context, int32_t level, const char *, const char *message)
{
	static_cast<std::vector<std::string> *>(context)->push_back(std::to_string(level) + " " + message);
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

// Two machines print every frame (status requests) into a standard output that fails: each
// session's log gets the line once, with the system's reason.
TEST(StandardStreams, FailedWriteIsLoggedOncePerSession)
{
	const auto program = LoadGuestProgram("print_flood");
	ASSERT_FALSE(program.empty());
	ScratchDir roms("streams_flood_roms");
	WriteRomSet(roms.Str());
	const struct
	{
		const char *what, *reason;
		bool full; // standard output on /dev/full, or closed after the start
	} cases[] = {
	    {"a full volume", "No space left on device", true},
	    {"a stream closed after the start", "Bad file descriptor", false},
	};
	for(const auto &c : cases)
	{
		SCOPED_TRACE(c.what);
		std::vector<std::string> logs[2];
		std::vector<Session> sessions;
		for(auto &log : logs)
		{
			const CoreHostLink link{&log, OnLog, nullptr};
			sessions.emplace_back(CreateSession({.systemDir = roms.Str()}, &link), QuorlanSession::Destroy);
			ASSERT_EQ(0, QuorlanSession::Start(sessions.back().get())) << sessions.back()->lastError;
			auto &towns = *sessions.back()->machine;
			machine_boot::StartRealModeProgram(towns, program, 0x1000);
			towns.memMap.StoreByte(0x500, 1);
		}
		{
			SavedDescriptor keep(1);
			if(c.full)
			{
				const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
				ASSERT_LE(0, full);
				ASSERT_EQ(1, ::dup2(full, 1));
				::close(full);
			}
			else
			{
				ASSERT_EQ(0, ::close(1));
			}
			for(int frame = 0; frame < 3; ++frame)
			{
				for(auto &s : sessions)
				{
					QuorlanSession::StepFrame(s.get());
				}
			}
		}
		for(const auto &log : logs)
		{
			EXPECT_EQ(std::vector<std::string>({std::string("2 Standard output not written: ") + c.reason}), log);
		}
		sessions.clear();
	}
}

// What a start prints goes out outside a frame (the sound chip's banner): a standard output that
// fails then is told too, once however often the session starts again.
TEST(StandardStreams, FailedWriteOutsideAFrameIsLoggedOnce)
{
	ScratchDir roms("streams_start_roms");
	WriteRomSet(roms.Str());
	std::vector<std::string> log;
	const CoreHostLink link{&log, OnLog, nullptr};
	Session s(CreateSession({.systemDir = roms.Str()}, &link), QuorlanSession::Destroy);
	ASSERT_NE(nullptr, s);
	int32_t started[2] = {-1, -1};
	{
		SavedDescriptor keep(1);
		const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
		ASSERT_LE(0, full);
		ASSERT_EQ(1, ::dup2(full, 1));
		::close(full);
		for(int32_t &result : started)
		{
			result = QuorlanSession::Start(s.get());
		}
		QuorlanSession::Stop(s.get());
	}
	EXPECT_EQ(0, started[0]);
	EXPECT_EQ(0, started[1]);
	EXPECT_EQ(std::vector<std::string>({"2 Standard output not written: No space left on device"}), log);
}
