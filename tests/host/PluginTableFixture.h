// A test that drives the plug-in through its exported table, as a host does.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <string>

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
};
