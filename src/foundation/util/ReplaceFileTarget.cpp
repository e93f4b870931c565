// Where a save goes: the file a plain open of the user's name reaches, and its own name.
#include "foundation/util/ReplaceFileSteps.h"
#include "foundation/util/DescriptorFloor.h"
#include "foundation/util/FileUtil.h"

#include <fcntl.h>
#include <unistd.h>

#include <sys/xattr.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace replace_file
{
std::string ErrnoText(int err)
{
	return std::strerror(err);
}

std::string FolderOf(const std::string &path)
{
	const size_t slash = path.rfind('/');
	if(std::string::npos == slash)
	{
		return ".";
	}
	return (0 == slash ? std::string("/") : path.substr(0, slash));
}

SaveTarget::~SaveTarget()
{
	if(0 <= fd)
	{
		::close(fd);
	}
}

int SaveTarget::Release(void)
{
	const int out = fd;
	fd = -1;
	return out;
}

namespace
{
// The name a chain of symbolic links ends at (which need not exist yet); the name itself when it
// is no link.  Only a guess at where the system's open went: the caller checks it.
std::string FollowLinks(const std::string &name)
{
	std::string target = name;
	for(int depth = 0; depth < 40; ++depth)
	{
		struct stat st;
		if(0 != ::lstat(target.c_str(), &st) || !S_ISLNK(st.st_mode))
		{
			return target;
		}
		std::vector<char> buf((size_t)(st.st_size > 0 ? st.st_size : 255) + 1);
		const ssize_t n = ::readlink(target.c_str(), buf.data(), buf.size());
		if(n <= 0 || (size_t)n >= buf.size())
		{
			return std::string();
		}
		const std::string link(buf.data(), (size_t)n);
		target = ('/' == link[0] ? link : FolderOf(target) + "/" + link);
	}
	return std::string();
}

/* A name in its folder that is the very file open on `fd` (`st`), itself no link, so that a
   rename over it replaces that file: the links followed by hand, or else what the system says
   the descriptor's name is.  Either is taken only when it names that device and inode; "" when
   neither does. */
std::string NameOfOpenFile(const std::string &fName, int fd, const struct stat &st)
{
	auto isThatFile = [&st](const std::string &c) {
		struct stat at;
		return !c.empty() && 0 == ::lstat(c.c_str(), &at) && S_ISREG(at.st_mode) && at.st_dev == st.st_dev &&
		       at.st_ino == st.st_ino;
	};
	const std::string followed = FollowLinks(fName);
	if(isThatFile(followed))
	{
		return followed;
	}
	char buf[4096];
	const std::string proc = "/proc/self/fd/" + std::to_string(fd);
	const ssize_t n = ::readlink(proc.c_str(), buf, sizeof(buf));
	const std::string named = (0 < n && (size_t)n < sizeof(buf) && '/' == buf[0] ? std::string(buf, (size_t)n) : std::string());
	return isThatFile(named) ? named : std::string();
}

/* A link that leads to no file, where the system's own open of the name (without creating) has
   just followed it: the file is made exclusively at the link's end, and kept only while the name
   reaches it.  -1 with errno when it cannot be made, or EEXIST when another file came first. */
int MadeAtLinkEnd(const SaveTarget &target, const std::string &fName, int create)
{
	const std::string end = FollowLinks(fName);
	if(end.empty())
	{
		errno = ELOOP;
		return -1;
	}
	const int fd = MadeAboveStandardStreams(::open(end.c_str(), create | O_EXCL, CreateModeFor(target)), end.c_str());
	if(0 <= fd)
	{
		StepDone("made", end);
	}
	struct stat made, at;
	if(fd < 0 || 0 != ::fstat(fd, &made))
	{
		return fd;
	}
	auto reaches = [&made](int found, const struct stat &st) {
		return 0 == found && made.st_dev == st.st_dev && made.st_ino == st.st_ino;
	};
	if(reaches(::stat(fName.c_str(), &at), at))
	{
		return fd;
	}
	if(reaches(::lstat(end.c_str(), &at), at))
	{
		::unlink(end.c_str());
	}
	::close(fd);
	errno = EEXIST;
	return -1;
}

// Without blocking: a FIFO waits for a reader for good.
constexpr int kOpenFlags = O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;

// Why the open of the name failed with `err`, naming it: a FIFO or device is not a regular file.
std::string OpenRefusal(const std::string &fName, int err)
{
	struct stat st;
	const bool special = (ENXIO == err && 0 == ::stat(fName.c_str(), &st) && !S_ISREG(st.st_mode));
	return "cannot write " + fName + ": " + (special ? std::string("not a regular file") : ErrnoText(err));
}

// Why the opened file may not be written: it cannot be looked at (the system's reason), not a
// regular file, or read-only by its own mode.  "" when it may.
std::string RefusalOfOpened(int fd, bool created, struct stat &st)
{
	if(0 != ::fstat(fd, &st))
	{
		return ErrnoText(errno);
	}
	if(!S_ISREG(st.st_mode))
	{
		return "not a regular file";
	}
	if(!created && 0 == (st.st_mode & 0222))
	{
		return "the file is read-only";
	}
	return std::string();
}

// Why a save fails where the name came to reach another file than the one the save was opening.
std::string NameTakenText(const std::string &fName)
{
	return "cannot write " + fName + ": another file took its name while it was saved";
}

/* Whether the system's check of opens that create could refuse the file open as `target` where
   the open without creating let it through (fs.protected_regular): a file neither this process's
   user's nor its folder's owner's, in a sticky folder others or a group may write.  Where the
   file's own name or its folder cannot be looked at, it could. */
bool CreateCheckMayRefuse(const std::string &fName, const SaveTarget &target)
{
	struct stat st, folder;
	if(0 != ::fstat(target.fd, &st))
	{
		return true;
	}
	if(::geteuid() == st.st_uid)
	{
		return false;
	}
	const std::string name = NameOfOpenFile(fName, target.fd, st);
	if(name.empty() || 0 != ::stat(FolderOf(name).c_str(), &folder))
	{
		return true;
	}
	return 0 != (folder.st_mode & S_ISVTX) && 0 != (folder.st_mode & 0022) && folder.st_uid != st.st_uid;
}

/* Why a save by name fails where its second open found another file than its first: the file
   first found went meanwhile.  An empty file of this user found then may be one that open made,
   or another program's: nothing tells, so it stays, and the next save takes it as any file. */
std::string ChangedWhileSavedText(const std::string &fName, const struct stat &found)
{
	const bool mayBeMade = (0 == found.st_size && ::geteuid() == found.st_uid);
	return "cannot write " + fName + ": the file at its name changed while it was saved and was left as it is" +
	       (mayBeMade ? "; an empty file of yours may now stand at its name, and the next save by this name replaces it"
	                  : "");
}

/* A save by name opens the file its first open found once more, as a plain create-open of the name
   does (neither exclusive nor truncating), where the system's check of opens that create could
   refuse it: its protection of other users' files in shared sticky folders.  False with `error`
   when that open is refused, or when it reaches another file, which is left as it is found. */
bool ReopenAsPlainCreate(const std::string &fName, SaveTarget &target, std::string &error)
{
	struct stat first, st;
	if(0 != ::fstat(target.fd, &first))
	{
		error = "cannot write " + fName + ": " + ErrnoText(errno);
		return false;
	}
	const int fd = ::open(fName.c_str(), kOpenFlags | O_CREAT, CreateModeFor(target));
	const int err = errno;
	::close(target.Release());
	if(fd < 0)
	{
		error = OpenRefusal(fName, err);
		return false;
	}
	if(0 != ::fstat(fd, &st))
	{
		error = "cannot write " + fName + ": " + ErrnoText(errno);
		::close(fd);
		return false;
	}
	if(st.st_dev != first.st_dev || st.st_ino != first.st_ino)
	{
		error = ChangedWhileSavedText(fName, st);
		::close(fd);
		return false;
	}
	target.fd = AboveStandardStreams(fd);
	if(target.fd < 0)
	{
		error = OpenRefusal(fName, errno);
		return false;
	}
	return true;
}

/* The name a file made for a free name takes: the name itself, or where it is a link the system's
   open has just followed to no file, the end of its links.  "" when they cannot be followed. */
std::string FreeName(const std::string &fName)
{
	struct stat st;
	return 0 != ::lstat(fName.c_str(), &st) ? fName : FollowLinks(fName);
}
} // namespace

bool OpenSaveTarget(const std::string &fName, const ExpectedFile *expected, SaveTarget &target, std::string &error)
{
	target.fd = AboveStandardStreams(::open(fName.c_str(), kOpenFlags));
	if(target.fd < 0 && ENOENT == errno)
	{
		// Nothing is made here: the name is taken only by a complete copy, or made to be written in place.
		target.nameFree = true;
		target.name = FreeName(fName);
		if(target.name.empty())
		{
			error = "cannot write " + fName + ": " + ErrnoText(ELOOP);
			return false;
		}
		return true;
	}
	if(target.fd < 0)
	{
		error = OpenRefusal(fName, errno);
		return false;
	}
	StepDone("opened", fName);
	// A held image's file is opened as its mount opened it; a file the system's check of opens
	// that create cannot refuse needs no second open, which may reach another file.
	if(nullptr == expected && CreateCheckMayRefuse(fName, target) && !ReopenAsPlainCreate(fName, target, error))
	{
		return false;
	}
	const std::string why = RefusalOfOpened(target.fd, false, target.st);
	// One that cannot be looked at is told by that reason, not compared.
	const bool another = (why.empty() && nullptr != expected &&
	                      (expected->missing || expected->device != (uint64_t)target.st.st_dev ||
	                       expected->inode != (uint64_t)target.st.st_ino));
	if(!why.empty() || another)
	{
		error = (another ? NoLongerTheFileText(fName) : "cannot write " + fName + ": " + why);
		::close(target.Release());
		return false;
	}
	// Writes wait for the disk as usual from here on.
	ClearNonBlocking(target.fd);
	target.name = NameOfOpenFile(fName, target.fd, target.st);
	return true;
}

bool MakeFileAtName(const std::string &fName, SaveTarget &target, std::string &error, FileNowHolds &holds)
{
	// Its holder reads what it writes here.
	const int create = (kOpenFlags & ~O_WRONLY) | O_RDWR | O_CREAT;
	int fd = MadeAboveStandardStreams(::open(fName.c_str(), create | O_EXCL, CreateModeFor(target)), fName.c_str());
	if(0 <= fd)
	{
		StepDone("made", fName);
	}
	else if(EEXIST == errno)
	{
		// A link that leads to no file, or a file that came meanwhile, which is never written over.
		fd = MadeAtLinkEnd(target, fName, create);
	}
	if(fd < 0)
	{
		const int err = errno;
		// Nothing was made: the caller looks at what the name holds.
		holds = FileNowHolds::Old;
		error = (EEXIST == err ? NameTakenText(fName) : OpenRefusal(fName, err));
		return false;
	}
	target.fd = fd;
	target.created = true;
	std::string why = RefusalOfOpened(target.fd, true, target.st);
	if(why.empty() && nullptr != target.madeWithin)
	{
		std::string wider;
		const int err = WiderThanAsked(target.fd, CreateModeFor(target), *target.madeWithin, wider);
		why = (0 != err ? ErrnoText(err) : wider.empty() ? std::string() : TooWideText(true, wider));
	}
	if(why.empty())
	{
		why = FileMadeWithin(target, target.fd, target.lacks);
	}
	target.name = NameOfOpenFile(fName, target.fd, target.st);
	if(!why.empty())
	{
		// It goes again while the name still holds it.
		error = "cannot write " + fName + ": " + why;
		holds = RemoveMadeFile(target, fName);
		if(FileNowHolds::NoFile != holds)
		{
			error += "; " + FileNowHoldsText(holds);
		}
		// The made file that stays is the caller's to hand over.
		if(FileNowHolds::MadeLeft != holds)
		{
			::close(target.Release());
		}
		return false;
	}
	// Writes wait for the disk as usual from here on.
	ClearNonBlocking(target.fd);
	return true;
}

int WiderThanAsked(int fd, mode_t asked, const OldAccess &bound, std::string &wider)
{
	wider.clear();
	struct stat st;
	if(0 != ::fstat(fd, &st))
	{
		return errno;
	}
	const mode_t extra = st.st_mode & 0777 & ~asked;
	if(0 == extra)
	{
		return 0;
	}
	if(AdmitsMoreThan(fd, st, asked, bound))
	{
		char text[64];
		std::snprintf(text, sizeof(text), "made %04o where %04o was asked", (unsigned)(st.st_mode & 07777), (unsigned)asked);
		wider = text;
	}
	return 0;
}

std::string TooWideText(bool afresh, const std::string &wider)
{
	return (afresh ? "the file made afresh admits others than its deleted file did ("
	               : "its new copy admits others than the file does (") +
	       wider + "), so it gets none of its bytes";
}

mode_t CreateModeFor(const SaveTarget &target)
{
	// No other class gets a bit before the made file shows whose it is.
	return nullptr == target.madeWithin ? 0666 : kMadeFileOwner;
}

std::string FileMadeWithin(const SaveTarget &target, int fd, std::string &lacks)
{
	lacks.clear();
	const std::string why = (nullptr == target.madeWithin ? std::string() : FitMadeFile(fd, *target.madeWithin, lacks));
	return why.empty() ? why : "the file made afresh cannot be kept to what the held file gave (" + why + ")";
}

std::string SetIdBitsAfterBytes(const SaveTarget &target, int fd)
{
	return nullptr == target.madeWithin ? std::string() : GiveSetIdBitsBack(fd, *target.madeWithin);
}

FileNowHolds RemoveMadeFile(const SaveTarget &target, const std::string &fName)
{
	struct stat made, at;
	if(0 != ::fstat(target.fd, &made))
	{
		// Nothing tells whether the name still reaches it, nor whether it is empty: it stays.
		return FileNowHolds::MadeLeft;
	}
	auto isMade = [&made](const struct stat &st) { return st.st_dev == made.st_dev && st.st_ino == made.st_ino; };
	const bool ours = (0 == made.st_size && !target.name.empty() && 0 == ::lstat(target.name.c_str(), &at) && isMade(at));
	if(ours && 0 != ::unlink(target.name.c_str()))
	{
		return FileNowHolds::MadeLeft;
	}
	if(0 != ::stat(fName.c_str(), &at))
	{
		// A name that cannot be looked at still held the made file unless it was removed.
		return ENOENT == errno || ENOTDIR == errno || ours ? FileNowHolds::NoFile : FileNowHolds::MadeLeft;
	}
	return isMade(at) ? FileNowHolds::MadeLeft : FileNowHolds::Another;
}
} // namespace replace_file

std::string NoLongerTheFileText(const std::string &path)
{
	return path + " is no longer the file that was mounted (replaced since)";
}
