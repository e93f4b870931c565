// Network drive requests against a host folder the test builds, issued by the guest stub
// (tests/guest/fs_zbdrv.asm) over DOS 3 and DOS 4 tables.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <map>

#include "filesharing/TextFiles.h"
#include "filesharing/ZbDrvGuest.h"
#include "foundation/util/FileUtil.h"

using namespace zbdrv_guest;
namespace fs = std::filesystem;

namespace
{
// Every path under a folder with its contents ("<dir>" for folders), links not followed.
std::map<std::string, std::string> Snapshot(const fs::path &top)
{
	// Keys are paths relative to the top folder, so two snapshots compare equal when no entry was
	// added, removed, renamed or given other contents.
	std::map<std::string, std::string> s;
	for(auto &e : fs::recursive_directory_iterator(top))
	{
		const auto rel = fs::relative(e.path(), top).string();
		// The link test comes first because is_directory() follows links and would report a link
		// to a folder as a plain folder.
		s[rel] = e.is_symlink() ? "<link>" : (e.is_directory() ? "<dir>" : ReadText(e.path()));
	}
	return s;
}
} // namespace

// share/ is drive Q:; outside/ beside it holds what no request may reach.
class ZbDrvRequests : public ::testing::TestWithParam<uint16_t>
{
protected:
	fs::path top, share, outside;
	std::unique_ptr<DosGuest> g;

	void SetUp() override
	{
		// Process id, DOS version and test name together give each test run its own tree, so the
		// DOS 3 and DOS 4 runs do not share files.
		top = fs::path(testing::TempDir()) /
		      ("zbdrv_" + std::to_string(getpid()) + "_" + std::to_string(GetParam()) + "_" +
		       testing::UnitTest::GetInstance()->current_test_info()->name());
		fs::remove_all(top);
		share = top / "share";
		outside = top / "outside";
		WriteText(outside / "secret.txt", "SECRET");
		WriteText(share / "file.txt", "12345");
		WriteText(share / "SUB" / "F.TXT", "abc");
		fs::create_directories(share / "EMPTY");

		// The host files exist before the guest starts. A fatal failure here makes gtest skip the
		// test body, so the tests can use the guest without checking it. A clear carry flag means
		// the drive was installed.
		g = StartSharedDriveGuest(GetParam(), share.string());
		ASSERT_NE(nullptr, g);
		ASSERT_FALSE(g->InstallFlags() & 1);
	}
	void TearDown() override { fs::remove_all(top); }

	// Issues one request with the usual register setup. An empty name leaves the text from an
	// earlier call in guest memory, which suits requests that work on an SFT. SFT tables are 0x100
	// bytes apart in DI, so sft 3 gives DI = 0x300. The last argument travels in the final frame
	// word: the open mode for 0x1116, the flag word for 0x112E.
	Reply Call(unsigned int bx, const std::string &fn1, const std::string &fn2 = "", unsigned int sft = 0,
	           unsigned int cx = 0, unsigned int param = 0)
	{
		if(!fn1.empty())
		{
			g->SetFn1(fn1);
		}
		if(!fn2.empty())
		{
			g->SetFn2(fn2);
		}
		Request r;
		r.bx = bx;
		r.di = (sft * 0x100) & 0xFFFF;
		r.cx = cx;
		r.frame[5] = (uint16_t)param;
		return g->Run(r);
	}
	HostFileSystem &Drive() { return g->towns->zbdrv.drives[0]; }
	unsigned int SftWord(unsigned int sft, unsigned int at) { return g->Word(DosGuest::Sft(sft) + at); }
	uint32_t SftDword(unsigned int sft, unsigned int at) { return g->Dword(DosGuest::Sft(sft) + at); }
	// The slot number is read from the SFT itself, so this also works after a close, which leaves
	// that word in place.
	bool SlotOpen(unsigned int sft) { return Drive().fileSlots[SftWord(sft, 0x0B)].IsOpen(); }
};

INSTANTIATE_TEST_SUITE_P(Dos3AndDos4, ZbDrvRequests, ::testing::Values((uint16_t)DOS3, (uint16_t)DOS4));

