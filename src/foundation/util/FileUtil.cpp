#include "foundation/util/FileUtil.h"
#include "foundation/util/DescriptorFloor.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <new>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace
{
/* Only regular files (after following links) are opened: fopen succeeds on a
   directory on some systems, a FIFO blocks the caller until someone writes to
   it, and a device such as /dev/zero has no end.  A write may create a file that
   does not exist yet. */
std::FILE *OpenFile(const std::string &path, const char *mode)
{
	if (path.empty())
	{
		return nullptr;
	}
	std::error_code ec;
	const auto status = std::filesystem::status(path, ec);
	const bool creates = ('w' == mode[0] && std::filesystem::file_type::not_found == status.type());
	if (!creates && !std::filesystem::is_regular_file(status))
	{
		return nullptr;
	}
	// As fopen opens for "wb" and "r+b", kept off the standard streams' numbers.
	const int flags = ('w' == mode[0] ? O_WRONLY | O_CREAT | O_TRUNC : O_RDWR);
	const int fd = AboveStandardStreams(::open(path.c_str(), flags | O_CLOEXEC | O_NOCTTY, 0666));
	std::FILE *fp = (fd < 0 ? nullptr : ::fdopen(fd, mode));
	if (nullptr == fp && 0 <= fd)
	{
		::close(fd);
	}
	return fp;
}

// A zero-filled buffer, or false when it cannot be had.
bool MakeZeroBuffer(std::vector<unsigned char> &buf, uint64_t length)
{
	if (length > buf.max_size())
	{
		return false;
	}
	try
	{
		buf.assign((size_t)length, 0);
	}
	catch (const std::bad_alloc &)
	{
		return false;
	}
	return true;
}

// Writes everything at the current position and closes the file; true only when
// both the write and the final flush succeeded.
bool WriteAndClose(std::FILE *fp, uint64_t length, const unsigned char *data)
{
	bool ok = true;
	if (0 < length)
	{
		ok = (nullptr != data && std::fwrite(data, 1, (size_t)length, fp) == (size_t)length);
	}
	if (0 != std::fflush(fp))
	{
		ok = false;
	}
	if (0 != std::fclose(fp))
	{
		ok = false;
	}
	return ok;
}
} // namespace

const char *FileReadResultText(FileReadResult result)
{
	switch (result)
	{
	case FileReadResult::Ok: return "";
	case FileReadResult::NotRegular: return "not a regular file";
	case FileReadResult::TooLarge: return "too large";
	case FileReadResult::ReadError: return "cannot be read";
	}
	return "cannot be read";
}

ReadOnlyFile::~ReadOnlyFile()
{
	Close();
}

