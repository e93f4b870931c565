// Data reads of the CD-ROM drive: seek and sector timing, the data-ready handshake, the
// transfer by DMA channel 3 or through the data port, the time-out and the finish.
#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "foundation/util/FrameConsole.h"
#include "storage/TownsCDROM.h"
#include "vm/FMTownsCommon.h"

// Sets up the range and the first scheduled step; no sector is read here. The guest gets its first
// status at once, while the data waits for ReadStep. A refused range queues an error and schedules
// nothing.
void TownsCDROM::StartDataRead(void)
{
	// The parameters are BCD minute, second and frame, at 75 frames a second. 00 02 16 gives 2 *
	// 75 + 16 = 166, which becomes sector 16 once the 150 frames of lead-in are taken off.
	const uint32_t start = BcdToBinary(params[0]) * 4500 + BcdToBinary(params[1]) * 75 + BcdToBinary(params[2]);
	const uint32_t end = BcdToBinary(params[3]) * 4500 + BcdToBinary(params[4]) * 75 + BcdToBinary(params[5]);
	// A start below 150 would wrap the unsigned subtraction below to a huge sector number. With
	// start <= end the end cannot wrap either. Equal values are valid and read one sector.
	if (!(start <= end && 150 <= start))
	{
		QueueStatus(0x21, 0x01, 0, 0);
		currentSector = 0;
		endSector = 0;
		return;
	}
	currentSector = start - 150;
	endSector = end - 150;
	readFailed = false;
	// The difference is taken in signed 64 bits so that a seek backwards gives a distance too. A
	// distance of 35000 sectors costs a tenth of seekScale.
	const int64_t distance = std::llabs((int64_t)currentSector - (int64_t)headSector);
	const int64_t seekTime = (int64_t)((uint64_t)seekScale * (uint64_t)distance / 350000);
	QueueNoErrorStatus();
	if (statusIRQEnabled)
	{
		statusIRQ = true;
		RaiseIRQ();
	}
	Schedule(Now() + seekTime + readSectorTime + extraReadDelay);
	dmaTransferInProgress = false;
	ready = false;
	dataReadyReported = false;
}

// The sector at the current position in the command's layout.
bool TownsCDROM::ReadCurrentSector(std::vector<unsigned char> &data) const
{
	// The mask drops the status and interrupt request flags: 62h becomes 02h, a mode 1 read.
	switch (command & 0x9F)
	{
	case CMD_MODE2READ:
		data = disc.ReadMode2Sectors(currentSector, 1);
		break;
	case CMD_MODE1READ:
		data = disc.ReadMode1Sectors(currentSector, 1);
		break;
	default:
		data = disc.ReadRawSectors(currentSector, 1);
		break;
	}
	return !data.empty();
}

void QueueReasonOnce(std::vector<std::string> &pending, std::vector<std::string> &reported, const std::string &reason,
                     const std::string &line, size_t limit)
{
	// A reason is remembered only together with its line, so one turned away by a full queue can
	// still be logged after the queue has been emptied.
	if (reported.end() == std::find(reported.begin(), reported.end(), reason) && pending.size() < limit)
	{
		pending.push_back(line);
		reported.push_back(reason);
	}
}

void TownsCDROM::ReportReadFailure(void)
{
	// A sector outside the first track is not blamed on the file. The reason alone decides what is
	// a repeat, so the log names just the first sector that failed for it.
	if (disc.FirstTrackHoldsSector(currentSector))
	{
		const std::string problem = disc.ReadFailure();
		QueueReasonOnce(pendingErrors, reportedProblems, problem,
		                "CD-ROM read of sector " + std::to_string(currentSector) + " failed: " + problem, kMaxPendingErrors);
	}
}

void TownsCDROM::EndReadAsTimedOut(void)
{
	// Older status bytes go first, so that the guest reads the error next and not what was left of
	// the read.
	statusQueue.clear();
	QueueStatus(0x21, 0x0F, 0, 0);
	statusIRQ = false;
	if (0 != (command & CMDFLAG_STATUS_REQUEST) && 0 != (command & CMDFLAG_IRQ) && statusIRQEnabled)
	{
		RaiseIRQ();
		statusIRQ = true;
	}
	dmaEndIRQ = false;
	softwareTransferMode = false;
	dmaTransferInProgress = false;
	ready = true;
}

// Ends a data read whose sector could not be read as the time-out does; nothing of the read
// is left to go on.
void TownsCDROM::EndReadWithError(void)
{
	// Anything left in sectorBuffer would be served to the next read, since ReadDataPort fetches a
	// sector only when the buffer is empty.
	EndReadAsTimedOut();
	dmaStartRequest = false;
	softwareTransferRequest = false;
	softwareTransferPos = 0;
	sectorBuffer.clear();
	dataReadyReported = false;
	readFailed = false;
}

