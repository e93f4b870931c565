// A CD-ROM target of the SCSI controller, brought in by a machine state over the two-track CUE
// fixture: TOC against cd-info, data reads, the play commands, sub-channel and mixing.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>

#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "common/CdFixtures.h"
#include "foundation/util/FileUtil.h"
#include "storage/ScsiBus.h"

namespace
{
constexpr uint8_t kTarget3 = 0x08;

// A controller whose target 3 is a CD-ROM over the fixture, brought in through a state record.
void LoadCdTarget(ScsiBus &bus, const CdDiscFixture &fx)
{
	ScsiBus source;
	source.scsi().state.anyTarget = true;
	source.scsi().state.targets[3].kind = TownsSCSI::TARGET_CDROM;
	source.scsi().state.targets[3].imageFName = fx.cuePath;
	const auto record = source.scsi().SaveState(fx.dir + "/scsi.state");
	ASSERT_TRUE(bus.scsi().LoadState(record, fx.dir + "/scsi.state"));
	ASSERT_EQ(2u, bus.scsi().state.targets[3].cdImage.TrackCount());
}

std::vector<uint8_t> Msf(uint32_t playSector)
{
	const CdMsf m = TownsSCSI::AddTwoSeconds(LbaToMsf(playSector));
	return {(uint8_t)m.min, (uint8_t)m.sec, (uint8_t)m.frm};
}

std::vector<uint8_t> PlayMsf(uint32_t from, uint32_t to)
{
	std::vector<uint8_t> c = {0x47, 0, 0};
	for(auto v : {Msf(from), Msf(to)})
	{
		c.insert(c.end(), v.begin(), v.end());
	}
	c.push_back(0);
	return c;
}

std::vector<uint8_t> Toc(uint8_t start, bool msf, uint16_t alloc)
{
	return {0x43, (uint8_t)(msf ? 2 : 0), 0, 0, 0, 0, start, (uint8_t)(alloc >> 8), (uint8_t)alloc, 0};
}

// Target 3 made a CD-ROM over `cue` by hand, playing its first `sectors` sectors.
void PlayWholeDisc(ScsiBus &bus, const std::string &cue, uint32_t sectors)
{
	auto &t = bus.scsi().state.targets[3];
	bus.scsi().state.anyTarget = true;
	t.kind = TownsSCSI::TARGET_CDROM;
	t.imageFName = cue;
	ASSERT_EQ(CdImageErrorNone, t.cdImage.Open(t.imageFName));
	ASSERT_EQ(0x00, bus.Run(kTarget3, PlayMsf(0, sectors)).status);
}

const std::vector<uint8_t> kSubChannel = {0x42, 0x02, 0x40, 0x01, 0, 0, 0, 0, 48, 0};
} // namespace

TEST(SCSICdRom, TocAgreesWithCdInfo)
{
	const CdDiscFixture &fx = CdDisc();
	ASSERT_TRUE(fx.ok);
	const std::string out = RunTool("cd -- '" + fx.dir + "' && cd-info --no-device-info --no-cddb --cue-file disc.cue");
	const std::regex row(R"(^\s*(\d+): (\d\d):(\d\d):(\d\d)\s+(\d+) (\w+))");
	std::vector<std::vector<uint8_t>> msf;
	std::vector<uint32_t> lsn;
	std::istringstream lines(out);
	std::string line;
	while(std::getline(lines, line))
	{
		std::smatch m;
		if(std::regex_search(line, m, row))
		{
			msf.push_back({(uint8_t)std::stoul(m[2]), (uint8_t)std::stoul(m[3]), (uint8_t)std::stoul(m[4])});
			lsn.push_back((uint32_t)std::stoul(m[5]));
		}
	}
	ASSERT_EQ(3u, msf.size()) << out;

	ScsiBus bus;
	LoadCdTarget(bus, fx);
	auto be32 = [](uint32_t v) {
		return std::vector<uint8_t>{(uint8_t)(v >> 24), (uint8_t)(v >> 16), (uint8_t)(v >> 8), (uint8_t)v};
	};
	auto cat = [](std::vector<std::vector<uint8_t>> parts) {
		std::vector<uint8_t> all;
		for(auto &p : parts)
		{
			all.insert(all.end(), p.begin(), p.end());
		}
		return all;
	};
	struct Case
	{
		const char *what;
		std::vector<uint8_t> cmd;
		std::vector<uint8_t> data;
	} cases[] = {
	    {"block form", Toc(0, false, 100),
	     cat({{0, 20, 1, 2}, {0, 0x14, 1, 0}, be32(lsn[0]), {0, 0x00, 2, 0}, be32(lsn[1])})},
	    {"MSF form from track 2", Toc(2, true, 100), cat({{0, 12, 1, 2}, {0, 0x00, 2, 0, 0}, msf[1]})},
	    {"lead-out, block form", Toc(0xAA, false, 100), cat({{0, 12, 1, 2}, {0, 0, 0, 0}, be32(lsn[2])})},
	    {"lead-out, MSF form", Toc(0xAA, true, 100), cat({{0, 12, 1, 2}, {0, 0, 0, 0, 0}, msf[2]})},
	    {"allocation length 4", Toc(1, false, 4), {0, 4, 1, 2}},
	};
	for(const auto &c : cases)
	{
		SCOPED_TRACE(c.what);
		const auto r = bus.Run(kTarget3, c.cmd, (uint32_t)c.data.size());
		EXPECT_EQ(0x00, r.status);
		EXPECT_EQ(c.data, std::vector<uint8_t>(r.data.begin(), r.data.end()));
	}
	EXPECT_EQ(0x02, bus.Run(kTarget3, Toc(3, false, 100)).status);
	EXPECT_EQ(5, bus.SenseKey(kTarget3));
	EXPECT_EQ(0x02, bus.Run(kTarget3, {0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0}).status);
}

