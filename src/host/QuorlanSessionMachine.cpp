// Session operations that drive the machine: start, stop, destroy, run-time options, the
// machine frame with its audio and picture, reset, state files and status.
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <span>
#include <system_error>

#include "foundation/util/DescriptorFloor.h"
#include "foundation/util/FileUtil.h"
#include "foundation/util/ReplaceFile.h"
#include "host/CoreRegistry.h"
#include "host/JsonText.h"
#include "host/QuorlanSession.h"
#include "vm/FMTownsTemplate.h"

namespace fs = std::filesystem;

namespace
{
constexpr size_t kCmosBytes = TownsPhysicalMemory::CMOSRAM_SIZE;
constexpr unsigned int kFastModeCmosByte = 0x615;

// False for a missing or empty state file path, with its own reason as the last error (an
// earlier call's error would otherwise be reported with this failure).
bool StatePathGiven(ErrorText &lastError, const char *path, const char *operation)
{
	if(nullptr != path && 0 != path[0])
	{
		return true;
	}
	lastError = std::string("Quorlan ") + operation + " failed: no state file path given.";
	return false;
}

// False, with the reason as the last error, when a state file cannot be saved or loaded now:
// no path, or no running machine ("save" or "load" is the verb of the reason).
bool StateFileOperationAllowed(QuorlanSession &s, const char *path, const char *operation, const char *verb)
{
	if(!StatePathGiven(s.lastError, path, operation))
	{
		return false;
	}
	if(nullptr == s.machine || 0 == s.started)
	{
		if(!s.ReportFailedStart())
		{
			s.lastError = std::string("Cannot ") + verb + " state before VM is started.";
		}
		return false;
	}
	return true;
}

// The media map's entries in the bays' own order (cd0, fdd0, fdd1, hdd0), whatever order the map
// holds them in, so that which bay of two naming one file gets it writable, and which failure is
// the start's, never depend on the map; ids of no bay come last, by name.
std::vector<const TextMap::value_type *> MediaInBayOrder(const TextMap &media)
{
	std::vector<const TextMap::value_type *> entries;
	for(const auto &entry : media)
	{
		entries.push_back(&entry);
	}
	auto place = [](const TextMap::value_type *entry) {
		// An id of no bay (-1) becomes the largest index.
		return std::make_pair(static_cast<unsigned int>(QuorlanSession::BayIndex(entry->first.c_str())), entry->first);
	};
	std::sort(entries.begin(), entries.end(), [&place](auto *a, auto *b) { return place(a) < place(b); });
	return entries;
}

// What the last error says of an aborted machine.
std::string AbortText(const FMTownsCommon &towns)
{
	return (towns.abortReason.empty() ? std::string("Quorlan VM aborted.") : towns.abortReason);
}
} // namespace

void QuorlanSession::DropHostConnections(void)
{
	// The sound device keeps no link to a connection that is gone.
	if(nullptr != machine)
	{
		machine->sound.SetOutsideWorldSound(nullptr);
	}
	if(nullptr != hostWorld)
	{
		if(nullptr != soundConnection)
		{
			hostWorld->DeleteSoundConnection(soundConnection);
		}
		if(nullptr != windowConnection)
		{
			hostWorld->DeleteWindowConnection(windowConnection);
		}
	}
	soundConnection = nullptr;
	windowConnection = nullptr;
}

void QuorlanSession::DestroyVm(FMTownsWithMediumFidelityCPU *&vm)
{
	delete vm;
	vm = nullptr;
}

bool LoadCmosFile(TownsPhysicalMemory &mem, const std::string &path)
{
	// Only a regular file of sensible size: a FIFO or a directory there is no CMOS image.
	std::vector<uint8_t> bytes;
	ReadRegularFile(path, TownsPhysicalMemory::CMOS_FILE_LIMIT, bytes);
	if(bytes.size() < kCmosBytes)
	{
		return false;
	}
	mem.LoadCMOSImage(bytes);
	return true;
}

