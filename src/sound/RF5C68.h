// RF5C68: the PCM chip of the sound device: 64 KB of wave RAM, eight channels and the bank
// interrupt status, generating at 20,833 Hz and converting to the mixer's rate.
#pragma once

#include <cstdint>
#include <vector>

#include "foundation/device/DeviceState.h"

class RF5C68
{
public:
	enum
	{
		WAVERAM_SIZE = 65536,
		BANK_SIZE = 4096,
		NUM_CHANNELS = 8,
		NUM_REGISTERS = 9,
		CHIP_RATE = 20833,
		LOOP_MARKER = 0xFF,
		// The play position is integer part << 11 | fraction.
		FRACTION_BITS = 11,

		REG_ENV = 0,
		REG_PAN = 1,
		REG_FDL = 2,
		REG_FDH = 3,
		REG_LSL = 4,
		REG_LSH = 5,
		REG_ST = 6,
		REG_CTRL = 7,
		REG_CH_ON_OFF = 8,

		CTRL_CHIP_ON = 0x80,
		CTRL_SELECT_CHANNEL = 0x40,
	};

	struct Channel
	{
		uint8_t ENV = 0xFF;
		uint8_t PAN = 0;
		uint8_t ST = 0;
		uint16_t FD = 0;
		uint16_t LS = 0;
		uint16_t addr = 0;
		uint16_t addrFraction = 0;
		uint8_t flags = 0;
		uint8_t bankFlag = 0;
		uint16_t bankNumber = 0;
	};

	struct QueuedWrite
	{
		uint8_t reg = 0;
		uint8_t value = 0;
		uint64_t time = 0;
	};

	// 8-bit sign-magnitude samples; FFh marks a loop.
	std::vector<unsigned char> waveRAM;
	Channel ch[NUM_CHANNELS];
	int32_t rateAccumulator = 0;
	int32_t outputGain = 4096;
	int32_t prevSample[2] = {0, 0};
	uint8_t chipOn = 0;
	// Byte offset in waveRAM of the 4 KB bank the CPU's memory window shows.
	uint16_t bankOffset = 0;
	uint8_t selectedCh = 0;
	uint8_t chOnOff = 0xFF; // bit n set: channel n off
	uint8_t IRQBank = 0;    // interrupt status, SOUND_PCM_INT
	uint8_t IRQBankMask = 0;
	uint8_t chMute[NUM_CHANNELS] = {};
	uint8_t deferred = 0;
	std::vector<QueuedWrite> queue;

	RF5C68();
	void Clear(void);

	void SetIRQMask(unsigned int value) { IRQBankMask = static_cast<uint8_t>(value); }
	void WriteRegister(unsigned int reg, unsigned int value, uint64_t vmTime);
	// Returns the channels restarted by the write (bit n = channel n).
	unsigned int ApplyRegisterWrite(unsigned int reg, unsigned int value);
	void FlushQueuedWrites(void);
	bool IsPlaying(void) const { return 0 != chipOn && 0xFF != chOnOff; }
	bool QueueEmpty(void) const { return queue.empty(); }
	// Sets the status bit of a completed bank (two banks share a bit) when its mask bit is set.
	void SetIRQBankBit(unsigned int bank);

	// Adds n stereo pairs at outRate into buf; returns the pairs produced.
	unsigned int GenerateSamples(int16_t buf[], unsigned int n, unsigned int outRate, uint64_t vmTime);

	// The chip's record inside the sound device's state; Load refuses a short record, a wave RAM
	// of another size or a selected channel above 7 and leaves the chip untouched then.
	void SaveState(std::vector<unsigned char> &data) const;
	bool LoadState(StateCursor &data);

private:
	void RestartChannel(unsigned int c);
};
