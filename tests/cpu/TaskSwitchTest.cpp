// Task switches: a guest program that switches through every supported path (JMP to a TSS, CALL and
// INT through task gates with IRET back through the back link, a 286 task, a VM86 task with an I/O
// bitmap whose GP goes to a monitor task), and the transfers the CPU refuses with a stop.
#include <gtest/gtest.h>

#include "common/GuestPrograms.h"
#include "cpu/ProtectedModeRig.h"

using namespace protected_mode_rig;

namespace
{
constexpr uint32_t RESULTS = CPURig::PROGRAM_SEGMENT * 16 + 0x10;

TEST(CPUTaskSwitch, GuestSwitchesThroughEveryPath)
{
	CPURig rig;
	const auto program = LoadGuestProgram("cpu_tasks");
	ASSERT_FALSE(program.empty());
	rig.Load(program);
	ASSERT_TRUE(rig.RunUntilHalt(100000)) << rig.vm.abortReason << " " << rig.ports.debugText;
	EXPECT_EQ("VOK", rig.ports.debugText);
	EXPECT_EQ(0u, rig.cpu.state.CS().DPL);

	struct Check
	{
		unsigned int offset;
		uint32_t expected;
		const char *what;
	};
	const Check checks[] = {
	    {0x00, 0xA5A5A5A5, "the first task's EBX comes back from its TSS"},
	    {0x04, 0, "EIP saved by a JMP is the instruction after it"},
	    {0x08, 0, "a JMP writes no back link"},
	    {0x0C, 8, "CR0.TS is set by a task switch"},
	    {0x10, 0x11111111, "EAX of the new task comes from its TSS"},
	    {0x14, 0, "NT stays clear after a JMP"},
	    {0x18, 0x4000, "NT is set after a CALL through a task gate"},
	    {0x1C, 0x18, "a CALL writes the caller's TR into the back link"},
	    {0x20, 0, "a CALL through a task gate pushes nothing"},
	    {0x24, 0, "the caller's own NT after the IRET back"},
	    {0x28, 0, "IRET saves the nested task with NT clear"},
	    {0x2C, 2, "an interrupt task is entered twice"},
	    {0x30, 0x18, "INT through a task gate writes the back link"},
	    {0x34, 0x4000, "INT through a task gate sets NT"},
	    {0x38, 0x600DF00D, "EAX survives the interrupt tasks"},
	    {0x3C, 0xFFFF1234, "a 286 task's AX with FFFFh above"},
	    {0x40, 0xFFFF0000, "a 286 task's BX with FFFFh above"},
	    {0x44, 0, "a 286 task's FS is selector 0"},
	    {0x48, 0, "IP saved in the 286 TSS"},
	    {0x4C, 0x56, "a VM86 store through DS lands at DS x 16"},
	    {0x50, 0, "GP error code on the monitor task's stack"},
	    {0x54, 0x48, "the monitor's back link names the VM86 task"},
	    {0x58, 0, "the VM86 task's EIP is saved at the denied OUT"},
	    {0x5C, 0x20000, "the VM86 task's EFLAGS keep VM"},
	    {0x60, 1, "the first task runs again after the monitor jumps back"},
	};
	for(const auto &c : checks) EXPECT_EQ(c.expected, rig.Read32(RESULTS + c.offset)) << c.what;
	// The denied port never reached the device; the allowed one did.
	for(const auto &w : rig.ports.writes) EXPECT_NE(0x80u, w.first);
}

TEST(CPUTaskSwitch, RefusedTransfersStopTheMachine)
{
	struct Case
	{
		uint8_t access; // of the descriptor at 30h
		uint8_t opcode; // EAh JMP FAR or 9Ah CALL FAR, to 30h:0
		const char *reason;
	};
	const Case cases[] = {
	    {0x8C, 0xEA, "JMPF to gate not supported."},
	    {0x8B, 0xEA, "JMPF to Busy Task not handled."},
	    {0x81, 0xEA, "JMPF to 286 Task not supported."},
	    {0x89, 0x9A, "Call to TSS not supported."},
	    {0x82, 0xEA, "Unsupported call to descriptor type."},
	};
	for(const auto &c : cases)
	{
		CPURig rig;
		SetUpProtectedMode(rig, 0);
		Descriptor(rig, 0x30, 0x4000, 0x67, c.access, 0);
		Put(rig, 0x20000, {c.opcode, 0, 0, 0, 0, 0x30, 0});
		rig.Step();
		EXPECT_TRUE(rig.vm.IsAborted()) << c.reason;
		EXPECT_EQ(c.reason, rig.vm.abortReason);
		EXPECT_EQ(0x08, rig.cpu.state.CS().value) << c.reason;
		EXPECT_EQ(0x28, rig.cpu.state.TR.value) << c.reason;
	}
}

TEST(CPUTaskSwitch, SwitchToA286TssLoadsWordsAndKeepsTheAddressSpace)
{
	CPURig rig;
	auto &st = rig.cpu.state;
	SetUpProtectedMode(rig, 0);
	Descriptor(rig, 0x30, 0x4000, 0x2B, 0x81, 0);       // 286 TSS
	Descriptor(rig, 0x38, 0x50000, 0xFFFF, 0x9A, 0x00); // 16-bit code
	Put(rig, 0x840, {0, 0, 0x30, 0, 0, 0x85, 0, 0});     // task gate to 30h
	auto put16 = [&](uint32_t a, uint16_t v) { rig.Write16For(a, v); };
	put16(0x400E, 0x0100); // IP
	put16(0x4010, 0x0046); // FLAGS: ZF, PF
	put16(0x4012, 0xBEEF); // AX
	put16(0x4024, 0x38);   // CS
	put16(0x4022, 0x10);
	put16(0x4026, 0x10);
	put16(0x4028, 0x10);
	st.CR[3] = 0x12345000;
	st.EBX() = 0x87654321;
	Put(rig, 0x20000, {0xEA, 0, 0, 0, 0, 0x40, 0}); // JMP FAR 40h:0 through the task gate
	rig.Step();
	ASSERT_FALSE(rig.vm.IsAborted()) << rig.vm.abortReason;
	EXPECT_EQ(0x30, st.TR.value);
	EXPECT_EQ(0x38, st.CS().value);
	EXPECT_EQ(0x50000u, st.CS().baseLinearAddr);
	EXPECT_EQ(0x100u, st.EIP);
	EXPECT_EQ(0xFFFFBEEFu, st.EAX());
	EXPECT_EQ(0xFFFF0000u, st.EBX());
	EXPECT_EQ(0, st.FS().value);
	EXPECT_EQ(0, st.GS().value);
	EXPECT_EQ(0x46u, st.EFLAGS & 0xFFFF);
	EXPECT_EQ(0x12345000u, st.CR[3]);
	EXPECT_NE(0u, st.CR[0] & i486DXCommon::CR0_TASK_SWITCHED);
	EXPECT_EQ(0u, st.EFLAGS & i486DXCommon::EFLAGS_NESTED);
	// The outgoing 386 task: EIP after the JMP, EBX whole, CS as it was.
	EXPECT_EQ(0x20007u, rig.Read32(0x3020));
	EXPECT_EQ(0x87654321u, rig.Read32(0x3034));
	EXPECT_EQ(0x08u, rig.Read32(0x304C));
	EXPECT_EQ(0u, rig.Read32(0x4000) & 0xFFFF); // no back link on a JMP
}
} // namespace
