// The machine's own I/O ports and the electronic volume.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

#include "vm/FMTownsTemplate.h"

namespace
{
// Checks the ports that belong to the machine itself by reading and writing them directly, with no
// guest code running. Each test gets a new machine, but inside a test the state carries on from
// one access to the next, and several reads have effects of their own: they clear a value, advance
// VM time or print. The order of the accesses is therefore part of what is tested. Many tests also
// look at the fields behind the ports, so that a stored value and its read-back are checked apart.
class MachinePorts : public testing::Test
{
protected:
	std::unique_ptr<FMTownsWithMediumFidelityCPU> towns = std::make_unique<FMTownsWithMediumFidelityCPU>();

	unsigned int In(unsigned int port) { return towns->io.ReadPortByte(port); }
	void Out(unsigned int port, unsigned int value) { towns->io.WritePortByte(port, value); }
};
} // namespace

TEST_F(MachinePorts, SerialROMClockAndReset)
{
	// Each row: byte written to 32h, bit index afterwards.
	const unsigned int steps[][2] = {
	    {0xC0, 0}, {0x00, 0}, // falling RESET restarts at bit 0
	    {0x40, 1}, {0x00, 1}, {0x40, 2},
	    {0x40, 2},            // no edge: bit 6 was already set
	    {0x60, 2}, {0x00, 2}, // clock with bit 5 set does not count
	    {0x40, 3}, {0x80, 3}, {0x00, 0},
	};
	// The index advances when bit 6 rises and returns to 0 when bit 7 falls, not when it rises:
	// 80h leaves it at 3 and the 00h after it gives 0. Each row depends on the control byte left
	// by the row before.
	for(auto &s : steps)
	{
		Out(0x32, s[0]);
		EXPECT_EQ(s[1], towns->serialROMBitIndex) << std::hex << s[0];
		EXPECT_EQ(s[0], towns->serialROMControl);
	}

	// The 256th edge wraps to bit 0.
	for(unsigned int i = 0; i < 256; ++i)
	{
		// The clock has to be lowered again after each step, or the next 40h would be no edge.
		Out(0x32, 0x40);
		Out(0x32, 0x00);
	}
	EXPECT_EQ(0u, towns->serialROMBitIndex);
}

TEST_F(MachinePorts, SerialROMReadsFromLastByteUp)
{
	for(unsigned int i = 0; i < 32; ++i)
	{
		towns->physMem.serialRom[i] = (unsigned char)(i * 7 + 3);
	}
	Out(0x32, 0x80);
	Out(0x32, 0x00);
	for(unsigned int bit = 0; bit < 256; ++bit)
	{
		// The bits run from the low bit of byte 31 to the high bit of byte 0. For bit 9 that is
		// byte 30, which holds 213 (D5h), and its bit 1, which is 0.
		const unsigned int expected = (towns->physMem.serialRom[31 - bit / 8] >> (bit & 7)) & 1;
		ASSERT_EQ(expected, In(0x32)) << bit;
		Out(0x32, 0x40);
		// The clock and reset bits read back above the data bit. They are masked out here because
		// the data bit already belongs to the next position.
		EXPECT_EQ(0x40u, In(0x32) & 0xC0);
		Out(0x32, 0x00);
	}
}

TEST_F(MachinePorts, ResetReasonReadOnceAfterRequest)
{
	Out(0x20, 0x01);
	EXPECT_EQ(1u, towns->resetReason);
	// Reading the reason clears it, so the second read of the same port gives 0.
	EXPECT_EQ(0x01u, In(0x20));
	EXPECT_EQ(0x00u, In(0x20));
}

TEST_F(MachinePorts, PowerOffRequestBit6)
{
	Out(0x22, 0x40);
	EXPECT_TRUE(towns->powerOffRequested);
	EXPECT_EQ(0u, towns->resetReason);
	// The flag is already set on the first machine, so port 20h needs another one to show that it
	// takes the same request.
	auto other = std::make_unique<FMTownsWithMediumFidelityCPU>();
	other->io.WritePortByte(0x20, 0x40);
	EXPECT_TRUE(other->powerOffRequested);
}

TEST_F(MachinePorts, FreeRunningCounterAndOneMicrosecondWait)
{
	struct Case
	{
		int64_t time;
		unsigned int word;
	};
	// The counter is VM time in microseconds, cut to 16 bits: 65537000 ns is 65537, which leaves
	// 1.
	const Case cases[] = {
	    {0, 0}, {999, 0}, {1999, 1}, {65535999, 65535}, {65536000, 0}, {65536999, 0}, {65537000, 1},
	    {-1, 0}, // truncation toward zero
	};
	for(auto &c : cases)
	{
		towns->townsTime = c.time;
		EXPECT_EQ(c.word, towns->io.ReadPortWord(0x26)) << c.time;
		EXPECT_EQ(c.word & 0xFF, In(0x26)) << c.time;
		EXPECT_EQ(c.word >> 8, In(0x27)) << c.time;
	}

	towns->townsTime = 5000;
	EXPECT_EQ(0xFFu, In(0x6C));
	// Each access to 6Ch, read or write, moves VM time on by 1000 ns.
	EXPECT_EQ(6000, towns->townsTime);
	Out(0x6C, 0);
	EXPECT_EQ(7000, towns->townsTime);
}

