/*
 * Checks the text helpers that the plug-in reads and writes JSON with: the field readers, the
 * string escaper, and the conversions between numbers and text. Tables of input and expected
 * output cover well-formed texts, and broken ones fix what a reader gives back when a quote, brace
 * or colon is missing. The tests do not depend on each other; the locale test alone changes
 * process-wide state, so it saves the locale before it starts.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "HostTestUtil.h"
#include "host/JsonText.h"

using namespace qx_quorlan;

TEST(JsonText, StringFieldCases)
{
	struct Case
	{
		const char *text;
		const char *key;
		std::string expected;
	} cases[] = {
	    {R"({"bay" : "cd0","path":"x"})", "bay", "cd0"},
	    {R"({"inner":{"bay":"fdd1"},"bay":"cd0"})", "bay", "fdd1"},
	    {R"({"p":"a\"b\\c\nd\u0041"})", "p", "a\"b\\c\ndA"},
	    // \u escapes as a host's JSON writer makes them: UTF-8 out, surrogate pairs joined.
	    {R"({"p":"\u00e9\u65E5\ud83d\ude00\b\f\u0007"})", "p", "\xC3\xA9\xE6\x97\xA5\xF0\x9F\x98\x80\b\f\x07"},
	    {R"({"p":"\ud83dx\ude00\u12G4\u0000\u12"})", "p", "\xEF\xBF\xBDx\xEF\xBF\xBDu12G4u0000u12"},
	    {R"({"p":12})", "p", ""},
	    {R"({"p" "x"})", "p", ""},
	    {R"({"q":"x"})", "p", ""},
	    {R"({"p":"unterminated)", "p", "unterminated"},
	};
	for(const auto &c : cases)
	{
		EXPECT_EQ(c.expected, JsonStringField(c.text, c.key)) << c.text;
	}
	EXPECT_EQ("", JsonStringField(nullptr, "p"));
}

// Braces inside strings do not count and an escaped quote does not end a string. Unlike an
// unterminated string, an object that never closes gives nothing.
TEST(JsonText, ObjectFieldCases)
{
	EXPECT_EQ(R"({"a":{"b":"}"},"c":1})", JsonObjectFieldText(R"({"options":{"a":{"b":"}"},"c":1},"x":2})", "options"));
	EXPECT_EQ(R"({"s":"\"}"})", JsonObjectFieldText(R"({"o":{"s":"\"}"}})", "o"));
	EXPECT_EQ("", JsonObjectFieldText(R"({"o":{"a":1)", "o"));
	EXPECT_EQ("", JsonObjectFieldText(R"({"o":"text"})", "o"));
}

TEST(JsonText, ReadOnlyField)
{
	// 7 is neither true nor false, so it shows that a field that is not a boolean leaves the flag
	// untouched.
	uint8_t flag = 7;
	JsonReadOnlyField(R"({"read_only":1})", flag);
	EXPECT_EQ(7, flag);
	JsonReadOnlyField(R"({"read_only": true})", flag);
	EXPECT_EQ(1, flag);
	JsonReadOnlyField(R"({"read_only":false})", flag);
	EXPECT_EQ(0, flag);
}

// Texts that end right after a backslash: the readers stop at the text's end (the exact-size
// copies let the sanitizer build see any read past it).
TEST(JsonText, TrailingBackslashStaysInsideTheText)
{
	auto exact = [](const std::string &s) {
		std::unique_ptr<char[]> p(new char[s.size() + 1]);
		std::memcpy(p.get(), s.c_str(), s.size() + 1);
		return p;
	};
	auto a = exact("{\"p\":\"ab\\");
	EXPECT_EQ("ab\\", JsonStringField(a.get(), "p"));
	auto b = exact("{\"o\":{\"s\":\"x\\");
	EXPECT_EQ("", JsonObjectFieldText(b.get(), "o"));
}

TEST(JsonText, Escaping)
{
	EXPECT_EQ("a\\nb\\u0007\\\"\\\\\\t\\r\x7f\xc3\xa9", WriteJsonEscaped("a\nb\a\"\\\t\r\x7f\xc3\xa9"));
	EXPECT_EQ("\\u001f", WriteJsonEscaped("\x1f"));
	EXPECT_EQ("", WriteJsonEscaped(static_cast<const char *>(nullptr)));
}

// Numbers in JSON texts and numbers read from texts keep a '.' whatever the process locale.
TEST(JsonText, NumbersIgnoreTheLocale)
{
	const char *previous = std::setlocale(LC_ALL, nullptr);
	// Copied, because a later setlocale call may overwrite the text the returned pointer refers
	// to.
	const std::string saved = (nullptr != previous ? previous : "C");
	const char *commaLocale = nullptr;
	for(const char *name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "ru_RU.UTF-8", "de_DE"})
	{
		if(nullptr != std::setlocale(LC_ALL, name))
		{
			commaLocale = name;
			break;
		}
	}
	auto check = []() {
		EXPECT_EQ("1.33333", FormatShortReal(4.0 / 3.0));
		EXPECT_EQ("60", FormatShortReal(60.0));
		EXPECT_EQ("0", FormatShortReal(0.0));
		EXPECT_FLOAT_EQ(1.5f, ParseFloatText(" 1.5"));
		EXPECT_FLOAT_EQ(2.0f, ParseFloatText("+2x"));
		EXPECT_FLOAT_EQ(0.0f, ParseFloatText("abc"));
		EXPECT_FLOAT_EQ(-0.25f, ParseFloatText("-0.25"));
	};
	check();
	std::setlocale(LC_ALL, saved.c_str());
	ScratchDir localeDir("locale");
	if(nullptr == commaLocale)
	{
		// Build one from the system's locale sources when none is installed.
		const std::string target = localeDir.Sub("de_DE.UTF-8");
		// The directory test accepts a locale that was written even though localedef ended with a
		// non-zero status, as it may after mere warnings.
		if(0 == std::system(("localedef -i de_DE -f UTF-8 '" + target + "' > /dev/null 2>&1 || test -d '" + target + "'").c_str()))
		{
			setenv("LOCPATH", localeDir.Str().c_str(), 1);
			if(nullptr != std::setlocale(LC_ALL, "de_DE.UTF-8"))
			{
				commaLocale = "de_DE.UTF-8";
			}
		}
	}
	if(nullptr == commaLocale)
	{
		GTEST_SKIP() << "no locale with a decimal comma is installed; checked in the C locale only";
	}
	std::setlocale(LC_ALL, commaLocale);
	// Without a decimal comma in force, the second run of the checks would prove nothing beyond
	// the first.
	ASSERT_STREQ(",", std::localeconv()->decimal_point);
	check();
	std::setlocale(LC_ALL, saved.c_str());
	unsetenv("LOCPATH");
}
