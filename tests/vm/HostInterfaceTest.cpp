// The VM-host command channel and the file transfer through sprite RAM.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "foundation/util/FileUtil.h"
#include "vm/FMTownsTemplate.h"

namespace
{
// Plays the guest's side of the command channel without running guest code: parameters and command
// numbers go straight to the ports, and CPU registers and sprite RAM are set and read by hand.
// Simple commands act at once on machine fields or registers. File transfers take several
// commands, with the job at the front of a queue as the shared state and the start of sprite RAM
// as the mailbox. Between two such commands the test must update the mailbox as a guest would, so
// the order of the steps matters.
class HostInterface : public testing::Test
{
protected:
	std::unique_ptr<FMTownsWithMediumFidelityCPU> towns = std::make_unique<FMTownsWithMediumFidelityCPU>();

	// Parameters go in first because the command write consumes them. Only that write is captured,
	// so the result is exactly what the command printed; a caller must not have a capture of its
	// own open, since gtest allows one at a time.
	std::string Command(unsigned int cmd, const std::vector<unsigned char> &params = {})
	{
		for(auto b : params)
		{
			towns->io.WritePortByte(0x2387, b);
		}
		testing::internal::CaptureStdout();
		towns->io.WritePortByte(0x2386, cmd);
		return testing::internal::GetCapturedStdout();
	}
	unsigned char *Area(void) { return towns->physMem.state.spriteRam.data(); }
	// Little-endian, as the guest reads it: 64 00 02 00 gives 20064h, or 131172. The top byte is
	// cast so that its shift cannot reach a sign bit.
	static uint32_t Dword(const unsigned char *p) { return p[0] | (p[1] << 8) | (p[2] << 16) | ((uint32_t)p[3] << 24); }
};
} // namespace

TEST_F(HostInterface, Commands)
{
	auto &cpu = towns->cpu;

	EXPECT_EQ("", Command(3));
	EXPECT_TRUE(towns->powerOffRequested);
	EXPECT_EQ(-1, towns->exitCode);
	// The exit code comes from the second parameter byte; the 5 before it does not show up in it.
	Command(3, {0x05, 0x07});
	EXPECT_EQ(7, towns->exitCode);

	// Two 16-bit coordinates need four bytes, so three report nothing. They are discarded too: had
	// they stayed, the next command would have read X as 0201h instead of 1234h.
	Command(10, {1, 2, 3});
	EXPECT_FALSE(towns->guestPointerReported);
	Command(10, {0x34, 0x12, 0xFF, 0xFF});
	EXPECT_TRUE(towns->guestPointerReported);
	EXPECT_EQ(0x1234, towns->guestPointerX);
	EXPECT_EQ(0xFFFF, towns->guestPointerY);

	Command(11, {9, 8});
	Command(11, {7});
	EXPECT_EQ((std::vector<unsigned char>{9, 8, 7}), towns->guestToHostBytes);

	cpu.LoadRealModeSegment(cpu.state.CS(), 0x1A2B);
	EXPECT_EQ("DOSSEG=1A2B\n", Command(7));
	EXPECT_EQ(0x1A2B, towns->dosSegment);
	// The low byte is the major version and the high byte the minor one in decimal: 03h and 1Eh
	// print as 3.30.
	cpu.state.EBX() = 0x1E03;
	EXPECT_EQ("DOSVER=3.30\n", Command(8));
	EXPECT_EQ(0x1E03, towns->dosVersion);
	cpu.LoadRealModeSegment(cpu.state.ES(), 0x00C9);
	cpu.state.EBX() = 0x0026;
	EXPECT_EQ("DOS List Of Lists=00C9:0026\n", Command(9));
	// Command 9 also takes ES as the DOS segment, replacing the 1A2Bh that command 7 stored from
	// CS.
	EXPECT_EQ(0x00C9, towns->dosSegment);
	EXPECT_EQ(0x00C9, towns->dosListOfListsSegment);
	EXPECT_EQ(0x0026, towns->dosListOfListsOffset);

	towns->hostValueForGuest = 0xCAFEF00D;
	Command(14);
	EXPECT_EQ(0xCAFEF00Du, cpu.state.EAX());

	towns->hostPointerX = 320;
	towns->hostPointerY = 200;
	towns->leftButton = 1;
	towns->rightButton = 0;
	cpu.state.EAX() = 0x12345678;
	Command(16);
	EXPECT_EQ(320u, cpu.state.ESI());
	EXPECT_EQ(200u, cpu.state.EDI());
	EXPECT_EQ(0x1234FF20u, cpu.state.EAX());

	Command(15);
	EXPECT_EQ("", towns->keyboard.textToType);
	towns->textsToType = {"DIR\r", "VER\r"};
	Command(15);
	// The keyboard types the first character at once (a SHIFT-wrapped press and release) and keeps the rest.
	EXPECT_EQ("IR\r", towns->keyboard.textToType);
	EXPECT_EQ(8u, towns->keyboard.fifoLength);
	EXPECT_EQ(1u, towns->textsToType.size());

	towns->sound.ym2612.channels[0].fNum = 0x2A5;
	towns->sound.ym2612.channels[0].block = 4;
	EXPECT_EQ("\n\t0x02A5,0x0004,\n", Command(12));

	EXPECT_FALSE(towns->DebugBreakRequested());
	Command(2);
	EXPECT_TRUE(towns->DebugBreakRequested());
	EXPECT_EQ("Break Request from VM", towns->debugger.stopReason);

	EXPECT_EQ("", Command(5));
	EXPECT_EQ("", Command(200));
	EXPECT_EQ(0u, towns->hostParamCount);
}

