/*
 * Answers the guest's TCP segments and keeps the tables of what the guest wants from the host.
 * ProcessTcp settles RST and a matching SYN|ACK first, lets a SYN make or replace a record, then
 * looks the record up again to store payload, handle ACK and FIN and acknowledge. A record doubles
 * as the header template for segments toward the guest, so its numbers must be right before
 * SendSegment builds a frame from them. Pointers and indexes into tcpConnections hold only until a
 * record is added or erased. No HostSide method holds two of its mutexes at once.
 */
#include <unistd.h>

#include <algorithm>

#include "devices/VirtualNetwork.h"
#include "devices/VirtualNetworkBytes.h"
#include "foundation/util/FrameConsole.h"
#include "foundation/util/TextFormat.h"

namespace VirtualNetwork
{
// Records store the guest's headers with the two ends exchanged, so the segment's source is
// compared with the record's destination and the reverse. The index stays usable until
// tcpConnections changes.
int Router::FindConnection(const IPv4Header &ip, const TcpHeader &tcp) const
{
	for(size_t i = 0; i < tcpConnections.size(); ++i)
	{
		const auto &r = tcpConnections[i];
		if(r.ip.destination == ip.source && r.tcp.sourcePort == tcp.destinationPort &&
		   r.tcp.destinationPort == tcp.sourcePort)
		{
			return (int)i;
		}
	}
	return -1;
}

// The caller must already have set ip.totalLength to match the header, since nothing here derives
// it. The segment sent holds a TCP header with its options and no payload.
void Router::SendSegment(const EthernetHeader &eth, const IPv4Header &ip, const TcpHeader &tcp, PacketReceiver &receiver)
{
	constexpr size_t ETH = 14, IP = 20;
	std::vector<unsigned char> frame;
	AppendEthernetHeader(frame, eth);
	AppendIPv4Header(frame, ip);
	SetIPv4HeaderChecksum(frame.data() + ETH);
	AppendTcpHeader(frame, tcp);
	const size_t segment = frame.size() - ETH - IP;
	const uint16_t sum = TcpChecksum(segment, frame.data() + ETH + IP, ip.source, ip.destination);
	// The sum is taken while the checksum field still holds 0 and only then stored. The field lies
	// 16 bytes into the TCP header, so it lands in frame bytes 50 and 51.
	frame[ETH + IP + 16] = (unsigned char)(sum >> 8);
	frame[ETH + IP + 17] = (unsigned char)sum;
	receiver.DeliverFrame(frame.size(), frame.data());
}

/* A length byte below 2 (for a kind other than 0 and 1) would never advance the walk, and one
   that runs past the option bytes would read past them: either ends the walk. */
void Router::WalkSegmentOptions(const TcpHeader &tcp, TcpConnection *record) const
{
	const unsigned int end = tcp.OptionLength();
	const auto &opt = tcp.options;
	for(unsigned int pos = 0; pos < end;)
	{
		const unsigned int kind = opt[pos];
		if(0 == kind)
		{
			break;
		}
		if(1 == kind)
		{
			++pos;
			continue;
		}
		if(pos + 1 >= end || opt[pos + 1] < 2 || pos + opt[pos + 1] > end)
		{
			break;
		}
		const unsigned int len = opt[pos + 1];
		if(2 == kind)
		{
			// An MSS option is exactly 4 bytes: 02 04 05 B4 gives 05B4h, or 1460. With another
			// length, or with no record to store it in, the walk ends here.
			if(4 != len || nullptr == record)
			{
				break;
			}
			record->MSS = (uint16_t)((opt[pos + 2] << 8) | opt[pos + 3]);
			Print("TCP Option MSS=" + std::to_string(record->MSS) + "\n");
		}
		else if(3 == kind)
		{
			Print("WSCALE option is present.  Should omit in the ACK|SYN packet.\n");
		}
		pos += len;
	}
}

void Router::ProcessTcp(const EthernetHeader &eth, const IPv4Header &ip, const TcpHeader &tcp, size_t L,
                        const unsigned char *payload, PacketReceiver &receiver, HostSide &hostSide)
{
	auto addressBytes = [](uint32_t a) {
		return std::array<uint8_t, 4>{(uint8_t)(a >> 24), (uint8_t)(a >> 16), (uint8_t)(a >> 8), (uint8_t)a};
	};
	if(generalTrace)
	{
		Print("TCP Packet VM->Router  Port:" + std::to_string(tcp.sourcePort) + "->" +
		      std::to_string(tcp.destinationPort) + " IP:" + IPv4Text(ip.source) + "->" + IPv4Text(ip.destination) +
		      " Payload " + std::to_string(L) + " bytes.\n");
	}

	// A reset is never answered. The host side is told first, then the record goes, and the return
	// keeps the rest of the method from treating the segment as data.
	if(0 != (tcp.flags & TCP_RST))
	{
		if(generalTrace)
		{
			Print("TCP_FLAG_RST\n");
		}
		hostSide.CloseTcpConnection(tcp.sourcePort, addressBytes(ip.destination), tcp.destinationPort);
		const int i = FindConnection(ip, tcp);
		if(0 <= i)
		{
			tcpConnections.erase(tcpConnections.begin() + i);
		}
		return;
	}
	if((TCP_SYN | TCP_ACK) == (tcp.flags & (TCP_SYN | TCP_ACK)))
	{
		if(generalTrace)
		{
			Print("TCP_FLAG_SYN|TCP_FLAG_ACK\n");
			if(0 != L)
			{
				Print("!!! SYN came with payload !!!\n");
			}
		}
		for(auto &r : tcpConnections)
		{
			if(r.ip.source == ip.destination && r.tcp.sourcePort == tcp.destinationPort &&
			   r.tcp.destinationPort == tcp.sourcePort)
			{
				if(tcpTrace && ConsoleTakesPrint())
				{
					Print("Hand shake with the incoming connection.\n");
				}
				r.tcp.dataOffsetByte = 0x50;
				r.tcp.flags = TCP_ACK;
				// The guest's SYN takes up one sequence number, so a SYN|ACK with sequence 7000 is
				// acknowledged with 7001. The router's own SYN took one as well, hence the step in
				// r.tcp.sequence.
				r.tcp.acknowledgement = tcp.sequence + 1;
				r.tcp.sequence += 1;
				r.ip.identification += 1;
				// 20 bytes of IPv4 header and 20 of TCP header, as data-offset byte 50h means five
				// 4-byte words and no options.
				r.ip.totalLength = 40;
				r.state = TcpConnection::STATE_ESTABLISHED;
				SendSegment(r.eth, r.ip, r.tcp, receiver);
				return;
			}
		}
	}
	if(0 != (tcp.flags & TCP_SYN))
	{
		if(generalTrace)
		{
			Print("TCP_FLAG_SYN\n");
		}
		// The record begins as a copy of the guest's SYN with addresses and ports exchanged, so
		// its sequence field still holds the guest's number until AcceptConnectionToRouter
		// replaces it.
		TcpConnection record;
		record.eth.destination = eth.source;
		record.eth.source = eth.destination;
		record.eth.type = eth.type;
		record.ip = ip;
		record.ip.source = ip.destination;
		record.ip.destination = ip.source;
		record.tcp = tcp;
		record.tcp.sourcePort = tcp.destinationPort;
		record.tcp.destinationPort = tcp.sourcePort;

		// A repeated SYN overwrites its old record in place, which discards stored payload and
		// state but takes no second slot of MAX_CONNECTIONS.
		auto existing = std::find_if(tcpConnections.begin(), tcpConnections.end(), [&](const TcpConnection &r) {
			return r.ip.source == record.ip.source && r.tcp.sourcePort == record.tcp.sourcePort &&
			       r.tcp.destinationPort == record.tcp.destinationPort;
		});
		TcpConnection *r;
		if(tcpConnections.end() != existing)
		{
			if(tcpTrace && ConsoleTakesPrint())
			{
				Print("SYN requested for already-existing connection.\n");
			}
			*existing = std::move(record);
			r = &*existing;
		}
		else if(tcpConnections.size() < MAX_CONNECTIONS)
		{
			tcpConnections.push_back(std::move(record));
			r = &tcpConnections.back();
		}
		else
		{
			return;  // No room for another connection: the SYN goes unanswered.
		}

		const auto dest = addressBytes(ip.destination);
		if(HOST_ALIAS_IP == ip.destination)
		{
			if(tcpTrace && ConsoleTakesPrint())
			{
				Print("Translate IP Address " + std::to_string(dest[0]) + " " + std::to_string(dest[1]) + " " +
				      std::to_string(dest[2]) + " " + std::to_string(dest[3]) + " to localhost.\n");
			}
			hostSide.RequestTcpConnection(tcp.sourcePort, dest, tcp.destinationPort, {127, 0, 0, 1});
		}
		else if(ROUTER_IP == ip.destination)
		{
			AcceptConnectionToRouter(*r, receiver);
		}
		else
		{
			hostSide.RequestTcpConnection(tcp.sourcePort, dest, tcp.destinationPort, dest);
		}
	}

	// Looked up afresh because the SYN branch may have added a record, which can move the vector's
	// storage. A SYN passes through here too, so its options reach the record through
	// WalkSegmentOptions.
	const int index = FindConnection(ip, tcp);
	TcpConnection *r = (0 <= index ? &tcpConnections[index] : nullptr);
	uint32_t fin = 0;
	if(nullptr != r)
	{
		// The inner min keeps the subtraction from wrapping if the buffer is already over the
		// limit. With 65000 bytes stored there is room for 536, so a 1000-byte payload adds its
		// first 536.
		const size_t room = MAX_PAYLOAD_BYTES - std::min(MAX_PAYLOAD_BYTES, r->guestPayload.size());
		r->guestPayload.insert(r->guestPayload.end(), payload, payload + std::min(room, L));
		if(0 != (tcp.flags & TCP_ACK))
		{
			if(tcpTrace && ConsoleTakesPrint())
			{
				Print("Ack from VM    Seq#=" + Hex32Text(tcp.sequence) + "  Ack#=" + Hex32Text(tcp.acknowledgement) + "\n");
				Print("Current        Seq#=" + Hex32Text(r->tcp.sequence) + "  Ack#=" + Hex32Text(r->tcp.acknowledgement) +
				      "\n");
			}
			// In this state an ACK ends the connection whatever number it carries. The erase
			// leaves r invalid, so the method must return at once.
			if(TcpConnection::STATE_WAIT_FINAL_ACK == r->state)
			{
				if(tcpTrace && ConsoleTakesPrint())
				{
					Print("Final ACK from the VM.\n");
				}
				tcpConnections.erase(tcpConnections.begin() + index);
				return;
			}
			if(r->waitingForAck && tcp.acknowledgement == r->expectedAck)
			{
				if(tcpTrace && ConsoleTakesPrint())
				{
					Print("VM Acknowledged " + Hex32Text(tcp.acknowledgement) + "\n");
				}
				r->waitingForAck = false;
			}
		}
		if(0 != (tcp.flags & TCP_PSH) && tcpTrace)
		{
			Print("PSH from VM Incoming seq=" + Hex32Text(tcp.sequence) + " ack=" + Hex32Text(tcp.acknowledgement) + "\n");
			Print("            Current  seq=" + Hex32Text(r->tcp.sequence) + " ack=" + Hex32Text(r->tcp.acknowledgement) +
			      "\n");
		}
		if(0 != (tcp.flags & TCP_FIN))
		{
			// The remote end closed first, so the guest's FIN completes the close. The
			// acknowledgement must go out before the erase, because it is built from the record.
			if(TcpConnection::STATE_CLOSED_BY_REMOTE == r->state)
			{
				if(tcpTrace && ConsoleTakesPrint())
				{
					Print("Closing from the remote host.  Final ACK.\n");
				}
				SendAckToVM(*r, tcp.sequence, 1, (uint32_t)L, receiver);
				tcpConnections.erase(tcpConnections.begin() + index);
				return;
			}
			if(tcpTrace && ConsoleTakesPrint())
			{
				Print("FIN initiated from the VM.\n");
			}
			r->state = TcpConnection::STATE_FIN_FROM_GUEST;
			// A FIN takes up one sequence number like a payload byte, so it is added to the
			// acknowledgement sent below.
			fin = 1;
		}
	}
	if(0 != (tcp.flags & TCP_URG))
	{
		Print("TCP_FLAG_URG not handling now.\n");
	}
	if(0 != (tcp.flags & TCP_ECE))
	{
		Print("TCP_FLAG_ECE not handling now.\n");
	}
	if(0 != (tcp.flags & TCP_CWR))
	{
		Print("TCP_FLAG_CWR not handling now.\n");
	}
	// A bare ACK gives 0 + 0 and gets no reply; otherwise each side's acknowledgement would call
	// for another. A FIN without payload gives 1 and is answered.
	if(nullptr != r && 0 != L + fin)
	{
		SendAckToVM(*r, tcp.sequence, fin, (uint32_t)L, receiver);
	}
	WalkSegmentOptions(tcp, r);
}

void Router::AcceptConnectionToRouter(TcpConnection &r, PacketReceiver &receiver)
{
	r.state = TcpConnection::STATE_ESTABLISHED;
	r.tcp.flags |= TCP_ACK;
	// Must come before the next line, while the sequence field still holds the guest's number: a
	// SYN with 1000 is acknowledged with 1001. SYN is still set in the copied flags, so adding ACK
	// makes a SYN|ACK.
	r.tcp.acknowledgement = r.tcp.sequence + 1;
	r.tcp.sequence = nextInitialSequenceNumber++;

	// The SYN|ACK repeats the guest's options with window scaling turned into no-operations.
	TcpHeader tcp = r.tcp;
	IPv4Header ip = r.ip;
	const unsigned int end = tcp.OptionLength();
	for(unsigned int pos = 0; pos < end;)
	{
		const unsigned int kind = tcp.options[pos];
		if(0 == kind)
		{
			break;
		}
		if(1 == kind)
		{
			++pos;
			continue;
		}
		if(pos + 1 >= end || tcp.options[pos + 1] < 2 || pos + tcp.options[pos + 1] > end)
		{
			break;
		}
		if(3 == kind)
		{
			// Overwriting the option instead of removing it keeps the header length unchanged: 03
			// 03 07 becomes 01 01 01. The position is not advanced here; the next passes step over
			// the new bytes one at a time.
			std::fill(tcp.options.begin() + pos, tcp.options.begin() + pos + tcp.options[pos + 1], 1);
			continue;
		}
		pos += tcp.options[pos + 1];
	}
	// A SYN that carried payload must not make the header claim bytes the SYN|ACK does not hold.
	ip.totalLength = (uint16_t)(20 + tcp.HeaderLength());
	SendSegment(r.eth, ip, tcp, receiver);

	// Later segments carry no options, so the template returns to a 20-byte header. The sequence
	// number moves past the SYN, and that value is what the guest must acknowledge to clear
	// waitingForAck.
	r.tcp.dataOffsetByte = 0x50;
	r.tcp.flags = 0;
	r.ip.identification += 1;
	r.tcp.sequence += 1;
	if(tcpTrace && ConsoleTakesPrint())
	{
		Print("After Sending SYN|ACK to VM\n");
		Print("  Seq#=" + Hex32Text(r.tcp.sequence) + "\n");
		Print("  Ack#=" + Hex32Text(r.tcp.acknowledgement) + "\n");
	}
	r.waitingForAck = true;
	r.expectedAck = r.tcp.sequence;
}

// Acknowledges everything up to the end of the guest's segment: sequence 5000 with 100 bytes and a
// FIN gives 5101. The record's own sequence number stays put, since a bare ACK takes up none.
void Router::SendAckToVM(TcpConnection &r, uint32_t sequence, uint32_t fin, uint32_t payloadLength,
                         PacketReceiver &receiver)
{
	const uint32_t before = r.tcp.acknowledgement;
	r.ip.identification += 1;
	r.tcp.acknowledgement = sequence + fin + payloadLength;
	r.tcp.dataOffsetByte = 0x50;
	r.tcp.flags = TCP_ACK;
	r.ip.totalLength = 40;
	SendSegment(r.eth, r.ip, r.tcp, receiver);
	r.tcp.acknowledgement = std::max(before, r.tcp.acknowledgement);
}

HostSide::~HostSide()
{
	if(workerRunning)
	{
		// The stop flag is raised before the join so that the worker can see it while this thread
		// waits. Destroying a std::thread that is still joinable would end the program.
		stopRequest.exchange(true);
		worker.join();
		workerRunning = false;
	}
}

// Only descriptors this side opened itself are closed; with no worker there are none.
static void CloseOwnDescriptor(int32_t descriptor)
{
	// Descriptor 0 is valid, so only negative values, such as the default -1, count as not open.
	if(0 <= descriptor)
	{
		::close(descriptor);
	}
}

void HostSide::RequestTcpConnection(uint16_t guestPort, std::array<uint8_t, 4> address, uint16_t remotePort,
                                    std::array<uint8_t, 4> hostAddress)
{
	{
		// This lock is released before requestsLock is taken, so the two never nest and need no
		// fixed order.
		std::lock_guard<std::mutex> lock(connectionsLock);
		for(auto &c : connections)
		{
			if(c.address != address || c.remotePort != remotePort || c.guestPort != guestPort)
			{
				continue;
			}
			if(1 == c.state)
			{
				return;
			}
			if(2 == c.state)
			{
				c.state = 1;
				return;
			}
			if(0 == c.state || 3 == c.state)
			{
				Print("Matched Disconnected Port.\n");
				c.address = {0xFF, 0xFF, 0xFF, 0xFF};
				break;
			}
		}
	}
	std::lock_guard<std::mutex> lock(requestsLock);
	// A guest that repeats its SYN while the request is still queued adds no second entry.
	for(auto &r : requests)
	{
		if(r.address == address && r.remotePort == remotePort && r.guestPort == guestPort)
		{
			return;
		}
	}
	if(MAX_HOST_REQUESTS <= requests.size())
	{
		return;
	}
	ConnectionRequest req;
	req.guestPort = guestPort;
	req.address = address;
	req.remotePort = remotePort;
	req.hostAddress = hostAddress;
	requests.push_back(req);
	if(trace)
	{
		Print("TCP Connection Request\n");
	}
}

void HostSide::CloseTcpConnection(uint16_t guestPort, std::array<uint8_t, 4> address, uint16_t remotePort)
{
	std::lock_guard<std::mutex> lock(connectionsLock);
	for(auto it = connections.begin(); it != connections.end();)
	{
		if(it->address == address && it->remotePort == remotePort && it->guestPort == guestPort)
		{
			CloseOwnDescriptor(it->socketDescriptor);
			// erase returns the element after the removed one, so the iterator advances only in
			// the other branch. All matching entries go, not just the first.
			it = connections.erase(it);
		}
		else
		{
			++it;
		}
	}
}

void HostSide::AddDnsRequest(const std::string &name)
{
	std::lock_guard<std::mutex> lock(dnsLock);
	// A full table drops the new name silently. Repeated names are stored again, each with state 0
	// and address 0.
	if(dnsRequests.size() < MAX_DNS_QUERIES)
	{
		dnsRequests.push_back(DnsRequest{0, name, 0});
	}
}

void HostSide::CloseAll(void)
{
	{
		std::lock_guard<std::mutex> lock(connectionsLock);
		for(auto &c : connections)
		{
			// Descriptors are closed before the table is cleared, because the entries hold the
			// only numbers known here.
			CloseOwnDescriptor(c.socketDescriptor);
		}
		connections.clear();
	}
	{
		std::lock_guard<std::mutex> lock(requestsLock);
		for(auto &r : requests)
		{
			if(r.opened)
			{
				CloseOwnDescriptor(r.socketDescriptor);
			}
		}
		requests.clear();
	}
	{
		std::lock_guard<std::mutex> lock(thirdLock);
		thirdTable.clear();
	}
	std::lock_guard<std::mutex> lock(dnsLock);
	dnsRequests.clear();
}

bool HostSide::MayReach(std::array<uint8_t, 4> hostAddress, uint16_t port) const
{
	for(auto &e : allowedEndpoints)
	{
		if(e.address == hostAddress && e.port == port)
		{
			return true;
		}
	}
	return false;
}

std::vector<HostSide::Connection> HostSide::Connections(void) const
{
	std::lock_guard<std::mutex> lock(connectionsLock);
	// The copy is built before the lock is released, as a return value is made before local
	// objects are destroyed. Descriptors in it are plain numbers that still belong to the table.
	return connections;
}

std::vector<HostSide::ConnectionRequest> HostSide::ConnectionRequests(void) const
{
	std::lock_guard<std::mutex> lock(requestsLock);
	return requests;
}

std::vector<HostSide::DnsRequest> HostSide::DnsRequests(void) const
{
	std::lock_guard<std::mutex> lock(dnsLock);
	return dnsRequests;
}
} // namespace VirtualNetwork
