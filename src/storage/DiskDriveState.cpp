// The state record of the floppy controller: image slots, drives and controller registers.
#include <cstdio>

#include "foundation/util/FrameConsole.h"
#include "foundation/util/PathUtil.h"
#include "storage/DiskDrive.h"

namespace
{
std::string StateFolder(const std::string &stateFName)
{
	std::string dir, file;
	SplitDirectoryAndFileName(dir, file, stateFName);
	return dir;
}

std::string FilePart(const std::string &path)
{
	std::string dir, file;
	SplitDirectoryAndFileName(dir, file, path);
	return file;
}

// Why a file the machine does not hold as mounted writable is restored write-protected.
std::string NotHostMountedReason(const std::string &path, ForgottenFiles::Answer forgotten)
{
	using Answer = ForgottenFiles::Answer;
	if(Answer::NotMounted == forgotten)
	{
		return path + " was not mounted writable in this session";
	}
	const bool sure = (Answer::Forgotten == forgotten || Answer::ForgottenAtStop == forgotten);
	const bool atStop = (Answer::ForgottenAtStop == forgotten || Answer::UnknownAtStop == forgotten);
	const std::string when =
	    atStop ? std::string(" mounted writable before the machine was stopped")
	           : " mounted writable too long ago to be remembered (the machine remembers the last " +
	                 std::to_string(DiskDrive::REMEMBERED_FILES) + " floppy files mounted writable)";
	return path + (sure ? " was" : " may have been") + when +
	       ": lift write protection or mount it again to make it writable";
}
} // namespace

void DiskDrive::SaveDeviceState(std::vector<unsigned char> &data, std::string stateFName) const
{
	AppendUint32(data, NUM_SLOTS);
	for(auto &slot : imgFile)
	{
		AppendUint32(data, slot.kind);
		const bool named = slot.Usable() && 0 < slot.img.DiskCount();
		AppendString(data, named ? slot.fName : std::string());
		AppendString(data, named ? MakeRelativePath(slot.fName, StateFolder(stateFName)) : std::string());
		std::vector<unsigned char> bytes;
		if(named)
		{
			bytes = slot.ImageBytes();
			if(STATE_IMAGE_LIMIT < bytes.size())
			{
				bytes.clear();
			}
		}
		AppendByteVector(data, bytes);
	}
	for(auto &d : state.drive)
	{
		for(int32_t v : {d.trackPos, d.trackReg, d.sectorReg, d.dataReg, d.lastSeekDir, d.imgFileNum, d.diskIndex,
		                 d.mediaType})
		{
			AppendInt32(data, v);
		}
		AppendBool(data, d.motor);
		AppendBool(data, d.diskChange);
		AppendInt32(data, d.pretendDriveNotReadyCount);
	}
	for(bool b : {state.driveSwitch, state.busy, state.MODESEL, state.HISPD, state.INUSE})
	{
		AppendBool(data, b);
	}
	AppendUint32(data, state.side);
	for(bool b : {state.CLKSEL, state.DDEN, state.IRQMSK})
	{
		AppendBool(data, b);
	}
	AppendUint32(data, state.driveSelectBit);
	AppendUint32(data, state.lastCmd);
	AppendUint32(data, state.lastStatus);
	for(bool b : {state.recordType, state.recordNotFound, state.CRCError, state.lostData, state.writeFault})
	{
		AppendBool(data, b);
	}
	AppendUint32(data, state.rotationIndex);
	AppendInt64(data, state.timeStamp);
	AppendUint32(data, state.readPtr);
	AppendUint32(data, state.writePtr);
	AppendByteVector(data, state.data);
	AppendBool(data, state.DRQ);
	AppendBool(data, state.transferFlag2);
	AppendBool(data, state.transferFlag3);
	AppendUint64(data, state.transferValue1);
	AppendBool(data, state.transferFlag4);
	AppendUint32(data, state.transferWord1);
	AppendUint32(data, state.transferWord2);
	AppendUint64(data, state.transferValue2);
}

