// Writing a whole file back without ever leaving it cut short, split from its links or loosened:
// the temporary copy and the sequence of steps (ReplaceFileSteps.h names the files of the rest).
#include "foundation/util/ReplaceFile.h"

#include "foundation/util/DescriptorFloor.h"
#include "foundation/util/FileUtil.h"
#include "foundation/util/ReplaceFileSteps.h"
#include "foundation/util/VolumeFacts.h"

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
std::atomic<void (*)(const char *, const std::string &)> stepHook{nullptr};
std::atomic<void (*)(int, const char *, mode_t, const std::string &)> rightsHook{nullptr};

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

// How the copy's rename ended.  Its outcomes that are no system error have their own values.
enum class Renamed
{
	Done,
	Refused, // the system refused it: `err`
	// The rename found another file at the target's name, and left it there.
	AnotherFileThere,
	// Another file took the name, and the exchange that would give it back failed, so it lies
	// under the temporary name.  Nothing may then go in place: the checked file has no name.
	AnotherFileSetAside,
	// The file exchanged out could not be looked at (`err`): it was given its name back.
	OutUnchecked,
	// ...and could not be given its name back either: it lies under the temporary name.
	OutUncheckedSetAside,
};

struct RenameResult
{
	Renamed how = Renamed::Done;
	int err = 0;
	int leftover = 0; // Done, but the old file exchanged out could not be removed: the system's error
};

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
	// Made exclusively, with `mode` as asked of the create (the umask and the folder's default
	// access list apply).  0, or the error of the create.
	int Create(const std::string &target, mode_t mode)
	{
		for(int attempt = 0; attempt < 100; ++attempt)
		{
			const std::string candidate = TemporaryName(target);
			fd = MadeAboveStandardStreams(
			    ::open(candidate.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode), candidate.c_str());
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
	const std::string &Name(void) const { return name; }
	/* Takes the target's name, as long as it still holds `checked` (the file opened as the target),
	   or, without `checked` (the name was free), while it holds nothing. */
	RenameResult TakeName(const std::string &target, [[maybe_unused]] const struct stat *checked)
	{
		if(auto hook = beforeRenameHook.load())
		{
			hook(name);
		}
#if REPLACE_FILE_EXCHANGES
		if(nullptr == checked)
		{
			return TakeFreeName(target);
		}
		if(0 == ::renameat2(AT_FDCWD, name.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE))
		{
			return KeepExchange(target, *checked);
		}
		if(ENOENT == errno)
		{
			// The checked file was deleted meanwhile; one still there was no reason to refuse.
			const RenameResult r = TakeFreeName(target);
			struct stat there;
			const bool checkedThere = (Renamed::AnotherFileThere == r.how && 0 == ::lstat(target.c_str(), &there) &&
			                           there.st_dev == checked->st_dev && there.st_ino == checked->st_ino);
			return checkedThere ? RenameResult{Renamed::Refused, ENOENT} : r;
		}
		// The volume cannot exchange (vfat, NFS, most FUSE volumes): only a plain rename is left.
		if(EINVAL != errno && ENOSYS != errno && EOPNOTSUPP != errno)
		{
			return {Renamed::Refused, errno};
		}
#endif
		return TakeByPlainRename(target);
	}
	/* Removes the copy that did not take the name.  What is left, as a clause of a failure text:
	   "" when nothing. */
	std::string Discard(void)
	{
		if(0 <= fd)
		{
			::close(fd);
			fd = -1;
		}
		if(taken || name.empty() || 0 == ::unlink(name.c_str()) || ENOENT == errno)
		{
			name.clear();
			return std::string();
		}
		const std::string left = "its new copy could not be removed (" + ErrnoText(errno) + "): it lies at " + name;
		name.clear();
		return left;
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

	RenameResult TakeByPlainRename(const std::string &target)
	{
		if(0 != ::rename(name.c_str(), target.c_str()))
		{
			return {Renamed::Refused, errno};
		}
		taken = true;
		return {};
	}

#if REPLACE_FILE_EXCHANGES
	// The name is taken only while it stays free; where the volume cannot tell, by a plain rename.
	RenameResult TakeFreeName(const std::string &target)
	{
		if(0 == ::renameat2(AT_FDCWD, name.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE))
		{
			taken = true;
			return {};
		}
		if(EEXIST == errno)
		{
			return {Renamed::AnotherFileThere};
		}
		if(EINVAL != errno && ENOSYS != errno && EOPNOTSUPP != errno)
		{
			return {Renamed::Refused, errno};
		}
		return TakeByPlainRename(target);
	}

	/* The exchanged-out file now lies under the temporary name: removed when it is the checked
	   file, else another program's, given its name back; one that cannot be looked at is given
	   its name back too, as nothing says it is ours to remove. */
	RenameResult KeepExchange(const std::string &target, const struct stat &checked)
	{
		struct stat out;
		const int looked = (0 == ::lstat(name.c_str(), &out) ? 0 : errno);
		if(0 == looked && out.st_dev == checked.st_dev && out.st_ino == checked.st_ino)
		{
			taken = true;
			return {Renamed::Done, 0, 0 == ::unlink(name.c_str()) ? 0 : errno};
		}
		if(0 != ::renameat2(AT_FDCWD, name.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE))
		{
			// Whatever now lies under the temporary name is not ours to remove.
			taken = true;
			return {0 == looked ? Renamed::AnotherFileSetAside : Renamed::OutUncheckedSetAside, looked};
		}
		return {0 == looked ? Renamed::AnotherFileThere : Renamed::OutUnchecked, looked};
	}
#endif
};

enum class Replaced
{
	Done,
	Failed,
	// No faithful copy could be made; nothing was renamed.
	InPlaceInstead,
};

// The steps of the copy whose failure may say that no faithful copy can be made here.
enum class CopyStep
{
	Create,
	Write,
	Flush,
	Rename,
};

/* Whether a failure of the copy at `step` says that the folder or the volume cannot hold a
   faithful copy while the file itself may still be written: a folder that takes no new file,
   another user's file in a sticky folder, no room for a second copy, a temporary name too long.
   Where the system cannot say whether the name is a mount point of its own, its folder on a
   read-only volume (though the file opened for writing) or a rename refused as busy say so.  Any
   other error (an I/O error, a file too large) is no reason to touch the only good copy. */
bool SendsInPlace(CopyStep step, int err, MountRoot mountRoot)
{
	const bool mountUnknown = (MountRoot::Unknown == mountRoot);
	switch(step)
	{
	case CopyStep::Create:
		return EACCES == err || EPERM == err || ENOSPC == err || EDQUOT == err || ENAMETOOLONG == err ||
		       (mountUnknown && EROFS == err);
	case CopyStep::Write:
	case CopyStep::Flush: return ENOSPC == err || EDQUOT == err;
	case CopyStep::Rename: return EACCES == err || EPERM == err || (mountUnknown && EBUSY == err);
	}
	return false;
}

// Why a rename that did not end in the name taken failed, after "cannot write NAME: ".
std::string RenameFailureText(const RenameResult &r, const std::string &temporary)
{
	switch(r.how)
	{
	case Renamed::AnotherFileThere: return "another file took its name while it was saved";
	case Renamed::AnotherFileSetAside:
		return "another file took its name while it was saved, and could not be given it back: it lies at " + temporary;
	case Renamed::OutUnchecked:
		return "the file its new copy took the name from could not be looked at (" + ErrnoText(r.err) +
		       "), so it was given its name back";
	case Renamed::OutUncheckedSetAside:
		return "the file its new copy took the name from could not be looked at (" + ErrnoText(r.err) +
		       ") nor given its name back: it lies at " + temporary;
	case Renamed::Done:
	case Renamed::Refused: break;
	}
	return "its new copy cannot take its name: " + ErrnoText(r.err);
}

const char *StepText(CopyStep step)
{
	switch(step)
	{
	case CopyStep::Create: return "cannot make its new copy beside it: ";
	case CopyStep::Write: return "";
	case CopyStep::Flush: return "cannot flush its new copy: ";
	case CopyStep::Rename: return "its new copy cannot take its name: ";
	}
	return "";
}

// The rename reaches the disk with its folder.
void FlushFolderOf(const std::string &name)
{
	const int dirFd = AboveStandardStreams(::open(FolderOf(name).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
	if(0 <= dirFd)
	{
		(void)::fsync(dirFd);
		::close(dirFd);
	}
}

/* Gives the copy on `fd` the old file's owner and group, attributes, then its access list and mode
   in one step that never admits anyone more in between: the owner first, since a change of owner
   drops some attributes (file capabilities), and until then the copy is ours alone; from then on
   it admits only those the old file admits.  On the image route it stops at the first thing the
   copy cannot take, which sends the bytes in place. */
NotGiven GiveAccess(int fd, const std::string &temporary, const OldAccess &old, bool image)
{
	NotGiven notGiven;
	GiveOwner(fd, old, !image, notGiven);
	StepDone("owner", temporary);
	if(image && notGiven.Any())
	{
		return notGiven;
	}
	GiveAttributes(fd, old, notGiven);
	StepDone("attributes", temporary);
	if(image && notGiven.Any())
	{
		return notGiven;
	}
	notGiven.acl = (0 != old.aclError);
	GiveRights(fd, CopyRights(fd, old, notGiven), notGiven);
	StepDone("rights", temporary);
	ReadBackGiven(fd, old, notGiven);
	return notGiven;
}

/* Where a copy that admits others than the file it replaces goes: an existing image in place,
   anything else nowhere, with that reason. */
Replaced CopyTooWide(const std::string &fName, const SaveTarget &target, bool image, const std::string &wider,
                     std::string &error)
{
	if(image && !target.nameFree)
	{
		return Replaced::InPlaceInstead;
	}
	error = "cannot write " + fName + ": " + TooWideText(target.nameFree, wider);
	return Replaced::Failed;
}

/* The first route: a temporary copy beside the target, given everything the old file has, then
   flushed and renamed over it.  A copy for a free name gets exactly what its plain create gives
   (a held image's, what FileMadeWithin gives it), and takes the name only while it stays free.
   A copy that admits anyone the old file (a held image's, its deleted file) does not as its
   create returns gets no byte. */
Replaced CopyAndRename(const std::string &fName, const SaveTarget &target, MountRoot mountRoot,
                       const unsigned char *data, size_t size, WriteRoute route, int *keptFd, TemporaryCopy &copy,
                       std::string &error, std::string &warning)
{
	const bool image = (WriteRoute::MayWriteInPlace == route);
	auto failed = [&](CopyStep step, int err) {
		const bool noRoomInPlace = image && !target.nameFree && NoRoomForAnOverwriteEither(target.fd, err);
		if(image && SendsInPlace(step, err, mountRoot) && !noRoomInPlace)
		{
			return Replaced::InPlaceInstead;
		}
		// Where the name was free, the copy's create is the file's own.
		const bool ownCreate = (target.nameFree && CopyStep::Create == step);
		error = "cannot write " + fName + ": " + (ownCreate ? "" : StepText(step)) + ErrnoText(err);
		if(noRoomInPlace)
		{
			error += "; an overwrite where it is would need as much new room on this volume, so it is not written in place: " +
			         FileNowHoldsText(FileNowHolds::Old);
		}
		return Replaced::Failed;
	};
	OldAccess old;
	if(!target.nameFree)
	{
		old = CaptureAccess(target.fd, target.st);
	}
	const mode_t asked = (target.nameFree ? CreateModeFor(target) : 0600);
	if(const int err = copy.Create(target.name, asked))
	{
		return failed(CopyStep::Create, err);
	}
	StepDone("made", copy.Name());
	const OldAccess *bound = (target.nameFree ? target.madeWithin : &old);
	std::string wider;
	if(const int err = (nullptr == bound ? 0 : WiderThanAsked(copy.Fd(), asked, *bound, wider)))
	{
		error = "cannot write " + fName + ": " + ErrnoText(err);
		return Replaced::Failed;
	}
	if(!wider.empty())
	{
		return CopyTooWide(fName, target, image, wider, error);
	}
	std::string lacks;
	if(target.nameFree)
	{
		if(const std::string why = FileMadeWithin(target, copy.Fd(), lacks); !why.empty())
		{
			error = "cannot write " + fName + ": " + why;
			return Replaced::Failed;
		}
	}
	StepDone("created", copy.Name());
	if(!WriteAll(copy.Fd(), data, size, 0))
	{
		return failed(CopyStep::Write, errno);
	}
	const std::string setIdLacks = SetIdBitsAfterBytes(target, copy.Fd());
	StepDone("written", copy.Name());
	NotGiven notGiven;
	if(!target.nameFree)
	{
		notGiven = GiveAccess(copy.Fd(), copy.Name(), old, image);
		if(image && notGiven.Any())
		{
			return Replaced::InPlaceInstead;
		}
	}
	if(0 != ::fsync(copy.Fd()))
	{
		return failed(CopyStep::Flush, errno);
	}
	StepDone("flushed", copy.Name());
	if(nullptr != keptFd)
	{
		// The lock goes with the new file: taken before the rename, nobody else can get it first.
		(void)LockFileForWriting(copy.Fd());
	}
	const RenameResult renamed = copy.TakeName(target.name, target.nameFree ? nullptr : &target.st);
	if(Renamed::Refused == renamed.how)
	{
		return failed(CopyStep::Rename, renamed.err);
	}
	if(Renamed::Done != renamed.how)
	{
		error = "cannot write " + fName + ": " + RenameFailureText(renamed, copy.Name());
		return Replaced::Failed;
	}
	StepDone("renamed", target.name);
	std::vector<std::string> lost = LossTexts(old, copy.Fd(), notGiven);
	for(const std::string &made : {lacks, setIdLacks})
	{
		if(!made.empty())
		{
			lost.push_back(made);
		}
	}
	if(0 != renamed.leftover)
	{
		lost.push_back("its old file could not be removed (" + ErrnoText(renamed.leftover) + "): it lies whole at " +
		               copy.Name());
	}
	for(const auto &l : lost)
	{
		warning += (warning.empty() ? fName + " was saved, but " : "; ") + l;
	}
	if(nullptr != keptFd)
	{
		*keptFd = copy.Release();
	}
	// Every byte and right reached the disk with the fsync above; the rename reaches it with
	// the folder.
	FlushFolderOf(target.name);
	return Replaced::Done;
}

/* The copy route, and the copy removed again where it did not take the name: `copyLeft` names
   one that could not be removed ("" when none is left). */
Replaced ReplaceByCopy(const std::string &fName, const SaveTarget &target, MountRoot mountRoot,
                       const unsigned char *data, size_t size, WriteRoute route, int *keptFd, std::string &error,
                       std::string &warning, std::string &copyLeft)
{
	TemporaryCopy copy;
	const Replaced how = CopyAndRename(fName, target, mountRoot, data, size, route, keptFd, copy, error, warning);
	if(Replaced::Done != how)
	{
		copyLeft = copy.Discard();
	}
	return how;
}

/* The route a save takes: a file with other hard links is written where it is (a rename would
   split it from them), as is, on the image route, a file whose own name cannot be found again or
   that is a mount point of its own (a file bind-mounted over another: no rename can replace it,
   and no copy is written first); a state file then fails.  Everything else goes by a copy, a free
   name's too. */
Replaced Replace(const std::string &fName, const SaveTarget &target, const unsigned char *data, size_t size,
                 WriteRoute route, int *keptFd, std::string &error, std::string &warning, std::string &copyLeft)
{
	const bool image = (WriteRoute::MayWriteInPlace == route);
	if(target.nameFree)
	{
		return ReplaceByCopy(fName, target, MountRoot::No, data, size, route, keptFd, error, warning, copyLeft);
	}
	if(1 < target.st.st_nlink)
	{
		return Replaced::InPlaceInstead;
	}
	const MountRoot mountRoot = IsMountRoot(target.fd);
	if(MountRoot::Yes == mountRoot)
	{
		if(image)
		{
			return Replaced::InPlaceInstead;
		}
		error = "cannot write " + fName + ": it is a mount point of its own, which cannot be replaced: " + ErrnoText(EBUSY);
		return Replaced::Failed;
	}
	if(!target.name.empty())
	{
		return ReplaceByCopy(fName, target, mountRoot, data, size, route, keptFd, error, warning, copyLeft);
	}
	if(image)
	{
		return Replaced::InPlaceInstead;
	}
	error = "cannot write " + fName + ": the file it reaches cannot be named again to be replaced safely";
	return Replaced::Failed;
}

/* A file this failed save made goes again, as nothing was there before: our own write in place
   into it is cut first (`written`: what that write left).  What the name then holds; `left` is
   set when that is still the made file. */
FileNowHolds UndoMadeFile(const std::string &fName, const SaveTarget &target, FileNowHolds written, bool &left)
{
	const bool cut = (FileNowHolds::Old == written || 0 == ::ftruncate(target.fd, 0));
	const FileNowHolds there = RemoveMadeFile(target, fName);
	left = (FileNowHolds::MadeLeft == there);
	return left && !cut ? written : there;
}

// A disk image's file this call made, still at the name, goes to the caller, locked before it is
// written (or at once where the save failed): its holder's next save takes it as its own.
void HandOverMadeFile(SaveTarget &target, WriteRoute route, int *keptFd)
{
	if(WriteRoute::MayWriteInPlace == route && nullptr != keptFd)
	{
		(void)LockFileForWriting(target.fd);
		*keptFd = target.Release();
	}
}
} // namespace

void SetReplaceFileBeforeRenameHook(void (*hook)(const std::string &temporary))
{
	beforeRenameHook = hook;
}

void SetReplaceFileStepHook(void (*hook)(const char *step, const std::string &temporary))
{
	stepHook = hook;
}

void replace_file::StepDone(const char *step, const std::string &file)
{
	if(auto hook = stepHook.load())
	{
		hook(step, file);
	}
}

void SetReplaceFileRightsHook(void (*hook)(int fd, const char *change, mode_t mode, const std::string &list))
{
	rightsHook = hook;
}

void replace_file::RightsChanged(int fd, const char *change, mode_t mode, const std::string &list)
{
	if(auto hook = rightsHook.load())
	{
		hook(fd, change, mode, list);
	}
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
                         WriteRoute route, int *keptFd, std::string *warning, const ExpectedFile *expected,
                         FileNowHolds *holds)
{
	error.clear();
	FileNowHolds left = FileNowHolds::Old;
	if(nullptr != holds)
	{
		*holds = left;
	}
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
	OldAccess held;
	if(nullptr != expected && expected->missing && 0 <= expected->heldFd)
	{
		struct stat st;
		if(0 != ::fstat(expected->heldFd, &st))
		{
			error = "cannot write " + fName + ": " + ErrnoText(errno);
			return false;
		}
		held = CaptureAccess(expected->heldFd, st);
		target.madeWithin = &held;
	}
	if(!OpenSaveTarget(fName, expected, target, error))
	{
		return false;
	}
	std::string saved, copyLeft;
	const Replaced how = Replace(fName, target, data, size, route, keptFd, error, saved, copyLeft);
	bool ok = (Replaced::Done == how);
	if(Replaced::InPlaceInstead == how && target.nameFree && !MakeFileAtName(fName, target, error, left))
	{
		if(FileNowHolds::MadeLeft == left)
		{
			HandOverMadeFile(target, route, keptFd);
		}
		if(nullptr != holds)
		{
			*holds = left;
		}
		error += (copyLeft.empty() ? "" : "; " + copyLeft);
		return false;
	}
	// A disk image this call made and writes in place is the new file its holder takes, locked
	// before its first byte as a renamed copy is.
	const bool keepMade = (target.created && WriteRoute::MayWriteInPlace == route && nullptr != keptFd &&
	                       Replaced::InPlaceInstead == how);
	if(keepMade)
	{
		(void)LockFileForWriting(target.fd);
	}
	// A failed copy leaves the name as it was, free where it was free.
	left = (ok ? FileNowHolds::New : FileNowHolds::Old);
	std::string setIdLacks;
	if(Replaced::InPlaceInstead == how)
	{
		ok = WriteInPlace(target.fd, fName, target.st, data, size, error, left,
		                  [&]() { setIdLacks = SetIdBitsAfterBytes(target, target.fd); });
	}
	bool madeLeft = false;
	if(!ok && target.created)
	{
		left = UndoMadeFile(fName, target, left, madeLeft);
	}
	if(!ok && (Replaced::InPlaceInstead == how || (target.created && FileNowHolds::NoFile != left)))
	{
		error += "; " + FileNowHoldsText(left);
	}
	if(nullptr != holds)
	{
		*holds = left;
	}
	if(ok ? keepMade : madeLeft)
	{
		HandOverMadeFile(target, route, keptFd);
	}
	for(const std::string &made : {target.lacks, setIdLacks})
	{
		if(ok && Replaced::InPlaceInstead == how && !made.empty())
		{
			// The file made at the name holds the bytes, with no more than it could be given.
			saved += (saved.empty() ? fName + " was saved, but " : "; ") + made;
		}
	}
	if(!copyLeft.empty())
	{
		std::string &told = (ok ? saved : error);
		told += (told.empty() ? fName + " was saved, but " : "; ") + copyLeft;
	}
	if(ok && nullptr != warning)
	{
		*warning = saved;
	}
	return ok;
}

bool ReplaceFileContents(const std::string &fName, const std::vector<unsigned char> &bytes, std::string &error,
                         WriteRoute route, int *keptFd, std::string *warning, const ExpectedFile *expected,
                         FileNowHolds *holds)
{
	return ReplaceFileContents(fName, bytes.data(), bytes.size(), error, route, keptFd, warning, expected, holds);
}