TEST(SCSICdRom, DataReadsStayInsideTheDataTrack)
{
	const CdDiscFixture &fx = CdDisc();
	ASSERT_TRUE(fx.ok);
	ScsiBus bus;
	LoadCdTarget(bus, fx);
	const auto r = bus.Run(kTarget3, Read10(16, 2), 4096);
	EXPECT_EQ(0x00, r.status);
	EXPECT_EQ(std::vector<unsigned char>(fx.iso.begin() + 16 * 2048, fx.iso.begin() + 18 * 2048), r.data);
	// Reaching into the audio track: no data, so CHECK CONDITION rather than a wait for ever.
	const auto past = bus.Run(kTarget3, Read10(fx.audioStart - 1, 2), 4096);
	EXPECT_EQ(0x02, past.status);
	EXPECT_EQ(0, past.message);
	EXPECT_EQ(5, bus.SenseKey(kTarget3));
	std::vector<unsigned char> out(2048, 1);
	EXPECT_EQ(0x02, bus.Run(kTarget3, Read10(0, 1, 0x2A), 0, out).status);
}

TEST(SCSICdRom, PlaySubChannelPauseAndMixing)
{
	const CdDiscFixture &fx = CdDisc();
	ASSERT_TRUE(fx.ok);
	ScsiBus bus;
	LoadCdTarget(bus, fx);
	auto &t = bus.scsi().state.targets[3];
	auto sub = [&bus] { return bus.Run(kTarget3, kSubChannel, 48).data; };
	EXPECT_EQ(0x13, sub()[1]);

	// PLAY AUDIO(10) and PLAY AUDIO MSF of the tone track load the same wave.
	EXPECT_EQ(0x00, bus.Run(kTarget3, {0x45, 0, 0, 0, (uint8_t)(fx.audioStart >> 8), (uint8_t)fx.audioStart, 0, 0, 150, 0}).status);
	EXPECT_EQ(fx.tone, t.cddaWave);
	EXPECT_EQ(0x00, bus.Run(kTarget3, PlayMsf(fx.audioStart, fx.sectorCount)).status);
	EXPECT_EQ(fx.tone, t.cddaWave);
	EXPECT_EQ(CdDaPlaying, t.cddaState);
	EXPECT_TRUE(bus.scsi().AnyCDDAPlaying());

	// One frame of mixing, on top of what the buffer holds, clamped at +-32767.
	std::vector<int16_t> buffer(2 * 735, 0);
	buffer[0] = 32000;
	buffer[1] = -32000;
	bus.scsi().AddWaveForNumSamples(buffer.data(), 735, 44100);
	for(size_t i = 2; i < buffer.size(); ++i)
	{
		ASSERT_EQ((int16_t)(fx.tone[2 * i] | (fx.tone[2 * i + 1] << 8)), buffer[i]) << i;
	}
	const int16_t toneL = (int16_t)(fx.tone[0] | (fx.tone[1] << 8)), toneR = (int16_t)(fx.tone[2] | (fx.tone[3] << 8));
	EXPECT_EQ(std::max(-32767, std::min(32767, 32000 + toneL)), buffer[0]);
	EXPECT_EQ(std::max(-32767, std::min(32767, -32000 + toneR)), buffer[1]);

	// 735 samples are 2,940 bytes: one whole frame into track 2.
	auto d = sub();
	EXPECT_EQ(std::vector<uint8_t>({0x00, 0x11, 0x00, 0x2C}), std::vector<uint8_t>(d.begin(), d.begin() + 4));
	EXPECT_EQ(2, d[6]);
	EXPECT_EQ(Msf(fx.audioStart + 1), std::vector<uint8_t>(d.begin() + 9, d.begin() + 12));
	EXPECT_EQ(std::vector<uint8_t>({0, 0, 1}), std::vector<uint8_t>(d.begin() + 13, d.begin() + 16));

	// PAUSE holds the position and mixes nothing; RESUME goes on.
	EXPECT_EQ(0x00, bus.Run(kTarget3, {0x4B, 0, 0, 0, 0, 0, 0, 0, 0, 0}).status);
	EXPECT_EQ(0x12, sub()[1]);
	EXPECT_FALSE(bus.scsi().AnyCDDAPlaying());
	EXPECT_EQ(0x00, bus.Run(kTarget3, {0x4B, 0, 0, 0, 0, 0, 0, 0, 1, 0}).status);
	EXPECT_EQ(0x11, sub()[1]);

	// A state saved mid-play comes back with its wave and position.
	const auto record = bus.scsi().SaveState(fx.dir + "/scsi.state");
	ScsiBus other;
	ASSERT_TRUE(other.scsi().LoadState(record, fx.dir + "/scsi.state"));
	other.scsi().ReloadCDDAWave();
	EXPECT_EQ(fx.tone, other.scsi().state.targets[3].cddaWave);
	EXPECT_EQ(t.cddaPlayPointer, other.scsi().state.targets[3].cddaPlayPointer);
	EXPECT_EQ(record, other.scsi().SaveState(fx.dir + "/scsi.state"));

	// Played out: the first READ SUB-CHANNEL reports the end once, then stopped.
	std::vector<int16_t> rest(2 * 44100 * 3, 0);
	bus.scsi().AddWaveForNumSamples(rest.data(), 44100 * 3, 44100);
	EXPECT_EQ(CdDaEnded, t.cddaState);
	d = sub();
	EXPECT_EQ(0x11, d[1]);
	EXPECT_EQ(Msf(fx.sectorCount), std::vector<uint8_t>(d.begin() + 9, d.begin() + 12));
	d = sub();
	EXPECT_EQ(0x13, d[1]);
	EXPECT_EQ(std::vector<uint8_t>(3, 0), std::vector<uint8_t>(d.begin() + 9, d.begin() + 12));

	// PAUSE while stopped leaves it stopped; a wave of odd length is never read past its end.
	EXPECT_EQ(0x00, bus.Run(kTarget3, {0x4B, 0, 0, 0, 0, 0, 0, 0, 0, 0}).status);
	EXPECT_EQ(CdDaStopped, t.cddaState);
	t.cddaWave = {0x10, 0x00, 0x20, 0x00, 0x30, 0x00};
	t.cddaWaveOffset = 0;
	t.cddaLength = t.cddaWave.size();
	t.cddaState = CdDaPlaying;
	t.cddaPlayPointer = 0;
	std::vector<int16_t> small(8, 0);
	bus.scsi().AddWaveForNumSamples(small.data(), 4, 44100);
	EXPECT_EQ(std::vector<int16_t>({0x10, 0x20, 0, 0, 0, 0, 0, 0}), small);
	EXPECT_EQ(CdDaEnded, t.cddaState);
}

