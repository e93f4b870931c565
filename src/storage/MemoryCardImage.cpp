// Writing a modified memory card back to the file the host set for it.
#include "foundation/memory/TownsPhysicalMemory.h"
#include "foundation/util/FrameConsole.h"

bool MemoryCard::SaveToFile(void)
{
	if(cardData.empty() || hostFileName.empty())
	{
		return false;
	}
	if(nullptr == held)
	{
		held = std::make_shared<HeldImageFile>();
		std::string error;
		(void)held->Open(hostFileName, false, error);
	}
	// The card stays modified on failure: the next write-back tries again.
	std::string error;
	bool unchanged = false;
	std::string warning;
	if(!held->WriteBack(hostFileName, cardData, error, unchanged, &warning))
	{
		ConsolePrintfOwn("Memory card image not written back: %s\n", error.c_str());
		return false;
	}
	if(!warning.empty())
	{
		ConsolePrintfOwn("%s\n", warning.c_str());
	}
	if(!unchanged)
	{
		ConsolePrintfOwn("Saved Memory Card Image to %s\n", hostFileName.c_str());
	}
	modified = false;
	return true;
}

bool MemoryCard::SaveIfModified(void)
{
	return modified && SaveToFile();
}
