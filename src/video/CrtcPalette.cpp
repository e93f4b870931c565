/*
 * Holds two 16-colour palettes and one 256-colour palette, whose components are read and written
 * through a shared colour index, code. SetComponent and GetComponent pick the palette from a
 * two-bit select and pass on to the matching accessor. AppendState and TakeState must keep the
 * same order: code, both 16-colour palettes, then the 256-colour one.
 */
#include "video/CrtcPalette.h"

#include "foundation/util/LittleEndian.h"

void CrtcPalette::Reset(void)
{
	code = 0;
	for(unsigned int i = 0; i < 16; ++i)
	{
		// Bit 3 selects brightness: 10 gives red at 0xFF, 2 gives red at 0x80, and 8 alone stays
		// black.
		const uint8_t level = (0 != (i & 8)) ? 0xFF : 0x80;
		Entry e;
		e[RED] = (0 != (i & 2)) ? level : 0;
		e[GREEN] = (0 != (i & 4)) ? level : 0;
		e[BLUE] = (0 != (i & 1)) ? level : 0;
		e[3] = 0xFF;
		plt16[0][i] = e;
		plt16[1][i] = e;
	}
	for(auto &e : plt256)
	{
		e = Entry{0xFF, 0xFF, 0xFF, 0xFF};
	}
}

void CrtcPalette::Set16ColorComponent(unsigned int palette, unsigned int component, uint8_t value)
{
	// The high four bits are repeated below so 0xF0 reaches full 0xFF; 0xA7 is stored as 0xAA and
	// reads back as 0xA0.
	plt16[palette & 1][code & 15][component % 3] = (value & 0xF0) | (value >> 4);
}

void CrtcPalette::Set256ColorComponent(unsigned int component, uint8_t value)
{
	plt256[Index256()][component % 3] = value;
}

uint8_t CrtcPalette::Get16ColorComponent(unsigned int palette, unsigned int component) const
{
	return plt16[palette & 1][code & 15][component % 3] & 0xF0;
}

uint8_t CrtcPalette::Get256ColorComponent(unsigned int component) const
{
	return plt256[Index256()][component % 3];
}

void CrtcPalette::SetComponent(unsigned int component, uint8_t value, unsigned int select)
{
	switch(select & 3)
	{
	case 0:
		Set16ColorComponent(0, component, value);
		break;
	case 2:
		Set16ColorComponent(1, component, value);
		break;
	// Both odd selects, 1 and 3, reach the 256-colour palette.
	default:
		Set256ColorComponent(component, value);
		break;
	}
}

uint8_t CrtcPalette::GetComponent(unsigned int component, unsigned int select) const
{
	switch(select & 3)
	{
	case 0:
		return Get16ColorComponent(0, component);
	case 2:
		return Get16ColorComponent(1, component);
	default:
		return Get256ColorComponent(component);
	}
}

static uint32_t PackRGB(const CrtcPalette::Entry &e)
{
	return LoadLE24(e.data());
}

// The fourth byte is not in the record and keeps the value it had.
static void UnpackRGB(CrtcPalette::Entry &e, uint32_t word)
{
	StoreLE24(e.data(), word);
}

void CrtcPalette::AppendState(std::vector<unsigned char> &data) const
{
	AppendUint32(data, code);
	for(auto &plt : plt16)
	{
		for(auto &e : plt)
		{
			AppendUint32(data, PackRGB(e));
		}
	}
	for(auto &e : plt256)
	{
		AppendUint32(data, PackRGB(e));
	}
}

void CrtcPalette::TakeState(StateCursor &data)
{
	code = TakeUint32(data);
	for(auto &plt : plt16)
	{
		for(auto &e : plt)
		{
			UnpackRGB(e, TakeUint32(data));
		}
	}
	for(auto &e : plt256)
	{
		UnpackRGB(e, TakeUint32(data));
	}
}
