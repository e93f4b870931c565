/*
 * Connects guest port accesses to five USARTs and supplies the bytes the guest reads back.
 * Interrupt requests are derived from the masks and the USART state, and only then put on the two
 * interrupt lines, because UpdateIRQLines reads nothing but the stored requests. While a present
 * port has a mask bit set, the device reschedules itself one character time ahead. The default
 * client may answer a guest byte by filling guestQueue, as an echo or as the next XMODEM step;
 * PopDataForVM drains that queue.
 */
#include "devices/TownsSerialPort.h"

#include "foundation/util/FileUtil.h"
#include "foundation/util/FrameConsole.h"
#include "foundation/util/TextFormat.h"
#include "vm/FMTownsCommon.h"

namespace
{
// The port whose registers hold ioport, or -1.
int PortOfIO(unsigned int ioport)
{
	// Registers sit on even offsets 0 to 8 from a base. C94h has base C90h and gives port 2, while
	// C9Ah is past the last register and gives -1.
	if(0 != (ioport & 1) || TownsSerialPort::REG_INT_CONTROL < (ioport & 0xF))
	{
		return -1;
	}
	switch(ioport & ~0xFu)
	{
	case TownsSerialPort::IO_RS232C_BASE:
		return 0;
	case TownsSerialPort::IO_COM1_BASE:
		return 1;
	case TownsSerialPort::IO_COM2_BASE:
		return 2;
	case TownsSerialPort::IO_COM3_BASE:
		return 3;
	case TownsSerialPort::IO_COM4_BASE:
		return 4;
	default:
		return -1;
	}
}
} // namespace

////////////////////////////////////////////////////////////
// The default client: echo and XMODEM.

uint16_t TownsSerialPort::DefaultClient::XmodemCRC16(const unsigned char *data, size_t length)
{
	// Bitwise CRC with polynomial 1021h, high bit first, starting from 0. The single byte 01h
	// enters as 0100h, becomes 8000h after seven shifts, and the eighth shifts the top bit out and
	// leaves 1021h.
	uint16_t crc = 0;
	for(size_t i = 0; i < length; ++i)
	{
		crc ^= (uint16_t)(data[i] << 8);
		for(int bit = 0; bit < 8; ++bit)
		{
			crc = (0 != (crc & 0x8000)) ? (uint16_t)((crc << 1) ^ 0x1021) : (uint16_t)(crc << 1);
		}
	}
	return crc;
}

void TownsSerialPort::DefaultClient::StartXmodemSend(const std::vector<unsigned char> &data, unsigned int blockSize)
{
	// Any size other than 1024 selects 128-byte blocks. Nothing is queued here: the receiver
	// speaks first, and its request also decides between CRC and checksum in XmodemSendStep.
	mode = (1024 == blockSize ? MODE_XMODEM_SEND_1024 : MODE_XMODEM_SEND_128);
	fileData = data;
	sendOffset = 0;
	endSent = false;
	CRCMode = false;
	blockBuffer.clear();
}

void TownsSerialPort::DefaultClient::StartXmodemReceive(const std::string &fName, bool useCRC)
{
	mode = MODE_XMODEM_RECEIVE;
	fileName = fName;
	fileData.clear();
	blockBuffer.clear();
	CRCMode = useCRC;
	lastBlockNumber = 0;
	DropUnreadBytes();
	guestQueue.push_back(useCRC ? XMODEM_CRC_REQUEST : XMODEM_NAK);
}

void TownsSerialPort::DefaultClient::DropUnreadBytes(void)
{
	guestQueue.clear();
	readPosition = 0;
}

unsigned char TownsSerialPort::DefaultClient::PopDataForVM(void)
{
	if(guestQueue.size() <= readPosition)
	{
		return 0;
	}
	const unsigned char data = guestQueue[readPosition++];
	// Emptying the queue once it is read out brings readPosition back to 0, so the vector does not
	// grow with consumed bytes.
	if(guestQueue.size() <= readPosition)
	{
		DropUnreadBytes();
	}
	return data;
}

