// Debugger address texts, the expression parser and its hexadecimal and memory variants.
#include <gtest/gtest.h>

#include <limits>

#include "cpu/CPURig.h"
#include "debugger/DebuggerAddress.h"
#include "debugger/LineParser.h"
#include "vm/FMTownsTemplate.h"

// Checks how typed debugger text becomes addresses and numbers. Address texts are parsed into
// segment and offset pairs, and symbolic segments are then resolved against a CPU's registers. The
// parser tests send each text through RunParser, which parses, evaluates and gathers the result,
// the error flag and the printed message into one Outcome. The same helper drives the plain, the
// hexadecimal register and the memory-reading parsers, so their tables differ only in texts and
// expected values.
TEST(DebuggerAddressText, ParseAndResolve)
{
	struct Case
	{
		const char *text;
		uint32_t segment, offset;
	};
	// The segment word carries a tag above the 16-bit value: R1234 gives 40000h + 1234h = 41234h,
	// and an offset of * gives FFFE0000h plus the selector or register number. A text without a
	// colon is all offset, with FFFF0000h as segment. Too many digits keep the low 32 bits, so
	// 123456789 becomes 23456789h.
	const Case cases[] = {
	    {"1234:5678", 0x1234, 0x5678}, {"cs:10", 0x1001D, 0x10},       {"phys:C0000", 0x30000, 0xC0000},
	    {"L:1000", 0x20000, 0x1000},   {"R1234:0", 0x41234, 0},        {"0110:*", 0xFFFE0110, 0},
	    {"ds:*", 0xFFFE001F, 0},       {"100", 0xFFFF0000, 0x100},     {"", 0xFFFF0000, 0},
	    {"123456789:1", 0x23456789, 1}, {"gs:ffff", 0x10021, 0xFFFF}, {"P:1", 0x30000, 1},
	};
	for(const auto &c : cases)
	{
		EXPECT_EQ((DebuggerAddress{c.segment, c.offset}), ParseAddressText(c.text)) << c.text;
	}

	CPURig rig;
	auto &st = rig.cpu.state;
	st.CS().value = 0x0008;
	st.SS().value = 0x0010;
	// Resolving swaps a symbolic segment for the register's present value: the FFFF0000h default
	// becomes CS (8) and 1001Eh becomes SS (10h), while the physical tag 30000h passes through
	// unchanged.
	auto resolve = [&rig](DebuggerAddress a) { return DebuggerAddress::FromPacked(rig.cpu.ResolveAddressSegment(a.Packed())); };
	EXPECT_EQ((DebuggerAddress{8, 0x100}), resolve({0xFFFF0000, 0x100}));
	EXPECT_EQ((DebuggerAddress{0x10, 0}), resolve({0x1001E, 0}));
	EXPECT_EQ((DebuggerAddress{0x30000, 0x1000}), resolve({0x30000, 0x1000}));
}

namespace
{
struct Outcome
{
	bool parsed;
	// Stays 0 when parsing fails, because evaluation is then skipped.
	int64_t value;
	// Set by evaluation errors; a text that fails to parse prints a message but leaves this false.
	bool error;
	std::string printed;
};

template <class Parser>
Outcome RunParser(Parser &parser, const std::string &text)
{
	// Capturing starts before Parse because both stages can print. Google Test allows one stdout
	// capture at a time, so no caller may hold one open around this helper.
	testing::internal::CaptureStdout();
	Outcome o{};
	o.parsed = parser.Parse(text);
	if(o.parsed) o.value = parser.Evaluate();
	o.error = parser.errorFlag;
	o.printed = testing::internal::GetCapturedStdout();
	return o;
}
} // namespace

