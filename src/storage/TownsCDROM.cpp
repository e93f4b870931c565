/*
 * Emulates a CD-ROM drive controller behind I/O ports. The guest writes a command byte and
 * parameters; once both are in, the command waits a short delay on the device scheduler and then
 * ExecuteCommand runs it. Answers go as four-byte statuses into one queue that the guest reads
 * back byte by byte, with interrupts telling it when to look. Longer work, such as data reads,
 * seeks and stopping audio, continues in OnScheduledTime, which picks the next step from the last
 * command byte. Mounting and ejecting happen outside that path but change the flags that the next
 * status reports.
 */
#include "storage/TownsCDROM.h"

#include <cstdio>

#include "foundation/util/FrameConsole.h"
#include "foundation/util/PathUtil.h"
#include "foundation/util/TextFormat.h"
#include "foundation/util/TextUtil.h"
#include "vm/FMTownsCommon.h"

TownsCDROM::TownsCDROM(FMTownsCommon *townsPtr, TownsPIC *picPtr, TownsDMAC *dmacPtr)
    : Device(townsPtr), townsPtr(townsPtr), picPtr(picPtr), dmacPtr(dmacPtr)
{
	ClearRegisters();
	playEnd = LbaToMsf(150);
}

TownsCDROM::~TownsCDROM()
{
	// Done in the destructor body, so the wait is over before any member is destroyed.
	WaitForCDDAReader();
}

int64_t TownsCDROM::Now(void) const
{
	return townsPtr->townsTime;
}

void TownsCDROM::Schedule(int64_t time)
{
	townsPtr->ScheduleDevice(this, time);
}

void TownsCDROM::RaiseIRQ(void)
{
	picPtr->SetIRQLine(IRQ_CDROM, true);
}

void TownsCDROM::LowerIRQIfIdle(void)
{
	// The status and DMA-end interrupts share one line, so it may drop only when neither is
	// outstanding.
	if (!statusIRQ && !dmaEndIRQ)
	{
		picPtr->SetIRQLine(IRQ_CDROM, false);
	}
}

// What power-on, reset and the software reset share.
void TownsCDROM::SoftwareReset(void)
{
	// The two enable bits, discChanged and the CD audio state are left alone here; ClearRegisters
	// resets those on top of this.
	statusIRQ = false;
	dmaEndIRQ = false;
	softwareTransferMode = false;
	dmaTransferInProgress = false;
	ready = true;
	commandWritten = false;
	paramCount = 0;
	for (auto &p : params)
	{
		p = 0;
	}
	currentSector = 0;
	endSector = 0;
	headSector = 0;
	statusQueue.clear();
	dmaStartRequest = false;
	softwareTransferRequest = false;
	readFailed = false;
	discPresent = true;
	doorLocked = false;
}

void TownsCDROM::ClearRegisters(void)
{
	SoftwareReset();
	statusIRQEnabled = false;
	dmaEndIRQEnabled = false;
	discChanged = false;
	cddaState = CdDaStopped;
	nextCDDAUpdateTime = 0;
	// QueueSubQ reports playEnd whenever nothing is playing, so it needs a value before the first
	// play.
	playEnd = LbaToMsf(150);
	playingWave.clear();
	waveOffset = 0;
	playLength = 0;
	playPosition = 0;
}

void TownsCDROM::OnPowerOn(void)
{
	ClearRegisters();
}

void TownsCDROM::ResetDevice(void)
{
	ClearRegisters();
}

void TownsCDROM::SetSpeed(int32_t k)
{
	// Both times shrink as the speed grows: 1 gives 13300000 per sector, 4 gives 3325000 and a
	// seek scale of 500000000. Zero or less takes fixed values, which also avoids dividing by
	// zero.
	if (0 < k)
	{
		readSectorTime = 13300000u / (uint32_t)k;
		seekScale = 2000000000u / (uint32_t)k;
	}
	else
	{
		readSectorTime = 5000000;
		seekScale = 0;
	}
}

unsigned int TownsCDROM::DriveStatusCode(void) const
{
	// The order matters: a missing disc outranks any audio state. Audio that has ended still
	// counts as playing here until StopCDDA moves the state on.
	if (NoDisc())
	{
		return 0x09;
	}
	if (CdDaPaused == cddaState)
	{
		return 0x01;
	}
	if (CdDaPlaying == cddaState || CdDaEnded == cddaState)
	{
		return 0x03;
	}
	return 0x00;
}

