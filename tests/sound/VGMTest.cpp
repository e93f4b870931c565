// The VGM recorder: a recording of YM2612 and RF5C68 writes and wave RAM made through the machine's
// ports and wave-RAM window, written out, parsed back command by command, replayed into fresh
// chips, and read by libgme as a second, independent reader.
#include <gtest/gtest.h>

#include <gme/gme.h>

#include <cmath>
#include <cstring>
#include <memory>

#include "sound/RF5C68.h"
#include "sound/YM2612.h"
#include "vm/FMTownsTemplate.h"

namespace
{
uint32_t U32(const std::vector<unsigned char> &v, size_t at)
{
	return v[at] | (v[at + 1] << 8) | (v[at + 2] << 16) | (static_cast<uint32_t>(v[at + 3]) << 24);
}

// One write as the file tells it: command 52h/53h/B0h with register and value, or a wave byte
// (command 67h, kind 5) at address `reg` of the bank selected then.
struct Write
{
	uint64_t sample;
	uint8_t kind;
	uint32_t reg;
	uint8_t value;
	bool operator==(const Write &o) const { return kind == o.kind && reg == o.reg && value == o.value; }
};

// Walks the command stream; false on a command this recorder never writes.
bool Parse(const std::vector<unsigned char> &vgm, std::vector<Write> &writes, uint64_t &samples)
{
	size_t p = 0x34 + U32(vgm, 0x34);
	samples = 0;
	while(p < vgm.size())
	{
		const unsigned char c = vgm[p];
		if(0x52 == c || 0x53 == c || 0xB0 == c)
		{
			writes.push_back(Write{samples, static_cast<uint8_t>(0x52 == c ? 0 : (0x53 == c ? 1 : 4)), vgm[p + 1], vgm[p + 2]});
			p += 3;
		}
		else if(0x61 == c)
		{
			samples += vgm[p + 1] | (vgm[p + 2] << 8);
			p += 3;
		}
		else if(0x62 == c || 0x63 == c)
		{
			samples += (0x62 == c ? 735 : 882);
			++p;
		}
		else if(0x70 == (c & 0xF0))
		{
			samples += (c & 15) + 1;
			++p;
		}
		else if(0x67 == c)
		{
			if(0x66 != vgm[p + 1] || 0xC0 != vgm[p + 2])
			{
				return false;
			}
			const uint32_t size = U32(vgm, p + 3);
			const uint32_t addr = vgm[p + 7] | (vgm[p + 8] << 8);
			for(uint32_t i = 0; i + 2 < size; ++i)
			{
				writes.push_back(Write{samples, 5, addr + i, vgm[p + 9 + i]});
			}
			p += 7 + size;
		}
		else
		{
			return 0x66 == c;
		}
	}
	return false;
}

struct Recording : public ::testing::Test
{
	std::unique_ptr<FMTownsWithMediumFidelityCPU> towns = std::make_unique<FMTownsWithMediumFidelityCPU>();
	std::vector<Write> live; // the writes made after recording started, with their VM times
	std::vector<uint64_t> liveTimes;
	uint64_t startTime = 0;

	void YM(unsigned int part, unsigned int reg, unsigned int value, bool record = true)
	{
		towns->io.WritePortByte(0 == part ? 0x4D8 : 0x4DC, reg);
		towns->io.WritePortByte(0 == part ? 0x4DA : 0x4DE, value);
		Note(record, Write{0, static_cast<uint8_t>(part), reg, static_cast<uint8_t>(value)});
	}
	void PCM(unsigned int reg, unsigned int value, bool record = true)
	{
		towns->io.WritePortByte(0x4F0 + reg, value);
		Note(record, Write{0, 4, reg, static_cast<uint8_t>(value)});
	}
	void Wave(unsigned int offset, unsigned int value, bool record = true)
	{
		// A guest writes wave bytes back to back (rep stosb): no time passes between them.
		towns->memMap.StoreByte(0xC2200000 + offset, value);
		Note(record, Write{0, 5, offset, static_cast<uint8_t>(value)}, 0);
	}
	void Note(bool record, const Write &w, int64_t advance = 1234567)
	{
		if(record && towns->sound.vgmRecorder.started)
		{
			live.push_back(w);
			liveTimes.push_back(static_cast<uint64_t>(towns->townsTime));
		}
		towns->townsTime += advance; // about 54 samples between register writes
	}

