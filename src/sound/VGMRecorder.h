// VGMRecorder: time-stamped YM2612 and RF5C68 register writes and wave-RAM data, written out as a
// VGM file (version 1.51, which carries the RF5C68).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class YM2612;
class RF5C68;

class VGMRecorder
{
public:
	enum
	{
		KIND_YM2612_PART0 = 0,
		KIND_YM2612_PART1 = 1,
		KIND_RF5C68_REG = 4,
		KIND_WAVERAM = 5,
		KIND_EXTRA_6 = 6,
		KIND_EXTRA_7 = 7,

		NUM_TEXTS = 7,
		TEXT_SYSTEM = 2,
		TEXT_NOTES = 6,
		VGM_RATE = 44100,
	};

	struct Event
	{
		uint64_t time = 0;
		uint8_t kind = 0;
		int32_t reg = 0; // register number, or the data block's index for kind 5
		uint8_t value = 0;
	};
	struct DataBlock
	{
		uint32_t startAddr = 0;
		std::vector<unsigned char> data;
	};

	// Recording is under way; the wave-RAM window reads this first member.
	bool started = false;
	std::vector<Event> events;
	std::vector<DataBlock> dataBlocks;
	std::string texts[NUM_TEXTS];
	// YM2612 clock, its second word, RF5C68 clock, its second word.
	uint32_t clockWords[4] = {8000000, 1228800, 8000000, 1228800};
	uint32_t extraWords[2] = {0, 0};
	// VM time at which recording stopped: the file lasts at least until then.
	uint64_t endTime = 0;

	void Clear(void);
	void AddRegisterWrite(uint64_t time, uint8_t kind, int32_t reg, uint8_t value);
	// Consecutive bytes extend the last wave-RAM block; any other address starts a new one.
	void AddWaveRAMWrite(uint64_t time, uint8_t kind, uint32_t address, uint8_t value);
	void AddDataBlock(uint64_t time, uint8_t kind, uint32_t startAddr, uint32_t length, const unsigned char *bytes);
	// Register writes that bring a fresh chip to the given chip's state.
	void DumpYM2612State(uint64_t time, const YM2612 &chip);
	void DumpRF5C68State(uint64_t time, const RF5C68 &chip);

	// The VGM file of the recording: header, commands with 44,100 Hz waits, end mark, GD3 tag.
	std::vector<unsigned char> Encode(void) const;
	bool WriteFile(const std::string &path) const;
};
