// YM2612 register side: register classes, the time-stamped write queue, timers and the state record.
#include "foundation/util/FrameConsole.h"
#include "sound/YM2612.h"

#include <algorithm>

namespace
{
// The order carries meaning. REG_DT_MUL to REG_SSG_EG follow the register rows 30h to 90h, and
// every class from REG_DT_MUL up addresses a channel through the low two bits of the register
// number. REG_CH3_SPECIAL sits below that limit, so it skips the channel check.
enum RegisterClass
{
	REG_OTHER = 0,
	REG_TIMER = 1,
	REG_KEY = 2,
	REG_LFO = 3,
	REG_CH3_SPECIAL = 4,
	REG_DT_MUL = 5,
	REG_TL = 6,
	REG_KS_AR = 7,
	REG_AM_DR = 8,
	REG_SR = 9,
	REG_SL_RR = 10,
	REG_SSG_EG = 11,
	REG_FNUM_LOW = 12,
	REG_BLOCK_FNUM_HIGH = 13,
	REG_FB_ALG = 14,
	REG_LR_AMS_PMS = 15,
};

struct ClassTable
{
	int32_t cls[256] = {};
	constexpr ClassTable()
	{
		cls[0x22] = REG_LFO;
		cls[0x27] = REG_TIMER;
		cls[0x28] = REG_KEY;
		// Numbers whose low two bits are 3 name no channel.
		for(unsigned int reg = 0x30; reg < 0xA0; ++reg)
		{
			if(3 != (reg & 3))
			{
				// Each row of 16 registers is one class: 30h gives 5 + 0 (REG_DT_MUL), 40h gives 5
				// + 1 (REG_TL) and 90h gives 5 + 6 (REG_SSG_EG).
				cls[reg] = REG_DT_MUL + static_cast<int32_t>((reg - 0x30) >> 4);
			}
		}
		for(unsigned int i = 0; i < 3; ++i)
		{
			cls[0xA0 + i] = REG_FNUM_LOW;
			cls[0xA4 + i] = REG_BLOCK_FNUM_HIGH;
			cls[0xA8 + i] = REG_CH3_SPECIAL;
			cls[0xAC + i] = REG_CH3_SPECIAL;
			cls[0xB0 + i] = REG_FB_ALG;
			cls[0xB4 + i] = REG_LR_AMS_PMS;
		}
	}
};
constexpr ClassTable kRegisterClass;

// Register offsets 0, 4, 8 and Ch of a block address operators 1, 3, 2 and 4.
constexpr unsigned int kSlotOfOffset[4] = {0, 2, 1, 3};

// LFO and timer registers are left out, so they take effect at once even while other writes wait.
// 9Fh can be left out because its low two bits are 3 and it names no channel.
bool QueuedWhileDeferred(unsigned int reg)
{
	return 0x28 == reg || (0x30 <= reg && reg <= 0x9E) || (0xA0 <= reg && reg <= 0xB6);
}

YM2612::QueuedWrite MakeWrite(unsigned int chBase, unsigned int reg, unsigned int value, uint64_t vmTime)
{
	YM2612::QueuedWrite w;
	w.chBase = static_cast<uint8_t>(chBase);
	w.reg = static_cast<uint8_t>(reg);
	w.value = static_cast<uint8_t>(value);
	w.count = 1;
	w.time = vmTime;
	return w;
}

// Keeps a level in proportion when TL changes: level 1000 at TL 27 becomes 50 * 1000 / 100 = 500
// at TL 77. oldTL must not be 127, which would divide by zero; the callers test for it.
uint32_t Rescale(uint32_t level, uint32_t newTL, uint32_t oldTL)
{
	// A lower TL raises the level: keep it on the scale the amplitude table covers.
	return std::min<uint32_t>((127 - newTL) * level / (127 - oldTL), YM2612::MAX_LEVEL);
}
} // namespace

YM2612::YM2612()
{
	ConsoleOut() << "YM2612 Emulator for Quorlan [Quorlan-Ilo]" << std::endl;
	// ClearState touches none of the settings made here, so they must be given their values before
	// or after it, and they survive a later clear.
	clockDivisor = 3;
	outputGain = 4096;
	std::fill(channelMute, channelMute + NUM_CHANNELS, 0);
	logEnabled = 0;
	deferred = 0;
	ClearState();
}

