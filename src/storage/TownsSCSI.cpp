// The SCSI controller: ports, bus phases, selection, command intake and the hard-disk commands.
#include "storage/TownsSCSI.h"

#include <algorithm>
#include <cstdio>

#include "foundation/util/FileUtil.h"
#include "foundation/util/FrameConsole.h"
#include "foundation/util/ReplaceFile.h"
#include "vm/FMTownsCommon.h"

// Emulates a SCSI host port and its targets as a phase state machine. Port writes select a target
// and feed command bytes; the Enter methods set phase and bus lines and schedule an event, on
// which OnScheduledTime raises REQ and INT or moves a piece of data by DMA. ExecuteCommand checks
// a complete command and picks a data or status phase, and the guest's status and message reads
// lead back to bus free. The phase, command buffer and bytesTransferred in the shared state carry
// a command from step to step.
TownsSCSI::TownsSCSI(FMTownsCommon *townsPtr) : Device(townsPtr), townsPtr(townsPtr)
{
	for(int i = 0; i < 256; ++i)
	{
		// Zero marks an opcode of unknown length; TakeCommandByte stops on it instead of waiting
		// for more bytes.
		commandLength[i] = 0;
		breakOnCommand[i] = false;
	}
	// An opcode needs both a length here and a case in ExecuteCommand.
	for(int op : {0x00, 0x01, 0x03, 0x08, 0x0A, 0x0B, 0x12, 0x15, 0x18, 0x1A, 0x1B, 0x1E})
	{
		commandLength[op] = 6;
	}
	for(int op : {0x25, 0x28, 0x2A, 0x2B, 0x2F, 0x3A, 0x42, 0x43, 0x45, 0x47, 0x4B})
	{
		commandLength[op] = 10;
	}
}

void TownsSCSI::OnPowerOn(void)
{
	BusReset();
}

void TownsSCSI::ResetDevice(void)
{
	BusReset();
}

bool TownsSCSI::AttachHardDiskImage(unsigned int id, const std::string &fName, bool readOnly)
{
	if(MAX_NUM_TARGETS <= id)
	{
		return false;
	}
	const int64_t size = FileSize(fName);
	// A missing or empty file is refused before the target is touched, so the image attached until
	// now stays in place.
	if(size <= 0)
	{
		return false;
	}
	// A read may still run on the old image of this target.
	sectorReader.WaitUntilIdle();
	auto &t = state.targets[id];
	// The old image's hold goes first: the same file attached again must find no lock.
	FlushImage(id);
	t.held.reset();
	std::string why;
	// When the host asked for read-only the file is not probed, so `why` stays empty and no reason
	// is reported below.
	const bool wantWritable = (!readOnly && FileMayBeWritten(fName, why));
	auto held = std::make_shared<HeldImageFile>();
	std::string error;
	if(!held->Open(fName, wantWritable, error))
	{
		return false;
	}
	// Opens the ports to guest writes; DetachTarget leaves it set, even when the last target goes.
	state.anyTarget = true;
	t.imageSize = size;
	t.imageFName = fName;
	t.kind = TARGET_HARDDISK;
	// Taken from the opened file, not from the request: wanting to write does not prove that the
	// file was opened for it.
	t.mountedReadOnly = !held->Writable();
	t.readOnlyReason = (readOnly ? std::string() : !why.empty() ? fName + ": " + why : held->ReadOnlyReason());
	if(!t.readOnlyReason.empty())
	{
		ConsolePrintf("SCSI hard disk image mounted read-only: %s\n", t.readOnlyReason.c_str());
	}
	t.readOnly = t.mountedReadOnly;
	t.held = std::move(held);
	t.reportedProblems.clear();
	return true;
}

void TownsSCSI::DetachTarget(unsigned int id)
{
	if(id < MAX_NUM_TARGETS)
	{
		// The reader may be reading through the file about to be let go.
		sectorReader.WaitUntilIdle();
		auto &t = state.targets[id];
		// Must come before the name and the hold are cleared, because FlushImage uses both.
		FlushImage(id);
		t.reportedProblems.clear();
		t.kind = TARGET_NONE;
		t.imageFName.clear();
		t.imageSize = 0;
		t.readOnly = false;
		t.mountedReadOnly = false;
		t.readOnlyReason.clear();
		t.held.reset();
	}
}

