// The MIDI cards: guest programs on the card and timer ports, message assembly against the MIDI
// byte rules, and the device's state record.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "devices/InputMachine.h"
#include "devices/PortProbe.h"
#include "foundation/util/TextFormat.h"

namespace
{
// Bytes of a short message by its status byte, as the MIDI standard counts them.
unsigned int StandardLength(unsigned char status)
{
	// Channel messages below C0h, E0h to EFh and the song position F2h have two data bytes. The
	// first byte must be a real status: a data byte such as 3Ch would also count as 3 here.
	if(status < 0xC0 || (0xE0 <= status && status < 0xF0) || 0xF2 == status)
	{
		return 3;
	}
	// The test above has already taken E0h to EFh, so below E0h means C0h to DFh here.
	if(status < 0xE0 || 0xF1 == status || 0xF3 == status)
	{
		return 2;
	}
	// What is left counts as the status alone, so F8h is logged as "S F8".
	return 1;
}

// A MIDI output that writes every message as text, "S 90 3C 40" or "X 41 10", tagged with its port.
struct RecordingOutput : public MIDI_Interface
{
	// Not owned, and set by the fixture before the first message. One shared vector keeps the
	// order of messages across ports.
	std::vector<std::string> *log = nullptr;
	std::string tag;

	// The message comes without a length, so it is worked out from the status byte; the log then
	// shows no stale bytes of the buffer.
	void OutputShortMessage(const unsigned char msg[]) override
	{
		std::string s = tag + "S";
		for(unsigned int i = 0; i < StandardLength(msg[0]); ++i)
		{
			s += ' ';
			s += Hex8Text(msg[i]);
		}
		log->push_back(s);
	}
	void OutputExclusive(const unsigned char msg[], uint32_t count) override
	{
		std::string s = tag + "X";
		for(uint32_t i = 0; i < count; ++i)
		{
			s += ' ';
			s += Hex8Text(msg[i]);
		}
		log->push_back(s);
	}
};

struct MIDIMachine : public InputMachine
{
	std::vector<std::string> log;
	// The ports hold plain pointers into this array, which stays owned by the fixture.
	RecordingOutput outputs[TownsMIDI::NUM_CARDS][2];

	MIDIMachine()
	{
		for(unsigned int k = 0; k < TownsMIDI::NUM_CARDS; ++k)
		{
			for(unsigned int p = 0; p < 2; ++p)
			{
				auto &port = towns->midi.cards[k].port[p];
				// The device's own output has to go before the pointer is overwritten, since
				// nothing here could reach it afterwards.
				DestroyMIDIOutput(port.output);
				outputs[k][p].log = &log;
				port.output = &outputs[k][p];
			}
		}
	}
	~MIDIMachine()
	{
		// This body runs before `outputs` is destroyed, and the base class destroys the machine
		// after that. The pointers are cleared here so that the machine's teardown cannot reach
		// outputs that are already gone.
		for(auto &card : towns->midi.cards)
		{
			for(auto &port : card.port)
			{
				port.output = nullptr;
			}
		}
	}
	// Bytes go straight into the assembler of the card's port 0, past the I/O ports and the USART,
	// so the card need not be enabled.
	void Feed(unsigned int card, const std::vector<unsigned char> &bytes)
	{
		for(auto b : bytes)
		{
			towns->midi.cards[card].AssembleMIDIMessage(0, b);
		}
	}
	std::vector<unsigned int> Probe(const std::vector<unsigned int> &ports) { return ProbePorts(*this, ports); }
};

std::vector<unsigned int> AllMIDIPorts(void)
{
	std::vector<unsigned int> ports;
	for(unsigned int base : {0xE50u, 0xE58u, 0xE60u, 0xE68u, 0x4A8u})
	{
		for(unsigned int i = 0; i < 6; ++i)
		{
			ports.push_back(base + i);
		}
	}
	for(unsigned int p : {0xE70u, 0xE71u, 0x4A0u, 0x4A1u, 0xE73u, 0xE74u, 0xE75u, 0xE76u, 0xE77u})
	{
		ports.push_back(p);
	}
	return ports;
}
} // namespace

