// Holding a mounted image's file: lock, identity and the guarded write-backs.
#include "foundation/util/HeldImageFile.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>

#include "foundation/util/FileUtil.h"
#include "foundation/util/FrameConsole.h"
#include "foundation/util/ReplaceFile.h"

namespace
{
std::string OpenErrorText(int err)
{
	return EINVAL == err ? std::string("not a regular file") : std::string(std::strerror(err));
}

/* A 64-bit digest of bytes fed in pieces: each 64-bit word is multiplied into the sum and
   rotated, the tail and the length go in at the end, and the result is mixed once more so that
   every input bit reaches every output bit.  It tells our bytes from someone else's edit, not
   from a forger. */
class Digest64
{
public:
	void Add(const unsigned char *p, size_t n)
	{
		length += n;
		while(0 < n && (0 < tailLen || n < 8))
		{
			tail[tailLen++] = *p++;
			--n;
			if(8 == tailLen)
			{
				Word(tail);
				tailLen = 0;
			}
		}
		for(; 8 <= n; p += 8, n -= 8)
		{
			Word(p);
		}
		while(0 < n--)
		{
			tail[tailLen++] = *p++;
		}
	}
	uint64_t Value(void) const
	{
		uint64_t h = acc;
		for(size_t i = 0; i < tailLen; ++i)
		{
			h = Rotl(h ^ (tail[i] * kP5), 11) * kP1;
		}
		h ^= length * kP3;
		h ^= h >> 33;
		h *= kP2;
		h ^= h >> 29;
		h *= kP3;
		h ^= h >> 32;
		return h;
	}

private:
	static constexpr uint64_t kP1 = 0x9E3779B185EBCA87ull, kP2 = 0xC2B2AE3D27D4EB4Full, kP3 = 0x165667B19E3779F9ull,
	                          kP5 = 0x27D4EB2F165667C5ull;
	uint64_t acc = kP5;
	uint64_t length = 0;
	unsigned char tail[8] = {};
	size_t tailLen = 0;

	static uint64_t Rotl(uint64_t v, int r) { return (v << r) | (v >> (64 - r)); }
	void Word(const unsigned char *p)
	{
		uint64_t w = 0;
		for(int i = 7; 0 <= i; --i)
		{
			w = (w << 8) | p[i];
		}
		acc = Rotl(acc + w * kP2, 31) * kP1;
	}
};

uint64_t DigestOf(const std::vector<unsigned char> &bytes)
{
	Digest64 d;
	d.Add(bytes.data(), bytes.size());
	return d.Value();
}

/* Reads `length` bytes from the start of the file into `store` (when given) and their digest.
   False on a read error or when the file ends first. */
bool ReadDigest(int fd, uint64_t length, unsigned char *store, uint64_t &digest)
{
	Digest64 d;
	unsigned char buf[65536];
	for(uint64_t at = 0; at < length;)
	{
		unsigned char *dst = (nullptr != store ? store + at : buf);
		const size_t n = (size_t)std::min<uint64_t>(sizeof(buf), length - at);
		const ssize_t got = ::pread(fd, dst, n, (off_t)at);
		if(got < 0 && EINTR == errno)
		{
			continue;
		}
		if(got <= 0)
		{
			return false;
		}
		d.Add(dst, (size_t)got);
		at += (uint64_t)got;
	}
	digest = d.Value();
	return true;
}
} // namespace

HeldImageFile::~HeldImageFile()
{
	Close();
}

void HeldImageFile::Close(void)
{
	if(0 <= fd)
	{
		::close(fd);
	}
	fd = -1;
	writable = false;
	readOnlyReason.clear();
	identityKnown = false;
	flushOwed = false;
	left.reset();
	heldLeft.reset();
}

void HeldImageFile::ReleaseLock(void)
{
	if(0 <= fd)
	{
		struct flock lock = {};
		lock.l_type = F_UNLCK;
		lock.l_whence = SEEK_SET;
		(void)::fcntl(fd, F_OFD_SETLK, &lock);
	}
}

