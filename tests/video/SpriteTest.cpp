// The sprite controller: the picture a guest makes through it, compared with one computed here from
// the attribute table, and its registers, phases and state record.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/GuestPrograms.h"
#include "common/MachineBoot.h"
#include "foundation/util/FileUtil.h"
#include "video/TownsFrameRenderer.h"
#include "vm/FMTownsTemplate.h"

namespace
{
constexpr int64_t FRAME = 16683350;
constexpr int64_t VSYNC_START = 16623350;

uint16_t Word(const unsigned char *p) { return (uint16_t)(p[0] | (p[1] << 8)); }

// The page a frame of sprites leaves, computed from sprite RAM: the page's lines 0-1 repeated, then
// sprites first..1023 placed pixel by pixel.
std::vector<uint16_t> ExpectedPage(const unsigned char *spram, const unsigned char *page, unsigned int first,
                                   unsigned int offX, unsigned int offY)
{
	std::vector<uint16_t> out(256 * 256);
	for(int i = 0; i < 256 * 256; ++i)
	{
		out[i] = Word(page + 2 * (i % 512));
	}
	for(unsigned int i = first; i < 1024; ++i)
	{
		const unsigned char *a = spram + 8 * i;
		if(a[7] & 0x20)
		{
			continue;
		}
		const bool useOffset = 0 != (a[5] & 0x80);
		const int x0 = a[0] + 256 * (a[1] & 1) + (useOffset ? (int)offX : 0);
		const int y0 = a[2] + 256 * (a[3] & 1) + (useOffset ? (int)offY : 0);
		const int mode = (a[5] >> 4) & 7;
		const int halfX = (a[5] >> 2) & 1, halfY = (a[5] >> 3) & 1;
		const int pattern = a[4] + 256 * (a[5] & 3);
		const int table = a[6] + 256 * (a[7] & 15);
		for(int r = 0; r < 16; ++r)
		{
			for(int c = 0; c < 16; ++c)
			{
				int word;
				if(a[7] & 0x80)
				{
					const int byte = spram[pattern * 128 + r * 8 + c / 2];
					const int nibble = (c & 1) ? byte >> 4 : byte & 15;
					if(0 == nibble)
					{
						continue;
					}
					word = Word(spram + table * 32 + nibble * 2) & 0x7FFF;
				}
				else
				{
					word = Word(spram + (pattern & ~3) * 128 + r * 32 + c * 2);
					if(word & 0x8000)
					{
						continue;
					}
				}
				if(a[7] & 0x40)
				{
					word |= 0x8000;
				}
				// Modes: bit 2 swaps rows and columns, then bit 0 flips the vertical, bit 1 the horizontal.
				int u = (mode & 4) ? r : c, v = (mode & 4) ? c : r;
				if(mode & 1)
				{
					v = 15 - v;
				}
				if(mode & 2)
				{
					u = 15 - u;
				}
				const int px = (x0 + (u >> halfX)) % 512, py = (y0 + (v >> halfY)) % 512;
				if(px < 256 && py >= 2 && py < 256)
				{
					out[py * 256 + px] = (uint16_t)word;
				}
			}
		}
	}
	return out;
}

std::vector<uint16_t> PageWords(const FMTownsCommon &towns, unsigned int page)
{
	std::vector<uint16_t> out(256 * 256);
	const unsigned char *p = towns.physMem.state.vram.data() + 0x40000 + page * 0x20000;
	for(int i = 0; i < 256 * 256; ++i)
	{
		out[i] = Word(p + 2 * i);
	}
	return out;
}

struct SpriteOnMachine : public ::testing::Test
{
	std::unique_ptr<FMTownsWithMediumFidelityCPU> towns = std::make_unique<FMTownsWithMediumFidelityCPU>();
	TownsSprite &sprite = towns->sprite;