bool TownsSCSI::FlushImage(unsigned int id)
{
	// A target without a held file has nothing to flush, which counts as success.
	if(MAX_NUM_TARGETS <= id || nullptr == state.targets[id].held)
	{
		return true;
	}
	auto &t = state.targets[id];
	std::string error;
	if(t.held->Flush(t.imageFName, error))
	{
		return true;
	}
	ReportWriteFailure(t, error);
	return false;
}

void TownsSCSI::ReportTargetProblem(Target &t, const std::string &reason, const std::string &line)
{
	// `reason` is the key that suppresses repeats, `line` the text that is queued.
	QueueReasonOnce(pendingErrors, t.reportedProblems, reason, line, TownsCDROM::kMaxPendingErrors);
}

void TownsSCSI::ReportWriteFailure(Target &t, const std::string &error)
{
	const std::string line = "SCSI hard disk write failed: " + error;
	ConsolePrintf("%s\n", line.c_str());
	// The bare error is the key, so a guest that retries a failing write queues one line, while
	// the console shows each attempt.
	ReportTargetProblem(t, error, line);
}

void TownsSCSI::ScheduleAfter(int64_t delay)
{
	vmPtr->ScheduleDevice(this, townsPtr->townsTime + delay);
}

// Drives only the interrupt line. state.INT is the separate flag the guest reads, and applying
// IMSK is left to the callers.
void TownsSCSI::SetIRQ(bool raise)
{
	townsPtr->pic.SetIRQLine(SCSI_IRQ, raise);
}

void TownsSCSI::SetBusLines(bool REQ, bool IO, bool MSG, bool CD)
{
	state.REQ = REQ;
	state.IO = IO;
	state.MSG = MSG;
	state.CD = CD;
}

void TownsSCSI::Break(const std::string &reason)
{
	townsPtr->debugger.BreakWithReason(reason);
}

// Stops CD audio and clears the bus, but keeps the attached images. An event scheduled earlier may
// still arrive; OnScheduledTime ignores it in the bus free phase.
void TownsSCSI::BusReset(void)
{
	for(auto &t : state.targets)
	{
		t.cddaState = CdDaStopped;
		t.cddaWave.clear();
		t.cddaWave.shrink_to_fit();
		t.cddaLength = 0;
		t.cddaPlayPointer = 0;
		t.cddaFlags[0] = 1;
		t.cddaFlags[1] = 0;
	}
	SetBusLines(false, false, false, false);
	state.BSY = state.INT = state.PERR = state.DMAE = state.SEL = state.ATN = state.IMSK = state.WEN = false;
	state.selId = 0;
	state.phase = PHASE_BUS_FREE;
	state.lastDataByte = 0;
}

// The sense key and selId survive, so a later REQUEST SENSE can still report why the last command
// failed.
void TownsSCSI::BusFree(void)
{
	state.phase = PHASE_BUS_FREE;
	SetBusLines(false, false, false, false);
	state.BSY = false;
}

void TownsSCSI::WriteIOByte(unsigned int ioport, unsigned int data)
{
	if(!state.anyTarget || TOWNSTYPE_MARTY == townsPtr->townsModel)
	{
		return;
	}
	data &= 0xFF;
	if(IO_DATA == ioport)
	{
		// Any access to the data port acknowledges the interrupt, so this comes before the byte is
		// used; TakeCommandByte may schedule the next one.
		SetIRQ(false);
		state.INT = false;
		// Kept in every phase, because Select later reads the target ID bits from the last byte
		// written.
		state.lastDataByte = data;
		if(PHASE_COMMAND == state.phase)
		{
			TakeCommandByte((uint8_t)data);
		}
	}
	else if(IO_STATUS_CONTROL == ioport)
	{
		if(0 != (data & CONTROL_RST))
		{
			// This also forgets the last data byte and the SEL level, so the guest must write the
			// ID bits again before it selects a target.
			BusReset();
		}
		if(0 != (data & CONTROL_DMAE))
		{
			state.DMAE = true;
		}
		const bool sel = (0 != (data & CONTROL_SEL));
		// Selection works on the edges of SEL: the rising edge picks a target, the falling edge
		// starts the command phase. Writing the same level again does nothing.
		if(sel != state.SEL)
		{
			if(sel && !state.BSY)
			{
				Select();
			}
			else if(!sel && PHASE_SELECTION == state.phase)
			{
				EnterCommand();
			}
		}
		state.SEL = sel;
		state.ATN = (0 != (data & CONTROL_ATN));
		state.IMSK = (0 != (data & CONTROL_IMSK));
		state.WEN = (0 != (data & CONTROL_WEN));
		// Masking lowers the line but leaves INT set, so an interrupt still pending is raised
		// again once IMSK is set.
		if(!state.IMSK)
		{
			SetIRQ(false);
		}
		else if(state.INT)
		{
			SetIRQ(true);
		}
	}
}

