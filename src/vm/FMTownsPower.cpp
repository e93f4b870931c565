// Power-on, reset, boot keys, the delayed reset, the timed-device service and the clock selection.
#include "vm/FMTownsCommon.h"

#include <algorithm>

void FMTownsCommon::OnPowerOn(void)
{
	clockRemainder = 0;
	tbiosVersion = 0;
	mouseBiosWorkLinear = 0;
	mouseBiosActive = 0;
	mouseBiosSetting = 0;
	tbiosPhysicalBase = 0;
	serialROMControl = 0;

	townsTime = 0;
	nextSecondTime = 1000000000;
	nextTimedServiceTime = TIMED_SERVICE_PERIOD_NS;
	currentFreqMHz = POWER_ON_FREQ_MHZ;
	fastFreqMHz = POWER_ON_FREQ_MHZ;
	resetReason = 0;
	serialROMBitIndex = 0;
	reservedCounterC = 0;

	// VM time restarts at 0: a reset still pending from before would strike at a stale time.
	ClearPendingResets();

	GetCpu().OnPowerOn();
	for(auto dev : allDevices)
	{
		if(dev != static_cast<Device *>(this) && dev != device0.get())
		{
			dev->OnPowerOn();
		}
	}
}

void FMTownsCommon::ClearPendingResets(void)
{
	// A reset asked for inside an instruction or through port 20h, or a fault the CPU had yet to
	// raise, belongs to the machine as it was: none of them may strike again after this reset.
	resetInsideInstruction = false;
	CancelSchedule(static_cast<Device *>(this));
	GetCpu().state.pendingFault.pending = false;
}

void FMTownsCommon::ResetDevice(void)
{
	auto &cpu = GetCpu();
	ClearPendingResets();

	lastCS = 0;
	lastEIP = 0;
	hostParamCount = 0;
	clockRemainder = 0;
	tbiosVersion = 0;
	mouseBiosWorkLinear = 0;
	mouseBiosActive = 0;
	mouseBiosSetting = 0;
	tbiosPhysicalBase = 0;
	serialROMBitIndex = 0;
	serialROMControl = 0;

	cpu.ResetDevice();
	for(auto dev : allDevices)
	{
		if(dev != static_cast<Device *>(this) && dev != device0.get())
		{
			dev->ResetDevice();
		}
	}

	lastCS = cpu.state.CS().value;
	lastEIP = cpu.state.EIP;
}

void FMTownsCommon::AfterInstructionSlowPath(void)
{
	CheckCpuReady();
	if(resetInsideInstruction)
	{
		// The instruction that reset the machine has moved EIP past the reset vector; start over there.
		resetInsideInstruction = false;
		auto &cpu = GetCpu();
		cpu.ResetDevice();
		cpu.CountSelfReset();
		lastCS = cpu.state.CS().value;
		lastEIP = cpu.state.EIP;
	}
}

void FMTownsCommon::ResetWithBootKeys(BootKeyCode code)
{
	ResetDevice();
	keyboard.SetBootKeys(code);
	gameport.SetBootButtons(code);
}

void FMTownsCommon::ReleaseBootKeys(void)
{
	keyboard.ClearBootKeys();
	gameport.ClearBootButtons();
	bootPhase = bootPhaseAfterRelease;
}

void FMTownsCommon::OnScheduledTime(int64_t)
{
	// The reset requested through port 20h, after the instruction burst that asked for it.
	ResetDevice();
	GetCpu().CountSelfReset();
}

void FMTownsCommon::ServiceTimedDevices(void)
{
	const int64_t t = townsTime;

	// Whole ticks up to now; overflow-safe for any tick time a state file brings.
	timer.CatchUp(t);

	if(0 == midi.lastTimerTime)
	{
		midi.lastTimerTime = t;
	}
	else if(t >= midi.lastTimerTime &&
	        (uint64_t)t - (uint64_t)midi.lastTimerTime >= (uint64_t)MIDI_TIMER_STEP_NS) // no signed overflow
	{
		midi.AdvanceTimer(t);
	}

	sound.UpdateTimersAndIRQ(t);

	// The CRTC's in-VSYNC flag tracks the window; its interrupt flag is the guest's to acknowledge
	// (port 5CAh), so an acknowledged frame is not raised again before the window closes.
	crtc.UpdateVSYNCWindow(townsTime);

	nextTimedServiceTime = townsTime + TIMED_SERVICE_PERIOD_NS;
}

void FMTownsCommon::ServiceTimedDevicesBy(int64_t time)
{
	nextTimedServiceTime = std::min(nextTimedServiceTime, time);
	EndBurst();
}

void FMTownsCommon::CatchUpTime(void)
{
	if(0 != burstClocks)
	{
		FoldBurstClocks();
	}
	EndBurst();
}

void FMTownsCommon::FoldBurstClocks(void)
{
	// The sum of the per-instruction conversions with the remainder carried: the same time as
	// converting each instruction's clocks on its own.
	const int64_t freq = (int64_t)currentFreqMHz;
	const int64_t numer = clockRemainder + (int64_t)burstClocks * 1000;
	if(0 < freq)
	{
		townsTime += numer / freq;
		clockRemainder = numer % freq;
	}
	else
	{
		// A zero clock would stop VM time (state files cannot bring one); count 1 MHz.
		townsTime += numer;
		clockRemainder = 0;
	}
	burstClocks = 0;
}

uint64_t FMTownsCommon::ClocksUntil(int64_t stopTime) const
{
	const int64_t freq = (int64_t)currentFreqMHz;
	const uint64_t f = (0 < freq ? (uint64_t)freq : 1);
	const uint64_t d = (uint64_t)(stopTime - townsTime);
	if(stopTime <= townsTime)
	{
		return 0;
	}
	if(d > (UINT64_MAX >> 2) / f)
	{
		return UINT64_MAX;
	}
	// townsTime + (clockRemainder + 1000 C) / f >= stopTime  <=>  1000 C >= f d - clockRemainder.
	const int64_t need = (int64_t)(f * d) - clockRemainder;
	return need <= 0 ? 0 : ((uint64_t)need + 999) / 1000;
}

bool FMTownsCommon::IsNoWaitMode(void) const
{
	return 0 == mainRAMWait && (int32_t)vramWait < 3;
}

void FMTownsCommon::SelectClockForWaitMode(void)
{
	if(IsNoWaitMode())
	{
		currentFreqMHz = fastFreqMHz;
		sprite.spriteTime = TownsSprite::SPRITE_TIME_NOWAIT;
	}
	else
	{
		currentFreqMHz = slowFreqMHz;
		sprite.spriteTime = TownsSprite::SPRITE_TIME_WAIT;
	}
}

const unsigned char *FMTownsCommon::GetDisplayVram(void) const
{
	if(fmt3631.IsVideoOutputEnabled())
	{
		return fmt3631.frameBuffer.data();
	}
	return physMem.state.vram.data();
}
