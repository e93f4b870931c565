// Mounting image files into the drives and writing modified images back.
#include <algorithm>
#include <cstdio>

#include "foundation/util/FileUtil.h"
#include "foundation/util/PathUtil.h"
#include "storage/DiskDrive.h"
#include "storage/FloppyPatch.h"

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

// A regular, non-empty file of at most FloppyMaxImageFileBytes, its size checked before any
// byte is read.
bool ReadImageFile(const std::string &name, std::vector<unsigned char> &bytes)
{
	return FileReadResult::Ok == ReadRegularFile(name, FloppyMaxImageFileBytes, bytes) && !bytes.empty();
}
} // namespace

bool DiskDrive::ImageSlot::Load(const std::string &name)
{
	const std::string ext = UpperExtension(name);
	if(".D77" == ext || ".D88" == ext)
	{
		return LoadD77(name);
	}
	// An RDD file read as a raw dump would fail (or worse, pass by its size): take it as RDD.
	if(".RDD" == ext)
	{
		return LoadRDD(name);
	}
	return LoadRaw(name);
}

bool DiskDrive::ImageSlot::LoadD77(const std::string &name)
{
	std::vector<unsigned char> bytes;
	if(!ReadImageFile(name, bytes))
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

bool DiskDrive::ImageSlot::LoadRaw(const std::string &name)
{
	std::vector<unsigned char> bytes;
	if(!ReadImageFile(name, bytes))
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

bool DiskDrive::ImageSlot::LoadRDD(const std::string &name)
{
	std::vector<unsigned char> bytes;
	if(!ReadImageFile(name, bytes))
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
	for(auto &disk : img.disks)
	{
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
	held->Identity(dev, ino);
	if(bytes.empty())
	{
		error = "the disk no longer fits the file format of " + fName;
		if(!saveFailed)
		{
			std::printf("Image-binary save not supported for this format.\n");
			std::printf("The disk no longer fits its file format; kept in memory: %s\n", fName.c_str());
		}
	}
	else if(held->WriteBack(fName, bytes, error, unchanged))
	{
		uint64_t newDev = 0, newIno = 0;
		if(nullptr != hostFiles && held->Identity(newDev, newIno))
		{
			std::replace(hostFiles->begin(), hostFiles->end(), std::make_pair(dev, ino), std::make_pair(newDev, newIno));
		}
		// Unchanged: changed back to what the file holds (a write-protect flag set and cleared
		// again, a sector rewritten with its own bytes), nothing was written.
		if(!unchanged)
		{
			std::printf("Auto-saved disk image:%s\n", fName.c_str());
		}
		saved = true;
	}
	else if(!saveFailed)
	{
		std::printf("Warning!  Floppy Disk Image could not be saved.\n%s\n", error.c_str());
	}
	// A failed save keeps the disks modified: the next write-back tries again, and a mount
	// into this slot refuses to drop them.
	saveFailed = !saved;
	if(saved)
	{
		img.ClearAllModified();
	}
	return saved;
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
		mountError = "the disk in drive " + std::to_string(drive) + " could not be written back: " + error;
		std::printf("The modified image in drive %d could not be saved; the new image is not mounted.\n", drive);
		return false;
	}
	const std::string found = FindFileInSearchDirs(fName, searchPaths);
	if(found.empty())
	{
		mountError = fName + ": No such file or directory";
		return false;
	}
	// The old disk's hold on its file goes first: the same file mounted again must find no lock.
	slot.held.reset();
	auto held = std::make_shared<HeldImageFile>();
	if(!held->Open(found, !readOnly, mountError))
	{
		return false;
	}
	for(auto &d : state.drive)
	{
		if(d.imgFileNum == drive)
		{
			d.imgFileNum = -1;
			d.diskIndex = -1;
			d.mediaType = MEDIA_UNKNOWN;
		}
	}
	if(!load(slot, found))
	{
		ReadOnlyFile probe;
		mountError = (FileReadResult::Ok != probe.Open(found, FloppyMaxImageFileBytes) ? found + ": " + probe.ErrorText()
		                                                                               : found + " is no floppy image");
		return false;
	}
	slot.saveFailed = false;
	slot.writeBack = true;
	slot.mountedReadOnly = readOnly;
	slot.readOnlyReason.clear();
	if(!readOnly)
	{
		HoldForWriteBack(slot, found, std::move(held), std::string());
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
	return true;
}

void DiskDrive::HoldForWriteBack(ImageSlot &slot, const std::string &path, std::shared_ptr<HeldImageFile> held,
                                 std::string reason)
{
	uint64_t dev = 0, ino = 0;
	if(nullptr != held && reason.empty())
	{
		reason = held->ReadOnlyReason();
	}
	if(nullptr != held && held->Writable() && reason.empty() && held->Identity(dev, ino))
	{
		slot.held = std::move(held);
		slot.mountedReadOnly = false;
		slot.readOnlyReason.clear();
		if(hostMountedFiles.end() == std::find(hostMountedFiles.begin(), hostMountedFiles.end(), std::make_pair(dev, ino)))
		{
			hostMountedFiles.emplace_back(dev, ino);
		}
		return;
	}
	slot.held = std::move(held);
	slot.mountedReadOnly = true;
	slot.readOnlyReason = (reason.empty() ? path + " may not be written" : reason);
	std::printf("Floppy image mounted write-protected: %s\n", slot.readOnlyReason.c_str());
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
	return Mount(drive, fName, now, readOnly, [](ImageSlot &s, const std::string &f) { return s.LoadD77(f); });
}

bool DiskDrive::MountRDDFile(int drive, const std::string &fName, int64_t now, bool readOnly)
{
	return Mount(drive, fName, now, readOnly, [](ImageSlot &s, const std::string &f) { return s.LoadRDD(f); });
}

bool DiskDrive::MountRawFile(int drive, const std::string &fName, int64_t now, bool readOnly)
{
	return Mount(drive, fName, now, readOnly, [](ImageSlot &s, const std::string &f) { return s.LoadRaw(f); });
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

bool DiskDrive::EjectDisk(int drive, std::string &saveError)
{
	saveError.clear();
	if(drive < 0 || NUM_DRIVES <= drive)
	{
		return true;
	}
	auto &d = state.drive[drive];
	const int slotIdx = d.imgFileNum;
	bool heldElsewhere = false;
	for(int other = 0; other < NUM_DRIVES; ++other)
	{
		// Another drive still holding this image keeps it, and its write-back.
		heldElsewhere = heldElsewhere || (other != drive && state.drive[other].imgFileNum == slotIdx);
	}
	if(0 <= slotIdx && slotIdx < NUM_SLOTS && !heldElsewhere)
	{
		auto &slot = imgFile[slotIdx];
		if(!slot.AutoSave(saveError))
		{
			// The disk stays in with its unsaved data: eject never throws the guest's writes away.
			return false;
		}
		// The host may delete or reuse the file from now on: the slot forgets it, and lets it go.
		// The file stays one the host mounted writable in this session, so a state load that
		// brings this very file (same device and inode) back may write it again.
		slot = ImageSlot();
		AttachSlot(slot);
	}
	d.imgFileNum = -1;
	d.diskIndex = -1;
	d.mediaType = MEDIA_UNKNOWN;
	d.diskChange = true;
	return true;
}

void DiskDrive::SetWriteProtect(int drive, bool protect)
{
	if(drive < 0 || NUM_DRIVES <= drive)
	{
		return;
	}
	auto *slot = DiskInDrive((unsigned int)drive);
	auto *disk = (nullptr == slot ? nullptr : slot->Disk(state.drive[drive].diskIndex));
	if(nullptr == disk)
	{
		return;
	}
	const bool wasModified = disk->IsModified();
	if(protect)
	{
		disk->SetWriteProtected();
	}
	else
	{
		// Only the guest's view: a read-only mount never writes its file.
		disk->ClearWriteProtected();
	}
	// A raw file cannot store the flag, so changing it gives nothing to write back.
	if(IMGFILE_RAW == slot->kind && !wasModified)
	{
		disk->ClearModified();
	}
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
