// The serial-to-socket bridge on the built-in RS-232C port, over a socketpair and a loopback TCP pair
// that the test opens and hands over.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "devices/InputMachine.h"

namespace
{
using Bytes = std::vector<unsigned char>;

// Owns the peer descriptor alone: the other end goes to the bridge in Attach, and the bridge
// closes it when the connection ends. Tests that close peer themselves set it to -1, so the
// destructor does not close that number a second time.
struct BridgeMachine : public InputMachine
{
	int peer = -1;
	int bridgeFd = -1;

	~BridgeMachine()
	{
		if(0 <= peer)
		{
			close(peer);
		}
	}
	void Attach(int fd)
	{
		bridgeFd = fd;
		auto &serial = towns->serialport;
		serial.AttachSocketBridge(fd);
		// The first control byte is taken as the mode, the second as the command, so the order
		// matters.
		serial.WriteIOByte(0xA02, 0x4E);
		serial.WriteIOByte(0xA02, 0x05); // TxEN, RxE
	}
	void AttachSocketPair(void)
	{
		int sv[2];
		ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, sv));
		peer = sv[1];
		Attach(sv[0]);
	}
	// The guest transmits, one byte per two character times.
	void GuestSend(const std::string &text)
	{
		auto &serial = towns->serialport;
		for(unsigned char c : text)
		{
			towns->townsTime += 20000;
			ASSERT_NE(0u, serial.ReadIOByte(0xA02) & 1);
			serial.WriteIOByte(0xA00, c);
		}
	}
	// The guest reads while RxRDY is set.
	std::string GuestReceive(void)
	{
		auto &serial = towns->serialport;
		std::string text;
		for(;;)
		{
			// RxRDY comes up only after a character time has passed since the last read, so the
			// clock moves before each status check; otherwise the loop could stop with bytes still
			// waiting.
			towns->townsTime += 20000;
			if(0 == (serial.ReadIOByte(0xA02) & 2))
			{
				return text;
			}
			text.push_back((char)serial.ReadIOByte(0xA00));
		}
	}
	std::string PeerRead(void)
	{
		char buf[256];
		// Does not wait. Nothing there yet, a closed connection and an error all give an empty
		// string, so callers that expect late data have to ask again.
		const ssize_t n = recv(peer, buf, sizeof(buf), MSG_DONTWAIT);
		return 0 < n ? std::string(buf, (size_t)n) : std::string();
	}
	void PeerWrite(const Bytes &b) { ASSERT_EQ((ssize_t)b.size(), send(peer, b.data(), b.size(), 0)); }
};
} // namespace

TEST_F(BridgeMachine, BytesGoBothWaysOverASocketPair)
{
	AttachSocketPair();
	auto &bridge = towns->serialport.socketClient;
	EXPECT_FALSE(bridge.HasDataForVM()) << "nothing has arrived";
	GuestSend("hello");
	EXPECT_EQ("hello", PeerRead());
	PeerWrite({'w', 'o', 'r', 'l', 'd'});
	EXPECT_EQ("world", GuestReceive());
	EXPECT_EQ(0, bridge.PopDataForVM()) << "an empty queue answers 0";
}

TEST_F(BridgeMachine, ArrivalsAreQueuedWholeAndAFloodIsHeldBack)
{
	AttachSocketPair();
	auto &bridge = towns->serialport.socketClient;
	Bytes block(4096);
	for(size_t i = 0; i < block.size(); ++i)
	{
		block[i] = (unsigned char)i;
	}
	PeerWrite(block);
	EXPECT_TRUE(bridge.HasDataForVM());
	EXPECT_EQ(block, Bytes(bridge.guestQueue.begin(), bridge.guestQueue.end()));
	EXPECT_EQ(0x00, bridge.PeekDataForVM());
	bridge.guestQueue.clear();

	// The peer writes until its side is full; the bridge stops reading at 64 KiB waiting.
	fcntl(peer, F_SETFL, O_NONBLOCK);
	const Bytes chunk(1000, 0x5A);
	size_t written = 0;
	for(int i = 0; i < 100000; ++i)
	{
		// The bridge reads its socket inside this call. Once its queue has reached the limit it
		// leaves data in the socket, whose buffers then fill until send reports EAGAIN.
		bridge.HasDataForVM();
		const ssize_t n = send(peer, chunk.data(), chunk.size(), 0);
		if(n < 0)
		{
			ASSERT_TRUE(EAGAIN == errno || EWOULDBLOCK == errno);
			break;
		}
		written += (size_t)n;
	}
	for(int i = 0; i < 100; ++i)
	{
		bridge.HasDataForVM();
	}
	EXPECT_LE((size_t)i8251toSocketClient::GUEST_QUEUE_LIMIT, bridge.guestQueue.size());
	// The last read may carry the queue past the limit, but it must stay below 65536 + 4096 =
	// 69632 bytes.
	EXPECT_GT((size_t)i8251toSocketClient::GUEST_QUEUE_LIMIT + 4096, bridge.guestQueue.size());
	EXPECT_LT(bridge.guestQueue.size(), written);

	// Once the guest has read, the rest comes in.
	size_t received = 0;
	for(int i = 0; i < 10000000 && received < written; ++i)
	{
		if(!bridge.HasDataForVM())
		{
			break;
		}
		bridge.PopDataForVM();
		++received;
	}
	EXPECT_EQ(written, received);
}