TEST_F(HostInterface, DebugDumpOfTheCRTC)
{
	auto fresh = std::make_unique<FMTownsWithMediumFidelityCPU>();
	std::swap(towns, fresh);
	for(unsigned int i = 0; i < 32; ++i)
	{
		towns->crtc.crtcReg[i] = (uint16_t)(i * 0x101);
	}
	towns->crtc.videoOutReg = {1, 2, 3, 0xAB};
	// The dump opens with two bytes, 00h on this machine, then gives the 32 registers as words,
	// sixteen to a line, and ends with the four video output bytes. Register 17, for example,
	// prints as 0x1111.
	std::string expected = "\n0x00,0x00,";
	for(unsigned int i = 0; i < 32; ++i)
	{
		static const char hex[] = "0123456789ABCDEF";
		const unsigned int v = i * 0x101;
		expected += std::string("0x") + hex[v >> 12] + hex[(v >> 8) & 15] + hex[(v >> 4) & 15] + hex[v & 15] + ",";
		if(15 == i % 16)
		{
			expected += "\n";
		}
	}
	expected += "0x01,0x02,0x03,0xAB,\n";
	EXPECT_EQ(expected, Command(1));
}

TEST_F(HostInterface, EmptyQueuesClearTheStatus)
{
	// A nonzero value is planted before each command, so the zero can only come from the command
	// itself.
	Area()[0] = 0x77;
	Command(4);
	EXPECT_EQ(0, Area()[0]);
	Area()[0] = 0x77;
	Command(6);
	EXPECT_EQ(0, Area()[0]);
}

