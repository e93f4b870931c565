// DiskDrive: the floppy controller core with four drives and their image slots.
// DiskDrive.cpp holds registers, commands and sector operations; DiskDriveImages.cpp mounting and
// write-back; DiskDriveState.cpp the state record.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "foundation/device/Device.h"
#include "foundation/util/HeldImageFile.h"
#include "storage/FloppyImage.h"
#include "storage/ForgottenFiles.h"

class FMTownsCommon;
class TownsPIC;
class TownsDMAC;

enum FloppyImageKind : uint32_t
{
	IMGFILE_RAW = 0,
	IMGFILE_D77 = 1,
	IMGFILE_RDD = 2,
};

enum FloppyMediaType : int32_t
{
	MEDIA_UNKNOWN = 0,
	MEDIA_2D = 1,
	MEDIA_2DD_640KB = 2,
	MEDIA_2DD_720KB = 3,
	MEDIA_2HD_1232KB = 4,
	MEDIA_2HD_1440KB = 5,
};

class DiskDrive : public Device
{
public:
	enum
	{
		NUM_DRIVES = 4,
		NUM_SLOTS = 4,
		MAX_CYLINDER_STEP = 80,
		MAX_HEAD_POSITION = 255,
		STATE_IMAGE_LIMIT = 8388608,
	};
	static constexpr int64_t COMMAND_DELAY = 1000000;
	static constexpr int64_t FAST_COMMAND_DELAY = 10000;
	static constexpr int64_t MOUNT_SETTLE_TIME = 50000000;

	struct SectorResult
	{
		bool found = false;
		uint8_t C = 0, H = 0, R = 0, N = 0;
		uint8_t status = 0;
		uint8_t deletedData = 0;
		std::vector<unsigned char> data;
	};

	class ImageSlot
	{
	public:
		std::string fName;
		uint32_t kind = 0xFFFFFFFF; // FloppyImageKind; above 2 nothing of the slot is used
		FloppyImageFile img;
		/* Write-back goes only to a file the host mounted in this session.  A slot filled from a
		   state file (or a file a state names) stays in memory and in later state files. */
		bool writeBack = false;
		/* Mounted read-only (or the file may not be written): the file is never written, and the
		   disk is protected for the guest too.  Lifting the host's write-protect switch holds the
		   file for writing first (SetWriteProtect), or is refused. */
		bool mountedReadOnly = false;
		// Why the slot is read-only when nobody asked for that (its file held writable elsewhere,
		// not mounted writable in this session...); "" otherwise.
		std::string readOnlyReason;
		/* The disks' write-protect flags as the file holds them, taken when a read-only mount
		   covers them for the guest: a lifted switch gives them back, so that a write-back keeps
		   the flags of the disks the guest never saw. */
		std::vector<uint8_t> fileProtectFlags;
		bool saveFailed = false;
		/* An eject met a failed write-back of this disk and said so: the next eject, with no
		   successful write-back between, tries once more and then gives the disk up. */
		bool ejectRefused = false;
		/* The file the disk came from, held open for the life of the mount (with the write lock
		   when it is written back).  Shared by copies of the slot, such as a load's rollback. */
		std::shared_ptr<HeldImageFile> held;
		const FloppyRandomSource *random = nullptr;
		// The drive whose list of files the host mounted writable follows a write-back by rename
		// to the new file.
		DiskDrive *owner = nullptr;

		bool Usable(void) const { return kind <= IMGFILE_RDD; }
		FloppyImage *Disk(int diskIdx) { return Usable() ? img.DiskAt(diskIdx) : nullptr; }
		const FloppyImage *Disk(int diskIdx) const { return Usable() ? img.DiskAt(diskIdx) : nullptr; }
		// A file read in part or mounted read-only is never written: that would destroy its rest.
		bool Protected(void) const { return mountedReadOnly || img.readInPart; }
		// What the guest may not change whatever the write-protect switch says.
		bool GuestProtected(void) const { return img.readInPart; }