void TownsCDROM::QueueStatus(uint8_t a, uint8_t b, uint8_t c, uint8_t d)
{
	// Everything enters the queue in groups of four; ReadIOByte finds the end of a status by the
	// remaining length alone.
	statusQueue.insert(statusQueue.end(), {a, b, c, d});
}

bool TownsCDROM::QueueDiscError(void)
{
	if (NoDisc())
	{
		QueueStatus(0x00, 0x09, 0, 0);
		return true;
	}
	// A disc change is reported once and then forgotten. With no disc the flag is kept, so the
	// change is still told after a disc is back.
	if (discChanged)
	{
		QueueStatus(0x21, 0x08, 0, 0);
		discChanged = false;
		return true;
	}
	return false;
}

void TownsCDROM::QueueNoErrorStatus(void)
{
	QueueStatus(0x00, (uint8_t)DriveStatusCode(), 0, 0);
}

bool TownsCDROM::QueueStatusOrDiscError(void)
{
	// True means an error status was queued in place of the normal one, and callers use it to cut
	// their answer short.
	if (QueueDiscError())
	{
		return true;
	}
	QueueNoErrorStatus();
	return false;
}

void TownsCDROM::SetStatusIRQIfQueued(void)
{
	if (!statusQueue.empty())
	{
		// Set even with the interrupt disabled, so a guest that polls port 0x4C0 sees it in bit 7.
		statusIRQ = true;
		if (statusIRQEnabled)
		{
			RaiseIRQ();
		}
	}
}

void TownsCDROM::IRQOnBit6(void)
{
	if (0 != (command & CMDFLAG_IRQ))
	{
		RaiseIRQ();
		statusIRQ = true;
	}
}

void TownsCDROM::WriteIOByte(unsigned int ioport, unsigned int data)
{
	data &= 0xFF;
	switch (ioport)
	{
	case 0x4C0:
		if (0 != (data & 0x80))
		{
			statusIRQ = false;
			LowerIRQIfIdle();
		}
		if (0 != (data & 0x40))
		{
			dmaEndIRQ = false;
			LowerIRQIfIdle();
		}
		if (0 != (data & 0x04))
		{
			SoftwareReset();
		}
		// Each write to this port sets both enables anew, so an acknowledge has to repeat them:
		// 0x82 clears the status interrupt and keeps it enabled, 0x80 clears it and turns it off.
		statusIRQEnabled = (0 != (data & 0x02));
		dmaEndIRQEnabled = (0 != (data & 0x01));
		return;
	case 0x4C2:
		// While a status interrupt is outstanding, the old command's 0x60 bits carry over: 0x65
		// followed by 0x04 becomes 0x64. The command number itself lies outside those bits, in the
		// part kept by the 0x9F mask.
		command = (uint8_t)(data | (statusIRQ ? (command & 0x60) : 0));
		commandWritten = true;
		break;
	case 0x4C4:
		// Only the last eight parameters are kept: a ninth pushes out the oldest and takes the
		// last place.
		if (8 <= paramCount)
		{
			for (int i = 0; i < 7; ++i)
			{
				params[i] = params[i + 1];
			}
			paramCount = 7;
		}
		params[paramCount++] = (uint8_t)data;
		break;
	case 0x4C6:
		WriteTransferControl(data);
		return;
	default:
		return;
	}
	// Command and parameters may arrive in either order; whichever completes the set starts the
	// command. A TOC read needs no parameters and starts at once.
	if (commandWritten && (7 < paramCount || CMD_TOCREAD == (command & 0x9F)))
	{
		MonitorCommand("Write");
		// The reader starts at the write, so it already works during the command delay;
		// ExecuteCommand then waits for its wave.
		if (CMD_CDDAPLAY == (command & 0x9F))
		{
			StartCDDAReader();
		}
		ready = false;
		commandPending = true;
		Schedule(Now() + kCommandDelay);
	}
}

