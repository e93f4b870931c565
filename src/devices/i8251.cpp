/*
 * Models a USART's registers and flags and passes data bytes straight to and from the attached
 * client. After a reset the first control write is the mode byte and later ones are commands,
 * until a command asks for another reset. WriteData and ReadData lower the ready flags and note
 * the time; UpdateTiming must then be called with advancing time to raise them again. The ready
 * queries combine these flags with what the client reports.
 */
#include "devices/i8251.h"

i8251::i8251()
{
	Reset();
}

void i8251::Reset(void)
{
	modeByteExpected = true;
	stopBitCode = 1;
	baudRateFactor = 0x40;
	singleSyncCharacter = false;
	externalSyncDetect = false;
	characterLength = 8;
	evenParity = true;
	lastTransmitTime = 0;
	lastReceiveTime = 0;
	parityEnable = false;
	RxE = false;
	TxEN = false;
	receiveCheck = false;
	TxRDY = false;
	syncBreakDetect = false;
	framingError = false;
	overrunError = false;
	parityError = false;
	TxEMPTY = false;
	RTS = false;
	DTR = false;
}

void i8251::WriteControl(unsigned char data)
{
	if(modeByteExpected)
	{
		modeByteExpected = false;
		baudRateFactor = data & 3;
		parityEnable = 0 != (data & 0x10);
		evenParity = 0 != (data & 0x20);
		// Two bits select 5 to 8 data bits. Mode byte 4Eh has 3 there, which gives 8, along with
		// rate code 2, no parity and stop-bit code 1.
		characterLength = (uint8_t)(((data >> 2) & 3) + 5);
		// Rate code 0 selects synchronous mode, where the top two bits describe sync detection
		// instead of stop bits, so the client gets no stop-bit call.
		if(0 != baudRateFactor)
		{
			stopBitCode = (data >> 6) & 3;
			if(nullptr != client)
			{
				client->StopBitsChanged(stopBitCode);
				client->ParityChanged(parityEnable, evenParity);
				client->DataBitsChanged(characterLength);
			}
		}
		else
		{
			singleSyncCharacter = 0 != (data & 0x80);
			externalSyncDetect = 0 != (data & 0x40);
			if(nullptr != client)
			{
				client->ParityChanged(parityEnable, evenParity);
				client->DataBitsChanged(characterLength);
			}
		}
		TxEMPTY = true;
		TxRDY = true;
	}
	else if(0 != (data & CMD_INTERNAL_RESET))
	{
		// The other bits of this command are ignored, and the next control write is taken as a
		// mode byte.
		Reset();
	}
	else
	{
		TxEN = 0 != (data & CMD_TXEN);
		DTR = 0 != (data & CMD_DTR);
		RxE = 0 != (data & CMD_RXE);
		SBRK = 0 != (data & CMD_SBRK);
		if(0 != (data & CMD_ERROR_RESET))
		{
			framingError = false;
			overrunError = false;
			parityError = false;
		}
		RTS = 0 != (data & CMD_RTS);
		if(nullptr != client)
		{
			client->ControlLinesChanged(RTS, DTR, SBRK);
		}
	}
}

bool i8251::IsTxReady(void) const
{
	// With no client attached a byte has nowhere to wait, so the flag alone decides.
	return TxRDY && (nullptr == client || client->CanReceiveFromVM());
}

bool i8251::IsRxReady(void) const
{
	// receiveCheck is tested first, so the client is not asked before a character time has passed.
	// Asking can have effects: the socket client polls its connection in HasDataForVM.
	return nullptr != client && receiveCheck && client->HasDataForVM();
}

bool i8251::SyncDetect(void) const
{
	return syncBreakDetect;
}

unsigned char i8251::ReadStatus(void) const
{
	unsigned char status = 0;
	status |= IsTxReady() ? STATUS_TXRDY : 0;
	status |= IsRxReady() ? STATUS_RXRDY : 0;
	status |= TxEMPTY ? STATUS_TXEMPTY : 0;
	status |= parityError ? STATUS_PARITY_ERROR : 0;
	status |= overrunError ? STATUS_OVERRUN_ERROR : 0;
	status |= framingError ? STATUS_FRAMING_ERROR : 0;
	status |= syncBreakDetect ? STATUS_SYNDET : 0;
	status |= (nullptr != client && client->DataSetReady()) ? STATUS_DSR : 0;
	return status;
}

