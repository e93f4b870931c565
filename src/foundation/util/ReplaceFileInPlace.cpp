// Writing a file over where it is, without leaving it part new and part old for lack of room.
#include "foundation/util/ReplaceFileSteps.h"
#include "foundation/util/VolumeFacts.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace replace_file
{
namespace
{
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
} // namespace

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

bool WriteInPlace(int fd, const std::string &fName, const struct stat &old, const unsigned char *data, size_t size,
                  std::string &error)
{
	// Where an overwrite takes new blocks (copy on write, shared extents) no reservation covers it:
	// without room for all of it, it would stop part-way and leave the file part new, part old.
	if(const int err = CheckRoomForOverwrite(fd, size))
	{
		error = "cannot write " + fName + " in place: " + ErrnoText(err);
		return false;
	}
	const bool ok = MakeRoom(fd, old.st_size, data, size) && WriteAll(fd, data, std::min(size, (size_t)old.st_size), 0) &&
	                ((off_t)size >= old.st_size || 0 == ::ftruncate(fd, (off_t)size)) && 0 == ::fsync(fd);
	if(!ok)
	{
		error = "cannot write " + fName + " in place: " + ErrnoText(errno);
	}
	return ok;
}
} // namespace replace_file
