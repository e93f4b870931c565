// The machine's own state record and the machine state file: length-prefixed device records.
#include "vm/FMTownsCommon.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "foundation/util/FileUtil.h"
#include "foundation/util/LittleEndian.h"
#include "foundation/util/ReplaceFile.h"

std::vector<Device *> FMTownsCommon::ListDevicesForSave(void)
{
	std::vector<Device *> list = {
	    static_cast<Device *>(this), &GetCpu(), &pic, &dmac, &physMem, &crtc, &fmt3631, &sprite, &fdc, &scsi,
	    &cdrom, &rtc, &sound, &gameport, &timer, &keyboard, &serialport,
	};
	if(highResPcm.installed)
	{
		list.push_back(&highResPcm);
	}
	list.push_back(&midi);
	list.push_back(&rex3586);
	return list;
}

std::vector<Device *> FMTownsCommon::ListDevicesForLoad(void)
{
	return {
	    static_cast<Device *>(this), &GetCpu(), &pic, &dmac, &physMem, &crtc, &fmt3631, &sprite, &fdc, &scsi,
	    &cdrom, &rtc, &sound, &gameport, &timer, &keyboard, &serialport, &highResPcm, &midi, &rex3586,
	};
}

namespace
{
// About 146 years of VM time: far beyond any session, far below the 64-bit sums it takes part in.
constexpr int64_t MAX_LOADED_TOWNS_TIME = (int64_t)1 << 62;

struct RecordSpan
{
	size_t offset;
	uint32_t length;
};

/* Cuts the file into its length-prefixed records.  A length of 0 ends the file
   and must be its last word.  False, with the reason, when a length word or a
   record runs past the end or bytes follow the end: a cut or padded file is
   refused as a whole rather than loaded in part. */
bool SplitStateFile(const std::vector<unsigned char> &file, std::vector<RecordSpan> &spans, std::string &error)
{
	size_t pos = 0;
	while(pos < file.size())
	{
		if(file.size() - pos < 4)
		{
			error = "trailing bytes after the last record";
			return false;
		}
		const uint32_t length = LoadLE32(file.data() + pos);
		pos += 4;
		if(0 == length)
		{
			if(pos != file.size())
			{
				error = "trailing bytes after the last record";
				return false;
			}
			break;
		}
		if(file.size() - pos < length)
		{
			error = "record " + std::to_string(spans.size() + 1) + " is cut short";
			return false;
		}
		spans.push_back({pos, length});
		pos += length;
	}
	return true;
}

// The record's device name as a printable text (the file is outside input).
std::string RecordName(const unsigned char *record, size_t length, size_t nameWidth)
{
	std::string name;
	for(size_t i = 0; i < length && i < nameWidth && 0 != record[i]; ++i)
	{
		const unsigned char c = record[i];
		name.push_back(0x20 <= c && c < 0x7F ? (char)c : '?');
	}
	return name;
}
} // namespace

/* Everything a load may change, taken before the load so that a refused file
   leaves the machine as it was. */
struct FMTownsCommon::LoadRollback
{
	struct DeviceImage
	{
		uint64_t commonStateWord;
		int64_t scheduleTime;
		std::vector<unsigned char> data;
	};
	std::vector<DeviceImage> devices;
	uint8_t vmFlags;
	std::string abortingDeviceName, abortReason;
	uint32_t applicationId;
	bool highResPcmInstalled;
	bool rexFullState;
	// Moved back into the drive by the rollback (it holds the playing wave).
	mutable TownsCDROM::LoadRollback cdrom;
	// The floppy images as they were, unsaved changes and write-back rights included: the
	// record alone would read the files again.
	std::vector<DiskDrive::ImageSlot> fdcSlots;
	std::vector<std::shared_ptr<HeldImageFile>> fdcHostFiles;
	ForgottenFiles fdcForgottenFiles{0};
	// A load passes a held file on with the file as read then as its reference: the old one returns.
	std::vector<HeldImageFile::Reference> fdcReferences;
};

