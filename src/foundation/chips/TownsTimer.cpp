/*
 * Runs the machine's counters in VM time, drives the timer interrupt from counters 0 and 1, and
 * turns the reload value of counter 2 into beep samples. CatchUp converts elapsed time to whole
 * ticks, runs the counters, latches a rising output of counter 0 or 1 and passes the combined
 * level to the interrupt controller. Port writes load counts, set enables and clear latches;
 * reading counter 1 clears its latch too. Power-on leaves the counters stopped in mode 0, and
 * ResetDevice gives them their working modes.
 */
#include "foundation/chips/TownsTimer.h"

#include <algorithm>

#include "foundation/chips/TownsPIC.h"
#include "foundation/util/LittleEndian.h"
#include "vm/FMTownsCommon.h"

namespace
{
// Phase steps of the beeper: the counter's input ticks per second, and the sample
// rate times the step that gives 4096 per full-amplitude sample.
constexpr uint64_t BEEP_PHASE_STEP = 307200;
constexpr int64_t BEEP_AMPLITUDE_DIVISOR = 75;

// Record of a count port, -1 for none.
int CounterOfPort(unsigned int ioport)
{
	switch(ioport)
	{
	case TownsTimer::IO_COUNTER0:
		return 0;
	case TownsTimer::IO_COUNTER1:
		return 1;
	case TownsTimer::IO_COUNTER2:
		return 2;
	case TownsTimer::IO_COUNTER3:
		return 3;
	case TownsTimer::IO_COUNTER4:
		return 4;
	case TownsTimer::IO_COUNTER5:
		return 5;
	default:
		return -1;
	}
}
} // namespace

////////////////////////////////////////////////////////////

void TownsTimer::Counter::PowerOn(void)
{
	mode = 0;
	ctrl = 0;
	count = 0;
	reload = 0;
	latchValue = 0;
	rate = 1;
	output = false;
	counting = false;
	latched = false;
	BCD = false;
	accessMode = 1;
	lowByteNext = true;
}

void TownsTimer::Counter::Tick(uint64_t ticks)
{
	if(!counting)
	{
		return;
	}
	// Any 65,536 ticks or more run past every count; the cap keeps d from overflowing.
	const uint64_t d = std::min<uint64_t>(ticks, 0x10000) * rate;
	// A restart value of 0 would end the count again at every call, so a reload of 0 restarts from
	// 0xFFFF.
	const uint16_t restart = (0 == reload ? 0xFFFF : reload);
	switch(mode)
	{
	case 0:
		// Reaching zero exactly is already the end: at rate 1, a count of 100 has 1 left after 99
		// ticks and raises the output after 100. The output then stays high until the next count
		// write, so CatchUp sees one rising edge per write.
		if(d < count)
		{
			count = static_cast<uint16_t>(count - d);
		}
		else
		{
			// Ticks beyond the terminal count are dropped: an output changes at most once per call.
			output = true;
			count = restart;
		}
		break;
	case 3:
		// Each tick takes two off the count, so a half period lasts reload / 2 ticks: at rate 1, a
		// count of 100 has 2 left after 49 ticks and flips the output after 50.
		if(2 * d < count)
		{
			count = static_cast<uint16_t>(count - 2 * d);
		}
		else
		{
			output = !output;
			count = restart;
		}
		break;
	default:
		break;
	}
}

// lowByteNext decides which half of reload the byte fills. In access mode 3 it alternates, so 0x34
// then 0x12 gives 0x1234. The count is reloaded after each byte, not just after the second.
void TownsTimer::Counter::WriteCount(uint8_t data)
{
	const bool lowByteWrite = lowByteNext;
	if(lowByteWrite)
	{
		reload = static_cast<uint16_t>((reload & 0xFF00) | data);
	}
	else
	{
		reload = static_cast<uint16_t>((data << 8) | (reload & 0x00FF));
	}
	switch(mode)
	{
	case 3:
		output = true;
		if(lowByteWrite)
		{
			// Mode 3 counts by two, so the low byte is made even: 0x35 is kept as 0x34.
			reload &= 0xFFFE;
		}
		break;
	case 0:
		output = false;
		// In access mode 3 the low byte stops the counter and the high byte starts it, so it does
		// not run on half of a new count. In access mode 1 the low byte is the whole write.
		counting = (lowByteWrite ? (1 == accessMode) : true);
		break;
	default:
		break;
	}
	count = reload;
	if(3 == accessMode)
	{
		lowByteNext = !lowByteNext;
	}
}