	SpriteOnMachine() { towns->ResetDevice(); }
	std::vector<unsigned char> &RAM(void) { return towns->physMem.state.mainRam; }
	unsigned char *SPRAM(void) { return towns->physMem.state.spriteRam.data(); }
	void WriteReg(unsigned int reg, unsigned int value)
	{
		towns->io.WritePortByte(0x450, reg);
		towns->io.WritePortByte(0x452, value);
	}
	// Advances VM time to t, firing the scheduled devices on the way.
	void RunTo(int64_t t)
	{
		while(0 <= sprite.scheduleTime && sprite.scheduleTime <= t)
		{
			towns->townsTime = sprite.scheduleTime;
			towns->RunScheduledTasks(towns->townsTime);
		}
		towns->townsTime = t;
	}
	bool RunGuest(const char *name, unsigned int doneOffset, int maxFrames)
	{
		return machine_boot::RunGuestAt0100(*towns, LoadGuestProgram(name), doneOffset, maxFrames);
	}
	// A 16-colour sprite at (x, y) of pattern 100 and colour table 300: column c has nibble c + 1 (15 at
// most), colour 40h + nibble.
	void PutTestSprite(unsigned int index, unsigned int x, unsigned int y, uint8_t b5)
	{
		unsigned char *a = SPRAM() + 8 * index;
		const unsigned char attr[8] = {(uint8_t)x, (uint8_t)(x >> 8), (uint8_t)y, (uint8_t)(y >> 8), 100, b5, 300 & 255, 0x80 | (300 >> 8)};
		std::copy(attr, attr + 8, a);
		for(int r = 0; r < 16; ++r)
		{
			for(int c = 0; c < 16; c += 2)
			{
				SPRAM()[100 * 128 + r * 8 + c / 2] = (uint8_t)((c + 1) | (std::min(c + 2, 15) << 4));
			}
		}
		for(int k = 0; k < 16; ++k)
		{
			SPRAM()[300 * 32 + 2 * k] = (uint8_t)(0x40 + k);
			SPRAM()[300 * 32 + 2 * k + 1] = 0;
		}
	}
	void SkipAll(void)
	{
		for(int i = 0; i < 1024; ++i)
		{
			SPRAM()[8 * i + 7] = 0x20;
		}
	}
};
}  // namespace

TEST_F(SpriteOnMachine, GuestFrameMatchesThePictureComputedFromTheAttributes)
{
	ASSERT_TRUE(RunGuest("video_sprites", 0x520, 10)) << towns->abortReason;
	EXPECT_EQ(0, RAM()[0x500] & 2);  // 44Ch: no longer busy
	const auto expected = ExpectedPage(SPRAM(), towns->physMem.state.vram.data() + 0x40000, 1000, 3, 5);
	ASSERT_EQ(0x1234, expected[0]);
	EXPECT_TRUE(expected == PageWords(*towns, 0));
	EXPECT_TRUE(expected == PageWords(*towns, 1));
	// Every sprite but the skipped one and the one off the page left a pixel.
	EXPECT_LT(20 * 40, std::count_if(expected.begin(), expected.end(), [](uint16_t w) { return w != 0x1234; }));

	TownsFrameRenderer renderer;
	renderer.Prepare(towns->crtc);
	ASSERT_FALSE(renderer.singlePage);
	const auto &g = renderer.layer[1];
	ASSERT_EQ(16, g.bitsPerPixel);
	ASSERT_EQ(512u, g.bytesPerLine);
	ASSERT_EQ(1u, renderer.frontLayer);
	renderer.Render(std::span<const unsigned char>(towns->GetDisplayVram(), towns->physMem.state.vram.size()),
	                towns->crtc.GetActivePalette(), &towns->crtc.paletteLog);
	const auto &image = renderer.GetImage();
	// Layer 1 shows the page the controller is not drawing, pixel for pixel from the layer's origin.
	const int zx = g.zoomX2 / 2, zy = g.zoomY2 / 2;
	int compared = 0;
	for(int y = 0; y < 240 && g.originY + y * zy < image.height; ++y)
	{
		for(int x = 0; x < 256 && g.originX + x * zx < image.width; ++x)
		{
			const uint16_t w = expected[y * 256 + x];
			const unsigned char *p = image.Pixel(g.originX + x * zx, g.originY + y * zy);
			auto expand = [](unsigned int v) { return (unsigned int)((v << 3) | (v >> 2)); };
			if(w & 0x8000)
			{
				// Transparent: layer 0 behind, all zeros, shows black.
				ASSERT_EQ(0, p[0] | p[1] | p[2]) << x << "," << y;
				continue;
			}
			ASSERT_EQ(expand((w >> 5) & 31), p[0]) << x << "," << y;
			ASSERT_EQ(expand((w >> 10) & 31), p[1]) << x << "," << y;
			ASSERT_EQ(expand(w & 31), p[2]) << x << "," << y;
			++compared;
		}
	}
	EXPECT_LT(200 * 200, compared);
}

