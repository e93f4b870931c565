// JqSocketClient: sends and polls on an already open, connected socket descriptor.  Nothing in the
// plug-in opens one; host code hands a descriptor over with AttachConnectedDescriptor.
#pragma once

#include <cstdint>
#include <memory>

class JqSocket
{
};

class JqSocketClient : public JqSocket
{
public:
	enum
	{
		RECEIVE_BUFFER_SIZE = 4096,
		SEND_POLL_TIMEOUT_MS = 1,
	};

	struct SocketHolder
	{
		int fd = -1;
	};

	unsigned char receiveBuffer[RECEIVE_BUFFER_SIZE] = {};
	uint32_t started = 0;
	uint32_t connected = 0;
	int32_t descriptorWord = -1;
	std::unique_ptr<SocketHolder> socket;

	JqSocketClient();
	virtual ~JqSocketClient();
	JqSocketClient(const JqSocketClient &) = delete;
	JqSocketClient &operator=(const JqSocketClient &) = delete;

	// Takes over an open, connected descriptor (closed by this client from now on).  A descriptor
	// held before is closed first.
	void AttachConnectedDescriptor(int fd);
	uint32_t IsConnected(void) const { return connected; }
	// True when every byte went out.  Never raises SIGPIPE.
	bool SendBytes(uint32_t length, const unsigned char bytes[]);
	// One look for arrived bytes (no waiting); hands them to OnDataReceived, or calls
	// OnServerClosed and closes the descriptor when the peer has closed or the socket failed.
	bool PollReceive(void);

	virtual bool OnDataReceived(long length, const unsigned char bytes[]) = 0;
	virtual bool OnServerClosed(void);

private:
	void CloseDescriptor(void);
};