bool HeldImageFile::Open(const std::string &path, bool lockForWriting, std::string &error)
{
	Close();
	int err = 0;
	if(lockForWriting)
	{
		fd = OpenRegularFile(path, O_RDWR, err);
		if(fd < 0 && EINVAL != err && ENOENT != err)
		{
			readOnlyReason = path + ": " + OpenErrorText(err);
		}
	}
	if(fd < 0)
	{
		fd = OpenRegularFile(path, O_RDONLY, err);
	}
	if(fd < 0)
	{
		error = path + ": " + OpenErrorText(err);
		readOnlyReason.clear();
		return false;
	}
	if(lockForWriting && readOnlyReason.empty())
	{
		switch(LockFileForWriting(fd))
		{
		case FileLockResult::Held: writable = true; break;
		case FileLockResult::HeldElsewhere:
			readOnlyReason = path + " is held writable by another session or program";
			break;
		case FileLockResult::Unsupported:
		{
			static std::atomic<bool> told{false};
			if(!told.exchange(true))
			{
				ConsolePrintf("File locks are not supported for %s; mounted without a lock.\n", path.c_str());
			}
			writable = true;
			break;
		}
		}
	}
	Refresh();
	return true;
}

void HeldImageFile::Refresh(void)
{
	struct stat st;
	identityKnown = (0 <= fd && 0 == ::fstat(fd, &st));
	if(identityKnown)
	{
		dev = st.st_dev;
		ino = st.st_ino;
		size = st.st_size;
		mtime = st.st_mtim;
	}
}

bool HeldImageFile::IdentityRead(void) const
{
	struct stat st;
	if(!identityKnown && 0 <= fd && 0 == ::fstat(fd, &st))
	{
		dev = st.st_dev;
		ino = st.st_ino;
		identityKnown = true;
	}
	return identityKnown && 0 <= fd;
}

bool HeldImageFile::SameFile(const HeldImageFile &other) const
{
	return IdentityRead() && other.IdentityRead() && dev == other.dev && ino == other.ino;
}

bool HeldImageFile::Identity(uint64_t &device, uint64_t &inode) const
{
	const bool known = IdentityRead();
	device = (uint64_t)dev;
	inode = (uint64_t)ino;
	return known;
}

bool HeldImageFile::IdentityWithBirth(FileIdentity &identity) const
{
	identity = FileIdentity();
	if(!Identity(identity.device, identity.inode))
	{
		return false;
	}
	// The C library offers statx from glibc 2.28 and Android API level 30; before that only the
	// generation tells.
#if !(defined(__ANDROID__) && __ANDROID_API__ < 30)
	struct statx stx = {};
	if(0 == ::statx(fd, "", AT_EMPTY_PATH, STATX_BTIME, &stx) && 0 != (stx.stx_mask & STATX_BTIME))
	{
		identity.birthKnown = true;
		identity.birthSeconds = stx.stx_btime.tv_sec;
		identity.birthNanoseconds = stx.stx_btime.tv_nsec;
	}
#endif
	// The kernel writes an int whatever the request's declared type.
	int generation = 0;
	if(0 == ::ioctl(fd, FS_IOC_GETVERSION, &generation))
	{
		identity.generationKnown = true;
		identity.generation = static_cast<uint32_t>(generation);
	}
	return true;
}

bool HeldImageFile::HasName(void) const
{
	struct stat st;
	return IsOpen() && 0 == ::fstat(fd, &st) && 0 < st.st_nlink;
}

HeldImageFile::PathState HeldImageFile::Check(const std::string &path, int *lookError) const
{
	struct stat st;
	const int err = (0 == ::stat(path.c_str(), &st) ? 0 : errno);
	if(nullptr != lookError)
	{
		*lookError = (ENOENT == err ? 0 : err);
	}
	if(0 != err)
	{
		return ENOENT == err ? PathState::Missing : PathState::Other;
	}
	if(!IdentityRead() || st.st_dev != dev || st.st_ino != ino)
	{
		return PathState::Other;
	}
	if(st.st_size != size || st.st_mtim.tv_sec != mtime.tv_sec || st.st_mtim.tv_nsec != mtime.tv_nsec)
	{
		return PathState::Changed;
	}
	return PathState::Same;
}