TEST_P(ZbDrvRequests, CreateWriteCloseAndOpenRead)
{
	auto r = Call(0x1117, "Q:\\NEW.TXT");
	ASSERT_FALSE(r.CF()) << r.AX();
	EXPECT_FALSE(r.PF());
	EXPECT_EQ(1u, SftWord(0, 0x00));
	EXPECT_EQ(2u, SftWord(0, 0x02));
	// The device word holds 0x8000 plus the drive index. Q is 16, so the value is 0x8010.
	EXPECT_EQ(0x8000u + ('Q' - 'A'), SftWord(0, 0x05));
	EXPECT_EQ("ZBDR", g->Bytes(DosGuest::Sft(0) + 0x07, 4));
	EXPECT_EQ(0u, SftDword(0, 0x11));
	EXPECT_EQ(0u, SftDword(0, 0x15));
	EXPECT_EQ("NEW     TXT", g->Bytes(DosGuest::Sft(0) + 0x20, 11));
	EXPECT_EQ(OWNER, SftWord(0, 0x31));

	g->Text(DosGuest::Dta(), "HELLO WORLD", false);
	r = Call(0x1109, "", "", 0, 11);
	ASSERT_FALSE(r.CF());
	EXPECT_EQ(11u, r.CX());
	EXPECT_EQ(11u, SftDword(0, 0x15));
	EXPECT_EQ(11u, SftDword(0, 0x11)) << "the write extended the file";
	// Moving the position to 6 puts "THERE" over "WORLD". The write ends at 6 + 5 = 11, exactly
	// the old size, so the size must not grow.
	g->Dword(DosGuest::Sft(0) + 0x15, 6);
	g->Text(DosGuest::Dta(), "THERE", false);
	r = Call(0x1109, "", "", 0, 5);
	EXPECT_EQ(5u, r.CX());
	EXPECT_EQ(11u, SftDword(0, 0x15));
	EXPECT_EQ(11u, SftDword(0, 0x11));
	// The commit is checked while the file is still open. Otherwise the close that follows could
	// be what brought the data to the host.
	r = Call(0x1107, "", "", 0);
	EXPECT_FALSE(r.CF());
	EXPECT_EQ("HELLO THERE", ReadText(share / "NEW.TXT")) << "committed data is on the host";
	r = Call(0x1106, "", "", 0);
	EXPECT_FALSE(r.CF());
	EXPECT_EQ(0u, SftWord(0, 0x00));
	EXPECT_FALSE(Drive().fileSlots[SftWord(0, 0x0B)].IsOpen());
	EXPECT_EQ("HELLO THERE", ReadText(share / "NEW.TXT"));

	std::string data;
	for(int i = 0; i < 3000; ++i)
	{
		// Steps of 7 run through all 256 byte values before repeating, so the data includes NUL,
		// line ends and bytes above 0x7F, and a read that stops early or shifts the data shows up.
		data.push_back((char)(i * 7));
	}
	WriteText(share / "DATA.BIN", data);
	// The lower-case name must find DATA.BIN, since guest names are matched without regard to
	// case.
	r = Call(0x1116, "Q:\\data.bin", "", 1, 0, 0x0000);
	ASSERT_FALSE(r.CF());
	EXPECT_EQ(3000u, SftDword(1, 0x11));
	// Asking for 4000 bytes of a 3000-byte file is not an error: CX reports the shorter count and
	// the position advances by that count.
	r = Call(0x1108, "", "", 1, 4000);
	ASSERT_FALSE(r.CF());
	EXPECT_EQ(3000u, r.CX());
	EXPECT_EQ(data, g->Bytes(DosGuest::Dta(), 3000));
	EXPECT_EQ(3000u, SftDword(1, 0x15));
	r = Call(0x1108, "", "", 1, 10);
	EXPECT_FALSE(r.CF());
	EXPECT_EQ(0u, r.CX()) << "at the end";

	// Two handles on one SFT: the first close keeps the host file open.
	g->Word(DosGuest::Sft(1), 2);
	// The handle count drops from 2 to 1 here and the slot stays open. The second close takes it
	// to 0 and releases the slot.
	r = Call(0x1106, "", "", 1);
	EXPECT_EQ(1u, SftWord(1, 0x00));
	EXPECT_TRUE(SlotOpen(1));
	r = Call(0x1106, "", "", 1);
	EXPECT_EQ(0u, SftWord(1, 0x00));
	EXPECT_FALSE(SlotOpen(1));
}

