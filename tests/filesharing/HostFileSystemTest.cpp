/*
 * Checks how requests with DOS names act on a shared host folder, and that they don't reach past
 * it. A guest name is matched to host names part by part, without regard to case and with long
 * names cut to eight and three characters, and the operation then works on the host name found.
 * Calls may rewrite the name they are given, so the tests pass a variable and set it again before
 * reuse. Folder searches start with FindFirst, which takes one of 16 slots and delivers the first
 * entry, and go on with FindNext until the entry's end flag is set.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "filesharing/HostFileSystem.h"
#include "filesharing/TextFiles.h"
#include "foundation/util/FileUtil.h"

namespace fs = std::filesystem;

namespace
{
/* tmp/out.x is the file outside the shared folder tmp/share that no guest request may reach. */
class SharedFolder : public ::testing::Test
{
protected:
	fs::path top, share, outside;
	HostFileSystem drive;

	void SetUp() override
	{
		top = fs::path(testing::TempDir()) / ("hostfs_" + std::to_string(getpid()) + "_" +
		                                      testing::UnitTest::GetInstance()->current_test_info()->name());
		fs::remove_all(top);
		share = top / "share";
		// Lies right beside the shared folder, so a single step up with \"..\" would be enough to
		// reach it.
		outside = top / "out.x";
		WriteText(outside, "SECRET");
		WriteText(share / "readme.txt", "hello");
		WriteText(share / "dir" / "Sub" / "file.txt", "deep");
		// This name and the next both shorten to LONGFILE, and only the extension tells them
		// apart.
		WriteText(share / "longfilename", "1");
		WriteText(share / "longfile.txt", "2");
		WriteText(share / "amb" / "Same.txt", "a");
		// Differs from the file before only in case, so the pair needs a host file system that
		// keeps such names apart.
		WriteText(share / "amb" / "SAME.TXT", "b");
		fs::create_directories(share / "empty");
		// The extra \".\" in the path shows later that root is stored in canonical form and not as
		// given.
		ASSERT_TRUE(drive.Enable((top / "." / "share").string()));
	}
	void TearDown() override { fs::remove_all(top); }

	int Open(const std::string &guest, int mode)
	{
		std::string p = guest;
		return drive.OpenFile(0x1234, p, mode, 0, 0);
	}
	// The entries a search of the folder lists, in guest text.
	std::set<std::string> List(const std::string &guestFolder)
	{
		std::set<std::string> names;
		std::string p = guestFolder;
		DirectoryEntry e;
		const int s = drive.FindFirst(e, 1, p);
		// A refused search has a negative slot and gives an empty set. The entry from FindFirst is
		// already valid, so it is stored before the first FindNext.
		for(; 0 <= s && !e.end; drive.FindNext(e, s))
		{
			names.insert(e.guestName);
		}
		return names;
	}
};
} // namespace

TEST(HostFileSystemHelpers, DosWordsFcbNamesAndAttributes)
{
	const DosDateTime t;
	EXPECT_EQ(0x30CDu, PackDosDate(t));
	EXPECT_EQ(0u, PackDosTime(t));
	// A '?' stands for any one character, and the names are compared in their padded 11-character
	// form, without regard to case.
	EXPECT_TRUE(MatchFcbName("????????TXT", "README  TXT"));
	EXPECT_TRUE(MatchFcbName("README  TXT", "readme  txt"));
	EXPECT_FALSE(MatchFcbName("README  TX?", "README  BAK"));
	// In DOS attributes 02h is hidden, 08h a volume label and 10h a folder. Hidden entries and
	// folders appear only when the search asks for them, a search for 08h alone passes over plain
	// files, and 16h doesn't bring in the label.
	const struct
	{
		unsigned int search, entry;
		bool pass;
	} attrs[] = {{0x00, 0x00, true}, {0x00, 0x10, false}, {0x00, 0x02, false}, {0x10, 0x10, true},
	             {0x08, 0x08, true}, {0x08, 0x00, false}, {0x16, 0x08, false}};
	for(auto &a : attrs)
	{
		EXPECT_EQ(a.pass, MatchSearchAttributes(a.search, a.entry)) << a.search << " " << a.entry;
	}
}

