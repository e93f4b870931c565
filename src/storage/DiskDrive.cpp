/*
 * Keeps the floppy controller's registers, turns command writes into scheduled work, and reads and
 * writes sectors and tracks on the mounted images. WriteCommand clears the old results, books a
 * device callback and latches a status byte built from the flags in `state`; the command itself
 * runs when that callback comes. A drive reaches its disk in two steps, imgFileNum to a slot and
 * diskIndex to a disk within it, and either step can come up empty. The slot operations take
 * cylinder and side from the caller and touch no controller register, apart from the rotation
 * index handed in by reference.
 */
#include "storage/DiskDrive.h"

#include <cstdio>

#include "foundation/util/FrameConsole.h"
#include "vm/FMTownsCommon.h"

DiskDrive::DiskDrive(FMTownsCommon *townsPtr, TownsPIC *, TownsDMAC *) : Device(townsPtr), towns(townsPtr)
{
	// Slots draw random bytes through a pointer to this drive's `random`, so they must be attached
	// before a disk is read.
	for(auto &slot : imgFile)
	{
		AttachSlot(slot);
	}
	// The qualified name fixes the call to this class's reset, since a derived part does not exist
	// yet during construction.
	DiskDrive::ResetDevice();
}

void DiskDrive::AttachSlot(ImageSlot &slot)
{
	slot.random = &random;
	slot.owner = this;
}

// Resets the registers but leaves imgFileNum, diskIndex, mediaType and diskChangeReadyTime alone,
// so mounted disks stay in their drives.
void DiskDrive::ResetDevice(void)
{
	for(auto &d : state.drive)
	{
		d.trackPos = 0;
		d.trackReg = 0;
		d.sectorReg = 1;
		d.dataReg = 0;
		d.lastSeekDir = 1;
		d.motor = false;
		d.diskChange = false;
		d.pretendDriveNotReadyCount = 0;
	}
	state.driveSwitch = false;
	state.busy = false;
	state.MODESEL = false;
	state.HISPD = false;
	state.INUSE = false;
	state.side = 0;
	state.CLKSEL = false;
	state.DDEN = false;
	state.IRQMSK = true;
	state.driveSelectBit = 1;
	state.lastCmd = 0;
	state.lastStatus = 0;
	state.recordType = state.recordNotFound = state.CRCError = state.lostData = state.writeFault = false;
	state.rotationIndex = 0;
	state.data.clear();
	state.readPtr = 0;
	state.writePtr = 0;
	state.DRQ = false;
	state.transferFlag2 = false;
}

// `when` is an absolute time on the clock of `now`, not a delay.
void DiskDrive::ScheduleCommand(int64_t when)
{
	vmPtr->ScheduleDevice(this, when);
}

// The lowest set bit wins: 0x06 gives drive 1. With no bit set the answer is also 0, so a caller
// that must tell "none" from drive 0 tests driveSelectBit itself, as IsDriveReady does.
unsigned int DiskDrive::SelectedDrive(void) const
{
	for(unsigned int i = 0; i < NUM_DRIVES; ++i)
	{
		if(0 != (state.driveSelectBit & (1u << i)))
		{
			return i;
		}
	}
	return 0;
}

// MODESEL counts only while HISPD is set. The answer comes from the mode bits alone, not from the
// disk in the drive.
int DiskDrive::ControllerMediaType(void) const
{
	if(!state.HISPD)
	{
		return MEDIA_2DD_640KB;
	}
	return state.MODESEL ? MEDIA_2HD_1440KB : MEDIA_2HD_1232KB;
}

// The three register setters write to all drives, because the getters read the selected drive's
// copy: a value written before a drive change must still read back after it. The head position
// trackPos stays separate for each drive.
void DiskDrive::SetTrackRegister(int32_t v)
{
	for(auto &d : state.drive)
	{
		d.trackReg = v;
	}
}

void DiskDrive::SetSectorRegister(int32_t v)
{
	for(auto &d : state.drive)
	{
		d.sectorReg = v;
	}
}

void DiskDrive::SetDataRegister(int32_t v)
{
	for(auto &d : state.drive)
	{
		d.dataReg = v;
	}
}

DiskDrive::ImageSlot *DiskDrive::DiskInDrive(unsigned int drv)
{
	if(NUM_DRIVES <= drv)
	{
		return nullptr;
	}
	// -1 marks an empty drive; the range check also covers any other index outside the slots.
	const int slot = state.drive[drv].imgFileNum;
	return (0 <= slot && slot < NUM_SLOTS) ? &imgFile[slot] : nullptr;
}

