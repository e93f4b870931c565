// Write-back of a modified memory card: only to the file the host set for it in this session,
// through a temporary file renamed over the old one.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/CdFixtures.h"
#include "foundation/memory/TownsPhysicalMemory.h"
#include "foundation/util/FileUtil.h"

TEST(MemoryCard, SavesAModifiedCardOnceToTheHostsFileOnly)
{
	const std::string dir = MakeCdTestDir("memcard");
	const std::string file = dir + "/card.bin";
	MemoryCard card;
	card.cardData = {1, 2, 3, 4, 5, 6, 7, 8};

	// Unmodified: nothing written.
	card.hostFileName = file;
	EXPECT_FALSE(card.SaveIfModified());
	EXPECT_FALSE(FileExists(file));

	// A name that only a state file gave: never written, the card stays modified.
	card.hostFileName.clear();
	card.fileName = file;
	card.modified = true;
	EXPECT_FALSE(card.SaveIfModified());
	EXPECT_FALSE(FileExists(file));
	EXPECT_TRUE(card.modified);

	// A host file in a folder that does not exist: the write fails and the card stays modified.
	card.hostFileName = dir + "/no/such/folder/card.bin";
	testing::internal::CaptureStdout();
	EXPECT_FALSE(card.SaveIfModified());
	testing::internal::GetCapturedStdout();
	EXPECT_TRUE(card.modified);

	card.hostFileName = file;
	testing::internal::CaptureStdout();
	EXPECT_TRUE(card.SaveIfModified());
	EXPECT_EQ("Saved Memory Card Image to " + file + "\n", testing::internal::GetCapturedStdout());
	EXPECT_FALSE(card.modified);
	EXPECT_EQ(card.cardData, ReadBinaryFile(file));
	EXPECT_FALSE(FileExists(file + ".saving"));

	// A file moved over the card's own is never overwritten: the card stays modified.
	const std::vector<unsigned char> users = {9, 9, 9};
	ASSERT_TRUE(WriteBinaryFile(file + ".new", users.size(), users.data()));
	std::filesystem::rename(file + ".new", file);
	card.cardData[0] = 42;
	card.modified = true;
	testing::internal::CaptureStdout();
	EXPECT_FALSE(card.SaveIfModified());
	EXPECT_NE(std::string::npos, testing::internal::GetCapturedStdout().find("no longer the file"));
	EXPECT_TRUE(card.modified);
	EXPECT_EQ(users, ReadBinaryFile(file));
	card.modified = false;

	std::filesystem::remove(file);
	EXPECT_FALSE(card.SaveIfModified());
	EXPECT_FALSE(FileExists(file));

	// An empty card (none inserted) writes nothing.
	MemoryCard none;
	none.hostFileName = file;
	none.modified = true;
	EXPECT_FALSE(none.SaveIfModified());
	EXPECT_FALSE(FileExists(file));
}