FMTownsCommon::LoadRollback FMTownsCommon::TakeLoadRollback(const std::string &fName)
{
	LoadRollback rb;
	for(auto dev : ListDevicesForLoad())
	{
		LoadRollback::DeviceImage image{dev->commonStateWord, dev->scheduleTime, {}};
		dev->SaveDeviceState(image.data, fName);
		rb.devices.push_back(std::move(image));
	}
	rb.vmFlags = vmFlags;
	rb.abortingDeviceName = abortingDeviceName;
	rb.abortReason = abortReason;
	rb.applicationId = applicationId;
	rb.highResPcmInstalled = highResPcm.installed;
	rb.rexFullState = rex3586.fullState;
	rb.cdrom = cdrom.TakeLoadRollback();
	rb.fdcSlots.assign(std::begin(fdc.imgFile), std::end(fdc.imgFile));
	for(const auto &slot : rb.fdcSlots)
	{
		rb.fdcReferences.push_back(nullptr != slot.held ? slot.held->CurrentReference() : HeldImageFile::Reference());
	}
	rb.fdcHostFiles = fdc.hostFilePins;
	rb.fdcForgottenFiles = fdc.forgottenFiles;
	return rb;
}

void FMTownsCommon::ApplyLoadRollback(const LoadRollback &rb, const std::string &fName)
{
	const auto devices = ListDevicesForLoad();
	bool restored = true;
	for(size_t i = 0; i < devices.size() && i < rb.devices.size(); ++i)
	{
		auto dev = devices[i];
		const auto &image = rb.devices[i];
		dev->commonStateWord = image.commonStateWord;
		dev->scheduleTime = image.scheduleTime;
		StateCursor cursor(image.data);
		bool loaded = false;
		try
		{
			loaded = (dev == &cdrom ? cdrom.ApplyLoadRollback(cursor, fName, rb.cdrom)
			                        : dev->LoadDeviceState(cursor, fName, dev->StateVersion()));
		}
		catch(...)
		{
			// Still short of memory: the device counts as not restored, and the machine stops below.
		}
		restored = loaded && cursor.Ok() && restored;
	}
	vmFlags = rb.vmFlags;
	abortingDeviceName = rb.abortingDeviceName;
	abortReason = rb.abortReason;
	applicationId = rb.applicationId;
	highResPcm.installed = rb.highResPcmInstalled;
	rex3586.fullState = rb.rexFullState;
	std::copy(rb.fdcSlots.begin(), rb.fdcSlots.end(), std::begin(fdc.imgFile));
	for(size_t i = 0; i < rb.fdcSlots.size(); ++i)
	{
		if(nullptr != rb.fdcSlots[i].held)
		{
			rb.fdcSlots[i].held->PutReference(rb.fdcReferences[i]);
		}
	}
	fdc.hostFilePins = rb.fdcHostFiles;
	fdc.forgottenFiles = rb.fdcForgottenFiles;
	AfterStateLoad();
	if(!restored)
	{
		// A device that cannot take back its own record must not run as if nothing happened.
		Abort(GetName(), "Machine state could not be restored after a refused state file.");
	}
}

bool FMTownsCommon::SaveMachineState(const std::string &fName)
{
	std::string error;
	return SaveMachineState(fName, error);
}

bool FMTownsCommon::SaveMachineState(const std::string &fName, std::string &error, std::string *warning)
{
	const auto devices = ListDevicesForSave();
	std::vector<unsigned char> file;
	for(auto dev : devices)
	{
		const auto record = dev->SaveState(fName);
		AppendUint32(file, (uint32_t)record.size());
		file.insert(file.end(), record.begin(), record.end());
	}
	// True only when every byte reached the file.
	return ReplaceFileContents(fName, file, error, WriteRoute::Strict, nullptr, warning);
}

bool FMTownsCommon::LoadMachineState(const std::string &fName)
{
	std::string error;
	return LoadMachineState(fName, error);
}

/* Checks every record against the devices before any is loaded: each names a
   device of the load list in a version that device reads, and every device the
   saver always writes has its record.  A file that would leave part of the
   machine as it was is refused. */
