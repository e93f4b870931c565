// Writing a whole file the machine keeps (a disk image, a state file, the CMOS file) back to disk.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

enum class WriteRoute
{
	// Only by temporary file and rename (state files, cmos.dat), unless the file has other hard
	// links: a failure keeps the old file.
	Strict,
	// A disk image: when no faithful replacement can be made, the file is written where it is.
	MayWriteInPlace,
};

/* Writes the bytes to the file the user named, following symbolic links to the real file.

   First route: the bytes go into a fresh temporary file beside it (created exclusively, so no
   name planted there is ever followed), which is flushed to disk, given the old file's owner,
   group and mode and renamed over it.  A failure on this route leaves the old file untouched
   and no temporary file behind.  On the strict route a copy that cannot be given the old owner
   is still saved: it keeps the group where it can and the mode without the set-id bits, and
   `warning` says what was lost.

   In place: a file with other hard links is always written where it is (a rename would split it
   from them).  With WriteRoute::MayWriteInPlace so is a file whose replacement cannot be made
   faithfully: the folder takes no new file (EACCES, EPERM), there is no room for a second copy
   (ENOSPC, EDQUOT), the temporary name is too long (ENAMETOOLONG), or the copy could not be
   given the old file's owner and group.  The file is opened without blocking and checked to be
   the same regular file (device and inode) the name resolved to.  Before any old byte is
   overwritten the file gets room for all of the new contents: its blocks are reserved, or, where
   the file system reserves none, the part past the old end is written first.  When that fails
   the file is cut back to its old length and keeps its old contents.  Only then is it
   overwritten from its start (past that point only an I/O error can stop it part-way), cut
   when the new contents are shorter, and flushed.  Any other
   error of the first route (EFBIG, EIO, EROFS...) is a failure as above.

   A file that may not be written is left alone.  On failure `error` says why.

   keptFd: when given, receives a descriptor (read-write, close-on-exec) of the file that now
   holds the bytes if that is a new file (the renamed copy), with the advisory write lock taken
   on it before the rename; -1 when the old file was kept (written in place).  The caller owns
   it.
   warning: when given, receives what a successful save could not keep (empty when nothing). */
bool ReplaceFileContents(const std::string &fName, const unsigned char *data, size_t size, std::string &error,
                         WriteRoute route = WriteRoute::Strict, int *keptFd = nullptr,
                         std::string *warning = nullptr);
bool ReplaceFileContents(const std::string &fName, const std::vector<unsigned char> &bytes, std::string &error,
                         WriteRoute route = WriteRoute::Strict, int *keptFd = nullptr,
                         std::string *warning = nullptr);

/* False, with the reason, when an existing file may not be written by this process: no write
   permission, a read-only file system, or no write bit in its mode at all (a file its owner made
   read-only stays so even for a process that could override that).  A missing file may be made. */
bool FileMayBeWritten(const std::string &fName, std::string &why);

// True when both names reach the same existing file (same device and inode).
bool SameExistingFile(const std::string &a, const std::string &b);

// The file a chain of symbolic links ends at (which need not exist yet); the name itself when it
// is no link.  False, with the reason, for a link that cannot be read or a chain too long.
bool FollowLinks(const std::string &name, std::string &target, std::string &error);
