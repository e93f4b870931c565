// TownsHighResPCM: the high-resolution PCM playback board: its own DMA channel pulls the guest's
// samples every 0.5 ms into a buffer that the session's mixer plays at the board's rate.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/chips/TownsDMAC.h"
#include "foundation/device/Device.h"

class FMTownsCommon;

class TownsHighResPCM : public Device
{
public:
	enum
	{
		IO_BANK = 0x510,
		IO_DMASTATUS = 0x511,
		IO_DMACOUNT_LOW = 0x512,
		IO_DMACOUNT_HIGH = 0x513,
		IO_DMAADDR_LOW = 0x514,
		IO_DMAADDR_MIDLOW = 0x515,
		IO_DMAADDR_MIDHIGH = 0x516,
		IO_DMAADDR_HIGH = 0x517,
		IO_CLOCK = 0x518,
		IO_MODE = 0x519,
		IO_SYSCONTROL = 0x51A,
		IO_BUFFCONTROL = 0x51B,
		IO_REC_PLAYBACK = 0x51C,
		IO_REC_PEAK_MON = 0x51D,
		IO_DATA_LOW = 0x51E,
		IO_DATA_HIGH = 0x51F,

		NO_IRQ = 255,
		MAX_BUFFER = 8191,
		TRANSFER_INTERVAL = 500000, // ns
		RESET_BUSY_TIME = 1000,     // ns
		NUM_RATE_CODES = 12,
	};
	static const uint32_t rateOfCode[NUM_RATE_CODES];

	FMTownsCommon *townsPtr;
	// Set from the host's "high_res_pcm" option; the state file holds the board only while set.
	bool installed = false;
	uint64_t resetBusyUntil = 0;
	uint32_t playbackRate = 19200;
	TownsDMAC::Channel dma;
	uint8_t registerSelect = 0;
	uint8_t dmaIRQPending = 0;
	uint8_t dmaIRQEnabled = 0;
	uint8_t bufferIRQEnabled = 0;
	uint8_t flagA = 0, flagB = 0;
	uint8_t peakIRQEnabled = 0;
	uint8_t peakFlag = 0;
	uint8_t signMagnitude8 = 0;
	uint8_t stereo = 0;
	uint8_t bits16 = 0;
	uint8_t transferHold = 0;
	uint8_t controlBit5 = 0;
	uint8_t dmaStopped = 0;
	uint8_t playbackStopped = 1;
	uint32_t modeLowBits = 0;
	uint32_t IRQNumber = NO_IRQ;
	uint32_t peakMonitor = 0;
	uint32_t peakMonitorSetting = 0;
	int32_t playbackAccumulator = 0;
	std::vector<unsigned char> buffer;
	uint8_t mute = 0;

	explicit TownsHighResPCM(FMTownsCommon *townsPtr);
	~TownsHighResPCM() = default;

	const char *GetName(void) const override { return "HighResPCM"; }
	void OnPowerOn(void) override;
	void ResetDevice(void) override;
	void OnScheduledTime(int64_t townsTime) override;
	void WriteIOByte(unsigned int ioport, unsigned int data) override;
	unsigned int ReadIOByte(unsigned int ioport) override;
	uint32_t StateVersion(void) const override { return 0; }
	void SaveDeviceState(std::vector<unsigned char> &data, std::string stateFName) const override;
	bool LoadDeviceState(StateCursor &data, std::string stateFName, uint32_t version) override;

	// Bytes of one sample period in the current format.
	unsigned int FrameBytes(void) const;
	// The frame at byte offset p as a 16-bit value (stereo plays its first sample).
	int32_t FrameValue(size_t p) const;
	void TransferByDMA(void);
	// Adds up to n pairs at outRate, scaled by the electronic volume; the bytes played leave the buffer.
	void AddWaveForNumSamples(int16_t out[], unsigned int n, unsigned int outRate);
	void DropSamples(unsigned int n, unsigned int outRate);

private:
	void UpdateIRQ(void);
	void WriteBaseCurrent(uint32_t &current, uint32_t &base, unsigned int byte, unsigned int value, bool isCount);
	unsigned int ReadBaseCurrent(uint32_t current, uint32_t base, unsigned int byte) const;
};
