// The CD-ROM drive through its ports: command queue, TOC, door and probe commands, data reads
// by DMA and by the data port with their timing, CD-DA play and mixing, and the state record.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <regex>
#include <sstream>
#include <thread>

#include "common/CdFixtures.h"
#include "foundation/util/FileUtil.h"
#include "storage/CdRomDrive.h"

namespace
{
std::vector<uint8_t> Rec(std::initializer_list<std::initializer_list<uint8_t>> records)
{
	std::vector<uint8_t> v;
	for (auto &r : records)
	{
		v.insert(v.end(), r.begin(), r.end());
	}
	return v;
}

std::string OneTrackCue(uint32_t sectors)
{
	const std::string dir = MakeCdTestDir("cd_drive_one");
	WriteFileBytes(dir + "/one.bin", std::vector<unsigned char>(sectors * 2352, 0));
	WriteFileText(dir + "/one.cue", "FILE \"one.bin\" BINARY\nTRACK 01 MODE1/2352\nINDEX 01 00:00:00\n");
	return dir + "/one.cue";
}

// Plays run once the reader thread has the wave; the machine keeps running meanwhile.
void RunUntilPlaying(CdRomDrive &d)
{
	for (int i = 0; i < 200000 && (CdDaPlaying != d.cd().cddaState || d.cd().commandPending); ++i)
	{
		d.Advance(TownsCDROM::kCommandDelay);
		std::this_thread::yield();
	}
	ASSERT_EQ(CdDaPlaying, d.cd().cddaState);
}

void SetCdVolumeUnity(FMTownsCommon &towns)
{
	for (int c = 0; c < 2; ++c)
	{
		towns.eleVol.ch[1][c].enabled = 1;
		towns.eleVol.ch[1][c].zeroDB = 1;
		towns.eleVol.ch[1][c].minus32dB = 0;
		towns.eleVol.ch[1][c].level = 0;
	}
}
}  // namespace

TEST(CdRomDrive, CommandQueueAndAcceptance)
{
	CdRomDrive d;
	auto &io = d.towns->io;
	EXPECT_EQ(0xFFu, io.ReadPortByte(0x4C2));
	EXPECT_EQ(0x01u, io.ReadPortByte(0x4C0));  // ready, queue empty

	// Eight parameters and a seek with status: accepted now, run 50,000 ns later.
	d.Command(0x20);
	EXPECT_EQ(0x00u, io.ReadPortByte(0x4C0) & 0x01);
	d.Advance(TownsCDROM::kCommandDelay - 1);
	EXPECT_TRUE(d.Status().empty());
	d.Advance(1);
	EXPECT_EQ(Rec({{0x00, 0x09, 0, 0}}), d.Status());  // no disc
	EXPECT_EQ(0x01u, io.ReadPortByte(0x4C0) & 0x01);

	// A ninth parameter pushes the oldest out.
	for (uint8_t p = 1; p <= 9; ++p)
	{
		io.WritePortByte(0x4C4, p);
	}
	EXPECT_EQ(8, d.cd().paramCount);
	EXPECT_EQ(2, d.cd().params[0]);
	EXPECT_EQ(9, d.cd().params[7]);
}

TEST(CdRomDrive, TocOfAOneTrackImageAndTheDiscChange)
{
	CdRomDrive d;
	ASSERT_EQ(CdImageErrorNone, d.cd().MountDiscImage(OneTrackCue(1000)));
	// TOC needs no parameters.
	d.towns->io.WritePortByte(0x4C2, 0x25);
	d.Advance(TownsCDROM::kCommandDelay);
	EXPECT_EQ(Rec({{0x21, 0x08, 0, 0}}), d.Status());
	d.towns->io.WritePortByte(0x4C2, 0x25);
	d.Advance(TownsCDROM::kCommandDelay);
	EXPECT_EQ(Rec({{0x00, 0x00, 0, 0}, {0x16, 0x00, 0xA0, 0x00}, {0x17, 0x01, 0x00, 0x00}, {0x16, 0x00, 0xA1, 0x00},
	               {0x17, 0x01, 0x00, 0x00}, {0x16, 0x00, 0xA2, 0x00}, {0x17, 0x00, 0x15, 0x25}, {0x16, 0x40, 0x01, 0x00},
	               {0x17, 0x00, 0x02, 0x00}}),
	          d.Status());

	// A failed mount keeps the disc and its flags: the guest sees no change.
	EXPECT_NE(CdImageErrorNone, d.cd().MountDiscImage("/no/such/disc.cue"));
	EXPECT_EQ(1000u, d.cd().disc.SectorCount());
	EXPECT_FALSE(d.cd().discChanged);
}

// The TOC of the two-track disc is cd-info's MSF column in BCD.
TEST(CdRomDrive, TocMatchesCdInfo)
{
	const CdDiscFixture &fx = CdDisc();
	ASSERT_TRUE(fx.ok);
	const std::string out = RunTool("cd -- '" + fx.dir + "' && cd-info --no-device-info --no-cddb --cue-file disc.cue");
	const std::regex row(R"(^\s*(\d+): (\d\d):(\d\d):(\d\d)\s+\d+ (\w+))");
	std::vector<std::vector<uint8_t>> msf;
	std::istringstream lines(out);
	std::string line;
	while (std::getline(lines, line))
	{
		std::smatch m;
		if (std::regex_search(line, m, row))
		{
			msf.push_back({Bcd(std::stoul(m[2])), Bcd(std::stoul(m[3])), Bcd(std::stoul(m[4]))});
		}
	}
	ASSERT_EQ(3u, msf.size()) << out;

	CdRomDrive d;
	ASSERT_EQ(CdImageErrorNone, d.cd().MountDiscImage(fx.cuePath));
	d.cd().discChanged = false;
	d.towns->io.WritePortByte(0x4C2, 0x05);
	d.Advance(TownsCDROM::kCommandDelay);
	const std::vector<uint8_t> toc = d.Status();
	ASSERT_EQ(4u * 10, toc.size());
	auto entry = [&](size_t k) { return std::vector<uint8_t>(toc.begin() + 8 * k + 5, toc.begin() + 8 * k + 8); };
	EXPECT_EQ(msf[2], entry(2));  // lead-out
	EXPECT_EQ(msf[0], entry(3));
	EXPECT_EQ(0x40, toc[8 * 3 + 1]);
	EXPECT_EQ(msf[1], entry(4));
	EXPECT_EQ(0x00, toc[8 * 4 + 1]);
}

