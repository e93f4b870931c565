/*
 * Expands the packed pair table into two hash maps when a converter is built, one for each
 * direction. Both conversions then walk their input once, try a lookup at each position, and copy
 * a single byte through when nothing matches.
 */
#include "filesharing/SJISConverter.h"

#include "filesharing/SJISTable.h"

SJISConverter::SJISConverter()
{
	sjisToUtf8.reserve(SJIS_PAIR_TABLE_RECORDS);
	utf8ToSjis.reserve(SJIS_PAIR_TABLE_RECORDS);
	for(unsigned int i = 0; i < SJIS_PAIR_TABLE_RECORDS; ++i)
	{
		const unsigned char *rec = sjisPairTable + i * 6;
		// The code is stored low byte first: A0 82 gives 0x82A0.
		const uint16_t code = (uint16_t)(rec[0] | (rec[1] << 8));
		const std::array<unsigned char, 3> utf8{rec[2], rec[3], rec[4]};
		sjisToUtf8[code] = utf8;
		// Records come in ascending code order, so a later record with the same UTF-8 form
		// overwrites the earlier one.
		utf8ToSjis[(uint32_t)(utf8[0] << 16 | utf8[1] << 8 | utf8[2])] = code;
	}
}

std::string SJISConverter::ToUTF8(const std::string &sjis) const
{
	std::string out;
	out.reserve(sjis.size() * 3 / 2);
	auto append = [&out](const std::array<unsigned char, 3> &utf8)
	{
		out.push_back((char)utf8[0]);
		out.push_back((char)utf8[1]);
		if(0 != utf8[2])
		{
			out.push_back((char)utf8[2]);
		}
	};
	const size_t n = sjis.size();
	size_t i = 0;
	while(i < n)
	{
		const unsigned char b = (unsigned char)sjis[i];
		auto single = sjisToUtf8.find(b);
		if(sjisToUtf8.end() != single)
		{
			append(single->second);
			i += 1;
			continue;
		}
		if(0x80 <= b && i + 1 < n)
		{
			// The lead byte becomes the high half: 82 A0 looks up 0x82A0.
			auto pair = sjisToUtf8.find((uint16_t)(b * 256 + (unsigned char)sjis[i + 1]));
			if(sjisToUtf8.end() != pair)
			{
				append(pair->second);
				i += 2;
				continue;
			}
		}
		out.push_back((char)b);
		i += 1;
	}
	return out;
}

std::string SJISConverter::ToSJIS(const std::string &utf8) const
{
	std::string out;
	out.reserve(utf8.size());
	const size_t n = utf8.size();
	size_t i = 0;
	while(i < n)
	{
		if(i + 2 < n && 0xE0 <= (unsigned char)utf8[i])
		{
			const uint32_t key =
			    (uint32_t)((unsigned char)utf8[i] << 16 | (unsigned char)utf8[i + 1] << 8 | (unsigned char)utf8[i + 2]);
			auto found = utf8ToSjis.find(key);
			if(utf8ToSjis.end() != found)
			{
				// Codes below 256 are single-byte and go out without a lead byte.
				if(256 <= found->second)
				{
					out.push_back((char)(found->second >> 8));
				}
				out.push_back((char)(found->second & 0xFF));
				i += 3;
				continue;
			}
		}
		out.push_back(utf8[i]);
		i += 1;
	}
	return out;
}

SJISConverter &GetConsoleSJISConverter(void)
{
	static SJISConverter converter;
	return converter;
}