const DiskDrive::ImageSlot *DiskDrive::DiskInDrive(unsigned int drv) const
{
	return const_cast<DiskDrive *>(this)->DiskInDrive(drv);
}

const FloppyImage *DiskDrive::DiskOfDrive(unsigned int drv) const
{
	const auto *slot = DiskInDrive(drv);
	return nullptr == slot ? nullptr : slot->Disk(state.drive[drv].diskIndex);
}

// Not a pure query: while pretendDriveNotReadyCount is above zero, each call that finds a disk
// uses up one count and answers false. A count of 2 gives two refusals, and only then does
// diskChangeReadyTime decide.
bool DiskDrive::IsDriveReady(int64_t now)
{
	if(0 == (state.driveSelectBit & 0x0F))
	{
		return false;
	}
	const unsigned int drv = SelectedDrive();
	if(nullptr == DiskOfDrive(drv))
	{
		return false;
	}
	auto &d = state.drive[drv];
	if(0 < d.pretendDriveNotReadyCount)
	{
		--d.pretendDriveNotReadyCount;
		return false;
	}
	return d.diskChangeReadyTime <= now;
}

// Bit 0x80 means not ready for every command; the meaning of the others depends on the command
// type, so 0x20 is recordType after a sector read but writeFault after a sector write. Building a
// status asks IsDriveReady and so can use up its not-ready count.
unsigned int DiskDrive::MakeStatusByte(unsigned int cmd, int64_t now)
{
	const unsigned int drv = SelectedDrive();
	const bool notReady = !IsDriveReady(now);
	const auto *slot = DiskInDrive(drv);
	const bool wp = nullptr != slot && slot->IsWriteProtected(state.drive[drv].diskIndex);
	const bool t0 = (0 == state.drive[drv].trackPos);
	unsigned int s = (notReady ? 0x80 : 0);
	auto bit = [&s](bool f, unsigned int b) { s |= (f ? b : 0); };
	// 0xFE would fall under type 0xF by its high nibble, but reports its status as type 0xD.
	const unsigned int type = (0xFE == cmd ? 0x0D : (cmd >> 4) & 0x0F);
	switch(type)
	{
	case 0x0: case 0x1: case 0x2: case 0x3: case 0x4: case 0x5: case 0x6: case 0x7:
		bit(wp, 0x40);
		bit(state.CRCError, 0x08);
		bit(t0, 0x04);
		bit(state.busy, 0x01);
		break;
	case 0x8: case 0x9:
		bit(state.recordType, 0x20);
		bit(state.recordNotFound, 0x10);
		bit(state.CRCError, 0x08);
		bit(state.lostData, 0x04);
		bit(state.DRQ, 0x02);
		bit(state.busy, 0x01);
		break;
	case 0xA: case 0xB:
		bit(wp, 0x40);
		bit(state.writeFault, 0x20);
		bit(state.recordNotFound, 0x10);
		bit(state.CRCError, 0x08);
		bit(state.lostData, 0x04);
		bit(state.DRQ, 0x02);
		bit(state.busy, 0x01);
		break;
	case 0xC:
		bit(state.recordNotFound, 0x10);
		bit(state.CRCError, 0x08);
		bit(state.lostData, 0x04);
		bit(state.DRQ, 0x02);
		bit(state.busy, 0x01);
		break;
	case 0xD:
		bit(wp, 0x40);
		bit(IsDriveReady(now), 0x20);
		bit(t0, 0x04);
		break;
	case 0xE:
		bit(state.lostData, 0x04);
		bit(state.DRQ, 0x02);
		bit(state.busy, 0x01);
		break;
	default: // 0xF
		bit(wp, 0x40);
		bit(state.writeFault, 0x20);
		bit(state.lostData, 0x04);
		bit(state.DRQ, 0x02);
		bit(state.busy, 0x01);
		break;
	}
	return s;
}

