/*
 * Checks the page table that routes physical addresses to window objects, and the word and dword
 * accesses that a window gets when it defines only byte ones. The map tests compare slots of pages
 * directly: one slot per 4 KB, indexed by address >> 12, holding an installed window or the map's
 * own nullAccess. The last test calls ByteLogWindow without a map, so its logs show the exact byte
 * calls behind each wider access.
 */
#include <gtest/gtest.h>

#include "foundation/memory/MemoryAccess.h"

namespace
{
// A window that only knows bytes, and logs every byte call it receives.
class ByteLogWindow : public TownsMemAccess
{
public:
	// mutable because FetchByte is const yet has to record its call.
	mutable std::vector<unsigned int> fetches;
	std::vector<std::pair<unsigned int, unsigned int>> stores;
	unsigned int FetchByte(unsigned int physAddr) const override
	{
		fetches.push_back(physAddr);
		return physAddr & 0xFF;
	}
	void StoreByte(unsigned int physAddr, unsigned char data) override { stores.push_back({physAddr, data}); }
};
} // namespace

TEST(MemoryMapTest, FreshMapReadsAllOnesAndGivesNoDirectPages)
{
	MemoryMap map;
	for(unsigned int addr : {0u, 0xC0000u, 0x80000000u, 0xFFFFFFFCu})
	{
		EXPECT_EQ(0xFFu, map.FetchByte(addr));
		EXPECT_EQ(0xFFFFu, map.FetchWord(addr));
		EXPECT_EQ(0xFFFFFFFFu, map.FetchDword(addr));
		map.StoreDword(addr, 0);
		EXPECT_EQ(0xFFFFFFFFu, map.FetchDword(addr));
		EXPECT_EQ(nullptr, map.At(addr)->GetDirectReadPage(addr).pagePointer);
		EXPECT_EQ(nullptr, map.At(addr)->GetDirectWritePage(addr).pagePointer);
		EXPECT_EQ(0xFFu, map.At(addr)->DMAFetchByte(addr));
	}
}

TEST(MemoryMapTest, AddAccessInstallsExactlyTheAlignedPages)
{
	ByteLogWindow w, v;
	MemoryMap map;
	map.AddAccess(&w, 0x1000, 0x1FFF);
	EXPECT_EQ(&w, map.pages[1]);
	EXPECT_EQ(&map.nullAccess, map.pages[0]);
	EXPECT_EQ(&map.nullAccess, map.pages[2]);

	// The top page ends at the 32-bit limit, where an address stepped by 0x1000 wraps to 0 instead
	// of passing the end.
	map.AddAccess(&w, 0xFFFFF000, 0xFFFFFFFF);
	EXPECT_EQ(&w, map.pages[0xFFFFF]);
	EXPECT_EQ(&map.nullAccess, map.pages[0xFFFFE]);

	// A later window replaces page by page; the rest keep the earlier one.
	map.AddAccess(&w, 0x10000, 0x13FFF);
	map.AddAccess(&v, 0x11000, 0x11FFF);
	EXPECT_EQ(&w, map.pages[0x10]);
	EXPECT_EQ(&v, map.pages[0x11]);
	EXPECT_EQ(&w, map.pages[0x12]);

	// Any address inside a page names the whole page; nullAccess unmaps with the check.
	map.UnmapRange(0x1234, 0x1234);
	EXPECT_EQ(&map.nullAccess, map.pages[1]);
	map.AddAccess(&map.nullAccess, 0x12000, 0x12FFF);
	EXPECT_EQ(&map.nullAccess, map.pages[0x12]);
	map.UnmapAll();
	EXPECT_EQ(&map.nullAccess, map.pages[0x10]);
}

TEST(MemoryMapTest, MisalignedRangesChangeNothing)
{
	ByteLogWindow w;
	MemoryMap map;
	const std::string message =
	    "AddAccess\nError: Physical address must be integer multiple of 0x1000\n       to integer multiple of 0x1000 minus 1.\n";
	// The first range ends one byte too far (0x2000, not 0x1FFF); the second starts in mid-page.
	for(auto range : {std::pair<unsigned, unsigned>{0x1000, 0x2000}, {0x1800, 0x1FFF}})
	{
		testing::internal::CaptureStdout();
		map.AddAccess(&w, range.first, range.second);
		EXPECT_EQ(message, testing::internal::GetCapturedStdout());
	}
	// Aligned, but high below low: silently nothing.
	testing::internal::CaptureStdout();
	map.AddAccess(&w, 0x3000, 0x0FFF);
	EXPECT_EQ("", testing::internal::GetCapturedStdout());
	for(unsigned int page = 0; page < 4; ++page)
	{
		EXPECT_EQ(&map.nullAccess, map.pages[page]);
	}
}

TEST(MemoryMapTest, TownsWindowsComposeWordsFromBytesInAddressOrder)
{
	ByteLogWindow w;
	EXPECT_EQ(0x13121110u, w.FetchDword(0x1010));
	EXPECT_EQ((std::vector<unsigned int>{0x1010, 0x1011, 0x1012, 0x1013}), w.fetches);
	// 0xFFFFFFFF gives 0xFF as the low byte and address 0 gives 0x00 as the high one.
	EXPECT_EQ(0x00FFu, w.FetchWord(0xFFFFFFFF)); // the second byte wraps to address 0
	w.StoreDword(0x2000, 0xAABBCCDD);
	w.StoreWord(0x3000, 0x1234);
	// Little-endian order: 0xAABBCCDD puts its lowest byte, 0xDD, at 0x2000.
	std::vector<std::pair<unsigned int, unsigned int>> expect = {
	    {0x2000, 0xDD}, {0x2001, 0xCC}, {0x2002, 0xBB}, {0x2003, 0xAA}, {0x3000, 0x34}, {0x3001, 0x12}};
	EXPECT_EQ(expect, w.stores);
}
