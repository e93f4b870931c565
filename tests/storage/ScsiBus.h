// A machine's SCSI controller driven through its ports and DMA channel 1, with VM time moved on
// by hand, the way a guest's driver runs one command after another.
#pragma once

#include <algorithm>
#include <memory>
#include <vector>

#include "vm/FMTownsTemplate.h"

struct ScsiBus
{
	static constexpr uint32_t kBuffer = 0x10000;

	std::unique_ptr<FMTownsWithMediumFidelityCPU> towns = std::make_unique<FMTownsWithMediumFidelityCPU>();

	explicit ScsiBus(unsigned int model = TOWNSTYPE_MX)
	{
		towns->townsModel = model;
		towns->ResetDevice();
		towns->scsi.fast = true;
	}
	TownsSCSI &scsi(void) { return towns->scsi; }
	uint8_t Status(void) { return (uint8_t)towns->io.ReadPortByte(0xC32); }

	void Advance(int64_t ns)
	{
		const int64_t end = towns->townsTime + ns;
		Device &dev = scsi();
		while(dev.scheduleTime != dev.noScheduleTime && dev.scheduleTime <= end)
		{
			// A posted read is finished before the next step looks for it, so the number of
			// steps a command takes does not depend on how the host schedules the reader.
			scsi().sectorReader.WaitUntilIdle();
			towns->townsTime = std::max(towns->townsTime, dev.scheduleTime);
			towns->RunScheduledTasks(towns->townsTime);
		}
		towns->townsTime = end;
	}
	// Channel 1 for `bytes` bytes at kBuffer; mode 44h device to memory, 48h memory to device.
	void ProgramDma(uint32_t bytes, uint8_t mode)
	{
		auto &io = towns->io;
		io.WritePortByte(0xA1, 0x01);
		io.WritePortWord(0xA2, (uint16_t)(bytes - 1));
		io.WritePortDword(0xA4, kBuffer);
		io.WritePortByte(0xAA, mode);
		io.WritePortByte(0xAF, 0x0D);
	}
	std::vector<unsigned char> Ram(size_t n)
	{
		auto &ram = towns->physMem.state.mainRam;
		return std::vector<unsigned char>(ram.begin() + kBuffer, ram.begin() + kBuffer + n);
	}

	struct Result
	{
		int status = -1;  // -1: the bus never reached STATUS
		int message = -1; // -1: no MESSAGE IN (a failed selection)
		std::vector<unsigned char> data;
	};
	// One command on the target(s) of `mask`: selection, command bytes, a data phase of up to
	// `inBytes` bytes into memory or of `out` from memory, status and message.
	Result Run(uint8_t mask, const std::vector<uint8_t> &cmd, uint32_t inBytes = 0,
	           const std::vector<unsigned char> &out = {})
	{
		Result r;
		auto &io = towns->io;
		if(0 < inBytes)
		{
			auto &ram = towns->physMem.state.mainRam;
			std::fill(ram.begin() + kBuffer, ram.begin() + kBuffer + inBytes, 0xCC);
			ProgramDma(inBytes, 0x44);
		}
		else if(!out.empty())
		{
			std::copy(out.begin(), out.end(), towns->physMem.state.mainRam.begin() + kBuffer);
			ProgramDma((uint32_t)out.size(), 0x48);
		}
		io.WritePortByte(0xC30, mask);
		io.WritePortByte(0xC32, 0x06);
		Advance(1000000);
		io.WritePortByte(0xC32, 0x02);
		size_t next = 0;
		for(int step = 0; step < 200000; ++step)
		{
			Advance(100000);
			const uint8_t s = Status();
			if(0 == (s & 0x80))
			{
				continue;
			}
			switch(s & 0x70)
			{
			case 0x10:
				if(next < cmd.size())
				{
					io.WritePortByte(0xC30, cmd[next++]);
				}
				break;
			case 0x50:
				r.status = (int)io.ReadPortByte(0xC30);
				if(0 == (Status() & 0x08))
				{
					r.data = Ram(inBytes);
					return r;
				}
				break;
			case 0x70:
				r.message = (int)io.ReadPortByte(0xC30);
				r.data = Ram(inBytes);
				return r;
			default:
				break;
			}
		}
		return r;
	}
	uint8_t SenseKey(uint8_t mask = 0x01)
	{
		const auto r = Run(mask, {0x03, 0, 0, 0, 8, 0}, 8);
		return r.data.size() == 8 ? r.data[2] : 0xFF;
	}
};

inline std::vector<uint8_t> Read10(uint32_t lba, uint16_t count, uint8_t opcode = 0x28)
{
	return {opcode, 0, (uint8_t)(lba >> 24), (uint8_t)(lba >> 16), (uint8_t)(lba >> 8), (uint8_t)lba,
	        0, (uint8_t)(count >> 8), (uint8_t)count, 0};
}
