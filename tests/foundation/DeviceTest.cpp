/*
 * Checks the scheduling chain of VMBase, the port map of InOut and the abort flags, using Probe
 * devices that record what is called on them. The Chain fixture registers four probes and numbers
 * them; a test schedules some, runs a walk with RunScheduledTasks, and compares the order in which
 * they fired. The chain is linked by device index from a placeholder at index 0, not sorted by
 * time, so linking order decides who fires first.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "foundation/device/Device.h"
#include "foundation/device/InOut.h"

namespace
{
class TestVM : public VMBase
{
};

// Records what the framework calls; optionally reschedules itself when fired.
class Probe final : public Device
{
public:
	std::string name;
	std::vector<std::pair<unsigned int, unsigned int>> writes;
	std::vector<int> *fireLog = nullptr;
	// -1 would not do as the marker, because it is the time of an unscheduled device.
	int64_t rescheduleTo = -2; // -2: do not reschedule
	int resets = 0;
	uint8_t bytes[4] = {0x11, 0x22, 0x33, 0x44};

	Probe(VMBase *vm, std::string n) : Device(vm), name(std::move(n)) {}
	const char *GetName(void) const override { return name.c_str(); }
	void ResetDevice(void) override { ++resets; }
	void OnScheduledTime(int64_t) override
	{
		if(fireLog) fireLog->push_back(deviceIndex);
		// Runs inside the walk, so the device relinks itself while the chain is being followed.
		if(-2 != rescheduleTo) vmPtr->ScheduleDevice(this, rescheduleTo);
	}
	void WriteIOByte(unsigned int port, unsigned int data) override { writes.push_back({port, data}); }
	unsigned int ReadIOByte(unsigned int port) override { return bytes[port & 3]; }
};

struct Chain : public ::testing::Test
{
	TestVM vm;
	std::vector<int> fired;
	std::vector<std::unique_ptr<Probe>> devs;
	void SetUp() override
	{
		for(int i = 0; i < 4; ++i)
		{
			devs.emplace_back(new Probe(&vm, std::string(1, 'P').append(std::to_string(i))));
			devs.back()->fireLog = &fired;
			vm.allDevices.push_back(devs.back().get());
		}
		// Numbering follows the last push. The placeholder has index 0, so the probes get 1 to 4
		// and D(1) is devs[0].
		vm.NumberDevices();
	}
	Probe &D(int idx) { return *devs[idx - 1]; }
};
} // namespace

TEST_F(Chain, MostRecentlyLinkedFirstAndReschedulingKeepsPlace)
{
	EXPECT_STREQ("PlaceHolderForTaskScheduledDevicesChain", vm.allDevices[0]->GetName());
	vm.ScheduleDevice(&D(1), 100);
	vm.ScheduleDevice(&D(2), 50);
	vm.ScheduleDevice(&D(1), 10); // already linked: only the time changes
	// The chain now reads 0, 2, 1: device 1 is due earlier, at 10 against 50, yet stays behind
	// device 2.
	EXPECT_EQ(2, vm.allDevices[0]->nextScheduledIndex);
	EXPECT_EQ(1, D(2).nextScheduledIndex);
	EXPECT_EQ(10, D(1).scheduleTime);
	vm.CancelSchedule(&D(3)); // not linked: only the time resets
	EXPECT_EQ(-1, D(3).scheduleTime);
	EXPECT_EQ(-1, D(3).prevScheduledIndex);
}

TEST_F(Chain, WalkStopsAfterADeviceThatDoesNotRescheduleItself)
{
	vm.ScheduleDevice(&D(1), 10);
	vm.ScheduleDevice(&D(2), 10);
	// Both are due, but device 2 is in front; it fires, leaves the chain and ends the walk, so
	// device 1 waits for the next call.
	EXPECT_EQ(1, vm.RunScheduledTasks(100));
	EXPECT_EQ(std::vector<int>({2}), fired);
	EXPECT_EQ(1, vm.RunScheduledTasks(100));
	EXPECT_EQ(std::vector<int>({2, 1}), fired);
	EXPECT_EQ(-1, vm.allDevices[0]->nextScheduledIndex);
}

TEST_F(Chain, UnsignedCompareNeverFiresNegativeTimes)
{
	// Taken as unsigned, -5 is a huge number and so lies after time 100, just as 200 does.
	vm.ScheduleDevice(&D(1), -5);
	vm.ScheduleDevice(&D(2), 200);
	EXPECT_EQ(0, vm.RunScheduledTasks(100));
	EXPECT_TRUE(fired.empty());
}

TEST_F(Chain, SelfReschedulingDevicesFireOncePerWalk)
{
	// Both are due and both put themselves back for a time already due: the
	// walk must end instead of running forever.
	D(1).rescheduleTo = 0;
	D(2).rescheduleTo = 0;
	vm.ScheduleDevice(&D(1), 0);
	vm.ScheduleDevice(&D(2), 0);
	EXPECT_EQ(2, vm.RunScheduledTasks(100));
	EXPECT_EQ(std::vector<int>({2, 1}), fired);
	// Still linked for the next walk.
	EXPECT_EQ(2, vm.RunScheduledTasks(100));
}

TEST_F(Chain, RescheduledDeviceMovesToFrontAndWalkContinues)
{
	D(2).rescheduleTo = 1000;
	vm.ScheduleDevice(&D(1), 10);
	vm.ScheduleDevice(&D(2), 10);
	// Device 2 relinks itself at the front for 1000, and the walk still goes on to device 1 behind
	// it.
	EXPECT_EQ(2, vm.RunScheduledTasks(100));
	EXPECT_EQ(std::vector<int>({2, 1}), fired);
	EXPECT_EQ(2, vm.allDevices[0]->nextScheduledIndex);
	EXPECT_EQ(1000, D(2).scheduleTime);
}

TEST(DeviceDefaults, WordAndDwordSplitIntoBytesOfTheSameDevice)
{
	TestVM vm;
	Probe a(&vm, "A"), b(&vm, "B");
	InOut io;
	io.MapPort(&a, 0x100);
	io.MapPort(&b, 0x101);
	EXPECT_EQ(0x2211u, io.ReadPortWord(0x100));
	EXPECT_EQ(0x44332211u, io.ReadPortDword(0x100));
	// Low byte first: AAh goes to 100h and DDh to 103h. The device at the first port gets all
	// four, although 101h is mapped to B, whose log stays empty.
	io.WritePortDword(0x100, 0xDDCCBBAA);
	ASSERT_EQ(4u, a.writes.size());
	EXPECT_EQ((std::pair<unsigned, unsigned>(0x103, 0xDD)), a.writes[3]);
	EXPECT_TRUE(b.writes.empty());
	// The second byte of a word access at FFFFh goes to port 10000h of the same device.
	io.MapPort(&a, 0xFFFF);
	a.writes.clear();
	io.WritePortWord(0xFFFF, 0x1234);
	ASSERT_EQ(2u, a.writes.size());
	EXPECT_EQ(0x10000u, a.writes[1].first);
	a.OnPowerOn();
	EXPECT_EQ(1, a.resets);
}

TEST(InOutMap, UnassignedPortsAndRanges)
{
	TestVM vm;
	Probe a(&vm, "A");
	InOut io;
	EXPECT_EQ(0xFFu, io.ReadPortByte(0x60));
	EXPECT_EQ(0xFFFFu, io.ReadPortWord(0x60));
	EXPECT_EQ(0xFFFFFFFFu, io.ReadPortDword(0x60));
	// The range is cut at FFFFh. The calls below that start at 10000h or run backwards map
	// nothing, and do not wrap round to port 0.
	io.MapPortRange(&a, 0xFFF0, 0x1FFFF);
	EXPECT_EQ(&a, io.ioMap[0xFFFF]);
	EXPECT_EQ(&a, io.ioMap[0xFFF0]);
	EXPECT_EQ(&io.nullDevice, io.ioMap[0xFFEF]);
	io.MapPortRange(&a, 0x10000, 0x10000);
	io.MapPortRange(&a, 0x20, 0x10);
	io.MapPort(&a, 0x10000);
	EXPECT_EQ(&io.nullDevice, io.ioMap[0x10]);
	EXPECT_EQ(&io.nullDevice, io.ioMap[0]);
	io.MapPort(&a, 0x2345);
	// Unlike mapping, an access keeps only the low 16 bits of the port; 2345h & 3 = 1 then picks
	// 22h.
	EXPECT_EQ(0x22u, io.ReadPortByte(0x12345)); // reaches 2345h
	io.countAccess = true;
	io.ReadPortByte(0x60);
	io.ReadPortByte(0x60);
	io.WritePortWord(0x60, 1);
	// The reads made before countAccess was set are not included, and a word write counts once as
	// a word.
	EXPECT_EQ(2u, io.accessCount[0x60].byteRead);
	EXPECT_EQ(1u, io.accessCount[0x60].wordWrite);
	EXPECT_EQ(0u, io.accessCount[0x60].wordRead);
}

TEST(VMFlags, AbortStaysUntilCleared)
{
	TestVM vm;
	Probe a(&vm, "A");
	a.Abort("broken");
	EXPECT_TRUE(vm.IsAborted());
	EXPECT_EQ("A", vm.abortingDeviceName);
	EXPECT_EQ("broken", vm.abortReason);
	a.OnPowerOn();
	a.ResetDevice();
	EXPECT_TRUE(vm.IsAborted());
	vm.SetDebugBreakFlag(true);
	vm.ClearAbort();
	// ClearAbort removes the abort alone; the debug-break flag set just before survives.
	EXPECT_EQ(VMBase::VMFLAG_DEBUG_BREAK, vm.vmFlags);
}
