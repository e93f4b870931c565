/*
 * Emulates the floppy controller's ports and carries out its commands on the disk images. Port
 * writes set registers or pass a command to WriteCommand; the work is done in OnScheduledTime,
 * which runs state.lastCmd on the selected drive and then latches the status byte for the status
 * port. Sector, address and track data move by DMA between image and guest memory. EndCommand
 * clears busy and sets the interrupt line, which the guest drops by reading the status or writing
 * a new command. A multi-sector command skips EndCommand and schedules itself again until no next
 * sector exists.
 */
#include "storage/TownsFDC.h"

#include <cstdio>

#include "foundation/util/FrameConsole.h"
#include "vm/FMTownsCommon.h"

TownsFDC::TownsFDC(FMTownsCommon *townsPtr, TownsPIC *picPtr, TownsDMAC *dmacPtr)
    : DiskDrive(townsPtr, picPtr, dmacPtr), townsPtr(townsPtr), picPtr(picPtr), dmacPtr(dmacPtr)
{
	DiskDrive::ResetDevice();
}

void TownsFDC::ResetDevice(void)
{
	DiskDrive::ResetDevice();
}

void TownsFDC::WriteIOByte(unsigned int ioport, unsigned int data)
{
	data &= 0xFF;
	switch(ioport)
	{
	case IO_STATUS_COMMAND:
		if(0 != breakOnCommandWrite || 0 != monitorCommands)
		{
			char text[64];
			std::snprintf(text, sizeof(text), "FDC Command Write %02X %s", data, CommandName(data));
			if(0 != monitorCommands)
			{
				ConsolePrintf("%s\n", text);
			}
			if(0 != breakOnCommandWrite)
			{
				townsPtr->debugger.BreakWithReason(text);
			}
		}
		WriteCommand(data, townsPtr->townsTime);
		// The disk-change flag, which the drive status port shows in bit 0, lasts until the next
		// command to that drive.
		state.drive[SelectedDrive()].diskChange = false;
		picPtr->SetIRQLine(FDC_IRQ, false);
		break;
	case IO_TRACK:
		SetTrackRegister((int32_t)data);
		break;
	case IO_SECTOR:
		SetSectorRegister((int32_t)data);
		break;
	case IO_DATA:
		SetDataRegister((int32_t)data);
		break;
	case IO_DRIVE_STATUS_CONTROL:
		// A set bit lets interrupts through: EndCommand hands this value straight to the interrupt
		// line.
		state.IRQMSK = 0 != (data & 0x01);
		state.DDEN = 0 != (data & 0x02);
		state.side = (data >> 2) & 1;
		// The one motor bit switches all drives, not just the selected one.
		for(auto &d : state.drive)
		{
			d.motor = 0 != (data & 0x10);
		}
		state.CLKSEL = 0 != (data & 0x20);
		break;
	case IO_DRIVE_SELECT:
		// The media mode latches only when a drive becomes selected.
		if(0 != (data & 0x0F) && 0 == (state.driveSelectBit & 0x0F))
		{
			state.MODESEL = 0 != (data & 0x80);
			state.HISPD = 0 != (data & 0x40);
		}
		state.INUSE = 0 != (data & 0x10);
		// Stored after the test above, which needs the former selection. Going from 01h straight
		// to 02h keeps the old mode; going through 00h latches a new one.
		state.driveSelectBit = data & 0x0F;
		break;
	default: // 20Dh, 20Eh and the odd ports
		break;
	}
}