		SectorResult FindSector(int diskIdx, int cylinder, int side, int C, int H, int R, bool compareH,
		                        uint32_t &rotationIndex) const;
		bool WriteSector(int diskIdx, int cylinder, int side, int R, long long length, const unsigned char bytes[]);
		uint32_t SectorLength(int diskIdx, int cylinder, int side, int R) const;
		bool SectorExists(int diskIdx, int cylinder, int side, int R) const;
		bool ReadAddress(int diskIdx, int cylinder, int side, uint32_t &rotationIndex, bool &crcError,
		                 unsigned char out[6]) const;
		std::vector<unsigned char> ReadTrack(int diskIdx, int cylinder, int side) const;
		int WriteTrack(int diskIdx, int cylinder, int side, const std::vector<unsigned char> &bytes);
		bool IsWriteProtected(int diskIdx) const;

		// Takes the disks from the bytes of the file `fName`, its format told by the name.
		bool Load(const std::string &fName, const std::vector<unsigned char> &bytes);
		bool LoadD77(const std::string &fName, const std::vector<unsigned char> &bytes);
		bool LoadRaw(const std::string &fName, const std::vector<unsigned char> &bytes);
		bool LoadRDD(const std::string &fName, const std::vector<unsigned char> &bytes);
		// The whole file in the slot's own format; empty when it cannot be stored so.
		std::vector<unsigned char> ImageBytes(void) const;
		// False when modified disks could not be written; they stay modified, and error says why.
		bool AutoSave(std::string &error);
		bool AutoSave(void);
		// The guest's writes a failed write-back could not save, as the texts that give them up name
		// them: "the guest's unsaved writes to F", or, once a write in place left some of them in
		// the file, "the guest's writes to F kept in memory".
		std::string UnsavedWritesName(void) const;
		// What the file holds of them after a failed write-back, as a clause to add ("; F holds part
		// of them, the rest of it the old image"); "" where no write-back of ours failed in the writing.
		std::string FileHoldsClause(void) const;
		// Sets the disks' write-protect flags as a read-only mount shows them to the guest.
		void ProtectForGuest(void);
	};

	struct Drive
	{
		int32_t trackPos = 0; // cylinder under the head
		int32_t trackReg = 0, sectorReg = 1, dataReg = 0;
		int32_t lastSeekDir = 1;
		int32_t imgFileNum = -1, diskIndex = -1;
		int32_t mediaType = MEDIA_UNKNOWN;
		bool motor = false;
		bool diskChange = false;
		int32_t pretendDriveNotReadyCount = 0;
		int64_t diskChangeReadyTime = 0;
	};

	struct State
	{
		Drive drive[NUM_DRIVES];
		bool driveSwitch = false;
		bool busy = false;
		bool MODESEL = false; // media-mode bit 7
		bool HISPD = false;   // media-mode bit 6
		bool INUSE = false;   // drive-select bit 4
		uint32_t side = 0;
		bool CLKSEL = false; // drive-control bit 5
		bool DDEN = false;   // drive-control bit 1
		bool IRQMSK = true;  // interrupt enable
		uint32_t driveSelectBit = 1;
		uint32_t lastCmd = 0;
		uint32_t lastStatus = 0;
		bool recordType = false;     // deleted-data mark
		bool recordNotFound = false;
		bool CRCError = false;
		bool lostData = false;
		bool writeFault = false;
		uint32_t rotationIndex = 0;
		int64_t timeStamp = 0;
		uint32_t readPtr = 0, writePtr = 0;
		std::vector<unsigned char> data;
		bool DRQ = false, transferFlag2 = false, transferFlag3 = false, transferFlag4 = false;
		uint64_t transferValue1 = 0, transferValue2 = 0;
		uint32_t transferWord1 = 0, transferWord2 = 0;
	};

