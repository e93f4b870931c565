// Picture, audio ring, input, bays, options, state files and status of the session.
#include <cstring>

#include "foundation/util/FileUtil.h"
#include "foundation/util/PathUtil.h"
#include "foundation/util/ReplaceFile.h"
#include "foundation/util/TextUtil.h"
#include "host/CoreRegistry.h"
#include "host/HostFloat.h"
#include "host/JsonText.h"
#include "host/QuorlanSession.h"
#include "storage/CdImage.h"
#include "storage/FloppyImage.h"
#include "vm/FMTownsTemplate.h"

using qx_quorlan::CopyTextOut;

namespace
{
const char *const kBayIds[QuorlanSession::kBayCount] = {"cd0", "fdd0", "fdd1", "hdd0"};
const char *const kBayKindText[QuorlanSession::kBayCount] = {"cdrom", "floppy", "floppy", "scsi_hdd"};
const uint32_t kBayKind[QuorlanSession::kBayCount] = {3, 1, 1, 4};
} // namespace

int QuorlanSession::BayIndex(const char *id)
{
	if(nullptr != id)
	{
		for(int i = 0; i < QuorlanSession::kBayCount; ++i)
		{
			if(0 == std::strcmp(id, kBayIds[i]))
			{
				return i;
			}
		}
	}
	return -1;
}

namespace
{
// The bay's activity byte of the host status; 0 without a host world.
uint8_t BayActivity(const QuorlanSession &s, int bay)
{
	if(nullptr == s.hostWorld)
	{
		return 0;
	}
	switch(bay)
	{
	case 0: return s.hostWorld->cdromBusy;
	case 1: return s.hostWorld->fdBusy[0];
	case 2: return s.hostWorld->fdBusy[1];
	default: return s.hostWorld->scsiBusy[0];
	}
}
} // namespace

int32_t QuorlanSession::GetVideoFrame(QuorlanSession *s, CoreVideoFrame *frame)
{
	if(nullptr == s || nullptr == frame)
	{
		return -1;
	}
	std::lock_guard<std::mutex> lock(s->sessionMutex);
	s->DrawPicture();
	if(s->framebuffer.empty() || s->width <= 0 || s->height <= 0)
	{
		return -1;
	}
	frame->pixels = s->framebuffer.data();
	frame->width = s->width;
	frame->height = s->height;
	frame->pitch = s->width * 4;
	frame->format = 1;
	frame->aspect = s->displayAspect;
	frame->serial = s->frameSerial;
	frame->reserved = 0;
	frame->width2 = s->width;
	frame->height2 = s->height;
	return 0;
}

int32_t QuorlanSession::CopyFramebuffer(QuorlanSession *s, uint8_t *dst, uint64_t capacity, int32_t *w, int32_t *h)
{
	if(nullptr == s)
	{
		return -1;
	}
	std::lock_guard<std::mutex> lock(s->sessionMutex);
	s->DrawPicture();
	if(nullptr != w)
	{
		*w = s->width;
	}
	if(nullptr != h)
	{
		*h = s->height;
	}
	const uint64_t size = s->framebuffer.size();
	if(nullptr != dst && 0 < size && size <= capacity)
	{
		std::memcpy(dst, s->framebuffer.data(), size);
	}
	return static_cast<int32_t>(size);
}

int32_t QuorlanSession::GetAudioFormat(QuorlanSession *s, CoreAudioFormat *format)
{
	if(nullptr == s || nullptr == format)
	{
		return -1;
	}
	std::lock_guard<std::mutex> lock(s->sessionMutex);
	format->sampleRate = static_cast<uint32_t>(s->sampleRate);
	format->channels = 2;
	format->one = 1;
	format->samplesPerFrame = static_cast<uint32_t>(s->sampleRate / 60);
	return 0;
}

