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

/* One stretch of a burst: instructions until the clocks run reach the clock budget that takes
   VM time to stopTime, maxInstructions have run, or something ends the stretch early (a device
   that read or moved the time, an abort, a break: they set burstClockLimit to 0).  The CPU's
   RunBurst runs them; when it stops early (a request the interrupt controller would take, with
   IF set, or HLT) the interrupt controller has its say before it goes on.  VM time is brought up
   to date once, at the end.  Returns the instructions run. */
template <bool withDebugger, class CPUCLASS>
uint64_t RunBurstStretch(FMTownsCommon &towns, CPUCLASS &cpu, int64_t stopTime, uint64_t maxInstructions)
{
	towns.burstClocks = 0;
	towns.burstClockLimit = towns.ClocksUntil(stopTime);
	uint64_t count = 0;
	for(;;)
	{
		count += cpu.template RunBurst<withDebugger>(towns.memMap, towns.io, maxInstructions - count, towns.pic.irqSummary);
		if(count >= maxInstructions || towns.burstClocks >= towns.burstClockLimit)
		{
			break;
		}
		towns.pic.DeliverPendingInterrupt(cpu, towns.memMap);
	}
	// The last instruction's time, then what follows every instruction: a reset made inside it
	// restarts the CPU, then the interrupt controller has its say.
	towns.FoldBurstClocks();
	towns.lastCS = cpu.state.CS().value;
	towns.lastEIP = cpu.state.EIP;
	if(towns.resetInsideInstruction)
	{
		towns.AfterInstructionSlowPath();
	}
	towns.pic.DeliverPendingInterrupt(cpu, towns.memMap);
	return count;
}

/* Runs instructions until the frame's end time (16,666,666 ns of VM time ahead),
   4,000,000 instructions, an abort, a power-off request or a debug break.  Each
   instruction advances VM time by its clocks at currentFreqMHz, remainder carried;
   after each the interrupt controller may deliver an interrupt.  After each burst
   the scheduler chain is walked and the timed devices are serviced.  A burst runs
   while VM time is not past the next timed service, before the frame end and with no
   VM flag set; it is cut into stretches of whole clocks (RunBurstStretch). */
template <class CPUCLASS>
FrameResult RunMachineFrame(FMTownsCommon &towns, CPUCLASS &cpu)
{
	FrameResult result;
	// The frame's prints go out together when it returns.
	FrameConsoleScope consoleScope(towns.console);
	const int64_t frameEnd = towns.townsTime + FMTownsCommon::FRAME_NS;
	towns.debugger.ClearBreak();
	// A port-22h write made outside an instruction (between frames) needs no restart.
	towns.resetInsideInstruction = false;
	cpu.selfResetsThisFrame = 0;

	while(towns.townsTime < frameEnd && result.instructions < FMTownsCommon::MAX_INSTRUCTIONS_PER_FRAME)
	{
		if(towns.townsTime <= towns.nextTimedServiceTime && 0 == towns.vmFlags)
		{
			do
			{
				const int64_t stopTime = (towns.nextTimedServiceTime < frameEnd ? towns.nextTimedServiceTime + 1 : frameEnd);
				// The step with the debugger's hooks only while a debugger is linked.
				const uint64_t left = FMTownsCommon::MAX_INSTRUCTIONS_PER_FRAME - result.instructions;
				result.instructions += (nullptr == cpu.debugger ? RunBurstStretch<false>(towns, cpu, stopTime, left)
				                                                : RunBurstStretch<true>(towns, cpu, stopTime, left));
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

	cpu.messages.EndFrame();
	if(towns.nextSecondTime <= towns.townsTime)
	{
		towns.nextSecondTime += 1000000000;
		result.secondElapsed = true;
	}
	return result;
}
