// Writing a whole file back without ever leaving it cut short, split from its links or loosened.
#include "foundation/util/ReplaceFile.h"

#include "foundation/util/FileUtil.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

namespace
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

} // namespace

bool FollowLinks(const std::string &name, std::string &target, std::string &error)
{
	target = name;
	for(int depth = 0; depth < 40; ++depth)
	{
		struct stat st;
		if(0 != ::lstat(target.c_str(), &st) || !S_ISLNK(st.st_mode))
		{
			return true;
		}
		std::vector<char> buf((size_t)(st.st_size > 0 ? st.st_size : 255) + 1);
		const ssize_t n = ::readlink(target.c_str(), buf.data(), buf.size());
		if(n < 0 || (size_t)n >= buf.size())
		{
			error = target + ": the symbolic link cannot be read";
			return false;
		}
		const std::string link(buf.data(), (size_t)n);
		target = ('/' == link[0] ? link : FolderOf(target) + "/" + link);
	}
	error = name + ": too many levels of symbolic links";
	return false;
}

namespace
{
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

/* Writes over the file where it is: opened without blocking, checked to be the very file `old`
   describes, given room for all of the new contents, only then overwritten from its start, and
   cut only when the new contents are shorter. */
bool WriteInPlace(const std::string &target, const struct stat &old, const unsigned char *data, size_t size,
                  std::string &error)
{
	int err = 0;
	const int fd = OpenRegularFile(target, O_WRONLY, err);
	struct stat st;
	if(fd < 0 || 0 != ::fstat(fd, &st) || st.st_dev != old.st_dev || st.st_ino != old.st_ino)
	{
		error = "cannot write " + target + " in place: " + (fd < 0 ? ErrnoText(err) : "the file was replaced");
		if(0 <= fd)
		{
			::close(fd);
		}
		return false;
	}
	bool ok = MakeRoom(fd, st.st_size, data, size) && WriteAll(fd, data, std::min(size, (size_t)st.st_size), 0) &&
	          ((off_t)size >= st.st_size || 0 == ::ftruncate(fd, (off_t)size)) && 0 == ::fsync(fd);
	err = errno;
	ok = (0 == ::close(fd)) && ok;
	if(!ok)
	{
		error = "cannot write " + target + " in place: " + ErrnoText(0 != err ? err : errno);
	}
	return ok;
}

// What a saved copy lost of the file it replaced: its owner, its group, its set-id bits.
std::string OwnerNotKept(const std::string &target, const struct stat &old, int fd)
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
	return target + " was saved, but its old owner and group could not both be kept" + (lost.empty() ? "" : ": " + lost);
}

// Errors of the temporary-file route that say the folder or the volume cannot hold a faithful
// copy, while the file itself may still be written.
bool CopyCannotBeMade(int err)
{
	return EACCES == err || EPERM == err || ENOSPC == err || EDQUOT == err || ENAMETOOLONG == err;
}
} // namespace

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
	std::string target;
	if(fName.empty() || (nullptr == data && 0 < size))
	{
		error = "no file to write";
		return false;
	}
	if(!FollowLinks(fName, target, error))
	{
		return false;
	}
	std::string why;
	if(!FileMayBeWritten(target, why))
	{
		error = target + ": " + why;
		return false;
	}
	struct stat old;
	const bool exists = (0 == ::stat(target.c_str(), &old));
	if(exists && 1 < old.st_nlink)
	{
		return WriteInPlace(target, old, data, size, error);
	}
	const bool mayFallBack = (exists && WriteRoute::MayWriteInPlace == route);

	std::string temp;
	int fd = -1;
	for(int attempt = 0; attempt < 100 && fd < 0; ++attempt)
	{
		temp = TemporaryName(target);
		fd = ::open(temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
		if(fd < 0 && EEXIST != errno)
		{
			break;
		}
	}
	if(fd < 0)
	{
		const int err = errno;
		if(mayFallBack && CopyCannotBeMade(err))
		{
			return WriteInPlace(target, old, data, size, error);
		}
		error = "cannot make a temporary file beside " + target + ": " + ErrnoText(err);
		return false;
	}
	bool ok = WriteAll(fd, data, size, 0) && 0 == ::fsync(fd);
	int err = errno;
	bool ownerLost = false;
	std::string ownerWarning;
	if(ok && exists)
	{
		// The owner first: changing it may clear the set-id bits the mode then gives back.
		ownerLost = (0 != ::fchown(fd, old.st_uid, old.st_gid));
		if(ownerLost && WriteRoute::Strict == route)
		{
			// A complete copy is still a good save of a state file or cmos.dat: it keeps the group
			// where it can, and no set-id bits that would now act for another owner.
			(void)::fchown(fd, (uid_t)-1, old.st_gid);
			ok = (0 == ::fchmod(fd, old.st_mode & 07777 & ~(mode_t)(S_ISUID | S_ISGID)));
			err = errno;
			ownerWarning = OwnerNotKept(target, old, fd);
		}
		else
		{
			// A disk image that cannot have the old owner and group would be taken from its owner.
			ok = !ownerLost && (0 == ::fchmod(fd, old.st_mode & 07777));
			err = (ownerLost ? EPERM : errno);
		}
	}
	if(ok && nullptr != keptFd)
	{
		// The lock goes with the new file: taken before the rename, nobody else can get it first.
		(void)LockFileForWriting(fd);
	}
	if(nullptr == keptFd || !ok)
	{
		if(0 != ::close(fd) && ok)
		{
			ok = false;
			err = errno;
		}
		fd = -1;
	}
	if(ok && 0 != ::rename(temp.c_str(), target.c_str()))
	{
		ok = false;
		err = errno;
		if(0 <= fd)
		{
			::close(fd);
			fd = -1;
		}
	}
	if(!ok)
	{
		::unlink(temp.c_str());
		if(mayFallBack && (ownerLost || CopyCannotBeMade(err)))
		{
			return WriteInPlace(target, old, data, size, error);
		}
		error = "cannot write " + target + ": " + ErrnoText(err);
		return false;
	}
	if(nullptr != keptFd)
	{
		*keptFd = fd;
	}
	if(nullptr != warning)
	{
		*warning = ownerWarning;
	}
	// The rename itself reaches the disk with the folder.
	const int dirFd = ::open(FolderOf(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
	if(0 <= dirFd)
	{
		(void)::fsync(dirFd);
		::close(dirFd);
	}
	return true;
}

bool ReplaceFileContents(const std::string &fName, const std::vector<unsigned char> &bytes, std::string &error,
                         WriteRoute route, int *keptFd, std::string *warning)
{
	return ReplaceFileContents(fName, bytes.data(), bytes.size(), error, route, keptFd, warning);
}
