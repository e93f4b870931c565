// Guest programs run through the rig, and the clock counts of representative instructions.
#include <gtest/gtest.h>

#include "common/GuestPrograms.h"
#include "cpu/CPURig.h"

namespace
{
void RunProgram(CPURig &rig, const char *name)
{
	const auto program = LoadGuestProgram(name);
	ASSERT_FALSE(program.empty()) << name;
	rig.Load(program);
	ASSERT_TRUE(rig.RunUntilHalt(1000000)) << rig.vm.abortReason;
	EXPECT_EQ("OK", rig.ports.debugText);
}
uint32_t Result32(CPURig &rig, unsigned int i) { return rig.Read32(0x20000 + 4 * i); }
uint32_t Result16(CPURig &rig, unsigned int i) { return rig.Read16(0x20000 + 2 * i); }
} // namespace

TEST(CPUGuest, Arithmetic32)
{
	CPURig rig;
	RunProgram(rig, "cpu_alu32");
	const uint32_t CF = 1, PF = 4, AF = 0x10, ZF = 0x40, SF = 0x80, OF = 0x800;
	const uint32_t want[] = {
	    0, CF | PF | AF | ZF,          // FFFFFFFF + 1
	    0x80000000, OF | SF | AF | PF, // INC 7FFFFFFF
	    4,                             // table[3 + 1]
	    0, 1, CF | OF | (PF),          // MUL 10000h x 10000h (flags other than CF/OF kept from before)
	    0xFFFFFFEB,                    // 7 x -3
	    0x10000000, 5,                 // 1_00000005h / 10h
	    0xDEAD0000, 0x80000000,        // divide error, EAX kept
	    0xFFFFFFFD, 0xFFFFFFFF,        // -7 / 2
	    2, CF | OF,                    // SHL by 33 = by 1 (AF left undefined)
	    0xFF,                          // SAR AL, 12
	    0x44332211,                    // BSWAP
	    0xFFFFFF80, 0x80,              // MOVSX, MOVZX
	    8, 5,                          // XADD
	    99, 99,                        // CMPXCHG equal, then unequal loads EAX
	    0x0001,                        // SETL = 1, SETB = 0
	    0x3456789A, 0x03456789,       // SHLD by 8, SHRD by 4
	    0x00000002, CF,                // RCL 40000000h by 2 with CF set
	    5050, 0xFFFFEC46,              // sum 1..100, NEG
	};
	for(unsigned int i = 0; i < sizeof(want) / sizeof(want[0]); ++i)
	{
		// The MUL and RCL flag rows leave flags other than CF and OF as they were; checked below.
		if(7 == i || 16 == i || 29 == i) continue;
		EXPECT_EQ(want[i], Result32(rig, i)) << "result " << i;
	}
	EXPECT_EQ(CF | OF, Result32(rig, 7) & (CF | OF));
	EXPECT_EQ(CF, Result32(rig, 29) & CF);
	EXPECT_EQ(CF | OF, Result32(rig, 16) & (CF | OF | ZF | SF | PF));
	EXPECT_EQ(CF | AF | SF, Result32(rig, 32));
	const uint32_t bitOps[] = {20, 23, 0x55, 1, 8, 0x0001, 1};
	for(unsigned int i = 0; i < 7; ++i) EXPECT_EQ(bitOps[i], Result32(rig, 33 + i)) << "result " << 33 + i;
}

TEST(CPUGuest, StackAndControlTransfer)
{
	CPURig rig;
	RunProgram(rig, "cpu_stack");
	EXPECT_EQ(720u, Result16(rig, 0));
	EXPECT_EQ((0x1111u + 0x2222 + 0x3333 + 0x5555 + 0x6666) & 0xFFFF, Result16(rig, 1));
	EXPECT_EQ(0x9000u, Result16(rig, 2));
	EXPECT_EQ(42u, Result16(rig, 3));
	EXPECT_EQ(0u, Result16(rig, 4));
	EXPECT_EQ(0x200u, Result16(rig, 5));
	EXPECT_EQ(15u, Result16(rig, 6));
	EXPECT_EQ(102u, Result16(rig, 7));
}