int32_t QuorlanSession::ReadAudio(QuorlanSession *s, int16_t *samples, int32_t frames)
{
	if(nullptr == s || nullptr == samples || frames <= 0)
	{
		return 0;
	}
	std::lock_guard<std::mutex> lock(s->ringMutex);
	const uint64_t want = 2 * static_cast<uint64_t>(frames);
	const uint64_t k = (s->ringFill < want ? s->ringFill : want);
	for(uint64_t i = 0; i < k; ++i)
	{
		samples[i] = s->ring[s->ringRead];
		s->ringRead = (s->ringRead + 1) % kRingValues;
	}
	s->ringFill -= k;
	if(k < want)
	{
		std::memset(samples + k, 0, (want - k) * sizeof(int16_t));
	}
	return static_cast<int32_t>(k / 2);
}

void QuorlanSession::SetMasterVolume(QuorlanSession *s, float volume)
{
	if(nullptr == s)
	{
		return;
	}
	std::lock_guard<std::mutex> lock(s->sessionMutex);
	// A NaN would reach the float-to-int16 conversion of the mix; it leaves the volume as it was.
	s->masterVolume = qx_quorlan::FiniteClamped(volume, 0.0f, 1.0f, s->masterVolume);
}

void QuorlanSession::SetMuted(QuorlanSession *s, int32_t flag)
{
	if(nullptr == s)
	{
		return;
	}
	std::lock_guard<std::mutex> lock(s->sessionMutex);
	s->muted = (0 != flag ? 1 : 0);
}

namespace
{
std::string MountFailureText(int index, const char *bay, const std::string &reason)
{
	switch(index)
	{
	case 0: return "Failed to load CD image: " + reason;
	case 1:
	case 2: return std::string("Failed to load floppy image into ") + bay + ": " + reason;
	default: return "Failed to load SCSI hard disk image into hdd0: " + reason;
	}
}

// What can be told of a bay's file without reading it: "" when it may be an image, else the
// reason, naming the file.  A CD descriptor and a floppy image have size limits; the data
// files of a disc and a hard disk have none.
std::string MediaFileProblem(int index, const std::string &path)
{
	uint64_t limit = UINT64_MAX;
	if(1 == index || 2 == index)
	{
		limit = FloppyMaxImageFileBytes;
	}
	else if(0 == index)
	{
		std::string ext = FileExtension(path);
		ToUpperInPlace(ext);
		if(".CUE" == ext || ".MDS" == ext || ".CCD" == ext)
		{
			limit = CdMaxDescriptorBytes;
		}
	}
	ReadOnlyFile file;
	const FileReadResult result = file.Open(path, limit);
	if(FileReadResult::Ok != result)
	{
		return path + ": " + file.ErrorText();
	}
	if(0 == file.Size())
	{
		return path + " is empty";
	}
	return std::string();
}
} // namespace

namespace
{
// The read-only flag of a bay whose drive holds a disk.  A floppy is writable only when the guest
// may write to it and its writes reach the file (the host mounted it writable).
uint8_t DriveReadOnly(const FMTownsWithMediumFidelityCPU &towns, int bay)
{
	if(1 == bay || 2 == bay)
	{
		const unsigned int drive = static_cast<unsigned int>(bay - 1);
		const auto *slot = towns.fdc.DiskInDrive(drive);
		const bool hostWrites = slot->writeBack && !slot->Protected();
		return (!hostWrites || slot->IsWriteProtected(towns.fdc.state.drive[drive].diskIndex)) ? 1 : 0;
	}
	if(3 == bay)
	{
		const auto &t = towns.scsi.state.targets[0];
		return (t.readOnly || t.mountedReadOnly) ? 1 : 0;
	}
	return 1;
}
} // namespace

namespace
{
// The bay other than `except` that holds the file writable (whatever name it was given), or -1.
int BayHoldingWritable(FMTownsWithMediumFidelityCPU &towns, const char *path, int except)
{
	for(int bay = 1; bay <= 2; ++bay)
	{
		const auto *slot = towns.fdc.DiskInDrive(static_cast<unsigned int>(bay - 1));
		if(bay != except && nullptr != slot && slot->writeBack && !slot->Protected() &&
		   SameExistingFile(slot->fName, path))
		{
			return bay;
		}
	}
	const auto &t = towns.scsi.state.targets[0];
	if(3 != except && TownsSCSI::TARGET_HARDDISK == t.kind && !t.mountedReadOnly && SameExistingFile(t.imageFName, path))
	{
		return 3;
	}
	return -1;
}
} // namespace

