// Host calls through the exported table over a real machine: what each call answers, the reason
// the host reads after a failure, and what the machine is left doing.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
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

/* One host call and what it must answer. call is a string command, "#n" for numeric command n
   with the argument as a number, or one of the host's other calls: "start", "run" (a sixtieth of
   a second), and the looks a test takes: "started" (the status's flag), "speed" (the session's
   speed in hundredths) and "fifo" (the keyboard's first four queued bytes, the first highest).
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

	void Create(const std::string &systemDir)
	{
		Destroy();
		const std::string config = "{\"core_id\":\"quorlan_fmtowns\",\"system_dir\":\"" + systemDir + "\"}";
		HostCreateConfig cfg{};
		cfg.configJson = config.c_str();
		cfg.sampleRate = 44100;
		HostCallbacks callbacks{};
		callbacks.event = OnEvent;
		inst = SlotAt<PluginInstance *(*)(const HostCreateConfig *, const HostCallbacks *)>(0x30)(&cfg, &callbacks);
		ASSERT_NE(nullptr, inst);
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
	      {"emu.option.soundfont_path", longPath, -1, "Invalid value for option soundfont_path."},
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
	      {"emu.option.soundfont_path", longPath, -1, "Invalid value for option soundfont_path."},
	      {"emu.state.save", "", -1, "Quorlan SaveState failed: no state file path given."},
	      {"emu.option.soundfont_path", longPath, -1, "Invalid value for option soundfont_path."},
	      {"emu.state.load", "", -1, "Quorlan LoadState failed: no state file path given."}}},
	    {"speed text that is no number changes nothing", roms,
	     {{"start", "", 0, nullptr},
	      {"emu.speed", "2", 0, nullptr},
	      {"emu.speed", "nan", -1, nullptr},
	      {"emu.speed", "abc", -1, nullptr},
	      {"emu.speed", "", -1, nullptr},
	      {"emu.speed", "inf", -1, nullptr},
	      {"emu.speed", "-infinity", -1, nullptr},
	      {"emu.speed", "2.5x", -1, nullptr},
	      {"speed", "", 200, nullptr},
	      {"emu.speed", " +0.5 ", 0, nullptr},
	      {"speed", "", 50, nullptr},
	      {"emu.speed", "0", 0, nullptr},
	      {"speed", "", 400, nullptr},
	      {"emu.speed", "1e300", 0, nullptr},
	      {"speed", "", 800, nullptr},
	      {"emu.speed", "-3", 0, nullptr},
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
		Create(c.systemDir);
		for(size_t i = 0; i < c.steps.size(); ++i)
		{
			const Step &step = c.steps[i];
			gEvents.clear();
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
