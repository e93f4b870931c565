// The graphics board: a guest programming it through its window after a state record enabled it,
// its register file, RAMDAC and state record, and the bounds of its frame-buffer window.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "common/BoardRecord.h"
#include "common/GuestPrograms.h"
#include "common/MachineBoot.h"
#include "foundation/util/FileUtil.h"
#include "video/TownsFrameRenderer.h"
#include "vm/FMTownsTemplate.h"

namespace
{
using board_record::BLOCK;
using board_record::BoardRecord;
using board_record::REGS;
using board_record::WINDOW;

struct BoardOnMachine : public ::testing::Test
{
	std::unique_ptr<FMTownsWithMediumFidelityCPU> towns = std::make_unique<FMTownsWithMediumFidelityCPU>();
	FMT3631 &board = towns->fmt3631;

	BoardOnMachine() { towns->ResetDevice(); }
};
}  // namespace

TEST_F(BoardOnMachine, GuestDrawsThroughTheWindowAndTheRendererShowsTheBoard)
{
	for(bool fmt3632 : {false, true})
	{
		SCOPED_TRACE(fmt3632 ? "FMT-3632" : "FMT-3631");
		towns = std::make_unique<FMTownsWithMediumFidelityCPU>();
		towns->ResetDevice();
		FMT3631 &b = towns->fmt3631;
		ASSERT_TRUE(b.LoadState(BoardRecord(fmt3632, 0x200000), ""));
		ASSERT_TRUE(machine_boot::RunGuestAt0100(*towns, LoadGuestProgram("video_board"), 0x520, 10)) << towns->abortReason;

		ASSERT_TRUE(b.IsVideoOutputEnabled());
		EXPECT_EQ(8u, b.bitsPerPixel);
		EXPECT_EQ(640u, b.GetBytesPerLine());
		EXPECT_EQ(640u, b.GetScreenWidth());
		EXPECT_EQ(480, b.GetScreenHeight());
		EXPECT_EQ((CrtcPalette::Entry{0x10, 0x20, 0x30, 0xFF}), b.palette.plt256[1]);
		EXPECT_EQ((CrtcPalette::Entry{0x40, 0x50, 0x60, 0xFF}), b.palette.plt256[2]);
		EXPECT_EQ(64, b.cursor.x);
		EXPECT_EQ(48, b.cursor.y);
		EXPECT_EQ(1, b.cursor.enabled);
		EXPECT_EQ(32, b.cursor.size);
		EXPECT_EQ(0x05, b.cursor.planeB[5]);
		EXPECT_EQ(0x07, b.cursor.planeA[0x107 - 0x100]);  // byte 307h: plane A 107h
		EXPECT_EQ(0u, b.cursor.patternPtr);  // 1,024 writes wrap the address

		TownsFrameRenderer renderer;
		renderer.Prepare(towns->crtc);
		EXPECT_TRUE(renderer.acceleratorActive);
		EXPECT_EQ(64, renderer.cursor.x);
		EXPECT_EQ(b.cursor.planeA, renderer.cursor.planeA);
		renderer.Render(std::span<const unsigned char>(towns->GetDisplayVram(), b.frameBuffer.size()),
		                towns->crtc.GetActivePalette(), &towns->crtc.paletteLog);
		const auto &image = renderer.GetImage();
		ASSERT_EQ(640, image.width);
		ASSERT_EQ(480, image.height);
		int cursorPixels = 0;
		for(int y = 0; y < 480; ++y)
		{
			for(int x = 0; x < 640; ++x)
			{
				const auto &e = b.palette.plt256[(x + y) & 3];
				const unsigned char *p = image.Pixel(x, y);
				const bool same = e[0] == p[0] && e[1] == p[1] && e[2] == p[2];
				const bool underCursor = x >= 64 - b.cursor.hotSpotX && x < 64 - b.cursor.hotSpotX + 32 &&
				                         y >= 48 - b.cursor.hotSpotY && y < 48 - b.cursor.hotSpotY + 32;
				if(!underCursor)
				{
					ASSERT_TRUE(same) << x << "," << y;
				}
				else
				{
					cursorPixels += same ? 0 : 1;
				}
			}
		}
		EXPECT_LT(0, cursorPixels);  // the cursor changes some of the pixels under it
	}
}