TEST_F(MachinePorts, FixedAnswersByModel)
{
	struct Case
	{
		unsigned int model, port24, port5EC;
	};
	// The two ports change at different models: 5ECh from 8 on, 24h only from 9 on. Model 8 is the
	// row that tells them apart.
	const Case cases[] = {{4, 0xFF, 0xFF}, {7, 0xFF, 0xFF}, {8, 0xFF, 1}, {9, 0x07, 1}, {14, 0x07, 1}, {18, 0x07, 1}};
	for(auto &c : cases)
	{
		towns->townsModel = c.model;
		EXPECT_EQ(c.port24, In(0x24)) << c.model;
		EXPECT_EQ(c.port5EC, In(0x5EC)) << c.model;
	}
	EXPECT_EQ(0x00u, In(0x22));
	EXPECT_EQ(0xFEu, In(0x400));
	EXPECT_EQ(0xFFu, In(0xED + 0x100)); // beyond the machine's ports
}

TEST_F(MachinePorts, WaitRegistersSelectTheClock)
{
	towns->fastFreqMHz = 40;
	towns->currentFreqMHz = 40;
	struct Step
	{
		unsigned int port, value;
		unsigned int mainWait, vramWait;
		uint64_t freq;
		int32_t spriteTime;
		unsigned int port5EC;
	};
	// The waits carry over from row to row. A main RAM wait of 1 or a VRAM wait of 3 drops the
	// clock to 5 MHz, while a VRAM wait of 2 leaves it at 40. Writing 5ECh sets both waits at
	// once, to 0 for fast and 6 for slow. The sprite time and the value read from 5ECh follow the
	// clock chosen.
	const Step steps[] = {
	    {0x5E0, 1, 1, 0, 5, 73000, 0},
	    {0x5E2, 0, 0, 0, 40, 57000, 1},
	    {0x5E6, 2, 0, 2, 40, 57000, 1},
	    {0x5E6, 3, 0, 3, 5, 73000, 0},
	    {0x5EC, 1, 0, 0, 40, 57000, 1},
	    {0x5EC, 0, 6, 6, 5, 73000, 0},
	    {0x5E6, 0xFF, 6, 0xFF, 5, 73000, 0},
	};
	for(auto &s : steps)
	{
		Out(s.port, s.value);
		EXPECT_EQ(s.mainWait, towns->mainRAMWait) << std::hex << s.port << " " << s.value;
		EXPECT_EQ(s.vramWait, towns->vramWait);
		EXPECT_EQ(s.freq, towns->currentFreqMHz);
		EXPECT_EQ(s.spriteTime, towns->sprite.spriteTime);
		EXPECT_EQ(s.port5EC, In(0x5EC));
		EXPECT_EQ(s.mainWait, In(0x5E0));
		EXPECT_EQ(s.mainWait, In(0x5E2));
		EXPECT_EQ(s.vramWait, In(0x5E6));
	}
}