void DiskDrive::WriteCommand(unsigned int cmd, int64_t now)
{
	cmd &= 0xFF;
	// 0xFE is finished at once: nothing is scheduled, and busy, the result flags and the data
	// buffer stay as they are.
	if(0xFE == cmd)
	{
		state.lastStatus = MakeStatusByte(0xD0, now);
		state.lastCmd = 0xFE;
		state.lastStatus = MakeStatusByte(0xFE, now);
		return;
	}
	const unsigned int type = (cmd >> 4) & 0x0F;
	// With no drive selected a command is dropped without a trace, lastCmd and lastStatus
	// included; only type 0xD passes.
	if(0x0D != type && 0 == (state.driveSelectBit & 0x0F))
	{
		return;
	}
	state.data.clear();
	state.readPtr = 0;
	const int64_t delay = (fastDrive ? FAST_COMMAND_DELAY : COMMAND_DELAY);
	auto clearFlags = [this] {
		state.CRCError = state.recordType = state.recordNotFound = state.lostData = state.writeFault = false;
	};
	clearFlags();
	switch(type)
	{
	case 0x0: case 0x1: case 0x2: case 0x3: case 0x4: case 0x5: case 0x6: case 0x7:
	case 0x8: case 0x9: case 0xC:
		ScheduleCommand(now + delay);
		state.busy = true;
		break;
	case 0xA: case 0xB:
		ScheduleCommand(now + delay);
		state.busy = true;
		state.writePtr = 0;
		break;
	case 0xE:
		ScheduleCommand(now + delay);
		break;
	case 0xF:
		ScheduleCommand(now + delay);
		state.writePtr = 0;
		break;
	default: // 0xD Force_Interrupt
		// Interrupting a running command keeps the status latched for it and drops just the busy
		// bit, for example 0x81 becomes 0x80. The callback already scheduled is not cancelled
		// here.
		if(state.busy)
		{
			state.lastCmd = cmd;
			state.busy = false;
			state.lastStatus &= ~1u;
			return;
		}
		// Bit 3 asks for a callback, so 0xD8 schedules one and 0xD0 does not. The delay is the
		// full one even with fastDrive.
		if(0 != (cmd & 0x08))
		{
			ScheduleCommand(now + COMMAND_DELAY);
		}
		break;
	}
	state.lastCmd = cmd;
	// Must follow the switch, which sets busy: the latched status has to show it.
	state.lastStatus = MakeStatusByte(cmd, now);
}

const char *DiskDrive::CommandName(unsigned int cmd)
{
	static const char *const names[16] = {"Restore",      "Seek",         "Step",         "Step",
	                                      "Step_In",      "Step_In",      "Step_Out",     "Step_Out",
	                                      "Read_Sector",  "Read_Sector",  "Write_Sector", "Write_Sector",
	                                      "Read_Address", "Force_Interrupt", "Read_Track", "Write_Track"};
	return names[(cmd >> 4) & 0x0F];
}

// Works on a copy, so unstable bytes come out anew at each read while the stored sector keeps its
// data. The mask leaves bits 0, 2, 4 and 6 to chance and the rest zero.
std::vector<unsigned char> DiskDrive::SectorBytes(const FloppySector &s, const FloppyRandomSource &rnd)
{
	std::vector<unsigned char> bytes = s.data;
	if(s.UnstableMatchesData())
	{
		for(size_t i = 0; i < bytes.size(); ++i)
		{
			if(s.unstable[i])
			{
				bytes[i] = (unsigned char)(rnd() & 0x55);
			}
		}
	}
	return bytes;
}

// Judges by the summed nominal sector sizes: 80 cylinders of 2 sides with 8 sectors of 512 bytes
// make 655360, which is MEDIA_2DD_640KB. A disk without sectors totals 0 and counts as MEDIA_2D.
int DiskDrive::GuessMediaType(int slotIdx, int diskIdx) const
{
	if(slotIdx < 0 || NUM_SLOTS <= slotIdx)
	{
		return MEDIA_UNKNOWN;
	}
	const auto &slot = imgFile[slotIdx];
	const auto *disk = slot.Disk(diskIdx);
	if(nullptr == disk)
	{
		return MEDIA_UNKNOWN;
	}
	uint64_t total = 0;
	for(auto &t : disk->tracks)
	{
		for(auto &s : t.sectors)
		{
			// N codes the length as 128 << N, so N=2 is 512 bytes; the mask caps it at 1024.
			total += 128u << (s.N & 3);
		}
	}
	if(total < 614400)
	{
		return MEDIA_2D;
	}
	if(total < 696320)
	{
		return MEDIA_2DD_640KB;
	}
	if(total < 778240)
	{
		return MEDIA_2DD_720KB;
	}
	if(1024000 <= total && total <= 1331199)
	{
		return MEDIA_2HD_1232KB;
	}
	if(1433600 <= total && total <= 1535999)
	{
		return MEDIA_2HD_1440KB;
	}
	// Reached only for totals in the gaps between the ranges or above them, such as 800000; the
	// type byte never overrules a size that fits.
	if(IMGFILE_D77 == slot.kind)
	{
		return (0x20 == disk->MediaTypeByte() ? MEDIA_2HD_1232KB
		                                      : (0x10 == disk->MediaTypeByte() ? MEDIA_2DD_720KB : MEDIA_UNKNOWN));
	}
	return MEDIA_UNKNOWN;
}