void YM2612::ClearState(void)
{
	for(auto &ch : channels)
	{
		ch.fNum = 0;
		ch.block = 0;
		ch.feedback = 0;
		ch.algorithm = 0;
		ch.AMS = 0;
		ch.PMS = 0;
		ch.keyOnBits = 0;
		// Both sides start on although the register copies are zeroed below, so these bits and
		// regSet disagree until B4h to B6h is written.
		ch.L = 1;
		ch.R = 1;
		for(auto &slot : ch.slots)
		{
			slot.DT = slot.MUL = slot.TL = slot.KS = slot.AR = slot.AM = 0;
			slot.DR = slot.SR = slot.SL = slot.RR = slot.SSG_EG = 0;
			slot.lastLevel = 0;
		}
	}
	// Zero marks the timers as not started; the next RunTimers call then only takes its time as
	// the starting point.
	lastTimerTime = 0;
	timerBaseTime = 0;
	playingCh = 0;
	LFOEnabled = 0;
	LFOFreq = 0;
	for(unsigned int i = 0; i < 3; ++i)
	{
		specialFNum[i] = specialBlock[i] = part1SpecialFNum[i] = part1SpecialBlock[i] = 0;
	}
	std::fill(&regSet[0][0], &regSet[0][0] + 2 * 256, 0);
	timerCounter[0] = timerCounter[1] = 0;
	timerUp[0] = timerUp[1] = 0;
}

// The entry point for register writes: while deferred is set, key and channel writes wait in the
// queue with their time stamps. A write applied at once returns the channel it newly keyed on, or
// NO_CHANNEL.
unsigned int YM2612::WriteRegister(unsigned int chBase, unsigned int reg, unsigned int value, uint64_t vmTime)
{
	if(0 != deferred && QueuedWhileDeferred(reg))
	{
		queue.push_back(MakeWrite(chBase, reg, value, vmTime));
		return 0;
	}
	return ApplyRegisterWrite(chBase, reg, value, vmTime);
}

// Applies the writes in arrival order with their original times. It calls ApplyRegisterWrite
// directly, because WriteRegister would queue them again while deferred is set.
void YM2612::FlushQueuedWrites(void)
{
	for(size_t i = 0; i < queue.size(); ++i)
	{
		const auto w = queue[i];
		ApplyRegisterWrite(w.chBase, w.reg, w.value, w.time);
	}
	queue.clear();
}