TEST(HostFileSystemHelpers, MatchGuestNameCases)
{
	const HostFileSystem drive;
	// The host name is cut, the guest name is not: longname_extra.txt answers to LONGNAME.TXT, but
	// abc not to ABCD. An extension must be present on both sides or on neither, so longfile.txt
	// isn't LONGFILE.
	const struct
	{
		const char *host, *guest;
		bool match;
	} cases[] = {
	    {"readme.txt", "README.TXT", true},   {"Readme.Txt", "README.TXT", true},
	    {"readme.txt", "README.TX", false},   {"longname_extra.txt", "LONGNAME.TXT", true},
	    {"a.txt.bak", "A.TXT", true},         {"longfilename", "LONGFILE", true},
	    {"longfile.txt", "LONGFILE", false},  {"readme", "README.TXT", false},
	    {"abcdefgh", "ABCDEFGH", true},       {"abc", "ABCD", false},
	};
	for(auto &c : cases)
	{
		EXPECT_EQ(c.match, drive.MatchGuestName(c.host, c.guest)) << c.host << " " << c.guest;
	}
}

TEST_F(SharedFolder, EnableRefusesEmptyAndMissingRootsAndKeepsItCanonical)
{
	EXPECT_EQ(fs::canonical(share).string(), drive.root);
	HostFileSystem other;
	EXPECT_FALSE(other.Enable(""));
	EXPECT_FALSE(other.Enable((top / "nothing").string()));
	EXPECT_FALSE(other.Enable(outside.string())); // a file, not a folder
	// A refused Enable leaves the object as it was, disabled and without a root.
	EXPECT_FALSE(other.enabled);
	EXPECT_TRUE(other.root.empty());
}

TEST_F(SharedFolder, NameAdjustment)
{
	// A name is adjusted as a whole or not at all: if one part has no match or two, the string
	// stays as the guest wrote it. The empty name succeeds and stands for the shared folder
	// itself.
	const struct
	{
		const char *guest, *host; // host null: left unchanged
	} cases[] = {
	    {"README.TXT", "readme.txt"},
	    {"ReadMe.Txt", "readme.txt"},
	    {"DIR\\SUB\\FILE.TXT", "dir/Sub/file.txt"},
	    {"dir/sub/FILE.txt", "dir/Sub/file.txt"},
	    {"LONGFILE", "longfilename"},
	    {"LONGFILE.TXT", "longfile.txt"},
	    {"README.TX", nullptr},
	    {"AMB\\SAME.TXT", nullptr}, // two host names match
	    {"\\README.TXT", nullptr},  // leading separator
	    {"DIR\\\\SUB", nullptr},    // empty component
	    {"NOFILE.TXT", nullptr},
	    {"", ""},
	};
	for(auto &c : cases)
	{
		std::string p = c.guest;
		EXPECT_EQ(nullptr != c.host, drive.AdjustForHostFileName(p)) << c.guest;
		EXPECT_EQ(nullptr != c.host ? c.host : c.guest, p);
	}
}

