// The file behind a mounted disk image, held open for the life of the mount.
#pragma once

#include "foundation/util/ReplaceFile.h"

#include <cstdint>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

/* Which file an open file is: its device and inode, and what tells it from a later file that gets
   the same inode number once it is gone: its birth time and inode generation, each only where the
   volume reports it. */
struct FileIdentity
{
	uint64_t device = 0, inode = 0;
	bool birthKnown = false;
	int64_t birthSeconds = 0;
	uint32_t birthNanoseconds = 0;
	bool generationKnown = false;
	uint32_t generation = 0;

	bool operator==(const FileIdentity &) const = default;
};

/* A writable mount holds its file open with an advisory write lock, so that a second session or
   another process mounting the same file gets it write-protected instead of undoing each other's
   write-backs.  It also remembers which file it is (device and inode) and, as its reference, the
   size and modification time after its own last read or write, with a 64-bit digest of the bytes
   read or written when the whole image was (a floppy image), so that a file replaced or changed
   by someone else under the running machine is never overwritten, while a new time on the same
   bytes (touch, a backup or sync tool) is no change.  A hard disk's bytes are never hashed.
   And it knows whether the file owes a flush: its last flush failed, or it has writes not yet
   flushed.  Bytes that only reached the page cache prove nothing (a failed flush may have lost
   them and marked them clean), so such a file is never called saved by what it reads back.
   Everything here runs at mount, write-back and eject, never per frame. */
class HeldImageFile
{
public:
	enum class PathState
	{
		Same,    // the held file, as this process left it
		Missing, // nothing at the path: it may be written afresh
		Other,   // another file (moved or copied over the image)
		Changed, // the held file, changed by someone else since
	};

	HeldImageFile() = default;
	~HeldImageFile();
	HeldImageFile(const HeldImageFile &) = delete;
	HeldImageFile &operator=(const HeldImageFile &) = delete;

	/* Opens the regular file at `path`.  With `lockForWriting` it is opened read-write and locked:
	   when another holder has the lock (or the file cannot be opened for writing) it is held
	   read-only and `ReadOnlyReason` says why.  A file system without locks holds it writable
	   without one (told once per process on stdout).  False, with the reason in `error`, when the
	   file cannot be opened at all. */
	bool Open(const std::string &path, bool lockForWriting, std::string &error);
	void Close(void);
	// Lets the lock go (at stop) while the file stays held: a last write-back may still follow.
	void ReleaseLock(void);
	bool IsOpen(void) const { return 0 <= fd; }
	// Opened for writing (and locked, where the file system keeps locks).
	bool Writable(void) const { return writable; }
	const std::string &ReadOnlyReason(void) const { return readOnlyReason; }
	bool SameFile(const HeldImageFile &other) const;
	// Device and inode of the held file; false when none is held.
	bool Identity(uint64_t &device, uint64_t &inode) const;
	// Device, inode and birth of the held file, read through its descriptor; false when none is held.
	bool IdentityWithBirth(FileIdentity &identity) const;
	// False once the held file has no name left (deleted, or replaced by a rename), or none is held.
	bool HasName(void) const;