bool FMTownsCommon::CheckStateRecords(const std::vector<unsigned char> &file, const std::vector<size_t> &offsets,
                                      const std::vector<uint32_t> &lengths, std::string &error)
{
	const auto devices = ListDevicesForLoad();
	std::vector<bool> present(devices.size(), false);
	for(size_t i = 0; i < offsets.size(); ++i)
	{
		const unsigned char *record = file.data() + offsets[i];
		const size_t nameWidth = static_cast<Device *>(this)->nameFieldWidth;
		const std::string name = RecordName(record, lengths[i], nameWidth);
		if(lengths[i] < nameWidth + 4)
		{
			error = "record " + std::to_string(i + 1) + " (" + name + ") is too short";
			return false;
		}
		size_t found = devices.size();
		for(size_t d = 0; d < devices.size(); ++d)
		{
			if(name == devices[d]->GetName() && nullptr != std::memchr(record, 0, nameWidth))
			{
				found = d;
				break;
			}
		}
		if(devices.size() == found)
		{
			error = "unknown state record \"" + name + "\"";
			return false;
		}
		const uint32_t version = LoadLE32(record + nameWidth);
		if(devices[found]->StateVersion() < version)
		{
			error = "state record \"" + name + "\" has version " + std::to_string(version) +
			        ", newer than this machine reads (" + std::to_string(devices[found]->StateVersion()) + ")";
			return false;
		}
		present[found] = true;
	}
	for(size_t d = 0; d < devices.size(); ++d)
	{
		// The high-resolution PCM board's record is there only when the board was installed.
		if(!present[d] && devices[d] != &highResPcm)
		{
			error = std::string("the state file lacks the \"") + devices[d]->GetName() + "\" record";
			return false;
		}
	}
	return true;
}

bool FMTownsCommon::LoadMachineState(const std::string &fName, std::string &error)
{
	std::vector<unsigned char> file;
	std::string why;
	switch(ReadRegularFile(fName, MAX_STATE_FILE_SIZE, file, &why))
	{
	case FileReadResult::Ok:
		break;
	case FileReadResult::NotRegular:
		// The system's own reason where the file could not be opened at all.
		error = why;
		return false;
	case FileReadResult::TooLarge:
		error = "larger than any machine state file";
		return false;
	case FileReadResult::ReadError:
		error = "the file cannot be read";
		return false;
	}
	std::vector<RecordSpan> spans;
	if(!SplitStateFile(file, spans, error))
	{
		return false;
	}
	std::vector<size_t> offsets;
	std::vector<uint32_t> lengths;
	for(const auto &span : spans)
	{
		offsets.push_back(span.offset);
		lengths.push_back(span.length);
	}
	if(!CheckStateRecords(file, offsets, lengths, error))
	{
		return false;
	}

	const auto rollback = TakeLoadRollback(fName);
	// A load that leaves early, refused or by an exception (out of memory half-way, say), puts
	// the machine back as it was; the file's bytes go first so that the rollback has room.
	struct RollbackOnExit
	{
		FMTownsCommon &towns;
		const LoadRollback &rollback;
		const std::string &fName;
		std::vector<unsigned char> &file;
		bool armed = true;
		~RollbackOnExit()
		{
			if(armed)
			{
				std::vector<unsigned char>().swap(file);
				try
				{
					towns.ApplyLoadRollback(rollback, fName);
				}
				catch(...)
				{
					// Nothing left to fall back on; a destructor must not throw.
				}
			}
		}
	} rollbackOnExit{*this, rollback, fName, file};

	// Devices whose presence the file decides; their records set the flags again.
	highResPcm.installed = false;
	midi.SendAllNotesOff();
	midi.EnableCards(0);
	rex3586.ResetVirtualNetwork();
	rex3586.fullState = false;

	// The machine's own record first: every other record's times are checked against its VM time.
	const size_t nameWidth = static_cast<Device *>(this)->nameFieldWidth;
	std::stable_partition(spans.begin(), spans.end(), [&](const RecordSpan &span) {
		return RecordName(file.data() + span.offset, span.length, nameWidth) == GetName();
	});
	const auto devices = ListDevicesForLoad();
	for(const auto &span : spans)
	{
		const std::vector<unsigned char> record(file.begin() + span.offset, file.begin() + span.offset + span.length);
		bool accepted = false;
		for(auto dev : devices)
		{
			if(dev->LoadState(record, fName))
			{
				accepted = LoadedScheduleOk(dev->scheduleTime, townsTime, dev->noScheduleTime);
				break;
			}
		}
		if(!accepted)
		{
			error = "state record \"" + RecordName(record.data(), record.size(), static_cast<Device *>(this)->nameFieldWidth) +
			        "\" is damaged";
			return false;
		}
	}

	AfterStateLoad();
	rollbackOnExit.armed = false;
	return true;
}

