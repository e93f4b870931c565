/*
 * Emulates the Ethernet card's banked registers and connects its buffers to the virtual network.
 * The guest fills the transmit buffer byte by byte, then a start command makes Transmit cut it
 * into frames for the router. Frames for the guest come in through DeliverFrame and are read back
 * through the buffer port. The status and enable bits together determine the interrupt level,
 * which UpdateIRQ passes to the interrupt controller. Saving and loading cover the registers, both
 * buffers and the router's connection templates.
 */
#include "devices/RatocREX3586.h"

#include <algorithm>
#include <cstdio>

#include "foundation/util/FrameConsole.h"
#include "foundation/util/TextFormat.h"
#include "vm/FMTownsCommon.h"

RatocREX3586::RatocREX3586(FMTownsCommon *townsPtr)
    : Device(townsPtr), townsPtr(townsPtr), hostSide(std::make_unique<VirtualNetwork::HostSide>())
{
}

RatocREX3586::~RatocREX3586()
{
	hostSide.reset();
}

void RatocREX3586::OnPowerOn(void)
{
	ResetDevice();
}

void RatocREX3586::ResetDevice(void)
{
	romIndex = 0;
	txInterruptEnable = false;
	rxInterruptEnable = false;
	for(auto &bank : registerFile)
	{
		bank.fill(0xFF);
	}
	ResetVirtualNetwork();
}

void RatocREX3586::ResetVirtualNetwork(void)
{
	router.Reset();
	hostSide->CloseAll();
}

unsigned int RatocREX3586::LineFlag(void) const
{
	switch(interruptLine)
	{
	case 4:
		return 0x10;
	case 5:
		return 0x20;
	case 10:
		return 0x40;
	case 14:
		return 0x80;
	}
	return 0;
}

void RatocREX3586::UpdateIRQ(void)
{
	// The line is a level, not a pulse: it stays high while either direction has STATUS_DONE set
	// and its enable on.
	const bool level = (rxInterruptEnable && 0 != (rxStatus & STATUS_DONE)) ||
	                   (txInterruptEnable && 0 != (txStatus & STATUS_DONE));
	if(nullptr != townsPtr)
	{
		townsPtr->pic.SetIRQLine(interruptLine, level);
	}
}

void RatocREX3586::MoveInterruptLine(uint8_t line)
{
	if(line == interruptLine)
	{
		return;
	}
	// The card no longer drives the line it leaves.
	if(nullptr != townsPtr)
	{
		townsPtr->pic.SetIRQLine(interruptLine, false);
	}
	// UpdateIRQ drives whichever line interruptLine names, so the new number is stored first. A
	// condition still pending then shows up on the new line.
	interruptLine = line;
	UpdateIRQ();
}

static void PrintLines(const std::vector<std::string> &lines)
{
	for(auto &l : lines)
	{
		ConsolePrint(l + "\n");
	}
}

void RatocREX3586::Transmit(unsigned int command)
{
	// A start needs bits 7 and 0 together: 81h transmits, 80h is reported on the console, and 01h
	// is ignored. A refused command keeps the buffered bytes.
	if(0x81 != (command & 0x81))
	{
		if(0 != (command & 0x80) && ConsoleTakesPrint())
		{
			ConsolePrint("TX_START: " + Hex8Text(command) + " : Don't know what to do.\n");
		}
		return;
	}
	const size_t size = txBuffer.size();
	for(size_t pos = 0; size >= 2;)
	{
		// Each frame follows a two-byte length, low byte first, so 3Ch 00h announces 60 bytes. The
		// length is cut to what the buffer holds, which keeps the frame pointer's range inside it.
		const size_t field = txBuffer[pos] | (txBuffer[pos + 1] << 8);
		const size_t L = std::min(field, size - pos - 2);
		const unsigned char *frame = txBuffer.data() + pos + 2;
		if(txTrace && ConsoleTakesPrint())
		{
			ConsolePrint("TX(VM->Router):" + std::to_string(L) + " bytes\n" + Hex8Text(txBuffer[pos]) + " " +
			             Hex8Text(txBuffer[pos + 1]) + "\n");
			PrintLines(MakeHexDump(L, frame));
			ConsolePrint("\n");
		}
		router.ProcessFrameFromVM(L, frame, *this, *hostSide);
		// Going on needs two more bytes for the next length. With L = 60 at position 0, a 62-byte
		// buffer ends here and so does a 63-byte one, whose odd byte is dropped; a 64-byte buffer
		// continues at position 62.
		if(pos + L + 3 >= size)
		{
			break;
		}
		pos += L + 2;
	}
	// The frame pointers given to the router point into this buffer, so it is emptied only after
	// the last frame is processed.
	txBuffer.clear();
	txStatus = (txStatus & 0x5F) | STATUS_DONE;
	UpdateIRQ();
}

