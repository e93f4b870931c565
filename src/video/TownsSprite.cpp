#include "video/TownsSprite.h"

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
	regAddr = 0;
	reg.fill(0);
	busy = 0;
	layerFormat = 0;
	phase = PHASE_IDLE;
	page = 0;
}

int64_t TownsSprite::VSyncStart(int64_t t)
{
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
		if(0 != (data & 0x80) && PHASE_IDLE == phase)
		{
			Schedule(VSyncStart(MachineTime()));
			phase = PHASE_WAIT_VSYNC;
		}
		// Turned off in the middle of a frame: the sprites appear at once; the pending step stays.
		if(0 != (oldReg1 & 0x80) && 0 != oldBusy && 0 == (data & 0x80))
		{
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
		return 6 == r ? (unsigned int)(reg[6] >> 3) : reg[r];
	}
	return 0xFF;
}

void TownsSprite::OnScheduledTime(int64_t townsTime)
{
	scheduleTime = noScheduleTime;
	switch(phase)
	{
	case PHASE_WAIT_VSYNC:
		if(Enabled())
		{
			page = 1 - page;
			busy = 1;
			firstIndex = FirstIndexFromRegisters();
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

// Where source pixel (c, r) lands inside the 16x16 cell, for each rotation and mirror mode.
inline void Orient(unsigned int mode, unsigned int c, unsigned int r, unsigned int &dx, unsigned int &dy)
{
	switch(mode)
	{
	case 0: dx = c; dy = r; break;
	case 1: dx = c; dy = 15 - r; break;
	case 2: dx = 15 - c; dy = r; break;
	case 3: dx = 15 - c; dy = 15 - r; break;
	case 4: dx = r; dy = c; break;
	case 5: dx = r; dy = 15 - c; break;
	case 6: dx = 15 - r; dy = c; break;
	default: dx = 15 - r; dy = 15 - c; break;
	}
}
}  // namespace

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
		const unsigned int mode = (a[5] >> 4) & 7;
		const uint16_t hi = (0 != (a[7] & 0x40)) ? 0x8000 : 0;
		const unsigned int pattern = ((unsigned int)(a[5] & 3) << 8) | a[4];
		const bool colour16 = 0 != (a[7] & 0x80);
		const unsigned char *src = colour16 ? spriteRam + pattern * 128 : spriteRam + (pattern & ~3u) * 128;
		const unsigned char *table = spriteRam + (((unsigned int)(a[7] & 0x0F) << 8) | a[6]) * 32;
		for(unsigned int r = 0; r < 16; ++r)
		{
			for(unsigned int c = 0; c < 16; ++c)
			{
				uint16_t word;
				if(colour16)
				{
					const unsigned int nibble = (src[8 * r + c / 2] >> (4 * (c & 1))) & 15;
					if(0 == nibble)
					{
						continue;
					}
					word = (uint16_t)((Word(table + 2 * nibble) & 0x7FFF) | hi);
				}
				else
				{
					const uint16_t w = Word(src + 32 * r + 2 * c);
					if(0 != (w & 0x8000))
					{
						continue;
					}
					word = (uint16_t)(w | hi);
				}
				unsigned int dx, dy;
				Orient(mode, c, r, dx, dy);
				const unsigned int px = ((dx >> hx) + x) & 0x1FF;
				const unsigned int py = ((dy >> hy) + y) & 0x1FF;
				if(px <= 255 && 2 <= py && py <= 255)
				{
					unsigned char *d = pageBase + py * LINE_BYTES + px * 2;
					d[0] = (unsigned char)word;
					d[1] = (unsigned char)(word >> 8);
				}
			}
		}
	}
}

void TownsSprite::SaveDeviceState(std::vector<unsigned char> &data, std::string) const
{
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
	spriteTime = SPRITE_TIME_NOWAIT;
	const uint16_t addr = TakeUint16(data);
	std::array<uint16_t, NUM_REGS> regs{};
	for(auto &r : regs)
	{
		r = TakeUint16(data);
	}
	const unsigned char *flags = data.Take(2);
	if(nullptr == flags || NUM_REGS <= addr)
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
		phase = Enabled() ? (0 != busy ? PHASE_WAIT_DRAW : PHASE_WAIT_VSYNC) : PHASE_IDLE;
		page = 0;
	}
	else
	{
		phase = (uint8_t)TakeUint16(data);
		page = (uint8_t)(TakeUint16(data) & 1);
	}
	if(2 <= version)
	{
		spriteTime = (int32_t)TakeUint32(data);
	}
	firstIndex = (3 <= version) ? TakeUint16(data) : FirstIndexFromRegisters();
	return data.Ok();
}