int OpenRegularFile(const std::string &path, int flags, int &err)
{
	err = 0;
	if (path.empty())
	{
		err = ENOENT;
		return -1;
	}
	const int opened = AboveStandardStreams(::open(path.c_str(), flags | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
	if (opened < 0)
	{
		err = errno;
		return -1;
	}
	struct stat st;
	if (0 != ::fstat(opened, &st) || !S_ISREG(st.st_mode) || st.st_size < 0)
	{
		::close(opened);
		err = EINVAL;
		return -1;
	}
	// Writes and reads wait for the disk as usual from here on.
	ClearNonBlocking(opened);
	return opened;
}

void ClearNonBlocking(int fd)
{
	// -1 for flags would switch on append mode and every other flag.
	const int flags = ::fcntl(fd, F_GETFL);
	if(0 <= flags && 0 != (flags & O_NONBLOCK))
	{
		(void)::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
	}
}

FileLockResult LockFileForWriting(int fd)
{
	struct flock lock = {};
	lock.l_type = F_WRLCK;
	lock.l_whence = SEEK_SET;
	lock.l_start = 0;
	lock.l_len = 0;
	if (0 == ::fcntl(fd, F_OFD_SETLK, &lock))
	{
		return FileLockResult::Held;
	}
	if (EAGAIN == errno || EACCES == errno)
	{
		return FileLockResult::HeldElsewhere;
	}
	return FileLockResult::Unsupported;
}

FileReadResult ReadOnlyFile::Open(const std::string &path, uint64_t maxBytes)
{
	Close();
	lastResult = FileReadResult::NotRegular;
	const int opened = OpenRegularFile(path, O_RDONLY, lastErrno);
	if (opened < 0)
	{
		return lastResult;
	}
	struct stat st;
	if (0 != ::fstat(opened, &st) || (uint64_t)st.st_size > maxBytes)
	{
		::close(opened);
		lastResult = FileReadResult::TooLarge;
		return lastResult;
	}
	fd = opened;
	size = (uint64_t)st.st_size;
	device = (uint64_t)st.st_dev;
	inode = (uint64_t)st.st_ino;
	lastResult = FileReadResult::Ok;
	lastErrno = 0;
	return lastResult;
}

std::string ReadOnlyFile::ErrorText(void) const
{
	if (FileReadResult::NotRegular == lastResult && 0 != lastErrno && EINVAL != lastErrno)
	{
		return std::strerror(lastErrno);
	}
	return FileReadResultText(lastResult);
}

void ReadOnlyFile::Close(void)
{
	if (0 <= fd)
	{
		::close(fd);
	}
	fd = -1;
	size = 0;
	device = 0;
	inode = 0;
}

bool ReadOnlyFile::ReadAt(uint64_t offset, void *dst, size_t length) const
{
	if (fd < 0 || (0 < length && nullptr == dst))
	{
		return false;
	}
	auto out = static_cast<unsigned char *>(dst);
	while (0 < length)
	{
		if ((uint64_t)INT64_MAX < offset)
		{
			return false;
		}
		const ssize_t got = ::pread(fd, out, length, (off_t)offset);
		if (got < 0 && EINTR == errno)
		{
			continue;
		}
		if (got <= 0)
		{
			return false;
		}
		out += got;
		offset += (uint64_t)got;
		length -= (size_t)got;
	}
	return true;
}

bool FileExists(const std::string &path)
{
	ReadOnlyFile file;
	return FileReadResult::Ok == file.Open(path);
}

int64_t FileSize(const std::string &path)
{
	ReadOnlyFile file;
	if (FileReadResult::Ok != file.Open(path) || (uint64_t)INT64_MAX < file.Size())
	{
		return 0;
	}
	return (int64_t)file.Size();
}

std::vector<unsigned char> ReadBinaryFile(const std::string &path)
{
	std::vector<unsigned char> data;
	ReadOnlyFile file;
	if (FileReadResult::Ok == file.Open(path) && 0 < file.Size() && MakeZeroBuffer(data, file.Size()))
	{
		// A short read (the file shrank meanwhile) leaves the tail zero.
		constexpr size_t kChunk = (size_t)1 << 20;
		for (size_t at = 0; at < data.size(); at += kChunk)
		{
			if (!file.ReadAt(at, data.data() + at, std::min(kChunk, data.size() - at)))
			{
				break;
			}
		}
	}
	return data;
}

FileReadResult ReadRegularFile(const std::string &path, uint64_t maxBytes, std::vector<unsigned char> &out,
                               std::string *why)
{
	out.clear();
	ReadOnlyFile file;
	const FileReadResult opened = file.Open(path, maxBytes);
	if (FileReadResult::Ok != opened)
	{
		if (nullptr != why)
		{
			*why = file.ErrorText();
		}
		return opened;
	}
	// A file that shrank meanwhile is a read error, not a file of zeros.
	if (!MakeZeroBuffer(out, file.Size()) || !file.ReadAt(0, out.data(), out.size()))
	{
		out.clear();
		return FileReadResult::ReadError;
	}
	return FileReadResult::Ok;
}

bool ReadRegularFileRange(const std::string &path, uint64_t offset, uint64_t length, std::vector<unsigned char> &out,
                          uint64_t minSize)
{
	out.clear();
	ReadOnlyFile file;
	if (FileReadResult::Ok != file.Open(path) || file.Size() < minSize || !MakeZeroBuffer(out, length))
	{
		return false;
	}
	// Past the end the zeros stand.
	if (offset < file.Size())
	{
		const uint64_t inside = std::min<uint64_t>(length, file.Size() - offset);
		if (!file.ReadAt(offset, out.data(), (size_t)inside))
		{
			out.clear();
			return false;
		}
	}
	return true;
}

bool WriteBinaryFile(const std::string &path, uint64_t length, const unsigned char *data)
{
	auto fp = OpenFile(path, "wb");
	if (nullptr == fp)
	{
		return false;
	}
	return WriteAndClose(fp, length, data);
}

bool OverwriteFileRange(const std::string &path, uint64_t offset, uint64_t length, const unsigned char *data)
{
	auto fp = OpenFile(path, "r+b");
	if (nullptr == fp)
	{
		return false;
	}
	if (offset > (uint64_t)LONG_MAX || 0 != std::fseek(fp, (long)offset, SEEK_SET))
	{
		std::fclose(fp);
		return false;
	}
	return WriteAndClose(fp, length, data);
}

std::string CurrentWorkingDirectory(void)
{
	std::error_code ec;
	auto cwd = std::filesystem::current_path(ec);
	if (ec)
	{
		return std::string();
	}
	std::string str = cwd.string();
	for (auto &c : str)
	{
		if ('\\' == c)
		{
			c = '/';
		}
	}
	return str;
}