TEST_F(BoardOnMachine, DisabledBoardAnswersAllOnes)
{
	EXPECT_EQ(0xFFu, towns->io.ReadPortByte(0x1100));
	EXPECT_EQ(0xFFFFFFFFu, board.FetchDword(WINDOW));
	board.StoreDword(REGS + 0x80200, 5);
	EXPECT_EQ(0u, board.regs[FMT3631::SLOT_ENGINE]);
	EXPECT_FALSE(board.IsVideoOutputEnabled());
}

TEST_F(BoardOnMachine, PortsOfBothVariants)
{
	ASSERT_TRUE(board.LoadState(BoardRecord(false, 0x10000), ""));
	EXPECT_EQ(0x60u, towns->io.ReadPortByte(0x1100));
	EXPECT_EQ(0xFFu, towns->io.ReadPortByte(0x1101));
	towns->io.WritePortByte(0x9100, 5);
	towns->io.WritePortByte(0x9104, 0x77);
	EXPECT_EQ(5u, towns->io.ReadPortByte(0x9100));
	EXPECT_EQ(0x77u, towns->io.ReadPortByte(0x9104));
	EXPECT_EQ(0x77, board.ioReg[5]);
	EXPECT_EQ(0xFFu, towns->io.ReadPortByte(0x9102));

	ASSERT_TRUE(board.LoadState(BoardRecord(true, 0x10000), ""));
	EXPECT_EQ(0x80u, towns->io.ReadPortByte(0x1100));
	towns->io.WritePortByte(0x1100, 0x10);
	EXPECT_EQ(0x90u, towns->io.ReadPortByte(0x1100));
	EXPECT_EQ(3u, towns->io.ReadPortByte(0x1101));
}

TEST_F(BoardOnMachine, RegisterFileReads)
{
	ASSERT_TRUE(board.LoadState(BoardRecord(false, 0x10000), ""));
	board.StoreDword(REGS + 0x80204, 0x11223344);
	EXPECT_EQ(0x44u, board.FetchByte(REGS + 0x80205));  // no byte-lane shift
	EXPECT_EQ(0x3344u, board.FetchWord(REGS + 0x80206));
	board.StoreWord(REGS + 0x80204, 0xAAAA);
	EXPECT_EQ(0x1122AAAAu, board.FetchDword(REGS + 0x80204));
	board.StoreDword(REGS + 0x80205, 1);  // not a multiple of 4: dropped
	EXPECT_EQ(0x1122AAAAu, board.FetchDword(REGS + 0x80204));
	EXPECT_EQ(0xFFFFFFFFu, board.FetchDword(REGS + 0x70000));
	// E0200h-E023Ch fold onto the colour registers.
	board.StoreDword(REGS + 0xE0200, 0x5A);
	EXPECT_EQ(0x5Au, board.FetchDword(REGS + 0x80200));

	// The block at 46000F00h: board control and the read-back copies of the command registers; the
	// engine reads a register that falls on the block from the block.
	board.StoreDword(BLOCK, 0x10);
	EXPECT_TRUE(board.IsVideoOutputEnabled());
	board.StoreDword(REGS + 0xA4, 0x3);
	EXPECT_EQ(3u, board.FetchDword(BLOCK + 0xA4));
	EXPECT_EQ(3u, board.FetchByte(BLOCK + 0xA5));

	// Computed registers at the computed base: identification, window read-back, counters.
	EXPECT_EQ(0u, board.FetchDword(REGS + 0x198));
	board.StoreDword(REGS + 0x80220, 0x00050006);
	EXPECT_EQ(0x00050006u, board.FetchDword(REGS + 0x80194));
	board.StoreDword(REGS + 0x104, 0x1234);
	EXPECT_EQ(0x1234u, board.FetchDword(REGS + 0x104));  // picture height 0: the stored value
	// A picture taller than 15,833,332 lines: the line period would be 0; the stored value again.
	board.StoreDword(REGS + 0x114, 160);
	board.StoreDword(REGS + 0x12C, 15833333);
	board.StoreDword(REGS + 0x11C, 0x4321);
	EXPECT_EQ(0x4321u, board.FetchDword(REGS + 0x11C));
	board.StoreDword(REGS + 0x12C, 480);
	towns->townsTime = 16666666 + 15833332 / 480 * 10 + 5;
	EXPECT_EQ(10u, board.FetchDword(REGS + 0x11C));

	// A block base below 1 MB shadows the registers it covers for the engine's own reads: with the
	// base at 108h, the line length's start and end (110h, 114h) come from interrupt status and enable.
	ASSERT_TRUE(board.LoadState(BoardRecord(false, 0x10000, 0x108), ""));
	board.StoreDword(REGS + 0x110, 0);
	board.StoreDword(REGS + 0x114, 1);
	board.StoreDword(REGS + 0x8, 20);
	board.StoreDword(REGS + 0xC, 100);
	EXPECT_EQ(320u, board.GetBytesPerLine());

	// Device coordinates read back from their addresses.
	board.StoreDword(REGS + 0x81018 + 0x40, (7u << 16) | 9);
	EXPECT_EQ(7u, board.FetchDword(REGS + 0x81048));
	EXPECT_EQ(9u, board.FetchDword(REGS + 0x81050));
	EXPECT_EQ(0xFFFFFFFFu, board.FetchDword(REGS + 0x81040));
}