// Placement at the page's edges and half sizes, each against pixels worked out by hand.
TEST_F(SpriteOnMachine, PlacementAtThePageEdges)
{
	struct Case
	{
		const char *what;
		unsigned int x, y;
		uint8_t b5;
		uint8_t offX;
		// Pixels expected drawn (with the colour of a source column) and pixels expected untouched.
		std::vector<std::array<int, 3>> drawn;
		std::vector<std::array<int, 2>> untouched;
	};
	const std::vector<Case> cases = {
	    {"X = 250 keeps columns 0-5", 250, 20, 0, 0, {{250, 20, 0}, {255, 35, 5}}, {{0, 20}, {9, 20}}},
	    {"X = 510 plus offset 3 lands at x = 1", 510, 20, 0x80, 3, {{1, 20, 0}, {16, 35, 15}}, {{0, 20}, {17, 20}}},
	    {"Y = 0 loses two rows", 40, 0, 0, 0, {{40, 2, 0}, {55, 15, 15}}, {{40, 1}, {40, 16}}},
	    {"Half width: column 2k + 1 wins", 40, 20, 0x04, 0, {{40, 20, 1}, {47, 35, 15}}, {{48, 20}}},
	    {"Mode 2 mirrors the columns", 40, 20, 0x20, 0, {{40, 20, 15}, {55, 20, 0}}, {{56, 20}}},
	    {"Mode 4 swaps rows and columns", 40, 20, 0x40, 0, {{40, 20, 0}, {40, 35, 15}, {55, 20, 0}}, {{56, 20}}},
	};
	for(const auto &c : cases)
	{
		SCOPED_TRACE(c.what);
		std::fill(towns->physMem.state.vram.begin(), towns->physMem.state.vram.end(), 0);
		SkipAll();
		PutTestSprite(1023, c.x, c.y, c.b5);
		sprite.reg = {};
		sprite.reg[2] = c.offX;
		sprite.page = 0;
		sprite.firstIndex = 1023;
		sprite.DrawSprites();
		const auto page = PageWords(*towns, 0);
		for(const auto &d : c.drawn)
		{
			EXPECT_EQ(0x40 + std::min(d[2] + 1, 15), page[d[1] * 256 + d[0]]) << d[0] << "," << d[1];
		}
		for(const auto &u : c.untouched)
		{
			EXPECT_EQ(0, page[u[1] * 256 + u[0]]) << u[0] << "," << u[1];
		}
	}
}

// The two phases: page flip and busy at the VSYNC start, drawing after 24 x 57,000 + 32,000 ns for
// first index 1,000, port 44Ch following both, and the cycle ending once disabled.
TEST_F(SpriteOnMachine, PhasesFollowVSYNCAndTheSpriteCount)
{
	SkipAll();
	PutTestSprite(1010, 40, 40, 0);
	towns->townsTime = 1000000;
	WriteReg(0, 1000 & 255);
	WriteReg(1, 0x80 | (1000 >> 8));
	EXPECT_EQ(1, sprite.phase);
	EXPECT_EQ(VSYNC_START, sprite.scheduleTime);
	WriteReg(1, 0x80 | (1000 >> 8));  // no second schedule while a cycle runs
	EXPECT_EQ(VSYNC_START, sprite.scheduleTime);
	EXPECT_EQ(0, towns->io.ReadPortByte(0x44C) & 3);

	RunTo(VSYNC_START);
	EXPECT_EQ(1, sprite.busy);
	EXPECT_EQ(1, sprite.page);
	EXPECT_EQ(3, towns->io.ReadPortByte(0x44C) & 3);
	const int64_t drawAt = VSYNC_START + 24 * 57000 + 32000;
	EXPECT_EQ(drawAt, sprite.scheduleTime);
	RunTo(drawAt - 1);
	EXPECT_EQ(0, PageWords(*towns, 1)[40 * 256 + 40]);
	RunTo(drawAt);
	EXPECT_EQ(0x41, PageWords(*towns, 1)[40 * 256 + 40]);
	EXPECT_EQ(0, sprite.busy);
	EXPECT_EQ(1, towns->io.ReadPortByte(0x44C) & 3);
	EXPECT_EQ(FRAME + VSYNC_START, sprite.scheduleTime);

	// Off before the next VSYNC: the step there ends the cycle.
	WriteReg(1, 0);
	RunTo(FRAME + VSYNC_START);
	EXPECT_EQ(0, sprite.phase);
	EXPECT_EQ(-1, sprite.scheduleTime);
	EXPECT_EQ(1, sprite.page);
}