TEST_F(BridgeMachine, APeerCloseIsSilentClosesOnceAndStopsTheTransmitter)
{
	AttachSocketPair();
	auto &serial = towns->serialport;
	auto &bridge = serial.socketClient;
	close(peer);
	peer = -1;

	// Sending to a peer that has gone fails and raises no SIGPIPE.
	const unsigned char b = 0x41;
	EXPECT_FALSE(bridge.SendBytes(1, &b));

	testing::internal::CaptureStdout();
	EXPECT_FALSE(bridge.HasDataForVM());
	// Asked twice: by the second call the descriptor is closed, and closing the same number again
	// could hit an unrelated one.
	EXPECT_FALSE(bridge.HasDataForVM());
	EXPECT_EQ("", testing::internal::GetCapturedStdout());
	EXPECT_FALSE(bridge.CanReceiveFromVM());
	// fcntl fails with EBADF on a number that is not open, so this shows that the bridge closed
	// its end.
	EXPECT_EQ(-1, fcntl(bridgeFd, F_GETFD));
	EXPECT_EQ(EBADF, errno);
	towns->townsTime += 20000;
	EXPECT_EQ(0u, serial.ReadIOByte(0xA02) & 1) << "TxRDY follows the connection";
}

TEST_F(BridgeMachine, BytesGoBothWaysOverLoopbackTCP)
{
	const int listener = socket(AF_INET, SOCK_STREAM, 0);
	ASSERT_LE(0, listener);
	sockaddr_in addr{};
	addr.sin_family = AF_INET;
	addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	// The port is left 0, so the system picks a free one; getsockname puts it into addr for the
	// connect below.
	ASSERT_EQ(0, bind(listener, (sockaddr *)&addr, sizeof(addr)));
	socklen_t len = sizeof(addr);
	ASSERT_EQ(0, getsockname(listener, (sockaddr *)&addr, &len));
	ASSERT_EQ(0, listen(listener, 1));
	const int client = socket(AF_INET, SOCK_STREAM, 0);
	// A connect completes against the listen queue, before accept is called, so one thread can
	// play both sides.
	ASSERT_EQ(0, connect(client, (sockaddr *)&addr, sizeof(addr)));
	peer = accept(listener, nullptr, nullptr);
	close(listener);
	ASSERT_LE(0, peer);
	Attach(client);

	GuestSend("AT\r");
	std::string got;
	// TCP may deliver late or in pieces, so the bytes are gathered over up to 1000 tries 1 ms
	// apart.
	for(int i = 0; i < 1000 && got.size() < 3; ++i)
	{
		got += PeerRead();
		usleep(1000);
	}
	EXPECT_EQ("AT\r", got);
	PeerWrite({'O', 'K'});
	std::string reply;
	for(int i = 0; i < 1000 && reply.size() < 2; ++i)
	{
		reply += GuestReceive();
	}
	EXPECT_EQ("OK", reply);

	close(peer);
	peer = -1;
	// The close is noticed when the bridge is polled, so the loop keeps asking, with a bound in
	// case it never is.
	for(int i = 0; i < 1000 && towns->serialport.socketClient.CanReceiveFromVM(); ++i)
	{
		towns->serialport.socketClient.HasDataForVM();
	}
	EXPECT_FALSE(towns->serialport.socketClient.CanReceiveFromVM());
}
