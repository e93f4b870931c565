#include "sound/VGMRecorder.h"

#include <cstddef>

void VGMRecorder::Clear(void)
{
	events.clear();
	dataBlocks.clear();
}

void VGMRecorder::AddRegisterWrite(uint64_t time, uint8_t kind, int32_t reg, uint8_t value)
{
	events.push_back(Event{time, kind, reg, value});
}

void VGMRecorder::AddWaveRAMWrite(uint64_t time, uint8_t kind, uint32_t address, uint8_t value)
{
	if(!events.empty() && KIND_WAVERAM == events.back().kind)
	{
		auto idx = events.back().reg;
		if(0 <= idx && (size_t)idx < dataBlocks.size())
		{
			auto &blk = dataBlocks[idx];
			if(blk.startAddr + blk.data.size() == address)
			{
				blk.data.push_back(value);
				return;
			}
		}
	}
	events.push_back(Event{time, kind, (int32_t)dataBlocks.size(), 0});
	dataBlocks.push_back(DataBlock{address, {value}});
}