unsigned int TownsCDROM::ReadIOByte(unsigned int ioport)
{
	switch (ioport)
	{
	case 0x4B0:
		return 13 < townsPtr->townsModel ? 0x0F : 0xFF;
	case 0x4C0:
		return (statusIRQ ? 0x80 : 0) | (dmaEndIRQ ? 0x40 : 0) | (softwareTransferMode ? 0x20 : 0) |
		       (dmaTransferInProgress ? 0x10 : 0) | (statusQueue.empty() ? 0 : 0x02) | (ready && !forceNotReady ? 0x01 : 0);
	case 0x4C2:
	{
		if (statusQueue.empty())
		{
			return 0xFF;
		}
		const unsigned int b = statusQueue.front();
		statusQueue.erase(statusQueue.begin());
		// Raises the interrupt again after the fourth byte of a status if another follows. With 12
		// bytes queued that is after bytes 4 and 8; after byte 12 the queue is empty and nothing
		// is raised.
		if (0 == statusQueue.size() % 4 && 0 != (command & CMDFLAG_IRQ))
		{
			SetStatusIRQIfQueued();
		}
		return b;
	}
	case 0x4C4:
		return ReadDataPort();
	case 0x4CC:
		Abort("Unsupported CDROM I/O Read 04CCH");
		return 0;
	case 0x4CD:
		Abort("Unsupported CDROM I/O Read 04CDH");
		return 0;
	default:
		return 0xFF;
	}
}

void TownsCDROM::OnScheduledTime(int64_t)
{
	// The device's scheduled event serves two purposes. A command not yet run comes first;
	// otherwise the event is a later step of the command that ran last.
	if (commandPending)
	{
		ExecuteCommand();
		return;
	}
	const unsigned int cmd = command & 0x9F;
	if (CMD_MODE2READ <= cmd && cmd <= CMD_RAWREAD)
	{
		ReadStep();
	}
	else if (CMD_CDDASTOP == cmd)
	{
		StopCDDA();
	}
	else if (CMD_SEEK == cmd && 0 != (command & CMDFLAG_STATUS_REQUEST))
	{
		// The second answer to a seek. ExecuteCommand queued the first at once; this one comes
		// after kSeekTime.
		QueueStatus(0x04, 0, 0, 0);
		IRQOnBit6();
	}
}

void TownsCDROM::Break(const char *reason)
{
	townsPtr->debugger.BreakWithReason(reason);
}

void TownsCDROM::MonitorCommand(const char *when)
{
	// A filter of 0xFFFF lets every command through. Otherwise it is compared without the 0x60
	// flag bits, so one number matches all forms of a command.
	if ((!monitorCommandBreak && !monitorCommandPrint) ||
	    (0xFFFF != monitorCommandFilter && (command & 0x9F) != monitorCommandFilter))
	{
		return;
	}
	if (monitorCommandBreak)
	{
		townsPtr->debugger.BreakWithReason(std::string("CDROM Command ") + when);
	}
	std::string line = "CDROM Command " + Hex8Text(command) + " |";
	for (uint8_t p : params)
	{
		line += Hex8Text(p) + " ";
	}
	ConsolePrintf("%s\n", line.c_str());
}