void TownsSerialPort::DefaultClient::ReceiveFromVM(unsigned char data)
{
	switch(mode)
	{
	case MODE_XMODEM_SEND_128:
	case MODE_XMODEM_SEND_1024:
		XmodemSendStep(data);
		break;
	case MODE_XMODEM_RECEIVE:
		XmodemReceiveStep(data);
		break;
	default:
		Echo(data);
		break;
	}
}

void TownsSerialPort::DefaultClient::Echo(unsigned char data)
{
	std::string line = "Tx from VM:" + Hex8Text(data);
	if(0x20 <= data && data <= 0x7E)
	{
		line.push_back('[');
		line.push_back((char)data);
		line.push_back(']');
	}
	ConsoleOut() << line << std::endl;

	// The guest reads what it has not skipped; the skipped bytes go at once so the queue stays small.
	DropUnreadBytes();
	guestQueue.push_back(data);
	if(0x0D == data)
	{
		guestQueue.push_back(0x0A);
	}
}

void TownsSerialPort::DefaultClient::XmodemSendStep(unsigned char data)
{
	const unsigned int B = SendBlockSize();
	// Only before the first block does a request choose the check: "C" selects the CRC, NAK the
	// one-byte sum, and later blocks keep that choice.
	if(0 == sendOffset && (XMODEM_CRC_REQUEST == data || XMODEM_NAK == data))
	{
		CRCMode = (XMODEM_CRC_REQUEST == data);
		MakeXmodemBlock();
		return;
	}
	if(XMODEM_ACK != data && XMODEM_NAK != data && XMODEM_CRC_REQUEST != data)
	{
		return;
	}
	if(XMODEM_NAK == data && endSent)
	{
		// The receiver missed the EOT: send it again.
		DropUnreadBytes();
		guestQueue.push_back(XMODEM_EOT);
		return;
	}
	// sendOffset already points past the refused block. After block 2 of 128 bytes it is 256; a
	// NAK makes it 128, MakeXmodemBlock builds block 2 again, and it ends at 256 as before.
	if(XMODEM_NAK == data && B <= sendOffset)
	{
		sendOffset -= B;
		MakeXmodemBlock();
		return;
	}
	if(XMODEM_ACK == data || (XMODEM_CRC_REQUEST == data && CRCMode))
	{
		// A 300-byte file takes three 128-byte blocks and leaves sendOffset at 384, so the third
		// ACK queues EOT and the fourth ends the transfer.
		if(sendOffset < fileData.size())
		{
			MakeXmodemBlock();
		}
		else if(endSent)
		{
			mode = MODE_ECHO;
		}
		else
		{
			DropUnreadBytes();
			guestQueue.push_back(XMODEM_EOT);
			endSent = true;
		}
	}
}

void TownsSerialPort::DefaultClient::MakeXmodemBlock(void)
{
	const unsigned int B = SendBlockSize();
	DropUnreadBytes();
	// Numbers start at 1 and wrap in a byte: at offset 32640 with 128-byte blocks, 255 + 1 becomes
	// 0 and the complement after it 255.
	const unsigned char blockNumber = (unsigned char)(sendOffset / B + 1);
	guestQueue.push_back(128 == B ? XMODEM_SOH : XMODEM_STX);
	guestQueue.push_back(blockNumber);
	guestQueue.push_back((unsigned char)(255 - blockNumber));
	const size_t dataStart = guestQueue.size();
	for(unsigned int i = 0; i < B; ++i)
	{
		const size_t src = (size_t)sendOffset + i;
		guestQueue.push_back(src < fileData.size() ? fileData[src] : (unsigned char)XMODEM_SEND_PADDING);
	}
	// Taken after the last data byte is queued and used up before the check bytes are, since
	// push_back may move the vector's storage.
	const unsigned char *blockData = guestQueue.data() + dataStart;
	if(CRCMode)
	{
		const uint16_t crc = XmodemCRC16(blockData, B);
		guestQueue.push_back((unsigned char)(crc >> 8));
		guestQueue.push_back((unsigned char)crc);
	}
	else
	{
		unsigned char sum = 0;
		for(unsigned int i = 0; i < B; ++i)
		{
			sum = (unsigned char)(sum + blockData[i]);
		}
		guestQueue.push_back(sum);
	}
	sendOffset += B;
}