unsigned int TownsFDC::ReadIOByte(unsigned int ioport)
{
	const int64_t now = townsPtr->townsTime;
	switch(ioport)
	{
	case IO_STATUS_COMMAND:
	{
		// Reading the status has a side effect: it acknowledges the interrupt.
		picPtr->SetIRQLine(FDC_IRQ, false);
		unsigned int s = state.lastStatus;
		// The index hole passes once a turn, seen by the type I, Force_Interrupt and Write_Track statuses.
		if(!(0 != (state.lastCmd & 0x80) && 0xD0 != (state.lastCmd & 0xD0)))
		{
			// The mask D0h ignores bit 5, so D0h and F0h both match while E0h gives C0h and does
			// not. The pulse follows from the machine time alone, so a guest polling the status
			// sees it come and go.
			s = (s & ~0x02u) | (now % ROTATION_PERIOD < INDEX_PULSE ? 0x02u : 0u);
		}
		if(IsDriveReady(now))
		{
			// Bit 7 means not ready. It is cleared at the time of the read, so a drive that became
			// ready after the command shows up without a new one.
			s &= 0x7F;
		}
		return s & 0xFF;
	}
	case IO_TRACK:
		return (unsigned int)TrackRegister() & 0xFF;
	case IO_SECTOR:
		return (unsigned int)SectorRegister() & 0xFF;
	case IO_DATA:
		return (unsigned int)state.drive[SelectedDrive()].dataReg & 0xFF;
	case IO_DRIVE_STATUS_CONTROL:
	{
		const auto &d = state.drive[SelectedDrive()];
		unsigned int v = 0x8C | (d.diskChange ? 1u : 0u);
		if(d.motor && IsDriveReady(now))
		{
			v |= 0x02;
		}
		return v;
	}
	case IO_FDDV_EXT:
		return 0x7F;
	case IO_DRIVE_SWITCH:
		return (state.driveSwitch ? 1u : 0u) ^ 1u;
	default:
		return 0xFF;
	}
}

// With IRQMSK clear the line is set low, not left as it was, so a command ending then also removes
// an interrupt still pending.
void TownsFDC::EndCommand(void)
{
	state.busy = false;
	picPtr->SetIRQLine(FDC_IRQ, state.IRQMSK);
}

// On a 2D disk two head positions make one cylinder: trackPos 20 is cylinder 10. Image accesses
// need this value, not trackPos.
int TownsFDC::PhysicalCylinder(unsigned int drv) const
{
	const auto &d = state.drive[drv];
	return MEDIA_2D == d.mediaType ? d.trackPos / 2 : d.trackPos;
}

// The 2D, 720KB and 640KB types count as one here; other types must equal the controller's setting
// exactly.
bool TownsFDC::MediaMatches(unsigned int drv) const
{
	int m = state.drive[drv].mediaType;
	if(MEDIA_2D == m || MEDIA_2DD_720KB == m)
	{
		m = MEDIA_2DD_640KB;
	}
	return m == ControllerMediaType();
}

void TownsFDC::BreakOrLog(const std::unordered_map<uint32_t, BreakEntry> &table, const char *what, int C, int H, int R)
{
	if(table.empty())
	{
		return;
	}
	// The key packs the three numbers into bytes: C 1, H 0, R 3 gives 10003h. H and R must stay
	// below 256, or they would run into the field above.
	const auto found = table.find((uint32_t)(C << 16 | H << 8 | R));
	if(table.end() == found)
	{
		return;
	}
	const auto &cpu = townsPtr->GetCpuConst();
	char text[128];
	std::snprintf(text, sizeof(text), "%s C:%02X H:%02X R:%02X at %04X:%08X", what, C, H, R,
	              (unsigned int)cpu.state.CS().value, (unsigned int)cpu.state.EIP);
	if(found->second.logOnly)
	{
		ConsolePrintf("%s\n", text);
	}
	else
	{
		townsPtr->debugger.BreakWithReason(text);
	}
}

