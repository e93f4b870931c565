// A test that drives the plug-in through its exported table, as a host does.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

#include "host/PluginAdapter.h"

class PluginTableFixture : public ::testing::Test
{
protected:
	const PluginTable *table = qx_quorlan::GetPluginTable();
	PluginInstance *inst = nullptr;

	// The table slot at a byte offset of the table, as the host's headers number them.
	template <typename Fn>
	Fn SlotAt(size_t offset) const
	{
		return reinterpret_cast<Fn>(table->slots[(offset - 0x20) / 8]);
	}
	void TearDown() override { Destroy(); }
	// Destroys the instance; what the machine prints on its way out stays out of the test's output.
	void Destroy(void)
	{
		if(nullptr != inst)
		{
			testing::internal::CaptureStdout();
			SlotAt<void (*)(PluginInstance *)>(0x60)(inst);
			testing::internal::GetCapturedStdout();
			inst = nullptr;
		}
	}
	// Creates the instance from a configuration text, as a host does (a save folder when one is
	// given), its events and log lines going to the given callbacks.
	void CreateInstance(const std::string &configJson, HostEventFn event, HostLogFn log, const std::string &saveDir = "")
	{
		Destroy();
		HostCreateConfig cfg{};
		cfg.configJson = configJson.c_str();
		cfg.saveDir = (saveDir.empty() ? nullptr : saveDir.c_str());
		cfg.sampleRate = 44100;
		HostCallbacks cb{};
		cb.event = event;
		cb.log = log;
		inst = SlotAt<PluginInstance *(*)(const HostCreateConfig *, const HostCallbacks *)>(0x30)(&cfg, &cb);
		ASSERT_NE(nullptr, inst);
	}
	std::string LastError(void) const { return SlotAt<const char *(*)(PluginInstance *)>(0xF8)(inst); }
	int32_t Command(const char *command, const std::string &argument)
	{
		return qx_quorlan::PluginStringCommand(inst, command, argument.c_str());
	}
	// A session on the ROM folder `roms` saving into `saveDir`, its bays mounted by the commands
	// ("BAY|PATH"), then started.
	void StartSession(const std::string &roms, const std::string &saveDir, const std::vector<std::string> &mounts,
	                  HostEventFn event, HostLogFn log)
	{
		CreateInstance("{\"core_id\":\"quorlan_fmtowns\",\"system_dir\":\"" + roms + "\"}", event, log, saveDir);
		ASSERT_FALSE(HasFatalFailure());
		for(const auto &m : mounts)
		{
			ASSERT_EQ(0, Command("emu.media.mount", m)) << m;
		}
		ASSERT_EQ(0, SlotAt<int32_t (*)(PluginInstance *)>(0x38)(inst)) << LastError();
	}
};
