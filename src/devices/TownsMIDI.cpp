/*
 * Emulates MIDI cards, each with two i8251 serial channels, plus an i8253 timer they share. Bytes
 * sent through a channel arrive at its client, which passes them to the card's
 * AssembleMIDIMessage; that collects them into short or exclusive messages and sends these to the
 * port's host output. AdvanceTimer turns elapsed VM time into timer ticks and latches rising
 * channel outputs as interrupt reasons. The timer line follows those reasons and their mask, while
 * the send line follows the transmitters the guest has enabled. OnScheduledTime re-evaluates both
 * and reschedules itself while a timer or send mask is set.
 */
#include "devices/TownsMIDI.h"

#include <algorithm>

#include "foundation/util/FrameConsole.h"
#include "foundation/util/TextFormat.h"
#include "vm/FMTownsCommon.h"

namespace
{
// The card a card-register port belongs to, or -1.
int CardOfPort(unsigned int ioport)
{
	// The low three bits select the register and the rest the card, so a card's registers must
	// start at a multiple of 8.
	const unsigned int base = ioport & ~7u;
	if((ioport & 7) > TownsMIDI::REG_CMDREG2)
	{
		return -1;
	}
	switch(base)
	{
	case TownsMIDI::IO_CARD1_BASE:
		return 0;
	case TownsMIDI::IO_CARD2_BASE:
		return 1;
	case TownsMIDI::IO_CARD3EF_BASE:
		return 2;
	case TownsMIDI::IO_CARD3GH_BASE:
		return 3;
	case TownsMIDI::IO_CARD1GEN2_BASE:
		return 4;
	default:
		return -1;
	}
}

// Length of a message by its status byte; 0 for F0h (exclusive).
uint8_t MessageLength(unsigned char status)
{
	// For example 90h and E0h give 3, C0h gives 2, and F6h gives 1. Real-time bytes from F8h up
	// are sent before this is consulted.
	if(status < 0xC0 || (0xE0 <= status && status < 0xF0) || 0xF2 == status)
	{
		return 3;
	}
	if(status < 0xE0 || 0xF1 == status || 0xF3 == status)
	{
		return 2;
	}
	return 0xF0 == status ? 0 : 1;
}
} // namespace

TownsMIDI::TownsMIDI(FMTownsCommon *townsPtr) : Device(townsPtr), townsPtr(townsPtr)
{
	BuildCards();
}

TownsMIDI::~TownsMIDI()
{
	ClosePorts();
}

// Links each port to its card and its serial channel to its client by address, so the cards array
// must stay where it is once this has run. The outputs created here live until ClosePorts.
void TownsMIDI::BuildCards(void)
{
	static const uint32_t portNumberBase[NUM_CARDS] = {0, 2, 4, 6, 0};
	for(unsigned int k = 0; k < NUM_CARDS; ++k)
	{
		auto &card = cards[k];
		card.owner = this;
		card.enabled = false;
		card.portNumberBase = portNumberBase[k];
		card.FIFORegister = 0;
		card.spareWord = 0;
		for(unsigned int p = 0; p < 2; ++p)
		{
			auto &port = card.port[p];
			port.client.card = &card;
			port.client.portIndex = p;
			port.usart.client = &port.client;
			port.usart.TxRDY = true;
			port.usart.TxEMPTY = true;
			port.output = CreateMIDIOutput();
			port.receivedCount = 0;
			port.messageLength = 0;
			port.exclusive = false;
		}
	}
}

void TownsMIDI::ClosePorts(void)
{
	for(int k = NUM_CARDS - 1; k >= 0; --k)
	{
		for(auto &port : cards[k].port)
		{
			DestroyMIDIOutput(port.output);
			// A null output makes the sending code skip this port.
			port.output = nullptr;
		}
	}
}

void TownsMIDI::OnPowerOn(void)
{
	ResetDevice();
}

