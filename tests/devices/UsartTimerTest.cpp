// The USART and interval timer chip models on their own.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "devices/i8251.h"
#include "devices/i8253.h"

namespace
{
// A far end that logs every call and offers bytes from a queue.
struct LogClient : public i8251::Client
{
	// Notifications become text in calls, so their order and arguments can be compared as one
	// list; data bytes go to sent and leave that list alone.
	std::vector<std::string> calls;
	std::vector<unsigned char> sent, toVM;
	bool canReceive = true;

	bool CanReceiveFromVM(void) override { return canReceive; }
	void ReceiveFromVM(unsigned char d) override { sent.push_back(d); }
	void StopBitsChanged(unsigned char s) override { calls.push_back("stop " + std::to_string(s)); }
	void ParityChanged(bool e, bool even) override
	{
		calls.push_back("parity " + std::to_string(e) + std::to_string(even));
	}
	void DataBitsChanged(unsigned char n) override { calls.push_back("bits " + std::to_string(n)); }
	void SpareNotification(void) override { calls.push_back("spare"); }
	void ControlLinesChanged(bool rts, bool dtr, bool sbrk) override
	{
		calls.push_back("lines " + std::to_string(rts) + std::to_string(dtr) + std::to_string(sbrk));
	}
	bool HasDataForVM(void) override { return !toVM.empty(); }
	// front() on an empty vector is undefined, so HasDataForVM has to be true before this is
	// called.
	unsigned char PopDataForVM(void) override
	{
		const unsigned char d = toVM.front();
		toVM.erase(toVM.begin());
		return d;
	}
	bool DataSetReady(void) override { return true; }
};
} // namespace

TEST(Usart, ModeAndCommandBytesReachTheClientInOrder)
{
	struct Case
	{
		std::vector<unsigned char> writes;
		std::vector<std::string> calls;
		unsigned int characterLength, stopBitCode;
	};
	// The mode byte reads from the top as stop code, parity, length and factor, two bits each: 4Eh
	// is 01 00 11 10, so stop code 1, no parity, 8 bits, x16. In 48h the low pair is 0,
	// synchronous, and no stop call comes. 01h after the reset gives stop code 0 and 5 bits; taken
	// as a command it would have produced a lines call instead.
	const Case cases[] = {
	    // Asynchronous x16, 8 bits, even parity enabled, two stop bits.
	    {{0xFE}, {"stop 3", "parity 11", "bits 8"}, 8, 3},
	    // Synchronous, 7 bits, no parity, bit 6 set: still a mode byte, not a reset.
	    {{0x48}, {"parity 00", "bits 7"}, 7, 1},
	    // Command: TxEN, DTR, RxE, SBRK, RTS; bit 7 ignored.
	    {{0x4E, 0xAF}, {"stop 1", "parity 00", "bits 8", "lines 111"}, 8, 1},
	    // Internal reset after a mode byte: nothing reaches the client, the next byte is a mode byte.
	    {{0x4E, 0x40, 0x01}, {"stop 1", "parity 00", "bits 8", "stop 0", "parity 00", "bits 5"}, 5, 0},
	};
	for(const auto &c : cases)
	{
		LogClient client;
		i8251 usart;
		usart.client = &client;
		for(auto b : c.writes)
		{
			usart.WriteControl(b);
		}
		EXPECT_EQ(c.calls, client.calls);
		EXPECT_EQ(c.characterLength, usart.characterLength);
		EXPECT_EQ(c.stopBitCode, usart.stopBitCode);
	}
}

