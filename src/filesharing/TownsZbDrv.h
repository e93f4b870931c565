// TownsZbDrv: the network drive a guest DOS reaches through its resident redirector stub on port
// 2388h. Writing 1 installs drive letters into DOS's own tables; writing 2 hands over one INT 2Fh
// redirector request, answered through the stub's stack frame, CF (result) and PF (not taken).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "cpu/i486DXCommon.h"
#include "filesharing/HostFileSystem.h"
#include "foundation/device/Device.h"

class FMTownsCommon;

// A DOS 3 drive parameter block (32 bytes).
struct DosDpb
{
	uint8_t driveNumber = 0, unit = 0;
	uint16_t bytesPerSector = 0;
	uint8_t highestSectorInCluster = 0, clusterShift = 0;
	uint16_t reservedSectors = 0;
	uint8_t numFats = 0;
	uint16_t rootEntries = 0, firstDataSector = 0, highestCluster = 0;
	uint8_t sectorsPerFat = 0;
	uint16_t firstDirectorySector = 0;
	uint16_t deviceHeaderOffset = 0, deviceHeaderSegment = 0;
	uint8_t mediaDescriptor = 0, accessed = 0;
	uint16_t nextOffset = 0xFFFF, nextSegment = 0xFFFF;
	uint16_t freeSearchStart = 0, freeClusters = 0;
};

// A text read from the guest up to its NUL, or up to its DOS buffer size when no NUL came.
struct GuestText
{
	std::string text;
	bool terminated = false;
};

// The drive letter a path text names (upper case): X: or \\X.A. forms; 0 for neither.
unsigned int DriveLetterOfPath(const std::string &text);
std::string StripDrivePrefix(const std::string &path);
std::string GuestFileNamePart(const std::string &path);
std::string GuestDirectoryPart(const std::string &path);
std::string MakeFcbName(const std::string &name);
// False for a text that runs past its buffer, holds two dots in a row or a control byte.
bool PassesGuestPathCheck(const GuestText &path);

class TownsZbDrv : public Device
{
public:
	enum
	{
		NUM_DRIVES = 8,
		IO_PORT = 0x2388,
		// DOS buffer sizes: the texts of the swappable data area and the name at DS:SI, and a CDS path.
		MAX_FILE_NAME_BYTES = 128,
		MAX_CDS_TEXT_BYTES = 67,
		// More blocks than 26 letters ever need; a chain that loops in guest memory ends here.
		MAX_DPB_CHAIN = 64,
		MAX_CURRENT_DIRECTORY_BYTES = 59,
		// DOS error codes.
		DOS_ERR_INVALID_FUNCTION = 1,
		DOS_ERR_FILE_NOT_FOUND = 2,
		DOS_ERR_PATH_NOT_FOUND = 3,
		DOS_ERR_ACCESS_DENIED = 5,
		DOS_ERR_INVALID_HANDLE = 6,
		DOS_ERR_INVALID_ACCESS = 12,
		DOS_ERR_NO_MORE_FILES = 18,
	};

	FMTownsCommon *townsPtr;
	bool log = false;
	const char marker[4] = {'Z', 'B', 'D', 'R'};
	const char presence[2] = {'Z', 'B'};
	uint16_t letterTableOffset = 0x0109;
	uint16_t dpbAreaOffset = 0x0211;
	bool uncForm = false;
	HostFileSystem drives[NUM_DRIVES];

	explicit TownsZbDrv(FMTownsCommon *townsPtr);
	~TownsZbDrv() = default;

	const char *GetName(void) const override { return "ZBDRIVE"; }
	void OnPowerOn(void) override {}
	void ResetDevice(void) override {}
	void WriteIOByte(unsigned int ioport, unsigned int data) override;
	unsigned int ReadIOByte(unsigned int) override { return 0xFF; }
	uint32_t StateVersion(void) const override { return 0; }
	void SaveDeviceState(std::vector<unsigned char> &data, std::string stateFName) const override;
	bool LoadDeviceState(StateCursor &data, std::string stateFName, uint32_t version) override;

	bool InstallDrives(void);

	// DOS structures addressed as segment x 16 + offset, through paging when it is on.
	unsigned int FetchLinearByte(uint32_t linear) const;
	unsigned int FetchLinearWord(uint32_t linear) const;
	uint32_t FetchLinearDword(uint32_t linear) const;
	void StoreLinearByte(uint32_t linear, unsigned int value);
	void StoreLinearWord(uint32_t linear, unsigned int value);
	void StoreLinearDword(uint32_t linear, uint32_t value);