unsigned int TownsSCSI::ReadIOByte(unsigned int ioport)
{
	if(TOWNSTYPE_MARTY == townsPtr->townsModel)
	{
		return 0xFF;
	}
	switch(ioport)
	{
	case IO_MODEL:
		return (TOWNSTYPE_CX < townsPtr->townsModel ? 0x7F : 0xFF);
	case IO_STATUS_CONTROL:
		return (state.REQ ? STATUS_REQ : 0) | (state.IO ? STATUS_IO : 0) | (state.MSG ? STATUS_MSG : 0) |
		       (state.CD ? STATUS_CD : 0) | (state.BSY ? STATUS_BSY : 0) | (state.INT ? STATUS_INT : 0) |
		       (state.PERR ? STATUS_PERR : 0);
	// Reading this port has side effects: it acknowledges the interrupt, and in the status and
	// message phases it moves the bus on. Data phase bytes do not pass through here; they go by
	// DMA.
	case IO_DATA:
		SetIRQ(false);
		state.INT = false;
		switch(state.phase)
		{
		case PHASE_STATUS:
			// The status byte is followed by the message byte, whose REQ and interrupt come with
			// the scheduled event.
			state.phase = PHASE_MESSAGE_IN;
			SetBusLines(false, true, true, true);
			ScheduleAfter(StatusStep());
			return state.status;
		case PHASE_MESSAGE_IN:
			BusFree();
			return state.message;
		case PHASE_FAILED_SELECTION_STATUS:
			BusFree();
			return state.status;
		default:
			return 0xFF;
		}
	default:
		return 0xFF;
	}
}

// The lowest ID bit that names an attached target wins. With 0x82 written, bit 1 selects target 1
// if it is attached; bit 7 is not looked at, since IDs end at 6.
void TownsSCSI::Select(void)
{
	for(uint32_t id = 0; id < MAX_NUM_TARGETS; ++id)
	{
		if(0 != (state.lastDataByte & (1u << id)) && TARGET_NONE != state.targets[id].kind)
		{
			state.selId = id;
			state.phase = PHASE_SELECTION;
			state.BSY = true;
			return;
		}
	}
	// With no target found, the guest gets a CHECK CONDITION byte to read from the data port. BSY
	// stays low, and dropping SEL does not start a command because the phase is not selection.
	state.senseKey = SENSEKEY_ILLEGAL_REQUEST;
	state.status = STATUSCODE_CHECK_CONDITION;
	state.message = 0;
	state.phase = PHASE_FAILED_SELECTION_STATUS;
	state.INT = false;
	SetBusLines(false, true, false, true);
	ScheduleAfter(StatusStep());
}

void TownsSCSI::EnterCommand(void)
{
	state.phase = PHASE_COMMAND;
	state.nCommandFilled = 0;
	state.INT = false;
	SetBusLines(false, false, false, true);
	ScheduleAfter(ShortStep());
}

// REQ starts low here and rises with INT in OnScheduledTime, which gives the guest a delay between
// the phase change and the request.
void TownsSCSI::EnterStatus(void)
{
	state.phase = PHASE_STATUS;
	state.INT = false;
	SetBusLines(false, true, false, true);
	ScheduleAfter(StatusStep());
}

void TownsSCSI::EndGood(void)
{
	state.status = STATUSCODE_GOOD;
	state.message = 0;
	EnterStatus();
}