// Returns the timer, channels, masks and interrupt reasons to their idle state. Which cards are
// enabled and their host outputs are left alone.
void TownsMIDI::ResetDevice(void)
{
	timer.Reset();
	for(auto &card : cards)
	{
		for(auto &port : card.port)
		{
			port.usart.Reset();
			port.usart.TxRDY = true;
			port.usart.TxEMPTY = true;
			port.receivedCount = 0;
			port.messageLength = 0;
		}
	}
	sendMask = 0;
	receiveMask = 0;
	// Status bits are active low, so all ones means nothing is pending.
	sendStatus = 0xFFFFFFFF;
	receiveStatus = 0xFFFFFFFF;
	lastTimerTime = 0;
	timerMask = 0;
	timerReasons = 0;
}

void TownsMIDI::EnableCards(unsigned int count)
{
	// Enables the first count cards: 2 enables cards 0 and 1 and disables the others.
	for(unsigned int k = 0; k < NUM_CARDS; ++k)
	{
		cards[k].enabled = (count > k);
	}
}

void TownsMIDI::SendAllNotesOff(void)
{
	// Control 40h, the hold pedal, is released first, since notes it sustains could sound on past
	// the all-notes-off of 7Bh. Every port with an output gets these on all 16 channels, whether
	// its card is enabled or not.
	static const unsigned char controls[3][2] = {{0x40, 0x00}, {0x7B, 0x00}, {0x79, 0x40}};
	for(auto &card : cards)
	{
		for(auto &port : card.port)
		{
			if(nullptr == port.output)
			{
				continue;
			}
			for(unsigned int ch = 0; ch < 16; ++ch)
			{
				for(auto &c : controls)
				{
					const unsigned char msg[3] = {(unsigned char)(0xB0 | ch), c[0], c[1]};
					port.output->OutputShortMessage(msg);
				}
			}
		}
	}
}

bool TownsMIDI::AnyCardEnabled(unsigned int firstCard, unsigned int lastCard) const
{
	// Both ends of the range are included.
	for(unsigned int k = firstCard; k <= lastCard; ++k)
	{
		if(cards[k].enabled)
		{
			return true;
		}
	}
	return false;
}

void TownsMIDI::UpdateTimerLine(void)
{
	townsPtr->pic.SetIRQLine(TIMER_IRQ, 0 != (timerReasons & timerMask));
}

void TownsMIDI::UpdateSendInterrupt(void)
{
	// Channel p of card k owns bit 2k + p, so channel 1 of card 1 is bit 3. A transmitter is never
	// busy here, so being enabled is enough to request an interrupt.
	uint32_t bits = 0;
	for(unsigned int k = 0; k < CARD_GEN2; ++k)
	{
		if(cards[k].enabled)
		{
			bits |= (cards[k].port[0].usart.TxEN ? 1u : 0u) << (2 * k);
			bits |= (cards[k].port[1].usart.TxEN ? 1u : 0u) << (2 * k + 1);
		}
	}
	const uint32_t v = bits & sendMask;
	// Inverted for the guest: with only bit 3 pending, the status port reads F7h.
	sendStatus = ~v;
	townsPtr->pic.SetIRQLine(SEND_IRQ, 0 != v);
}

void TownsMIDI::UpdateInterrupts(void)
{
	UpdateTimerLine();
	UpdateSendInterrupt();
	// Keeps the periodic call alive while either mask is set. With both at 0 the chain ends, and a
	// nonzero write to the timer mask port starts it again.
	if(0 != timerMask || 0 != sendMask)
	{
		townsPtr->ScheduleDevice(this, townsPtr->townsTime + TIMER_TICK_NS);
	}
}

void TownsMIDI::OnScheduledTime(int64_t townsTime)
{
	for(auto &card : cards)
	{
		if(card.enabled)
		{
			card.port[0].usart.UpdateTiming(townsTime);
			card.port[1].usart.UpdateTiming(townsTime);
		}
	}
	UpdateInterrupts();
}