TEST_F(MIDIMachine, GuestSendsMessagesTakesTheSendInterruptAndCountsTimerInterrupts)
{
	// Enabled before the guest starts, as a missing card would ignore its writes.
	towns->midi.EnableCards(1);
	ASSERT_TRUE(Load("dev_midi", 0x100));
	ASSERT_TRUE(RunUntil([&] { return 0xAA == RAM()[0x508]; }, 10));

	// Real-time bytes leave at once on their own; the messages around them go on whole.
	const std::vector<std::string> expected = {"S 90 3C 40", "S F8", "S FE", "S 90 3C 00", "S C0 05", "S F8", "S F8",
	                                           "X 41 10 42 12 40 00 7F 00 41"};
	EXPECT_EQ(expected, log);
	EXPECT_EQ(0u, Word(0x504)) << "no send interrupt while TxEN is clear";
	EXPECT_EQ(1u, Word(0x506)) << "the send interrupt once TxEN is set";

	// Reload 1000 in mode 3 counts 2 per 2,000 ns tick: OUT toggles after 500 ticks, and rises every
	// 2 ms.  The machine advances the timer about every 10 us (5 or 6 ticks); the ticks of a call past
	// the toggle are dropped, so a half period may run up to 6 ticks longer.
	const int64_t t0 = towns->townsTime;
	const unsigned int c0 = Word(0x502);
	// Times are in nanoseconds, so this runs at least 300 ms, far longer than one timer period.
	ASSERT_TRUE(RunUntil([&] { return towns->townsTime >= t0 + 300000000; }, 30));
	const int64_t elapsed = towns->townsTime - t0;
	const unsigned int counted = Word(0x502) - c0;
	// For 300 ms the slowest period is 2 x 506 x 2,000 = 2,024,000 ns, which gives 148 - 1 = 147
	// interrupts at least; the ideal 2 ms gives 150 + 1 = 151 at most. The one on either side
	// allows for where in a period the measurement starts and ends.
	EXPECT_LE(elapsed / (2 * (500 + 6) * 2000) - 1, (int64_t)counted);
	EXPECT_GE(elapsed / 2000000 + 1, (int64_t)counted);
}

TEST_F(MIDIMachine, WithoutCardsEveryPortReadsFFAndIgnoresWrites)
{
	const auto ports = AllMIDIPorts();
	EXPECT_EQ(std::vector<unsigned int>(ports.size(), 0xFF), Probe(ports));

	std::vector<unsigned char> before, after;
	// Comparing whole state records also catches a write that changes a field no port reads back.
	towns->midi.SaveDeviceState(before, "");
	for(unsigned int p : ports)
	{
		towns->midi.WriteIOByte(p, 0x36);
	}
	towns->midi.SaveDeviceState(after, "");
	EXPECT_EQ(before, after);
	EXPECT_TRUE(log.empty());
}

