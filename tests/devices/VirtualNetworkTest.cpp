// The virtual network router on hand-built frames: checksums, malformed frames, DHCP options,
// DNS capture, TCP tracking, the caps on what a guest can make it keep, and its trace lines.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "devices/NetworkFixtures.h"

namespace
{
using Bytes = std::vector<unsigned char>;
constexpr uint32_t GUEST = 0x0A00020F, ROUTER = 0x0A000202, ALIAS = 0x0A0002AC;

// Appends in network order, high byte first, and keeps only the low 16 bits of v.
void Be16(Bytes &b, unsigned int v)
{
	b.push_back((unsigned char)(v >> 8));
	b.push_back((unsigned char)v);
}
void Be32(Bytes &b, uint32_t v)
{
	Be16(b, v >> 16);
	Be16(b, v & 0xFFFF);
}
// The first argument is taken by value, so a caller's own array is left alone and calls can be
// nested to build a frame from the inside out.
Bytes Cat(Bytes a, const Bytes &b)
{
	a.insert(a.end(), b.begin(), b.end());
	return a;
}

// Destination address first, then source, then type: 14 bytes, so a body starts at frame offset
// 14. Short frames are not padded, which lets the tests choose the exact length.
Bytes Ethernet(unsigned int type, const Bytes &body)
{
	Bytes f = {0x43, 0x45, 0x53, 0x53, 0x4E, 0x41, 0x00, 0xC0, 0xD0, 0x35, 0x05, 0x82};
	Be16(f, type);
	return Cat(f, body);
}
// IPv4 header (checksum left 0: the router never looks at it) and its payload.
Bytes IPv4(unsigned int protocol, uint32_t dst, const Bytes &payload, int totalLength = -1)
{
	// 45h is version 4 with a header of five 32-bit words. With no options the header is 20 bytes,
	// so the payload starts at frame offset 34.
	Bytes h = {0x45, 0x00};
	// A negative totalLength means "work it out": a bare SYN gives 20 + 20 = 40.
	Be16(h, totalLength < 0 ? (unsigned int)(20 + payload.size()) : (unsigned int)totalLength);
	h.insert(h.end(), {0x00, 0x07, 0x00, 0x00, 0x40, (unsigned char)protocol, 0x00, 0x00});
	Be32(h, GUEST);
	Be32(h, dst);
	return Cat(h, payload);
}
Bytes Tcp(unsigned int sport, unsigned int dport, uint32_t seq, uint32_t ack, unsigned int flags,
          const Bytes &options = {}, const Bytes &payload = {})
{
	Bytes t;
	Be16(t, sport);
	Be16(t, dport);
	Be32(t, seq);
	Be32(t, ack);
	// The data offset counts 32-bit words in the upper four bits: no options give 20 / 4 = 5,
	// stored as 50h, and 8 option bytes give 70h. Options must come in multiples of four bytes, or
	// the division drops the remainder and the payload start is wrong.
	t.push_back((unsigned char)(((20 + options.size()) / 4) << 4));
	t.push_back((unsigned char)flags);
	// Window 2000h, then checksum and urgent pointer, both left 0.
	t.insert(t.end(), {0x20, 0x00, 0x00, 0x00, 0x00, 0x00});
	return Cat(Cat(t, options), payload);
}
Bytes Udp(unsigned int sport, unsigned int dport, const Bytes &payload)
{
	Bytes u;
	Be16(u, sport);
	Be16(u, dport);
	// The UDP length counts its own 8-byte header. The zero checksum after it means "not
	// computed", which IPv4 allows.
	Be16(u, (unsigned int)(8 + payload.size()));
	Be16(u, 0);
	return Cat(u, payload);
}
Bytes TcpFrame(uint32_t dst, unsigned int sport, unsigned int dport, uint32_t seq, uint32_t ack, unsigned int flags,
               const Bytes &options = {}, const Bytes &payload = {})
{
	return Ethernet(0x0800, IPv4(6, dst, Tcp(sport, dport, seq, ack, flags, options, payload)));
}
// The fixed BOOTP part is 236 bytes and the cookie 4, so the options start at frame offset 14 + 20
// + 8 + 240 = 282. The caller supplies the end option FFh itself, so that a test can leave it out.
Bytes DhcpFrame(const Bytes &options)
{
	Bytes bootp(236, 0);
	bootp[0] = 1;
	bootp[1] = 1;
	bootp[2] = 6;
	// The first two bytes of the transaction id, which the reply has to carry back;
	// DhcpRepliesAndMessages looks for them at frame offset 46.
	bootp[4] = 0xCA;
	bootp[5] = 0xFE;
	const Bytes cookie = {0x63, 0x82, 0x53, 0x63};
	return Ethernet(0x0800, IPv4(17, 0xFFFFFFFF, Udp(68, 67, Cat(Cat(bootp, cookie), options))));
}
Bytes DnsFrame(const Bytes &question)
{
	// A 12-byte DNS header announcing one question. The question bytes are added unchecked, so a
	// test can pass a broken name.
	Bytes msg = {0x12, 0x34, 0x01, 0x00, 0x00, 0x01, 0, 0, 0, 0, 0, 0};
	return Ethernet(0x0800, IPv4(17, ROUTER, Udp(1030, 53, Cat(msg, question))));
}
// An ARP request is 28 bytes, which makes the frame 42; the address asked for fills the last four.
Bytes ArpFrame(uint32_t asked)
{
	Bytes a = {0x00, 0x01, 0x08, 0x00, 0x06, 0x04, 0x00, 0x01, 0x00, 0xC0, 0xD0, 0x35, 0x05, 0x82};
	Be32(a, GUEST);
	a.insert(a.end(), 6, 0);
	Be32(a, asked);
	return Ethernet(0x0806, a);
}
// Reads in network order without a length check: at + 3 must lie inside b, so callers first make
// sure that a frame arrived.
uint32_t Get32(const Bytes &b, size_t at)
{
	return ((uint32_t)b[at] << 24) | (b[at + 1] << 16) | (b[at + 2] << 8) | b[at + 3];
}

// Googletest allows one stdout capture at a time, so calls must not be nested. A failure reported
// inside f is printed into the returned text.
std::string Captured(const std::function<void()> &f)
{
	testing::internal::CaptureStdout();
	f();
	return testing::internal::GetCapturedStdout();
}
} // namespace

