// YM2612 tone generation: tables, phase and envelope generators, algorithms, LFO, sample loops.
#include <algorithm>
#include <cmath>

#include "sound/YM2612.h"

namespace
{
constexpr double kPi = 3.14159265358979323846;

// Lookup tables shared by the envelope and operator code: a sine of 4096 steps per cycle, level to
// linear amplitude, and the attack curve with its inverse. They are filled in the constructor, so
// the first caller of GetTables pays for the work.
struct Tables
{
	int32_t sine[4096];
	uint32_t amplitude[YM2612::MAX_LEVEL + 1];
	int32_t attack[4096];
	int32_t inverseAttack[4096];

	Tables()
	{
		for(int i = 0; i < 4096; ++i)
		{
			// The scale of 2048 and the truncation toward zero give entries from -2048 to 2048; i
			// = 1024 holds the positive peak.
			sine[i] = static_cast<int32_t>(2048.0 * std::sin(2.0 * kPi * i / 4096.0));
		}
		// A level step is a hundredth of a decibel, so 2000 steps make a factor of ten. The
		// divisor, about 15.4, scales the top level to 4095: level 7600, 20 dB below the top,
		// gives 6309.6 / 15.4 = 409. Quiet levels truncate to 0.
		const double divisor = std::pow(10.0, 4.8) / 4095.0;
		for(int i = 0; i < YM2612::MAX_LEVEL; ++i)
		{
			amplitude[i] = static_cast<uint32_t>(std::pow(10.0, i / 2000.0) / divisor);
		}
		// Set directly, because the power and the division could round to just under 4095 and
		// truncate to 4094.
		amplitude[YM2612::MAX_LEVEL] = 4095;
		// c to the power 4096 is 0.014, so 1 - c^i climbs to 0.986 and the division by 0.986
		// stretches the curve to the 0 to 4095 range. The rise is steep at first: i = 2048, half
		// the attack time, already gives 3662.
		const double c = std::pow(0.014, 1.0 / 4096.0);
		for(int i = 0; i < 4096; ++i)
		{
			attack[i] = static_cast<int32_t>((1.0 - std::pow(c, i)) / 0.986 * 4096.0);
		}
		// The curve rises monotonically, so one sweep finds the smallest i for every v.
		int i = 0;
		for(int v = 0; v < 4096; ++v)
		{
			while(i < 4094 && attack[i + 1] < v)
			{
				++i;
			}
			// This is the index just before the first entry that reaches v, capped at 4094, so an
			// attack resumed from it starts slightly below the old level rather than above it.
			inverseAttack[v] = i;
		}
	}
};

// Built once, read-only afterwards; shared by every chip in the process.
const Tables &GetTables(void)
{
	// The language makes concurrent first callers wait until the construction is complete.
	static const Tables tables;
	return tables;
}

// Attenuation in hundredths of a decibel, 3 dB per step except the last. It is indexed by SL
// without a mask, so SL must stay within 0 to 15.
constexpr uint32_t kSLAttenuation[16] = {0, 300, 600, 900, 1200, 1500, 1800, 2100, 2400, 2700, 3000, 3300, 3600, 3900, 4200, 9300};
constexpr uint32_t kNoteBits[16] = {0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 3, 3, 3, 3, 3, 3};
constexpr uint32_t kBlockFrequency[8] = {1271676, 2543352, 5086704, 10173408, 20346816, 40693632, 81387264, 162774528};
// Multipliers are kept doubled so that the half for MUL 0 stays an integer; PhaseStep takes the
// factor of two out again.
constexpr uint32_t kMultiple[16] = {1, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30};
// Four entries per key code, selected by the low two bits of DT, in thousandths of a hertz; bit 2
// of DT is the sign and is handled in PhaseStep.
constexpr uint32_t kDetune[32 * 4] = {
    0, 0, 48, 95,   0, 0, 48, 95,   0, 0, 48, 95,    0, 0, 48, 95,    0, 48, 95, 95,   0, 48, 95, 143,  0, 48, 95, 143,
    0, 48, 95, 143, 0, 48, 95, 191, 0, 48, 143, 191, 0, 48, 143, 191, 0, 48, 143, 238, 0, 95, 191, 238, 0, 95, 191, 286,
    0, 95, 191, 288, 0, 95, 238, 334, 0, 95, 238, 381, 0, 143, 286, 381, 0, 143, 298, 429, 0, 143, 334, 477,
    0, 191, 381, 525, 0, 191, 381, 572, 0, 191, 429, 620, 0, 238, 477, 668, 0, 238, 525, 763, 0, 286, 572, 811,
    0, 286, 620, 906, 0, 334, 668, 954, 0, 391, 763, 1049, 0, 391, 763, 1049, 0, 391, 763, 1049, 0, 391, 763, 1049};
// Time for a fall over the full 9600 levels, by rate; four rates up halves it. The unit is 10
// microseconds, while Slot::Time counts about 31250 steps a second, or 32 microseconds. The
// divisor 30720 is 9600 * 32 / 10 and so converts the unit and scales by the level distance at
// once.
constexpr uint32_t kDecayTime[64] = {
    22662400, 18129920, 15108266, 12949942, 11331200, 9064960, 7554133, 6474971, 5665600, 4532480, 3777066,
    3237485,  2832800,  2266240,  1888533,  1618742,  1416400, 1133120, 944266,  809371,  708200,  566560,
    472133,   404685,   354100,   283280,   236066,   202342,  177050,  141640,  118033,  101171,  88525,
    70820,    59016,    50585,    44262,    35409,    29508,   25292,   22131,   17704,   14754,   12646,
    11065,    8852,     7376,     6322,     5532,     4425,    3688,    3161,    2766,    2212,    1844,
    1580,     1383,     1106,     922,      790,      691,     552,     460,     394};
constexpr uint32_t kAttackTime[64] = {
    1606000, 1284800, 1070666, 917714, 803000, 642400, 535333, 458857, 401500, 321200, 267666, 229428, 200750,
    160600,  133833,  114714,  100375, 80300,  66916,  57357,  50187,  40149,  33458,  28678,  25093,  20074,
    16728,   14338,   12546,   10036,  8364,   7169,   6273,   5018,   4182,   3584,   3136,   2508,   2090,
    1792,    1568,    1254,    1045,   896,    784,    627,    522,    448,    392,    313,    261,    224,
    196,     156,     130,     112,    98,     78,     65,     56,     49,     39,     32,     28};
constexpr uint32_t kSSGTime[64] = {
    1572864, 1572864, 1572864, 1572864, 1572864, 1572864, 1048576, 1048576, 786432, 629146, 524298, 449390, 393216,
    314573,  262144,  224695,  196608,  157286,  131072,  112347,  98304,   78643,  65536,  56174,  49152,  39322,
    32768,   28097,   24576,   19661,   16384,   14043,   12288,   9830,    8192,   7022,   6144,   4915,   4096,
    3511,    3072,    2458,    2048,    1755,    1536,    1229,    1024,    878,    768,    614,    512,    439,
    384,     307,     256,     219,     192,     154,     128,     110,     96,     96,     96,     96};
constexpr int32_t kFeedbackMultiplier[8] = {0, 1, 2, 4, 8, 16, 32, 64};
// Envelope clock units per sine table step. Setting 0 needs 251256 * 4096 units for a cycle, and a
// second adds 92879 * 44100, which makes about 4 Hz; setting 7 comes to about 72 Hz.
constexpr uint32_t kLFOPeriod[8] = {251256, 179856, 166112, 156985, 145348, 103842, 20790, 13850};
constexpr int32_t kPMDepth[8] = {0, 32, 63, 94, 133, 190, 382, 774};
constexpr int32_t kAMDepth[4] = {0, 716, 3983, 11839};
// Bit n: operator n+1 is a carrier.
constexpr uint32_t kCarriers[8] = {8, 8, 8, 8, 0x0A, 0x0E, 0x0E, 0x0F};

enum SSGShape
{
	SHAPE_FALL,
	SHAPE_RISE,
	SHAPE_HOLD_LOW,
	SHAPE_HOLD_HIGH,
};
// Indexed by the low three bits of SSG_EG; the two columns fill the two halves of the envelope.
// Odd rows end in a hold shape, matching EnvelopeLevel, which stays at the last level when bit 0
// is set and repeats the six segments when it is clear.
constexpr SSGShape kSSGShapes[8][2] = {
    {SHAPE_FALL, SHAPE_FALL}, {SHAPE_FALL, SHAPE_HOLD_LOW}, {SHAPE_FALL, SHAPE_RISE}, {SHAPE_FALL, SHAPE_HOLD_HIGH},
    {SHAPE_RISE, SHAPE_RISE}, {SHAPE_RISE, SHAPE_HOLD_HIGH}, {SHAPE_RISE, SHAPE_FALL}, {SHAPE_RISE, SHAPE_HOLD_LOW}};

uint32_t SumDurations(const YM2612::Slot &slot)
{
	uint32_t total = 0;
	for(int i = 0; i < YM2612::NUM_ENV_SEGMENTS; ++i)
	{
		total += slot.env[i * 2];
	}
	return total;
}

// A running side that left 16 bits is halved toward zero until it fits again.
inline int64_t Fit16(int64_t v)
{
	while(v < -32768 || 32767 < v)
	{
		v /= 2;
	}
	return v;
}
} // namespace