void i8251::WriteData(unsigned char data, int64_t townsTime)
{
	lastTransmitTime = townsTime;
	TxEMPTY = false;
	TxRDY = false;
	if(nullptr != client)
	{
		client->ReceiveFromVM(data);
	}
}

unsigned char i8251::ReadData(int64_t townsTime)
{
	lastReceiveTime = townsTime;
	// Holds back the next byte until UpdateTiming sees a character time pass. Without a client the
	// read gives FFh.
	receiveCheck = false;
	return nullptr != client ? client->PopDataForVM() : 0xFF;
}

void i8251::UpdateTiming(int64_t townsTime)
{
	// Compared as differences: a state file may bring any time, and the sums must not overflow.
	auto after = [townsTime](int64_t since, int64_t delay) {
		return townsTime > since && (uint64_t)townsTime - (uint64_t)since > (uint64_t)delay;
	};
	// With default times, a byte written at 1000000 sets TxEMPTY after 1005000 and, if TxEN is on,
	// TxRDY after 1010000. Both limits are exclusive.
	if(after(lastTransmitTime, TXEMPTY_DELAY_NS))
	{
		TxEMPTY = true;
	}
	if(TxEN && after(lastTransmitTime, characterTime))
	{
		TxRDY = true;
		TxEMPTY = true;
	}
	if(RxE && after(lastReceiveTime, characterTime))
	{
		receiveCheck = true;
	}
}

// The order and widths must match LoadState field by field. The client pointer is not part of the
// record.
void i8251::SaveState(std::vector<unsigned char> &data) const
{
	AppendInt64(data, lastTransmitTime);
	AppendInt64(data, lastReceiveTime);
	AppendBool(data, modeByteExpected);
	AppendUint32(data, characterTime);
	AppendUint32(data, rateWord);
	AppendUint16(data, stopBitCode);
	AppendUint16(data, baudRateFactor);
	AppendBool(data, singleSyncCharacter);
	AppendBool(data, externalSyncDetect);
	AppendUint16(data, characterLength);
	AppendBool(data, evenParity);
	AppendBool(data, parityEnable);
	AppendBool(data, RxE);
	AppendBool(data, TxEN);
	AppendBool(data, receiveCheck);
	AppendBool(data, TxRDY);
	AppendBool(data, syncBreakDetect);
	AppendBool(data, framingError);
	AppendBool(data, overrunError);
	AppendBool(data, parityError);
	AppendBool(data, TxEMPTY);
	AppendBool(data, RTS);
	AppendBool(data, DTR);
	AppendBool(data, SBRK);
}

bool i8251::LoadState(StateCursor &data)
{
	// Working on a copy keeps the current client and lets one check after the last field decide
	// whether anything changes.
	i8251 s = *this;
	s.lastTransmitTime = TakeInt64(data);
	s.lastReceiveTime = TakeInt64(data);
	s.modeByteExpected = TakeBool(data);
	s.characterTime = TakeUint32(data);
	s.rateWord = TakeUint32(data);
	s.stopBitCode = (uint8_t)TakeUint16(data);
	s.baudRateFactor = (uint8_t)TakeUint16(data);
	s.singleSyncCharacter = TakeBool(data);
	s.externalSyncDetect = TakeBool(data);
	s.characterLength = (uint8_t)TakeUint16(data);
	s.evenParity = TakeBool(data);
	s.parityEnable = TakeBool(data);
	s.RxE = TakeBool(data);
	s.TxEN = TakeBool(data);
	s.receiveCheck = TakeBool(data);
	s.TxRDY = TakeBool(data);
	s.syncBreakDetect = TakeBool(data);
	s.framingError = TakeBool(data);
	s.overrunError = TakeBool(data);
	s.parityError = TakeBool(data);
	s.TxEMPTY = TakeBool(data);
	s.RTS = TakeBool(data);
	s.DTR = TakeBool(data);
	s.SBRK = TakeBool(data);
	if(!data.Ok())
	{
		return false;
	}
	*this = s;
	return true;
}