void DiskDrive::RestoreHold(int slotIdx, const std::string &path, std::shared_ptr<HeldImageFile> reader,
                            const std::shared_ptr<HeldImageFile> before[], const Drive drives[])
{
	auto &slot = imgFile[slotIdx];
	// Only the very file the host mounted writable in this session may be written back, and only
	// from one slot: a second writable copy would undo the first one's writes.
	if(!HostMounted(*reader))
	{
		const std::string reason = NotHostMountedReason(path, Forgotten(*reader));
		HoldForWriteBack(slot, path, std::move(reader), reason);
		return;
	}
	const std::string holder = HolderInMachine(*reader, slotIdx, drives);
	if(!holder.empty())
	{
		HoldForWriteBack(slot, path, std::move(reader), path + " is held writable by " + holder);
		return;
	}
	for(int j = 0; j < NUM_SLOTS; ++j)
	{
		// A file some slot held writable before the load: its hold (and lock) passes on, and the
		// file as read now is the reference of its write-backs.
		if(nullptr != before[j] && before[j]->Writable() && before[j]->TakeReference(*reader))
		{
			HoldForWriteBack(slot, path, before[j], std::string());
			return;
		}
	}
	std::string reason;
	if(!reader->HoldForWriting(path, reason))
	{
		HoldForWriteBack(slot, path, std::move(reader), reason);
		return;
	}
	HoldForWriteBack(slot, path, std::move(reader), std::string());
}