TEST_F(MachinePorts, ElectronicVolumeRegistersAndGetters)
{
	// Bits 0 and 1 select the channel, bit 2 enables it, bit 3 is 0 dB and bit 4 is -32 dB, so 1Ch
	// is channel 0 with all three flags.
	Out(0x4E1, 0x1C); // channel 0: enabled, 0 dB, -32 dB
	EXPECT_EQ(0x1Cu, In(0x4E1));
	Out(0x4E1, 0x06); // channel 2: enabled
	// The level goes to the channel selected last and keeps six bits, so FFh reads back as 3Fh.
	Out(0x4E0, 0xFF);
	EXPECT_EQ(0x3Fu, In(0x4E0));
	EXPECT_EQ(0x06u, In(0x4E1));
	Out(0x4E1, 0x0B); // channel 3: 0 dB only, disabled
	Out(0x4E0, 17);

	Out(0x4E3, 0x01); // chip 2 channel 1: everything off
	Out(0x4E2, 5);
	EXPECT_EQ(0x01u, In(0x4E3));
	EXPECT_EQ(5u, In(0x4E2));

	// On chip 1, channel 2 is PCM left and channel 3 PCM right; on chip 2, channel 0 is CD left
	// and channel 1 CD right.
	EXPECT_TRUE(towns->PcmVolumeLeftEnabled());
	EXPECT_EQ(63, towns->PcmVolumeLeftLevel());
	EXPECT_FALSE(towns->PcmVolumeLeftUnity());
	EXPECT_FALSE(towns->PcmVolumeRightEnabled());
	EXPECT_TRUE(towns->PcmVolumeRightUnity());
	EXPECT_FALSE(towns->PcmVolumeRightAttenuated());
	EXPECT_EQ(17, towns->PcmVolumeRightLevel());
	EXPECT_FALSE(towns->CdVolumeRightEnabled());
	EXPECT_EQ(5, towns->CdVolumeRightLevel());
	// Chip 2 channel 0 is untouched by chip 1.
	EXPECT_TRUE(towns->CdVolumeLeftEnabled());
	EXPECT_FALSE(towns->CdVolumeLeftAttenuated());
	EXPECT_FALSE(towns->CdVolumeLeftUnity());
	EXPECT_EQ(31, towns->CdVolumeLeftLevel());
	EXPECT_EQ(1, towns->eleVol.ch[0][0].minus32dB);

	struct Gain
	{
		ElectronicVolumeChannel ch;
		double gain;
	};
	// The flags are tested in order: a disabled channel is silent, then -32 dB wins over 0 dB, and
	// 0 dB ignores the level. Otherwise each step below 63 takes off half a decibel: level 23 is
	// 40 steps, or 20 dB, which is a gain of 0.1.
	const Gain gains[] = {
	    {{0, 1, 1, 63}, 0.0},   {{1, 1, 1, 0}, 0.025}, {{1, 0, 1, 0}, 1.0},
	    {{1, 0, 0, 63}, 1.0},   {{1, 0, 0, 23}, 0.1},  {{1, 0, 0, 31}, std::pow(10.0, -0.8)},
	};
	for(auto &g : gains)
	{
		EXPECT_NEAR(g.gain, FMTownsCommon::ElectronicVolumeGain(g.ch), 1e-12) << g.ch.level;
	}
}

TEST_F(MachinePorts, HostParameterBufferDropsThe257thByte)
{
	// The 257th byte is 0, so a 255 still in the last place shows that it did not replace the byte
	// there.
	for(unsigned int i = 0; i < 257; ++i)
	{
		Out(0x2387, i & 0xFF);
	}
	EXPECT_EQ(256u, towns->hostParamCount);
	EXPECT_EQ(255u, towns->hostParams[255]);
	Out(0x2386, 0);
	EXPECT_EQ(0u, towns->hostParamCount);

	// A word write runs the command, then stores the high byte as a parameter.
	towns->io.WritePortWord(0x2386, 0x4200);
	// A count of 1 proves the order: a parameter stored before the command would have been cleared
	// by it.
	EXPECT_EQ(1u, towns->hostParamCount);
	EXPECT_EQ(0x42u, towns->hostParams[0]);
}

TEST_F(MachinePorts, DebugCharacterAndBreakRequests)
{
	testing::internal::CaptureStdout();
	Out(0xE9, 'O');
	Out(0xE9, 'K');
	EXPECT_EQ("OK", testing::internal::GetCapturedStdout());

	struct Case
	{
		unsigned int width, value;
		const char *reason;
	};
	// The value is printed with as many hex digits as the access is wide: 2, 4 or 8.
	const Case cases[] = {
	    {1, 0x7, "Break Request from VM (0x07)"},
	    {2, 0xBEEF, "Break Request from VM (0xBEEF)"},
	    {4, 0x1234ABCD, "Break Request from VM (0x1234ABCD)"},
	};
	for(auto &c : cases)
	{
		towns->debugger.ClearBreak();
		EXPECT_FALSE(towns->DebugBreakRequested());
		if(1 == c.width)
		{
			Out(0xEA, c.value);
		}
		else if(2 == c.width)
		{
			towns->io.WritePortWord(0xEA, c.value);
		}
		else
		{
			towns->io.WritePortDword(0xEA, c.value);
		}
		EXPECT_TRUE(towns->DebugBreakRequested());
		EXPECT_EQ(c.reason, towns->debugger.stopReason);
	}

	testing::internal::CaptureStdout();
	// The status line must come first, while the VM time may stand anywhere after it. It is 0
	// because no frame has run.
	towns->io.WritePortWord(0xEB, 0x00AB);
	std::string out = testing::internal::GetCapturedStdout();
	EXPECT_EQ(0u, out.find("Status Request from VM (0x00AB)\n")) << out;
	EXPECT_NE(std::string::npos, out.find("Towns TIME (Nano-Seconds): 0"));
}

