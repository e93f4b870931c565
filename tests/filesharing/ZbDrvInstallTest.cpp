// Network drive installation, the presence request and declined requests, through the stub
// program tests/guest/fs_zbdrv.asm over DOS tables in guest RAM.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>

#include "filesharing/ZbDrvGuest.h"

using namespace zbdrv_guest;
namespace fs = std::filesystem;

namespace
{
// The process id in the name keeps test programs that run at the same time apart. The folder stays
// on disk until the calling test removes it.
fs::path MakeShare(const std::string &name)
{
	const auto p = fs::path(testing::TempDir()) / ("zbdrv_" + name + "_" + std::to_string(getpid()));
	fs::create_directories(p);
	return p;
}
} // namespace

TEST(ZbDrvInstall, LettersCdsEntriesAndDpbs)
{
	const auto share = MakeShare("install");
	// The rows expect letters to be handed out in drive order up to the first disabled drive: mask
	// 0x05 enables drives 0 and 2, yet just drive 0 gets a letter, F. A cdsCount of 20 covers A to
	// T, which puts Z out of range, and 5 covers A to E, so no letter from F on exists.
	const struct
	{
		const char *what;
		uint16_t dos;
		const char *cmdLine;
		unsigned int cdsCount;
		unsigned int drivesMask; // enabled shared drives
		unsigned int dpbCount;
		bool dpbLoop;
		const char *letters; // expected letter table, in drive order
		bool carry;
		unsigned int storedCount; // 0xEE: nothing written
		unsigned int dpbsAdded;
	} cases[] = {
	    {"/D:Q takes Q only, for drive 0", DOS4, " /D:Q", 26, 0x03, 0, false, "Q", false, 1, 0},
	    {"/d:q like /D:Q", DOS4, "/d:q", 26, 0x03, 0, false, "Q", false, 1, 0},
	    {"/D: with a digit or beyond the CDS count is ignored", DOS4, "/D:1 /D:Z", 20, 0x03, 0, false, "FG", false, 2, 0},
	    {"automatic, drive 1 disabled: only F", DOS4, "", 26, 0x05, 0, false, "F", false, 1, 0},
	    {"DOS 3: DPBs follow the chain", DOS3, "", 26, 0x03, 5, false, "FG", false, 2, 2},
	    {"DOS 3: G and H leave a gap at F", DOS3, "/D:G /D:H", 26, 0x03, 5, false, "GH", false, 2, 0},
	    {"DOS 3 with a DPB chain that loops: the walk ends", DOS3, "", 26, 0x01, 5, true, "F", false, 1, 1},
	    {"no free letter", DOS4, "", 5, 0x03, 0, false, "", true, 0xEE, 0},
	    {"drive 0 disabled", DOS4, "", 26, 0x02, 0, false, "", true, 0, 0},
	};
	for(auto &c : cases)
	{
		SCOPED_TRACE(c.what);
		DosSetup setup;
		setup.dosVersion = c.dos;
		setup.cmdLine = c.cmdLine;
		setup.cdsCount = c.cdsCount;
		setup.dpbCount = c.dpbCount;
		setup.dpbLoop = c.dpbLoop;
		DosGuest g(setup);
		// Drives have to be enabled before the stub runs, because the letters are handed out while
		// it installs.
		for(unsigned int d = 0; d < 8; ++d)
		{
			if(0 != (c.drivesMask & (1u << d)))
			{
				ASSERT_TRUE(g.towns->zbdrv.drives[d].Enable(share.string()));
			}
		}
		testing::internal::CaptureStdout();
		const bool ready = g.RunUntilReady();
		// The capture ends before the assertion, so a failed start does not leave stdout
		// redirected for the next test.
		testing::internal::GetCapturedStdout();
		ASSERT_TRUE(ready);
		EXPECT_EQ(c.carry, 0 != (g.InstallFlags() & 1));
		EXPECT_EQ(c.storedCount, g.Byte(STUB_SEG * 16 + 0x108));
		const std::string letters = c.letters;
		for(size_t k = 0; k < letters.size(); ++k)
		{
			const unsigned int letter = (unsigned char)letters[k];
			EXPECT_EQ(letter, g.Byte(STUB_SEG * 16 + 0x109 + (uint32_t)k));
			const uint32_t cds = g.Cds(letter);
			EXPECT_EQ(std::string(1, (char)letter) + ":\\", g.Bytes(cds, 3));
			EXPECT_EQ(0u, g.Byte(cds + 3));
			EXPECT_EQ(0xC000u, g.Word(cds + 0x43));
			EXPECT_EQ("ZBDR", g.Bytes(cds + 0x45, 4));
			EXPECT_EQ(2u, g.Word(cds + 0x4F));
		}
		if(letters.empty())
		{
			// Index 5 is F, the first letter the automatic rows hand out, so from there on the
			// flag words must still be zero.
			for(unsigned int i = 5; i < 26; ++i)
			{
				EXPECT_EQ(0u, g.Word(g.Cds('A' + i) + 0x43)) << "nothing written";
			}
		}
		// Blocks are added when the new letters continue the existing ones. Five blocks stand for
		// A to E, so F and G raise the count to 7, while G and H would skip F and leave it at 5.
		EXPECT_EQ(c.dpbCount + c.dpbsAdded, g.Byte(LOL_SEG * 16 + 0x46));
		if(c.dpbLoop)
		{
			continue; // where a looping chain "ends" is arbitrary
		}
		// The rows that add blocks and get this far start with 5 of them, so the walk begins at
		// index 4. In the other rows prev is not read.
		uint32_t prev = DosGuest::DpbAt(c.dpbCount - 1);
		for(unsigned int i = 0; i < c.dpbsAdded; ++i)
		{
			// New blocks sit 32 bytes apart in the stub's segment, the first at 0x211 and the
			// second at 0x231.
			const uint32_t added = STUB_SEG * 16 + 0x211 + 32 * i;
			EXPECT_EQ((STUB_SEG << 16) | (0x211 + 32 * i), g.Dword(prev + 0x18)) << "chained after the last block";
			EXPECT_EQ(c.dpbCount + i, g.Byte(added + 0x00));
			EXPECT_EQ(0u, g.Byte(added + 0x01));
			EXPECT_EQ(512u, g.Word(added + 0x02)) << "a copy of the block before it";
			EXPECT_EQ(0xF8u, g.Byte(added + 0x16));
			EXPECT_EQ((LOL_SEG << 16) | 0x48, g.Dword(added + 0x12)) << "the NUL device";
			prev = added;
		}
		if(0 < c.dpbsAdded)
		{
			EXPECT_EQ(0xFFFFFFFFu, g.Dword(prev + 0x18));
		}
	}
	fs::remove_all(share);
}

