/*
 * Keeps sound-chip writes as time-stamped events and turns them into a VGM command stream.
 * Register writes become events directly, while wave-RAM bytes go into separate data blocks whose
 * events carry the block's index in reg. The two dump methods feed the same event list, so a
 * recording begun in mid-song can open with writes that set up the chips. Encode walks the list in
 * stored order, turns VM nanoseconds into 44,100 Hz waits, and fills in the header last, when the
 * sizes are known. Nothing is sorted, so callers must add events in time order.
 */
#include "sound/VGMRecorder.h"

#include <cstddef>

#include "foundation/util/FileUtil.h"
#include "sound/RF5C68.h"
#include "sound/YM2612.h"

namespace
{
// The version is written as hexadecimal digits: 0x151 stands for 1.51.
constexpr uint32_t kVersion = 0x151;
constexpr size_t kHeaderSize = 0x80;
constexpr uint8_t kCmdYM2612Part0 = 0x52;
constexpr uint8_t kCmdYM2612Part1 = 0x53;
constexpr uint8_t kCmdRF5C68 = 0xB0;
constexpr uint8_t kCmdDataBlock = 0x67;
constexpr uint8_t kBlockRF5C68RAM = 0xC0;
constexpr uint8_t kCmdEnd = 0x66;

// Overwrites four bytes in place, lowest first. Nothing here grows v, so at + 4 must not pass its
// end.
void PutU32(std::vector<unsigned char> &v, size_t at, uint32_t x)
{
	for(int i = 0; i < 4; ++i)
	{
		v[at + i] = static_cast<unsigned char>(x >> (8 * i));
	}
}

void PushU16(std::vector<unsigned char> &v, uint32_t x)
{
	v.push_back(static_cast<unsigned char>(x));
	v.push_back(static_cast<unsigned char>(x >> 8));
}

void PushU32(std::vector<unsigned char> &v, uint32_t x)
{
	PushU16(v, x & 0xFFFF);
	PushU16(v, x >> 16);
}

// Spends one byte on 1 to 16 samples or on exactly 735 or 882 (1/60 and 1/50 second), and
// otherwise three bytes on up to 65535. A wait of 70000 becomes 65535 and then 4465; a wait of 0
// adds nothing.
void PushWait(std::vector<unsigned char> &v, uint64_t samples)
{
	while(0 < samples)
	{
		if(samples <= 16)
		{
			v.push_back(static_cast<unsigned char>(0x70 + samples - 1));
			return;
		}
		if(735 == samples || 882 == samples)
		{
			v.push_back(735 == samples ? 0x62 : 0x63);
			return;
		}
		const uint64_t step = (samples < 0xFFFF ? samples : 0xFFFF);
		v.push_back(0x61);
		PushU16(v, static_cast<uint32_t>(step));
		samples -= step;
	}
}

// GD3 strings are UTF-16LE; the texts here are ASCII.
void PushGd3String(std::vector<unsigned char> &v, const std::string &s)
{
	for(unsigned char c : s)
	{
		PushU16(v, c);
	}
	PushU16(v, 0);
}
} // namespace

void VGMRecorder::Clear(void)
{
	events.clear();
	dataBlocks.clear();
	extraWords[1] = 0;
	endTime = 0;
}

void VGMRecorder::AddRegisterWrite(uint64_t time, uint8_t kind, int32_t reg, uint8_t value)
{
	if(KIND_EXTRA_7 == kind)
	{
		extraWords[0] = clockWords[1] * 2;
	}
	else if(KIND_EXTRA_6 == kind)
	{
		extraWords[1] = 0x40000000;
	}
	events.push_back(Event{time, kind, reg, value});
}

// A block grows only while the newest event is itself a wave-RAM event, so a register write in
// between, such as a bank switch, forces a new block. The grown block keeps the time of its first
// byte. With 3 bytes stored from 0x100, a write to 0x103 is appended and one to 0x105 opens
// another block.
void VGMRecorder::AddWaveRAMWrite(uint64_t time, uint8_t kind, uint32_t address, uint8_t value)
{
	if(!events.empty() && KIND_WAVERAM == events.back().kind)
	{
		auto idx = events.back().reg;
		if(0 <= idx && (size_t)idx < dataBlocks.size())
		{
			auto &blk = dataBlocks[idx];
			if(blk.startAddr + blk.data.size() == address)
			{
				blk.data.push_back(value);
				return;
			}
		}
	}
	AddDataBlock(time, kind, address, 1, &value);
}

