// Keyboard and game-port state records come from machine state files: a record must be refused or
// taken whole, and the game ports must then read without fault whatever values it held.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "devices/TownsGamePort.h"
#include "devices/TownsKeyboard.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if(size < 1)
	{
		return 0;
	}
	// Loading and the port protocols need no machine around the devices.
	TownsKeyboard keyboard(nullptr, nullptr);
	TownsGamePort gameport(nullptr);
	// The first byte picks the device and the stored version; the rest are the device's own fields.
	Device &dev = (0 == (data[0] & 1)) ? static_cast<Device &>(keyboard) : gameport;
	auto record = dev.SaveState("");
	record.resize(32 + 4 + 4 + 8 + 8);
	record[32] = (uint8_t)(data[0] >> 1);
	record.insert(record.end(), data + 1, data + size);
	if(dev.LoadState(record, ""))
	{
		int64_t t = 0;
		for(auto &p : gameport.port)
		{
			for(int i = 0; i < 8; ++i)
			{
				t += 1 + (int64_t)p.Read(t) * 40000000;
				p.WriteCOM(0 != (i & 1), t);
			}
		}
		dev.SaveState("");
	}
	return 0;
}
