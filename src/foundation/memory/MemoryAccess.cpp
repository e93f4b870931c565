/*
 * Maintains the table that sends each 4 KB physical page to a memory window, with AddAccess and
 * UnmapRange passing inclusive page ranges to InstallOnPages.
 */
#include "foundation/memory/MemoryAccess.h"
#include "foundation/util/FrameConsole.h"


MemoryMap::MemoryMap() : pages(NUM_PAGES, &nullAccess) {}

void MemoryMap::InstallOnPages(MemoryAccess *access, unsigned int lowPage, unsigned int highPage)
{
	if(highPage < lowPage)
	{
		return;
	}
	for(unsigned int i = lowPage; i <= highPage; ++i)
	{
		auto cur = pages[i];
		if(nullptr == cur->nextAccess)
		{
			pages[i] = access;
		}
		else
		{
			// A window placed in front stays in front; exchange the last of its chain.
			auto prev = cur;
			// Stops at the next-to-last window, whose link is then redirected: front, A, old
			// becomes front, A, access.
			while(nullptr != prev->nextAccess->nextAccess)
			{
				prev = prev->nextAccess;
			}
			prev->nextAccess = access;
		}
	}
}

void MemoryMap::AddAccess(MemoryAccess *access, unsigned int low, unsigned int high)
{
	if(0 != (low & 0xFFF) || 0xFFF != (high & 0xFFF))
	{
		ConsoleOut() << "AddAccess" << std::endl;
		ConsoleOut() << "Error: Physical address must be integer multiple of 0x1000" << std::endl;
		ConsoleOut() << "       to integer multiple of 0x1000 minus 1." << std::endl;
		return;
	}
	// For example, 0xC0000 to 0xC7FFF becomes pages 0xC0 to 0xC7.
	InstallOnPages(access, low >> PAGE_SHIFT, high >> PAGE_SHIFT);
}

void MemoryMap::UnmapAll(void)
{
	// Unlike UnmapRange, this also removes windows placed in front.
	for(auto &p : pages)
	{
		p = &nullAccess;
	}
}

void MemoryMap::UnmapRange(unsigned int low, unsigned int high)
{
	InstallOnPages(&nullAccess, low >> PAGE_SHIFT, high >> PAGE_SHIFT);
}
