// The RS-232C ports: a guest program on the built-in port with the echoing far end, the absent
// extension ports, XMODEM steps of the default client, and the device's state record.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "devices/InputMachine.h"
#include "devices/PortProbe.h"
#include "foundation/util/FileUtil.h"

namespace
{
using Bytes = std::vector<unsigned char>;
using Client = TownsSerialPort::DefaultClient;

// Pops until the client has nothing left, so each call returns just the bytes queued since the
// previous one. The tests below rely on that to tie an answer to the step that caused it.
Bytes Drain(Client &c)
{
	Bytes out;
	while(c.HasDataForVM())
	{
		out.push_back(c.PopDataForVM());
	}
	return out;
}

// Builds a block by hand: start byte, number, its complement, then size data bytes, filled up with
// 05h where data runs short. The check covers the data alone, from offset 3: a CRC goes out high
// byte first, the plain sum is kept to 8 bits. Number 1 gives the complement FEh, and 128 bytes of
// 11h add up to 880h, so the sum byte is 80h.
Bytes Block(unsigned char start, unsigned char number, const Bytes &data, size_t size, bool crc)
{
	Bytes b = {start, number, (unsigned char)(255 - number)};
	for(size_t i = 0; i < size; ++i)
	{
		b.push_back(i < data.size() ? data[i] : 0x05);
	}
	if(crc)
	{
		const uint16_t v = Client::XmodemCRC16(b.data() + 3, size);
		b.push_back((unsigned char)(v >> 8));
		b.push_back((unsigned char)v);
	}
	else
	{
		unsigned char sum = 0;
		for(size_t i = 3; i < b.size(); ++i)
		{
			sum = (unsigned char)(sum + b[i]);
		}
		b.push_back(sum);
	}
	return b;
}

struct SerialMachine : public InputMachine
{
};
} // namespace

TEST_F(SerialMachine, GuestTransmitsReadsTheEchoAndTakesIRQ2PerTheMask)
{
	ASSERT_TRUE(Load("dev_rs232c", 0x100));
	// The far end prints what the guest sends, so the run is captured. The capture ends before the
	// assertion, because a failed ASSERT_TRUE returns at once and would leave stdout redirected.
	testing::internal::CaptureStdout();
	const bool finished = RunUntil([&] { return 0xAA == RAM()[0x50F]; }, 5);
	const std::string out = testing::internal::GetCapturedStdout();
	ASSERT_TRUE(finished);

	EXPECT_EQ(0xF8, RAM()[0x502]) << "reason with mask 0";
	EXPECT_EQ(0x85, RAM()[0x503]) << "TxRDY, TxEMPTY, DSR after mode and command";
	EXPECT_EQ(0x0D, RAM()[0x504]) << "41h was skipped: it was not read before 0Dh arrived";
	EXPECT_EQ(0x0A, RAM()[0x505]);
	EXPECT_EQ(0x85, RAM()[0x506]) << "RxRDY clear once everything is read";
	EXPECT_EQ(0x00, RAM()[0x507]) << "an empty queue answers 0";
	// The counts at 508h, 50Ah and 50Ch are running totals: 1 after TxRDY, 2 after RxRDY, and
	// still 2 when RxRDY is enabled with nothing to read.
	EXPECT_EQ(1, RAM()[0x508]) << "one IRQ 2 on TxRDY";
	EXPECT_EQ(0xF9, RAM()[0x509]) << "reason with the request set";
	EXPECT_EQ(2, RAM()[0x50A]) << "one IRQ 2 on RxRDY";
	EXPECT_EQ(0x42, RAM()[0x50B]);
	EXPECT_EQ(2, RAM()[0x50C]) << "no IRQ 2 on RxRDY with nothing queued";
	EXPECT_FALSE(towns->pic.IsIRQRequested(TownsSerialPort::BUILTIN_IRQ));
	EXPECT_NE(std::string::npos, out.find("Tx from VM:41[A]\n"));
	EXPECT_NE(std::string::npos, out.find("Tx from VM:0D\n"));
}

