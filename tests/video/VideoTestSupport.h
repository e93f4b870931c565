// Helpers of the video tests: drive the CRT controller through its ports as a guest would.
#pragma once

#include <cstdint>

#include "video/TownsCRTC.h"

inline void WriteCrtcReg(TownsCRTC &crtc, unsigned int reg, unsigned int value)
{
	crtc.WriteIOByte(TownsCRTC::IO_CRTC_ADDRESS, reg);
	crtc.WriteIOWord(TownsCRTC::IO_CRTC_DATA_LOW, value);
}

inline void WriteVideoOut(TownsCRTC &crtc, unsigned int reg, unsigned int value)
{
	crtc.WriteIOByte(TownsCRTC::IO_VIDEO_OUT_CTRL_ADDRESS, reg);
	crtc.WriteIOByte(TownsCRTC::IO_VIDEO_OUT_CTRL_DATA, value);
}

inline void WriteHighResReg(TownsCRTC &crtc, unsigned int index, uint32_t value)
{
	crtc.WriteIOWord(TownsCRTC::IO_MX_IMGOUT_ADDR_LOW, index);
	crtc.WriteIODword(TownsCRTC::IO_MX_IMGOUT_D0, value);
}

// Sets entry code of the palette chosen by select (0/2 the 16-colour palettes, 1 the 256-colour one).
inline void WritePaletteEntry(TownsCRTC &crtc, unsigned int select, unsigned int code, uint8_t r, uint8_t g, uint8_t b)
{
	WriteVideoOut(crtc, 1, (crtc.videoOutReg[1] & 0xCF) | (select << 4));
	crtc.WriteIOByte(TownsCRTC::IO_ANALOGPALETTE_CODE, code);
	crtc.WriteIOByte(TownsCRTC::IO_ANALOGPALETTE_RED, r);
	crtc.WriteIOByte(TownsCRTC::IO_ANALOGPALETTE_GREEN, g);
	crtc.WriteIOByte(TownsCRTC::IO_ANALOGPALETTE_BLUE, b);
}

// Where the guest's single-page VRAM windows store linear byte a.
inline uint32_t SinglePageAddress(uint32_t a) { return (a & 3) | ((a >> 1) & 0x3FFFC) | ((a & 4) << 16); }
inline uint32_t HighResSinglePageAddress(uint32_t a)
{
	return (a & 0x80003) | ((a >> 1) & 0x3FFFC) | ((a & 4) << 16);
}

// 640x480 in 256 colours on a single page at 25.175 MHz; fa0 is the start address register.
inline void Program640x480Colour256(TownsCRTC &crtc, unsigned int fa0)
{
	WriteVideoOut(crtc, 0, 0x08);
	WriteCrtcReg(crtc, TownsCRTC::REG_CR0, 0x0003);
	WriteCrtcReg(crtc, TownsCRTC::REG_CR1, 2);
	WriteCrtcReg(crtc, TownsCRTC::REG_HST, 799);
	WriteCrtcReg(crtc, TownsCRTC::REG_HDS0, 0x8A);
	WriteCrtcReg(crtc, TownsCRTC::REG_HDE0, 0x8A + 640);
	WriteCrtcReg(crtc, TownsCRTC::REG_HDS1, 0x8A);
	WriteCrtcReg(crtc, TownsCRTC::REG_HAJ0, 0x8A);
	WriteCrtcReg(crtc, TownsCRTC::REG_VDS0, 0x40);
	WriteCrtcReg(crtc, TownsCRTC::REG_VDE0, 0x40 + 960);
	WriteCrtcReg(crtc, TownsCRTC::REG_LO0, 80);
	WriteCrtcReg(crtc, TownsCRTC::REG_FA0, fa0);
}