void FMTownsCommon::AfterStateLoad(void)
{
	for(auto dev : ListDevicesForLoad())
	{
		if(dev->scheduleTime == dev->noScheduleTime)
		{
			CancelSchedule(dev);
		}
		else
		{
			ScheduleDevice(dev, dev->scheduleTime);
		}
	}
	cdrom.ReloadCDDAWave();
	scsi.ReloadCDDAWave();
}

void FMTownsCommon::SaveDeviceState(std::vector<unsigned char> &data, std::string) const
{
	AppendInt64(data, townsTime);
	AppendInt64(data, reservedCounterC);
	AppendInt64(data, reservedCounterA);
	AppendInt64(data, townsTime);
	AppendInt64(data, reservedCounterB);
	data.push_back(bootPhase);
	AppendBool(data, pretend386DX);
	AppendInt64(data, nextTimedServiceTime);
	AppendInt64(data, nextSecondTime);
	AppendInt64(data, clockRemainder);
	AppendInt64(data, (int64_t)currentFreqMHz);
	AppendUint32(data, resetReason);
	AppendUint32(data, serialROMBitIndex);
	AppendUint32(data, serialROMControl);
	for(auto &chip : eleVol.ch)
	{
		for(auto &ch : chip)
		{
			data.push_back(ch.enabled);
			data.push_back(ch.minus32dB);
			data.push_back(ch.zeroDB);
			AppendUint32(data, (uint32_t)ch.level);
		}
	}
	AppendUint32(data, eleVol.sel[0]);
	AppendUint32(data, eleVol.sel[1]);
	AppendUint32(data, tbiosVersion);
	data.push_back(mouseBiosActive);
	AppendInt32(data, mouseBiosSetting);
	for(uint32_t v : {tbiosPhysicalBase, tbiosMouseRoutineAddress, mouseBiosWorkLinear, mouseBiosWorkPhysical,
	                  mouseSpeedDH, mouseSpeedDL})
	{
		AppendUint32(data, v);
	}
	AppendInt32(data, mouseMotionScale);
	AppendUint16(data, dosSegment);
	AppendUint16(data, dosVersion);
	AppendUint16(data, dosListOfListsOffset);
	AppendUint16(data, dosListOfListsSegment);
	AppendUint32(data, applicationId);
	for(auto a : appGuestAddresses)
	{
		AppendUint32(data, a);
	}
	data.push_back(appAddressesValid);
	for(auto v : appValues)
	{
		AppendUint32(data, v);
	}
	AppendUint32(data, (uint32_t)fastFreqMHz);
	AppendUint32(data, mainRAMWait);
	AppendUint32(data, vramWait);
}

