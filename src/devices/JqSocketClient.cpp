/*
 * Sends and receives over one connected socket without blocking for long.
 * AttachConnectedDescriptor must supply the descriptor first; until then sending fails and polling
 * does nothing. Arrived bytes go to the OnDataReceived override, and the descriptor is closed when
 * the peer ends the connection, on replacement, or on destruction.
 */
#include "devices/JqSocketClient.h"
#include "foundation/util/FrameConsole.h"

#include <cerrno>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

JqSocketClient::JqSocketClient() : socket(std::make_unique<SocketHolder>())
{
}

JqSocketClient::~JqSocketClient()
{
	if(0 != started)
	{
		CloseDescriptor();
		started = 0;
	}
}

void JqSocketClient::CloseDescriptor(void)
{
	// Clearing both fields afterwards makes a second call harmless, so the same descriptor is not
	// closed twice.
	if(0 != connected && 0 <= socket->fd)
	{
		close(socket->fd);
	}
	socket->fd = -1;
	connected = 0;
}

void JqSocketClient::AttachConnectedDescriptor(int fd)
{
	CloseDescriptor();
	socket->fd = fd;
	started = 1;
	connected = (0 <= fd ? 1 : 0);
}

bool JqSocketClient::SendBytes(uint32_t length, const unsigned char bytes[])
{
	if(0 == connected)
	{
		return false;
	}
	uint32_t sent = 0;
	// A send may take part of the data, so the loop resumes at the unsent remainder. A false
	// return can follow a partly sent message.
	while(sent < length)
	{
		pollfd pfd{socket->fd, POLLOUT, 0};
		const int ready = poll(&pfd, 1, SEND_POLL_TIMEOUT_MS);
		if(ready < 0 && EINTR == errno)
		{
			continue;
		}
		if(ready <= 0 || 0 == (pfd.revents & POLLOUT))
		{
			return false;
		}
		// MSG_NOSIGNAL: a peer that has gone must not end the host process with SIGPIPE.
		const ssize_t n = sendto(socket->fd, bytes + sent, length - sent, MSG_NOSIGNAL, nullptr, 0);
		if(n < 0)
		{
			if(EINTR == errno)
			{
				continue;
			}
			return false;
		}
		sent += (uint32_t)n;
	}
	return true;
}

bool JqSocketClient::PollReceive(void)
{
	if(0 == connected)
	{
		return true;
	}
	for(;;)
	{
		pollfd pfd{socket->fd, POLLIN, 0};
		const int ready = poll(&pfd, 1, 0);
		if(ready < 0 && EINTR == errno)
		{
			continue;
		}
		if(ready <= 0 || 0 == (pfd.revents & (POLLIN | POLLHUP | POLLERR)))
		{
			return true;
		}
		const ssize_t n = recvfrom(socket->fd, receiveBuffer, RECEIVE_BUFFER_SIZE, 0, nullptr, nullptr);
		if(0 < n)
		{
			OnDataReceived((long)n, receiveBuffer);
			return true;
		}
		if(n < 0 && EINTR == errno)
		{
			continue;
		}
		if(n < 0 && (EAGAIN == errno || EWOULDBLOCK == errno))
		{
			return true;
		}
		// Zero bytes means an orderly close. The callback runs before the descriptor is closed, so
		// IsConnected still reports 1 inside it.
		OnServerClosed();
		CloseDescriptor();
		return true;
	}
}

bool JqSocketClient::OnServerClosed(void)
{
	ConsoleOut() << "Connection closed by server." << std::endl;
	return true;
}