void TownsMIDI::AdvanceTimer(int64_t townsTime)
{
	// Time that has not advanced must stop here: the unsigned subtraction below would turn a step
	// back into a huge tick count.
	if(townsTime <= lastTimerTime)
	{
		return;
	}
	const uint64_t ticks = ((uint64_t)townsTime - (uint64_t)lastTimerTime) / TIMER_TICK_NS;
	// Advances by whole ticks only, so the remainder counts next time: after 2.5 ticks of time, 2
	// are run and the half is kept.
	lastTimerTime = (int64_t)((uint64_t)lastTimerTime + ticks * TIMER_TICK_NS);

	const bool out0 = timer.channels[0].OUT, out1 = timer.channels[1].OUT;
	// Any count past 32 bits toggles a channel at most once, as a shorter one does.
	timer.TickIn((unsigned int)std::min<uint64_t>(ticks, 0xFFFFFFFF));
	const uint32_t reasonsBefore = timerReasons;
	// Only a change from low to high is a reason, which is why the outputs were saved before
	// ticking. Reasons accumulate until the guest reads them.
	if(!out0 && timer.channels[0].OUT)
	{
		timerReasons |= 1;
	}
	if(!out1 && timer.channels[1].OUT)
	{
		timerReasons |= 2;
	}
	// Every other change of the reasons or the mask sets the line itself, so only a new reason can
	// change it here.  This runs every 10 us: re-asserting an unchanged line would cost time and
	// would lower line 5 under another device that shares it.
	if(reasonsBefore != timerReasons)
	{
		UpdateTimerLine();
	}
}

void TownsMIDI::WriteIOByte(unsigned int ioport, unsigned int data)
{
	const int k = CardOfPort(ioport);
	const unsigned char byte = (unsigned char)data;
	const int64_t now = townsPtr->townsTime;
	if(0 <= k)
	{
		auto &card = cards[k];
		if(!card.enabled)
		{
			return;
		}
		switch(ioport & 7)
		{
		case REG_DATREG1:
			card.port[0].usart.WriteData(byte, now);
			break;
		case REG_CMDREG1:
			card.port[0].usart.WriteControl(byte);
			// The control byte may have switched the transmitter on or off, which changes the send
			// request.
			UpdateSendInterrupt();
			break;
		case REG_FIFOREG:
			card.FIFORegister = byte;
			break;
		case REG_DATREG2:
			card.port[1].usart.WriteData(byte, now);
			break;
		case REG_CMDREG2:
			card.port[1].usart.WriteControl(byte);
			UpdateSendInterrupt();
			break;
		default:
			break;
		}
		// A MIDI port is never busy: the message left at once.
		for(auto &port : card.port)
		{
			port.usart.UpdateTiming(now);
			port.usart.TxRDY = true;
			port.usart.TxEMPTY = true;
		}
		return;
	}

	switch(ioport)
	{
	case IO_INT_MASK_SEND:
		if(AnyCardEnabled(0, CARD_GEN2 - 1))
		{
			sendMask = byte;
			UpdateSendInterrupt();
		}
		break;
	case IO_INT_MASK_RECEIVE:
		if(AnyCardEnabled(0, CARD_GEN2 - 1))
		{
			receiveMask = byte;
			UpdateSendInterrupt();
		}
		break;
	case IO_INT_MASK_SEND_GEN2:
		// The second-generation mask ports write the same sendMask and receiveMask as the ports
		// above, so the last write counts for both.
		if(cards[CARD_GEN2].enabled)
		{
			sendMask = byte;
			UpdateSendInterrupt();
		}
		break;
	case IO_INT_MASK_RECEIVE_GEN2:
		if(cards[CARD_GEN2].enabled)
		{
			receiveMask = byte;
			UpdateSendInterrupt();
		}
		break;
	case IO_TIMER_INT_CTRL_INT_REASON:
		if(AnyCardEnabled(0, NUM_CARDS - 1))
		{
			timerMask = byte;
			// Unlike the timer writes below, this must also start the periodic call, so it goes
			// through UpdateInterrupts.
			UpdateInterrupts();
		}
		break;
	case IO_TIMER0_COUNT:
	case IO_TIMER1_COUNT:
	case IO_TIMER2_COUNT:
		if(AnyCardEnabled(0, NUM_CARDS - 1))
		{
			timer.SetChannelCounter(ioport - IO_TIMER0_COUNT, byte);
			UpdateTimerLine();
		}
		break;
	case IO_TIMER_CTRL:
		if(AnyCardEnabled(0, NUM_CARDS - 1))
		{
			timer.WriteControlWord(byte);
			UpdateTimerLine();
		}
		break;
	default:
		break;
	}
}