TEST(VirtualNetwork, ChecksumsMatchIndependentValues)
{
	// The worked example of RFC 1071 style texts: 45 00 00 73 ... gives B861h.
	unsigned char header[20] = {0x45, 0x00, 0x00, 0x73, 0x00, 0x00, 0x40, 0x00, 0x40, 0x11,
	                            0xAB, 0xCD, 0xC0, 0xA8, 0x00, 0x01, 0xC0, 0xA8, 0x00, 0xC7};
	// The checksum field starts out as ABCDh. B861h comes out only if those two bytes are left out
	// of the sum.
	VirtualNetwork::SetIPv4HeaderChecksum(header);
	EXPECT_EQ(0xB8, header[10]);
	EXPECT_EQ(0x61, header[11]);
	// A SYN whose checksum scapy computed (5F4Fh) checks out as 0; a changed byte does not.
	auto syn = net_test::FromHex("040100500000138800000000500220005f4f0000");
	// Summing a segment with its correct checksum in place gives FFFFh, whose complement is 0.
	EXPECT_EQ(0, VirtualNetwork::TcpChecksum(syn.size(), syn.data(), GUEST, ALIAS));
	syn[19] = 1;
	EXPECT_NE(0, VirtualNetwork::TcpChecksum(syn.size(), syn.data(), GUEST, ALIAS));
	// An odd segment length pads the last byte with zero: 0001h + F200h + the pseudo-header words
	// 0A00h 020Fh 0A00h 0202h 0006h 0003h sum to 10A1Bh, folded 0A1Ch, complemented F5E3h.
	const unsigned char odd[] = {0x00, 0x01, 0xF2};
	EXPECT_EQ(0xF5E3,
	          VirtualNetwork::TcpChecksum(3, odd, GUEST, ROUTER));
	EXPECT_EQ("10.0.2.172", VirtualNetwork::IPv4Text(ALIAS));
}

