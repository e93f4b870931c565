// The status report's register dump and instruction line, and the guest console's
// Shift-JIS to UTF-8 output checked against iconv.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "foundation/util/FileUtil.h"
#include "vm/FMTownsTemplate.h"

namespace
{
class StatusReport : public testing::Test
{
protected:
	std::unique_ptr<FMTownsWithMediumFidelityCPU> towns = std::make_unique<FMTownsWithMediumFidelityCPU>();

	std::string Console(const std::string &bytes)
	{
		std::string out;
		for(unsigned char c : bytes)
		{
			out += towns->GuestConsoleText(c);
		}
		return out;
	}
};

// The text iconv makes of Shift-JIS bytes; empty when iconv refuses them or is missing.
std::string IconvShiftJIS(const std::string &bytes, const std::string &charset = "SHIFT_JIS")
{
	const std::string path = testing::TempDir() + "vm2_sjis_" + std::to_string(getpid()) + ".txt";
	WriteBinaryFile(path, bytes.size(), (const unsigned char *)bytes.data());
	std::string out;
	if(FILE *p = popen(("iconv -f " + charset + " -t UTF-8 '" + path + "' 2>/dev/null").c_str(), "r"))
	{
		char buf[256];
		for(size_t n; 0 < (n = fread(buf, 1, sizeof(buf), p));)
		{
			out.append(buf, n);
		}
		if(0 != pclose(p))
		{
			out.clear();
		}
	}
	std::filesystem::remove(path);
	return out;
}
} // namespace

TEST_F(StatusReport, RegisterDumpLines)
{
	auto &s = towns->cpu.state;
	s.CS().value = 0xF000;
	s.CS().baseLinearAddr = 0xFFFF0000;
	s.CS().DPL = 0;
	s.EIP = 0xFFF0;
	s.EFLAGS = 0x00043202; // IF, IOPL 3, AC
	s.EAX() = 0x12345678;
	s.pendingFault.pending = false;
	s.holdIRQ = false;
	auto lines = towns->cpu.RegisterDumpLines();
	ASSERT_EQ(8u, lines.size());
	EXPECT_EQ("CS:EIP=F000:0000FFF0  LINEAR:FFFFFFF0  EFLAGS=00043202  CPL=00", lines[0]);
	EXPECT_EQ(0u, lines[1].find("EAX=12345678  EBX="));
	EXPECT_EQ(0u, lines[3].find("CS=F000(LIN:FFFF0000)  DS="));
	EXPECT_EQ("  ", lines[4].substr(lines[4].size() - 2));
	EXPECT_EQ("CF0  PF0  AF0  ZF0  SF0  TF0  IF1  DF0  OF0  IOPL03  NT0  RF0  VM0  AC1", lines[6]);
	EXPECT_EQ("Default Operand Size=16  Default Address Size=16  Stack Address Size=16", lines[7]);

	s.pendingFault.pending = true;
	s.holdIRQ = true;
	lines = towns->cpu.RegisterDumpLines();
	ASSERT_EQ(10u, lines.size());
	EXPECT_EQ("!EXCEPTION!", lines[8]);
	EXPECT_EQ("HOLD IRQ for 1 Instruction", lines[9]);
	s.pendingFault.pending = false;
	s.holdIRQ = false;
}

TEST_F(StatusReport, CurrentInstructionLineShowsAddressBytesAndDisassembly)
{
	auto &cpu = towns->cpu;
	cpu.LoadRealModeSegment(cpu.state.CS(), 0x000C);
	cpu.state.EIP = 0x1234;
	towns->memMap.StoreByte(0xC0 + 0x1234, 0xB8); // MOV AX,0021h
	towns->memMap.StoreByte(0xC0 + 0x1235, 0x21);
	towns->memMap.StoreByte(0xC0 + 0x1236, 0x00);
	const std::string line = std::string("000C:00001234 B82100 ").append(19, ' ').append("MOV     AX,0021H");
	EXPECT_EQ(line, towns->MakeCurrentInstructionLine());

	// A 16-bit code segment wraps: a JMP $ at offset FFFFh takes its second byte from offset 0.
	cpu.state.EIP = 0xFFFF;
	towns->memMap.StoreByte(0xC0 + 0xFFFF, 0xEB);
	towns->memMap.StoreByte(0xC0, 0xFE);
	EXPECT_EQ(std::string("000C:0000FFFF EBFE ").append(21, ' ').append("JMP     0000FFFF"), towns->MakeCurrentInstructionLine());

	// The report: abort lines, time, registers, stack, stop reason, then the instruction.
	towns->Abort("CDROM", "Broken.");
	towns->townsTime = 42;
	towns->debugger.BreakWithReason("why");
	std::string expected = "VM Aborted!\nDevice:CDROM\nReason:Broken.\nTowns TIME (Nano-Seconds): 42\n";
	for(auto &line : towns->cpu.RegisterDumpLines())
	{
		expected += line + "\n";
	}
	for(auto &line : towns->MakeStackDumpLines(32))
	{
		expected += line + "\n";
	}
	expected += "why\n" + towns->MakeCurrentInstructionLine() + "\n";
	testing::internal::CaptureStdout();
	towns->PrintStatus();
	EXPECT_EQ(expected, testing::internal::GetCapturedStdout());
}

TEST_F(StatusReport, ConsoleSingleBytesMatchIconv)
{
	// ASCII stays ASCII: a DOS console shows 5Ch and 7Eh as the backslash and the tilde,
	// where strict Shift-JIS has the yen sign and the overline.
	std::string ascii, katakana;
	for(unsigned int c = 0x20; c < 0x7F; ++c)
	{
		if(0x5C != c && 0x7E != c)
		{
			ascii.push_back((char)c);
		}
	}
	for(unsigned int c = 0xA1; c <= 0xDF; ++c)
	{
		katakana.push_back((char)c);
	}
	const std::string oracle = IconvShiftJIS(ascii + katakana);
	if(oracle.empty())
	{
		GTEST_SKIP() << "iconv is not available";
	}
	EXPECT_EQ(oracle, Console(ascii + katakana));
	EXPECT_EQ("\\~\n", Console("\\~\n"));
	// Bytes that are no Shift-JIS character at all.
	EXPECT_EQ("????", Console("\x80\xA0\xFD\xFF"));
}

TEST_F(StatusReport, ConsolePairsGoThroughTheConverter)
{
	// The console prints the guest's double-byte characters as the real characters of code page 932.
	EXPECT_EQ("\xE3\x81\x82", Console("\x82\xA0"));
	const std::string pairs[] = {"\x82\xA0", "\x88\x9F", "\x81\x40", "\x83\x41", "\xE0\x40", "\x93\xFA", "\x81\x7D"};
	for(auto &pair : pairs)
	{
		const std::string oracle = IconvShiftJIS(pair, "CP932");
		ASSERT_FALSE(oracle.empty()) << "iconv with CP932 is missing";
		EXPECT_EQ(oracle, Console(pair)) << (int)(unsigned char)pair[0];
		EXPECT_EQ(0, towns->consoleLeadByte);
	}

	// A lead byte without a valid second byte: the byte after it is not swallowed.
	EXPECT_EQ("?\n", Console("\x82\n"));
	// 82h is a trail byte as well: 8282h is the full-width b, and A0h alone is no character.
	EXPECT_EQ("\xEF\xBD\x82?", Console("\x82\x82\xA0"));
	EXPECT_EQ("", Console("\x9F"));
	EXPECT_EQ(0x9F, towns->consoleLeadByte);
	EXPECT_EQ("? ", Console(" "));
}
