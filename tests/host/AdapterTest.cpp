// The adapter's own state: key queue, display-info events, lifecycle, status; with a recording
// core behind an instance so that every call into the core is seen.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "HostTestUtil.h"
#include "host/CoreRegistry.h"
#include "host/PluginAdapter.h"

namespace
{
struct Recorder
{
	std::vector<std::string> calls;
	// Each key as it reached the core, with the adapter's frame counter then ("down 1:4@2").
	std::vector<std::string> timedKeys;
	int32_t framesPerRun = 1;
	bool paused = false;
	CoreVideoFrame frame{};
} rec;
const PluginInstance *gInstance = nullptr;

int32_t FakeRun(QuorlanSession *, double)
{
	rec.calls.push_back("run");
	return (rec.paused ? 0 : rec.framesPerRun);
}
void FakeInput(QuorlanSession *, const CoreInputEvent *ev)
{
	const std::string key = (ev->pressed ? "down " : "up ") + std::to_string(ev->kind) + ":" + std::to_string(ev->code);
	rec.calls.push_back(key);
	rec.timedKeys.push_back(key + "@" + std::to_string(gInstance->frameCounter.load()));
}
int32_t FakeStep(QuorlanSession *)
{
	rec.calls.push_back("step");
	return 0;
}
int32_t FakeReset(QuorlanSession *, int32_t kind)
{
	rec.calls.push_back("reset " + std::to_string(kind));
	return 0;
}
int32_t FakeLoad(QuorlanSession *, const char *)
{
	rec.calls.push_back("load");
	return 0;
}
int32_t FakeStart(QuorlanSession *)
{
	rec.calls.push_back("start");
	rec.paused = false;
	return 0;
}
void FakeStop(QuorlanSession *)
{
	rec.calls.push_back("stop");
}
void FakeRelease(QuorlanSession *)
{
	rec.calls.push_back("release-all");
}
void FakePaused(QuorlanSession *, int32_t flag)
{
	rec.calls.push_back("paused " + std::to_string(flag));
	rec.paused = (0 != flag);
}
void FakeMuted(QuorlanSession *, int32_t flag)
{
	rec.calls.push_back("muted " + std::to_string(flag));
}
int32_t FakeVideo(QuorlanSession *, CoreVideoFrame *f)
{
	*f = rec.frame;
	return 0;
}

std::vector<std::string> events;
void OnEvent(void *, const char *name, const char *json)
{
	events.push_back(std::string(name) + " " + json);
}
std::vector<std::string> logs;
void OnLog(void *, int32_t level, const char *tag, const char *message)
{
	logs.push_back(std::to_string(level) + " " + tag + " " + message);
}

class Adapter : public ::testing::Test
{
protected:
	CoreDescriptor fake{};
	PluginInstance inst;
	const PluginTable *table = qx_quorlan::GetPluginTable();