bool DiskDrive::LoadDeviceState(StateCursor &data, std::string stateFName, uint32_t version)
{
	struct StoredSlot
	{
		uint32_t kind;
		std::string name, relName;
		std::vector<unsigned char> bytes;
	};
	// Everything is read and checked before anything changes.
	TakeUint32(data);
	StoredSlot stored[NUM_SLOTS];
	for(auto &s : stored)
	{
		s.kind = TakeUint32(data);
		s.name = TakeString(data);
		s.relName = (1 <= version ? TakeString(data) : std::string());
		s.bytes = TakeByteVector(data);
	}
	State st = state;
	for(auto &d : st.drive)
	{
		d.trackPos = TakeInt32(data);
		d.trackReg = TakeInt32(data);
		d.sectorReg = TakeInt32(data);
		d.dataReg = TakeInt32(data);
		d.lastSeekDir = TakeInt32(data);
		d.imgFileNum = TakeInt32(data);
		d.diskIndex = TakeInt32(data);
		d.mediaType = TakeInt32(data);
		d.motor = TakeBool(data);
		d.diskChange = TakeBool(data);
		d.pretendDriveNotReadyCount = TakeInt32(data);
		d.diskChangeReadyTime = 0;
	}
	for(bool *b : {&st.driveSwitch, &st.busy, &st.MODESEL, &st.HISPD, &st.INUSE})
	{
		*b = TakeBool(data);
	}
	st.side = TakeUint32(data);
	for(bool *b : {&st.CLKSEL, &st.DDEN, &st.IRQMSK})
	{
		*b = TakeBool(data);
	}
	st.driveSelectBit = TakeUint32(data);
	st.lastCmd = TakeUint32(data);
	st.lastStatus = TakeUint32(data);
	for(bool *b : {&st.recordType, &st.recordNotFound, &st.CRCError, &st.lostData, &st.writeFault})
	{
		*b = TakeBool(data);
	}
	st.rotationIndex = TakeUint32(data);
	st.timeStamp = TakeInt64(data);
	if(2 <= version)
	{
		st.readPtr = TakeUint32(data);
		st.writePtr = TakeUint32(data);
		st.data = TakeByteVector(data);
		st.DRQ = TakeBool(data);
		st.transferFlag2 = TakeBool(data);
	}
	if(3 <= version)
	{
		st.transferFlag3 = TakeBool(data);
	}
	if(4 <= version)
	{
		st.transferValue1 = TakeUint64(data);
	}
	if(6 <= version)
	{
		st.transferFlag4 = TakeBool(data);
		st.transferWord1 = TakeUint32(data);
		st.transferWord2 = TakeUint32(data);
		st.transferValue2 = TakeUint64(data);
	}
	if(!data.Ok())
	{
		return false;
	}
	// Values the drives never hold: a slot index outside the four slots, a head off the disk.
	for(auto &d : st.drive)
	{
		if(d.imgFileNum < -1 || NUM_SLOTS <= d.imgFileNum || d.trackPos < 0 || MAX_HEAD_POSITION < d.trackPos ||
		   (1 != d.lastSeekDir && -1 != d.lastSeekDir))
		{
			return false;
		}
	}

	const std::string folder = StateFolder(stateFName);
	/* Every slot takes the state's disk or is emptied.  The files the slots hold now are let go
	   when the load is done, unless a slot takes the same file again: then its hold (and its
	   lock) passes on without a gap. */
	std::shared_ptr<HeldImageFile> before[NUM_SLOTS];
	for(int i = 0; i < NUM_SLOTS; ++i)
	{
		before[i] = imgFile[i].held;
		imgFile[i] = ImageSlot();
		AttachSlot(imgFile[i]);
	}
	for(int i = 0; i < NUM_SLOTS; ++i)
	{
		auto &s = stored[i];
		auto &slot = imgFile[i];
		if(s.name.empty())
		{
			continue;
		}
		std::vector<std::string> candidates = {s.name};
		if(!s.relName.empty())
		{
			candidates.push_back(JoinPath(folder, s.relName));
		}
		for(auto &dir : searchPaths)
		{
			candidates.push_back(JoinPath(dir, FilePart(s.name)));
		}
		candidates.push_back(JoinPath(folder, FilePart(s.name)));
		bool loaded = false;
		for(auto &c : candidates)
		{
			// Read through the descriptor that is then held: the file read is the file held.
			auto reader = std::make_shared<HeldImageFile>();
			std::vector<unsigned char> bytes;
			std::string error;
			if(reader->Open(c, false, error) && reader->ReadImage(FloppyMaxImageFileBytes, bytes, error) &&
			   slot.Load(c, bytes))
			{
				slot.writeBack = true;
				RestoreHold(i, c, std::move(reader), before, st.drive);
				loaded = true;
				break;
			}
		}
		if(loaded || s.bytes.empty())
		{
			continue;
		}
		FloppyImageFile file;
		uint32_t kind = s.kind;
		if(version <= 4)
		{
			file.ReadD77(s.bytes, false);
		}
		else if(IMGFILE_RAW == kind)
		{
			file.ReadRaw(s.bytes, false);
		}
		else if(IMGFILE_D77 == kind)
		{
			file.ReadD77(s.bytes, false);
		}
		else if(IMGFILE_RDD == kind)
		{
			file.ReadRDD(s.bytes, false);
		}
		else
		{
			continue;
		}
		slot.img = std::move(file);
		slot.kind = kind;
		slot.fName = (IsRelativePath(s.name) ? JoinPath(folder, s.name) : s.name);
		// A state file alone never makes the plug-in write a file: the disk lives in memory (and in
		// later state files) until the host mounts a file.
		slot.writeBack = false;
		slot.mountedReadOnly = true;
		slot.readOnlyReason = slot.fName + " was restored from the state file alone, not mounted writable in this session";
		ConsolePrintf("Floppy image write-protected: %s\n", slot.readOnlyReason.c_str());
		slot.ProtectForGuest();
	}
	state = std::move(st);
	// The files no slot took again have left their drives; the rollback of a load refused later
	// puts the list back as it was.
	for(const auto &held : before)
	{
		LeftSlot(held);
	}
	ForgetEarlierFiles();
	return true;
}