// In access mode 3 successive reads give the low byte and then the high byte. With a latch both
// come from one snapshot, so ticks between the two reads cannot mix halves of different counts.
uint8_t TownsTimer::Counter::ReadCount(void)
{
	uint8_t value;
	if(latched)
	{
		if(lowByteNext)
		{
			value = static_cast<uint8_t>(latchValue);
			if(3 == accessMode)
			{
				lowByteNext = false;
			}
		}
		else
		{
			// Only a high-byte read releases the latch.
			value = static_cast<uint8_t>(latchValue >> 8);
			latched = false;
			if(3 == accessMode)
			{
				lowByteNext = true;
			}
		}
		return value;
	}
	value = static_cast<uint8_t>(lowByteNext ? count : (count >> 8));
	if(3 == accessMode)
	{
		lowByteNext = !lowByteNext;
	}
	return value;
}

void TownsTimer::Counter::WriteControl(uint8_t data)
{
	ctrl = data & 0x3F;
	BCD = (0 != (data & 1));
	const unsigned int rw = (data >> 4) & 3;
	if(0 == rw)
	{
		// A second latch command before the first has been read out keeps the older snapshot.
		if(!latched)
		{
			latchValue = count;
			latched = true;
		}
		return;
	}
	// Bits 3-1 (the mode) stay in ctrl only; the counting mode is fixed by reset.
	accessMode = rw;
	// A new control word restarts the byte order: access mode 2 uses the high byte, while 1 and 3
	// begin with the low byte. 0x36, for example, gives access mode 3.
	lowByteNext = (2 != rw);
}

////////////////////////////////////////////////////////////

TownsTimer::TownsTimer(FMTownsCommon *townsPtr, TownsPIC *picPtr)
    : Device(townsPtr), DebugBreakSource(townsPtr), townsPtr(townsPtr), picPtr(picPtr)
{
	if(nullptr != townsPtr)
	{
		townsTimePtr = &townsPtr->townsTime;
	}
	breakOnBeep = false;
	TownsTimer::OnPowerOn();
}

void TownsTimer::OnPowerOn(void)
{
	lastTickTime = 0;
	for(auto &c : counters)
	{
		c.PowerOn();
	}
	TM0Enable = false;
	TM1Enable = false;
	TM0Latch = false;
	TM1Latch = false;
	portBuzzer = true;
	memoryBuzzer = false;
	beepPhase = 0;
}

void TownsTimer::ResetDevice(void)
{
	TownsTimer::OnPowerOn();
	counters[0].mode = 3;
	counters[0].counting = true;
	counters[1].mode = 0;
	// Counter 1 stays stopped until a count write starts it; the mode 3 counters run at once.
	counters[1].counting = false;
	for(int i = 2; i < NUM_TICKED_COUNTERS; ++i)
	{
		counters[i].mode = 3;
		counters[i].counting = true;
	}
	counters[4].rate = 4;
}

void TownsTimer::CatchUp(int64_t townsTime)
{
	// 0 means that no time has been seen yet: the first call only sets the starting point and
	// counts nothing.
	if(0 == lastTickTime)
	{
		lastTickTime = townsTime;
		return;
	}
	// Unsigned difference: a last tick time from a damaged state file must not overflow.
	if(townsTime < lastTickTime ||
	   static_cast<uint64_t>(townsTime) - static_cast<uint64_t>(lastTickTime) < static_cast<uint64_t>(TICK_NS))
	{
		return;
	}
	const uint64_t ticks = (static_cast<uint64_t>(townsTime) - static_cast<uint64_t>(lastTickTime)) / TICK_NS;
	// Advances by whole ticks only, so the remainder is not lost: after 2.5 ticks' worth of time,
	// 2 are run and the half counts towards the next call.
	lastTickTime = static_cast<int64_t>(static_cast<uint64_t>(lastTickTime) + ticks * TICK_NS);

	const bool prevOut0 = counters[0].output;
	const bool prevOut1 = counters[1].output;
	TickCounters(ticks);
	// Only a rise during TickCounters sets a latch; an output that WriteCount sets high does not.
	// The latch outlasts the output's next fall and has to be cleared through the ports.
	if(!prevOut0 && counters[0].output)
	{
		TM0Latch = true;
	}
	if(!prevOut1 && counters[1].output)
	{
		TM1Latch = true;
	}
	UpdateIRQ0();
}