uint32_t YM2612::Frequency(uint32_t clockDivisor, uint32_t fNum, uint32_t block)
{
	// Dividing before multiplying keeps the product within 32 bits. With clockDivisor 3, block 4
	// and fNum 1000: 20346816 / 3000 = 6782, times 1000 / 1000 = 6782 sixteenths, about 424 Hz.
	// clockDivisor must not be 0.
	return ((kBlockFrequency[block & 7] / (1000 * clockDivisor)) * fNum) / 1000;
}

uint32_t YM2612::KeyCode(uint32_t fNum, uint32_t block)
{
	// The block supplies the upper three bits and the top four bits of the F-number choose the
	// lower two: fNum 1024 in block 4 gives 16 | 2 = 18. The mask keeps the result a valid row of
	// kDetune.
	return ((block << 2) | kNoteBits[(fNum >> 7) & 15]) & 31;
}

// A cycle is 2^24 phase units, since the sine index is phase >> 12 over 4096 entries. With freq in
// sixteenths of a hertz and mul doubled, freq / 16 * mul / 2 * 2^24 becomes freq * mul * 2^19 per
// second. For freq 6782 and MUL 1 that is 7111442432, and divided by 44100 a step of 161257.
uint32_t YM2612::PhaseStep(uint32_t freq, uint32_t MUL, uint32_t DT, uint32_t kc)
{
	const int64_t mul = kMultiple[MUL & 15];
	int64_t detune = 0;
	if(0 != DT)
	{
		// The product with 2^24 exceeds 32 bits for the larger table entries, hence the 64-bit
		// operand.
		detune = static_cast<int64_t>(kDetune[(kc & 31) * 4 + (DT & 3)]) * (1 << 24) / 1000;
		if(0 != (DT & 4))
		{
			detune = -detune;
		}
	}
	const int32_t detuneTerm = static_cast<int32_t>((detune * mul) / 2);
	// A negative detune enters as its 64-bit two's complement, so the unsigned addition subtracts
	// it.
	const uint64_t sum = static_cast<uint64_t>(freq) * static_cast<uint64_t>(mul) * (1u << 19) + static_cast<uint64_t>(static_cast<int64_t>(detuneTerm));
	return static_cast<uint32_t>(sum / SAMPLING_RATE);
}