void VGMRecorder::AddDataBlock(uint64_t time, uint8_t kind, uint32_t startAddr, uint32_t length, const unsigned char *bytes)
{
	// The event goes in before the block, so the current size of dataBlocks is the index the new
	// block will get.
	events.push_back(Event{time, kind, static_cast<int32_t>(dataBlocks.size()), 0});
	dataBlocks.push_back(DataBlock{startAddr, std::vector<unsigned char>(bytes, bytes + length)});
}

void VGMRecorder::DumpYM2612State(uint64_t time, const YM2612 &chip)
{
	for(int reg = 0x22; reg <= 0x28; ++reg)
	{
		AddRegisterWrite(time, KIND_YM2612_PART0, reg, chip.regSet[0][reg]);
	}
	// A write of A4h-A6h (ACh-AEh) clears the F-number's low byte, so each channel's high byte
	// goes just before its low byte: chips that hold the high byte in one latch until the next
	// low-byte write replay the same pitch.
	static constexpr int kChannelRegisters[] = {0xA4, 0xA0, 0xA5, 0xA1, 0xA6, 0xA2, 0xAC, 0xA8, 0xAD, 0xA9, 0xAE, 0xAA,
	                                            0xB0, 0xB1, 0xB2, 0xB4, 0xB5, 0xB6};
	for(int part = 0; part < 2; ++part)
	{
		const uint8_t kind = (0 == part ? KIND_YM2612_PART0 : KIND_YM2612_PART1);
		for(int reg = 0x30; reg < 0xA0; ++reg)
		{
			AddRegisterWrite(time, kind, reg, chip.regSet[part][reg]);
		}
		for(int reg : kChannelRegisters)
		{
			uint8_t value = chip.regSet[part][reg];
			if(0xB4 <= reg)
			{
				// Panning comes from the channel: a channel never written since power-on sounds on
				// both sides while its register copy still holds 0.
				const auto &ch = chip.channels[part * 3 + (reg & 3)];
				// For B5h of part 1 the channel is 3 + 1 = 4; with L and R at 1 and AMS and PMS at
				// 0 the value is C0h.
				value = static_cast<uint8_t>((ch.L << 7) | (ch.R << 6) | (ch.AMS << 4) | ch.PMS);
			}
			AddRegisterWrite(time, kind, reg, value);
		}
	}
}

void VGMRecorder::DumpRF5C68State(uint64_t time, const RF5C68 &chip)
{
	const uint8_t on = (0 != chip.chipOn ? RF5C68::CTRL_CHIP_ON : 0);
	// A set bit stops a channel in this register, so FFh silences them all while wave RAM and
	// settings are replaced.
	AddRegisterWrite(time, KIND_RF5C68_REG, RF5C68::REG_CH_ON_OFF, 0xFF);
	for(unsigned int bank = 0; bank < 16; ++bank)
	{
		// Wave RAM is written through a window one bank wide, so the bank is selected first and
		// its block starts at address 0 of the window.
		AddRegisterWrite(time, KIND_RF5C68_REG, RF5C68::REG_CTRL, static_cast<uint8_t>(on | bank));
		AddDataBlock(time, KIND_WAVERAM, 0, RF5C68::BANK_SIZE, chip.waveRAM.data() + bank * RF5C68::BANK_SIZE);
	}
	for(unsigned int c = 0; c < RF5C68::NUM_CHANNELS; ++c)
	{
		const auto &ch = chip.ch[c];
		AddRegisterWrite(time, KIND_RF5C68_REG, RF5C68::REG_CTRL, static_cast<uint8_t>(on | RF5C68::CTRL_SELECT_CHANNEL | c));
		const uint8_t values[7] = {ch.ENV,
		                           ch.PAN,
		                           static_cast<uint8_t>(ch.FD & 0xFF),
		                           static_cast<uint8_t>(ch.FD >> 8),
		                           static_cast<uint8_t>(ch.LS & 0xFF),
		                           static_cast<uint8_t>(ch.LS >> 8),
		                           ch.ST};
		for(int reg = 0; reg < 7; ++reg)
		{
			AddRegisterWrite(time, KIND_RF5C68_REG, reg, values[reg]);
		}
	}
	// This follows the channel registers so that a channel starts only with its full settings in
	// place.
	AddRegisterWrite(time, KIND_RF5C68_REG, RF5C68::REG_CH_ON_OFF, chip.chOnOff);
	// One control write selects either a channel or a bank, so restoring both takes two. A
	// bankOffset of 0x3000 gives bank 3.
	AddRegisterWrite(time, KIND_RF5C68_REG, RF5C68::REG_CTRL, static_cast<uint8_t>(on | RF5C68::CTRL_SELECT_CHANNEL | chip.selectedCh));
	AddRegisterWrite(time, KIND_RF5C68_REG, RF5C68::REG_CTRL, static_cast<uint8_t>(on | (chip.bankOffset >> 12)));
}

