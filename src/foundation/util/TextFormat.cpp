/*
 * Turns integers into hex or decimal text, tests short strings and dumps bytes. The hex functions
 * share one digit loop; the signed ones pick a sign, negate in unsigned arithmetic and pass the
 * magnitude to their unsigned counterpart. The wildcard matcher calls itself on what follows a
 * '*', and the dump builds its lines from the same hex texts.
 */
#include "foundation/util/TextFormat.h"

namespace
{
const char hexDigits[] = "0123456789ABCDEF";

// Fills from the last place backwards, so the width is fixed and higher bits drop out: 1234h with
// 2 digits gives 34.
std::string HexText(uint64_t value, unsigned int digits)
{
	std::string str(digits, '0');
	for (unsigned int i = digits; 0 < i; --i)
	{
		str[i - 1] = hexDigits[value & 15];
		value >>= 4;
	}
	return str;
}

// "-" and the digits, built by appending: g++ 12 at -O3 takes "-" + std::string for an
// overlapping copy (a false -Wrestrict).
std::string Negative(const std::string &digits)
{
	std::string text(1, '-');
	text.append(digits);
	return text;
}
} // namespace

std::string Hex64Text(uint64_t value)
{
	return HexText(value, 16);
}

std::string Hex32Text(uint32_t value)
{
	return HexText(value, 8);
}

std::string Hex16Text(uint32_t value)
{
	return HexText(value & 0xFFFF, 4);
}

std::string Hex8Text(uint32_t value)
{
	return HexText(value & 0xFF, 2);
}

std::string UnsignedDecimalText(uint32_t value)
{
	char buf[16];
	int pos = sizeof(buf);
	// Digits come lowest first, hence the filling from the end; 32 bits need at most 10 places.
	// The body runs once even for 0, which gives "0".
	do
	{
		buf[--pos] = (char)('0' + value % 10);
		value /= 10;
	} while (0 != value);
	return std::string(buf + pos, sizeof(buf) - pos);
}

std::string SignedDecimalText(int32_t value)
{
	if (0 <= value)
	{
		return UnsignedDecimalText((uint32_t)value);
	}
	// Negating as unsigned also holds for the lowest value, whose magnitude 2147483648 does not
	// fit int32_t.
	return Negative(UnsignedDecimalText(0u - (uint32_t)value));
}

std::string SignedHex32Text(int32_t value)
{
	if (0 <= value)
	{
		return Hex32Text((uint32_t)value);
	}
	return Negative(Hex32Text(0u - (uint32_t)value));
}

std::string SignedHex16Text(int32_t value)
{
	uint32_t v = (uint32_t)value;
	if (0 == (v & 0x8000))
	{
		return Hex16Text(v);
	}
	return Negative(Hex16Text(0u - v));
}

std::string SignedHex8Text(uint32_t value)
{
	if (0 == (value & 0x80))
	{
		return Hex8Text(value);
	}
	return Negative(Hex8Text(0u - value));
}

void PadRightToWidth(std::string &str, int32_t width)
{
	if (0 < width && str.size() < (size_t)width)
	{
		str.append((size_t)width - str.size(), ' ');
	}
}

const char *BoolDigitText(bool flag)
{
	return flag ? "1" : "0";
}

bool StringHasChar(const std::string &str, char c)
{
	return std::string::npos != str.find(c);
}

bool IsPowerOfTwo(uint32_t value)
{
	return 0 == (value & (value - 1));
}

bool WildcardMatch(const std::string &pattern, const std::string &text)
{
	return WildcardMatchText((int32_t)pattern.size(), pattern.data(), (int32_t)text.size(), text.data());
}

bool WildcardMatchText(int32_t patternLen, const char *pattern, int32_t textLen, const char *text)
{
	if (patternLen <= 0 || textLen <= 0 || nullptr == pattern || nullptr == text)
	{
		return false;
	}
	for (int32_t i = 0;; ++i)
	{
		if ('?' == pattern[i] || pattern[i] == text[i])
		{
			// Both texts must end at the same index; stopping when either ends also keeps i inside
			// both.
			bool lastP = (i == patternLen - 1), lastT = (i == textLen - 1);
			if (lastP || lastT)
			{
				return lastP && lastT;
			}
		}
		else if ('*' == pattern[i])
		{
			if (i == patternLen - 1)
			{
				return true;
			}
			// The rest of the pattern is tried at each later start, the empty run first: for "a*c"
			// on "abbc", "c" is tried against "bbc", "bc" and "c", and the last fits.
			for (int32_t j = i; j < textLen; ++j)
			{
				if (WildcardMatchText(patternLen - i - 1, pattern + i + 1, textLen - j, text + j))
				{
					return true;
				}
			}
			return false;
		}
		else
		{
			return false;
		}
	}
}

std::vector<std::string> MakeHexDump(uint64_t length, const unsigned char *data)
{
	std::vector<std::string> lines;
	if (nullptr == data)
	{
		return lines;
	}
	for (uint64_t offset = 0; offset < length; offset += 16)
	{
		std::string line = Hex32Text((uint32_t)offset);
		for (uint64_t i = 0; i < 16; ++i)
		{
			if (offset + i < length)
			{
				line.push_back(' ');
				line += Hex8Text(data[offset + i]);
			}
			else
			{
				// A short last line is filled up so that its '|' stays in the same column.
				line += "   ";
			}
		}
		line.push_back('|');
		for (uint64_t i = 0; i < 16; ++i)
		{
			unsigned char c = (offset + i < length ? data[offset + i] : 0);
			line.push_back((0x21 <= c && c <= 0x7F) ? (char)c : ' ');
		}
		lines.push_back(line);
	}
	return lines;
}
