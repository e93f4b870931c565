// SJISConverter: Shift-JIS to UTF-8 (stand-in: passes single-byte characters through).
#pragma once

#include <string>

class SJISConverter
{
public:
	std::string ToUTF8(const std::string &sjis) const;
};

// The guest console's converter, created on first use.
SJISConverter &GetConsoleSJISConverter(void);
