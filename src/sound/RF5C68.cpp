/*
 * Turns register writes and wave RAM into stereo sound added to a caller's buffer. WriteRegister
 * either applies a write at once or, while deferred is set, queues it with its time;
 * GenerateSamples then applies queued writes as its output reaches their times. For one chip
 * sample it mixes the active channels, moves their play positions through wave RAM, and
 * interpolates output pairs from the last two mixes. Positions live in local words during that
 * run, so they must be stored back before a register write touches a channel and reloaded
 * afterwards. SaveState and LoadState must agree on field order.
 */
#include "sound/RF5C68.h"

#include <algorithm>

namespace
{
// A position is a 16-bit wave RAM address with 11 fraction bits below it, so the address's top
// four bits, the bank, start at bit 12 + 11 = 23.
constexpr uint32_t kBankShift = 23;        // bits 23-26 of a play position: its 4 KB bank
constexpr uint32_t kPositionMask = 0x7FFFFFF; // 27 bits: 16 integer, 11 fraction

// The running sum is halved, not clipped, when it leaves the 16-bit range.
inline int32_t HalveOnOverflow(int32_t v)
{
	// A sum of 40000 becomes 20000. GenerateSamples applies this after each channel, so the order
	// in which channels are mixed affects the result.
	return (v < -32768 || 32767 < v) ? v / 2 : v;
}

inline int32_t Contribution(int32_t level, int32_t gain)
{
	// The default gain of 4096 halves the level: 30360, the largest a channel can reach, gives
	// 15180. The clamp keeps the running 32-bit sum from overflowing even with an extreme gain.
	return static_cast<int32_t>(std::clamp<int64_t>(static_cast<int64_t>(level) * gain / 8192, -65536, 65536));
}

inline int16_t AddLimited(int16_t a, int32_t b)
{
	return static_cast<int16_t>(std::clamp<int32_t>(a + b, -32767, 32767));
}
} // namespace

RF5C68::RF5C68() : waveRAM(WAVERAM_SIZE, LOOP_MARKER)
{
	Clear();
}

// Filling wave RAM with loop markers means a channel started before any data is written finds a
// marker at its loop start too, and stays silent. The host's settings outputGain, chMute and
// deferred are left as they are.
void RF5C68::Clear(void)
{
	waveRAM.assign(WAVERAM_SIZE, LOOP_MARKER);
	for(auto &c : ch)
	{
		c = Channel();
	}
	chipOn = 0;
	bankOffset = 0;
	selectedCh = 0;
	chOnOff = 0xFF;
	IRQBank = 0;
	IRQBankMask = 0;
	prevSample[0] = prevSample[1] = 0;
	rateAccumulator = 0;
}

void RF5C68::RestartChannel(unsigned int c)
{
	// ST is the high byte of the start address: ST 12h starts at 1200h.
	ch[c].addr = static_cast<uint16_t>(ch[c].ST << 8);
	ch[c].addrFraction = 0;
}

void RF5C68::WriteRegister(unsigned int reg, unsigned int value, uint64_t vmTime)
{
	if(NUM_REGISTERS <= reg)
	{
		return;
	}
	if(0 == deferred)
	{
		ApplyRegisterWrite(reg, value);
		return;
	}
	queue.push_back(QueuedWrite{static_cast<uint8_t>(reg), static_cast<uint8_t>(value), vmTime});
	if(REG_CTRL == reg)
	{
		// The memory window must see a new bank at once, not when the queue lands.
		if(0 != (value & CTRL_SELECT_CHANNEL))
		{
			selectedCh = value & 7;
		}
		else
		{
			bankOffset = static_cast<uint16_t>((value & 0x0F) << 12);
		}
		chipOn = (0 != (value & CTRL_CHIP_ON) ? 1 : 0);
	}
}