unsigned int YM2612::ApplyRegisterWrite(unsigned int chBase, unsigned int reg, unsigned int value, uint64_t vmTime)
{
	reg &= 0xFF;
	value &= 0xFF;
	if(0x30 <= reg && 5 < chBase)
	{
		return NO_CHANNEL;
	}
	// chBase is 0 for the first three channels and 3 for the last three. Registers below 30h
	// belong to the whole chip and go to part 0 whatever the base.
	const unsigned int part = (3 <= chBase && 0x30 <= reg ? 1 : 0);

	if(0 != logEnabled)
	{
		// A repeat of the newest entry only raises its count, so the entry keeps the time of the
		// first write.
		if(!registerLog.empty() && registerLog.back().chBase == chBase && registerLog.back().reg == reg &&
		   registerLog.back().value == value)
		{
			++registerLog.back().count;
		}
		else
		{
			registerLog.push_back(MakeWrite(chBase, reg, value, vmTime));
		}
	}

	// The old value is saved before the copy changes, because the timer case must tell a start bit
	// that has just been set from one already set.
	const unsigned int prev = regSet[part][reg];
	regSet[part][reg] = static_cast<uint8_t>(value);
	unsigned int result = NO_CHANNEL;

	const int32_t cls = kRegisterClass.cls[reg];
	// Bases 4 and 5 pass the check above but name channels past the sixth.
	if(REG_DT_MUL <= cls && NUM_CHANNELS <= chBase + (reg & 3))
	{
		return result;
	}
	if(REG_DT_MUL <= cls && cls <= REG_SSG_EG)
	{
		// For register 46h with base 3, the channel is 3 + 2 = 5 and the offset index is 1, which
		// selects slot 2, operator 3.
		const unsigned int chNum = chBase + (reg & 3);
		const unsigned int s = kSlotOfOffset[(reg >> 2) & 3];
		auto &ch = channels[chNum];
		auto &slot = ch.slots[s];
		const bool keyed = 0 != (ch.keyOnBits & (1u << s));
		switch(cls)
		{
		case REG_DT_MUL:
			slot.DT = (value >> 4) & 7;
			slot.MUL = value & 15;
			break;
		case REG_TL:
		{
			const uint32_t oldTL = slot.TL;
			slot.TL = value & 0x7F;
			if(keyed)
			{
				// A value above 3Fh means bit 6 or 7 is set, so channel 3 is in a special mode.
				// The new TL is stored, but the running envelope and level are left as they are.
				if(2 == chNum && 0x3F < regSet[0][0x27])
				{
					break;
				}
				UpdateEnvelope(chNum, s);
				// At TL 127 the old scale is zero wide, so there is no ratio to carry over and the
				// level stays.
				if(127 != oldTL)
				{
					slot.lastLevel = Rescale(slot.lastLevel, slot.TL, oldTL);
				}
			}
			else if(0 != slot.inRelease && 127 != oldTL)
			{
				// In release the level falls from releaseStartLevel, so that is the value to move
				// to the new scale.
				slot.releaseStartLevel = Rescale(slot.releaseStartLevel, slot.TL, oldTL);
			}
			break;
		}
		case REG_KS_AR:
			slot.KS = value >> 6;
			slot.AR = value & 0x1F;
			break;
		case REG_AM_DR:
			slot.AM = value >> 7;
			slot.DR = value & 0x1F;
			break;
		case REG_SR:
			slot.SR = value & 0x1F;
			break;
		case REG_SL_RR:
			slot.SL = value >> 4;
			slot.RR = value & 15;
			if(keyed)
			{
				UpdateEnvelope(chNum, s);
			}
			else if(0 != slot.inRelease)
			{
				// The slot is already fading at the old RR, so the release is restarted to use the
				// new rate.
				RestartRelease(chNum, s);
			}
			break;
		case REG_SSG_EG:
			slot.SSG_EG = value & 15;
			if(0 != (slot.SSG_EG & 8))
			{
				UpdateEnvelope(chNum, s);
			}
			break;
		}
		return result;
	}

	switch(cls)
	{
	case REG_TIMER:
		// Bits 4 and 5 are one-time commands to clear the timer flags, so they are not kept in the
		// copy.
		regSet[0][0x27] = static_cast<uint8_t>(value & ~0x30u);
		// The counter is loaded only when the start bit goes from 0 to 1; writing it again while
		// set does not restart the timer. Since the counter runs upward to a fixed end, larger
		// register values give shorter periods. With 24h at 80h and 25h at 2 it starts at 12 *
		// (128 * 4 + 2) = 6168.
		if(0 != (value & 1) && 0 == (prev & 1))
		{
			timerCounter[0] = 12 * (regSet[0][0x24] * 4 + (regSet[0][0x25] & 3));
		}
		if(0 != (value & 2) && 0 == (prev & 2))
		{
			timerCounter[1] = 192 * regSet[0][0x26];
		}
		if(0 != (value & 0x10))
		{
			timerUp[0] = 0;
		}
		if(0 != (value & 0x20))
		{
			timerUp[1] = 0;
		}
		break;
	case REG_KEY:
	{
		// Low bits of 3 name no channel, so entries 3 and 7 of the table below are fillers that
		// are never read.
		if(3 == (value & 3))
		{
			break;
		}
		static constexpr unsigned int kChannelOfKey[8] = {0, 1, 2, 0, 3, 4, 5, 0};
		const unsigned int chNum = kChannelOfKey[value & 7];
		auto &ch = channels[chNum];
		const unsigned int newBits = value >> 4;
		// Only slots whose state changes are acted on, so a held slot is not struck again. Value
		// F5h addresses channel 4 with newBits 15; if keyOnBits was 3, on is 12 and off is 0.
		const unsigned int on = newBits & ~ch.keyOnBits;
		const unsigned int off = ch.keyOnBits & ~newBits;
		if(0 != on)
		{
			KeyOn(chNum, on);
			result = chNum;
		}
		if(0 != off)
		{
			KeyOff(chNum, off);
		}
		// Stored after the calls above, which therefore still see the previous key bits.
		ch.keyOnBits = newBits;
		break;
	}
	case REG_LFO:
		LFOEnabled = (value >> 3) & 1;
		LFOFreq = value & 7;
		break;
	case REG_CH3_SPECIAL:
	{
		const unsigned int index = reg & 3;
		uint32_t *fNum = nullptr, *block = nullptr;
		if(0 == chBase)
		{
			fNum = &specialFNum[index];
			block = &specialBlock[index];
		}
		else if(3 == chBase)
		{
			fNum = &part1SpecialFNum[index];
			block = &part1SpecialBlock[index];
		}
		// Bases other than 0 and 3 have no special pitch, so the write changes nothing beyond the
		// register copy.
		if(nullptr == fNum)
		{
			break;
		}
		// ACh to AEh replace the block and the top three bits but keep the low byte, unlike A4h to
		// A6h, which clear it.
		if(0xAC <= reg)
		{
			*fNum = (*fNum & 0xFF) | ((value & 7) << 8);
			*block = (value >> 3) & 7;
		}
		else
		{
			*fNum = (*fNum & 0x700) | value;
		}
		// Only the part 0 set feeds channel 3's pitch; the part 1 set is merely kept.
		if(0 == chBase)
		{
			UpdatePhaseSteps(2);
		}
		break;
	}
	case REG_FNUM_LOW:
	{
		const unsigned int chNum = chBase + (reg & 3);
		channels[chNum].fNum = (channels[chNum].fNum & 0x700) | value;
		// The low byte is what makes a new pitch take effect. Writing 22h to A4h and then 69h to
		// A0h gives block 4 and F-number 269h.
		UpdatePhaseSteps(chNum);
		break;
	}
	case REG_BLOCK_FNUM_HIGH:
	{
		auto &ch = channels[chBase + (reg & 3)];
		// The phase steps are not updated here, so the old pitch sounds on until the low byte
		// arrives. Writing the low byte first would lose it.
		ch.fNum = (value & 7) << 8;
		ch.block = (value >> 3) & 7;
		break;
	}
	case REG_FB_ALG:
	{
		auto &ch = channels[chBase + (reg & 3)];
		ch.feedback = (value >> 3) & 7;
		ch.algorithm = value & 7;
		break;
	}
	case REG_LR_AMS_PMS:
	{
		auto &ch = channels[chBase + (reg & 3)];
		ch.L = value >> 7;
		ch.R = (value >> 6) & 1;
		ch.AMS = (value >> 4) & 3;
		ch.PMS = value & 7;
		break;
	}
	default:
		break;
	}
	return result;
}