void RatocREX3586::DeliverFrame(size_t n, const unsigned char *bytes)
{
	// The four header bytes count towards the limit, and a frame is taken whole or not at all, so
	// the guest doesn't find a truncated one. The limit also keeps n small enough for the two
	// length bytes.
	if(rxBuffer.size() + 4 + n > MAX_BUFFER_BYTES)
	{
		return;
	}
	// The guest reads this header ahead of the frame, with the length low byte first: a 60-byte
	// frame starts 20h 00h 3Ch 00h.
	rxBuffer.push_back(0x20);
	rxBuffer.push_back(0x00);
	rxBuffer.push_back((unsigned char)n);
	rxBuffer.push_back((unsigned char)(n >> 8));
	rxBuffer.insert(rxBuffer.end(), bytes, bytes + n);
	if(0 != n)
	{
		rxStatus |= STATUS_DONE;
	}
	UpdateIRQ();
	if(rxTrace && ConsoleTakesPrint())
	{
		ConsolePrint("RX(Router->VM): " + std::to_string(n) + " bytes\n");
		PrintLines(MakeHexDump(n, bytes));
		ConsolePrint("\n");
	}
}

unsigned int RatocREX3586::TakeReceivedByte(void)
{
	if(rxBuffer.empty())
	{
		return 0;
	}
	const unsigned int data = rxBuffer.front();
	rxBuffer.erase(rxBuffer.begin());
	// The done bit covers the whole buffer, not one frame, so it stays set until the last waiting
	// byte has been taken.
	if(rxBuffer.empty())
	{
		rxStatus &= ~STATUS_DONE;
	}
	return data;
}

// Serves a 256-bit serial stream, one bit per read, with the index wrapping from 255 to 0.
// Multi-bit values go out lowest bit first: the hardware address fills positions 20 to 67, so an
// address ending in 82h gives 0 at position 20 and 1 at position 21. The interrupt line's flag is
// added to each read.
unsigned int RatocREX3586::ReadROMBit(void)
{
	const unsigned int i = romIndex;
	romIndex = (romIndex + 1) & 0xFF;
	unsigned int bit;
	if(i < 4)
	{
		bit = 0;
	}
	else if(i < 20)
	{
		bit = 1;
	}
	else if(i < 68)
	{
		bit = (unsigned int)(hardwareAddress >> (i - 20)) & 1;
	}
	else if(i < 76)
	{
		bit = registerFile[Bank()][REG_ROM];
	}
	else if(i < 228)
	{
		bit = 1;
	}
	else if(i < 252)
	{
		bit = (0x4C414E >> (i - 228)) & 1;
	}
	else
	{
		bit = 0;
	}
	return bit | LineFlag();
}

