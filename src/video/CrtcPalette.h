// CrtcPalette: an analog palette (code register, two 16-colour palettes, one 256-colour palette).
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "foundation/device/DeviceState.h"

class CrtcPalette
{
public:
	using Entry = std::array<uint8_t, 4>;  // R, G, B, A

	enum
	{
		RED = 0,
		GREEN = 1,
		BLUE = 2,
		STATE_WORDS = 289,
	};

	uint32_t code = 0;
	std::array<std::array<Entry, 16>, 2> plt16{};
	std::array<Entry, 256> plt256{};

	CrtcPalette() { Reset(); }
	void Reset(void);

	// A 16-colour component keeps 4 bits: the written high nibble copied into the low nibble.
	void Set16ColorComponent(unsigned int palette, unsigned int component, uint8_t value);
	void Set256ColorComponent(unsigned int component, uint8_t value);
	uint8_t Get16ColorComponent(unsigned int palette, unsigned int component) const;
	uint8_t Get256ColorComponent(unsigned int component) const;

	// select: 0 the 16-colour palette 0, 2 the 16-colour palette 1, 1 and 3 the 256-colour palette.
	void SetRed(uint8_t value, unsigned int select) { SetComponent(RED, value, select); }
	void SetGreen(uint8_t value, unsigned int select) { SetComponent(GREEN, value, select); }
	void SetBlue(uint8_t value, unsigned int select) { SetComponent(BLUE, value, select); }
	uint8_t GetRed(unsigned int select) const { return GetComponent(RED, select); }
	uint8_t GetGreen(unsigned int select) const { return GetComponent(GREEN, select); }
	uint8_t GetBlue(unsigned int select) const { return GetComponent(BLUE, select); }

	void AppendState(std::vector<unsigned char> &data) const;
	void TakeState(StateCursor &data);

private:
	// A code from a damaged state record may exceed 255; entries are addressed by its low bits.
	unsigned int Index256(void) const { return code & 0xFF; }
	void SetComponent(unsigned int component, uint8_t value, unsigned int select);
	uint8_t GetComponent(unsigned int component, unsigned int select) const;
};