TEST(LineParser, PrecedenceErrorsAndWrapping)
{
	constexpr int64_t MIN = std::numeric_limits<int64_t>::min();
	constexpr int64_t MAX = std::numeric_limits<int64_t>::max();
	struct Case
	{
		std::string text;
		bool parsed;
		int64_t value;
		bool error;
		const char *printed;
	};
	// Rows pin grouping by value: 6&3^1 is (6&3)^1 = 3, whereas 6&(3^1) would be 2. Division
	// truncates toward zero, so -7/2 is -3 with remainder -1. Three bare tokens take the middle
	// one as the operator, and four cannot be split at all. The 23 nines keep their value modulo
	// 2^64.
	const Case cases[] = {
	    {"", true, 0, false, ""},
	    {" \t ", true, 0, false, ""},
	    {"1+2*3", true, 7, false, ""},
	    {"(1+2)*3", true, 9, false, ""},
	    {"[1+2]*{3}", true, 9, false, ""},
	    {"10-2-3", true, 5, false, ""},
	    {"1|2==3", true, 1, false, ""},
	    {"-5*2", true, -10, false, ""},
	    {"~0", true, -1, false, ""},
	    {"7/0", true, 0, true, "Division by zero.\n"},
	    {"7%0", true, 0, true, "Division by zero.\n"},
	    {"-7/2", true, -3, false, ""},
	    {"-7%2", true, -1, false, ""},
	    {"1 2 3 4", true, 0, true, "Decomposition failed.\n"},
	    {"1 2 3", true, 0, true, "Unsupported binary operator: 2\n"},
	    {"(1+2", false, 0, false, "Unclosed: (\n"},
	    {"(1]", false, 0, false, "Opening and closing mismatch!\n"},
	    {"1) 2", true, 0, true, "Unsupported binary operator: )\n"},
	    {"a=b", true, 0, false, ""},
	    {"3==3", true, 1, false, ""},
	    {"3!=3", true, 0, false, ""},
	    {"6&3^1", true, 3, false, ""},
	    // No overflow traps: the quotient that does not fit wraps, and so do sums and products.
	    {std::to_string(MIN) + "/-1", true, MIN, false, ""},
	    {std::to_string(MIN) + "%-1", true, 0, false, ""},
	    {"-(" + std::to_string(MIN) + ")", true, MIN, false, ""},
	    {std::to_string(MAX) + "+1", true, MIN, false, ""},
	    {std::to_string(MAX) + "*2", true, -2, false, ""},
	    {std::to_string(MIN) + "-1", true, MAX, false, ""},
	    {"99999999999999999999999", true, 200376420520689663, false, ""},
	};
	for(const auto &c : cases)
	{
		LineParser parser;
		const auto o = RunParser(parser, c.text);
		EXPECT_EQ(c.parsed, o.parsed) << c.text;
		EXPECT_EQ(c.value, o.value) << c.text;
		EXPECT_EQ(c.error, o.error) << c.text;
		EXPECT_EQ(c.printed, o.printed) << c.text;
		if(c.error)
		{
			// The parser keeps the printed message without its newline, hence the one character
			// cut off.
			EXPECT_EQ(std::string(c.printed).substr(0, std::string(c.printed).size() - 1), parser.errorText);
		}
	}
}

TEST(LineParser, DeepNestingAndLongListsFailOrFreeWithoutExhaustingTheStack)
{
	// One parser serves all the runs, so the later successes also show that a failed parse leaves
	// nothing behind that spoils the next.
	LineParser parser;
	const std::string deep = std::string(100000, '(') + "1" + std::string(100000, ')');
	auto o = RunParser(parser, deep);
	EXPECT_FALSE(o.parsed);
	EXPECT_EQ("Brackets nested too deeply.\n", o.printed);

	// Within the limit the brackets work.
	o = RunParser(parser, std::string(200, '(') + "5" + std::string(200, ')'));
	EXPECT_TRUE(o.parsed);
	EXPECT_EQ(5, o.value);

	// A long chain of one level groups from the left, one level deeper per operator.
	std::string chain = "1";
	for(int i = 0; i < 200000; ++i) chain += "+1";
	o = RunParser(parser, chain);
	EXPECT_FALSE(o.parsed);
	EXPECT_EQ("Expression nested too deeply.\n", o.printed);
	// One digit plus 900 two-character "+1" pieces is 1801 characters, so the cut ends on a digit
	// and the sum is 901.
	o = RunParser(parser, chain.substr(0, 2 * 900 + 1));
	EXPECT_TRUE(o.parsed);
	EXPECT_EQ(901, o.value);

	// Many plain tokens: split, kept and freed without one call per node.
	std::string words;
	for(int i = 0; i < 300000; ++i) words += "1 ";
	o = RunParser(parser, words);
	EXPECT_TRUE(o.parsed);
	EXPECT_EQ("Decomposition failed.\n", o.printed);
}