TEST_F(BoardOnMachine, Fmt3632RegistersAndRamdac)
{
	ASSERT_TRUE(board.LoadState(BoardRecord(true, 0x10000), ""));
	EXPECT_EQ(0x8000u, board.FetchDword(REGS + 0x198));
	// Bits 26-28 of the configuration: 3 -> 16 bits, 4 and 6 leave them; a word store re-derives.
	board.StoreDword(REGS + 4, 3u << 26);
	EXPECT_EQ(16u, board.bitsPerPixel);
	board.StoreDword(REGS + 4, 4u << 26);
	EXPECT_EQ(16u, board.bitsPerPixel);
	board.StoreDword(REGS + 4, 5u << 26);
	board.StoreWord(REGS + 4, 0x1234);
	EXPECT_EQ((5u << 26) | 0x1234, board.regs[FMT3631::SLOT_SYSCONF]);
	EXPECT_EQ(32u, board.bitsPerPixel);
	// 2000h-3FFFh reach the engine at 80000h.
	board.StoreDword(REGS + 0x2204, 0x99);
	EXPECT_EQ(0x99u, board.FetchDword(REGS + 0x80204));
	// Cursor position: four writes to index 31h; a fifth changes nothing until 21Ch is written.
	board.StoreByte(REGS + 0x212, 0x31);
	for(uint8_t v : {0x34, 0x01, 0x78, 0x02, 0x55})
	{
		board.StoreByte(REGS + 0x21A, v);
	}
	EXPECT_EQ(0x134, board.cursor.x);
	EXPECT_EQ(0x278, board.cursor.y);
	// Cursor RAM conversion: 2-bit pixels to the two planes.
	board.StoreByte(REGS + 0x212, 0);
	board.StoreByte(REGS + 0x21E, 1);
	board.StoreByte(REGS + 0x21A, 0x01);  // byte 0: pixel bits (1, 0) at j = 0
	board.StoreByte(REGS + 0x21A, 0x02);  // byte 1: plane-A bit at j = 0
	board.StoreByte(REGS + 0x21E, 0);
	EXPECT_EQ(0x10, board.cursor.planeB[0]);
	EXPECT_EQ(0x01, board.cursor.planeA[0]);
}

