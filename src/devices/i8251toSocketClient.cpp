#include "devices/i8251toSocketClient.h"

void i8251toSocketClient::ReceiveFromVM(unsigned char data)
{
	// A byte that cannot be sent is lost, as on a line with no one listening.
	SendBytes(1, &data);
}

bool i8251toSocketClient::HasDataForVM(void)
{
	if(guestQueue.size() < GUEST_QUEUE_LIMIT)
	{
		PollReceive();
	}
	return !guestQueue.empty();
}

unsigned char i8251toSocketClient::PopDataForVM(void)
{
	if(guestQueue.empty())
	{
		return 0;
	}
	const unsigned char data = guestQueue.front();
	guestQueue.pop_front();
	return data;
}

unsigned char i8251toSocketClient::PeekDataForVM(void)
{
	return guestQueue.empty() ? 0 : guestQueue.front();
}

bool i8251toSocketClient::OnDataReceived(long length, const unsigned char bytes[])
{
	if(0 < length)
	{
		guestQueue.insert(guestQueue.end(), bytes, bytes + length);
	}
	return true;
}
