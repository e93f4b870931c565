// The directory-request device driven by a guest program (tests/guest/fs_yxdrv.asm).
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <memory>

#include "common/GuestPrograms.h"
#include "common/MachineBoot.h"
#include "foundation/memory/MemoryDump.h"
#include "foundation/util/PathUtil.h"
#include "vm/FMTownsTemplate.h"

// Runs the guest program until it stores 600Dh at 0600h + 40, then checks the result words it left
// from 0600h on and everything the device printed meanwhile.
TEST(YxDrvGuest, GuestDriverRequestsAndCommands)
{
	const auto program = LoadGuestProgram("fs_yxdrv");
	ASSERT_FALSE(program.empty());
	auto towns = std::make_unique<FMTownsWithMediumFidelityCPU>();
	towns->currentFreqMHz = 40;
	// The segment 1000h puts the program at linear 10000h, on which the dump addresses further
	// down rely.
	machine_boot::StartRealModeProgram(*towns, program, 0x1000);
	auto &cpu = towns->cpu;

	const auto share = std::filesystem::path(testing::TempDir()) / ("yxdrv_" + std::to_string(getpid()));
	std::filesystem::create_directories(share);
	// Drive number 8 is refused, so two drives are enabled, and the guest must read back a count
	// of 2.
	EXPECT_FALSE(towns->yxdrv.EnableDrive(8, share.string()));
	ASSERT_TRUE(towns->yxdrv.EnableDrive(2, share.string()));
	ASSERT_TRUE(towns->yxdrv.EnableDrive(5, share.string()));

	// The device's messages go to standard output, so capturing starts before the first frame.
	testing::internal::CaptureStdout();
	std::string reason;
	for(int frame = 0; frame < 20 && 0x600D != towns->memMap.FetchWord(0x600 + 40) && !towns->IsAborted(); ++frame)
	{
		towns->RunFrame();
		// Read after every frame, so it ends up holding the reason of the last one run.
		reason = towns->debugger.stopReason;
	}
	const std::string out = testing::internal::GetCapturedStdout();
	// Removed ahead of the assertions, which would leave the folder behind if one of them ended
	// the test.
	std::filesystem::remove_all(share);
	ASSERT_FALSE(towns->IsAborted()) << towns->abortReason;
	ASSERT_EQ(0x600Du, towns->memMap.FetchWord(0x600 + 40));
	EXPECT_EQ("Break from YXDRV", reason) << "command 0 ends the frame with a break";

	auto word = [&towns](unsigned int at) { return towns->memMap.FetchWord(0x600 + at); };
	// The check word is the complement of what was written: 1234h gives EDCBh, and its low byte
	// CBh is what a byte read returns.
	const struct
	{
		unsigned int at, value;
		const char *what;
	} results[] = {
	    {0, 0x0000, "check word after reset"}, {2, 0xFFFF, "after 0000h"}, {4, 0xEDCB, "after 1234h"},
	    {6, 0x00CB, "byte read"},              {12, 0x1B00, "disabled request leaves AX"},
	    {14, 0xA987, "dword write sets the check word"}, {16, 1, "and enables"}, {18, 1, "2 is ignored"},
	    {20, 2, "drive count"},                {22, 2, "find first, path without two dots"},
	    {24, 3, "find first, no such drive"},  {26, 3, "find first, ..\\X"}, {28, 3, "find first, A..B"},
	    {30, 0x12, "find next"},               {32, 3, "find next, no such drive"},
	    {34, 0x1B00, "byte write to the command port"}, {36, 5, "command 5 leaves AX"},
	    {38, 2, "the path stops at 260 bytes, before its dots"},
	};
	for(auto &r : results)
	{
		EXPECT_EQ(r.value, word(r.at)) << r.what;
	}
	// The low word is the check word EDCBh; the two ports above it supply 00h and FFh.
	EXPECT_EQ(0xFF00EDCBu, towns->memMap.FetchDword(0x608)) << "dword read: 2F10h, 2F11h, 2F12h, 2F13h";

	std::string dotdot = "..\\X";
	// The device's message shows the path in normalized form, so the expected text gets it from
	// the same function.
	NormalizePath(dotdot);
	// The last string is cut at 4096 characters: 300 + 2 + 3794. Its dots begin at offset 300,
	// past the 260 bytes read as a path, which is why that request gives 2 and not 3.
	std::string expected = "YXDRV Request FIND_FIRST 1\n"
	                       "YXDRV Request FIND_FIRST 2\nPath doesn't exist.\n"
	                       "YXDRV Request FIND_FIRST 0\nPath violation." +
	                       dotdot +
	                       "\n"
	                       "YXDRV Request FIND_FIRST 0\nPath violation.A..B\n"
	                       "YXDRV Request FIND_NEXT \n"
	                       "YXDRV Request FIND_NEXT \nPath doesn't exist.\n"
	                       "YXDRV Request FIND_FIRST 1\n"
	                       "HELLO FROM GUEST\n" +
	                       std::string(300, 'A') + ".." + std::string(4096 - 302, 'A') + "\n";
	// Builds the expected dump with MakeGuestMemoryDump after the run, so the dumped ranges must
	// still hold what they held when the guest asked.
	auto dump = [&](uint32_t segment, uint32_t offset, uint32_t count)
	{
		GuestMemoryAddress addr;
		addr.segment = segment;
		addr.offset = offset;
		std::string text;
		for(auto &line : MakeGuestMemoryDump(cpu, towns->memMap, addr, count, true))
		{
			text += line + "\n";
		}
		return text;
	};
	const std::string needle = "HELLO FROM GUEST";
	// Searching the program for the text keeps the offset right when the guest source changes.
	const auto helloAt = (uint32_t)(std::search(program.begin(), program.end(), needle.begin(), needle.end()) - program.begin());
	const std::string textNeedle = "YXDRV ";
	const auto textAt =
	    (uint32_t)(std::search(program.begin(), program.end(), textNeedle.begin(), textNeedle.end()) - program.begin());
	const std::string linear = dump(GuestMemoryAddress::SEG_LINEAR, 0x20000, 65536);
	// 65536 bytes at 16 to a line.
	EXPECT_EQ(4096, std::count(linear.begin(), linear.end(), '\n')) << "ECX = FFFFFFFFh dumps 64 KB";
	expected += dump(0x1000, textAt, 20) + linear + dump(GuestMemoryAddress::SEG_PHYSICAL, 0x10000 + helloAt, 16);
	// One comparison of the whole output, so an extra, missing or reordered message fails too.
	EXPECT_EQ(expected, out);
}
