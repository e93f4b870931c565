// Mounting image files into the drives and writing modified images back.
#include <algorithm>
#include <cstdio>

#include "foundation/util/FileUtil.h"
#include "foundation/util/FrameConsole.h"
#include "foundation/util/PathUtil.h"
#include "foundation/util/ReplaceFile.h"
#include "storage/DiskDrive.h"
#include "storage/FloppyPatch.h"
#include "vm/FMTownsCommon.h"

namespace
{
std::string UpperExtension(const std::string &fName)
{
	std::string ext = FileExtension(fName);
	for(auto &c : ext)
	{
		c = (char)(('a' <= c && c <= 'z') ? c - 0x20 : c);
	}
	return ext;
}
} // namespace

bool DiskDrive::ImageSlot::Load(const std::string &name, const std::vector<unsigned char> &bytes)
{
	const std::string ext = UpperExtension(name);
	if(".D77" == ext || ".D88" == ext)
	{
		return LoadD77(name, bytes);
	}
	// An RDD file read as a raw dump would fail (or worse, pass by its size): take it as RDD.
	if(".RDD" == ext)
	{
		return LoadRDD(name, bytes);
	}
	return LoadRaw(name, bytes);
}

bool DiskDrive::ImageSlot::LoadD77(const std::string &name, const std::vector<unsigned char> &bytes)
{
	if(bytes.empty())
	{
		return false;
	}
	FloppyImageFile file;
	file.ReadD77(bytes, false);
	if(0 == file.DiskCount())
	{
		return false;
	}
	const std::string base = RemoveExtension(name.c_str());
	const std::string candidates[] = {name + "ext", name + "Ext", name + "EXt", name + "EXT",
	                                  base + ".D7X", base + ".d7x", base + ".D7x", base + ".d7X"};
	for(auto &c : candidates)
	{
		FloppyPatch patch;
		if(FloppyPatch::LOAD_OK == patch.Load(c))
		{
			patch.Apply(file.disks[0]);
			break;
		}
	}
	img = std::move(file);
	kind = IMGFILE_D77;
	fName = name;
	return true;
}

bool DiskDrive::ImageSlot::LoadRaw(const std::string &name, const std::vector<unsigned char> &bytes)
{
	if(bytes.empty())
	{
		return false;
	}
	FloppyImageFile file;
	if(!file.ReadRaw(bytes, false))
	{
		return false;
	}
	img = std::move(file);
	kind = IMGFILE_RAW;
	fName = name;
	return true;
}

bool DiskDrive::ImageSlot::LoadRDD(const std::string &name, const std::vector<unsigned char> &bytes)
{
	if(bytes.empty())
	{
		return false;
	}
	FloppyImageFile file;
	file.ReadRDD(bytes, false);
	if(0 == file.DiskCount())
	{
		return false;
	}
	img = std::move(file);
	kind = IMGFILE_RDD;
	fName = name;
	return true;
}

std::vector<unsigned char> DiskDrive::ImageSlot::ImageBytes(void) const
{
	switch(kind)
	{
	case IMGFILE_RAW: return img.WriteRaw(nullptr != random ? *random : FloppyRandomSource(FloppyCRandom));
	case IMGFILE_D77: return img.WriteD77();
	case IMGFILE_RDD: return img.WriteRDD();
	default: return {};
	}
}

void DiskDrive::ImageSlot::ProtectForGuest(void)
{
	// The flag is no change to write back: a read-only mount writes nothing, not even that.
	const bool first = fileProtectFlags.empty();
	for(auto &disk : img.disks)
	{
		if(first)
		{
			fileProtectFlags.push_back(disk.WriteProtectByte());
		}
		const bool wasModified = disk.IsModified();
		disk.SetWriteProtected();
		disk.modified = wasModified;
	}
}

bool DiskDrive::ImageSlot::AutoSave(void)
{
	std::string error;
	return AutoSave(error);
}