	void SetUp() override
	{
		rec = Recorder();
		rec.frame.width = 640;
		rec.frame.height = 480;
		rec.frame.aspect = 4.0 / 3.0;
		events.clear();
		fake = *qx_quorlan::DefaultCore();
		fake.runFor = FakeRun;
		fake.handleInput = FakeInput;
		fake.releaseAllInputs = FakeRelease;
		fake.setPaused = FakePaused;
		fake.setMuted = FakeMuted;
		fake.getVideoFrame = FakeVideo;
		fake.stepFrame = FakeStep;
		fake.reset = FakeReset;
		fake.loadState = FakeLoad;
		fake.start = FakeStart;
		fake.stop = FakeStop;
		inst.core = &fake;
		gInstance = &inst;
		inst.session = reinterpret_cast<QuorlanSession *>(&rec); // never dereferenced by the fakes
		inst.host.event = OnEvent;
	}
	template <typename Fn>
	Fn SlotAt(size_t offset)
	{
		return reinterpret_cast<Fn>(table->slots[(offset - 0x20) / 8]);
	}
	void Run(void) { SlotAt<int32_t (*)(PluginInstance *, double)>(0x40)(&inst, 1.0 / 60.0); }
	/* Plays a host's script, one step per word: "+N" and "-N" press and release keyboard usage N
	   (input events), "dN", "uN" and "tN" press, release and tap FM Towns key N (numeric commands
	   1008 to 1010), "sN" taps it by "emu.key.scancode"; "r" runs a frame, "x" steps one, "p"
	   pauses, "R0" to "R3" reset by kind, "H" resets by "emu.reset", "L" loads a state, "S" stops,
	   "B" starts, "I" resets the input. Gives the keys the core got, each "@" the frame counter then. */
	std::string Play(const std::string &script)
	{
		std::istringstream words(script);
		for(std::string w; words >> w;)
		{
			const char c = w[0];
			const int32_t n = (w.size() > 1 ? std::stoi(w.substr(1)) : 0);
			if('+' == c || '-' == c)
			{
				const HostInputEvent ev{4, n, '+' == c ? 1 : 0, 0, 0, 0};
				SlotAt<void (*)(PluginInstance *, const HostInputEvent *)>(0x90)(&inst, &ev);
			}
			else if('d' == c || 'u' == c || 't' == c)
			{
				Numeric('d' == c ? 1008 : ('u' == c ? 1009 : 1010), n);
			}
			else if('s' == c)
			{
				qx_quorlan::PluginStringCommand(&inst, "emu.key.scancode", (std::to_string(n) + ":tap").c_str());
			}
			else if('r' == c)
			{
				Run();
			}
			else if('x' == c || 'p' == c || 'R' == c)
			{
				Numeric('x' == c ? 1013 : ('p' == c ? 1005 : 1001 + n), 0);
			}
			else if('H' == c || 'L' == c)
			{
				qx_quorlan::PluginStringCommand(&inst, 'H' == c ? "emu.reset" : "emu.state.load", 'H' == c ? "hard" : "/s");
			}
			else if('S' == c || 'B' == c || 'I' == c)
			{
				SlotAt<void (*)(PluginInstance *)>('S' == c ? 0x58 : ('B' == c ? 0x38 : 0xA0))(&inst);
			}
			else
			{
				ADD_FAILURE() << "unknown step " << w;
			}
		}
		std::string out;
		for(const auto &k : rec.timedKeys)
		{
			out += (out.empty() ? "" : " ") + k;
		}
		return out;
	}
	int32_t Numeric(int32_t command, int32_t argument) { return qx_quorlan::PluginNumericCommand(&inst, command, argument); }
	std::vector<std::string> Keys(void)
	{
		std::vector<std::string> out;
		for(const auto &c : rec.calls)
		{
			if(0 == c.rfind("down", 0) || 0 == c.rfind("up", 0))
			{
				out.push_back(c);
			}
		}
		return out;
	}
};
} // namespace

TEST_F(Adapter, TapIsReleasedTwoFramesLater)
{
	inst.QueueKey(2, 0x1D, true, true);
	EXPECT_EQ((std::vector<std::string>{"down 2:29"}), Keys());
	Run();
	EXPECT_EQ(1u, Keys().size());
	Run();
	EXPECT_EQ((std::vector<std::string>{"down 2:29", "up 2:29"}), Keys());
	EXPECT_TRUE(inst.pendingKeys.empty());
}

TEST_F(Adapter, EarlyReleaseIsDelayedLateReleaseIsImmediate)
{
	inst.QueueKey(1, 4, true, false);
	Run();
	inst.QueueKey(1, 4, false, false);
	EXPECT_EQ(1u, Keys().size());
	Run();
	EXPECT_EQ((std::vector<std::string>{"down 1:4", "up 1:4"}), Keys());

	rec.calls.clear();
	inst.QueueKey(1, 5, true, false);
	Run();
	Run();
	inst.QueueKey(1, 5, false, false);
	EXPECT_EQ((std::vector<std::string>{"down 1:5", "up 1:5"}), Keys());

	rec.calls.clear();
	inst.QueueKey(1, 6, false, false); // a release without a press goes straight through
	EXPECT_EQ((std::vector<std::string>{"up 1:6"}), Keys());
}