TEST_F(SerialMachine, ExtensionPortsAndTheirSharedRegistersReadFF)
{
	std::vector<unsigned int> ports;
	for(unsigned int base : {0xC80u, 0xC90u, 0xCC0u, 0xCD0u})
	{
		for(unsigned int i = 0; i <= 8; i += 2)
		{
			ports.push_back(base + i);
		}
	}
	for(unsigned int p : {0xCA0u, 0xCA2u, 0xCA6u, 0xCE0u, 0xCE2u, 0xCE6u, 0xCB0u, 0xA04u, 0xA08u})
	{
		ports.push_back(p);
	}
	EXPECT_EQ(std::vector<unsigned int>(ports.size(), 0xFF), ProbePorts(*this, ports));
}

TEST_F(SerialMachine, AGuestThatOnlyTransmitsKeepsTheEchoQueueSmall)
{
	auto &serial = towns->serialport;
	testing::internal::CaptureStdout();
	for(unsigned int i = 0; i < 5000; ++i)
	{
		// The loop neither reads nor moves the clock. Its last write, i = 4999, is 0Dh, whose echo
		// is 0Dh 0Ah, and those two bytes are all that may remain.
		serial.WriteIOByte(0xA00, (i % 2) ? 0x0D : 0x41);
	}
	testing::internal::GetCapturedStdout();
	EXPECT_GE(2u, serial.defaultClients[0].guestQueue.size());
	EXPECT_EQ(0x0D, serial.ReadIOByte(0xA00));
	EXPECT_EQ(0x0A, serial.ReadIOByte(0xA00));
	EXPECT_EQ(0x00, serial.ReadIOByte(0xA00));
}

TEST(XmodemClient, CRCOfTheCheckString)
{
	const std::string s = "123456789";
	EXPECT_EQ(0x31C3, Client::XmodemCRC16((const unsigned char *)s.data(), s.size()));
}

TEST(XmodemClient, SendOfA130ByteFileWithAnEOTRetry)
{
	Bytes file(130);
	for(size_t i = 0; i < file.size(); ++i)
	{
		// 7 is odd, so the 130 values all differ modulo 256 and a block taken from the wrong
		// offset cannot match.
		file[i] = (unsigned char)(i * 7);
	}
	Client c;
	c.StartXmodemSend(file, 128);
	c.ReceiveFromVM(0x15);
	EXPECT_EQ(Block(0x01, 1, Bytes(file.begin(), file.begin() + 128), 128, false), Drain(c));
	c.ReceiveFromVM(0x15); // the receiver wants block 1 again
	EXPECT_EQ(Block(0x01, 1, Bytes(file.begin(), file.begin() + 128), 128, false), Drain(c));
	// An ACK (06h) moves the sender on. Block 2 carries the last 2 file bytes and 126 fill bytes;
	// the next ACK finds no data left and brings the EOT (04h).
	c.ReceiveFromVM(0x06);
	EXPECT_EQ(Block(0x01, 2, Bytes(file.begin() + 128, file.end()), 128, false), Drain(c));
	c.ReceiveFromVM(0x06);
	EXPECT_EQ(Bytes{0x04}, Drain(c));
	c.ReceiveFromVM(0x15); // the EOT was missed: it goes again, not a data block
	EXPECT_EQ(Bytes{0x04}, Drain(c));
	c.ReceiveFromVM(0x06);
	EXPECT_EQ(Bytes{}, Drain(c));
	EXPECT_EQ((uint32_t)Client::MODE_ECHO, c.mode);
}