bool YM2612::IsCarrier(uint32_t algorithm, unsigned int slot)
{
	// These masks must agree with the operators that CalculateChannelT sums into value: algorithm
	// 4 has mask 0x0A, operators 2 and 4. The LFO and the end-of-note test both rely on them.
	return 0 != (kCarriers[algorithm & 7] & (1u << slot));
}

// Turns the register fields into {duration, end level} pairs: attack to the peak, decay to the
// sustain level, then a fall to 0. It touches neither the clock nor the total, so KeyOn and
// UpdateEnvelope recompute envDurationTotal and envEnd right after it.
void YM2612::SetUpEnvelope(Slot &slot, uint32_t kc) const
{
	// KS selects how strongly pitch speeds up the envelope: key code 18 adds 2 to the rates with
	// KS 0 and 18 with KS 3. KS above 3 would make the shift count invalid.
	const uint32_t kcs = kc >> (3 - slot.KS);
	const uint32_t ra = kcs + 2 * slot.AR;
	// An attack rate this low gets three empty segments with level 0, for which EnvelopeLevel
	// returns 0 in the plain, non-SSG case.
	if(ra <= 3)
	{
		std::fill(slot.env, slot.env + 6, 0);
		return;
	}
	if(0 != (slot.SSG_EG & 8))
	{
		SetUpSSGEnvelope(slot, kcs);
		return;
	}
	const uint32_t peak = MAX_LEVEL - 75 * slot.TL;
	const uint32_t sl = kSLAttenuation[slot.SL];
	// The levels are unsigned, so a sustain attenuation beyond the peak has to be clamped to 0
	// instead of subtracted.
	const uint32_t sustain = (sl > peak ? 0 : peak - sl);
	slot.env[0] = (kAttackTime[std::min<uint32_t>(ra, 63)] * 10) >> 5;
	slot.env[1] = peak;
	// The full-range time is scaled by the attenuation in 64 bits, as the product can pass 2e11.
	// At rate 20 with sl 3000: 708200 * 3000 / 30720 = 69160 steps, about 2.2 seconds.
	slot.env[2] = static_cast<uint32_t>(static_cast<uint64_t>(kDecayTime[std::min<uint32_t>(kcs + 2 * slot.DR, 63)]) * sl / 30720);
	slot.env[3] = sustain;
	slot.env[4] = static_cast<uint32_t>(static_cast<uint64_t>(kDecayTime[std::min<uint32_t>(kcs + 2 * slot.SR, 63)]) * (MAX_LEVEL - sl) / 30720);
	slot.env[5] = 0;
	// The plain envelope does not read the second half, but SumDurations adds it up; durations
	// left by an earlier SSG envelope would push envEnd too far out.
	std::fill(slot.env + 6, slot.env + 12, 0);
}

