/*
 * Feeds guest samples through a byte buffer into the mixer's output. Port writes set the format,
 * rate, DMA registers and interrupt choice; starting playback schedules an event that calls
 * TransferByDMA and renews itself until playback stops. That appends whole blocks at the back of
 * the buffer, while AddWaveForNumSamples or DropSamples takes bytes from the front. The DMA,
 * buffer and peak sources share one interrupt line, so UpdateIRQ has to follow a change to their
 * flags. While installed is false, port writes are ignored and reads give FFh.
 */
#include "sound/TownsHighResPCM.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "foundation/util/FrameConsole.h"
#include "vm/FMTownsCommon.h"

namespace
{
// Indexed by the low three bits of IO_SYSCONTROL: code 2 is IRQ 10. Codes 5 to 7 select no
// interrupt.
constexpr uint32_t kIRQOfCode[5] = {4, 5, 10, 14, 15};

// The tests are in order of precedence: disabled beats the fixed attenuation, which beats unity.
// Otherwise a level step is 0.5 dB below 63, so level 43 is -10 dB, a gain of about 0.316.
float VolumeGain(bool enabled, bool minus32dB, bool zeroDB, int level)
{
	if(!enabled)
	{
		return 0.0f;
	}
	if(minus32dB)
	{
		return 0.025f;
	}
	if(zeroDB || 63 == level)
	{
		return 1.0f;
	}
	return static_cast<float>(std::pow(10.0, ((level - 63) * 0.5) / 20.0));
}

int16_t AddLimited(int16_t a, int32_t b)
{
	return static_cast<int16_t>(std::clamp<int32_t>(a + b, -32767, 32767));
}

bool IsBoardIRQ(uint32_t irq)
{
	return TownsHighResPCM::NO_IRQ == irq || std::find(std::begin(kIRQOfCode), std::end(kIRQOfCode), irq) != std::end(kIRQOfCode);
}
} // namespace

// Indexed by the low four bits of IO_CLOCK. playbackRate should hold one of these values, since
// ReadIOByte turns it back into a code and LoadDeviceState refuses any other.
const uint32_t TownsHighResPCM::rateOfCode[NUM_RATE_CODES] = {48000, 44100, 32000, 22050, 19200, 16000, 11025, 9600, 8000, 5513, 24000, 12000};

TownsHighResPCM::TownsHighResPCM(FMTownsCommon *townsPtr) : Device(townsPtr), townsPtr(townsPtr)
{
	dma.Clear();
	dma.transferUnit = 2;
	ConsolePrintf("Warning: TownsHighResPCM is experimental and not included in state-save at this time.\n");
}

void TownsHighResPCM::OnPowerOn(void)
{
	ResetDevice();
}

// Also run when the guest sets bit 7 of IO_SYSCONTROL. installed, playbackRate and resetBusyUntil
// survive, so the busy time set just before that call stays in force. Setting playbackStopped lets
// the chain of scheduled events end by itself.
void TownsHighResPCM::ResetDevice(void)
{
	dma.Clear();
	dma.transferUnit = 2;
	registerSelect = 0;
	dmaIRQPending = dmaIRQEnabled = 0;
	bufferIRQEnabled = flagA = flagB = 0;
	peakIRQEnabled = 0;
	signMagnitude8 = stereo = bits16 = 0;
	transferHold = 0;
	playbackStopped = 1;
	IRQNumber = NO_IRQ;
	peakMonitor = peakMonitorSetting = 0;
	playbackAccumulator = 0;
	buffer.clear();
}

// Works out the line level anew from three pairs of enable and pending flags, so acknowledging one
// source leaves the line up while another is still pending. With no interrupt chosen the PIC is
// not touched.
void TownsHighResPCM::UpdateIRQ(void)
{
	if(NO_IRQ == IRQNumber)
	{
		return;
	}
	const bool level = (0 != dmaIRQEnabled && 0 != dmaIRQPending) || (0 != bufferIRQEnabled && 0 != (flagA | flagB)) ||
	                   (0 != peakIRQEnabled && 0 != peakFlag);
	townsPtr->pic.SetIRQLine(IRQNumber, level);
}