// The key is stored for a later REQUEST SENSE; the guest itself sees just the status byte at
// first.
void TownsSCSI::EndCheckCondition(uint32_t senseKey)
{
	state.senseKey = senseKey;
	state.status = STATUSCODE_CHECK_CONDITION;
	state.message = 0;
	EnterStatus();
}

// Unlike the command and status phases, REQ is high from the start and no interrupt is raised: the
// steps move data by DMA until the status phase begins. Clearing bytesTransferred makes the first
// step start at offset 0.
void TownsSCSI::EnterDataIn(void)
{
	state.phase = PHASE_DATA_IN;
	state.bytesTransferred = 0;
	SetBusLines(true, true, false, false);
	ScheduleAfter(ShortStep());
}

void TownsSCSI::EnterDataOut(void)
{
	state.phase = PHASE_DATA_OUT;
	state.bytesTransferred = 0;
	SetBusLines(true, false, false, false);
	ScheduleAfter(ShortStep());
}

void TownsSCSI::OnScheduledTime(int64_t)
{
	switch(state.phase)
	{
	case PHASE_MESSAGE_IN:
	case PHASE_COMMAND:
	case PHASE_STATUS:
	case PHASE_FAILED_SELECTION_STATUS:
		// These phases pass one byte per event through the data port. INT is set even when masked,
		// so a guest can poll for it.
		state.REQ = true;
		state.INT = true;
		if(state.IMSK)
		{
			SetIRQ(true);
		}
		break;
	case PHASE_DATA_IN:
		DataInStep();
		break;
	case PHASE_DATA_OUT:
		DataOutStep();
		break;
	default:
		break;
	}
}

void TownsSCSI::TakeCommandByte(uint8_t data)
{
	if(COMMAND_BUFFER_SIZE <= state.nCommandFilled)
	{
		return;
	}
	state.commandBuffer[state.nCommandFilled++] = data;
	// REQ drops until the next event asks for another byte. For a 10-byte READ, opcode 0x28, the
	// first nine bytes each schedule an event and the tenth runs the command.
	state.REQ = false;
	const uint8_t opcode = state.commandBuffer[0];
	const uint32_t n = (uint32_t)commandLength[opcode];
	if(0 == n)
	{
		Break("SCSI Command Length not set for this command.");
		return;
	}
	if(state.nCommandFilled < n)
	{
		ScheduleAfter(ShortStep());
		return;
	}
	if(breakOnCommand[opcode])
	{
		char text[32];
		std::snprintf(text, sizeof(text), "SCSI Command (%02XH)", opcode);
		Break(text);
	}
	// The top three bits of byte 1 hold the logical unit number, and only unit 0 exists. A value
	// of 0x20 means unit 1 and is refused.
	if(0x20 <= state.commandBuffer[1])
	{
		EndCheckCondition(SENSEKEY_ILLEGAL_REQUEST);
		return;
	}
	ExecuteCommand();
}

void TownsSCSI::BlockRange(uint64_t &lba, uint64_t &count) const
{
	const uint8_t *c = state.commandBuffer;
	if(CMD_READ6 == c[0] || CMD_WRITE6 == c[0])
	{
		// The 6-byte form has a 21-bit address, and a count of 0 means 256 blocks. Bytes 08 01 02
		// 03 00 give lba 65536 + 512 + 3 = 66051 and count 256.
		lba = (uint64_t)(c[1] & 0x1F) * 65536 + (uint64_t)c[2] * 256 + c[3];
		count = (0 == c[4] ? 256 : c[4]);
	}
	else
	{
		lba = ((uint64_t)c[2] << 24) | ((uint64_t)c[3] << 16) | ((uint64_t)c[4] << 8) | c[5];
		// In the 10-byte form a count of 0 really means no blocks. Both values are 64-bit, so lba
		// + count in the callers' range checks cannot wrap.
		count = ((uint64_t)c[7] << 8) | c[8];
	}
}

