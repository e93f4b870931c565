// Keyboard and game-port state records come from machine state files: a record must be refused or
// taken whole, and the ports must then read without fault whatever values it held.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "vm/FMTownsTemplate.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	static auto *towns = new FMTownsWithMediumFidelityCPU;
	if(size < 1)
	{
		return 0;
	}
	// The first byte picks the device and the stored version; the rest are the device's own fields.
	Device &dev = (0 == (data[0] & 1)) ? static_cast<Device &>(towns->keyboard) : towns->gameport;
	auto record = dev.SaveState("");
	record.resize(32 + 4 + 4 + 8 + 8);
	record[32] = (uint8_t)(data[0] >> 1);
	record.insert(record.end(), data + 1, data + size);
	if(dev.LoadState(record, ""))
	{
		for(unsigned int port : {0x600u, 0x602u, 0x604u, 0x4D0u, 0x4D2u, 0x4D0u, 0x4D2u})
		{
			towns->townsTime += 1500000000;
			towns->io.WritePortByte(0x4D6, towns->io.ReadPortByte(port) & 0x3F);
		}
		dev.SaveState("");
	}
	return 0;
}
