// The adapter's input, numeric and string slots against a recording core: what each host
// request turns into, the events it sends and what it answers.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "HostTestUtil.h"
#include "host/CoreRegistry.h"
#include "host/PluginAdapter.h"

namespace
{
// Puts the adapter on a copy of the default core's function table with chosen entries swapped for
// fakes, and compares what reaches them with what is expected. Fakes that act on the core add one
// line of text each to the shared list of calls; others only hand back fixed or shared data. SetUp
// clears this shared state before each fixture test, and Take empties the call list, so every
// table row is judged on its own calls. Host events collect in a second list that stays until a
// test clears it. The last test uses a real session instead, because the failure text has to be
// kept somewhere.
std::vector<std::string> calls;
std::vector<std::string> events;
// Shared answer of the reset, step, mount, eject, protect, option, save and load fakes; a test
// sets it to play a failing core. FakeVideo ignores it and keeps answering 0, so a missing display
// event comes from the command's own result.
int32_t coreResult = 0;
std::string mediaText;

std::string Num(double v)
{
	char buf[32];
	std::snprintf(buf, sizeof(buf), "%g", v);
	return buf;
}
void Rec(const std::string &text)
{
	calls.push_back(text);
}
// The fields come out as kind, code, pressed, x, y, value and port, which is the order to read in
// the expected "input" lines.
void FakeInput(QuorlanSession *, const CoreInputEvent *ev)
{
	Rec("input " + std::to_string(ev->kind) + " " + std::to_string(ev->code) + " " + std::to_string(ev->pressed) + " " +
	    Num(ev->x) + " " + Num(ev->y) + " " + Num(ev->value) + " p" + std::to_string(ev->port));
}
int32_t FakeReset(QuorlanSession *, int32_t kind)
{
	Rec("reset " + std::to_string(kind));
	return coreResult;
}
void FakePaused(QuorlanSession *, int32_t flag)
{
	Rec("paused " + std::to_string(flag));
}
void FakeSpeed(QuorlanSession *, float f)
{
	Rec("speed " + Num(f));
}
void FakeVolume(QuorlanSession *, float v)
{
	Rec("volume " + Num(v));
}
void FakeMuted(QuorlanSession *, int32_t flag)
{
	Rec("muted " + std::to_string(flag));
}
int32_t FakeStep(QuorlanSession *)
{
	Rec("step");
	return coreResult;
}
int32_t FakeMount(QuorlanSession *, const char *bay, const char *path, uint8_t ro)
{
	// The brackets show exactly where the path starts and ends, even when it holds a bar itself.
	// std::to_string prints the uint8_t flag as a number; streaming it would print a character.
	Rec(std::string("mount ") + bay + " [" + path + "] " + std::to_string(ro));
	return coreResult;
}
int32_t FakeEject(QuorlanSession *, const char *bay)
{
	Rec(std::string("eject ") + bay);
	return coreResult;
}
int32_t FakeProtect(QuorlanSession *, const char *bay, int32_t flag)
{
	Rec(std::string("protect ") + bay + " " + std::to_string(flag));
	return coreResult;
}
int32_t FakeSetOption(QuorlanSession *, const char *key, const char *value)
{
	Rec(std::string("option ") + key + "=" + value);
	return coreResult;
}
int32_t FakeSave(QuorlanSession *, const char *path)
{
	Rec(std::string("save ") + path);
	return coreResult;
}
int32_t FakeLoad(QuorlanSession *, const char *path)
{
	Rec(std::string("load ") + path);
	return coreResult;
}
const char *FakeLastError(QuorlanSession *)
{
	return "bad\nfile\a";
}
int32_t FakeMediaJson(QuorlanSession *, char *buf, uint64_t size)
{
	return qx_quorlan::CopyTextOut(mediaText, buf, size);
}
int32_t FakeVideo(QuorlanSession *, CoreVideoFrame *f)
{
	f->width = 640;
	f->height = 480;
	f->aspect = 4.0 / 3.0;
	return 0;
}
void OnEvent(void *, const char *name, const char *json)
{
	events.push_back(std::string(name) + " " + json);
}

class AdapterCommand : public ::testing::Test
{
protected:
	// inst.core points at this member, so it has to outlive inst; being declared first, it is
	// destroyed last.
	CoreDescriptor fake{};
	PluginInstance inst;
	int dummy = 0;

