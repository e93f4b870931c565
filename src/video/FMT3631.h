// FMT3631: the graphics accelerator board, a device and a physical-memory window.
// Stand-in: the board stays disabled, so its ports and memory read all ones.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/device/Device.h"
#include "foundation/memory/MemoryAccess.h"

class FMTownsCommon;

class FMT3631 : public Device, public MemoryAccess
{
public:
	FMTownsCommon *townsPtr;
	// Changes only through a state load.
	bool enabled = false;
	bool isFMT3632 = false;
	std::vector<unsigned char> frameBuffer;
	// Bit 4: the board drives the display.
	uint32_t boardControl = 0;

	explicit FMT3631(FMTownsCommon *townsPtr);
	~FMT3631() = default;

	const char *GetName(void) const override { return "FMT3631"; }
	unsigned int ReadIOByte(unsigned int ioport) override;
	uint32_t StateVersion(void) const override { return 2; }
	void SaveDeviceState(std::vector<unsigned char> &data, std::string stateFName) const override;
	bool LoadDeviceState(StateCursor &data, std::string stateFName, uint32_t version) override;

	unsigned int FetchByte(unsigned int physAddr) const override;
	unsigned int FetchWord(unsigned int physAddr) const override;
	unsigned int FetchDword(unsigned int physAddr) const override;
	void StoreByte(unsigned int physAddr, unsigned char data) override;
	void StoreWord(unsigned int physAddr, unsigned int data) override;
	void StoreDword(unsigned int physAddr, unsigned int data) override;

	bool IsVideoOutputEnabled(void) const;
};
