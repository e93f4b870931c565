/*
 * Draws up to 1,024 sprites from sprite RAM into one of two VRAM pages, paced by scheduled
 * callbacks. The guest selects a register through one port and writes it through another; setting
 * bit 7 of register 1 starts the cycle. OnScheduledTime then waits for a vertical sync, flips the
 * page and raises busy, and once the computed drawing time is over it draws the whole frame at
 * once and waits for the next sync. The phase variable holds the place in this cycle.
 */
#include "video/TownsSprite.h"

#include <algorithm>
#include <cstring>

#include "vm/FMTownsCommon.h"

TownsSprite::TownsSprite(FMTownsCommon *townsPtr, TownsPhysicalMemory *physMemPtr)
    : Device(townsPtr), townsPtr(townsPtr), physMemPtr(physMemPtr)
{
}

void TownsSprite::OnPowerOn(void)
{
	ResetDevice();
}

// The per-sprite time, the first index and a pending schedule survive a reset.
void TownsSprite::ResetDevice(void)
{
	// A callback still pending that finds the phase idle falls into the default case of
	// OnScheduledTime and does nothing.
	regAddr = 0;
	reg.fill(0);
	busy = 0;
	layerFormat = 0;
	phase = PHASE_IDLE;
	page = 0;
}

int64_t TownsSprite::VSyncStart(int64_t t)
{
	// Times in the last VSYNC_LEAD_NS of a frame count for the next one. With made-up values of
	// frame 100, lead 20 and offset 90, time 250 gives 290 and 285 gives 390. The result is later
	// than t as long as lead plus offset is at least a frame.
	return ((t + VSYNC_LEAD_NS) / FRAME_NS) * FRAME_NS + VSYNC_OFFSET_NS;
}

int64_t TownsSprite::MachineTime(void) const
{
	return nullptr != townsPtr ? townsPtr->townsTime : 0;
}

void TownsSprite::Schedule(int64_t t)
{
	if(nullptr != vmPtr)
	{
		vmPtr->ScheduleDevice(this, t);
	}
	else
	{
		scheduleTime = t;
	}
}

void TownsSprite::WriteIOByte(unsigned int ioport, unsigned int data)
{
	data &= 0xFF;
	if(IO_ADDRESS == ioport)
	{
		regAddr = data & 7;
		return;
	}
	if(IO_DATA != ioport)
	{
		return;
	}
	switch(regAddr & 7)
	{
	case 1:
	{
		const uint8_t oldReg1 = reg[1];
		const uint8_t oldBusy = busy;
		reg[1] = data & 0x83;
		// Only an idle controller starts a cycle; switching on again while a step is pending joins
		// the cycle already running.
		if(0 != (data & 0x80) && PHASE_IDLE == phase)
		{
			Schedule(VSyncStart(MachineTime()));
			phase = PHASE_WAIT_VSYNC;
		}
		// Turned off in the middle of a frame: the sprites appear at once; the pending step stays.
		if(0 != (oldReg1 & 0x80) && 0 != oldBusy && 0 == (data & 0x80))
		{
			// Uses the first index latched when busy was raised; busy itself stays set until the
			// pending step clears it.
			DrawSprites();
		}
		break;
	}
	case 3:
	case 5:
		reg[regAddr & 7] = data & 1;
		break;
	case 6:
		reg[6] = data & 0x88;
		break;
	case 7:
		reg[7] = 0;
		break;
	default:
		reg[regAddr & 7] = (uint8_t)data;
		break;
	}
}

unsigned int TownsSprite::ReadIOByte(unsigned int ioport)
{
	if(IO_ADDRESS == ioport)
	{
		return regAddr;
	}
	if(IO_DATA == ioport)
	{
		const unsigned int r = regAddr & 7;
		// Register 6 reads back shifted: a stored 0x88 reads as 0x11.
		return 6 == r ? (unsigned int)(reg[6] >> 3) : reg[r];
	}
	return 0xFF;
}