TEST_F(HostInterface, HostToGuestFile)
{
	const std::string hostFile = testing::TempDir() + "vm_h2g_" + std::to_string(getpid()) + ".bin";
	// One full area of 131072 bytes plus 100, so the data needs two chunks.
	std::vector<unsigned char> content(131072 + 100);
	for(size_t i = 0; i < content.size(); ++i)
	{
		content[i] = (unsigned char)(i * 13 + 1);
	}
	ASSERT_TRUE(WriteBinaryFile(hostFile, content.size(), content.data()));
	towns->hostToGuestFiles.push_back(FileTransferJob{0, 0, hostFile, "A:\\DATA.BIN", {}});

	// The first command sends only a header: status 1, the size at offset 4 and the guest's file
	// name at 40h. Data follows from the next command on and overwrites the header from offset 0.
	Command(4);
	EXPECT_EQ(1, Area()[0]);
	EXPECT_EQ(content.size(), Dword(Area() + 4));
	EXPECT_EQ("A:\\DATA.BIN", std::string((const char *)Area() + 0x40));

	Command(4);
	EXPECT_TRUE(std::equal(content.begin(), content.begin() + 131072, Area()));
	EXPECT_EQ(1u, towns->hostToGuestFiles.size());
	Command(4);
	EXPECT_TRUE(std::equal(content.begin() + 131072, content.end(), Area()));
	EXPECT_TRUE(towns->hostToGuestFiles.empty());
	std::filesystem::remove(hostFile);

	// A missing host file is sent as an empty one.
	towns->hostToGuestFiles.push_back(FileTransferJob{0, 0, hostFile + ".none", "B", {}});
	Command(4);
	EXPECT_EQ(0u, Dword(Area() + 4));
	// An empty file still takes two commands, the header and one more that removes the job.
	Command(4);
	EXPECT_TRUE(towns->hostToGuestFiles.empty());
}

TEST_F(HostInterface, GuestToHostFile)
{
	const std::string hostFile = testing::TempDir() + "vm_g2h_" + std::to_string(getpid()) + ".bin";
	towns->guestToHostFiles.push_back(FileTransferJob{0, 0, hostFile, "C:\\OUT.TXT", {}});
	Command(6);
	EXPECT_EQ(2, Area()[0]);
	EXPECT_EQ("C:\\OUT.TXT", std::string((const char *)Area() + 0x40));

	// A chunk of 3 bytes, more to come.
	Area()[0] = 0;
	// The guest's answer has its length at offset 4 and its data from offset 8. Byte 0 tells
	// whether this is the last chunk: 0 for more, 1 for the end.
	Area()[4] = 3;
	Area()[8] = 'a';
	Area()[9] = 'b';
	Area()[10] = 'c';
	Command(6);
	ASSERT_EQ(1u, towns->guestToHostFiles.size());
	// The last chunk claims more than the area holds: only the area is taken.
	Area()[0] = 1;
	// The claimed length is 7FFFFFFFh. The area holds 131072 bytes, 8 of them before the data, so
	// 131064 are taken; with the 3 from the first chunk that makes 131067.
	Area()[4] = 0xFF;
	Area()[5] = 0xFF;
	Area()[6] = 0xFF;
	Area()[7] = 0x7F;
	EXPECT_EQ("File finished.  131067 bytes.\n", Command(6));
	EXPECT_TRUE(towns->guestToHostFiles.empty());
	const auto written = ReadBinaryFile(hostFile);
	ASSERT_EQ(131067u, written.size());
	EXPECT_EQ('c', written[2]);
	std::filesystem::remove(hostFile);

	// The guest never read the request.
	towns->guestToHostFiles.push_back(FileTransferJob{0, 0, hostFile, "X", {}});
	// This command leaves status 2 in the area. The next one finds it unchanged, reports the error
	// and drops the job.
	Command(6);
	EXPECT_EQ("Read error in VM.\n", Command(6));
	EXPECT_TRUE(towns->guestToHostFiles.empty());

	// A path that cannot be written.
	towns->guestToHostFiles.push_back(FileTransferJob{0, 0, testing::TempDir() + "no/such/dir/f", "Y", {}});
	Command(6);
	Area()[0] = 1;
	Area()[4] = 0;
	Area()[5] = Area()[6] = Area()[7] = 0;
	// The host file is opened only once the transfer is over, so the byte count is printed before
	// the write error.
	EXPECT_EQ("File finished.  0 bytes.\nFile Write Error: " + testing::TempDir() + "no/such/dir/f\n", Command(6));
}
