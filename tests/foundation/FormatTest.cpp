/*
 * Tests the small text helpers: numbers as hex or decimal text, padding, character search,
 * wildcard matching and hex dumps. Most checks are tables of inputs with exact expected strings,
 * so a change in width, sign or blanks shows up at once.
 */
#include <gtest/gtest.h>

#include "foundation/util/TextFormat.h"

TEST(NumberText, HexAndDecimal)
{
	EXPECT_EQ("00000000", Hex32Text(0));
	EXPECT_EQ("DEADBEEF", Hex32Text(0xDEADBEEF));
	EXPECT_EQ("0123456789ABCDEF", Hex64Text(0x0123456789ABCDEFull));
	EXPECT_EQ("0000000000000001", Hex64Text(1));
	EXPECT_EQ("2345", Hex16Text(0x12345));
	EXPECT_EQ("AB", Hex8Text(0x1AB));
	EXPECT_EQ("05", Hex8Text(5));

	EXPECT_EQ("0", UnsignedDecimalText(0));
	EXPECT_EQ("4294967295", UnsignedDecimalText(4294967295u));
	EXPECT_EQ("-5", SignedDecimalText(-5));
	EXPECT_EQ("2147483647", SignedDecimalText(INT32_MAX));
	EXPECT_EQ("-2147483648", SignedDecimalText(INT32_MIN));
}

TEST(NumberText, SignedHex)
{
	EXPECT_EQ("-00000001", SignedHex32Text(-1));
	EXPECT_EQ("7FFFFFFF", SignedHex32Text(INT32_MAX));
	// The magnitude 80000000h does not fit a signed 32-bit value, so this input cannot simply be
	// negated as an int.
	EXPECT_EQ("-80000000", SignedHex32Text(INT32_MIN));

	// Each width looks only at its own low bits and takes their top bit as the sign: 7FFFh is
	// positive in 16 bits, but its low byte FFh is -1, giving -01.
	struct Case
	{
		uint32_t value;
		const char *hex16, *hex8;
	} cases[] = {
	    {0x0000, "0000", "00"},  {0x7F, "007F", "7F"},    {0x80, "0080", "-80"},  {0xFF, "00FF", "-01"},
	    {0x7FFF, "7FFF", "-01"}, {0x8000, "-8000", "00"}, {0xFFFF, "-0001", "-01"}, {0x1FFFE, "-0002", "-02"},
	};
	for (auto &c : cases)
	{
		EXPECT_EQ(c.hex16, SignedHex16Text((int32_t)c.value)) << std::hex << c.value;
		EXPECT_EQ(c.hex8, SignedHex8Text(c.value)) << std::hex << c.value;
	}
	EXPECT_EQ("-0001", SignedHex16Text(-1));
}

TEST(SmallText, PaddingFlagsAndBits)
{
	std::string s = "MOV";
	PadRightToWidth(s, 6);
	EXPECT_EQ("MOV   ", s);
	PadRightToWidth(s, 2);
	EXPECT_EQ("MOV   ", s);
	// A negative width must leave the text alone; compared as unsigned it would be enormous.
	PadRightToWidth(s, -4);
	EXPECT_EQ("MOV   ", s);
	std::string empty;
	PadRightToWidth(empty, 8);
	EXPECT_EQ("        ", empty);

	EXPECT_STREQ("1", BoolDigitText(true));
	EXPECT_STREQ("0", BoolDigitText(false));
	EXPECT_TRUE(StringHasChar("a:b", ':'));
	EXPECT_FALSE(StringHasChar("ab", ':'));
	// The terminator is not part of the text, so searching for it finds nothing.
	EXPECT_FALSE(StringHasChar("", '\0'));

	// Zero counts as a power of two here, so a caller that must exclude it needs its own check.
	for (uint32_t v : {0u, 1u, 0x40u, 0x80000000u})
	{
		EXPECT_TRUE(IsPowerOfTwo(v)) << v;
	}
	for (uint32_t v : {3u, 6u, 0xFFFFFFFFu, 0x80000001u})
	{
		EXPECT_FALSE(IsPowerOfTwo(v)) << v;
	}
}

// Matching is case-sensitive and must use up the whole text. A star inside the pattern may stand
// for nothing (a*b matches ab), but at the end it needs at least one character (a* does not match
// a). A star in the text matters as well: * matches DISK but not *X. Two empty strings do not
// match.
TEST(SmallText, WildcardMatch)
{
	struct Case
	{
		const char *pattern, *text;
		bool match;
	} cases[] = {
	    {"a?c", "abc", true},
	    {"a?c", "ac", false},
	    {"*.D77", "DISK.D77", true},
	    {"*.D77", "DISK.D88", false},
	    {"*.D77", "disk.d77", false},
	    {"a*b", "ab", true},
	    {"a*b", "axxb", true},
	    {"a*b", "axxc", false},
	    {"*", "DISK", true},
	    {"*", "*X", false},
	    {"*", "*", true},
	    {"a*", "a", false},
	    {"a*", "ab", true},
	    {"abc", "ab", false},
	    {"ab", "abc", false},
	    {"*A*B", "xxAyyB", true},
	    {"*A*B", "xxByyA", false},
	    {"a", "", false},
	    {"", "a", false},
	    {"", "", false},
	};
	for (auto &c : cases)
	{
		EXPECT_EQ(c.match, WildcardMatch(c.pattern, c.text)) << c.pattern << " vs " << c.text;
	}
	// Lengths, not terminators, bound the texts.
	EXPECT_TRUE(WildcardMatchText(3, "a?cXYZ", 3, "abcQRS"));
	// A zero or negative length on either side means no match, whatever the pointers hold.
	EXPECT_FALSE(WildcardMatchText(0, "a", 1, "a"));
	EXPECT_FALSE(WildcardMatchText(1, "a", -1, "a"));
}

TEST(HexDump, LineLayout)
{
	EXPECT_TRUE(MakeHexDump(0, nullptr).empty());

	const unsigned char three[] = {0x41, 0x0A, 0x42};
	auto lines = MakeHexDump(3, three);
	ASSERT_EQ(1u, lines.size());
	// 13 missing bytes leave 13 * 3 = 39 blanks before the bar and 13 after the text; 0Ah shows as
	// a blank.
	EXPECT_EQ("00000000 41 0A 42" + std::string(39, ' ') + "|A B" + std::string(13, ' '), lines[0]);

	// Printable means 21h to 7Fh; the blank itself and bytes from 80h show as blanks.
	unsigned char bytes[17];
	const unsigned char first[16] = {0x20, 0x21, 0x7E, 0x7F, 0x80, 0xFF, 0x00, '0', '1', '2', '3', '4', '5', '6', '7', '8'};
	std::copy(first, first + 16, bytes);
	bytes[16] = 0x5A;
	lines = MakeHexDump(17, bytes);
	ASSERT_EQ(2u, lines.size());
	EXPECT_EQ("00000000 20 21 7E 7F 80 FF 00 30 31 32 33 34 35 36 37 38| !~\x7F   012345678", lines[0]);
	EXPECT_EQ("00000010 5A" + std::string(45, ' ') + "|Z" + std::string(15, ' '), lines[1]);
	for (auto &l : lines)
	{
		// 8 address digits, 3 columns per byte, the bar and 16 characters: 73 for short lines too.
		EXPECT_EQ(8u + 16 * 3 + 1 + 16, l.size());
	}
}