void YM2612::SetUpSSGEnvelope(Slot &slot, uint32_t kcs) const
{
	const uint32_t peak = MAX_LEVEL - 75 * slot.TL;
	const uint32_t sl = kSLAttenuation[slot.SL];
	const uint32_t sustain = (sl > peak ? 0 : peak - sl);
	const uint64_t dr = kSSGTime[std::min<uint32_t>(kcs + 2 * slot.DR, 63)];
	const uint64_t sr = kSSGTime[std::min<uint32_t>(kcs + 2 * slot.SR, 63)];
	auto fill = [&](uint32_t *seg, SSGShape shape) {
		switch(shape)
		{
		case SHAPE_FALL:
			// The empty first segment makes the level jump straight to its end level, here the
			// peak, because EnvelopeLevel takes a finished segment's end as the start of the next.
			seg[0] = 0;
			seg[1] = peak;
			seg[2] = static_cast<uint32_t>(dr * sl / 30400);
			seg[3] = sustain;
			seg[4] = static_cast<uint32_t>(sr * sustain / 30400);
			seg[5] = 0;
			break;
		case SHAPE_RISE:
			seg[0] = 0;
			seg[1] = 0;
			seg[2] = static_cast<uint32_t>(sr * sl / 30400);
			seg[3] = sustain;
			seg[4] = static_cast<uint32_t>(dr * sustain / 30400);
			seg[5] = peak;
			break;
		case SHAPE_HOLD_LOW:
			for(int i = 0; i < 3; ++i)
			{
				seg[i * 2] = 100000;
				seg[i * 2 + 1] = 0;
			}
			break;
		case SHAPE_HOLD_HIGH:
			seg[0] = 0;
			seg[1] = peak;
			seg[2] = 100000;
			seg[3] = peak;
			seg[4] = 100000;
			seg[5] = peak;
			break;
		}
	};
	fill(slot.env, kSSGShapes[slot.SSG_EG & 7][0]);
	fill(slot.env + 6, kSSGShapes[slot.SSG_EG & 7][1]);
}

// Computes the level from the elapsed time alone and changes nothing in the slot, so it can be
// asked for any t. A release takes precedence, then the plain three-segment envelope, then the SSG
// segments.
uint32_t YM2612::EnvelopeLevel(const Slot &slot, uint32_t t)
{
	if(0 != slot.inRelease)
	{
		// A straight line from the start level to 0. The second condition keeps the divisor above
		// zero when a release has no length.
		if(t < slot.releaseEndTime && slot.releaseStartTime < slot.releaseEndTime)
		{
			return static_cast<uint32_t>(static_cast<uint64_t>(slot.releaseEndTime - t) * slot.releaseStartLevel /
			                             (slot.releaseEndTime - slot.releaseStartTime));
		}
		return 0;
	}
	if(0 == (slot.SSG_EG & 8))
	{
		const uint32_t d1 = slot.env[0], peak = slot.env[1], d2 = slot.env[2], sustain = slot.env[3], d3 = slot.env[4];
		if(t < d1)
		{
			// With d1 = 1000, peak 9600 and t = 500 the index is 2048, the curve gives 3662 and
			// the level is 3662 * 9600 / 4096 = 8582. As t is below d1 here, the index stays under
			// 4096 and d1 cannot be 0.
			return static_cast<uint32_t>(
			    (static_cast<uint64_t>(GetTables().attack[static_cast<uint64_t>(t) * 4096 / d1]) * peak) >> 12);
		}
		t -= d1;
		if(t < d2)
		{
			return static_cast<uint32_t>(static_cast<int64_t>(peak) -
			                             static_cast<int64_t>(t) * (static_cast<int64_t>(peak) - sustain) / d2);
		}
		t -= d2;
		if(t < d3)
		{
			return static_cast<uint32_t>(sustain - static_cast<uint64_t>(t) * sustain / d3);
		}
		return 0;
	}
	uint64_t total = 0;
	for(int i = 0; i < NUM_ENV_SEGMENTS; ++i)
	{
		total += slot.env[i * 2];
	}
	// Guards the modulo below against an envelope without duration.
	if(0 == total)
	{
		return 0;
	}
	// With bit 0 set the pattern runs once and then stays at the end level of the last segment.
	if(0 != (slot.SSG_EG & 1) && t >= total)
	{
		return slot.env[11];
	}
	uint64_t tt = t % total;
	int64_t prev = 0;
	for(int i = 0; i < NUM_ENV_SEGMENTS; ++i)
	{
		const uint64_t d = slot.env[i * 2];
		const int64_t level = slot.env[i * 2 + 1];
		if(tt < d)
		{
			return static_cast<uint32_t>(prev + (level - prev) * static_cast<int64_t>(tt) / static_cast<int64_t>(d));
		}
		tt -= d;
		prev = level;
	}
	return static_cast<uint32_t>(prev);
}

