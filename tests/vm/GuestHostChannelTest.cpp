// The VM-host channel driven by a guest program (tests/guest/vm2_hostif.asm), and the
// bound on the bytes command 11 keeps.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "common/GuestPrograms.h"
#include "common/MachineBoot.h"
#include "foundation/util/FileUtil.h"
#include "vm/FMTownsTemplate.h"

// Boots a real-mode guest program that talks to the host through the command channel, then
// compares what each side left behind: machine fields, words the guest stored from 600h up,
// standard output and a host file. Everything the guest will ask for is queued or set before the
// first frame. A second test skips the guest and writes the ports itself, to fill the byte store
// past its limit.
TEST(GuestHostChannel, GuestProgramUsesTheCommands)
{
	const auto program = LoadGuestProgram("vm2_hostif");
	ASSERT_FALSE(program.empty());
	auto towns = std::make_unique<FMTownsWithMediumFidelityCPU>();
	towns->currentFreqMHz = 40;
	machine_boot::StartRealModeProgram(*towns, program, 0x1000);

	const std::string hostFile = testing::TempDir() + "vm2_hostif_" + std::to_string(getpid()) + ".txt";
	towns->guestToHostFiles.push_back(FileTransferJob{0, 0, hostFile, "A:\\FROMVM.TXT", {}});
	towns->hostValueForGuest = 0xCAFEBABE;
	towns->hostPointerX = 320;
	towns->hostPointerY = 200;
	towns->leftButton = 1;
	towns->rightButton = 0;

	testing::internal::CaptureStdout();
	// The guest ends the run by requesting power-off; ten frames is only a ceiling, so a guest
	// that hangs fails the assertion below instead of blocking the test.
	for(int frame = 0; frame < 10 && !towns->powerOffRequested && !towns->IsAborted(); ++frame)
	{
		towns->RunFrame();
	}
	const std::string out = testing::internal::GetCapturedStdout();
	ASSERT_FALSE(towns->IsAborted()) << towns->abortReason;
	ASSERT_TRUE(towns->powerOffRequested);
	EXPECT_EQ(42, towns->exitCode);

	auto dword = [&towns](uint32_t addr) { return towns->memMap.FetchDword(addr); };
	EXPECT_TRUE(towns->guestPointerReported);
	EXPECT_EQ(0x1234, towns->guestPointerX);
	EXPECT_EQ(0x5678, towns->guestPointerY);
	EXPECT_EQ(0xCAFEBABEu, dword(0x600));
	// The upper half ABCDh is the guest's own: the pointer command replaces AX and leaves the rest
	// of EAX.
	EXPECT_EQ(0xABCDFF20u, dword(0x604)); // FF00h + left button 20h
	EXPECT_EQ(320u, dword(0x608));
	EXPECT_EQ(200u, dword(0x60C));
	EXPECT_EQ(2u, dword(0x610));
	std::string name;
	for(uint32_t a = 0x614; 0 != towns->memMap.FetchByte(a); ++a)
	{
		name.push_back((char)towns->memMap.FetchByte(a));
	}
	EXPECT_EQ("A:\\FROMVM.TXT", name);

	EXPECT_EQ("File finished.  11 bytes.\n", out);
	const auto written = ReadBinaryFile(hostFile);
	EXPECT_EQ("HELLO, HOST", std::string(written.begin(), written.end()));
	std::filesystem::remove(hostFile);

	// 300 parameter bytes: the buffer kept the first 256.
	ASSERT_EQ(256u, towns->guestToHostBytes.size());
	EXPECT_EQ(255, towns->guestToHostBytes[255]);
}

TEST(GuestHostChannel, GuestToHostBytesStayBounded)
{
	auto towns = std::make_unique<FMTownsWithMediumFidelityCPU>();
	const size_t limit = FMTownsCommon::GUEST_TO_HOST_BYTES_LIMIT;
	// Bytes go in batches of one full parameter buffer, each taken by a command 11, because a byte
	// written to a full buffer is dropped. At least 1024 bytes more than the limit are offered,
	// and the store must stop exactly at it.
	for(size_t sent = 0; sent < limit + 1024; sent += FMTownsCommon::HOST_PARAM_BUF_SIZE)
	{
		for(unsigned int i = 0; i < FMTownsCommon::HOST_PARAM_BUF_SIZE; ++i)
		{
			towns->io.WritePortByte(FMTownsCommon::IO_VM_HOST_IF_DATA, 0x5A);
		}
		towns->io.WritePortByte(FMTownsCommon::IO_VM_HOST_IF_CMD_STATUS, 11);
	}
	EXPECT_EQ(limit, towns->guestToHostBytes.size());
}