// Merges one byte into a DMA register; value must already fit 8 bits. With registerSelect 0 the
// current register changes and is copied whole to the base: count 1234h with 56h in byte 1 makes
// both 5634h. With registerSelect 1 the base alone changes, ready for a later reload.
void TownsHighResPCM::WriteBaseCurrent(uint32_t &current, uint32_t &base, unsigned int byte, unsigned int value, bool isCount)
{
	const unsigned int shift = 8 * byte;
	const uint32_t mask = ~(0xFFu << shift);
	if(0 == registerSelect)
	{
		current = (current & mask) | (value << shift);
		base = current;
		if(isCount)
		{
			// A new count starts a new block, so the end mark of the previous one is dropped.
			dma.terminalCount = false;
		}
	}
	else
	{
		base = (base & mask) | (value << shift);
		// The count has two byte ports, so bits above 15 could not be cleared by the guest;
		// writing the low byte clears them.
		if(isCount && 0 == byte)
		{
			base &= 0xFFFF;
		}
	}
}

unsigned int TownsHighResPCM::ReadBaseCurrent(uint32_t current, uint32_t base, unsigned int byte) const
{
	return ((0 == registerSelect ? current : base) >> (8 * byte)) & 0xFF;
}

void TownsHighResPCM::WriteIOByte(unsigned int ioport, unsigned int data)
{
	if(!installed)
	{
		return;
	}
	data &= 0xFF;
	const uint64_t now = static_cast<uint64_t>(townsPtr->townsTime);
	switch(ioport)
	{
	case IO_BANK:
		registerSelect = data & 1;
		break;
	case IO_DMASTATUS:
		// Writing 1 to bit 0 acknowledges the DMA interrupt; writing 0 leaves it pending.
		if(0 != (data & 1))
		{
			dmaIRQPending = 0;
		}
		dmaIRQEnabled = (data >> 1) & 1;
		dma.modeCtrl = static_cast<uint8_t>(data & TownsDMAC::MODE_AUTO_INITIALIZE);
		UpdateIRQ();
		break;
	case IO_DMACOUNT_LOW:
	case IO_DMACOUNT_HIGH:
		// The distance from the first port is the byte number: IO_DMAADDR_MIDHIGH is byte 2, bits
		// 16 to 23.
		WriteBaseCurrent(dma.currentCount, dma.baseCount, ioport - IO_DMACOUNT_LOW, data, true);
		break;
	case IO_DMAADDR_LOW:
	case IO_DMAADDR_MIDLOW:
	case IO_DMAADDR_MIDHIGH:
	case IO_DMAADDR_HIGH:
		WriteBaseCurrent(dma.currentAddr, dma.baseAddr, ioport - IO_DMAADDR_LOW, data, false);
		break;
	case IO_CLOCK:
		// Codes 12-15 leave the rate as it is.
		if((data & 0x0F) < NUM_RATE_CODES)
		{
			playbackRate = rateOfCode[data & 0x0F];
		}
		break;
	case IO_MODE:
		// Sign-magnitude format overrides the other two bits: writing 38h reads back as 20h, 8-bit
		// mono.
		signMagnitude8 = (data >> 5) & 1;
		stereo = (0 == signMagnitude8 ? (data >> 4) & 1 : 0);
		bits16 = (0 == signMagnitude8 ? (data >> 3) & 1 : 0);
		modeLowBits = data & 7;
		break;
	case IO_SYSCONTROL:
		if(0 != (data & 0x80))
		{
			// The other bits of a reset write are ignored. The busy time shows in the status ports
			// only; registers accept writes meanwhile.
			resetBusyUntil = now + RESET_BUSY_TIME;
			ResetDevice();
		}
		else
		{
			transferHold = (data >> 4) & 1;
			controlBit5 = (data >> 5) & 1;
			IRQNumber = ((data & 7) < 5 ? kIRQOfCode[data & 7] : static_cast<uint32_t>(NO_IRQ));
		}
		break;
	case IO_BUFFCONTROL:
		bufferIRQEnabled = (data >> 7) & 1;
		// Writing 1 to bits 6 and 5 clears flagA and flagB; reading shows them one place lower, in
		// bits 5 and 4.
		if(0 != (data & 0x40))
		{
			flagA = 0;
		}
		if(0 != (data & 0x20))
		{
			flagB = 0;
		}
		if(0x0F == (data & 0x0F))
		{
			buffer.clear();
			// With 1, the next mix plays the first frame of the new data; at 0 or below it would
			// step past that frame first.
			playbackAccumulator = 1;
		}
		UpdateIRQ();
		break;
	case IO_REC_PLAYBACK:
		peakIRQEnabled = (data >> 5) & 1;
		if(0 != (data & 0x10))
		{
			peakFlag = 0;
		}
		dmaStopped = (data >> 1) & 1;
		// Schedules on the change from stopped to running, so repeating the start write adds no
		// second event. The test must come before playbackStopped takes its new value.
		if(0 == (data & 1) && 0 != playbackStopped)
		{
			townsPtr->ScheduleDevice(this, townsPtr->townsTime + TRANSFER_INTERVAL);
		}
		playbackStopped = data & 1;
		UpdateIRQ();
		break;
	case IO_REC_PEAK_MON:
		if(0 != (data & 0x80))
		{
			peakMonitorSetting = data;
		}
		else
		{
			peakFlag = 0;
			peakMonitor = 0;
		}
		break;
	default:
		break;
	}
}

