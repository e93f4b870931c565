// YM2612: the FM-sound chip of the sound device (stand-in: the channel registers only).
#pragma once

#include <array>
#include <cstdint>

class YM2612
{
public:
	struct Channel
	{
		uint32_t fNum = 0;  // 11 bits
		uint32_t block = 0; // 0-7
		uint32_t feedback = 0;
		uint32_t algorithm = 0;
	};
	enum
	{
		NUM_CHANNELS = 6,
	};

	std::array<Channel, NUM_CHANNELS> channels;
};
