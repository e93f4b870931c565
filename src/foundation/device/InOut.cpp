/*
 * Starts with each port on nullDevice and lets devices claim ports, a later claim replacing an
 * earlier one.
 */
#include "foundation/device/InOut.h"

InOut::InOut() : ioMap(0x10000, &nullDevice) {}

void InOut::MapPort(Device *device, uint32_t port)
{
	if(port <= 0xFFFF)
	{
		ioMap[port] = device;
	}
}

void InOut::MapPortRange(Device *device, uint32_t first, uint32_t last)
{
	if(0xFFFF < last)
	{
		last = 0xFFFF;
	}
	if(0xFFFF < first || last < first)
	{
		return;
	}
	for(uint32_t port = first; port <= last; ++port)
	{
		ioMap[port] = device;
	}
}
