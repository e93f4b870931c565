// Small JSON helpers shared by the adapter and the session: the flat field readers, the string
// escaping, and number texts that never depend on the process locale.
#pragma once

#include <cstdint>
#include <string>

namespace qx_quorlan
{
// The string value of the first occurrence of "key" anywhere in text, or "".
std::string JsonStringField(const char *text, const char *key);
// The raw text of the object value of the first occurrence of "key", braces included, or "".
std::string JsonObjectFieldText(const char *text, const char *key);
// Sets flag to 1 for a "read_only" value beginning with true, 0 for false; else leaves it.
void JsonReadOnlyField(const char *text, uint8_t &flag);
// Decodes the escape whose letter is at p (just after the backslash; *p is not NUL), appending
// its bytes to out; returns the position after it. \uXXXX becomes UTF-8 (a surrogate pair one
// character, a lone surrogate U+FFFD); \u0000 and a \u without four hex digits give the letter
// u, since a NUL inside a path would name another file.
const char *DecodeJsonEscape(const char *p, std::string &out);
// Escapes a text for a JSON string value (a null text gives "").
std::string WriteJsonEscaped(const char *text);
inline std::string WriteJsonEscaped(const std::string &text)
{
	return WriteJsonEscaped(text.c_str());
}
// Six significant digits in the shortest form ("60", "1.33333"), always with a '.' decimal point.
std::string FormatShortReal(double value);
// The blanks that number texts may begin with: space, tab, line and page breaks.
inline bool IsBlank(char c)
{
	return ' ' == c || (9 <= c && c <= 13);
}
// The number a text begins with (blanks first), read as a float; 0 when there is none.
float ParseFloatText(const char *text);
} // namespace qx_quorlan