// Steps 5 to 11 of start: the ROM images and the CMOS RAM. False with lastError set on failure.
bool QuorlanSession::LoadRoms(void)
{
	auto &mem = machine->physMem;
	std::vector<std::string> folders;
	if(!systemDir.empty())
	{
		folders.push_back(systemDir);
	}
	if(!extraDir.empty())
	{
		folders.push_back(extraDir);
	}

	// The combined FMT_ALL.ROM and the separate files go the same way: one search, one check,
	// and the same CMOS sources.
	RomImages roms;
	ReadRomSet(folders, roms);
	const std::string sizeError = RomSizeErrorText(systemDir, roms);
	mem.sysRom = std::move(roms.sys);
	mem.dosRom = std::move(roms.dos);
	mem.fontRom = std::move(roms.font);
	mem.dicRom = std::move(roms.dic);
	mem.font20Rom = std::move(roms.font20);
	mem.martyExRom = std::move(roms.marty);
	if(roms.serial.size() >= TownsPhysicalMemory::SERIALROM_SIZE)
	{
		std::copy(roms.serial.begin(), roms.serial.begin() + TownsPhysicalMemory::SERIALROM_SIZE, mem.serialRom.begin());
	}
	if(!sizeError.empty())
	{
		lastError = sizeError;
		return false;
	}
	if(mem.font20Rom.size() != TownsPhysicalMemory::FONT20ROM_SIZE)
	{
		mem.font20Rom.assign(TownsPhysicalMemory::FONT20ROM_SIZE, 0xFF);
	}
	if(TownsPhysicalMemory::MODEL_MARTY == ModelIndexFromName(GetOptionText("model", "mx")) &&
	   mem.martyExRom.size() != TownsPhysicalMemory::MARTY_EXROM_SIZE)
	{
		lastError = "FM Towns Marty model requires MAR_EX0.ROM..MAR_EX3.ROM (512 KB each).";
		return false;
	}

	bool cmosLoaded = false;
	if(!saveDir.empty() && GetOptionBool("auto_save_cmos", true))
	{
		std::error_code ec;
		fs::create_directories(fs::path(saveDir), ec);
		cmosPath = (fs::path(saveDir) / "cmos.dat").string();
		cmosLoaded = LoadCmosFile(mem, cmosPath);
	}
	if(!cmosLoaded)
	{
		std::vector<uint8_t> bytes;
		for(const auto &folder : folders)
		{
			if(ReadFileIgnoringCase(folder, "CMOS.DAT", bytes))
			{
				break;
			}
		}
		if(bytes.size() >= kCmosBytes)
		{
			mem.LoadCMOSImage(bytes);
			cmosLoaded = true;
		}
	}
	if(!cmosLoaded)
	{
		const auto &image = FMTownsCommon::DefaultCMOSImage();
		mem.LoadCMOSImage(std::vector<unsigned char>(image.begin(), image.end()));
	}
	if(GetOptionBool("always_fast_mode", true))
	{
		mem.state.cmosRam[kFastModeCmosByte] = 1;
	}
	return true;
}