// Keys reach the core in the order the host sent them, whatever path they take; each press stays
// down two frames from when it reached the core, and whatever comes after a release held for
// that waits behind it. Nothing is sent while no frame runs; only the input reset drops them.
TEST_F(Adapter, KeysReachTheCoreInTheOrderSent)
{
	const struct
	{
		const char *what, *script, *expected;
	} cases[] = {
	    {"SHIFT+W in one frame, O the next", "+225 +26 -26 -225 r +18 -18 r r r",
	     "down 1:225@0 down 1:26@0 up 1:26@2 up 1:225@2 down 1:18@2 up 1:18@4"},
	    {"a word in one frame", "+225 +11 -11 -225 +8 -8 +15 -15 r r r r r r",
	     "down 1:225@0 down 1:11@0 up 1:11@2 up 1:225@2 down 1:8@2 up 1:8@4 down 1:15@4 up 1:15@6"},
	    {"CTRL+C, X the next frame", "+224 +6 -6 -224 r +27 -27 r r r",
	     "down 1:224@0 down 1:6@0 up 1:6@2 up 1:224@2 down 1:27@2 up 1:27@4"},
	    {"a double tap", "+4 -4 +4 -4 r r r r", "down 1:4@0 up 1:4@2 down 1:4@2 up 1:4@4"},
	    {"taps and a key by each command", "t7 s7 d8 u8 r r r r r r",
	     "down 2:7@0 up 2:7@2 down 2:7@2 up 2:7@4 down 2:8@4 up 2:8@6"},
	    {"a held key repeating", "+4 r r +4 +4 r r -4", "down 1:4@0 down 1:4@2 down 1:4@2 up 1:4@4"},
	    {"keys two frames apart", "+225 r r +26 r r -26 r r -225", "down 1:225@0 down 1:26@2 up 1:26@4 up 1:225@6"},
	    {"across pause, step, resets, a state load, stop and start",
	     "+225 +26 -26 -225 +18 p r r x R0 R1 R2 R3 H L S B r -18 p r r x x",
	     "down 1:225@0 down 1:26@0 up 1:26@2 up 1:225@2 down 1:18@2 up 1:18@4"},
	    {"an input reset", "+225 +26 -26 -225 +18 I r r r r +4", "down 1:225@0 down 1:26@0 down 1:4@4"},
	};
	for(const auto &c : cases)
	{
		SetUp();
		inst.frameCounter = 0;
		SlotAt<void (*)(PluginInstance *)>(0xA0)(&inst);
		rec.calls.clear();
		EXPECT_EQ(c.expected, Play(c.script)) << c.what;
	}
	EXPECT_EQ(1, std::count(rec.calls.begin(), rec.calls.end(), "release-all"));
}

// Held keys are found by kind and code however many there are: one entry each; taps sent together
// go one after another, in the order sent.
TEST_F(Adapter, ManyHeldKeysKeepOneEntryEachAndTapsKeepTheirOrder)
{
	const int32_t kHeld = 50000;
	for(int32_t code = 0; code < kHeld; ++code)
	{
		inst.QueueKey(1, code, true, false);
		inst.QueueKey(1, code, true, false);
	}
	inst.QueueKey(2, 7, true, false); // another kind, same code: its own entry
	EXPECT_EQ(static_cast<size_t>(kHeld) + 1, inst.pendingKeys.size());

	rec.calls.clear();
	for(int32_t code : {300, 5, 40000, 77})
	{
		inst.QueueKey(2, code, true, true);
	}
	for(int frame = 0; frame < 8; ++frame)
	{
		Run();
	}
	EXPECT_EQ((std::vector<std::string>{"down 2:300", "up 2:300", "down 2:5", "up 2:5", "down 2:40000", "up 2:40000",
	                                    "down 2:77", "up 2:77"}),
	          Keys());

	rec.calls.clear();
	for(int32_t code = 0; code < kHeld; ++code)
	{
		inst.QueueKey(1, code, false, false);
	}
	inst.QueueKey(2, 7, false, false);
	EXPECT_EQ(static_cast<size_t>(kHeld) + 1, Keys().size());
	EXPECT_TRUE(inst.pendingKeys.empty());
}

