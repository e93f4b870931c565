// Fixed-width number texts for logs, reports and disassembly, small text tests,
// wildcard matching and the hex dump of a byte buffer.  Hex digits are upper case.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

std::string Hex64Text(uint64_t value);
std::string Hex32Text(uint32_t value);
std::string Hex16Text(uint32_t value);  // low 16 bits
std::string Hex8Text(uint32_t value);   // low 8 bits
std::string UnsignedDecimalText(uint32_t value);
std::string SignedDecimalText(int32_t value);
// '-' and the 8 digits of the magnitude for a negative value.
std::string SignedHex32Text(int32_t value);
// Sign taken from bit 15: 8000h gives -8000, FFFFh gives -0001.
std::string SignedHex16Text(int32_t value);
// Sign taken from bit 7: 80h gives -80, FFh gives -01.
std::string SignedHex8Text(uint32_t value);

// Appends spaces until the text is at least `width` characters long.
void PadRightToWidth(std::string &str, int32_t width);
const char *BoolDigitText(bool flag);
bool StringHasChar(const std::string &str, char c);
// True when at most one bit is set (so also for 0).
bool IsPowerOfTwo(uint32_t value);

/* '?' is any one character, '*' any run.  An empty pattern or text never matches;
   a '*' in the text meets a '*' in the pattern as an ordinary character first, and
   a '*' stands for an empty run only while a text character is left (a* does not
   match a). */
bool WildcardMatch(const std::string &pattern, const std::string &text);
bool WildcardMatchText(int32_t patternLen, const char *pattern, int32_t textLen, const char *text);

// One line per 16 bytes: offset, 16 byte columns, '|' and the printable characters.
std::vector<std::string> MakeHexDump(uint64_t length, const unsigned char *data);
