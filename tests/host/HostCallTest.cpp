// Host calls through the exported table over a real machine: what each call answers, the reason
// the host reads after a failure, and what the machine is left doing.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "HostTestUtil.h"
#include "PluginTableFixture.h"
#include "host/PluginAdapter.h"
#include "vm/FMTownsTemplate.h"

namespace
{
std::vector<std::string> gEvents;
void OnEvent(void *, const char *name, const char *json)
{
	gEvents.push_back(std::string(name) + " " + json);
}

// A log callback that reads the instance's last error, as a host showing errors may do.
PluginInstance *gLogInstance = nullptr;
std::vector<std::string> gErrorsAtLog;
void OnLogReadError(void *, int32_t, const char *, const char *)
{
	if(nullptr != gLogInstance)
	{
		const PluginTable *table = qx_quorlan::GetPluginTable();
		gErrorsAtLog.push_back(reinterpret_cast<const char *(*)(PluginInstance *)>(table->slots[(0xF8 - 0x20) / 8])(gLogInstance));
	}
}

/* One host call and what it must answer. call is a string command, "#n" for numeric command n
   with the argument as a number, or one of the host's other calls: "start", "run" (a sixtieth of
   a second), "rm" (deletes the file named by the argument), and the looks a test takes:
   "started" (the status's flag), "speed" (the session's speed in hundredths), "fifo" (the
   keyboard's first four queued bytes, the first highest), "mhz" (the machine's CPU clock),
   "volumes" (FM, PCM and CD-DA volume as three-digit groups), "master" (the master volume in
   hundredths), "rate" (the output sample rate), "option" (the option named by the argument as
   the session reads it) and "media" (the bays the last "emu_media_state" event since the last
   call shows mounted; -1 when none came).
   A non-null error must be in the last error afterwards, and in the state event of a state call. */
struct Step
{
	const char *call;
	std::string argument;
	int64_t result;
	const char *error;
};

class HostCalls : public PluginTableFixture
{
protected:
	ScratchDir dir{"hostcall"};

	void Create(const std::string &systemDir, HostLogFn log = nullptr)
	{
		CreateInstance("{\"core_id\":\"quorlan_fmtowns\",\"system_dir\":\"" + systemDir + "\"}", OnEvent, log);
	}
	int64_t Call(const std::string &call, const std::string &argument)
	{
		if("start" == call)
		{
			return SlotAt<int32_t (*)(PluginInstance *)>(0x38)(inst);
		}
		if("run" == call)
		{
			return SlotAt<int32_t (*)(PluginInstance *, double)>(0x40)(inst, 1.0 / 60.0);
		}
		if("started" == call)
		{
			PluginStatus status{};
			SlotAt<void (*)(PluginInstance *, PluginStatus *)>(0xE0)(inst, &status);
			return status.started;
		}
		if("speed" == call)
		{
			return static_cast<int64_t>(inst->session->speed * 100.0f + 0.5f);
		}
		if("rm" == call)
		{
			return std::filesystem::remove(argument) ? 0 : -1;
		}
		if("mhz" == call)
		{
			return static_cast<int64_t>(inst->session->machine->currentFreqMHz);
		}
		if("volumes" == call)
		{
			const QuorlanSession &session = *inst->session;
			return (int64_t)session.volFm * 1000000 + session.volPcm * 1000 + session.volCdda;
		}
		if("master" == call)
		{
			return std::lround(inst->session->masterVolume * 100.0f);
		}
		if("rate" == call)
		{
			return inst->session->sampleRate;
		}
		if("option" == call)
		{
			return inst->session->GetOptionInt(argument, -999);
		}
		if("media" == call)
		{
			int64_t mounted = -1;
			for(const std::string &e : gEvents)
			{
				if(0 == e.rfind("emu_media_state ", 0))
				{
					mounted = 0;
					for(size_t at = e.find("\"mounted\":true"); std::string::npos != at; at = e.find("\"mounted\":true", at + 1))
					{
						++mounted;
					}
				}
			}
			return mounted;
		}
		if("fifo" == call)
		{
			const auto &kb = inst->session->machine->keyboard;
			return (int64_t)kb.fifo[0] << 24 | kb.fifo[1] << 16 | kb.fifo[2] << 8 | kb.fifo[3];
		}
		if('#' == call[0])
		{
			return SlotAt<int32_t (*)(PluginInstance *, int32_t, int32_t)>(0xA8)(inst, std::stoi(call.substr(1)),
			                                                                    std::stoi(argument, nullptr, 0));
		}
		return SlotAt<int32_t (*)(PluginInstance *, const char *, const char *)>(0x100)(inst, call.c_str(), argument.c_str());
	}
};
} // namespace

