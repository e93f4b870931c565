// Holding a mounted image's file: lock, identity and the guarded write-backs.
#include "foundation/util/HeldImageFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>

#include "foundation/util/FileUtil.h"
#include "foundation/util/ReplaceFile.h"

namespace
{
std::string OpenErrorText(int err)
{
	return EINVAL == err ? std::string("not a regular file") : std::string(std::strerror(err));
}
} // namespace

HeldImageFile::~HeldImageFile()
{
	Close();
}

void HeldImageFile::Close(void)
{
	if(0 <= fd)
	{
		::close(fd);
	}
	fd = -1;
	writable = false;
	readOnlyReason.clear();
}

void HeldImageFile::ReleaseLock(void)
{
	if(0 <= fd)
	{
		struct flock lock = {};
		lock.l_type = F_UNLCK;
		lock.l_whence = SEEK_SET;
		(void)::fcntl(fd, F_OFD_SETLK, &lock);
	}
}

bool HeldImageFile::Open(const std::string &path, bool lockForWriting, std::string &error)
{
	Close();
	int err = 0;
	if(lockForWriting)
	{
		fd = OpenRegularFile(path, O_RDWR, err);
		if(fd < 0 && EINVAL != err && ENOENT != err)
		{
			readOnlyReason = path + ": " + OpenErrorText(err);
		}
	}
	if(fd < 0)
	{
		fd = OpenRegularFile(path, O_RDONLY, err);
	}
	if(fd < 0)
	{
		error = path + ": " + OpenErrorText(err);
		readOnlyReason.clear();
		return false;
	}
	if(lockForWriting && readOnlyReason.empty())
	{
		switch(LockFileForWriting(fd))
		{
		case FileLockResult::Held: writable = true; break;
		case FileLockResult::HeldElsewhere:
			readOnlyReason = path + " is held writable by another session or program";
			break;
		case FileLockResult::Unsupported:
		{
			static std::atomic<bool> told{false};
			if(!told.exchange(true))
			{
				std::printf("File locks are not supported for %s; mounted without a lock.\n", path.c_str());
			}
			writable = true;
			break;
		}
		}
	}
	Refresh();
	return true;
}

void HeldImageFile::Refresh(void)
{
	struct stat st;
	if(0 <= fd && 0 == ::fstat(fd, &st))
	{
		dev = st.st_dev;
		ino = st.st_ino;
		size = st.st_size;
		mtime = st.st_mtim;
	}
}

bool HeldImageFile::SameFile(const HeldImageFile &other) const
{
	return IsOpen() && other.IsOpen() && dev == other.dev && ino == other.ino;
}

bool HeldImageFile::Identity(uint64_t &device, uint64_t &inode) const
{
	device = (uint64_t)dev;
	inode = (uint64_t)ino;
	return IsOpen();
}

HeldImageFile::PathState HeldImageFile::Check(const std::string &path) const
{
	struct stat st;
	if(0 != ::stat(path.c_str(), &st))
	{
		return ENOENT == errno ? PathState::Missing : PathState::Other;
	}
	if(!IsOpen() || st.st_dev != dev || st.st_ino != ino)
	{
		return PathState::Other;
	}
	if(st.st_size != size || st.st_mtim.tv_sec != mtime.tv_sec || st.st_mtim.tv_nsec != mtime.tv_nsec)
	{
		return PathState::Changed;
	}
	return PathState::Same;
}

bool HeldImageFile::Holds(const std::vector<unsigned char> &bytes) const
{
	struct stat st;
	if(!IsOpen() || 0 != ::fstat(fd, &st) || (uint64_t)st.st_size != bytes.size())
	{
		return false;
	}
	unsigned char buf[65536];
	for(size_t at = 0; at < bytes.size();)
	{
		const size_t n = std::min(sizeof(buf), bytes.size() - at);
		const ssize_t got = ::pread(fd, buf, n, (off_t)at);
		if(got < 0 && EINTR == errno)
		{
			continue;
		}
		if(got <= 0 || 0 != std::memcmp(buf, bytes.data() + at, (size_t)got))
		{
			return false;
		}
		at += (size_t)got;
	}
	return true;
}

bool HeldImageFile::WriteBack(const std::string &path, const std::vector<unsigned char> &bytes, std::string &error,
                              bool &unchanged)
{
	unchanged = false;
	error.clear();
	switch(Check(path))
	{
	case PathState::Other:
		error = path + " is no longer the file that was mounted (replaced since); the disk is kept in memory";
		return false;
	case PathState::Changed:
		error = path + " was changed by someone else since it was mounted; the disk is kept in memory";
		return false;
	case PathState::Same:
		if(Holds(bytes))
		{
			unchanged = true;
			return true;
		}
		break;
	case PathState::Missing: break;
	}
	int kept = -1;
	const bool ok = ReplaceFileContents(path, bytes, error, WriteRoute::MayWriteInPlace, &kept);
	if(0 <= kept)
	{
		// The renamed copy is the file now, its lock already on it; the old one is let go.
		if(0 <= fd)
		{
			::close(fd);
		}
		fd = kept;
	}
	Refresh();
	return ok;
}

bool HeldImageFile::WriteRange(const std::string &path, uint64_t offset, const unsigned char *data, size_t length,
                               std::string &error)
{
	struct stat st;
	if(!writable || 0 != ::fstat(fd, &st))
	{
		error = path + " is not held for writing";
		return false;
	}
	const PathState at = Check(path);
	if(PathState::Other == at || PathState::Missing == at)
	{
		error = path + " is no longer the file that was mounted";
		return false;
	}
	if((uint64_t)st.st_size < offset || (uint64_t)st.st_size - offset < length)
	{
		error = path + " is shorter than the block written";
		return false;
	}
	size_t done = 0;
	while(done < length)
	{
		const ssize_t n = ::pwrite(fd, data + done, length - done, (off_t)(offset + done));
		if(n < 0 && EINTR == errno)
		{
			continue;
		}
		if(n <= 0)
		{
			error = path + ": " + std::strerror(n < 0 ? errno : EIO);
			Refresh();
			return false;
		}
		done += (size_t)n;
	}
	Refresh();
	return true;
}

bool HeldImageFile::ReadRange(uint64_t offset, uint64_t length, uint64_t minSize, std::vector<unsigned char> &out,
                              std::string &error) const
{
	out.clear();
	struct stat st;
	if(fd < 0 || 0 != ::fstat(fd, &st))
	{
		error = "not held";
		return false;
	}
	if((uint64_t)st.st_size < minSize)
	{
		error = "shorter than when it was attached";
		return false;
	}
	try
	{
		out.assign((size_t)length, 0);
	}
	catch(...)
	{
		error = "no memory for the read";
		return false;
	}
	const uint64_t inside = (offset < (uint64_t)st.st_size ? std::min(length, (uint64_t)st.st_size - offset) : 0);
	for(uint64_t done = 0; done < inside;)
	{
		const ssize_t n = ::pread(fd, out.data() + done, (size_t)(inside - done), (off_t)(offset + done));
		if(n < 0 && EINTR == errno)
		{
			continue;
		}
		if(n <= 0)
		{
			// strerror may share a buffer between threads; the category's text does not.
			error = (n < 0 ? std::generic_category().message(errno) : std::string("shorter than when it was attached"));
			out.clear();
			return false;
		}
		done += (uint64_t)n;
	}
	return true;
}
