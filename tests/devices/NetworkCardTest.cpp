// The network card through guest programs that drive its ports, and its state record.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "devices/InputMachine.h"
#include "devices/NetworkFixtures.h"
#include "foundation/device/DeviceState.h"

namespace
{
// Addresses shared with the guest program. The test fills SELECT to MASKS and TXDATA; the guest
// answers in LINE to DONE and RXDATA. MASKS is two bytes, primary then secondary.
constexpr uint32_t SELECT = 0x510, WORDS = 0x511, BASE = 0x512, MASKS = 0x514, LINE = 0x502, IRQS = 0x503,
                   RXST1 = 0x504, RXST2 = 0x505, COUNT = 0x506, TXST = 0x508, DONE = 0x50F, TXDATA = 0x2000,
                   RXDATA = 0x3000;

// An ARP request from the guest (00:C0:D0:35:05:82, 10.0.2.15) and the router's reply, by hand.
std::string ArpRequest(const std::string &asked)
{
	// The 14-byte Ethernet header and 28 ARP bytes make 42 bytes once `asked` adds its eight hex
	// digits, the IPv4 address being looked up.
	return "ffffffffffff00c0d03505820806000108000604000100c0d03505820a00020f000000000000" + asked;
}
std::string ArpReply(const std::string &asked)
{
	// The router answers with the same hardware address whichever of its addresses was asked for.
	return "00c0d0350582" "434553534e41" "0806" "0001" "0800" "06" "04" "0002" "434553534e41" + asked + "00c0d0350582" "0a00020f";
}
const std::string ROUTER = "0a000202", ALIAS = "0a0002ac";

struct CardGuest : public InputMachine
{
	// Use a new machine for each call: RunUntil tests its condition before the first frame, so an
	// AAh left in DONE by an earlier run would end the wait at once.
	bool Run(const std::vector<unsigned char> &tx, unsigned int select, unsigned int base, bool words,
	         unsigned int primaryMask, unsigned int secondaryMask)
	{
		RAM()[SELECT] = (unsigned char)select;
		RAM()[WORDS] = words ? 1 : 0;
		PutWord(BASE, base);
		RAM()[MASKS] = (unsigned char)primaryMask;
		RAM()[MASKS + 1] = (unsigned char)secondaryMask;
		// The guest takes the byte count from this word. The bytes follow at 2002h and must end
		// before RXDATA at 3000h, which leaves room for 4,094.
		PutWord(TXDATA, (unsigned int)tx.size());
		std::copy(tx.begin(), tx.end(), RAM().begin() + TXDATA + 2);
		return Load("net_card", 0x100) && RunUntil([&] { return 0xAA == RAM()[DONE]; }, 5);
	}
	std::vector<unsigned char> Received(void)
	{
		return std::vector<unsigned char>(RAM().begin() + RXDATA, RAM().begin() + RXDATA + Word(COUNT));
	}
};

// Length-prefixed packets as the guest writes them; `lengthField` overrides the length word.
std::vector<unsigned char> Packet(const std::string &hex, int lengthField = -1)
{
	auto frame = net_test::FromHex(hex);
	// A negative argument means the frame's true size, so a test can pass any other length, 0
	// included.
	const unsigned int len = lengthField < 0 ? (unsigned int)frame.size() : (unsigned int)lengthField;
	// Low byte first: a 42-byte frame gets 2Ah 00h in front.
	frame.insert(frame.begin(), {(unsigned char)len, (unsigned char)(len >> 8)});
	return frame;
}
std::vector<unsigned char> Expected(const std::vector<std::string> &frames)
{
	std::vector<unsigned char> rx;
	for(auto &hex : frames)
	{
		const auto f = net_test::FromHex(hex);
		// The card puts four bytes before a received frame: 20h, 00h and the length, low byte
		// first. A 42-byte reply starts 20 00 2A 00.
		rx.insert(rx.end(), {0x20, 0x00, (unsigned char)f.size(), (unsigned char)(f.size() >> 8)});
		rx.insert(rx.end(), f.begin(), f.end());
	}
	return rx;
}
} // namespace