void TownsFDC::OnScheduledTime(int64_t now)
{
	const unsigned int drv = SelectedDrive();
	auto *slot = DiskInDrive(drv);
	// A slot with no disk at the drive's index is treated like no slot, so the handlers need to
	// test for null only.
	if(nullptr != slot && nullptr == slot->Disk(state.drive[drv].diskIndex))
	{
		slot = nullptr;
	}
	auto &d = state.drive[drv];
	// Results of the previous command, or of the previous sector in a multi-sector one, are
	// cleared first; the handlers then set just those that apply.
	state.recordType = state.recordNotFound = state.CRCError = state.lostData = state.writeFault = false;
	const unsigned int cmd = state.lastCmd;
	switch((cmd >> 4) & 0x0F)
	{
	case 0x0: // Restore
		EndCommand();
		d.trackPos = 0;
		SetTrackRegister(0);
		break;
	case 0x1: // Seek
	{
		EndCommand();
		// The direction is kept for a later Step command, which names none itself. An equal
		// position leaves it unchanged.
		if(d.trackPos < d.dataReg)
		{
			d.lastSeekDir = 1;
		}
		else if(d.trackPos > d.dataReg)
		{
			d.lastSeekDir = -1;
		}
		// The head moves by the difference of the registers, but never off the 256 cylinders a
		// track number can name.
		long long pos = (long long)d.trackPos + d.dataReg - d.trackReg;
		// With the head at 10, the track register at 12 and a target of 20, the head goes to 18
		// while the register becomes 20: a wrong register leaves the head just as far off.
		pos = (pos < 0 ? 0 : (pos > (long long)MAX_HEAD_POSITION ? (long long)MAX_HEAD_POSITION : pos));
		d.trackPos = (int32_t)pos;
		SetTrackRegister(d.dataReg);
		break;
	}
	case 0x2: case 0x3: // Step
	case 0x4: case 0x5: // Step_In
	case 0x6: case 0x7: // Step_Out
	{
		EndCommand();
		// Dropping the lowest bit folds each pair of codes into one, 3h into 2h for example; that
		// bit is the update flag tested below.
		const unsigned int type = (cmd >> 4) & 0x0E;
		const int dir = (0x2 == type ? d.lastSeekDir : (0x4 == type ? 1 : -1));
		int pos = d.trackPos + dir;
		pos = (pos < 0 ? 0 : (pos > (int)MAX_CYLINDER_STEP ? (int)MAX_CYLINDER_STEP : pos));
		d.trackPos = pos;
		// Without the update flag the head moves but the track register keeps its value, so the
		// two may differ from then on.
		if(0 != (cmd & 0x10))
		{
			SetTrackRegister(d.trackPos);
		}
		break;
	}
	case 0x8: case 0x9:
		ReadSector(drv, slot, now);
		break;
	case 0xA: case 0xB:
		WriteSector(drv, slot, now);
		break;
	case 0xC: // Read_Address
	{
		if(nullptr == slot)
		{
			break;
		}
		if(EndIfMediaMismatch(drv))
		{
			break;
		}
		unsigned char addr[6];
		bool crcError = false;
		if(!slot->ReadAddress(d.diskIndex, PhysicalCylinder(drv), (int)state.side, state.rotationIndex, crcError, addr))
		{
			EndCommand();
			break;
		}
		state.CRCError = crcError;
		BreakOrLog(addressReadBreaks, "Read Address", addr[0], addr[1], addr[2]);
		SendToMemory(std::vector<unsigned char>(addr, addr + 6));
		EndCommand();
		break;
	}
	case 0xD: // Force_Interrupt
		state.busy = false;
		// Bit 3 asks for an interrupt at once: D8h raises it, while D0h just ends the command
		// silently.
		if(0 != (cmd & 0x08))
		{
			picPtr->SetIRQLine(FDC_IRQ, state.IRQMSK);
		}
		break;
	case 0xE: // Read_Track
	{
		if(nullptr == slot)
		{
			break;
		}
		if(EndIfMediaMismatch(drv))
		{
			break;
		}
		const auto bytes = slot->ReadTrack(d.diskIndex, PhysicalCylinder(drv), (int)state.side);
		if(!bytes.empty())
		{
			SendToMemory(bytes);
		}
		EndCommand();
		break;
	}
	default: // 0xF Write_Track
		WriteTrack(drv, slot);
		break;
	}
	// Built after the handler, so that it reflects the flags and the busy state which the handler
	// left. ReadIOByte adds the index and ready bits at the time of each read.
	state.lastStatus = MakeStatusByte(state.lastCmd, now);
}