/* Every length from 34 to 60 bytes for each kind of frame, the headers claiming exactly the
   bytes there are: answers come only once the frame holds what the answer needs. */
TEST(VirtualNetwork, ShortFramesOfEveryKind)
{
	struct Kind
	{
		const char *what;
		Bytes full;
		size_t answerFrom;  // shortest length that is answered; 0 = never
	};
	// The thresholds are header sums: 14 + 28 = 42 for ARP and 14 + 20 + 20 = 54 for a SYN. DHCP
	// stays at 0 because its options start at offset 282, far beyond the 60 bytes tried here.
	const Kind kinds[] = {
	    {"ARP", ArpFrame(ROUTER), 42},
	    {"TCP SYN", TcpFrame(ROUTER, 1025, 23, 1, 0, 0x02), 54},
	    {"DNS", DnsFrame({2, 'a', '1', 0, 0, 1, 0, 1}), 0},
	    {"DHCP", DhcpFrame({53, 1, 1, 0xFF}), 0},
	    {"ICMP", Ethernet(0x0800, IPv4(1, ROUTER, Bytes(40, 8))), 0},
	    {"IPv6", Ethernet(0x86DD, Bytes(60, 0)), 0},
	};
	for(auto &k : kinds)
	{
		for(size_t len = 34; len <= 60; ++len)
		{
			// Cuts the frame to len, or pads it with zeros when len exceeds its full size.
			Bytes f(k.full.begin(), k.full.begin() + std::min(len, k.full.size()));
			f.resize(len, 0);
			// A cut IPv4 frame gets a total length that matches, such as 26 for 40 bytes.
			// Otherwise the mismatch alone could get it dropped and the later length checks would
			// go untested.
			if(len < k.full.size() && 0x0800 == ((f[12] << 8) | f[13]))
			{
				f[16] = (unsigned char)((len - 14) >> 8);
				f[17] = (unsigned char)(len - 14);
			}
			// A new network for each length keeps records from one frame from affecting the next.
			net_test::Network net;
			const size_t answers = net.Send(f);
			const bool answered = 0 != k.answerFrom && len >= k.answerFrom;
			EXPECT_EQ(answered ? 1u : 0u, answers) << k.what << " " << len;
		}
	}
	net_test::Network net;
	Bytes f = ArpFrame(ROUTER);
	// One byte below the 34 where the loop starts.
	f.resize(33);
	EXPECT_EQ(0u, net.Send(f));
}