TEST_F(CardGuest, TransmitInterruptsOnTheChosenLineAndTheRepliesReadBack)
{
	// Both requests go into one transmit buffer, which is why a single interrupt is expected for
	// two packets.
	auto two = Packet(ArpRequest(ROUTER));
	const auto second = Packet(ArpRequest(ALIAS));
	two.insert(two.end(), second.begin(), second.end());
	struct Case
	{
		unsigned int select, base;
		bool words;
		unsigned int primaryMask, secondaryMask, line;
	};
	const Case cases[] = {
	    {0x10, 0x7000, false, 0xEF, 0xFF, 4},
	    {0x20, 0x7100, true, 0xDF, 0xFF, 5},
	    {0x40, 0x7000, true, 0x7F, 0xFB, 10},
	    {0x80, 0x7100, false, 0x7F, 0xBF, 14},
	};
	for(auto &c : cases)
	{
		// A new machine clears the DONE byte and the line chosen by the case before.
		towns = std::make_unique<FMTownsWithMediumFidelityCPU>();
		towns->ResetDevice();
		ASSERT_TRUE(Run(two, c.select, c.base, c.words, c.primaryMask, c.secondaryMask)) << c.line;
		EXPECT_EQ(c.line, RAM()[LINE]);
		EXPECT_EQ(1u, RAM()[IRQS]) << c.line;
		EXPECT_EQ(0x80u, RAM()[TXST] & 0x80);
		EXPECT_EQ(0x80u, RAM()[RXST1]);
		EXPECT_EQ(0x00u, RAM()[RXST2]);
		EXPECT_EQ(Expected({ArpReply(ROUTER), ArpReply(ALIAS)}), Received()) << c.line;
		// The guest saw this bit set, so it must have been cleared again by the time the program
		// ends.
		EXPECT_EQ(0u, towns->rex3586.txStatus & 0x80);
	}
}

TEST_F(CardGuest, ShortBuffersAndOverlongLengthFields)
{
	struct Case
	{
		const char *what;
		std::vector<unsigned char> tx;
		std::vector<std::string> replies;
	};
	// The length word claims 256 bytes but 42 follow. The request is still answered, from the
	// bytes that are there.
	auto overlong = Packet(ArpRequest(ROUTER), 0x100);
	const Case cases[] = {
	    {"empty", {}, {}},
	    {"one byte", {0x2A}, {}},
	    {"length beyond the bytes", overlong, {ArpReply(ROUTER)}},
	    {"unanswered request", Packet(ArpRequest("0a00020f")), {}},
	};
	for(auto &c : cases)
	{
		towns = std::make_unique<FMTownsWithMediumFidelityCPU>();
		towns->ResetDevice();
		ASSERT_TRUE(Run(c.tx, 0x10, 0x7000, false, 0xEF, 0xFF)) << c.what;
		// A transmit completes and interrupts even when no packet came out of the buffer.
		EXPECT_EQ(1u, RAM()[IRQS]) << c.what;
		EXPECT_EQ(0x80u, RAM()[TXST] & 0x80) << c.what;
		EXPECT_EQ(Expected(c.replies), Received()) << c.what;
		// Bytes left behind would be taken as the start of the next packet.
		EXPECT_TRUE(towns->rex3586.txBuffer.empty());
	}
}

