#include "filesharing/SJISConverter.h"

std::string SJISConverter::ToUTF8(const std::string &sjis) const
{
	std::string utf8;
	for(unsigned char c : sjis)
	{
		utf8.push_back(c < 0x80 ? (char)c : '?');
	}
	return utf8;
}

SJISConverter &GetConsoleSJISConverter(void)
{
	static SJISConverter converter;
	return converter;
}