int32_t QuorlanSession::Start(QuorlanSession *s)
{
	if(nullptr == s)
	{
		return -1;
	}
	std::unique_lock<std::mutex> lock(s->sessionMutex);
	// A host may have closed a standard stream since the create.
	FillClosedStandardStreams();
	s->lastError.clear();
	s->startError.clear();
	// Every failure below leaves the session stopped, with its reason kept for run, step and saves.
	auto fail = [s]() {
		s->started = 0;
		s->startError = s->lastError.Copy();
		s->Log(3, s->startError);
		// What the start printed went out outside a frame.
		s->TellStandardOutputFailure();
		return -1;
	};

	// A running machine's floppy, memory-card and CMOS changes are written back before it goes.
	if(0 != s->started && nullptr != s->machine)
	{
		s->StopLocked();
	}

	s->DropHostConnections();

	// Value-initialised so that every field the constructor leaves alone starts at zero.
	FMTownsWithMediumFidelityCPU *fresh = new FMTownsWithMediumFidelityCPU();
	FMTownsWithMediumFidelityCPU *old = s->machine;
	if(nullptr != old)
	{
		// What the session let go of stays known, so that a later state says truly why its disk
		// comes back write-protected.
		fresh->fdc.forgottenFiles = std::move(old->fdc.forgottenFiles);
	}
	s->machine = fresh;
	DestroyVm(old);
	// Nothing held for the old machine reaches the new one.
	s->pointerHolds = PointerHolds{};

	auto *world = new qx_quorlan::QXQuorlanOutsideWorld;
	world->folder = (!s->extraDir.empty() ? s->extraDir : s->systemDir);
	delete s->hostWorld;
	s->hostWorld = world;
	s->soundConnection = world->CreateSoundConnection();
	s->windowConnection = world->CreateWindowConnection();

	auto &towns = *s->machine;
	towns.DetachCpuDebugHooks();
	s->cmosPath.clear();

	if(!s->LoadRoms())
	{
		return fail();
	}

	towns.townsModel = ModelIndexFromName(s->GetOptionText("model", "mx"));
	int32_t ramMB = s->GetOptionInt("ram_mb", 8);
	ramMB = (ramMB < 2 ? 2 : (ramMB > 64 ? 64 : ramMB));
	const unsigned int machineClass = ModelMachineClass(towns.townsModel);
	if(TownsPhysicalMemory::MACHINE_CLASS_24BIT == machineClass && ramMB > 10)
	{
		ramMB = 10;
	}
	towns.ApplyMainRamSize(static_cast<uint64_t>(ramMB) * 1048576);
	towns.physMem.BuildMemoryMap(towns.townsModel, machineClass);

	towns.cpu.state.fpuState.enabled = s->GetOptionBool("use_fpu", false);
	towns.pretend386DX = s->GetOptionBool("pretend_386dx", false);
	towns.crtc.highResAvailable = s->GetOptionBool("high_res_crtc", true);
	towns.highResPcm.installed = s->GetOptionBool("high_res_pcm", true);
	towns.sound.SetOutsideWorldSound(s->soundConnection);
	towns.sound.SetCDROM(&towns.cdrom);
	towns.sound.SetSCSI(&towns.scsi);
	towns.bootPhase = 1;
	towns.bootPhaseAfterRelease = 0;

	// The new machine's drives are empty: the bays show what the mounts below put in them.
	for(auto &path : s->bayPath)
	{
		path.clear();
	}
	std::string mediaError;
	for(const auto *pointer : MediaInBayOrder(s->media))
	{
		const auto &entry = *pointer;
		// The read-only flag recorded by a mount before start holds (a CD is read-only anyway).
		const int bay = BayIndex(entry.first.c_str());
		const uint8_t readOnly = (bay < 0 ? 0 : s->bayReadOnly[bay]);
		if(!entry.second.empty() && 0 != s->MountMedia(entry.first.c_str(), entry.second.c_str(), readOnly))
		{
			// The first bay's failure is the start's reason and is logged as such below.
			if(0 <= bay && mediaError.empty())
			{
				mediaError = s->lastError.Copy();
			}
			else
			{
				s->Log(3, s->lastError.Copy());
			}
		}
	}
	if(!mediaError.empty())
	{
		// A bay that cannot hold its image fails the start, and the host sees the bays as they are.
		s->lastError = mediaError;
		const int32_t r = fail();
		const std::string state = s->MediaStateEventText();
		lock.unlock();
		s->SendMediaState(state);
		return r;
	}
	if(s->bayPath[0].empty() && s->bayPath[1].empty() && s->bayPath[2].empty() && s->bayPath[3].empty())
	{
		for(const auto &choice : ChooseContentMedia(s->contentPath))
		{
			s->MountMedia(choice.bay.c_str(), choice.path.c_str(), choice.readOnly);
		}
	}

	const BootKeyCode code = BootDeviceFromName(s->GetOptionText("boot_device", "auto"));
	towns.keyboard.SetBootKeys(code);
	towns.gameport.SetBootButtons(code);
	towns.ResetDevice();
	s->ApplyRuntimeOptions();
	// Success means the machine can run: a device that aborted while it was set up fails the start.
	if(towns.IsAborted())
	{
		s->lastError = AbortText(towns);
		return fail();
	}
	s->abortLogged = false;

	s->started = 1;
	s->paused = 0;
	s->sampleAccumulator = 0.0;
	s->timeAccumulator = 0.0;
	s->framesRun = 0;
	s->ClearRing();
	s->RenderVideoFrame();
	s->TellStandardOutputFailure();
	const std::string state = s->MediaStateEventText();
	lock.unlock();
	s->SendMediaState(state);
	return 0;
}

