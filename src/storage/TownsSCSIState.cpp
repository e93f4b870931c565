// The SCSI controller's state record.  A record is read whole and checked before anything of the
// controller changes, so a refused record leaves targets, bus and command as they were.
#include <algorithm>
#include <cstdint>
#include <iterator>

#include "foundation/util/FileUtil.h"
#include "foundation/util/PathUtil.h"
#include "storage/TownsSCSI.h"

namespace
{
uint32_t PackedMsf(CdMsf m)
{
	return (uint32_t)MsfToLba(m);
}

CdMsf UnpackMsf(uint32_t p)
{
	CdMsf m;
	m.min = (int16_t)(p / 4500);
	m.sec = (int16_t)((p / 75) % 60);
	m.frm = (int16_t)(p % 75);
	return m;
}

bool KnownPhase(uint32_t phase)
{
	switch(phase)
	{
	case TownsSCSI::PHASE_BUS_FREE:
	case TownsSCSI::PHASE_SELECTION:
	case TownsSCSI::PHASE_MESSAGE_IN:
	case TownsSCSI::PHASE_COMMAND:
	case TownsSCSI::PHASE_DATA_IN:
	case TownsSCSI::PHASE_DATA_OUT:
	case TownsSCSI::PHASE_STATUS:
	case TownsSCSI::PHASE_FAILED_SELECTION_STATUS:
		return true;
	default:
		return false;
	}
}

// The bytes a data phase of this command moves at most (no limit for the other commands).
uint64_t DataLength(const uint8_t *c, int32_t kind)
{
	const uint64_t block = (TownsSCSI::TARGET_CDROM == kind ? TownsSCSI::CDROM_BLOCK : TownsSCSI::HARDDISK_BLOCK);
	switch(c[0])
	{
	case TownsSCSI::CMD_INQUIRY: return 36;
	case TownsSCSI::CMD_READ_CAPACITY: return 8;
	case TownsSCSI::CMD_READ6:
	case TownsSCSI::CMD_WRITE6: return (0 == c[4] ? 256 : c[4]) * block;
	case TownsSCSI::CMD_READ10:
	case TownsSCSI::CMD_WRITE10: return (((uint64_t)c[7] << 8) | c[8]) * block;
	default: return UINT64_MAX;
	}
}

struct StoredTarget
{
	int32_t kind = 0;
	std::string name, relative;
	uint8_t flags[2] = {1, 0};
	uint32_t cddaState = 0, start = 0, end = 0, playPointer = 0;
};
} // namespace

void TownsSCSI::SaveDeviceState(std::vector<unsigned char> &data, std::string stateFName) const
{
	std::string stateDir, stateFile;
	SplitDirectoryAndFileName(stateDir, stateFile, stateFName);
	for(const auto &t : state.targets)
	{
		AppendUint32(data, (uint32_t)t.kind);
		AppendString(data, t.imageFName);
		AppendString(data, t.imageFName.empty() ? std::string() : MakeRelativePath(t.imageFName, stateDir));
		AppendInt64(data, t.imageSize);
		if(TARGET_CDROM == t.kind)
		{
			data.push_back(t.cddaFlags[0]);
			data.push_back(t.cddaFlags[1]);
			AppendUint32(data, (uint32_t)t.cddaState);
			AppendUint32(data, PackedMsf(t.cddaStart));
			AppendUint32(data, PackedMsf(t.cddaEnd));
			AppendUint32(data, (uint32_t)t.cddaPlayPointer);
		}
	}
	AppendBool(data, state.anyTarget);
	AppendUint32(data, state.nCommandFilled);
	for(uint8_t b : state.commandBuffer)
	{
		AppendUint16(data, b);
	}
	AppendUint32(data, state.bytesTransferred);
	for(bool flag : {state.REQ, state.IO, state.MSG, state.CD, state.BSY, state.INT, state.PERR, state.DMAE, state.SEL,
	                 state.ATN, state.IMSK, state.WEN})
	{
		AppendBool(data, flag);
	}
	AppendUint32(data, state.selId);
	AppendUint32(data, state.phase);
	AppendUint32(data, state.lastDataByte);
	AppendUint16(data, state.status);
	AppendUint16(data, state.message);
	AppendUint32(data, state.senseKey);
}

