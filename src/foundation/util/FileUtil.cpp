#include "foundation/util/FileUtil.h"

#include <climits>
#include <cstdio>
#include <filesystem>
#include <new>
#include <system_error>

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
	return std::fopen(path.c_str(), mode);
}

// The end position of an open file, or -1.
long EndPosition(std::FILE *fp)
{
	if (0 != std::fseek(fp, 0, SEEK_END))
	{
		return -1;
	}
	return std::ftell(fp);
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

bool FileExists(const std::string &path)
{
	auto fp = OpenFile(path, "rb");
	if (nullptr == fp)
	{
		return false;
	}
	std::fclose(fp);
	return true;
}

int64_t FileSize(const std::string &path)
{
	auto fp = OpenFile(path, "rb");
	if (nullptr == fp)
	{
		return 0;
	}
	long size = EndPosition(fp);
	std::fclose(fp);
	return 0 < size ? (int64_t)size : 0;
}

std::vector<unsigned char> ReadBinaryFile(const std::string &path)
{
	std::vector<unsigned char> data;
	auto fp = OpenFile(path, "rb");
	if (nullptr == fp)
	{
		return data;
	}
	long size = EndPosition(fp);
	if (0 < size && 0 == std::fseek(fp, 0, SEEK_SET) && MakeZeroBuffer(data, (uint64_t)size))
	{
		// A short read (the file shrank meanwhile) leaves the tail zero.
		(void)std::fread(data.data(), 1, data.size(), fp);
	}
	std::fclose(fp);
	return data;
}

FileReadResult ReadRegularFile(const std::string &path, uint64_t maxBytes, std::vector<unsigned char> &out)
{
	out.clear();
	std::error_code ec;
	const auto status = std::filesystem::status(path, ec);
	if (path.empty() || !std::filesystem::is_regular_file(status))
	{
		return FileReadResult::NotRegular;
	}
	const uintmax_t size = std::filesystem::file_size(path, ec);
	if (ec)
	{
		return FileReadResult::ReadError;
	}
	if (size > maxBytes)
	{
		return FileReadResult::TooLarge;
	}
	auto fp = OpenFile(path, "rb");
	if (nullptr == fp)
	{
		return FileReadResult::ReadError;
	}
	bool ok = MakeZeroBuffer(out, size);
	if (ok && 0 < size)
	{
		// A file that shrank meanwhile is a read error, not a file of zeros.
		ok = (std::fread(out.data(), 1, out.size(), fp) == out.size());
	}
	std::fclose(fp);
	if (!ok)
	{
		out.clear();
		return FileReadResult::ReadError;
	}
	return FileReadResult::Ok;
}

std::vector<unsigned char> ReadBinaryFileRange(const std::string &path, uint64_t offset, uint64_t length)
{
	std::vector<unsigned char> data;
	auto fp = OpenFile(path, "rb");
	if (nullptr == fp)
	{
		return data;
	}
	if (MakeZeroBuffer(data, length) && 0 < length && offset <= (uint64_t)LONG_MAX &&
	    0 == std::fseek(fp, (long)offset, SEEK_SET))
	{
		// Past the end the read delivers nothing and the zeros stand.
		(void)std::fread(data.data(), 1, data.size(), fp);
	}
	std::fclose(fp);
	return data;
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