unsigned int TownsMIDI::ReadIOByte(unsigned int ioport)
{
	const int k = CardOfPort(ioport);
	const int64_t now = townsPtr->townsTime;
	if(0 <= k)
	{
		auto &card = cards[k];
		if(!card.enabled)
		{
			return 0xFF;
		}
		unsigned int value = 0xFF;
		switch(ioport & 7)
		{
		case REG_DATREG1:
			value = card.port[0].usart.ReadData(now);
			break;
		case REG_CMDREG1:
			value = card.port[0].usart.ReadStatus();
			break;
		case REG_FIFOREG:
			value = 0;
			break;
		case REG_DATREG2:
			value = card.port[1].usart.ReadData(now);
			break;
		case REG_CMDREG2:
			value = card.port[1].usart.ReadStatus();
			break;
		default:
			break;
		}
		// Runs after the register read, so the guest gets the value from before this timing
		// update.
		card.port[0].usart.UpdateTiming(now);
		card.port[1].usart.UpdateTiming(now);
		return value;
	}

	switch(ioport)
	{
	case IO_INT_MASK_SEND:
		if(AnyCardEnabled(0, CARD_GEN2 - 1))
		{
			// Reading lowers the line but leaves the request: the next UpdateSendInterrupt raises
			// it again while an enabled transmitter is unmasked.
			townsPtr->pic.SetIRQLine(SEND_IRQ, false);
			return sendStatus & 0xFF;
		}
		break;
	case IO_INT_MASK_RECEIVE:
		if(AnyCardEnabled(0, CARD_GEN2 - 1))
		{
			townsPtr->pic.SetIRQLine(SEND_IRQ, false);
			return receiveStatus & 0xFF;
		}
		break;
	case IO_TIMER_INT_CTRL_INT_REASON:
		if(AnyCardEnabled(0, NUM_CARDS - 1))
		{
			// Taken before clearing, because the read both reports the timer reasons and
			// acknowledges them.
			const unsigned int reasons = timerReasons & 0xFF;
			timerReasons = 0;
			townsPtr->pic.SetIRQLine(TIMER_IRQ, false);
			return reasons;
		}
		break;
	case IO_TIMER0_COUNT:
	case IO_TIMER1_COUNT:
	case IO_TIMER2_COUNT:
		if(AnyCardEnabled(0, NUM_CARDS - 1))
		{
			return timer.ReadChannelCounter(ioport - IO_TIMER0_COUNT);
		}
		break;
	default:
		break;
	}
	return 0xFF;
}

void TownsMIDI::i8251Client::ReceiveFromVM(unsigned char data)
{
	card->AssembleMIDIMessage(portIndex, data);
}

void TownsMIDI::Card::Trace(const std::string &line) const
{
	ConsoleOut() << line << std::endl;
	owner->townsPtr->debugger.WriteToLog(line);
}

void TownsMIDI::Card::TraceExclusive(const Port &p, unsigned int count) const
{
	if(owner->trace)
	{
		std::string line = "MIDI Exclusive Message F0";
		for(unsigned int i = 0; i < count; ++i)
		{
			line += Hex8Text(p.buffer[i]) + " ";
		}
		Trace(line + "F7");
	}
}