void TownsCDROM::ExecuteCommand(void)
{
	MonitorCommand("Exec");
	ready = true;
	commandPending = false;
	const bool statusRequest = (0 != (command & CMDFLAG_STATUS_REQUEST));
	switch (command & 0x9F)
	{
	case CMD_SEEK:
		Schedule(Now() + kSeekTime);
		statusQueue.clear();
		if (statusRequest && !QueueStatusOrDiscError())
		{
			IRQOnBit6();
		}
		break;
	case CMD_MODE2READ:
	case CMD_MODE1READ:
	case CMD_RAWREAD:
		cddaState = CdDaStopped;
		if (NoDisc())
		{
			QueueStatus(0x21, 0x09, 0, 0);
		}
		else
		{
			StartDataRead();
		}
		break;
	case CMD_CDDAPLAY:
		// The wave is not read yet, so the command stays pending and tries again after another
		// delay, without blocking the emulation.
		if (CDDAReader::WAVE_READY != cddaReader.State())
		{
			commandPending = true;
			Schedule(Now() + kCommandDelay);
			break;  // the command runs again with the parameters it has
		}
		statusQueue.clear();
		ready = true;
		if (!TakeOverPlay())
		{
			// A missing or changed disc is reported in preference to the general read error.
			if (statusRequest && !QueueDiscError())
			{
				QueueStatus(0x21, kReadErrorCode, 0, 0);
			}
		}
		else if (statusRequest)
		{
			QueueStatusOrDiscError();
		}
		statusIRQ = true;
		if (statusRequest && 0 != (command & CMDFLAG_IRQ) && statusIRQEnabled)
		{
			RaiseIRQ();
		}
		townsPtr->OnCDROMCommandHook();
		break;
	case CMD_TOCREAD:
		statusQueue.clear();
		if (statusRequest)
		{
			if (QueueDiscError())
			{
				break;
			}
			QueueNoErrorStatus();
		}
		QueueTOC();
		if (0 != (command & CMDFLAG_IRQ))
		{
			SetStatusIRQIfQueued();
		}
		break;
	case CMD_SUBQREAD:
		QueueSubQ();
		break;
	case CMD_UNKNOWN1:
		ExecuteUnknown1F();
		break;
	case CMD_SET_STATE:
		if (statusRequest)
		{
			townsPtr->CancelSchedule(this);
			QueueStatusOrDiscError();
			// If the queue holds nothing but disc-changed statuses, a no-error status is added
			// behind them. So 21 08 00 00 is followed by 00 00 00 00, while a queue with any other
			// status in it stays as it is.
			bool allChanged = (2 <= statusQueue.size());
			for (size_t i = 0; allChanged && i + 1 < statusQueue.size(); i += 4)
			{
				allChanged = (0x21 == statusQueue[i] && 0x08 == statusQueue[i + 1]);
			}
			if (allChanged)
			{
				QueueStatus(0, 0, 0, 0);
			}
			// The end of play has been told by now, so this request returns the state to plainly
			// stopped.
			if (CdDaEndedReported == cddaState)
			{
				cddaState = CdDaStopped;
			}
			if (0 != (command & CMDFLAG_IRQ))
			{
				SetStatusIRQIfQueued();
			}
		}
		break;
	case CMD_CDDASET:
		if (statusRequest)
		{
			ExecuteDoor();
		}
		break;
	case CMD_CDDASTOP:
		// Audio that is playing or has ended stops after kStopDelay, through OnScheduledTime; in
		// any other state the stop is answered immediately.
		if (CdDaPlaying == cddaState || CdDaEnded == cddaState)
		{
			Schedule(Now() + kStopDelay);
		}
		else
		{
			StopCDDA();
		}
		break;
	case CMD_CDDAPAUSE:
		cddaState = CdDaPaused;
		if (statusRequest && !QueueDiscError())
		{
			QueueStatus(0x00, 0x01, 0, 0);
			QueueStatus(0x12, 0, 0, 0);
		}
		break;
	case CMD_UNKNOWN2:
		ConsolePrintf("CDROM Command %s not implemented yet.\n", Hex8Text(command).c_str());
		break;
	case CMD_CDDARESUME:
		// Without a pause the state does not change, but the guest gets the same two statuses.
		if (CdDaPaused == cddaState)
		{
			cddaState = CdDaPlaying;
		}
		if (statusRequest && !QueueDiscError())
		{
			QueueStatus(0x00, 0x00, 0, 0);
			QueueStatus(0x13, 0, 0, 0);
		}
		break;
	case CMD_UNKNOWN3:
		ConsolePrintf("CDROM Command %s function unknown.\n", Hex8Text(command).c_str());
		if (0x5F == params[1] && 0xFC == params[2] && 0x5F == params[3] && 0xFC == params[4])
		{
			ConsolePrintf("Probably call from Windows 95 CD-ROM driver.\n");
			QueueStatus(0, 0, 0, 0);
			QueueStatus(0x1F, 0x5F, 0xFC, 0x01);
		}
		else
		{
			ConsolePrintf("Currently just returns error status.\n");
			QueueStatus(0x21, 0, 0, 0);
		}
		break;
	default:
		break;
	}
	// The next command needs eight new parameters. Only the count is reset: the bytes in params
	// stay, and a play command waiting for its wave uses them when it runs again.
	commandWritten = false;
	paramCount = 0;
}

void TownsCDROM::ExecuteUnknown1F(void)
{
	ConsolePrintf("CDROM Command %s function unknown.\n", Hex8Text(command).c_str());
	ConsolePrintf("Currently just return no-error status.\n");
	if (0 == (command & CMDFLAG_STATUS_REQUEST))
	{
		return;
	}
	if (0x03 == params[0])
	{
		if (NoDisc())
		{
			QueueStatus(0x00, 0x09, 0, 0);
			return;
		}
		// A changed disc does not end the answer here: its status goes in first and the five
		// regular ones follow.
		if (discChanged)
		{
			QueueStatus(0x21, 0x08, 0, 0);
			discChanged = false;
		}
		bool mode1 = false;
		for (const CdTrack &t : disc.TrackTable())
		{
			mode1 = mode1 || CdTrackMode1 == t.type;
		}
		QueueNoErrorStatus();
		QueueStatus(0x18, mode1 ? 0x41 : 0x21, 0, 0);
		QueueStatus(0x19, 0, 0, 0);
		QueueStatus(0x19, 0, 0, 0);
		QueueStatus(0x20, 0, 0, 0);
	}
	else if (QueueStatusOrDiscError())
	{
		return;
	}
	if (0 != (command & CMDFLAG_IRQ))
	{
		SetStatusIRQIfQueued();
	}
}