void TownsTimer::TickCounters(uint64_t ticks)
{
	for(int i = 0; i < NUM_TICKED_COUNTERS; ++i)
	{
		counters[i].Tick(ticks);
	}
}

void TownsTimer::UpdateIRQ0(void)
{
	if(nullptr != picPtr)
	{
		// Both sources share one line, so it is worked out afresh each time: clearing one latch
		// leaves it high while the other is set and enabled.
		picPtr->SetIRQLine(TownsPIC::IRQ_TIMER, (TM0Latch && TM0Enable) || (TM1Latch && TM1Enable));
	}
}

void TownsTimer::WriteIOByte(unsigned int ioport, unsigned int data)
{
	const auto v = static_cast<uint8_t>(data);
	switch(ioport)
	{
	case IO_CONTROL1:
		// Bits 7-6 pick the counter, and the second control port numbers from 3: 0x76 written
		// there reaches counter 4.
		counters[(v >> 6) & 3].WriteControl(v);
		break;
	case IO_CONTROL2:
		counters[3 + ((v >> 6) & 3)].WriteControl(v);
		break;
	case IO_INT_AND_BUZZER:
	{
		const bool prevBuzzer = portBuzzer;
		TM0Enable = (0 != (v & 1));
		TM1Enable = (0 != (v & 2));
		portBuzzer = (0 != (v & 4));
		// Bit 7 clears counter 0's latch only; counter 1's is cleared by access to its count port.
		// UpdateIRQ0 comes after this and the enables so that it sees both.
		if(0 != (v & 0x80))
		{
			TM0Latch = false;
		}
		UpdateIRQ0();
		if(!prevBuzzer && portBuzzer && breakOnBeep)
		{
			Break("Beep On");
		}
		break;
	}
	default:
		if(auto idx = CounterOfPort(ioport); 0 <= idx)
		{
			counters[idx].WriteCount(v);
			if(1 == idx)
			{
				TM1Latch = false;
				UpdateIRQ0();
			}
		}
		break;
	}
}

unsigned int TownsTimer::ReadIOByte(unsigned int ioport)
{
	if(IO_INT_AND_BUZZER == ioport)
	{
		// Latches are set only in CatchUp, so without this call the status would miss an edge due
		// since the last one.
		if(nullptr != townsTimePtr)
		{
			CatchUp(*townsTimePtr);
		}
		// The layout differs from that of a write: enables written as 0x03 read back as 0x0C,
		// because bits 0-1 show the latches here.
		return (TM0Latch ? 0x01u : 0u) | (TM1Latch ? 0x02u : 0u) | (TM0Enable ? 0x04u : 0u) |
		       (TM1Enable ? 0x08u : 0u) | (portBuzzer ? 0x10u : 0u);
	}
	if(auto idx = CounterOfPort(ioport); 0 <= idx)
	{
		auto value = counters[idx].ReadCount();
		if(1 == idx)
		{
			// IRQ 0 follows at the next catch-up or port 60h write.
			TM1Latch = false;
		}
		return value;
	}
	return 0xFF;
}

