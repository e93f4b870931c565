#include "devices/TownsSerialPort.h"

#include "vm/FMTownsCommon.h"

TownsSerialPort::TownsSerialPort(FMTownsCommon *townsPtr) : Device(townsPtr), townsPtr(townsPtr)
{
}

void TownsSerialPort::SaveDeviceState(std::vector<unsigned char> &, std::string) const
{
}

bool TownsSerialPort::LoadDeviceState(StateCursor &, std::string, uint32_t)
{
	return true;
}