bool HeldImageFile::ReadImage(uint64_t maxBytes, std::vector<unsigned char> &out, std::string &error)
{
	out.clear();
	struct stat st;
	if(!IsOpen() || 0 != ::fstat(fd, &st))
	{
		error = "the file is not held";
		return false;
	}
	if(maxBytes < (uint64_t)st.st_size)
	{
		error = FileReadResultText(FileReadResult::TooLarge);
		return false;
	}
	out.resize((size_t)st.st_size);
	uint64_t read = 0;
	errno = 0;
	if(!ReadDigest(fd, out.size(), out.data(), read))
	{
		out.clear();
		error = (0 != errno ? std::string(std::strerror(errno)) : std::string("the file became shorter while it was read"));
		return false;
	}
	// The time from before the read: a change while it was read shows at the next write-back.
	dev = st.st_dev;
	ino = st.st_ino;
	identityKnown = true;
	size = st.st_size;
	mtime = st.st_mtim;
	digest = read;
	digestKnown = true;
	return true;
}

bool HeldImageFile::TakeReference(const HeldImageFile &reader)
{
	if(!SameFile(reader))
	{
		return false;
	}
	size = reader.size;
	mtime = reader.mtime;
	digest = reader.digest;
	digestKnown = reader.digestKnown;
	return true;
}

void HeldImageFile::PutReference(const Reference &r)
{
	size = r.size;
	mtime = r.mtime;
	digest = r.digest;
	digestKnown = r.digestKnown;
}

bool HeldImageFile::BytesAreReference(void) const
{
	struct stat st;
	uint64_t now = 0;
	return digestKnown && IsOpen() && 0 == ::fstat(fd, &st) && st.st_size == size &&
	       ReadDigest(fd, (uint64_t)size, nullptr, now) && now == digest;
}

void HeldImageFile::TakeFileAsReference(uint64_t maxBytes)
{
	struct stat st;
	if(!IsOpen() || 0 != ::fstat(fd, &st))
	{
		return;
	}
	if(st.st_size == size && st.st_mtim.tv_sec == mtime.tv_sec && st.st_mtim.tv_nsec == mtime.tv_nsec)
	{
		return; // untouched: the reference stands
	}
	uint64_t now = 0;
	digestKnown = ((uint64_t)st.st_size <= maxBytes && ReadDigest(fd, (uint64_t)st.st_size, nullptr, now));
	digest = now;
	dev = st.st_dev;
	ino = st.st_ino;
	identityKnown = true;
	size = st.st_size;
	mtime = st.st_mtim;
}

bool HeldImageFile::HoldForWriting(const std::string &path, std::string &reason)
{
	if(writable)
	{
		return true;
	}
	HeldImageFile fresh;
	if(!fresh.Open(path, true, reason))
	{
		return false;
	}
	if(!fresh.Writable())
	{
		reason = fresh.ReadOnlyReason();
		return false;
	}
	if(!SameFile(fresh))
	{
		reason = NoLongerTheFileText(path);
		return false;
	}
	const bool sameTime = (fresh.size == size && fresh.mtime.tv_sec == mtime.tv_sec && fresh.mtime.tv_nsec == mtime.tv_nsec);
	if(!sameTime && !BytesAreReference())
	{
		reason = path + " was changed by someone else since it was read";
		return false;
	}
	// The locked descriptor takes the place of the read-only one; the reference stays.
	::close(fd);
	fd = fresh.fd;
	fresh.fd = -1;
	writable = true;
	readOnlyReason.clear();
	size = fresh.size;
	mtime = fresh.mtime;
	return true;
}

bool HeldImageFile::Holds(const std::vector<unsigned char> &bytes) const
{
	struct stat st;
	if(!IsOpen() || 0 != ::fstat(fd, &st) || (uint64_t)st.st_size != bytes.size())
	{
		return false;
	}
	unsigned char buf[65536];
	for(size_t at = 0; at < bytes.size();)
	{
		const size_t n = std::min(sizeof(buf), bytes.size() - at);
		const ssize_t got = ::pread(fd, buf, n, (off_t)at);
		if(got < 0 && EINTR == errno)
		{
			continue;
		}
		if(got <= 0 || 0 != std::memcmp(buf, bytes.data() + at, (size_t)got))
		{
			return false;
		}
		at += (size_t)got;
	}
	return true;
}

