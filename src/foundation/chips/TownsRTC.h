// TownsRTC: the calendar clock on ports 70h (data) and 80h (command).  It keeps no
// time of its own: every digit read asks the time source for the host's local time.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "foundation/device/Device.h"

class FMTownsCommon;

class TownsRTC : public Device
{
public:
	enum
	{
		IO_DATA = 0x70,
		IO_COMMAND = 0x80,
		NUM_REGISTERS = 13,
		HOUR_TENS_REGISTER = 5,
	};

	// Gives the local calendar time; the default reads the host clock.
	using TimeSource = std::function<std::tm(void)>;
	static std::tm HostLocalTime(void);

	FMTownsCommon *townsPtr;
	const int64_t *townsTimePtr = nullptr; // the machine's VM time, for the busy bit
	TimeSource timeSource;
	uint32_t selected = 0;
	bool hour24 = true;
	uint32_t registerIndex = 0;
	uint32_t dataLatch = 0;

	explicit TownsRTC(FMTownsCommon *townsPtr);

	const char *GetName(void) const override { return "RTC"; }
	void OnPowerOn(void) override;
	void ResetDevice(void) override;
	void WriteIOByte(unsigned int ioport, unsigned int data) override;
	unsigned int ReadIOByte(unsigned int ioport) override;
	uint32_t StateVersion(void) const override { return 0; }
	void SaveDeviceState(std::vector<unsigned char> &data, std::string stateFName) const override;
	bool LoadDeviceState(StateCursor &data, std::string stateFName, uint32_t version) override;

	// The value of digit register index (0-12) for a calendar time, in the current hour mode.
	unsigned int DigitRegister(unsigned int index, const std::tm &t) const;
};
