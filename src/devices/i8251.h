// i8251: one USART as the guest sees it (data register, control/status register) with a
// character-time model in VM nanoseconds.  Bytes are not shifted: a data write goes at once to the
// far end (an i8251::Client), a data read comes from it.
#pragma once

#include <cstdint>
#include <vector>

#include "foundation/device/DeviceState.h"

class i8251
{
public:
	// The far end of a USART.  The USART never knows what lies behind it.
	class Client
	{
	public:
		virtual ~Client() = default;
		virtual bool CanReceiveFromVM(void) = 0;
		virtual void ReceiveFromVM(unsigned char data) = 0;
		virtual void StopBitsChanged(unsigned char stopBitCode) = 0;
		virtual void ParityChanged(bool enabled, bool evenParity) = 0;
		virtual void DataBitsChanged(unsigned char characterLength) = 0;
		virtual void SpareNotification(void) = 0;
		virtual void ControlLinesChanged(bool RTS, bool DTR, bool SBRK) = 0;
		virtual bool HasDataForVM(void) = 0;
		virtual unsigned char PopDataForVM(void) = 0;
		virtual unsigned char PeekDataForVM(void) { return 0; }
		virtual bool DataSetReady(void) = 0;
	};

	// A far end that has no use for the line-setting notifications.
	class QuietClient : public Client
	{
	public:
		void StopBitsChanged(unsigned char) override {}
		void ParityChanged(bool, bool) override {}
		void DataBitsChanged(unsigned char) override {}
		void SpareNotification(void) override {}
		void ControlLinesChanged(bool, bool, bool) override {}
	};

	enum
	{
		STATUS_TXRDY = 0x01,
		STATUS_RXRDY = 0x02,
		STATUS_TXEMPTY = 0x04,
		STATUS_PARITY_ERROR = 0x08,
		STATUS_OVERRUN_ERROR = 0x10,
		STATUS_FRAMING_ERROR = 0x20,
		STATUS_SYNDET = 0x40,
		STATUS_DSR = 0x80,

		CMD_TXEN = 0x01,
		CMD_DTR = 0x02,
		CMD_RXE = 0x04,
		CMD_SBRK = 0x08,
		CMD_ERROR_RESET = 0x10,
		CMD_RTS = 0x20,
		CMD_INTERNAL_RESET = 0x40,

		DEFAULT_CHARACTER_TIME_NS = 10000,
		DEFAULT_RATE_WORD = 75,
		// A written byte leaves the transmit buffer this long after the write.
		TXEMPTY_DELAY_NS = 5000,
	};

	Client *client = nullptr;
	int64_t lastTransmitTime = 0;
	int64_t lastReceiveTime = 0;
	bool modeByteExpected = true;
	uint32_t characterTime = DEFAULT_CHARACTER_TIME_NS;
	uint32_t rateWord = DEFAULT_RATE_WORD;
	uint8_t stopBitCode = 1;
	uint8_t baudRateFactor = 0x40;
	bool singleSyncCharacter = false;
	bool externalSyncDetect = false;
	uint8_t characterLength = 8;
	bool evenParity = true;
	bool parityEnable = false;
	bool RxE = false;
	bool TxEN = false;
	bool receiveCheck = false;
	bool TxRDY = false;
	bool syncBreakDetect = false;
	bool framingError = false;
	bool overrunError = false;
	bool parityError = false;
	bool TxEMPTY = false;
	bool RTS = false;
	bool DTR = false;
	bool SBRK = false;

	i8251();
	// Client, character time, rate word and the send-break flag survive a reset.
	void Reset(void);
	void WriteControl(unsigned char data);
	unsigned char ReadStatus(void) const;
	void WriteData(unsigned char data, int64_t townsTime);
	unsigned char ReadData(int64_t townsTime);
	void UpdateTiming(int64_t townsTime);
	bool IsTxReady(void) const;
	bool IsRxReady(void) const;
	bool SyncDetect(void) const;

	void SaveState(std::vector<unsigned char> &data) const;
	// Reads the record fields; on a short record the USART is left as it was and false returned.
	bool LoadState(StateCursor &data);
};
