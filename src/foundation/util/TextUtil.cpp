/*
 * Reads and splits short texts with plain character loops that stop at the terminator or the
 * string's size. The number parser picks the base from the text's prefix or suffix and leaves
 * hexadecimal digits to one shared routine. Word splitting is a three-state walk, and variable
 * expansion a single pass from left to right; neither reports malformed input as an error.
 */
#include "foundation/util/TextUtil.h"

#include <cstring>

namespace
{
inline bool IsDecimalDigit(char c)
{
	return '0' <= c && c <= '9';
}

inline bool IsAsciiLetter(char c)
{
	return ('a' <= c && c <= 'z') || ('A' <= c && c <= 'Z');
}

// The digit's value, or -1 for a character that is no hexadecimal digit.
inline int HexDigitValue(char c)
{
	if ('0' <= c && c <= '9')
	{
		return c - '0';
	}
	if ('a' <= c && c <= 'f')
	{
		return c - 'a' + 10;
	}
	if ('A' <= c && c <= 'F')
	{
		return c - 'A' + 10;
	}
	return -1;
}

inline bool IsWordSeparator(char c)
{
	return ' ' == c || '\t' == c || '\r' == c || '\n' == c;
}

// True when an 'H' or 'h' stands before the end or before a non-alphanumeric character.
bool HasHexSuffix(const char *text)
{
	for (auto p = text; 0 != *p; ++p)
	{
		// Reading p[1] stays within the text: *p is not the terminator, so p[1] is at worst the
		// terminator itself.
		if (('H' == *p || 'h' == *p) && !IsDecimalDigit(p[1]) && !IsAsciiLetter(p[1]))
		{
			return true;
		}
	}
	return false;
}
} // namespace

std::string &ToUpperInPlace(std::string &str)
{
	for (auto &c : str)
	{
		c = ToUpperChar(c);
	}
	return str;
}

char ToUpperChar(char c)
{
	if ('a' <= c && c <= 'z')
	{
		return (char)(c - 'a' + 'A');
	}
	return c;
}

bool StartsWith(const std::string &str, const char *prefix)
{
	if (nullptr == prefix)
	{
		return true;
	}
	auto len = std::strlen(prefix);
	return len <= str.size() && 0 == str.compare(0, len, prefix);
}

const char *FindPastSubstring(const char *text, const char *pattern)
{
	if (nullptr == text || nullptr == pattern || 0 == *text || 0 == *pattern)
	{
		return nullptr;
	}
	auto found = std::strstr(text, pattern);
	if (nullptr == found)
	{
		return nullptr;
	}
	return found + std::strlen(pattern);
}

uint32_t ParseHexDigits(const char *text)
{
	uint32_t value = 0;
	if (nullptr == text)
	{
		return 0;
	}
	// The terminator is no hexadecimal digit either, so it ends the loop.
	for (auto p = text; 0 <= HexDigitValue(*p); ++p)
	{
		value = value * 16 + (uint32_t)HexDigitValue(*p);
	}
	return value;
}

int32_t ParseIntegerText(const char *text)
{
	if (nullptr == text)
	{
		return 0;
	}
	bool negative = false;
	if ('-' == *text)
	{
		negative = true;
		++text;
	}

	// Gathered unsigned so that large numbers wrap instead of overflowing a signed type:
	// "$FFFFFFFF" gives -1, and "-1Fh" gives 0 - 31, which is -31.
	uint32_t value = 0;
	if ('$' == text[0])
	{
		value = ParseHexDigits(text + 1);
	}
	else if (('&' == text[0] && ('H' == text[1] || 'h' == text[1])) ||
	         ('0' == text[0] && ('x' == text[1] || 'X' == text[1])))
	{
		value = ParseHexDigits(text + 2);
	}
	else if (HasHexSuffix(text))
	{
		// The digits stop at the 'h' by themselves, as it is no hexadecimal digit: "1Fh" gives 31.
		value = ParseHexDigits(text);
	}
	else
	{
		for (auto p = text; IsDecimalDigit(*p); ++p)
		{
			value = value * 10 + (uint32_t)(*p - '0');
		}
	}
	if (negative)
	{
		value = 0u - value;
	}
	return (int32_t)value;
}

std::vector<std::string> SplitQuotedWords(const char *text)
{
	std::vector<std::string> words;
	if (nullptr == text)
	{
		return words;
	}
	enum
	{
		OUTSIDE,
		UNQUOTED,
		QUOTED
	} state = OUTSIDE;
	std::string word;
	for (auto p = text; 0 != *p; ++p)
	{
		char c = *p;
		switch (state)
		{
		case OUTSIDE:
			if ('"' == c)
			{
				state = QUOTED;
			}
			else if (!IsWordSeparator(c))
			{
				word.push_back(c);
				state = UNQUOTED;
			}
			break;
		case UNQUOTED:
			// A quote inside an unquoted word is an ordinary character: ab"c d" gives the two
			// words ab"c and d".
			if (IsWordSeparator(c))
			{
				words.push_back(word);
				word.clear();
				state = OUTSIDE;
			}
			else
			{
				word.push_back(c);
			}
			break;
		case QUOTED:
			if ('"' == c)
			{
				// A closed pair of quotes is a word even when empty.
				words.push_back(word);
				word.clear();
				state = OUTSIDE;
			}
			else
			{
				word.push_back(c);
			}
			break;
		}
	}
	// The end of the text closes a word as well, so an unclosed quote still yields what it
	// gathered; a lone quote at the end yields nothing.
	if (!word.empty())
	{
		words.push_back(word);
	}
	return words;
}

std::string ExpandVariables(const std::string &text, const std::map<std::string, std::string> &variables)
{
	std::string out;
	size_t i = 0;
	while (i < text.size())
	{
		if ('$' != text[i])
		{
			out.push_back(text[i++]);
			continue;
		}
		if (i + 1 < text.size() && '{' == text[i + 1])
		{
			auto close = text.find('}', i + 2);
			if (std::string::npos == close)
			{
				out += text.substr(i);
				break;
			}
			auto found = variables.find(text.substr(i + 2, close - (i + 2)));
			if (variables.end() != found)
			{
				// The value goes straight to the output and is not scanned again, so a ${NAME}
				// inside it stays as it is and values cannot expand in circles.
				out += found->second;
			}
			else
			{
				// An unknown name is copied with its "${" and "}", so it stays visible in the
				// result.
				out += text.substr(i, close + 1 - i);
			}
			i = close + 1;
		}
		else
		{
			// A lone '$' takes the next character with it unread.
			out += text.substr(i, 2);
			// For "$${A}" this copies "$$" and then "{A}" as plain text. After a '$' at the very
			// end, i passes the size by one, which the loop's '<' still ends.
			i += 2;
		}
	}
	return out;
}
