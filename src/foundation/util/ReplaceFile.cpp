// Writing a whole file back without ever leaving it cut short, split from its links or loosened.
#include "foundation/util/ReplaceFile.h"

#include "foundation/util/FileUtil.h"
#include "foundation/util/LittleEndian.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <utility>

namespace
{
constexpr const char *kAccessAcl = "system.posix_acl_access";
std::atomic<void (*)(const std::string &)> beforeRenameHook{nullptr};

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
   the descriptor's name is.  Either is taken only when it names that device and inode. */
bool NameOfOpenFile(const std::string &fName, int fd, const struct stat &st, std::string &name)
{
	auto isThatFile = [&st](const std::string &c) {
		struct stat at;
		return !c.empty() && 0 == ::lstat(c.c_str(), &at) && S_ISREG(at.st_mode) && at.st_dev == st.st_dev &&
		       at.st_ino == st.st_ino;
	};
	name = FollowLinks(fName);
	if(isThatFile(name))
	{
		return true;
	}
	char buf[4096];
	const std::string proc = "/proc/self/fd/" + std::to_string(fd);
	const ssize_t n = ::readlink(proc.c_str(), buf, sizeof(buf));
	name = (0 < n && (size_t)n < sizeof(buf) && '/' == buf[0] ? std::string(buf, (size_t)n) : std::string());
	if(isThatFile(name))
	{
		return true;
	}
	name.clear();
	return false;
}

/* Opens the name as this process's plain create-or-truncate open would reach it, but without
   truncating, so that every check of the system applies and an existing file is left as it is.
   The image route opens an existing file without creating, as its mount did.  `created`: this
   open made the file (nothing was at the name, or a link led to no file).  -1 with `error` when
   refused or not a regular file. */
int OpenAsPlainOpen(const std::string &fName, WriteRoute route, bool &created, std::string &error)
{
	created = false;
	// Without blocking: a FIFO waits for a reader for good.
	const int flags = O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
	int fd = -1;
	if(WriteRoute::MayWriteInPlace == route)
	{
		fd = ::open(fName.c_str(), flags);
	}
	if(fd < 0 && (WriteRoute::Strict == route || ENOENT == errno))
	{
		// A disk image made here may be written in place, and then its holder reads it too.
		const int create = (WriteRoute::Strict == route ? flags : (flags & ~O_WRONLY) | O_RDWR) | O_CREAT;
		fd = ::open(fName.c_str(), create | O_EXCL, 0666);
		created = (0 <= fd);
		if(fd < 0 && EEXIST == errno)
		{
			// A name is there: a file, or a link the open follows (perhaps to no file yet).
			struct stat st;
			const bool missing = (0 != ::stat(fName.c_str(), &st) && ENOENT == errno);
			fd = ::open(fName.c_str(), create, 0666);
			created = (0 <= fd && missing && 0 == ::fstat(fd, &st) && 0 == st.st_size);
		}
	}
	const int err = errno;
	struct stat st;
	if(fd < 0)
	{
		const bool special = (ENXIO == err && 0 == ::stat(fName.c_str(), &st) && !S_ISREG(st.st_mode));
		error = "cannot write " + fName + ": " + (special ? std::string("not a regular file") : ErrnoText(err));
		return -1;
	}
	const char *why = nullptr;
	if(0 != ::fstat(fd, &st) || !S_ISREG(st.st_mode))
	{
		why = "not a regular file";
	}
	else if(!created && 0 == (st.st_mode & 0222))
	{
		why = "the file is read-only";
	}
	if(nullptr != why)
	{
		::close(fd);
		error = "cannot write " + fName + ": " + why;
		return -1;
	}
	// Writes wait for the disk as usual from here on.
	(void)::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
	return fd;
}

// Writes all of the bytes at `at`, going on after a short write or a signal.
bool WriteAll(int fd, const unsigned char *data, size_t size, off_t at)
{
	size_t done = 0;
	while(done < size)
	{
		const ssize_t n = ::pwrite(fd, data + done, size - done, at + (off_t)done);
		if(n < 0 && EINTR == errno)
		{
			continue;
		}
		if(n <= 0)
		{
			if(0 == n)
			{
				errno = EIO;
			}
			return false;
		}
		done += (size_t)n;
	}
	return true;
}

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

// Errors of fallocate that say this file system cannot reserve blocks at all (some FUSE storage
// answers EINVAL), as against no room or a file too large.
bool ReservationUnsupported(int err)
{
	return EOPNOTSUPP == err || ENOSYS == err || EINVAL == err;
}

/* Makes sure the file has room for `size` bytes before any old byte is overwritten: the blocks are
   reserved (the holes of a sparse file too) where the file system can, and the part past the old
   end is written.  On failure the file is cut back to its old length, so it holds its old contents
   only. */
bool MakeRoom(int fd, off_t oldSize, const unsigned char *data, size_t size)
{
	int r = 0;
	if(0 < size)
	{
		do
		{
			r = ::fallocate(fd, 0, 0, (off_t)size);
		} while(0 != r && EINTR == errno);
	}
	const bool ok = (0 == r || ReservationUnsupported(errno)) &&
	                ((off_t)size <= oldSize || WriteAll(fd, data + oldSize, size - (size_t)oldSize, oldSize));
	if(!ok)
	{
		// A reservation or a write that stopped part-way may have made the file longer.
		const int err = errno;
		(void)::ftruncate(fd, oldSize);
		errno = err;
	}
	return ok;
}

/* Writes over the file open on `fd` where it is: given room for all of the new contents, only
   then overwritten from its start, and cut only when the new contents are shorter. */
bool WriteInPlace(int fd, const std::string &fName, const struct stat &old, const unsigned char *data, size_t size,
                  std::string &error)
{
	const bool ok = MakeRoom(fd, old.st_size, data, size) && WriteAll(fd, data, std::min(size, (size_t)old.st_size), 0) &&
	                ((off_t)size >= old.st_size || 0 == ::ftruncate(fd, (off_t)size)) && 0 == ::fsync(fd);
	if(!ok)
	{
		error = "cannot write " + fName + " in place: " + ErrnoText(errno);
	}
	return ok;
}

// Errors of the temporary-file route that say the folder or the volume cannot hold a faithful
// copy, while the file itself may still be written.
bool CopyCannotBeMade(int err)
{
	return EACCES == err || EPERM == err || ENOSPC == err || EDQUOT == err || ENAMETOOLONG == err;
}

// One extended attribute's value; false (errno set) when it cannot be read.
bool GetAttribute(int fd, const char *name, std::string &value)
{
	for(int tries = 0; tries < 8; ++tries)
	{
		const ssize_t n = ::fgetxattr(fd, name, nullptr, 0);
		if(n < 0)
		{
			return false;
		}
		value.resize((size_t)n);
		const ssize_t got = ::fgetxattr(fd, name, value.data(), value.size());
		if(0 <= got)
		{
			value.resize((size_t)got);
			return true;
		}
		if(ERANGE != errno)
		{
			return false;
		}
	}
	return false; // it kept growing meanwhile
}

// The names of the file's extended attributes that this process may see; none where the file
// system keeps none.
std::vector<std::string> AttributeNames(int fd)
{
	std::vector<char> list;
	for(int tries = 0; tries < 8; ++tries)
	{
		const ssize_t n = ::flistxattr(fd, nullptr, 0);
		if(n <= 0)
		{
			break;
		}
		list.resize((size_t)n);
		const ssize_t got = ::flistxattr(fd, list.data(), list.size());
		if(0 <= got)
		{
			list.resize((size_t)got);
			break;
		}
		list.clear();
		if(ERANGE != errno)
		{
			break;
		}
	}
	std::vector<std::string> names;
	for(size_t at = 0; at < list.size();)
	{
		const size_t end = std::find(list.begin() + (std::ptrdiff_t)at, list.end(), '\0') - list.begin();
		if(end > at)
		{
			names.emplace_back(list.data() + at, end - at);
		}
		at = end + 1;
	}
	return names;
}

// The entries of an access list as the kernel keeps it: a 4-byte header, then 8 bytes each
// (16-bit tag, 16-bit permissions, 32-bit id), little-endian.
constexpr size_t kAclHeader = 4, kAclEntry = 8;
constexpr uint32_t kAclUserObj = 0x01, kAclGroupObj = 0x04, kAclMask = 0x10;

// What the list gives the file's owning group (its entry within the mask), as mode bits 0..7.
mode_t AclGroupPermissions(const std::string &acl)
{
	uint32_t group = 0, mask = 7;
	const auto *p = reinterpret_cast<const unsigned char *>(acl.data());
	for(size_t at = kAclHeader; at + kAclEntry <= acl.size(); at += kAclEntry)
	{
		const uint32_t tag = LoadLE16(p + at), perm = LoadLE16(p + at + 2) & 7;
		group = (kAclGroupObj == tag ? perm : group);
		mask = (kAclMask == tag ? perm : mask);
	}
	return (mode_t)(group & mask);
}

// The same entries, granting nothing to anyone but the owner, who keeps `ownerBits`: proves the
// file system takes this list for the copy without opening the copy to anyone early.
std::string PrivateAcl(const std::string &acl, mode_t ownerBits)
{
	std::string out = acl;
	auto *p = reinterpret_cast<unsigned char *>(out.data());
	for(size_t at = kAclHeader; at + kAclEntry <= out.size(); at += kAclEntry)
	{
		StoreLE16(p + at + 2, kAclUserObj == LoadLE16(p + at) ? (uint32_t)ownerBits : 0);
	}
	return out;
}

// What a saved copy lost of the file it replaced: its owner, its group, its set-id bits.
std::string OwnerNotKept(const struct stat &old, int fd)
{
	struct stat now = old;
	(void)::fstat(fd, &now);
	std::string lost;
	auto add = [&lost](const std::string &text) { lost += (lost.empty() ? "" : ", ") + text; };
	if(now.st_uid != old.st_uid)
	{
		add("its owner is now user " + std::to_string(now.st_uid) + " (was " + std::to_string(old.st_uid) + ")");
	}
	if(now.st_gid != old.st_gid)
	{
		add("its group is now " + std::to_string(now.st_gid) + " (was " + std::to_string(old.st_gid) + ")");
	}
	if(0 != (old.st_mode & (S_ISUID | S_ISGID)))
	{
		add("its set-user-ID and set-group-ID bits are dropped");
	}
	return "its old owner and group could not both be kept" + (lost.empty() ? "" : ": " + lost);
}

enum class Replaced
{
	Done,
	Failed,
	// No faithful copy could be made; nothing was renamed.
	InPlaceInstead,
};

/* The first route: a private temporary copy beside `name` (the file open on `fd`, described by
   `old`), given everything the old file has, then renamed over it. */
Replaced ReplaceByCopy(const std::string &fName, const std::string &name, int fd, const struct stat &old,
                       const unsigned char *data, size_t size, WriteRoute route, int *keptFd, std::string &error,
                       std::string &warning)
{
	const bool mayFallBack = (WriteRoute::MayWriteInPlace == route);
	std::string temp;
	int tfd = -1;
	for(int attempt = 0; attempt < 100 && tfd < 0; ++attempt)
	{
		temp = TemporaryName(name);
		// Readable by this process's user alone while it is written and set up.
		tfd = ::open(temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
		if(tfd < 0 && EEXIST != errno)
		{
			break;
		}
	}
	if(tfd < 0)
	{
		const int err = errno;
		if(mayFallBack && CopyCannotBeMade(err))
		{
			return Replaced::InPlaceInstead;
		}
		error = "cannot make a temporary file beside " + name + ": " + ErrnoText(err);
		return Replaced::Failed;
	}
	// The folder's default access list gave the copy entries the old file may not have.
	(void)::fremovexattr(tfd, kAccessAcl);

	std::vector<std::string> lost;
	bool ok = WriteAll(tfd, data, size, 0);
	int err = errno;
	bool ownerLost = false;
	if(ok)
	{
		struct stat mine;
		if(0 == ::fstat(tfd, &mine) && mine.st_uid != old.st_uid)
		{
			// Its next owner must not open it by the temporary name before it is complete.
			(void)::fchmod(tfd, 0);
		}
		// The owner before the attributes: a change of owner drops some (file capabilities).
		ownerLost = (0 != ::fchown(tfd, old.st_uid, old.st_gid));
		if(ownerLost)
		{
			// Still ours: we need to write its attributes.
			(void)::fchmod(tfd, 0600);
			if(mayFallBack)
			{
				// A disk image that cannot have the old owner and group would be taken from its owner.
				ok = false;
				err = EPERM;
			}
			else
			{
				// A complete copy is still a good save of a state file or cmos.dat: it keeps the group
				// where it can.
				(void)::fchown(tfd, (uid_t)-1, old.st_gid);
				lost.push_back(OwnerNotKept(old, tfd));
			}
		}
	}
	std::string acl;
	bool aclKept = true;
	std::vector<std::string> attributesLost;
	if(ok)
	{
		for(const auto &attr : AttributeNames(fd))
		{
			std::string value, there;
			if(kAccessAcl == attr)
			{
				if(!GetAttribute(fd, kAccessAcl, acl))
				{
					acl.clear();
					aclKept = (ENODATA == errno);
				}
				continue;
			}
			if(!GetAttribute(fd, attr.c_str(), value))
			{
				if(ENODATA != errno) // removed meanwhile: nothing to keep
				{
					attributesLost.push_back(attr);
				}
				continue;
			}
			const bool kept = (GetAttribute(tfd, attr.c_str(), there) && there == value) ||
			                  0 == ::fsetxattr(tfd, attr.c_str(), value.data(), value.size(), 0);
			if(!kept)
			{
				attributesLost.push_back(attr);
			}
		}
		if(aclKept && !acl.empty())
		{
			// Whether the copy takes this list at all, before the rename; the real one follows it.
			struct stat mine;
			aclKept = (0 == ::fstat(tfd, &mine));
			const std::string hidden = PrivateAcl(acl, (mine.st_mode >> 6) & 7);
			aclKept = aclKept && 0 == ::fsetxattr(tfd, kAccessAcl, hidden.data(), hidden.size(), 0);
		}
		if(mayFallBack && (!attributesLost.empty() || !aclKept))
		{
			ok = false;
			err = EPERM;
		}
	}
	ok = ok && 0 == ::fsync(tfd);
	err = (ok ? 0 : (0 != err ? err : errno));
	if(ok && nullptr != keptFd)
	{
		// The lock goes with the new file: taken before the rename, nobody else can get it first.
		(void)LockFileForWriting(tfd);
	}
	if(ok)
	{
		if(auto hook = beforeRenameHook.load())
		{
			hook(temp);
		}
		if(0 != ::rename(temp.c_str(), name.c_str()))
		{
			ok = false;
			err = errno;
		}
	}
	if(!ok)
	{
		::close(tfd);
		::unlink(temp.c_str());
		if(mayFallBack && (ownerLost || CopyCannotBeMade(err)))
		{
			return Replaced::InPlaceInstead;
		}
		error = "cannot write " + fName + ": " + ErrnoText(err);
		return Replaced::Failed;
	}

	// Renamed: now it may have the old list and mode.
	if(aclKept && !acl.empty())
	{
		aclKept = (0 == ::fsetxattr(tfd, kAccessAcl, acl.data(), acl.size(), 0));
	}
	if(!aclKept)
	{
		(void)::fremovexattr(tfd, kAccessAcl);
		lost.push_back("its access list could not be kept: its group keeps only what the list gave the group");
	}
	mode_t mode = old.st_mode & 07777;
	if(ownerLost)
	{
		// No set-id bits that would now act for another owner.
		mode &= ~(mode_t)(S_ISUID | S_ISGID);
	}
	if(!aclKept)
	{
		// The mode's group bits held the list's mask, which named users and groups shared.
		mode = (mode & ~(mode_t)070) | (AclGroupPermissions(acl) << 3);
	}
	if(0 != ::fchmod(tfd, mode))
	{
		lost.push_back("its mode could not be set back (" + ErrnoText(errno) + ")");
	}
	if(!attributesLost.empty())
	{
		std::string names;
		for(const auto &a : attributesLost)
		{
			names += (names.empty() ? "" : ", ") + a;
		}
		lost.push_back("its extended attributes " + names + " could not be kept");
	}
	for(const auto &l : lost)
	{
		warning += (warning.empty() ? name + " was saved, but " : "; ") + l;
	}
	if(nullptr != keptFd)
	{
		*keptFd = tfd;
	}
	else
	{
		// Every byte reached the disk with the fsync above.
		::close(tfd);
	}
	// The rename itself reaches the disk with the folder.
	const int dirFd = ::open(FolderOf(name).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
	if(0 <= dirFd)
	{
		(void)::fsync(dirFd);
		::close(dirFd);
	}
	return Replaced::Done;
}

// Removes the empty file a failed save made, while the name still holds that very file.
void RemoveMadeFile(int fd, const std::string &name)
{
	struct stat st, at;
	if(!name.empty() && 0 == ::fstat(fd, &st) && 0 == st.st_size && 0 == ::lstat(name.c_str(), &at) &&
	   at.st_dev == st.st_dev && at.st_ino == st.st_ino)
	{
		::unlink(name.c_str());
	}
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
                         WriteRoute route, int *keptFd, std::string *warning)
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
	bool created = false;
	const int fd = OpenAsPlainOpen(fName, route, created, error);
	if(fd < 0)
	{
		return false;
	}
	struct stat old;
	std::string name;
	bool ok = (0 == ::fstat(fd, &old));
	const bool named = ok && NameOfOpenFile(fName, fd, old, name);
	Replaced how = Replaced::InPlaceInstead;
	std::string saved;
	if(!ok)
	{
		error = "cannot write " + fName + ": " + ErrnoText(errno);
		how = Replaced::Failed;
	}
	else if(1 < old.st_nlink && !created)
	{
		// A rename would split the file from its other names.
	}
	else if(named)
	{
		how = ReplaceByCopy(fName, name, fd, old, data, size, route, keptFd, error, saved);
	}
	else if(WriteRoute::Strict == route)
	{
		error = "cannot write " + fName + ": the file it reaches cannot be named again to be replaced safely";
		how = Replaced::Failed;
	}
	ok = (Replaced::Done == how);
	// A disk image this call made and writes in place is the new file its holder takes, locked
	// before its first byte as a renamed copy is.
	const bool keepMade = (created && WriteRoute::MayWriteInPlace == route && nullptr != keptFd &&
	                       Replaced::InPlaceInstead == how);
	if(keepMade)
	{
		(void)LockFileForWriting(fd);
	}
	if(Replaced::InPlaceInstead == how)
	{
		ok = WriteInPlace(fd, fName, old, data, size, error);
	}
	if(!ok && created)
	{
		if(Replaced::InPlaceInstead == how)
		{
			// Our own half-write into the file we made: it goes, as nothing was there before.
			(void)::ftruncate(fd, 0);
		}
		RemoveMadeFile(fd, name);
	}
	if(ok && keepMade)
	{
		*keptFd = fd;
	}
	else
	{
		::close(fd);
	}
	if(ok && nullptr != warning)
	{
		*warning = saved;
	}
	return ok;
}

bool ReplaceFileContents(const std::string &fName, const std::vector<unsigned char> &bytes, std::string &error,
                         WriteRoute route, int *keptFd, std::string *warning)
{
	return ReplaceFileContents(fName, bytes.data(), bytes.size(), error, route, keptFd, warning);
}
