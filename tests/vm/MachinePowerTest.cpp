// Power-on, reset, boot keys and the timed-device service.
#include <gtest/gtest.h>

#include <memory>

#include "vm/FMTownsTemplate.h"

namespace
{
class MachinePower : public testing::Test
{
protected:
	std::unique_ptr<FMTownsWithMediumFidelityCPU> towns = std::make_unique<FMTownsWithMediumFidelityCPU>();

	void ServiceAt(int64_t t)
	{
		towns->townsTime = t;
		towns->ServiceTimedDevices();
	}
};
} // namespace

TEST_F(MachinePower, FirstServiceOnlyRecordsStartTimes)
{
	auto &timer = towns->timer;
	EXPECT_EQ(0, timer.lastTickTime);
	EXPECT_EQ(0, towns->midi.lastTimerTime);
	// Counter 0 in mode 2 with a small count: any tick would show.
	towns->io.WritePortByte(0x46, 0x34);
	towns->io.WritePortByte(0x40, 0x10);
	towns->io.WritePortByte(0x40, 0x00);
	const auto count0 = timer.counters[0].count;

	ServiceAt(10005);
	EXPECT_EQ(10005, timer.lastTickTime);
	EXPECT_EQ(10005, towns->midi.lastTimerTime);
	EXPECT_EQ(count0, timer.counters[0].count);
	EXPECT_EQ(20005, towns->nextTimedServiceTime);

	// One nanosecond short of two ticks: one tick, the remainder waits for the next service.
	ServiceAt(10005 + 2 * 3257 - 1);
	EXPECT_EQ(10005 + 3257, timer.lastTickTime);
	ServiceAt(10005 + 3257 + 3257);
	EXPECT_EQ(10005 + 2 * 3257, timer.lastTickTime);
	// Exactly two ticks at once.
	ServiceAt(10005 + 4 * 3257);
	EXPECT_EQ(10005 + 4 * 3257, timer.lastTickTime);
}

TEST_F(MachinePower, TimerCounterZeroRaisesIRQ0)
{
	auto &timer = towns->timer;
	towns->io.WritePortByte(0x60, 0x01); // counter-0 interrupt enabled
	towns->io.WritePortByte(0x46, 0x30); // counter 0, mode 0
	towns->io.WritePortByte(0x40, 0x03);
	towns->io.WritePortByte(0x40, 0x00);
	ServiceAt(20000);
	EXPECT_FALSE(timer.TM0Latch);
	ServiceAt(20000 + 10 * 3257);
	EXPECT_TRUE(timer.counters[0].output);
	EXPECT_TRUE(timer.TM0Latch);
	EXPECT_TRUE(towns->pic.IsIRQRequested(0));
}

TEST_F(MachinePower, VSYNCWindowOncePerFrame)
{
	const int64_t frame = 16683350;
	auto &crtc = towns->crtc;
	crtc.paletteLog.currentCount = 7;

	ServiceAt(16623349);
	EXPECT_FALSE(crtc.inVSYNC);
	EXPECT_FALSE(towns->pic.IsIRQRequested(11));

	ServiceAt(16623350);
	EXPECT_TRUE(crtc.inVSYNC);
	EXPECT_TRUE(crtc.VSYNCIRQ);
	EXPECT_TRUE(towns->pic.IsIRQRequested(11));
	EXPECT_EQ(7, crtc.paletteLog.prevCount);
	EXPECT_EQ(0, crtc.paletteLog.currentCount);

	// The guest acknowledges inside the window: later services of the same window leave it so.
	towns->io.WritePortByte(0x5CA, 0);
	EXPECT_FALSE(crtc.VSYNCIRQ);
	ServiceAt(16633350);
	ServiceAt(frame - 1);
	EXPECT_FALSE(crtc.VSYNCIRQ);
	EXPECT_FALSE(towns->pic.IsIRQRequested(11));

	// The window closes when the time wraps into the next frame, and opens again once.
	ServiceAt(frame);
	EXPECT_FALSE(crtc.inVSYNC);
	ServiceAt(frame + 16623350);
	EXPECT_TRUE(crtc.inVSYNC);
	EXPECT_TRUE(crtc.VSYNCIRQ);
}

TEST_F(MachinePower, ServiceTimedDevicesByTakesTheEarlierTime)
{
	towns->nextTimedServiceTime = 50000;
	towns->ServiceTimedDevicesBy(60000);
	EXPECT_EQ(50000, towns->nextTimedServiceTime);
	towns->ServiceTimedDevicesBy(40000);
	EXPECT_EQ(40000, towns->nextTimedServiceTime);
	towns->ServiceTimedDevicesBy(-5);
	EXPECT_EQ(-5, towns->nextTimedServiceTime);
}