int32_t QuorlanSession::MountMedia(const char *bay, const char *path, uint8_t readOnly)
{
	const int index = BayIndex(bay);
	if(index < 0 || nullptr == path || 0 == path[0])
	{
		lastError = "Invalid bay_id or media path.";
		return -1;
	}
	// Checked at once, before and after start: a missing file, a folder, a device, an empty or
	// an oversized file never reaches a drive.
	const std::string problem = MediaFileProblem(index, path);
	if(!problem.empty())
	{
		lastError = MountFailureText(index, bay, problem);
		return -1;
	}
	if(nullptr == machine)
	{
		media[bay] = path;
		bayPath[index] = path;
		bayReadOnly[index] = (0 != readOnly ? 1 : 0);
		return 0;
	}
	if(0 == index)
	{
		const CdImageError err = machine->cdrom.MountDiscImage(path);
		if(CdImageErrorNone == err)
		{
			// The media map follows what the drives hold, so that a later start mounts the same.
			media[bay] = path;
			bayPath[index] = path;
			bayReadOnly[index] = 1;
			const CdTrackType first = machine->cdrom.disc.TrackTable()[0].type;
			if(CdTrackMode1 != first && CdTrackMode2 != first)
			{
				Log(2, std::string(bay) + ": the first track of " + path + " is no data track the drive reads: its data reads end in error");
			}
			return 0;
		}
		const std::string &detail = machine->cdrom.disc.errorDetail;
		lastError = MountFailureText(index, bay, std::string(CdImageErrorText(err)) + " (" + (detail.empty() ? path : detail) + ")");
		return -1;
	}
	// Told only once the mount has happened: a refused mount mounted nothing.
	std::string readOnlyWhy;
	auto tellReadOnly = [&] {
		if(!readOnlyWhy.empty())
		{
			Log(2, std::string(bay) + " mounted read-only: " + readOnlyWhy);
		}
	};
	if(0 == readOnly)
	{
		// A file that may not be written, or one another bay would write too (each bay keeps its
		// own copy, so the later write-back would undo the earlier), is mounted read-only.
		std::string why;
		const int other = BayHoldingWritable(*machine, path, index);
		if(!FileMayBeWritten(path, why))
		{
			readOnly = 1;
			readOnlyWhy = std::string(path) + ": " + why;
		}
		else if(0 <= other)
		{
			readOnly = 1;
			readOnlyWhy = std::string(path) + " is held writable by " + kBayIds[other] + " of this machine";
		}
	}
	if(1 == index || 2 == index)
	{
		const int drive = index - 1;
		auto &fdc = machine->fdc;
		// A read-only mount never rewrites the file, whatever the guest does to the disk.
		const bool mounted = fdc.MountImageFile(drive, path, machine->townsTime, 0 != readOnly);
		LogWriteBackWarnings(); // of the disk the mount wrote back first
		if(mounted)
		{
			const auto *slot = fdc.DiskInDrive(static_cast<unsigned int>(drive));
			if(0 == readOnly && nullptr != slot && slot->mountedReadOnly)
			{
				// Held writable by another holder (the reason names it): the drive took it
				// write-protected.
				readOnly = 1;
				readOnlyWhy = slot->readOnlyReason;
			}
			tellReadOnly();
			if(0 != readOnly)
			{
				fdc.SetWriteProtect(drive, true);
			}
			if(0 == started)
			{
				// A disk there before the machine runs is ready at once, not "just changed".
				fdc.ClearMediaChangeState(drive);
			}
			media[bay] = path;
			bayPath[index] = path;
			// Read-only also when the file keeps the disk's own write-protect flag.
			bayReadOnly[index] = DriveReadOnly(*machine, index);
			return 0;
		}
		const std::string reason = fdc.mountError;
		// The failed mount has taken the old disk out of the drive: put it back, so the bay
		// keeps showing what the drive really holds.
		if(nullptr == fdc.DiskOfDrive(static_cast<unsigned int>(drive)) && !bayPath[index].empty() &&
		   bayPath[index] != path)
		{
			if(fdc.MountImageFile(drive, bayPath[index], machine->townsTime, 0 != bayReadOnly[index]))
			{
				(void)fdc.SetWriteProtect(drive, 0 != bayReadOnly[index]);
				fdc.ClearMediaChangeState(drive);
			}
			else
			{
				bayPath[index].clear();
			}
		}
		// Counted only now: the old disk put back has not left its drive, so it forgets nothing.
		fdc.ForgetEarlierFiles();
		lastError = MountFailureText(index, bay, reason);
		return -1;
	}
	const bool attached = machine->scsi.AttachHardDiskImage(0, path, 0 != readOnly);
	LogDeviceErrors(); // a failed flush of the image it replaced
	if(attached)
	{
		const auto &t = machine->scsi.state.targets[0];
		if(0 == readOnly && t.mountedReadOnly)
		{
			readOnly = 1;
			readOnlyWhy = t.readOnlyReason;
		}
		tellReadOnly();
		media[bay] = path;
		bayPath[index] = path;
		bayReadOnly[index] = (0 != readOnly ? 1 : 0);
		return 0;
	}
	lastError = MountFailureText(index, bay, std::string(path) + " cannot be attached");
	return -1;
}

