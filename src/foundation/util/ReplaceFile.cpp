// Writing a whole file back without ever leaving it cut short, split from its links or loosened.
#include "foundation/util/ReplaceFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

// The file a chain of symbolic links ends at (which need not exist yet); the name itself when
// it is no link.  A chain too long to be real is an error.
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

bool WriteAll(int fd, const unsigned char *data, size_t size)
{
	size_t done = 0;
	while(done < size)
	{
		const ssize_t n = ::write(fd, data + done, size - done);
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

// A file with other names is changed where it is: the rename would leave them the old bytes.
bool WriteInPlace(const std::string &target, const unsigned char *data, size_t size, std::string &error)
{
	const int fd = ::open(target.c_str(), O_WRONLY | O_CLOEXEC);
	if(fd < 0)
	{
		error = target + ": " + ErrnoText(errno);
		return false;
	}
	bool ok = WriteAll(fd, data, size) && 0 == ::ftruncate(fd, (off_t)size) && 0 == ::fsync(fd);
	const int err = errno;
	ok = (0 == ::close(fd)) && ok;
	if(!ok)
	{
		error = target + ": " + ErrnoText(0 != err ? err : errno);
	}
	return ok;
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

bool ReplaceFileContents(const std::string &fName, const unsigned char *data, size_t size, std::string &error)
{
	error.clear();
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
		return WriteInPlace(target, data, size, error);
	}

	std::string temp;
	int fd = -1;
	for(int attempt = 0; attempt < 100 && fd < 0; ++attempt)
	{
		temp = TemporaryName(target);
		fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
		if(fd < 0 && EEXIST != errno)
		{
			break;
		}
	}
	if(fd < 0)
	{
		error = "cannot make a temporary file beside " + target + ": " + ErrnoText(errno);
		return false;
	}
	bool ok = WriteAll(fd, data, size) && 0 == ::fsync(fd);
	int err = errno;
	if(ok && exists)
	{
		// The owner first: changing it may clear the set-id bits the mode then gives back.
		(void)!::fchown(fd, old.st_uid, old.st_gid);
		ok = (0 == ::fchmod(fd, old.st_mode & 07777));
		err = errno;
	}
	if(0 != ::close(fd) && ok)
	{
		ok = false;
		err = errno;
	}
	if(ok && 0 != ::rename(temp.c_str(), target.c_str()))
	{
		ok = false;
		err = errno;
	}
	if(!ok)
	{
		::unlink(temp.c_str());
		error = "cannot write " + target + ": " + ErrnoText(err);
		return false;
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

bool ReplaceFileContents(const std::string &fName, const std::vector<unsigned char> &bytes, std::string &error)
{
	return ReplaceFileContents(fName, bytes.data(), bytes.size(), error);
}