TEST(CdRomDrive, DoorProbeAndStatusCommands)
{
	struct Case
	{
		const char *what;
		unsigned int model;
		std::vector<std::pair<uint8_t, std::vector<uint8_t>>> commands;
		std::vector<uint8_t> status;  // of the last command
	} cases[] = {
	    {"door on an early model", 5, {{0xA1, {0x02, 0x01}}}, Rec({{0x00, 0x00, 0, 0}})},
	    {"lock then door state", 14, {{0xA1, {0x02, 0x01}}, {0xA1, {0x02, 0x08}}}, Rec({{0x00, 0x00, 0, 0}, {0x24, 0x00, 0x02, 0x00}})},
	    {"open", 14, {{0xA1, {0x02, 0x02}}}, Rec({{0x00, 0x09, 0, 0}, {0x09, 0x09, 0, 0}})},
	    {"open then door state", 14, {{0xA1, {0x02, 0x02}}, {0xA1, {0x02, 0x08}}}, Rec({{0x00, 0x09, 0, 0}, {0x24, 0x09, 0x01, 0x00}})},
	    {"probe", 5, {{0x9F, {0x00, 0x5F, 0xFC, 0x5F, 0xFC}}}, Rec({{0, 0, 0, 0}, {0x1F, 0x5F, 0xFC, 0x01}})},
	    {"other 9Fh", 5, {{0x9F, {0x00, 0x01}}}, Rec({{0x21, 0, 0, 0}})},
	    {"pause", 5, {{0xA5, {}}}, Rec({{0x00, 0x01, 0, 0}, {0x12, 0, 0, 0}})},
	    {"stop", 5, {{0x84, {}}}, Rec({{0, 0, 0, 0}, {0x11, 0, 0, 0}, {0x00, 0x0D, 0, 0}})},
	    {"unknown 1Fh, 03h", 5, {{0x3F, {0x03}}}, Rec({{0, 0, 0, 0}, {0x18, 0x41, 0, 0}, {0x19, 0, 0, 0}, {0x19, 0, 0, 0}, {0x20, 0, 0, 0}})},
	};
	const std::string cue = OneTrackCue(1000);
	for (Case &c : cases)
	{
		CdRomDrive d;
		d.towns->townsModel = c.model;
		ASSERT_EQ(CdImageErrorNone, d.cd().MountDiscImage(cue));
		d.cd().discChanged = false;
		std::vector<uint8_t> status;
		for (auto &cmd : c.commands)
		{
			d.Command(cmd.first, cmd.second);
			d.Advance(TownsCDROM::kCommandDelay);
			status = d.Status();
		}
		EXPECT_EQ(c.status, status) << c.what;
	}
}

TEST(CdRomDrive, Mode1ReadByDmaAndByDataPort)
{
	const CdDiscFixture &fx = CdDisc();
	ASSERT_TRUE(fx.ok);
	const std::vector<unsigned char> pvd(fx.iso.begin() + 16 * 2048, fx.iso.begin() + 17 * 2048);
	for (const std::string &image : {fx.isoPath, fx.cuePath})
	{
		CdRomDrive d;
		auto &io = d.towns->io;
		ASSERT_EQ(CdImageErrorNone, d.cd().MountDiscImage(image));
		io.WritePortByte(0x4C0, 0x03);  // both interrupts enabled
		// MODE1READ 00:02:16-00:02:16 with status and interrupt.
		std::vector<uint8_t> p = BcdMsf(16);
		const std::vector<uint8_t> end = BcdMsf(16);
		p.insert(p.end(), end.begin(), end.end());
		d.Command(0x62, p);
		d.Advance(TownsCDROM::kCommandDelay);
		EXPECT_EQ(Rec({{0x00, 0x00, 0, 0}}), d.Status()) << image;
		d.Advance(5000000);  // per-sector time, no seek
		EXPECT_EQ(Rec({{0x22, 0, 0, 0}}), d.Status()) << image;
		EXPECT_TRUE(d.towns->pic.IsIRQRequested(9));
		io.WritePortByte(0x4C0, 0x83);  // acknowledge the status interrupt

		d.ProgramDma(0x10000, 2048);
		io.WritePortByte(0x4C6, 0x10);
		EXPECT_EQ(0x10u, io.ReadPortByte(0x4C0) & 0x10);  // DMA in progress
		d.Advance(5000000);
		EXPECT_EQ(pvd, d.Ram(0x10000, 2048)) << image;
		EXPECT_EQ(0x40u, io.ReadPortByte(0x4C0) & 0x40);  // DMA end
		EXPECT_TRUE(d.towns->pic.IsIRQRequested(9));
		io.WritePortByte(0x4C0, 0x43);
		d.Advance(TownsCDROM::kSectorInterval);
		EXPECT_EQ(Rec({{0x06, 0, 0, 0}}), d.Status()) << image;
		EXPECT_EQ(0x01u, io.ReadPortByte(0x4C0) & 0x01);

		// The same sector through the data port: no interrupt at its end.
		d.Command(0x22, p);
		d.Advance(TownsCDROM::kCommandDelay + 5000000);
		d.Status();
		io.WritePortByte(0x4C6, 0x08);
		std::vector<unsigned char> bytes;
		for (int i = 0; i < 2048; ++i)
		{
			bytes.push_back((unsigned char)io.ReadPortByte(0x4C4));
		}
		EXPECT_EQ(pvd, bytes) << image;
		EXPECT_EQ(0x40u, io.ReadPortByte(0x4C0) & 0x60);
		EXPECT_FALSE(d.towns->IsAborted());
	}
}