TEST_F(SharedFolder, SearchesListAndTheSeventeenthTakesOverTheOldest)
{
	const auto names = List("DIR");
	EXPECT_EQ((std::set<std::string>{".", "..", "Sub"}), names);

	DirectoryEntry e;
	std::string file = "README.TXT";
	EXPECT_EQ(-1, drive.FindFirst(e, 1, file)); // a file is no folder
	std::string empty = "EMPTY";
	const int s = drive.FindFirst(e, 1, empty);
	ASSERT_LE(0, s);
	// The host may list the two dot entries in either order.
	EXPECT_TRUE("." == e.guestName || ".." == e.guestName);
	EXPECT_EQ(0x10, e.attributes);
	EXPECT_EQ(0x30CDu, PackDosDate(e.dateTime));

	// Fill all 16 with different folders and none run to the end.
	HostFileSystem d;
	ASSERT_TRUE(d.Enable(share.string()));
	const char *folders[] = {"", "DIR", "EMPTY", "AMB"};
	// Slot i searches folders[i % 4], so DIR is in slots 1, 5, 9 and 13. Each search has delivered
	// one entry, and even EMPTY has two, so all stay active.
	for(int i = 0; i < 16; ++i)
	{
		std::string p = folders[i % 4];
		ASSERT_EQ(i, d.FindFirst(e, 7, p));
	}
	// A seventeenth on a folder searched before takes the oldest search of that folder (slot 1: DIR).
	std::string dir = "DIR";
	EXPECT_EQ(1, d.FindFirst(e, 7, dir));
	// One on a new folder takes the oldest of all, slot 0; the counter stays above every search.
	std::string sub = "dir/Sub";
	EXPECT_EQ(0, d.FindFirst(e, 7, sub));
	std::string sub2 = "DIR\\SUB";
	// The other spelling leads to the same host folder, and a search of the same folder is
	// replaced before age counts, although slot 0 is now the newest.
	EXPECT_EQ(0, d.FindFirst(e, 7, sub2)) << "same folder again: its own oldest search";
	for(auto &slot : d.searchSlots)
	{
		EXPECT_LT(slot.sequence, d.searchCounter + 1);
	}
	std::string next = "readme-none";
	WriteText(share / "x" / "y.txt", "");
	next = "X";
	// Slots 0 and 1 were renewed above, which leaves slot 2 as the oldest.
	EXPECT_EQ(2, d.FindFirst(e, 7, next)) << "the next takeover again hits the oldest";

	// Ending a process's searches; a disabled drive does nothing.
	HostFileSystem off;
	// The fields are set by hand because this drive was never enabled.
	off.searchSlots[0].inUse = true;
	off.searchSlots[0].owner = 7;
	off.CloseAllOfProcess(7);
	EXPECT_TRUE(off.searchSlots[0].inUse);
	d.CloseAllOfProcess(7);
	for(unsigned int i = 0; i < 16; ++i)
	{
		EXPECT_FALSE(d.IsSearchActive(i));
	}
	// The first number past the table counts as not active.
	EXPECT_FALSE(d.IsSearchActive(16));
}

TEST_F(SharedFolder, FileSystemOperationsAdjustGuestNames)
{
	std::string del = "README.TXT";
	EXPECT_TRUE(drive.FileExists(del));
	std::string from = "LONGFILE.TXT", to = "DIR\\NEW.TXT";
	EXPECT_TRUE(drive.RenameFile(from, to));
	// Existing folders take the host's spelling, here dir, while the new last part stays as the
	// guest wrote it.
	EXPECT_TRUE(fs::exists(share / "dir" / "NEW.TXT"));
	EXPECT_TRUE(drive.RemoveFile(del));
	EXPECT_FALSE(fs::exists(share / "readme.txt"));
	std::string md = "DIR\\SUB\\NEWDIR";
	EXPECT_TRUE(drive.MakeDirectory(md));
	EXPECT_TRUE(fs::is_directory(share / "dir" / "Sub" / "NEWDIR"));
	std::string isdir = "dir\\sub\\newdir";
	EXPECT_TRUE(drive.IsDirectory(isdir));
	std::string rd = "DIR\\SUB\\NEWDIR";
	EXPECT_TRUE(drive.RemoveDirectory(rd));
	EXPECT_FALSE(fs::exists(share / "dir" / "Sub" / "NEWDIR"));

	// A rename never replaces an existing file: both stay.
	std::string a = "LONGFILE", b = "DIR\\SUB\\FILE.TXT";
	EXPECT_FALSE(drive.RenameFile(a, b));
	EXPECT_EQ("1", ReadText(share / "longfilename"));
	EXPECT_EQ("deep", ReadText(share / "dir" / "Sub" / "file.txt"));

	// A ".." component fails even where the host has the folders it names.
	std::string dotdot = "DIR\\..\\LONGFILE";
	EXPECT_FALSE(drive.FileExists(dotdot));
	std::string info = "DIR\\..\\DIR";
	// GetFileInfo reports failure through the end flag of the entry it returns.
	EXPECT_TRUE(drive.GetFileInfo(info).end);
}

