// HardwareCursor: a hardware mouse cursor (position, hot spot, AND/XOR bit planes, overlay mode).
#pragma once

#include <array>
#include <cstdint>

class HardwareCursor
{
public:
	enum
	{
		PLANE_BYTES = 512,
		PATTERN_BYTES = 2 * PLANE_BYTES,
	};

	uint8_t patternLoad = 0;
	uint8_t enabled = 0;
	uint32_t patternPtr = 0;      // Next pattern byte: 0-1FFh plane A, 200h-3FFh plane B.
	uint32_t patternAddress = 0;
	int32_t x = 0, y = 0;
	int32_t hotSpotX = 0, hotSpotY = 0;
	int32_t size = 64;            // Width and height of the square cursor.
	std::array<uint8_t, PLANE_BYTES> planeA{};  // AND plane.
	std::array<uint8_t, PLANE_BYTES> planeB{};  // XOR plane.
	uint8_t overlayMode = 0;      // 0: AND/XOR; non-zero: two colours.
	std::array<uint8_t, 3> colour1{};  // Where plane B is 1 (two-colour overlay).
	std::array<uint8_t, 3> colour2{};  // Where plane B is 0 and plane A is 1.

	// Keeps size, overlay mode and colours.
	void Reset(void);
};