void TownsSCSI::ExecuteCommand(void)
{
	const uint8_t opcode = state.commandBuffer[0];
	if(monitorCommands)
	{
		ConsolePrintf("SCSI Cmd:");
		for(uint32_t i = 0; i < state.nCommandFilled; ++i)
		{
			ConsolePrintf(" %02X", state.commandBuffer[i]);
		}
		const auto &cpu = townsPtr->GetCpuConst();
		ConsolePrintf(" @ %04X:%08X\n", (unsigned int)cpu.state.CS().value, (unsigned int)cpu.state.EIP);
	}
	Target &t = SelectedTarget();
	switch(opcode)
	{
	case CMD_TEST_UNIT_READY:
	case CMD_REZERO_UNIT:
	case CMD_START_STOP_UNIT:
	case CMD_PREVENT_REMOVAL:
		// Select accepts attached targets only, so this case arises when the target was detached
		// after selection.
		if(TARGET_NONE == t.kind)
		{
			state.senseKey = SENSEKEY_NOT_READY;
			state.status = STATUSCODE_CHECK_CONDITION;
		}
		else
		{
			state.senseKey = SENSEKEY_NO_SENSE;
			state.status = STATUSCODE_GOOD;
		}
		state.message = 0;
		EnterStatus();
		break;
	case CMD_REQUEST_SENSE:
	case CMD_INQUIRY:
	case CMD_MODE_SENSE6:
		EnterDataIn();
		break;
	case CMD_READ6:
	case CMD_READ10:
		if(TARGET_HARDDISK == t.kind || TARGET_CDROM == t.kind)
		{
			uint64_t lba, count;
			BlockRange(lba, count);
			if(TARGET_HARDDISK == t.kind)
			{
				// The block READ CAPACITY names (one past the last) still reads as zeros, since
				// guests read it; anything beyond is refused rather than read as blank disk.
				const uint64_t blocks = (uint64_t)t.imageSize / HARDDISK_BLOCK;
				// With 1000 blocks, lba 1000 count 1 passes (1001 is not below 1001), while lba
				// 1000 count 2 is refused.
				if(blocks + 1 < lba + count)
				{
					EndCheckCondition(SENSEKEY_ILLEGAL_REQUEST);
					break;
				}
				EnterDataIn();
				// The reader gets a raw pointer to the held file, which is why attach and detach
				// wait for it to go idle before they let the file go.
				sectorReader.PostFileRangeRead(t.held.get(), t.imageFName, t.imageSize, (int64_t)(lba * HARDDISK_BLOCK),
				                               (int64_t)(count * HARDDISK_BLOCK));
			}
			else
			{
				EnterDataIn();
				sectorReader.PostCdSectorRead(&t.cdImage, (int64_t)lba, (int64_t)count);
			}
		}
		else
		{
			EndCheckCondition(SENSEKEY_ILLEGAL_REQUEST);
		}
		break;
	case CMD_WRITE6:
	case CMD_WRITE10:
	case CMD_VERIFY10:
		if(TARGET_HARDDISK != t.kind)
		{
			EndCheckCondition(SENSEKEY_ILLEGAL_REQUEST);
		}
		else if(CMD_VERIFY10 != opcode && (t.readOnly || t.mountedReadOnly))
		{
			EndCheckCondition(SENSEKEY_DATA_PROTECT);
		}
		else
		{
			uint64_t lba, count;
			BlockRange(lba, count);
			// A write never grows the image: the guest could otherwise make the file any size.
			if(CMD_VERIFY10 != opcode && (uint64_t)t.imageSize / HARDDISK_BLOCK < lba + count)
			{
				EndCheckCondition(SENSEKEY_ILLEGAL_REQUEST);
			}
			else
			{
				EnterDataOut();
			}
		}
		break;
	case CMD_SEEK6:
	case CMD_SEEK10:
		// No head position is kept, so a seek succeeds at once without looking at its address.
		state.senseKey = SENSEKEY_NO_SENSE;
		EndGood();
		break;
	case CMD_MODE_SELECT6:
		ConsolePrintf("SCSI MODE SELECT command is given, but I have no idea what to do with it.\n");
		EndCheckCondition(SENSEKEY_UNIT_ATTENTION);
		break;
	case CMD_COPY:
	case CMD_COPY_AND_VERIFY:
		ConsolePrintf("SCSI Coomand [%02X] not implemented.  Just returns error.\n", opcode);
		EndCheckCondition(SENSEKEY_ILLEGAL_REQUEST);
		break;
	case CMD_READ_CAPACITY:
	{
		const uint8_t *c = state.commandBuffer;
		// With the partial medium bit set, a nonzero address asks for a capacity relative to that
		// block, which is not supported.
		const bool pmiWithAddress = (0 != (c[8] & 1)) && 0 != (c[2] | c[3] | c[4] | c[5]);
		if(pmiWithAddress || TARGET_HARDDISK != t.kind)
		{
			EndCheckCondition(SENSEKEY_ILLEGAL_REQUEST);
		}
		else
		{
			EnterDataIn();
		}
		break;
	}
	case CMD_READ_SUBCHANNEL:
	case CMD_READ_TOC:
	case CMD_PLAY_AUDIO10:
	case CMD_PLAY_AUDIO_MSF:
	case CMD_PAUSE_RESUME:
		if(TARGET_CDROM != t.kind)
		{
			EndCheckCondition(SENSEKEY_ILLEGAL_REQUEST);
		}
		else if(CMD_READ_SUBCHANNEL == opcode || CMD_READ_TOC == opcode)
		{
			EnterDataIn();
		}
		else
		{
			ExecutePlayCommand();
		}
		break;
	default:
		// Reached only when an opcode has a length in commandLength but no case above.
		Break("SCSI command not implemented yet.");
		BusFree();
		break;
	}
}

