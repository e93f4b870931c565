/*
 * Checks the table that pairs Shift JIS codes with UTF-8 forms, and the converter between the two
 * encodings. The table is a flat run of six-byte records in ascending order of code: two bytes of
 * code, low byte first, then up to four bytes of UTF-8. Its source is first compared with what the
 * generator makes through iconv, then its records are counted. The converter is tried on chosen
 * strings and at last on every record, with Utf8Field reading the table directly so that the
 * expected forms don't depend on the converter.
 */
#include <gtest/gtest.h>

#include <iconv.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "../../tools/sjistable/SJISTableSource.h"
#include "filesharing/SJISConverter.h"
#include "filesharing/SJISTable.h"

namespace
{
// Skips the two code bytes and stops at the first zero, so shorter forms come back without
// padding.
std::string Utf8Field(unsigned int record)
{
	const unsigned char *rec = sjisPairTable + record * 6 + 2;
	std::string utf8;
	for(int i = 0; i < 4 && 0 != rec[i]; ++i)
	{
		utf8.push_back((char)rec[i]);
	}
	return utf8;
}
} // namespace

TEST(SJISTable, RegeneratesByteForByteFromIconv)
{
	iconv_t cd = iconv_open("UTF-8", "CP932");
	// Without CP932 the comparison can't be made, so the test is skipped and not failed. The
	// handle serves only for this probe.
	if((iconv_t)-1 == cd)
	{
		GTEST_SKIP() << "this host's iconv has no CP932";
	}
	iconv_close(cd);
	std::string path = QUORLAN_SOURCE_DIR;
	path.append("/src/filesharing/SJISTable.cpp");
	std::ifstream in(path, std::ios::binary);
	ASSERT_TRUE(in.good());
	std::stringstream committed;
	committed << in.rdbuf();
	// Compared with == inside EXPECT_TRUE, so a mismatch doesn't print both sources in full.
	EXPECT_TRUE(sjistable::MakeSource() == committed.str()) << "regenerate with build/tools/sjistable/sjis-table-gen";
}

TEST(SJISTable, FiguresOfTheCommittedTable)
{
	unsigned int undefined = 0, twoByte = 0, previous = 0;
	std::map<std::string, int> codesPerForm;
	for(unsigned int i = 0; i < SJIS_PAIR_TABLE_RECORDS; ++i)
	{
		// The bytes 45h, 81h make the code 8145h.
		const unsigned int code = sjisPairTable[i * 6] | (sjisPairTable[i * 6 + 1] << 8);
		ASSERT_LT(previous, code) << "records are sorted and unique";
		previous = code;
		const std::string utf8 = Utf8Field(i);
		ASSERT_TRUE(2 == utf8.size() || 3 == utf8.size()) << std::hex << code;
		twoByte += (2 == utf8.size());
		// The katakana middle dot stands in for codes without a character of their own.
		undefined += ("\xE3\x83\xBB" == utf8 && 0x8145 != code); // 8145h is the dot itself
		++codesPerForm[utf8];
	}
	EXPECT_EQ(1676u, undefined);
	EXPECT_EQ(122u, twoByte);
	int shared = 0;
	for(auto &f : codesPerForm)
	{
		// Counts each form that belongs to more than one code once, however many codes share it.
		shared += (1 < f.second);
	}
	EXPECT_EQ(397, shared);
}

TEST(SJISConverter, ConversionCases)
{
	const SJISConverter conv;
	struct Case
	{
		bool toUtf8;
		std::string in, out;
	};
	// The two directions aren't mirror images: 81 7D becomes C2 B1, but C2 B1 stays as it is on
	// the way back. Input that can't be converted passes through unchanged, and strings with a
	// zero byte need their length spelled out.
	const Case cases[] = {
	    {true, "\x82\xA0", "\xE3\x81\x82"},                            // hiragana a
	    {true, "\xB1", "\xEF\xBD\xB1"},                                // half-width katakana a
	    {true, "\x81\x7D", "\xC2\xB1"},                                // two-byte form, no zero byte
	    {true, "\x41\x82\xA0\x42", "\x41\xE3\x81\x82\x42"},            // mixed with ASCII
	    {true, "\x82", "\x82"},                                        // lead byte at the end
	    {true, "\x82\x20", "\x82\x20"},                                // lead byte with no trail
	    {true, "\xF0\x40", "\xEE\x80\x80"},                            // user-defined area
	    {true, "\x85\x40", "\xE3\x83\xBB"},                            // undefined code
	    {true, "\x80\xA0\xFD\xFF", "\x80\xA0\xFD\xFF"},                // bytes outside the table
	    {true, std::string("a\0b", 3), std::string("a\0b", 3)},        // embedded zero
	    {true, "", ""},
	    {false, "\xE3\x81\x82", "\x82\xA0"},
	    {false, "\xEF\xBD\xB1", "\xB1"},
	    {false, "\xC2\xB1", "\xC2\xB1"},                               // two-byte forms pass through
	    {false, std::string("\xC2\xB1\0", 3), std::string("\xC2\xB1\0", 3)},
	    {false, "\xE3\x83\xBB", "\xFC\xFC"},                           // shared forms: the highest code
	    {false, "\xEF\xBF\xA2", "\xFA\x54"},                           // U+FFE2
	    {false, "\xE2\x88\xB5", "\xFA\x5B"},                           // U+2235
	    {false, "\xE2\x89\x92", "\x87\x90"},                           // U+2252
	    {false, "\xE2\x85\xA0", "\xFA\x4A"},                           // U+2160
	    {false, "\xE2\x85\xB0", "\xFA\x40"},                           // U+2170
	    {false, "\xE7\xBA\x8A", "\xFA\x5C"},                           // U+7E8A
	    {false, "A\xE3\x81", "A\xE3\x81"},                             // a form cut short at the end
	    {false, "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},               // four-byte form
	    {false, "", ""},
	};
	for(auto &c : cases)
	{
		EXPECT_EQ(c.out, c.toUtf8 ? conv.ToUTF8(c.in) : conv.ToSJIS(c.in)) << c.toUtf8 << " " << c.in;
	}
}

TEST(SJISConverter, EveryCodeRoundTripsWhereItsFormIsItsOwn)
{
	const SJISConverter conv;
	for(unsigned int i = 0; i < SJIS_PAIR_TABLE_RECORDS; ++i)
	{
		const unsigned int code = sjisPairTable[i * 6] | (sjisPairTable[i * 6 + 1] << 8);
		// Codes below 256 are a single byte. Others go lead byte first, 82A0h as 82 A0, the
		// reverse of their order in the table.
		const std::string sjis = code < 256 ? std::string(1, (char)code) : std::string{(char)(code >> 8), (char)code};
		const std::string utf8 = conv.ToUTF8(sjis);
		ASSERT_EQ(Utf8Field(i), utf8);
		// Two-byte forms are left out because ToSJIS passes them through unconverted.
		if(3 == utf8.size())
		{
			// A shared form goes back to the highest code that has it.
			const std::string back = conv.ToSJIS(utf8);
			// Compares forms and not codes: 8540h becomes the dot, which goes back to FCFCh, and
			// only the form is the same again.
			ASSERT_EQ(utf8, conv.ToUTF8(back)) << std::hex << code;
		}
	}
}