// Feeds one byte into the port's message state. The order of the tests matters: real-time bytes
// first, since they may interrupt anything, then the tail of a cut exclusive message, then the
// body of an exclusive one, and last ordinary status and data bytes.
void TownsMIDI::Card::AssembleMIDIMessage(unsigned int portIndex, unsigned char data)
{
	auto &P = port[portIndex & 1];
	if(owner->trace)
	{
		Trace("MIDI Write Port:" + std::to_string(portNumberBase + portIndex) + " Data:" + Hex8Text(data));
	}

	if(0xF8 <= data)
	{
		// A real-time byte may come between any two bytes, an exclusive message's included: it
		// leaves at once on its own and the message around it, running status too, goes on.
		const unsigned char realTime[3] = {data, 0, 0};
		if(owner->trace)
		{
			Trace("MIDI Message " + Hex8Text(data) + " ");
		}
		if(nullptr != P.output)
		{
			P.output->OutputShortMessage(realTime);
		}
		return;
	}

	if(P.exclusiveCut)
	{
		// The rest of an exclusive message too long for the buffer: dropped up to its F7h.
		if(data < 0x80 || 0xF7 == data)
		{
			// A data byte keeps the cut going and F7h ends it; both are swallowed. Another status
			// byte also ends it, but falls through to begin its own message.
			P.exclusiveCut = (data < 0x80);
			return;
		}
		P.exclusiveCut = false;
	}

	if(P.exclusive)
	{
		// The output gets the body without F0h and F7h: F0 43 10 F7 is sent as 43 10 with length
		// 2. F7h is stored only after the message has gone out.
		const bool end = (0xF7 == data);
		if(end)
		{
			TraceExclusive(P, P.messageLength);
			if(nullptr != P.output)
			{
				P.output->OutputExclusive(P.buffer, P.messageLength);
			}
			P.exclusive = false;
		}
		if(P.messageLength < MESSAGE_BUFFER_SIZE)
		{
			// The first byte after F0h takes F0h's place in buffer[0].
			P.buffer[P.messageLength++] = data;
		}
		// The buffer filled before F7h came: its 12 bytes go out now and the remainder is dropped.
		// A body of exactly 12 bytes also ends here, and its F7h is then swallowed as the tail.
		if(!end && MESSAGE_BUFFER_SIZE <= P.messageLength)
		{
			TraceExclusive(P, MESSAGE_BUFFER_SIZE);
			if(nullptr != P.output)
			{
				P.output->OutputExclusive(P.buffer, MESSAGE_BUFFER_SIZE);
			}
			P.exclusive = false;
			P.exclusiveCut = true;
		}
		return;
	}

	if(0x80 <= data)
	{
		P.buffer[0] = data;
		// Cleared so that a one- or two-byte message does not carry bytes of an earlier one in its
		// unused places.
		P.buffer[1] = 0;
		P.buffer[2] = 0;
		P.receivedCount = 0;
		P.messageLength = MessageLength(data);
		if(0xF0 == data)
		{
			// messageLength is 0 at this point and from now on counts the body bytes stored.
			P.exclusive = true;
		}
		P.buffer[P.receivedCount++] = data;
	}
	else
	{
		// A data byte needs a status byte before it in the buffer that still takes data (running
		// status keeps it); any other data byte belongs to no message and is dropped.
		if(P.buffer[0] < 0x80 || P.exclusive || P.receivedCount >= P.messageLength)
		{
			return;
		}
		P.buffer[P.receivedCount++] = data;
	}

	// The exclusive test is needed because F0h has length 0 and would otherwise count as complete
	// at once.
	if(!P.exclusive && P.messageLength <= P.receivedCount)
	{
		if(owner->trace)
		{
			std::string line = "MIDI Message ";
			for(unsigned int i = 0; i < P.receivedCount; ++i)
			{
				line += Hex8Text(P.buffer[i]) + " ";
			}
			Trace(line);
		}
		if(nullptr != P.output)
		{
			P.output->OutputShortMessage(P.buffer);
		}
		// Keeps the status byte for running status: after 90 3C 40, the bytes 3E 40 alone complete
		// 90 3E 40.
		P.receivedCount = 1;
	}
}

