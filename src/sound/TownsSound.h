// TownsSound: the sound device holding the YM2612 and RF5C68 chips, the output registers, IRQ 13,
// the sampling input and the VGM recorder.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/device/Device.h"
#include "sound/RF5C68.h"
#include "sound/VGMRecorder.h"
#include "sound/YM2612.h"

class FMTownsCommon;
class OutsideWorldSound;
class TownsCDROM;
class TownsSCSI;

// A PCM wave feeding the sampling input (port 4E7h).
struct SamplingWave
{
	uint32_t stereo = 0;
	uint32_t bitsPerSample = 16;
	uint32_t samplingRate = 44100;
	uint32_t byteSize = 0;
	uint32_t isSigned = 1;
	std::vector<unsigned char> bytes;
	float gain[2] = {1.0f, 1.0f};

	unsigned int NumChannels(void) const { return 1 == stereo ? 2 : 1; }
	uint64_t NumSamples(void) const;
	uint32_t SampleRate(void) const { return samplingRate; }
	int32_t GetSample(unsigned int channel, uint64_t index) const;
};

class TownsSound : public Device
{
public:
	enum
	{
		IO_MUTE = 0x4D5,
		IO_STATUS_ADDRESS0 = 0x4D8,
		IO_DATA0 = 0x4DA,
		IO_ADDRESS1 = 0x4DC,
		IO_DATA1 = 0x4DE,
		IO_SAMPLING_DATA = 0x4E7,
		IO_SAMPLING_FLAGS = 0x4E8,
		IO_INT_REASON = 0x4E9,
		IO_PCM_INT_MASK = 0x4EA,
		IO_PCM_INT = 0x4EB,
		IO_AUDIO = 0x4EC,
		IO_PCM_FIRST = 0x4F0,
		IO_PCM_LAST = 0x4F8,

		MUTE_PCM_AUDIBLE = 0x01,
		MUTE_FM_AUDIBLE = 0x02,
		AUDIO_OUTPUT_ON = 0x40,
		INT_REASON_TIMER = 0x01,
		INT_REASON_PCM = 0x08,
		SOUND_IRQ = 13,
	};

	FMTownsCommon *townsPtr;
	YM2612 ym2612;
	uint32_t mute = 0;  // SOUND_MUTE & 3
	uint32_t audio = 0; // SOUND_AUDIO
	uint32_t addrLatch[2] = {0, 0};
	// (left + right) / 2 of the first sample of the mixer's last frame: the sampling input hears it.
	int32_t loopbackLevel = 0;
	RF5C68 rf5c68;
	uint64_t nextSamplingTime = 0;
	int32_t samplingGain = 2;
	uint64_t samplingRate = 19200;
	uint64_t samplingIndex = 0;
	uint64_t samplingAccumulator = 0;
	SamplingWave samplingWave;
	uint8_t vgmEnabled = 0;
	VGMRecorder vgmRecorder;
	// Links the session gives at start: the host's sound connection, the CD-ROM drive and the
	// SCSI controller.  Nothing reads them yet.
	OutsideWorldSound *outsideWorldSound = nullptr;
	TownsCDROM *cdrom = nullptr;
	TownsSCSI *scsi = nullptr;
	// VM time of the mixer's last generation: the start time of the next buffer.
	uint64_t lastMixTime = 0;

	explicit TownsSound(FMTownsCommon *townsPtr);
	~TownsSound() = default;

	const char *GetName(void) const override { return "SOUND"; }
	void OnPowerOn(void) override;
	void ResetDevice(void) override;
	void WriteIOByte(unsigned int ioport, unsigned int data) override;
	unsigned int ReadIOByte(unsigned int ioport) override;
	uint32_t StateVersion(void) const override { return 2; }
	void SaveDeviceState(std::vector<unsigned char> &data, std::string stateFName) const override;
	bool LoadDeviceState(StateCursor &data, std::string stateFName, uint32_t version) override;

	bool FMAudible(void) const { return 0 != (audio & AUDIO_OUTPUT_ON) && 0 != (mute & MUTE_FM_AUDIBLE); }
	bool PCMAudible(void) const { return 0 != (audio & AUDIO_OUTPUT_ON) && 0 != (mute & MUTE_PCM_AUDIBLE); }
	unsigned int YM2612Status(void) const;
	// Runs the YM2612 timers up to townsTime and updates IRQ 13 (FM timers or PCM banks).
	void UpdateTimersAndIRQ(int64_t townsTime);
	void SetOutsideWorldSound(OutsideWorldSound *sound) { outsideWorldSound = sound; }
	void SetCDROM(TownsCDROM *drive) { cdrom = drive; }
	void SetSCSI(TownsSCSI *controller) { scsi = controller; }
	void RecordYM2612Write(unsigned int part, unsigned int reg, unsigned int value);
	void RecordRF5C68Write(unsigned int reg, unsigned int value);

	// VGM recording: it begins at the first sound register write after the start (with a dump of
	// both chips) and ends at the stop; WriteVGM writes what was recorded.
	void StartVGMRecording(void);
	void StopVGMRecording(void);
	bool WriteVGM(const std::string &path) const { return vgmRecorder.WriteFile(path); }

private:
	unsigned int ReadSamplingData(void);
	void BeginRecordingIfDue(void);
};
