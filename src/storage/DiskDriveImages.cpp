// Mounting image files into the drives and writing modified images back.
#include <algorithm>
#include <cstdio>

#include "foundation/util/FileUtil.h"
#include "foundation/util/PathUtil.h"
#include "foundation/util/ReplaceFile.h"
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
	if(!bytes.empty() && ReadBinaryFile(fName) == bytes)
	{
		// Changed back to what the file holds (a write-protect flag set and cleared again, a
		// sector rewritten with its own bytes): nothing to write.
		saveFailed = false;
		img.ClearAllModified();
		return true;
	}
	if(bytes.empty())
	{
		error = "the disk no longer fits the file format of " + fName;
		if(!saveFailed)
		{
			std::printf("Image-binary save not supported for this format.\n");
			std::printf("The disk no longer fits its file format; kept in memory: %s\n", fName.c_str());
		}
	}
	else if(ReplaceFileContents(fName, bytes, error))
	{
		std::printf("Auto-saved disk image:%s\n", fName.c_str());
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
	auto &slot = imgFile[drive];
	if(!slot.AutoSave())
	{
		std::printf("The modified image in drive %d could not be saved; the new image is not mounted.\n", drive);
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
	const std::string found = FindFileInSearchDirs(fName, searchPaths);
	if(found.empty() || !load(slot, found))
	{
		return false;
	}
	slot.mountedReadOnly = readOnly;
	if(readOnly)
	{
		slot.ProtectForGuest();
	}
	slot.saveFailed = false;
	const std::string full = MakeFullPath(found);
	slot.writeBack = true;
	if(!readOnly && hostMountedFiles.end() == std::find(hostMountedFiles.begin(), hostMountedFiles.end(), full))
	{
		hostMountedFiles.push_back(full);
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
	d.imgFileNum = -1;
	d.diskIndex = -1;
	d.mediaType = MEDIA_UNKNOWN;
	d.diskChange = true;
	if(slotIdx < 0 || NUM_SLOTS <= slotIdx)
	{
		return true;
	}
	for(auto &other : state.drive)
	{
		if(other.imgFileNum == slotIdx)
		{
			// Another drive still holds this image: it stays, and so does its write-back.
			return true;
		}
	}
	auto &slot = imgFile[slotIdx];
	const bool saved = slot.AutoSave(saveError);
	if(!slot.fName.empty())
	{
		const std::string full = MakeFullPath(slot.fName);
		hostMountedFiles.erase(std::remove(hostMountedFiles.begin(), hostMountedFiles.end(), full), hostMountedFiles.end());
	}
	// The host may delete or reuse the file from now on: the slot forgets it.
	const FloppyRandomSource *rnd = slot.random;
	slot = ImageSlot();
	slot.random = rnd;
	return saved;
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