bool FMTownsCommon::LoadDeviceState(StateCursor &data, std::string, uint32_t version)
{
	if(3 < version)
	{
		return false;
	}
	auto takeByte = [&data]() -> uint8_t {
		unsigned char b = 0;
		TakeBytes(data, 1, &b);
		return b;
	};

	// Read everything first: a damaged record changes nothing.
	const int64_t time = TakeInt64(data);
	const int64_t counterC = TakeInt64(data);
	const int64_t counterA = TakeInt64(data);
	TakeInt64(data);
	const int64_t counterB = TakeInt64(data);
	const uint8_t phase = takeByte();
	const bool pretend = (0 != takeByte());
	const int64_t nextService = TakeInt64(data);
	const int64_t nextSecond = TakeInt64(data);
	const int64_t remainder = TakeInt64(data);
	const uint64_t freq = (uint64_t)TakeInt64(data);
	const uint32_t reason = TakeUint32(data);
	const uint32_t bitIndex = TakeUint32(data);
	const uint32_t romControl = TakeUint32(data);
	ElectronicVolume vol;
	for(auto &chip : vol.ch)
	{
		for(auto &ch : chip)
		{
			ch.enabled = takeByte();
			ch.minus32dB = takeByte();
			ch.zeroDB = takeByte();
			ch.level = (int32_t)TakeUint32(data);
		}
	}
	vol.sel[0] = TakeUint32(data);
	vol.sel[1] = TakeUint32(data);
	const uint32_t tbios = TakeUint32(data);
	const uint8_t biosActive = takeByte();
	const int32_t biosSetting = TakeInt32(data);
	uint32_t words[6];
	for(auto &w : words)
	{
		w = TakeUint32(data);
	}
	const int32_t motionScale = TakeInt32(data);
	const uint16_t dosSeg = TakeUint16(data);
	uint16_t dosWords[3] = {dosVersion, dosListOfListsOffset, dosListOfListsSegment};
	if(2 <= version)
	{
		for(auto &w : dosWords)
		{
			w = TakeUint16(data);
		}
	}
	const uint32_t appId = TakeUint32(data);
	std::array<uint32_t, 9> appAddr;
	for(auto &a : appAddr)
	{
		a = TakeUint32(data);
	}
	const uint8_t appValid = takeByte();
	std::array<uint32_t, 4> values = {};
	if(1 <= version)
	{
		for(auto &v : values)
		{
			v = TakeUint32(data);
		}
	}
	uint64_t fastFreq = freq;
	uint32_t ramWait = 0, vWait = 0;
	if(3 <= version)
	{
		fastFreq = TakeUint32(data);
		ramWait = TakeUint32(data);
		vWait = TakeUint32(data);
	}
	if(!data.Ok())
	{
		return false;
	}
	// The record is outside input: the frame loop divides by the clock, carries the
	// remainder and adds to the VM time, so values no running machine has are refused.
	const auto clockOk = [](uint64_t mhz) { return SLOW_FREQ_MHZ <= mhz && mhz <= MAX_FREQ_MHZ; };
	if(!clockOk(freq) || !clockOk(fastFreq) || remainder < 0 || MAX_FREQ_MHZ < remainder || time < 0 ||
	   MAX_LOADED_TOWNS_TIME < time)
	{
		return false;
	}

	townsTime = time;
	reservedCounterC = counterC;
	reservedCounterA = counterA;
	reservedCounterB = counterB;
	bootPhase = phase;
	pretend386DX = pretend;
	nextTimedServiceTime = nextService;
	nextSecondTime = nextSecond;
	clockRemainder = remainder;
	currentFreqMHz = freq;
	resetReason = reason;
	serialROMBitIndex = bitIndex;
	serialROMControl = romControl;
	// Selects index four channels and levels are six bits; keep them in range whatever the file says.
	vol.sel[0] &= 3;
	vol.sel[1] &= 3;
	for(auto &chip : vol.ch)
	{
		for(auto &ch : chip)
		{
			ch.enabled = (0 != ch.enabled ? 1 : 0);
			ch.minus32dB = (0 != ch.minus32dB ? 1 : 0);
			ch.zeroDB = (0 != ch.zeroDB ? 1 : 0);
			ch.level &= 0x3F;
		}
	}
	eleVol = vol;
	tbiosVersion = tbios;
	mouseBiosActive = biosActive;
	mouseBiosSetting = biosSetting;
	tbiosPhysicalBase = words[0];
	tbiosMouseRoutineAddress = words[1];
	mouseBiosWorkLinear = words[2];
	mouseBiosWorkPhysical = words[3];
	mouseSpeedDH = words[4];
	mouseSpeedDL = words[5];
	mouseMotionScale = motionScale;
	dosSegment = dosSeg;
	dosVersion = dosWords[0];
	dosListOfListsOffset = dosWords[1];
	dosListOfListsSegment = dosWords[2];
	// The file's id, zero included: a state loads whole, and saving it again gives the same bytes.
	applicationId = appId;
	appGuestAddresses = appAddr;
	appAddressesValid = appValid;
	appValues = values;
	fastFreqMHz = fastFreq;
	mainRAMWait = ramWait;
	vramWait = vWait;

	ClearAbort();
	return true;
}
