// Guest programs that use privilege levels, gates, paging faults and VM86 mode the way an operating
// system does, run through the CPU rig.  Each program leaves its results as dwords at 20000h.
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "common/GuestPrograms.h"
#include "cpu/CPURig.h"

namespace
{
constexpr uint32_t RESULTS = 0x20000;

uint32_t Slot(const CPURig &rig, unsigned int i) { return rig.Read32(RESULTS + 4 * i); }

// Runs the program to its HLT; false (with the reason in the test log) when it does not get there.
::testing::AssertionResult RunToHalt(CPURig &rig, const char *name)
{
	const auto program = LoadGuestProgram(name);
	if(program.empty()) return ::testing::AssertionFailure() << name << " not assembled";
	rig.Load(program);
	if(!rig.RunUntilHalt(1000000))
	{
		return ::testing::AssertionFailure() << "no HLT: " << rig.vm.abortReason << " text \"" << rig.ports.debugText << "\" at " << std::hex
		                                     << rig.cpu.state.CS().value << ":" << rig.cpu.state.EIP;
	}
	return ::testing::AssertionSuccess();
}
} // namespace

TEST(PrivilegeGuest, RingsGatesAndPageFaults)
{
	CPURig rig;
	ASSERT_TRUE(RunToHalt(rig, "cpu_rings"));
	// a: page fault, b: to ring 3 and the call gate, i: INT 30h, #: the two #GPs, p: ring-3 page fault,
	// e: back at ring 0.
	EXPECT_EQ("apbgi##pe", rig.ports.debugText);
	EXPECT_EQ(0x08u, rig.cpu.state.CS().value);
	EXPECT_EQ(0u, rig.cpu.state.CS().DPL);

	// a) Not-present pages: a ring-0 write (error code 2) and later a ring-3 write (6), both
	//    redone after the handler maps the page; a remapped page is seen after INVLPG.
	ASSERT_EQ(2u, Slot(rig, 50)) << "page faults taken";
	EXPECT_EQ(2u, Slot(rig, 51));
	EXPECT_EQ(0x300000u, Slot(rig, 52));
	EXPECT_EQ(6u, Slot(rig, 53));
	EXPECT_EQ(0x304000u, Slot(rig, 54));
	EXPECT_EQ(0x12345678u, Slot(rig, 2));
	EXPECT_EQ(0x12345678u, rig.Read32(0x300000));
	EXPECT_EQ(0x55AA55AAu, Slot(rig, 35));
	EXPECT_EQ(0x55AA55AAu, rig.Read32(0x304000));
	EXPECT_EQ(0xBBBBBBBBu, Slot(rig, 3));
	EXPECT_EQ(0xAAAAAAAAu, rig.Read32(0x302000));

	// b) IRET to ring 3 nulls DS (a DPL-0 data segment); CS and SS are the ring-3 selectors.
	EXPECT_EQ(0u, Slot(rig, 4) & 0xFFFF);
	EXPECT_EQ(0x1Bu, Slot(rig, 5) & 0xFFFF);
	EXPECT_EQ(0x2Bu, Slot(rig, 6) & 0xFFFF);
	// The call gate runs the ring-0 routine on SS0:ESP0 (48h:70000h) with, from the top: return
	// EIP, CS, the two parameters in the caller's order, the caller's ESP and SS.
	const uint32_t esp0 = 0x70000;
	EXPECT_EQ(esp0 - 24, Slot(rig, 8));
	EXPECT_EQ(0x48u, Slot(rig, 9) & 0xFFFF);
	EXPECT_EQ(0x08u, Slot(rig, 20) & 0xFFFF);
	EXPECT_EQ(Slot(rig, 16), Slot(rig, 10));
	EXPECT_EQ(0x1Bu, Slot(rig, 11) & 0xFFFF);
	EXPECT_EQ(0x22222222u, Slot(rig, 12));
	EXPECT_EQ(0x11111111u, Slot(rig, 13));
	EXPECT_EQ(Slot(rig, 7), Slot(rig, 14));
	EXPECT_EQ(0x2Bu, Slot(rig, 15) & 0xFFFF);
	// RETF 8 is back on the ring-3 stack with the parameters dropped; DS, which the routine left on
	// a DPL-0 segment, is null.
	EXPECT_EQ(0x60000u, Slot(rig, 18));
	EXPECT_EQ(Slot(rig, 18), Slot(rig, 17));
	EXPECT_EQ(0x2Bu, Slot(rig, 19) & 0xFFFF);
	EXPECT_EQ(0u, Slot(rig, 37) & 0xFFFF) << "DS on a DPL-0 segment after RETF to ring 3";

	// c) INT 30h (DPL-3 gate): the 5-dword frame on SS0:ESP0, IF cleared in the handler, and
	//    back on the ring-3 stack after IRET.
	EXPECT_EQ(esp0 - 20, Slot(rig, 27));
	EXPECT_EQ(Slot(rig, 29), Slot(rig, 22));
	EXPECT_EQ(0x1Bu, Slot(rig, 23) & 0xFFFF);
	EXPECT_EQ(Slot(rig, 21), Slot(rig, 24));
	EXPECT_NE(0u, Slot(rig, 24) & 0x200);
	EXPECT_EQ(Slot(rig, 30), Slot(rig, 25));
	EXPECT_EQ(0x2Bu, Slot(rig, 26) & 0xFFFF);
	EXPECT_EQ(0u, Slot(rig, 28) & 0x200);
	EXPECT_EQ(Slot(rig, 30), Slot(rig, 31));
	EXPECT_EQ(0x2Bu, Slot(rig, 32) & 0xFFFF);

	// c, d) #GP at the faulting instruction: INT 41h through a DPL-0 gate (error code 41h * 8 + 2,
	//       its handler never runs), then HLT at ring 3 (error code 0).
	ASSERT_EQ(2u, Slot(rig, 40)) << "#GP taken";
	EXPECT_EQ(0x41u * 8 + 2, Slot(rig, 41));
	EXPECT_EQ(Slot(rig, 33), Slot(rig, 42));
	EXPECT_EQ(0x1Bu, Slot(rig, 43) & 0xFFFF);
	EXPECT_EQ(0u, Slot(rig, 36));
	EXPECT_EQ(0u, Slot(rig, 44));
	EXPECT_EQ(Slot(rig, 34), Slot(rig, 45));
	EXPECT_EQ(0x1Bu, Slot(rig, 46) & 0xFFFF);

	// e) Ring 0 through the parameterless gate, on SS0:ESP0 with the caller's EIP, CS, ESP and SS.
	EXPECT_EQ(0x08u, Slot(rig, 60) & 0xFFFF);
	EXPECT_EQ(0x48u, Slot(rig, 61) & 0xFFFF);
	EXPECT_EQ(esp0 - 16, Slot(rig, 62));
	EXPECT_EQ(0x1Bu, Slot(rig, 63) & 0xFFFF);
}

