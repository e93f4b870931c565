// The network drive's requests on open files (through DOS's SFT entries) and its directory searches.

#include "filesharing/TownsZbDrv.h"
#include "foundation/util/FrameConsole.h"
#include "foundation/util/TextFormat.h"
#include "vm/FMTownsCommon.h"

namespace
{
// SFT offsets count from ES:DI, STACK offsets go to GetStackWord, and SDB offsets count from the
// DTA's linear address. SFT_DATE follows SFT_TIME directly, so a dword read at SFT_TIME yields
// both, with the date in the high word.
enum
{
	SFT_HANDLE_COUNT = 0x00,
	SFT_OPEN_MODE = 0x02,
	SFT_ATTRIBUTE = 0x04,
	SFT_DEVICE_INFO = 0x05,
	SFT_MARKER = 0x07,
	SFT_SLOT = 0x0B,
	SFT_TIME = 0x0D,
	SFT_DATE = 0x0F,
	SFT_SIZE = 0x11,
	SFT_POSITION = 0x15,
	SFT_FCB_NAME = 0x20,
	SFT_OWNER = 0x31,
	STACK_OWNER = 8,
	STACK_PARAMETER = 10,
	// Search data block at the start of the DTA.
	SDB_DRIVE = 0x00,
	SDB_TEMPLATE = 0x01,
	SDB_ATTRIBUTE = 0x0C,
	SDB_ONE = 0x0D,
	SDB_SLOT = 0x0F,
	SDB_ZERO = 0x11,
	SDB_FOUND = 0x15,
	ATTR_VOLUME_LABEL = 0x08,
};
const char volumeLabel[] = "QUORLANDRIV";
} // namespace

// Reads from the SFT entry the guest passed in ES:DI, so it is only meaningful inside a request
// that has one. Any size other than 1 or 2 is read as a dword.
unsigned int TownsZbDrv::FetchSft(unsigned int offset, unsigned int bytes) const
{
	auto &cpu = Cpu();
	const auto &s = cpu.state;
	const unsigned int a = s.CS().addressSize;
	switch(bytes)
	{
	case 1: return cpu.FetchByte(a, s.ES(), s.DI() + offset, townsPtr->memMap) & 0xFF;
	case 2: return cpu.FetchWord(a, s.ES(), s.DI() + offset, townsPtr->memMap) & 0xFFFF;
	}
	return cpu.FetchDword(a, s.ES(), s.DI() + offset, townsPtr->memMap);
}

// Counterpart of FetchSft with the same ES:DI base; one- and two-byte stores drop the higher bits
// of the value, which lets callers pass plain ints.
void TownsZbDrv::StoreSft(unsigned int offset, unsigned int bytes, uint32_t value)
{
	auto &cpu = Cpu();
	const auto &s = cpu.state;
	const unsigned int a = s.CS().addressSize;
	switch(bytes)
	{
	case 1: cpu.StoreByte(townsPtr->memMap, a, s.ES(), s.DI() + offset, value & 0xFF); break;
	case 2: cpu.StoreWord(townsPtr->memMap, a, s.ES(), s.DI() + offset, value & 0xFFFF); break;
	default: cpu.StoreDword(townsPtr->memMap, a, s.ES(), s.DI() + offset, value); break;
	}
}

// Undoes the device word that FillSft writes: drive Q is stored as 0x8000 + 16 = 0x8010, and its
// low five bits give 16 and so 'Q' again. A negative result means that the file is not on a shared
// drive and the request is not this driver's.
int TownsZbDrv::DriveOfSft(void) const
{
	return FindSharedDrive((FetchSft(SFT_DEVICE_INFO, 2) & 0x1F) + 'A');
}

// The slot number comes from guest memory, so it is range-checked before it indexes fileSlots. A
// slot that has been closed since also gives -1.
int TownsZbDrv::SlotOfSft(const HostFileSystem &drive) const
{
	const unsigned int slot = FetchSft(SFT_SLOT, 2);
	return (slot < HostFileSystem::MAX_NUM_FILE_SLOTS && drive.fileSlots[slot].IsOpen()) ? (int)slot : -1;
}