TEST(CPUGuest, CodeRewrittenWhileItRunsIsRunAsRewritten)
{
	CPURig rig;
	// Port E8h writes its byte into the code the way a DMA transfer would.
	rig.ports.onByteWrite = [&rig](unsigned int port, unsigned int data) {
		if(0xE8 == port) rig.ram.bytes[0x12001] = (unsigned char)data;
	};
	RunProgram(rig, "cpu_selfmod");
	// Through a window made in the loop, a window held before it, a store across the page start,
	// a device's write during an OUT.
	for(unsigned int i = 0; i < 4; ++i) EXPECT_EQ(18u, Result16(rig, i)) << "case " << i;
}

TEST(CPUGuest, IntoProtectedModeWithPagingAndBack)
{
	CPURig rig;
	const auto program = LoadGuestProgram("cpu_protected");
	ASSERT_FALSE(program.empty());
	rig.Load(program);
	ASSERT_TRUE(rig.RunUntilHalt(100000)) << rig.vm.abortReason << " " << rig.ports.debugText << " " << std::hex << rig.cpu.state.CS().value << ":" << rig.cpu.state.EIP;
	EXPECT_EQ("PMOK", rig.ports.debugText);
	EXPECT_EQ(i486DXCommon::MODE_REAL, rig.cpu.state.mode);
}

TEST(CPUGuest, HaltedCpuIdlesAtOneClock)
{
	CPURig rig;
	rig.Load({0xF4});
	rig.Step(); // JMP FAR from the reset vector
	EXPECT_EQ(4u, rig.Step());
	ASSERT_TRUE(rig.cpu.state.halt);
	const uint32_t eip = rig.cpu.state.EIP;
	EXPECT_EQ(1u, rig.Step());
	EXPECT_EQ(1u, rig.Step());
	EXPECT_EQ(eip, rig.cpu.state.EIP);
	// An interrupt wakes it.
	rig.cpu.DeliverInterrupt(8, rig.mem, 0, 0, false);
	EXPECT_FALSE(rig.cpu.state.halt);
}