TEST(VirtualNetwork, MalformedHeadersAndOptionsAreDropped)
{
	const Bytes syn = TcpFrame(ROUTER, 1025, 23, 1, 0, 0x02);
	// Offset 16 is the IPv4 total length: 14 bytes of Ethernet plus 2. The frame is a copy, so syn
	// can be reused.
	auto withTotal = [](Bytes f, unsigned int total) {
		f[16] = (unsigned char)(total >> 8);
		f[17] = (unsigned char)total;
		return f;
	};
	// Offset 46 is the TCP data offset byte: 14 + 20 + 12.
	auto withDataOffset = [](Bytes f, unsigned int byte) {
		f[46] = (unsigned char)byte;
		return f;
	};
	struct Case
	{
		const char *what;
		Bytes frame;
		size_t answers;
		uint16_t mss;  // of the record the SYN leaves, when it leaves one
	};
	// The limits are 20 for IPv4, 28 with UDP and 40 with TCP. An MSS of 1024 marks a SYN that was
	// accepted without a usable MSS option; 05B4h is 1460. For the cut cookie, 266 - 20 - 8 leaves
	// 238 bytes, the BOOTP part and half the cookie.
	const Case cases[] = {
	    {"IPv4 total length below 20", withTotal(syn, 12), 0, 0},
	    {"UDP total length below 28", withTotal(DnsFrame({0}), 27), 0, 0},
	    {"TCP total length below 40", withTotal(syn, 39), 0, 0},
	    {"total length larger than the frame", withTotal(syn, 41), 0, 0},
	    {"frame longer than its total length", Cat(syn, Bytes(6, 0)), 1, 1024},
	    {"TCP data offset beyond the frame", withDataOffset(syn, 0xF0), 0, 0},
	    {"TCP data offset below 5", withDataOffset(syn, 0x20), 1, 1024},
	    {"MSS of length 0", TcpFrame(ROUTER, 1025, 23, 1, 0, 0x02, {2, 0, 1, 1}), 1, 1024},
	    {"window scale of length 0", TcpFrame(ROUTER, 1025, 23, 1, 0, 0x02, {3, 0, 1, 1}), 1, 1024},
	    {"option of length 1", TcpFrame(ROUTER, 1025, 23, 1, 0, 0x02, {34, 1, 0, 0}), 1, 1024},
	    {"MSS at the end of the options", TcpFrame(ROUTER, 1025, 23, 1, 0, 0x02, {1, 1, 1, 2}), 1, 1024},
	    {"MSS past the option area", TcpFrame(ROUTER, 1025, 23, 1, 0, 0x02, {1, 1, 2, 4}), 1, 1024},
	    {"unknown kinds walked past", TcpFrame(ROUTER, 1025, 23, 1, 0, 0x02, {34, 2, 6, 2, 2, 4, 5, 0xB4}), 1, 1460},
	    {"DHCP lease shorter than its field", DhcpFrame({53, 1, 1, 51, 2, 1, 0, 0xFF}), 0, 0},
	    {"DHCP message type of length 0", DhcpFrame({53, 0, 0xFF}), 0, 0},
	    {"DHCP code without its length byte", DhcpFrame({53, 1, 1, 12}), 0, 0},
	    {"DHCP option past the area", DhcpFrame({53, 1, 1, 12, 9, 'x'}), 0, 0},
	    {"DHCP pad bytes are one byte each", DhcpFrame({0, 0, 53, 1, 1, 0, 0xFF}), 1, 0},
	    {"DHCP area ending without FFh", DhcpFrame({53, 1, 3}), 1, 0},
	    {"DHCP release", DhcpFrame({53, 1, 7, 0xFF}), 0, 0},
	    {"DHCP cookie cut off", withTotal(DhcpFrame({53, 1, 1, 0xFF}), 266), 0, 0},
	    {"DNS message shorter than its header", Ethernet(0x0800, IPv4(17, ROUTER, Udp(1030, 53, {1, 2, 3}))), 0, 0},
	};
	for(auto &c : cases)
	{
		net_test::Network net;
		size_t answers = 0;
		// The printed text is dropped; only the number of answers matters here.
		Captured([&] { answers = net.Send(c.frame); });
		EXPECT_EQ(c.answers, answers) << c.what;
		if(0 != c.mss)
		{
			// Must stop the test on failure, because the next line indexes the first record.
			ASSERT_EQ(1u, net.router.tcpConnections.size()) << c.what;
			EXPECT_EQ(c.mss, net.router.tcpConnections[0].MSS) << c.what;
		}
	}
}