TEST(CdRomDrive, ReadErrorsAndTiming)
{
	const std::string cue = OneTrackCue(1000);
	auto read = [](CdRomDrive &d, uint32_t from, uint32_t to) {
		std::vector<uint8_t> p = BcdMsf(from), e = BcdMsf(to);
		p.insert(p.end(), e.begin(), e.end());
		d.Command(0x22, p);
		d.Advance(TownsCDROM::kCommandDelay);
	};
	{
		CdRomDrive d;
		ASSERT_EQ(CdImageErrorNone, d.cd().MountDiscImage(cue));
		read(d, (uint32_t)-1, 0);  // 00:01:74
		EXPECT_EQ(Rec({{0x21, 0x01, 0, 0}}), d.Status());
		EXPECT_EQ(d.cd().noScheduleTime, d.cd().scheduleTime);
	}
	{
		// No transfer within 100 ms of data ready.
		CdRomDrive d;
		ASSERT_EQ(CdImageErrorNone, d.cd().MountDiscImage(cue));
		read(d, 0, 0);
		d.Advance(5000000);
		EXPECT_EQ(Rec({{0, 0, 0, 0}, {0x22, 0, 0, 0}}), d.Status());
		d.Advance(TownsCDROM::kDataReadyTimeOut);
		EXPECT_EQ(Rec({{0x21, 0x0F, 0, 0}}), d.Status());
		EXPECT_EQ(0x01u, d.towns->io.ReadPortByte(0x4C0) & 0x01);
	}
	struct Speed
	{
		int32_t option;
		int64_t firstEvent;
	} speeds[] = {{0, 5000000}, {1, 13300000 + 2000000000LL * 100000 / 350000}};
	for (const Speed &s : speeds)
	{
		CdRomDrive d;
		d.cd().disc.tracks.resize(1);  // a disc large enough to hold sector 100,000
		d.cd().disc.tracks[0].type = CdTrackMode1;
		d.cd().disc.tracks[0].end = LbaToMsf(200000);
		d.cd().SetSpeed(s.option);
		read(d, 100000, 100000);
		EXPECT_EQ(d.towns->townsTime + s.firstEvent, d.cd().scheduleTime) << s.option;
	}
	{
		// A DMA start with channel 3 set for memory to device.
		CdRomDrive d;
		ASSERT_EQ(CdImageErrorNone, d.cd().MountDiscImage(cue));
		read(d, 0, 0);
		d.Advance(5000000);
		d.ProgramDma(0x10000, 2048, 0x48);
		d.towns->io.WritePortByte(0x4C6, 0x10);
		EXPECT_TRUE(d.towns->IsAborted());
		EXPECT_NE(std::string::npos, d.towns->abortReason.find("DTS is set"));
	}
}

TEST(CdRomDrive, CdDaMixingGainsAndEnds)
{
	CdRomDrive d;
	TownsCDROM &cd = d.cd();
	auto &ch = d.towns->eleVol.ch[1];
	auto wave = [](std::vector<int16_t> frames) {
		std::vector<unsigned char> w;
		for (int16_t v : frames)
		{
			w.push_back((unsigned char)v);
			w.push_back((unsigned char)((uint16_t)v >> 8));
		}
		return w;
	};
	auto mix = [&](std::vector<int16_t> buffer, unsigned int rate = 44100) {
		cd.AddWaveForNumSamples(buffer.data(), (unsigned int)buffer.size() / 2, rate);
		return buffer;
	};
	struct Gain
	{
		const char *what;
		bool enabledL, attenuatedL, unityL;
		int levelL;
		bool enabledR;
		int levelR;
		std::vector<int16_t> wave, buffer, out;
	} gains[] = {
	    {"left off, right 63", false, false, false, 63, true, 63, {1000, 1000}, {5, 5}, {5, 1005}},
	    {"level 61", true, false, false, 61, true, 63, {10000, 0}, {0, 0}, {(int16_t)(int32_t)(10000.0f * (float)std::pow(10.0, -0.05))}},
	    {"attenuated", true, true, false, 63, true, 63, {10000, 0}, {0, 0}, {250, 0}},
	    {"unity bit", true, false, true, 0, true, 63, {-1234, 0}, {0, 0}, {-1234, 0}},
	    {"clamp high", true, false, false, 63, true, 63, {20000, -20000}, {20000, -20000}, {32767, -32767}},
	};
	for (Gain &g : gains)
	{
		g.out.resize(2, 0);
		ch[0].enabled = g.enabledL;
		ch[0].minus32dB = g.attenuatedL;
		ch[0].zeroDB = g.unityL;
		ch[0].level = g.levelL;
		ch[1].enabled = g.enabledR;
		ch[1].minus32dB = 0;
		ch[1].zeroDB = 0;
		ch[1].level = g.levelR;
		cd.playingWave = wave(g.wave);
		cd.playLength = cd.playingWave.size();
		cd.playPosition = 0;
		cd.repeat = false;
		cd.cddaState = CdDaPlaying;
		EXPECT_EQ(g.out, mix(g.buffer)) << g.what;
	}
	SetCdVolumeUnity(*d.towns);

	// Ten frames with repeat into 25: 0-9, 0-9, 0-4; without: ten, then ended.
	std::vector<int16_t> ten;
	for (int16_t i = 1; i <= 10; ++i)
	{
		ten.insert(ten.end(), {i, (int16_t)-i});
	}
	cd.playingWave = wave(ten);
	cd.playLength = cd.playingWave.size();
	cd.playPosition = 0;
	cd.repeat = true;
	cd.cddaState = CdDaPlaying;
	const std::vector<int16_t> looped = mix(std::vector<int16_t>(50, 0));
	std::vector<int16_t> expected = ten;
	expected.insert(expected.end(), ten.begin(), ten.end());
	expected.insert(expected.end(), ten.begin(), ten.begin() + 10);
	EXPECT_EQ(expected, looped);
	EXPECT_EQ(20u, cd.playPosition);
	EXPECT_EQ(CdDaPlaying, cd.cddaState);
	cd.playPosition = 0;
	cd.repeat = false;
	std::vector<int16_t> once = ten;
	once.resize(50, 0);
	EXPECT_EQ(once, mix(std::vector<int16_t>(50, 0)));
	EXPECT_EQ(CdDaEnded, cd.cddaState);

	// A wave that ends inside a sample frame: only whole frames are read.
	cd.playingWave = {1, 0, 2, 0, 9, 9};
	cd.playLength = cd.playingWave.size();
	cd.playPosition = 0;
	cd.cddaState = CdDaPlaying;
	EXPECT_EQ(std::vector<int16_t>({1, 2, 0, 0}), mix({0, 0, 0, 0}));
	EXPECT_EQ(CdDaEnded, cd.cddaState);

	cd.cddaState = CdDaPlaying;
	cd.playPosition = 0;
	mix({0, 0}, 48000);
	EXPECT_EQ(CdDaEnded, cd.cddaState);

	// The frame loop's ticks: ended, then ended and reported.
	cd.cddaState = CdDaPlaying;
	cd.playPosition = (uint32_t)cd.playingWave.size();
	cd.UpdateCDDAState(1000);
	EXPECT_EQ(CdDaEnded, cd.cddaState);
	EXPECT_EQ(1000 + TownsCDROM::kCDDAUpdateInterval, cd.nextCDDAUpdateTime);
	cd.UpdateCDDAState(2000);
	EXPECT_EQ(CdDaEndedReported, cd.cddaState);
}

