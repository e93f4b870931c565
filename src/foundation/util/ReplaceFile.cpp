// Writing a whole file back without ever leaving it cut short, split from its links or loosened:
// the temporary copy and the sequence of steps (ReplaceFileSteps.h names the files of the rest).
#include "foundation/util/ReplaceFile.h"

#include "foundation/util/FileUtil.h"
#include "foundation/util/ReplaceFileSteps.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>

// Two names exchanged in one step, where the C library offers it (glibc 2.28, Android API level
// 30); elsewhere the rename is a plain one.  Never a raw system call: a sandbox may refuse it.
#if defined(__ANDROID__)
#define REPLACE_FILE_EXCHANGES (30 <= __ANDROID_API__)
#elif defined(__GLIBC__)
#define REPLACE_FILE_EXCHANGES (2 < __GLIBC__ || (2 == __GLIBC__ && 28 <= __GLIBC_MINOR__))
#else
#define REPLACE_FILE_EXCHANGES 0
#endif
#if REPLACE_FILE_EXCHANGES && !defined(RENAME_EXCHANGE)
#include <linux/fs.h>
#endif

using namespace replace_file;

namespace
{
std::atomic<void (*)(const std::string &)> beforeRenameHook{nullptr};

// A temporary name no other writer can guess ahead of time; the exclusive create checks it.
std::string TemporaryName(const std::string &target)
{
	static std::atomic<uint64_t> serial{0};
	uint64_t v = (uint64_t)std::chrono::steady_clock::now().time_since_epoch().count();
	v ^= ((uint64_t)::getpid() << 32) ^ (serial++ * 0x9E3779B97F4A7C15ull);
	v ^= v >> 29;
	v *= 0xBF58476D1CE4E5B9ull;
	v ^= v >> 32;
	static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
	std::string suffix;
	for(int i = 0; i < 10; ++i)
	{
		suffix.push_back(letters[v % 62]);
		v /= 62;
	}
	return target + "." + suffix + ".tmp";
}

// Not an errno: the rename found another file at the target's name, and left it there.
constexpr int kAnotherFileTookTheName = -1;

// A fresh file beside the target that removes itself unless it takes the target's name.
class TemporaryCopy
{
public:
	TemporaryCopy() = default;
	TemporaryCopy(const TemporaryCopy &) = delete;
	TemporaryCopy &operator=(const TemporaryCopy &) = delete;
	~TemporaryCopy()
	{
		if(0 <= fd)
		{
			::close(fd);
		}
		if(!taken && !name.empty())
		{
			::unlink(name.c_str());
		}
	}
	// Made exclusively, readable by this process's user alone while it is written and set up.
	// 0, or the error of the create.
	int Create(const std::string &target)
	{
		for(int attempt = 0; attempt < 100; ++attempt)
		{
			const std::string candidate = TemporaryName(target);
			fd = ::open(candidate.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
			if(0 <= fd)
			{
				name = candidate;
				return 0;
			}
			if(EEXIST != errno)
			{
				return errno;
			}
		}
		return EEXIST;
	}
	int Fd(void) const { return fd; }
	/* 0, or the error of the rename: kAnotherFileTookTheName when the target's name no longer held
	   `checked` (the file opened as the target), that other file then back at the name. */
	int TakeName(const std::string &target, [[maybe_unused]] const struct stat &checked)
	{
		if(auto hook = beforeRenameHook.load())
		{
			hook(name);
		}
#if REPLACE_FILE_EXCHANGES
		if(0 == ::renameat2(AT_FDCWD, name.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE))
		{
			return KeepExchange(target, checked);
		}
		// The volume cannot exchange (vfat, NFS, most FUSE volumes): only a plain rename is left.
		if(EINVAL != errno && ENOSYS != errno && EOPNOTSUPP != errno)
		{
			return errno;
		}
#endif
		if(0 != ::rename(name.c_str(), target.c_str()))
		{
			return errno;
		}
		taken = true;
		return 0;
	}
	// Hands the descriptor over; the copy no longer closes it.
	int Release(void)
	{
		const int out = fd;
		fd = -1;
		return out;
	}

private:
	int fd = -1;
	std::string name;
	bool taken = false;

#if REPLACE_FILE_EXCHANGES
	// The exchanged-out file now lies under the temporary name: removed when it is the checked
	// file, else another program's, given its name back.
	int KeepExchange(const std::string &target, const struct stat &checked)
	{
		struct stat out;
		if(0 == ::lstat(name.c_str(), &out) && out.st_dev == checked.st_dev && out.st_ino == checked.st_ino)
		{
			taken = true;
			(void)::unlink(name.c_str());
			return 0;
		}
		if(0 != ::renameat2(AT_FDCWD, name.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE))
		{
			// Whatever now lies under the temporary name is not ours to remove.
			taken = true;
			return errno;
		}
		return kAnotherFileTookTheName;
	}
#endif
};

// Errors of the temporary-file route that say the folder or the volume cannot hold a faithful
// copy, while the file itself may still be written.
bool CopyCannotBeMade(int err)
{
	return EACCES == err || EPERM == err || ENOSPC == err || EDQUOT == err || ENAMETOOLONG == err;
}

enum class Replaced
{
	Done,
	Failed,
	// No faithful copy could be made; nothing was renamed.
	InPlaceInstead,
};

// The rename reaches the disk with its folder.
void FlushFolderOf(const std::string &name)
{
	const int dirFd = ::open(FolderOf(name).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
	if(0 <= dirFd)
	{
		(void)::fsync(dirFd);
		::close(dirFd);
	}
}

/* The first route: a private temporary copy beside the target, given everything the old file
   has, then renamed over it. */
Replaced ReplaceByCopy(const std::string &fName, const SaveTarget &target, const unsigned char *data, size_t size,
                       WriteRoute route, int *keptFd, std::string &error, std::string &warning)
{
	const bool mayFallBack = (WriteRoute::MayWriteInPlace == route);
	// On the image route a copy that cannot be made faithfully here sends the bytes in place.
	auto failed = [&](int err, const std::string &what) {
		if(mayFallBack && CopyCannotBeMade(err))
		{
			return Replaced::InPlaceInstead;
		}
		error = what + ": " +
		        (kAnotherFileTookTheName == err ? std::string("another file took its name while it was saved") : ErrnoText(err));
		return Replaced::Failed;
	};
	const std::string cannotWrite = "cannot write " + fName;
	TemporaryCopy copy;
	if(const int err = copy.Create(target.name))
	{
		return failed(err, "cannot make a temporary file beside " + target.name);
	}
	DropInheritedAcl(copy.Fd());
	if(!WriteAll(copy.Fd(), data, size, 0))
	{
		return failed(errno, cannotWrite);
	}
	const OldAccess old = CaptureAccess(target.fd, target.st);
	NotGiven notGiven;
	// The owner before the attributes: a change of owner drops some (file capabilities).  A
	// complete copy is still a good save of a state file or cmos.dat without its owner, but a
	// disk image would be taken from its owner.
	notGiven.owner = !GiveOwner(copy.Fd(), old, !mayFallBack);
	if(mayFallBack && notGiven.owner)
	{
		return Replaced::InPlaceInstead;
	}
	GiveAttributes(copy.Fd(), old, notGiven.attributes);
	notGiven.acl = !ProbeAcl(copy.Fd(), old);
	if(mayFallBack && notGiven.Any())
	{
		return Replaced::InPlaceInstead;
	}
	if(0 != ::fsync(copy.Fd()))
	{
		return failed(errno, cannotWrite);
	}
	if(nullptr != keptFd)
	{
		// The lock goes with the new file: taken before the rename, nobody else can get it first.
		(void)LockFileForWriting(copy.Fd());
	}
	if(const int err = copy.TakeName(target.name, target.st))
	{
		return failed(err, cannotWrite);
	}
	// Renamed: now it may have the old list and mode.
	notGiven.acl = notGiven.acl || !GiveAcl(copy.Fd(), old);
	if(notGiven.acl)
	{
		DropInheritedAcl(copy.Fd());
	}
	if(0 != ::fchmod(copy.Fd(), ModeToGive(old, notGiven)))
	{
		notGiven.modeError = errno;
	}
	for(const auto &l : LossTexts(old, copy.Fd(), notGiven))
	{
		warning += (warning.empty() ? target.name + " was saved, but " : "; ") + l;
	}
	if(nullptr != keptFd)
	{
		*keptFd = copy.Release();
	}
	// Every byte reached the disk with the fsync above; the rename reaches it with the folder.
	FlushFolderOf(target.name);
	return Replaced::Done;
}

/* The route a save takes: a file with other hard links is written where it is (a rename would
   split it from them), as is, on the image route, a file whose own name cannot be found again;
   a state file then fails.  Everything else goes by a copy. */
Replaced Replace(const std::string &fName, const SaveTarget &target, const unsigned char *data, size_t size,
                 WriteRoute route, int *keptFd, std::string &error, std::string &warning)
{
	if(1 < target.st.st_nlink && !target.created)
	{
		return Replaced::InPlaceInstead;
	}
	if(!target.name.empty())
	{
		return ReplaceByCopy(fName, target, data, size, route, keptFd, error, warning);
	}
	if(WriteRoute::MayWriteInPlace == route)
	{
		return Replaced::InPlaceInstead;
	}
	error = "cannot write " + fName + ": the file it reaches cannot be named again to be replaced safely";
	return Replaced::Failed;
}
} // namespace

void SetReplaceFileBeforeRenameHook(void (*hook)(const std::string &temporary))
{
	beforeRenameHook = hook;
}

bool FileMayBeWritten(const std::string &fName, std::string &why)
{
	struct stat st;
	if(0 != ::stat(fName.c_str(), &st))
	{
		return true;
	}
	if(!S_ISREG(st.st_mode))
	{
		why = "not a regular file";
		return false;
	}
	if(0 == (st.st_mode & 0222))
	{
		why = "the file is read-only";
		return false;
	}
	if(0 != ::access(fName.c_str(), W_OK))
	{
		why = ErrnoText(errno);
		return false;
	}
	return true;
}

bool SameExistingFile(const std::string &a, const std::string &b)
{
	struct stat sa, sb;
	return 0 == ::stat(a.c_str(), &sa) && 0 == ::stat(b.c_str(), &sb) && sa.st_dev == sb.st_dev &&
	       sa.st_ino == sb.st_ino;
}

bool ReplaceFileContents(const std::string &fName, const unsigned char *data, size_t size, std::string &error,
                         WriteRoute route, int *keptFd, std::string *warning, const FileIdentity *expected)
{
	error.clear();
	if(nullptr != warning)
	{
		warning->clear();
	}
	if(nullptr != keptFd)
	{
		*keptFd = -1;
	}
	if(fName.empty() || (nullptr == data && 0 < size))
	{
		error = "no file to write";
		return false;
	}
	SaveTarget target;
	if(!OpenSaveTarget(fName, route, expected, target, error))
	{
		return false;
	}
	std::string saved;
	const Replaced how = Replace(fName, target, data, size, route, keptFd, error, saved);
	bool ok = (Replaced::Done == how);
	// A disk image this call made and writes in place is the new file its holder takes, locked
	// before its first byte as a renamed copy is.
	const bool keepMade = (target.created && WriteRoute::MayWriteInPlace == route && nullptr != keptFd &&
	                       Replaced::InPlaceInstead == how);
	if(keepMade)
	{
		(void)LockFileForWriting(target.fd);
	}
	if(Replaced::InPlaceInstead == how)
	{
		ok = WriteInPlace(target.fd, fName, target.st, data, size, error);
	}
	if(!ok && target.created)
	{
		if(Replaced::InPlaceInstead == how)
		{
			// Our own half-write into the file we made: it goes, as nothing was there before.
			(void)::ftruncate(target.fd, 0);
		}
		RemoveMadeFile(target);
	}
	if(ok && keepMade)
	{
		*keptFd = target.Release();
	}
	if(ok && nullptr != warning)
	{
		*warning = saved;
	}
	return ok;
}

bool ReplaceFileContents(const std::string &fName, const std::vector<unsigned char> &bytes, std::string &error,
                         WriteRoute route, int *keptFd, std::string *warning, const FileIdentity *expected)
{
	return ReplaceFileContents(fName, bytes.data(), bytes.size(), error, route, keptFd, warning, expected);
}