std::vector<unsigned char> TownsSCSI::InquiryData(void) const
{
	const Target &t = state.targets[state.selId];
	// Standard 36-byte layout: vendor at 8 to 15, product at 16 to 31, revision from 32. The name
	// strings must fit their fields; unused bytes stay zero.
	std::vector<unsigned char> d(36, 0);
	if(TARGET_NONE == t.kind)
	{
		// Tells the guest that no device is present at this unit.
		d[0] = 0x7F;
		d[2] = 0x01;
		return d;
	}
	const char *vendor = "QUORLAN";
	const char *product = (TARGET_CDROM == t.kind ? "CDROM" : "HARDDISK");
	d[0] = (TARGET_CDROM == t.kind ? 0x05 : 0x00);
	d[1] = (TARGET_CDROM == t.kind ? 0x80 : 0x00);
	d[2] = 0x01;
	std::copy(vendor, vendor + 7, d.begin() + 8);
	for(size_t i = 0; 0 != product[i]; ++i)
	{
		d[16 + i] = (unsigned char)product[i];
	}
	d[32] = 0x01;
	return d;
}

std::vector<unsigned char> TownsSCSI::ReadCapacityData(void) const
{
	const uint64_t blocks = (uint64_t)state.targets[state.selId].imageSize / HARDDISK_BLOCK;
	// Big-endian block count, then the block length 00 00 02 00, which is 512. An image of 1048576
	// bytes has 2048 blocks and gives 00 00 08 00. The read check in ExecuteCommand allows one
	// extra block to match this value.
	return {(unsigned char)(blocks >> 24), (unsigned char)(blocks >> 16), (unsigned char)(blocks >> 8),
	        (unsigned char)blocks, 0x00, 0x00, 0x02, 0x00};
}

std::vector<unsigned char> TownsSCSI::ModeSenseData(void) const
{
	const uint8_t pageCode = state.commandBuffer[2] & 0x3F;
	const uint8_t allocLength = state.commandBuffer[4];
	std::vector<unsigned char> d;
	// The 8-byte block descriptor is left out when the guest's buffer cannot hold the 4-byte
	// header plus the descriptor, or when the guest disables it with bit 3 of byte 1.
	if(allocLength < 12 || 0 != (state.commandBuffer[1] & 0x08))
	{
		d = {0, 0, 0, 0, pageCode, 0};
	}
	else
	{
		const bool cd = (TARGET_CDROM == state.targets[state.selId].kind);
		// Header, descriptor and an empty page make 14 bytes. The descriptor's block length is
		// 0x0800 (2048) for a CD and 0x0200 (512) for a hard disk.
		d = {0, 0, 0, 8, 1, 0, 0, 0, 0, 0, (unsigned char)(cd ? 0x08 : 0x02), 0, pageCode, 0};
	}
	// Nothing beyond the allocation length is sent: with 12 the page bytes are cut off, with 4
	// just the header is left.
	if(allocLength < d.size())
	{
		d.resize(allocLength);
	}
	return d;
}