TEST(Usart, StatusBitsWithAndWithoutAClient)
{
	i8251 bare;
	EXPECT_EQ(0x00, bare.ReadStatus());
	bare.WriteControl(0x4E);
	EXPECT_EQ(0x05, bare.ReadStatus()); // a mode byte readies the transmitter
	EXPECT_EQ(0xFF, bare.ReadData(100));
	bare.WriteData(0x41, 100);
	EXPECT_EQ(0x00, bare.ReadStatus());

	LogClient client;
	i8251 usart;
	usart.client = &client;
	usart.WriteControl(0x4E);
	EXPECT_EQ(0x85, usart.ReadStatus()); // TxRDY, TxEMPTY, DSR
	client.canReceive = false;
	// Of the bits in 85h only TxRDY follows canReceive; DSR (80h) and TxEMPTY (04h) stay.
	EXPECT_EQ(0x84, usart.ReadStatus());

	// Errors and sync detect come only from a state; error reset keeps sync detect.
	usart.parityError = usart.overrunError = usart.framingError = usart.syncBreakDetect = true;
	// 84h plus 08h parity, 10h overrun, 20h framing and 40h sync detect makes FCh. Command 10h
	// takes the three errors away and leaves C4h; TxRDY stays down as the client still refuses
	// data.
	EXPECT_EQ(0xFC, usart.ReadStatus());
	usart.WriteControl(0x10);
	EXPECT_EQ(0xC4, usart.ReadStatus());
}

TEST(Usart, TransmitterAndReceiverTiming)
{
	struct Case
	{
		unsigned char command;
		// Time since the write and the read, in the unit where 4Eh gives a character 10,000. The
		// limits are strict: TxEMPTY needs more than 5,000, TxRDY and RxRDY more than 10,000, so
		// 10,000 still says no and 10,001 yes. The ready flags also need their enable bit, 01h for
		// the transmitter and 04h for the receiver.
		int64_t after;
		bool txEmpty, txReady, rxReady;
	};
	// A byte written at time 1,000,000; the client has a byte for the VM; the last read at 1,000,000.
	const Case cases[] = {
	    {0x00, 5000, false, false, false},  {0x00, 5001, true, false, false}, {0x00, 50000, true, false, false},
	    {0x01, 10000, true, false, false},  {0x01, 10001, true, true, false}, {0x04, 10000, true, false, false},
	    {0x04, 10001, true, false, true},   {0x05, 10001, true, true, true},
	};
	for(const auto &c : cases)
	{
		LogClient client;
		i8251 usart;
		usart.client = &client;
		usart.WriteControl(0x4E);
		usart.WriteControl(c.command);
		// Two bytes: the read below takes 55h and starts the receive interval, and 66h remains so
		// that RxRDY has something to announce.
		client.toVM = {0x55, 0x66};
		usart.WriteData(0x41, 1000000);
		EXPECT_EQ(0x55, usart.ReadData(1000000));
		usart.UpdateTiming(1000000 + c.after);
		const unsigned char s = usart.ReadStatus();
		EXPECT_EQ(c.txEmpty, 0 != (s & 4)) << (int)c.command << " " << c.after;
		EXPECT_EQ(c.txReady, 0 != (s & 1)) << (int)c.command << " " << c.after;
		EXPECT_EQ(c.rxReady, 0 != (s & 2)) << (int)c.command << " " << c.after;
		EXPECT_EQ(c.rxReady, usart.IsRxReady());
		// The byte reaches the client exactly once, even in the cases whose command leaves TxEN
		// clear.
		EXPECT_EQ((std::vector<unsigned char>{0x41}), client.sent);
	}
}

TEST(Usart, StateRoundTripAndTruncatedRecord)
{
	i8251 usart;
	// 7Bh is 01 11 10 11: stop code 1, even parity on, 7 bits, factor code 3. 2Fh sets TxEN, DTR,
	// RxE, SBRK and RTS. The transmit time has eight different bytes, so the record below shows
	// its low-byte-first order, and with no UpdateTiming after the write both TxRDY and TxEMPTY
	// are stored as 0.
	usart.WriteControl(0x7B);
	usart.WriteControl(0x2F);
	usart.WriteData(0x12, 0x0102030405060708);
	usart.syncBreakDetect = true;
	std::vector<unsigned char> a;
	usart.SaveState(a);
	const std::vector<unsigned char> golden = {
	    0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01, // last transmit time
	    0, 0, 0, 0, 0, 0, 0, 0,                         // last receive time
	    0x00,                                           // mode byte expected
	    0x10, 0x27, 0x00, 0x00,                         // character time 10,000
	    0x4B, 0x00, 0x00, 0x00,                         // rate word 75
	    0x01, 0x00, 0x03, 0x00,                         // stop bits, factor
	    0x00, 0x00, 0x07, 0x00,                         // sync flags, length 7
	    0x01, 0x01, 0x01, 0x01, 0x00, 0x00, 0x01,       // even, parity, RxE, TxEN, rx check, TxRDY, syndet
	    0x00, 0x00, 0x00, 0x00, 0x01, 0x01, 0x01,       // errors, TxEMPTY, RTS, DTR, SBRK
	};
	EXPECT_EQ(golden, a);

	i8251 loaded;
	StateCursor cursor(a);
	ASSERT_TRUE(loaded.LoadState(cursor));
	std::vector<unsigned char> b;
	loaded.SaveState(b);
	EXPECT_EQ(a, b);

	// This chip has had no mode or command byte, so its state differs from the record, and a load
	// that stored values before finding the last byte missing would change it.
	i8251 untouched;
	std::vector<unsigned char> before, after;
	untouched.SaveState(before);
	const std::vector<unsigned char> cut(a.begin(), a.end() - 1);
	StateCursor shortCursor(cut);
	EXPECT_FALSE(untouched.LoadState(shortCursor));
	untouched.SaveState(after);
	EXPECT_EQ(before, after);
}