unsigned int TownsHighResPCM::ReadIOByte(unsigned int ioport)
{
	if(!installed)
	{
		return 0xFF;
	}
	const uint64_t now = static_cast<uint64_t>(townsPtr->townsTime);
	switch(ioport)
	{
	case IO_BANK:
		return registerSelect | (dmaIRQPending << 4) | ((0 != (flagA | flagB) ? 1 : 0) << 5) | (peakFlag << 6);
	case IO_DMASTATUS:
		return (dma.terminalCount ? 1 : 0) | (dmaIRQEnabled << 1) | (dma.IsAutoInitialize() ? 0x10 : 0);
	case IO_DMACOUNT_LOW:
	case IO_DMACOUNT_HIGH:
		return ReadBaseCurrent(dma.currentCount, dma.baseCount, ioport - IO_DMACOUNT_LOW);
	case IO_DMAADDR_LOW:
	case IO_DMAADDR_MIDLOW:
	case IO_DMAADDR_MIDHIGH:
	case IO_DMAADDR_HIGH:
		return ReadBaseCurrent(dma.currentAddr, dma.baseAddr, ioport - IO_DMAADDR_LOW);
	case IO_CLOCK:
		// Code 0 needs no test: 48000 is what remains when no other rate matches.
		for(unsigned int code = 1; code < NUM_RATE_CODES; ++code)
		{
			if(rateOfCode[code] == playbackRate)
			{
				return code;
			}
		}
		return 0;
	case IO_MODE:
		return (signMagnitude8 << 5) | (stereo << 4) | (bits16 << 3) | modeLowBits;
	case IO_SYSCONTROL:
	{
		// Turns the interrupt number back into its code, so IRQ 14 reads as 3; 7 stands for none.
		unsigned int code = 7;
		for(unsigned int c = 0; c < 5; ++c)
		{
			code = (kIRQOfCode[c] == IRQNumber ? c : code);
		}
		return ((now < resetBusyUntil ? 1u : 0u) << 7) | (controlBit5 << 5) | (transferHold << 4) | code;
	}
	case IO_BUFFCONTROL:
		return (bufferIRQEnabled << 7) | (flagA << 5) | (flagB << 4);
	case IO_REC_PLAYBACK:
	{
		// Bits 6-7 read 11b while a reset runs, 00b otherwise.
		unsigned int v = 0xC0 + (0 != peakFlag ? 0x10 : 0) + (resetBusyUntil <= now ? 0x40 : 0) + (0 != peakIRQEnabled ? 0x20 : 0);
		// With no reset running, C0h + 40h = 100h carries out of the byte and the mask leaves bits
		// 6 and 7 clear; bits 4 and 5 are unaffected.
		v &= 0xFF;
		v += (0 != dmaStopped ? 2 : 0);
		return v | playbackStopped;
	}
	case IO_REC_PEAK_MON:
		return peakMonitor & 0xFF;
	case IO_DATA_LOW:
	case IO_DATA_HIGH:
		return 0;
	default:
		return 0xFF;
	}
}

void TownsHighResPCM::OnScheduledTime(int64_t townsTime)
{
	TransferByDMA();
	// dmaStopped does not end the chain, so a guest that clears it later gets its next block
	// without restarting playback.
	if(0 == playbackStopped)
	{
		townsPtr->ScheduleDevice(this, townsTime + TRANSFER_INTERVAL);
	}
}

