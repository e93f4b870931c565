// One machine frame: bursts of instructions between the timed-device services.
#pragma once

#include <cstdint>

#include "vm/FMTownsCommon.h"

struct FrameResult
{
	uint64_t instructions = 0;
	// VM time crossed the once-a-second point (nextSecondTime has been advanced).
	bool secondElapsed = false;
};

/* Runs instructions until the frame's end time (16,666,666 ns of VM time ahead),
   4,000,000 instructions, an abort, a power-off request or a debug break.  Each
   instruction advances VM time by its clocks at currentFreqMHz, remainder carried;
   after each the interrupt controller may deliver an interrupt.  After each burst
   the scheduler chain is walked and the timed devices are serviced. */
template <class CPUCLASS>
FrameResult RunMachineFrame(FMTownsCommon &towns, CPUCLASS &cpu)
{
	FrameResult result;
	const int64_t frameEnd = towns.townsTime + FMTownsCommon::FRAME_NS;
	towns.debugger.ClearBreak();
	// A port-22h write made outside an instruction (between frames) needs no restart.
	towns.resetInsideInstruction = false;

	while(towns.townsTime < frameEnd && result.instructions < FMTownsCommon::MAX_INSTRUCTIONS_PER_FRAME)
	{
		if(towns.townsTime <= towns.nextTimedServiceTime && 0 == towns.vmFlags)
		{
			do
			{
				const unsigned int clocks = cpu.StepInstruction(towns.memMap, towns.io);
				const int64_t freq = (int64_t)towns.currentFreqMHz;
				const int64_t numer = towns.clockRemainder + (int64_t)clocks * 1000;
				if(0 < freq)
				{
					towns.townsTime += numer / freq;
					towns.clockRemainder = numer % freq;
				}
				else
				{
					// A zero clock would stop VM time (state files cannot bring one); count 1 MHz.
					towns.townsTime += numer;
					towns.clockRemainder = 0;
				}
				towns.lastCS = cpu.state.CS().value;
				towns.lastEIP = cpu.state.EIP;
				if(!towns.cpuReady || towns.resetInsideInstruction)
				{
					towns.AfterInstructionSlowPath();
				}
				towns.pic.DeliverPendingInterrupt(cpu, towns.memMap);
				++result.instructions;
			} while(towns.townsTime <= towns.nextTimedServiceTime && towns.townsTime < frameEnd && 0 == towns.vmFlags &&
			        result.instructions < FMTownsCommon::MAX_INSTRUCTIONS_PER_FRAME);
		}

		towns.RunScheduledTasks(towns.townsTime);
		towns.ServiceTimedDevices();

		if(0 != towns.vmFlags || towns.powerOffRequested)
		{
			break;
		}
	}

	if(towns.nextSecondTime <= towns.townsTime)
	{
		towns.nextSecondTime += 1000000000;
		result.secondElapsed = true;
	}
	return result;
}