TEST(PrivilegeGuest, Vm86TaskUnderAMonitor)
{
	CPURig rig;
	rig.ports.readValues[0x301] = 0x5A;
	ASSERT_TRUE(RunToHalt(rig, "cpu_vm86"));
	// 1: phase 1, v: VM86 output through an open port, #: each #GP (the last of phase 1 is its HLT),
	// 2: phase 2, w: VM86 again, i: INT 40h, e: INT 42h ends it in ring 0.
	EXPECT_EQ("1v######2wi#e", rig.ports.debugText);
	EXPECT_EQ(0x08u, rig.cpu.state.CS().value);
	EXPECT_EQ(0u, rig.cpu.state.EFLAGS & 0x20000);
	EXPECT_EQ(0x08u, Slot(rig, 18) & 0xFFFF);

	// Segment bases are selector * 16.
	EXPECT_EQ(0xBEEFu, rig.Read16(0x20014));
	EXPECT_EQ(0x1234u, rig.Read16(0x30000));
	EXPECT_EQ(0x5678u, rig.Read16(0x40002));
	EXPECT_EQ(0x9ABCu, rig.Read16(0x50004));
	EXPECT_EQ(0xCAFEu, rig.Read16(0x70FFE));
	EXPECT_EQ(0x1000u, Slot(rig, 6) & 0xFFFF);

	// Only the open ports reached the devices; the denied IN left AL alone.
	std::vector<std::pair<unsigned int, unsigned int>> writes;
	for(const auto &w : rig.ports.writes)
	{
		if(0xE9 != w.first) writes.push_back(w);
	}
	const std::vector<std::pair<unsigned int, unsigned int>> wantWrites = {{0x300, 0x11}, {0x300, 0x2233}};
	EXPECT_EQ(wantWrites, writes);
	EXPECT_EQ(0x5Au, Slot(rig, 7) & 0xFF);
	EXPECT_EQ(0x77u, Slot(rig, 8) & 0xFF);

	// Each #GP: error code 0, taken at the instruction that caused it, from VM86 code.
	// Phase 1: closed byte port, word into a closed port, closed IN, beyond the bitmap, OUT imm8,
	// HLT; phase 2: closed port at IOPL 3.
	ASSERT_EQ(7u, Slot(rig, 0));
	for(unsigned int i = 0; i < 7; ++i)
	{
		EXPECT_EQ(0u, Slot(rig, 40 + i)) << "#GP " << i;
		EXPECT_EQ(Slot(rig, 20 + i) & 0xFFFF, Slot(rig, 30 + i)) << "#GP " << i;
	}
	EXPECT_EQ(0x1000u, Slot(rig, 4) & 0xFFFF);
	EXPECT_NE(0u, Slot(rig, 3) & 0x20000);

	// INT 40h: DS, ES, FS, GS null in the handler, which runs on SS0:ESP0 with IF clear; the frame
	// is EIP, CS, EFLAGS (VM and IOPL 3), ESP, SS, ES, DS, FS, GS.
	for(unsigned int i = 11; i <= 14; ++i) EXPECT_EQ(0u, Slot(rig, i) & 0xFFFF) << "slot " << i;
	EXPECT_EQ(0x90000u - 36, Slot(rig, 15));
	EXPECT_EQ(0u, Slot(rig, 16) & 0x200);
	EXPECT_EQ(Slot(rig, 10) & 0xFFFF, Slot(rig, 60));
	EXPECT_EQ(0x1000u, Slot(rig, 61) & 0xFFFF);
	EXPECT_EQ(0x23000u, Slot(rig, 62) & 0x23000);
	EXPECT_EQ(Slot(rig, 9) & 0xFFFF, Slot(rig, 63));
	const uint32_t segments[] = {0x7000, 0x3000, 0x2000, 0x4000, 0x5000};
	for(unsigned int i = 0; i < 5; ++i) EXPECT_EQ(segments[i], Slot(rig, 64 + i) & 0xFFFF) << "frame dword " << 4 + i;

	// INT 43h reflected to a VM86 handler (IF clear there), whose 16-bit IRET in VM86 mode returns
	// behind the INT with the stack and IF as they were.
	EXPECT_EQ(0x4343u, Slot(rig, 70) & 0xFFFF);
	EXPECT_EQ(0u, Slot(rig, 71) & 0x200);
	EXPECT_EQ(Slot(rig, 72) & 0xFFFF, Slot(rig, 73) & 0xFFFF);
	EXPECT_EQ(0x3200u, Slot(rig, 74) & 0x3200);

	// From VM86 mode a trap gate clears IF as an interrupt gate does (IF was set in phase 2).
	EXPECT_EQ(0u, Slot(rig, 17) & 0x200);
}
