// The SCSI controller's background reader: one worker thread for the controller's whole life
// and a one-slot mailbox.  The read itself runs with the mutex held, so a post or a wait for
// idle that comes meanwhile waits for it and TryTakeResult answers "not yet".
#include "storage/TownsSCSI.h"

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

void TownsSCSI::SectorReader::PostFileRangeRead(const HeldImageFile *file, const std::string &fName, int64_t sizeAtAttach,
                                                int64_t offset, int64_t length)
{
	{
		std::lock_guard<std::mutex> lock(mutex);
		command = CMD_READ_FILE_RANGE;
		ready = false;
		heldFile = file;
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
		std::string why;
		if(CMD_READ_FILE_RANGE == command)
		{
			// Empty, so the read ends in an error, when the attached file no longer holds what it
			// held at attach (cut shorter) or a read fails: zeros there would pass for good data.
			if(nullptr == heldFile)
			{
				why = fileName + ": not held";
			}
			else if(0 <= offsetOrFirstSector && 0 <= lengthOrCount && 0 <= fileSizeAtAttach &&
			        !heldFile->ReadRange((uint64_t)offsetOrFirstSector, (uint64_t)lengthOrCount,
			                             (uint64_t)fileSizeAtAttach, read, why))
			{
				why = fileName + ": " + why;
			}
		}
		else if(CMD_READ_CD_SECTORS == command)
		{
			if(nullptr != cdImage)
			{
				const uint32_t first = (uint32_t)offsetOrFirstSector;
				read = cdImage->ReadMode1Sectors(first, (int32_t)lengthOrCount);
				// A range inside the data track that gives nothing: its file is at fault.
				const uint64_t last = (uint64_t)first + (uint64_t)lengthOrCount - 1;
				if(read.empty() && 0 < lengthOrCount && last <= UINT32_MAX && cdImage->FirstTrackHoldsSector((uint32_t)last))
				{
					why = cdImage->ReadFailure();
				}
			}
		}
		else if(CMD_QUIT == command)
		{
			command = CMD_IDLE;
			return;
		}
		// Any other value is never posted; it finishes as an empty read.
		result = std::move(read);
		failure = std::move(why);
		command = CMD_IDLE;
		ready = true;
		wakeUp.notify_all();
	}
}