TEST_F(MIDIMachine, CardFourAloneAnswersItsPortsAndTheTimerButNotE70AndE71)
{
	// EnableCards counts from card 0, so card 4 is reached by enabling five and switching the
	// first four off by hand.
	towns->midi.EnableCards(5);
	for(unsigned int k = 0; k < 4; ++k)
	{
		towns->midi.cards[k].enabled = false;
	}
	const std::vector<unsigned int> ports = {0x4A8, 0x4A9, 0x4AA, 0x4AB, 0x4AC, 0x4AD, 0xE73, 0xE74,
	                                         0xE77, 0xE70, 0xE71, 0x4A0, 0x4A1, 0xE50, 0xE69};
	// Data reads answer the client's 0; status: TxRDY, TxEMPTY, DSR; FIFO register 0; timer reasons and count 0.
	const std::vector<unsigned int> values = {0x00, 0x85, 0xFF, 0x00, 0x00, 0x85, 0x00, 0x00,
	                                          0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
	EXPECT_EQ(values, Probe(ports));

	auto &midi = towns->midi;
	midi.WriteIOByte(0x4A0, 0xFF);
	EXPECT_EQ(0xFFu, midi.sendMask);
	// The value differs from the mask just stored, so a write that got through would show.
	midi.WriteIOByte(0xE70, 0x00);
	EXPECT_EQ(0xFFu, midi.sendMask);
	// Card 4's transmitters raise no send interrupt.
	for(unsigned int port : {0x4A9u, 0x4ADu})
	{
		// The first control byte sets the USART's mode and the second is a command whose bit 0
		// sets TxEN. The order matters: 4Eh taken as a command has bit 0 clear.
		midi.WriteIOByte(port, 0x4E);
		midi.WriteIOByte(port, 0x01);
	}
	EXPECT_TRUE(midi.cards[4].port[0].usart.TxEN);
	EXPECT_FALSE(towns->pic.IsIRQRequested(TownsMIDI::SEND_IRQ));
	EXPECT_EQ(0xFFFFFFFFu, midi.sendStatus);
	// The timer takes its control word through E77h.
	midi.WriteIOByte(0xE77, 0x36);
	// 36h is 00 11 011 0 in binary: channel 0, low then high byte, mode 3.
	EXPECT_EQ(3u, midi.timer.channels[0].mode);
}

TEST_F(MIDIMachine, MessageAssemblyCases)
{
	struct Case
	{
		const char *what;
		std::vector<unsigned char> bytes;
		std::vector<std::string> messages;
	};
	// F0h, the fifteen data bytes 00h to 0Eh, F7h, two stray data bytes and a note on. Twelve
	// bytes are output; 0Ch to 0Eh are dropped.
	std::vector<unsigned char> twelve = {0xF0};
	for(unsigned char i = 0; i < 15; ++i)
	{
		twelve.push_back(i);
	}
	twelve.insert(twelve.end(), {0xF7, 0x3C, 0x40, 0x90, 0x3C, 0x40});
	const Case cases[] = {
	    {"data bytes before any status are dropped", std::vector<unsigned char>(40, 0x3C), {}},
	    {"note on and off with running status",
	     {0x90, 0x3C, 0x40, 0x3C, 0x00, 0x80, 0x3C, 0x00},
	     {"S 90 3C 40", "S 90 3C 00", "S 80 3C 00"}},
	    {"a real-time byte completes at once", {0xFE}, {"S FE"}},
	    {"exclusive of 11 data bytes is output once",
	     {0xF0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 0xF7, 0xC1, 0x02},
	     {"X 01 02 03 04 05 06 07 08 09 0A 0B", "S C1 02"}},
	    {"an exclusive cut at 12 drops its rest up to F7h; data after it belong to no message",
	     twelve,
	     {"X 00 01 02 03 04 05 06 07 08 09 0A 0B", "S 90 3C 40"}},
	    {"data after an exclusive message belong to no message", {0xF0, 0x41, 0x10, 0xF7, 0x3C, 0x40, 0x3C}, {"X 41 10"}},
	};
	for(const auto &c : cases)
	{
		log.clear();
		// Clears the running status left by the case before. The recording outputs must survive
		// the reset, or the log would stay empty.
		towns->midi.ResetDevice();
		Feed(0, c.bytes);
		EXPECT_EQ(c.messages, log) << c.what;
		// The message buffer has 12 bytes, so neither count may pass 12, even after 40 stray data
		// bytes.
		EXPECT_GE(12u, towns->midi.cards[0].port[0].receivedCount) << c.what;
		EXPECT_GE(12u, towns->midi.cards[0].port[0].messageLength) << c.what;
	}

	// The F7h is kept after the exclusive bytes.
	towns->midi.ResetDevice();
	Feed(0, {0xF0, 0x41, 0x10, 0xF7});
	// The length counts 41h, 10h and F7h, although the output message has two bytes. Eleven data
	// bytes and their F7h therefore just fill the buffer.
	EXPECT_EQ(3u, towns->midi.cards[0].port[0].messageLength);
	EXPECT_EQ(0xF7, towns->midi.cards[0].port[0].buffer[2]);
}

TEST_F(MIDIMachine, SendAllNotesOffSendsItsMessagesInOrder)
{
	for(unsigned int k = 0; k < TownsMIDI::NUM_CARDS; ++k)
	{
		for(unsigned int p = 0; p < 2; ++p)
		{
			// Card digit, then port digit: "31" is port 1 of card 3.
			outputs[k][p].tag = std::to_string(k) + std::to_string(p);
		}
	}
	towns->midi.SendAllNotesOff();
	std::vector<std::string> expected;
	for(unsigned int k = 0; k < TownsMIDI::NUM_CARDS; ++k)
	{
		for(unsigned int p = 0; p < 2; ++p)
		{
			for(unsigned int ch = 0; ch < 16; ++ch)
			{
				// Three controller messages go out per channel before the next channel starts.
				// Channel 2 on port 0 of card 1 begins with "10S B2 40 00".
				const std::string tag = std::to_string(k) + std::to_string(p) + "S " + Hex8Text(0xB0 + ch);
				expected.push_back(tag + " 40 00");
				expected.push_back(tag + " 7B 00");
				expected.push_back(tag + " 79 40");
			}
		}
	}
	// 5 cards x 2 ports x 16 channels x 3 messages. No card is enabled in this test, so disabled
	// ones are silenced too.
	ASSERT_EQ(480u, expected.size());
	EXPECT_EQ(expected, log);
}

TEST_F(MIDIMachine, AdvanceTimerCountsWholeTicks)
{
	auto &midi = towns->midi;
	midi.EnableCards(1);
	// 30h selects channel 0 in mode 0 with the low byte first, so the next two writes load 0100h.
	midi.WriteIOByte(0xE77, 0x30);
	midi.WriteIOByte(0xE74, 0x00);
	midi.WriteIOByte(0xE74, 0x01);
	midi.lastTimerTime = 1000000;
	midi.AdvanceTimer(1001999);
	// 1,999 ns is less than one 2,000 ns tick. The stored time must stay, or many short calls
	// would never add up to a tick.
	EXPECT_EQ(0x100u, midi.timer.channels[0].count);
	EXPECT_EQ(1000000, midi.lastTimerTime);
	midi.AdvanceTimer(1007000);
	// 7,000 ns hold three whole ticks: 100h - 3 = FDh. The time moves by 6,000 ns and the other
	// 1,000 ns wait for the next call.
	EXPECT_EQ(0xFDu, midi.timer.channels[0].count);
	EXPECT_EQ(1006000, midi.lastTimerTime);
}

TEST_F(MIDIMachine, StateRecordGoldenBytesRoundTripAndRefusals)
{
	auto &midi = towns->midi;
	midi.EnableCards(2);
	midi.sendMask = 0x03;
	midi.lastTimerTime = 0x0102030405060708;
	midi.timerReasons = 2;
	// Left one byte short on purpose, so the record catches a message half assembled.
	Feed(1, {0x90, 0x3C});
	midi.cards[1].FIFORegister = 0x5A;

	std::vector<unsigned char> a;
	midi.SaveDeviceState(a, "");
	// Timer 71, five cards of 1 + 2 x (47 + 2 + 2 + 3) + 8, then 32 bytes of masks, statuses and times.
	ASSERT_EQ(71u + 5 * 117 + 32, a.size());
	const size_t card1 = 71 + 117;
	EXPECT_EQ(1, a[card1]);
	const std::vector<unsigned char> port1Tail = {0x02, 0x00, 0x03, 0x00, 0x90, 0x3C, 0x00};
	// After the port's first 47 bytes come the received count 2, the message length 3 and three
	// buffer bytes, the last still 0. Words are stored low byte first.
	EXPECT_EQ(port1Tail, std::vector<unsigned char>(a.begin() + card1 + 1 + 47, a.begin() + card1 + 1 + 54));
	const std::vector<unsigned char> tail = {0x03, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
	                                         0xFF, 0xFF, 0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01, 0, 0, 0, 0, 0x02, 0, 0, 0};
	EXPECT_EQ(tail, std::vector<unsigned char>(a.end() - 32, a.end()));
	// The FIFO register follows the card's flag and its two ports of 54 bytes.
	EXPECT_EQ(0x5A, a[card1 + 1 + 2 * 54]);

	auto other = std::make_unique<FMTownsWithMediumFidelityCPU>();
	StateCursor cursor(a);
	ASSERT_TRUE(other->midi.LoadDeviceState(cursor, "", 0));
	std::vector<unsigned char> b;
	other->midi.SaveDeviceState(b, "");
	// Equal records show that the fields came back without comparing them one by one.
	EXPECT_EQ(a, b);
	EXPECT_TRUE(other->midi.cards[1].enabled);
	EXPECT_FALSE(other->midi.cards[2].enabled);

	// A short record, and counts past the 12-byte message buffer, are refused without a change.
	std::vector<unsigned char> tooLong = a;
	// One more than the buffer holds, in the low byte of the received count; the next record
	// spoils the length beside it.
	tooLong[card1 + 1 + 47] = 13;
	std::vector<unsigned char> tooLongLength = a;
	tooLongLength[card1 + 1 + 49] = 200;
	for(const auto &bad : {std::vector<unsigned char>(a.begin(), a.end() - 1), tooLong, tooLongLength})
	{
		// A new machine for each record, so an earlier attempt cannot hide a change. The truncated
		// record fails only at its end, so fields must not be stored as they are read.
		auto fresh = std::make_unique<FMTownsWithMediumFidelityCPU>();
		std::vector<unsigned char> before, after;
		fresh->midi.SaveDeviceState(before, "");
		StateCursor c(bad);
		EXPECT_FALSE(fresh->midi.LoadDeviceState(c, "", 0));
		fresh->midi.SaveDeviceState(after, "");
		EXPECT_EQ(before, after);
	}
}