// Has three outcomes. A null return means the file is not on a shared drive, and the caller must
// return false. A drive with a negative slot means the error is already set, and the caller
// returns true without doing more. Otherwise both the drive and the slot can be used.
HostFileSystem *TownsZbDrv::OpenFileOfSft(int &slot)
{
	slot = -1;
	const int d = DriveOfSft();
	if(d < 0)
	{
		return nullptr;
	}
	slot = SlotOfSft(drives[d]);
	if(slot < 0)
	{
		Fail(DOS_ERR_INVALID_HANDLE);
	}
	return &drives[d];
}

// Copies an open slot into the guest's SFT entry. Later requests find the file again through the
// device word and slot number written here, so those two must stay in step with DriveOfSft and
// SlotOfSft.
void TownsZbDrv::FillSft(unsigned int letter, int slotNumber, const std::string &path, HostFileSystem &drive)
{
	auto &slot = drive.fileSlots[slotNumber];
	StoreSft(SFT_HANDLE_COUNT, 2, 1);
	StoreSft(SFT_OPEN_MODE, 2, slot.mode);
	StoreSft(SFT_ATTRIBUTE, 1, slot.attributes);
	// The top bit marks the entry as a network file; the low bits hold the drive number, counted
	// from A as 0.
	StoreSft(SFT_DEVICE_INFO, 2, 0x8000 + (letter - 'A'));
	for(unsigned int i = 0; i < 4; ++i)
	{
		StoreSft(SFT_MARKER + i, 1, (unsigned char)marker[i]);
	}
	StoreSft(SFT_SLOT, 2, slotNumber);
	StoreSft(SFT_TIME, 2, PackDosTime(slot.dateTime));
	StoreSft(SFT_DATE, 2, PackDosDate(slot.dateTime));
	StoreSft(SFT_SIZE, 4, drive.GetFileSize(slotNumber));
	StoreSft(SFT_POSITION, 4, 0);
	// Clears the seven bytes between the dword position, which ends at 0x18, and the FCB name at
	// 0x20.
	for(unsigned int i = 0x19; i < 0x20; ++i)
	{
		StoreSft(i, 1, 0);
	}
	const std::string fcb = MakeFcbName(path);
	for(unsigned int i = 0; i < 11; ++i)
	{
		StoreSft(SFT_FCB_NAME + i, 1, (unsigned char)fcb[i]);
	}
	StoreSft(SFT_OWNER, 2, GetStackWord(STACK_OWNER));
}

// Common end of the three open requests. A negative slot becomes the caller's chosen error and the
// SFT is left untouched. The return value tells whether the file opened, not whether the request
// was taken, so RedirExtendedOpen can add its result word on success alone.
bool TownsZbDrv::FinishOpen(int slot, unsigned int failError, unsigned int letter, const std::string &path,
                            HostFileSystem &drive)
{
	if(slot < 0)
	{
		Fail(failError);
		return false;
	}
	FillSft(letter, slot, path, drive);
	SetCarry(false);
	return true;
}

// One SFT entry can serve several handles, so the host file closes only when the last goes. A
// count of 3 becomes 2 and the file stays open; a count of 1 or 0 closes it and stores 0, never
// wrapping below zero.
bool TownsZbDrv::RedirCloseFile(void)
{
	int slot;
	HostFileSystem *const shared = OpenFileOfSft(slot);
	if(nullptr == shared || slot < 0)
	{
		return nullptr != shared;
	}
	auto &drive = *shared;
	const unsigned int count = FetchSft(SFT_HANDLE_COUNT, 2);
	unsigned int newCount = 0;
	if(1 < count)
	{
		newCount = count - 1;
	}
	else
	{
		drive.CloseFile(slot);
	}
	if(log)
	{
		// Unpacks the DOS fields from one dword. A low word of 0x63C5, for example, prints as
		// 12:30:10, since the seconds field counts in steps of two.
		const uint32_t t = FetchSft(SFT_TIME, 4);
		ConsoleOut() << "Close " << drive.fileSlots[slot].displayName << " " << count << "-> " << newCount << std::endl;
		ConsoleOut() << "Date/Time " << (t >> 25) + 1980 << "/" << ((t >> 21) & 15) << "/" << ((t >> 16) & 31) << " "
		          << ((t >> 11) & 31) << ":" << ((t >> 5) & 63) << ":" << (t & 31) * 2 << std::endl;
	}
	StoreSft(SFT_HANDLE_COUNT, 2, newCount);
	SetCarry(false);
	return true;
}

// Needs only the drive to be shared; the slot is not consulted.
bool TownsZbDrv::RedirCommitFile(void)
{
	const int d = DriveOfSft();
	if(d < 0)
	{
		return false;
	}
	// Nothing is held back: every write goes to the host file at once, so what the guest
	// committed is there even if the host app stops next.
	SetCarry(false);
	return true;
}