void TownsSprite::OnScheduledTime(int64_t townsTime)
{
	// Cleared before the switch, as a step may store its next time here through Schedule.
	scheduleTime = noScheduleTime;
	switch(phase)
	{
	case PHASE_WAIT_VSYNC:
		if(Enabled())
		{
			page = 1 - page;
			busy = 1;
			firstIndex = FirstIndexFromRegisters();
			// Fewer sprites finish sooner: a first index of 1,000 waits 24 sprite times plus the
			// tail.
			Schedule(townsTime + ((int64_t)NUM_SPRITES - (int64_t)firstIndex) * spriteTime + DRAW_TAIL_TIME);
			phase = PHASE_WAIT_DRAW;
		}
		else
		{
			phase = PHASE_IDLE;
		}
		break;
	case PHASE_WAIT_DRAW:
		busy = 0;
		if(Enabled())
		{
			// Read again, so register writes made while busy still count for this frame.
			firstIndex = FirstIndexFromRegisters();
			DrawSprites();
			Schedule(VSyncStart(townsTime));
			phase = PHASE_WAIT_VSYNC;
		}
		else
		{
			phase = PHASE_IDLE;
		}
		break;
	default:
		break;
	}
}

void TownsSprite::DrawSprites(void)
{
	if(nullptr == physMemPtr)
	{
		return;
	}
	auto &vram = physMemPtr->state.vram;
	const size_t pageStart = PAGE_BASE + (0 != page ? PAGE_BYTES : 0);
	// VRAM too short for the whole page is left alone, since DrawInto does not check the buffer's
	// size.
	if(vram.size() < pageStart + PAGE_BYTES)
	{
		return;
	}
	DrawInto(physMemPtr->state.spriteRam.data(), vram.data() + pageStart, firstIndex, reg);
}

namespace
{
inline uint16_t Word(const unsigned char *p)
{
	return (uint16_t)(p[0] | (p[1] << 8));
}

// Where source pixel (c, r) lands inside the 16x16 cell: bit 2 of the mode swaps rows and columns,
// then bit 1 mirrors the horizontal and bit 0 the vertical.
template <unsigned int MODE>
inline void Orient(unsigned int c, unsigned int r, unsigned int &dx, unsigned int &dy)
{
	// With MODE 5, source pixel (3, 0) swaps to (0, 3), and the vertical mirror then moves it to
	// (0, 12).
	const unsigned int u = (MODE & 4) ? r : c, v = (MODE & 4) ? c : r;
	dx = (MODE & 2) ? 15 - u : u;
	dy = (MODE & 1) ? 15 - v : v;
}

// One sprite's destination: page addresses of its 16 possible columns and rows, or -1 when off the page.
struct Placement
{
	int32_t column[16];
	int32_t row[16];
};

template <unsigned int MODE, bool COLOUR16>
void DrawSprite(const unsigned char *src, const uint16_t *colours, uint16_t hi, const Placement &at,
                unsigned char *pageBase)
{
	for(unsigned int r = 0; r < 16; ++r)
	{
		for(unsigned int c = 0; c < 16; ++c)
		{
			// Transparent pixels keep the page's word; a select instead of a branch, as guests mix
			// transparent and opaque pixels without a pattern the processor could predict.
			uint16_t word;
			bool transparent;
			if(COLOUR16)
			{
				// Two pixels per byte, low nibble first: column 5 is the high nibble of byte 2 in
				// its 8-byte row.
				const unsigned int nibble = (src[8 * r + c / 2] >> (4 * (c & 1))) & 15;
				transparent = 0 == nibble;
				word = colours[nibble];
			}
			else
			{
				const uint16_t w = Word(src + 32 * r + 2 * c);
				transparent = 0 != (w & 0x8000);
				word = (uint16_t)(w | hi);
			}
			unsigned int dx, dy;
			Orient<MODE>(c, r, dx, dy);
			const int32_t x = at.column[dx], y = at.row[dy];
			// The OR is negative if either offset is -1, so one test covers both.
			if(0 <= (x | y))
			{
				unsigned char *d = pageBase + y + x;
				const uint16_t out = transparent ? Word(d) : word;
				d[0] = (unsigned char)out;
				d[1] = (unsigned char)(out >> 8);
			}
		}
	}
}

template <bool COLOUR16>
void DrawSpriteInMode(unsigned int mode, const unsigned char *src, const uint16_t *colours, uint16_t hi,
                      const Placement &at, unsigned char *pageBase)
{
	switch(mode & 7)
	{
	case 0: DrawSprite<0, COLOUR16>(src, colours, hi, at, pageBase); break;
	case 1: DrawSprite<1, COLOUR16>(src, colours, hi, at, pageBase); break;
	case 2: DrawSprite<2, COLOUR16>(src, colours, hi, at, pageBase); break;
	case 3: DrawSprite<3, COLOUR16>(src, colours, hi, at, pageBase); break;
	case 4: DrawSprite<4, COLOUR16>(src, colours, hi, at, pageBase); break;
	case 5: DrawSprite<5, COLOUR16>(src, colours, hi, at, pageBase); break;
	case 6: DrawSprite<6, COLOUR16>(src, colours, hi, at, pageBase); break;
	default: DrawSprite<7, COLOUR16>(src, colours, hi, at, pageBase); break;
	}
}
}  // namespace

