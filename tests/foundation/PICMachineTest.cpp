// The interrupt controller and the interval timer inside the real machine: ports
// through the machine's port map, vectors through the real CPU.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "common/GuestPrograms.h"
#include "vm/FMTownsTemplate.h"

namespace
{
struct PICOnMachine : public ::testing::Test
{
	std::unique_ptr<FMTownsWithMediumFidelityCPU> towns = std::make_unique<FMTownsWithMediumFidelityCPU>();
	i486DXCommon &cpu = towns->cpu;

	PICOnMachine() { towns->ResetDevice(); }
	std::vector<unsigned char> &RAM(void) { return towns->physMem.state.mainRam; }
	void Out(unsigned int port, unsigned int value) { towns->io.WritePortByte(port, value); }
	void JumpRealMode(unsigned int segment, unsigned int offset)
	{
		cpu.LoadSegmentSelector(cpu.state.CS(), segment, towns->memMap);
		cpu.state.EIP = offset;
	}
	// Loads a guest program at 0100:0000 and runs frames until it writes AAh at doneOffset.
	bool RunGuest(const char *name, unsigned int doneOffset, int maxFrames = 10)
	{
		auto prog = LoadGuestProgram(name);
		if(prog.empty())
		{
			return false;
		}
		std::copy(prog.begin(), prog.end(), RAM().begin() + 0x1000);
		JumpRealMode(0x0100, 0);
		for(int frame = 0; frame < maxFrames && 0xAA != RAM()[doneOffset]; ++frame)
		{
			towns->RunFrame();
			if(towns->IsAborted())
			{
				return false;
			}
		}
		return 0xAA == RAM()[doneOffset];
	}
	void InitPIC(uint8_t primaryICW4)
	{
		Out(0x00, 0x19);
		Out(0x02, 0x40);
		Out(0x02, 0x80);
		Out(0x02, primaryICW4);
	}
};
} // namespace

TEST_F(PICOnMachine, DeliveryWaitsForInterruptFlagAndHold)
{
	InitPIC(0x01);
	// Vector 43h -> 0200:1234 in the real-mode vector table.
	RAM()[0x43 * 4 + 0] = 0x34;
	RAM()[0x43 * 4 + 1] = 0x12;
	RAM()[0x43 * 4 + 2] = 0x00;
	RAM()[0x43 * 4 + 3] = 0x02;
	JumpRealMode(0x0100, 0x0010);
	cpu.LoadSegmentSelector(cpu.state.SS(), 0, towns->memMap);
	cpu.state.ESP() = 0x0F00;
	towns->pic.SetIRQLine(3, true);

	cpu.state.EFLAGS &= ~i486DXCommon::EFLAGS_INT_ENABLE;
	towns->pic.DeliverPendingInterrupt(cpu, towns->memMap);
	EXPECT_EQ(0u, towns->pic.i8259[0].ISR);
	cpu.state.EFLAGS |= i486DXCommon::EFLAGS_INT_ENABLE;
	cpu.state.holdIRQ = true;
	towns->pic.DeliverPendingInterrupt(cpu, towns->memMap);
	EXPECT_EQ(0u, towns->pic.i8259[0].ISR);
	cpu.state.holdIRQ = false;
	towns->pic.DeliverPendingInterrupt(cpu, towns->memMap);
	EXPECT_EQ(0x08u, towns->pic.i8259[0].ISR);
	EXPECT_EQ(0x0200u, cpu.state.CS().value);
	EXPECT_EQ(0x1234u, cpu.state.EIP);
	EXPECT_EQ(0u, cpu.state.EFLAGS & i486DXCommon::EFLAGS_INT_ENABLE);
	// The return address pushed is the interrupted instruction itself.
	EXPECT_EQ(0x0F00u - 6, cpu.state.SP());
	EXPECT_EQ(0x10, RAM()[0x0F00 - 6]);
	EXPECT_EQ(0x00, RAM()[0x0F00 - 5]);
	EXPECT_FALSE(towns->IsAborted());
}

TEST_F(PICOnMachine, AutomaticEOIStopsTheMachine)
{
	InitPIC(0x03);
	cpu.state.EFLAGS |= i486DXCommon::EFLAGS_INT_ENABLE;
	const auto eip = cpu.state.EIP;
	towns->pic.SetIRQLine(1, true);
	towns->pic.DeliverPendingInterrupt(cpu, towns->memMap);
	EXPECT_TRUE(towns->IsAborted());
	EXPECT_EQ("486DX", towns->abortingDeviceName);
	EXPECT_EQ("Still trying to figure out what to do with PIC AEOI mode.", towns->abortReason);
	EXPECT_EQ(0u, towns->pic.i8259[0].ISR);
	EXPECT_EQ(eip, cpu.state.EIP);
}

TEST_F(PICOnMachine, GuestCountsTimerInterrupts)
{
	const int64_t start = towns->townsTime;
	ASSERT_TRUE(RunGuest("chips_timer_irq", 0x505));
	EXPECT_EQ(5, RAM()[0x500] | (RAM()[0x501] << 8));
	EXPECT_EQ(0x04u, RAM()[0x502]); // TM0 enabled, latch cleared by the handler, beeper off
	EXPECT_EQ(0x00u, RAM()[0x503] & 0x01); // IRQ 0 lowered
	EXPECT_EQ(0x00u, RAM()[0x504]); // nothing left in service
	// Five rises of counter 0's output at 614 ticks of 3,257 ns each: 10.0 ms of VM time.  The
	// service brings the timer up in steps of about three ticks and an expiry drops the rest of
	// its step, so each half period may run a tick or two long.
	const int64_t elapsed = towns->townsTime - start;
	EXPECT_GE(elapsed, 5 * 614 * 3257);
	EXPECT_LE(elapsed, 5 * 614 * 3257 * 103 / 100);
}
