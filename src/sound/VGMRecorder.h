// VGMRecorder: time-stamped sound-register writes and wave-RAM data for a VGM log.
#pragma once

#include <cstdint>
#include <vector>

class VGMRecorder
{
public:
	enum
	{
		KIND_YM2612_PART0 = 0,
		KIND_YM2612_PART1 = 1,
		KIND_RF5C68_REG = 4,
		KIND_WAVERAM = 5,
	};

	struct Event
	{
		uint64_t time = 0;
		uint8_t kind = 0;
		int32_t reg = 0;
		uint8_t value = 0;
	};
	struct DataBlock
	{
		uint32_t startAddr = 0;
		std::vector<unsigned char> data;
	};

	// Recording is under way; nothing in the system switches it on.
	bool started = false;
	std::vector<Event> events;
	std::vector<DataBlock> dataBlocks;

	void Clear(void);
	void AddRegisterWrite(uint64_t time, uint8_t kind, int32_t reg, uint8_t value);
	// Consecutive bytes extend the last wave-RAM block; any other address starts a new one.
	void AddWaveRAMWrite(uint64_t time, uint8_t kind, uint32_t address, uint8_t value);
};
