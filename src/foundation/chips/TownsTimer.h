// TownsTimer: two i8253-style counter chips (records 0-2 on ports 40h-46h, 3-5 on
// 50h-56h), the IRQ 0 logic and the beeper on port 60h.  It has no scheduled event:
// the machine's timed-device service calls CatchUp with the VM time.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/chips/DebugBreakSource.h"
#include "foundation/device/Device.h"

class FMTownsCommon;
class TownsPIC;

class TownsTimer : public Device, public DebugBreakSource
{
public:
	enum
	{
		TICK_NS = 3257, // one timer tick, about 307 kHz
		NUM_COUNTERS = 8,
		NUM_TICKED_COUNTERS = 6,
		BEEP_SAMPLE_RATE = 44100,

		IO_COUNTER0 = 0x40,
		IO_COUNTER1 = 0x42,
		IO_COUNTER2 = 0x44,
		IO_CONTROL1 = 0x46,
		IO_COUNTER3 = 0x50,
		IO_COUNTER4 = 0x52,
		IO_COUNTER5 = 0x54,
		IO_CONTROL2 = 0x56,
		IO_INT_AND_BUZZER = 0x60,
	};

	class Counter
	{
	public:
		uint8_t mode = 0;
		uint8_t ctrl = 0;
		uint16_t count = 0;
		uint16_t reload = 0;
		uint16_t latchValue = 0;
		uint16_t rate = 1;
		bool output = false;
		bool counting = false;
		bool latched = false;
		bool BCD = false;
		uint32_t accessMode = 1; // 1 low byte, 2 high byte, 3 low then high
		bool lowByteNext = true;

		void PowerOn(void);
		void Tick(uint64_t ticks);
		void WriteCount(uint8_t data);
		uint8_t ReadCount(void);
		void WriteControl(uint8_t data);
	};

	struct BeepWave
	{
		uint32_t samplingRate = BEEP_SAMPLE_RATE;
		std::vector<unsigned char> wave; // 16-bit little-endian stereo frames
	};

	FMTownsCommon *townsPtr;
	TownsPIC *picPtr;
	const int64_t *townsTimePtr = nullptr; // the machine's VM time, read by port 60h
	int64_t lastTickTime = 0;              // 0: not yet started
	Counter counters[NUM_COUNTERS];
	bool TM0Enable = false;
	bool TM1Enable = false;
	bool TM0Latch = false;
	bool TM1Latch = false;
	bool portBuzzer = true;
	bool memoryBuzzer = false;
	uint32_t beepPhase = 0;
	bool breakOnBeep = false;

	TownsTimer(FMTownsCommon *townsPtr, TownsPIC *picPtr);

	const char *GetName(void) const override { return "INTERVALTIMER"; }
	void OnPowerOn(void) override;
	void ResetDevice(void) override;
	void WriteIOByte(unsigned int ioport, unsigned int data) override;
	unsigned int ReadIOByte(unsigned int ioport) override;
	uint32_t StateVersion(void) const override { return 0; }
	void SaveDeviceState(std::vector<unsigned char> &data, std::string stateFName) const override;
	bool LoadDeviceState(StateCursor &data, std::string stateFName, uint32_t version) override;

	// Brings the counters up to VM time in whole ticks, carrying the remainder, and updates IRQ 0.
	void CatchUp(int64_t townsTime);
	void TickCounters(uint64_t ticks);
	void UpdateIRQ0(void);
	bool IsBuzzerOn(void) const { return portBuzzer || memoryBuzzer; }
	void SetMemoryBuzzer(bool on) { memoryBuzzer = on; }
	BeepWave MakeBeepWave(unsigned int milliseconds);
};