TEST(CdRomDrive, PlaysTheToneTrack)
{
	const CdDiscFixture &fx = CdDisc();
	ASSERT_TRUE(fx.ok);
	CdRomDrive d;
	SetCdVolumeUnity(*d.towns);
	ASSERT_EQ(CdImageErrorNone, d.cd().MountDiscImage(fx.cuePath));
	d.cd().discChanged = false;
	std::vector<uint8_t> p = BcdMsf(fx.audioStart), end = BcdMsf(fx.sectorCount);
	p.insert(p.end(), end.begin(), end.end());
	d.Command(0x04, p);
	RunUntilPlaying(d);
	EXPECT_EQ(fx.tone.size(), d.cd().playingWave.size());
	EXPECT_EQ(LbaToMsf(fx.audioStart), d.cd().playStart);

	std::vector<int16_t> buffer(2 * 735 * 2, 0);
	d.cd().AddWaveForNumSamples(buffer.data(), 735 * 2, 44100);
	EXPECT_EQ(0, std::memcmp(buffer.data(), fx.tone.data(), buffer.size() * 2));
	// 1,470 sample frames = 2.5 sectors into track 2.
	d.Command(0x26);
	d.Advance(TownsCDROM::kCommandDelay);
	const CdMsf abs = LbaToMsf(fx.audioStart + 2 + 150);  // the absolute position counts the lead-in
	EXPECT_EQ(Rec({{0, 0, 0, 0},
	               {0x18, 0x00, 0x02, 0x00},
	               {0x19, 0x00, 0x00, 0x02},
	               {0x19, 0x00, Bcd(abs.min), Bcd(abs.sec)},
	               {0x20, Bcd(abs.frm), 0x00, 0x00}}),
	          d.Status());
}

// A second play while the first read runs waits for it; both reads share the disc with the
// sector reads of the machine thread.
TEST(CdRomDriveThreads, PlayWhileTheReadRuns)
{
	const CdDiscFixture &fx = CdDisc();
	ASSERT_TRUE(fx.ok);
	CdRomDrive d;
	ASSERT_EQ(CdImageErrorNone, d.cd().MountDiscImage(fx.cuePath));
	std::vector<uint8_t> p = BcdMsf(fx.audioStart), end = BcdMsf(fx.sectorCount);
	p.insert(p.end(), end.begin(), end.end());
	d.Command(0x04, p);
	EXPECT_EQ(2048u, d.cd().disc.ReadMode1Sectors(16, 1).size());
	std::vector<uint8_t> half = BcdMsf(fx.audioStart + 75);
	half.insert(half.end(), end.begin(), end.end());
	d.Command(0x04, half);
	RunUntilPlaying(d);
	EXPECT_EQ(fx.tone.size() / 2, d.cd().playingWave.size());
	d.cd().EjectDisc();
	EXPECT_EQ(0u, d.cd().disc.TrackCount());
	ASSERT_EQ(CdImageErrorNone, d.cd().MountDiscImage(fx.cuePath));
	d.Command(0x04, p);
	d.cd().WaitForCDDAReader();
	EXPECT_EQ(TownsCDROM::CDDAReader::IDLE, d.cd().cddaReader.State());
}

