// Short-text helpers: ASCII upper-casing, prefix and substring tests, number
// parsing, word splitting and ${NAME} expansion.  None depends on the locale.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

// 'a'-'z' become 'A'-'Z'; other bytes stay.
std::string &ToUpperInPlace(std::string &str);
char ToUpperChar(char c);
// An empty prefix always matches.
bool StartsWith(const std::string &str, const char *prefix);
// The position just past the first occurrence of the pattern; null when there is
// none or either text is empty.
const char *FindPastSubstring(const char *text, const char *pattern);
// The leading hexadecimal digits' value, wrapping at 32 bits; 0 without digits.
uint32_t ParseHexDigits(const char *text);
/* A number as people write it in config lines, cue sheets and the debugger:
   optional '-', then "$1F", "&H1F", "0x1F", "1Fh" (an 'h' followed by the end or
   by a character that is neither digit nor letter) as hexadecimal, otherwise the
   leading decimal digits.  Null gives 0. */
int32_t ParseIntegerText(const char *text);
// Words separated by space, tab, CR and LF; a word starting with '"' runs to the
// next '"' and may hold separators.
std::vector<std::string> SplitQuotedWords(const char *text);
// Replaces each ${NAME} whose name is in the map by its value; the rest is copied.
std::string ExpandVariables(const std::string &text, const std::map<std::string, std::string> &variables);