TEST_P(ZbDrvRequests, WriteErrorsKeepTheSftAndTheFile)
{
	const std::string data(200, 'x');
	WriteText(share / "RO.BIN", data);
	auto r = Call(0x1116, "Q:\\RO.BIN", "", 2, 0, 0x0000); // read only
	ASSERT_FALSE(r.CF());
	// A position other than 0 shows that a refused write moves neither the position nor the size.
	g->Dword(DosGuest::Sft(2) + 0x15, 10);
	g->Text(DosGuest::Dta(), "WRITE", false);
	r = Call(0x1109, "", "", 2, 5);
	EXPECT_TRUE(r.CF());
	EXPECT_EQ(5u, r.AX()) << "a write the host refuses";
	EXPECT_EQ(10u, SftDword(2, 0x15));
	EXPECT_EQ(200u, SftDword(2, 0x11));
	// A write of zero bytes sets the file size to the current position. Here it would cut the file
	// to 10 bytes, but the handle was opened for reading.
	r = Call(0x1109, "", "", 2, 0);
	EXPECT_TRUE(r.CF());
	EXPECT_EQ(5u, r.AX()) << "a truncation the host refuses";
	EXPECT_EQ(data, ReadText(share / "RO.BIN"));

	r = Call(0x1116, "Q:\\RO.BIN", "", 3, 0, 0x0002);
	ASSERT_FALSE(r.CF());
	// Position 500 lies beyond the 200 bytes, so the zero-byte write succeeds and leaves the
	// length alone. At position 100 below, the same request shortens the file to 100.
	g->Dword(DosGuest::Sft(3) + 0x15, 500);
	r = Call(0x1109, "", "", 3, 0);
	EXPECT_FALSE(r.CF());
	EXPECT_EQ(200u, fs::file_size(share / "RO.BIN")) << "a zero-byte write never extends";
	g->Dword(DosGuest::Sft(3) + 0x15, 100);
	r = Call(0x1109, "", "", 3, 0);
	EXPECT_FALSE(r.CF());
	EXPECT_EQ(0u, r.CX());
	EXPECT_EQ(100u, fs::file_size(share / "RO.BIN"));
	EXPECT_EQ(200u, SftDword(3, 0x11)) << "the SFT size stays";

	// Bad handles: a slot number beyond 31, then a slot with no open file.
	for(unsigned int slot : {40u, 31u})
	{
		// SFT 4 was not opened; it is filled by hand. The device word marks it as belonging to
		// drive Q, so the request is taken and fails on the slot number instead of being passed
		// on.
		g->Word(DosGuest::Sft(4) + 0x05, 0x8000 + ('Q' - 'A'));
		g->Word(DosGuest::Sft(4) + 0x0B, slot);
		const struct
		{
			unsigned int bx, error;
		} bad[] = {{0x1106, 6}, {0x1108, 6}, {0x1109, 12}};
		// A bad slot gives error 6 for close and read but 12 for write.
		for(auto &b : bad)
		{
			r = Call(b.bx, "", "", 4, 1);
			EXPECT_TRUE(r.CF());
			EXPECT_EQ(b.error, r.AX()) << std::hex << b.bx;
		}
	}
	// An SFT of another drive is not this device's.
	g->Word(DosGuest::Sft(4) + 0x05, 0x0002);
	// With another device word the request is passed on: PF is set and no error is reported.
	EXPECT_TRUE(Call(0x1106, "", "", 4).PF());
}

