/*
 * Checks how a core is looked up by its id, how its descriptor's function pointers drive a
 * session, and what the option schema text holds. Lookup comes first, then a create, start and
 * destroy cycle that is meant to fail for want of ROM files. The schema is read both through the
 * copying call and as the whole cached string, which exists only once the descriptor has been
 * built. One test hands that string to python3, so it needs the interpreter on the path.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "HostTestUtil.h"
#include "host/CoreRegistry.h"

using namespace qx_quorlan;

// A null or empty id selects the default core. Any other id must match in full: one extra
// character, as in quorlan_fmtowns2, gives null.
TEST(CoreRegistry, FindCoreAndStaticInfo)
{
	const CoreDescriptor *d = DefaultCore();
	ASSERT_NE(nullptr, d);
	EXPECT_EQ(d, FindCore(nullptr));
	EXPECT_EQ(d, FindCore(""));
	EXPECT_EQ(d, FindCore("quorlan_fmtowns"));
	EXPECT_EQ(nullptr, FindCore("quorlan_fmtowns2"));
	const CoreInfo &info = StaticCoreInfo();
	EXPECT_STREQ("Fujitsu", info.group);
	EXPECT_STREQ("cd0", info.defaultBay);
	EXPECT_EQ(511u, info.capabilities);
	EXPECT_EQ(d->options, info.options);
	// The callbacks are the session's, each behind the exception guard.
	EXPECT_EQ(nullptr, d->create(nullptr, nullptr));
	// A null session must yield an empty string, not a null pointer, since EXPECT_STREQ tells the
	// two apart.
	EXPECT_STREQ("", d->lastError(nullptr));
}

// The descriptor's entry points reach the session: one created through it and started without
// ROM files fails, and its error comes back through the descriptor too.
TEST(CoreRegistry, DescriptorDrivesASession)
{
	const CoreDescriptor *d = DefaultCore();
	ASSERT_NE(nullptr, d);
	ScratchDir empty("registry_no_roms");
	// Kept in a named string because systemDir is a bare pointer into it and must stay valid while
	// the session is made.
	const std::string dir = empty.Str();
	CoreCreateInfo info{};
	info.size = sizeof(info);
	info.systemDir = dir.c_str();
	info.sampleRate = 44100;
	QuorlanSession *s = d->create(&info, nullptr);
	ASSERT_NE(nullptr, s);
	EXPECT_STREQ("", d->lastError(s));
	EXPECT_NE(0, d->start(s));
	EXPECT_STRNE("", d->lastError(s));
	d->destroy(s);
}

TEST(CoreRegistry, CopySchemaTruncatesAndReportsFullLength)
{
	// A null buffer of size 0 asks for the length alone, which does not count the terminator.
	const int32_t full = CoreCopySchema(nullptr, 0);
	EXPECT_EQ(static_cast<int32_t>(OptionsSchemaText().size()), full);
	char buf[10];
	std::memset(buf, 'x', sizeof(buf));
	EXPECT_EQ(full, CoreCopySchema(buf, sizeof(buf)));
	// Of the 10 bytes, 9 hold text and the last is the terminator, while the return value is still
	// the full length.
	EXPECT_STREQ("{\"core_id", buf);
}

// The schema is checked with a real JSON parser and against the option table's literal rows.
TEST(CoreRegistry, SchemaParsesAndPublishesTheTable)
{
	// The cached text is empty until the descriptor's one-time build has run.
	ASSERT_NE(nullptr, DefaultCore());
	ScratchDir dir("schema");
	const std::string json = dir.Sub("schema.json");
	{
		// The inner scope closes the stream, so the text is on disk before python3 opens it.
		std::ofstream out(json);
		out << OptionsSchemaText();
	}
	ASSERT_EQ(0, std::system(("python3 -m json.tool '" + json + "' > /dev/null").c_str()));

	const std::string check = dir.Sub("check.py");
	{
		std::ofstream py(check);
		// A failed assert ends the script with a nonzero status, which the caller sees through
		// std::system. The 11 enum and 12 bool options leave 4 of the 27 for other types.
		py << R"PY(
import json, sys
s = json.load(open(sys.argv[1]))
assert s["core_id"] == "quorlan_fmtowns" and s["group"] == "Fujitsu" and s["capabilities"] == 511
opts = s["options"]
assert len(opts) == 27, len(opts)
keys = [o["key"] for o in opts]
assert keys[0] == "model" and keys[26] == "execution_backend", keys
ranged = sorted(o["key"] for o in opts if "min" in o)
assert ranged == ["cpu_freq_mhz", "vol_cdda", "vol_fm", "vol_pcm"], ranged
enums = [o["key"] for o in opts if o["type"] == "enum"]
assert len(enums) == 11, enums
assert sorted(o["key"] for o in opts if "choices" in o) == sorted(enums)
assert [c["value"] for c in opts[0]["choices"]][-1] == "marty"
assert len(opts[17]["choices"]) == 7 and len(opts[18]["choices"]) == 5
assert opts[24]["key"] == "auto_save_cmos" and opts[24]["requires_reset"] is True
assert all(isinstance(o["default"], str) for o in opts)
assert [o["key"] for o in opts if o["type"] == "bool"] == ["use_fpu", "pretend_386dx", "always_fast_mode", "scanlines_15khz", "damper_wire", "overscan", "high_res_crtc", "high_res_pcm", "mouse_integration", "fast_scsi", "fast_fdd", "auto_save_cmos"]
)PY";
	}
	EXPECT_EQ(0, std::system(("python3 '" + check + "' '" + json + "'").c_str()));

	// These literal matches also fix the order of fields and the quoting of numbers, which a
	// parser would not show.
	const std::string &text = OptionsSchemaText();
	EXPECT_NE(std::string::npos, text.find(R"J({"key":"cpu_freq_mhz","label":"CPU Frequency (MHz)","description":"Emulated i386/i486 CPU clock speed in MHz (16-66 MHz).","category":"Machine","type":"int","default":"40","requires_reset":false,"min":16,"max":66,"step":1})J"));
	EXPECT_NE(std::string::npos, text.find(R"J({"value":"translation1","label":"Translation 1 (ESC -> BREAK+ESC)"})J"));
	EXPECT_EQ(0u, text.find(R"({"core_id":"quorlan_fmtowns","display_name":"Fujitsu FM Towns","group":"Fujitsu","capabilities":511,"options":[{"key":"model")"));
	EXPECT_EQ(std::string::npos, text.find('\n'));
}