TEST_F(InputMachine, RomPortSequenceAndRegisterFileAfterReset)
{
	ASSERT_TRUE(Load("net_rom", 0x100));
	ASSERT_TRUE(RunUntil([&] { return 0xAA == RAM()[0x50F]; }, 5));
	// The bit of sequence position i, from the card's data sheet values; line 4 adds 10h.
	const uint64_t mac = 0x00C0D0350582;
	// Positions 0 to 3 and 252 to 255 are 0; 20 to 67 carry the address and 228 to 251 a 24-bit
	// value, both lowest bit first. The tests run in order, each relying on the ranges taken
	// before it.
	auto bit = [&](unsigned int i) -> unsigned int {
		if(i < 4 || i >= 252)
		{
			return 0;
		}
		if(i < 20 || (i >= 76 && i < 228))
		{
			return 1;
		}
		if(i < 68)
		{
			// Position 20 is bit 0 of 82h, which is 0, and position 21 is bit 1, which is 1.
			return (unsigned int)(mac >> (i - 20)) & 1;
		}
		if(i < 76)
		{
			return 0x10;  // the ROM port's register-file byte: the 10h the program wrote
		}
		return (0x4C414E >> (i - 228)) & 1;
	};
	// The guest's first five reads; the run stored from 3005h begins at position 0 again.
	for(unsigned int i = 0; i < 5; ++i)
	{
		EXPECT_EQ(bit(i) | 0x10, RAM()[0x3000 + i]) << i;
	}
	// One read more than the sequence is long: the last must wrap to position 0.
	for(unsigned int i = 0; i < 257; ++i)
	{
		EXPECT_EQ(bit(i % 256) | 0x10, RAM()[0x3005 + i]) << i;
	}
	// Bits 20-67 spell the hardware address, last byte first.
	uint64_t spelled = 0;
	for(unsigned int i = 0; i < 48; ++i)
	{
		// The mask drops the 10h that is part of each byte read.
		spelled |= (uint64_t)(RAM()[0x3005 + 20 + i] & 1) << i;
	}
	EXPECT_EQ(mac, spelled);
	for(unsigned int i = 0; i < 40; ++i)
	{
		EXPECT_EQ(0xFFu, RAM()[0x3200 + i]) << i;
	}
}

TEST(NetworkCard, BufferPortOutsideBankTwoIsOnlyARegister)
{
	FMTownsWithMediumFidelityCPU towns;
	towns.ResetDevice();
	auto &io = towns.io;
	io.WritePortByte(0x7007, 0x04);  // bank 1
	io.WritePortByte(0x7008, 0x5A);
	io.WritePortByte(0x700A, 0x81);
	EXPECT_EQ(0x5Au, io.ReadPortByte(0x7008));
	// The ports at 7000h and 7100h reach the same registers, so the byte written through one reads
	// back through the other.
	EXPECT_EQ(0x5Au, io.ReadPortByte(0x7108));
	EXPECT_EQ(0x81u, io.ReadPortByte(0x700A));
	// In bank 1 the same two writes that would queue a byte and transmit in bank 2 must do
	// neither.
	EXPECT_TRUE(towns.rex3586.txBuffer.empty());
	EXPECT_EQ(0u, io.ReadPortByte(0x7000));
	// Bank 2: an empty receive buffer answers 0 and leaves the status alone.
	io.WritePortByte(0x7007, 0x08);
	EXPECT_EQ(0u, io.ReadPortByte(0x7008));
	EXPECT_EQ(0u, io.ReadPortWord(0x7108));
	EXPECT_EQ(0x40u, io.ReadPortByte(0x7005) & 0x40);
	// A command without bit 0 sends nothing and leaves the status.
	io.WritePortByte(0x7008, 0x01);
	io.WritePortByte(0x700A, 0x80);
	// The byte written just before stays queued, so it was not sent and not lost.
	EXPECT_EQ(1u, towns.rex3586.txBuffer.size());
	EXPECT_EQ(0u, io.ReadPortByte(0x7000));
}

TEST(NetworkCard, GuestBuffersStopAtTheirCaps)
{
	FMTownsWithMediumFidelityCPU towns;
	towns.ResetDevice();
	auto &card = towns.rex3586;
	towns.io.WritePortByte(0x7007, 0x08);
	// Ten writes more than fit; the surplus must be dropped.
	for(size_t i = 0; i < RatocREX3586::MAX_BUFFER_BYTES + 10; ++i)
	{
		towns.io.WritePortByte(0x7008, 0);
	}
	EXPECT_EQ(RatocREX3586::MAX_BUFFER_BYTES, card.txBuffer.size());
	const std::vector<unsigned char> frame(1500, 0xAB);
	for(int i = 0; i < 100; ++i)
	{
		card.DeliverFrame(frame.size(), frame.data());
	}
	// A stored frame takes 1500 + 4 header bytes. 43 of them make 64,672 bytes; a 44th would make
	// 66,176 and pass the 65,536 cap, so it is refused whole rather than cut.
	EXPECT_EQ(43u * 1504, card.rxBuffer.size());  // whole frames only
}

