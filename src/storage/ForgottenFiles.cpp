// The record of floppy files the machine let go of.
#include "storage/ForgottenFiles.h"

#include <algorithm>

namespace
{
enum class Match
{
	Same,
	Other,
	Possible,
};

/* Whether a forgotten entry is the asked file.  Only the volume tells, so another device is
   another file; there the births tell, where the volume reported one both times.  Where they
   agree but the inode numbers do not, or where neither is known, the volume may have given the
   same file a new number. */
Match Compare(const FileIdentity &entry, const FileIdentity &file)
{
	if(entry.device != file.device)
	{
		return Match::Other;
	}
	const bool time = entry.birthKnown && file.birthKnown,
	           generation = entry.generationKnown && file.generationKnown;
	if((time && (entry.birthSeconds != file.birthSeconds || entry.birthNanoseconds != file.birthNanoseconds)) ||
	   (generation && entry.generation != file.generation))
	{
		return Match::Other;
	}
	return (time || generation) && entry.inode == file.inode ? Match::Same : Match::Possible;
}
} // namespace

void ForgottenFiles::Add(const FileIdentity &file, Cause cause)
{
	Remove(file);
	files.push_back({file, cause});
	if(capacity < files.size())
	{
		files.erase(files.begin(), files.end() - static_cast<std::ptrdiff_t>(capacity));
		dropped = true;
	}
}

void ForgottenFiles::Remove(const FileIdentity &file)
{
	std::erase_if(files, [&file](const Entry &entry) { return entry.file == file; });
}

ForgottenFiles::Answer ForgottenFiles::Find(const FileIdentity &file) const
{
	bool possible = false, possibleAtStop = false;
	for(const auto &entry : files)
	{
		switch(Compare(entry.file, file))
		{
		case Match::Same: return Cause::Stop == entry.cause ? Answer::ForgottenAtStop : Answer::Forgotten;
		case Match::Possible:
			possible = true;
			possibleAtStop = possibleAtStop || Cause::Stop == entry.cause;
			break;
		case Match::Other: break;
		}
	}
	if(possibleAtStop)
	{
		return Answer::UnknownAtStop;
	}
	return possible || dropped ? Answer::Unknown : Answer::NotMounted;
}

void ForgottenFiles::Clear(void)
{
	files.clear();
	dropped = false;
}