QuorlanSession::DriveFiles QuorlanSession::DriveFileNames(void) const
{
	DriveFiles files;
	if(nullptr == machine)
	{
		return files;
	}
	if(!machine->cdrom.NoDisc())
	{
		files[0] = machine->cdrom.disc.fName;
	}
	for(unsigned int drive = 0; drive < 2; ++drive)
	{
		if(nullptr != machine->fdc.DiskOfDrive(drive))
		{
			files[1 + drive] = machine->fdc.DiskInDrive(drive)->fName;
		}
	}
	const auto &t = machine->scsi.state.targets[0];
	if(TownsSCSI::TARGET_HARDDISK == t.kind)
	{
		files[3] = t.imageFName;
	}
	return files;
}

void QuorlanSession::BaysFollowDrives(const DriveFiles &before)
{
	const DriveFiles now = DriveFileNames();
	for(int i = 0; i < kBayCount; ++i)
	{
		if(now[i].empty())
		{
			// As after an eject: the read-only flag stays as it was.
			bayPath[i].clear();
			media.erase(kBayIds[i]);
			continue;
		}
		if(now[i] != before[i] || bayPath[i].empty())
		{
			bayPath[i] = now[i];
			// A disk that came from the state file's own bytes has no file a start could mount.
			if(FileExists(now[i]))
			{
				media[kBayIds[i]] = now[i];
			}
			else
			{
				media.erase(kBayIds[i]);
			}
		}
		bayReadOnly[i] = DriveReadOnly(*machine, i);
		const auto *slot = (1 == i || 2 == i ? machine->fdc.DiskInDrive(static_cast<unsigned int>(i - 1)) : nullptr);
		if(nullptr != slot && slot->Protected() && !slot->readOnlyReason.empty())
		{
			// The host sees only "read_only" in the media state: the log says why.
			Log(2, std::string(kBayIds[i]) + " restored write-protected: " + slot->readOnlyReason);
		}
	}
}

namespace
{
// A stopped machine keeps no floppy file that left its drive, so that its volume may be unmounted
// (stop let go of the earlier ones; the machine is made afresh at the next start).
void LetGoOfFilesOutWhenStopped(QuorlanSession &s)
{
	if(0 == s.started && nullptr != s.machine)
	{
		s.machine->fdc.ReleaseHostMountedFiles();
	}
}
} // namespace

int32_t QuorlanSession::Mount(QuorlanSession *s, const char *bay, const char *path, uint8_t readOnly)
{
	if(nullptr == s)
	{
		return -1;
	}
	std::string state;
	int32_t result;
	{
		std::lock_guard<std::mutex> lock(s->sessionMutex);
		result = s->MountMedia(bay, path, readOnly);
		LetGoOfFilesOutWhenStopped(*s);
		if(0 == result)
		{
			state = s->MediaStateEventText();
		}
	}
	s->SendMediaState(state);
	return result;
}