void RatocREX3586::WriteIOByte(unsigned int ioport, unsigned int data)
{
	// The low byte alone picks the register, so 7108h reaches the same one as 7008h.
	const unsigned int reg = ioport & 0xFF;
	data &= 0xFF;
	// Stored before the switch, so a write to CONFIG1 lands in the bank selected until then, and
	// the new bank applies from the next access.
	registerFile[Bank()][reg] = (uint8_t)data;
	switch(reg)
	{
	case REG_TX_STATUS:
		// Writing a 1 clears that status bit: 80h acknowledges STATUS_DONE, while 00h changes
		// nothing. The line is then worked out again.
		txStatus &= ~data;
		UpdateIRQ();
		break;
	case REG_RX_STATUS:
		rxStatus &= ~data;
		UpdateIRQ();
		break;
	case REG_TX_INTEN:
		// Bit 7 must accompany the direction's own bit, bit 1 here and bit 0 for receive. 82h
		// enables; 02h or 80h alone disables.
		txInterruptEnable = (0x82 == (data & 0x82));
		UpdateIRQ();
		break;
	case REG_RX_INTEN:
		rxInterruptEnable = (0x81 == (data & 0x81));
		UpdateIRQ();
		break;
	case REG_CONFIG0:
		CONFIG0 = (uint8_t)data;
		break;
	case REG_CONFIG1:
		// Bits 2 and 3 select the register bank, so 08h selects bank 2, where the buffer port and
		// TX_START work.
		CONFIG1 = (uint8_t)data;
		break;
	case REG_BUFFMEMPORT_L:
	case REG_BUFFMEMPORT_H:
		if(BufferBankSelected() && txBuffer.size() < MAX_BUFFER_BYTES)
		{
			txBuffer.push_back((unsigned char)data);
		}
		break;
	case REG_TX_START:
		if(BufferBankSelected())
		{
			Transmit(data);
		}
		break;
	case REG_ROM:
		if(0 == (data & 0x0F))
		{
			romIndex = 0;
		}
		switch(data & 0xF0)
		{
		case 0x10:
			MoveInterruptLine(4);
			break;
		case 0x20:
			MoveInterruptLine(5);
			break;
		case 0x40:
			MoveInterruptLine(10);
			break;
		case 0x80:
			MoveInterruptLine(14);
			break;
		}
		break;
	}
}

unsigned int RatocREX3586::ReadIOByte(unsigned int ioport)
{
	const unsigned int reg = ioport & 0xFF;
	switch(reg)
	{
	case REG_TX_STATUS:
		return txStatus;
	case REG_RX_STATUS:
		return rxStatus;
	case REG_RX_MODE:
		// Bit 6 is not the stored value but tells whether the receive buffer is empty, so the
		// guest can poll it to know when to stop reading.
		return (registerFile[Bank()][reg] & ~0x40u) | (rxBuffer.empty() ? 0x40 : 0);
	case REG_CONFIG0:
		return CONFIG0;
	case REG_CONFIG1:
		return CONFIG1;
	case REG_BUFFMEMPORT_L:
	case REG_BUFFMEMPORT_H:
		if(BufferBankSelected())
		{
			return TakeReceivedByte();
		}
		break;
	case REG_ROM:
		return ReadROMBit();
	}
	return registerFile[Bank()][reg];
}

unsigned int RatocREX3586::ReadIOWord(unsigned int ioport)
{
	if(REG_BUFFMEMPORT_L == (ioport & 0xFF) && BufferBankSelected())
	{
		const bool two = rxBuffer.size() >= 2;
		// The first byte is taken in its own statement because the operands of | have no fixed
		// evaluation order. Waiting bytes 20h 00h read as 0020h, and a lone byte comes back with a
		// zero upper half.
		const unsigned int low = TakeReceivedByte();
		return two ? (low | (TakeReceivedByte() << 8)) : low;
	}
	return Device::ReadIOWord(ioport);
}