// A play over a long audio track (sparse, 30 minutes) holds one window of it at a time, plays
// the samples on both sides of a window boundary, comes back from a state load with the window
// at its position, and ends when the file is cut short under it.
TEST(SCSICdRom, LongPlayIsReadInWindows)
{
	const std::string dir = MakeCdTestDir("scsi_cd_long");
	const std::string bin = dir + "/long.bin";
	const uint32_t sectors = 30 * 60 * 75;
	const uint64_t window = CdImage::kAudioWindowBytes;
	WriteFileBytes(bin, {});
	ASSERT_EQ(0, truncate(bin.c_str(), (off_t)sectors * CdRawSectorLength));
	const std::vector<unsigned char> marks = {1, 0, 2, 0, 3, 0, 4, 0};
	ASSERT_TRUE(OverwriteFileRange(bin, window - 4, marks.size(), marks.data()));
	WriteFileText(dir + "/long.cue", "FILE \"long.bin\" BINARY\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n");

	ScsiBus bus;
	auto &t = bus.scsi().state.targets[3];
	PlayWholeDisc(bus, dir + "/long.cue", sectors);
	EXPECT_EQ(CdDaPlaying, t.cddaState);
	EXPECT_EQ((uint64_t)sectors * CdRawSectorLength, t.cddaLength);
	EXPECT_EQ(window, t.cddaWave.size());

	t.cddaPlayPointer = (int64_t)window - 4;
	std::vector<int16_t> buffer(4, 0);
	bus.scsi().AddWaveForNumSamples(buffer.data(), 2, 44100);
	EXPECT_EQ(std::vector<int16_t>({1, 2, 3, 4}), buffer);
	EXPECT_EQ(window, t.cddaWaveOffset);
	EXPECT_EQ(window, t.cddaWave.size());
	EXPECT_EQ(0x11, bus.Run(kTarget3, kSubChannel, 48).data[1]);

	const auto record = bus.scsi().SaveState(dir + "/scsi.state");
	ScsiBus other;
	ASSERT_TRUE(other.scsi().LoadState(record, dir + "/scsi.state"));
	other.scsi().ReloadCDDAWave();
	const auto &o = other.scsi().state.targets[3];
	EXPECT_EQ(window, o.cddaWaveOffset);
	EXPECT_EQ(window, o.cddaWave.size());
	EXPECT_EQ(t.cddaLength, o.cddaLength);

	// Cut short: the window at hand plays out, the next cannot be read and the play ends.
	std::filesystem::resize_file(bin, window);
	t.cddaPlayPointer = 2 * (int64_t)window - 4;
	bus.scsi().AddWaveForNumSamples(buffer.data(), 2, 44100);
	EXPECT_EQ(CdDaEnded, t.cddaState);
	EXPECT_EQ(0x11, bus.Run(kTarget3, kSubChannel, 48).data[1]);
	EXPECT_EQ(0x13, bus.Run(kTarget3, kSubChannel, 48).data[1]);
}

