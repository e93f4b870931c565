// The YM2612's record inside a sound-device state file comes from outside: a record that loads
// must leave a chip that generates without reading outside its tables.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "sound/YM2612.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	static YM2612 *fresh = new YM2612;
	if(size < 1)
	{
		return 0;
	}
	YM2612 chip(*fresh);
	chip.deferred = 1;
	StateCursor cursor(data + 1, data + size);
	if(chip.LoadState(cursor, data[0] & 1))
	{
		chip.WriteRegister(0, 0x28, 0xF0, 1000);
		chip.WriteRegister(0, 0x22, 0x0F, 2000);
		std::vector<uint32_t> buf(64);
		chip.GenerateSamples(buf.data(), 64, 0);
		chip.LFOEnabled = 1;
		chip.GenerateSamples(buf.data(), 64, 0);
		chip.ReleaseFinishedChannels();
		chip.RunTimers(1);
		chip.RunTimers(100000);
	}
	return 0;
}