int32_t QuorlanSession::Eject(QuorlanSession *s, const char *bay)
{
	if(nullptr == s || nullptr == bay)
	{
		return -1;
	}
	const int index = BayIndex(bay);
	if(index < 0)
	{
		return -1;
	}
	std::string state;
	int32_t result = 0;
	{
		std::lock_guard<std::mutex> lock(s->sessionMutex);
		if(nullptr != s->machine)
		{
			if(0 == index)
			{
				s->machine->cdrom.EjectDisc();
			}
			else if(index <= 2)
			{
				// The disk's changes reach its file before eject returns; after that the host
				// owns the file again.  A failure is told and the disk stays in, its data kept,
				// until the next eject gives it up.
				auto &fdc = s->machine->fdc;
				const auto *slot = fdc.DiskInDrive(static_cast<unsigned int>(index - 1));
				const std::string file = (nullptr != slot ? slot->fName : std::string());
				std::string error, dropped;
				const auto ejected = fdc.EjectDisk(index - 1, error, &dropped);
				s->LogWriteBackWarnings();
				switch(ejected)
				{
				case DiskDrive::EjectResult::Refused:
					s->ReportWriteBackFailure(std::string("Floppy image not written back at eject of ") + bay + ": " + error +
					                          "; the disk stays in " + bay + " with the guest's unsaved writes, and a second eject drops them");
					return -1;
				case DiskDrive::EjectResult::Dropped:
					s->Log(3, std::string("Ejected at the second eject of ") + bay + ": " + dropped + " (" + error + ")");
					break;
				case DiskDrive::EjectResult::Ejected: break;
				}
				LetGoOfFilesOutWhenStopped(*s);
			}
			else
			{
				// Its writes are flushed first; a loss is told by this call, and the disk goes out.
				s->machine->scsi.DetachTarget(0);
				s->LogDeviceErrors();
			}
		}
		// Start mounts what the media map holds: an ejected image stays out.
		s->media.erase(bay);
		s->bayPath[index].clear();
		state = s->MediaStateEventText();
	}
	s->SendMediaState(state);
	return result;
}

int32_t QuorlanSession::SetWriteProtect(QuorlanSession *s, const char *bay, int32_t flag)
{
	if(nullptr == s || nullptr == bay)
	{
		return -1;
	}
	const int index = BayIndex(bay);
	if(index < 0)
	{
		return -1;
	}
	std::string state;
	{
		std::lock_guard<std::mutex> lock(s->sessionMutex);
		// A CD is read-only, and a hard disk mounted read-only is never written: its blocks go
		// straight to the file, so there is no guest-only view to give.
		const bool hddMountedReadOnly = (3 == index && nullptr != s->machine &&
		                                 TownsSCSI::TARGET_HARDDISK == s->machine->scsi.state.targets[0].kind &&
		                                 s->machine->scsi.state.targets[0].mountedReadOnly);
		if(0 == flag && (0 == index || hddMountedReadOnly))
		{
			s->lastError = std::string(bay) + (0 == index ? " is read-only." : " is mounted read-only.");
			return -1;
		}
		if(nullptr != s->machine && (1 == index || 2 == index) && nullptr != s->machine->fdc.DiskOfDrive(index - 1))
		{
			// The switch says what happens to the file: lifted only when the guest's writes will
			// reach it, else refused with the reason, the disk still protected.
			std::string why;
			if(!s->machine->fdc.SetWriteProtect(index - 1, 0 != flag, &why))
			{
				s->lastError = std::string("Cannot make the disk in ") + bay + " writable: " + why;
				return -1;
			}
			s->bayReadOnly[index] = DriveReadOnly(*s->machine, index);
		}
		else
		{
			// An empty bay (or no machine yet): only the bay's flag.
			s->bayReadOnly[index] = (0 != flag ? 1 : 0);
			if(nullptr != s->machine && 3 == index)
			{
				s->machine->scsi.state.targets[0].readOnly = (0 != flag);
			}
		}
		state = s->MediaStateEventText();
	}
	s->SendMediaState(state);
	return 0;
}

