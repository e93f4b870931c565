// Every JSON text the plug-in sends or answers over one scripted run, with paths holding quotes,
// backslashes, control bytes and UTF-8 (and long enough to outgrow any fixed buffer), read back
// by python3's json module field by field.  The host's event callback asks for the last error,
// as a host may, which must not wait on the session.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "HostTestUtil.h"
#include "JsonCheck.h"
#include "host/JsonText.h"
#include "host/PluginAdapter.h"

namespace fs = std::filesystem;

namespace
{
struct Sent
{
	std::string name, json;
};
std::vector<Sent> sent;
// Null while the create call runs, so an event sent from inside it skips the last-error call in
// OnEvent; set once create has returned and cleared again before the instance is taken down.
PluginInstance *gInst = nullptr;
const PluginTable *gTable = nullptr;

template <typename Fn>
Fn SlotAt(size_t offset)
{
	// The offset is a byte position in the table: the slots begin at 0x20 and take 8 bytes each,
	// so 0xF8 gives (0xF8 - 0x20) / 8 = 27. The cast checks nothing, so Fn has to match the slot's
	// real signature.
	return reinterpret_cast<Fn>(gTable->slots[(offset - 0x20) / 8]);
}

void OnEvent(void *, const char *name, const char *json)
{
	if(nullptr != gInst)
	{
		// The answer is dropped; what counts is that the call returns. If it waited for a lock the
		// sending thread holds, the run would hang here.
		SlotAt<const char *(*)(PluginInstance *)>(0xF8)(gInst);
	}
	sent.push_back({name, json});
}

std::string Last(const char *name)
{
	for(auto it = sent.rbegin(); it != sent.rend(); ++it)
	{
		if(it->name == name)
		{
			return it->json;
		}
	}
	return "";
}
} // namespace