////////////////////////////////////////////////////////////
// Sector operations of an image slot

DiskDrive::SectorResult DiskDrive::ImageSlot::FindSector(int diskIdx, int cylinder, int side, int C, int H, int R,
                                                         bool compareH, uint32_t &rotationIndex) const
{
	SectorResult res;
	const auto *disk = Disk(diskIdx);
	const auto *t = (nullptr == disk ? nullptr : disk->TrackAt(cylinder, side));
	// An empty track must leave here, as the search below divides by the sector count.
	if(nullptr == t || t->sectors.empty())
	{
		return res;
	}
	const size_t n = t->sectors.size();
	for(size_t i = 0; i < n; ++i)
	{
		// Starting at the rotation index lets sectors with the same ID take turns. With matches at
		// 0 and 2 of three sectors and the index at 1, this call finds 2 and sets the index to 0,
		// and the next finds 0. A failed search leaves the index unchanged.
		const size_t pos = (rotationIndex + i) % n;
		const auto &s = t->sectors[pos];
		if(s.C == C && s.R == R && (!compareH || s.H == H))
		{
			res.found = true;
			res.C = s.C;
			res.H = s.H;
			res.R = s.R;
			res.N = s.N;
			res.status = s.status;
			res.deletedData = s.deletedData;
			res.data = SectorBytes(s, nullptr != random ? *random : FloppyRandomSource(FloppyCRandom));
			rotationIndex = (uint32_t)((pos + 1) % n);
			return res;
		}
	}
	return res;
}

// Tests only GuestProtected; the disk's write-protect flag is not looked at here, so a caller that
// honours it asks IsWriteProtected first.
bool DiskDrive::ImageSlot::WriteSector(int diskIdx, int cylinder, int side, int R, long long length,
                                       const unsigned char bytes[])
{
	auto *disk = Disk(diskIdx);
	if(nullptr == disk || GuestProtected())
	{
		return false;
	}
	const bool ok = 0 < disk->WriteSector(cylinder, side, R, length, bytes);
	disk->SetModified();
	return ok;
}

// 0 stands for a missing sector as well as one without data; SectorExists tells them apart.
uint32_t DiskDrive::ImageSlot::SectorLength(int diskIdx, int cylinder, int side, int R) const
{
	const auto *disk = Disk(diskIdx);
	const auto *s = (nullptr == disk ? nullptr : disk->FindSector(cylinder, side, R));
	return nullptr == s ? 0 : (uint32_t)s->data.size();
}

bool DiskDrive::ImageSlot::SectorExists(int diskIdx, int cylinder, int side, int R) const
{
	const auto *disk = Disk(diskIdx);
	return nullptr != disk && nullptr != disk->FindSector(cylinder, side, R);
}

namespace
{
// CRC-16 with polynomial 0x1021, start value 0xFFFF and high bit first. It covers the three A1
// bytes and the FE mark as well as C, H, R and N.
uint16_t IdFieldCrc(const unsigned char chrn[4])
{
	const unsigned char field[8] = {0xA1, 0xA1, 0xA1, 0xFE, chrn[0], chrn[1], chrn[2], chrn[3]};
	uint16_t crc = 0xFFFF;
	for(auto b : field)
	{
		crc ^= (uint16_t)(b << 8);
		for(int i = 0; i < 8; ++i)
		{
			crc = (uint16_t)((crc & 0x8000) ? ((crc << 1) ^ 0x1021) : (crc << 1));
		}
	}
	return crc;
}
} // namespace

// Returns the next ID on the track as C, H, R, N and two CRC bytes. The index may be left equal to
// the sector count and wraps at the following call: three sectors give 0, 1, 2, then 0 again.
bool DiskDrive::ImageSlot::ReadAddress(int diskIdx, int cylinder, int side, uint32_t &rotationIndex, bool &crcError,
                                       unsigned char out[6]) const
{
	const auto *disk = Disk(diskIdx);
	const auto *t = (nullptr == disk ? nullptr : disk->TrackAt(cylinder, side));
	if(nullptr == t || t->sectors.empty())
	{
		return false;
	}
	if(t->sectors.size() <= rotationIndex)
	{
		rotationIndex = 0;
	}
	// A recorded ID mark is passed on with its own CRC, right or wrong. Without one the ID is
	// built from the sector with a matching CRC, so no error can be reported.
	if(rotationIndex < t->idMarks.size())
	{
		const auto &m = t->idMarks[rotationIndex];
		for(int i = 0; i < 6; ++i)
		{
			out[i] = m.raw[1 + i];
		}
		crcError = m.HasCrcError();
	}
	else
	{
		const auto &s = t->sectors[rotationIndex];
		out[0] = s.C;
		out[1] = s.H;
		out[2] = s.R;
		out[3] = s.N;
		const uint16_t crc = IdFieldCrc(out);
		out[4] = (unsigned char)(crc >> 8);
		out[5] = (unsigned char)crc;
		crcError = false;
	}
	++rotationIndex;
	return true;
}