void YM2612::SlotPitch(unsigned int chNum, unsigned int s, uint32_t &fNum, uint32_t &block) const
{
	fNum = channels[chNum].fNum;
	block = channels[chNum].block;
	if(2 == chNum && 0 != Channel3Mode() && s < 3)
	{
		// Operators 1, 2 and 3 of channel 3 take the special pairs 1, 2 and 0.
		static constexpr unsigned int kPair[3] = {1, 2, 0};
		// Operator 4 is excluded by the test above and keeps the channel's own F-number and block.
		fNum = specialFNum[kPair[s]];
		block = specialBlock[kPair[s]];
	}
}

// The envelope key code comes from the operator's own pitch, while the detune uses the key code of
// the channel. ch.kc must therefore be up to date before the call, as both callers see to.
void YM2612::UpdateSlotPhaseStep(Channel &ch, unsigned int chNum, unsigned int s)
{
	auto &slot = ch.slots[s];
	uint32_t fNum, block;
	SlotPitch(chNum, s, fNum, block);
	slot.kc = KeyCode(fNum, block);
	slot.phaseStep = PhaseStep(Frequency(clockDivisor, fNum, block), slot.MUL, slot.DT, ch.kc);
}

// Recomputes the steps without resetting any phase, so a sounding note changes pitch without a
// jump in its waveform.
void YM2612::UpdatePhaseSteps(unsigned int chNum)
{
	auto &ch = channels[chNum];
	ch.kc = KeyCode(ch.fNum, ch.block);
	for(unsigned int s = 0; s < NUM_SLOTS; ++s)
	{
		UpdateSlotPhaseStep(ch, chNum, s);
	}
}

// Starts the selected operators. It leaves ch.keyOnBits alone, and an operator whose bit is clear
// there, and which is not releasing, outputs 0.
void YM2612::KeyOn(unsigned int chNum, unsigned int slotBits)
{
	auto &ch = channels[chNum];
	ch.kc = KeyCode(ch.fNum, ch.block);
	// The bit makes GenerateLoop pick the channel up, and keyState 1 keeps ReleaseFinishedChannels
	// from dropping it at once.
	playingCh |= (1u << chNum);
	ch.keyState = 1;
	if(0 != (slotBits & 1))
	{
		ch.feedbackHistory[0] = 0;
		ch.feedbackHistory[1] = 0;
	}
	const auto &tables = GetTables();
	for(unsigned int s = 0; s < NUM_SLOTS; ++s)
	{
		if(0 == (slotBits & (1u << s)))
		{
			continue;
		}
		auto &slot = ch.slots[s];
		slot.inRelease = 0;
		slot.phase = 0;
		// This has to precede SetUpEnvelope, which scales its rates by the slot.kc set here.
		UpdateSlotPhaseStep(ch, chNum, s);
		SetUpEnvelope(slot, slot.kc);
		slot.envDurationTotal = SumDurations(slot);
		// The total can reach several million steps, so the shift by 17 needs 64 bits.
		slot.envEnd = static_cast<uint64_t>(slot.envDurationTotal) << 17;
		const uint64_t attack = slot.env[0];
		const uint32_t peak = slot.env[1];
		if(0 != (slot.SSG_EG & 8) || 0 == slot.lastLevel)
		{
			slot.envClock = 0;
		}
		else if(peak > slot.lastLevel)
		{
			// Resume the attack from the level the operator still has.
			const uint32_t pos = tables.inverseAttack[(static_cast<uint64_t>(slot.lastLevel) << 12) / peak];
			// pos is in 4096ths of the attack, so the shift by 17 less 12 bits leaves 5, and the
			// mask drops the fraction. Level 8582 under peak 9600 with an attack of 1000 looks up
			// entry 3661, finds pos 2044 and resumes at step 499.
			slot.envClock = ((attack * pos) << 5) & ~static_cast<uint64_t>(0x1FFFF);
		}
		else
		{
			// The remaining level already reaches the new peak, so the attack is skipped and the
			// decay starts.
			slot.envClock = attack << 17;
		}
		slot.lastLevel = 0;
	}
}

void YM2612::StartRelease(Slot &slot, uint32_t kc)
{
	const uint32_t t = slot.Time();
	slot.inRelease = 1;
	slot.releaseStartTime = t;
	slot.releaseStartLevel = std::min(slot.env[1], slot.lastLevel);
	// The rate uses RR times four plus 2, on top of the key scaling, and is capped at the last
	// table entry: key code 18, KS 0 and RR 15 give 2 + 60 + 2 = 64, cut to 63.
	const uint32_t rate = std::min<uint32_t>((kc >> (3 - slot.KS)) + 4 * slot.RR + 2, 63);
	// Level times decay time reaches 2.2e11: a 32-bit product would cut a slow release short.
	slot.releaseEndTime = t + static_cast<uint32_t>(static_cast<uint64_t>(slot.lastLevel) * kDecayTime[rate] / 30720);
}