TEST_F(MachinePower, DelayedResetAfterTheBurst)
{
	auto &cpu = towns->cpu;
	towns->townsTime = 123456;
	towns->currentFreqMHz = 33;
	cpu.state.EIP = 0x1234;
	cpu.LoadRealModeSegment(cpu.state.CS(), 0x2000);

	towns->io.WritePortByte(0x20, 0x01);
	// Nothing happens until the scheduler walk after the burst.
	EXPECT_EQ(0x1234u, cpu.state.EIP);
	EXPECT_EQ(123457, towns->scheduleTime);
	towns->townsTime += 10;
	EXPECT_EQ(1, towns->RunScheduledTasks(towns->townsTime));

	EXPECT_EQ(0xF000u, cpu.state.CS().value);
	EXPECT_EQ(0xFFF0u, cpu.state.EIP);
	EXPECT_EQ(0xF000u, towns->lastCS);
	EXPECT_EQ(0xFFF0u, towns->lastEIP);
	EXPECT_EQ(123466, towns->townsTime); // reset keeps VM time and the clock
	EXPECT_EQ(33u, towns->currentFreqMHz);
	EXPECT_EQ(0x01u, towns->io.ReadPortByte(0x20));
	EXPECT_EQ(0x00u, towns->io.ReadPortByte(0x20));
	EXPECT_EQ(0, towns->RunScheduledTasks(towns->townsTime + 100000));

	// A power-on drops a reset still pending: VM time starts again from 0.
	towns->io.WritePortByte(0x20, 0x01);
	towns->OnPowerOn();
	EXPECT_EQ(towns->noScheduleTime, towns->scheduleTime);
	EXPECT_EQ(0, towns->RunScheduledTasks(200000));

	// So does every other reset: the machine's own, and the clearing before an NMI, which also
	// drops port 22h's restart and a fault the CPU has yet to raise.
	for(auto reset : {&FMTownsCommon::ResetDevice, &FMTownsCommon::ClearPendingResets})
	{
		towns->io.WritePortByte(0x20, 0x01);
		towns->resetInsideInstruction = true;
		cpu.state.pendingFault.pending = true;
		(towns.get()->*reset)();
		EXPECT_EQ(towns->noScheduleTime, towns->scheduleTime);
		EXPECT_EQ(0, towns->RunScheduledTasks(towns->townsTime + 100000));
		EXPECT_FALSE(towns->resetInsideInstruction);
		EXPECT_FALSE(cpu.state.pendingFault.pending);
	}
}

TEST_F(MachinePower, ResetKeepsWhatItShouldAndClearsTheRest)
{
	towns->townsTime = 777;
	towns->mainRAMWait = 1;
	towns->eleVol.ch[0][1].level = 9;
	towns->hostParamCount = 12;
	towns->serialROMBitIndex = 40;
	towns->serialROMControl = 0xC0;
	towns->tbiosVersion = 3;
	towns->mouseBiosActive = 1;
	towns->clockRemainder = 17;
	towns->ResetDevice();
	EXPECT_EQ(777, towns->townsTime);
	EXPECT_EQ(1u, towns->mainRAMWait);
	EXPECT_EQ(9, towns->eleVol.ch[0][1].level);
	EXPECT_EQ(0u, towns->hostParamCount);
	EXPECT_EQ(0u, towns->serialROMBitIndex);
	EXPECT_EQ(0u, towns->serialROMControl);
	EXPECT_EQ(0u, towns->tbiosVersion);
	EXPECT_EQ(0, towns->mouseBiosActive);
	EXPECT_EQ(0, towns->clockRemainder);

	towns->currentFreqMHz = 40;
	towns->resetReason = 1;
	towns->OnPowerOn();
	EXPECT_EQ(0, towns->townsTime);
	EXPECT_EQ(25u, towns->currentFreqMHz);
	EXPECT_EQ(10000, towns->nextTimedServiceTime);
	EXPECT_EQ(1000000000, towns->nextSecondTime);
	EXPECT_EQ(0u, towns->resetReason);
	EXPECT_EQ(1u, towns->mainRAMWait); // power-on leaves the wait registers
}

TEST_F(MachinePower, BootKeysHeldUntilReleased)
{
	towns->bootPhase = 1;
	towns->bootPhaseAfterRelease = 0;
	towns->ResetWithBootKeys(BOOT_KEYCOMB_CD);
	EXPECT_EQ((uint32_t)BOOT_KEYCOMB_CD, towns->keyboard.bootKeyCode);
	EXPECT_EQ((uint32_t)BOOT_KEYCOMB_NONE, towns->gameport.bootButtons);
	EXPECT_EQ(0xFFF0u, towns->cpu.state.EIP);
	towns->ReleaseBootKeys();
	EXPECT_EQ((uint32_t)BOOT_KEYCOMB_NONE, towns->keyboard.bootKeyCode);
	EXPECT_EQ(0, towns->bootPhase);

	towns->ResetWithBootKeys(BOOT_KEYCOMB_PAD_A);
	EXPECT_EQ((uint32_t)BOOT_KEYCOMB_NONE, towns->keyboard.bootKeyCode);
	EXPECT_EQ((uint32_t)BOOT_KEYCOMB_PAD_A, towns->gameport.bootButtons);
}

TEST_F(MachinePower, DisplayVramFollowsTheBoard)
{
	EXPECT_EQ(towns->physMem.state.vram.data(), towns->GetDisplayVram());
	towns->fmt3631.enabled = true;
	towns->fmt3631.boardControl = 0x10;
	towns->fmt3631.frameBuffer.resize(16);
	EXPECT_EQ(towns->fmt3631.frameBuffer.data(), towns->GetDisplayVram());
}
