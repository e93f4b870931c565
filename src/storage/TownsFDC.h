// TownsFDC: the floppy controller as the guest sees it, ports 200h-20Eh, IRQ 6 and DMA channel 0.
// The drives, images, registers and command acceptance are DiskDrive's.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "foundation/chips/TownsDMAC.h"
#include "storage/DiskDrive.h"

class FMTownsCommon;
class TownsPIC;

class TownsFDC : public DiskDrive
{
public:
	enum
	{
		IO_STATUS_COMMAND = 0x200,
		IO_TRACK = 0x202,
		IO_SECTOR = 0x204,
		IO_DATA = 0x206,
		IO_DRIVE_STATUS_CONTROL = 0x208,
		IO_DRIVE_SELECT = 0x20C,
		IO_FDDV_EXT = 0x20D,
		IO_DRIVE_SWITCH = 0x20E,

		FDC_IRQ = 6,
		FDC_DMA_CHANNEL = 0,
	};
	static constexpr int64_t ROTATION_PERIOD = 166000000;
	static constexpr int64_t INDEX_PULSE = 2000000;
	static constexpr int64_t NEXT_SECTOR_DELAY = 1000000;

	FMTownsCommon *townsPtr;
	TownsPIC *picPtr;
	TownsDMAC *dmacPtr;

	// Debugging switches and break tables; nothing turns them on.
	uint8_t breakOnCommandWrite = 0;
	uint8_t monitorCommands = 0;
	struct BreakEntry
	{
		uint32_t key = 0;
		bool logOnly = false;
	};
	std::unordered_map<uint32_t, BreakEntry> sectorReadBreaks;
	std::unordered_map<uint32_t, BreakEntry> addressReadBreaks;

	TownsFDC(FMTownsCommon *townsPtr, TownsPIC *picPtr, TownsDMAC *dmacPtr);
	~TownsFDC() = default;

	void ResetDevice(void) override;
	void WriteIOByte(unsigned int ioport, unsigned int data) override;
	unsigned int ReadIOByte(unsigned int ioport) override;
	void OnScheduledTime(int64_t townsTime) override;

private:
	void EndCommand(void);
	int PhysicalCylinder(unsigned int drv) const;
	bool MediaMatches(unsigned int drv) const;
	// Ends the command with Record Not Found when the disk's density is not the controller's.
	bool EndIfMediaMismatch(unsigned int drv);
	// The FDC's DMA channel ready for a sector, or nullptr after ending the command with Lost Data.
	TownsDMAC::Channel *SectorDMAChannelOrEnd(void);
	// Bytes to memory through the DMA channel; Lost Data when the channel is masked.
	void SendToMemory(const std::vector<unsigned char> &bytes);
	void ReadSector(unsigned int drv, ImageSlot *slot, int64_t now);
	void WriteSector(unsigned int drv, ImageSlot *slot, int64_t now);
	void WriteTrack(unsigned int drv, ImageSlot *slot);
	void BreakOrLog(const std::unordered_map<uint32_t, BreakEntry> &table, const char *what, int C, int H, int R);
};
