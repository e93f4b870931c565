// RF5C68: the PCM chip of the sound device, with its 64 KB wave RAM.
#pragma once

#include <cstdint>
#include <vector>

class RF5C68
{
public:
	enum
	{
		WAVERAM_SIZE = 65536,
		BANK_SIZE = 4096,
	};

	// 8-bit sign-magnitude samples; FFh marks a loop.
	std::vector<unsigned char> waveRAM;
	// Byte offset in waveRAM of the 4 KB bank the CPU's memory window shows.
	uint16_t bankOffset = 0;

	RF5C68();
	void Clear(void);
};