TEST(CdRomDrive, StateRecordMidPlayAndPendingPlay)
{
	const CdDiscFixture &fx = CdDisc();
	ASSERT_TRUE(fx.ok);
	std::vector<uint8_t> p = BcdMsf(fx.audioStart), end = BcdMsf(fx.sectorCount);
	p.insert(p.end(), end.begin(), end.end());

	CdRomDrive a;
	SetCdVolumeUnity(*a.towns);
	ASSERT_EQ(CdImageErrorNone, a.cd().MountDiscImage(fx.cuePath));
	a.Command(0x04, p);
	RunUntilPlaying(a);
	std::vector<int16_t> buffer(2 * 2352, 0);
	a.cd().AddWaveForNumSamples(buffer.data(), 2352, 44100);
	const std::vector<unsigned char> mid = a.cd().SaveState("");

	CdRomDrive b;
	SetCdVolumeUnity(*b.towns);
	ASSERT_TRUE(b.cd().LoadState(mid, ""));
	b.cd().ReloadCDDAWave();
	EXPECT_EQ(CdDaPlaying, b.cd().cddaState);
	EXPECT_EQ(fx.tone, b.cd().playingWave);
	EXPECT_EQ(4u * 2352, b.cd().playPosition);
	EXPECT_EQ(mid, b.cd().SaveState(""));

	// Saved while the play command waited for its samples: the load reads them again.
	a.Command(0x04, p);
	const std::vector<unsigned char> pending = a.cd().SaveState("");
	a.cd().WaitForCDDAReader();
	CdRomDrive c;
	ASSERT_TRUE(c.cd().LoadState(pending, ""));
	EXPECT_TRUE(c.cd().commandPending);
	c.cd().scheduleTime = c.cd().noScheduleTime;
	c.towns->ScheduleDevice(&c.cd(), c.towns->townsTime + TownsCDROM::kCommandDelay);
	RunUntilPlaying(c);
	EXPECT_EQ(fx.tone, c.cd().playingWave);

	// A version 6 record has no door fields: the disc is present and the door unlocked.
	std::vector<unsigned char> v6 = mid;
	v6.resize(v6.size() - 2);
	v6[32] = 6;
	b.cd().discPresent = false;
	b.cd().doorLocked = true;
	ASSERT_TRUE(b.cd().LoadState(v6, ""));
	EXPECT_TRUE(b.cd().discPresent);
	EXPECT_FALSE(b.cd().doorLocked);

	// A parameter count outside the queue refuses the record and changes nothing.
	std::vector<unsigned char> body;
	a.cd().SaveDeviceState(body, "");
	auto u32 = [&](size_t at) { return (size_t)(mid[at] | (mid[at + 1] << 8) | (mid[at + 2] << 16) | (mid[at + 3] << 24)); };
	const size_t nameAt = a.cd().SaveState("").size() - body.size();
	const size_t relativeAt = nameAt + 4 + u32(nameAt);
	const size_t countAt = relativeAt + 4 + u32(relativeAt) + 8 + 2;
	for (int32_t bad : {9, -1})
	{
		std::vector<unsigned char> broken = mid;
		for (int i = 0; i < 4; ++i)
		{
			broken[countAt + i] = (unsigned char)(bad >> (8 * i));
		}
		const std::vector<unsigned char> before = b.cd().SaveState("");
		EXPECT_FALSE(b.cd().LoadState(broken, "")) << bad;
		EXPECT_EQ(before, b.cd().SaveState("")) << bad;
	}
}

namespace
{
// The machine state of `d` with a record after the drive's cut short, so that the machine
// takes the drive's record and then refuses the file.
std::string StateWithLaterRecordBroken(CdRomDrive &d, const std::string &path)
{
	testing::internal::CaptureStdout();
	EXPECT_TRUE(d.towns->SaveMachineState(path));
	testing::internal::GetCapturedStdout();
	std::vector<unsigned char> in = ReadBinaryFile(path), out;
	bool cdSeen = false, broken = false;
	for (size_t pos = 0; pos + 4 <= in.size();)
	{
		uint32_t length = (uint32_t)(in[pos] | (in[pos + 1] << 8) | (in[pos + 2] << 16) | ((uint32_t)in[pos + 3] << 24));
		if (0 == length)
		{
			out.insert(out.end(), 4, 0);
			break;
		}
		const std::string name(reinterpret_cast<const char *>(in.data() + pos + 4));
		std::vector<unsigned char> record(in.begin() + (std::ptrdiff_t)pos + 4, in.begin() + (std::ptrdiff_t)(pos + 4 + length));
		cdSeen = cdSeen || "CDROM" == name;
		if (cdSeen && !broken && "INTERVALTIMER" == name)
		{
			record.resize(record.size() - 4);
			broken = true;
		}
		for (int i = 0; i < 4; ++i)
		{
			out.push_back((unsigned char)(record.size() >> (8 * i)));
		}
		out.insert(out.end(), record.begin(), record.end());
		pos += 4 + length;
	}
	EXPECT_TRUE(broken);
	WriteFileBytes(path, out);
	return path;
}

bool LoadMachine(CdRomDrive &d, const std::string &path)
{
	testing::internal::CaptureStdout();
	const bool ok = d.towns->LoadMachineState(path);
	testing::internal::GetCapturedStdout();
	return ok;
}
}  // namespace