	void SetUp() override
	{
		calls.clear();
		events.clear();
		coreResult = 0;
		mediaText = "{\"bays\":[]}";
		// Entries not replaced below remain the default core's and would receive the dummy session
		// pointer. A test that reaches another entry must replace it first, as NumericCommands
		// does with runFor.
		fake = *qx_quorlan::DefaultCore();
		fake.handleInput = FakeInput;
		fake.reset = FakeReset;
		fake.setPaused = FakePaused;
		fake.setSpeed = FakeSpeed;
		fake.setMasterVolume = FakeVolume;
		fake.setMuted = FakeMuted;
		fake.stepFrame = FakeStep;
		fake.mount = FakeMount;
		fake.eject = FakeEject;
		fake.setWriteProtect = FakeProtect;
		fake.setOption = FakeSetOption;
		fake.saveState = FakeSave;
		fake.loadState = FakeLoad;
		fake.lastError = FakeLastError;
		fake.copyMediaStateJson = FakeMediaJson;
		fake.getVideoFrame = FakeVideo;
		inst.core = &fake;
		inst.session = reinterpret_cast<QuorlanSession *>(&dummy); // never dereferenced by the fakes
		inst.host.event = OnEvent;
	}
	int32_t Str(const char *command, const char *argument)
	{
		return qx_quorlan::PluginStringCommand(&inst, command, argument);
	}
	int32_t Numeric(int32_t command, int32_t argument)
	{
		return qx_quorlan::PluginNumericCommand(&inst, command, argument);
	}
	// Swapping with an empty list returns the calls so far and clears them in one step, so the
	// next check sees only newer calls.
	std::vector<std::string> Take(void)
	{
		std::vector<std::string> out;
		out.swap(calls);
		return out;
	}
};

using Calls = std::vector<std::string>;
const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();
} // namespace

TEST_F(AdapterCommand, InputEventTypes)
{
	// For types 0 and 1 the position goes out before the button, so the core knows the place when
	// the press arrives. Positions are held to 0..1: 1.5 becomes 1 and -0.5 becomes 0, while
	// infinity and NaN both become 0. Type 9 is not limited, so -300.5 passes unchanged. Type 5
	// sends a pad index rather than the host's code: 108 turns into 8, and 50, which has no index,
	// sends nothing.
	struct Case
	{
		HostInputEvent ev;
		Calls expected;
	} cases[] = {
	    {{0, 0, 1, 0.25f, 1.5f, 0}, {"input 4 0 0 0.25 1 0 p0", "input 5 0 1 0 0 0 p0"}},
	    {{1, 1, 0, -0.5f, 0.5f, 0}, {"input 4 0 0 0 0.5 0 p0", "input 5 1 0 0 0 0 p0"}},
	    {{0, 2, 3, kInf, kNaN, 0}, {"input 4 0 0 0 0 0 p0", "input 5 2 0 0 0 0 p0"}},
	    {{0, 7, 2, 0.5f, 0.5f, 0}, {"input 4 0 0 0.5 0.5 0 p0"}},
	    {{1, 0, 4, 0.5f, -kInf, 0}, {"input 4 0 0 0.5 0 0 p0"}},
	    {{2, 1, 5, 0, 0, 0}, {"input 5 1 1 0 0 0 p0"}},
	    {{3, 0, 0, 0, 0, -2.5f}, {"input 6 0 0 0 0 -2.5 p0"}},
	    {{4, 4, 1, 0, 0, 0}, {"input 1 4 1 0 0 0 p0"}},
	    {{5, 108, 1, 0, 0, 0}, {"input 7 8 1 0 0 0 p0"}},
	    {{5, 50, 1, 0, 0, 0}, {}},
	    {{6, 1, 0, 0, 0, -0.75f}, {"input 8 1 0 0 0 -0.75 p0"}},
	    {{7, 1, 1, 0.5f, 0.5f, 1}, {}},
	    {{8, 0, 0, 2.0f, 0.125f, 0}, {"input 4 0 0 1 0.125 0 p0"}},
	    {{9, 0, 0, -300.5f, 12.25f, 0}, {"input 3 0 0 -300.5 12.25 0 p0"}},
	    {{10, 0, 0, 0.5f, 0.5f, 0}, {}},
	    {{10, 0, 1, 0.5f, 0.5f, 0}, {"input 4 0 0 0.5 0.5 0 p0"}},
	    {{11, 0, 1, 0.5f, 0.5f, 0}, {}},
	};
	for(const auto &c : cases)
	{
		qx_quorlan::PluginInputEvent(&inst, &c.ev);
		EXPECT_EQ(c.expected, Take()) << "type " << c.ev.type << " code " << c.ev.code << " value " << c.ev.value;
	}
	// A null event or a null instance has to be ignored without a call. The list is already empty
	// here because the last row's Take cleared it.
	qx_quorlan::PluginInputEvent(&inst, nullptr);
	qx_quorlan::PluginInputEvent(nullptr, &cases[0].ev);
	EXPECT_TRUE(calls.empty());
}