bool QuorlanSession::ReportFailedStart(void)
{
	if(0 != started || startError.empty())
	{
		return false;
	}
	lastError = startError;
	return true;
}

void QuorlanSession::ReportAbort(void)
{
	lastError = AbortText(*machine);
	if(!abortLogged)
	{
		abortLogged = true;
		Log(3, lastError.Copy());
	}
}

void QuorlanSession::TellStandardOutputFailure(void)
{
	const int framed = (nullptr != machine ? machine->console.TakeWriteError() : 0);
	const int unframed = TakeUnframedWriteError();
	const int err = (0 != framed ? framed : unframed);
	// Once per session: a standard output that fails usually fails every frame after.
	if(0 != err && !standardOutputFailureTold)
	{
		standardOutputFailureTold = true;
		Log(2, "Standard output not written: " + std::generic_category().message(err));
	}
}

void QuorlanSession::ReportWriteBackFailure(const std::string &text)
{
	lastError = text;
	Log(3, text);
}

void QuorlanSession::LogDeviceErrors(void)
{
	if(nullptr == machine)
	{
		return;
	}
	for(auto *lines : {&machine->cdrom.pendingErrors, &machine->scsi.pendingErrors})
	{
		for(const std::string &line : *lines)
		{
			Log(3, line);
		}
		lines->clear();
	}
}

void QuorlanSession::LogWriteBackWarnings(void)
{
	if(nullptr == machine)
	{
		return;
	}
	for(const auto &w : machine->fdc.writeBackWarnings)
	{
		Log(2, w);
	}
	machine->fdc.writeBackWarnings.clear();
}

namespace
{
// The floppy bay (1 or 2) whose drive holds the image slot, or -1 when no bay can eject it.
int BayOfSlot(const DiskDrive &fdc, int slot)
{
	for(int drive = 0; drive < 2; ++drive)
	{
		if(fdc.state.drive[drive].imgFileNum == slot)
		{
			return drive + 1;
		}
	}
	return -1;
}
} // namespace

std::string QuorlanSession::WriteBackMedia(WriteBackTime when, std::vector<std::string> *droppedByLoad)
{
	if(nullptr == machine)
	{
		return std::string();
	}
	std::string first;
	auto &fdc = machine->fdc;
	if(WriteBackTime::Periodic == when)
	{
		fdc.ForgetEarlierFiles();
	}

	for(int i = 0; i < DiskDrive::NUM_SLOTS; ++i)
	{
		auto &slot = fdc.imgFile[i];
		const bool failedBefore = slot.saveFailed;
		std::string error;
		if(slot.AutoSave(error))
		{
			continue;
		}
		// A line that tells of writes given up begins with a fixed text of its own ("... at stop: ",
		// "... at state load: "), which a host may match.
		std::string text =
		    std::string("Floppy image not written back") + (WriteBackTime::Stop == when ? " at stop: " : ": ") + error;
		if(WriteBackTime::Periodic == when)
		{
			text += "; the guest's writes stay in memory for the next write-back";
			if(failedBefore)
			{
				first = (first.empty() ? text : first);
				continue;
			}
		}
		else if(WriteBackTime::Stop == when)
		{
			// The machine writes nothing after its stop: what did not reach the file is gone.
			text += "; " + slot.UnsavedWritesName() + " are dropped" + slot.FileHoldsClause();
			slot.img.ClearAllModified();
			slot.saveFailed = false;
		}
		else if(const int bay = BayOfSlot(fdc, i); 0 < bay)
		{
			text += "; " + DiskDrive::EjectToDropText(bay - 1, slot) + ", or free the file or make room and load again";
		}
		else
		{
			// No bay can eject this disk, so it never blocks a load: the load drops it, and says so
			// once it has.
			if(nullptr != droppedByLoad)
			{
				droppedByLoad->push_back("Floppy image not written back at state load: " + error +
				                         "; the disk is in no bay: the state load drops " + slot.UnsavedWritesName() +
				                         slot.FileHoldsClause());
			}
			continue;
		}
		first = (first.empty() ? text : first);
		ReportWriteBackFailure(text);
	}
	auto &card = machine->physMem.state.memCard;
	if(!card.SaveIfModified() && card.modified && !card.hostFileName.empty())
	{
		const std::string text = std::string("Memory card image not written back") +
		                         (WriteBackTime::Stop == when ? " at stop: " : ": ") + card.hostFileName;
		first = (first.empty() ? text : first);
		if(WriteBackTime::Periodic != when)
		{
			ReportWriteBackFailure(text);
		}
	}
	LogWriteBackWarnings();
	return first;
}