	DosDpb ReadDpb(unsigned int segment, unsigned int offset) const;
	void WriteDpb(unsigned int segment, unsigned int offset, const DosDpb &dpb);
	void AppendDpb(unsigned int prevSegment, unsigned int prevOffset, unsigned int newSegment, unsigned int newOffset);

	int FindSharedDrive(unsigned int letter) const;
	GuestText ReadFileName1(void) const;
	GuestText ReadFileName2(void) const;
	void SetStackAX(unsigned int value) { SetStackWord(0, value); }
	void SetStackBX(unsigned int value) { SetStackWord(2, value); }

	bool RedirRemoveDirectory(void);
	bool RedirMakeDirectory(void);
	// Make or remove the folder named by FN1 (the two requests differ only in the host call).
	bool FolderRequest(bool make);
	bool RedirChangeDirectory(void);
	bool RedirGetDiskSpace(void);
	bool RedirSetAttributes(void);
	bool RedirGetAttributes(void);
	bool RedirRenameFile(void);
	bool RedirDeleteFile(void);
	bool RedirQualifyName(void);

	bool RedirCloseFile(void);
	bool RedirCommitFile(void);
	bool RedirReadFile(void);
	bool RedirWriteFile(void);
	bool RedirOpenFile(void);
	bool RedirCreateFile(void);
	bool RedirExtendedOpen(void);
	bool RedirCloseAllOfProcess(void);

	bool RedirFindFirst(void);
	bool RedirFindNext(void);

private:
	i486DXCommon &Cpu(void) const;
	bool IsDos4Layout(void) const;
	unsigned int CdsEntrySize(void) const { return IsDos4Layout() ? 88 : 81; }
	uint32_t ListOfListsLinear(void) const;
	// Linear address of an item of the swappable data area, by its DOS 3 and DOS 4 offsets.
	uint32_t SdaItem(unsigned int dos3Offset, unsigned int dos4Offset) const;
	uint32_t CdsEntryLinear(unsigned int letter) const;
	uint32_t DtaLinear(void) const;

	unsigned int FetchSegmentByte(const i486DXCommon::LoadedSegment &seg, unsigned int offset) const;
	GuestText ReadSegmentText(const i486DXCommon::LoadedSegment &seg, unsigned int offset, size_t cap) const;
	GuestText ReadLinearText(uint32_t linear, size_t cap) const;
	unsigned int StackOffset(unsigned int slot) const;
	unsigned int GetStackWord(unsigned int slot) const;
	void SetStackWord(unsigned int slot, unsigned int value);

	void Dispatch(void);
	// Answers a DOS error: the code in the AX slot and CF set.
	void Fail(unsigned int dosError);
	void SetCarry(bool set);

	// The shared drive a path text names, or -1 (the request is declined).
	int DriveOfPath(const std::string &text) const;
	// The shared drive of the SFT at ES:DI, or -1.
	int DriveOfSft(void) const;
	// The host file slot of the SFT at ES:DI, or -1 for a bad handle.
	int SlotOfSft(const HostFileSystem &drive) const;
	// The open file of the SFT at ES:DI: its drive, or null when the SFT is not on a shared drive (the
	// request is declined); `slot` is -1, and the call failed for a bad handle, when it is not open.
	HostFileSystem *OpenFileOfSft(int &slot);
	unsigned int FetchSft(unsigned int offset, unsigned int bytes) const;
	void StoreSft(unsigned int offset, unsigned int bytes, uint32_t value);
	void FillSft(unsigned int letter, int slotNumber, const std::string &path, HostFileSystem &drive);
	void WriteDirectoryEntry(uint32_t linear, const DirectoryEntry &entry);
	// Open, create or extended open: fills the SFT for slot, or answers failError for -1.
	bool FinishOpen(int slot, unsigned int failError, unsigned int letter, const std::string &path, HostFileSystem &drive);
	// The find loop of find first and find next: writes the first matching entry at DTA+15h.
	bool SearchOn(HostFileSystem &drive, int slot, DirectoryEntry entry, const std::string &templ, unsigned int attr,
	              uint32_t dta);
};
