// TownsCDROM: the internal CD-ROM drive and its controller.  TownsCDROM.cpp holds the ports,
// the command executor, TOC, sub-channel Q and the disc; TownsCDROMRead.cpp the data reads by
// DMA and by the data port; TownsCDROMCDDA.cpp the CD-DA reader thread, play and mixing;
// TownsCDROMState.cpp the state record.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/device/Device.h"
#include "storage/CdImage.h"

class FMTownsCommon;
class TownsPIC;
class TownsDMAC;

enum CdDaState : uint32_t
{
	CdDaStopped = 0,
	CdDaPlaying = 1,
	CdDaPaused = 2,
	CdDaEnded = 3,
	CdDaEndedReported = 4,
};

// Queues `line` for the host's log unless `reason` is one queued already (`reported`), so that a
// guest retrying a read of a lost or replaced image, or reads and writes in turn, logs each
// reason once; at most `limit` lines wait.
// Machine thread only: the devices' reader threads hand their reasons over, never log.
void QueueReasonOnce(std::vector<std::string> &pending, std::vector<std::string> &reported, const std::string &reason,
                     const std::string &line, size_t limit);

class TownsCDROM : public Device
{
public:
	enum
	{
		IRQ_CDROM = 9,
		DMA_CHANNEL = 3,
		CMD_SEEK = 0x00,
		CMD_MODE2READ = 0x01,
		CMD_MODE1READ = 0x02,
		CMD_RAWREAD = 0x03,
		CMD_CDDAPLAY = 0x04,
		CMD_TOCREAD = 0x05,
		CMD_SUBQREAD = 0x06,
		CMD_UNKNOWN1 = 0x1F,
		CMD_SET_STATE = 0x80,
		CMD_CDDASET = 0x81,
		CMD_CDDASTOP = 0x84,
		CMD_CDDAPAUSE = 0x85,
		CMD_UNKNOWN2 = 0x86,
		CMD_CDDARESUME = 0x87,
		CMD_UNKNOWN3 = 0x9F,
		CMDFLAG_STATUS_REQUEST = 0x20,
		CMDFLAG_IRQ = 0x40,
	};
	static constexpr int64_t kCommandDelay = 50000;
	static constexpr int64_t kSeekTime = 100000000;
	static constexpr int64_t kSectorInterval = 1000000;
	static constexpr int64_t kDataReadyTimeOut = 100000000;
	static constexpr int64_t kStopDelay = 1000000;
	// A sector whose data file cannot be read ends the read as a time-out does: the guest
	// sees the data never arrive, with the error status it already knows.
	static constexpr uint8_t kReadErrorCode = 0x0F;
	// What the data port delivers in place of a sector that could not be read.
	static constexpr uint8_t kFillerByte = 0xFF;
	// Error lines for the host's log, taken by the session after each frame; at most this many
	// wait, so that a guest retrying a read on a lost disc cannot grow them.
	static constexpr size_t kMaxPendingErrors = 16;
	static constexpr int64_t kCDDAUpdateInterval = 13333333;

	static constexpr uint64_t kCDDAWindowBytes = CdImage::kAudioWindowBytes;

	// The CD-DA reader: one thread per play command reads the play range's first window into
	// `wave` and its whole length into `waveLength`; `failed` when the image could not be read.
	class CDDAReader
	{
	public:
		enum : uint32_t
		{
			IDLE = 0,
			READING = 1,
			WAVE_READY = 2,
		};
		std::thread thread;
		std::mutex mutex;
		std::condition_variable changed;
		uint32_t state = IDLE;
		std::vector<unsigned char> wave;
		uint64_t waveLength = 0;
		bool failed = false;
		const CdImage *image = nullptr;
		CdMsf from, to;

		~CDDAReader();
		void ThreadMain(void);
		uint32_t State(void);
		// Waits (without spinning) until no read is under way.
		void WaitWhileReading(void);
		// Joins a started thread and returns to IDLE.
		void Join(void);
	};

	FMTownsCommon *townsPtr;
	TownsPIC *picPtr;
	TownsDMAC *dmacPtr;
	CDDAReader cddaReader;

	bool statusIRQ = false, dmaEndIRQ = false, softwareTransferMode = false, dmaTransferInProgress = false;
	bool ready = true, statusIRQEnabled = false, dmaEndIRQEnabled = false, commandWritten = false;
	uint8_t command = 0;
	int32_t paramCount = 0;
	uint8_t params[8] = {0};
	std::vector<unsigned char> statusQueue;
	uint32_t currentSector = 0, endSector = 0, headSector = 0;
	uint32_t readSectorTime = 5000000;
	uint32_t seekScale = 0;
	bool dmaStartRequest = false, softwareTransferRequest = false;
	uint32_t softwareTransferPos = 0;
	std::vector<unsigned char> sectorBuffer;
	bool dataReadyReported = false;
	// The data port delivers filler for a sector that failed; the read then ends in error.
	bool readFailed = false;
	std::vector<std::string> pendingErrors;
	// The reasons queued there about the disc in the drive; a new disc forgets them.
	std::vector<std::string> reportedProblems;
	bool discChanged = false, discPresent = true, doorLocked = false;
	bool commandPending = false;

