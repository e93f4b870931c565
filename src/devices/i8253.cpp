/*
 * Models three 16-bit down-counters: a control word sets a channel's mode and byte order, counter
 * writes fill its reload value a byte at a time, and TickIn counts down and drives OUT. Reads and
 * writes share one low/high toggle per channel, which a control word other than a latch puts back
 * to its start. Two-byte accesses therefore have to be completed in pairs.
 */
#include "devices/i8253.h"
#include "foundation/util/FrameConsole.h"


namespace
{
void PrintUnsupportedMode(const char *where)
{
	ConsoleOut() << where << "At this time i8253 supports only modes 0 and 3" << std::endl;
}
} // namespace

void i8253::Reset(void)
{
	spareWord = 0;
	for(auto &ch : channels)
	{
		// This also returns tickMultiplier to 1, so a multiplier set from outside has to be set
		// again after a reset.
		ch = Channel{};
	}
}

void i8253::WriteControlWord(unsigned char data)
{
	const unsigned int c = data >> 6;
	if(NUM_CHANNELS <= c)
	{
		return; // read-back is not modelled
	}
	auto &ch = channels[c];
	if(RL_LATCH == ((data >> 4) & 3))
	{
		// A second latch before the read keeps the first value.
		if(!ch.latched)
		{
			ch.latched = true;
			ch.latchedCount = ch.count;
		}
		return;
	}
	// For example, 36h selects channel 0, low byte then high byte, mode 3, binary.
	ch.controlBits = data & 0x3F;
	ch.BCD = 0 != (data & 1);
	ch.mode = (data >> 1) & 7;
	// Mode 0 waits for its count to be written; the other modes run on from the count already
	// there.
	ch.counting = (0 != ch.mode);
	ch.readLoadMode = (data >> 4) & 3;
	ch.lowByteNext = (RL_HIGH != ch.readLoadMode);
}

void i8253::SetChannelCounter(unsigned int c, unsigned char data)
{
	auto &ch = channels[c % NUM_CHANNELS];
	const bool wasLow = ch.lowByteNext;
	if(wasLow)
	{
		ch.reload = (uint16_t)((ch.reload & 0xFF00) | data);
	}
	else
	{
		ch.reload = (uint16_t)((data << 8) | (ch.reload & 0x00FF));
	}
	switch(ch.mode)
	{
	case 0:
		// In low-then-high mode the low byte stops the channel and the high byte starts it, so it
		// does not run on a half-written count.
		ch.counting = !wasLow || RL_LOW == ch.readLoadMode;
		ch.OUT = false;
		ch.count = ch.reload;
		break;
	case 3:
		// Mode 3 counts by two, so an odd low byte counts from the even value below it.
		ch.OUT = true;
		if(wasLow)
		{
			ch.reload &= 0xFFFE;
		}
		ch.count = ch.reload;
		break;
	default:
		PrintUnsupportedMode("SetChannelCounter");
		ch.count = ch.reload;
		break;
	}
	if(RL_LOW_HIGH == ch.readLoadMode)
	{
		ch.lowByteNext = !ch.lowByteNext;
	}
}

unsigned char i8253::ReadChannelCounter(unsigned int c)
{
	auto &ch = channels[c % NUM_CHANNELS];
	const uint16_t value = ch.latched ? ch.latchedCount : ch.count;
	if(ch.lowByteNext)
	{
		// The latch stays set after the low byte, so the high byte that follows comes from the
		// same frozen count.
		if(RL_LOW_HIGH == ch.readLoadMode)
		{
			ch.lowByteNext = false;
		}
		return (unsigned char)value;
	}
	ch.latched = false;
	if(RL_LOW_HIGH == ch.readLoadMode)
	{
		ch.lowByteNext = true;
	}
	return (unsigned char)(value >> 8);
}

void i8253::TickIn(unsigned int ticks)
{
	for(auto &ch : channels)
	{
		if(!ch.counting)
		{
			continue;
		}
		const uint32_t t = ticks * ch.tickMultiplier;
		switch(ch.mode)
		{
		case 0:
			if(t < ch.count)
			{
				ch.count = (uint16_t)(ch.count - t);
			}
			else
			{
				ch.OUT = true;
				// Mode 0 fires once: OUT stays high and the channel rests until a new count is
				// written.
				ch.counting = false;
			}
			break;
		case 3:
			// Ticks past the reload point are dropped: OUT changes at most once per call.
			if((uint64_t)t * 2 < ch.count)
			{
				// With reload 100 and multiplier 1, 30 ticks leave 40; 30 more would take 60, so
				// OUT flips and the count returns to 100.
				ch.count = (uint16_t)(ch.count - t * 2);
			}
			else
			{
				ch.OUT = !ch.OUT;
				ch.count = (0 == ch.reload ? 0xFFFF : ch.reload);
			}
			break;
		default:
			PrintUnsupportedMode("TickIn");
			break;
		}
	}
}

void i8253::SaveState(std::vector<unsigned char> &data) const
{
	// LoadState takes the fields back in this order and these widths, so the two must change
	// together.
	AppendUint64(data, spareWord);
	for(const auto &ch : channels)
	{
		AppendUint16(data, ch.mode);
		AppendUint16(data, ch.controlBits);
		AppendUint16(data, ch.count);
		AppendUint16(data, ch.reload);
		AppendUint16(data, ch.latchedCount);
		AppendUint16(data, ch.tickMultiplier);
		AppendBool(data, ch.OUT);
		AppendBool(data, ch.counting);
		AppendBool(data, ch.latched);
		AppendBool(data, ch.BCD);
		AppendUint32(data, ch.readLoadMode);
		AppendBool(data, ch.lowByteNext);
	}
}

bool i8253::LoadState(StateCursor &data)
{
	// Filled aside and checked once at the end, so a short record cannot leave the timer half
	// loaded.
	i8253 s;
	s.spareWord = TakeUint64(data);
	for(auto &ch : s.channels)
	{
		ch.mode = (uint8_t)TakeUint16(data);
		ch.controlBits = (uint8_t)TakeUint16(data);
		ch.count = TakeUint16(data);
		ch.reload = TakeUint16(data);
		ch.latchedCount = TakeUint16(data);
		ch.tickMultiplier = TakeUint16(data);
		ch.OUT = TakeBool(data);
		ch.counting = TakeBool(data);
		ch.latched = TakeBool(data);
		ch.BCD = TakeBool(data);
		ch.readLoadMode = TakeUint32(data);
		ch.lowByteNext = TakeBool(data);
	}
	if(!data.Ok())
	{
		return false;
	}
	*this = s;
	return true;
}