// A zero-byte write cuts the file the handle opened, whatever the guest renamed or linked since:
// the name it was opened by may lead out of the drive, or to another file in it.
TEST_P(ZbDrvRequests, ResizeCutsTheFileTheHandleOpened)
{
	// Both files start with the same contents, so the lengths afterwards tell which one was cut.
	const std::string hundred(100, 'h');
	WriteText(top / "SAVE.DAT", hundred);
	WriteText(share / "GAME" / "SAVE.DAT", hundred);
	fs::create_directories(share / "TOOLS");
	// The link's target is relative to the folder that holds it. In TOOLS it leads to the share
	// itself; once renamed to Q:\GAME it sits one level higher and leads to the folder above the
	// share. GAME\SAVE.DAT then names the file outside, while the open handle still belongs to the
	// one now in OLDGAME.
	fs::create_directory_symlink("..", share / "TOOLS" / "UP");
	ASSERT_FALSE(Call(0x1116, "Q:\\GAME\\SAVE.DAT", "", 0, 0, 0x0002).CF());
	ASSERT_FALSE(Call(0x1111, "Q:\\GAME", "Q:\\OLDGAME").CF());
	ASSERT_FALSE(Call(0x1111, "Q:\\TOOLS\\UP", "Q:\\GAME").CF());
	ASSERT_TRUE(fs::equivalent(top / "SAVE.DAT", share / "GAME" / "SAVE.DAT")) << "the name now leads out";
	g->Dword(DosGuest::Sft(0) + 0x15, 40);
	auto r = Call(0x1109, "", "", 0, 0);
	EXPECT_FALSE(r.CF());
	EXPECT_EQ(0u, r.CX());
	EXPECT_EQ(hundred, ReadText(top / "SAVE.DAT"));
	EXPECT_EQ(std::string(40, 'h'), ReadText(share / "OLDGAME" / "SAVE.DAT"));

	// Two files swap names under an open handle.
	WriteText(share / "A.DAT", std::string(100, 'a'));
	WriteText(share / "B.DAT", std::string(100, 'b'));
	ASSERT_FALSE(Call(0x1116, "Q:\\A.DAT", "", 1, 0, 0x0002).CF());
	// The swap goes through T.DAT because a rename onto an existing name is refused. Afterwards
	// the file opened as A.DAT is called B.DAT, so B.DAT must shrink to 30 bytes and A.DAT must
	// keep its 100.
	ASSERT_FALSE(Call(0x1111, "Q:\\A.DAT", "Q:\\T.DAT").CF());
	ASSERT_FALSE(Call(0x1111, "Q:\\B.DAT", "Q:\\A.DAT").CF());
	ASSERT_FALSE(Call(0x1111, "Q:\\T.DAT", "Q:\\B.DAT").CF());
	g->Dword(DosGuest::Sft(1) + 0x15, 30);
	EXPECT_FALSE(Call(0x1109, "", "", 1, 0).CF());
	EXPECT_EQ(std::string(100, 'b'), ReadText(share / "A.DAT"));
	EXPECT_EQ(std::string(30, 'a'), ReadText(share / "B.DAT"));
}

