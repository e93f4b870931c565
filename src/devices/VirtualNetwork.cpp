/*
 * Takes the Ethernet frames the guest sends and plays the network around it. ProcessFrameFromVM
 * decodes the headers and dispatches: ARP and DHCP are answered at once with a frame handed to the
 * PacketReceiver, a DNS name goes to the HostSide while the query is kept in dnsQueries, and TCP
 * goes on to ProcessTcp. The Append helpers build frames by adding to the end of a vector, so they
 * must be called in wire order, Ethernet header first, with checksums filled in afterwards.
 */
#include "devices/VirtualNetwork.h"

#include <cstdio>

#include "devices/VirtualNetworkBytes.h"
#include "foundation/util/FrameConsole.h"
#include "foundation/util/TextFormat.h"

namespace VirtualNetwork
{
void AppendEthernetHeader(std::vector<unsigned char> &frame, const EthernetHeader &eth)
{
	PutMac(frame, eth.destination);
	PutMac(frame, eth.source);
	Put16(frame, eth.type);
}

void AppendIPv4Header(std::vector<unsigned char> &frame, const IPv4Header &ip)
{
	frame.push_back(ip.versionIHL);
	frame.push_back(ip.typeOfService);
	Put16(frame, ip.totalLength);
	Put16(frame, ip.identification);
	Put16(frame, ip.flagsFragment);
	frame.push_back(ip.TTL);
	frame.push_back(ip.protocol);
	// The checksum stays 0 here whatever ip.checksum holds; SetIPv4HeaderChecksum fills it in once
	// all 20 bytes stand in the frame.
	Put16(frame, 0);
	Put32(frame, ip.source);
	Put32(frame, ip.destination);
}

void AppendArpPacket(std::vector<unsigned char> &frame, uint16_t hardwareType, uint16_t protocolType,
                     uint8_t hardwareLength, uint8_t protocolLength, uint16_t operation, uint64_t senderMac,
                     uint32_t senderIp, uint64_t targetMac, uint32_t targetIp)
{
	Put16(frame, hardwareType);
	Put16(frame, protocolType);
	frame.push_back(hardwareLength);
	frame.push_back(protocolLength);
	Put16(frame, operation);
	PutMac(frame, senderMac);
	Put32(frame, senderIp);
	PutMac(frame, targetMac);
	Put32(frame, targetIp);
}

void AppendTcpHeader(std::vector<unsigned char> &frame, const TcpHeader &tcp)
{
	Put16(frame, tcp.sourcePort);
	Put16(frame, tcp.destinationPort);
	Put32(frame, tcp.sequence);
	Put32(frame, tcp.acknowledgement);
	frame.push_back(tcp.dataOffsetByte);
	frame.push_back(tcp.flags);
	Put16(frame, tcp.window);
	// Placeholder for the checksum, which also covers the data and so needs the whole segment in
	// place first.
	Put16(frame, 0);
	Put16(frame, tcp.urgentPointer);
	frame.insert(frame.end(), tcp.options.begin(), tcp.options.begin() + tcp.OptionLength());
}

static uint32_t OnesComplementSum(uint32_t sum, size_t length, const unsigned char *bytes)
{
	for(size_t i = 0; i + 1 < length; i += 2)
	{
		sum += Get16(bytes + i);
	}
	// An odd last byte counts as the high half of a word padded with 0: the bytes 12h 34h 56h add
	// up to 1234h + 5600h = 6834h.
	if(0 != (length & 1))
	{
		sum += (uint32_t)bytes[length - 1] << 8;
	}
	// Folding can carry again, hence the loop: 1FFFFh gives FFFFh + 1 = 10000h, and the second
	// pass gives 1.
	while(0 != (sum >> 16))
	{
		sum = (sum & 0xFFFF) + (sum >> 16);
	}
	return sum;
}

void SetIPv4HeaderChecksum(unsigned char header[20])
{
	header[10] = 0;
	header[11] = 0;
	const uint16_t sum = (uint16_t)~OnesComplementSum(0, 20, header);
	header[10] = (unsigned char)(sum >> 8);
	header[11] = (unsigned char)sum;
}

uint16_t TcpChecksum(size_t segmentLength, const unsigned char *segment, uint32_t source, uint32_t destination)
{
	// The TCP checksum also covers this 12-byte prefix; its even length keeps the segment's words
	// aligned when the second sum continues from the first. With the checksum field at 0 the
	// result is the value to store; over a segment that already holds a correct checksum it is 0.
	std::vector<unsigned char> pseudo;
	Put32(pseudo, source);
	Put32(pseudo, destination);
	pseudo.push_back(0);
	pseudo.push_back(6);
	Put16(pseudo, (uint16_t)segmentLength);
	const uint32_t sum = OnesComplementSum(OnesComplementSum(0, pseudo.size(), pseudo.data()), segmentLength, segment);
	return (uint16_t)~sum;
}

uint64_t ReadMacAddress(const unsigned char bytes[6])
{
	uint64_t mac = 0;
	for(int i = 0; i < 6; ++i)
	{
		mac = (mac << 8) | bytes[i];
	}
	return mac;
}

std::string IPv4Text(uint32_t address)
{
	return std::to_string(address >> 24) + "." + std::to_string((address >> 16) & 0xFF) + "." +
	       std::to_string((address >> 8) & 0xFF) + "." + std::to_string(address & 0xFF);
}

void Print(const std::string &text)
{
	ConsolePrint(text);
}

static EthernetHeader ReadEthernetHeader(const unsigned char *frame)
{
	EthernetHeader eth;
	eth.destination = ReadMacAddress(frame);
	eth.source = ReadMacAddress(frame + 6);
	eth.type = Get16(frame + 12);
	return eth;
}

static IPv4Header ReadIPv4Header(const unsigned char *p)
{
	IPv4Header ip;
	ip.versionIHL = p[0];
	ip.typeOfService = p[1];
	ip.totalLength = Get16(p + 2);
	ip.identification = Get16(p + 4);
	ip.flagsFragment = Get16(p + 6);
	ip.TTL = p[8];
	ip.protocol = p[9];
	ip.checksum = Get16(p + 10);
	ip.source = Get32(p + 12);
	ip.destination = Get32(p + 16);
	return ip;
}

void Router::Reset(void)
{
	tcpConnections.clear();
	dnsQueries.clear();
}

/* Every header is checked against the frame and the IPv4 total length before it is read: a
   frame that does not hold what its headers say is dropped. */
void Router::ProcessFrameFromVM(size_t n, const unsigned char *frame, PacketReceiver &receiver, HostSide &hostSide)
{
	constexpr size_t ETH = 14, IP = 20, UDP = 8, TCP = 20;
	// 34 bytes hold the Ethernet header and a 20-byte IPv4 header, so both can be read below
	// without further checks.
	if(n <= 33)
	{
		if(generalTrace && ConsoleTakesPrint())
		{
			Print("Too short a packet.\n");
		}
		return;
	}
	const EthernetHeader eth = ReadEthernetHeader(frame);
	if(generalTrace && ConsoleTakesPrint())
	{
		Print("Net TX Packet (VM->Router) SrcMAC " + Hex64Text(eth.source) + " DstMAC " + Hex64Text(eth.destination) +
		      "\n");
	}
	if(0x0806 == eth.type)
	{
		ProcessArp(n, frame, receiver);
		return;
	}
	if(0x0800 != eth.type)
	{
		return;
	}

	const IPv4Header ip = ReadIPv4Header(frame + ETH);
	const size_t ipBytes = n - ETH;
	if(generalTrace && ConsoleTakesPrint())
	{
		Print("SRC IP:" + Hex32Text(ip.source) + "DST IP:" + Hex32Text(ip.destination) + " " + std::to_string(ipBytes) +
		      "bytes\n");
		if(ipBytes != ip.totalLength)
		{
			Print("IPv4 tells that the length is " + std::to_string(ip.totalLength) + " bytes.\n");
			Print("What sent from the VM is " + std::to_string(ipBytes) + " bytes.\n");
		}
	}
	// A frame may be longer than the packet, as short ones are padded: a 40-byte packet in a
	// 60-byte frame has ipBytes 46 but ipPayload 20, and the 6 bytes of padding are not taken for
	// data.
	if(ipBytes < ip.totalLength || ip.totalLength < IP)
	{
		return;
	}
	// The header is taken as 20 bytes whatever its IHL says.
	const unsigned char *l4 = frame + ETH + IP;
	const size_t ipPayload = ip.totalLength - IP;

	if(17 == ip.protocol)
	{
		if(ipPayload < UDP)
		{
			return;
		}
		UdpHeader udp;
		udp.sourcePort = Get16(l4);
		udp.destinationPort = Get16(l4 + 2);
		udp.length = Get16(l4 + 4);
		udp.checksum = Get16(l4 + 6);
		if(generalTrace && ConsoleTakesPrint())
		{
			Print("UDP SRCPort: " + Hex16Text(udp.sourcePort) + " DSTPort:" + Hex16Text(udp.destinationPort) + "\n");
		}
		// The magic cookie ends the fixed 236 bytes of the BOOTP message.
		constexpr size_t COOKIE = 236, DHCP_FIXED = COOKIE + 4;
		// A DHCP client has no address yet and broadcasts from port 68 to 67. The size test comes
		// before the cookie bytes are read, and it also keeps the subtraction of 240 in
		// ProcessDhcp from going below zero.
		if(0xFFFFFFFF == ip.destination && 68 == udp.sourcePort && 67 == udp.destinationPort &&
		   ipPayload >= UDP + DHCP_FIXED && 0x63 == l4[UDP + COOKIE] && 0x82 == l4[UDP + COOKIE + 1] &&
		   0x53 == l4[UDP + COOKIE + 2] && 0x63 == l4[UDP + COOKIE + 3])
		{
			if(generalTrace && ConsoleTakesPrint())
			{
				Print("DHCP Packet\n");
			}
			ProcessDhcp(frame, ipPayload - UDP, receiver);
		}
		else if(ROUTER_IP == ip.destination && 53 == udp.destinationPort)
		{
			if(dnsTrace && ConsoleTakesPrint())
			{
				Print("UDP Packet to DNS.\n");
			}
			ProcessDnsQuery(eth, ip, udp, ipPayload - UDP, l4 + UDP, hostSide);
		}
		return;
	}
	if(6 == ip.protocol)
	{
		if(ipPayload < TCP)
		{
			return;
		}
		TcpHeader tcp;
		tcp.sourcePort = Get16(l4);
		tcp.destinationPort = Get16(l4 + 2);
		tcp.sequence = Get32(l4 + 4);
		tcp.acknowledgement = Get32(l4 + 8);
		tcp.dataOffsetByte = l4[12];
		tcp.flags = l4[13];
		tcp.window = Get16(l4 + 14);
		tcp.checksum = Get16(l4 + 16);
		tcp.urgentPointer = Get16(l4 + 18);
		const size_t headerLength = tcp.HeaderLength();
		if(ipPayload < headerLength)
		{
			return;
		}
		std::copy(l4 + TCP, l4 + headerLength, tcp.options.begin());
		if(generalTrace && ConsoleTakesPrint())
		{
			Print("TCP  CheckSumTest:" + Hex16Text(TcpChecksum(ipPayload, l4, ip.source, ip.destination)) + "\n");
		}
		ProcessTcp(eth, ip, tcp, ipPayload - headerLength, l4 + headerLength, receiver, hostSide);
	}
}

void Router::ProcessArp(size_t n, const unsigned char *frame, PacketReceiver &receiver)
{
	constexpr size_t ARP = 14, ARP_BYTES = 28;
	if(n < ARP + ARP_BYTES)
	{
		return;
	}
	const unsigned char *arp = frame + ARP;
	const uint32_t asked = Get32(arp + 24);
	if(ROUTER_IP != asked && HOST_ALIAS_IP != asked)
	{
		return;
	}
	std::vector<unsigned char> reply;
	// The reply names addressB as the owner of the asked address; the asker's own MAC and IP move
	// from the sender fields to the target fields.
	AppendEthernetHeader(reply, EthernetHeader{ReadMacAddress(frame + 6), addressB, Get16(frame + 12)});
	AppendArpPacket(reply, Get16(arp), Get16(arp + 2), arp[4], arp[5], 2, addressB, asked, ReadMacAddress(arp + 8),
	                Get32(arp + 14));
	receiver.DeliverFrame(reply.size(), reply.data());
}

void Router::ProcessDhcp(const unsigned char *frame, size_t udpPayloadLength, PacketReceiver &receiver)
{
	constexpr size_t OPTIONS = 14 + 20 + 8 + 240;
	DhcpOptions options;
	if(!ParseDhcpOptions(options, udpPayloadLength - 240, frame + OPTIONS))
	{
		if(generalTrace && ConsoleTakesPrint())
		{
			Print("DHCP Option Error.\n");
		}
		return;
	}
	const auto reply = MakeDhcpReply(frame, options);
	if(!reply.empty())
	{
		receiver.DeliverFrame(reply.size(), reply.data());
	}
}

bool Router::ParseDhcpOptions(DhcpOptions &options, size_t length, const unsigned char *bytes)
{
	options = DhcpOptions();
	size_t pos = 0;
	// An option is a code byte, a length byte and that many data bytes. For 53, 1, 3, 255 the
	// first pass stores message type 3 and moves pos by 3, and the second meets the end code.
	// Running out of bytes without an end code also succeeds.
	while(pos < length)
	{
		const unsigned int code = bytes[pos];
		if(0xFF == code)
		{
			return true;
		}
		// RFC 2132: the pad option is one byte with no length.
		if(0 == code)
		{
			++pos;
			continue;
		}
		const size_t left = length - pos;
		if(left < 2)
		{
			Print("DHCP Option Overflow.\n");
			return false;
		}
		const unsigned int len = bytes[pos + 1];
		Print(Hex8Text(code) + " " + Hex8Text(len) + " (" + std::to_string(left) + ")\n");
		if(left < len + 2)
		{
			Print("DHCP Option Overflow.\n");
			return false;
		}
		const unsigned char *data = bytes + pos + 2;
		switch(code)
		{
		case 12:
			options.hostName.assign((const char *)data, len);
			break;
		case 50:
		case 51:
		case 54:
			if(len < 4)
			{
				Print("DHCP Option Overflow.\n");
				return false;
			}
			(50 == code ? options.requestedAddress : 51 == code ? options.leaseTime : options.serverIdentifier) =
			    Get32(data);
			options.hasServerIdentifier = options.hasServerIdentifier || 54 == code;
			break;
		case 53:
			if(len < 1)
			{
				Print("DHCP Option Overflow.\n");
				return false;
			}
			options.messageType = data[0];
			break;
		case 55:
			options.parameterRequestList.assign(data, data + len);
			break;
		case 61:
			break;
		default:
			Print("Warning: Undefined DHCP option:" + Hex8Text(code) + "\n");
			break;
		}
		pos += len + 2;
	}
	return true;
}

std::vector<unsigned char> Router::MakeDhcpReply(const unsigned char *request, const DhcpOptions &options) const
{
	unsigned int replyType;
	// DISCOVER (1) is answered with OFFER (2) and REQUEST (3) with ACK (5). Any other type gives
	// an empty vector, which ProcessDhcp takes as no reply.
	switch(options.messageType)
	{
	case 1:
		replyType = 2;
		break;
	case 3:
		replyType = 5;
		break;
	case 2:
		Print("Message Type 2 is not supposed to come from the client.\n");
		return {};
	case 4:
		Print("Unknown Message Type.\n");
		return {};
	default:
		return {};
	}
	const uint64_t client = ReadMacAddress(request + 6);
	std::vector<unsigned char> reply;
	AppendEthernetHeader(reply, EthernetHeader{client, addressA, 0x0800});
	IPv4Header ip;
	ip.versionIHL = 0x45;
	// Fixed sizes that must match the bytes appended below: 240 for the BOOTP part with its cookie
	// and 34 for options (3 for the type, five times 6, 1 for the end) make 274; UDP adds 8 for
	// 282, IPv4 20 more for 302. A further option changes both.
	ip.totalLength = 302;
	ip.TTL = 0x40;
	ip.protocol = 17;
	ip.source = ROUTER_IP;
	ip.destination = GUEST_IP;
	AppendIPv4Header(reply, ip);
	SetIPv4HeaderChecksum(reply.data() + 14);
	Put16(reply, 67);
	Put16(reply, 68);
	Put16(reply, 282);
	// Over IPv4, a UDP checksum of 0 means that none was computed.
	Put16(reply, 0);
	for(unsigned char b : {0x02, 0x01, 0x06, 0x00})
	{
		reply.push_back(b);
	}
	// The transaction ID, at offset 4 of the client's message (14 + 20 + 8 + 4 = 46); the client
	// matches replies by it.
	reply.insert(reply.end(), request + 46, request + 50);
	reply.resize(reply.size() + 8, 0);
	Put32(reply, GUEST_IP);
	Put32(reply, ROUTER_IP);
	Put32(reply, 0);
	PutMac(reply, client);
	// Zeroes the rest of the hardware address field, the server name and the boot file name, 10 +
	// 64 + 128 = 202 bytes from 76 on, so that the cookie lands at 278.
	reply.resize(278, 0);
	for(unsigned char b : {0x63, 0x82, 0x53, 0x63, 53, 1})
	{
		reply.push_back(b);
	}
	reply.push_back((unsigned char)replyType);
	const std::pair<unsigned char, uint32_t> fourByteOptions[] = {
	    {54, ROUTER_IP}, {51, options.leaseTime}, {1, NETMASK}, {3, ROUTER_IP}, {6, ROUTER_IP}};
	for(auto &o : fourByteOptions)
	{
		reply.push_back(o.first);
		reply.push_back(4);
		Put32(reply, o.second);
	}
	reply.push_back(0xFF);
	return reply;
}

void Router::ProcessDnsQuery(const EthernetHeader &eth, const IPv4Header &ip, const UdpHeader &udp, size_t n,
                             const unsigned char *message, HostSide &hostSide)
{
	constexpr size_t DNS_HEADER = 12;
	if(n < DNS_HEADER)
	{
		return;
	}
	std::string name;
	for(size_t pos = DNS_HEADER; pos < n && 0 != message[pos];)
	{
		const size_t len = message[pos++];
		if(!name.empty())
		{
			name.push_back('.');
		}
		for(size_t i = 0; i < len && pos < n; ++i)
		{
			name.push_back((char)message[pos++]);
		}
	}
	if(dnsTrace && ConsoleTakesPrint())
	{
		Print("DNS Inquiry:" + name + "\n");
	}
	hostSide.AddDnsRequest(name);
	if(dnsQueries.size() < MAX_DNS_QUERIES)
	{
		// The record copies the headers and the message, so it does not depend on the frame buffer
		// after this call. Queries past the limit leave no record.
		dnsQueries.push_back(DnsQuery{eth, ip, udp, std::vector<unsigned char>(message, message + n), name});
	}
}
} // namespace VirtualNetwork