bool DiskDrive::ImageSlot::AutoSave(std::string &error)
{
	error.clear();
	if(!Usable() || !img.AnyDiskModified())
	{
		return true;
	}
	if(!writeBack || Protected())
	{
		// Kept in memory (and in state files) only.
		return true;
	}
	const auto bytes = ImageBytes();
	bool saved = false;
	bool unchanged = false;
	if(nullptr == held)
	{
		held = std::make_shared<HeldImageFile>();
	}
	uint64_t dev = 0, ino = 0;
	const bool hostMounted = held->Identity(dev, ino) && nullptr != owner && owner->HostMounted(*held);
	if(bytes.empty())
	{
		error = "the disk no longer fits the file format of " + fName;
		if(!saveFailed)
		{
			ConsolePrintfOwn("Image-binary save not supported for this format.\n");
			ConsolePrintfOwn("The disk no longer fits its file format; kept in memory: %s\n", fName.c_str());
		}
	}
	else if(std::string warning; held->WriteBack(fName, bytes, error, unchanged, &warning))
	{
		if(!warning.empty())
		{
			if(nullptr != owner)
			{
				owner->writeBackWarnings.push_back(warning);
			}
			else
			{
				ConsolePrintfOwn("%s\n", warning.c_str());
			}
		}
		// Unchanged: changed back to what the file holds (a write-protect flag set and cleared
		// again, a sector rewritten with its own bytes), nothing was written.
		if(!unchanged)
		{
			ConsolePrintfOwn("Auto-saved disk image:%s\n", fName.c_str());
		}
		saved = true;
	}
	else if(!saveFailed)
	{
		ConsolePrintfOwn("Warning!  Floppy Disk Image could not be saved.\n%s\n", error.c_str());
	}
	// The file held now (a renamed copy, or a file made afresh that a failed write-back left at the
	// name) is the one the host mounted.
	uint64_t newDev = 0, newIno = 0;
	if(hostMounted && held->Identity(newDev, newIno) && (newDev != dev || newIno != ino))
	{
		owner->MoveHostMountedFile(dev, ino, fName, *held);
	}
	// A failed save keeps the disks modified: the next write-back tries again, and a mount
	// into this slot refuses to drop them.
	saveFailed = !saved;
	if(saved)
	{
		img.ClearAllModified();
		ejectRefused = false;
	}
	return saved;
}

namespace
{
// Where a write in place left some of the guest's writes in the file.
bool HoldsSomeWrites(FileNowHolds holds)
{
	return FileNowHolds::PartNew == holds || FileNowHolds::NewWithOldTail == holds || FileNowHolds::NewNotFlushed == holds;
}
} // namespace

std::string DiskDrive::ImageSlot::UnsavedWritesName(void) const
{
	const auto left = (nullptr != held ? held->LeftByFailedWriteBack() : std::nullopt);
	return left.has_value() && HoldsSomeWrites(*left) ? "the guest's writes to " + fName + " kept in memory"
	                                                  : "the guest's unsaved writes to " + fName;
}

std::string DiskDrive::ImageSlot::FileHoldsClause(void) const
{
	const auto left = (nullptr != held ? held->LeftByFailedWriteBack() : std::nullopt);
	if(!left.has_value())
	{
		return std::string();
	}
	switch(*left)
	{
	case FileNowHolds::New:
	case FileNowHolds::Old: return "; " + fName + " keeps its old image whole";
	case FileNowHolds::NoFile: return "; no file is left at " + fName;
	case FileNowHolds::PartNew: return "; " + fName + " holds part of them, the rest of it the old image";
	case FileNowHolds::NewWithOldTail: return "; " + fName + " holds all of them, followed by the old image's tail";
	case FileNowHolds::NewNotFlushed: return "; " + fName + " holds all of them, not known to be on disk";
	case FileNowHolds::MadeLeft: return "; the file made afresh is left at " + fName + ", without the image";
	case FileNowHolds::Another: return "; another file is at " + fName;
	}
	return std::string();
}