void TownsSerialPort::DefaultClient::XmodemReceiveStep(unsigned char data)
{
	// An empty blockBuffer means that no block is in progress. Only here are SOH, STX and EOT
	// control bytes; inside a block the same values are plain data.
	if(blockBuffer.empty())
	{
		if(XMODEM_SOH == data || XMODEM_STX == data)
		{
			blockBuffer.push_back(data);
		}
		else if(XMODEM_EOT == data)
		{
			guestQueue.push_back(XMODEM_ACK);
			mode = MODE_ECHO;
			if(WriteBinaryFile(fileName, fileData.size(), fileData.data()))
			{
				ConsoleOut() << "Saved:" << fileName << std::endl;
			}
			else
			{
				ConsoleOut() << "!File Write Error!:" << fileName << std::endl;
			}
		}
		return;
	}

	blockBuffer.push_back(data);
	const size_t B = (XMODEM_SOH == blockBuffer[0] ? 128 : 1024);
	// Three header bytes, the data, then the check: 132 bytes for a 128-byte block with a sum,
	// 1029 for a 1024-byte one with a CRC.
	if(blockBuffer.size() < 3 + B + (CRCMode ? 2 : 1))
	{
		return;
	}
	const unsigned char *blockData = blockBuffer.data() + 3;
	bool passed;
	if(CRCMode)
	{
		const uint16_t crc = XmodemCRC16(blockData, B);
		passed = (crc >> 8) == blockBuffer[3 + B] && (crc & 0xFF) == blockBuffer[4 + B];
	}
	else
	{
		unsigned char sum = 0;
		for(size_t i = 0; i < B; ++i)
		{
			sum = (unsigned char)(sum + blockData[i]);
		}
		passed = 0xFF == (blockBuffer[1] ^ blockBuffer[2]) && sum == blockBuffer[3 + B];
	}
	if(passed)
	{
		// The sender repeats a block whose ACK it missed; that block is stored already.
		const unsigned char blockNumber = blockBuffer[1];
		if(blockNumber != lastBlockNumber)
		{
			fileData.insert(fileData.end(), blockData, blockData + B);
			lastBlockNumber = blockNumber;
		}
		guestQueue.push_back(XMODEM_ACK);
	}
	else
	{
		guestQueue.push_back(XMODEM_NAK);
	}
	blockBuffer.clear();
}

////////////////////////////////////////////////////////////
// The device.

TownsSerialPort::TownsSerialPort(FMTownsCommon *townsPtr) : Device(townsPtr), townsPtr(townsPtr)
{
	for(unsigned int i = 0; i < NUM_PORTS; ++i)
	{
		ports[i].present = (0 == i);
		ports[i].usart.client = &defaultClients[i];
	}
}

void TownsSerialPort::AttachSocketBridge(int fd)
{
	socketClient.AttachConnectedDescriptor(fd);
	ports[0].usart.client = &socketClient;
}

void TownsSerialPort::OnPowerOn(void)
{
	ResetDevice();
}

void TownsSerialPort::ResetDevice(void)
{
	for(auto &port : ports)
	{
		port.usart.Reset();
		port.intMask = 0;
	}
}

void TownsSerialPort::UpdateInterruptRequests(void)
{
	for(auto &port : ports)
	{
		// Requests follow the current state and are not latched. SYNDET counts only when neither
		// an enabled transmit nor an enabled receive condition holds.
		if(0 != (port.intMask & INTMASK_TXRDY) && port.usart.IsTxReady())
		{
			port.intRequest = true;
		}
		else if(0 != (port.intMask & INTMASK_RXRDY) && port.usart.IsRxReady())
		{
			port.intRequest = true;
		}
		else if(0 != (port.intMask & INTMASK_SYNDET))
		{
			port.intRequest = port.usart.SyncDetect();
		}
		else
		{
			port.intRequest = false;
		}
	}
}

void TownsSerialPort::UpdateIRQLines(void)
{
	auto &pic = townsPtr->pic;
	pic.SetIRQLine(BUILTIN_IRQ, ports[0].intRequest);
	bool extension = false;
	for(unsigned int i = 1; i < NUM_PORTS; ++i)
	{
		extension = extension || ports[i].intRequest;
	}
	pic.SetIRQLine(EXTENSION_IRQ, extension);
}