void YM2612::RunTimers(uint64_t vmTime)
{
	if(0 == lastTimerTime)
	{
		timerBaseTime = vmTime;
		lastTimerTime = vmTime;
		return;
	}
	// With the constructor's divisor of 3, a tick is 3 * 1000000000 / 2000000 = 1500 ns.
	const uint64_t tick = static_cast<uint64_t>(clockDivisor) * 1000000000 / 2000000;
	if(0 != tick && timerBaseTime + tick < vmTime)
	{
		const uint64_t ticks = (vmTime - timerBaseTime) / tick;
		// The base moves by whole ticks only, so the remainder counts toward the next call: 4000
		// ns gives 2 ticks, moves the base by 3000 and leaves 1000.
		timerBaseTime += ticks * tick;
		const unsigned int ctrl = regSet[0][0x27];
		if(0 != (ctrl & 1))
		{
			timerCounter[0] += ticks;
			if(TIMER_A_END <= timerCounter[0])
			{
				// The timer reloads and runs on whether or not its flag is enabled, and at most
				// once in a call, however many ticks have passed.
				timerCounter[0] = 12 * (regSet[0][0x24] * 4 + (regSet[0][0x25] & 3));
				if(0 != (ctrl & 4))
				{
					timerUp[0] = 1;
				}
				if(0x80 == (ctrl & 0xC0))
				{
					// CSM: every overflow keys channel 3 off and on again.
					if(0 != deferred)
					{
						// Queued as ordinary key writes, off then on for all four slots, so that
						// they keep their place among the other waiting writes.
						WriteRegister(0, 0x28, 0x02, vmTime);
						WriteRegister(0, 0x28, 0xF2, vmTime);
					}
					else
					{
						KeyOff(2, 0x0F);
						// The bits are set by hand because KeyOff and KeyOn are called here
						// without the register path that normally updates them.
						channels[2].keyOnBits = 0;
						KeyOn(2, 0x0F);
						channels[2].keyOnBits = 0x0F;
					}
				}
			}
		}
		if(0 != (ctrl & 2))
		{
			timerCounter[1] += ticks;
			if(TIMER_B_END <= timerCounter[1])
			{
				timerCounter[1] = 192 * regSet[0][0x26];
				if(0 != (ctrl & 8))
				{
					timerUp[1] = 1;
				}
			}
		}
	}
	lastTimerTime = vmTime;
}