void QuorlanSession::StopLocked(void)
{
	if(nullptr != machine)
	{
		machine->cdrom.WaitForCDDAReader();
		WriteBackMedia(WriteBackTime::Stop);
		// A stopped machine writes no more: other sessions and programs may have its images.
		for(auto &slot : machine->fdc.imgFile)
		{
			if(nullptr != slot.held)
			{
				slot.held->ReleaseLock();
			}
		}
		// The hard disk's writes are flushed while its file is still locked; a loss is told now.
		machine->scsi.FlushImage(0);
		LogDeviceErrors();
		if(nullptr != machine->scsi.state.targets[0].held)
		{
			machine->scsi.state.targets[0].held->ReleaseLock();
		}
		machine->fdc.ReleaseHostMountedFiles();
		if(!cmosPath.empty() && GetOptionBool("auto_save_cmos", true))
		{
			const auto &cmos = machine->physMem.state.cmosRam;
			std::string error, warning;
			if(!ReplaceFileContents(cmosPath, cmos.data(), cmos.size(), error, WriteRoute::Strict, nullptr, &warning))
			{
				ReportWriteBackFailure("CMOS RAM not saved: " + error);
			}
			else if(!warning.empty())
			{
				Log(2, warning);
			}
		}
	}
	EndInputHolds();
	started = 0;
	// Its write-back lines ("Auto-saved disk image:") go out outside a frame.
	TellStandardOutputFailure();
}

void QuorlanSession::Stop(QuorlanSession *s)
{
	if(nullptr == s)
	{
		return;
	}
	std::lock_guard<std::mutex> lock(s->sessionMutex);
	s->StopLocked();
}

void QuorlanSession::Destroy(QuorlanSession *s)
{
	if(nullptr == s)
	{
		return;
	}
	Stop(s);
	s->DropHostConnections();
	delete s->hostWorld;
	s->hostWorld = nullptr;
	DestroyVm(s->machine);
	delete s;
}

void QuorlanSession::ApplyRuntimeOptions(void)
{
	if(nullptr == machine)
	{
		return;
	}
	auto &towns = *machine;
	int32_t mhz = GetOptionInt("cpu_freq_mhz", 40);
	mhz = (mhz < 16 ? 16 : (mhz > 66 ? 66 : mhz));
	towns.currentFreqMHz = static_cast<uint64_t>(mhz);
	towns.fastFreqMHz = static_cast<uint64_t>(mhz);

	const bool scanlines = GetOptionBool("scanlines_15khz", false);
	const bool damper = GetOptionBool("damper_wire", false);
	towns.scanLineEffectIn15KHz = (scanlines ? 1 : 0);
	towns.damperWireLine = (damper ? 1 : 0);
	renderer.scanlines = scanlines;
	renderer.damperWire = damper;

	auto volume = [this](const char *key) {
		const int32_t v = GetOptionInt(key, 100);
		return (v < 0 ? 0 : (v > 200 ? 200 : v));
	};
	volFm = volume("vol_fm");
	volPcm = volume("vol_pcm");
	volCdda = volume("vol_cdda");
	// The drives' timings: floppy commands, the CD-ROM's speed and the SCSI bus.
	towns.fdc.fastDrive = GetOptionBool("fast_fdd", true);
	towns.cdrom.SetSpeed(GetOptionInt("cd_speed", 0));
	towns.scsi.fast = GetOptionBool("fast_scsi", true);

	towns.gameport.port[0].kind = ParseGamePortDeviceKind(GetOptionText("port1_device", "gamepad_6btn"));
	towns.gameport.port[1].kind = ParseGamePortDeviceKind(GetOptionText("port2_device", "mouse"));
	if(nullptr != hostWorld)
	{
		const std::string mode = AsciiLower(GetOptionText("keyboard_mode", "direct"));
		int32_t kbMode = 1;
		if("translation1" == mode)
		{
			kbMode = 2;
		}
		else if("translation2" == mode)
		{
			kbMode = 3;
		}
		else if("translation3" == mode)
		{
			kbMode = 4;
		}
		hostWorld->SetKeyboardMode(kbMode);
	}
	towns.mouseIntegration = (GetOptionBool("mouse_integration", true) ? 1 : 0);
	displayAspect = GetDisplayAspect(*this, width, height);
}

