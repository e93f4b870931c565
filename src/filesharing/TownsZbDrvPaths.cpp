// The network drive's requests on a path: folders, attributes, rename, delete, disk space and
// name qualification.

#include "filesharing/TownsZbDrv.h"
#include "foundation/util/FrameConsole.h"
#include "foundation/util/PathUtil.h"
#include "foundation/util/TextFormat.h"
#include "vm/FMTownsCommon.h"

namespace
{
// Both ends are included, so the folder text has 66 - 6 + 1 = 61 bytes, counting its closing
// zeros.
enum
{
	// Where change directory keeps the current folder in the CDS path field (00h-42h).
	CDS_CURRENT_DIRECTORY = 6,
	CDS_PATH_LAST = 66,
};
} // namespace

bool TownsZbDrv::RedirRemoveDirectory(void)
{
	return FolderRequest(false);
}

bool TownsZbDrv::RedirMakeDirectory(void)
{
	return FolderRequest(true);
}

// Shared body of making and removing a folder, which differ only in the host call and log text. A
// refused path never reaches the host and reports access denied; a host failure reports invalid
// access.
bool TownsZbDrv::FolderRequest(bool make)
{
	const auto fn1 = ReadFileName1();
	const int d = DriveOfPath(fn1.text);
	if(d < 0)
	{
		return false;
	}
	std::string path = StripDrivePrefix(fn1.text);
	if(log)
	{
		ConsoleOut() << (make ? "Make Directory " : "Remove Directory ") << fn1.text << " " << path << std::endl;
	}
	if(!PassesGuestPathCheck(fn1))
	{
		Fail(DOS_ERR_ACCESS_DENIED);
	}
	else if(make ? drives[d].MakeDirectory(path) : drives[d].RemoveDirectory(path))
	{
		SetCarry(false);
	}
	else
	{
		Fail(DOS_ERR_INVALID_ACCESS);
	}
	return true;
}

// Checks that the folder exists, then records it in the drive's CDS entry, which is guest memory.
// Every failure returns before the first store, so the old current folder survives.
bool TownsZbDrv::RedirChangeDirectory(void)
{
	const auto fn1 = ReadFileName1();
	const int d = DriveOfPath(fn1.text);
	if(d < 0)
	{
		return false;
	}
	const uint32_t cds = CdsEntryLinear(DriveLetterOfPath(fn1.text));
	const std::string path = StripDrivePrefix(fn1.text);
	if(!PassesGuestPathCheck(fn1))
	{
		Fail(DOS_ERR_ACCESS_DENIED);
		return true;
	}
	// IsDirectory gets a copy, because the text stored below must be the guest's spelling.
	std::string probe = path;
	// The root is accepted without asking the host or checking the length, and it is stored as an
	// empty text.
	const bool root = path.empty() || "/" == path || "\\" == path;
	if(!root && (MAX_CURRENT_DIRECTORY_BYTES < path.size() || !drives[d].IsDirectory(probe)))
	{
		Fail(DOS_ERR_PATH_NOT_FOUND);
		return true;
	}
	// Fills the whole field, so nothing of a longer earlier path remains. "GAMES" takes offsets 6
	// to 10, and 11 to 66 become zero.
	for(unsigned int i = CDS_CURRENT_DIRECTORY; i <= CDS_PATH_LAST; ++i)
	{
		const size_t k = i - CDS_CURRENT_DIRECTORY;
		StoreLinearByte(cds + i, (!root && k < path.size()) ? (unsigned char)path[k] : 0);
	}
	SetCarry(false);
	return true;
}

// Reports fixed figures instead of the host's: one sector per cluster, 512 bytes per sector and
// 65535 clusters, both in total and free. That comes to 33,553,920 bytes, and every field fits a
// 16-bit word.
bool TownsZbDrv::RedirGetDiskSpace(void)
{
	const auto &state = Cpu().state;
	const auto text = ReadSegmentText(state.ES(), state.DI(), MAX_CDS_TEXT_BYTES);
	if(!text.terminated || text.text.size() < 3 || DriveOfPath(text.text) < 0)
	{
		return false;
	}
	SetStackWord(0, 0x0001);
	SetStackWord(2, 0xFFFF);
	SetStackWord(4, 512);
	SetStackWord(6, 0xFFFF);
	SetCarry(false);
	return true;
}

// Answers success for a path on a shared drive and leaves the host file's attributes as they are.
bool TownsZbDrv::RedirSetAttributes(void)
{
	const auto fn1 = ReadFileName1();
	if(!fn1.terminated || DriveOfPath(fn1.text) < 0)
	{
		return false;
	}
	if(log)
	{
		ConsoleOut() << "Set Attributes " << Hex16Text(GetStackWord(10)) << " " << StripDrivePrefix(fn1.text) << std::endl;
	}
	SetCarry(false);
	return true;
}