	// Notes already set when recording starts: the dump must carry their pitch, algorithm and panning.
	void SetUpChips(void)
	{
		towns->ResetDevice();
		towns->townsTime = 1000000;
		YM(0, 0xB0, 0x07);
		YM(0, 0xB4, 0xC0);
		YM(0, 0x3C, 0x01);
		YM(0, 0x4C, 0x00);
		YM(0, 0x5C, 0x1F);
		YM(0, 0x8C, 0x0F);
		YM(0, 0xA4, 0x24); // F-number 1038, block 4
		YM(0, 0xA0, 0x0E);
		YM(0, 0xB2, 0x1D); // channel 3: FB 3, algorithm 5
		YM(0, 0xB6, 0x80); // left only
		YM(0, 0xA6, 0x1A);
		YM(0, 0xA2, 0x55);
		YM(1, 0xB1, 0x32); // channel 5: FB 6, algorithm 2
		YM(1, 0xB5, 0x40); // right only
		YM(1, 0xA5, 0x2B);
		YM(1, 0xA1, 0x99);
		for(unsigned int i = 0; i < 16; ++i)
		{
			Wave(0x800 + i, 0x10 + i);
		}
		PCM(7, 0x45); // channel 5
		PCM(0, 0x80);
		PCM(3, 0x08);
		PCM(6, 0x12);
		PCM(7, 0x03); // memory window on bank 3
		towns->sound.ym2612.FlushQueuedWrites();
	}
	// Records a key-on of channel 1 written through the given bank and plays the file with libgme.
	void PlayNoteKeyedOnThrough(unsigned int part);
};
} // namespace

TEST_F(Recording, FileHoldsEveryWriteAtItsSampleAndReplaysToTheChipsState)
{
	SetUpChips();
	towns->sound.StartVGMRecording();
	// A timer write alone does not start the recording; the key-on does, after the dump.
	YM(0, 0x24, 0x10);
	EXPECT_FALSE(towns->sound.vgmRecorder.started);
	startTime = static_cast<uint64_t>(towns->townsTime);
	YM(0, 0x28, 0x80);
	ASSERT_TRUE(towns->sound.vgmRecorder.started);
	YM(0, 0x24, 0x20);
	PCM(7, 0xC2); // chip on, channel 2
	PCM(1, 0x3C);
	Wave(0x100, 0x11);
	Wave(0x101, 0x22);
	Wave(0x102, 0x33);
	Wave(0x200, 0x44);
	PCM(7, 0x85); // bank 5
	Wave(0xFFF, 0x55);
	PCM(8, 0xFB);
	YM(1, 0xB4, 0x80);
	towns->townsTime += 500000000;
	towns->sound.StopVGMRecording();
	// Three consecutive wave bytes made one block, the fourth another.
	const auto &rec = towns->sound.vgmRecorder;
	size_t blocksAfterDump = 0;
	for(size_t i = 16; i < rec.dataBlocks.size(); ++i)
	{
		++blocksAfterDump;
	}
	EXPECT_EQ(3u, blocksAfterDump);
	EXPECT_EQ(3u, rec.dataBlocks[16].data.size());

	const auto vgm = rec.Encode();
	ASSERT_GE(vgm.size(), 0x80u);
	EXPECT_EQ(0, std::memcmp(vgm.data(), "Vgm ", 4));
	EXPECT_EQ(vgm.size() - 4, U32(vgm, 0x04));
	EXPECT_EQ(0x151u, U32(vgm, 0x08));
	EXPECT_EQ(8000000u, U32(vgm, 0x2C));
	EXPECT_EQ(8000000u, U32(vgm, 0x40));
	EXPECT_EQ(0x80u, 0x34 + U32(vgm, 0x34));
	const size_t gd3 = 0x14 + U32(vgm, 0x14);
	ASSERT_LT(gd3 + 12, vgm.size());
	EXPECT_EQ(0, std::memcmp(vgm.data() + gd3, "Gd3 ", 4));
	EXPECT_EQ(vgm.size(), gd3 + 12 + U32(vgm, gd3 + 8));

	std::vector<Write> writes;
	uint64_t samples = 0;
	ASSERT_TRUE(Parse(vgm, writes, samples));
	const uint64_t endSample = (static_cast<uint64_t>(towns->townsTime) - startTime) * 44100 / 1000000000;
	EXPECT_EQ(endSample, samples);
	EXPECT_EQ(endSample, U32(vgm, 0x18));

	// The live writes close the stream, in order, each at its own sample.
	ASSERT_GE(writes.size(), live.size());
	const size_t first = writes.size() - live.size();
	for(size_t i = 0; i < live.size(); ++i)
	{
		EXPECT_EQ(live[i], writes[first + i]) << i;
		const double expected = static_cast<double>(liveTimes[i] - startTime) * 44100.0 / 1e9;
		EXPECT_NEAR(expected, static_cast<double>(writes[first + i].sample), 1.0) << i;
	}

	// Replaying the whole stream into fresh chips gives the recorded chips' registers.
	YM2612 fm;
	RF5C68 pcm;
	for(const auto &w : writes)
	{
		if(w.kind <= 1)
		{
			fm.ApplyRegisterWrite(0 == w.kind ? 0 : 3, w.reg, w.value, 0);
		}
		else if(4 == w.kind)
		{
			pcm.ApplyRegisterWrite(w.reg, w.value);
		}
		else if(pcm.bankOffset + w.reg < pcm.waveRAM.size())
		{
			pcm.waveRAM[pcm.bankOffset + w.reg] = w.value;
		}
	}
	auto &liveFM = towns->sound.ym2612;
	liveFM.FlushQueuedWrites();
	for(unsigned int ch = 0; ch < 6; ++ch)
	{
		const auto &a = liveFM.channels[ch], &b = fm.channels[ch];
		EXPECT_EQ(a.fNum, b.fNum) << ch;
		EXPECT_EQ(a.block, b.block) << ch;
		EXPECT_EQ(a.algorithm, b.algorithm) << ch;
		EXPECT_EQ(a.feedback, b.feedback) << ch;
		EXPECT_EQ(a.L, b.L) << ch;
		EXPECT_EQ(a.R, b.R) << ch;
	}
	EXPECT_EQ(1038u, fm.channels[0].fNum);
	EXPECT_EQ(5u, fm.channels[2].algorithm);
	EXPECT_EQ(0u, fm.channels[2].R);
	EXPECT_EQ(0u, fm.channels[4].L);
	const auto &livePCM = towns->sound.rf5c68;
	EXPECT_TRUE(livePCM.waveRAM == pcm.waveRAM);
	EXPECT_EQ(0x55, pcm.waveRAM[0x5FFF]);
	EXPECT_EQ(livePCM.bankOffset, pcm.bankOffset);
	EXPECT_EQ(livePCM.selectedCh, pcm.selectedCh);
	EXPECT_EQ(livePCM.chOnOff, pcm.chOnOff);
	EXPECT_EQ(livePCM.chipOn, pcm.chipOn);
	for(unsigned int c = 0; c < 8; ++c)
	{
		EXPECT_EQ(livePCM.ch[c].ENV, pcm.ch[c].ENV) << c;
		EXPECT_EQ(livePCM.ch[c].PAN, pcm.ch[c].PAN) << c;
		EXPECT_EQ(livePCM.ch[c].FD, pcm.ch[c].FD) << c;
		EXPECT_EQ(livePCM.ch[c].LS, pcm.ch[c].LS) << c;
		EXPECT_EQ(livePCM.ch[c].ST, pcm.ch[c].ST) << c;
	}
	// After the stop nothing more is recorded.
	const size_t events = rec.events.size();
	Wave(0x300, 0x66, false);
	PCM(0, 0x10, false);
	EXPECT_EQ(events, rec.events.size());
}