void TownsSerialPort::OnScheduledTime(int64_t townsTime)
{
	bool scheduleNext = false;
	int64_t nextTime = 0;
	for(auto &port : ports)
	{
		if(!port.present)
		{
			continue;
		}
		port.usart.UpdateTiming(townsTime);
		// Only ports with an enabled interrupt need timed wakeups; the others catch up when the
		// guest accesses them. With no mask set the chain ends, and a write to REG_INT_CONTROL
		// starts it again.
		if(0 != (port.intMask & 7))
		{
			const int64_t t = townsTime + port.usart.characterTime;
			if(!scheduleNext || t < nextTime)
			{
				nextTime = t;
			}
			scheduleNext = true;
		}
	}
	UpdateInterruptRequests();
	UpdateIRQLines();
	if(scheduleNext)
	{
		townsPtr->ScheduleDevice(this, nextTime);
	}
}

void TownsSerialPort::WriteIOByte(unsigned int ioport, unsigned int data)
{
	const int i = PortOfIO(ioport);
	if(i < 0 || !ports[i].present)
	{
		return;
	}
	auto &port = ports[i];
	const int64_t now = townsPtr->townsTime;
	const unsigned char byte = (unsigned char)data;
	switch(ioport & 0xF)
	{
	case REG_DATA:
		port.usart.WriteData(byte, now);
		UpdateInterruptRequests();
		UpdateIRQLines();
		break;
	case REG_STATUS_COMMAND:
		port.usart.UpdateTiming(now);
		port.usart.WriteControl(byte);
		UpdateIRQLines();
		break;
	case REG_INT_CONTROL:
		port.intMask = byte;
		UpdateInterruptRequests();
		UpdateIRQLines();
		if(0 != (byte & 7))
		{
			townsPtr->ScheduleDevice(this, now + port.usart.characterTime);
		}
		break;
	default:
		break;
	}
}

unsigned int TownsSerialPort::ReadIOByte(unsigned int ioport)
{
	if(IO_COM1_4_INT_SOURCE == ioport)
	{
		unsigned int value = 0xFF;
		for(unsigned int i = 1; i < NUM_PORTS; ++i)
		{
			// Active low, with port 1 at bit 0: a request from port 2 alone reads as FDh.
			if(ports[i].present && ports[i].intRequest)
			{
				value &= ~(1u << (i - 1));
			}
		}
		return value;
	}
	const int i = PortOfIO(ioport);
	if(i < 0 || !ports[i].present)
	{
		return 0xFF;
	}
	auto &port = ports[i];
	const int64_t now = townsPtr->townsTime;
	switch(ioport & 0xF)
	{
	case REG_DATA:
		return port.usart.ReadData(now);
	case REG_STATUS_COMMAND:
	{
		port.usart.UpdateTiming(now);
		const unsigned int status = port.usart.ReadStatus();
		UpdateInterruptRequests();
		UpdateIRQLines();
		return status;
	}
	case REG_INT_REASON:
		UpdateInterruptRequests();
		return 0xF8 | (port.intRequest ? 1 : 0);
	default:
		return 0xFF;
	}
}

void TownsSerialPort::SaveDeviceState(std::vector<unsigned char> &data, std::string) const
{
	ports[0].usart.SaveState(data);
	AppendUint16(data, ports[0].intMask);
	AppendBool(data, ports[0].intRequest);
}

bool TownsSerialPort::LoadDeviceState(StateCursor &data, std::string, uint32_t)
{
	// Loading into a copy and checking the cursor before any assignment leaves the port untouched
	// when the state is cut short. The fields come in the order SaveDeviceState wrote them, the
	// 8-bit mask as 16 bits.
	i8251 usart = ports[0].usart;
	const bool ok = usart.LoadState(data);
	const uint16_t mask = TakeUint16(data);
	const bool request = TakeBool(data);
	if(!ok || !data.Ok())
	{
		return false;
	}
	ports[0].usart = usart;
	ports[0].intMask = (uint8_t)mask;
	ports[0].intRequest = request;
	return true;
}