////////////////////////////////////////////////////////////
// The files the host mounted writable, and who holds a file

std::string DiskDrive::DriveName(int drive)
{
	return (0 <= drive && drive < 2 ? "fdd" : "floppy drive ") + std::to_string(drive);
}

std::string DiskDrive::EjectToDropText(int drive, const ImageSlot &slot)
{
	return "eject " + DriveName(drive) + (slot.ejectRefused ? " once more" : " twice") +
	       " to drop the guest's unsaved writes";
}

bool DiskDrive::HostMounted(const HeldImageFile &file) const
{
	// Both open: the same device and inode are the same file.
	return std::any_of(hostFilePins.begin(), hostFilePins.end(),
	                   [&file](const std::shared_ptr<HeldImageFile> &pin) { return pin->SameFile(file); });
}

void DiskDrive::AddHostMountedFile(const std::string &path, const HeldImageFile &held)
{
	if(HostMounted(held))
	{
		return;
	}
	// A descriptor of its own, so that the hold's lock still goes with the hold.
	auto pin = std::make_shared<HeldImageFile>();
	std::string error;
	FileIdentity identity;
	if(!pin->Open(path, false, error) || !pin->SameFile(held) || !pin->IdentityWithBirth(identity))
	{
		return; // the path names another file by now: there is nothing to pin
	}
	hostFilePins.push_back(std::move(pin));
	forgottenFiles.Remove(identity);
}

void DiskDrive::MoveHostMountedFile(uint64_t oldDev, uint64_t oldIno, const std::string &path, const HeldImageFile &held)
{
	const auto old = std::make_pair(oldDev, oldIno);
	// The old pin is still open, so its device and inode are still that file's.
	std::erase_if(hostFilePins, [&old](const std::shared_ptr<HeldImageFile> &pin) {
		uint64_t dev = 0, ino = 0;
		return pin->Identity(dev, ino) && std::make_pair(dev, ino) == old;
	});
	// The file is in its slot: where its pin stands in the list does not matter until it leaves.
	AddHostMountedFile(path, held);
}

void DiskDrive::ReleaseHostMountedFiles(void)
{
	// Read while the pins are still open, the oldest first, as ForgetEarlierFiles adds them.
	for(const auto &pin : hostFilePins)
	{
		FileIdentity identity;
		if(pin->HasName() && pin->IdentityWithBirth(identity))
		{
			forgottenFiles.Add(identity, ForgottenFiles::Cause::Stop);
		}
	}
	hostFilePins.clear();
}

bool DiskDrive::InSlot(const HeldImageFile &file) const
{
	return std::any_of(std::begin(imgFile), std::end(imgFile),
	                   [&file](const ImageSlot &slot) { return nullptr != slot.held && slot.held->SameFile(file); });
}

void DiskDrive::LeftSlot(const std::shared_ptr<HeldImageFile> &held)
{
	if(nullptr == held || InSlot(*held))
	{
		return;
	}
	const auto at = std::find_if(hostFilePins.begin(), hostFilePins.end(),
	                             [&held](const std::shared_ptr<HeldImageFile> &pin) { return pin->SameFile(*held); });
	if(hostFilePins.end() != at)
	{
		std::rotate(at, at + 1, hostFilePins.end());
	}
}

void DiskDrive::ForgetEarlierFiles(void)
{
	// From the newest back: the files in the slots stay whatever their age.
	std::vector<std::shared_ptr<HeldImageFile>> kept;
	std::vector<FileIdentity> forgotten;
	size_t earlier = 0;
	for(auto pin = hostFilePins.rbegin(); pin != hostFilePins.rend(); ++pin)
	{
		if(InSlot(**pin))
		{
			kept.push_back(*pin);
		}
		else if(!(*pin)->HasName())
		{
			// Nothing can name it again; letting go gives its space back.
		}
		else if(earlier < REMEMBERED_FILES)
		{
			kept.push_back(*pin);
			++earlier;
		}
		else
		{
			// Read while the pin is still open: its birth tells it from a later file at its inode.
			FileIdentity identity;
			if((*pin)->IdentityWithBirth(identity))
			{
				forgotten.push_back(identity);
			}
		}
	}
	for(auto file = forgotten.rbegin(); file != forgotten.rend(); ++file)
	{
		forgottenFiles.Add(*file);
	}
	hostFilePins.assign(kept.rbegin(), kept.rend());
}

