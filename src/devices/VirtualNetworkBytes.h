// Big-endian wire fields of the virtual network's frames, and its console line printer.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace VirtualNetwork
{
inline uint16_t Get16(const unsigned char *p)
{
	return (uint16_t)((p[0] << 8) | p[1]);
}
inline uint32_t Get32(const unsigned char *p)
{
	return ((uint32_t)p[0] << 24) | ((uint32_t)p[1] << 16) | ((uint32_t)p[2] << 8) | p[3];
}
inline void Put16(std::vector<unsigned char> &v, uint32_t value)
{
	v.push_back((unsigned char)(value >> 8));
	v.push_back((unsigned char)value);
}
inline void Put32(std::vector<unsigned char> &v, uint32_t value)
{
	Put16(v, value >> 16);
	Put16(v, value);
}
inline void PutMac(std::vector<unsigned char> &v, uint64_t mac)
{
	for(int shift = 40; shift >= 0; shift -= 8)
	{
		v.push_back((unsigned char)(mac >> shift));
	}
}
// One text to standard output, as it is.
void Print(const std::string &text);
} // namespace VirtualNetwork