void YM2612::KeyOff(unsigned int chNum, unsigned int slotBits)
{
	if(0 == (playingCh & (1u << chNum)))
	{
		return;
	}
	auto &ch = channels[chNum];
	for(unsigned int s = 0; s < NUM_SLOTS; ++s)
	{
		// An operator already in release is left alone; starting again would move its start time
		// and stretch the fade.
		if(0 != (slotBits & (1u << s)) && 0 == ch.slots[s].inRelease)
		{
			StartRelease(ch.slots[s], ch.kc);
		}
	}
}

// Unlike KeyOff, this starts the release afresh from the current time and last level even when one
// is running.
void YM2612::RestartRelease(unsigned int chNum, unsigned int s)
{
	StartRelease(channels[chNum].slots[s], channels[chNum].kc);
}

// Rebuilds the segments from the current register fields but keeps envClock, so a sounding
// operator carries on at the same elapsed time in the new envelope.
void YM2612::UpdateEnvelope(unsigned int chNum, unsigned int s)
{
	auto &slot = channels[chNum].slots[s];
	SetUpEnvelope(slot, slot.kc);
	slot.envDurationTotal = SumDurations(slot);
	slot.envEnd = static_cast<uint64_t>(slot.envDurationTotal) << 17;
}

template <bool withLFO>
int32_t YM2612::CalculateChannelT(Channel &ch, const int32_t AMMul[NUM_SLOTS])
{
	const auto &tables = GetTables();
	auto output = [&](unsigned int s, uint32_t modIn) -> int32_t {
		auto &slot = ch.slots[s];
		if(0 == (ch.keyOnBits & (1u << s)) && 0 == slot.inRelease)
		{
			return 0;
		}
		const uint32_t level = EnvelopeLevel(slot, slot.Time());
		// Remembered for the next KeyOn, which may resume from it, and for StartRelease, which
		// fades from it.
		slot.lastLevel = level;
		// Unsigned wrap is the modulo 4096 for negative modulation inputs.
		const uint32_t index = ((slot.phase >> 12) + modIn) & 4095;
		// The product stays below 2^23, and the result lies within -2047 to 2047.
		return tables.sine[index] * static_cast<int32_t>(tables.amplitude[std::min<uint32_t>(level, MAX_LEVEL)]) / 4096;
	};
	auto am = [&](unsigned int s, int32_t out) -> int32_t {
		if constexpr(withLFO)
		{
			return out * AMMul[s] / 4096;
		}
		else
		{
			(void)s;
			return out;
		}
	};
	// A full-scale modulator of 2047 shifts the index by 16376, almost four cycles of 4096.
	auto mod = [](int32_t m) { return static_cast<uint32_t>(m) * 8; };

	int32_t fbIn = 0;
	if(0 != ch.feedback)
	{
		// Feedback uses the mean of operator 1's last two outputs. At setting 7 a mean of 2047
		// becomes 2047 * 64 / 16 = 8188 index steps, about two cycles.
		const int64_t avg = (static_cast<int64_t>(ch.feedbackHistory[0]) + ch.feedbackHistory[1]) / 2;
		fbIn = static_cast<int32_t>(avg * kFeedbackMultiplier[ch.feedback] / 16);
	}
	const int32_t m1 = am(0, output(0, static_cast<uint32_t>(fbIn)));
	int32_t m2, m3, m4;
	int64_t value;
	// Modulators are computed before the operators they feed, and the carriers are summed into
	// value. An operator given 0 runs unmodulated.
	switch(ch.algorithm & 7)
	{
	default:
	case 0:
		m2 = am(1, output(1, mod(m1)));
		m3 = am(2, output(2, mod(m2)));
		m4 = am(3, output(3, mod(m3)));
		value = m4;
		break;
	case 1:
		m2 = am(1, output(1, 0));
		m3 = am(2, output(2, mod(m1) + mod(m2)));
		m4 = am(3, output(3, mod(m3)));
		value = m4;
		break;
	case 2:
		m2 = am(1, output(1, 0));
		m3 = am(2, output(2, mod(m2)));
		m4 = am(3, output(3, mod(m1) + mod(m3)));
		value = m4;
		break;
	case 3:
		m2 = am(1, output(1, mod(m1)));
		m3 = am(2, output(2, 0));
		m4 = am(3, output(3, mod(m2) + mod(m3)));
		value = m4;
		break;
	case 4:
		m2 = am(1, output(1, mod(m1)));
		m3 = am(2, output(2, 0));
		m4 = am(3, output(3, mod(m3)));
		value = static_cast<int64_t>(m2) + m4;
		break;
	case 5:
		m2 = am(1, output(1, mod(m1)));
		m3 = am(2, output(2, mod(m1)));
		m4 = am(3, output(3, mod(m1)));
		value = static_cast<int64_t>(m2) + m3 + m4;
		break;
	case 6:
		m2 = am(1, output(1, mod(m1)));
		m3 = am(2, output(2, 0));
		m4 = am(3, output(3, 0));
		value = static_cast<int64_t>(m2) + m3 + m4;
		break;
	case 7:
		m2 = am(1, output(1, 0));
		m3 = am(2, output(2, 0));
		m4 = am(3, output(3, 0));
		value = static_cast<int64_t>(m1) + m2 + m3 + m4;
		break;
	}
	ch.feedbackHistory[1] = ch.feedbackHistory[0];
	ch.feedbackHistory[0] = m1;
	// With the default gain of 4096 the sum is multiplied by four: a single carrier peaks at 8188,
	// and four together at 32752, which still fits 16 bits.
	return static_cast<int32_t>(value * outputGain / 1024);
}