// Moves one complete block or nothing; a block is not split to fit the buffer.
void TownsHighResPCM::TransferByDMA(void)
{
	if(0 != dmaStopped || 0 != playbackStopped || 0 != transferHold)
	{
		return;
	}
	// The channel moves 16-bit units; a block the buffer cannot take waits for the next event.
	const uint32_t bytes = (dma.currentCount + 1) * 2;
	// A count of 3FFh is 2048 bytes: with 7000 bytes waiting the sum is 9048, over 8191, so
	// nothing moves yet. A count of all ones wraps to 0 bytes and is skipped.
	if(0 == bytes || MAX_BUFFER < buffer.size() + bytes)
	{
		return;
	}
	const auto data = dma.ReadMemory(townsPtr, bytes);
	// Nothing was read, so no interrupt is raised and the channel stays enabled.
	if(data.empty())
	{
		return;
	}
	buffer.insert(buffer.end(), data.begin(), data.end());
	// The interrupt means the block has been copied into the buffer, not that it has been heard.
	dmaIRQPending = 1;
	UpdateIRQ();
	// Without auto-initialize one block is the whole job; the guest must clear the stop bit in
	// IO_REC_PLAYBACK to go on.
	if(!dma.IsAutoInitialize())
	{
		dmaStopped = 1;
	}
}

unsigned int TownsHighResPCM::FrameBytes(void) const
{
	if(0 != signMagnitude8)
	{
		return 1;
	}
	return (0 != stereo ? 2 : 1) * (0 != bits16 ? 2 : 1);
}

// The caller must make sure that a whole frame starts at p; the reads here have no bounds check.
int32_t TownsHighResPCM::FrameValue(size_t p) const
{
	if(0 != signMagnitude8)
	{
		const unsigned int b = buffer[p];
		const int32_t s = (0 != (b & 0x80) ? -static_cast<int32_t>(b & 0x7F) : static_cast<int32_t>(b & 0x7F));
		// Multiplying by 257 spreads 7 bits over 16: 7Fh gives 32639 and 85h gives -1285.
		return static_cast<int16_t>(static_cast<uint16_t>(s * 257));
	}
	if(0 != bits16)
	{
		return static_cast<int16_t>(buffer[p] | (buffer[p + 1] << 8));
	}
	// Flipping the top bit turns offset binary into two's complement, and repeating the byte fills
	// the low half: 80h gives 0, FFh gives 7F7Fh = 32639.
	const unsigned int b = buffer[p] ^ 0x80;
	return static_cast<int16_t>(static_cast<uint16_t>(b | (b << 8)));
}

// Repeats or skips frames to match the rates, without interpolation. out must already hold values,
// as this adds to them; if the buffer runs dry the remaining pairs are left unchanged.
void TownsHighResPCM::AddWaveForNumSamples(int16_t out[], unsigned int n, unsigned int outRate)
{
	const float gainL = VolumeGain(townsPtr->PcmVolumeLeftEnabled(), townsPtr->PcmVolumeLeftAttenuated(),
	                               townsPtr->PcmVolumeLeftUnity(), townsPtr->PcmVolumeLeftLevel());
	const float gainR = VolumeGain(townsPtr->PcmVolumeRightEnabled(), townsPtr->PcmVolumeRightAttenuated(),
	                               townsPtr->PcmVolumeRightUnity(), townsPtr->PcmVolumeRightLevel());
	const size_t frame = FrameBytes();
	if(0 == n || buffer.size() < frame)
	{
		return;
	}
	size_t p = 0;
	unsigned int i = 0;
	int64_t a = playbackAccumulator;
	while(i < n)
	{
		// Emitting a pair costs playbackRate and moving on a frame earns outRate. At 24000 Hz into
		// 48000 Hz, from 1: one pair gives -23999, the next frame lifts it to 24001, and that
		// frame then yields two pairs.
		if(a < 1)
		{
			a += outRate;
			p += frame;
			// p already stands past the last whole frame, so everything played is erased below,
			// and a partial frame stays for the next block to complete.
			if(buffer.size() < p + frame)
			{
				break;
			}
		}
		else
		{
			a -= playbackRate;
			const float s = static_cast<float>(FrameValue(p));
			out[2 * i] = AddLimited(out[2 * i], static_cast<int32_t>(s * gainL));
			out[2 * i + 1] = AddLimited(out[2 * i + 1], static_cast<int32_t>(s * gainR));
			++i;
		}
	}
	buffer.erase(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(std::min(p, buffer.size())));
	// Carrying the remainder over keeps the pitch steady across calls.
	playbackAccumulator = static_cast<int32_t>(a);
}