TEST_F(SharedFolder, NoGuestRequestReachesOutsideTheSharedFolder)
{
	// Plants a link to the outside file, one to the folder above, and one whose target doesn't
	// exist, through which a create would make gone.x outside. The last is one plain host file
	// whose name holds backslashes; read as separators they would lead out of the folder.
	auto plant = [&]
	{
		fs::create_symlink(outside, share / "lnk.x");
		fs::create_symlink(top, share / "lnkdir");
		fs::create_symlink(top / "gone.x", share / "dangle.x");
		WriteText(share / "abcdefgh\\..\\..\\out.x", "planted");
	};
	plant();
	const std::string tries[] = {
	    "..\\out.x", "../out.x", "dir\\..\\..\\out.x", "\\..\\out.x", outside.string(), "LNK.X", "lnk.x",
	    "LNKDIR\\OUT.X", "lnkdir/out.x", "ABCDEFGH.X", "abcdefgh\\..\\..\\out.x", "DANGLE.X", "dangle.x",
	    std::string("lnk.x\0.txt", 10),
	};
	// The names beside the share, compared after each attempt, give away a file made or removed
	// there.
	auto topNames = [&]
	{
		std::set<std::string> s;
		for(auto &e : fs::directory_iterator(top))
		{
			s.insert(e.path().filename().string());
		}
		return s;
	};
	const auto topBefore = topNames();
	for(auto &t : tries)
	{
		std::string p;
		for(int mode = 0; mode < 3; ++mode)
		{
			p = t;
			EXPECT_EQ(-1, drive.OpenFile(1, p, mode, 0, 0)) << t;
		}
		p = t;
		EXPECT_FALSE(drive.FileExists(p)) << t;
		p = t;
		EXPECT_TRUE(drive.GetFileInfo(p).end) << t;
		p = t;
		EXPECT_FALSE(drive.IsDirectory(p)) << t;
		p = t;
		// The results of these calls aren't checked, since some may rightly act on an entry inside
		// the folder; the outside file and the names in top decide below.
		drive.RemoveFile(p);
		p = t;
		drive.RemoveDirectory(p);
		p = t;
		std::string in = "README.TXT";
		drive.RenameFile(in, p);
		p = t;
		std::string target = "NEWNAME.X";
		drive.RenameFile(p, target);
		p = t + "D";
		drive.MakeDirectory(p);
		// What may be created is a new plain file inside the folder, never one behind a link.
		for(int kind = 0; kind < 2; ++kind)
		{
			p = t;
			const int s = 0 == kind ? drive.OpenOrCreateFile(1, p, 2, 0, 0) : drive.CreateFile(1, p, 2, 0, 0);
			if(0 <= s)
			{
				const auto &slot = drive.fileSlots[s];
				EXPECT_EQ(0u, drive.GetFileSize(s)) << t;
				// The added slash matters: without it a sibling folder whose name only begins like
				// the root would pass.
				EXPECT_EQ(drive.root + "/", slot.hostPath.substr(0, drive.root.size() + 1)) << t;
				EXPECT_FALSE(fs::is_symlink(slot.hostPath)) << t;
				drive.CloseFile(s);
			}
		}
		EXPECT_EQ("SECRET", ReadText(outside)) << t;
		EXPECT_EQ(topBefore, topNames()) << t;
		fs::remove_all(share);
		// The attempts may have removed or renamed entries, so the next name starts from a fresh
		// tree and a newly enabled drive.
		SetUp();
		plant();
	}
	// Folders outside are never listed, and links out of the folder or names with '\' never show.
	for(const char *folder : {"..", "LNKDIR", "lnkdir", "\\..", "DIR\\..\\.."})
	{
		EXPECT_TRUE(List(folder).empty()) << folder;
	}
	const auto names = List("");
	EXPECT_EQ(0u, names.count("lnk.x"));
	EXPECT_EQ(0u, names.count("lnkdir"));
	EXPECT_EQ(0u, names.count("dangle.x"));
	EXPECT_EQ(0u, names.count("abcdefgh\\..\\..\\out.x"));
	// Shows that the listing isn't simply empty, which would satisfy the four checks before it.
	EXPECT_EQ(1u, names.count("readme.txt"));

	// A link that stays inside is followed.
	fs::create_symlink(share / "readme.txt", share / "inside.lnk");
	EXPECT_LE(0, Open("INSIDE.LNK", 0));
}