// Clock counts of representative instructions in real mode (DS = SS = 0, BX = 100h).
TEST(CPUGuest, ClockCounts)
{
	struct Case
	{
		const char *name;
		std::vector<unsigned char> bytes;
		unsigned int clocks;
	};
	const Case cases[] = {
	    {"add ax,bx", {0x01, 0xD8}, 1},
	    {"add [bx],ax", {0x01, 0x07}, 3},
	    {"add ax,[bx]", {0x03, 0x07}, 3},
	    {"test [bx],ax", {0x85, 0x07}, 1},
	    {"test [bx],al", {0x84, 0x07}, 3},
	    {"inc ax", {0x40}, 1},
	    {"inc word [bx]", {0xFF, 0x07}, 3},
	    {"mov ax,[bx]", {0x8B, 0x07}, 1},
	    {"mov ds,ax", {0x8E, 0xD8}, 3},
	    {"movzx eax,bl", {0x66, 0x0F, 0xB6, 0xC3}, 3},
	    {"xchg [bx],ax", {0x87, 0x07}, 5},
	    {"xchg cx,ax", {0x91}, 3},
	    {"lahf", {0x9F}, 2},
	    {"cbw", {0x98}, 3},
	    {"xlat", {0xD7}, 4},
	    {"push ax", {0x50}, 1},
	    {"pop ax", {0x58}, 4},
	    {"push es", {0x06}, 3},
	    {"pusha", {0x60}, 11},
	    {"popa", {0x61}, 9},
	    {"pushf", {0x9C}, 4},
	    {"popf", {0x9D}, 9},
	    {"call rel", {0xE8, 0x00, 0x00}, 3},
	    {"ret", {0xC3}, 5},
	    {"jmp short", {0xEB, 0x00}, 3},
	    {"jz taken", {0x74, 0x00}, 3},
	    {"jnz not taken", {0x75, 0x00}, 1},
	    {"loop taken", {0xE2, 0x00}, 3},
	    {"enter 8,1", {0xC8, 0x08, 0x00, 0x01}, 17},
	    {"leave", {0xC9}, 5},
	    {"sete al", {0x0F, 0x94, 0xC0}, 4},
	    {"setne al", {0x0F, 0x95, 0xC0}, 3},
	    {"shl ax,1", {0xD1, 0xE0}, 2},
	    {"shl word [bx],1", {0xD1, 0x27}, 4},
	    {"rcl ax,1", {0xD1, 0xD0}, 11},
	    {"mul bl", {0xF6, 0xE3}, 13},
	    {"mul word [bx]", {0xF7, 0x27}, 26},
	    {"div bl", {0xF6, 0xF3}, 16},
	    {"idiv cx", {0xF7, 0xF9}, 24},
	    {"imul ax,bx,3", {0x6B, 0xC3, 0x03}, 20},
	    {"in al,20h", {0xE4, 0x20}, 14},
	    {"out 20h,al", {0xE6, 0x20}, 16},
	    {"int 21h", {0xCD, 0x21}, 30},
	    {"into no overflow", {0xCE}, 3},
	    {"iret", {0xCF}, 15},
	    {"cli", {0xFA}, 2},
	    {"sti", {0xFB}, 5},
	    {"hlt", {0xF4}, 4},
	    {"nop", {0x90}, 1},
	    {"undefined D6", {0xD6}, 50},
	};
	CPURig rig;
	auto &st = rig.cpu.state;
	for(auto &c : cases)
	{
		for(size_t i = 0; i < c.bytes.size(); ++i) rig.ram.bytes[0x10000 + i] = c.bytes[i];
		st.halt = false;
		rig.cpu.LoadRealModeSegment(st.CS(), 0x1000);
		rig.cpu.LoadRealModeSegment(st.DS(), 0);
		rig.cpu.LoadRealModeSegment(st.SS(), 0);
		st.EIP = 0;
		st.ESP() = 0x8000;
		st.EBX() = 0x100;
		st.ECX() = 3;
		st.EAX() = 0;
		st.EFLAGS = 0x42; // ZF set
		rig.Write16For(0x100, 7);
		EXPECT_EQ(c.clocks, rig.Step()) << c.name;
		EXPECT_FALSE(rig.vm.IsAborted()) << c.name;
	}
}