TEST(HostPadButton, CodesToIndices)
{
	// Different codes may share an index: 0 and 19 both give 0, 23 and 96 both give 4. The order
	// is not regular either, as 98 gives 19 but 99 gives 6. The rows with -1 include the
	// neighbours of the mapped runs (24, 95, 111, 199, 206), so a range that grows by one is
	// caught.
	const std::pair<int32_t, int32_t> map[] = {
	    {0, 0},    {1, 1},    {18, 18},  {19, 0},   {20, 1},   {21, 2},   {22, 3},   {23, 4},   {96, 4},
	    {97, 5},   {98, 19},  {99, 6},   {100, 7},  {101, 20}, {102, 10}, {103, 11}, {104, 12}, {105, 13},
	    {106, 14}, {107, 15}, {108, 8},  {109, 9},  {110, 21}, {200, 16}, {201, 17}, {202, 18}, {203, 19},
	    {204, 20}, {205, 21}, {-1, -1},  {24, -1},  {50, -1},  {95, -1},  {111, -1}, {199, -1}, {206, -1},
	};
	for(const auto &m : map)
	{
		EXPECT_EQ(m.second, qx_quorlan::HostPadButtonToIndex(m.first)) << m.first;
	}
}

TEST_F(AdapterCommand, NumericCommands)
{
	// Command 1007 takes a percentage, so 250 becomes 2.5, and -3 is raised to 0. Keys arrive as
	// kind 2 with the code in decimal, 0x1D being 29. 1000 and 1014 lie just outside the known
	// commands: they answer 0 and call nothing.
	struct Case
	{
		int32_t command, argument;
		Calls expected;
	} cases[] = {
	    {1001, 0, {"reset 0"}},
	    {1002, 0, {"reset 1"}},
	    {1003, 0, {"reset 2"}},
	    {1004, 0, {"reset 3"}},
	    {1005, 0, {"paused 1"}},
	    {1006, 0, {"paused 0"}},
	    {1007, 50, {"speed 0.5"}},
	    {1007, 250, {"speed 2.5"}},
	    {1007, -3, {"speed 0"}},
	    {1008, 0x1D, {"input 2 29 1 0 0 0 p0"}},
	    {1009, 0x1D, {"input 2 29 0 0 0 0 p0"}},
	    {1000, 1, {}},
	    {1014, 1, {}},
	};
	for(const auto &c : cases)
	{
		// Without this jump, the release in row 1009 would still be held back by the press in row
		// 1008 and would be missing from its own row.
		inst.frameCounter += 10; // past any key's two frames
		EXPECT_EQ(0, Numeric(c.command, c.argument)) << c.command;
		EXPECT_EQ(c.expected, Take()) << c.command;
	}
	coreResult = 7;
	EXPECT_EQ(7, Numeric(1001, 0));
	EXPECT_EQ(-1, qx_quorlan::PluginNumericCommand(nullptr, 1001, 0));

	// A tap is released two frames later.
	Take();
	// coreResult is still 7 here, yet the answer is 0: a key event has no result from the core to
	// pass on.
	EXPECT_EQ(0, Numeric(1010, 0x35));
	EXPECT_EQ(Calls{"input 2 53 1 0 0 0 p0"}, Take());
	// The returned 1 is the number of frames run, which moves the adapter's frame counter on by
	// one per call; the tap's release is timed by that counter.
	fake.runFor = [](QuorlanSession *, double) -> int32_t { return 1; };
	// Slots are found by byte offset: they begin at 0x20 and take 8 bytes each, so 0x40 is slot 4.
	// The cast has to match the slot's real signature, since the compiler cannot check it.
	auto run = reinterpret_cast<int32_t (*)(PluginInstance *, double)>(qx_quorlan::GetPluginTable()->slots[(0x40 - 0x20) / 8]);
	run(&inst, 0.01);
	EXPECT_TRUE(Take().empty());
	run(&inst, 0.01);
	EXPECT_EQ(Calls{"input 2 53 0 0 0 0 p0"}, Take());

	// Single step: paused first; the counter grows only on success.
	coreResult = 0;
	// Read here rather than assumed, because the rows and runs above have already moved the
	// counter.
	const uint64_t before = inst.frameCounter.load();
	EXPECT_EQ(0, Numeric(1013, 0));
	EXPECT_EQ((Calls{"paused 1", "step"}), Take());
	EXPECT_EQ(before + 1, inst.frameCounter.load());
	EXPECT_EQ(1, inst.paused.load());
	coreResult = 5;
	EXPECT_EQ(5, Numeric(1013, 0));
	EXPECT_EQ(before + 1, inst.frameCounter.load());
	// A core may lack this entry; the command then answers -1 instead of calling through a null
	// pointer.
	fake.stepFrame = nullptr;
	EXPECT_EQ(-1, Numeric(1013, 0));
}

