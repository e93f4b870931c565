// SJISConverter: table-driven conversion between Shift-JIS (code page 932) and UTF-8.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <unordered_map>

class SJISConverter
{
public:
	// Code -> UTF-8 form (a two-byte form is followed by one zero byte).
	std::unordered_map<uint16_t, std::array<unsigned char, 3>> sjisToUtf8;
	// First three UTF-8 bytes (0 as third for a two-byte form) -> code; shared forms keep the highest code.
	std::unordered_map<uint32_t, uint16_t> utf8ToSjis;

	SJISConverter();

	// Bytes that make no code of the table pass through unchanged.
	std::string ToUTF8(const std::string &sjis) const;
	// Only three-byte UTF-8 forms convert; everything else passes through byte by byte.
	std::string ToSJIS(const std::string &utf8) const;
};

// The guest console's converter, created on first use (only the machine's thread calls it).
SJISConverter &GetConsoleSJISConverter(void);
