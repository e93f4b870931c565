/*
 * Serves the current calendar time one decimal digit per port read. A program selects the chip
 * with a command that has bit 7 set, puts a register number in the data latch, commits it with
 * command 0x81 and reads the digit from the data port. The digit comes from the time source, while
 * bit 7 of the same byte comes from VM time.
 */
#include "foundation/chips/TownsRTC.h"

#include <time.h>

#include "vm/FMTownsCommon.h"

namespace
{
// Bit 7 of a data read is low for this long at the start of every millisecond of VM time.
constexpr uint64_t BUSY_PERIOD_NS = 1000000;
constexpr uint64_t NOT_BUSY_NS = 674;
} // namespace

std::tm TownsRTC::HostLocalTime(void)
{
	std::tm local{};
	const std::time_t now = std::time(nullptr);
	// localtime_r: the plug-in may run two machines on different threads.
	localtime_r(&now, &local);
	return local;
}

TownsRTC::TownsRTC(FMTownsCommon *townsPtr) : Device(townsPtr), townsPtr(townsPtr), timeSource(HostLocalTime)
{
	if(nullptr != townsPtr)
	{
		townsTimePtr = &townsPtr->townsTime;
	}
	TownsRTC::OnPowerOn();
}

void TownsRTC::OnPowerOn(void)
{
	selected = 0;
	hour24 = true;
	registerIndex = 0;
	dataLatch = 0;
}

void TownsRTC::ResetDevice(void) { TownsRTC::OnPowerOn(); }

void TownsRTC::WriteIOByte(unsigned int ioport, unsigned int data)
{
	data &= 0xFF;
	switch(ioport)
	{
	case IO_DATA:
		dataLatch = data;
		break;
	case IO_COMMAND:
		if(0 == selected)
		{
			// This command only selects: 0x81 or 0x82 sent while unselected has no further effect
			// and must be sent again.
			if(0 != (data & 0x80))
			{
				selected = 1;
			}
		}
		else if(0 == (data & 0x80))
		{
			selected = 0;
		}
		else if(0x81 == data)
		{
			// One latch serves both commands: data 5, command 0x81, data 8, command 0x82 picks
			// register 5 and then sets 24-hour mode.
			registerIndex = dataLatch;
		}
		else if(0x82 == data && HOUR_TENS_REGISTER == registerIndex)
		{
			// The 12/24-hour choice is the only write the clock takes.
			hour24 = (0 != (dataLatch & 0x08));
		}
		break;
	default:
		break;
	}
}

unsigned int TownsRTC::ReadIOByte(unsigned int ioport)
{
	if(IO_DATA != ioport)
	{
		return 0xFF;
	}
	const uint64_t vmTime = (nullptr != townsTimePtr ? static_cast<uint64_t>(*townsTimePtr) : 0);
	// At VM time 2,000,500 the remainder is 500 and bit 7 is low; at 2,000,700 it is high. Without
	// a VM clock it stays low.
	unsigned int value = (vmTime % BUSY_PERIOD_NS < NOT_BUSY_NS ? 0x00 : 0x80);
	// A register number can be as high as 255, and calling an empty std::function throws; in both
	// cases the read returns bit 7 alone.
	if(0 != selected && registerIndex < NUM_REGISTERS && timeSource)
	{
		value |= DigitRegister(registerIndex, timeSource());
	}
	return value;
}

unsigned int TownsRTC::DigitRegister(unsigned int index, const std::tm &t) const
{
	const int hour = t.tm_hour;
	// In 12-hour mode 13 becomes 1, while noon stays 12 and midnight stays 0.
	const int shownHour = (!hour24 && 12 < hour ? hour - 12 : hour);
	const int month = t.tm_mon + 1;
	int value = 0;
	switch(index)
	{
	case 0:
		value = t.tm_sec % 10;
		break;
	case 1:
		value = t.tm_sec / 10;
		break;
	case 2:
		value = t.tm_min % 10;
		break;
	case 3:
		value = t.tm_min / 10;
		break;
	case 4:
		value = shownHour % 10;
		break;
	case 5:
		// Tens in bits 0-1, afternoon in bit 2, 24-hour mode in bit 3: 23:00 reads 0x0A in 24-hour
		// mode and 0x05 in 12-hour mode.
		value = ((shownHour / 10) & 3) | (!hour24 && 12 <= hour ? 4 : 0) | (hour24 ? 8 : 0);
		break;
	case 6:
		value = t.tm_wday;
		break;
	case 7:
		value = t.tm_mday % 10;
		break;
	case 8:
		value = t.tm_mday / 10;
		break;
	case 9:
		value = month % 10;
		break;
	case 10:
		value = month / 10;
		break;
	case 11:
		value = t.tm_year % 10;
		break;
	case 12:
		value = t.tm_year / 10; // not reduced modulo 10: 12 for the 2020s
		break;
	default:
		break;
	}
	// Keeps bit 7 free for the busy bit that ReadIOByte adds.
	return static_cast<unsigned int>(value) & 0x7F;
}

void TownsRTC::SaveDeviceState(std::vector<unsigned char> &data, std::string) const
{
	AppendUint32(data, selected);
	AppendBool(data, hour24);
	AppendUint32(data, registerIndex);
	AppendUint32(data, dataLatch);
}

bool TownsRTC::LoadDeviceState(StateCursor &data, std::string, uint32_t)
{
	const auto loadedSelected = TakeUint32(data);
	const auto loadedHour24 = TakeBool(data);
	const auto loadedRegisterIndex = TakeUint32(data);
	const auto loadedDataLatch = TakeUint32(data);
	// The register index needs no check here, since ReadIOByte tests it before each use.
	if(!data.Ok() || 1 < loadedSelected)
	{
		return false;
	}
	selected = loadedSelected;
	hour24 = loadedHour24;
	registerIndex = loadedRegisterIndex;
	dataLatch = loadedDataLatch;
	return true;
}