TownsTimer::BeepWave TownsTimer::MakeBeepWave(unsigned int milliseconds)
{
	BeepWave beep;
	beep.samplingRate = BEEP_SAMPLE_RATE;
	const uint64_t numFrames = static_cast<uint64_t>(milliseconds) * BEEP_SAMPLE_RATE / 1000;
	beep.wave.assign(numFrames * 4, 0);

	const uint64_t reload = counters[2].reload;
	// A reload of 0 would make the period 0 and the modulo below a division by zero. The wave
	// returned here has its full length but is silent, and beepPhase is kept.
	if(reload < 2)
	{
		return beep;
	}
	// The wave is the slope of a triangle of period P in phase units; one frame moves the
	// phase by BEEP_PHASE_STEP, so the square wave runs at 307,200 / reload Hz.
	const uint64_t period = reload * BEEP_SAMPLE_RATE;
	// A kept phase from a lower pitch may lie beyond the new period: bring it inside
	// first, or the first step would jump across the whole triangle.
	uint64_t phase = beepPhase % period;
	uint64_t prev = std::min(phase, period - phase);
	for(uint64_t i = 0; i < numFrames; ++i)
	{
		phase = (phase + BEEP_PHASE_STEP) % period;
		const uint64_t tri = std::min(phase, period - phase);
		// Away from the triangle's corners the difference is 307,200 up or down, giving 4096 or
		// -4096. A step across a corner gives a value between them, so the result fits 16 bits. A
		// reload of 300 sounds at 1024 Hz.
		const int64_t sample = (static_cast<int64_t>(tri) - static_cast<int64_t>(prev)) / BEEP_AMPLITUDE_DIVISOR;
		const auto s16 = static_cast<uint16_t>(static_cast<int16_t>(sample));
		auto *frame = beep.wave.data() + i * 4;
		StoreLE16(frame, s16);
		StoreLE16(frame + 2, s16);
		prev = tri;
	}
	// The next call goes on from this phase, so successive waves join without a jump.
	beepPhase = static_cast<uint32_t>(phase);
	return beep;
}

void TownsTimer::SaveDeviceState(std::vector<unsigned char> &data, std::string) const
{
	// The order and widths here are the saved format; LoadDeviceState must take the values in the
	// same sequence.
	AppendInt64(data, lastTickTime);
	for(auto &c : counters)
	{
		AppendUint16(data, c.mode);
		AppendUint16(data, c.ctrl);
		AppendUint16(data, c.count);
		AppendUint16(data, c.reload);
		AppendUint16(data, c.latchValue);
		AppendUint16(data, c.rate);
		AppendBool(data, c.output);
		AppendBool(data, c.counting);
		AppendBool(data, c.latched);
		AppendBool(data, c.BCD);
		AppendUint32(data, c.accessMode);
		AppendBool(data, c.lowByteNext);
	}
	AppendBool(data, TM0Enable);
	AppendBool(data, TM1Enable);
	AppendBool(data, TM0Latch);
	AppendBool(data, TM1Latch);
	AppendBool(data, portBuzzer);
	AppendBool(data, memoryBuzzer);
	AppendUint32(data, beepPhase);
}

bool TownsTimer::LoadDeviceState(StateCursor &data, std::string, uint32_t)
{
	const auto loadedLastTickTime = TakeInt64(data);
	Counter loaded[NUM_COUNTERS];
	for(auto &c : loaded)
	{
		// The mode is taken unchecked: Tick leaves a counter alone unless its mode is 0 or 3.
		c.mode = static_cast<uint8_t>(TakeUint16(data));
		c.ctrl = static_cast<uint8_t>(TakeUint16(data));
		c.count = TakeUint16(data);
		c.reload = TakeUint16(data);
		c.latchValue = TakeUint16(data);
		c.rate = TakeUint16(data);
		c.output = TakeBool(data);
		c.counting = TakeBool(data);
		c.latched = TakeBool(data);
		c.BCD = TakeBool(data);
		c.accessMode = TakeUint32(data);
		c.lowByteNext = TakeBool(data);
		// A control word only ever sets access modes 1-3.
		if(c.accessMode < 1 || 3 < c.accessMode)
		{
			return false;
		}
	}
	const bool loadedTM0Enable = TakeBool(data);
	const bool loadedTM1Enable = TakeBool(data);
	const bool loadedTM0Latch = TakeBool(data);
	const bool loadedTM1Latch = TakeBool(data);
	const bool loadedPortBuzzer = TakeBool(data);
	const bool loadedMemoryBuzzer = TakeBool(data);
	const auto loadedBeepPhase = TakeUint32(data);
	if(!data.Ok())
	{
		return false;
	}
	// Members change only from here on, so a refused state leaves the timer as it was. The IRQ
	// line is not driven here; the interrupt controller saves its own request bits.
	lastTickTime = loadedLastTickTime;
	for(int i = 0; i < NUM_COUNTERS; ++i)
	{
		counters[i] = loaded[i];
	}
	TM0Enable = loadedTM0Enable;
	TM1Enable = loadedTM1Enable;
	TM0Latch = loadedTM0Latch;
	TM1Latch = loadedTM1Latch;
	portBuzzer = loadedPortBuzzer;
	memoryBuzzer = loadedMemoryBuzzer;
	beepPhase = loadedBeepPhase;
	return true;
}
