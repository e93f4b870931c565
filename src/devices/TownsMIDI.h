// TownsMIDI: the MIDI interface cards (stand-in: answers its ports with the Device defaults for now).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/device/Device.h"

class FMTownsCommon;

class TownsMIDI : public Device
{
public:
	FMTownsCommon *townsPtr;
	// VM time of the last timer advance; 0 = counting has not started.
	int64_t lastTimerTime = 0;
	unsigned int enabledCards = 0;

	explicit TownsMIDI(FMTownsCommon *townsPtr);
	~TownsMIDI() = default;

	const char *GetName(void) const override { return "MIDI"; }
	uint32_t StateVersion(void) const override { return 0; }
	void SaveDeviceState(std::vector<unsigned char> &data, std::string stateFName) const override;
	bool LoadDeviceState(StateCursor &data, std::string stateFName, uint32_t version) override;

	void OnPowerOn(void) override;
	void ResetDevice(void) override;
	// Advances the cards' interval timer in whole 2,000 ns steps up to townsTime.
	void AdvanceTimer(int64_t townsTime);
	void SendAllNotesOff(void);
	void EnableCards(unsigned int count);
};
