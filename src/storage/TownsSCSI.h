// TownsSCSI: the built-in SCSI host interface, ports C30h-C34h, IRQ 8 and DMA channel 1, with
// seven targets (hard disks over raw image files, CD-ROM drives over CdImage).  TownsSCSI.cpp
// holds the ports, bus phases and commands; TownsSCSISectorReader.cpp the background reader;
// TownsSCSICD.cpp the CD-ROM commands and CD-DA; TownsSCSIState.cpp the state record.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/chips/TownsDMAC.h"
#include "foundation/device/Device.h"
#include "foundation/util/HeldImageFile.h"
#include "storage/CdImage.h"
#include "storage/TownsCDROM.h"

class FMTownsCommon;

class TownsSCSI : public Device
{
public:
	enum
	{
		IO_DATA = 0xC30,
		IO_STATUS_CONTROL = 0xC32,
		IO_MODEL = 0xC34,

		SCSI_IRQ = 8,
		SCSI_DMA_CHANNEL = 1,
		MAX_NUM_TARGETS = 7,
		COMMAND_BUFFER_SIZE = 64,
		HARDDISK_BLOCK = 512,
		CDROM_BLOCK = 2048,

		STATUS_REQ = 0x80,
		STATUS_IO = 0x40,
		STATUS_MSG = 0x20,
		STATUS_CD = 0x10,
		STATUS_BSY = 0x08,
		STATUS_INT = 0x02,
		STATUS_PERR = 0x01,

		CONTROL_RST = 0x01,
		CONTROL_DMAE = 0x02,
		CONTROL_SEL = 0x04,
		CONTROL_ATN = 0x10,
		CONTROL_IMSK = 0x40,
		CONTROL_WEN = 0x80,

		STATUSCODE_GOOD = 0x00,
		STATUSCODE_CHECK_CONDITION = 0x02,
	};

	enum Phase : uint32_t
	{
		PHASE_BUS_FREE = 0,
		PHASE_SELECTION = 2,
		PHASE_MESSAGE_IN = 5,
		PHASE_COMMAND = 6,
		PHASE_DATA_IN = 7,
		PHASE_DATA_OUT = 8,
		PHASE_STATUS = 9,
		PHASE_FAILED_SELECTION_STATUS = 10,
	};

	enum TargetKind : int32_t
	{
		TARGET_NONE = 0,
		TARGET_HARDDISK = 1,
		TARGET_CDROM = 2,
	};

	enum SenseKey : uint32_t
	{
		SENSEKEY_NO_SENSE = 0,
		SENSEKEY_NOT_READY = 2,
		SENSEKEY_MEDIUM_ERROR = 3,
		SENSEKEY_ILLEGAL_REQUEST = 5,
		SENSEKEY_UNIT_ATTENTION = 6,
		SENSEKEY_DATA_PROTECT = 7,
	};

	enum Opcode : uint8_t
	{
		CMD_TEST_UNIT_READY = 0x00,
		CMD_REZERO_UNIT = 0x01,
		CMD_REQUEST_SENSE = 0x03,
		CMD_READ6 = 0x08,
		CMD_WRITE6 = 0x0A,
		CMD_SEEK6 = 0x0B,
		CMD_INQUIRY = 0x12,
		CMD_MODE_SELECT6 = 0x15,
		CMD_COPY = 0x18,
		CMD_MODE_SENSE6 = 0x1A,
		CMD_START_STOP_UNIT = 0x1B,
		CMD_PREVENT_REMOVAL = 0x1E,
		CMD_READ_CAPACITY = 0x25,
		CMD_READ10 = 0x28,
		CMD_WRITE10 = 0x2A,
		CMD_SEEK10 = 0x2B,
		CMD_VERIFY10 = 0x2F,
		CMD_COPY_AND_VERIFY = 0x3A,
		CMD_READ_SUBCHANNEL = 0x42,
		CMD_READ_TOC = 0x43,
		CMD_PLAY_AUDIO10 = 0x45,
		CMD_PLAY_AUDIO_MSF = 0x47,
		CMD_PAUSE_RESUME = 0x4B,
	};

	static constexpr int64_t kFastShortStep = 5000;
	static constexpr int64_t kFastStatusStep = 100000;
	static constexpr int64_t kSlowStep = 500000;
	static constexpr int64_t kReaderPoll = 100000;

