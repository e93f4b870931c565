// A machine's CD-ROM drive driven through its ports, with VM time moved on by hand.
#pragma once

#include <memory>
#include <vector>

#include "vm/FMTownsTemplate.h"

struct CdRomDrive
{
	std::unique_ptr<FMTownsWithMediumFidelityCPU> towns = std::make_unique<FMTownsWithMediumFidelityCPU>();

	CdRomDrive() { towns->ResetDevice(); }
	TownsCDROM &cd(void) { return towns->cdrom; }

	// Eight parameters (missing ones are 0), then the command byte.
	void Command(uint8_t command, std::vector<uint8_t> params = {})
	{
		params.resize(8, 0);
		for (uint8_t p : params)
		{
			towns->io.WritePortByte(0x4C4, p);
		}
		towns->io.WritePortByte(0x4C2, command);
	}
	// Runs every device event due within the next `ns` nanoseconds, in time order.
	void Advance(int64_t ns)
	{
		const int64_t end = towns->townsTime + ns;
		Device &dev = cd();
		while (dev.scheduleTime != dev.noScheduleTime && dev.scheduleTime <= end)
		{
			towns->townsTime = std::max(towns->townsTime, dev.scheduleTime);
			towns->RunScheduledTasks(towns->townsTime);
		}
		towns->townsTime = end;
	}
	// Every byte of the status queue.
	std::vector<uint8_t> Status(void)
	{
		std::vector<uint8_t> s;
		while (0 != (towns->io.ReadPortByte(0x4C0) & 0x02))
		{
			s.push_back((uint8_t)towns->io.ReadPortByte(0x4C2));
		}
		return s;
	}
	// Channel 3 set up for `bytes` bytes from the device into memory at `addr`.
	void ProgramDma(uint32_t addr, uint32_t bytes, uint8_t mode = 0x44)
	{
		auto &io = towns->io;
		io.WritePortByte(0xA1, 0x03);
		io.WritePortWord(0xA2, (uint16_t)(bytes - 1));
		io.WritePortDword(0xA4, addr);
		io.WritePortByte(0xAA, mode);
		io.WritePortByte(0xAF, 0x07);
	}
	std::vector<unsigned char> Ram(uint32_t addr, size_t n)
	{
		auto &ram = towns->physMem.state.mainRam;
		return std::vector<unsigned char>(ram.begin() + addr, ram.begin() + addr + n);
	}
};

inline uint8_t Bcd(uint32_t v)
{
	return (uint8_t)((v / 10) * 16 + v % 10);
}

// BCD minute, second, frame of a sector as the guest names it (with the 150-sector lead-in).
inline std::vector<uint8_t> BcdMsf(uint32_t sector)
{
	const uint32_t address = sector + 150;
	return {Bcd(address / 4500), Bcd((address / 75) % 60), Bcd(address % 75)};
}
