// The record of floppy files let go of for age.
#include "storage/ForgottenFiles.h"

#include <algorithm>

namespace
{
enum class Match
{
	Same,
	Other,
	Unknown,
};

// Device and inode alike: the births tell, where the volume reported one both times.
Match CompareBirths(const FileIdentity &a, const FileIdentity &b)
{
	const bool time = a.birthKnown && b.birthKnown, generation = a.generationKnown && b.generationKnown;
	if((time && (a.birthSeconds != b.birthSeconds || a.birthNanoseconds != b.birthNanoseconds)) ||
	   (generation && a.generation != b.generation))
	{
		return Match::Other;
	}
	return time || generation ? Match::Same : Match::Unknown;
}
} // namespace

void ForgottenFiles::Add(const FileIdentity &file)
{
	Remove(file);
	files.push_back(file);
	if(capacity < files.size())
	{
		files.erase(files.begin(), files.end() - static_cast<std::ptrdiff_t>(capacity));
		dropped = true;
	}
}

void ForgottenFiles::Remove(const FileIdentity &file)
{
	std::erase(files, file);
}

ForgottenFiles::Answer ForgottenFiles::Find(const FileIdentity &file) const
{
	bool unknown = false;
	for(const auto &entry : files)
	{
		if(entry.device != file.device || entry.inode != file.inode)
		{
			continue;
		}
		switch(CompareBirths(entry, file))
		{
		case Match::Same: return Answer::Forgotten;
		case Match::Unknown: unknown = true; break;
		case Match::Other: break;
		}
	}
	return unknown || dropped ? Answer::Unknown : Answer::NotMounted;
}

void ForgottenFiles::Clear(void)
{
	files.clear();
	dropped = false;
}