TEST_F(SpriteOnMachine, DisablingWhileBusyDrawsAtOnce)
{
	SkipAll();
	PutTestSprite(1023, 40, 40, 0);
	WriteReg(0, 0xFF);
	WriteReg(1, 0x83);
	RunTo(VSYNC_START);
	ASSERT_EQ(1, sprite.busy);
	WriteReg(1, 0x03);
	EXPECT_EQ(0x41, PageWords(*towns, 1)[40 * 256 + 40]);
	EXPECT_EQ(2, sprite.phase);  // the pending step stays and ends the cycle
	RunTo(VSYNC_START + 100000);
	EXPECT_EQ(0, sprite.phase);
	EXPECT_EQ(0, sprite.busy);
}

TEST_F(SpriteOnMachine, RegisterMasksAndReadBack)
{
	const unsigned int written[8] = {0xFF, 0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
	const unsigned int stored[8] = {0xFF, 0x03, 0xFF, 0x01, 0xFF, 0x01, 0x88, 0x00};
	for(unsigned int r = 0; r < 8; ++r)
	{
		WriteReg(r, written[r]);
		EXPECT_EQ(stored[r], sprite.reg[r]) << r;
		EXPECT_EQ(6 == r ? 0x11u : stored[r], towns->io.ReadPortByte(0x452)) << r;
	}
	towns->io.WritePortByte(0x450, 0xFD);
	EXPECT_EQ(5u, towns->io.ReadPortByte(0x450));
}

// Version 0 derives the phase (enabled and busy: drawing next); a record cut short or with a
// register address above 7 is refused.
TEST_F(SpriteOnMachine, StateRecords)
{
	auto record = sprite.SaveState("");
	ASSERT_TRUE(sprite.LoadState(record, ""));
	EXPECT_EQ(record, sprite.SaveState(""));

	sprite.reg[1] = 0x80;
	sprite.busy = 1;
	auto v0 = sprite.SaveState("");
	v0[32] = v0[33] = v0[34] = v0[35] = 0;  // version field
	sprite.reg[1] = 0;
	sprite.busy = 0;
	sprite.spriteTime = 73000;
	ASSERT_TRUE(sprite.LoadState(v0, ""));
	EXPECT_EQ(2, sprite.phase);
	EXPECT_EQ(0, sprite.page);
	EXPECT_EQ(57000, sprite.spriteTime);
	EXPECT_EQ(0u, sprite.firstIndex);

	auto badAddress = record;
	badAddress[record.size() - 30] = 8;  // register address, first field of the device part
	EXPECT_FALSE(sprite.LoadState(badAddress, ""));
	auto cut = record;
	cut.resize(cut.size() - 1);
	EXPECT_FALSE(sprite.LoadState(cut, ""));
}

// Times a loaded record holds, checked against the loaded machine's own VM time: a sprite time or a
// schedule that puts the next step before it or more than 10 s after it is damage, and the file is
// refused with the machine unchanged; "no schedule" stays accepted.
TEST_F(SpriteOnMachine, StateFileTimesOutsideTheLoadedMachinesTimeAreRefused)
{
	constexpr int64_t NOW = 5000000000, TEN_S = 10000000000;
	towns->townsTime = NOW;
	WriteReg(1, 0x80);
	ASSERT_EQ(1, sprite.phase);
	const std::string path = testing::TempDir() + "sprite_times_" + std::to_string(getpid()) + ".bin";
	auto save = [&] {
		testing::internal::CaptureStdout();
		EXPECT_TRUE(towns->SaveMachineState(path));
		testing::internal::GetCapturedStdout();
		return ReadBinaryFile(path);
	};
	auto load = [&](const std::vector<unsigned char> &file) {
		EXPECT_TRUE(WriteBinaryFile(path, file.size(), file.data()));
		testing::internal::CaptureStdout();
		const bool ok = towns->LoadMachineState(path);
		testing::internal::GetCapturedStdout();
		return ok;
	};
	const auto good = save();
	// Offset of a record's length word, found by its name.
	auto recordAt = [](const std::vector<unsigned char> &file, const char *name) {
		for(size_t pos = 0; pos + 4 <= file.size();)
		{
			const size_t len = file[pos] | (file[pos + 1] << 8) | (file[pos + 2] << 16) | ((size_t)file[pos + 3] << 24);
			if(0 == std::strcmp(name, (const char *)file.data() + pos + 4))
			{
				return pos;
			}
			pos += 4 + len;
		}
		ADD_FAILURE() << name;
		return (size_t)0;
	};
	auto put = [](std::vector<unsigned char> &file, size_t at, int64_t v, int bytes) {
		for(int i = 0; i < bytes; ++i)
		{
			file[at + i] = (unsigned char)((uint64_t)v >> (8 * i));
		}
	};
	// After the length word: name (32), version, header size, common word, schedule time, device part.
	constexpr size_t SCHEDULE = 4 + 32 + 4 + 4 + 8, SPRITE_TIME = SCHEDULE + 8 + 2 + 16 + 2 + 2 + 2;
	struct Case
	{
		const char *what, *record;
		size_t field;
		int64_t value;
		int bytes;
		bool accepted;
	};
	const Case cases[] = {
	    {"negative sprite time", "SPRITE", SPRITE_TIME, -1, 4, false},
	    {"largest sprite time", "SPRITE", SPRITE_TIME, 0x7FFFFFFF, 4, false},
	    {"slow-clock sprite time", "SPRITE", SPRITE_TIME, 73000, 4, true},
	    {"schedule at -2", "SPRITE", SCHEDULE, -2, 8, false},
	    {"schedule before the machine's time", "SPRITE", SCHEDULE, NOW - 1, 8, false},
	    {"schedule past 10 s", "SPRITE", SCHEDULE, NOW + TEN_S + 1, 8, false},
	    {"schedule at 10 s", "SPRITE", SCHEDULE, NOW + TEN_S, 8, true},
	    {"no schedule", "SPRITE", SCHEDULE, -1, 8, true},
	    {"another device's schedule before the machine's time", "MIDI", SCHEDULE, NOW - 1, 8, false},
	    {"another device's schedule at the machine's time", "MIDI", SCHEDULE, NOW, 8, true},
	};
	for(const auto &c : cases)
	{
		auto file = good;
		put(file, recordAt(file, c.record) + c.field, c.value, c.bytes);
		EXPECT_EQ(c.accepted, load(file)) << c.what;
		if(!c.accepted)
		{
			EXPECT_EQ(good, save()) << c.what;
		}
		ASSERT_TRUE(load(good));
	}

	// The machine's own record, wherever the file has it, gives the time the others are checked
	// against: loaded into a machine a minute further on, the file still loads.
	auto moved = good;
	const size_t own = recordAt(good, "FMTOWNS");
	const size_t ownLength = 4 + (good[own] | (good[own + 1] << 8) | (good[own + 2] << 16));
	ASSERT_EQ(0u, own);
	moved.erase(moved.begin(), moved.begin() + ownLength);
	moved.insert(moved.end(), good.begin(), good.begin() + ownLength);
	towns->townsTime = NOW + 60 * 1000000000LL;
	EXPECT_TRUE(load(moved));
	EXPECT_EQ(NOW, towns->townsTime);
	unlink(path.c_str());
}