	// The background reader behind a one-slot mailbox: the machine thread posts one read and
	// picks the result up from its DATA IN steps without waiting for the disk.
	class SectorReader
	{
	public:
		enum : int32_t
		{
			CMD_IDLE = 0,
			CMD_READ_FILE_RANGE = 1,
			CMD_READ_CD_SECTORS = 2,
			CMD_QUIT = 3,
		};

		SectorReader();
		~SectorReader();
		SectorReader(const SectorReader &) = delete;
		SectorReader &operator=(const SectorReader &) = delete;

		// A disk image's bytes through the file the target holds (named fName), so that reads and
		// writes meet the same file; the read fails when that file is now shorter than sizeAtAttach.
		// The file must stay held until the reader is idle again.
		void PostFileRangeRead(const HeldImageFile *file, const std::string &fName, int64_t sizeAtAttach, int64_t offset,
		                       int64_t length);
		void PostCdSectorRead(const CdImage *image, int64_t firstSector, int64_t count);
		// The finished read's bytes, or null while a read runs or nothing is finished; never waits.
		const std::vector<unsigned char> *TryTakeResult(void);
		// Why the finished read came back short, naming the file; empty when its file reads as it
		// did (a range the image does not hold).  Read like the result, once TryTakeResult gave it:
		// the machine thread logs it, the reader never does.
		const std::string &ResultFailure(void) const { return failure; }
		void WaitUntilIdle(void);

	private:
		std::mutex mutex;
		std::condition_variable wakeUp;
		std::thread worker;
		int32_t command = CMD_IDLE;
		bool ready = false;
		std::string fileName;
		const HeldImageFile *heldFile = nullptr;
		int64_t fileSizeAtAttach = 0;
		int64_t offsetOrFirstSector = 0;
		int64_t lengthOrCount = 0;
		const CdImage *cdImage = nullptr;
		std::vector<unsigned char> result;
		std::string failure;

		void ThreadMain(void);
	};

	struct Target
	{
		int32_t kind = TARGET_NONE;
		std::string imageFName;
		int64_t imageSize = 0;
		// The host's write-protect switch; not part of the state record.
		bool readOnly = false;
		// Mounted read-only, or a file this process may not write: never opened for writing,
		// whatever the switch says later.
		bool mountedReadOnly = false;
		// Why the image is read-only when the host did not ask for that; "" otherwise.
		std::string readOnlyReason;
		// A hard disk's image file, held open (and locked when writable) while it is attached;
		// block writes go through it to the very file that was attached.
		std::shared_ptr<HeldImageFile> held;
		// The reasons queued for the host's log about this target's image (each is logged once);
		// a new image forgets them.
		std::vector<std::string> reportedProblems;
		CdImage cdImage;
		CdMsf cddaStart, cddaEnd;
		CdDaState cddaState = CdDaStopped;
		// The play range's wave is cddaLength bytes; cddaWave holds the window of it from
		// cddaWaveOffset on, read as the play pointer reaches it.
		std::vector<unsigned char> cddaWave;
		uint64_t cddaWaveOffset = 0;
		uint64_t cddaLength = 0;
		int64_t cddaPlayPointer = 0;
		uint8_t cddaFlags[2] = {1, 0};
	};

	struct State
	{
		Target targets[MAX_NUM_TARGETS];
		bool anyTarget = false;
		uint32_t nCommandFilled = 0;
		uint8_t commandBuffer[COMMAND_BUFFER_SIZE] = {0};
		uint32_t bytesTransferred = 0;
		bool REQ = false, IO = false, MSG = false, CD = false, BSY = false, INT = false;
		bool PERR = false, DMAE = false, SEL = false, ATN = false, IMSK = false, WEN = false;
		uint32_t selId = 0;
		uint32_t phase = PHASE_BUS_FREE;
		uint32_t lastDataByte = 0;
		uint8_t status = 0;
		uint8_t message = 0;
		uint32_t senseKey = 0;
	};

	FMTownsCommon *townsPtr;
	bool fast = false;
	int32_t commandLength[256];
	// Debugging switches; nothing turns them on.
	bool breakOnCommand[256];
	bool breakOnDMA = false;
	State state;
	bool monitorCommands = false;
	// Error lines for the host's log (failed reads and refused writes of the targets' images),
	// taken by the session after each frame; at most TownsCDROM::kMaxPendingErrors wait.
	std::vector<std::string> pendingErrors;
	// Declared last: destroyed (and joined) before the targets whose images it reads.
	SectorReader sectorReader;

	explicit TownsSCSI(FMTownsCommon *townsPtr);
	~TownsSCSI() = default;