namespace
{
struct TimerStep
{
	char op;           // 'c' control word, 'w' counter write, 'r' counter read, 't' ticks
	unsigned int arg;  // the byte, or the tick count
	int expect;        // a read's answer, or -1
};
struct TimerCase
{
	const char *what;
	std::vector<TimerStep> steps;
	unsigned int count;
	bool OUT, counting;
};
} // namespace

TEST(IntervalTimer, ChannelZeroCases)
{
	// In the control word bits 7-6 pick the channel, 5-4 the byte access (1 low, 2 high, 3 low
	// then high, 0 latch) and 3-1 the mode: 30h is channel 0, low/high, mode 0, and 36h the same
	// with mode 3. In the latch case 1234h is held while 10h ticks pass; the second latch does not
	// replace it, so the reads give 34h 12h, and then 24h 12h from the live 1224h.
	const TimerCase cases[] = {
	    {"mode 0 low/high: the low byte stops counting, the high byte starts it",
	     {{'c', 0x30, -1}, {'w', 0x10, -1}, {'t', 5, -1}},
	     0x0010, false, false},
	    {"mode 0 counts down", {{'c', 0x30, -1}, {'w', 0x10, -1}, {'w', 0x00, -1}, {'t', 5, -1}}, 0x000B, false, true},
	    {"mode 0 terminal count raises OUT once and stops",
	     {{'c', 0x30, -1}, {'w', 0x10, -1}, {'w', 0x00, -1}, {'t', 16, -1}, {'t', 16, -1}},
	     0x0010, true, false},
	    {"mode 0 restarts with OUT low on a new write",
	     {{'c', 0x10, -1}, {'w', 0x08, -1}, {'t', 8, -1}, {'w', 0x20, -1}},
	     0x0020, false, true},
	    {"mode 3 odd low byte counts from the even value below", {{'c', 0x36, -1}, {'w', 0x07, -1}, {'w', 0x00, -1}}, 0x0006, true, true},
	    {"mode 3 high-byte-only load keeps an odd value",
	     {{'c', 0x10, -1}, {'w', 0x07, -1}, {'c', 0x26, -1}, {'w', 0x01, -1}},
	     0x0107, true, true},
	    {"mode 3 toggles at the reload point and drops extra ticks",
	     {{'c', 0x36, -1}, {'w', 0x0A, -1}, {'w', 0x00, -1}, {'t', 2, -1}, {'t', 100, -1}},
	     0x000A, false, true},
	    {"mode 3 reload 0 restarts from FFFFh", {{'c', 0x36, -1}, {'w', 0x00, -1}, {'w', 0x00, -1}, {'t', 1, -1}}, 0xFFFF, false, true},
	    {"latch then two reads, then the live count",
	     {{'c', 0x30, -1}, {'w', 0x34, -1}, {'w', 0x12, -1}, {'c', 0x00, -1}, {'t', 0x10, -1}, {'c', 0x00, -1},
	      {'r', 0, 0x34}, {'r', 0, 0x12}, {'r', 0, 0x24}, {'r', 0, 0x12}},
	     0x1224, false, true},
	    {"latch in low-byte mode answers the latched low byte until a high read",
	     {{'c', 0x10, -1}, {'w', 0x40, -1}, {'c', 0x00, -1}, {'t', 0x10, -1}, {'r', 0, 0x40}, {'r', 0, 0x40}},
	     0x0030, false, true},
	    {"control word for channel 3 changes nothing", {{'c', 0x36, -1}, {'w', 0x08, -1}, {'c', 0xF0, -1}}, 0x0008, true, true},
	};
	for(const auto &c : cases)
	{
		i8253 timer;
		timer.Reset();
		for(const auto &s : c.steps)
		{
			switch(s.op)
			{
			case 'c':
				timer.WriteControlWord((unsigned char)s.arg);
				break;
			case 'w':
				timer.SetChannelCounter(0, (unsigned char)s.arg);
				break;
			case 'r':
				EXPECT_EQ(s.expect, timer.ReadChannelCounter(0)) << c.what;
				break;
			default:
				timer.TickIn(s.arg);
				break;
			}
		}
		EXPECT_EQ(c.count, timer.channels[0].count) << c.what;
		EXPECT_EQ(c.OUT, timer.channels[0].OUT) << c.what;
		EXPECT_EQ(c.counting, timer.channels[0].counting) << c.what;
	}
}