TEST_F(MachinePorts, GuestConsolePorts)
{
	auto &cpu = towns->cpu;
	cpu.state.EAX() = 0x1234'5641; // AL 'A'
	cpu.state.EBX() = 0x9999'1111;

	testing::internal::CaptureStdout();
	Out(0xED, 'X'); // writes do nothing
	EXPECT_EQ(0x41u, In(0xED));
	EXPECT_EQ("A", testing::internal::GetCapturedStdout());
	// Only BX is cleared; the upper half of EBX stays as it was.
	EXPECT_EQ(0x9999'0000u, cpu.state.EBX());

	// A write request header at ES:BX = 1000:0020, data at 2000:0005.
	cpu.LoadRealModeSegment(cpu.state.ES(), 0x1000);
	cpu.state.SetBX(0x0020);
	// The header lies at linear 10020h. Its command code is at offset 2, and the far pointer to
	// the data at offset 0Eh, offset word first, so 2000:0005 leads to 20005h.
	towns->memMap.StoreByte(0x10022, 8);
	towns->memMap.StoreWord(0x1002E, 0x0005);
	towns->memMap.StoreWord(0x10030, 0x2000);
	towns->memMap.StoreByte(0x20005, 'q');
	testing::internal::CaptureStdout();
	Out(0xEC, 0);
	EXPECT_EQ("q", testing::internal::GetCapturedStdout());
	EXPECT_EQ(0u, cpu.state.BX());

	// Other commands print nothing but still clear BX.
	cpu.state.SetBX(0x0020);
	towns->memMap.StoreByte(0x10022, 4);
	testing::internal::CaptureStdout();
	Out(0xEC, 0);
	EXPECT_EQ("", testing::internal::GetCapturedStdout());
	EXPECT_EQ(0u, cpu.state.BX());

	// A read of ECh prints AL and leaves the stack segment alone.
	cpu.LoadRealModeSegment(cpu.state.SS(), 0x3000);
	testing::internal::CaptureStdout();
	EXPECT_EQ(0x41u, In(0xEC));
	EXPECT_EQ("A", testing::internal::GetCapturedStdout());
	EXPECT_EQ(0x3000u, cpu.state.SS().value);
}

TEST_F(MachinePorts, StackDumpLines)
{
	auto &cpu = towns->cpu;
	cpu.LoadRealModeSegment(cpu.state.SS(), 0x0100);
	cpu.state.ESP() = 0x0010;
	for(unsigned int i = 0; i < 20; ++i)
	{
		// SS:SP is 0100:0010, which is linear 1010h.
		towns->memMap.StoreByte(0x1010 + i, (unsigned char)(0xA0 + i));
	}
	const auto lines = towns->MakeStackDumpLines(20);
	ASSERT_EQ(2u, lines.size());
	// Offsets in the labels count from the stack pointer, not from the segment's start. Every byte
	// is followed by a space, the last one on a line too.
	EXPECT_EQ("SS+00000000:A0 A1 A2 A3 A4 A5 A6 A7 A8 A9 AA AB AC AD AE AF ", lines[0]);
	EXPECT_EQ("SS+00000010:B0 B1 B2 B3 ", lines[1]);
	EXPECT_TRUE(towns->MakeStackDumpLines(0).empty());
}

TEST_F(MachinePorts, GuestConsoleHoldsShiftJISLeadBytes)
{
	struct Case
	{
		std::vector<unsigned char> bytes;
		bool printsNothing;
		unsigned int heldAfter;
	};
	// 82h, 9Fh and E0h are lead bytes and wait for a second byte; 41h, A0h and FDh stand alone.
	// A0h is also a valid trail byte, so what it does depends on whether a lead byte is held.
	const Case cases[] = {
	    {{0x41}, false, 0}, {{0x82}, true, 0x82}, {{0x82, 0xA0}, false, 0}, {{0xE0}, true, 0xE0},
	    {{0xFD}, false, 0}, {{0xA0}, false, 0},   {{0x9F, 0x41}, false, 0},
	};
	for(auto &c : cases)
	{
		// Cleared for each case, since a byte held from the one before would take this case's
		// first byte as its trail.
		towns->consoleLeadByte = 0;
		testing::internal::CaptureStdout();
		for(auto b : c.bytes)
		{
			towns->PutGuestConsoleChar(b);
		}
		const std::string out = testing::internal::GetCapturedStdout();
		EXPECT_EQ(c.printsNothing, out.empty()) << (int)c.bytes[0];
		EXPECT_EQ(c.heldAfter, towns->consoleLeadByte) << (int)c.bytes[0];
	}
	testing::internal::CaptureStdout();
	towns->consoleLeadByte = 0;
	towns->PutGuestConsoleChar('A');
	EXPECT_EQ("A", testing::internal::GetCapturedStdout());
	// A held lead byte survives a reset of the machine.
	towns->PutGuestConsoleChar(0x82);
	towns->ResetDevice();
	EXPECT_EQ(0x82, towns->consoleLeadByte);
}