// The refused file's drive record loads (another disc, a play, queued status) before a later
// record fails: the drive keeps its disc, queues, exact play position and pending read.
TEST(CdRomDrive, RefusedMachineStateLeavesTheDriveAsItWas)
{
	const CdDiscFixture &fx = CdDisc();
	ASSERT_TRUE(fx.ok);
	const std::string dir = MakeCdTestDir("cd_drive_rollback");
	std::vector<uint8_t> whole = BcdMsf(fx.audioStart), half = BcdMsf(fx.audioStart + 75), end = BcdMsf(fx.sectorCount);
	whole.insert(whole.end(), end.begin(), end.end());
	half.insert(half.end(), end.begin(), end.end());

	// The file: the two-track disc playing the whole tone with the TOC's answer queued.
	CdRomDrive other;
	ASSERT_EQ(CdImageErrorNone, other.cd().MountDiscImage(fx.cuePath));
	other.Command(0x04, whole);
	RunUntilPlaying(other);
	other.towns->io.WritePortByte(0x4C2, 0x25);
	other.Advance(TownsCDROM::kCommandDelay);
	const std::string file = StateWithLaterRecordBroken(other, dir + "/refused.state");

	{
		// No disc, some parameters written.
		CdRomDrive d;
		d.cd().EjectDisc();
		d.towns->io.WritePortByte(0x4C4, 0x12);
		const std::vector<unsigned char> before = d.cd().SaveState("");
		EXPECT_FALSE(LoadMachine(d, file));
		EXPECT_EQ(0u, d.cd().disc.TrackCount());
		EXPECT_EQ(before, d.cd().SaveState(""));
		EXPECT_EQ(TownsCDROM::CDDAReader::IDLE, d.cd().cddaReader.State());
	}
	{
		// Playing half a sector into the tone from a disc whose files are gone by the load.
		WriteFileBytes(dir + "/gone.bin", fx.bin);
		const std::vector<unsigned char> cue = ReadBinaryFile(fx.cuePath);
		WriteFileText(dir + "/gone.cue", std::regex_replace(std::string(cue.begin(), cue.end()), std::regex("disc\\.bin"), "gone.bin"));
		CdRomDrive d;
		SetCdVolumeUnity(*d.towns);
		ASSERT_EQ(CdImageErrorNone, d.cd().MountDiscImage(dir + "/gone.cue"));
		d.Command(0x04, half);
		RunUntilPlaying(d);
		std::vector<int16_t> buffer(2 * 294, 0);
		d.cd().AddWaveForNumSamples(buffer.data(), 294, 44100);
		d.towns->io.WritePortByte(0x4C2, 0x26);  // sub-channel Q, answered in 50 us
		std::remove((dir + "/gone.bin").c_str());
		std::remove((dir + "/gone.cue").c_str());
		const std::vector<unsigned char> before = d.cd().SaveState("");
		EXPECT_FALSE(LoadMachine(d, file));
		EXPECT_EQ(before, d.cd().SaveState(""));
		EXPECT_EQ(dir + "/gone.cue", d.cd().disc.fName);
		EXPECT_EQ(2u, d.cd().disc.TrackCount());
		EXPECT_EQ(294u * 4, d.cd().playPosition);
		EXPECT_EQ(std::vector<unsigned char>(fx.tone.begin() + (std::ptrdiff_t)fx.tone.size() / 2, fx.tone.end()),
		          d.cd().playingWave);
		EXPECT_FALSE(d.towns->IsAborted());
	}
	{
		// A play waiting for its samples gets the range it asked for.
		CdRomDrive d;
		ASSERT_EQ(CdImageErrorNone, d.cd().MountDiscImage(fx.cuePath));
		d.Command(0x04, half);
		EXPECT_FALSE(LoadMachine(d, file));
		RunUntilPlaying(d);
		EXPECT_EQ(fx.tone.size() / 2, d.cd().playingWave.size());
	}
}

namespace
{
// How a one-sector read of `sector` ended: by DMA into 10000h (filled with AAh first) or through
// the data port, with command `cmd` (status request, and with 40h the interrupt request) and
// status interrupts enabled.
struct SectorReadEnd
{
	std::vector<unsigned char> bytes;  // memory after the DMA, or what the data port gave
	std::vector<uint8_t> status;
	bool irq = false, ready = false, stsfOnThroughout = true;
};
SectorReadEnd ReadOneSector(CdRomDrive &d, uint32_t sector, bool dma, uint8_t cmd)
{
	auto &io = d.towns->io;
	SectorReadEnd r;
	io.WritePortByte(0x4C0, 0x03);
	std::vector<uint8_t> p = BcdMsf(sector), end = BcdMsf(sector);
	p.insert(p.end(), end.begin(), end.end());
	d.Command(cmd, p);
	d.Advance(TownsCDROM::kCommandDelay + 5000000);
	EXPECT_EQ(Rec({{0, 0, 0, 0}, {0x22, 0, 0, 0}}), d.Status());
	io.WritePortByte(0x4C0, 0x83);  // acknowledge the data-ready interrupt
	if (dma)
	{
		std::fill(d.towns->physMem.state.mainRam.begin() + 0x10000, d.towns->physMem.state.mainRam.begin() + 0x10800, 0xAA);
		d.ProgramDma(0x10000, 2048);
		io.WritePortByte(0x4C6, 0x10);
		d.Advance(5000000);
		r.bytes = d.Ram(0x10000, 2048);
	}
	else
	{
		// As a driver does: a byte while software transfer is on, 2048 of them.
		io.WritePortByte(0x4C6, 0x08);
		for (int i = 0; i < 2048; ++i)
		{
			r.stsfOnThroughout = r.stsfOnThroughout && 0 != (io.ReadPortByte(0x4C0) & 0x20);
			r.bytes.push_back((unsigned char)io.ReadPortByte(0x4C4));
		}
	}
	if (0 != (cmd & 0x40))
	{
		io.WritePortByte(0x4C0, 0x43);  // a driver acknowledges the end of the sector
	}
	d.Advance(TownsCDROM::kSectorInterval);
	r.irq = d.towns->pic.IsIRQRequested(9);
	r.ready = (0x01 == (io.ReadPortByte(0x4C0) & 0x21));
	r.status = d.Status();
	return r;
}

// A sheet whose data file is `name` in a folder of its own, holding the fixture's disc.
std::string DiscOfItsOwn(const CdDiscFixture &fx, const std::string &folder, const std::string &name)
{
	const std::string dir = MakeCdTestDir(folder);
	WriteFileBytes(dir + "/" + name, fx.bin);
	std::vector<unsigned char> sheet = ReadBinaryFile(fx.cuePath);
	std::string text(sheet.begin(), sheet.end());
	text.replace(text.find("disc.bin"), 8, name);
	WriteFileText(dir + "/disc.cue", text);
	return dir + "/disc.cue";
}
}  // namespace