TEST(IntervalTimer, ModesOneTwoFourFivePrintTheirLineAndNeverCount)
{
	for(unsigned int mode : {1u, 2u, 4u, 5u})
	{
		i8253 timer;
		timer.Reset();
		testing::internal::CaptureStdout();
		// 70h selects channel 1 with low/high access, and the mode goes into bits 3-1: mode 1
		// gives 72h, mode 5 gives 7Ah.
		timer.WriteControlWord((unsigned char)(0x70 | (mode << 1)));
		timer.SetChannelCounter(1, 0x20);
		timer.SetChannelCounter(1, 0x00);
		timer.TickIn(3);
		const std::string out = testing::internal::GetCapturedStdout();
		EXPECT_EQ(mode, timer.channels[1].mode);
		EXPECT_EQ(0x0020, timer.channels[1].count);
		const std::string msg = "At this time i8253 supports only modes 0 and 3\n";
		// One line for each of the two counter writes and one for the TickIn call, not one per
		// tick.
		EXPECT_EQ("SetChannelCounter" + msg + "SetChannelCounter" + msg + "TickIn" + msg, out) << mode;
	}
}

TEST(IntervalTimer, StateRoundTripAndTruncatedRecord)
{
	i8253 timer;
	timer.Reset();
	timer.WriteControlWord(0x36);
	// In mode 3 the odd 35h is taken as 34h, so 1235h is stored as 1234h. The control word 00h
	// then latches that count, so the record is taken with a latch pending.
	timer.SetChannelCounter(0, 0x35);
	timer.SetChannelCounter(0, 0x12);
	timer.WriteControlWord(0x00);
	std::vector<unsigned char> a;
	timer.SaveState(a);
	ASSERT_EQ(8u + 3 * 21, a.size());
	const std::vector<unsigned char> channel0 = {0x03, 0x00, 0x36, 0x00, 0x34, 0x12, 0x34, 0x12, 0x34, 0x12, 0x01,
	                                             0x00, 0x01, 0x01, 0x01, 0x00, 0x03, 0x00, 0x00, 0x00, 0x01};
	// The record is 8 bytes and then 21 per channel, 71 in all, so channel 0 lies at offsets 8 to
	// 28.
	EXPECT_EQ(channel0, std::vector<unsigned char>(a.begin() + 8, a.begin() + 29));

	i8253 loaded;
	StateCursor cursor(a);
	ASSERT_TRUE(loaded.LoadState(cursor));
	std::vector<unsigned char> b;
	loaded.SaveState(b);
	EXPECT_EQ(a, b);

	const std::vector<unsigned char> cut(a.begin(), a.end() - 1);
	StateCursor shortCursor(cut);
	EXPECT_FALSE(loaded.LoadState(shortCursor));
	std::vector<unsigned char> c;
	loaded.SaveState(c);
	EXPECT_EQ(a, c);
}
