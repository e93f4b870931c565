// Writing a whole file the machine keeps (a disk image, a state file, the CMOS file) back to disk.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

/* Writes the bytes to the file the user named, following symbolic links to the real file.  The
   bytes go into a fresh temporary file beside it (created exclusively, so no name planted there
   is ever followed), which is flushed to disk, given the old file's mode and owner and renamed
   over it: a crash or a full disk leaves the old file or the new one, never a cut one.  A file
   with other hard links is written in place instead, since a rename would split it from them.
   A file that may not be written is left alone.  On failure the old file is untouched, no
   temporary file stays, and `error` says why. */
bool ReplaceFileContents(const std::string &fName, const unsigned char *data, size_t size, std::string &error);
bool ReplaceFileContents(const std::string &fName, const std::vector<unsigned char> &bytes, std::string &error);

/* False, with the reason, when an existing file may not be written by this process: no write
   permission, a read-only file system, or no write bit in its mode at all (a file its owner made
   read-only stays so even for a process that could override that).  A missing file may be made. */
bool FileMayBeWritten(const std::string &fName, std::string &why);

// True when both names reach the same existing file (same device and inode).
bool SameExistingFile(const std::string &a, const std::string &b);