	bool fastDrive = false;
	ImageSlot imgFile[NUM_SLOTS];
	std::vector<std::string> searchPaths;
	State state;
	// How many files that left their drives stay remembered as mounted writable in this session.
	static constexpr size_t REMEMBERED_FILES = 16;
	// How many forgotten files are still told apart from files never mounted writable here.
	static constexpr size_t FORGOTTEN_FILES = 4096;
	/* The files the host mounted writable in this session (or made writable), each pinned open
	   here, read-only and without a lock: while the pin is open no other file can get its device
	   and inode, so a file counts as mounted only when it is that very file.  The files in the
	   slots always stay; of the others, in the order they left their drives (the oldest first),
	   the last REMEMBERED_FILES stay, so that a state saved while one was in may write it again.
	   Shared with a load's rollback, which puts the list back as it was. */
	std::vector<std::shared_ptr<HeldImageFile>> hostFilePins;
	/* The files let go of for age or at a stop.  A load's rollback puts it back as it was, with
	   the list above; a start carries it into the new machine, so it lasts the session. */
	ForgottenFiles forgottenFiles{FORGOTTEN_FILES};
	// Why the last mount failed, in words naming the cause.
	std::string mountError;
	FloppyRandomSource random = FloppyCRandom;

	DiskDrive(FMTownsCommon *townsPtr, TownsPIC *picPtr, TownsDMAC *dmacPtr);

	const char *GetName(void) const override { return "FDC"; }
	void ResetDevice(void) override;
	uint32_t StateVersion(void) const override { return 6; }
	void SaveDeviceState(std::vector<unsigned char> &data, std::string stateFName) const override;
	bool LoadDeviceState(StateCursor &data, std::string stateFName, uint32_t version) override;

	void WriteCommand(unsigned int cmd, int64_t now);
	unsigned int MakeStatusByte(unsigned int cmd, int64_t now);
	bool IsDriveReady(int64_t now);
	unsigned int SelectedDrive(void) const;
	int ControllerMediaType(void) const;
	int32_t TrackRegister(void) const { return state.drive[SelectedDrive()].trackReg; }
	int32_t SectorRegister(void) const { return state.drive[SelectedDrive()].sectorReg; }
	void SetTrackRegister(int32_t v);
	void SetSectorRegister(int32_t v);
	void SetDataRegister(int32_t v);
	ImageSlot *DiskInDrive(unsigned int drv);
	const ImageSlot *DiskInDrive(unsigned int drv) const;
	const FloppyImage *DiskOfDrive(unsigned int drv) const;
	static std::vector<unsigned char> SectorBytes(const FloppySector &s, const FloppyRandomSource &rnd);
	static const char *CommandName(unsigned int cmd);
	int GuessMediaType(int slot, int diskIdx) const;

