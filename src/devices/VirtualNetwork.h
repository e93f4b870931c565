// VirtualNetwork: the small network behind the network card.  Router answers ARP for its own
// addresses, hands out 10.0.2.15 by DHCP, records DNS queries and tracks the guest's TCP
// connections; HostSide only records what the guest would like to reach on the host (it opens
// no socket and resolves no name).  VirtualNetwork.cpp holds the builders, checksums and the
// router's ARP/DHCP/DNS steps, VirtualNetworkTcp.cpp the TCP tracking and the host side.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace VirtualNetwork
{
// Fixed addresses of the network (host byte order).
constexpr uint32_t ROUTER_IP = 0x0A000202;  // 10.0.2.2
constexpr uint32_t GUEST_IP = 0x0A00020F;   // 10.0.2.15
constexpr uint32_t NETMASK = 0xFFFFFF00;    // 255.255.255.0
constexpr uint32_t HOST_ALIAS_IP = 0x0A0002AC;  // 10.0.2.172
constexpr uint64_t ROUTER_MAC = 0x434553534E41;
constexpr uint32_t FIRST_SEQUENCE_NUMBER = 0x038E8B73;

// What one guest can make the network keep before it is reset.
constexpr size_t MAX_CONNECTIONS = 256;
constexpr size_t MAX_PAYLOAD_BYTES = 65536;
constexpr size_t MAX_DNS_QUERIES = 256;
constexpr size_t MAX_HOST_REQUESTS = 256;

constexpr unsigned int TCP_FIN = 0x01, TCP_SYN = 0x02, TCP_RST = 0x04, TCP_PSH = 0x08, TCP_ACK = 0x10,
                       TCP_URG = 0x20, TCP_ECE = 0x40, TCP_CWR = 0x80;
constexpr unsigned int TCP_OPTION_BYTES = 40;
// Size of one connection record in the card's state record.
constexpr size_t CONNECTION_RECORD_BYTES = 104;

class PacketReceiver
{
public:
	virtual void DeliverFrame(size_t length, const unsigned char *bytes) = 0;
	virtual bool IsRxBufferEmpty(void) const = 0;
	virtual uint64_t GetHardwareAddress(void) const = 0;

protected:
	~PacketReceiver() = default;
};

struct EthernetHeader
{
	uint64_t destination = 0, source = 0;
	uint16_t type = 0;
};

struct IPv4Header
{
	uint8_t versionIHL = 0, typeOfService = 0;
	uint16_t totalLength = 0, identification = 0, flagsFragment = 0;
	uint8_t TTL = 0, protocol = 0;
	uint16_t checksum = 0;
	uint32_t source = 0, destination = 0;
};

struct UdpHeader
{
	uint16_t sourcePort = 0, destinationPort = 0, length = 0, checksum = 0;
};

struct TcpHeader
{
	uint16_t sourcePort = 0, destinationPort = 0;
	uint32_t sequence = 0, acknowledgement = 0;
	uint8_t dataOffsetByte = 0, flags = 0;
	uint16_t window = 0, checksum = 0, urgentPointer = 0;
	std::array<uint8_t, TCP_OPTION_BYTES> options{};

	// 20, or (data offset) x 4 when the data-offset byte is 60h or more.
	unsigned int HeaderLength(void) const { return dataOffsetByte < 0x60 ? 20 : (dataOffsetByte >> 4) * 4; }
	unsigned int OptionLength(void) const { return HeaderLength() - 20; }
};

struct TcpConnection
{
	enum : uint32_t
	{
		STATE_OPENED = 0,
		STATE_ESTABLISHED = 1,
		STATE_CLOSED_BY_REMOTE = 4,
		STATE_FIN_FROM_GUEST = 5,
		STATE_WAIT_FINAL_ACK = 8,
		STATE_RESTORED = 11,
	};
	uint32_t state = STATE_OPENED;
	uint16_t MSS = 1024;
	bool waitingForAck = false;
	uint32_t expectedAck = 0;
	std::vector<unsigned char> guestPayload;
	// Templates of segments toward the guest: the guest's SYN with addresses and ports exchanged.
	EthernetHeader eth;
	IPv4Header ip;
	TcpHeader tcp;
};

struct DnsQuery
{
	EthernetHeader eth;
	IPv4Header ip;
	UdpHeader udp;
	std::vector<unsigned char> message;
	std::string name;
};

struct DhcpOptions
{
	uint8_t messageType = 0;
	std::string hostName;
	std::vector<unsigned char> parameterRequestList;
	uint32_t leaseTime = 65535;
	uint32_t requestedAddress = 0;
	bool hasServerIdentifier = false;
	uint32_t serverIdentifier = 0;
};

// Frame builders: each appends big-endian header fields.
void AppendEthernetHeader(std::vector<unsigned char> &frame, const EthernetHeader &eth);
// The checksum field is written as 0.
void AppendIPv4Header(std::vector<unsigned char> &frame, const IPv4Header &ip);
void AppendArpPacket(std::vector<unsigned char> &frame, uint16_t hardwareType, uint16_t protocolType,
                     uint8_t hardwareLength, uint8_t protocolLength, uint16_t operation, uint64_t senderMac,
                     uint32_t senderIp, uint64_t targetMac, uint32_t targetIp);
// 20 bytes (checksum 0) and the option bytes the data-offset byte calls for.
void AppendTcpHeader(std::vector<unsigned char> &frame, const TcpHeader &tcp);

// Stores the RFC 791 checksum into a 20-byte header.
void SetIPv4HeaderChecksum(unsigned char header[20]);
// RFC 793 checksum over the pseudo-header and the segment; 0 for a segment whose checksum is right.
uint16_t TcpChecksum(size_t segmentLength, const unsigned char *segment, uint32_t source, uint32_t destination);
uint64_t ReadMacAddress(const unsigned char bytes[6]);
std::string IPv4Text(uint32_t address);

class HostSide
{
public:
	struct Connection
	{
		uint32_t state = 0;
		std::vector<unsigned char> outgoing, incoming;
		int32_t socketDescriptor = -1;
		uint16_t guestPort = 0;
		std::array<uint8_t, 4> address{};
		uint16_t remotePort = 0;
	};
	struct ConnectionRequest
	{
		bool opened = false;
		int32_t socketDescriptor = -1;
		uint16_t guestPort = 0;
		std::array<uint8_t, 4> address{};
		uint16_t remotePort = 0;
		std::array<uint8_t, 4> hostAddress{};
	};
	struct DnsRequest
	{
		uint32_t state = 0;
		std::string name;
		uint32_t resolvedAddress = 0;
	};
	struct PlainRecord
	{
		uint32_t value = 0;
	};
	// A host address and port the user lets a worker reach.
	struct AllowedEndpoint
	{
		std::array<uint8_t, 4> address{};
		uint16_t port = 0;
	};

	bool workerRunning = false;
	bool trace = false;
	std::atomic<bool> stopRequest{false};
	std::thread worker;
	// Empty unless the user lists endpoints: no worker may reach anything by default.
	std::vector<AllowedEndpoint> allowedEndpoints;

	HostSide() = default;
	~HostSide();
	HostSide(const HostSide &) = delete;
	HostSide &operator=(const HostSide &) = delete;

	void RequestTcpConnection(uint16_t guestPort, std::array<uint8_t, 4> address, uint16_t remotePort,
	                          std::array<uint8_t, 4> hostAddress);
	void CloseTcpConnection(uint16_t guestPort, std::array<uint8_t, 4> address, uint16_t remotePort);
	void AddDnsRequest(const std::string &name);
	void CloseAll(void);
	// True only for a host address and port in allowedEndpoints.
	bool MayReach(std::array<uint8_t, 4> hostAddress, uint16_t port) const;

	// Copies of the tables, each taken under its own mutex.
	std::vector<Connection> Connections(void) const;
	std::vector<ConnectionRequest> ConnectionRequests(void) const;
	std::vector<DnsRequest> DnsRequests(void) const;

private:
	mutable std::mutex connectionsLock, requestsLock, thirdLock, dnsLock, fifthLock;
	std::vector<Connection> connections;
	std::vector<ConnectionRequest> requests;
	std::vector<PlainRecord> thirdTable;
	std::vector<DnsRequest> dnsRequests;
	std::vector<PlainRecord> fifthTable;
};

class Router
{
public:
	uint64_t addressA = ROUTER_MAC;
	uint64_t addressB = ROUTER_MAC;
	std::vector<TcpConnection> tcpConnections;
	std::vector<DnsQuery> dnsQueries;
	bool generalTrace = false;
	bool tcpTrace = false;
	bool dnsTrace = false;
	uint32_t nextInitialSequenceNumber = FIRST_SEQUENCE_NUMBER;

	void Reset(void);
	void ProcessFrameFromVM(size_t length, const unsigned char *frame, PacketReceiver &receiver, HostSide &hostSide);

	void ProcessArp(size_t length, const unsigned char *frame, PacketReceiver &receiver);
	// udpPayload: the bytes after the UDP header, udpPayloadLength of them.
	void ProcessDhcp(const unsigned char *frame, size_t udpPayloadLength, PacketReceiver &receiver);
	std::vector<unsigned char> MakeDhcpReply(const unsigned char *request, const DhcpOptions &options) const;
	static bool ParseDhcpOptions(DhcpOptions &options, size_t length, const unsigned char *bytes);
	void ProcessDnsQuery(const EthernetHeader &eth, const IPv4Header &ip, const UdpHeader &udp, size_t length,
	                     const unsigned char *message, HostSide &hostSide);

	void ProcessTcp(const EthernetHeader &eth, const IPv4Header &ip, const TcpHeader &tcp, size_t payloadLength,
	                const unsigned char *payload, PacketReceiver &receiver, HostSide &hostSide);
	void AcceptConnectionToRouter(TcpConnection &record, PacketReceiver &receiver);
	void SendAckToVM(TcpConnection &record, uint32_t sequence, uint32_t fin, uint32_t payloadLength,
	                 PacketReceiver &receiver);

private:
	// Index of the record a guest segment belongs to, or -1.
	int FindConnection(const IPv4Header &ip, const TcpHeader &tcp) const;
	void SendSegment(const EthernetHeader &eth, const IPv4Header &ip, const TcpHeader &tcp, PacketReceiver &receiver);
	void WalkSegmentOptions(const TcpHeader &tcp, TcpConnection *record) const;
};
} // namespace VirtualNetwork
