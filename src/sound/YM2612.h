// YM2612: the FM sound chip of the sound device.  YM2612.cpp holds the register side (writes, the
// time-stamped write queue, timers, state record); YM2612Generate.cpp the tone generator (tables,
// envelopes, algorithms, LFO and the sample loops).
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "foundation/device/DeviceState.h"

class YM2612
{
public:
	enum
	{
		NUM_CHANNELS = 6,
		NUM_SLOTS = 4,
		NUM_ENV_SEGMENTS = 6,
		// Level scale: hundredths of a decibel above -96 dB.
		MAX_LEVEL = 9600,
		SAMPLING_RATE = 44100,
		// Envelope clock added per 44,100 Hz sample (17 fraction bits).
		ENV_CLOCK_PER_SAMPLE = 92879,
		TIMER_A_END = 0x3000,
		TIMER_B_END = 0xC000,
		NO_CHANNEL = 0xFFFF,
	};

	struct Slot
	{
		// Register fields.
		uint32_t DT = 0, MUL = 0, TL = 0, KS = 0, AR = 0, AM = 0, DR = 0, SR = 0, SL = 0, RR = 0, SSG_EG = 0;
		// Generator 
		uint64_t envClock = 0; // time since key-on, 17 fraction bits
		uint64_t envEnd = 0;   // total duration << 17
		uint32_t phase = 0, phaseStep = 0;
		uint32_t env[NUM_ENV_SEGMENTS * 2] = {}; // {duration, end level} per segment
		uint32_t envDurationTotal = 0;
		uint8_t inRelease = 0;
		uint32_t releaseStartTime = 0, releaseEndTime = 0, releaseStartLevel = 0;
		uint32_t lastLevel = 0;
		// Key code the envelope rates scale by (derived, rebuilt on state load).
		uint32_t kc = 0;

		uint32_t Time(void) const { return static_cast<uint32_t>(envClock >> 17); }
	};

	struct Channel
	{
		uint32_t fNum = 0;  // 11 bits
		uint32_t block = 0; // 0-7
		uint32_t feedback = 0;
		uint32_t algorithm = 0;
		uint32_t L = 1, R = 1, AMS = 0, PMS = 0;
		uint32_t keyOnBits = 0;
		std::array<Slot, NUM_SLOTS> slots;
		uint32_t keyState = 0;
		int32_t feedbackHistory[2] = {0, 0};
		uint32_t kc = 0; // the channel's own key code (derived)
	};

	struct QueuedWrite
	{
		uint8_t chBase = 0;
		uint8_t reg = 0;
		uint8_t value = 0;
		uint32_t count = 1;
		uint64_t time = 0;
	};

	uint32_t clockDivisor = 3;
	uint8_t LFOEnabled = 0;
	uint32_t LFOFreq = 0;
	uint64_t lastTimerTime = 0;
	uint64_t timerBaseTime = 0;
	std::array<Channel, NUM_CHANNELS> channels;
	uint32_t specialFNum[3] = {}, specialBlock[3] = {};
	uint32_t part1SpecialFNum[3] = {}, part1SpecialBlock[3] = {};
	uint8_t regSet[2][256] = {};
	uint64_t timerCounter[2] = {0, 0};
	uint8_t timerUp[2] = {0, 0};
	uint32_t playingCh = 0;
	int32_t outputGain = 4096;
	uint8_t channelMute[NUM_CHANNELS] = {};
	uint8_t logEnabled = 0;
	std::vector<QueuedWrite> registerLog;
	uint8_t deferred = 0;
	std::vector<QueuedWrite> queue;

	YM2612();

	void PowerOn(void) { ClearState(); }
	void Reset(void) { ClearState(); }
	void ClearState(void);

	// Queues the time-critical registers while deferred; applies the others at once.
	unsigned int WriteRegister(unsigned int chBase, unsigned int reg, unsigned int value, uint64_t vmTime);
	// Returns the channel keyed on by the write, or NO_CHANNEL.
	unsigned int ApplyRegisterWrite(unsigned int chBase, unsigned int reg, unsigned int value, uint64_t vmTime);
	void FlushQueuedWrites(void);
	void RunTimers(uint64_t vmTime);
	uint8_t TimerAUp(void) const { return timerUp[0]; }
	uint8_t TimerBUp(void) const { return timerUp[1]; }
	uint8_t Channel3Mode(void) const { return static_cast<uint8_t>(regSet[0][0x27] >> 6); }
	bool IsPlaying(void) const { return 0 != playingCh; }
	bool QueueEmpty(void) const { return queue.empty(); }

	// Fills n packed stereo samples (left in bits 0-15); returns the number generated.
	unsigned int GenerateSamples(uint32_t buf[], unsigned int n, uint64_t startTime);
	void ReleaseFinishedChannels(void);

	void KeyOn(unsigned int ch, unsigned int slotBits);
	void KeyOff(unsigned int ch, unsigned int slotBits);
	void UpdatePhaseSteps(unsigned int ch);
	void UpdateEnvelope(unsigned int ch, unsigned int slot);
	void RestartRelease(unsigned int ch, unsigned int slot);

	// The chip's record inside the sound device's state; Load refuses a short record or a field
	// beyond its width and leaves the chip untouched then.
	void SaveState(std::vector<unsigned char> &data) const;
	bool LoadState(StateCursor &data, uint32_t version);

	// Frequency in 1/16 Hz and key code of an F-number and block.
	static uint32_t Frequency(uint32_t clockDivisor, uint32_t fNum, uint32_t block);
	static uint32_t KeyCode(uint32_t fNum, uint32_t block);
	static uint32_t PhaseStep(uint32_t freq, uint32_t MUL, uint32_t DT, uint32_t kc);
	static bool IsCarrier(uint32_t algorithm, unsigned int slot);

	void SetUpEnvelope(Slot &slot, uint32_t kc) const;
	void SetUpSSGEnvelope(Slot &slot, uint32_t kcs) const;
	static uint32_t EnvelopeLevel(const Slot &slot, uint32_t t);

	// One channel's sample; AMMul holds each operator's AM multiplier (4096 = none).
	int32_t CalculateChannelWithLFO(Channel &ch, const int32_t AMMul[NUM_SLOTS]);
	int32_t CalculateChannel(Channel &ch);
	// The four sample loops: with or without the write queue, with or without the LFO.
	unsigned int GenerateQueuedWithLFO(uint32_t buf[], unsigned int n, uint64_t startTime);
	unsigned int GenerateQueued(uint32_t buf[], unsigned int n, uint64_t startTime);
	unsigned int GenerateFlushedWithLFO(uint32_t buf[], unsigned int n);
	unsigned int GenerateFlushed(uint32_t buf[], unsigned int n);

private:
	void StartRelease(Slot &slot, uint32_t kc);
	void UpdateSlotPhaseStep(Channel &ch, unsigned int ch3Index, unsigned int slot);
	void RebuildKeyCodes(void);
	// F-number and block an operator sounds at (channel 3's special pairs in its special mode).
	void SlotPitch(unsigned int chNum, unsigned int slot, uint32_t &fNum, uint32_t &block) const;

	template <bool withLFO>
	int32_t CalculateChannelT(Channel &ch, const int32_t AMMul[NUM_SLOTS]);
	template <bool queued, bool withLFO>
	unsigned int GenerateLoop(uint32_t buf[], unsigned int n, uint64_t startTime);
};
