// The typing keys of the FM Towns JIS keyboard: the key number of each character and whether
// SHIFT goes with it.  The keyboard types guest-requested text with it; a host that types text
// for the user takes the same keys from here, so both agree with the machine's layout.
#pragma once

#include <array>
#include <cstdint>

namespace towns_keyboard
{
struct CharKey
{
	uint8_t shift = 0;
	uint8_t keyCode = 0; // 0: the character has no key
};

constexpr std::array<CharKey, 256> MakeCharTable(void)
{
	std::array<CharKey, 256> t{};
	auto put = [&t](const char *chars, const uint8_t *codes, uint8_t shift) {
		for(unsigned int i = 0; 0 != chars[i]; ++i)
		{
			t[(unsigned char)chars[i]] = CharKey{shift, codes[i]};
		}
	};
	constexpr uint8_t digits[] = {0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B};
	put("1234567890", digits, 0);
	put("!\"#$%&'()", digits, 1);
	constexpr uint8_t letters[] = {0x1E, 0x2E, 0x2C, 0x20, 0x13, 0x21, 0x22, 0x23, 0x18, 0x24, 0x25, 0x26, 0x30,
	                               0x2F, 0x19, 0x1A, 0x11, 0x14, 0x1F, 0x15, 0x17, 0x2D, 0x12, 0x2B, 0x16, 0x2A};
	put("abcdefghijklmnopqrstuvwxyz", letters, 0);
	put("ABCDEFGHIJKLMNOPQRSTUVWXYZ", letters, 1);
	constexpr uint8_t symbols[] = {0x0C, 0x0D, 0x0E, 0x1B, 0x1C, 0x27, 0x28, 0x29, 0x31, 0x32, 0x33, 0x34};
	put("-^\\@[;:],./", symbols, 0);
	put("=~|`{+*}<>?_", symbols, 1);
	constexpr uint8_t controls[] = {0x0F, 0x10, 0x1D, 0x35};
	put("\b\t\r ", controls, 0);
	return t;
}

inline constexpr std::array<CharKey, 256> kCharTable = MakeCharTable();
} // namespace towns_keyboard