int32_t QuorlanSession::RunOneFrame(void)
{
	if(0 == started || nullptr == machine)
	{
		return -1;
	}
	auto &towns = *machine;
	if(towns.IsAborted())
	{
		ReportAbort();
		return -1;
	}
	// A machine that runs has no abort to tell of (a state load may have cleared one).
	abortLogged = false;
	StepHeldInput();
	{
		// What the frame prints, its write-backs' lines included, goes out at its end in one piece.
		FrameConsoleScope consoleScope(towns.console);
		const FrameResult result = towns.RunFrame();
		instructions += result.instructions;
		LogDeviceErrors();
		if(towns.cdrom.nextCDDAUpdateTime < towns.townsTime)
		{
			towns.cdrom.UpdateCDDAState(towns.townsTime);
		}
		if(towns.IsAborted())
		{
			ReportAbort();
		}
		if(nullptr != hostWorld)
		{
			hostWorld->UpdateAppSpecificMouse(towns);
			hostWorld->RefreshStatusFlags(towns);
		}
		if(result.secondElapsed)
		{
			WriteBackMedia(WriteBackTime::Periodic);
		}
		MixFrameAudio();
		PreparePicture();
		++framesRun;
	}
	TellStandardOutputFailure();
	return 0;
}

int32_t QuorlanSession::Reset(QuorlanSession *s, int32_t kind)
{
	if(nullptr == s)
	{
		return -1;
	}
	std::lock_guard<std::mutex> lock(s->sessionMutex);
	if(nullptr == s->machine)
	{
		return -1;
	}
	auto &towns = *s->machine;
	switch(kind)
	{
	case 3:
		// DEL pressed with CTRL held, then released; the machine is not reset.
		towns.keyboard.PushKeyCode(TownsKeyboard::KEYFLAG_PRESS | TownsKeyboard::KEYFLAG_CTRL, TownsKeyboard::KEY_DEL);
		towns.keyboard.PushKeyCode(TownsKeyboard::KEYFLAG_PRESS | TownsKeyboard::KEYFLAG_RELEASE, TownsKeyboard::KEY_DEL);
		break;
	case 2:
		towns.ClearPendingResets();
		towns.cpu.DeliverInterrupt(2, towns.memMap, 0, 0, false);
		break;
	case 1:
	{
		towns.OnPowerOn();
		const BootKeyCode code = BootDeviceFromName(s->GetOptionText("boot_device", "auto"));
		towns.keyboard.SetBootKeys(code);
		towns.gameport.SetBootButtons(code);
		towns.ResetDevice();
		break;
	}
	default:
		towns.ResetDevice();
		break;
	}
	s->ApplyRuntimeOptions();
	s->EndInputHolds();
	s->ClearRing();
	s->RenderVideoFrame();
	return 0;
}

void QuorlanSession::RenderVideoFrame(void)
{
	PreparePicture();
	DrawPicture();
}

void QuorlanSession::PreparePicture(void)
{
	if(nullptr == machine)
	{
		return;
	}
	auto &towns = *machine;
	// A frame without a picture (the board showing an empty screen) leaves the host the picture
	// of the last frame that had one: one still waiting is drawn now, while the renderer still
	// holds its frame's display state.
	const auto size = towns.crtc.GetDisplaySize();
	if(size.first <= 0 || size.second <= 0)
	{
		DrawPicture();
		return;
	}
	renderer.damperWire = (0 != towns.damperWireLine);
	renderer.scanlines = (0 != towns.scanLineEffectIn15KHz);
	renderer.Prepare(towns.crtc);
	undrawnOverscan = GetOptionBool("overscan", false) ? 1 : 0;
	++preparedSerial;
	pictureUndrawn = 1;
}