std::vector<unsigned char> VGMRecorder::Encode(void) const
{
	std::vector<unsigned char> vgm(kHeaderSize, 0);
	const uint64_t base = (events.empty() ? endTime : events.front().time);
	// Each position is computed from the start, not from the previous event, so rounding does not
	// pile up: writes 10 microseconds apart are 0.441 samples each, yet the one at 30 microseconds
	// lands on sample 1.
	auto sampleAt = [base](uint64_t t) { return (t <= base ? 0 : (t - base) * VGM_RATE / 1000000000ull); };

	uint64_t written = 0;
	for(const auto &e : events)
	{
		const uint64_t at = sampleAt(e.time);
		if(written < at)
		{
			PushWait(vgm, at - written);
			written = at;
		}
		switch(e.kind)
		{
		case KIND_YM2612_PART0:
		case KIND_YM2612_PART1:
		case KIND_RF5C68_REG:
			vgm.push_back(KIND_YM2612_PART0 == e.kind ? kCmdYM2612Part0 : (KIND_YM2612_PART1 == e.kind ? kCmdYM2612Part1 : kCmdRF5C68));
			vgm.push_back(static_cast<unsigned char>(e.reg));
			vgm.push_back(e.value);
			break;
		case KIND_WAVERAM:
			if(0 <= e.reg && static_cast<size_t>(e.reg) < dataBlocks.size())
			{
				const auto &blk = dataBlocks[static_cast<size_t>(e.reg)];
				vgm.push_back(kCmdDataBlock);
				// This byte belongs to the head of a data block and does not end the stream here.
				vgm.push_back(kCmdEnd);
				vgm.push_back(kBlockRF5C68RAM);
				// The size counts the two address bytes too: a block of one data byte is stored
				// with size 3.
				PushU32(vgm, static_cast<uint32_t>(blk.data.size() + 2));
				PushU16(vgm, blk.startAddr & 0xFFFF);
				vgm.insert(vgm.end(), blk.data.begin(), blk.data.end());
			}
			break;
		default:
			break;
		}
	}
	// With no events the base is endTime itself, and an endTime before the first event counts as
	// 0, so neither case adds a wait.
	const uint64_t end = sampleAt(endTime);
	if(written < end)
	{
		PushWait(vgm, end - written);
		written = end;
	}
	vgm.push_back(kCmdEnd);

	const size_t gd3At = vgm.size();
	std::vector<unsigned char> tags;
	// English and Japanese pairs for title, game, system and author, then date, ripper, notes.
	for(int t = 0; t < NUM_TEXTS; ++t)
	{
		PushGd3String(tags, texts[t]);
		// The first four texts get an empty Japanese partner, which makes 4 * 2 + 3 = 11 strings.
		// Readers find them by position, so empty ones must still be written.
		if(t < 4)
		{
			PushGd3String(tags, std::string());
		}
	}
	for(char c : std::string("Gd3 "))
	{
		vgm.push_back(static_cast<unsigned char>(c));
	}
	PushU32(vgm, 0x100);
	PushU32(vgm, static_cast<uint32_t>(tags.size()));
	vgm.insert(vgm.end(), tags.begin(), tags.end());

	vgm[0] = 'V';
	vgm[1] = 'g';
	vgm[2] = 'm';
	vgm[3] = ' ';
	// Offsets in the header count from the field that holds them: the data offset at 0x34 is 0x80
	// - 0x34 = 0x4C.
	PutU32(vgm, 0x04, static_cast<uint32_t>(vgm.size() - 4));
	PutU32(vgm, 0x08, kVersion);
	PutU32(vgm, 0x14, static_cast<uint32_t>(gd3At - 0x14));
	// The total must equal the sum of the waits in the stream, which is what written has tracked.
	PutU32(vgm, 0x18, static_cast<uint32_t>(written));
	PutU32(vgm, 0x2C, clockWords[0]);
	PutU32(vgm, 0x34, static_cast<uint32_t>(kHeaderSize - 0x34));
	PutU32(vgm, 0x40, clockWords[2]);
	return vgm;
}

bool VGMRecorder::WriteFile(const std::string &path) const
{
	const auto vgm = Encode();
	return WriteBinaryFile(path, vgm.size(), vgm.data());
}
