// i8253: the three 16-bit counters of an interval timer as far as the MIDI cards use them:
// control word, counter registers with their byte-access modes and the latch command, counting
// in modes 0 and 3.  The owner feeds input ticks and reads the OUT lines.
#pragma once

#include <cstdint>
#include <vector>

#include "foundation/device/DeviceState.h"

class i8253
{
public:
	enum
	{
		NUM_CHANNELS = 3,
		RL_LATCH = 0,
		RL_LOW = 1,
		RL_HIGH = 2,
		RL_LOW_HIGH = 3,
	};

	struct Channel
	{
		uint8_t mode = 0;
		uint8_t controlBits = 0;
		uint16_t count = 0;
		uint16_t reload = 0;
		uint16_t latchedCount = 0;
		uint16_t tickMultiplier = 1;
		bool OUT = false;
		bool counting = false;
		bool latched = false;
		bool BCD = false;
		uint32_t readLoadMode = RL_LOW;
		bool lowByteNext = true;
	};

	// Kept with the state; nothing reads it.
	uint64_t spareWord = 0;
	Channel channels[NUM_CHANNELS];

	void Reset(void);
	void WriteControlWord(unsigned char data);
	void SetChannelCounter(unsigned int ch, unsigned char data);
	unsigned char ReadChannelCounter(unsigned int ch);
	void TickIn(unsigned int ticks);

	void SaveState(std::vector<unsigned char> &data) const;
	// On a short record the timer is left as it was and false returned.
	bool LoadState(StateCursor &data);
};