TEST_P(ZbDrvRequests, ExtendedOpenActions)
{
	const struct
	{
		const char *what;
		// The low digit of action decides what happens to an existing file (0 fails, 1 opens, 2
		// replaces), the high digit what happens to a missing one (0 fails, 1 creates). So 0x12
		// creates a missing file and empties an existing one.
		unsigned int mode, action, flagWord;
		bool exists;
		unsigned int error; // 0: opened
		// CX after success: 1 opened, 2 created, 3 replaced.
		unsigned int result;
		const char *contentAfter; // nullptr: no file
	} cases[] = {
	    {"open, missing", 2, 0x01, 0, false, 2, 0, nullptr},
	    {"create, missing", 2, 0x12, 0, false, 0, 2, ""},
	    {"replace, existing", 2, 0x12, 0, true, 0, 3, ""},
	    {"open, existing", 2, 0x11, 0, true, 0, 1, "OLD"},
	    {"fail if exists", 2, 0x10, 0, true, 5, 0, "OLD"},
	    {"read access never creates", 0, 0x12, 0, false, 2, 0, nullptr},
	    {"unknown create action", 2, 0x20, 0, false, 1, 0, nullptr},
	    {"unknown open action", 2, 0x13, 0, true, 1, 0, "OLD"},
	    {"flag word 01xxh", 2, 0x11, 0x0100, true, 5, 0, "OLD"},
	};
	int n = 0;
	for(auto &c : cases)
	{
		SCOPED_TRACE(c.what);
		// A new name per row keeps a file left by one row from changing the outcome of the next.
		const std::string name = "EX" + std::to_string(n++) + ".TXT";
		if(c.exists)
		{
			WriteText(share / name, "OLD");
		}
		// Mode and action are not among the arguments of Call, so they have to be in guest memory
		// before the request.
		g->SetExtendedOpen(c.mode, c.action);
		const auto r = Call(0x112E, "Q:\\" + name, "", 5, 0, c.flagWord);
		EXPECT_FALSE(r.PF());
		EXPECT_EQ(0 != c.error, r.CF());
		if(0 != c.error)
		{
			EXPECT_EQ(c.error, r.AX());
		}
		else
		{
			EXPECT_EQ(c.result, r.CX());
			EXPECT_EQ(1u, SftWord(5, 0x00));
			// Closing frees SFT 5 and its slot for the next row.
			Call(0x1106, "", "", 5);
		}
		// Rows that fail are checked too: a refused open must neither create a file nor touch the
		// "OLD" contents.
		if(nullptr == c.contentAfter)
		{
			EXPECT_FALSE(fs::exists(share / name));
		}
		else
		{
			EXPECT_EQ(c.contentAfter, ReadText(share / name));
		}
	}
}

TEST_P(ZbDrvRequests, CloseAllOfAProcess)
{
	ASSERT_FALSE(Call(0x1116, "Q:\\FILE.TXT", "", 0).CF());
	ASSERT_FALSE(Call(0x1117, "Q:\\OTHER.TXT", "", 1).CF());
	Request r;
	r.bx = 0x1116;
	r.di = 0x200;
	// Frame word 4 is the owning process. This request is built by hand because Call leaves the
	// default owner in place, and SFT 2 (DI = 0x200) needs a different one.
	r.frame[4] = 0x0888;
	g->SetFn1("Q:\\SUB\\F.TXT");
	ASSERT_FALSE(g->Run(r).CF());

	Request all;
	all.bx = 0x111D;
	// Process 0x0999 owns no file, so nothing may close. PF is expected in both runs, including
	// the one that does close files.
	all.frame[4] = 0x0999;
	EXPECT_TRUE(g->Run(all).PF()) << "always passed on";
	EXPECT_EQ(1u, SftWord(0, 0));
	all.frame[4] = OWNER;
	EXPECT_TRUE(g->Run(all).PF());
	EXPECT_EQ(0u, SftWord(0, 0));
	EXPECT_EQ(0u, SftWord(1, 0));
	EXPECT_EQ(1u, SftWord(2, 0)) << "another process's file";
	EXPECT_FALSE(SlotOpen(0));
	EXPECT_FALSE(SlotOpen(1));
	EXPECT_TRUE(SlotOpen(2));
}