// A host sending keys on one thread while another runs the frames: the core still gets them in
// the order sent, each press two frames before its release.
TEST_F(Adapter, KeysSentBesideRunningFramesKeepTheirOrderThreads)
{
	struct Seen
	{
		uint32_t pressed, code;
		uint64_t frame;
	};
	static std::vector<Seen> seen;
	static std::atomic<size_t> delivered;
	seen.clear();
	delivered = 0;
	fake.runFor = [](QuorlanSession *, double) -> int32_t { return 1; };
	fake.handleInput = [](QuorlanSession *, const CoreInputEvent *ev) {
		seen.push_back(Seen{ev->pressed, ev->code, gInstance->frameCounter.load()});
		++delivered;
	};
	const int kTaps = 300;
	std::atomic<bool> sent{false};
	std::thread input([this, &sent] {
		for(int i = 0; i < kTaps; ++i)
		{
			inst.QueueKey(1, 4 + i % 20, true, false);
			inst.QueueKey(1, 4 + i % 20, false, false);
		}
		sent = true;
	});
	// Frames run until the input thread is done, however long it is held up, then as many as
	// its keys need and more.
	for(int runsAfter = 0; runsAfter < 10 * kTaps && delivered < 2u * kTaps; runsAfter += (sent ? 1 : 0))
	{
		Run();
	}
	input.join();
	ASSERT_EQ(2u * kTaps, seen.size());
	for(int i = 0; i < kTaps; ++i)
	{
		const Seen &down = seen[2 * i], &up = seen[2 * i + 1];
		const uint32_t code = static_cast<uint32_t>(4 + i % 20);
		ASSERT_TRUE(1 == down.pressed && code == down.code && 0 == up.pressed && code == up.code) << i;
		EXPECT_LE(down.frame + 2, up.frame) << i;
	}
}

TEST_F(Adapter, ResetInputDropsQueuedReleases)
{
	inst.QueueKey(2, 9, true, true);
	SlotAt<void (*)(PluginInstance *)>(0xA0)(&inst);
	Run();
	Run();
	EXPECT_EQ((std::vector<std::string>{"down 2:9"}), Keys());
	EXPECT_EQ(1, std::count(rec.calls.begin(), rec.calls.end(), "release-all"));
}

TEST_F(Adapter, DisplayInfoEventsOnChangeOnly)
{
	auto getFrame = SlotAt<int32_t (*)(PluginInstance *, PluginVideoFrame *)>(0x68);
	PluginVideoFrame f{};
	ASSERT_EQ(0, getFrame(&inst, &f));
	ASSERT_EQ((std::vector<std::string>{R"(emu_display_info {"width":640,"height":480,"aspect":1.33333,"fps":60})"}), events);
	EXPECT_EQ(640 * 4 * 0 + 640, f.width);
	EXPECT_EQ(1, f.format);
	getFrame(&inst, &f);
	rec.frame.aspect += 0.0005;
	getFrame(&inst, &f);
	EXPECT_EQ(1u, events.size());
	rec.frame.aspect += 0.0015;
	getFrame(&inst, &f);
	EXPECT_EQ(2u, events.size());
	rec.frame.width = 320;
	rec.frame.format = 2;
	getFrame(&inst, &f);
	EXPECT_EQ(3u, events.size());
	EXPECT_EQ(2, f.format);
	EXPECT_EQ(-1, getFrame(&inst, nullptr));

	// A forced refresh sends the event even when nothing changed.
	inst.RefreshDisplayInfo(false);
	EXPECT_EQ(3u, events.size());
	inst.RefreshDisplayInfo(true);
	EXPECT_EQ(4u, events.size());
	rec.frame.aspect = std::nan("");
	inst.EmitDisplayInfo(1, 2, rec.frame.aspect);
	EXPECT_EQ(R"(emu_display_info {"width":1,"height":2,"aspect":0,"fps":60})", events.back());
}

