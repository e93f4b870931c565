// Writing a modified memory card back to the file the host set for it.
#include <cstdio>

#include "foundation/memory/TownsPhysicalMemory.h"
#include "foundation/util/ReplaceFile.h"

bool MemoryCard::SaveToFile(void)
{
	if(cardData.empty() || hostFileName.empty())
	{
		return false;
	}
	// The card stays modified on failure: the next write-back tries again.
	std::string error;
	if(!ReplaceFileContents(hostFileName, cardData, error))
	{
		return false;
	}
	std::printf("Saved Memory Card Image to %s\n", hostFileName.c_str());
	modified = false;
	return true;
}

bool MemoryCard::SaveIfModified(void)
{
	return modified && SaveToFile();
}
