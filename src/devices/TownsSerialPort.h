// TownsSerialPort: the built-in RS-232C port (A00h-A08h, line 2) and four extension ports (C80h-CD8h,
// line 3, absent), each an i8251 with an interrupt mask.  Behind each USART a DefaultClient echoes
// what the guest sends and can run an XMODEM transfer that host code starts.  A socket bridge can
// take the built-in port's client place when host code hands it a connected descriptor.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/device/Device.h"
#include "devices/i8251.h"
#include "devices/i8251toSocketClient.h"

class FMTownsCommon;

class TownsSerialPort : public Device
{
public:
	enum
	{
		NUM_PORTS = 5,
		BUILTIN_IRQ = 2,
		EXTENSION_IRQ = 3,

		IO_RS232C_BASE = 0xA00,
		IO_COM1_BASE = 0xC80,
		IO_COM2_BASE = 0xC90,
		IO_COM3_BASE = 0xCC0,
		IO_COM4_BASE = 0xCD0,
		IO_COM1_4_INT_SOURCE = 0xCB0,

		// Register offsets from a port's base.
		REG_DATA = 0,
		REG_STATUS_COMMAND = 2,
		REG_STATUS2 = 4,
		REG_INT_REASON = 6,
		REG_INT_CONTROL = 8,

		INTMASK_TXRDY = 1,
		INTMASK_RXRDY = 2,
		INTMASK_SYNDET = 4,
	};

	class DefaultClient : public i8251::QuietClient
	{
	public:
		enum
		{
			MODE_ECHO = 0,
			MODE_XMODEM_SEND_128 = 1,
			MODE_XMODEM_SEND_1024 = 2,
			MODE_XMODEM_RECEIVE = 3,

			XMODEM_SOH = 0x01,
			XMODEM_STX = 0x02,
			XMODEM_EOT = 0x04,
			XMODEM_ACK = 0x06,
			XMODEM_NAK = 0x15,
			XMODEM_CRC_REQUEST = 0x43,
			XMODEM_SEND_PADDING = 0x05,
		};

		uint64_t readPosition = 0;
		std::vector<unsigned char> blockBuffer;
		std::vector<unsigned char> guestQueue;
		uint32_t mode = MODE_ECHO;
		uint32_t sendOffset = 0;
		std::vector<unsigned char> fileData;
		bool endSent = false;
		bool CRCMode = false;
		std::string fileName;
		// Number of the last block received, so that a block sent again is not stored twice.
		uint8_t lastBlockNumber = 0;

		// Host-side start of a transfer; no guest request reaches these.
		// Sends `data` in 128- or 1024-byte blocks once the receiver asks (NAK or "C").
		void StartXmodemSend(const std::vector<unsigned char> &data, unsigned int blockSize);
		// Receives into the host file `fName`: queues the opening NAK (checksum) or "C" (CRC).
		void StartXmodemReceive(const std::string &fName, bool useCRC);

		bool CanReceiveFromVM(void) override { return true; }
		void ReceiveFromVM(unsigned char data) override;
		bool HasDataForVM(void) override { return readPosition < guestQueue.size(); }
		unsigned char PopDataForVM(void) override;
		bool DataSetReady(void) override { return true; }

		void MakeXmodemBlock(void);
		static uint16_t XmodemCRC16(const unsigned char *data, size_t length);

	private:
		// What the guest has not read yet is dropped when the client answers anew.
		void DropUnreadBytes(void);
		void Echo(unsigned char data);
		void XmodemSendStep(unsigned char data);
		void XmodemReceiveStep(unsigned char data);
		unsigned int SendBlockSize(void) const { return MODE_XMODEM_SEND_1024 == mode ? 1024 : 128; }
	};

	struct Port
	{
		bool present = false;
		i8251 usart;
		uint8_t intMask = 0;
		bool intRequest = false;
	};

	FMTownsCommon *townsPtr;
	Port ports[NUM_PORTS];
	DefaultClient defaultClients[NUM_PORTS];
	i8251toSocketClient socketClient;

	explicit TownsSerialPort(FMTownsCommon *townsPtr);
	~TownsSerialPort() = default;

	const char *GetName(void) const override { return "RS232C"; }
	void OnPowerOn(void) override;
	void ResetDevice(void) override;
	void OnScheduledTime(int64_t townsTime) override;
	void WriteIOByte(unsigned int ioport, unsigned int data) override;
	unsigned int ReadIOByte(unsigned int ioport) override;
	uint32_t StateVersion(void) const override { return 0; }
	void SaveDeviceState(std::vector<unsigned char> &data, std::string stateFName) const override;
	bool LoadDeviceState(StateCursor &data, std::string stateFName, uint32_t version) override;

	void UpdateInterruptRequests(void);
	void UpdateIRQLines(void);
	// Host code only: the bridge takes the open, connected descriptor `fd` (and closes it when the
	// peer goes) and becomes the client of the built-in port's USART.
	void AttachSocketBridge(int fd);
};