bool TownsSCSI::LoadDeviceState(StateCursor &data, std::string stateFName, uint32_t version)
{
	StoredTarget stored[MAX_NUM_TARGETS];
	for(auto &s : stored)
	{
		s.kind = (int32_t)TakeUint32(data);
		s.name = TakeString(data);
		s.relative = (1 <= version ? TakeString(data) : std::string());
		TakeInt64(data); // the size is taken from the file the session attached
		if(TARGET_CDROM == s.kind)
		{
			if(2 <= version)
			{
				uint8_t f[2];
				TakeBytes(data, 2, f);
				s.flags[0] = f[0];
				s.flags[1] = f[1];
			}
			if(3 <= version)
			{
				s.cddaState = TakeUint32(data);
				s.start = TakeUint32(data);
				s.end = TakeUint32(data);
				s.playPointer = TakeUint32(data);
			}
		}
	}
	State loaded;
	loaded.anyTarget = TakeBool(data);
	loaded.nCommandFilled = TakeUint32(data);
	for(auto &b : loaded.commandBuffer)
	{
		b = (uint8_t)TakeUint16(data);
	}
	loaded.bytesTransferred = TakeUint32(data);
	for(bool *flag : {&loaded.REQ, &loaded.IO, &loaded.MSG, &loaded.CD, &loaded.BSY, &loaded.INT, &loaded.PERR,
	                  &loaded.DMAE, &loaded.SEL, &loaded.ATN, &loaded.IMSK, &loaded.WEN})
	{
		*flag = TakeBool(data);
	}
	loaded.selId = TakeUint32(data);
	loaded.phase = TakeUint32(data);
	loaded.lastDataByte = TakeUint32(data);
	loaded.status = (uint8_t)TakeUint16(data);
	loaded.message = (uint8_t)TakeUint16(data);
	loaded.senseKey = TakeUint32(data);
	if(!data.Ok())
	{
		return false;
	}
	// Values that index the targets, the command buffer or the data of a data phase.
	if(MAX_NUM_TARGETS <= loaded.selId || COMMAND_BUFFER_SIZE <= loaded.nCommandFilled || !KnownPhase(loaded.phase))
	{
		return false;
	}
	for(const auto &s : stored)
	{
		if(s.kind < TARGET_NONE || TARGET_CDROM < s.kind || CdDaEnded < s.cddaState ||
		   (TARGET_CDROM == s.kind && !CdPlayPointerFits(s.playPointer, UnpackMsf(s.start), UnpackMsf(s.end))))
		{
			return false;
		}
	}
	// A hard disk is the image the session attached, whatever the record says: a record of a
	// disk that is not attached now would leave a target without a file, and a record without
	// one would hide the attached disk from the guest.  CD-ROM targets come from the record.
	int32_t kinds[MAX_NUM_TARGETS];
	bool present = loaded.anyTarget;
	for(int id = 0; id < MAX_NUM_TARGETS; ++id)
	{
		if(TARGET_HARDDISK == state.targets[id].kind)
		{
			kinds[id] = TARGET_HARDDISK;
		}
		else
		{
			kinds[id] = (TARGET_CDROM == stored[id].kind ? TARGET_CDROM : TARGET_NONE);
		}
		present = present || TARGET_NONE != kinds[id];
	}
	if((PHASE_DATA_IN == loaded.phase || PHASE_DATA_OUT == loaded.phase) &&
	   DataLength(loaded.commandBuffer, kinds[loaded.selId]) < loaded.bytesTransferred)
	{
		return false;
	}

	// Re-opening CD images: the reader may be reading the image being replaced.
	sectorReader.WaitUntilIdle();
	std::string stateDir, stateFile;
	SplitDirectoryAndFileName(stateDir, stateFile, stateFName);
	for(int id = 0; id < MAX_NUM_TARGETS; ++id)
	{
		auto &t = state.targets[id];
		const auto &s = stored[id];
		t.kind = kinds[id];
		if(TARGET_NONE == t.kind)
		{
			t.imageFName.clear();
			t.imageSize = 0;
			t.readOnly = false;
			t.mountedReadOnly = false;
			t.cdImage = CdImage();
		}
		if(TARGET_CDROM == t.kind)
		{
			std::vector<std::string> candidates = {s.name};
			if(!s.relative.empty())
			{
				candidates.push_back(JoinPath(stateDir, s.relative));
			}
			std::string dir, file;
			SplitDirectoryAndFileName(dir, file, s.name);
			if(!file.empty())
			{
				candidates.push_back(JoinPath(stateDir, file));
			}
			// With no candidate opening the target stays a CD-ROM without a disc: its reads fail.
			t.cdImage = CdImage();
			t.imageFName = s.name;
			t.reportedProblems.clear();
			for(const auto &c : candidates)
			{
				CdImage image;
				if(!c.empty() && FileExists(c) && CdImageErrorNone == image.Open(c))
				{
					t.cdImage = std::move(image);
					t.imageFName = c;
					break;
				}
			}
			t.cddaFlags[0] = s.flags[0];
			t.cddaFlags[1] = s.flags[1];
			t.cddaState = (CdDaState)s.cddaState;
			t.cddaStart = UnpackMsf(s.start);
			t.cddaEnd = UnpackMsf(s.end);
			t.cddaPlayPointer = s.playPointer;
		}
		else
		{
			t.cddaFlags[0] = 1;
			t.cddaFlags[1] = 0;
			t.cddaState = CdDaStopped;
			t.cddaStart = CdMsf();
			t.cddaEnd = CdMsf();
			t.cddaPlayPointer = 0;
		}
		t.cddaWave.clear();
		t.cddaLength = 0;
	}
	state.anyTarget = present;
	state.nCommandFilled = loaded.nCommandFilled;
	std::copy(std::begin(loaded.commandBuffer), std::end(loaded.commandBuffer), std::begin(state.commandBuffer));
	state.bytesTransferred = loaded.bytesTransferred;
	state.REQ = loaded.REQ;
	state.IO = loaded.IO;
	state.MSG = loaded.MSG;
	state.CD = loaded.CD;
	state.BSY = loaded.BSY;
	state.INT = loaded.INT;
	state.PERR = loaded.PERR;
	state.DMAE = loaded.DMAE;
	state.SEL = loaded.SEL;
	state.ATN = loaded.ATN;
	state.IMSK = loaded.IMSK;
	state.WEN = loaded.WEN;
	state.selId = loaded.selId;
	state.phase = loaded.phase;
	state.lastDataByte = loaded.lastDataByte;
	state.status = loaded.status;
	state.message = loaded.message;
	state.senseKey = loaded.senseKey;

	// A READ caught in its data phase reads its whole range again; its DATA IN steps go on from
	// the bytes already transferred.  Without this the steps would wait for a read never posted.
	const uint8_t opcode = state.commandBuffer[0];
	auto &t = state.targets[state.selId];
	if(PHASE_DATA_IN == state.phase && (CMD_READ6 == opcode || CMD_READ10 == opcode))
	{
		uint64_t lba, count;
		BlockRange(lba, count);
		if(TARGET_HARDDISK == t.kind)
		{
			sectorReader.PostFileRangeRead(t.held.get(), t.imageFName, t.imageSize, (int64_t)(lba * HARDDISK_BLOCK),
			                               (int64_t)(count * HARDDISK_BLOCK));
		}
		else if(TARGET_CDROM == t.kind)
		{
			sectorReader.PostCdSectorRead(&t.cdImage, (int64_t)lba, (int64_t)count);
		}
	}
	return true;
}