// Shifts by every count class and divisions at the edges of their ranges, in 8, 16 and 32 bits:
// the results stay defined (the sanitizer build checks the host side) and the divide errors
// come back through interrupt 0 with the divide as the return address.
TEST(CPUGuest, ExtremeOperandsStayDefined)
{
	CPURig rig;
	auto &st = rig.cpu.state;
	rig.ram.bytes[0] = 0x00; // interrupt 0 at 3000:0000
	rig.ram.bytes[1] = 0x00;
	rig.ram.bytes[2] = 0x00;
	rig.ram.bytes[3] = 0x30;
	auto run = [&](std::vector<unsigned char> bytes, uint32_t eax, uint32_t ecx, uint32_t edx) {
		for(size_t i = 0; i < bytes.size(); ++i) rig.ram.bytes[0x10000 + i] = bytes[i];
		rig.cpu.LoadRealModeSegment(st.CS(), 0x1000);
		rig.cpu.LoadRealModeSegment(st.SS(), 0);
		st.EIP = 0;
		st.ESP() = 0x8000;
		st.EAX() = eax;
		st.ECX() = ecx;
		st.EDX() = edx;
		st.EFLAGS = 2;
		rig.Step();
		EXPECT_FALSE(rig.vm.IsAborted());
	};
	const uint32_t values[] = {0, 1, 0x7F, 0x80, 0x8000, 0x80000000, 0xFFFFFFFF};
	const unsigned int counts[] = {0, 1, 7, 8, 9, 15, 16, 17, 31, 32, 33, 255};
	for(unsigned int reg : {0u, 1u, 2u, 3u, 4u, 5u, 7u})
	{
		const unsigned char modrm = (unsigned char)(0xC0 | (reg << 3)); // r/m = AL/AX/EAX
		for(auto v : values)
		{
			for(auto n : counts)
			{
				run({0xD2, modrm}, v, n, 0);
				run({0xD3, modrm}, v, n, 0);
				run({0x66, 0xD3, modrm}, v, n, 0);
				run({0x66, 0x0F, 0xA5, 0xD0}, v, n, 0x12345678); // SHLD EAX, EDX, CL
				run({0x66, 0x0F, 0xAD, 0xD0}, v, n, 0x12345678); // SHRD EAX, EDX, CL
				run({0x0F, 0xA5, 0xD0}, v, n, 0x1234);           // 16-bit SHLD
			}
		}
	}
	// SAR of a negative value past the width fills with the sign; SHL past the width clears.
	run({0xD2, 0xF8}, 0x80, 12, 0);
	EXPECT_EQ(0xFFu, st.AL());
	run({0x66, 0xD3, 0xE0}, 0xFFFFFFFF, 32, 0);
	EXPECT_EQ(0xFFFFFFFFu, st.EAX()); // count masked to 0
	run({0xD3, 0xE0}, 0xFFFF, 16, 0);
	EXPECT_EQ(0u, st.AX());

	// Divisions whose quotient does not fit: interrupt 0, nothing changed, IP of the divide.
	struct Div
	{
		std::vector<unsigned char> bytes;
		uint32_t eax, ecx, edx;
	};
	const Div divs[] = {
	    {{0xF6, 0xF9}, 0x8000, 0xFF, 0},                     // IDIV CL: -32768 / -1
	    {{0xF7, 0xF9}, 0x0000, 0xFFFF, 0x8000},             // IDIV CX: 80000000h / -1
	    {{0x66, 0xF7, 0xF9}, 0, 0xFFFFFFFF, 0x80000000},    // IDIV ECX: INT64_MIN / -1
	    {{0x66, 0xF7, 0xF9}, 0x80000000, 0xFFFFFFFF, 0xFFFFFFFF}, // IDIV ECX: INT32_MIN / -1
	    {{0x66, 0xF7, 0xF1}, 0, 1, 1},                       // DIV ECX: 1_00000000h / 1
	    {{0xF6, 0xF1}, 0x1000, 1, 0},                        // DIV CL: 1000h / 1
	    {{0x66, 0xF7, 0xF1}, 5, 0, 0},                       // DIV by zero
	};
	for(auto &d : divs)
	{
		run(d.bytes, d.eax, d.ecx, d.edx);
		EXPECT_EQ(0x3000, st.CS().value);
		EXPECT_EQ(d.eax, st.EAX());
		EXPECT_EQ(d.edx, st.EDX());
		EXPECT_EQ(0u, rig.Read16(0x7FFA));
	}
	// IDIV at the edge that fits: -128 / 1 and INT32_MIN / 1.
	run({0xF6, 0xF9}, 0xFF80, 1, 0);
	EXPECT_EQ(0x0080u, st.AX());
	run({0x66, 0xF7, 0xF9}, 0x80000000, 1, 0xFFFFFFFF);
	EXPECT_EQ(0x80000000u, st.EAX());
	EXPECT_EQ(0u, st.EDX());
}