ForgottenFiles::Answer DiskDrive::Forgotten(const HeldImageFile &file) const
{
	FileIdentity identity;
	return file.IdentityWithBirth(identity) ? forgottenFiles.Find(identity) : ForgottenFiles::Answer::NotMounted;
}

std::string DiskDrive::HolderInMachine(const HeldImageFile &file, int exceptSlot, const Drive drives[]) const
{
	for(int j = 0; j < NUM_SLOTS; ++j)
	{
		const auto &other = imgFile[j];
		if(j == exceptSlot || nullptr == other.held || !other.held->Writable() || !other.held->SameFile(file))
		{
			continue;
		}
		for(int d = 0; d < NUM_DRIVES; ++d)
		{
			if(drives[d].imgFileNum == j)
			{
				return DriveName(d) + " of this machine";
			}
		}
		return "a floppy image of this machine in no drive";
	}
	if(nullptr != towns)
	{
		const auto &t = towns->scsi.state.targets[0];
		if(TownsSCSI::TARGET_HARDDISK == t.kind && nullptr != t.held && t.held->Writable() && t.held->SameFile(file))
		{
			return "hdd0 of this machine";
		}
	}
	return std::string();
}

std::string DiskDrive::HeldElsewhereReason(const std::string &path, const HeldImageFile &file, int exceptSlot,
                                           const Drive drives[]) const
{
	const std::string holder = HolderInMachine(file, exceptSlot, drives);
	return holder.empty() ? file.ReadOnlyReason() : path + " is held writable by " + holder;
}

void DiskDrive::EmptySlot(int slotIdx)
{
	// Its hold goes with it (unless a copy of the slot still shares it), the lock with the hold.
	const auto left = std::move(imgFile[slotIdx].held);
	imgFile[slotIdx] = ImageSlot();
	AttachSlot(imgFile[slotIdx]);
	LeftSlot(left);
	for(auto &d : state.drive)
	{
		if(d.imgFileNum == slotIdx)
		{
			d.imgFileNum = -1;
			d.diskIndex = -1;
			d.mediaType = MEDIA_UNKNOWN;
		}
	}
}

////////////////////////////////////////////////////////////

template <class Loader>
bool DiskDrive::Mount(int drive, const std::string &fName, int64_t now, bool readOnly, Loader load)
{
	drive &= 3;
	mountError.clear();
	auto &slot = imgFile[drive];
	std::string error;
	if(!slot.AutoSave(error))
	{
		mountError = "the disk in " + DriveName(drive) + " could not be written back: " + error + "; " + EjectToDropText(drive, slot) +
		             ", or free the file or make room and mount again";
		ConsolePrintfOwn("The modified image in drive %d could not be saved; the new image is not mounted.\n", drive);
		return false;
	}
	const std::string found = FindFileInSearchDirs(fName, searchPaths);
	if(found.empty())
	{
		mountError = fName + ": No such file or directory";
		return false;
	}
	// The old disk (written back above) goes first, its hold on its file with it: the same file
	// mounted again must find no lock.  A failed mount leaves the drive empty.
	EmptySlot(drive);
	auto held = std::make_shared<HeldImageFile>();
	std::vector<unsigned char> bytes;
	if(!held->Open(found, !readOnly, mountError))
	{
		return false;
	}
	if(!held->ReadImage(FloppyMaxImageFileBytes, bytes, error))
	{
		mountError = found + ": " + error;
		return false;
	}
	if(!load(slot, found, bytes))
	{
		mountError = found + " is no floppy image";
		return false;
	}
	slot.writeBack = true;
	slot.mountedReadOnly = readOnly;
	if(!readOnly)
	{
		const std::string reason = (held->Writable() ? std::string() : HeldElsewhereReason(found, *held, drive, state.drive));
		HoldForWriteBack(slot, found, std::move(held), reason);
	}
	else
	{
		slot.held = std::move(held);
		slot.ProtectForGuest();
	}
	auto &d = state.drive[drive];
	d.imgFileNum = drive;
	d.diskIndex = 0;
	d.mediaType = GuessMediaType(drive, 0);
	d.diskChange = true;
	d.pretendDriveNotReadyCount = 1;
	d.diskChangeReadyTime = now + MOUNT_SETTLE_TIME;
	// Once the new file is in, the earlier files are counted.
	ForgetEarlierFiles();
	return true;
}