std::vector<unsigned char> DiskDrive::ImageSlot::ReadTrack(int diskIdx, int cylinder, int side) const
{
	const auto *disk = Disk(diskIdx);
	if(nullptr == disk)
	{
		return {};
	}
	return disk->MakeTrackImage(cylinder, side, nullptr != random ? *random : FloppyRandomSource(FloppyCRandom));
}

// Rebuilds a track from the raw bytes of a format command: ID marks (FE) set the current C, H, R
// and N, and data marks (FB) turn them into sectors. The new sectors go to FormatTrack in one
// call, and the result guesses the media type from the bytes on this one track.
int DiskDrive::ImageSlot::WriteTrack(int diskIdx, int cylinder, int side, const std::vector<unsigned char> &bytes)
{
	auto *disk = Disk(diskIdx);
	if(nullptr == disk || GuestProtected())
	{
		return MEDIA_UNKNOWN;
	}
	std::vector<FloppySector> sectors;
	int C = 0, H = 0, R = 0, N = 0;
	bool haveId = false;
	uint64_t total = 0;
	const size_t len = bytes.size();
	auto isMark = [&bytes](size_t p) {
		const unsigned char b = bytes[p];
		return (0x00 == b || 0xF5 == b || 0xA1 == b) && bytes[p + 1] == b && bytes[p + 2] == b;
	};
	// Stopping at len - 4 keeps the mark test and the byte after it inside the buffer; `4 < len`
	// comes first because the unsigned subtraction would wrap on short input.
	for(size_t pos = 0; 4 < len && pos < len - 4; ++pos)
	{
		if(!isMark(pos))
		{
			continue;
		}
		if(0xFE == bytes[pos + 3])
		{
			// The ID field needs its four bytes inside the written data.
			if(len < pos + 8)
			{
				break;
			}
			C = bytes[pos + 4];
			H = bytes[pos + 5];
			R = bytes[pos + 6];
			N = bytes[pos + 7];
			haveId = true;
			ConsolePrintf("CHRN:%d %d %d %d\n", C, H, R, N);
			// With the loop's own increment this continues at the byte after N.
			pos += 7;
		}
		else if(0xFB == bytes[pos + 3] && haveId)
		{
			// A data mark belongs to the ID mark before it; its data and F7h must be inside the data.
			const size_t sectorLen = 128u << (N & 3);
			const size_t f7 = pos + 4 + sectorLen;
			// Without F7 right after the data the sector is left out. For N=3 at `pos`, the F7 is
			// expected at pos + 1028.
			if(f7 < len && 0xF7 == bytes[f7])
			{
				ConsolePrintf("Sector Data\n");
				FloppySector s;
				s.Make(C, H, R, (int)sectorLen);
				std::copy(bytes.begin() + (long)(pos + 4), bytes.begin() + (long)f7, s.data.begin());
				sectors.push_back(std::move(s));
				total += sectorLen;
			}
		}
	}
	for(auto &s : sectors)
	{
		// The count is known only once the whole track has been parsed.
		s.sectorCount = (uint16_t)sectors.size();
	}
	disk->FormatTrack(cylinder, side, sectors.size(), sectors.data());
	// Bytes on one side of one cylinder: 8 or 9 sectors of 512, 8 of 1024, or 18 of 512.
	switch(total)
	{
	case 4096: return MEDIA_2DD_640KB;
	case 4608: return MEDIA_2DD_720KB;
	case 8192: return MEDIA_2HD_1232KB;
	case 9216: return MEDIA_2HD_1440KB;
	default: return MEDIA_UNKNOWN;
	}
}

// An empty drive counts as not protected. mountedReadOnly is not tested here; it shows only
// through the disks' own flags.
bool DiskDrive::ImageSlot::IsWriteProtected(int diskIdx) const
{
	const auto *disk = Disk(diskIdx);
	return nullptr != disk && (disk->IsWriteProtected() || GuestProtected());
}