// Registers 0 to 6 act on the channel chosen by the latest REG_CTRL select, so writes must be
// applied in the order they were made. The result is nonzero only for a REG_CH_ON_OFF write that
// changes bits while the chip is on.
unsigned int RF5C68::ApplyRegisterWrite(unsigned int reg, unsigned int value)
{
	value &= 0xFF;
	auto &c = ch[selectedCh & 7];
	switch(reg)
	{
	case REG_ENV:
		c.ENV = static_cast<uint8_t>(value);
		break;
	case REG_PAN:
		c.PAN = static_cast<uint8_t>(value);
		break;
	case REG_FDL:
		c.FD = static_cast<uint16_t>((c.FD & 0xFF00) | value);
		break;
	case REG_FDH:
		c.FD = static_cast<uint16_t>((c.FD & 0x00FF) | (value << 8));
		break;
	case REG_LSL:
		c.LS = static_cast<uint16_t>((c.LS & 0xFF00) | value);
		break;
	case REG_LSH:
		c.LS = static_cast<uint16_t>((c.LS & 0x00FF) | (value << 8));
		break;
	// Writing ST moves the play position at once, even while the channel is sounding.
	case REG_ST:
		c.ST = static_cast<uint8_t>(value);
		c.addr = static_cast<uint16_t>(value << 8);
		c.addrFraction = 0;
		break;
	case REG_CTRL:
		// One register has two uses, told apart by bit 6: C3h turns the chip on and selects
		// channel 3, while 83h turns it on and moves the memory window to bank 3, offset 3000h.
		if(0 != (value & CTRL_SELECT_CHANNEL))
		{
			selectedCh = value & 7;
		}
		else
		{
			bankOffset = static_cast<uint16_t>((value & 0x0F) << 12);
		}
		chipOn = (0 != (value & CTRL_CHIP_ON) ? 1 : 0);
		break;
	case REG_CH_ON_OFF:
	{
		unsigned int changed = 0;
		// A flip in either direction restarts the channel from ST: going from FFh to FEh gives
		// changed = 01h and rewinds channel 0. With the chip off the mask is stored and no
		// position moves.
		if(0 != chipOn)
		{
			changed = (chOnOff ^ value) & 0xFF;
			for(unsigned int i = 0; i < NUM_CHANNELS; ++i)
			{
				if(0 != (changed & (1u << i)))
				{
					RestartChannel(i);
				}
			}
		}
		chOnOff = static_cast<uint8_t>(value);
		return changed;
	}
	default:
		break;
	}
	return 0;
}

// Applies what is queued in arrival order, whatever the time stamps say.
void RF5C68::FlushQueuedWrites(void)
{
	for(const auto &w : queue)
	{
		ApplyRegisterWrite(w.reg, w.value);
	}
	queue.clear();
}

void RF5C68::SetIRQBankBit(unsigned int bank)
{
	// Banks 4 and 5 share bit 2. A bank whose mask bit is clear leaves no trace, so enabling the
	// mask later does not bring its interrupt back.
	const unsigned int bit = 1u << ((bank >> 1) & 7);
	if(0 != (IRQBankMask & bit))
	{
		IRQBank = static_cast<uint8_t>(IRQBank | bit);
	}
}

