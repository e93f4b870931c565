// The sprite controller's record comes from machine state files: a record must be refused or taken
// whole, and a taken one must step through its frames with every step it schedules due within
// 10 s of VM time, and save, load and save again to the same bytes.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "FuzzCommon.h"
#include "video/TownsSprite.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	using namespace fuzz_common;
	if(size < 1)
	{
		return 0;
	}
	// Without a machine the VM time is 0 and a schedule is only stored.
	TownsSprite sprite(nullptr, nullptr);
	// The first byte is the stored version; the header's schedule is left as "none".
	auto record = sprite.SaveState("");
	record.resize(32 + 4 + 4 + 8 + 8);
	record[32] = data[0];
	record.insert(record.end(), data + 1, data + size);
	if(!sprite.LoadState(record, ""))
	{
		return 0;
	}
	const auto saved = sprite.SaveState("");
	TownsSprite again(nullptr, nullptr);
	if(!again.LoadState(saved, "") || saved != again.SaveState(""))
	{
		Finding("a loaded sprite record does not save and load again to the same bytes");
	}
	sprite.WriteIOByte(TownsSprite::IO_ADDRESS, 1);
	sprite.WriteIOByte(TownsSprite::IO_DATA, 0x80);
	int64_t now = 0;
	for(int step = 0; step < 6 && sprite.scheduleTime != sprite.noScheduleTime; ++step)
	{
		if(!LoadedTimeOk(sprite.scheduleTime, now) &&
		   // A VSYNC step asked for inside the VSYNC window may be due already.
		   !(TownsSprite::PHASE_WAIT_VSYNC == sprite.phase && now - TownsSprite::FRAME_NS < sprite.scheduleTime))
		{
			Finding("a loaded sprite record schedules a step outside 10 s of VM time");
		}
		now = (now < sprite.scheduleTime ? sprite.scheduleTime : now);
		sprite.OnScheduledTime(now);
	}
	return 0;
}
