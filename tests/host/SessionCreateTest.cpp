/*
 * Creates sessions without starting them and checks what creation alone settles: option texts,
 * media, the blank picture, the audio ring, the sample rate and the lines sent to the host's log.
 * Make covers cases that need no log, while LinkLoggingTo supplies a link whose messages a test
 * can count. The flat JSON reader and the translators from option text to model, boot key, game
 * port and number are called directly, with no session around them. Where an input is malformed,
 * the tests pin down which value stands in for it.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "HostTestUtil.h"

namespace
{
struct SessionDeleter
{
	void operator()(QuorlanSession *s) const { QuorlanSession::Destroy(s); }
};
using SessionPtr = std::unique_ptr<QuorlanSession, SessionDeleter>;

// A host link whose log lines land in `logged`.
CoreHostLink LinkLoggingTo(std::vector<std::string> &logged)
{
	// The lambda captures nothing, so that it converts to a plain function pointer; the vector
	// travels as the context instead and has to outlive every session made with this link.
	return {&logged, [](void *context, int32_t, const char *, const char *message) {
		        static_cast<std::vector<std::string> *>(context)->push_back(message);
	        },
	        nullptr};
}

SessionPtr Make(const CreateArgs &a)
{
	return SessionPtr(CreateSession(a));
}
} // namespace

TEST(SessionCreate, NullInfoGivesNoSession)
{
	EXPECT_EQ(nullptr, QuorlanSession::Create(nullptr, nullptr));
}

TEST(SessionCreate, FreshSessionHoldsDefaultsBlackPictureAndEmptyRing)
{
	auto s = Make({});
	ASSERT_NE(nullptr, s);
	// The count covers the whole default table, so adding or dropping a default option means
	// changing it here too.
	EXPECT_EQ(27u, s->options.size());
	EXPECT_EQ("mx", s->options["model"]);
	EXPECT_EQ("40", s->options["cpu_freq_mhz"]);
	EXPECT_EQ("true", s->options["always_fast_mode"]);
	EXPECT_EQ(nullptr, s->link.log);
	EXPECT_EQ(nullptr, s->link.event);
	EXPECT_EQ(0, s->started);
	EXPECT_EQ(nullptr, s->machine);
	// 640 x 480 pixels of 4 bytes make 1228800. Only the fourth byte of each pixel is 255, which
	// gives opaque black.
	ASSERT_EQ(1228800u, s->framebuffer.size());
	for(size_t i = 0; i < s->framebuffer.size(); ++i)
	{
		ASSERT_EQ((3 == i % 4) ? 255 : 0, s->framebuffer[i]) << i;
	}
	EXPECT_EQ(640, s->width);
	EXPECT_EQ(480, s->height);
	EXPECT_EQ(96000u, s->ring.size());
	EXPECT_EQ(1, s->bayReadOnly[0]);
	EXPECT_EQ(0, s->bayReadOnly[1]);
	EXPECT_FLOAT_EQ(1.0f, s->speed);
}

TEST(SessionCreate, HostOptionsReplaceDefaultsAndKeepTheirText)
{
	// The cases differ in what is stored and what is read. "abc" is no number, so the stored text
	// becomes the default "100"; an empty number stays empty and the getter's fallback applies. An
	// empty bool reads as false even with a fallback of true, which serves only a missing key. A
	// startMuted of 7 is stored as 1.
	auto s = Make({.options = R"({"model":"MARTY", "use_fpu":true,"vol_fm":"abc","vol_pcm":"","overscan":"","high_res_crtc":"YES"})",
	               .media = R"({"cd0":"/games/x.cue"})",
	               .startMuted = 7});
	ASSERT_NE(nullptr, s);
	EXPECT_EQ("MARTY", s->options["model"]);
	EXPECT_EQ(18u, ModelIndexFromName(s->options["model"]));
	EXPECT_EQ("true", s->options["use_fpu"]);
	EXPECT_TRUE(s->GetOptionBool("use_fpu", false));
	EXPECT_EQ("100", s->options["vol_fm"]);
	EXPECT_EQ("", s->options["vol_pcm"]);
	EXPECT_EQ(100, s->GetOptionInt("vol_pcm", 100));
	EXPECT_FALSE(s->GetOptionBool("overscan", true));
	EXPECT_TRUE(s->GetOptionBool("high_res_crtc", false));
	EXPECT_TRUE(s->GetOptionBool("no_such_key", true));
	EXPECT_EQ("/games/x.cue", s->media["cd0"]);
	EXPECT_EQ(1, s->muted);
}

// A number option is the number its text begins with; a text without one, or with a number too
// large, keeps the option's default, and the host's log names key and value.
TEST(SessionCreate, NumberOptionThatIsNoNumberKeepsItsDefaultAndIsLogged)
{
	std::vector<std::string> logged;
	const CoreHostLink link = LinkLoggingTo(logged);
	// "0x10" begins with the number 0, so its text is kept and reads as 0, neither 16 nor the
	// fallback 8. " 80%" reads as 80 past the blank and the percent sign. "my_key" has no default
	// and is not checked as a number.
	auto s = SessionPtr(CreateSession({.options = R"({"cpu_freq_mhz":"fast","ram_mb":"0x10","vol_pcm":"-20","my_key":"abc",)"
	                                              R"("vol_fm":" 80%","vol_cdda":"   ","cd_speed":"99999999999x"})"},
	                                  &link));
	ASSERT_NE(nullptr, s);
	EXPECT_EQ("40", s->options["cpu_freq_mhz"]);
	EXPECT_EQ("0x10", s->options["ram_mb"]);
	EXPECT_EQ(0, s->GetOptionInt("ram_mb", 8));
	EXPECT_EQ("-20", s->options["vol_pcm"]);
	EXPECT_EQ(" 80%", s->options["vol_fm"]);
	EXPECT_EQ(80, s->GetOptionInt("vol_fm", 100));
	EXPECT_EQ("100", s->options["vol_cdda"]);
	EXPECT_EQ("0", s->options["cd_speed"]);
	EXPECT_EQ("abc", s->options["my_key"]);
	ASSERT_EQ(3u, logged.size());
	// Sorting keeps the test independent of the order in which the options are checked.
	std::sort(logged.begin(), logged.end());
	EXPECT_EQ("Invalid value for option cd_speed: \"99999999999x\". Its default is used.", logged[0]);
	EXPECT_EQ("Invalid value for option cpu_freq_mhz: \"fast\". Its default is used.", logged[1]);
	EXPECT_EQ("Invalid value for option vol_cdda: \"   \". Its default is used.", logged[2]);
}

TEST(SessionCreate, SampleRateRule)
{
	struct Case
	{
		const char *options;
		uint32_t requested;
		int32_t expected;
	} cases[] = {
	    {R"({"sample_rate":"32000"})", 48000, 48000},
	    {R"({"sample_rate":"32000"})", 0, 44100},
	    {R"({"sample_rate":"22050"})", 48000, 22050},
	    {R"({"sample_rate":"48000Hz"})", 22050, 48000},
	    {R"({"sample_rate":" 22050.5"})", 48000, 22050},
	    {R"({"sample_rate":""})", 22050, 22050},
	    {R"({"sample_rate":"Hz"})", 22050, 22050},
	    {R"({"sample_rate":"   "})", 0, 44100},
	    {nullptr, 4000000000u, 44100},
	};
	for(const auto &c : cases)
	{
		auto s = Make({.options = (c.options ? c.options : ""), .sampleRate = c.requested});
		EXPECT_EQ(c.expected, s->sampleRate) << (c.options ? c.options : "(none)") << " " << c.requested;
	}
	// A refused rate text says the rate that stands in for it, which may be the requested one.
	std::vector<std::string> logged;
	const CoreHostLink link = LinkLoggingTo(logged);
	auto s = SessionPtr(CreateSession({.options = R"({"sample_rate":"Hz"})", .sampleRate = 22050}, &link));
	ASSERT_EQ(1u, logged.size());
	EXPECT_EQ("Invalid value for option sample_rate: \"Hz\". The session plays 22050 Hz.", logged[0]);
}

TEST(FlatJson, ForgivingReaderCases)
{
	struct Case
	{
		const char *text;
		TextMap expected;
	} cases[] = {
	    {R"({"a":"1","a":"2"})", {{"a", "2"}}},
	    {R"({"":"x","b":"y"})", {{"b", "y"}}},
	    {R"({"u":"\u0041\u00e9\ud83d\ude00"})", {{"u", "A\xC3\xA9\xF0\x9F\x98\x80"}}},
	    {R"({"q":"say \"hi\"\\ \/ \n"})", {{"q", "say \"hi\"\\ / \n"}}},
	    {R"(no brace "a":"b")", {}},
	    {R"({"a":1 "b":true})", {{"a", "1"}, {"b", "true"}}},
	    {R"({a:"1","b":"2"})", {}},
	    {R"({"n":null,"e":,"o":{"x":1}})", {{"n", "null"}, {"e", ""}, {"o", "{\"x\":1"}}},
	    {R"({"a":"1","b)", {{"a", "1"}}},
	    {"{\"k\":\"v\\", {}},
	    {"{\"k\\", {}},
	    {"{\"k\":\"v\"}\n", {{"k", "v"}}},
	};
	for(const auto &c : cases)
	{
		TextMap map;
		ParseFlatJsonObject(c.text, map);
		EXPECT_EQ(c.expected, map) << c.text;
	}
}

TEST(FlatJson, TrailingBackslashStopsAtTheEndOfTheText)
{
	// The text is exactly as long as its characters, so a reader that steps over the NUL after
	// the backslash reads outside the allocation (the sanitizer build sees that).
	for(const std::string body : {"{\"k\":\"v\\", "{\"k\\", "{\"k\":\"\\"})
	{
		// A heap block of exactly this size puts the NUL on its last byte; the buffer inside
		// std::string could have room behind it and hide an overrun.
		std::unique_ptr<char[]> exact(new char[body.size() + 1]);
		std::memcpy(exact.get(), body.c_str(), body.size() + 1);
		TextMap map;
		ParseFlatJsonObject(exact.get(), map);
		EXPECT_TRUE(map.empty()) << body;
	}
}

TEST(SessionOptions, Translators)
{
	EXPECT_EQ(4u, ModelIndexFromName("model2"));
	EXPECT_EQ(16u, ModelIndexFromName("fresh"));
	EXPECT_EQ(17u, ModelIndexFromName("HC"));
	// An unknown name and an empty one both give 14, the index of the default model "mx".
	EXPECT_EQ(14u, ModelIndexFromName("mx2"));
	EXPECT_EQ(14u, ModelIndexFromName(""));

	EXPECT_EQ(BOOT_KEYCOMB_CD, BootDeviceFromName("CD"));
	// Names match as a whole, ignoring case: "CD" is known, while "cdrom" is not taken for it.
	EXPECT_EQ(BOOT_KEYCOMB_NONE, BootDeviceFromName("cdrom"));
	EXPECT_EQ(BOOT_KEYCOMB_F1, BootDeviceFromName("fdd1"));
	EXPECT_EQ(BOOT_KEYCOMB_H0, BootDeviceFromName("hdd0"));
	EXPECT_EQ(BOOT_KEYCOMB_ICM, BootDeviceFromName("icm"));
	EXPECT_EQ(BOOT_KEYCOMB_NONE, BootDeviceFromName("auto"));

	EXPECT_EQ(GAMEPORT_NONE, ParseGamePortDeviceKind("none"));
	EXPECT_EQ(GAMEPORT_MOUSE, ParseGamePortDeviceKind("Mouse"));
	EXPECT_EQ(GAMEPORT_CAPCOM_CPSF, ParseGamePortDeviceKind("capcom_cpsf"));
	EXPECT_EQ(GAMEPORT_MARTY_PAD, ParseGamePortDeviceKind("marty_pad"));
	// A kind that is not recognised falls back to the six-button pad, so only "none" leaves the
	// port empty here.
	EXPECT_EQ(GAMEPORT_PAD_6BTN, ParseGamePortDeviceKind("joystick"));

	EXPECT_EQ(0, LeadingDecimal("abc"));
	EXPECT_EQ(-12, LeadingDecimal("  -12x"));
	// Values out of range stop at the int limits instead of wrapping. The lower limit is written
	// as a subtraction because 2147483648 does not fit an int literal.
	EXPECT_EQ(2147483647, LeadingDecimal("99999999999999999999"));
	EXPECT_EQ(-2147483647 - 1, LeadingDecimal("-99999999999999999999"));
}

TEST(SessionOptions, DisplayAspect)
{
	auto s = Make({.options = R"({"aspect_mode":"1:1"})"});
	// "1:1" divides width by height, and a height of 0 gives 4:3 instead of a division by zero.
	// "STRETCH" answers 0.0, which stands for no fixed aspect, and the unknown "16:9" gives 4:3
	// again.
	EXPECT_DOUBLE_EQ(736.0 / 504.0, GetDisplayAspect(*s, 736, 504));
	EXPECT_DOUBLE_EQ(4.0 / 3.0, GetDisplayAspect(*s, 736, 0));
	s->options["aspect_mode"] = "STRETCH";
	EXPECT_EQ(0.0, GetDisplayAspect(*s, 736, 504));
	s->options["aspect_mode"] = "16:9";
	EXPECT_DOUBLE_EQ(4.0 / 3.0, GetDisplayAspect(*s, 736, 504));
}
