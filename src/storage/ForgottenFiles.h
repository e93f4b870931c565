// ForgottenFiles: the floppy files mounted writable in this session that the machine let go of.
#pragma once

#include <cstddef>
#include <vector>

#include "foundation/util/HeldImageFile.h"

/* Only to tell the user truly why a state's disk came back write-protected, never to let anything
   write.  The machine lets go of a file for age, or at a stop; the record belongs to the session,
   so a stop and a start leave it.  An entry costs bytes, not a descriptor, so thousands are kept.
   A file counts as one of them only when its birth agrees too, since a later file may take a
   forgotten one's inode number; and an entry whose birth cannot rule a file out might be that
   file under a new inode number (some volumes give one once the kernel drops the inode). */
class ForgottenFiles
{
public:
	enum class Answer
	{
		Forgotten,       // the very file was mounted writable here, let go of for age
		ForgottenAtStop, // the very file was mounted writable here, let go of at a stop
		NotMounted,      // never mounted writable in this session
		Unknown,         // the record dropped older entries, or an entry on its volume may be it
		UnknownAtStop,   // as Unknown, the entry that may be it let go of at a stop
	};
	enum class Cause
	{
		Age,
		Stop,
	};

	explicit ForgottenFiles(size_t capacity) : capacity(capacity) {}

	// The newest entry; the oldest goes when the record is full.
	void Add(const FileIdentity &file, Cause cause = Cause::Age);
	// The file is held again: it is no longer forgotten.
	void Remove(const FileIdentity &file);
	Answer Find(const FileIdentity &file) const;
	void Clear(void);
	bool operator==(const ForgottenFiles &) const = default;

private:
	struct Entry
	{
		FileIdentity file;
		Cause cause = Cause::Age;
		bool operator==(const Entry &) const = default;
	};
	size_t capacity;
	std::vector<Entry> files; // the newest last
	bool dropped = false;
};