	// Changed: the size or modification time is not the reference's (the bytes may still be).
	// `lookError`, when given: the system's error where the name could not be looked at, else 0.
	PathState Check(const std::string &path, int *lookError = nullptr) const;
	// True when the held file holds exactly these bytes; reads at most their size.
	bool Holds(const std::vector<unsigned char> &bytes) const;
	/* Reads the whole held file through its descriptor (refused above maxBytes) and takes those
	   bytes as the reference of later write-backs. */
	bool ReadImage(uint64_t maxBytes, std::vector<unsigned char> &out, std::string &error);
	// Takes the reference of another holder of the same file (one that read it later); false for
	// another file.
	bool TakeReference(const HeldImageFile &reader);
	// The reference as it is, for a refused state load to put back what its reading changed.
	struct Reference
	{
		off_t size = 0;
		struct timespec mtime = {};
		uint64_t digest = 0;
		bool digestKnown = false;
	};
	Reference CurrentReference(void) const { return {size, mtime, digest, digestKnown}; }
	void PutReference(const Reference &r);
	/* Holds the file for writing from now on, with the checks of a writable mount: `path` opened
	   again read-write and locked, still this very file, its bytes still the reference's.  False,
	   with the reason, when that cannot be; the hold stays as it was. */
	bool HoldForWriting(const std::string &path, std::string &reason);
	/* The whole-image write-back: refused (with a reason saying so) when the path names another
	   file or its bytes differ from the reference (the file is read, at most the reference's size,
	   only when its size or time changed); otherwise written by the write-back routine (in place
	   when no faithful copy can be made), and the file that then holds the bytes is held, its lock
	   with it.  `unchanged` is set when the file already held these bytes, flushed, and nothing
	   was written; a file that owes a flush is written whole and flushed again, and success means
	   flushed.  After a failed write the file as it now is becomes the reference, so that our own
	   half-write is retried, not taken for someone else's change (nor for a save).  A file made afresh where the
	   held one is gone admits no one the held file did not, from its create on, and this process's
	   user can write it again; where a failed write-back leaves it at the name, it is held from
	   then on, the file the next write-back writes.  `warning`: what a successful write left
	   behind (an old file that could not be removed, rights a file made afresh could not be
	   given), empty when nothing. */
	bool WriteBack(const std::string &path, const std::vector<unsigned char> &bytes, std::string &error,
	               bool &unchanged, std::string *warning = nullptr);
	/* What the file at the name holds of the bytes whose write-back last failed (told in that
	   failure's error too): nothing when no write-back failed since the last one that succeeded,
	   the file was refused as another's or as changed by someone else, or the name could not be
	   looked at.  A later failure that changes nothing keeps what an earlier one left in the held
	   file (or in the file an earlier one made and left, held since), told as holding part of the
	   bytes once they are other bytes than those it wrote whole, but only while that file is at
	   the name: otherwise no file, or another one. */
	std::optional<FileNowHolds> LeftByFailedWriteBack(void) const { return left; }
	/* Writes a range of a hard-disk image in place through the held descriptor: refused when the
	   path now names another file or the range reaches past the file's end (an image cut shorter
	   under the machine), so nothing grows or changes another file. */
	bool WriteRange(const std::string &path, uint64_t offset, const unsigned char *data, size_t length,
	                std::string &error);
	/* Flushes what a hard disk's block writes left in the held file, when it owes a flush; the
	   descriptor was open before those writes, so its flush also reports a write the system lost
	   earlier.  False, with `error` naming `path` and the reason, when the flush failed: the file
	   still owes one. */
	bool Flush(const std::string &path, std::string &error);
	/* A hard disk's block read through the held descriptor, so that reads and writes meet the file
	   that was attached whatever lies at its path now: `length` bytes at `offset`, zeros past the
	   file's end.  False, with `error` saying why, when the file is now shorter than `minSize` (cut
	   under the machine) or a read fails.  Touches nothing but the descriptor, so the SCSI reader
	   thread may call it while the file stays held. */
	bool ReadRange(uint64_t offset, uint64_t length, uint64_t minSize, std::vector<unsigned char> &out,
	               std::string &error) const;

private:
	int fd = -1;
	bool writable = false;
	std::string readOnlyReason;
	// Which file is held: read again when next needed where its last reading failed, so that a
	// file is called replaced only on an identity that was read.
	mutable dev_t dev = 0;
	mutable ino_t ino = 0;
	mutable bool identityKnown = false;
	// -1: the held file's reference is not read yet (a file a failed write-back made and left, or
	// a saved file that could not be looked at then).
	off_t size = 0;
	struct timespec mtime = {};
	// The digest of the `size` bytes last read or written whole; unknown before a whole read and
	// for a hard disk.
	uint64_t digest = 0;
	bool digestKnown = false;
	// Its last flush failed, or it has writes not yet flushed: what it reads back proves nothing.
	bool flushOwed = false;
	// What the last failed write-back told of the file at the name.
	std::optional<FileNowHolds> left;
	// What a failed write-back left in the held file, and the digest of the bytes it was writing.
	std::optional<FileNowHolds> heldLeft;
	uint64_t leftDigest = 0;

	// Records what the held file is now (identity, size, time): after a read or a write.
	void Refresh(void);
	// True once the held file's identity is known, read now where it was not.
	bool IdentityRead(void) const;
	// True when the held file's bytes are the reference's, by their digest.
	bool BytesAreReference(void) const;
	// After a failed write: the file as it now is (read when at most maxBytes) is the reference.
	void TakeFileAsReference(uint64_t maxBytes);
	// After a try that changed nothing: what the file at the name holds; unknown when it cannot be
	// looked at.
	std::optional<FileNowHolds> AtTheName(const std::string &path, uint64_t bytesDigest) const;
	// After a failed write-back of bytes with this digest: what the file at the name now holds of
	// them, from this try and the earlier ones; `error` gets what an earlier one left when this one
	// changed nothing, or that no file or another one is at the name.
	void NoteWhatIsLeft(const std::string &path, FileNowHolds holds, uint64_t bytesDigest, std::string &error);
};