// The key-on register is global: written through either bank it keys the channel on, and the file
// must say so in a form players obey.
TEST_F(Recording, LibgmeReadsTheFileAndPlaysTheNoteKeyedOnThroughEitherBank)
{
	for(unsigned int part : {0u, 1u})
	{
		SCOPED_TRACE(part);
		towns = std::make_unique<FMTownsWithMediumFidelityCPU>();
		PlayNoteKeyedOnThrough(part);
	}
}

void Recording::PlayNoteKeyedOnThrough(unsigned int part)
{
	SetUpChips();
	towns->sound.StartVGMRecording();
	startTime = static_cast<uint64_t>(towns->townsTime);
	YM(part, 0x28, 0x80); // key on operator 4 of channel 1
	towns->townsTime += 2000000000;
	towns->sound.StopVGMRecording();
	const auto vgm = towns->sound.vgmRecorder.Encode();

	Music_Emu *emu = nullptr;
	ASSERT_EQ(nullptr, gme_open_data(vgm.data(), static_cast<long>(vgm.size()), &emu, 44100));
	gme_info_t *info = nullptr;
	ASSERT_EQ(nullptr, gme_track_info(emu, &info, 0));
	EXPECT_STREQ("FM Towns", info->system);
	EXPECT_NEAR(2000, info->length, 30);
	gme_free_info(info);

	ASSERT_EQ(nullptr, gme_start_track(emu, 0));
	std::vector<short> buf(2 * 44100);
	ASSERT_EQ(nullptr, gme_play(emu, static_cast<int>(buf.size()), buf.data()));
	gme_delete(emu);
	// Crossings of the wave's own mean: the reader's output may carry an offset.
	double mean = 0;
	for(size_t i = 4410; i < 44100; ++i)
	{
		mean += buf[2 * i];
	}
	mean /= (44100 - 4410);
	double first = -1, last = -1;
	int crossings = 0;
	for(size_t i = 4411; i < 44100; ++i)
	{
		const double a = buf[2 * (i - 1)] - mean, b = buf[2 * i] - mean;
		if(a < 0 && b >= 0)
		{
			const double x = static_cast<double>(i - 1) + (-a) / (b - a);
			first = (first < 0 ? x : first);
			last = x;
			++crossings;
		}
	}
	ASSERT_GT(crossings, 50);
	EXPECT_NEAR(440.0, (crossings - 1) * 44100.0 / (last - first), 1.0) << crossings;
}