// A data file cut short, deleted, swapped for a FIFO or for another file under a mounted disc:
// the read ends as the time-out does (21 0F, its interrupt rule) on the DMA path with nothing
// transferred and on the data port after a whole sector of filler; the machine runs on, the
// host's log gets a line naming the file and why, once however often the guest tries again,
// and the disc mounted again reads the sector.
TEST(CdRomDrive, ReadOfADataFileThatFailsEndsInError)
{
	const CdDiscFixture &fx = CdDisc();
	ASSERT_TRUE(fx.ok);
	const std::vector<unsigned char> pvd(fx.iso.begin() + 16 * 2048, fx.iso.begin() + 17 * 2048);
	const std::string cue = DiscOfItsOwn(fx, "cd_drive_fail", "fail.bin");
	const std::string bin = cue.substr(0, cue.size() - 8) + "fail.bin";
	const std::function<void(void)> breaks[] = {
	    [&] { std::filesystem::resize_file(bin, 10 * 2352); },
	    [&] { std::remove(bin.c_str()); },
	    [&] {
		    std::remove(bin.c_str());
		    ASSERT_EQ(0, mkfifo(bin.c_str(), 0600));
	    },
	    [&] {
		    WriteFileBytes(bin + ".new", fx.bin);
		    std::filesystem::rename(bin + ".new", bin);
	    },
	};
	const char *const why[] = {" bytes now, ", ": No such file or directory", ": not a regular file",
	                           " is no longer the file that was mounted (replaced since)"};
	int k = 0;
	for (const auto &breakFile : breaks)
	{
		for (bool dma : {true, false})
		{
			for (uint8_t cmd : {0x22, 0x62})
			{
				SCOPED_TRACE("break " + std::to_string(k) + (dma ? " DMA" : " data port") + " command " + std::to_string(cmd));
				std::remove(bin.c_str());
				WriteFileBytes(bin, fx.bin);
				CdRomDrive d;
				ASSERT_EQ(CdImageErrorNone, d.cd().MountDiscImage(cue));
				d.cd().discChanged = false;
				breakFile();
				const SectorReadEnd r = ReadOneSector(d, 16, dma, cmd);
				EXPECT_FALSE(d.towns->IsAborted()) << d.towns->abortReason;
				EXPECT_EQ(std::vector<unsigned char>(2048, dma ? 0xAA : TownsCDROM::kFillerByte), r.bytes);
				EXPECT_TRUE(r.stsfOnThroughout);
				EXPECT_EQ(Rec({{0x21, 0x0F, 0, 0}}), r.status);
				EXPECT_EQ(0x40 == (cmd & 0x40), r.irq);
				EXPECT_TRUE(r.ready);
				ASSERT_EQ(1u, d.cd().pendingErrors.size());
				EXPECT_EQ(0u, d.cd().pendingErrors[0].find("CD-ROM read of sector 16 failed: " + bin)) << d.cd().pendingErrors[0];
				EXPECT_NE(std::string::npos, d.cd().pendingErrors[0].find(why[k])) << d.cd().pendingErrors[0];
				EXPECT_EQ(Rec({{0x21, 0x0F, 0, 0}}), ReadOneSector(d, 16, dma, cmd).status);
				EXPECT_EQ(1u, d.cd().pendingErrors.size());

				std::remove(bin.c_str());
				WriteFileBytes(bin, fx.bin);
				ASSERT_EQ(CdImageErrorNone, d.cd().MountDiscImage(cue));
				d.cd().discChanged = false;
				const SectorReadEnd again = ReadOneSector(d, 16, dma, cmd);
				EXPECT_EQ(pvd, again.bytes);
				EXPECT_EQ(Rec({{0x06, 0, 0, 0}}), again.status);
			}
		}
		++k;
	}
	std::remove(bin.c_str());
}

// A read the sector readers deliver nothing for (a sector past the first data track, an all-audio
// disc, a first track of MODE2/2352) ends in error as a failed one does, never with zeros passed
// off as the disc's data; the mount itself succeeds.
TEST(CdRomDrive, ReadThatDeliversNothingEndsInError)
{
	const CdDiscFixture &fx = CdDisc();
	ASSERT_TRUE(fx.ok);
	const std::string audio = fx.dir + "/nothing-audio.cue", mode2 = fx.dir + "/nothing-mode2.cue";
	WriteFileText(audio, "FILE \"disc.bin\" BINARY\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n");
	WriteFileText(mode2, "FILE \"disc.bin\" BINARY\nTRACK 01 MODE2/2352\nINDEX 01 00:00:00\n");
	struct
	{
		std::string image;
		uint32_t sector;
	} cases[] = {{fx.cuePath, fx.audioStart + 10}, {audio, 16}, {mode2, 16}};
	for (const auto &c : cases)
	{
		for (bool dma : {true, false})
		{
			SCOPED_TRACE(c.image + (dma ? " DMA" : " data port"));
			CdRomDrive d;
			ASSERT_EQ(CdImageErrorNone, d.cd().MountDiscImage(c.image));
			d.cd().discChanged = false;
			const SectorReadEnd r = ReadOneSector(d, c.sector, dma, 0x62);
			EXPECT_FALSE(d.towns->IsAborted()) << d.towns->abortReason;
			EXPECT_EQ(std::vector<unsigned char>(2048, dma ? 0xAA : TownsCDROM::kFillerByte), r.bytes);
			EXPECT_EQ(Rec({{0x21, 0x0F, 0, 0}}), r.status);
			EXPECT_TRUE(r.irq);
			EXPECT_TRUE(r.ready);
		}
	}
}

