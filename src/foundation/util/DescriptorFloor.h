/* Descriptors 0, 1 and 2 are standard input, output and error by their numbers alone: a host
   process that closed one of them hands its number to the next file opened, and every print then
   lands in that file (a floppy image, a state file).  Every descriptor opened here goes through
   AboveStandardStreams right after its open, so none of them ever takes those numbers, whatever
   the host did with its standard streams.  Header-only, so that the headless host keeps its own
   files off them the same way. */
#pragma once

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// `fd` itself when it is above 2 or negative (errno as the open left it); otherwise a close-on-exec
// copy above 2, the low one closed.  -1 with the copy's errno (EMFILE) when none can be had.
inline int AboveStandardStreams(int fd)
{
	if(fd < 0 || 2 < fd)
	{
		return fd;
	}
	const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
	const int err = errno;
	::close(fd);
	errno = err;
	return moved;
}

/* AboveStandardStreams for a file just made exclusively at `path`: where no copy above 2 can be
   had, the made file goes again (while the name still holds it, empty), so a failed open leaves
   nothing behind.  -1 with the copy's errno then. */
inline int MadeAboveStandardStreams(int fd, const char *path)
{
	struct stat made;
	const bool low = (0 <= fd && fd <= 2 && 0 == ::fstat(fd, &made));
	const int moved = AboveStandardStreams(fd);
	struct stat at;
	if(moved < 0 && low && 0 == made.st_size && 0 == ::lstat(path, &at) && at.st_dev == made.st_dev &&
	   at.st_ino == made.st_ino)
	{
		const int err = errno;
		::unlink(path);
		errno = err;
	}
	return moved;
}

/* Opens /dev/null on each of descriptors 0, 1 and 2 that is closed.  Moving our own files above 2
   cannot keep another thread's open (the host's, or a library's) from taking a closed stream's
   number in between, and every print would then land in that file; with the number taken by
   /dev/null, none can.  This changes the host's process: the stream reads nothing and takes
   writes.  Where /dev/null cannot be opened, the streams stay as they were. */
inline void FillClosedStandardStreams(void)
{
	// An open takes the lowest free number, so it lands on a closed stream while one is left.
	for(;;)
	{
		const int fd = ::open("/dev/null", O_RDWR | O_NOCTTY);
		if(fd < 0)
		{
			return;
		}
		if(2 < fd)
		{
			::close(fd);
			return;
		}
	}
}
