// The SCSI controller's background reader: one worker thread for the controller's whole life
// and a one-slot mailbox.  The read itself runs with the mutex held, so a post or a wait for
// idle that comes meanwhile waits for it and TryTakeResult answers "not yet".
#include <algorithm>
#include <new>

#include "foundation/util/FileUtil.h"
#include "storage/TownsSCSI.h"

namespace
{
// `length` bytes at `offset` of a disk image that was `sizeAtAttach` bytes when attached, zero
// past the file's end.  Empty, so the read ends in an error, when the file no longer holds what
// it held then (deleted, swapped for something else, cut shorter) or a read fails: zeros there
// would pass for good data.
std::vector<unsigned char> ReadDiskImageRange(const std::string &path, int64_t sizeAtAttach, int64_t offset, int64_t length)
{
	ReadOnlyFile file;
	if(FileReadResult::Ok != file.Open(path) || file.Size() < (uint64_t)sizeAtAttach || offset < 0 || length < 0)
	{
		return {};
	}
	std::vector<unsigned char> data;
	try
	{
		data.assign((size_t)length, 0);
	}
	catch(const std::bad_alloc &)
	{
		return {};
	}
	if((uint64_t)offset < file.Size())
	{
		const uint64_t inside = std::min<uint64_t>((uint64_t)length, file.Size() - (uint64_t)offset);
		if(!file.ReadAt((uint64_t)offset, data.data(), (size_t)inside))
		{
			data.clear();
		}
	}
	return data;
}
} // namespace

TownsSCSI::SectorReader::SectorReader()
{
	worker = std::thread(&SectorReader::ThreadMain, this);
}

TownsSCSI::SectorReader::~SectorReader()
{
	{
		std::lock_guard<std::mutex> lock(mutex);
		command = CMD_QUIT;
	}
	wakeUp.notify_all();
	if(worker.joinable())
	{
		worker.join();
	}
}

void TownsSCSI::SectorReader::PostFileRangeRead(const std::string &fName, int64_t sizeAtAttach, int64_t offset,
                                                int64_t length)
{
	{
		std::lock_guard<std::mutex> lock(mutex);
		command = CMD_READ_FILE_RANGE;
		ready = false;
		fileName = fName;
		fileSizeAtAttach = sizeAtAttach;
		offsetOrFirstSector = offset;
		lengthOrCount = length;
	}
	wakeUp.notify_all();
}

void TownsSCSI::SectorReader::PostCdSectorRead(const CdImage *image, int64_t firstSector, int64_t count)
{
	{
		std::lock_guard<std::mutex> lock(mutex);
		command = CMD_READ_CD_SECTORS;
		ready = false;
		cdImage = image;
		offsetOrFirstSector = firstSector;
		lengthOrCount = count;
	}
	wakeUp.notify_all();
}

const std::vector<unsigned char> *TownsSCSI::SectorReader::TryTakeResult(void)
{
	std::unique_lock<std::mutex> lock(mutex, std::try_to_lock);
	if(!lock.owns_lock() || !ready)
	{
		return nullptr;
	}
	return &result;
}

void TownsSCSI::SectorReader::WaitUntilIdle(void)
{
	std::unique_lock<std::mutex> lock(mutex);
	wakeUp.wait(lock, [this] { return CMD_IDLE == command; });
}

void TownsSCSI::SectorReader::ThreadMain(void)
{
	std::unique_lock<std::mutex> lock(mutex);
	for(;;)
	{
		wakeUp.wait(lock, [this] { return CMD_IDLE != command; });
		std::vector<unsigned char> read;
		if(CMD_READ_FILE_RANGE == command)
		{
			read = ReadDiskImageRange(fileName, fileSizeAtAttach, offsetOrFirstSector, lengthOrCount);
		}
		else if(CMD_READ_CD_SECTORS == command)
		{
			if(nullptr != cdImage)
			{
				read = cdImage->ReadMode1Sectors((uint32_t)offsetOrFirstSector, (int32_t)lengthOrCount);
			}
		}
		else if(CMD_QUIT == command)
		{
			command = CMD_IDLE;
			return;
		}
		// Any other value is never posted; it finishes as an empty read.
		result = std::move(read);
		command = CMD_IDLE;
		ready = true;
		wakeUp.notify_all();
	}
}