void TownsCDROM::ExecuteDoor(void)
{
	// Door control needs a model above 13 and a first parameter of 2; anything else is answered as
	// a plain status request.
	if (townsPtr->townsModel <= 13 || 0x02 != params[0])
	{
		QueueStatusOrDiscError();
		return;
	}
	const bool playing = (CdDaPlaying == cddaState || CdDaEnded == cddaState);
	switch (params[1])
	{
	case 0x00:
		ConsolePrintf("CD Unlock\n");
		QueueNoErrorStatus();
		doorLocked = false;
		break;
	case 0x01:
		ConsolePrintf("CD Lock\n");
		QueueNoErrorStatus();
		doorLocked = true;
		break;
	case 0x02:
		ConsolePrintf("CD Open\n");
		QueueStatus(0x00, playing ? 0x03 : 0x09, 0, 0);
		QueueStatus(0x09, 0x09, 0, 0);
		if (playing)
		{
			StopCDDA();
		}
		discPresent = false;
		break;
	case 0x04:
		ConsolePrintf("CD Close\n");
		if (discPresent)
		{
			if (playing)
			{
				// StopCDDA empties the queue, so it has to run before this branch adds its own
				// status.
				StopCDDA();
				QueueStatus(0x00, 0x03, 0, 0);
			}
			else
			{
				QueueStatus(0, 0, 0, 0);
			}
		}
		else
		{
			QueueStatus(0x00, 0x09, 0, 0);
			if (0 == disc.TrackCount())
			{
				QueueStatus(0x10, 0x09, 0, 0);
			}
		}
		break;
	case 0x08:
		ConsolePrintf("CD Check Door State\n");
		QueueStatusOrDiscError();
		// The third byte is 1 when no disc is present, otherwise 2 when locked and 0 when not.
		QueueStatus(0x24, (uint8_t)DriveStatusCode(), !discPresent ? 1 : (doorLocked ? 2 : 0), 0);
		break;
	default:
		QueueStatusOrDiscError();
		return;
	}
	IRQOnBit6();
}

void TownsCDROM::QueueTOC(void)
{
	// Each entry is a pair: 0x16 names the point, 0x17 carries its value in BCD. A0 is the first
	// track, A1 the last and A2 the lead-out, then one pair per track follows. Three tracks make
	// 12 statuses, or 48 bytes.
	QueueStatus(0x16, 0x00, 0xA0, 0x00);
	QueueStatus(0x17, 0x01, 0x00, 0x00);
	QueueStatus(0x16, 0x00, 0xA1, 0x00);
	QueueStatus(0x17, BinaryToBcd(disc.TrackCount()), 0x00, 0x00);
	// Disc addresses count the two seconds before sector 0, which is 150 frames at 75 a second. An
	// image of 1000 sectors has its lead-out at frame 1150, sent as 00 15 25.
	const CdMsf leadOut = LbaToMsf(disc.SectorCount() + 150);
	QueueStatus(0x16, 0x00, 0xA2, 0x00);
	QueueStatus(0x17, BinaryToBcd((uint32_t)leadOut.min), BinaryToBcd((uint32_t)leadOut.sec), BinaryToBcd((uint32_t)leadOut.frm));
	uint32_t n = 1;
	for (const CdTrack &t : disc.TrackTable())
	{
		// Points past the pregap to where the track proper begins, with the same 150 frames added.
		const CdMsf at = LbaToMsf((uint32_t)MsfToLba(t.start + t.preGap) + 150);
		QueueStatus(0x16, CdTrackAudio == t.type ? 0x00 : 0x40, BinaryToBcd(n++), 0x00);
		QueueStatus(0x17, BinaryToBcd((uint32_t)at.min), BinaryToBcd((uint32_t)at.sec), BinaryToBcd((uint32_t)at.frm));
	}
}

