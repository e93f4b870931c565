// TownsDMAC: the four-channel DMA controller, ports A0h-AFh.  It never moves data on
// its own: a device pulls its transfer from its scheduled event through the channel
// record (floppy channel 0, SCSI 1, CD-ROM 3).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "foundation/chips/DebugBreakSource.h"
#include "foundation/device/Device.h"

class FMTownsCommon;
class MemoryMap;

class TownsDMAC : public Device, public DebugBreakSource
{
public:
	enum
	{
		NUM_CHANNELS = 4,

		IO_INITIALIZE = 0xA0,
		IO_CHANNEL = 0xA1,
		IO_COUNT_LOW = 0xA2,
		IO_COUNT_HIGH = 0xA3,
		IO_ADDRESS_LOWEST = 0xA4,
		IO_ADDRESS_MIDLOW = 0xA5,
		IO_ADDRESS_MIDHIGH = 0xA6,
		IO_ADDRESS_HIGHEST = 0xA7,
		IO_DEVICE_CONTROL_LOW = 0xA8,
		IO_DEVICE_CONTROL_HIGH = 0xA9,
		IO_MODE_CONTROL = 0xAA,
		IO_STATUS = 0xAB,
		IO_TEMPORARY_REG_LOW = 0xAC,
		IO_TEMPORARY_REG_HIGH = 0xAD,
		IO_REQUEST = 0xAE,
		IO_MASK = 0xAF,

		MODE_WORD = 0x01,
		MODE_AUTO_INITIALIZE = 0x10,
		MODE_ADDRESS_DECREMENT = 0x20,
	};

	class Channel
	{
	public:
		uint32_t baseCount = 0;
		uint32_t currentCount = 0; // remaining units minus one; all ones after the terminal count
		uint32_t baseAddr = 0;
		uint32_t currentAddr = 0;
		uint8_t modeCtrl = 0;
		bool terminalCount = false;
		uint32_t transferUnit = 1; // bytes per count unit

		void Clear(void);
		bool IsAutoInitialize(void) const { return 0 != (modeCtrl & MODE_AUTO_INITIALIZE); }
		uint32_t RemainingCount(void) const { return (currentCount & 0xFFFF) + 1; }

		// Device to memory; returns the bytes moved.
		unsigned int WriteMemory(MemoryMap &mem, size_t len, const unsigned char *data);
		unsigned int WriteMemory(FMTownsCommon *townsPtr, size_t len, const unsigned char *data);
		// Memory to device; the vector holds the bytes moved.
		std::vector<unsigned char> ReadMemory(MemoryMap &mem, size_t len);
		std::vector<unsigned char> ReadMemory(FMTownsCommon *townsPtr, size_t len);

	private:
		// One step of the count; true when it ran out (the terminal count).
		bool CountDown(void);
		void AfterTransfer(bool terminalReached);
	};

	FMTownsCommon *townsPtr;
	MemoryMap *memMap = nullptr;     // the machine's memory map
	uint32_t busWidth = 16;
	bool baseOnly = true;
	uint32_t selectedCh = 0;
	uint8_t deviceControlLow = 0;
	uint8_t deviceControlHigh = 0;
	uint8_t reserved[2] = {0, 0};
	uint8_t request = 0;
	uint8_t mask = 0x0F;
	Channel ch[NUM_CHANNELS];
	bool breakOnRequest = false;

	explicit TownsDMAC(FMTownsCommon *townsPtr);

	const char *GetName(void) const override { return "DMAC"; }
	void OnPowerOn(void) override;
	void ResetDevice(void) override;
	void WriteIOByte(unsigned int ioport, unsigned int data) override;
	unsigned int ReadIOByte(unsigned int ioport) override;
	uint32_t StateVersion(void) const override { return 0; }
	void SaveDeviceState(std::vector<unsigned char> &data, std::string stateFName) const override;
	bool LoadDeviceState(StateCursor &data, std::string stateFName, uint32_t version) override;

	// Null when the channel (taken modulo 4) is masked.
	Channel *GetUnmaskedChannel(unsigned int chNum);
	void SetTerminalCount(unsigned int chNum);
	unsigned int TransferToMemory(Channel *chPtr, const std::vector<unsigned char> &data);
	unsigned int TransferBufferToMemory(Channel *chPtr, size_t len, const unsigned char *data);
	std::vector<unsigned char> TransferFromMemory(Channel *chPtr, size_t len);

private:
	void Reset(void);
};