void DiskDrive::HoldForWriteBack(ImageSlot &slot, const std::string &path, std::shared_ptr<HeldImageFile> held,
                                 std::string reason)
{
	if(nullptr != held && reason.empty())
	{
		reason = held->ReadOnlyReason();
	}
	slot.held = std::move(held);
	if(nullptr != slot.held && slot.held->Writable() && reason.empty())
	{
		slot.mountedReadOnly = false;
		slot.readOnlyReason.clear();
		AddHostMountedFile(path, *slot.held);
		return;
	}
	slot.mountedReadOnly = true;
	slot.readOnlyReason = (reason.empty() ? path + " may not be written" : reason);
	ConsolePrintf("Floppy image mounted write-protected: %s\n", slot.readOnlyReason.c_str());
	slot.ProtectForGuest();
}

bool DiskDrive::MountImageFile(int drive, const std::string &fName, int64_t now, bool readOnly)
{
	const std::string ext = UpperExtension(fName);
	if(".D77" == ext || ".D88" == ext)
	{
		return MountD77File(drive, fName, now, readOnly);
	}
	if(".RDD" == ext)
	{
		return MountRDDFile(drive, fName, now, readOnly);
	}
	return MountRawFile(drive, fName, now, readOnly);
}

bool DiskDrive::MountD77File(int drive, const std::string &fName, int64_t now, bool readOnly)
{
	return Mount(drive, fName, now, readOnly,
	             [](ImageSlot &s, const std::string &f, const std::vector<unsigned char> &b) { return s.LoadD77(f, b); });
}

bool DiskDrive::MountRDDFile(int drive, const std::string &fName, int64_t now, bool readOnly)
{
	return Mount(drive, fName, now, readOnly,
	             [](ImageSlot &s, const std::string &f, const std::vector<unsigned char> &b) { return s.LoadRDD(f, b); });
}

bool DiskDrive::MountRawFile(int drive, const std::string &fName, int64_t now, bool readOnly)
{
	return Mount(drive, fName, now, readOnly,
	             [](ImageSlot &s, const std::string &f, const std::vector<unsigned char> &b) { return s.LoadRaw(f, b); });
}

void DiskDrive::ClearMediaChangeState(int drive)
{
	if(0 <= drive && drive < NUM_DRIVES)
	{
		auto &d = state.drive[drive];
		d.diskChange = false;
		d.pretendDriveNotReadyCount = 0;
		d.diskChangeReadyTime = 0;
	}
}