void TownsCDROM::QueueSubQ(void)
{
	if (QueueDiscError())
	{
		return;
	}
	QueueStatus(0, 0, 0, 0);
	CdMsf pos = playEnd;
	if (CdDaPlaying == cddaState)
	{
		// An audio sector holds 2352 bytes, so a playPosition of 235200 is 100 sectors past
		// playStart. The result is held at playEnd.
		pos = LbaToMsf((uint32_t)MsfToLba(playStart) + playPosition / 2352);
		if (playEnd < pos)
		{
			pos = playEnd;
		}
	}
	const CdTrackPosition track = disc.FindTrackAtMsf(pos);
	CdMsf two;
	two.sec = 2;
	// The absolute time includes the two-second lead that QueueTOC adds as 150 frames, so both
	// answers use the same scale.
	const CdMsf abs = pos + two;
	QueueStatus(0x18, 0x00, BinaryToBcd((uint32_t)track.track), 0x00);
	QueueStatus(0x19, BinaryToBcd((uint32_t)track.relative.min), BinaryToBcd((uint32_t)track.relative.sec),
	            BinaryToBcd((uint32_t)track.relative.frm));
	QueueStatus(0x19, 0x00, BinaryToBcd((uint32_t)abs.min), BinaryToBcd((uint32_t)abs.sec));
	QueueStatus(0x20, BinaryToBcd((uint32_t)abs.frm), 0x00, 0x00);
}

void TownsCDROM::StopCDDA(void)
{
	// Statuses the guest has not read yet are dropped, so what it reads next is about the stop.
	statusQueue.clear();
	if (NoDisc())
	{
		QueueStatus(0x00, 0x09, 0, 0);
		cddaState = CdDaStopped;
	}
	else if (discChanged)
	{
		QueueStatus(0x21, 0x08, 0, 0);
		discChanged = false;
		cddaState = CdDaStopped;
	}
	else
	{
		// DriveStatusCode no longer counts this state as playing; the next CMD_SET_STATE with a
		// status request turns it into CdDaStopped.
		cddaState = CdDaEndedReported;
		QueueStatus(0, 0, 0, 0);
		QueueStatus(0x11, 0, 0, 0);
		QueueStatus(0x00, 0x0D, 0, 0);
	}
}

CdImageError TownsCDROM::MountDiscImage(const std::string &fName)
{
	// Waits first, because disc is about to be opened anew.
	cddaReader.WaitWhileReading();
	std::string ext = FileExtension(fName);
	ToUpperInPlace(ext);
	// Starts as an error so that a file without a usable cue sheet falls through to being opened
	// directly.
	CdImageError err = CdImageErrorUnsupportedFormat;
	if (".BIN" == ext || ".IMG" == ext)
	{
		const std::string base = RemoveExtension(fName.c_str());
		// Both spellings are tried since file names may be case-sensitive. A cue sheet that fails
		// to open does not end the mount; the image itself comes next.
		for (const char *cue : {".CUE", ".cue"})
		{
			const std::string found = FindFileInSearchDirs(base + cue, searchDirs);
			if (!found.empty() && CdImageErrorNone == (err = disc.Open(found)))
			{
				break;
			}
		}
	}
	if (CdImageErrorNone != err)
	{
		const std::string found = FindFileInSearchDirs(fName, searchDirs);
		// A name not found in the search directories is still tried as given, so the caller gets
		// the error from opening it.
		err = disc.Open(found.empty() ? fName : found);
	}
	// A refused image leaves the drive as it was: the old disc stays, and so do its flags.
	if (CdImageErrorNone == err)
	{
		discChanged = true;
		discPresent = true;
		doorLocked = false;
		reportedProblems.clear();
	}
	return err;
}

void TownsCDROM::EjectDisc(void)
{
	cddaReader.WaitWhileReading();
	// The play stops with the disc, as the door's open does: no sample of it reaches the mixer
	// afterwards, not even one a pending play command read before.
	{
		std::lock_guard<std::mutex> lock(cddaReader.mutex);
		if (CDDAReader::WAVE_READY == cddaReader.state)
		{
			// Assigning a new vector gives the wave's memory back, where clear() would keep the
			// capacity.
			cddaReader.wave = std::vector<unsigned char>();
			cddaReader.waveLength = 0;
			// The state stays WAVE_READY, so a play command waiting in ExecuteCommand stops
			// rescheduling itself and finds the failure mark instead of samples.
			cddaReader.failed = true;
		}
	}
	cddaState = CdDaStopped;
	playingWave = std::vector<unsigned char>();
	waveOffset = 0;
	playLength = 0;
	playPosition = 0;
	disc.Clear();
	discPresent = false;
	reportedProblems.clear();
}