namespace
{
// A card holding a little of everything the full record carries.
void FillCard(RatocREX3586 &card)
{
	// Without this flag the record is a single 0 byte and none of the fields below would be saved.
	card.fullState = true;
	card.romIndex = 0x21;
	for(auto &bank : card.registerFile)
	{
		bank.fill(0xFF);
	}
	card.registerFile[2][0x07] = 0x08;
	card.CONFIG0 = 0x12;
	card.CONFIG1 = 0x08;
	card.txInterruptEnable = true;
	card.interruptLine = 10;
	card.txStatus = 0x80;
	card.rxStatus = 0x80;
	card.txBuffer = {0x01, 0x02};
	// One complete frame: two status bytes, length 1 and the data byte 77h.
	card.rxBuffer = {0x20, 0x00, 0x01, 0x00, 0x77};
	VirtualNetwork::TcpConnection c;
	// The headers are templates for frames toward the guest, so the guest is the destination here,
	// in the IP addresses and in the ports.
	c.eth = {0x00C0D0350582, 0x434553534E41, 0x0800};
	c.ip.versionIHL = 0x45;
	c.ip.totalLength = 40;
	c.ip.identification = 0x1234;
	c.ip.TTL = 64;
	c.ip.protocol = 6;
	c.ip.source = 0x0A000202;
	c.ip.destination = 0x0A00020F;
	c.tcp.sourcePort = 23;
	c.tcp.destinationPort = 1025;
	c.tcp.sequence = 0x038E8B74;
	c.tcp.acknowledgement = 1001;
	c.tcp.dataOffsetByte = 0x50;
	c.tcp.flags = 0x10;
	c.tcp.window = 8192;
	c.tcp.options[0] = 2;
	card.router.tcpConnections.push_back(c);
}

// Lower case, to match the literals the record is compared with; a failed comparison then prints
// readable text.
std::string HexOf(const std::vector<unsigned char> &bytes)
{
	static const char *digits = "0123456789abcdef";
	std::string s;
	for(auto b : bytes)
	{
		s += digits[b >> 4];
		s += digits[b & 15];
	}
	return s;
}
} // namespace

TEST(NetworkCard, StateRecordGoldenBytesAndRoundTrip)
{
	FMTownsWithMediumFidelityCPU towns;
	auto &card = towns.rex3586;
	std::vector<unsigned char> rec;
	card.SaveDeviceState(rec, "");
	// A card without the flag saves one byte, whatever else it holds.
	EXPECT_EQ((std::vector<unsigned char>{0}), rec);

	FillCard(card);
	rec.clear();
	card.SaveDeviceState(rec, "");
	// The flag, then the ROM index as four bytes, low byte first.
	std::string expected = "01" "21000000";
	// Two hex digits per byte: 64 bytes for banks 0 and 1. Bank 2 is 7 bytes, the 08h at register
	// 7 and 24 more; bank 3 is another 32.
	expected += std::string(128, 'f');
	expected += std::string(14, 'f');
	expected += "08";
	expected += std::string(48, 'f');  // bank 2 holds CONFIG1's 08h
	expected += std::string(64, 'f');
	expected += "820535d0c0000000" "12" "08" "01" "00" "0a00" "8000" "8000" "02000000" "0102" "05000000" "2000010077"
	            "01000000";
	// the connection: Ethernet, IPv4 and TCP templates
	expected += "820535d0c0000000" "414e53534543" "0000" "0008"
	            "4500" "0000" "2800" "3412" "0000" "4000" "0600" "0000" "0202000a" "0f02000a"
	            "1700" "0104" "748b8e03" "e9030000" "5000" "1000" "0020" "0000" "0000" "02";
	// 39 zero bytes complete the 40 option bytes begun by the 02h.
	expected += std::string(78, '0');
	EXPECT_EQ(expected, HexOf(rec));

	FMTownsWithMediumFidelityCPU other;
	StateCursor cursor(rec);
	ASSERT_TRUE(other.rex3586.LoadDeviceState(cursor, "", 0));
	// The load must consume exactly its own bytes, because further data may follow in the same
	// cursor.
	EXPECT_EQ(0u, cursor.Remaining());
	ASSERT_EQ(1u, other.rex3586.router.tcpConnections.size());
	// The record holds header templates but no connection state, so a loaded connection gets a
	// state of its own.
	EXPECT_EQ(VirtualNetwork::TcpConnection::STATE_RESTORED, other.rex3586.router.tcpConnections[0].state);
	std::vector<unsigned char> again;
	other.rex3586.SaveDeviceState(again, "");
	EXPECT_EQ(rec, again);

	// With the flag clear the record is the flag alone and restores nothing.
	FMTownsWithMediumFidelityCPU third;
	std::vector<unsigned char> zero{0};
	StateCursor zc(zero);
	ASSERT_TRUE(third.rex3586.LoadDeviceState(zc, "", 0));
	EXPECT_FALSE(third.rex3586.fullState);
}