// Adds into buf, so the caller must fill its 2 * n values first. It returns fewer than n pairs
// when no channel is left to play. Finished banks are noted in bankFlag and bankNumber; IRQBank is
// not touched here.
unsigned int RF5C68::GenerateSamples(int16_t buf[], unsigned int n, unsigned int outRate, uint64_t vmTime)
{
	int32_t volL[NUM_CHANNELS], volR[NUM_CHANNELS];
	uint32_t pos[NUM_CHANNELS];
	unsigned int active[NUM_CHANNELS];
	unsigned int numActive = 0;

	// The low half of PAN scales the left side and the high half the right, so volumes run from 0
	// to 15 * 255 = 3825. A channel that is off or has FD 0 is left out of the active list and
	// makes no sound.
	auto loadChannels = [&]() {
		numActive = 0;
		for(unsigned int i = 0; i < NUM_CHANNELS; ++i)
		{
			auto &c = ch[i];
			volL[i] = (c.PAN & 15) * c.ENV;
			volR[i] = (c.PAN >> 4) * c.ENV;
			pos[i] = (static_cast<uint32_t>(c.addr) << FRACTION_BITS) | (c.addrFraction & 0x7FF);
			if(0 == (chOnOff & (1u << i)) && 0 != c.FD)
			{
				active[numActive++] = i;
			}
		}
	};
	// Must run before queued writes are applied: otherwise loadChannels would take up stale
	// addresses and rewind the channels.
	auto storeChannels = [&]() {
		for(unsigned int i = 0; i < NUM_CHANNELS; ++i)
		{
			ch[i].addr = static_cast<uint16_t>(pos[i] >> FRACTION_BITS);
			ch[i].addrFraction = static_cast<uint16_t>(pos[i] & 0x7FF);
		}
	};
	// A loop marker at the last byte of a bank completes that bank too.
	auto bankTest = [&](unsigned int c, uint32_t byteAddr, uint32_t bank) {
		if(0xFFF == (byteAddr & 0xFFF))
		{
			ch[c].bankFlag = 1;
			ch[c].bankNumber = static_cast<uint16_t>(bank & 15);
		}
	};

	loadChannels();
	for(auto &c : ch)
	{
		c.flags = 0;
	}

	unsigned int produced = 0;
	// Nanoseconds per output pair, about 22676 at 44100 Hz, so that outTime can be compared with
	// the times of queued writes.
	const double outStep = (0 != outRate ? 1e9 / static_cast<double>(outRate) : 0.0);
	double outTime = static_cast<double>(vmTime);
	// One pass is one chip sample, which may yield no output pair, one or several.
	while(0 != n && produced < n && 0 != numActive)
	{
		if(0 != deferred && !queue.empty())
		{
			size_t applied = 0;
			// The scan stops at the first write that is not yet due, so it relies on the queue
			// being in time order.
			while(applied < queue.size() && static_cast<double>(queue[applied].time) <= outTime)
			{
				++applied;
			}
			if(0 != applied)
			{
				storeChannels();
				for(size_t q = 0; q < applied; ++q)
				{
					ApplyRegisterWrite(queue[q].reg, queue[q].value);
				}
				queue.erase(queue.begin(), queue.begin() + static_cast<std::ptrdiff_t>(applied));
				loadChannels();
				if(0 == numActive)
				{
					break;
				}
			}
		}

		int32_t sample[2] = {0, 0};
		// Counting down makes removal simple: the last active entry moves into slot k, and that
		// entry has already been handled for this sample, so no channel is skipped or played
		// twice.
		for(unsigned int k = numActive; 0 < k--;)
		{
			const unsigned int c = active[k];
			auto &chan = ch[c];
			uint32_t p = pos[c];
			unsigned int byte = waveRAM[p >> FRACTION_BITS];
			if(LOOP_MARKER == byte)
			{
				bankTest(c, p >> FRACTION_BITS, p >> kBankShift);
				p = static_cast<uint32_t>(chan.LS) << FRACTION_BITS;
				byte = waveRAM[chan.LS];
				// With a marker at the loop start as well there is nothing to play. The channel
				// leaves the active list but stays on in chOnOff, so the next loadChannels tries
				// it again.
				if(LOOP_MARKER == byte)
				{
					bankTest(c, chan.LS, chan.LS >> 12);
					pos[c] = p;
					active[k] = active[--numActive];
					continue;
				}
			}
			// A muted channel still advances below, so it comes back at the right place when
			// unmuted.
			if(0 == chMute[c])
			{
				// Bit 7 is the sign and a set bit is negative. Byte 85h with ENV 255 and full left
				// pan: 5 * 3825 >> 4 = 1195, halved by the default gain to 597, then subtracted.
				const int32_t mag = static_cast<int32_t>(byte & 0x7F);
				const int32_t sign = (0 != (byte & 0x80) ? -1 : 1);
				// 64-bit: the gain comes from a state record and may be anything.
				const int32_t l = Contribution((mag * volL[c]) >> 4, outputGain);
				const int32_t r = Contribution((mag * volR[c]) >> 4, outputGain);
				sample[0] = HalveOnOverflow(sample[0] + sign * l);
				sample[1] = HalveOnOverflow(sample[1] + sign * r);
			}

			const uint32_t oldBank = (p >> kBankShift) & 15;
			// FD 0800h moves one byte per chip sample. The largest FD moves less than 32 bytes, so
			// a step crosses one bank boundary at most.
			p = (p + chan.FD) & kPositionMask;
			const uint32_t newBank = (p >> kBankShift) & 15;
			if(oldBank != newBank)
			{
				chan.bankFlag = 1;
				chan.bankNumber = static_cast<uint16_t>(oldBank);
				// Bank 0 can be entered here only by wrapping from bank 15; the overshoot is
				// dropped and play resumes exactly at address 0.
				if(0 == newBank)
				{
					p = 0;
				}
			}

			// A step wider than one byte must not jump over a loop marker.
			const uint32_t from = p >> FRACTION_BITS;
			// Covers the bytes from the new position up to the next step: FD 1800h at 0100h tests
			// 0100h to 0102h. The cap at 10000h keeps the scan inside wave RAM.
			const uint32_t to = std::min<uint32_t>((p + chan.FD) >> FRACTION_BITS, 0x10000);
			for(uint32_t q = from; q < to; ++q)
			{
				if(LOOP_MARKER == waveRAM[q])
				{
					bankTest(c, q, p >> kBankShift);
					p = static_cast<uint32_t>(chan.LS) << FRACTION_BITS;
					if(LOOP_MARKER == waveRAM[chan.LS])
					{
						pos[c] = p;
						active[k] = active[--numActive];
						// Positions have 27 bits, so this value cannot be a real one; it tells the
						// code below that pos is already stored and the channel removed.
						p = 0xFFFFFFFF;
					}
					break;
				}
			}
			if(0xFFFFFFFF != p)
			{
				pos[c] = p;
			}
		}

		// Rate conversion: each chip sample gives about outRate / 20,833 output samples,
		// interpolated from the previous chip sample.
		const int32_t startAcc = rateAccumulator;
		// At 44100 Hz, from 0: one pair comes out and the accumulator becomes 0 - 20833 + 44100 =
		// 23267. The next chip sample then gives two pairs, at weights 0 and 20833 / 23267 =
		// 0.895. Below zero, no pair falls on this chip sample.
		if(0 <= rateAccumulator)
		{
			double w = 0.0;
			for(;;)
			{
				for(int side = 0; side < 2; ++side)
				{
					int32_t v;
					if(w <= 0.0)
					{
						v = prevSample[side];
					}
					else if(1.0 <= w)
					{
						v = sample[side];
					}
					else
					{
						v = static_cast<int32_t>(w * sample[side] + (1.0 - w) * prevSample[side]);
					}
					buf[produced * 2 + side] = AddLimited(buf[produced * 2 + side], v);
				}
				++produced;
				outTime += outStep;
				const int32_t before = rateAccumulator;
				rateAccumulator -= CHIP_RATE;
				if(before < CHIP_RATE || n <= produced)
				{
					break;
				}
				w += static_cast<double>(CHIP_RATE) / static_cast<double>(startAcc);
			}
			rateAccumulator += static_cast<int32_t>(outRate);
			prevSample[0] = sample[0];
			prevSample[1] = sample[1];
		}
		else
		{
			rateAccumulator += static_cast<int32_t>(outRate);
		}
	}

	storeChannels();
	// Writes still queued land now, even those later than the last output. This follows
	// storeChannels so that a restart is not overwritten by the old position.
	FlushQueuedWrites();
	return produced;
}