TEST_P(ZbDrvRequests, FolderAttributeRenameAndDeleteRequests)
{
	EXPECT_FALSE(Call(0x1103, "Q:\\NEWDIR").CF());
	EXPECT_TRUE(fs::is_directory(share / "NEWDIR"));
	auto r = Call(0x1103, "Q:\\NEWDIR");
	EXPECT_EQ(12u, r.AX());
	EXPECT_EQ(12u, Call(0x1101, "Q:\\SUB").AX()) << "not empty";
	EXPECT_EQ(12u, Call(0x1101, "Q:\\NOPE").AX());
	EXPECT_FALSE(Call(0x1101, "Q:\\EMPTY").CF());
	EXPECT_FALSE(fs::exists(share / "EMPTY"));

	// Change directory keeps the folder from offset 6 of the CDS entry.
	const uint32_t cds = g->Cds('Q');
	EXPECT_EQ(3u, Call(0x1105, "Q:\\FILE.TXT").AX());
	EXPECT_EQ(3u, Call(0x1105, "Q:\\" + std::string(60, 'D')).AX());
	r = Call(0x1105, "Q:\\SUB");
	EXPECT_FALSE(r.CF());
	// The explicit length keeps the NUL in the expected text, so the test also sees that the
	// folder name is terminated.
	EXPECT_EQ(std::string("SUB\0", 4), g->Bytes(cds + 6, 4));
	EXPECT_EQ("Q:\\", g->Bytes(cds, 3));
	r = Call(0x1105, "Q:\\");
	EXPECT_FALSE(r.CF());
	// Offsets 6 to 66 are the rest of the 67-byte path field, so returning to the root must clear
	// all of "SUB" and not just its first byte.
	EXPECT_EQ(std::string(61, '\0'), g->Bytes(cds + 6, 61));

	WriteText(share / "BIG.DAT", std::string(70000, 'b'));
	const struct
	{
		const char *fn1;
		bool cf;
		// The size comes back split, high word in BX and low word in DI: 70000 is 1 * 65536 +
		// 4464. Folders report size 0 and attribute 0x10.
		unsigned int ax, bx, di;
	} attrs[] = {
	    {"Q:\\SUB", false, 0x10, 0, 0},         {"q:\\sub", false, 0x10, 0, 0},
	    {"\\\\Q.A.\\SUB", false, 0x10, 0, 0},  {"Q:", false, 0x10, 0, 0},
	    {"Q:\\FILE.TXT", false, 0, 0, 5},      {"Q:\\BIG.DAT", false, 0, 1, 70000 - 65536},
	    {"Q:\\MISSING.TXT", true, 2, 0, 0},
	};
	for(auto &a : attrs)
	{
		r = Call(0x110F, a.fn1);
		EXPECT_EQ(a.cf, r.CF()) << a.fn1;
		EXPECT_EQ(a.ax, r.AX()) << a.fn1;
		if(!a.cf)
		{
			EXPECT_EQ(a.bx, r.BX()) << a.fn1;
			EXPECT_EQ(a.di, r.di) << a.fn1;
		}
	}
	EXPECT_FALSE(Call(0x110E, "Q:\\MISSING.TXT").CF()) << "set attributes changes nothing and succeeds";

	EXPECT_FALSE(Call(0x1111, "Q:\\FILE.TXT", "Q:\\RENAMED.TXT").CF());
	EXPECT_EQ("12345", ReadText(share / "RENAMED.TXT"));
	EXPECT_EQ(5u, Call(0x1111, "Q:\\RENAMED.TXT", "R:\\X.TXT").AX()) << "another letter";
	EXPECT_EQ(5u, Call(0x1111, "Q:\\RENAMED.TXT", "Q:\\BIG.DAT").AX()) << "onto an existing name";
	EXPECT_TRUE(fs::exists(share / "RENAMED.TXT"));

	EXPECT_FALSE(Call(0x1113, "Q:\\RENAMED.TXT").CF());
	EXPECT_FALSE(fs::exists(share / "RENAMED.TXT"));
	EXPECT_EQ(2u, Call(0x1113, "Q:\\RENAMED.TXT").AX());

	// Wildcards remove plain files only.
	WriteText(share / "W" / "A.TXT", "a");
	WriteText(share / "W" / "B.TXT", "b");
	WriteText(share / "W" / "C.DAT", "c");
	fs::create_directories(share / "W" / "SUBW");
	EXPECT_FALSE(Call(0x1113, "Q:\\W\\????????.TXT").CF());
	EXPECT_FALSE(fs::exists(share / "W" / "A.TXT"));
	EXPECT_FALSE(fs::exists(share / "W" / "B.TXT"));
	EXPECT_TRUE(fs::exists(share / "W" / "C.DAT"));
	// This pattern also fits the folder SUBW, so the request has to skip it and still report
	// success.
	r = Call(0x1113, "Q:\\W\\????????.???");
	EXPECT_FALSE(r.CF()) << "DEL *.* succeeds: \".\", \"..\" and folders are left alone";
	EXPECT_FALSE(fs::exists(share / "W" / "C.DAT"));
	EXPECT_TRUE(fs::is_directory(share / "W" / "SUBW"));
	// A pattern without a match succeeds, whereas a plain name that is missing gives error 2, as
	// above.
	EXPECT_FALSE(Call(0x1113, "Q:\\W\\????????.XYZ").CF()) << "no match";

	// Disk space from the CDS text at ES:DI; qualify name from DS:SI.
	Request space;
	space.bx = 0x110C;
	// The linear address is split into a segment and an offset below 16, so 0x12345 would become
	// 1234:0005.
	space.es = (cds >> 4);
	space.di = cds & 15;
	r = g->Run(space);
	EXPECT_FALSE(r.CF());
	EXPECT_EQ((std::array<uint16_t, 4>{{1, 0xFFFF, 512, 0xFFFF}}),
	          (std::array<uint16_t, 4>{{r.frame[0], r.frame[1], r.frame[2], r.frame[3]}}));
	Request qualify;
	qualify.bx = 0x1123;
	qualify.ds = DTA_SEG;
	g->Text(DosGuest::Dta(), "Q:\\X.TXT");
	// The mask 5 keeps CF and PF. A result of 1 means the request was taken and failed; a name on
	// C: is passed on with PF set instead.
	EXPECT_EQ(0x0001u, g->Run(qualify).flags & 5u) << "taken with CF set";
	g->Text(DosGuest::Dta(), "C:\\X.TXT");
	EXPECT_TRUE(g->Run(qualify).PF());
}

