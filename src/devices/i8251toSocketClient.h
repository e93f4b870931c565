// i8251toSocketClient: joins a USART to a socket.  Bytes the guest transmits go out on the socket;
// bytes that arrive wait in the guest queue.  While GUEST_QUEUE_LIMIT bytes wait, the socket is not
// read, so the kernel holds a flooding peer back.
#pragma once

#include <deque>

#include "devices/JqSocketClient.h"
#include "devices/i8251.h"

class i8251toSocketClient : public i8251::QuietClient, public JqSocketClient
{
public:
	enum
	{
		GUEST_QUEUE_LIMIT = 65536,
	};

	std::deque<unsigned char> guestQueue;

	bool CanReceiveFromVM(void) override { return 1 == IsConnected(); }
	void ReceiveFromVM(unsigned char data) override;
	bool HasDataForVM(void) override;
	unsigned char PopDataForVM(void) override;
	unsigned char PeekDataForVM(void) override;
	bool DataSetReady(void) override { return true; }

	bool OnDataReceived(long length, const unsigned char bytes[]) override;
	bool OnServerClosed(void) override { return true; }
};