TEST_F(AdapterCommand, StringCommands)
{
	// In the bar form, a middle part counts as the read-only flag only if recognised, as "ro" and
	// "1" are; "0" is not, so it stays in the path as "0|/games/x.cue". Further bars after the
	// flag belong to the path. In the JSON form the key order is free, only true sets read_only (1
	// does not), and the first "bay" in the text wins, even a nested one. A missing bay or path
	// answers -1 and never reaches the core.
	struct Case
	{
		// Accepted words differ by command: mute_audio takes "TRUE", but emu.paused reads "On" as
		// 0, and "HARD" falls back to reset kind 0 where "hard" gives 1. Scancodes follow C number
		// prefixes, so "0x1D", "29" and "035" (3 x 8 + 5) all mean 29; text that is no number
		// gives 0, and a missing colon gives -1.
		const char *command, *argument;
		int32_t result;
		Calls expected;
	} cases[] = {
	    {"emu.media.mount", "cd0|/games/x.cue", 0, {"mount cd0 [/games/x.cue] 0"}},
	    {"emu.media.mount", "cd0|ro|/games/x.cue", 0, {"mount cd0 [/games/x.cue] 1"}},
	    {"emu.media.mount", "fdd0|1|/a|b.d88", 0, {"mount fdd0 [/a|b.d88] 1"}},
	    {"emu.media.mount", "cd0|0|/games/x.cue", 0, {"mount cd0 [0|/games/x.cue] 0"}},
	    {"emu.media.mount", "/games/x.cue", -1, {}},
	    {"emu.media.mount", "|/games/x.cue", -1, {}},
	    {"emu.media.mount", R"({"read_only":true,"path":"/a\"b\\c\u00e9.iso","bay":"cd0"})", 0, {"mount cd0 [/a\"b\\c\xC3\xA9.iso] 1"}},
	    {"emu.media.mount", R"({"bay":"fdd1","path":"/d.d77","read_only":1})", 0, {"mount fdd1 [/d.d77] 0"}},
	    {"emu.media.mount", R"({"x":{"bay":"fdd1"},"bay":"cd0","path":"/p"})", 0, {"mount fdd1 [/p] 0"}},
	    {"emu.media.mount", R"({"path":"/p"})", -1, {}},
	    {"emu.media.eject", "fdd0", 0, {"eject fdd0"}},
	    {"emu.media.eject", R"({"bay":"hdd0"})", 0, {"eject hdd0"}},
	    {"emu.media.eject", "", -1, {}},
	    {"emu.media.write_protect", "fdd1|on", 0, {"protect fdd1 1"}},
	    {"emu.media.write_protect", "fdd1|yes", 0, {"protect fdd1 0"}},
	    {"emu.media.write_protect", R"({"bay":"fdd0","read_only":true})", 0, {"protect fdd0 1"}},
	    {"emu.media.write_protect", R"({"bay":"fdd0"})", 0, {"protect fdd0 0"}},
	    {"emu.media.write_protect", "fdd1", -1, {}},
	    {"master_volume", " 0.25", 0, {"volume 0.25"}},
	    {"mute_audio", "TRUE", 0, {"muted 1"}},
	    {"mute_audio", "yes", 0, {"muted 0"}},
	    {"mute_in_background", "off", 0, {}},
	    {"emu.option.cd_speed", "4", 0, {"option cd_speed=4"}},
	    {"emu.speed", "2.5", 0, {"speed 2.5"}},
	    {"emu.reset", "hard", 0, {"reset 1"}},
	    {"emu.reset", "HARD", 0, {"reset 0"}},
	    {"emu.reset", "nmi", 0, {"reset 2"}},
	    {"emu.reset", "ctrl_alt_del", 0, {"reset 3"}},
	    {"emu.display.aspect", "1:1", 0, {"option aspect_mode=1:1"}},
	    {"emu.paused", "1", 0, {"paused 1"}},
	    {"emu.paused", "On", 0, {"paused 0"}},
	    {"emu.step_frame", nullptr, 0, {"paused 1", "step"}},
	    {"emu.system_dir", "/roms", 0, {"option system_dir=/roms"}},
	    {"emu.soundfont_path", "/sf2", 0, {"option soundfont_path=/sf2"}},
	    {"emu.key.scancode", "0x1D:down", 0, {"input 2 29 1 0 0 0 p0"}},
	    {"emu.key.scancode", "29:up", 0, {"input 2 29 0 0 0 0 p0"}},
	    {"emu.key.scancode", "035:true", 0, {"input 2 29 1 0 0 0 p0"}},
	    {"emu.key.scancode", "x:1", 0, {"input 2 0 1 0 0 0 p0"}},
	    {"emu.key.scancode", "29", -1, {}},
	    {"emu.unknown", "x", 0, {}},
	};
	for(const auto &c : cases)
	{
		inst.frameCounter += 10; // past any key's two frames
		EXPECT_EQ(c.result, Str(c.command, c.argument)) << c.command << " " << (c.argument ? c.argument : "(null)");
		EXPECT_EQ(c.expected, Take()) << c.command << " " << (c.argument ? c.argument : "(null)");
	}
	// Background muting is stored in the instance alone, which is why its row expects no core
	// call. muted is 0 because the "yes" row came after "TRUE" and cleared it.
	EXPECT_EQ(0, inst.muteInBackground);
	EXPECT_EQ(0, inst.muted);
	EXPECT_EQ(-1, Str(nullptr, "x"));
	EXPECT_EQ(-1, qx_quorlan::PluginStringCommand(nullptr, "emu.speed", "1"));

	// The core's result comes back, and a display option refreshes the display info.
	events.clear();
	// With the core refusing, its -1 must come back unchanged and the rejected option must send no
	// display event.
	coreResult = -1;
	EXPECT_EQ(-1, Str("emu.media.mount", "cd0|/x"));
	EXPECT_EQ(-1, Str("emu.option.overscan", "true"));
	EXPECT_TRUE(events.empty());
	coreResult = 0;
	EXPECT_EQ(0, Str("emu.option.overscan", "true"));
	EXPECT_EQ(Calls{"emu_display_info {\"width\":640,\"height\":480,\"aspect\":1.33333,\"fps\":60}"}, events);
}