int32_t YM2612::CalculateChannelWithLFO(Channel &ch, const int32_t AMMul[NUM_SLOTS])
{
	return CalculateChannelT<true>(ch, AMMul);
}

int32_t YM2612::CalculateChannel(Channel &ch)
{
	// The null table is never read, because the branch that uses AMMul is compiled out without the
	// LFO.
	return CalculateChannelT<false>(ch, nullptr);
}

template <bool queued, bool withLFO>
unsigned int YM2612::GenerateLoop(uint32_t buf[], unsigned int n, uint64_t startTime)
{
	unsigned int playing[NUM_CHANNELS];
	unsigned int numPlaying = 0;
	int32_t leftMask[NUM_CHANNELS], rightMask[NUM_CHANNELS];
	for(unsigned int c = 0; c < NUM_CHANNELS; ++c)
	{
		if(0 != (playingCh & (1u << c)))
		{
			playing[numPlaying++] = c;
		}
		// All ones let a sample through the bitwise and, zero blocks it. L and R are read here
		// once per call.
		leftMask[c] = (0 != channels[c].L ? -1 : 0);
		rightMask[c] = (0 != channels[c].R ? -1 : 0);
	}
	if(0 == n || 0 == numPlaying)
	{
		// Pending writes must still take effect when nothing sounds, and the caller gets silence
		// with a count of 0.
		FlushQueuedWrites();
		std::fill(buf, buf + n, 0);
		return 0;
	}

	const auto &tables = GetTables();
	const uint64_t span = static_cast<uint64_t>(n) * 1000000000 / SAMPLING_RATE;
	size_t nextWrite = 0;
	unsigned int m = 0;
	for(; m < n && 0 < numPlaying; ++m)
	{
		if constexpr(queued)
		{
			// Spreads the samples evenly over the buffer's span in nanoseconds: for n = 441 the
			// span is 10000000 and sample 100 falls 2267573 after startTime. The scan below stops
			// at the first later entry, so the queue has to be in time order.
			const uint64_t sampleTime = m * span / n + startTime;
			while(nextWrite < queue.size() && queue[nextWrite].time <= sampleTime)
			{
				const auto w = queue[nextWrite++];
				ApplyRegisterWrite(w.chBase, w.reg, w.value, w.time);
			}
		}
		int64_t left = 0, right = 0;
		// Runs backwards so that a finished channel can be replaced by the last list entry, which
		// this pass has already handled.
		for(unsigned int i = numPlaying; 0 < i--;)
		{
			const unsigned int c = playing[i];
			auto &ch = channels[c];
			if(ch.slots[0].envClock >= ch.slots[0].envEnd && ch.slots[1].envClock >= ch.slots[1].envEnd &&
			   ch.slots[2].envClock >= ch.slots[2].envEnd && ch.slots[3].envClock >= ch.slots[3].envEnd)
			{
				playing[i] = playing[--numPlaying];
				continue;
			}
			int32_t pmExtra[NUM_SLOTS] = {0, 0, 0, 0};
			int32_t s;
			if constexpr(withLFO)
			{
				int32_t AMMul[NUM_SLOTS] = {4096, 4096, 4096, 4096};
				for(unsigned int k = 0; k < NUM_SLOTS; ++k)
				{
					if(!IsCarrier(ch.algorithm, k))
					{
						continue;
					}
					const auto &slot = ch.slots[k];
					// The LFO position comes from the operator's envelope clock, so it follows the
					// note rather than a counter shared by the chip.
					const uint32_t index =
					    static_cast<uint32_t>(((slot.envClock & ~static_cast<uint64_t>(0xFFF)) / kLFOPeriod[LFOFreq & 7]) & 4095);
					const int32_t sine = tables.sine[index];
					if(0 != ch.PMS)
					{
						// Formed in 64 bits: 774 times a step above 2,774,563 leaves 32 bits.
						const int64_t depth = sine * kPMDepth[ch.PMS] / 2048;
						// At PMS 7 and the sine's peak, depth is 774 and a step of 161257 gains
						// 3808, about 2.4 percent.
						pmExtra[k] = static_cast<int32_t>(depth * static_cast<int32_t>(slot.phaseStep) / 32768);
					}
					if(0 != slot.AM)
					{
						AMMul[k] = sine * kAMDepth[ch.AMS & 3] / 2048 + 4096;
					}
				}
				// A muted channel skips the calculation, but its phases and clocks still advance
				// below, so it is in the right place when unmuted.
				s = (0 != channelMute[c] ? 0 : CalculateChannelWithLFO(ch, AMMul));
			}
			else
			{
				s = (0 != channelMute[c] ? 0 : CalculateChannel(ch));
			}
			left = Fit16(left + (s & leftMask[c]));
			right = Fit16(right + (s & rightMask[c]));
			for(unsigned int k = 0; k < NUM_SLOTS; ++k)
			{
				auto &slot = ch.slots[k];
				// Wrapping at 32 bits is harmless: 2^32 is a whole number of 2^24 cycles. A
				// negative pmExtra subtracts by the same wrap.
				slot.phase += slot.phaseStep + static_cast<uint32_t>(pmExtra[k]);
				slot.envClock += ENV_CLOCK_PER_SAMPLE;
			}
		}
		// Fit16 lets -32768 through; this makes the range symmetric.
		const int32_t l = static_cast<int32_t>(std::max<int64_t>(left, -32767));
		const int32_t r = static_cast<int32_t>(std::max<int64_t>(right, -32767));
		// The mask stops the sign bits of a negative left sample from spilling into the right
		// half.
		buf[m] = (static_cast<uint32_t>(l) & 0xFFFF) | (static_cast<uint32_t>(r) << 16);
	}
	if constexpr(queued)
	{
		// Applies the writes stamped later than the last sample, and those still waiting when the
		// channels ended early, before the queue is emptied.
		for(; nextWrite < queue.size(); ++nextWrite)
		{
			const auto w = queue[nextWrite];
			ApplyRegisterWrite(w.chBase, w.reg, w.value, w.time);
		}
		queue.clear();
	}
	std::fill(buf + m, buf + n, 0);
	return m;
}

