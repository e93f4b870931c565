// TownsMIDI: up to five MIDI interface cards, each with two MIDI ports (an i8251 whose client
// assembles MIDI messages for a MIDI_Interface), and one i8253 as the MIDI timer of all cards.
// Line 4 carries the send interrupts, line 5 the timer.  Every card starts disabled; only a
// loaded machine state enables one.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/device/Device.h"
#include "devices/MIDI_Interface.h"
#include "devices/i8251.h"
#include "devices/i8253.h"

class FMTownsCommon;

class TownsMIDI : public Device
{
public:
	enum
	{
		NUM_CARDS = 5,
		// Card 4 (the second-generation card at 4A8h) has its own mask ports and no send interrupt.
		CARD_GEN2 = 4,
		MESSAGE_BUFFER_SIZE = 12,
		SEND_IRQ = 4,
		TIMER_IRQ = 5,
		TIMER_TICK_NS = 2000,

		IO_CARD1_BASE = 0xE50,
		IO_CARD2_BASE = 0xE58,
		IO_CARD3EF_BASE = 0xE60,
		IO_CARD3GH_BASE = 0xE68,
		IO_CARD1GEN2_BASE = 0x4A8,
		IO_INT_MASK_SEND = 0xE70,
		IO_INT_MASK_RECEIVE = 0xE71,
		IO_INT_MASK_SEND_GEN2 = 0x4A0,
		IO_INT_MASK_RECEIVE_GEN2 = 0x4A1,
		IO_TIMER_INT_CTRL_INT_REASON = 0xE73,
		IO_TIMER0_COUNT = 0xE74,
		IO_TIMER1_COUNT = 0xE75,
		IO_TIMER2_COUNT = 0xE76,
		IO_TIMER_CTRL = 0xE77,

		// Card register offsets (low three bits of the port).
		REG_DATREG1 = 0,
		REG_CMDREG1 = 1,
		REG_FIFODAT = 2,
		REG_FIFOREG = 3,
		REG_DATREG2 = 4,
		REG_CMDREG2 = 5,
	};

	class Card;

	class i8251Client : public i8251::QuietClient
	{
	public:
		Card *card = nullptr;
		unsigned int portIndex = 0;

		bool CanReceiveFromVM(void) override { return true; }
		void ReceiveFromVM(unsigned char data) override;
		bool HasDataForVM(void) override { return false; }
		unsigned char PopDataForVM(void) override { return 0; }
		unsigned char PeekDataForVM(void) override { return 0; }
		bool DataSetReady(void) override { return true; }
	};

	class Port
	{
	public:
		i8251 usart;
		// Made by CreateMIDIOutput, released by ClosePorts.
		MIDI_Interface *output = nullptr;
		uint8_t receivedCount = 0;
		// Bytes of a complete message; during an exclusive message, the exclusive bytes buffered.
		uint8_t messageLength = 0;
		bool exclusive = false;
		// An exclusive message cut at the buffer's size: its remaining bytes up to F7h are dropped.
		bool exclusiveCut = false;
		unsigned char buffer[MESSAGE_BUFFER_SIZE] = {};
		i8251Client client;
	};

	class Card
	{
	public:
		TownsMIDI *owner = nullptr;
		bool enabled = false;
		uint32_t portNumberBase = 0;
		Port port[2];
		uint32_t FIFORegister = 0;
		uint32_t spareWord = 0;

		void AssembleMIDIMessage(unsigned int portIndex, unsigned char data);

	private:
		void Trace(const std::string &line) const;
		void TraceExclusive(const Port &p, unsigned int count) const;
	};

	FMTownsCommon *townsPtr;
	// Prints every byte and message; nothing turns it on.
	bool trace = false;
	i8253 timer;
	Card cards[NUM_CARDS];
	uint32_t sendMask = 0;
	uint32_t receiveMask = 0;
	uint32_t sendStatus = 0xFFFFFFFF;
	uint32_t receiveStatus = 0xFFFFFFFF;
	// VM time of the start of the timer tick not yet counted; 0 = counting has not started.
	int64_t lastTimerTime = 0;
	uint32_t timerMask = 0;
	// Bit 0: timer channel 0's OUT rose; bit 1: channel 1's did.
	uint32_t timerReasons = 0;

	explicit TownsMIDI(FMTownsCommon *townsPtr);
	~TownsMIDI();

	const char *GetName(void) const override { return "MIDI"; }
	void OnPowerOn(void) override;
	void ResetDevice(void) override;
	void OnScheduledTime(int64_t townsTime) override;
	void WriteIOByte(unsigned int ioport, unsigned int data) override;
	unsigned int ReadIOByte(unsigned int ioport) override;
	uint32_t StateVersion(void) const override { return 0; }
	void SaveDeviceState(std::vector<unsigned char> &data, std::string stateFName) const override;
	bool LoadDeviceState(StateCursor &data, std::string stateFName, uint32_t version) override;

	// Card k answers its ports exactly when count > k.
	void EnableCards(unsigned int count);
	// Sustain off, all notes off and reset controllers on every channel of every port.
	void SendAllNotesOff(void);
	// Advances the timer in whole 2,000 ns ticks up to townsTime.
	void AdvanceTimer(int64_t townsTime);
	void UpdateInterrupts(void);
	void UpdateSendInterrupt(void);
	// Releases the ten outputs (card 4 down to card 0).
	void ClosePorts(void);

private:
	void BuildCards(void);
	bool AnyCardEnabled(unsigned int firstCard, unsigned int lastCard) const;
	void UpdateTimerLine(void);
};