TEST(VirtualNetwork, DhcpRepliesAndMessages)
{
	net_test::Network net;
	std::string out = Captured([&] { net.Send(DhcpFrame({53, 1, 3, 51, 4, 0, 0, 0x0E, 0x10, 0xFF})); });
	// Each line shows option code and length in hex, then the bytes left in the option area
	// counted from that option: 10 at the start, 7 after the three bytes of the message type.
	EXPECT_EQ("35 01 (10)\n33 04 (7)\n", out);
	ASSERT_EQ(1u, net.rx.frames.size());
	const Bytes &ack = net.rx.frames[0];
	// 282 bytes up to the options plus 34 of options: 3 for the message type, five options of 6
	// bytes, and the end byte.
	ASSERT_EQ(316u, ack.size());
	EXPECT_EQ(0xCAu, ack[46]);
	EXPECT_EQ(0xFEu, ack[47]);
	// The message type value, two bytes into the options. The lease value is at 293: 282 + 3 + 6
	// for the two options before it, + 2 for its own code and length.
	EXPECT_EQ(5u, ack[284]);
	EXPECT_EQ(3600u, Get32(ack, 293));

	out = Captured([&] {
		net.Send(DhcpFrame({53, 1, 2, 0xFF}));
		net.Send(DhcpFrame({53, 1, 4, 0xFF}));
		net.Send(DhcpFrame({53, 1, 1, 99, 0, 0xFF}));
	});
	EXPECT_EQ("35 01 (4)\nMessage Type 2 is not supposed to come from the client.\n35 01 (4)\nUnknown Message Type.\n"
	          "35 01 (6)\n63 00 (3)\nWarning: Undefined DHCP option:63\n",
	          out);
	// The earlier acknowledgement plus one offer: types 2 and 4 get no reply, while unknown option
	// 99 does not prevent one.
	EXPECT_EQ(2u, net.rx.frames.size());

	net.router.generalTrace = true;
	// Option 12 claims 9 bytes where none follow.
	out = Captured([&] { net.Send(DhcpFrame({53, 1, 1, 12, 9})); });
	EXPECT_NE(std::string::npos, out.find("DHCP Option Overflow.\nDHCP Option Error.\n")) << out;
}

TEST(VirtualNetwork, DnsQueriesAreRecordedNeverAnswered)
{
	net_test::Network net;
	net.router.dnsTrace = true;
	const std::string out =
	    Captured([&] { EXPECT_EQ(0u, net.Send(DnsFrame({2, 'a', '1', 2, 'b', '2', 0, 0, 1, 0, 1}))); });
	EXPECT_EQ("UDP Packet to DNS.\nDNS Inquiry:a1.b2\n", out);
	ASSERT_EQ(1u, net.router.dnsQueries.size());
	EXPECT_EQ("a1.b2", net.router.dnsQueries[0].name);
	EXPECT_EQ(1030u, net.router.dnsQueries[0].udp.sourcePort);
	// A label that runs past the message ends the name there.
	net.router.dnsTrace = false;
	// The label claims 5 bytes but only 2 remain.
	net.Send(DnsFrame({5, 'a', 'b'}));
	EXPECT_EQ("ab", net.router.dnsQueries[1].name);
	EXPECT_EQ(2u, net.host.DnsRequests().size());
}

TEST(VirtualNetwork, ConnectionsToTheRouter)
{
	net_test::Network net;
	// A reference to the router's own list, so the checks below see each change.
	auto &conns = net.router.tcpConnections;
	Captured([&] { net.Send(TcpFrame(ROUTER, 1025, 23, 1000, 0, 0x02)); });
	ASSERT_EQ(1u, net.rx.frames.size());
	// TCP starts at offset 34, so the sequence number is at 38 and the acknowledgement at 42. A
	// SYN uses up one number, hence 1000 + 1.
	EXPECT_EQ(0x038E8B73u, Get32(net.rx.frames[0], 38));
	EXPECT_EQ(1001u, Get32(net.rx.frames[0], 42));
	Captured([&] { net.Send(TcpFrame(ROUTER, 1026, 23, 5000, 0, 0x02)); });
	// Each new connection starts one number higher than the last.
	EXPECT_EQ(0x038E8B74u, Get32(net.rx.frames[1], 38));
	ASSERT_EQ(2u, conns.size());

	// The guest's ACK of the router's number ends the wait.
	EXPECT_TRUE(conns[0].waitingForAck);
	EXPECT_EQ(0u, net.Send(TcpFrame(ROUTER, 1025, 23, 1001, 0x038E8B74, 0x10)));
	EXPECT_FALSE(conns[0].waitingForAck);

	// Payload is stored and acknowledged, a repeat again; a FIN gives state 5 and acknowledges itself.
	const Bytes hundred(100, 0x55);
	for(uint32_t seq : {1001u, 1001u, 1101u})
	{
		ASSERT_EQ(1u, net.Send(TcpFrame(ROUTER, 1025, 23, seq, 0x038E8B74, 0x18, {}, hundred)));
		EXPECT_EQ(seq + 100, Get32(net.rx.frames.back(), 42));
	}
	// Three sends of 100 bytes, the repeated one included.
	EXPECT_EQ(300u, conns[0].guestPayload.size());
	// A FIN uses up one sequence number as well, so 1201 is acknowledged as 1202.
	ASSERT_EQ(1u, net.Send(TcpFrame(ROUTER, 1025, 23, 1201, 0x038E8B74, 0x11)));
	EXPECT_EQ(1202u, Get32(net.rx.frames.back(), 42));
	EXPECT_EQ(VirtualNetwork::TcpConnection::STATE_FIN_FROM_GUEST, conns[0].state);

	// An RST removes the record; a later ACK finds nothing and gets nothing.
	EXPECT_EQ(0u, net.Send(TcpFrame(ROUTER, 1025, 23, 1202, 0, 0x04)));
	// What remains is the record for port 1026.
	EXPECT_EQ(1u, conns.size());
	EXPECT_EQ(0u, net.Send(TcpFrame(ROUTER, 1025, 23, 1202, 0x038E8B74, 0x10, {}, hundred)));
}

