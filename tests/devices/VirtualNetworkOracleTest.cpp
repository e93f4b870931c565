// The router against frames that scapy builds and against tshark's and scapy's reading of
// everything that crossed the wire, checksums included.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <random>
#include <sstream>

#include "devices/NetworkFixtures.h"

namespace
{
const std::string SCRIPT = std::string(QUORLAN_SOURCE_DIR) + "/tests/devices/network_frames.py";
// Debian's interpreter, the one python3-scapy installs for.
const std::string PYTHON = "/usr/bin/python3";

std::vector<std::pair<std::string, std::vector<unsigned char>>> ScapyFrames(void)
{
	std::vector<std::pair<std::string, std::vector<unsigned char>>> frames;
	std::istringstream in(net_test::RunCommand(PYTHON + " '" + SCRIPT + "' frames"));
	std::string label, hex;
	while(in >> label >> hex)
	{
		frames.emplace_back(label, net_test::FromHex(hex));
	}
	return frames;
}

size_t OpenDescriptors(void)
{
	size_t n = 0;
	if(DIR *d = opendir("/proc/self/fd"))
	{
		while(readdir(d))
		{
			++n;
		}
		closedir(d);
	}
	return n;
}

struct Exchange
{
	net_test::Network net;
	std::vector<std::vector<unsigned char>> wire;
	std::map<std::string, size_t> answers;

	void Run(const std::vector<std::pair<std::string, std::vector<unsigned char>>> &frames)
	{
		for(auto &f : frames)
		{
			const size_t before = net.rx.frames.size();
			wire.push_back(f.second);
			answers[f.first] = net.Send(f.second);
			wire.insert(wire.end(), net.rx.frames.begin() + before, net.rx.frames.end());
		}
	}
};
} // namespace

TEST(VirtualNetworkOracle, ScapyFramesGetTheAnswersTsharkAndScapyAccept)
{
	const auto frames = ScapyFrames();
	ASSERT_EQ(16u, frames.size()) << "python3-scapy missing?";

	// The test's own descriptors, which a reset or an RST must leave open.
	const int mine = open("/dev/null", O_RDONLY);
	ASSERT_LE(0, mine);
	const size_t descriptors = OpenDescriptors();

	Exchange ex;
	ex.Run(frames);
	const std::map<std::string, size_t> expected = {
	    {"arp_router", 1}, {"arp_alias", 1}, {"arp_guest", 0}, {"dhcp_discover", 1}, {"dhcp_request", 1},
	    {"dns", 0},        {"syn", 1},       {"ack", 0},       {"data1", 1},         {"data2", 1},
	    {"fin", 1},        {"rst", 0},       {"syn_alias", 0}, {"syn_remote", 0},    {"udp_other", 0},
	    {"icmp_echo", 0}};
	EXPECT_EQ(expected, ex.answers);

	// DNS and connections elsewhere are only recorded; no socket was opened for them.
	EXPECT_EQ(descriptors, OpenDescriptors());
	const auto dns = ex.net.host.DnsRequests();
	ASSERT_EQ(1u, dns.size());
	EXPECT_EQ("a1.b2", dns[0].name);
	const auto requests = ex.net.host.ConnectionRequests();
	ASSERT_EQ(2u, requests.size());
	EXPECT_EQ((std::array<uint8_t, 4>{127, 0, 0, 1}), requests[0].hostAddress);
	EXPECT_EQ((std::array<uint8_t, 4>{192, 168, 1, 1}), requests[1].hostAddress);
	EXPECT_FALSE(requests[0].opened || requests[1].opened);
	// Nothing is reachable until the user lists it, the host alias included.
	EXPECT_FALSE(ex.net.host.MayReach({127, 0, 0, 1}, 80));
	ex.net.host.CloseAll();
	EXPECT_EQ(descriptors, OpenDescriptors());
	EXPECT_NE(-1, fcntl(mine, F_GETFD));
	close(mine);

	const auto dir = std::filesystem::path(QUORLAN_BINARY_DIR) / "test-output" / "virtual-network";
	std::filesystem::create_directories(dir);
	const std::string pcap = (dir / "exchange.pcap").string();
	ASSERT_TRUE(net_test::WritePcap(pcap, ex.wire));

	EXPECT_EQ("OK\n", net_test::RunCommand(PYTHON + " '" + SCRIPT + "' check '" + pcap + "' 2>&1"));

	// tshark with the checksum checks on: every IP and TCP checksum good, UDP good or absent.
	const std::string tshark = "tshark -n -r '" + pcap +
	                           "' -o ip.check_checksum:TRUE -o tcp.check_checksum:TRUE -o udp.check_checksum:TRUE"
	                           " -o tcp.relative_sequence_numbers:FALSE -T fields -E 'separator=|' ";
	const std::string sums = net_test::RunCommand(
	    tshark + "-e ip.checksum.status -e tcp.checksum.status -e udp.checksum.status 2>/dev/null");
	std::istringstream lines(sums);
	std::string line;
	size_t ipFrames = 0;
	while(std::getline(lines, line))
	{
		if(line.empty() || line[0] == '|')
		{
			continue;  // ARP
		}
		++ipFrames;
		EXPECT_TRUE(line == "1|1|" || line == "1||1" || line == "1||2" || line == "1||3" || line == "1||") << line;
	}
	EXPECT_EQ(ex.wire.size() - 5, ipFrames);  // all but the five ARP frames

	auto fromRouter = [](const std::string &filter) { return "-Y 'eth.src == 43:45:53:53:4e:41 && " + filter + "' "; };
	EXPECT_EQ("43:45:53:53:4e:41|10.0.2.2\n43:45:53:53:4e:41|10.0.2.172\n",
	          net_test::RunCommand(tshark + fromRouter("arp") + "-e arp.src.hw_mac -e arp.src.proto_ipv4 2>/dev/null"));
	// tshark lists the end option (FFh) as type 0 in its fields output, its own requests' too.
	EXPECT_EQ("10.0.2.15|53,54,51,1,3,6,0|65535|2\n10.0.2.15|53,54,51,1,3,6,0|3600|5\n",
	          net_test::RunCommand(tshark + fromRouter("dhcp") +
	                               "-e dhcp.ip.your -e dhcp.option.type -e dhcp.option.ip_address_lease_time"
	                               " -e dhcp.option.dhcp 2>/dev/null"));
	// SYN|ACK: the router's first number, the guest's + 1, the MSS kept and the window scale
	// turned into no-operations; then the acknowledgements of both payloads and the FIN.
	EXPECT_EQ("0x0012|59673459|1001|2,1,1,1,0\n0x0010|59673460|1101|\n0x0010|59673460|1201|\n0x0010|59673460|1202|\n",
	          net_test::RunCommand(tshark + fromRouter("tcp") +
	                               "-e tcp.flags -e tcp.seq -e tcp.ack -e tcp.option_kind 2>/dev/null"));
}

