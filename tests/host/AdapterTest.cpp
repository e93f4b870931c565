// The adapter's own state: key queue, display-info events, lifecycle, status; with a recording
// core behind an instance so that every call into the core is seen.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "HostTestUtil.h"
#include "host/CoreRegistry.h"
#include "host/PluginAdapter.h"

namespace
{
struct Recorder
{
	std::vector<std::string> calls;
	int32_t framesPerRun = 1;
	CoreVideoFrame frame{};
} rec;

int32_t FakeRun(QuorlanSession *, double)
{
	rec.calls.push_back("run");
	return rec.framesPerRun;
}
void FakeInput(QuorlanSession *, const CoreInputEvent *ev)
{
	rec.calls.push_back((ev->pressed ? "down " : "up ") + std::to_string(ev->kind) + ":" + std::to_string(ev->code));
}
void FakeRelease(QuorlanSession *)
{
	rec.calls.push_back("release-all");
}
void FakePaused(QuorlanSession *, int32_t flag)
{
	rec.calls.push_back("paused " + std::to_string(flag));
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
		inst.core = &fake;
		inst.session = reinterpret_cast<QuorlanSession *>(&rec); // never dereferenced by the fakes
		inst.host.event = OnEvent;
	}
	template <typename Fn>
	Fn SlotAt(size_t offset)
	{
		return reinterpret_cast<Fn>(table->slots[(offset - 0x20) / 8]);
	}
	void Run(void) { SlotAt<int32_t (*)(PluginInstance *, double)>(0x40)(&inst, 1.0 / 60.0); }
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

TEST_F(Adapter, SecondPressRenewsTheQueuedKey)
{
	inst.QueueKey(2, 7, true, true);
	Run();
	inst.QueueKey(2, 7, true, true);
	ASSERT_EQ(1u, inst.pendingKeys.size());
	EXPECT_EQ(1u, inst.pendingKeys.begin()->second.stamp);
	Run();
	EXPECT_EQ(2u, Keys().size());
	Run();
	EXPECT_EQ((std::vector<std::string>{"down 2:7", "down 2:7", "up 2:7"}), Keys());
}

// Held keys are found by kind and code however many there are: one entry each, and taps that
// come due together are released in the order they were pressed.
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
	Run();
	Run();
	EXPECT_EQ((std::vector<std::string>{"down 2:300", "down 2:5", "down 2:40000", "down 2:77", "up 2:300", "up 2:5",
	                                    "up 2:40000", "up 2:77"}),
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