TEST(VirtualNetwork, ConnectionsElsewhereBecomeHostRequestsOnly)
{
	net_test::Network net;
	net.host.trace = true;
	std::string out = Captured([&] {
		EXPECT_EQ(0u, net.Send(TcpFrame(ALIAS, 1025, 80, 1, 0, 0x02)));
		// The same SYN again: it adds no record, no host request and no trace line, so three sends
		// leave two of each.
		EXPECT_EQ(0u, net.Send(TcpFrame(ALIAS, 1025, 80, 1, 0, 0x02)));
		EXPECT_EQ(0u, net.Send(TcpFrame(0xC0A80101, 1026, 80, 1, 0, 0x02)));
	});
	EXPECT_EQ("TCP Connection Request\nTCP Connection Request\n", out);
	EXPECT_EQ(2u, net.router.tcpConnections.size());
	const auto requests = net.host.ConnectionRequests();
	ASSERT_EQ(2u, requests.size());
	EXPECT_EQ((std::array<uint8_t, 4>{10, 0, 2, 172}), requests[0].address);
	// The alias stands for the host itself, so its request is directed to loopback, while the
	// address the guest used is kept beside it.
	EXPECT_EQ((std::array<uint8_t, 4>{127, 0, 0, 1}), requests[0].hostAddress);
	EXPECT_EQ(80u, requests[0].remotePort);
	EXPECT_TRUE(net.rx.frames.empty());

	// A worker may reach only what the user lists; nothing is listed by default.
	EXPECT_FALSE(net.host.workerRunning);
	EXPECT_FALSE(net.host.MayReach({127, 0, 0, 1}, 80));
	// An entry matches on address and port together, so another port or another address stays
	// refused.
	net.host.allowedEndpoints.push_back({{127, 0, 0, 1}, 80});
	EXPECT_TRUE(net.host.MayReach({127, 0, 0, 1}, 80));
	EXPECT_FALSE(net.host.MayReach({127, 0, 0, 1}, 81));
	EXPECT_FALSE(net.host.MayReach({192, 168, 1, 1}, 80));
}

