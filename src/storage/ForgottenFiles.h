// ForgottenFiles: the floppy files mounted writable in this session that the machine let go of for age.
#pragma once

#include <cstddef>
#include <vector>

#include "foundation/util/HeldImageFile.h"

/* Only to tell the user truly why a state's disk came back write-protected, never to let anything
   write.  An entry costs bytes, not a descriptor, so thousands are kept.  A file counts as one of
   them only when its birth agrees too, since a later file may take a forgotten one's inode
   number. */
class ForgottenFiles
{
public:
	enum class Answer
	{
		Forgotten,  // the very file was mounted writable here
		NotMounted, // never mounted writable in this session
		Unknown,    // the record dropped older entries, or the volume reports no birth
	};

	explicit ForgottenFiles(size_t capacity) : capacity(capacity) {}

	// The newest entry; the oldest goes when the record is full.
	void Add(const FileIdentity &file);
	// The file is held again: it is no longer forgotten.
	void Remove(const FileIdentity &file);
	Answer Find(const FileIdentity &file) const;
	void Clear(void);
	bool operator==(const ForgottenFiles &) const = default;

private:
	size_t capacity;
	std::vector<FileIdentity> files; // the newest last
	bool dropped = false;
};