// True means that the command has already been ended with record not found, so the caller must
// return without touching the disk or ending it again.
bool TownsFDC::EndIfMediaMismatch(unsigned int drv)
{
	if(MediaMatches(drv))
	{
		return false;
	}
	state.recordNotFound = true;
	EndCommand();
	return true;
}

// A null result means that the command has been ended with lost data. A count of FFFFFFFFh is
// refused like a masked channel, before any sector data moves.
TownsDMAC::Channel *TownsFDC::SectorDMAChannelOrEnd(void)
{
	auto *ch = dmacPtr->GetUnmaskedChannel(FDC_DMA_CHANNEL);
	if(nullptr == ch || 0xFFFFFFFF == ch->currentCount)
	{
		state.lostData = true;
		EndCommand();
		return nullptr;
	}
	return ch;
}

// Sets lost data when the channel is masked but does not end the command; that is left to the
// caller.
void TownsFDC::SendToMemory(const std::vector<unsigned char> &bytes)
{
	auto *ch = dmacPtr->GetUnmaskedChannel(FDC_DMA_CHANNEL);
	if(nullptr == ch)
	{
		state.lostData = true;
		return;
	}
	dmacPtr->TransferToMemory(ch, bytes);
}

// Handles one sector per call. Each early exit has ended the command itself, and with multi-sector
// reads the next call comes through OnScheduledTime with the same lastCmd.
void TownsFDC::ReadSector(unsigned int drv, ImageSlot *slot, int64_t now)
{
	auto &d = state.drive[drv];
	if(nullptr == slot)
	{
		EndCommand();
		return;
	}
	if(EndIfMediaMismatch(drv))
	{
		return;
	}
	const int cyl = PhysicalCylinder(drv);
	// C comes from the track register and cyl from the head position. FindSector gets both, as
	// they need not agree after a step without update.
	const int C = d.trackReg, H = (int)state.side, R = d.sectorReg;
	if(0 != monitorCommands)
	{
		ConsolePrintf("C:%d H:%d R:%d\n", C, H, R);
	}
	BreakOrLog(sectorReadBreaks, "Read Sector", C, H, R);
	const auto sector =
	    slot->FindSector(d.diskIndex, cyl, H, C, H, R, 0 != (state.lastCmd & 0x02), state.rotationIndex);
	if(!sector.found)
	{
		if(0 != monitorCommands)
		{
			ConsolePrintf("Record Not Found\n");
		}
		state.recordNotFound = true;
		EndCommand();
		return;
	}
	auto *ch = SectorDMAChannelOrEnd();
	if(nullptr == ch)
	{
		return;
	}
	townsPtr->ReleaseBootKeys();
	const unsigned int moved = dmacPtr->TransferToMemory(ch, sector.data);
	// A channel set for less than the sector takes only part of it: 512 bytes moved of 1024 counts
	// as lost data.
	if(moved < sector.data.size())
	{
		ConsolePrintf("Warning: Not all sector data was transferred by DMA (FD->Mem).\n");
		ConsolePrintf("Quorlan does not support resume DMA from middle of a sector.\n");
		state.lostData = true;
	}
	// Bit 4 asks for multiple sectors. Starting at 7 on a track with sectors 1 to 8, it reads 7
	// and 8, finds no 9, and ends with the register at 8. Busy stays set in between.
	if(0 != (state.lastCmd & 0x10) && slot->SectorExists(d.diskIndex, cyl, H, R + 1))
	{
		SetSectorRegister(R + 1);
		vmPtr->ScheduleDevice(this, now + NEXT_SECTOR_DELAY);
		return;
	}
	// The sector's bytes are already in guest memory here; an error recorded in the image changes
	// only the reported status.
	state.CRCError = (0xB0 == sector.status);
	state.recordNotFound = (0xF0 == sector.status);
	state.recordType = (0 != sector.deletedData);
	EndCommand();
}