TEST(VirtualNetwork, WhatAGuestCanMakeItKeepIsCapped)
{
	net_test::Network net;
	Captured([&] {
		// A different source port each time makes every SYN a new connection. 300 rounds must be
		// at least as many as the largest of these caps, or the equalities fail.
		for(unsigned int port = 1; port <= 300; ++port)
		{
			net.Send(TcpFrame(0xC0A80101, port, 80, 1, 0, 0x02));
			net.Send(DnsFrame({1, 'x', 0}));
		}
	});
	EXPECT_EQ(VirtualNetwork::MAX_CONNECTIONS, net.router.tcpConnections.size());
	EXPECT_EQ(VirtualNetwork::MAX_HOST_REQUESTS, net.host.ConnectionRequests().size());
	EXPECT_EQ(VirtualNetwork::MAX_DNS_QUERIES, net.router.dnsQueries.size());
	EXPECT_EQ(VirtualNetwork::MAX_DNS_QUERIES, net.host.DnsRequests().size());
	// A SYN for a connection already known still replaces its record when the list is full.
	EXPECT_EQ(0u, net.Send(TcpFrame(0xC0A80101, 1, 80, 77, 0, 0x02)));
	// Still at index 0, so the record was replaced in place.
	EXPECT_EQ(77u, net.router.tcpConnections[0].tcp.sequence);

	const Bytes chunk(1400, 1);
	// Offers 60 * 1400 = 84000 bytes to the connection from port 2, in sequence. The payload cap
	// has to be no larger than that for the equality to hold.
	for(uint32_t i = 0; i < 60; ++i)
	{
		net.Send(TcpFrame(0xC0A80101, 2, 80, 2 + i * 1400, 0, 0x10, {}, chunk));
	}
	EXPECT_EQ(VirtualNetwork::MAX_PAYLOAD_BYTES, net.router.tcpConnections[1].guestPayload.size());
}

TEST(VirtualNetwork, TraceLines)
{
	net_test::Network net;
	net.router.generalTrace = net.router.tcpTrace = true;
	Bytes shortFrame(33, 0);
	EXPECT_EQ("Too short a packet.\n", Captured([&] { net.Send(shortFrame); }));

	// The 8 option bytes are MSS 1460, window scale 2 and an end byte, giving an IPv4 length of 20
	// + 20 + 8 = 48.
	const std::string syn = Captured([&] { net.Send(TcpFrame(ROUTER, 1025, 23, 0x10, 0, 0x02, {2, 4, 5, 0xB4, 3, 3, 2, 0})); });
	// Compared up to and including the 18-character checksum label; the text after it is not
	// checked here.
	EXPECT_EQ("Net TX Packet (VM->Router) SrcMAC 000000C0D0350582 DstMAC 0000434553534E41\n"
	          "SRC IP:0A00020FDST IP:0A000202 48bytes\n"
	          "TCP  CheckSumTest:",
	          syn.substr(0, syn.find("TCP  CheckSumTest:") + 18));
	// The SYN|ACK itself uses one number, so the trace already shows 038E8B74h, one past the
	// number sent. The acknowledgement is 10h + 1.
	EXPECT_NE(std::string::npos,
	          syn.find("TCP Packet VM->Router  Port:1025->23 IP:10.0.2.15->10.0.2.2 Payload 0 bytes.\nTCP_FLAG_SYN\n"
	                   "After Sending SYN|ACK to VM\n  Seq#=038E8B74\n  Ack#=00000011\n"
	                   "TCP Option MSS=1460\nWSCALE option is present.  Should omit in the ACK|SYN packet.\n"))
	    << syn;

	const std::string ack = Captured([&] { net.Send(TcpFrame(ROUTER, 1025, 23, 0x11, 0x038E8B74, 0x10)); });
	EXPECT_NE(std::string::npos, ack.find("Ack from VM    Seq#=00000011  Ack#=038E8B74\n"
	                                      "Current        Seq#=038E8B74  Ack#=00000011\n"
	                                      "VM Acknowledged 038E8B74\n"))
	    << ack;

	// The extra byte is added after the headers were built, so IPv4 still says 40 while 55 - 14 =
	// 41 bytes follow the Ethernet header.
	Bytes longer = TcpFrame(ROUTER, 1025, 23, 0x11, 0, 0x10);
	longer.push_back(0);
	const std::string lengths = Captured([&] { net.Send(longer); });
	EXPECT_NE(std::string::npos,
	          lengths.find("IPv4 tells that the length is 40 bytes.\nWhat sent from the VM is 41 bytes.\n"))
	    << lengths;
}