TEST_F(Adapter, StatusBeforeStart)
{
	PluginStatus st;
	std::memset(&st, 0xAA, sizeof(st));
	SlotAt<void (*)(PluginInstance *, PluginStatus *)>(0xE0)(&inst, &st);
	EXPECT_EQ(72u, st.size);
	EXPECT_EQ(0u, st.started);
	EXPECT_EQ(2u, st.state);
	EXPECT_EQ(640, st.width);
	EXPECT_EQ(400, st.height);
	EXPECT_EQ(0u, st.zero18);
	for(uint8_t b : st.zero28)
	{
		EXPECT_EQ(0, b);
	}
}

TEST_F(Adapter, LifecycleBackgroundAndForeground)
{
	auto lifecycle = SlotAt<void (*)(PluginInstance *, int32_t)>(0x48);
	inst.muteInBackground = 0;
	inst.muted = 1;
	lifecycle(&inst, 2);
	EXPECT_EQ((std::vector<std::string>{"paused 1"}), rec.calls);
	EXPECT_EQ(1, inst.paused.load());
	lifecycle(&inst, 1);
	EXPECT_EQ((std::vector<std::string>{"paused 1", "paused 0", "muted 1"}), rec.calls);
	rec.calls.clear();
	inst.muted = 0;
	inst.muteInBackground = 1;
	lifecycle(&inst, 2);
	lifecycle(&inst, 7);
	lifecycle(&inst, 6);
	lifecycle(&inst, 5);
	EXPECT_EQ((std::vector<std::string>{"paused 1", "muted 1", "muted 1", "muted 1"}), rec.calls);
	EXPECT_EQ(0, inst.muted);
}

TEST(AdapterCreate, ConfigReachesTheSessionAndStartFailureIsLogged)
{
	const PluginTable *table = qx_quorlan::GetPluginTable();
	auto create = reinterpret_cast<PluginInstance *(*)(const HostCreateConfig *, const HostCallbacks *)>(table->slots[2]);
	auto start = reinterpret_cast<int32_t (*)(PluginInstance *)>(table->slots[3]);
	auto lastError = reinterpret_cast<const char *(*)(PluginInstance *)>(table->slots[27]);
	auto destroy = reinterpret_cast<void (*)(PluginInstance *)>(table->slots[8]);
	EXPECT_EQ(nullptr, create(nullptr, nullptr));

	const char *json = R"({"core_id":"quorlan_fmtowns","options":{"model":"ux","vol_fm":"150"},"media":{"fdd0":"/x/a.d88"},"aspect_mode":"1:1"})";
	HostCreateConfig cfg{};
	cfg.configJson = json;
	cfg.startMuted = 1;
	cfg.sampleRate = 48000;
	cfg.saveDir = "";
	HostCallbacks cb{};
	cb.log = OnLog;
	cb.event = OnEvent;
	PluginInstance *inst = create(&cfg, &cb);
	ASSERT_NE(nullptr, inst);
	QuorlanSession *s = inst->session;
	EXPECT_EQ("ux", s->options["model"]);
	EXPECT_EQ("150", s->options["vol_fm"]);
	EXPECT_EQ("1:1", s->options["aspect_mode"]);
	EXPECT_EQ("/x/a.d88", s->media["fdd0"]);
	// No "sample_rate" option: the requested rate is the one played.
	EXPECT_EQ(48000, s->sampleRate);
	EXPECT_EQ(1, s->muted);
	EXPECT_EQ(1, inst->muted);
	EXPECT_TRUE(s->saveDir.empty());

	logs.clear();
	EXPECT_EQ(-1, start(inst));
	EXPECT_EQ(0, inst->started.load());
	const std::string expected = "Missing or invalid FM Towns ROM files in system_dir (<unset>): FMT_SYS.ROM (256 KB), "
	                             "FMT_DOS.ROM (512 KB), FMT_FNT.ROM (256 KB), FMT_DIC.ROM (512 KB)";
	EXPECT_EQ(expected, lastError(inst));
	EXPECT_EQ((std::vector<std::string>{"3 quorlan " + expected}), logs);
	destroy(inst);
}