// A stored play pointer is a whole stereo sample inside the play range, or the record is
// refused and the controller stays as it was; one already in place that a fresh window does not
// hold (never a stored one) ends the play instead of reading past the window.
TEST(SCSICdRom, StoredPlayPointersAreChecked)
{
	const std::string dir = MakeCdTestDir("scsi_cd_pointer");
	const uint32_t sectors = 1000;
	const int64_t window = (int64_t)CdImage::kAudioWindowBytes, range = (int64_t)sectors * CdRawSectorLength;
	WriteFileBytes(dir + "/p.bin", std::vector<unsigned char>((size_t)range, 0x01));
	WriteFileText(dir + "/p.cue", "FILE \"p.bin\" BINARY\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n");
	ScsiBus bus;
	auto &t = bus.scsi().state.targets[3];
	PlayWholeDisc(bus, dir + "/p.cue", sectors);

	struct
	{
		int64_t pointer;
		bool loads;
	} cases[] = {{window - 2, false}, {window + 1, false}, {range + 4, false}, {range, true}, {0, true}, {window - 4, true}};
	for(const auto &c : cases)
	{
		t.cddaPlayPointer = c.pointer;
		const auto record = bus.scsi().SaveState(dir + "/scsi.state");
		ScsiBus other;
		const auto before = other.scsi().SaveState(dir + "/scsi.state");
		EXPECT_EQ(c.loads, other.scsi().LoadState(record, dir + "/scsi.state")) << c.pointer;
		if(!c.loads)
		{
			EXPECT_EQ(before, other.scsi().SaveState(dir + "/scsi.state")) << c.pointer;
			continue;
		}
		other.scsi().ReloadCDDAWave();
		std::vector<int16_t> buffer(2 * 4, 0);
		other.scsi().AddWaveForNumSamples(buffer.data(), 4, 44100);
		EXPECT_EQ(range == c.pointer ? CdDaEnded : CdDaPlaying, other.scsi().state.targets[3].cddaState) << c.pointer;
	}

	// In place already (no load checks it): a pointer two bytes short of the window's end.
	t.cddaState = CdDaPlaying;
	t.cddaPlayPointer = window - 2;
	t.cddaWave.clear();
	std::vector<int16_t> buffer(2 * 4, 0);
	bus.scsi().AddWaveForNumSamples(buffer.data(), 4, 44100);
	EXPECT_EQ(CdDaEnded, t.cddaState);
	EXPECT_EQ(std::vector<int16_t>(8, 0), buffer);
}