void QuorlanSession::DrawPicture(void)
{
	if(0 == pictureUndrawn || nullptr == machine)
	{
		return;
	}
	pictureUndrawn = 0;
	auto &towns = *machine;
	// The VRAM the picture's own prepare chose: the board's frame buffer while it drove the display.
	const std::span<const unsigned char> vram =
	    (renderer.acceleratorActive ? std::span<const unsigned char>(towns.fmt3631.frameBuffer)
	                                : std::span<const unsigned char>(towns.physMem.state.vram));
	renderer.Render(vram, towns.crtc.GetActivePalette(), &towns.crtc.paletteLog);
	renderer.SetAlphaOpaque();
	const auto &image = renderer.GetImage();
	const int32_t w = image.width, h = image.height;
	if(w <= 0 || h <= 0 || image.rgba.size() < static_cast<size_t>(w) * h * 4)
	{
		// The host keeps the last picture, with its own size and serial.
		return;
	}
	width = (0 != undrawnOverscan ? w + 32 : w);
	height = (0 != undrawnOverscan ? h + 24 : h);
	handedOverscan = undrawnOverscan;
	const size_t rowBytes = static_cast<size_t>(w) * 4;
	if(0 != undrawnOverscan)
	{
		framebuffer.assign(static_cast<size_t>(width) * height * 4, 0);
		for(size_t i = 3; i < framebuffer.size(); i += 4)
		{
			framebuffer[i] = 255;
		}
		for(int32_t y = 0; y < h; ++y)
		{
			std::copy_n(image.rgba.data() + y * rowBytes, rowBytes, framebuffer.data() + (static_cast<size_t>(12 + y) * width + 16) * 4);
		}
	}
	else
	{
		framebuffer.assign(image.rgba.begin(), image.rgba.begin() + static_cast<std::ptrdiff_t>(rowBytes * h));
	}
	displayAspect = GetDisplayAspect(*this, width, height);
	frameSerial = preparedSerial;
}

int32_t QuorlanSession::SaveState(QuorlanSession *s, const char *path)
{
	if(nullptr == s)
	{
		return -1;
	}
	std::lock_guard<std::mutex> lock(s->sessionMutex);
	if(!StateFileOperationAllowed(*s, path, "SaveState", "save"))
	{
		return -1;
	}
	const fs::path parent = fs::path(path).parent_path();
	if(!parent.empty())
	{
		// A folder that cannot be made shows up as the write failure below.
		std::error_code ec;
		fs::create_directories(parent, ec);
	}
	std::string why, warning;
	if(!s->machine->SaveMachineState(path, why, &warning))
	{
		s->lastError = std::string("Quorlan SaveState failed: ") + path + ": " + why;
		return -1;
	}
	if(!warning.empty())
	{
		s->Log(2, warning);
	}
	return 0;
}

int32_t QuorlanSession::LoadStateLocked(const char *path)
{
	// The disks' pending changes reach their files first, since the load replaces the images.
	// What cannot be written refuses the load: the disk stays, with its changes, for a later try,
	// unless no bay can eject it.
	std::vector<std::string> dropped;
	const std::string unsaved = WriteBackMedia(WriteBackTime::StateLoad, &dropped);
	if(!unsaved.empty())
	{
		lastError = std::string("Quorlan LoadState failed: ") + path + ": " + unsaved;
		return -1;
	}
	const DriveFiles before = DriveFileNames();
	// A picture still waiting is drawn from the machine it shows, in case the loaded one has none.
	DrawPicture();
	// The machine loads a file whole or not at all, so a refusal leaves it as it was.
	std::string why;
	if(!machine->LoadMachineState(path, why))
	{
		lastError = std::string("Quorlan LoadState failed: ") + path + ": " + why;
		return -1;
	}
	for(const auto &text : dropped)
	{
		Log(3, text);
	}
	// The loaded machine's own abort, if it has one, is news to the host.
	abortLogged = false;
	BaysFollowDrives(before);
	ApplyRuntimeOptions();
	EndInputHolds();
	ClearRing();
	RenderVideoFrame();
	return 0;
}