void TownsMIDI::SaveDeviceState(std::vector<unsigned char> &data, std::string) const
{
	timer.SaveState(data);
	for(const auto &card : cards)
	{
		AppendBool(data, card.enabled);
		for(const auto &port : card.port)
		{
			port.usart.SaveState(data);
			AppendUint16(data, port.receivedCount);
			AppendUint16(data, port.messageLength);
			// Three bytes cover the longest short message; the body of an unfinished exclusive
			// message is not saved in full.
			AppendBytes(data, 3, port.buffer);
		}
		AppendUint32(data, card.FIFORegister);
		AppendUint32(data, card.spareWord);
	}
	AppendUint32(data, sendMask);
	AppendUint32(data, receiveMask);
	AppendUint32(data, sendStatus);
	AppendUint32(data, receiveStatus);
	AppendUint64(data, (uint64_t)lastTimerTime);
	AppendUint32(data, timerMask);
	AppendUint32(data, timerReasons);
}

bool TownsMIDI::LoadDeviceState(StateCursor &data, std::string, uint32_t)
{
	// Everything is read first and taken over only when the whole record is sound.
	i8253 newTimer = timer;
	bool ok = newTimer.LoadState(data);
	struct PortImage
	{
		i8251 usart;
		uint16_t receivedCount, messageLength;
		unsigned char head[3];
	};
	struct CardImage
	{
		bool enabled;
		PortImage port[2];
		uint32_t FIFORegister, spareWord;
	};
	CardImage images[NUM_CARDS];
	for(unsigned int k = 0; k < NUM_CARDS; ++k)
	{
		auto &img = images[k];
		img.enabled = TakeBool(data);
		for(unsigned int p = 0; p < 2; ++p)
		{
			auto &pi = img.port[p];
			// Starts from the live channel so that the client pointer set in BuildCards is still
			// there when the copy is put back.
			pi.usart = cards[k].port[p].usart;
			// LoadState stands left of the && so that it runs even after a failure and the cursor
			// moves on past this channel.
			ok = pi.usart.LoadState(data) && ok;
			pi.receivedCount = TakeUint16(data);
			pi.messageLength = TakeUint16(data);
			TakeBytes(data, 3, pi.head);
			// The counts index the 12-byte message buffer.
			ok = ok && pi.receivedCount <= MESSAGE_BUFFER_SIZE && pi.messageLength <= MESSAGE_BUFFER_SIZE;
		}
		img.FIFORegister = TakeUint32(data);
		img.spareWord = TakeUint32(data);
	}
	const uint32_t newSendMask = TakeUint32(data);
	const uint32_t newReceiveMask = TakeUint32(data);
	const uint32_t newSendStatus = TakeUint32(data);
	const uint32_t newReceiveStatus = TakeUint32(data);
	const uint64_t newLastTimerTime = TakeUint64(data);
	const uint32_t newTimerMask = TakeUint32(data);
	const uint32_t newTimerReasons = TakeUint32(data);
	// Up to here only copies were touched, so a refused record leaves the device as it was.
	if(!ok || !data.Ok())
	{
		return false;
	}

	timer = newTimer;
	for(unsigned int k = 0; k < NUM_CARDS; ++k)
	{
		auto &card = cards[k];
		card.enabled = images[k].enabled;
		for(unsigned int p = 0; p < 2; ++p)
		{
			auto &port = card.port[p];
			const auto &pi = images[k].port[p];
			port.usart = pi.usart;
			// The narrowing loses nothing, as both counts were checked against the buffer size
			// above.
			port.receivedCount = (uint8_t)pi.receivedCount;
			port.messageLength = (uint8_t)pi.messageLength;
			std::copy(pi.head, pi.head + 3, port.buffer);
			// The record holds no exclusive message in progress.
			port.exclusive = false;
			port.exclusiveCut = false;
		}
		card.FIFORegister = images[k].FIFORegister;
		card.spareWord = images[k].spareWord;
	}
	sendMask = newSendMask;
	receiveMask = newReceiveMask;
	sendStatus = newSendStatus;
	receiveStatus = newReceiveStatus;
	lastTimerTime = (int64_t)newLastTimerTime;
	timerMask = newTimerMask;
	timerReasons = newTimerReasons;
	return true;
}