// Later sprites cover earlier ones, and a first index at or above NUM_SPRITES only clears the
// page. Pattern and colour table numbers can reach any part of the first 128 KB of spriteRam, so
// it must hold that much.
void TownsSprite::DrawInto(const unsigned char *spriteRam, unsigned char *pageBase, unsigned int first,
                           const std::array<uint8_t, NUM_REGS> &regs)
{
	// Lines 0 and 1 are the clearing pattern: copied over the whole page, never drawn.
	for(unsigned int offset = 1024; offset < PAGE_BYTES; offset += 1024)
	{
		std::memcpy(pageBase + offset, pageBase, 1024);
	}
	const unsigned int offsetX = ((unsigned int)(regs[3] & 1) << 8) | regs[2];
	const unsigned int offsetY = ((unsigned int)(regs[5] & 1) << 8) | regs[4];
	for(unsigned int i = first; i < NUM_SPRITES; ++i)
	{
		const unsigned char *a = spriteRam + 8 * i;
		if(0 != (a[7] & 0x20))
		{
			continue;
		}
		unsigned int x = a[0] | ((unsigned int)(a[1] & 1) << 8);
		unsigned int y = a[2] | ((unsigned int)(a[3] & 1) << 8);
		if(0 != (a[5] & 0x80))
		{
			x += offsetX;
			y += offsetY;
		}
		const unsigned int hx = (a[5] >> 2) & 1;
		const unsigned int hy = (a[5] >> 3) & 1;
		// Coordinates wrap at 512; only x 0-255 and y 2-255 are drawn.
		Placement at;
		int32_t visibleX = -1, visibleY = -1;
		for(unsigned int k = 0; k < 16; ++k)
		{
			// At half size two source columns or rows share one page position, and the one drawn
			// later wins if opaque. A full-size sprite at x 510 wraps: its columns 2 to 15 appear
			// at 0 to 13.
			const unsigned int px = ((k >> hx) + x) & 0x1FF, py = ((k >> hy) + y) & 0x1FF;
			at.column[k] = (px <= 255) ? (int32_t)(px * 2) : -1;
			at.row[k] = (2 <= py && py <= 255) ? (int32_t)(py * LINE_BYTES) : -1;
			visibleX = std::max(visibleX, at.column[k]);
			visibleY = std::max(visibleY, at.row[k]);
		}
		if(visibleX < 0 || visibleY < 0)
		{
			continue;
		}
		const unsigned int mode = (a[5] >> 4) & 7;
		// Draw16 skips words with bit 15 set on a transparent layer, so there such a sprite cuts a
		// hole instead of adding colour.
		const uint16_t hi = (0 != (a[7] & 0x40)) ? 0x8000 : 0;
		const unsigned int pattern = ((unsigned int)(a[5] & 3) << 8) | a[4];
		if(0 != (a[7] & 0x80))
		{
			const unsigned char *table = spriteRam + (((unsigned int)(a[7] & 0x0F) << 8) | a[6]) * 32;
			uint16_t colours[16];
			for(unsigned int k = 0; k < 16; ++k)
			{
				colours[k] = (uint16_t)((Word(table + 2 * k) & 0x7FFF) | hi);
			}
			DrawSpriteInMode<true>(mode, spriteRam + pattern * 128, colours, hi, at, pageBase);
		}
		else
		{
			// A direct-colour pattern takes 512 bytes, four 128-byte slots, so the low two bits
			// are dropped: pattern 7 starts at slot 4, byte 512.
			DrawSpriteInMode<false>(mode, spriteRam + (pattern & ~3u) * 128, nullptr, hi, at, pageBase);
		}
	}
}