DiskDrive::EjectResult DiskDrive::EjectDisk(int drive, std::string &saveError, std::string *dropped)
{
	saveError.clear();
	if(drive < 0 || NUM_DRIVES <= drive)
	{
		return EjectResult::Ejected;
	}
	auto &d = state.drive[drive];
	const int slotIdx = d.imgFileNum;
	bool heldElsewhere = false;
	for(int other = 0; other < NUM_DRIVES; ++other)
	{
		// Another drive still holding this image keeps it, and its write-back.
		heldElsewhere = heldElsewhere || (other != drive && state.drive[other].imgFileNum == slotIdx);
	}
	EjectResult result = EjectResult::Ejected;
	if(0 <= slotIdx && slotIdx < NUM_SLOTS && !heldElsewhere)
	{
		auto &slot = imgFile[slotIdx];
		if(!slot.AutoSave(saveError))
		{
			if(!slot.ejectRefused)
			{
				// The disk stays in with its unsaved data: the first eject never throws the
				// guest's writes away, it says so.
				slot.ejectRefused = true;
				return EjectResult::Refused;
			}
			// Asked again after being told: the user lets the unsaved writes go.
			result = EjectResult::Dropped;
			if(nullptr != dropped)
			{
				*dropped = slot.UnsavedWritesName() + " were dropped" + slot.FileHoldsClause();
			}
		}
		// The host may delete or reuse the file from now on: the slot forgets it, and lets it go.
		// The file stays one the host mounted writable in this session (pinned) while it is one of
		// the last files out, so a state load that brings this very file back may write it again.
		EmptySlot(slotIdx);
	}
	d.imgFileNum = -1;
	d.diskIndex = -1;
	d.mediaType = MEDIA_UNKNOWN;
	d.diskChange = true;
	ForgetEarlierFiles();
	return result;
}

bool DiskDrive::SetWriteProtect(int drive, bool protect, std::string *error)
{
	if(drive < 0 || NUM_DRIVES <= drive)
	{
		return true;
	}
	auto *slot = DiskInDrive((unsigned int)drive);
	auto *disk = (nullptr == slot ? nullptr : slot->Disk(state.drive[drive].diskIndex));
	if(nullptr == disk)
	{
		return true;
	}
	std::string why;
	if(!protect && (!slot->writeBack || slot->Protected()) && !HoldForGuestWrites(*slot, why))
	{
		// The guest's writes would not reach the file: the disk stays protected.
		if(nullptr != error)
		{
			*error = why;
		}
		return false;
	}
	const bool wasModified = disk->IsModified();
	if(protect)
	{
		disk->SetWriteProtected();
	}
	else
	{
		disk->ClearWriteProtected();
	}
	// A raw file cannot store the flag, so changing it gives nothing to write back.
	if(IMGFILE_RAW == slot->kind && !wasModified)
	{
		disk->ClearModified();
	}
	return true;
}

bool DiskDrive::HoldForGuestWrites(ImageSlot &slot, std::string &why)
{
	const std::string &path = slot.fName;
	if(!slot.writeBack)
	{
		why = path + " came from the state file's own bytes, not from its file: mount a file to write to the disk";
		return false;
	}
	if(slot.img.readInPart)
	{
		why = path + " was read only in part: writing it would destroy the rest";
		return false;
	}
	if(!FileMayBeWritten(path, why))
	{
		why = path + ": " + why;
		return false;
	}
	if(nullptr == slot.held)
	{
		why = path + " is not held";
		return false;
	}
	const std::string holder = HolderInMachine(*slot.held, (int)(&slot - imgFile), state.drive);
	if(!holder.empty())
	{
		why = path + " is held writable by " + holder;
		return false;
	}
	if(!slot.held->HoldForWriting(path, why))
	{
		return false;
	}
	slot.mountedReadOnly = false;
	slot.readOnlyReason.clear();
	// The disks keep the flags their file holds; the caller lifts the switch of the one in the drive.
	for(size_t k = 0; k < slot.fileProtectFlags.size() && k < slot.img.disks.size(); ++k)
	{
		slot.img.disks[k].header[FloppyImage::HEADER_WRITE_PROTECT] = slot.fileProtectFlags[k];
	}
	slot.fileProtectFlags.clear();
	AddHostMountedFile(path, *slot.held);
	return true;
}

bool DiskDrive::AutoSaveModifiedImages(void)
{
	bool ok = true;
	for(auto &slot : imgFile)
	{
		ok = slot.AutoSave() && ok;
	}
	return ok;
}