// The guest's SFT holds the true file position, so the host file is moved there before each read.
// The answer is the number of bytes actually read: if 512 are asked for at position 100 and Read
// returns 50, stack word 4 gets 50 and the position becomes 150.
bool TownsZbDrv::RedirReadFile(void)
{
	int slot;
	HostFileSystem *const shared = OpenFileOfSft(slot);
	if(nullptr == shared || slot < 0)
	{
		return nullptr != shared;
	}
	auto &drive = *shared;
	const uint32_t position = FetchSft(SFT_POSITION, 4);
	drive.SeekFile(slot, position);
	const auto bytes = drive.fileSlots[slot].Read(Cpu().state.CX());
	const uint32_t dta = DtaLinear();
	for(size_t i = 0; i < bytes.size(); ++i)
	{
		StoreLinearByte(dta + (uint32_t)i, bytes[i]);
	}
	SetStackWord(4, (unsigned int)bytes.size());
	StoreSft(SFT_POSITION, 4, position + (uint32_t)bytes.size());
	SetCarry(false);
	return true;
}

// Does not use OpenFileOfSft, because a bad slot here answers with a different error code, invalid
// access. All results go back through stack word 4 and the SFT.
bool TownsZbDrv::RedirWriteFile(void)
{
	const int d = DriveOfSft();
	if(d < 0)
	{
		return false;
	}
	auto &drive = drives[d];
	const int slot = SlotOfSft(drive);
	const unsigned int count = Cpu().state.CX();
	if(log)
	{
		ConsoleOut() << "Write " << Hex16Text(count) << std::endl;
	}
	if(slot < 0)
	{
		Fail(DOS_ERR_INVALID_ACCESS);
		return true;
	}
	const uint32_t position = FetchSft(SFT_POSITION, 4);
	if(0 == count)
	{
		// Sets the end of the file to the position; the drive never extends a file this way.
		const uint32_t size = drive.GetFileSize(slot);
		if(log)
		{
			ConsoleOut() << "Current Position :" << position << "\nCurrent File Size:" << size << std::endl;
			if(size < position)
			{
				ConsoleOut() << "ZBDRV Warning: Fwrite with CX=0, but ZBDRV does not extend file." << std::endl;
			}
		}
		// Only a position below the size touches the host file. With size 1000, position 400 cuts
		// it to 400, while position 1000 or 2000 succeeds and changes nothing.
		if(position < size && !drive.ResizeFile(slot, position))
		{
			Fail(DOS_ERR_ACCESS_DENIED);
			return true;
		}
		SetStackWord(4, 0);
		SetCarry(false);
		return true;
	}
	// The count comes from the 16-bit CX, so this buffer stays below 64 KB.
	std::vector<unsigned char> data(count);
	const uint32_t dta = DtaLinear();
	for(unsigned int i = 0; i < count; ++i)
	{
		data[i] = (unsigned char)FetchLinearByte(dta + i);
	}
	drive.SeekFile(slot, position);
	const int32_t written = drive.fileSlots[slot].Write(data);
	if(written < 0)
	{
		// The host refused: the SFT keeps its position and size.
		Fail(DOS_ERR_ACCESS_DENIED);
		return true;
	}
	// Advances by what the host accepted, not by what the guest asked, so a short write leaves the
	// position right after the last stored byte.
	const uint32_t newPosition = position + (uint32_t)written;
	StoreSft(SFT_POSITION, 4, newPosition);
	// The size only grows here: 20 bytes written at position 990 of a 1000-byte file make it 1010,
	// while a write inside the file leaves it alone.
	if(FetchSft(SFT_SIZE, 4) < newPosition)
	{
		StoreSft(SFT_SIZE, 4, newPosition);
	}
	SetStackWord(4, (unsigned int)written);
	SetCarry(false);
	return true;
}

