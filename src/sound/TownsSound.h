// TownsSound: the sound device holding the YM2612 and RF5C68 chips, the output registers and IRQ 13.
#pragma once

#include <cstdint>

#include "foundation/device/Device.h"
#include "sound/RF5C68.h"
#include "sound/VGMRecorder.h"
#include "sound/YM2612.h"

class FMTownsCommon;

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
		IO_INT_REASON = 0x4E9,
		IO_AUDIO = 0x4EC,

		MUTE_PCM_AUDIBLE = 0x01,
		MUTE_FM_AUDIBLE = 0x02,
		AUDIO_OUTPUT_ON = 0x40,
		SOUND_IRQ = 13,
	};

	FMTownsCommon *townsPtr;
	YM2612 ym2612;
	uint32_t mute = 0;  // SOUND_MUTE & 3
	uint32_t audio = 0; // SOUND_AUDIO
	uint32_t addrLatch[2] = {0, 0};
	RF5C68 rf5c68;
	VGMRecorder vgmRecorder;
	uint8_t vgmEnabled = 0;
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
	unsigned int YM2612Status(void) const;
	// Runs the YM2612 timers up to townsTime and updates IRQ 13.
	void UpdateTimersAndIRQ(int64_t townsTime);
	void RecordYM2612Write(unsigned int part, unsigned int reg, unsigned int value);
};