	const char *GetName(void) const override { return "SCSI"; }
	void OnPowerOn(void) override;
	void ResetDevice(void) override;
	void OnScheduledTime(int64_t townsTime) override;
	void WriteIOByte(unsigned int ioport, unsigned int data) override;
	unsigned int ReadIOByte(unsigned int ioport) override;
	uint32_t StateVersion(void) const override { return 3; }
	void SaveDeviceState(std::vector<unsigned char> &data, std::string stateFName) const override;
	bool LoadDeviceState(StateCursor &data, std::string stateFName, uint32_t version) override;

	// The image it replaces is flushed first (FlushImage).
	bool AttachHardDiskImage(unsigned int id, const std::string &fName, bool readOnly = false);
	// Empties a target (the host's eject of a hard disk), once no read of its file is under way and
	// its image is flushed (FlushImage).
	void DetachTarget(unsigned int id);
	/* Flushes the guest's block writes to target id's image file when it owes a flush (the writes
	   answered GOOD reached the page cache only).  A failure is queued like a failed write, once per
	   reason while the image is attached: the caller logs pendingErrors at once.  False then. */
	bool FlushImage(unsigned int id);

	// Adds the CD-DA of every target into interleaved 16-bit stereo samples.
	void AddWaveForNumSamples(int16_t *samples, unsigned int numSamples, unsigned int rate);
	// Reads the CD-DA wave of the current play range again after a state load.
	void ReloadCDDAWave(void);
	// True when some CD-ROM target is playing (the mixer then pulls its wave).
	bool AnyCDDAPlaying(void) const;

	// Guest-visible play positions are two seconds ahead of the image's.
	static CdMsf AddTwoSeconds(CdMsf msf);
	static CdMsf RemoveTwoSeconds(CdMsf msf);

private:
	int64_t ShortStep(void) const { return fast ? kFastShortStep : kSlowStep; }
	int64_t StatusStep(void) const { return fast ? kFastStatusStep : kSlowStep; }
	void ScheduleAfter(int64_t delay);
	void SetIRQ(bool raise);
	void SetBusLines(bool REQ, bool IO, bool MSG, bool CD);
	void BusReset(void);
	void BusFree(void);
	void Select(void);
	void EnterCommand(void);
	void EnterStatus(void);
	void EnterDataIn(void);
	void EnterDataOut(void);
	void EndGood(void);
	void EndCheckCondition(uint32_t senseKey);
	void TakeCommandByte(uint8_t data);
	void ExecuteCommand(void);
	void DataInStep(void);
	void DataOutStep(void);
	// The DMA channel of a data phase; null, with the step scheduled again, while it is masked.
	TownsDMAC::Channel *DataPhaseChannel(void);
	void Break(const std::string &reason);

	Target &SelectedTarget(void) { return state.targets[state.selId]; }
	// Block address and count of READ(6)/WRITE(6) and READ(10)/WRITE(10).
	void BlockRange(uint64_t &lba, uint64_t &count) const;
	std::vector<unsigned char> InquiryData(void) const;
	std::vector<unsigned char> ReadCapacityData(void) const;
	std::vector<unsigned char> ModeSenseData(void) const;
	// Moves the data at once, sets the terminal count and ends GOOD.
	void MoveOnceAndEndGood(TownsDMAC::Channel *ch, const std::vector<unsigned char> &bytes);
	// Moves data from offset bytesTransferred onward; true when the whole of it has gone.
	bool MovePartOfData(const std::vector<unsigned char> &bytes);

	// CD-ROM target commands.
	void ExecutePlayCommand(void);
	std::vector<unsigned char> SubChannelData(Target &t);
	bool TocData(const Target &t, std::vector<unsigned char> &data) const;
	void StartPlay(Target &t, CdMsf start, CdMsf end);
	// The play range's length and the window at the play pointer.  A window that cannot be read
	// is tried again by the mix, which then ends the play.
	void LoadCDDAWindow(Target &t);
	// Queues `line` for the host's log unless `reason` was queued already for target t.
	void ReportTargetProblem(Target &t, const std::string &reason, const std::string &line);
	// A write into target t's image that failed or was lost (`error` names the file and why).
	void ReportWriteFailure(Target &t, const std::string &error);
	// Reports a CD-DA window of target t that could not be read because its image changed.
	void ReportCDDAFailure(Target &t);
	unsigned int TargetId(const Target &t) const { return (unsigned int)(&t - state.targets); }
};