// A play far longer than a window holds only a window in memory; the samples are those of the
// file across every window boundary; a file cut short mid-play ends the play.
TEST(CdRomDrive, LongPlayIsReadInWindows)
{
	const std::string dir = MakeCdTestDir("cd_drive_long");
	const uint32_t sectors = 1000;
	std::vector<unsigned char> bin(sectors * 2352);
	for (size_t i = 0; i < bin.size(); ++i)
	{
		bin[i] = (unsigned char)((i * 7 + i / 2352) & 0xFF);
	}
	WriteFileBytes(dir + "/long.bin", bin);
	WriteFileText(dir + "/long.cue", "FILE \"long.bin\" BINARY\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n");
	std::vector<uint8_t> p = BcdMsf(0), end = BcdMsf(sectors);
	p.insert(p.end(), end.begin(), end.end());

	CdRomDrive d;
	SetCdVolumeUnity(*d.towns);
	ASSERT_EQ(CdImageErrorNone, d.cd().MountDiscImage(dir + "/long.cue"));
	d.Command(0x04, p);
	RunUntilPlaying(d);
	EXPECT_EQ(bin.size(), d.cd().playLength);
	std::vector<int16_t> played;
	size_t largest = 0;
	while (CdDaPlaying == d.cd().cddaState)
	{
		std::vector<int16_t> buffer(2 * 1000, 0);
		d.cd().AddWaveForNumSamples(buffer.data(), 1000, 44100);
		largest = std::max(largest, d.cd().playingWave.size());
		played.insert(played.end(), buffer.begin(), buffer.end());
	}
	EXPECT_EQ(TownsCDROM::kCDDAWindowBytes, largest);
	ASSERT_LE(bin.size() / 2, played.size());
	played.resize(bin.size() / 2);
	std::vector<int16_t> expected(bin.size() / 2);
	for (size_t i = 0; i < expected.size(); ++i)
	{
		expected[i] = (int16_t)(bin[2 * i] | (bin[2 * i + 1] << 8));
		expected[i] = (int16_t)std::max<int32_t>(-32767, expected[i]);
	}
	EXPECT_TRUE(expected == played);

	// Cut short while the first window plays: the play ends where the data went.
	d.Command(0x04, p);
	RunUntilPlaying(d);
	std::filesystem::resize_file(dir + "/long.bin", 100 * 2352);
	for (int i = 0; i < 1000 && CdDaPlaying == d.cd().cddaState; ++i)
	{
		std::vector<int16_t> buffer(2 * 1000, 0);
		d.cd().AddWaveForNumSamples(buffer.data(), 1000, 44100);
	}
	EXPECT_EQ(CdDaEnded, d.cd().cddaState);
	EXPECT_EQ(TownsCDROM::kCDDAWindowBytes, d.cd().playPosition);
}

// A stored play position lies inside the play range (its end included), or the record is
// refused and the drive stays as it was; a position that a fresh window does not hold ends
// the play instead of reading past the window.
TEST(CdRomDrive, StoredPlayPositionsAreChecked)
{
	const std::string dir = MakeCdTestDir("cd_drive_pointer");
	const uint32_t sectors = 1000;
	WriteFileBytes(dir + "/p.bin", std::vector<unsigned char>(sectors * 2352, 0x01));
	WriteFileText(dir + "/p.cue", "FILE \"p.bin\" BINARY\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n");
	std::vector<uint8_t> p = BcdMsf(0), end = BcdMsf(sectors);
	p.insert(p.end(), end.begin(), end.end());
	CdRomDrive a;
	ASSERT_EQ(CdImageErrorNone, a.cd().MountDiscImage(dir + "/p.cue"));
	a.Command(0x04, p);
	RunUntilPlaying(a);
	struct
	{
		uint32_t position;
		bool loads;
	} cases[] = {{(sectors + 1) * 2352, false}, {sectors * 2352, true}, {0, true}};
	for (const auto &c : cases)
	{
		a.cd().playPosition = c.position;
		const std::vector<unsigned char> record = a.cd().SaveState("");
		CdRomDrive b;
		const std::vector<unsigned char> before = b.cd().SaveState("");
		EXPECT_EQ(c.loads, b.cd().LoadState(record, "")) << c.position;
		if (!c.loads)
		{
			EXPECT_EQ(before, b.cd().SaveState("")) << c.position;
		}
	}

	// In place already: a position two bytes short of the window's end.
	a.cd().playingWave.clear();
	a.cd().playPosition = (uint32_t)TownsCDROM::kCDDAWindowBytes - 2;
	std::vector<int16_t> buffer(2 * 4, 0);
	a.cd().AddWaveForNumSamples(buffer.data(), 4, 44100);
	EXPECT_EQ(CdDaEnded, a.cd().cddaState);
	EXPECT_EQ(std::vector<int16_t>(8, 0), buffer);
}

// Ejecting the disc stops its play at once: the mixer gets no sample of it afterwards, neither
// of the window at hand nor of a play command whose samples were read before the eject.
TEST(CdRomDrive, EjectStopsThePlayAtOnce)
{
	const CdDiscFixture &fx = CdDisc();
	ASSERT_TRUE(fx.ok);
	std::vector<uint8_t> p = BcdMsf(fx.audioStart), end = BcdMsf(fx.sectorCount);
	p.insert(p.end(), end.begin(), end.end());
	auto peak = [](CdRomDrive &d) {
		std::vector<int16_t> buffer(2 * 44100, 0);
		d.cd().AddWaveForNumSamples(buffer.data(), 44100, 44100);
		int peakValue = 0;
		for (int16_t v : buffer)
		{
			peakValue = std::max(peakValue, std::abs((int)v));
		}
		return peakValue;
	};
	for (bool pending : {false, true})
	{
		CdRomDrive d;
		SetCdVolumeUnity(*d.towns);
		ASSERT_EQ(CdImageErrorNone, d.cd().MountDiscImage(fx.cuePath));
		d.Command(0x04, p);
		if (pending)
		{
			// The command ran and its samples are read, not yet taken over by the play.
			d.Advance(TownsCDROM::kCommandDelay);
			d.cd().cddaReader.WaitWhileReading();
			ASSERT_TRUE(d.cd().commandPending);
			ASSERT_EQ(TownsCDROM::CDDAReader::WAVE_READY, d.cd().cddaReader.State());
		}
		else
		{
			RunUntilPlaying(d);
			ASSERT_LT(1000, peak(d));
		}
		d.cd().EjectDisc();
		for (int i = 0; i < 100; ++i)
		{
			d.Advance(TownsCDROM::kCommandDelay);
		}
		EXPECT_NE(CdDaPlaying, d.cd().cddaState) << pending;
		EXPECT_EQ(0, peak(d)) << pending;
	}
}