TEST(XmodemClient, ReceiveRefusesABadBlockAndStoresARepeatedBlockOnce)
{
	const auto dir = std::filesystem::path(QUORLAN_BINARY_DIR) / "test-output" / "xmodem-client";
	std::filesystem::create_directories(dir);
	const std::string fName = (dir / "received.bin").string();
	// A file left by an earlier run could satisfy the comparison below even if nothing were saved
	// now.
	std::filesystem::remove(fName);

	const Bytes one(128, 0x11), two(128, 0x22);
	Client c;
	c.StartXmodemReceive(fName, false);
	EXPECT_EQ(Bytes{0x15}, Drain(c));
	auto feed = [&c](const Bytes &b) {
		for(auto x : b)
		{
			c.ReceiveFromVM(x);
		}
	};
	Bytes bad = Block(0x01, 1, one, 128, false);
	// Only the sum byte is damaged, 80h becoming 81h, so the refusal can come from nothing but the
	// check.
	bad.back() ^= 1;
	feed(bad);
	EXPECT_EQ(Bytes{0x15}, Drain(c));
	EXPECT_TRUE(c.fileData.empty());
	feed(Block(0x01, 1, one, 128, false));
	feed(Block(0x01, 1, one, 128, false)); // sent again after a lost ACK
	feed(Block(0x01, 2, two, 128, false));
	// All three blocks are acknowledged, the repeat too, since a sender that gets no ACK would
	// keep sending block 1. The file must still hold just 256 bytes.
	EXPECT_EQ((Bytes{0x06, 0x06, 0x06}), Drain(c));
	testing::internal::CaptureStdout();
	c.ReceiveFromVM(0x04);
	EXPECT_EQ("Saved:" + fName + "\n", testing::internal::GetCapturedStdout());
	EXPECT_EQ(Bytes{0x06}, Drain(c));
	Bytes expected = one;
	expected.insert(expected.end(), two.begin(), two.end());
	EXPECT_EQ(expected, ReadBinaryFile(fName));
	EXPECT_EQ((uint32_t)Client::MODE_ECHO, c.mode);

	// A file that does not open: the transfer ends and the data stays.
	c.StartXmodemReceive((dir / "no-such-dir" / "x.bin").string(), true);
	Drain(c);
	feed(Block(0x02, 1, Bytes(1024, 0x33), 1024, true));
	testing::internal::CaptureStdout();
	c.ReceiveFromVM(0x04);
	EXPECT_EQ(0u, testing::internal::GetCapturedStdout().find("!File Write Error!:"));
	EXPECT_EQ(Bytes(1024, 0x33), c.fileData);
	EXPECT_EQ((uint32_t)Client::MODE_ECHO, c.mode);
}

TEST_F(SerialMachine, StateRecordGoldenBytesRoundTripAndRefusal)
{
	auto &serial = towns->serialport;
	// 4Eh is the mode byte and 05h the command setting TxEN and RxE. With TxRDY already up, the
	// mask written last also raises the request, which the end of the record shows.
	serial.WriteIOByte(0xA02, 0x4E);
	serial.WriteIOByte(0xA02, 0x05);
	serial.WriteIOByte(0xA08, 0x01);
	std::vector<unsigned char> a;
	serial.SaveDeviceState(a, "");
	const std::vector<unsigned char> golden = {
	    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, // transmit and receive times
	    0x00, 0x10, 0x27, 0, 0, 0x4B, 0, 0, 0,          // mode byte done, character time, rate word
	    0x01, 0x00, 0x02, 0x00, 0x00, 0x00, 0x08, 0x00, // stop bits, factor, sync flags, length
	    0x00, 0x00, 0x01, 0x01, 0x00, 0x01, 0x00,       // even, parity, RxE, TxEN, rx check, TxRDY, syndet
	    0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00,       // errors, TxEMPTY, RTS, DTR, SBRK
	    0x01, 0x00, 0x01,                               // interrupt mask, request
	};
	EXPECT_EQ(golden, a);

	auto other = std::make_unique<FMTownsWithMediumFidelityCPU>();
	StateCursor cursor(a);
	ASSERT_TRUE(other->serialport.LoadDeviceState(cursor, "", 0));
	std::vector<unsigned char> b;
	other->serialport.SaveDeviceState(b, "");
	EXPECT_EQ(a, b);

	// One missing byte at the very end lets a loader read the other fields first, so this catches
	// one that stores values as it goes.
	const std::vector<unsigned char> cut(a.begin(), a.end() - 1);
	StateCursor shortCursor(cut);
	std::vector<unsigned char> before, after;
	// The mask now differs from the one in the record, so a partial load would show up as a change
	// in after.
	serial.WriteIOByte(0xA08, 0x00);
	serial.SaveDeviceState(before, "");
	EXPECT_FALSE(serial.LoadDeviceState(shortCursor, "", 0));
	serial.SaveDeviceState(after, "");
	EXPECT_EQ(before, after);
}