// String instructions: bursts, clocks per call, and where EIP stays.
TEST(CPUGuest, StringBurstsAndClocks)
{
	CPURig rig;
	auto &st = rig.cpu.state;
	auto start = [&](std::vector<unsigned char> bytes, uint32_t cx) {
		for(size_t i = 0; i < bytes.size(); ++i) rig.ram.bytes[0x10000 + i] = bytes[i];
		rig.cpu.LoadRealModeSegment(st.CS(), 0x1000);
		rig.cpu.LoadRealModeSegment(st.DS(), 0x2000);
		rig.cpu.LoadRealModeSegment(st.ES(), 0x3000);
		st.EIP = 0;
		st.ECX() = cx;
		st.ESI() = 0;
		st.EDI() = 0;
		st.EFLAGS = 2;
	};
	struct Call
	{
		unsigned int clocks;
		uint32_t eip;
	};
	auto expectCalls = [&](const char *name, std::vector<Call> calls) {
		for(auto &c : calls)
		{
			EXPECT_EQ(c.clocks, rig.Step()) << name;
			EXPECT_EQ(c.eip, st.EIP) << name;
		}
	};
	for(unsigned int i = 0; i < 8; ++i) rig.ram.bytes[0x20000 + i] = (uint8_t)(0x10 + i);

	start({0xF3, 0xA4}, 0);
	expectCalls("rep movsb cx=0", {{12, 2}});
	start({0xF3, 0xA4}, 3);
	expectCalls("rep movsb cx=3", {{21, 2}});
	EXPECT_EQ(0x12, rig.ram.bytes[0x30002]);
	start({0xF3, 0xAB}, 128);
	expectCalls("rep stosw cx=128", {{512, 2}});
	start({0xF3, 0xAB}, 129);
	expectCalls("rep stosw cx=129", {{512, 0}, {4 + 5, 2}});
	start({0xF2, 0xA4}, 2);
	expectCalls("repne movsb", {{7 + 2 * 3 + 5, 2}});
	start({0xF3, 0xAC}, 2);
	expectCalls("rep lodsb cx=2", {{8, 0}, {8, 0}, {5, 2}});
	EXPECT_EQ(0x11u, st.AL());

	// REPE CMPSB meeting a difference at the second byte: one call, two elements.
	rig.ram.bytes[0x30000] = 0x10;
	rig.ram.bytes[0x30001] = 0x99;
	start({0xF3, 0xA6}, 5);
	expectCalls("repe cmpsb", {{2 * (3 + 4), 2}});
	EXPECT_EQ(3u, st.CX());
	EXPECT_EQ(2u, st.SI());
	// REPE CMPSB with CX = 1 and equal bytes: two calls.
	start({0xF3, 0xA6}, 1);
	expectCalls("repe cmpsb cx=1", {{3 + 4 + 5, 0}, {5, 2}});

	// Address size 16 with DF set: SI 0000h steps to FFFFh, the high half of ESI stays.
	start({0xAC}, 0);
	st.ESI() = 0x12340000;
	st.EFLAGS |= i486DXCommon::EFLAGS_DIRECTION;
	rig.Step();
	EXPECT_EQ(0x1234FFFFu, st.ESI());
	// An override changes MOVS's source only.
	rig.ram.bytes[0x40000] = 0x77;
	start({0x26, 0xA4}, 0);
	rig.cpu.LoadRealModeSegment(st.ES(), 0x4000);
	st.EDI() = 1;
	rig.Step();
	EXPECT_EQ(0x77, rig.ram.bytes[0x40001]);

	// REP OUTSB writes one port byte per call.
	start({0xF3, 0x6E}, 2);
	st.EDX() = 0xE9;
	rig.ports.debugText.clear();
	expectCalls("rep outsb", {{3 + 17, 0}, {3 + 17, 0}, {5, 2}});
	EXPECT_EQ(std::string("\x10\x11"), rig.ports.debugText);
}

TEST(CPUGuest, RealModeSystemOpcodesAndUndocumentedAliases)
{
	CPURig rig;
	RunProgram(rig, "cpu_realmode_system");
	const uint32_t PF = 4, ZF = 0x40, SF = 0x80, OF = 0x800;
	const uint32_t want[] = {
	    0, 0x1234, 0, // LAR and LSL: interrupt 6 at the instruction, destination kept
	    2,            // INVD and WBINVD raise nothing
	    ZF | PF,      // F6 /1
	    SF | PF,      // F7 /1 with its word immediate consumed
	    0x8002, OF,   // D1 /6
	    10,           // 82h /0
	};
	for(unsigned int i = 0; i < sizeof(want) / sizeof(want[0]); ++i) EXPECT_EQ(want[i], Result16(rig, i)) << "result " << i;
}

TEST(CPUGuest, FaultInsideARunOfInstructionsFetchesFromTheHandlersSegment)
{
	CPURig rig;
	RunProgram(rig, "cpu_fault_fetch");
	EXPECT_EQ(0x2000u, rig.cpu.state.CS().value);
}