TEST(LineParser, HexadecimalRegistersAndAddressExpressions)
{
	CPURig rig;
	auto &st = rig.cpu.state;
	st.EAX() = 0x100;
	st.EIP = 0x2000;
	st.CS().value = 0x0008;
	TownsLineParserHexadecimal parser(rig.cpu);
	struct Case
	{
		const char *text;
		int64_t value;
	};
	// Bare digits are hexadecimal here, so eax+10 is 100h + 10h. Literals are cut to 32 bits and
	// sign-extended, which turns FFFFFFFF into -1; a quoted character is signed too, so byte 80h
	// gives -128.
	const Case cases[] = {
	    {"'A'", 65}, {"eax+10", 0x110}, {"ff", 255}, {"FFFFFFFF", -1}, {"123456789", 0x23456789}, {"xyz", 0}, {"'\x80'", -128},
	    {"ip", 0},   {"cs*2", 0x10},
	};
	for(const auto &c : cases)
	{
		const auto o = RunParser(parser, c.text);
		EXPECT_TRUE(o.parsed) << c.text;
		EXPECT_EQ(c.value, o.value) << c.text;
	}

	testing::internal::CaptureStdout();
	// The offset is evaluated to 2004h but the segment stays the symbolic CS tag, not the
	// register's value 8.
	EXPECT_EQ((DebuggerAddress{0x1001D, 0x2004}), ParseAddressWithOffsetExpression("CS:EIP+4", rig.cpu));
	EXPECT_EQ((DebuggerAddress{0xFFFF0000, 0x104}), ParseAddressWithOffsetExpression("eax+4", rig.cpu));
	// A bad offset keeps the parsed segment and falls back to offset 0, with both messages
	// printed.
	EXPECT_EQ((DebuggerAddress{0x1234, 0}), ParseAddressWithOffsetExpression("1234:(1", rig.cpu));
	EXPECT_EQ("Unclosed: (\nError in offset description.\n", testing::internal::GetCapturedStdout());
}

TEST(LineParser, MachineMemoryEvaluationReadsAcrossAPageEnd)
{
	auto towns = std::make_unique<FMTownsWithMediumFidelityCPU>();
	towns->memMap.StoreByte(0x1FFF, 0x34);
	towns->memMap.StoreByte(0x2000, 0x12);
	towns->memMap.StoreByte(0x2001, 0x78);
	towns->memMap.StoreByte(0x2002, 0x56);
	struct Case
	{
		const char *text;
		int64_t value;
	};
	// Plain numbers are decimal here, and 8191 is 1FFFh, the last byte of a 4 KB page. Reads are
	// little-endian: 34h then 12h make 1234h. The size prefix binds tighter than +, so WORD:8191+1
	// is 1234h + 1, not a read at 8192.
	const Case cases[] = {
	    {"WORD:8191", 0x1234},          {"BYTE:8191", 0x34},      {"DWORD:8191", 0x56781234}, {"WORD:8191+1", 0x1235},
	    {"BYTE:((8190+1)*2-8191)", 0x34}, {"0x10+WORD:8192", 0x7822},
	};
	for(const auto &c : cases)
	{
		const auto o = RunParser(towns->memoryEvaluation0, c.text);
		EXPECT_TRUE(o.parsed) << c.text;
		EXPECT_EQ(c.value, o.value) << c.text;
	}
}
