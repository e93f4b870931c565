// TownsSprite: the sprite controller. Once a frame it draws up to 1,024 sprites of 16x16 pixels,
// described in sprite RAM, into the VRAM page the CRTC does not show, in two phases tied to VSYNC.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "foundation/device/Device.h"

class FMTownsCommon;
class TownsPhysicalMemory;

class TownsSprite : public Device
{
public:
	enum
	{
		SPRITE_TIME_NOWAIT = 57000,
		SPRITE_TIME_WAIT = 73000,
		NUM_SPRITES = 1024,
		NUM_REGS = 8,
		IO_ADDRESS = 0x450,
		IO_DATA = 0x452,
		// Time from the end of the drawing to the end of the phase, in ns.
		DRAW_TAIL_TIME = 32000,
		PAGE_BASE = 0x40000,
		PAGE_BYTES = 0x20000,
		LINE_BYTES = 512,
	};
	enum
	{
		PHASE_IDLE = 0,
		PHASE_WAIT_VSYNC = 1,
		PHASE_WAIT_DRAW = 2,
	};
	static constexpr int64_t FRAME_NS = 16683350;
	static constexpr int64_t VSYNC_OFFSET_NS = 16623350;
	static constexpr int64_t VSYNC_LEAD_NS = 60000;

	FMTownsCommon *townsPtr;
	uint8_t regAddr = 0;
	std::array<uint8_t, NUM_REGS> reg{};
	uint8_t busy = 0;
	// Written by the CRTC; kept in the state record only.
	uint8_t layerFormat = 0;
	uint8_t phase = PHASE_IDLE;
	uint8_t page = 0;
	// Drawing time per sprite in ns; the machine's clock selection sets it.
	int32_t spriteTime = SPRITE_TIME_NOWAIT;
	uint32_t firstIndex = 0;
	TownsPhysicalMemory *physMemPtr;

	TownsSprite(FMTownsCommon *townsPtr, TownsPhysicalMemory *physMemPtr);
	~TownsSprite() = default;

	const char *GetName(void) const override { return "SPRITE"; }
	void OnPowerOn(void) override;
	void ResetDevice(void) override;
	void WriteIOByte(unsigned int ioport, unsigned int data) override;
	unsigned int ReadIOByte(unsigned int ioport) override;
	void OnScheduledTime(int64_t townsTime) override;
	uint32_t StateVersion(void) const override { return 3; }
	void SaveDeviceState(std::vector<unsigned char> &data, std::string stateFName) const override;
	bool LoadDeviceState(StateCursor &data, std::string stateFName, uint32_t version) override;

	// Draws sprites firstIndex..1023 into the page being drawn.
	void DrawSprites(void);

	bool Enabled(void) const { return 0 != (reg[1] & 0x80); }
	bool Reg6Bit7(void) const { return 0 != (reg[6] & 0x80); }
	// Start of the VSYNC window of the frame holding t, or of the next frame once it has begun.
	static int64_t VSyncStart(int64_t t);

	// Draws sprites first..1023 from a sprite RAM into one 128 KB page (bench and tests use it too).
	static void DrawInto(const unsigned char *spriteRam, unsigned char *pageBase, unsigned int first,
	                     const std::array<uint8_t, NUM_REGS> &regs);

private:
	int64_t MachineTime(void) const;
	void Schedule(int64_t t);
	uint32_t FirstIndexFromRegisters(void) const { return ((uint32_t)(reg[1] & 3) << 8) | reg[0]; }
};