// One connection's templates in the state record (104 bytes).
static void AppendConnection(std::vector<unsigned char> &data, const VirtualNetwork::TcpConnection &c)
{
	AppendUint64(data, c.eth.destination);
	AppendUint64(data, c.eth.source);
	AppendUint16(data, c.eth.type);
	// Byte-wide header fields are widened to 16 bits here, which is why TakeConnection reads them
	// through TakeByteField. The order of fields must stay the same in both functions.
	for(unsigned int v : {(unsigned int)c.ip.versionIHL, (unsigned int)c.ip.typeOfService, (unsigned int)c.ip.totalLength,
	                      (unsigned int)c.ip.identification, (unsigned int)c.ip.flagsFragment, (unsigned int)c.ip.TTL,
	                      (unsigned int)c.ip.protocol, (unsigned int)c.ip.checksum})
	{
		AppendUint16(data, (uint16_t)v);
	}
	AppendUint32(data, c.ip.source);
	AppendUint32(data, c.ip.destination);
	AppendUint16(data, c.tcp.sourcePort);
	AppendUint16(data, c.tcp.destinationPort);
	AppendUint32(data, c.tcp.sequence);
	AppendUint32(data, c.tcp.acknowledgement);
	for(unsigned int v : {(unsigned int)c.tcp.dataOffsetByte, (unsigned int)c.tcp.flags, (unsigned int)c.tcp.window,
	                      (unsigned int)c.tcp.checksum, (unsigned int)c.tcp.urgentPointer})
	{
		AppendUint16(data, (uint16_t)v);
	}
	AppendBytes(data, c.tcp.options.size(), c.tcp.options.data());
}

// A u16 field that holds a byte of the header; false when it is wider.
static bool TakeByteField(StateCursor &data, uint8_t &field)
{
	const uint16_t v = TakeUint16(data);
	field = (uint8_t)v;
	return v <= 0xFF;
}

static bool TakeConnection(StateCursor &data, VirtualNetwork::TcpConnection &c)
{
	constexpr uint64_t MAC_MASK = 0xFFFFFFFFFFFF;
	bool ok = true;
	c.state = VirtualNetwork::TcpConnection::STATE_RESTORED;
	c.eth.destination = TakeUint64(data);
	c.eth.source = TakeUint64(data);
	ok = ok && c.eth.destination <= MAC_MASK && c.eth.source <= MAC_MASK;
	c.eth.type = TakeUint16(data);
	// The take stands left of && so that it still runs after an earlier failure; the other way
	// round, the cursor would skip a field.
	ok = TakeByteField(data, c.ip.versionIHL) && ok;
	ok = TakeByteField(data, c.ip.typeOfService) && ok;
	c.ip.totalLength = TakeUint16(data);
	c.ip.identification = TakeUint16(data);
	c.ip.flagsFragment = TakeUint16(data);
	ok = TakeByteField(data, c.ip.TTL) && ok;
	ok = TakeByteField(data, c.ip.protocol) && ok;
	c.ip.checksum = TakeUint16(data);
	c.ip.source = TakeUint32(data);
	c.ip.destination = TakeUint32(data);
	c.tcp.sourcePort = TakeUint16(data);
	c.tcp.destinationPort = TakeUint16(data);
	c.tcp.sequence = TakeUint32(data);
	c.tcp.acknowledgement = TakeUint32(data);
	ok = TakeByteField(data, c.tcp.dataOffsetByte) && ok;
	ok = TakeByteField(data, c.tcp.flags) && ok;
	c.tcp.window = TakeUint16(data);
	c.tcp.checksum = TakeUint16(data);
	c.tcp.urgentPointer = TakeUint16(data);
	TakeBytes(data, c.tcp.options.size(), c.tcp.options.data());
	return ok && data.Ok();
}