TEST_F(HostCalls, EachCallAnswersForItselfAndLeavesNothingHalfDone)
{
	const std::string roms = dir.Sub("roms");
	WriteRomSet(roms);
	// Real mode, an IDT of limit 0, protection on, then an undefined opcode: its exception, the
	// double fault and the shutdown find no gate, so the CPU resets and comes straight back here.
	const std::string loop = dir.Sub("loop");
	WriteRomSet(loop);
	std::vector<uint8_t> sys = SysRomWithCode({0xFA, 0x2E, 0x0F, 0x01, 0x1E, 0x00, 0x81, 0x0F, 0x20, 0xC0, 0x66, 0x83,
	                                           0xC8, 0x01, 0x0F, 0x22, 0xC0, 0x0F, 0x0B});
	std::fill_n(sys.begin() + 0x38100, 6, 0);
	WriteBytes(loop + "/FMT_SYS.ROM", sys);

	const std::string state = dir.Sub("state.bin");
	const std::string floppy = dir.Sub("disk.img");
	const char *kBayError = "Failed to load floppy image into fdd0";
	const std::string longPath(5000, 'p');
	const char *kRomError = "Missing or invalid FM Towns ROM files in system_dir";
	const char *kLoopError = "reset itself more than 1000 times in one frame";
	const struct
	{
		const char *what;
		std::string systemDir;
		std::vector<Step> steps;
	} cases[] = {
	    {"a failed restart leaves the session stopped, and says why until a start succeeds", roms,
	     {{"start", "", 0, nullptr},
	      {"run", "", 0, nullptr},
	      {"emu.system_dir", dir.Sub("none"), 0, nullptr},
	      {"start", "", -1, kRomError},
	      {"started", "", 0, nullptr},
	      {"run", "", -1, kRomError},
	      {"emu.option.soundfont_path", longPath, -1, "Invalid value for option soundfont_path: \"ppp"},
	      {"emu.step_frame", "", -1, kRomError},
	      {"#1013", "0", -1, kRomError},
	      {"emu.state.save", state, -1, kRomError},
	      {"emu.system_dir", roms, 0, nullptr},
	      {"start", "", 0, nullptr},
	      {"started", "", 1, nullptr},
	      {"run", "", 0, nullptr},
	      {"emu.state.save", state, 0, nullptr}}},
	    {"a state call without a path names its own reason", roms,
	     {{"start", "", 0, nullptr},
	      {"emu.option.soundfont_path", longPath, -1, "Invalid value for option soundfont_path: \"ppp"},
	      {"emu.state.save", "", -1, "Quorlan SaveState failed: no state file path given."},
	      {"emu.option.soundfont_path", longPath, -1, "Invalid value for option soundfont_path: \"ppp"},
	      {"emu.state.load", "", -1, "Quorlan LoadState failed: no state file path given."}}},
	    {"a bay whose image went away fails the restart as a whole, until a start succeeds", roms,
	     {{"emu.media.mount", "fdd0|" + floppy, 0, nullptr},
	      {"start", "", 0, nullptr},
	      {"media", "", 1, nullptr},
	      {"run", "", 0, nullptr},
	      {"emu.state.save", state, 0, nullptr},
	      {"rm", floppy, 0, nullptr},
	      {"start", "", -1, kBayError},
	      {"media", "", 0, nullptr},
	      {"started", "", 0, nullptr},
	      {"run", "", -1, kBayError},
	      {"emu.step_frame", "", -1, kBayError},
	      {"#1013", "0", -1, kBayError},
	      {"emu.option.soundfont_path", longPath, -1, "Invalid value for option soundfont_path: \"ppp"},
	      {"emu.state.save", state, -1, kBayError},
	      {"emu.state.load", state, -1, kBayError},
	      {"emu.media.eject", "fdd0", 0, nullptr},
	      {"start", "", 0, nullptr},
	      {"started", "", 1, nullptr},
	      {"run", "", 0, nullptr}}},
	    {"an option read as a number takes the number its text begins with; a text with none, or a number too large, "
	     "changes nothing and says so",
	     roms,
	     {{"start", "", 0, nullptr},
	      {"emu.option.cpu_freq_mhz", "33", 0, nullptr},
	      {"emu.option.cpu_freq_mhz", "abc", -1, "Invalid value for option cpu_freq_mhz: \"abc\"."},
	      {"emu.option.cpu_freq_mhz", "nan", -1, "Invalid value for option cpu_freq_mhz: \"nan\"."},
	      {"emu.option.cpu_freq_mhz", "inf", -1, "Invalid value for option cpu_freq_mhz: \"inf\"."},
	      {"emu.option.cpu_freq_mhz", " \t ", -1, "Invalid value for option cpu_freq_mhz: \" \t \"."},
	      {"emu.option.cpu_freq_mhz", "-x", -1, "Invalid value for option cpu_freq_mhz: \"-x\"."},
	      {"emu.option.cpu_freq_mhz", "\xC3\x28", -1, "Invalid value for option cpu_freq_mhz: \"\xC3\x28\"."},
	      {"emu.option.cpu_freq_mhz", "2147483648", -1, "Invalid value for option cpu_freq_mhz: \"2147483648\"."},
	      {"emu.option.cpu_freq_mhz", "-0002147483649MHz", -1, "Invalid value for option cpu_freq_mhz: \"-0002147483649MHz\"."},
	      {"mhz", "", 33, nullptr},
	      {"option", "cpu_freq_mhz", 33, nullptr},
	      {"emu.option.cpu_freq_mhz", "+50", 0, nullptr},
	      {"mhz", "", 50, nullptr},
	      {"emu.option.cpu_freq_mhz", "-5", 0, nullptr},
	      {"mhz", "", 16, nullptr},
	      {"emu.option.cpu_freq_mhz", " 40", 0, nullptr},
	      {"mhz", "", 40, nullptr},
	      {"emu.option.cpu_freq_mhz", "50e3", 0, nullptr},
	      {"mhz", "", 50, nullptr},
	      {"emu.option.cpu_freq_mhz", "0x40", 0, nullptr},
	      {"mhz", "", 16, nullptr},
	      {"emu.option.cpu_freq_mhz", "33MHz", 0, nullptr},
	      {"mhz", "", 33, nullptr},
	      {"emu.option.cpu_freq_mhz", "", 0, nullptr},
	      {"mhz", "", 40, nullptr},
	      {"emu.option.cpu_freq_mhz", "2147483647 MHz, and more than eleven characters after the number", 0, nullptr},
	      {"mhz", "", 66, nullptr},
	      {"emu.option.cpu_freq_mhz", "-2147483648", 0, nullptr},
	      {"mhz", "", 16, nullptr},
	      {"emu.option.cpu_freq_mhz", "4-0", 0, nullptr},
	      {"option", "cpu_freq_mhz", 4, nullptr},
	      {"emu.option.vol_fm", "150", 0, nullptr},
	      {"emu.option.vol_fm", "abc", -1, "Invalid value for option vol_fm: \"abc\"."},
	      {"emu.option.vol_pcm", "nan", -1, "Invalid value for option vol_pcm: \"nan\"."},
	      {"emu.option.vol_cdda", "1e2", 0, nullptr},
	      {"volumes", "", 150100001, nullptr},
	      {"emu.option.vol_cdda", "", 0, nullptr},
	      {"volumes", "", 150100100, nullptr},
	      {"emu.option.cd_speed", "inf", -1, "Invalid value for option cd_speed: \"inf\"."},
	      {"emu.option.cd_speed", "3", 0, nullptr},
	      {"option", "cd_speed", 3, nullptr},
	      {"emu.option.cd_speed", "4x", 0, nullptr},
	      {"option", "cd_speed", 4, nullptr},
	      {"emu.option.ram_mb", "sixteen", -1, "Invalid value for option ram_mb: \"sixteen\"."},
	      {"option", "ram_mb", 8, nullptr},
	      {"emu.option.ram_mb", "0x10", 0, nullptr},
	      {"option", "ram_mb", 0, nullptr},
	      {"emu.option.sample_rate", "48000", 0, nullptr},
	      {"emu.option.sample_rate", "4.8e4", 0, nullptr},
	      {"rate", "", 48000, nullptr},
	      {"emu.option.sample_rate", "22050Hz", 0, nullptr},
	      {"rate", "", 22050, nullptr},
	      {"emu.option.sample_rate", "Hz", -1, "Invalid value for option sample_rate: \"Hz\"."},
	      {"emu.option.sample_rate", "32000", 0, nullptr},
	      {"rate", "", 22050, nullptr},
	      {"option", "sample_rate", 32000, nullptr},
	      {"emu.option.no_such_option", "abc", 0, nullptr},
	      {"master_volume", "0.5", 0, nullptr},
	      {"master", "", 50, nullptr},
	      {"master_volume", "abc", 0, nullptr},
	      {"master", "", 0, nullptr},
	      {"master_volume", "1e309", 0, nullptr},
	      {"master", "", 100, nullptr},
	      {"master_volume", "0.5", 0, nullptr},
	      {"master_volume", "1e-309", 0, nullptr},
	      {"master", "", 0, nullptr},
	      {"master_volume", "inf", 0, nullptr},
	      {"master", "", 100, nullptr},
	      {"master_volume", "-1e309", 0, nullptr},
	      {"master", "", 0, nullptr}}},
	    {"speed is the number its text begins with; a text with none changes nothing and says so, while an unknown "
	     "bay still answers without a text of its own",
	     roms,
	     {{"start", "", 0, nullptr},
	      {"emu.option.sample_rate", "Hz", -1, "Invalid value for option sample_rate: \"Hz\"."},
	      {"emu.speed", "2", 0, nullptr},
	      {"emu.speed", "nan", -1, "Invalid value for emu.speed: \"nan\"."},
	      {"emu.speed", "abc", -1, "Invalid value for emu.speed: \"abc\"."},
	      {"emu.speed", "", -1, "Invalid value for emu.speed: \"\"."},
	      {"emu.speed", "inf", -1, "Invalid value for emu.speed: \"inf\"."},
	      {"emu.speed", "-infinity", -1, "Invalid value for emu.speed: \"-infinity\"."},
	      {"emu.speed", "+-1", -1, "Invalid value for emu.speed: \"+-1\"."},
	      {"emu.speed", " \t", -1, "Invalid value for emu.speed: \" \t\"."},
	      {"emu.media.eject", "fdd9", -1, "Invalid value for emu.speed: \" \t\"."},
	      {"speed", "", 200, nullptr},
	      {"emu.speed", "2.5x", 0, nullptr},
	      {"speed", "", 250, nullptr},
	      {"emu.speed", " +0.5 ", 0, nullptr},
	      {"speed", "", 50, nullptr},
	      {"emu.speed", "0", 0, nullptr},
	      {"speed", "", 400, nullptr},
	      {"emu.speed", "1e300", 0, nullptr},
	      {"speed", "", 800, nullptr},
	      {"emu.speed", "0.5", 0, nullptr},
	      {"emu.speed", "-3x", 0, nullptr},
	      {"speed", "", 400, nullptr}}},
	    {"a tap while paused is released by single steps", roms,
	     {{"start", "", 0, nullptr},
	      {"#1005", "0", 0, nullptr},
	      {"#1010", "0x1E", 0, nullptr},
	      {"fifo", "", 0xA01E0000, nullptr},
	      {"#1013", "0", 0, nullptr},
	      {"emu.step_frame", "", 0, nullptr},
	      {"fifo", "", 0xA01EB01E, nullptr}}},
	    {"a reset loop stops the machine until the next start", loop,
	     {{"start", "", 0, nullptr},
	      {"emu.step_frame", "", 0, kLoopError},
	      {"emu.step_frame", "", -1, kLoopError},
	      {"emu.reset", "hard", 0, nullptr},
	      {"emu.reset", "nmi", 0, nullptr},
	      {"emu.reset", "soft", 0, nullptr},
	      {"emu.step_frame", "", -1, kLoopError},
	      {"started", "", 1, nullptr}}},
	};
	for(const auto &c : cases)
	{
		// A floppy image of 1,440 KB for the bay that loses it.
		WriteBytes(floppy, std::vector<uint8_t>(1474560, 0));
		Create(c.systemDir);
		for(size_t i = 0; i < c.steps.size(); ++i)
		{
			const Step &step = c.steps[i];
			if("media" != std::string(step.call))
			{
				gEvents.clear();
			}
			EXPECT_EQ(step.result, Call(step.call, step.argument)) << c.what << ", step " << i << ": " << step.call << " "
			                                                       << step.argument << "; last error: " << LastError();
			if(nullptr == step.error)
			{
				continue;
			}
			EXPECT_NE(std::string::npos, LastError().find(step.error)) << c.what << ", step " << i << ": " << LastError();
			if(0 == std::strncmp(step.call, "emu.state.", 10))
			{
				ASSERT_FALSE(gEvents.empty()) << c.what << ", step " << i;
				EXPECT_NE(std::string::npos, gEvents.back().find(step.error)) << c.what << ", step " << i << ": " << gEvents.back();
			}
		}
	}
}

