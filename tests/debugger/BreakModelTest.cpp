// The break model: stopping with a reason, clearing, and the breakpoint tables as
// CheckBreakConditions consults them at the CPU's CS:EIP.
#include <gtest/gtest.h>

#include "cpu/CPURig.h"
#include "debugger/VMDebugger.h"

namespace
{
class BreakModel : public testing::Test
{
protected:
	CPURig rig;
	VMDebugger debugger{&rig.vm};

	void At(uint32_t CS, uint32_t EIP)
	{
		rig.cpu.LoadRealModeSegment(rig.cpu.state.CS(), CS);
		rig.cpu.state.EIP = EIP;
	}
	bool Stopped(void) const { return rig.vm.DebugBreakRequested(); }
	static uint64_t Address(uint32_t segSpec, uint32_t offset) { return ((uint64_t)offset << 32) | segSpec; }
};
} // namespace

TEST_F(BreakModel, BreakAndClear)
{
	debugger.stopInstructionText = "1000:00000000 90";
	debugger.lastBreakPoint.hits = 5;
	debugger.BreakWithReason("first");
	debugger.BreakWithReason("second");
	EXPECT_TRUE(Stopped());
	EXPECT_EQ("second", debugger.stopReason);
	EXPECT_EQ(0u, debugger.lastBreakPoint.hits);
	EXPECT_EQ("1000:00000000 90", debugger.stopInstructionText) << "a break leaves the stop-instruction text";

	debugger.lastBreakPoint.hits = 5;
	debugger.ClearBreak();
	EXPECT_FALSE(Stopped());
	EXPECT_EQ("", debugger.stopReason);
	EXPECT_EQ("", debugger.stopInstructionText);
	EXPECT_EQ(0u, debugger.lastBreakPoint.hits);
}

TEST_F(BreakModel, BreakpointsCountOnlyAndOneShot)
{
	VMDebugger::BreakPointInfo info;
	info.passCount = 2;
	info.text = "plain";
	debugger.InsertBreakPoint(Address(0x1000, 0x10), info);
	At(0x1000, 0x10);
	debugger.CheckBreakConditions(rig.cpu);
	EXPECT_TRUE(Stopped());
	EXPECT_EQ(1u, debugger.lastBreakPoint.hits);
	EXPECT_EQ(1u, debugger.lastBreakPoint.passCount);
	EXPECT_EQ("plain", debugger.lastBreakPoint.text);

	// Inserting again replaces the info, counters included.
	info.text = "replaced";
	debugger.InsertBreakPoint(Address(0x1000, 0x10), info);
	EXPECT_EQ(0u, debugger.breakPoints.at({0x1000, 0x10}).hits);
	EXPECT_EQ("replaced", debugger.breakPoints.at({0x1000, 0x10}).text);

	// A count-only breakpoint clears the flag even when the linear range has just set it.
	debugger.ClearBreak();
	info.flags = VMDebugger::BreakPointInfo::FLAG_COUNT_ONLY;
	debugger.InsertBreakPoint(Address(0x1000, 0x20), info);
	debugger.linearBreakLow = 0x10000;
	debugger.linearBreakHigh = 0x1FFFF;
	At(0x1000, 0x20);
	debugger.CheckBreakConditions(rig.cpu);
	EXPECT_FALSE(Stopped());
	EXPECT_EQ(1u, debugger.breakPoints.at({0x1000, 0x20}).hits);
	At(0x1000, 0x22);
	debugger.CheckBreakConditions(rig.cpu);
	EXPECT_TRUE(Stopped()) << "the linear range alone";

	// A one-shot breakpoint is gone after its hit; its record stays in the last-breakpoint record.
	debugger.ClearBreak();
	info.flags = VMDebugger::BreakPointInfo::FLAG_ONE_SHOT | VMDebugger::BreakPointInfo::FLAG_NO_COUNT_DOWN;
	info.text = "once";
	debugger.InsertBreakPoint(Address(0x2000, 0x30), info);
	At(0x2000, 0x30);
	debugger.CheckBreakConditions(rig.cpu);
	EXPECT_TRUE(Stopped());
	EXPECT_EQ(0u, debugger.breakPoints.count({0x2000, 0x30}));
	EXPECT_EQ("once", debugger.lastBreakPoint.text);
	EXPECT_EQ(2u, debugger.lastBreakPoint.passCount) << "flag bit 0 keeps the pass count";
}

TEST_F(BreakModel, SelectorTableRangeAndOneShotAddress)
{
	// The whole-selector form marks the selector and leaves the map alone.
	debugger.InsertBreakPoint(Address(0xFFFE0123, 0x55), VMDebugger::BreakPointInfo{});
	EXPECT_TRUE(debugger.breakPoints.empty());
	EXPECT_EQ(1u, debugger.codeSelectorBreaks[0x123]);

	struct Case
	{
		uint32_t CS, EIP;
		bool stops;
	};
	// The initial linear range (7FFFFFFFh..0) is empty.
	for(const auto &c : {Case{0x0123, 0x4567, true}, Case{0x0124, 0x0000, false}, Case{0x7FFF, 0xFFFF, false}})
	{
		debugger.ClearBreak();
		At(c.CS, c.EIP);
		debugger.CheckBreakConditions(rig.cpu);
		EXPECT_EQ(c.stops, Stopped()) << std::hex << c.CS << ":" << c.EIP;
	}

	debugger.ClearBreak();
	debugger.oneShotSegment = 0x3000;
	debugger.oneShotOffset = 0x40;
	At(0x3000, 0x40);
	debugger.CheckBreakConditions(rig.cpu);
	EXPECT_TRUE(Stopped());
	EXPECT_EQ(0u, debugger.oneShotSegment);
	EXPECT_EQ(0u, debugger.oneShotOffset);
}
