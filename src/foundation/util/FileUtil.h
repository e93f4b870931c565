// Whole-file and file-range reads and writes, and the process's working directory.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

/* Files are opened as raw byte streams.  A file that cannot be opened is never
   fatal: each function answers with false, 0 or an empty result.  Only regular
   files (after following links) count: directories, FIFOs and devices neither
   exist nor read as files here. */

bool FileExists(const std::string &path);
// The file's size in bytes; 0 when it cannot be opened.
int64_t FileSize(const std::string &path);
// The whole file; empty when it cannot be opened.  Bytes a short read does not
// deliver stay zero, and nothing beyond the size found at open time is read.
std::vector<unsigned char> ReadBinaryFile(const std::string &path);
enum class FileReadResult
{
	Ok,
	NotRegular, // missing, out of reach, or a directory, FIFO, device...
	TooLarge,   // larger than the caller's limit; nothing was read
	ReadError,
};
// Why a read was refused, for error texts ("not a regular file"...); "" for Ok.
const char *FileReadResultText(FileReadResult result);

/* A regular file open for reading.  Opening never blocks: the path is opened without
   waiting (a FIFO would wait for a writer for good) and then checked on the open
   descriptor, so a path swapped for something else in between cannot hang the caller.
   Reads are positioned, so one open file may serve several threads at once. */
class ReadOnlyFile
{
public:
	ReadOnlyFile() = default;
	~ReadOnlyFile();
	ReadOnlyFile(const ReadOnlyFile &) = delete;
	ReadOnlyFile &operator=(const ReadOnlyFile &) = delete;

	// NotRegular (missing, folder, FIFO, device...), TooLarge (over maxBytes, left closed) or Ok.
	FileReadResult Open(const std::string &path, uint64_t maxBytes = UINT64_MAX);
	void Close(void);
	bool IsOpen(void) const { return 0 <= fd; }
	// The size found at open time.
	uint64_t Size(void) const { return size; }
	// Exactly `length` bytes at `offset`; false on an error or a short read.
	bool ReadAt(uint64_t offset, void *dst, size_t length) const;
	// Why the last Open failed, in words ("No such file or directory", "not a regular file",
	// "too large"...); "" after a successful one.
	std::string ErrorText(void) const;
	// Device and inode of the open file: which file it is, whatever name it has now.
	uint64_t Device(void) const { return device; }
	uint64_t Inode(void) const { return inode; }

private:
	int fd = -1;
	uint64_t size = 0;
	uint64_t device = 0, inode = 0;
	FileReadResult lastResult = FileReadResult::Ok;
	int lastErrno = 0;
};

/* Opens a path that must be a regular file, without blocking (a FIFO would wait for a peer for
   good) and without making it the controlling terminal; `flags` gives the access (O_RDONLY,
   O_WRONLY or O_RDWR).  The descriptor is close-on-exec.  -1 with `err` set when the open
   fails or the path is no regular file (EINVAL then stands for "not a regular file"). */
int OpenRegularFile(const std::string &path, int flags, int &err);
/* Lets reads and writes on the descriptor wait as usual.  Its flags are changed only from flags
   read: where they cannot be read, it is left as it is (non-blocking is harmless on a regular
   file; flags made up would not be). */
void ClearNonBlocking(int fd);

enum class FileLockResult
{
	Held,          // this descriptor holds the advisory write lock
	HeldElsewhere, // another open file (another process or session) holds a lock on the file
	Unsupported,   // the file system keeps no locks (ENOLCK, EOPNOTSUPP)
};
// Takes an advisory write lock on the whole file through this open file description: it stays
// as long as the description is open and conflicts with every other description, in this
// process or another.
FileLockResult LockFileForWriting(int fd);

// The whole of a regular file of at most maxBytes, its size checked before any
// byte is allocated.  `out` is empty unless the result is Ok.  With `why`, a path that could not
// be opened gets the system's reason ("No such file or directory", "Permission denied") there,
// and one that opened as no regular file (a folder, a device) "not a regular file".
FileReadResult ReadRegularFile(const std::string &path, uint64_t maxBytes, std::vector<unsigned char> &out,
                               std::string *why = nullptr);
// Exactly `length` bytes from `offset` on, zero past the end of the file.  False, with `out`
// empty, when the path is no regular file, the file is shorter than `minSize` (it no longer
// holds what it held when the caller measured it), a read fails or the buffer cannot be had.
bool ReadRegularFileRange(const std::string &path, uint64_t offset, uint64_t length, std::vector<unsigned char> &out,
                          uint64_t minSize = 0);
// Creates or truncates the file and writes the bytes.  True only when every byte
// reached the file: callers clear their modified flags on success.
bool WriteBinaryFile(const std::string &path, uint64_t length, const unsigned char *data);
// Writes the bytes at `offset` into an existing file without truncating it.
// False when the file does not exist, cannot be opened, or the write fails.
bool OverwriteFileRange(const std::string &path, uint64_t offset, uint64_t length, const unsigned char *data);
// The working directory with every '\\' turned into '/'; empty when unknown.
std::string CurrentWorkingDirectory(void);