// Discards the bytes that n output pairs would use, so the stream keeps pace while nothing is
// mixed. For 480 pairs at 48000 Hz, 24000 Hz 16-bit mono loses 480 bytes, or 240 frames.
void TownsHighResPCM::DropSamples(unsigned int n, unsigned int outRate)
{
	if(0 == outRate)
	{
		return;
	}
	const uint32_t k = (0 != signMagnitude8 ? 1 : FrameBytes());
	const uint32_t bytes = n * playbackRate * k / outRate;
	buffer.erase(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(std::min<size_t>(buffer.size(), bytes)));
}

void TownsHighResPCM::SaveDeviceState(std::vector<unsigned char> &data, std::string) const
{
	data.push_back(installed ? 1 : 0);
	AppendUint64(data, resetBusyUntil);
	AppendUint32(data, playbackRate);
	AppendUint32(data, dma.baseCount);
	AppendUint32(data, dma.currentCount);
	AppendUint32(data, dma.baseAddr);
	AppendUint32(data, dma.currentAddr);
	AppendUint16(data, dma.modeCtrl);
	data.push_back(dma.terminalCount ? 1 : 0);
	// The order of this list is part of the format and must match the fields array in
	// LoadDeviceState.
	for(uint8_t b : {registerSelect, dmaIRQPending, dmaIRQEnabled, bufferIRQEnabled, flagA, flagB, peakIRQEnabled, peakFlag,
	                 signMagnitude8, stereo, bits16, transferHold, controlBit5, dmaStopped, playbackStopped})
	{
		data.push_back(b);
	}
	AppendUint32(data, modeLowBits);
	AppendUint16(data, static_cast<uint16_t>(IRQNumber));
	AppendUint32(data, peakMonitor);
	AppendUint32(data, peakMonitorSetting);
	AppendInt32(data, playbackAccumulator);
	AppendByteVector(data, buffer);
}

bool TownsHighResPCM::LoadDeviceState(StateCursor &data, std::string, uint32_t)
{
	// Reduces flags to 0 or 1, because ReadIOByte shifts them into place and a larger value would
	// spill into neighbouring bits.
	auto byte = [&data]() {
		const unsigned char *p = data.Take(1);
		return static_cast<uint8_t>(nullptr != p ? (0 != *p ? 1 : 0) : 0);
	};
	const bool enabled = (0 != byte());
	const uint64_t busy = TakeUint64(data);
	const uint32_t rate = TakeUint32(data);
	// Starts from the present channel, so members that the record does not carry keep their
	// values.
	TownsDMAC::Channel ch = dma;
	ch.baseCount = TakeUint32(data);
	ch.currentCount = TakeUint32(data);
	ch.baseAddr = TakeUint32(data);
	ch.currentAddr = TakeUint32(data);
	ch.modeCtrl = static_cast<uint8_t>(TakeUint16(data));
	ch.terminalCount = (0 != byte());
	ch.transferUnit = 2;
	uint8_t flags[15];
	for(auto &f : flags)
	{
		f = byte();
	}
	const uint32_t lowBits = TakeUint32(data) & 7;
	const uint32_t irq = TakeUint16(data);
	const uint32_t monitor = TakeUint32(data);
	const uint32_t monitorSetting = TakeUint32(data);
	const int32_t acc = TakeInt32(data);
	auto buf = TakeByteVector(data);
	// The rate divides the mixer's arithmetic and the IRQ number names a PIC line: both must be
	// values the board can hold.
	if(!data.Ok() || std::find(std::begin(rateOfCode), std::end(rateOfCode), rate) == std::end(rateOfCode) || !IsBoardIRQ(irq))
	{
		return false;
	}
	// Nothing on the board has changed up to here, so a refused record leaves it as it was.
	installed = enabled;
	resetBusyUntil = busy;
	playbackRate = rate;
	dma = ch;
	uint8_t *fields[15] = {&registerSelect, &dmaIRQPending, &dmaIRQEnabled, &bufferIRQEnabled, &flagA, &flagB, &peakIRQEnabled, &peakFlag,
	                       &signMagnitude8, &stereo, &bits16, &transferHold, &controlBit5, &dmaStopped, &playbackStopped};
	for(int i = 0; i < 15; ++i)
	{
		*fields[i] = flags[i];
	}
	modeLowBits = lowBits;
	IRQNumber = irq;
	peakMonitor = monitor;
	peakMonitorSetting = monitorSetting;
	playbackAccumulator = acc;
	buffer = std::move(buf);
	return true;
}