bool TownsSCSI::MovePartOfData(const std::vector<unsigned char> &bytes)
{
	auto *ch = townsPtr->dmac.GetUnmaskedChannel(SCSI_DMA_CHANNEL);
	// The limit keeps the unsigned subtraction below from wrapping. If the channel takes 16 of 36
	// bytes, the next step offers the remaining 20, so the caller must build the same data each
	// time.
	const size_t from = std::min<size_t>(state.bytesTransferred, bytes.size());
	const unsigned int moved = townsPtr->dmac.TransferBufferToMemory(ch, bytes.size() - from, bytes.data() + from);
	if(0 < moved)
	{
		state.bytesTransferred += moved;
		townsPtr->dmac.SetTerminalCount(SCSI_DMA_CHANNEL);
	}
	return bytes.size() <= state.bytesTransferred;
}

// The number of bytes moved is not checked: whatever the channel does not take is not offered
// again.
void TownsSCSI::MoveOnceAndEndGood(TownsDMAC::Channel *ch, const std::vector<unsigned char> &bytes)
{
	townsPtr->dmac.TransferToMemory(ch, bytes);
	townsPtr->dmac.SetTerminalCount(SCSI_DMA_CHANNEL);
	EndGood();
}

TownsDMAC::Channel *TownsSCSI::DataPhaseChannel(void)
{
	auto *ch = townsPtr->dmac.GetUnmaskedChannel(SCSI_DMA_CHANNEL);
	if(nullptr == ch)
	{
		// Data phases advance only through scheduled steps, so without this the command would
		// stall until a bus reset.
		ScheduleAfter(ShortStep());
		return nullptr;
	}
	if(breakOnDMA)
	{
		Break("SCSI DMA Transfer");
	}
	return ch;
}

void TownsSCSI::DataInStep(void)
{
	auto *ch = DataPhaseChannel();
	if(nullptr == ch)
	{
		return;
	}
	Target &t = SelectedTarget();
	switch(state.commandBuffer[0])
	{
	case CMD_READ6:
	case CMD_READ10:
	{
		if(TARGET_HARDDISK != t.kind && TARGET_CDROM != t.kind)
		{
			EndCheckCondition(SENSEKEY_ILLEGAL_REQUEST);
			break;
		}
		const auto *result = sectorReader.TryTakeResult();
		if(nullptr == result)
		{
			// The disk read runs on another thread; the step looks again later, so the machine
			// does not wait for it.
			ScheduleAfter(kReaderPoll);
			break;
		}
		uint64_t lba, count;
		BlockRange(lba, count);
		const uint64_t total = count * (TARGET_CDROM == t.kind ? CDROM_BLOCK : HARDDISK_BLOCK);
		// The file failed or the CD range leaves the data track: waiting would never end.
		if(result->size() < total)
		{
			const std::string &why = sectorReader.ResultFailure();
			// An empty reason means that the range is not in the image, which is the guest's
			// mistake and is not logged.
			if(!why.empty())
			{
				ReportTargetProblem(t, why, "SCSI target " + std::to_string(state.selId) + " read failed: " + why);
			}
			EndCheckCondition(TARGET_CDROM == t.kind ? SENSEKEY_ILLEGAL_REQUEST : SENSEKEY_MEDIUM_ERROR);
			break;
		}
		townsPtr->ReleaseBootKeys();
		// A transfer can take several steps. Each one fetches the result again and resumes at
		// bytesTransferred, so the result must stay unchanged until the whole of it has gone.
		const size_t from = std::min<size_t>(state.bytesTransferred, (size_t)total);
		const unsigned int moved = townsPtr->dmac.TransferBufferToMemory(ch, (size_t)total - from, result->data() + from);
		if(0 < moved)
		{
			state.bytesTransferred += moved;
			townsPtr->dmac.SetTerminalCount(SCSI_DMA_CHANNEL);
		}
		if(total <= state.bytesTransferred)
		{
			EndGood();
		}
		else
		{
			ScheduleAfter(ShortStep());
		}
		break;
	}
	case CMD_REQUEST_SENSE:
	{
		MoveOnceAndEndGood(ch, {0xF0, 0x00, (unsigned char)state.senseKey, 0, 0, 0, 0, 0});
		break;
	}
	case CMD_INQUIRY:
	case CMD_READ_CAPACITY:
		if(MovePartOfData(CMD_INQUIRY == state.commandBuffer[0] ? InquiryData() : ReadCapacityData()))
		{
			EndGood();
		}
		else
		{
			ScheduleAfter(ShortStep());
		}
		break;
	case CMD_MODE_SENSE6:
		MoveOnceAndEndGood(ch, ModeSenseData());
		break;
	case CMD_READ_SUBCHANNEL:
		MoveOnceAndEndGood(ch, SubChannelData(t));
		break;
	case CMD_READ_TOC:
	{
		std::vector<unsigned char> toc;
		if(!TocData(t, toc))
		{
			EndCheckCondition(SENSEKEY_ILLEGAL_REQUEST);
			break;
		}
		MoveOnceAndEndGood(ch, toc);
		break;
	}
	default:
		Break("DATA IN Phase: Command Not Supported.");
		break;
	}
}