// A start's failure reaches the host's log while the session is locked; the log callback can
// still read the last error, which holds the reason.
TEST_F(HostCalls, LogCallbackReadsTheLastError)
{
	const std::string roms = dir.Sub("roms");
	WriteRomSet(roms);
	const std::string image = dir.Sub("bad.d88");
	WriteBytes(image, std::vector<uint8_t>(1024, 0));
	const struct
	{
		std::string systemDir, mount, error;
	} cases[] = {
	    {dir.Sub("none"), "", "Missing or invalid FM Towns ROM files in system_dir"},
	    {roms, "fdd0|" + image, "Failed to load floppy image into fdd0: " + image + " is no floppy image"},
	};
	for(const auto &c : cases)
	{
		Create(c.systemDir, OnLogReadError);
		if(!c.mount.empty())
		{
			ASSERT_EQ(0, Call("emu.media.mount", c.mount));
		}
		gLogInstance = inst;
		gErrorsAtLog.clear();
		EXPECT_EQ(-1, Call("start", ""));
		gLogInstance = nullptr;
		ASSERT_EQ(1u, gErrorsAtLog.size()) << c.error;
		EXPECT_EQ(0u, gErrorsAtLog[0].find(c.error)) << gErrorsAtLog[0];
	}
}

// Two host threads read the last error while a third runs frames, sets it to texts of growing
// length and clears it by restarts: the text each reader holds stays whole and unchanged until
// that reader asks again.
TEST_F(HostCalls, LastErrorIsReadOnTwoThreadsWhileFramesRun)
{
	const std::string roms = dir.Sub("roms");
	WriteRomSet(roms);
	Create(roms);
	ASSERT_EQ(0, Call("start", ""));
	auto lastError = SlotAt<const char *(*)(PluginInstance *)>(0xF8);
	std::atomic<bool> done{false};
	auto reader = [&]() {
		while(!done.load())
		{
			const char *text = lastError(inst);
			const std::string held = text;
			for(int i = 0; i < 10; ++i)
			{
				std::this_thread::yield();
			}
			if(held != text || !(held.empty() || 0 == held.rfind("Quorlan LoadState failed: ", 0) ||
			                     0 == held.rfind("Invalid value for option soundfont_path: \"pppp", 0)))
			{
				ADD_FAILURE() << "held \"" << held.substr(0, 80) << "\", now \"" << std::string(text).substr(0, 80) << "\"";
				return;
			}
		}
	};
	std::thread first(reader), second(reader);
	const std::string longPath(5000, 'p');
	std::string missing = dir.Sub("m");
	for(int i = 0; i < 200; ++i)
	{
		missing += "/m";
		if(0 == i % 20)
		{
			EXPECT_EQ(0, Call("emu.step_frame", ""));
		}
		EXPECT_EQ(-1, Call("emu.state.load", missing));
		EXPECT_EQ(-1, Call("emu.option.soundfont_path", longPath));
		if(0 == i % 100)
		{
			EXPECT_EQ(0, Call("start", ""));
		}
	}
	done = true;
	first.join();
	second.join();
}