/* Bounded random damage to the scapy frames: every byte read stays inside the frame (the
   sanitizer tree sees to that), nothing hangs, and frames whose Ethernet type is neither ARP nor
   IPv4 are never answered. */
TEST(VirtualNetworkOracle, MutatedScapyFramesStayInsideTheirBytes)
{
	const auto frames = ScapyFrames();
	ASSERT_EQ(16u, frames.size());
	std::mt19937 rng(30);
	net_test::Network net;
	for(int round = 0; round < 4000; ++round)
	{
		auto frame = frames[rng() % frames.size()].second;
		const int edits = 1 + (int)(rng() % 4);
		for(int e = 0; e < edits; ++e)
		{
			switch(rng() % 3)
			{
			case 0:
				frame[rng() % frame.size()] = (unsigned char)rng();
				break;
			case 1:
				frame.resize(rng() % (frame.size() + 1));
				break;
			default:
				frame[12 + rng() % std::min<size_t>(frame.size() - 12, 40)] ^= (unsigned char)(1u << (rng() % 8));
				break;
			}
			if(frame.size() <= 12)
			{
				frame.resize(13, 0);
			}
		}
		// A copy of exactly the frame's bytes, so any read past it is caught.
		std::vector<unsigned char> exact(frame);
		const size_t answered = net.Send(exact);
		const unsigned int type = exact.size() >= 14 ? (exact[12] << 8) | exact[13] : 0;
		if(exact.size() <= 33 || (0x0800 != type && 0x0806 != type))
		{
			EXPECT_EQ(0u, answered);
		}
		EXPECT_LE(answered, 2u);
		if(0 == round % 500)
		{
			net.router.Reset();
			net.host.CloseAll();
		}
	}
	EXPECT_LE(net.router.tcpConnections.size(), VirtualNetwork::MAX_CONNECTIONS);
}