TEST(ZbDrvInstall, PresenceOnEveryMachineAndUnknownRequestsDeclined)
{
	DosGuest g(DosSetup{});
	testing::internal::CaptureStdout();
	ASSERT_TRUE(g.RunUntilReady());
	testing::internal::GetCapturedStdout();
	EXPECT_TRUE(g.InstallFlags() & 1) << "no drive enabled: nothing installed";

	Request presence;
	presence.bx = 0x6809;
	// CF and PF start out set, so finding them clear in the reply proves that the handler cleared
	// them.
	presence.flags = 0x0007;
	const auto p = g.Run(presence);
	EXPECT_EQ(0x425Au, p.AX()) << "\"ZB\"";
	EXPECT_EQ(STUB_SEG, p.BX());
	EXPECT_FALSE(p.CF());
	EXPECT_FALSE(p.PF());

	g.SetFn1("Q:\\A.TXT");
	for(unsigned int bx : {0x1102u, 0x110Au, 0x112Du, 0x1100u, 0x1234u, 0x1116u, 0x1113u})
	{
		Request r;
		r.bx = bx;
		// Distinct values make a changed or swapped register visible.
		r.frame = {{0x1111, 0x2222, 0x3333, 0x4444, OWNER, 0x5555}};
		r.di = 0xABCD;
		// 3 has CF set and PF clear, 6 the reverse. The replies must be 7 and 6: a declined
		// request keeps the caller's CF and ends with PF set either way.
		for(unsigned int flags : {0x0003u, 0x0006u})
		{
			r.flags = flags;
			const auto reply = g.Run(r);
			EXPECT_EQ(r.frame, reply.frame) << std::hex << bx;
			EXPECT_EQ(0xABCDu, reply.di);
			EXPECT_EQ(flags | 4u, reply.flags & 0xFFFu) << std::hex << bx << ": only PF changes";
		}
	}
}