// Calls read when the thread that holds it ends.
struct ReadAtExit
{
	std::function<void()> read;
	~ReadAtExit()
	{
		if(read)
		{
			read();
		}
	}
};

// Two sessions read on one thread, and a thread that has ended: the text a thread was given for a
// session stays whole and unchanged until that session's text changes and the same thread asks
// again, through the plug-in's slot and through the core's callback alike (the sanitizer build
// sees a text freed or rewritten under its holder).
TEST_F(HostCalls, LastErrorTextBelongsToItsSessionAndOutlivesEndedThreads)
{
	Create(dir.Sub("none"));
	PluginInstance *a = inst;
	inst = nullptr;
	Create(dir.Sub("none"));
	PluginInstance *b = inst;
	auto refuse = [this](PluginInstance *i, const std::string &value) {
		EXPECT_EQ(-1, SlotAt<int32_t (*)(PluginInstance *, const char *, const char *)>(0x100)(i, "emu.option.vol_fm", value.c_str()));
	};
	auto text = [](const std::string &value) { return "Invalid value for option vol_fm: \"" + value + "\"."; };
	const struct
	{
		const char *what;
		std::function<const char *(PluginInstance *)> read;
	} paths[] = {
	    {"plug-in slot", [this](PluginInstance *i) { return SlotAt<const char *(*)(PluginInstance *)>(0xF8)(i); }},
	    {"core callback", [](PluginInstance *i) { return i->core->lastError(i->session); }},
	};
	for(const auto &path : paths)
	{
		SCOPED_TRACE(path.what);
		refuse(a, "a");
		refuse(b, "a much longer value than the first session's");
		const char *heldA = path.read(a);
		const char *heldB = path.read(b);
		EXPECT_NE(heldA, heldB);
		EXPECT_EQ(text("a"), heldA);
		refuse(b, std::string(60, 'b'));
		EXPECT_EQ(text(std::string(60, 'b')), path.read(b));
		EXPECT_EQ(text("a"), heldA);
		EXPECT_EQ(heldA, path.read(a));

		// A's text changes; another thread reads it and ends: both texts stay, also past later
		// changes read by later threads.
		refuse(a, "aa");
		const char *fromEnded = nullptr;
		std::thread([&]() { fromEnded = path.read(a); }).join();
		// One read also from the thread's own exit, after the plug-in's per-thread state is gone.
		const char *atExit = nullptr;
		std::thread([&]() {
			thread_local ReadAtExit last;
			last.read = [&]() { atExit = path.read(a); };
			path.read(b);
		}).join();
		refuse(a, "aaa");
		for(int i = 0; i < 3; ++i)
		{
			std::thread([&]() { EXPECT_EQ(text("aaa"), path.read(a)); }).join();
		}
		EXPECT_EQ(text("aa"), fromEnded);
		EXPECT_EQ(text("aa"), atExit);
		EXPECT_EQ(text("a"), heldA);
		// This thread asks again: now the new text.
		EXPECT_EQ(text("aaa"), path.read(a));
		EXPECT_EQ(text("aa"), fromEnded);
		EXPECT_EQ(text("aa"), atExit);
	}
	inst = a;
	Destroy();
	inst = b;
}