void TownsSprite::SaveDeviceState(std::vector<unsigned char> &data, std::string) const
{
	// This is the version 3 layout, with registers widened to 16 bits; LoadDeviceState fills in
	// the fields that older versions lack.
	AppendUint16(data, regAddr);
	for(auto r : reg)
	{
		AppendUint16(data, r);
	}
	data.push_back(busy);
	data.push_back(layerFormat);
	AppendUint16(data, phase);
	AppendUint16(data, page);
	AppendUint32(data, (uint32_t)spriteTime);
	AppendUint16(data, (uint16_t)firstIndex);
}

bool TownsSprite::LoadDeviceState(StateCursor &data, std::string, uint32_t version)
{
	// Read everything first: a refused record leaves the controller as it was.
	const uint16_t addr = TakeUint16(data);
	std::array<uint16_t, NUM_REGS> regs{};
	for(auto &r : regs)
	{
		r = TakeUint16(data);
	}
	uint8_t flags[2] = {0, 0};
	TakeBytes(data, 2, flags);
	const uint16_t loadedPhase = (0 == version ? 0 : TakeUint16(data));
	const uint16_t loadedPage = (0 == version ? 0 : TakeUint16(data));
	const int32_t time = (2 <= version ? (int32_t)TakeUint32(data) : (int32_t)SPRITE_TIME_NOWAIT);
	const uint16_t first = (3 <= version ? TakeUint16(data) : 0);
	// A frame's drawing ends at most 1,024 sprite times after its start, a time the loaded machine
	// must reach: a negative or huge sprite time would keep the busy flag set for good.
	const int64_t now = MachineTime();
	if(!data.Ok() || NUM_REGS <= addr || time < 0 ||
	   !LoadedTimeOk(now + (int64_t)NUM_SPRITES * time + DRAW_TAIL_TIME, now))
	{
		return false;
	}
	regAddr = (uint8_t)addr;
	for(unsigned int i = 0; i < NUM_REGS; ++i)
	{
		reg[i] = (uint8_t)regs[i];
	}
	busy = flags[0];
	layerFormat = flags[1];
	if(0 == version)
	{
		// Version 0 stored no phase, so it is worked out from the enable state and busy, which
		// must be restored by now.
		phase = Enabled() ? (0 != busy ? PHASE_WAIT_DRAW : PHASE_WAIT_VSYNC) : PHASE_IDLE;
		page = 0;
	}
	else
	{
		phase = (uint8_t)loadedPhase;
		page = (uint8_t)(loadedPage & 1);
	}
	spriteTime = time;
	// Older records get the index from the registers, so reg must be loaded first.
	firstIndex = (3 <= version) ? first : FirstIndexFromRegisters();
	return true;
}