int32_t QuorlanSession::GetBayStatus(QuorlanSession *s, BayStatus *out, int32_t capacity)
{
	if(nullptr == s || nullptr == out || capacity <= 0)
	{
		return 0;
	}
	std::lock_guard<std::mutex> lock(s->sessionMutex);
	const int32_t n = (capacity < kBayCount ? capacity : kBayCount);
	for(int32_t i = 0; i < n; ++i)
	{
		BayStatus &b = out[i];
		std::memset(&b, 0, sizeof(b));
		std::strncpy(b.bayId, kBayIds[i], sizeof(b.bayId) - 1);
		const size_t len = (s->bayPath[i].size() < sizeof(b.path) - 1 ? s->bayPath[i].size() : sizeof(b.path) - 1);
		std::memcpy(b.path, s->bayPath[i].data(), len);
		b.mounted = (s->bayPath[i].empty() ? 0 : 1);
		b.readOnly = s->bayReadOnly[i];
		b.activity = BayActivity(*s, i);
		b.kind = kBayKind[i];
	}
	return n;
}

int32_t QuorlanSession::WriteMediaStateJson(char *buf, uint64_t size) const
{
	return CopyTextOut(MediaStateText(), buf, size);
}

std::string QuorlanSession::MediaStateText(void) const
{
	std::string out = "{\"bays\":[";
	for(int i = 0; i < kBayCount; ++i)
	{
		if(0 != i)
		{
			out.push_back(',');
		}
		out += "{\"bay\":\"";
		out += kBayIds[i];
		out += "\",\"path\":\"";
		out += qx_quorlan::WriteJsonEscaped(bayPath[i]);
		out += "\",\"mounted\":";
		out += (bayPath[i].empty() ? "false" : "true");
		out += ",\"read_only\":";
		out += (0 != bayReadOnly[i] ? "true" : "false");
		out += ",\"led\":";
		out += (0 != BayActivity(*this, i) ? "true" : "false");
		out += ",\"kind\":\"";
		out += kBayKindText[i];
		out += "\"}";
	}
	out += "]}";
	return out;
}

int32_t QuorlanSession::CopyMediaStateJson(QuorlanSession *s, char *buf, uint64_t size)
{
	if(nullptr == s)
	{
		return -1;
	}
	std::lock_guard<std::mutex> lock(s->sessionMutex);
	return s->WriteMediaStateJson(buf, size);
}

int32_t QuorlanSession::SetOption(QuorlanSession *s, const char *key, const char *value)
{
	if(nullptr == s || nullptr == key || 0 == key[0])
	{
		return -1;
	}
	const std::string k = key;
	const std::string v = (nullptr != value ? value : "");
	std::lock_guard<std::mutex> lock(s->sessionMutex);
	if(!OptionValueAccepted(k, v))
	{
		// The option keeps its value.
		s->lastError = InvalidOptionText(k, v);
		return -1;
	}
	if("system_dir" == k || "emu.system_dir" == k)
	{
		s->systemDir = v;
		return 0;
	}
	s->options[k] = v;
	if("sample_rate" == k)
	{
		const int32_t rate = LeadingDecimal(v);
		if(22050 == rate || 44100 == rate || 48000 == rate)
		{
			s->sampleRate = rate;
		}
	}
	s->ApplyRuntimeOptions();
	return 0;
}

int32_t QuorlanSession::GetOption(QuorlanSession *s, const char *key, char *buf, uint64_t size)
{
	if(nullptr == s || nullptr == key || 0 == key[0])
	{
		return -1;
	}
	std::lock_guard<std::mutex> lock(s->sessionMutex);
	auto found = s->options.find(key);
	if(s->options.end() != found)
	{
		return CopyTextOut(found->second, buf, size);
	}
	const OptionDef *def = qx_quorlan::FindOptionDef(key);
	if(nullptr != def && nullptr != def->defaultValue)
	{
		return CopyTextOut(def->defaultValue, buf, size);
	}
	return -1;
}

int32_t QuorlanSession::CopyInfoText(QuorlanSession *s, const char **pointerOut, char *buf, uint64_t size)
{
	if(nullptr == s)
	{
		return 0;
	}
	std::lock_guard<std::mutex> lock(s->sessionMutex);
	if(nullptr != pointerOut)
	{
		*pointerOut = s->infoPointer;
	}
	return CopyTextOut(s->infoText, buf, size);
}

const char *QuorlanSession::LastError(QuorlanSession *s)
{
	if(nullptr == s)
	{
		return "";
	}
	// Not the session mutex: a log callback under it may ask for the error.
	return s->lastError.HandOut();
}