// The size is split between stack word 2 (high half) and DI (low half): 0x00012345 gives 1 and
// 0x2345. Attributes go to word 0, the time to word 4 and the date to word 6.
bool TownsZbDrv::RedirGetAttributes(void)
{
	const auto fn1 = ReadFileName1();
	const int d = DriveOfPath(fn1.text);
	if(d < 0)
	{
		return false;
	}
	auto &state = Cpu().state;
	std::string path = StripDrivePrefix(fn1.text);
	// The root has no name to look up, so it is answered here as a plain folder (0x10) with zero
	// size, time and date.
	if(path.empty())
	{
		if(log)
		{
			ConsoleOut() << "Root directory" << std::endl;
		}
		SetStackWord(0, 0x10);
		SetStackWord(2, 0);
		SetStackWord(4, 0);
		SetStackWord(6, 0);
		state.SetDI(0);
		SetCarry(false);
		return true;
	}
	if(!PassesGuestPathCheck(fn1))
	{
		if(log)
		{
			ConsoleOut() << "DOS ERR " << DOS_ERR_ACCESS_DENIED << std::endl;
		}
		Fail(DOS_ERR_ACCESS_DENIED);
		return true;
	}
	if(log)
	{
		ConsoleOut() << "SubPath=" << path << std::endl;
	}
	const auto info = drives[d].GetFileInfo(path);
	if(info.end)
	{
		if(log)
		{
			ConsoleOut() << "File Not Found." << std::endl;
		}
		Fail(DOS_ERR_FILE_NOT_FOUND);
		return true;
	}
	const uint32_t size = (uint32_t)info.size;
	SetStackWord(0, info.attributes);
	SetStackWord(2, size >> 16);
	state.SetDI(size & 0xFFFF);
	SetStackWord(4, PackDosTime(info.dateTime));
	SetStackWord(6, PackDosDate(info.dateTime));
	SetCarry(false);
	return true;
}

bool TownsZbDrv::RedirRenameFile(void)
{
	const auto fn1 = ReadFileName1(), fn2 = ReadFileName2();
	const int d = DriveOfPath(fn1.text);
	// Without a check on these texts, one that runs past its buffer is not taken at all.
	if(d < 0 || !fn1.terminated || !fn2.terminated)
	{
		return false;
	}
	SetCarry(true);
	if(log)
	{
		ConsoleOut() << "Rename " << fn1.text << " to " << fn2.text << std::endl;
	}
	// A rename works inside one HostFileSystem and cannot move a file between drives, so the
	// letters must agree.
	if(DriveLetterOfPath(fn1.text) != DriveLetterOfPath(fn2.text))
	{
		Fail(DOS_ERR_ACCESS_DENIED);
		return true;
	}
	std::string from = StripDrivePrefix(fn1.text), to = StripDrivePrefix(fn2.text);
	if(drives[d].RenameFile(from, to))
	{
		SetCarry(false);
	}
	else
	{
		Fail(DOS_ERR_ACCESS_DENIED);
	}
	return true;
}

// A plain name removes one file, while a wildcard removes each matching file in one folder. The
// two ways report a host refusal differently: invalid access for the first, access denied for the
// second.
bool TownsZbDrv::RedirDeleteFile(void)
{
	const auto fn1 = ReadFileName1();
	const int d = DriveOfPath(fn1.text);
	if(d < 0)
	{
		return false;
	}
	if(!PassesGuestPathCheck(fn1))
	{
		Fail(DOS_ERR_ACCESS_DENIED);
		return true;
	}
	auto &drive = drives[d];
	// Sets the answer in advance for a plain name that exists but cannot be removed; each other
	// outcome below replaces it.
	Fail(DOS_ERR_INVALID_ACCESS);
	const std::string path = StripDrivePrefix(fn1.text);
	if(std::string::npos == path.find_first_of("*?"))
	{
		// Two copies, because each call may rewrite the string it is given.
		std::string probe = path, target = path;
		if(!drive.FileExists(probe))
		{
			Fail(DOS_ERR_FILE_NOT_FOUND);
		}
		else if(drive.RemoveFile(target))
		{
			SetCarry(false);
		}
		return true;
	}

	const std::string templ = MakeFcbName(GuestFileNamePart(path));
	const std::string folder = GuestDirectoryPart(path);
	if(log)
	{
		ConsoleOut() << "Delete " << path << " " << templ << std::endl;
	}
	// Names are gathered first and removed afterwards, so the folder does not change while it is
	// being read. The inner block ends the cursor's life before the first removal.
	std::vector<std::string> names;
	{
		DirectoryCursor cursor;
		for(auto e = drive.OpenDirectory(folder, cursor); !e.end; e = drive.ReadNextEntry(cursor))
		{
			// As DOS's delete does: plain files only, never ".", ".." or a folder.
			if(0 == (e.attributes & 0x10) && MatchFcbName(templ, MakeFcbName(e.guestName)))
			{
				names.push_back(e.guestName);
			}
		}
	}
	// Cleared once before the loop and not after each removal, so one failure remains the final
	// answer while the remaining files are still tried.
	SetCarry(false);
	for(auto &name : names)
	{
		std::string joined = folder.empty() ? name : JoinPath(folder, name);
		if(log)
		{
			ConsoleOut() << joined << std::endl;
		}
		if(!drive.RemoveFile(joined))
		{
			Fail(DOS_ERR_ACCESS_DENIED);
		}
	}
	return true;
}

// For a shared drive the request is taken and answered with carry set, and no qualified name is
// written. Other names, and those without an end, are passed on with false.
bool TownsZbDrv::RedirQualifyName(void)
{
	const auto &state = Cpu().state;
	const auto name = ReadSegmentText(state.DS(), state.SI(), MAX_FILE_NAME_BYTES);
	if(log)
	{
		ConsoleOut() << "Qualify " << name.text << std::endl;
	}
	if(!name.terminated || DriveOfPath(name.text) < 0)
	{
		return false;
	}
	SetCarry(true);
	return true;
}
