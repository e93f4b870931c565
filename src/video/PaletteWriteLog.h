// PaletteWriteLog: the palette writes of the current and the last complete frame, for the renderer's replay.
#pragma once

#include <array>
#include <cstdint>

struct PaletteWriteLog
{
	enum
	{
		MAX_ENTRIES = 8192,
	};
	int32_t prevCount = 0;     // Entries written during the last complete frame.
	int32_t currentCount = 0;  // Entries written since the last VSYNC entry.
	// Bytes of one entry: palette code, blue, red, green.
	std::array<std::array<uint8_t, 4>, MAX_ENTRIES> entries{};
};
