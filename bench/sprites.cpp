// Sprite and graphics-board drawing speed: microseconds per frame of 1,024 visible 16-colour
// sprites and of 1,024 15-bit sprites, and per full-screen fill and blit of the board (thread CPU time).
#include <array>
#include <cstdio>
#include <ctime>
#include <functional>
#include <random>
#include <vector>

#include "video/FMT3631.h"
#include "video/TownsSprite.h"

namespace
{
// The thread's CPU time, so that a busy machine does not inflate the figure.
double CpuMicroseconds(void)
{
	timespec t{};
	clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
	return (double)t.tv_sec * 1e6 + (double)t.tv_nsec / 1e3;
}

double MicrosecondsPer(int times, const std::function<void(void)> &work)
{
	// One untimed run first keeps cold caches and first-touch page faults out of the average.
	work();
	const double start = CpuMicroseconds();
	for(int i = 0; i < times; ++i)
	{
		work();
	}
	return (CpuMicroseconds() - start) / times;
}

// 1,024 sprites spread over the page, every one visible, with random patterns and colour tables.
std::vector<unsigned char> SpriteRam(bool colour16)
{
	// The random fill supplies patterns and colour tables; the loop below then overwrites the
	// first 8 KB with 1,024 entries of 8 bytes.
	std::vector<unsigned char> ram(0x20000);
	std::mt19937 rng(7);
	for(auto &b : ram)
	{
		b = (unsigned char)rng();
	}
	for(unsigned int i = 0; i < 1024; ++i)
	{
		unsigned char *a = ram.data() + 8 * i;
		// x stays within 0 to 239 and y within 2 to 239, so the high bytes a[1] and a[3] can be
		// zero. Sprite 10 gets x = 370 % 240 = 130 and y = 2 + 530 % 238 = 56.
		const unsigned int x = (i * 37) % 240, y = 2 + (i * 53) % 238;
		// Patterns run from 64 to 963. At 128 bytes each, number 64 starts at 2000h, just past the
		// sprite entries, and 963 still fits the ten bits split over a[4] and a[5].
		const unsigned int pattern = 64 + (i % 900);
		a[0] = (unsigned char)x;
		a[1] = 0;
		a[2] = (unsigned char)y;
		a[3] = 0;
		a[4] = (unsigned char)pattern;
		// The low two bits hold the top of the pattern number, while bits 4 to 6 cycle through all
		// eight values. Sprite 899 has pattern 3C3h and gets 33h here.
		a[5] = (unsigned char)(((pattern >> 8) & 3) | ((i & 7) << 4));
		a[6] = (unsigned char)(i & 0xFF);
		a[7] = (unsigned char)((colour16 ? 0x80 : 0) | 0x01);
	}
	return ram;
}
}  // namespace

int main()
{
	std::vector<unsigned char> page(TownsSprite::PAGE_BYTES);
	const std::array<uint8_t, TownsSprite::NUM_REGS> regs{};
	for(bool colour16 : {true, false})
	{
		const auto ram = SpriteRam(colour16);
		// The page is not cleared here between runs, so each run draws over the last one's output.
		const double us = MicrosecondsPer(200, [&] { TownsSprite::DrawInto(ram.data(), page.data(), 0, regs); });
		std::printf("%-40s %8.1f us/frame\n", colour16 ? "1,024 16-colour sprites" : "1,024 15-bit sprites", us);
	}

	FMT3631 board(nullptr);
	board.enabled = true;
	board.ResetDevice();
	board.frameBuffer.assign(0x200000, 0);
	const uint32_t regBase = 0x46000000;
	board.StoreDword(regBase + 0x110, 0);
	board.StoreDword(regBase + 0x114, 640 / 4);
	board.StoreDword(regBase + 0x128, 0);
	board.StoreDword(regBase + 0x12C, 480);
	board.StoreDword(regBase + 0x80220, 0);
	// Coordinates are packed with x in the high half and y in the low half, here the last pixel
	// (639, 479).
	board.StoreDword(regBase + 0x80224, (639u << 16) | 479);
	// Loads the four corner registers, 40h apart: 81018h, 81058h, 81098h and 810D8h. Coordinates
	// must not be negative, since the sign bits of y would spill into x.
	auto corners = [&](int x0, int y0, int x1, int y1, int x2, int y2, int x3, int y3) {
		const int xy[4][2] = {{x0, y0}, {x1, y1}, {x2, y2}, {x3, y3}};
		for(unsigned int n = 0; n < 4; ++n)
		{
			board.StoreDword(regBase + (0x81018 | (n << 6)), ((uint32_t)xy[n][0] << 16) | (uint32_t)xy[n][1]);
		}
	};
	// These two values are stored once, outside the timed work, so a run costs only the corners
	// and the command.
	board.StoreDword(regBase + 0x80218, 0xFF00);
	board.StoreDword(regBase + 0x80200, 0x5A);
	const double fill = MicrosecondsPer(200, [&] {
		corners(0, 0, 0, 479, 639, 479, 639, 0);
		board.StoreDword(regBase + 0x80008, 0);
	});
	std::printf("%-40s %8.1f us/frame\n", "FMT3631 640x480 fill", fill);
	board.StoreDword(regBase + 0x80218, 0xCCCC);
	const double blit = MicrosecondsPer(200, [&] {
		// The first two corners bound the source, rows 0 to 478, and the last two the destination,
		// rows 1 to 479. The areas share 478 rows, so this measures an overlapping copy.
		corners(0, 0, 639, 478, 0, 1, 639, 479);
		board.StoreDword(regBase + 0x80004, 0);
	});
	std::printf("%-40s %8.1f us/frame\n", "FMT3631 640x479 blit one line down", blit);
	return 0;
}