// The drive test comes before the path check, so that paths on other drives are passed on with
// false rather than refused with an error.
bool TownsZbDrv::RedirOpenFile(void)
{
	const auto fn1 = ReadFileName1();
	const int d = DriveOfPath(fn1.text);
	if(d < 0)
	{
		return false;
	}
	const auto &state = Cpu().state;
	const unsigned int mode = GetStackWord(STACK_PARAMETER);
	if(log)
	{
		ConsoleOut() << "Open " << Hex16Text(mode) << " " << fn1.text << std::endl;
	}
	const std::string path = StripDrivePrefix(fn1.text);
	if(!PassesGuestPathCheck(fn1))
	{
		Fail(DOS_ERR_ACCESS_DENIED);
		return true;
	}
	// The file system gets its own copy because it may rewrite the string; FinishOpen still needs
	// the guest's path for the FCB name.
	std::string hostPath = path;
	// Any mode whose low two bits are not zero opens for both reading and writing, so write-only
	// (1) becomes 2 as well.
	const int access = (0 != (mode & 3)) ? 2 : 0;
	// The slot is given the SFT's address as well, which RedirCloseAllOfProcess later uses to
	// reach the entry when ES:DI no longer points to it.
	const int slot =
	    drives[d].OpenFile((int)GetStackWord(STACK_OWNER), hostPath, access, state.ES().value, state.DI());
	FinishOpen(slot, DOS_ERR_FILE_NOT_FOUND, DriveLetterOfPath(fn1.text), path, drives[d]);
	return true;
}

// Same path as RedirOpenFile, but access is fixed at 2 whatever the parameter word says, and a
// failure reports access denied rather than file not found.
bool TownsZbDrv::RedirCreateFile(void)
{
	const auto fn1 = ReadFileName1();
	const int d = DriveOfPath(fn1.text);
	if(d < 0)
	{
		return false;
	}
	SetCarry(true);
	const auto &state = Cpu().state;
	if(log)
	{
		ConsoleOut() << "Create " << Hex16Text(GetStackWord(STACK_PARAMETER)) << " " << fn1.text << std::endl;
	}
	const std::string path = StripDrivePrefix(fn1.text);
	if(!PassesGuestPathCheck(fn1))
	{
		Fail(DOS_ERR_ACCESS_DENIED);
		return true;
	}
	std::string hostPath = path;
	const int slot = drives[d].CreateFile((int)GetStackWord(STACK_OWNER), hostPath, 2, state.ES().value, state.DI());
	FinishOpen(slot, DOS_ERR_ACCESS_DENIED, DriveLetterOfPath(fn1.text), path, drives[d]);
	return true;
}

// Opens, creates or replaces depending on whether the file exists. The action's high digit rules a
// missing file and its low digit an existing one. Action 0x12 creates a missing file (result 2)
// and replaces an existing one (result 3); action 0x01 opens an existing file (result 1) and fails
// with file not found otherwise.
bool TownsZbDrv::RedirExtendedOpen(void)
{
	const auto fn1 = ReadFileName1();
	const int d = DriveOfPath(fn1.text);
	if(d < 0 || !fn1.terminated)
	{
		return false;
	}
	SetCarry(true);
	auto &drive = drives[d];
	const auto &state = Cpu().state;
	const std::string path = StripDrivePrefix(fn1.text);
	const unsigned int mode = FetchLinearWord(SdaItem(0x05A3, 0x0601));
	const unsigned int action = FetchLinearWord(SdaItem(0x059F, 0x05FD));
	const unsigned int flagWord = GetStackWord(STACK_PARAMETER);
	const int access = (int)(mode & 7);
	if(log)
	{
		ConsoleOut() << "Extended Open " << fn1.text << " " << Hex16Text(mode) << " " << Hex16Text(action) << " "
		          << Hex16Text(flagWord) << std::endl;
	}
	const int owner = (int)GetStackWord(STACK_OWNER);
	const unsigned int sftSeg = state.ES().value, sftOfs = state.DI();
	std::string hostPath = path;
	const bool exists = !drive.GetFileInfo(hostPath).end;
	// GetFileInfo may have changed the string, so the open below starts again from the guest's
	// path.
	hostPath = path;
	int slot = -1;
	unsigned int result = 0;
	if(!exists)
	{
		// A missing file is never created for read-only access, even when the action asks for it.
		if(0 == access || 0 == (action & 0xF0))
		{
			Fail(DOS_ERR_FILE_NOT_FOUND);
			return true;
		}
		if(0x10 != (action & 0xF0))
		{
			Fail(DOS_ERR_INVALID_FUNCTION);
			return true;
		}
		slot = drive.OpenOrCreateFile(owner, hostPath, access, sftSeg, sftOfs);
		result = 2;
	}
	else
	{
		// A high byte of 1 in the flag word refuses a file that already exists, before the
		// action's low digit is looked at.
		if(0x0100 == (flagWord & 0xFF00) || 0 == (action & 0x0F))
		{
			Fail(DOS_ERR_ACCESS_DENIED);
			return true;
		}
		switch(action & 0x0F)
		{
		case 1:
			slot = drive.OpenFile(owner, hostPath, access, sftSeg, sftOfs);
			result = 1;
			break;
		case 2:
			slot = drive.CreateFile(owner, hostPath, access, sftSeg, sftOfs);
			result = 3;
			break;
		default:
			Fail(DOS_ERR_INVALID_FUNCTION);
			return true;
		}
	}
	// The result word is written only after a successful open; on failure Fail's answer stands
	// alone.
	if(FinishOpen(slot, DOS_ERR_ACCESS_DENIED, DriveLetterOfPath(fn1.text), path, drive))
	{
		SetStackWord(4, result);
	}
	return true;
}