// Does one step of the read, chosen from the flags in a fixed order: failed sector, end of range,
// time-out, DMA transfer, DMA end not yet taken, data ready.
void TownsCDROM::ReadStep(void)
{
	const bool statusRequest = (0 != (command & CMDFLAG_STATUS_REQUEST));
	const bool irqRequest = (0 != (command & CMDFLAG_IRQ));
	// This must come before the end-of-range test: after filler for the last sector, currentSector
	// is already past endSector and the read would be reported as a normal end.
	if (readFailed)
	{
		EndReadWithError();
		return;
	}
	// The end sector belongs to the range. For 16 to 16 one sector is delivered, currentSector
	// becomes 17, and the next step ends the read.
	if (endSector < currentSector)
	{
		statusQueue.clear();
		dmaTransferInProgress = false;
		ready = true;
		QueueStatus(0x06, 0, 0, 0);
		if (statusRequest)
		{
			statusIRQ = true;
			if (irqRequest && statusIRQEnabled)
			{
				RaiseIRQ();
			}
		}
		else
		{
			statusIRQ = false;
		}
		return;
	}
	TownsDMAC::Channel *ch = dmacPtr->GetUnmaskedChannel(DMA_CHANNEL);
	// WriteTransferControl clears this flag when the guest asks for a transfer, so finding it
	// still set means that data ready went unanswered.
	if (dataReadyReported)
	{
		EndReadAsTimedOut();
		static const char *const names[] = {"MODE2READ", "MODE1READ", "RAWREAD"};
		ConsolePrintf("%s time out.\n", names[(command & 0x9F) - 1]);
		return;
	}
	if (nullptr != ch && 0 != ch->currentCount && 0xFFFFFFFFu != ch->currentCount && dmaStartRequest)
	{
		if (!dmaTransferInProgress)
		{
			return;
		}
		townsPtr->ReleaseBootKeys();
		headSector = currentSector;
		std::vector<unsigned char> data;
		if (!ReadCurrentSector(data))
		{
			ReportReadFailure();
			EndReadWithError();
			return;
		}
		// The channel's count is one less than the bytes it takes: 2047 means 2048, so a 2340-byte
		// sector is cut to 2048 and its tail is dropped.
		if ((uint64_t)ch->currentCount + 1 < data.size())
		{
			data.resize((size_t)ch->currentCount + 1);
		}
		dmacPtr->TransferToMemory(ch, data);
		dmacPtr->SetTerminalCount(DMA_CHANNEL);
		++currentSector;
		Schedule(Now() + kSectorInterval);
		// Each sector needs its own start request. With this one cleared, the next step goes on to
		// data ready or to the end.
		dmaStartRequest = false;
		dmaTransferInProgress = false;
		dmaEndIRQ = true;
		if (dmaEndIRQEnabled)
		{
			RaiseIRQ();
		}
		if (breakOnTransferEnd)
		{
			Break("CD-ROM DMA End Interrupt");
		}
		return;
	}
	// The DMA end interrupt is still waiting for the guest. Data ready would clear dmaEndIRQ and
	// hide that cause, so it is put off by one interval.
	if (picPtr->IsIRQRequested(IRQ_CDROM) && dmaEndIRQ)
	{
		Schedule(Now() + kSectorInterval);
		return;
	}
	QueueStatus(0x22, 0, 0, 0);
	if (statusRequest && irqRequest && statusIRQEnabled)
	{
		RaiseIRQ();
	}
	statusIRQ = true;
	dmaEndIRQ = false;
	dmaTransferInProgress = false;
	dataReadyReported = true;
	Schedule(Now() + kDataReadyTimeOut);
	if (breakOnDataReady)
	{
		Break("CD-ROM Data Ready");
	}
}

// Answers data ready: bit 4 asks for DMA and bit 3 for the data port, with DMA winning when both
// are set. For DMA this only arms the transfer; ReadStep moves the bytes.
void TownsCDROM::WriteTransferControl(unsigned int data)
{
	dmaStartRequest = (0 != (data & 0x10));
	softwareTransferRequest = (0 != (data & 0x08));
	if (dmaStartRequest)
	{
		dataReadyReported = false;
		TownsDMAC::Channel *ch = dmacPtr->GetUnmaskedChannel(DMA_CHANNEL);
		if (nullptr != ch && 0 != ch->currentCount && 0xFFFFFFFFu != ch->currentCount && !dmaTransferInProgress)
		{
			if (0x04 != (ch->modeCtrl & 0x0C))
			{
				Abort("Whole system freezes when DTS is set, but the DMA direction is not set as I/O to MEM.\n"
				      "Confirmed in real FM TOWNS 2MX.  Presumably DMA locks the memory bus indefinitely.");
			}
			dmaTransferInProgress = true;
			Schedule(Now() + readSectorTime);
		}
	}
	else if (softwareTransferRequest)
	{
		dataReadyReported = false;
		softwareTransferMode = true;
	}
}

unsigned int TownsCDROM::ReadDataPort(void)
{
	if (!softwareTransferMode)
	{
		Abort("CDROM I/O Read 04C4H while STSF=false");
		return 0xFF;
	}
	// An empty buffer marks the first byte of a sector. The sector is then kept until its last
	// byte has been read.
	if (sectorBuffer.empty() && !ReadCurrentSector(sectorBuffer))
	{
		// The guest saw data ready and reads the whole sector: it gets filler, and the read
		// ends in error after it.
		ReportReadFailure();
		sectorBuffer.assign(CMD_MODE1READ == (command & 0x9F) ? 2048 : 2340, kFillerByte);
		readFailed = true;
	}
	if (sectorBuffer.size() <= softwareTransferPos)
	{
		Abort("CDROM I/O Read 04C4H Overflow");
		return 0xFF;
	}
	const unsigned int b = sectorBuffer[softwareTransferPos++];
	// The last byte closes the sector within the same port read; b was taken before the buffer is
	// cleared.
	if (sectorBuffer.size() <= softwareTransferPos)
	{
		++currentSector;
		Schedule(Now() + kSectorInterval);
		softwareTransferRequest = false;
		dmaEndIRQ = true;
		softwareTransferMode = false;
		softwareTransferPos = 0;
		sectorBuffer.clear();
		if (breakOnTransferEnd)
		{
			Break("CD-ROM Software Read End");
		}
	}
	return b;
}