TEST_F(BoardOnMachine, Fmt3631RamdacPaletteAndCursorRam)
{
	ASSERT_TRUE(board.LoadState(BoardRecord(false, 0x10000), ""));
	const auto entry1 = board.palette.plt256[1];
	board.StoreDword(REGS + 0x80, 0);
	for(uint32_t v : {1, 2, 3, 4, 5, 6})
	{
		board.StoreDword(REGS + 0x84, v);
	}
	EXPECT_EQ((CrtcPalette::Entry{1, 2, 3, 0xFF}), board.palette.plt256[0]);
	EXPECT_EQ(entry1, board.palette.plt256[1]);
	// The default palette's middle and ends.
	EXPECT_EQ((CrtcPalette::Entry{0xA6, 0xCA, 0xF0, 0xFF}), board.palette.plt256[9]);
	EXPECT_EQ((CrtcPalette::Entry{0x5F, 0x3F, 0x3F, 0xFF}), board.palette.plt256[10]);
	EXPECT_EQ((CrtcPalette::Entry{0xFF, 0xFF, 0xFF, 0xFF}), board.palette.plt256[255]);
	for(int k = 0; k < 1024; ++k)
	{
		board.StoreDword(REGS + 0xAC, (uint32_t)(k * 7));
	}
	EXPECT_EQ((uint8_t)(3 * 7), board.cursor.planeB[3]);
	EXPECT_EQ((uint8_t)(515 * 7), board.cursor.planeA[3]);
	EXPECT_EQ(0u, board.cursor.patternPtr);
	board.StoreDword(REGS + 0x90, 1);
	for(uint32_t v : {1, 2, 3, 4, 5, 6, 7})
	{
		board.StoreDword(REGS + 0x94, v);
	}
	EXPECT_EQ((std::array<uint8_t, 3>{1, 2, 3}), board.cursor.colour1);
	EXPECT_EQ((std::array<uint8_t, 3>{4, 5, 6}), board.cursor.colour2);
}

// A window larger than the stored buffer reads all ones past its end and drops writes there.
TEST_F(BoardOnMachine, WindowPastTheBufferEnd)
{
	ASSERT_TRUE(board.LoadState(BoardRecord(false, 0x10000), ""));
	board.StoreDword(WINDOW + 0xFFFE, 0x44332211);
	EXPECT_EQ(0x11, board.frameBuffer[0xFFFE]);
	EXPECT_EQ(0x22, board.frameBuffer[0xFFFF]);
	EXPECT_EQ(0xFFFF2211u, board.FetchDword(WINDOW + 0xFFFE));
	EXPECT_EQ(0xFFu, board.FetchByte(WINDOW + 0x100000));
	EXPECT_EQ(0x10000u, board.frameBuffer.size());
}

TEST_F(BoardOnMachine, StateRecords)
{
	ASSERT_TRUE(board.LoadState(BoardRecord(true, 0x10000), ""));
	board.StoreDword(REGS + 0x80200, 0x1234);
	board.frameBuffer[100] = 9;
	const auto record = board.SaveState("");
	FMT3631 other(nullptr);
	ASSERT_TRUE(other.LoadState(record, ""));
	EXPECT_EQ(record, other.SaveState(""));

	// A version-1 record: no variant, bases or I/O registers, 50 register words and 2 MB raw.
	FMT3631 v1(nullptr);
	const size_t header = 36 + 4 + 8 + 8;  // name and version, common part
	std::vector<unsigned char> rec(record.begin(), record.begin() + header);
	rec[32] = 1;
	rec.push_back(1);  // enabled
	const size_t skipped = 1 + 20 + 8 + 2 + 256 + 16 + 8 + 2;
	const size_t regsAt = record.size() - 4 - 0x10000 - 53 * 4;
	rec.insert(rec.end(), record.begin() + header + 1 + skipped, record.begin() + regsAt);
	for(int i = 0; i < 50; ++i)
	{
		for(int k = 0; k < 4; ++k)
		{
			rec.push_back(0);
		}
	}
	rec.resize(rec.size() + 0x200000, 0);
	ASSERT_TRUE(v1.LoadState(rec, ""));
	EXPECT_EQ(0x200000u, v1.frameBuffer.size());
	EXPECT_TRUE(v1.enabled);

	// Unsound values are refused and leave the board as it was.
	struct Bad
	{
		const char *what;
		void (*spoil)(FMT3631 &);
	};
	const Bad bad[] = {
	    {"bits per pixel 12", [](FMT3631 &b) { b.bitsPerPixel = 12; }},
	    {"palette index 256", [](FMT3631 &b) { b.paletteIndex = 256; }},
	    {"cursor-RAM address 400h", [](FMT3631 &b) { b.cursor.patternPtr = 0x400; }},
	    {"meta-vertex counter -1", [](FMT3631 &b) { b.metaCounter = -1; }},
	    {"previous meta index 4", [](FMT3631 &b) { b.prevMetaIndex = 4; }},
	};
	for(const auto &c : bad)
	{
		SCOPED_TRACE(c.what);
		FMT3631 spoilt(nullptr);
		ASSERT_TRUE(spoilt.LoadState(record, ""));
		c.spoil(spoilt);
		EXPECT_FALSE(board.LoadState(spoilt.SaveState(""), ""));
		EXPECT_EQ(record, board.SaveState(""));
	}
	auto cut = record;
	cut.resize(cut.size() - 1);
	EXPECT_FALSE(board.LoadState(cut, ""));
	EXPECT_EQ(record, board.SaveState(""));
}