void RatocREX3586::SaveDeviceState(std::vector<unsigned char> &data, std::string) const
{
	// A record with the flag clear ends here, and LoadDeviceState accepts it without changing the
	// card.
	AppendBool(data, fullState);
	if(!fullState)
	{
		return;
	}
	AppendUint32(data, romIndex);
	for(auto &bank : registerFile)
	{
		AppendBytes(data, bank.size(), bank.data());
	}
	AppendUint64(data, hardwareAddress);
	data.push_back(CONFIG0);
	data.push_back(CONFIG1);
	AppendBool(data, txInterruptEnable);
	AppendBool(data, rxInterruptEnable);
	AppendUint16(data, interruptLine);
	AppendUint16(data, txStatus);
	AppendUint16(data, rxStatus);
	AppendByteVector(data, txBuffer);
	AppendByteVector(data, rxBuffer);
	AppendUint32(data, (uint32_t)router.tcpConnections.size());
	for(auto &c : router.tcpConnections)
	{
		AppendConnection(data, c);
	}
}

/* Read into locals and take them over only when the whole record is sound: a refused record
   leaves the card as it was. */
bool RatocREX3586::LoadDeviceState(StateCursor &data, std::string, uint32_t)
{
	const bool flag = TakeBool(data);
	if(!data.Ok())
	{
		return false;
	}
	if(!flag)
	{
		return true;
	}
	const uint32_t rom = TakeUint32(data);
	decltype(registerFile) regs;
	for(auto &bank : regs)
	{
		TakeBytes(data, bank.size(), bank.data());
	}
	const uint64_t mac = TakeUint64(data);
	uint8_t config[2] = {0, 0};
	TakeBytes(data, 2, config);
	const bool txIE = TakeBool(data);
	const bool rxIE = TakeBool(data);
	const uint16_t line = TakeUint16(data);
	const uint16_t tx = TakeUint16(data);
	const uint16_t rx = TakeUint16(data);
	// The size words are checked before the vectors are taken.
	auto takeBuffer = [&](std::vector<unsigned char> &v) {
		// Looking through a copy leaves the real cursor on the size word, where TakeByteVector
		// needs it.
		StateCursor peek = data;
		if(TakeUint32(peek) > MAX_BUFFER_BYTES)
		{
			return false;
		}
		v = TakeByteVector(data);
		return data.Ok();
	};
	std::vector<unsigned char> txBuf, rxBuf;
	// The buffers are taken inside this condition, transmit before receive, to match the saved
	// order. The line must be one of the four that LineFlag knows.
	if(!data.Ok() || rom > 0xFF || mac > 0xFFFFFFFFFFFF || tx > 0xFF || rx > 0xFF ||
	   !(4 == line || 5 == line || 10 == line || 14 == line) || !takeBuffer(txBuf) || !takeBuffer(rxBuf))
	{
		return false;
	}
	const uint32_t count = TakeUint32(data);
	// The product is formed in 64 bits so that it cannot wrap, and it is checked before the list
	// is resized to the stored count.
	if(!data.Ok() || count > VirtualNetwork::MAX_CONNECTIONS ||
	   (uint64_t)count * VirtualNetwork::CONNECTION_RECORD_BYTES > data.Remaining())
	{
		return false;
	}
	// Records past the current list start zeroed; every record takes the stored templates.
	auto connections = router.tcpConnections;
	VirtualNetwork::TcpConnection zeroed;
	zeroed.MSS = 0;
	connections.resize(count, zeroed);
	for(auto &c : connections)
	{
		if(!TakeConnection(data, c))
		{
			return false;
		}
	}

	// Nothing below can refuse the record, so the card changes as a whole.
	fullState = true;
	romIndex = rom;
	registerFile = regs;
	hardwareAddress = mac;
	CONFIG0 = config[0];
	CONFIG1 = config[1];
	txInterruptEnable = txIE;
	rxInterruptEnable = rxIE;
	txStatus = (uint8_t)tx;
	rxStatus = (uint8_t)rx;
	// Called after the enables and statuses are in place, because a change of line sets the new
	// level from them. Assigning interruptLine directly would leave the old line as it was.
	MoveInterruptLine((uint8_t)line);
	txBuffer = std::move(txBuf);
	rxBuffer = std::move(rxBuf);
	router.tcpConnections = std::move(connections);
	return true;
}
