// The graphics board's drawing engine driven by guest register writes: a board of either variant
// with a frame buffer of up to 256 KB, any depth and geometry, then a run of register reads and
// writes (coordinates, commands, colours, rasters, windows). No command may touch memory outside
// the frame buffer or run for long.
#include <cstddef>
#include <cstdint>
#include <iostream>

#include "video/FMT3631.h"

namespace
{
struct Input
{
	const uint8_t *p;
	size_t n;
	uint32_t Take(unsigned int bytes)
	{
		uint32_t v = 0;
		for(unsigned int i = 0; i < bytes && 0 < n; ++i, ++p, --n)
		{
			v |= (uint32_t)*p << (8 * i);
		}
		return v;
	}
};

constexpr uint32_t REGS = 0x46000000;
constexpr uint32_t WINDOW = 0x8A000000;

// Register addresses a guest drives the engine with; coordinate and pixel bases take extra bits.
const uint32_t kRegisters[] = {
    0x80004, 0x80008, 0x8000C, 0xC000C, 0xE000C, 0xF000C, 0x80014, 0x80080, 0xC0080, 0xE0080, 0xF0080,
    0x81000, 0x81200, 0x80190, 0x80200, 0x80204, 0x80218, 0x80220, 0x80224, 0x80280, 0x110,   0x114,
    0x128,   0x12C,   0x104,   0x11C,   0x4,     0x80,    0x84,    0xA0,    0xA8,    0xAC,    0x200,
    0x204,   0x210,   0x218,   0x21C,   0x198,   0x80194, 0x80198, 0x2004,  0xE0200,
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	static bool quiet = (std::cout.setstate(std::ios::failbit), true);  // unsupported-case texts
	(void)quiet;
	static FMT3631 board(nullptr);
	Input in{data, size};
	const uint32_t flags = in.Take(1);
	board.enabled = true;
	board.isFMT3632 = 0 != (flags & 1);
	board.ResetDevice();
	board.frameBuffer.assign(in.Take(3) % (256 * 1024 + 1), 0);
	static const uint32_t depths[] = {8, 16, 24, 32};
	board.bitsPerPixel = depths[(flags >> 1) & 3];
	board.boardBlockBase = (flags & 8) ? 0x100 : ((flags & 16) ? REGS + 0xF00 : 0);
	board.computedBase = (flags & 32) ? REGS : 0;
	board.windowStart = WINDOW;
	board.windowEnd = WINDOW + (uint32_t)board.frameBuffer.size() + in.Take(2);
	board.heightAdjust = (int32_t)(int8_t)in.Take(1);
	for(uint32_t reg : {0x110u, 0x114u, 0x128u, 0x12Cu})
	{
		board.StoreDword(REGS + reg, in.Take(2));
	}
	while(0 < in.n)
	{
		const uint32_t kind = in.Take(1);
		const uint32_t pick = in.Take(2);
		const uint32_t value = in.Take(4);
		uint32_t addr = kRegisters[pick % (sizeof(kRegisters) / sizeof(kRegisters[0]))];
		if(0x81000 == addr || 0x81200 == addr || 0x80080 == (addr & 0xFFFF0))
		{
			addr |= (pick >> 5) & (0x81000 == addr ? 0xF8 : 0x1F8);
			addr &= ~7u;
		}
		switch(kind & 7)
		{
		case 0:
		case 1:
		case 2:
			board.StoreDword(REGS + addr, value);
			break;
		case 3:
			board.StoreWord(REGS + addr + (kind >> 7) * 2, value);
			break;
		case 4:
			board.StoreByte(REGS + addr + ((kind >> 6) & 3), (uint8_t)value);
			break;
		case 5:
			board.FetchDword(REGS + addr);
			break;
		case 6:
			board.StoreDword(WINDOW + (value >> 8) % (board.windowEnd - WINDOW + 4), value);
			break;
		default:
			board.FetchWord(WINDOW + value % (board.windowEnd - WINDOW + 4));
			break;
		}
	}
	return 0;
}