// The order and width of the fields are the format that LoadState reads back, so both must change
// together. Key codes are left out because they can be rebuilt from the pitch.
void YM2612::SaveState(std::vector<unsigned char> &data) const
{
	// The record holds the chip as it is once every queued write has landed; the live queue stays.
	YM2612 applied(*this);
	applied.FlushQueuedWrites();

	data.push_back(applied.LFOEnabled);
	AppendUint32(data, applied.LFOFreq);
	AppendUint64(data, applied.lastTimerTime);
	AppendUint64(data, applied.timerBaseTime);
	for(const auto &ch : applied.channels)
	{
		for(uint32_t v : {ch.fNum, ch.block, ch.feedback, ch.algorithm, ch.L, ch.R, ch.AMS, ch.PMS, ch.keyOnBits})
		{
			AppendUint32(data, v);
		}
		for(const auto &slot : ch.slots)
		{
			for(uint32_t v : {slot.DT, slot.MUL, slot.TL, slot.KS, slot.AR, slot.AM, slot.DR, slot.SR, slot.SL, slot.RR, slot.SSG_EG})
			{
				AppendUint32(data, v);
			}
			AppendUint64(data, slot.envClock);
			AppendUint64(data, slot.envEnd);
			AppendUint32(data, slot.phase);
			AppendUint32(data, slot.phaseStep);
			for(int i = 0; i < 6; ++i)
			{
				AppendUint32(data, slot.env[i]);
			}
			AppendUint32(data, slot.envDurationTotal);
			data.push_back(slot.inRelease);
			AppendUint32(data, slot.releaseStartTime);
			AppendUint32(data, slot.releaseEndTime);
			AppendUint32(data, slot.releaseStartLevel);
			AppendUint32(data, slot.lastLevel);
		}
		AppendUint32(data, ch.keyState);
		AppendInt32(data, ch.feedbackHistory[0]);
		AppendInt32(data, ch.feedbackHistory[1]);
	}
	for(const uint32_t *arr : {applied.specialFNum, applied.specialBlock, applied.part1SpecialFNum, applied.part1SpecialBlock})
	{
		for(int i = 0; i < 3; ++i)
		{
			AppendUint32(data, arr[i]);
		}
	}
	AppendBytes(data, 256, applied.regSet[0]);
	AppendBytes(data, 256, applied.regSet[1]);
	AppendUint64(data, applied.timerCounter[0]);
	AppendUint64(data, applied.timerCounter[1]);
	data.push_back(applied.timerUp[0]);
	data.push_back(applied.timerUp[1]);
	AppendUint32(data, applied.playingCh);
	AppendInt32(data, applied.outputGain);
}