// No request leaves the shared folder, whatever the guest's path.
TEST_P(ZbDrvRequests, SandboxHolds)
{
	fs::create_symlink(outside, share / "LINK");
	// Taken after the link is created, so the link is part of the expected state. It covers the
	// whole tree, so a change inside the share or beside it would show.
	const auto before = Snapshot(top);

	// "A..B" has no parent component, yet the requests in the inner loop refuse ".." anywhere in
	// the text and answer 5 for it as well.
	for(const char *path : {"Q:\\SUB\\..\\..\\outside\\secret.txt", "Q:\\..\\outside", "Q:\\A..B", "Q:\\..",
	                        "Q:\\SUB\\..", "Q:\\..\\????????.???"})
	{
		g->SetExtendedOpen(2, 0x12);
		for(unsigned int bx : {0x1101u, 0x1103u, 0x1105u, 0x110Fu, 0x1113u, 0x1116u, 0x1117u})
		{
			// The final 2 asks 0x1116 for read and write access, so an open that got through could
			// also change the file.
			const auto r = Call(bx, path, "", 0, 0, 2);
			EXPECT_TRUE(r.CF()) << std::hex << bx << " " << path;
			EXPECT_EQ(5u, r.AX()) << std::hex << bx << " " << path;
		}
		g->SetSearchAttribute(0x16);
		const std::string search = std::string(path) + "\\????????.???";
		EXPECT_EQ(5u, Call(0x111B, search).AX()) << search;
		// Not checked, but the drive refuses a ".." component ("A..B" is a plain name to it).
		if(std::string::npos != std::string(path).find("\\.."))
		{
			EXPECT_TRUE(Call(0x112E, path, "", 0, 0, 0).CF()) << path;
		}
		EXPECT_TRUE(Call(0x1111, "Q:\\FILE.TXT", std::string(path) + "\\X.TXT").CF()) << path;
	}
	EXPECT_EQ(before, Snapshot(top));

	// Through the link that leads outside.
	EXPECT_EQ(2u, Call(0x1116, "Q:\\LINK\\SECRET.TXT").AX());
	EXPECT_EQ(5u, Call(0x1117, "Q:\\LINK\\NEW.TXT").AX());
	EXPECT_EQ(12u, Call(0x1103, "Q:\\LINK\\D").AX());
	EXPECT_EQ(2u, Call(0x1113, "Q:\\LINK\\SECRET.TXT").AX());
	EXPECT_EQ(5u, Call(0x1111, "Q:\\FILE.TXT", "Q:\\LINK\\F.TXT").AX());
	EXPECT_EQ(5u, Call(0x1111, "Q:\\LINK\\SECRET.TXT", "Q:\\S.TXT").AX());
	EXPECT_EQ(3u, Call(0x1105, "Q:\\LINK").AX());
	g->SetSearchAttribute(0x16);
	EXPECT_EQ(2u, Call(0x111B, "Q:\\LINK\\????????.???").AX());

	// A separator after the drive prefix starts no absolute host path.
	std::string abs = outside.string();
	// The host path starts with a slash, so after the conversion the guest path has two
	// backslashes behind "Q:". Joining it carelessly to the share would yield the absolute path.
	for(auto &c : abs)
	{
		c = ('/' == c) ? '\\' : c;
	}
	EXPECT_TRUE(Call(0x1117, "Q:\\" + abs + "\\NEW.TXT").CF());
	// The results of these three calls are not checked; the snapshot below decides whether they
	// changed anything.
	Call(0x1103, "Q:\\" + abs + "\\NEWDIR");
	Call(0x1113, "Q:\\" + abs + "\\SECRET.TXT");
	Call(0x1111, "Q:\\FILE.TXT", "Q:\\" + abs + "\\MOVED.TXT");
	EXPECT_EQ(before, Snapshot(top));
}