bool HeldImageFile::WriteBack(const std::string &path, const std::vector<unsigned char> &bytes, std::string &error,
                              bool &unchanged, std::string *warning)
{
	unchanged = false;
	error.clear();
	if(nullptr != warning)
	{
		warning->clear();
	}
	if(size < 0)
	{
		// A file held since an earlier write-back whose size and time could not be read then.
		TakeFileAsReference(bytes.size());
	}
	int lookError = 0;
	const PathState state = Check(path, &lookError);
	switch(state)
	{
	case PathState::Other:
		// A name or a held file that cannot be looked at is told by the system's reason, not taken
		// for another file.
		lookError = (0 != lookError ? lookError : IsOpen() && !IdentityRead() ? errno : 0);
		error = (0 != lookError ? "cannot write " + path + ": " + std::strerror(lookError) : NoLongerTheFileText(path));
		left.reset();
		return false;
	case PathState::Changed:
		if(!BytesAreReference())
		{
			error = path + " was changed by someone else since it was read or last written";
			left.reset();
			heldLeft.reset();
			return false;
		}
		// A new time on the same bytes: the file's size and time are the reference from now on.
		Refresh();
		[[fallthrough]];
	case PathState::Same:
		if(!flushOwed && (digestKnown ? ((uint64_t)size == bytes.size() && DigestOf(bytes) == digest) : Holds(bytes)))
		{
			unchanged = true;
			return true;
		}
		break;
	case PathState::Missing: break;
	}
	// The routine writes only to the file checked here: a file moved to the name since is not ours.
	// A file made afresh where the held one is gone admits no one the held file did not.
	const ExpectedFile checked{PathState::Missing == state, (uint64_t)dev, (uint64_t)ino, fd};
	int kept = -1;
	FileNowHolds holds = FileNowHolds::Old;
	const bool ok =
	    ReplaceFileContents(path, bytes, error, WriteRoute::MayWriteInPlace, &kept, warning, &checked, &holds);
	const uint64_t readAtMost = std::max<uint64_t>(bytes.size(), (uint64_t)std::max<off_t>(size, 0));
	if(0 <= kept)
	{
		// The renamed copy is the file now, its lock already on it; the old one is let go.  So is
		// a file a failed write-back made and left at the name: the next one writes it as its own.
		if(0 <= fd)
		{
			::close(fd);
		}
		fd = kept;
		if(!ok)
		{
			size = -1; // its reference is read below
		}
	}
	if(ok)
	{
		Refresh();
		if(!identityKnown)
		{
			size = -1; // the saved file's size and time are read at the next write-back
		}
		digest = DigestOf(bytes);
		digestKnown = true;
		flushOwed = false;
		left.reset();
		heldLeft.reset();
	}
	else
	{
		// Bytes of this try in the file held now are not known to be on disk, whatever it reads.
		flushOwed = flushOwed || (FileNowHolds::Old != holds && FileNowHolds::NoFile != holds &&
		                          FileNowHolds::Another != holds);
		TakeFileAsReference(readAtMost);
		NoteWhatIsLeft(path, holds, DigestOf(bytes), error);
	}
	return ok;
}

std::optional<FileNowHolds> HeldImageFile::AtTheName(const std::string &path, uint64_t bytesDigest) const
{
	struct stat at, own;
	if(0 != ::stat(path.c_str(), &at))
	{
		return ENOENT == errno || ENOTDIR == errno ? std::optional(FileNowHolds::NoFile) : std::nullopt;
	}
	if(!IsOpen() || 0 != ::fstat(fd, &own))
	{
		return std::nullopt;
	}
	if(at.st_dev != own.st_dev || at.st_ino != own.st_ino)
	{
		return FileNowHolds::Another;
	}
	if(!heldLeft.has_value())
	{
		return FileNowHolds::Old;
	}
	// Whole new bytes only while they are still the bytes to write.
	const bool otherBytes = (bytesDigest != leftDigest);
	if((FileNowHolds::NewWithOldTail == *heldLeft || FileNowHolds::NewNotFlushed == *heldLeft) && otherBytes)
	{
		return FileNowHolds::PartNew;
	}
	return heldLeft;
}