// Returns false on a record that is short or out of range; the chip then keeps its state, apart
// from the queued writes that the flush has applied. Settings the record does not hold, such as
// clockDivisor and channelMute, carry over through the copy.
bool YM2612::LoadState(StateCursor &data, uint32_t version)
{
	FlushQueuedWrites();
	// Read into a copy and take it over only when every field is in range: the tables the
	// generator indexes by these fields have no room for wider values.
	YM2612 loaded(*this);
	bool ok = true;
	// A value out of range clears ok for good but does not stop the reading, so one test at the
	// end covers every field.
	auto field = [&](uint32_t max) {
		const uint32_t v = TakeUint32(data);
		ok = ok && v <= max;
		return v;
	};
	auto byte = [&data]() {
		const unsigned char *p = data.Take(1);
		return static_cast<uint8_t>(nullptr != p ? *p : 0);
	};

	loaded.LFOEnabled = byte();
	loaded.LFOFreq = field(7);
	loaded.lastTimerTime = TakeUint64(data);
	loaded.timerBaseTime = TakeUint64(data);
	for(auto &ch : loaded.channels)
	{
		ch.fNum = TakeUint32(data);
		ch.block = field(7);
		ch.feedback = field(7);
		ch.algorithm = field(7);
		ch.L = TakeUint32(data);
		ch.R = TakeUint32(data);
		ch.AMS = field(3);
		ch.PMS = field(7);
		ch.keyOnBits = TakeUint32(data);
		for(auto &slot : ch.slots)
		{
			slot.DT = field(7);
			slot.MUL = field(15);
			slot.TL = field(127);
			slot.KS = field(3);
			slot.AR = field(31);
			slot.AM = TakeUint32(data);
			slot.DR = field(31);
			slot.SR = field(31);
			slot.SL = field(15);
			slot.RR = field(15);
			slot.SSG_EG = TakeUint32(data);
			slot.envClock = TakeUint64(data);
			slot.envEnd = TakeUint64(data);
			slot.phase = TakeUint32(data);
			slot.phaseStep = TakeUint32(data);
			// The record holds only three pairs, so the whole array is cleared first and no old
			// segment remains.
			std::fill(slot.env, slot.env + NUM_ENV_SEGMENTS * 2, 0);
			for(int i = 0; i < 6; i += 2)
			{
				slot.env[i] = TakeUint32(data);
				// The second entry of each pair is a level and is held to MAX_LEVEL; the first is
				// taken as it comes.
				slot.env[i + 1] = field(MAX_LEVEL);
			}
			slot.envDurationTotal = TakeUint32(data);
			slot.inRelease = byte();
			slot.releaseStartTime = TakeUint32(data);
			slot.releaseEndTime = TakeUint32(data);
			slot.releaseStartLevel = field(MAX_LEVEL);
			slot.lastLevel = field(MAX_LEVEL);
		}
		ch.keyState = TakeUint32(data);
		ch.feedbackHistory[0] = TakeInt32(data);
		ch.feedbackHistory[1] = TakeInt32(data);
	}
	for(int i = 0; i < 3; ++i)
	{
		loaded.specialFNum[i] = TakeUint32(data);
	}
	for(int i = 0; i < 3; ++i)
	{
		loaded.specialBlock[i] = field(7);
	}
	for(int i = 0; i < 3; ++i)
	{
		loaded.part1SpecialFNum[i] = TakeUint32(data);
	}
	for(int i = 0; i < 3; ++i)
	{
		loaded.part1SpecialBlock[i] = field(7);
	}
	TakeBytes(data, 256, loaded.regSet[0]);
	// A version 0 record holds only the part 0 copy; reading 256 more bytes from it would shift
	// every field that follows.
	if(0 != version)
	{
		TakeBytes(data, 256, loaded.regSet[1]);
	}
	loaded.timerCounter[0] = TakeUint64(data);
	loaded.timerCounter[1] = TakeUint64(data);
	loaded.timerUp[0] = byte();
	loaded.timerUp[1] = byte();
	loaded.playingCh = TakeUint32(data);
	loaded.outputGain = TakeInt32(data);
	if(!ok || !data.Ok())
	{
		return false;
	}
	// Works from the pitch just loaded, so it must come after the fields are read and before the
	// copy is taken over.
	loaded.RebuildKeyCodes();
	loaded.queue.clear();
	*this = std::move(loaded);
	return true;
}

void YM2612::RebuildKeyCodes(void)
{
	for(unsigned int c = 0; c < NUM_CHANNELS; ++c)
	{
		auto &ch = channels[c];
		ch.kc = KeyCode(ch.fNum, ch.block);
		for(unsigned int s = 0; s < NUM_SLOTS; ++s)
		{
			uint32_t fNum, block;
			// The pitch is asked for slot by slot, so a slot's key code need not equal the one its
			// channel got above.
			SlotPitch(c, s, fNum, block);
			ch.slots[s].kc = KeyCode(fNum, block);
		}
	}
}