void TownsFDC::WriteSector(unsigned int drv, ImageSlot *slot, int64_t now)
{
	auto &d = state.drive[drv];
	if(nullptr == slot || slot->IsWriteProtected(d.diskIndex))
	{
		EndCommand();
		return;
	}
	if(EndIfMediaMismatch(drv))
	{
		return;
	}
	const int cyl = PhysicalCylinder(drv);
	const int H = (int)state.side, R = d.sectorReg;
	if(0 != monitorCommands)
	{
		ConsolePrintf("C:%d H:%d R:%d\n", d.trackReg, H, R);
	}
	// The image decides how many bytes the DMA must deliver; a length of 0 means that there is no
	// such sector.
	const uint32_t length = slot->SectorLength(d.diskIndex, cyl, H, R);
	if(0 == length)
	{
		state.recordNotFound = true;
		EndCommand();
		return;
	}
	auto *ch = SectorDMAChannelOrEnd();
	if(nullptr == ch)
	{
		return;
	}
	const auto bytes = dmacPtr->TransferFromMemory(ch, length);
	// A short transfer leaves the image untouched, so a sector is never written in part.
	if(bytes.size() < length)
	{
		Abort("Not all sector data was transferred by DMA (Mem->FD).");
		state.writeFault = true;
		EndCommand();
		return;
	}
	slot->WriteSector(d.diskIndex, cyl, H, R, (long long)bytes.size(), bytes.data());
	if(0 != (state.lastCmd & 0x10) && slot->SectorExists(d.diskIndex, cyl, H, R + 1))
	{
		if(0 != monitorCommands)
		{
			ConsolePrintf(" DMA Ct:%08x\n", ch->currentCount);
		}
		SetSectorRegister(R + 1);
		vmPtr->ScheduleDevice(this, now + NEXT_SECTOR_DELAY);
		return;
	}
	EndCommand();
	// Reached after the last sector alone, because the earlier ones return above with the channel
	// still needed.
	dmacPtr->SetTerminalCount(FDC_DMA_CHANNEL);
}

// Writes a whole track from guest memory, as formatting does. The media test is looser than
// MediaMatches, since the write itself can change the type of the disk.
void TownsFDC::WriteTrack(unsigned int drv, ImageSlot *slot)
{
	auto &d = state.drive[drv];
	if(nullptr == slot || slot->IsWriteProtected(d.diskIndex))
	{
		EndCommand();
		return;
	}
	// Both 2HD types fall into one class here, so a 1232KB disk can be written in 1440KB mode and
	// the other way round.
	auto highClass = [](int m) { return MEDIA_2HD_1440KB == m ? (int)MEDIA_2HD_1232KB : m; };
	int driveClass = d.mediaType;
	if(MEDIA_2D == driveClass || MEDIA_2DD_720KB == driveClass)
	{
		driveClass = MEDIA_2DD_640KB;
	}
	if(highClass(driveClass) != highClass(ControllerMediaType()))
	{
		state.writeFault = true;
		EndCommand();
		return;
	}
	auto *ch = dmacPtr->GetUnmaskedChannel(FDC_DMA_CHANNEL);
	if(nullptr == ch)
	{
		state.writeFault = true;
		EndCommand();
		return;
	}
	const int ctl = ControllerMediaType();
	// The controller's mode, not the disk's present type, decides how many raw track bytes are
	// fetched.
	const size_t len = (MEDIA_2DD_640KB == ctl ? 6198 : (MEDIA_2HD_1232KB == ctl ? 10416 : 12934));
	const auto bytes = dmacPtr->TransferFromMemory(ch, len);
	const int media = slot->WriteTrack(d.diskIndex, PhysicalCylinder(drv), (int)state.side, bytes);
	// A type recognised in the written track becomes the drive's media type, which MediaMatches
	// uses from the next command on; an unknown one keeps the old type.
	if(MEDIA_UNKNOWN != media)
	{
		d.mediaType = media;
	}
	state.writeFault = false;
	EndCommand();
}