TEST_F(AdapterCommand, StateCommandsSendTheirResult)
{
	ScratchDir dir("statecmd");
	EXPECT_EQ(0, Str("emu.state.save", "/s\"1\\.sav"));
	coreResult = -3;
	EXPECT_EQ(-3, Str("emu.state.load", "/s\t2"));
	const std::string file = dir.Sub("old.sav");
	WriteBytes(file, {1, 2, 3});
	// coreResult is still -3, yet this answers 0: deleting is done on the file system, not by the
	// core, so the call list checked below holds only the save and the load. Deleting the same
	// path again also succeeds, since a missing file is already the wanted outcome.
	EXPECT_EQ(0, Str("emu.state.delete", file.c_str()));
	EXPECT_FALSE(std::filesystem::exists(file));
	EXPECT_EQ(0, Str("emu.state.delete", file.c_str()));
	// A folder that is not empty cannot be removed: the system's message is the error.
	WriteBytes(dir.Sub("full/x"), {1});
	EXPECT_EQ(-1, Str("emu.state.delete", dir.Sub("full").c_str()));

	// An assertion that stops the test, because the lines below index the list: one save, one load
	// and three deletes.
	ASSERT_EQ(5u, events.size());
	EXPECT_EQ(R"(emu_state_result {"op":"save","path":"/s\"1\\.sav","ok":true,"error":""})", events[0]);
	EXPECT_EQ(R"(emu_state_result {"op":"load","path":"/s\t2","ok":false,"error":"bad\nfile\u0007"})", events[1]);
	// The path is pasted in without escaping, so the comparison relies on a scratch path free of
	// quotes and backslashes.
	EXPECT_EQ(R"(emu_state_result {"op":"delete","path":")" + file + R"(","ok":true,"error":""})", events[2]);
	EXPECT_EQ(events[2], events[3]);
	// Position 0 means the event starts with this text. The rest is the system's own wording, so
	// only "not empty" is looked for in it.
	EXPECT_EQ(0u, events[4].find(R"(emu_state_result {"op":"delete","path":")" + dir.Sub("full") + R"(","ok":false,"error":")"))
	    << events[4];
	EXPECT_NE(std::string::npos, events[4].find("not empty")) << events[4];
	EXPECT_EQ(Calls({"save /s\"1\\.sav", "load /s\t2"}), Take());

	// No event callback: no events, same results.
	inst.host.event = nullptr;
	coreResult = 0;
	EXPECT_EQ(0, Str("emu.state.save", "/x"));
	EXPECT_EQ(5u, events.size());
}