// The picture of a board whose buffer is smaller than its geometry (or empty) shows what there is.
TEST_F(BoardOnMachine, RendererStaysInsideASmallBuffer)
{
	for(size_t bytes : {0u, 1000u, 0x10000u})
	{
		ASSERT_TRUE(board.LoadState(BoardRecord(false, bytes), ""));
		board.StoreDword(BLOCK, 0x10);
		board.StoreDword(REGS + 0xA0, 0);  // 32 bits per pixel
		board.StoreDword(REGS + 0x114, 1024 / 4 * 4);
		board.StoreDword(REGS + 0x12C, 768);
		TownsFrameRenderer renderer;
		renderer.Prepare(towns->crtc);
		renderer.Render(std::span<const unsigned char>(towns->GetDisplayVram(), board.frameBuffer.size()),
		                towns->crtc.GetActivePalette(), &towns->crtc.paletteLog);
		EXPECT_EQ(1024, renderer.GetImage().width);
	}
}

// An unsound sprite or board record inside a machine state file refuses the whole file, and the
// machine keeps its state.
TEST_F(BoardOnMachine, UnsoundRecordsRollTheMachineLoadBack)
{
	ASSERT_TRUE(board.LoadState(BoardRecord(false, 0x1000), ""));
	towns->sprite.reg[2] = 0x12;
	const std::string path = testing::TempDir() + "video_state_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + ".bin";
	ASSERT_TRUE(towns->SaveMachineState(path));
	const auto file = ReadBinaryFile(path);
	// Replaces the record that starts with the device name by another.
	auto replaced = [&](const char *name, const std::vector<unsigned char> &record) {
		std::vector<unsigned char> out;
		for(size_t pos = 0; pos + 4 <= file.size();)
		{
			const uint32_t length = file[pos] | (file[pos + 1] << 8) | (file[pos + 2] << 16) | ((uint32_t)file[pos + 3] << 24);
			std::vector<unsigned char> body(file.begin() + pos + 4, file.begin() + pos + 4 + length);
			if(0 != length && std::string((const char *)body.data()) == name)
			{
				body = record;
			}
			for(int i = 0; i < 4; ++i)
			{
				out.push_back((unsigned char)(body.size() >> (8 * i)));
			}
			out.insert(out.end(), body.begin(), body.end());
			if(0 == length)
			{
				break;
			}
			pos += 4 + length;
		}
		return out;
	};
	auto spriteRecord = towns->sprite.SaveState("");
	spriteRecord[spriteRecord.size() - 30] = 9;  // register address
	FMT3631 spoilt(nullptr);
	ASSERT_TRUE(spoilt.LoadState(board.SaveState(""), ""));
	spoilt.bitsPerPixel = 12;
	for(const auto &bad : {replaced("SPRITE", spriteRecord), replaced("FMT3631", spoilt.SaveState(""))})
	{
		ASSERT_NE(file, bad);
		ASSERT_TRUE(WriteBinaryFile(path, bad.size(), bad.data()));
		towns->sprite.reg[2] = 0;
		board.bitsPerPixel = 16;
		const auto spriteBefore = towns->sprite.SaveState("");
		const auto boardBefore = board.SaveState("");
		EXPECT_FALSE(towns->LoadMachineState(path));
		EXPECT_EQ(spriteBefore, towns->sprite.SaveState(""));
		EXPECT_EQ(boardBefore, board.SaveState(""));
	}
	ASSERT_TRUE(WriteBinaryFile(path, file.size(), file.data()));
	EXPECT_TRUE(towns->LoadMachineState(path));
	EXPECT_EQ(0x12, towns->sprite.reg[2]);
	EXPECT_EQ(8u, board.bitsPerPixel);
	std::remove(path.c_str());
}
