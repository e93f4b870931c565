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

// Reserves the blocks of a range the file does not have yet; 0 also where the file system
// reserves none.  Blocks the range already has are not asked for again, but some volumes (XFS)
// count the whole range against their free space: only holes and the growth are ever asked.
int Reserve(int fd, off_t at, off_t length)
{
	int r = 0;
	do
	{
		r = ::fallocate(fd, 0, at, length);
	} while(0 != r && EINTR == errno);
	return 0 == r || ReservationUnsupported(errno) ? 0 : errno;
}

// Reserves the holes of the file below `end`, where its volume tells them (a volume that does not
// tell reports none); 0, or the error of the reservation.
int ReserveHoles(int fd, off_t end)
{
	for(off_t at = 0; at < end;)
	{
		const off_t hole = ::lseek(fd, at, SEEK_HOLE);
		if(hole < 0 || end <= hole)
		{
			return 0;
		}
		off_t data = ::lseek(fd, hole, SEEK_DATA);
		if(data <= hole || end < data)
		{
			data = end; // no data after the hole (or the file changed meanwhile): it reaches the end
		}
		if(const int err = Reserve(fd, hole, data - hole))
		{
			return err;
		}
		at = data;
	}
	return 0;
}

/* Makes sure the file has room for `size` bytes before any old byte is overwritten: the blocks the
   new contents add (the holes within the new length, the growth past the old end) are reserved
   where the file system can, and the part past the old end is written.  On failure the file is cut
   back to its old length, so it holds its old contents only; `cutBack` is false when even that
   failed. */
bool MakeRoom(int fd, off_t oldSize, const unsigned char *data, size_t size, bool &cutBack)
{
	const off_t newSize = (off_t)size;
	int err = ReserveHoles(fd, std::min(oldSize, newSize));
	if(0 == err && oldSize < newSize)
	{
		err = Reserve(fd, oldSize, newSize - oldSize);
	}
	if(0 == err && oldSize < newSize && !WriteAll(fd, data + oldSize, size - (size_t)oldSize, oldSize))
	{
		err = errno;
	}
	if(0 != err)
	{
		// A reservation or a write that stopped part-way may have made the file longer.
		cutBack = (0 == ::ftruncate(fd, oldSize));
		errno = err;
	}
	return 0 == err;
}
} // namespace

bool WriteAll(int fd, const unsigned char *data, size_t size, off_t at, size_t *written)
{
	size_t done = 0;
	bool ok = true;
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
			ok = false;
			break;
		}
		done += (size_t)n;
	}
	if(nullptr != written)
	{
		*written = done;
	}
	return ok;
}

bool NoRoomForAnOverwriteEither(int fd, int err)
{
	return (ENOSPC == err || EDQUOT == err) && OverwriteRoom::Needed == OverwriteRoomOf(fd);
}

bool WriteInPlace(int fd, const std::string &fName, const struct stat &old, const unsigned char *data, size_t size,
                  std::string &error, FileNowHolds &holds, const std::function<void(void)> &beforeFlush)
{
	holds = FileNowHolds::Old;
	auto failed = [&](int err) {
		error = "cannot write " + fName + " in place: " + ErrnoText(err);
		return false;
	};
	// Where an overwrite takes new blocks (copy on write, shared extents) no reservation covers it:
	// without room for all of it, it would stop part-way and leave the file part new, part old.
	if(const int err = CheckRoomForOverwrite(fd, size))
	{
		return failed(err);
	}
	bool cutBack = true;
	if(!MakeRoom(fd, old.st_size, data, size, cutBack))
	{
		// Not cut back: the new bytes past the old end stay.
		holds = (cutBack ? FileNowHolds::Old : FileNowHolds::PartNew);
		return failed(errno);
	}
	size_t done = 0;
	if(!WriteAll(fd, data, std::min(size, (size_t)old.st_size), 0, &done))
	{
		const int err = errno;
		// Stopped at its first byte: the old contents are whole once the part past the end goes.
		const bool noneWritten = (0 == done && ((off_t)size <= old.st_size || 0 == ::ftruncate(fd, old.st_size)));
		holds = (noneWritten ? FileNowHolds::Old : FileNowHolds::PartNew);
		return failed(err);
	}
	if((off_t)size < old.st_size && 0 != ::ftruncate(fd, (off_t)size))
	{
		holds = FileNowHolds::NewWithOldTail;
		return failed(errno);
	}
	if(beforeFlush)
	{
		beforeFlush();
	}
	if(0 != ::fsync(fd))
	{
		holds = FileNowHolds::NewNotFlushed;
		return failed(errno);
	}
	holds = FileNowHolds::New;
	return true;
}
} // namespace replace_file

std::string FileNowHoldsText(FileNowHolds holds)
{
	switch(holds)
	{
	case FileNowHolds::New: return "it holds all of the new contents";
	case FileNowHolds::Old: return "it keeps its old contents whole";
	case FileNowHolds::NoFile: return "no file is left at its name";
	case FileNowHolds::PartNew: return "it holds part of the new contents, the rest of it old";
	case FileNowHolds::NewWithOldTail: return "it holds all of the new contents, followed by the old ones past their end";
	case FileNowHolds::NewNotFlushed: return "it holds all of the new contents, not known to be on disk";
	case FileNowHolds::MadeLeft: return "the file it made is left at its name";
	case FileNowHolds::Another: return "another file is at its name";
	}
	return "";
}