TEST(JsonEvents, EveryTextParsesWithItsFieldsIntact)
{
	gTable = qx_quorlan::GetPluginTable();
	sent.clear();
	ScratchDir dir("jsonrun");
	// Holds no single quote, because the image paths are put between single quotes in the shell
	// commands below.
	const std::string odd = "q\"b\\s \x01\x1f\t\xE6\x97\xA5";
	const std::string roms = dir.Sub("roms " + odd);
	WriteRomSet(roms);
	// Three levels of names made mostly of control bytes: each path's JSON text is several
	// thousand bytes, the bays' together beyond 8,192.
	const std::string deep = dir.Sub(std::string(240, '\x01') + "/" + std::string(240, '\x02') + "/" + odd);
	fs::create_directories(deep);
	const std::string fdd0 = deep + "/a " + odd + ".img", fdd1 = deep + "/b.img";
	RunTool("mkfs.fat -C '" + fdd0 + "' 1440 >/dev/null && mkfs.fat -C '" + fdd1 + "' 720 >/dev/null");
	const std::string content = dir.Sub("iso");
	WriteBytes(content + "/A.TXT", {'a'});
	const std::string iso = deep + "/towns " + odd + ".iso";
	RunTool("genisoimage -quiet -V 'FM TOWNS' -o '" + iso + "' '" + content + "' 2>&1");
	ASSERT_TRUE(fs::exists(iso));

	// Paths come in by three routes: fdd0 by this config, fdd1 by the bar-separated mount text,
	// which takes the path unescaped, and cd0 by a JSON object.
	const std::string config = "{\"core_id\":\"quorlan_fmtowns\",\"system_dir\":\"" + qx_quorlan::WriteJsonEscaped(roms) +
	                           "\",\"media\":{\"fdd0\":\"" + qx_quorlan::WriteJsonEscaped(fdd0) + "\"}}";
	HostCreateConfig cfg{};
	cfg.configJson = config.c_str();
	cfg.sampleRate = 44100;
	HostCallbacks cb{};
	cb.event = OnEvent;
	PluginInstance *inst = SlotAt<PluginInstance *(*)(const HostCreateConfig *, const HostCallbacks *)>(0x30)(&cfg, &cb);
	ASSERT_NE(nullptr, inst);
	gInst = inst;
	auto command = SlotAt<int32_t (*)(PluginInstance *, const char *, const char *)>(0x100);
	auto numeric = SlotAt<int32_t (*)(PluginInstance *, int32_t, int32_t)>(0xA8);

	ASSERT_EQ(0, SlotAt<int32_t (*)(PluginInstance *)>(0x38)(inst)) << SlotAt<const char *(*)(PluginInstance *)>(0xF8)(inst);
	ASSERT_EQ(0, command(inst, "emu.media.mount", ("fdd1|ro|" + fdd1).c_str()));
	ASSERT_EQ(0, command(inst, "emu.media.mount", ("{\"bay\":\"cd0\",\"path\":\"" + qx_quorlan::WriteJsonEscaped(iso) + "\"}").c_str()));
	const size_t beforeQuery = sent.size();
	ASSERT_EQ(0, numeric(inst, 1011, 0));
	// Exactly one event for the query, so its text sits at index beforeQuery, where the
	// media-state check picks it up.
	ASSERT_EQ(beforeQuery + 1, sent.size());
	ASSERT_EQ(0, numeric(inst, 1012, 0));
	const std::string state = dir.Sub("save " + odd + ".state");
	EXPECT_EQ(0, command(inst, "emu.state.save", state.c_str()));
	// A load from a path that was never written has to fail and still send its result, which is
	// the second of the three counted below.
	EXPECT_NE(0, command(inst, "emu.state.load", dir.Sub("none " + odd).c_str()));
	EXPECT_EQ(0, command(inst, "emu.state.delete", state.c_str()));
	char status[4096];
	ASSERT_LT(0, SlotAt<int32_t (*)(PluginInstance *, char *, uint64_t)>(0xE8)(inst, status, sizeof(status)));
	std::string detect(65536, '\0');
	const int32_t n = SlotAt<int32_t (*)(const char *, const char *, char *, uint64_t)>(0x20)(
	    deep.c_str(), "{\"core_id\":\"quorlan_fmtowns\"}", detect.data(), detect.size());
	ASSERT_LT(0, n);
	detect.resize(static_cast<size_t>(n));

	// The media state: whole, beyond 8,192 bytes, each bay's path as it was given.
	const std::string media = Last("emu_media_state");
	EXPECT_LT(8192u, media.size());
	EXPECT_EQ(media, sent[beforeQuery].json);
	JsonFields f = ParseJsonWithPython(media);
	EXPECT_EQ(0u, f.count("error")) << f["error"];
	// Path and read-only flag in the order of the answer: cd0, fdd0, fdd1, hdd0. The CD counts as
	// read-only though its mount gave no flag; hdd0 was never mounted.
	const std::pair<std::string, bool> bays[4] = {{iso, true}, {fdd0, false}, {fdd1, true}, {"", false}};
	for(int i = 0; i < 4; ++i)
	{
		const std::string at = ".bays." + std::to_string(i);
		// The parsed text is a flat map from a value's place to its content: "b:" marks booleans,
		// "n:" numbers, "#keys" lists an object's keys in their order and "#len" gives an array's
		// length.
		EXPECT_EQ("bay,path,mounted,read_only,led,kind", f[at + ".#keys"]);
		EXPECT_EQ(JsonStr(bays[i].first), f[at + ".path"]) << i;
		EXPECT_EQ(bays[i].first.empty() ? "b:false" : "b:true", f[at + ".mounted"]) << i;
		EXPECT_EQ(i == 3 ? "b:false" : (bays[i].second ? "b:true" : "b:false"), f[at + ".read_only"]) << i;
	}
	// Every media-state event parses, the start's one too.
	for(const auto &e : sent)
	{
		if("emu_media_state" == e.name)
		{
			EXPECT_EQ(0u, ParseJsonWithPython(e.json).count("error")) << e.json.substr(0, 200);
		}
	}

	f = ParseJsonWithPython(Last("emu_display_info"));
	EXPECT_EQ("width,height,aspect,fps", f[".#keys"]);
	EXPECT_EQ("n:60", f[".fps"]);

	f = ParseJsonWithPython(Last("emu_options_schema"));
	EXPECT_EQ("27", f[".options.#len"]);
	EXPECT_EQ(JsonStr("model"), f[".options.0.key"]);

	std::vector<JsonFields> results;
	for(const auto &e : sent)
	{
		if("emu_state_result" == e.name)
		{
			results.push_back(ParseJsonWithPython(e.json));
		}
	}
	// Results stand in the order of the commands: save, the failed load, delete. The assertion
	// guards the indexing that follows.
	ASSERT_EQ(3u, results.size());
	EXPECT_EQ(JsonStr("save"), results[0][".op"]);
	EXPECT_EQ(JsonStr(state), results[0][".path"]);
	EXPECT_EQ("b:true", results[0][".ok"]);
	EXPECT_EQ(JsonStr(dir.Sub("none " + odd)), results[1][".path"]);
	EXPECT_EQ("b:false", results[1][".ok"]);
	EXPECT_NE(JsonStr(""), results[1][".error"]);
	EXPECT_EQ(JsonStr("delete"), results[2][".op"]);
	EXPECT_EQ("b:true", results[2][".ok"]);

	f = ParseJsonWithPython(status);
	EXPECT_EQ("b:true", f[".started"]);
	EXPECT_EQ(JsonStr("quorlan_fmtowns"), f[".core_id"]);

	f = ParseJsonWithPython(detect);
	EXPECT_EQ(JsonStr(iso), f[".matched_file"]);
	EXPECT_EQ("n:0.98", f[".confidence"]);

	// Cleared first, so an event sent during the teardown cannot make OnEvent ask a half-destroyed
	// instance for its last error.
	gInst = nullptr;
	testing::internal::CaptureStdout();
	SlotAt<void (*)(PluginInstance *)>(0x60)(inst);
	testing::internal::GetCapturedStdout();
}
