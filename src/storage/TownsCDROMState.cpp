// The CD-ROM drive's state record.  A record is read whole and checked before anything of
// the drive changes, so a refused record leaves disc, queues and play as they were.
#include "foundation/util/FileUtil.h"
#include "foundation/util/PathUtil.h"
#include "storage/TownsCDROM.h"
#include "vm/FMTownsCommon.h"

// The fields must be written in the order in which LoadRecord takes them, and a change of layout
// needs a new StateVersion. The playing wave and the data-port sector are not in the record; they
// are read from the disc again.
void TownsCDROM::SaveDeviceState(std::vector<unsigned char> &data, std::string stateFName) const
{
	std::string stateDir, stateFile;
	SplitDirectoryAndFileName(stateDir, stateFile, stateFName);
	AppendString(data, disc.fName);
	// The path relative to the state file lets the image be found after both have been moved
	// together.
	AppendString(data, disc.fName.empty() ? std::string() : MakeRelativePath(disc.fName, stateDir));
	for (bool flag : {statusIRQ, dmaEndIRQ, softwareTransferMode, dmaTransferInProgress, ready, statusIRQEnabled,
	                  dmaEndIRQEnabled, commandWritten})
	{
		AppendBool(data, flag);
	}
	AppendUint16(data, command);
	AppendInt32(data, paramCount);
	for (uint8_t p : params)
	{
		AppendUint16(data, p);
	}
	AppendByteVector(data, statusQueue);
	AppendUint32(data, currentSector);
	AppendUint32(data, endSector);
	AppendUint32(data, headSector);
	for (bool flag : {dmaStartRequest, softwareTransferRequest, dataReadyReported, discChanged, commandPending})
	{
		AppendBool(data, flag);
	}
	AppendUint32(data, cddaState);
	AppendInt64(data, nextCDDAUpdateTime);
	const uint32_t start = (uint32_t)MsfToLba(playStart);
	AppendUint32(data, start);
	// The position is rounded down to a whole sector: 5000 bytes into the play is saved as 2
	// sectors and comes back as byte 4704.
	AppendUint32(data, start + playPosition / 2352);
	AppendUint32(data, (uint32_t)MsfToLba(playEnd));
	AppendBool(data, repeat);
	AppendUint32(data, readSectorTime);
	AppendUint32(data, softwareTransferPos);
	AppendBool(data, discPresent);
	AppendBool(data, doorLocked);
}

bool TownsCDROM::LoadDeviceState(StateCursor &data, std::string stateFName, uint32_t version)
{
	return LoadRecord(data, stateFName, version, nullptr);
}

TownsCDROM::LoadRollback TownsCDROM::TakeLoadRollback(void)
{
	LoadRollback rb;
	rb.disc = disc;
	rb.playingWave = std::move(playingWave);
	// A moved-from vector has no guaranteed content, and ReloadCDDAWave relies on empty() to see
	// that the wave must be read again.
	playingWave = std::vector<unsigned char>();
	rb.sectorBuffer = sectorBuffer;
	rb.playPosition = playPosition;
	rb.waveOffset = waveOffset;
	rb.playLength = playLength;
	return rb;
}

// The record is read in the current layout, so it must have been written by this SaveDeviceState.
// The contents of rb are moved out, so it serves once.
bool TownsCDROM::ApplyLoadRollback(StateCursor &record, const std::string &stateFName, LoadRollback &rb)
{
	return LoadRecord(record, stateFName, StateVersion(), &rb);
}

