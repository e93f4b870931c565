// LayerGeometry: one display layer as the frame renderer draws it.
#pragma once

#include <cstdint>

struct LayerGeometry
{
	int32_t bitsPerPixel = 4;          // 4, 8, 16, 24 or 32.
	uint8_t format565 = 0;             // 0: 15-bit colour with a transparency bit; non-zero: 5:6:5.
	uint8_t redAtBit5 = 1;             // 1: the field at bit 5 is red and the one above it green.
	int32_t channelOrder = 0;          // Three 2-bit source-byte indexes for 24/32-bit pixels; 6 = as stored.
	uint32_t vramOffset = 0;           // Byte offset of the layer's bank in VRAM.
	uint32_t startAddress = 0;         // First byte of the picture within the bank.
	uint32_t pageOffset = 0;           // Added to the start address.
	uint32_t planeMask = 15;           // Applied to 4-bit pixels.
	int32_t originX = 0, originY = 0;  // Top-left pixel of the layer in the picture.
	uint32_t hSkip = 0;                // Bytes skipped at the start of every line.
	int32_t sizeX = 0, sizeY = 0;      // Picture pixels the layer covers.
	int32_t rawSizeX = 0, rawSizeY = 0;
	int32_t zoomX2 = 2, zoomY2 = 2;    // Zoom in half pixels.
	uint32_t bytesPerLine = 0;
	uint32_t wrapMask = 0xFFFFFFFF;    // bytesPerLine-1 when that is a power of two.
	uint32_t addressMask = 0x3FFFF;
};
