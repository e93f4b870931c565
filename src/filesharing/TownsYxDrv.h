// TownsYxDrv: the directory-request device a guest driver reaches through ports 2F10h-2F18h.
// It answers a presence test, counts the enabled shared drives and answers directory-search
// requests for them, and takes auxiliary commands (break, print a guest string, dump memory).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "cpu/i486DXCommon.h"
#include "filesharing/HostFileSystem.h"
#include "foundation/device/Device.h"

class FMTownsCommon;

class TownsYxDrv : public Device
{
public:
	enum
	{
		NUM_DRIVES = 8,
		// Guest strings and dumps are bounded whatever the guest's registers say.
		MAX_PATH_BYTES = 260,
		MAX_PRINT_BYTES = 4096,
		MAX_DUMP_BYTES = 65536,
	};

	FMTownsCommon *townsPtr;
	HostFileSystem drives[NUM_DRIVES];
	uint16_t checkWord = 0xFFFF;
	bool enabled = false;

	explicit TownsYxDrv(FMTownsCommon *townsPtr);
	~TownsYxDrv() = default;

	const char *GetName(void) const override { return "YXDRV"; }
	void OnPowerOn(void) override {}
	void ResetDevice(void) override;
	void WriteIOByte(unsigned int ioport, unsigned int data) override;
	void WriteIOWord(unsigned int ioport, unsigned int data) override;
	unsigned int ReadIOByte(unsigned int ioport) override;
	unsigned int ReadIOWord(unsigned int ioport) override;

	// Shares a host folder as drive n (see HostFileSystem::Enable).
	bool EnableDrive(unsigned int n, const std::string &hostFolder);

private:
	void Request(unsigned int ax);
	void AuxCommand(unsigned int command);
	// The drive the guest names by counting enabled drives, or null.
	HostFileSystem *SelectDrive(unsigned int n);
	std::string PeekString(const i486DXCommon::LoadedSegment &seg, uint32_t offset, size_t limit);
	void Dump(uint32_t segment, uint32_t offset);
};