TEST(NetworkCard, RefusesRecordsItCannotHold)
{
	FMTownsWithMediumFidelityCPU towns;
	FillCard(towns.rex3586);
	std::vector<unsigned char> good;
	towns.rex3586.SaveDeviceState(good, "");
	// Offsets in the record above.
	constexpr size_t ROM = 1, LINE = 1 + 4 + 128 + 8 + 2 + 2, TXST = LINE + 2, TXBUF = TXST + 4,
	                 COUNT = TXBUF + 4 + 2 + 4 + 5, CONN = COUNT + 4, IHL = CONN + 18, DOFF = CONN + 18 + 16 + 8 + 12;
	// Overwrites a four-byte field in place, in the record's low-byte-first order.
	auto put32 = [](std::vector<unsigned char> &r, size_t at, uint32_t v) {
		for(int i = 0; i < 4; ++i)
		{
			r[at + i] = (unsigned char)(v >> (8 * i));
		}
	};
	struct Case
	{
		const char *what;
		std::function<void(std::vector<unsigned char> &)> spoil;
	};
	const Case cases[] = {
	    {"count of four billion", [&](auto &r) { put32(r, COUNT, 0xFFFFFFFF); }},
	    {"count beyond the bytes", [&](auto &r) { put32(r, COUNT, 2); }},
	    {"line 6", [](auto &r) { r[LINE] = 6; }},
	    {"ROM index 256", [&](auto &r) { put32(r, ROM, 256); }},
	    {"status wider than a byte", [](auto &r) { r[TXST + 1] = 1; }},
	    {"transmit buffer above its cap", [&](auto &r) { put32(r, TXBUF, 0x10001); }},
	    {"version/IHL wider than a byte", [](auto &r) { r[IHL + 1] = 1; }},
	    {"data-offset byte wider than a byte", [](auto &r) { r[DOFF + 1] = 1; }},
	    {"truncated", [](auto &r) { r.pop_back(); }},
	};
	// Guards the offsets: if the layout moves, these fail instead of the cases spoiling the wrong
	// field.
	ASSERT_EQ(0x45u, good[IHL]);
	ASSERT_EQ(0x50u, good[DOFF]);
	for(auto &c : cases)
	{
		auto rec = good;
		c.spoil(rec);
		FMTownsWithMediumFidelityCPU fresh;
		StateCursor cursor(rec);
		EXPECT_FALSE(fresh.rex3586.LoadDeviceState(cursor, "", 0)) << c.what;
		EXPECT_FALSE(fresh.rex3586.fullState) << c.what;
		EXPECT_TRUE(fresh.rex3586.router.tcpConnections.empty()) << c.what;
		EXPECT_EQ(4u, fresh.rex3586.interruptLine) << c.what;
	}
}