// Texts without a NUL within their DOS buffers.
TEST_P(ZbDrvRequests, UnterminatedTextsAreRefused)
{
	const std::string fn1 = "Q:\\" + std::string(125, 'A'); // 128 bytes, no NUL
	g->Text(g->SdaItem(0x0360, 0x03BE), fn1, false);
	// The second name buffer starts 0x80 bytes after the first in both layouts. A handler that
	// reads past the 128 bytes would run into this text, find its NUL and accept an overlong name.
	g->Text(g->SdaItem(0x03E0, 0x043E), "Q:\\B");
	g->SetExtendedOpen(2, 0x12);
	for(unsigned int bx : {0x1101u, 0x1103u, 0x1105u, 0x110Fu, 0x1113u, 0x1116u, 0x1117u})
	{
		Request r;
		r.bx = bx;
		const auto reply = g->Run(r);
		EXPECT_EQ(0x0001u, reply.flags & 5u) << std::hex << bx;
		EXPECT_EQ(5u, reply.AX()) << std::hex << bx;
	}
	// These three requests are passed on with PF set, unlike the ones above, which are taken and
	// fail with error 5.
	for(unsigned int bx : {0x1111u, 0x112Eu, 0x110Eu})
	{
		Request r;
		r.bx = bx;
		EXPECT_TRUE(g->Run(r).PF()) << std::hex << bx;
	}
	// The three entries from SetUp (file.txt, SUB and EMPTY) must still be the only ones.
	EXPECT_EQ(3u, (unsigned int)std::distance(fs::directory_iterator(share), fs::directory_iterator()));

	const uint32_t text = DosGuest::Dta();
	g->Text(text, "Q:\\" + std::string(64, 'C') + "XYZ", false); // 67 bytes, no NUL within a CDS path
	// The NUL replaces the "X" at index 67, the first byte after a 67-byte CDS path, so it comes
	// one byte too late to count.
	g->Byte(text + 67, 0);
	Request space;
	space.bx = 0x110C;
	space.es = DTA_SEG;
	EXPECT_TRUE(g->Run(space).PF());
	g->Text(text, "Q:\\" + std::string(125, 'N'), false);
	// The prefix and 125 letters fill indexes 0 to 127, so this NUL also lies just outside the
	// 128-byte limit.
	g->Byte(text + 128, 0);
	Request qualify;
	qualify.bx = 0x1123;
	qualify.ds = DTA_SEG;
	EXPECT_TRUE(g->Run(qualify).PF());
}