// Frees what a process left open on all shared drives. The SFT entries must be cleared first,
// because their addresses are held in the slots that CloseAllOfProcess then closes.
bool TownsZbDrv::RedirCloseAllOfProcess(void)
{
	auto &cpu = Cpu();
	const int owner = (int)GetStackWord(STACK_OWNER);
	for(auto &drive : drives)
	{
		for(auto &slot : drive.fileSlots)
		{
			if(slot.IsOpen() && slot.owner == owner)
			{
				// These entries belong to earlier opens, not to the current ES:DI, so StoreSft
				// cannot reach them. The segment is loaded from the slot, and the word at the
				// entry's start, its handle count, becomes zero.
				i486DXCommon::LoadedSegment sft;
				cpu.LoadSegmentSelector(sft, slot.sftSegment, townsPtr->memMap);
				cpu.StoreWord(townsPtr->memMap, cpu.state.CS().addressSize, sft, slot.sftOffset, 0);
				if(log)
				{
					ConsoleOut() << "Close " << slot.displayName << std::endl;
				}
			}
		}
		drive.CloseAllOfProcess(owner);
	}
	return false; // DOS's own handler closes its side too
}

////////////////////////////////////////////////////////////

void TownsZbDrv::WriteDirectoryEntry(uint32_t linear, const DirectoryEntry &entry)
{
	std::string name = entry.guestName;
	// The two dot names are kept literally and padded to 11 characters instead of being split into
	// name and extension.
	if("." == name || ".." == name)
	{
		name.resize(11, ' ');
	}
	else
	{
		name = MakeFcbName(name);
	}
	for(unsigned int i = 0; i < 11; ++i)
	{
		StoreLinearByte(linear + i, (unsigned char)name[i]);
	}
	StoreLinearByte(linear + 0x0B, entry.attributes);
	StoreLinearByte(linear + 0x0C, 0);
	StoreLinearWord(linear + 0x16, PackDosTime(entry.dateTime));
	StoreLinearWord(linear + 0x18, PackDosDate(entry.dateTime));
	StoreLinearWord(linear + 0x1A, 0);
	StoreLinearDword(linear + 0x1C, (uint32_t)entry.size);
}

bool TownsZbDrv::SearchOn(HostFileSystem &drive, int slot, DirectoryEntry entry, const std::string &templ,
                          unsigned int attr, uint32_t dta)
{
	// Tests the entry it was given before fetching another, so callers must pass one already read.
	// It stops on the match without moving on, and the next request therefore begins with its own
	// FindNext.
	for(; !entry.end; drive.FindNext(entry, slot))
	{
		if(MatchFcbName(templ, MakeFcbName(entry.guestName)) && MatchSearchAttributes(attr, entry.attributes))
		{
			WriteDirectoryEntry(dta + SDB_FOUND, entry);
			return true;
		}
	}
	return false;
}