unsigned int YM2612::GenerateQueuedWithLFO(uint32_t buf[], unsigned int n, uint64_t startTime)
{
	return GenerateLoop<true, true>(buf, n, startTime);
}

unsigned int YM2612::GenerateQueued(uint32_t buf[], unsigned int n, uint64_t startTime)
{
	return GenerateLoop<true, false>(buf, n, startTime);
}

unsigned int YM2612::GenerateFlushedWithLFO(uint32_t buf[], unsigned int n)
{
	// The loop without a queue would ignore pending writes, so they go in first; the start time of
	// 0 is unused there.
	FlushQueuedWrites();
	return GenerateLoop<false, true>(buf, n, 0);
}

unsigned int YM2612::GenerateFlushed(uint32_t buf[], unsigned int n)
{
	FlushQueuedWrites();
	return GenerateLoop<false, false>(buf, n, 0);
}

// LFOEnabled is read before any pending write is applied, so the choice of loop holds for the
// whole buffer.
unsigned int YM2612::GenerateSamples(uint32_t buf[], unsigned int n, uint64_t startTime)
{
	if(0 != deferred)
	{
		return (0 != LFOEnabled ? GenerateQueuedWithLFO(buf, n, startTime) : GenerateQueued(buf, n, startTime));
	}
	return (0 != LFOEnabled ? GenerateFlushedWithLFO(buf, n) : GenerateFlushed(buf, n));
}

// Drops channels whose note is over, judged by the carriers alone, since modulators are not heard
// themselves. A releasing carrier ends at releaseEndTime, another at its total duration.
void YM2612::ReleaseFinishedChannels(void)
{
	for(unsigned int c = 0; c < NUM_CHANNELS; ++c)
	{
		auto &ch = channels[c];
		if(1 != ch.keyState)
		{
			playingCh &= ~(1u << c);
			continue;
		}
		bool finished = true;
		for(unsigned int s = 0; s < NUM_SLOTS && finished; ++s)
		{
			if(IsCarrier(ch.algorithm, s))
			{
				const auto &slot = ch.slots[s];
				finished = (0 != slot.inRelease ? slot.Time() >= slot.releaseEndTime : slot.Time() >= slot.envDurationTotal);
			}
		}
		if(finished)
		{
			playingCh &= ~(1u << c);
			for(auto &slot : ch.slots)
			{
				// With the level cleared, the next KeyOn begins its attack at 0 instead of
				// resuming from a stale level.
				slot.lastLevel = 0;
				slot.inRelease = 0;
			}
			ch.keyState = 0;
		}
	}
}