	// readOnly: protect the disk for the guest without ever writing the file.
	bool MountImageFile(int drive, const std::string &fName, int64_t now, bool readOnly = false);
	bool MountD77File(int drive, const std::string &fName, int64_t now, bool readOnly = false);
	bool MountRDDFile(int drive, const std::string &fName, int64_t now, bool readOnly = false);
	bool MountRawFile(int drive, const std::string &fName, int64_t now, bool readOnly = false);
	void ClearMediaChangeState(int drive);
	enum class EjectResult
	{
		Ejected,
		Refused, // the write-back failed: the disk stays in, its data still modified
		Dropped, // failed again at the eject after a refused one: the disk is out, its writes lost
	};
	/* Writes the drive's modified image back, then takes it out: nothing of it is written after.
	   When the write-back fails (saveError says why) the disk stays in its drive with its data,
	   still modified, and a later write-back tries again; the next eject, with no successful
	   write-back between, tries once more and then gives the disk up; `dropped` (when given) then
	   names the writes given up and what the file holds of them. */
	EjectResult EjectDisk(int drive, std::string &saveError, std::string *dropped = nullptr);
	/* The write-protect switch of the disk in the drive.  Lifting it from a disk whose writes
	   would not reach its file holds the file for writing as a writable mount does; when that
	   cannot be, false with the reason in `error`, and the disk stays protected. */
	bool SetWriteProtect(int drive, bool protect, std::string *error = nullptr);
	// "fdd0", "fdd1" for the drives of the bays, "floppy drive N" for the others.
	static std::string DriveName(int drive);
	/* How the user gives up the guest's unsaved writes to the disk of `slot` in `drive`: two
	   ejects, or one more once an eject has been refused. */
	static std::string EjectToDropText(int drive, const ImageSlot &slot);
	// True when `file` is the very file the host mounted writable in this session (and still
	// remembered: in a drive or one of the last files out).
	bool HostMounted(const HeldImageFile &file) const;
	// Whether `file` is one the host mounted writable, forgotten since for age or at a stop.
	ForgottenFiles::Answer Forgotten(const HeldImageFile &file) const;
	/* Lets go of the pins of the files the host mounted (at stop: a deleted one's space comes
	   back); the record of forgotten files keeps them as let go of at a stop. */
	void ReleaseHostMountedFiles(void);
	/* Lets go of the earlier files beyond the last REMEMBERED_FILES, and at once of one that no
	   longer has a name, so that its space comes back.  Runs after every eject, mount and state
	   load, and with the periodic write-back: a few fstat calls.  A failed mount leaves it to its
	   caller, who may put the old disk back first. */
	void ForgetEarlierFiles(void);
	// False when some modified image could not be written back (it stays modified).
	bool AutoSaveModifiedImages(void);
	// What write-backs that succeeded left behind (an old file that could not be removed), in
	// order, for the host's log; the host takes them.
	std::vector<std::string> writeBackWarnings;

protected:
	~DiskDrive() = default;
	// The command delay, then OnScheduledTime of the front end runs the command.
	void ScheduleCommand(int64_t when);

private:
	// The machine, asked whether its hard disk holds a file.
	const FMTownsCommon *towns = nullptr;

	template <class Loader>
	bool Mount(int drive, const std::string &fName, int64_t now, bool readOnly, Loader load);
	void AttachSlot(ImageSlot &slot);
	void EmptySlot(int slotIdx);
	// True when a slot holds the file (writable or not): it is in a drive, not an earlier file.
	bool InSlot(const HeldImageFile &file) const;
	// The file left its slot: it becomes the newest of the earlier files (unless a slot still has it).
	void LeftSlot(const std::shared_ptr<HeldImageFile> &held);
	/* After a state load read the slot's disk from `path` through `reader`: holds the file for
	   write-back when it is the very file the host mounted writable in this session and no
	   earlier slot holds it so; the hold of a slot the load replaced passes on.  `drives` is the
	   drive table the load puts in place. */
	void RestoreHold(int slotIdx, const std::string &path, std::shared_ptr<HeldImageFile> reader,
	                 const std::shared_ptr<HeldImageFile> before[], const Drive drives[]);
	// Holds the slot's file for writing when it may be written back, else makes it read-only
	// with `reason`.
	void HoldForWriteBack(ImageSlot &slot, const std::string &path, std::shared_ptr<HeldImageFile> held,
	                      std::string reason);
	// Holds the slot's file for writing, with the checks of a writable mount, so that lifting the
	// write-protect switch lets the guest's writes reach the file; false with the reason.
	bool HoldForGuestWrites(ImageSlot &slot, std::string &why);
	// Pins the file (held writable) as one the host mounted writable in this session.
	void AddHostMountedFile(const std::string &path, const HeldImageFile &held);
	// A write-back by rename made `held` a new file: its pin follows it.
	void MoveHostMountedFile(uint64_t oldDev, uint64_t oldIno, const std::string &path, const HeldImageFile &held);
	/* Who in this machine holds the file writable, other than the slot `exceptSlot`: "fdd1 of this
	   machine", "hdd0 of this machine"; "" when nobody here does.  `drives`: the drive table. */
	std::string HolderInMachine(const HeldImageFile &file, int exceptSlot, const Drive drives[]) const;
	// The reason a file held elsewhere gives, naming the holder when it is in this machine.
	std::string HeldElsewhereReason(const std::string &path, const HeldImageFile &file, int exceptSlot,
	                                const Drive drives[]) const;
};