// Starts a search and leaves in the DTA everything RedirFindNext needs: drive, template,
// attributes and slot. The guest may switch DTAs between calls, so each search carries its own
// state.
bool TownsZbDrv::RedirFindFirst(void)
{
	const unsigned int attr = FetchLinearByte(SdaItem(0x0508, 0x056D));
	const auto fn1 = ReadFileName1();
	const uint32_t dta = DtaLinear();
	if(fn1.text.size() < 3)
	{
		return false;
	}
	const unsigned int letter = DriveLetterOfPath(fn1.text);
	const int d = (0 == letter) ? -1 : FindSharedDrive(letter);
	if(d < 0)
	{
		return false;
	}
	auto &drive = drives[d];
	// Bit 7 marks the search as a network one and the rest is the drive counted from A as 1. For
	// 'Q', 0x51 ^ 0xC0 gives 0x91, from which RedirFindNext gets 0x11 + 0x40 = 0x51 back.
	StoreLinearByte(dta + SDB_DRIVE, (letter & 0x7F) ^ 0xC0);
	const std::string templ = MakeFcbName(GuestFileNamePart(fn1.text));
	for(unsigned int i = 0; i < 11; ++i)
	{
		StoreLinearByte(dta + SDB_TEMPLATE + i, (unsigned char)templ[i]);
	}
	StoreLinearByte(dta + SDB_ATTRIBUTE, attr);
	StoreLinearWord(dta + SDB_ONE, 1);
	StoreLinearDword(dta + SDB_ZERO, 0);
	if(log)
	{
		ConsoleOut() << "Find First " << fn1.text << " ATTR " << Hex16Text(attr) << " DTA Addr " << Hex32Text(dta) << " "
		          << d << " " << GuestFileNamePart(fn1.text) << " " << templ << std::endl;
	}
	// A request with the label bit is answered with the fixed label alone; the host folder is not
	// read and no search slot is taken.
	if(0 != (attr & ATTR_VOLUME_LABEL))
	{
		for(unsigned int i = 0; i < 11; ++i)
		{
			StoreLinearByte(dta + SDB_FOUND + i, (unsigned char)volumeLabel[i]);
		}
		StoreLinearByte(dta + SDB_FOUND + 0x0B, ATTR_VOLUME_LABEL);
		for(unsigned int i = 0x16; i <= 0x1B; ++i)
		{
			StoreLinearByte(dta + SDB_FOUND + i, 0);
		}
		SetCarry(false);
		return true;
	}
	// Only the folder part is checked, since the last part is a template and may hold wildcards.
	// Copying fn1 keeps its other fields for the check.
	GuestText folder = fn1;
	folder.text = GuestDirectoryPart(fn1.text);
	if(!PassesGuestPathCheck(folder))
	{
		Fail(DOS_ERR_ACCESS_DENIED);
		return true;
	}
	DirectoryEntry entry;
	const int slot = drive.FindFirst(entry, (int)GetStackWord(STACK_OWNER), folder.text);
	// The slot number goes into the DTA only once something matched; an empty folder and one
	// without a match give the same error.
	if(0 <= slot && SearchOn(drive, slot, entry, templ, attr, dta))
	{
		StoreLinearWord(dta + SDB_SLOT, slot);
		SetCarry(false);
	}
	else
	{
		Fail(DOS_ERR_FILE_NOT_FOUND);
	}
	return true;
}

// Continues from the DTA alone and does not read the file name again. A drive byte without bit 7
// belongs to a search that RedirFindFirst did not start, so it is passed on.
bool TownsZbDrv::RedirFindNext(void)
{
	const uint32_t dta = DtaLinear();
	const unsigned int drive = FetchLinearByte(dta + SDB_DRIVE);
	if(0 == (drive & 0x80))
	{
		return false;
	}
	std::string templ;
	for(unsigned int i = 0; i < 11; ++i)
	{
		templ.push_back((char)FetchLinearByte(dta + SDB_TEMPLATE + i));
	}
	const unsigned int attr = FetchLinearByte(dta + SDB_ATTRIBUTE) & ~(unsigned int)ATTR_VOLUME_LABEL;
	const int d = FindSharedDrive((drive & 0x7F) + 0x40);
	if(d < 0)
	{
		return false;
	}
	const unsigned int slot = FetchLinearWord(dta + SDB_SLOT);
	// The slot number comes from guest memory and its search may have ended, so it is checked
	// before use.
	if(!drives[d].IsSearchActive(slot))
	{
		Fail(DOS_ERR_FILE_NOT_FOUND);
		return true;
	}
	DirectoryEntry entry;
	// Steps past the entry returned last time; without this the same match would be reported
	// again.
	drives[d].FindNext(entry, slot);
	if(SearchOn(drives[d], (int)slot, entry, templ, attr, dta))
	{
		SetCarry(false);
	}
	else
	{
		// Running out here is the normal end of a listing, so the code differs from the file not
		// found of a first search.
		Fail(DOS_ERR_NO_MORE_FILES);
	}
	return true;
}