void TownsSCSI::DataOutStep(void)
{
	auto *ch = DataPhaseChannel();
	if(nullptr == ch)
	{
		return;
	}
	// Scheduled before the work, so a path that stays in this phase gets another step. Paths that
	// finish change the phase and schedule the status event themselves.
	ScheduleAfter(ShortStep());
	Target &t = SelectedTarget();
	switch(state.commandBuffer[0])
	{
	case CMD_WRITE6:
	case CMD_WRITE10:
	{
		if(TARGET_HARDDISK != t.kind)
		{
			EndCheckCondition(SENSEKEY_ILLEGAL_REQUEST);
			break;
		}
		if(t.readOnly || t.mountedReadOnly)
		{
			// Protected while the command waited for its data: the file is not opened.
			EndCheckCondition(SENSEKEY_DATA_PROTECT);
			break;
		}
		uint64_t lba, count;
		BlockRange(lba, count);
		const uint64_t total = count * HARDDISK_BLOCK;
		const uint64_t done = std::min<uint64_t>(state.bytesTransferred, total);
		// Asks just for what is still owed. For 4 blocks (2048 bytes) of which 1024 are done, it
		// requests 1024 and writes them 1024 bytes past the start of the range.
		const auto bytes = townsPtr->dmac.TransferFromMemory(ch, (size_t)(total - done));
		if(bytes.empty())
		{
			// A write of zero blocks ends here with GOOD. Otherwise the channel had nothing to
			// give yet, and the next step tries again.
			if(total <= done)
			{
				EndGood();
			}
			break;
		}
		townsPtr->dmac.SetTerminalCount(SCSI_DMA_CHANNEL);
		// BusReset does not stop the reader, so a read from an abandoned command may still be
		// running on this file.
		sectorReader.WaitUntilIdle();
		// Only into the very file attached, and never past its end: another file at the path or an
		// image cut shorter meanwhile fails the write instead of growing or changing a file.
		std::string error = t.imageFName + " is not held for writing";
		if(nullptr == t.held ||
		   !t.held->WriteRange(t.imageFName, lba * HARDDISK_BLOCK + done, bytes.data(), bytes.size(), error))
		{
			ReportWriteFailure(t, error);
			EndCheckCondition(SENSEKEY_ILLEGAL_REQUEST);
			break;
		}
		// Counted after the write succeeded, so GOOD is not reported for bytes that failed to
		// reach the file.
		state.bytesTransferred += (uint32_t)bytes.size();
		if(total <= state.bytesTransferred)
		{
			EndGood();
		}
		break;
	}
	case CMD_VERIFY10:
		if(TARGET_HARDDISK != t.kind)
		{
			EndCheckCondition(SENSEKEY_ILLEGAL_REQUEST);
		}
		else if(0 != (state.commandBuffer[1] & 0x02))
		{
			Break("DATA OUT Phase: VERIFY(10) with bytChk=1 Not Supported.");
		}
		else
		{
			// Without a byte compare no data is due from the guest, so the command ends without
			// using the channel.
			EndGood();
		}
		break;
	default:
		Break("DATA OUT Phase: Command Not Supported.");
		break;
	}
}