int32_t QuorlanSession::LoadState(QuorlanSession *s, const char *path)
{
	if(nullptr == s)
	{
		return -1;
	}
	std::string state;
	{
		std::lock_guard<std::mutex> lock(s->sessionMutex);
		if(!StateFileOperationAllowed(*s, path, "LoadState", "load") || 0 != s->LoadStateLocked(path))
		{
			return -1;
		}
		// The load may have changed what every drive holds: one event tells the host.
		state = s->MediaStateEventText();
	}
	s->SendMediaState(state);
	return 0;
}

int32_t QuorlanSession::StatusJson(QuorlanSession *s, char *buf, uint64_t size)
{
	if(nullptr == s)
	{
		return -1;
	}
	std::lock_guard<std::mutex> lock(s->sessionMutex);
	using qx_quorlan::WriteJsonEscaped;
	const uint64_t mhz = (nullptr != s->machine ? s->machine->currentFreqMHz : 0);
	const uint64_t ramMB = (nullptr != s->machine ? s->machine->physMem.state.mainRam.size() / 1048576 : 0);
	std::string out = "{\"core_id\":\"quorlan_fmtowns\",\"runtime_version\":\"quorlan-5d07b9e2 (QXQuorlan v1)\"";
	out += ",\"started\":" + std::string(0 != s->started ? "true" : "false");
	out += ",\"paused\":" + std::string(0 != s->paused ? "true" : "false");
	out += ",\"model\":\"" + WriteJsonEscaped(s->GetOptionText("model", "mx")) + "\"";
	out += ",\"cpu_freq_mhz\":" + std::to_string(mhz);
	out += ",\"ram_mb\":" + std::to_string(ramMB);
	out += ",\"frames\":" + std::to_string(s->framesRun);
	out += ",\"instructions\":" + std::to_string(s->instructions);
	out += ",\"width\":" + std::to_string(s->width);
	out += ",\"height\":" + std::to_string(s->height);
	out += ",\"sample_rate\":" + std::to_string(s->sampleRate);
	out += ",\"launch_mode\":\"" + WriteJsonEscaped(s->GetOptionText("launch_mode", "game")) + "\"";
	out += ",\"execution_backend\":\"" + WriteJsonEscaped(s->GetOptionText("execution_backend", "native")) + "\"}";
	return qx_quorlan::CopyTextOut(out, buf, size);
}

void Outside_World::UpdateAppSpecificMouse(FMTownsCommon &towns)
{
	if(1 != towns.applicationId && 2 != towns.applicationId)
	{
		return;
	}
	const bool breakFlag = towns.DebugBreakRequested();
	const uint32_t offset = (1 == towns.applicationId ? 4 : 8);
	pointerX = static_cast<int32_t>(towns.memMap.FetchWord(towns.appGuestAddresses[0] + offset)) * 2;
	pointerY = static_cast<int32_t>(towns.memMap.FetchWord(towns.appGuestAddresses[1] + offset)) * 2;
	towns.SetDebugBreakFlag(breakFlag);
}

void Outside_World::RefreshStatusFlags(FMTownsCommon &towns)
{
	cdromBusy = (towns.cdrom.ready ? 0 : 1);
	const unsigned int floppy = towns.fdc.SelectedDrive();
	for(unsigned int n = 0; n < 2; ++n)
	{
		fdBusy[n] = (towns.fdc.state.busy && n == floppy ? 1 : 0);
	}
	for(uint32_t i = 0; i < 6; ++i)
	{
		scsiBusy[i] = (towns.scsi.state.BSY && i == towns.scsi.state.selId ? 1 : 0);
	}
	app6Running = (6 == towns.applicationId ? 1 : 0);
	if(19 == towns.applicationId)
	{
		app19Running = 1;
		app19Value[0] = static_cast<int32_t>(towns.memMap.FetchByte(towns.appGuestAddresses[4]));
		app19Value[1] = static_cast<int32_t>(towns.memMap.FetchWord(towns.appGuestAddresses[2]));
		app19Value[2] = static_cast<int32_t>(towns.memMap.FetchWord(towns.appGuestAddresses[3]));
		app19Byte = static_cast<uint8_t>(towns.memMap.FetchByte(towns.appGuestAddresses[5]));
	}
}