TEST_F(AdapterCommand, QueryEventsCarryTheWholeText)
{
	// Longer than any fixed event buffer: the event carries all of it.
	mediaText = "{\"bays\":[{\"path\":\"" + std::string(20000, 'p') + "\"}]}";
	// The text is 20,022 characters: 18 before the path, 20,000 in it and 4 after. It leaves
	// FakeMediaJson through a buffer of limited size, so the adapter has to provide one that fits.
	// The numeric and the string form must send the same event.
	EXPECT_EQ(0, Numeric(1011, 0));
	EXPECT_EQ(0, Str("emu.query.media_state", ""));
	ASSERT_EQ(2u, events.size());
	EXPECT_EQ("emu_media_state " + mediaText, events[0]);
	EXPECT_EQ(events[0], events[1]);

	// The schema is compared with OptionsSchemaText, not with anything a fake returns. The list
	// was not cleared, so these events are entries 2 and 3.
	EXPECT_EQ(0, Numeric(1012, 0));
	EXPECT_EQ(0, Str("emu.query.options_schema", ""));
	ASSERT_EQ(4u, events.size());
	EXPECT_EQ("emu_options_schema " + qx_quorlan::OptionsSchemaText(), events[2]);
	EXPECT_EQ(events[2], events[3]);
}

// An exception in the adapter's own work becomes the slot's failure and the session's last error.
TEST(AdapterBoundary, ExceptionLeavesTheLastError)
{
	ScratchDir roms("boundary");
	CreateArgs a;
	a.systemDir = roms.Str();
	QuorlanSession *s = CreateSession(a);
	ASSERT_NE(nullptr, s);
	// Only mount is replaced, so lastError is still the default core's and reads the text from the
	// real session.
	CoreDescriptor fake = *qx_quorlan::DefaultCore();
	fake.mount = [](QuorlanSession *, const char *, const char *, uint8_t) -> int32_t {
		throw std::runtime_error("mount exploded");
	};
	PluginInstance inst;
	inst.core = &fake;
	inst.session = s;
	const PluginTable *table = qx_quorlan::GetPluginTable();
	// Goes through the table as a host would, so the exception has to be stopped at the slot
	// itself. The offsets work out as slot 28 here and slot 27 for the last error.
	auto stringSlot = reinterpret_cast<int32_t (*)(PluginInstance *, const char *, const char *)>(table->slots[(0x100 - 0x20) / 8]);
	auto lastError = reinterpret_cast<const char *(*)(PluginInstance *)>(table->slots[(0xF8 - 0x20) / 8]);
	EXPECT_EQ(-1, stringSlot(&inst, "emu.media.mount", "cd0|/x.iso"));
	EXPECT_EQ(std::string("Internal error: mount exploded"), lastError(&inst));
	// Comes after the last slot call because inst still points at this session.
	QuorlanSession::Destroy(s);
}