// Takes the whole record into locals, checks it, and only then changes the drive. With rb null the
// disc is opened by name and the wave left empty; otherwise disc, wave, exact position and sector
// buffer come from rb.
bool TownsCDROM::LoadRecord(StateCursor &data, const std::string &stateFName, uint32_t version, LoadRollback *rb)
{
	const std::string name = TakeString(data);
	const std::string relative = (1 <= version ? TakeString(data) : std::string());
	bool flags[8];
	for (bool &f : flags)
	{
		f = TakeBool(data);
	}
	// Byte values are stored in 16 bits, so they must be taken as 16 bits or each later field
	// would be read from the wrong place.
	const uint8_t cmd = (uint8_t)TakeUint16(data);
	const int32_t count = TakeInt32(data);
	uint8_t p[8];
	for (uint8_t &b : p)
	{
		b = (uint8_t)TakeUint16(data);
	}
	// A field is taken only from versions that hold it; older records get a default, as taking it
	// anyway would shift the rest.
	std::vector<unsigned char> queue = (6 <= version ? TakeByteVector(data) : std::vector<unsigned char>());
	const uint32_t current = TakeUint32(data), end = TakeUint32(data);
	const uint32_t head = (5 <= version ? TakeUint32(data) : 0);
	bool flags2[5];
	for (bool &f : flags2)
	{
		f = TakeBool(data);
	}
	uint32_t state = TakeUint32(data);
	const int64_t nextUpdate = TakeInt64(data);
	uint32_t start = 0, position = 0;
	bool rep = false;
	if (2 <= version)
	{
		start = TakeUint32(data);
		position = TakeUint32(data);
	}
	const uint32_t endLba = TakeUint32(data);
	if (2 <= version)
	{
		rep = TakeBool(data);
	}
	// Records before version 3 hold no speed, so the drive keeps its present one.
	uint32_t sectorTime = readSectorTime;
	if (3 <= version)
	{
		sectorTime = TakeUint32(data);
	}
	const uint32_t transferPos = (4 <= version ? TakeUint32(data) : 0);
	bool present = true, locked = false;
	if (7 <= version)
	{
		present = TakeBool(data);
		locked = TakeBool(data);
	}
	// Without a saved play start a play cannot be resumed, so it is dropped.
	if (version < 2)
	{
		state = CdDaStopped;
		start = 0;
		position = 0;
	}
	// The queue holds eight parameters: a count outside 0-8 would let the next write land
	// outside it.
	// The play position is kept in whole sectors from the range's start.
	const uint64_t playBytes = (uint64_t)(position - start) * 2352;
	// If position lies before start, the subtraction above has wrapped, but the record is refused
	// here before playBytes is used. For start 1000 and position 1010 it is 23520.
	if (!data.Ok() || count < 0 || 8 < count || position < start || UINT32_MAX < playBytes ||
	    (nullptr == rb && !CdPlayPointerFits(playBytes, LbaToMsf(start), LbaToMsf(endLba))))
	{
		return false;
	}

	// A read started before the load would hand over a wave of another range.
	WaitForCDDAReader();
	reportedProblems.clear();
	if (nullptr != rb)
	{
		// The reader thread works through a pointer to disc, so it had to be joined before disc is
		// replaced, here or by Open below.
		disc = std::move(rb->disc);
	}
	else
	{
		std::string stateDir, stateFile;
		SplitDirectoryAndFileName(stateDir, stateFile, stateFName);
		std::string dir, file;
		SplitDirectoryAndFileName(dir, file, name);
		// Tried in order: the saved path, the path relative to the state file, the bare file name
		// in each search directory, and last beside the state file.
		std::vector<std::string> candidates = {name};
		if (!relative.empty())
		{
			candidates.push_back(JoinPath(stateDir, relative));
		}
		for (const std::string &d : searchDirs)
		{
			candidates.push_back(JoinPath(d, file));
		}
		candidates.push_back(JoinPath(stateDir, file));
		for (const std::string &c : candidates)
		{
			// The first image that opens wins. If none does, the load is not refused and the rest
			// of the record still applies.
			if (!name.empty() && FileExists(c) && CdImageErrorNone == disc.Open(c))
			{
				break;
			}
		}
	}

	statusIRQ = flags[0];
	dmaEndIRQ = flags[1];
	softwareTransferMode = flags[2];
	dmaTransferInProgress = flags[3];
	ready = flags[4];
	statusIRQEnabled = flags[5];
	dmaEndIRQEnabled = flags[6];
	commandWritten = flags[7];
	command = cmd;
	paramCount = count;
	for (int i = 0; i < 8; ++i)
	{
		params[i] = p[i];
	}
	statusQueue = std::move(queue);
	currentSector = current;
	endSector = end;
	headSector = head;
	dmaStartRequest = flags2[0];
	softwareTransferRequest = flags2[1];
	dataReadyReported = flags2[2];
	discChanged = flags2[3];
	commandPending = flags2[4];
	cddaState = (CdDaState)state;
	nextCDDAUpdateTime = nextUpdate;
	playStart = LbaToMsf(start);
	playEnd = LbaToMsf(endLba);
	playPosition = (nullptr != rb ? rb->playPosition : (uint32_t)playBytes);
	repeat = rep;
	readSectorTime = sectorTime;
	softwareTransferPos = transferPos;
	// After a normal load the buffer is empty, so ReadDataPort reads the sector again and goes on
	// at softwareTransferPos.
	sectorBuffer = (nullptr != rb ? std::move(rb->sectorBuffer) : std::vector<unsigned char>());
	discPresent = present;
	doorLocked = locked;
	// An empty wave is the sign for ReloadCDDAWave to read it again. That has to happen before a
	// resumed play is mixed, since a playLength of 0 ends the play.
	playingWave = (nullptr != rb ? std::move(rb->playingWave) : std::vector<unsigned char>());
	waveOffset = (nullptr != rb ? rb->waveOffset : 0);
	playLength = (nullptr != rb ? rb->playLength : 0);
	// A play command that waited for its samples needs its read again.
	if (commandPending && CMD_CDDAPLAY == (command & 0x9F))
	{
		// This comes last because the reader takes its range from params and its data from disc,
		// both restored above.
		StartCDDAReader();
	}
	return true;
}