void HeldImageFile::NoteWhatIsLeft(const std::string &path, FileNowHolds holds, uint64_t bytesDigest, std::string &error)
{
	if(FileNowHolds::Old != holds && FileNowHolds::NoFile != holds && FileNowHolds::Another != holds)
	{
		// Written into the held file, or into the file made and left, held from now on.
		heldLeft = holds;
		leftDigest = bytesDigest;
	}
	// A try that changed nothing is true of the file at the name only: the held file keeps what an
	// earlier try left, and where it is no longer at the name the text says what is.
	const std::optional<FileNowHolds> now = (FileNowHolds::Old == holds ? AtTheName(path, bytesDigest) : holds);
	if(now.has_value() && *now != holds)
	{
		// What this try said of the file (its old contents whole) is no longer the whole truth.
		const std::string said = "; " + FileNowHoldsText(holds);
		if(said.size() <= error.size() && 0 == error.compare(error.size() - said.size(), said.size(), said))
		{
			error.resize(error.size() - said.size());
		}
		error += "; ";
		if(FileNowHolds::NoFile != *now && FileNowHolds::Another != *now)
		{
			error += (FileNowHolds::MadeLeft == *now ? "since an earlier write-back " : "since an earlier write in place ");
		}
		error += FileNowHoldsText(*now);
	}
	left = now;
}

bool HeldImageFile::WriteRange(const std::string &path, uint64_t offset, const unsigned char *data, size_t length,
                               std::string &error)
{
	struct stat st;
	if(!writable || 0 != ::fstat(fd, &st))
	{
		error = path + " is not held for writing";
		return false;
	}
	const PathState at = Check(path);
	if(PathState::Other == at || PathState::Missing == at)
	{
		error = path + " is no longer the file that was mounted";
		return false;
	}
	if((uint64_t)st.st_size < offset || (uint64_t)st.st_size - offset < length)
	{
		error = path + " is shorter than the block written";
		return false;
	}
	flushOwed = true;
	size_t done = 0;
	while(done < length)
	{
		const ssize_t n = ::pwrite(fd, data + done, length - done, (off_t)(offset + done));
		if(n < 0 && EINTR == errno)
		{
			continue;
		}
		if(n <= 0)
		{
			error = path + ": " + std::strerror(n < 0 ? errno : EIO);
			Refresh();
			return false;
		}
		done += (size_t)n;
	}
	Refresh();
	return true;
}

bool HeldImageFile::Flush(const std::string &path, std::string &error)
{
	if(!flushOwed || fd < 0)
	{
		return true;
	}
	if(0 != ::fdatasync(fd))
	{
		error = path + ": the flush of the guest's writes failed: " + std::strerror(errno);
		return false;
	}
	flushOwed = false;
	return true;
}

bool HeldImageFile::ReadRange(uint64_t offset, uint64_t length, uint64_t minSize, std::vector<unsigned char> &out,
                              std::string &error) const
{
	out.clear();
	struct stat st;
	if(fd < 0 || 0 != ::fstat(fd, &st))
	{
		error = "not held";
		return false;
	}
	if((uint64_t)st.st_size < minSize)
	{
		error = "shorter than when it was attached";
		return false;
	}
	try
	{
		out.assign((size_t)length, 0);
	}
	catch(...)
	{
		error = "no memory for the read";
		return false;
	}
	const uint64_t inside = (offset < (uint64_t)st.st_size ? std::min(length, (uint64_t)st.st_size - offset) : 0);
	for(uint64_t done = 0; done < inside;)
	{
		const ssize_t n = ::pread(fd, out.data() + done, (size_t)(inside - done), (off_t)(offset + done));
		if(n < 0 && EINTR == errno)
		{
			continue;
		}
		if(n <= 0)
		{
			// strerror may share a buffer between threads; the category's text does not.
			error = (n < 0 ? std::generic_category().message(errno) : std::string("shorter than when it was attached"));
			out.clear();
			return false;
		}
		done += (uint64_t)n;
	}
	return true;
}