// addrFraction, prevSample, chMute and deferred are not in the record; LoadState keeps the current
// ones.
void RF5C68::SaveState(std::vector<unsigned char> &data) const
{
	AppendByteVector(data, waveRAM);
	for(const auto &c : ch)
	{
		AppendUint16(data, c.ENV);
		AppendUint16(data, c.PAN);
		AppendUint16(data, c.ST);
		AppendUint16(data, c.FD);
		AppendUint16(data, c.LS);
		AppendUint16(data, c.addr);
		data.push_back(c.flags);
		data.push_back(c.bankFlag);
		AppendUint16(data, c.bankNumber);
	}
	data.push_back(chipOn);
	AppendUint16(data, bankOffset);
	AppendUint16(data, selectedCh);
	AppendUint16(data, chOnOff);
	AppendInt32(data, rateAccumulator);
	AppendUint16(data, IRQBank);
	AppendUint16(data, IRQBankMask);
	AppendInt32(data, outputGain);
}

bool RF5C68::LoadState(StateCursor &data)
{
	// Applied before the copy is made, so that no older write lands on top of the loaded state.
	FlushQueuedWrites();
	RF5C68 loaded(*this);
	// A short record yields zeros here and is refused by the single Ok() test after all fields are
	// read.
	auto byte = [&data]() {
		const unsigned char *p = data.Take(1);
		return static_cast<uint8_t>(nullptr != p ? *p : 0);
	};
	loaded.waveRAM = TakeByteVector(data);
	for(auto &c : loaded.ch)
	{
		// Fields wider than the registers keep their low byte, as the chip would.
		c.ENV = static_cast<uint8_t>(TakeUint16(data));
		c.PAN = static_cast<uint8_t>(TakeUint16(data));
		c.ST = static_cast<uint8_t>(TakeUint16(data));
		c.FD = TakeUint16(data);
		c.LS = TakeUint16(data);
		c.addr = TakeUint16(data);
		c.flags = byte();
		c.bankFlag = byte();
		c.bankNumber = TakeUint16(data) & 15;
	}
	loaded.chipOn = byte();
	// Keeps the window on a 4 KB boundary inside wave RAM.
	loaded.bankOffset = TakeUint16(data) & 0xF000;
	const uint16_t sel = TakeUint16(data);
	loaded.chOnOff = static_cast<uint8_t>(TakeUint16(data));
	loaded.rateAccumulator = TakeInt32(data);
	loaded.IRQBank = static_cast<uint8_t>(TakeUint16(data));
	loaded.IRQBankMask = static_cast<uint8_t>(TakeUint16(data));
	loaded.outputGain = TakeInt32(data);
	// Playback indexes wave RAM with 16-bit addresses and no further check, so the size must be
	// exactly 65536.
	if(!data.Ok() || WAVERAM_SIZE != loaded.waveRAM.size() || NUM_CHANNELS <= sel)
	{
		return false;
	}
	loaded.selectedCh = static_cast<uint8_t>(sel);
	*this = std::move(loaded);
	return true;
}
