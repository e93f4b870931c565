// TownsSound: the sound device holding the YM2612 and RF5C68 chips (stand-in: no sound yet).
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
	FMTownsCommon *townsPtr;
	YM2612 ym2612;
	RF5C68 rf5c68;
	VGMRecorder vgmRecorder;
	// The value last written to port 4ECh (bit 6: sound output enable), read by the mixer.
	uint8_t outputEnable4EC = 0;

	explicit TownsSound(FMTownsCommon *townsPtr);
	~TownsSound() = default;

	const char *GetName(void) const override { return "SOUND"; }
	void OnPowerOn(void) override;
	void ResetDevice(void) override;
	void WriteIOByte(unsigned int ioport, unsigned int data) override;
	uint32_t StateVersion(void) const override { return 2; }
	void SaveDeviceState(std::vector<unsigned char> &data, std::string stateFName) const override;
	bool LoadDeviceState(StateCursor &data, std::string stateFName, uint32_t version) override;

	// Runs the YM2612 timers up to townsTime and updates IRQ 13.
	void UpdateTimersAndIRQ(int64_t townsTime);
};