TEST(NetworkCard, TracesAreOffUntilSwitchedOn)
{
	FMTownsWithMediumFidelityCPU towns;
	towns.ResetDevice();
	auto &card = towns.rex3586;
	// Bank 2 must be selected before the data bytes, and 81h starts the transmit; the router's
	// reply comes within these writes.
	auto send = [&](const std::string &hex) {
		towns.io.WritePortByte(0x7007, 0x08);
		for(auto b : Packet(hex))
		{
			towns.io.WritePortByte(0x7008, b);
		}
		towns.io.WritePortByte(0x700A, 0x81);
	};
	testing::internal::CaptureStdout();
	send(ArpRequest(ROUTER));
	EXPECT_EQ("", testing::internal::GetCapturedStdout());

	card.txTrace = card.rxTrace = true;
	testing::internal::CaptureStdout();
	send(ArpRequest(ROUTER));
	const std::string out = testing::internal::GetCapturedStdout();
	// Position 0 means the transmit trace comes first. Its count is the 42 frame bytes, and the
	// dump starts with their length word, 2A 00.
	EXPECT_EQ(0u, out.find("TX(VM->Router):42 bytes\n2A 00\n")) << out;
	EXPECT_NE(std::string::npos, out.find("\n\nRX(Router->VM): 42 bytes\n")) << out;
}

TEST(NetworkCard, MachineStateLoadEmptiesTheVirtualNetwork)
{
	FMTownsWithMediumFidelityCPU towns;
	towns.ResetDevice();
	auto &card = towns.rex3586;
	const auto syn = net_test::FromHex("434553534e4100c0d0350582080045000028000700004006620f0a00020f0a0002ac04010050"
	                                   "0000138800000000500220005f4f0000");
	card.router.ProcessFrameFromVM(syn.size(), syn.data(), card, *card.hostSide);
	// The frame has to leave both a connection and a waiting host request, or the checks after the
	// load would prove nothing.
	ASSERT_EQ(1u, card.router.tcpConnections.size());
	ASSERT_EQ(1u, card.hostSide->ConnectionRequests().size());

	const auto dir = std::filesystem::path(QUORLAN_BINARY_DIR) / "test-output" / "network-card";
	std::filesystem::create_directories(dir);
	const std::string file = (dir / "machine.state").string();
	ASSERT_TRUE(towns.SaveMachineState(file));
	// Loaded into the same machine. With the flag clear the saved card record has no connections,
	// so whatever was open before must be dropped by the load itself.
	ASSERT_TRUE(towns.LoadMachineState(file));
	EXPECT_TRUE(card.router.tcpConnections.empty());
	EXPECT_TRUE(card.hostSide->ConnectionRequests().empty());
	EXPECT_FALSE(card.fullState);
}

// The card drives one line: moved by the guest or by a loaded record while raised, it lowers the
// line it leaves and raises the one it takes.
TEST(NetworkCard, MovingTheLineLowersTheOldOne)
{
	FMTownsWithMediumFidelityCPU towns;
	towns.ResetDevice();
	auto lines = [&] {
		std::string s;
		for(unsigned int line : {4u, 5u, 10u, 14u})
		{
			s += towns.pic.IsIRQRequested(line) ? '1' : '0';
		}
		return s;
	};
	towns.io.WritePortByte(0x7007, 0x08); // buffer bank
	towns.io.WritePortByte(0x7002, 0x82); // transmit interrupt on
	towns.io.WritePortByte(0x700A, 0x81); // transmit: done at once
	ASSERT_EQ("1000", lines());
	towns.io.WritePortByte(0x7010, 0x80);
	EXPECT_EQ("0001", lines());
	towns.io.WritePortByte(0x7010, 0x20);
	EXPECT_EQ("0100", lines());

	// Needed for the record to carry the chosen line and the raised status.
	towns.rex3586.fullState = true;
	std::vector<unsigned char> onFive;
	towns.rex3586.SaveDeviceState(onFive, "");
	towns.io.WritePortByte(0x7010, 0x40);
	ASSERT_EQ("0010", lines());
	StateCursor cursor(onFive);
	ASSERT_TRUE(towns.rex3586.LoadDeviceState(cursor, "", 0));
	EXPECT_EQ("0100", lines());
}