	CdDaState cddaState = CdDaStopped;
	int64_t nextCDDAUpdateTime = 0;
	CdMsf playStart, playEnd;
	bool repeat = false;
	// The window of the play range's wave at hand: playingWave holds bytes waveOffset on of
	// the playLength bytes; playPosition counts from the range's start.
	std::vector<unsigned char> playingWave;
	uint64_t waveOffset = 0, playLength = 0;
	uint32_t playPosition = 0;

	CdImage disc;
	std::vector<std::string> searchDirs;

	// Debugging switches, all off; nothing in the system turns them on.
	bool forceNotReady = false, monitorCommandBreak = false, monitorCommandPrint = false;
	bool breakOnTransferEnd = false, breakOnDataReady = false;
	uint16_t monitorCommandFilter = 0xFFFF;
	uint32_t extraReadDelay = 0;

	TownsCDROM(FMTownsCommon *townsPtr, TownsPIC *picPtr, TownsDMAC *dmacPtr);
	~TownsCDROM();

	const char *GetName(void) const override { return "CDROM"; }
	void OnPowerOn(void) override;
	void ResetDevice(void) override;
	void OnScheduledTime(int64_t townsTime) override;
	void WriteIOByte(unsigned int ioport, unsigned int data) override;
	unsigned int ReadIOByte(unsigned int ioport) override;
	uint32_t StateVersion(void) const override { return 7; }
	void SaveDeviceState(std::vector<unsigned char> &data, std::string stateFName) const override;
	bool LoadDeviceState(StateCursor &data, std::string stateFName, uint32_t version) override;

	// What a refused machine state load puts back beyond the drive's own record: the image as
	// it was open (whatever its files hold by then), the playing wave, the exact play position
	// (the record keeps whole sectors) and the data-port sector.
	struct LoadRollback
	{
		CdImage disc;
		std::vector<unsigned char> playingWave, sectorBuffer;
		uint64_t waveOffset = 0, playLength = 0;
		uint32_t playPosition = 0;
	};
	// Takes the playing wave (every accepted load reads it again) and copies the rest.
	LoadRollback TakeLoadRollback(void);
	// Loads the drive's own record, taken with `rb` before the refused load, and `rb` itself.
	bool ApplyLoadRollback(StateCursor &record, const std::string &stateFName, LoadRollback &rb);

	CdImageError MountDiscImage(const std::string &fName);
	void EjectDisc(void);
	// "cd_speed": k > 0 gives the speed of a k-times drive, 0 or less the fast default.
	void SetSpeed(int32_t k);

	// CD-DA.
	void StartCDDAReader(void);
	void WaitForCDDAReader(void);
	void UpdateCDDAState(int64_t townsTime);
	// `samples`: numSamples interleaved left and right values, added to in place.
	void AddWaveForNumSamples(int16_t *samples, unsigned int numSamples, unsigned int rate);
	// Reads the CD-DA wave of the current play range again after a state load.
	void ReloadCDDAWave(void);

	bool NoDisc(void) const { return 0 == disc.TrackCount() || !discPresent; }
	unsigned int DriveStatusCode(void) const;

private:
	int64_t Now(void) const;
	void Schedule(int64_t time);
	void RaiseIRQ(void);
	void LowerIRQIfIdle(void);
	void SoftwareReset(void);
	void ClearRegisters(void);
	void QueueStatus(uint8_t a, uint8_t b, uint8_t c, uint8_t d);
	bool QueueDiscError(void);
	void QueueNoErrorStatus(void);
	bool QueueStatusOrDiscError(void);
	void SetStatusIRQIfQueued(void);
	void IRQOnBit6(void);
	void MonitorCommand(const char *when);
	void Break(const char *reason);
	void ExecuteCommand(void);
	void ExecuteDoor(void);
	void ExecuteUnknown1F(void);
	void QueueTOC(void);
	void QueueSubQ(void);
	void StopCDDA(void);
	// False (the play stopped) when the reader could not read the image.
	bool TakeOverPlay(void);
	// Reads the window holding playPosition; false when the image cannot be read.
	bool FetchCDDAWindow(void);
	void PlayRange(CdMsf &from, CdMsf &to) const;

	bool LoadRecord(StateCursor &data, const std::string &stateFName, uint32_t version, LoadRollback *rb);

	// Data reads.
	void StartDataRead(void);
	void ReadStep(void);
	void WriteTransferControl(unsigned int data);
	unsigned int ReadDataPort(void);
	// False when the sector reader delivers nothing: the data file could not be read, or no
	// data track the readers deliver holds the sector (the read then ends in error).
	bool ReadCurrentSector(std::vector<unsigned char> &data) const;
	// Reports a failed sector read to the host's log when its data file is at fault.
	void ReportReadFailure(void);
	// Reports a CD-DA read that failed because a data file changed under the disc.
	void ReportCDDAFailure(void);
	// The time-out's end of a read: 21 0F 00 00 and its interrupt rule.
	void EndReadAsTimedOut(void);
	void EndReadWithError(void);
};
