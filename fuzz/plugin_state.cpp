// A state file loaded through the plug-in's table: a refusal is -1 with a last-error text and
// leaves the running session's machine exactly as it was.  Each run loads and saves a whole
// machine, so CI runs few; long runs go through scripts/fuzz.sh --seconds.
// fuzz-runs: 6
#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzCommon.h"
#include "host/PluginAdapter.h"

namespace
{
PluginInstance *Instance(void)
{
	static PluginInstance *inst = [] {
		const PluginTable *table = qx_quorlan::GetPluginTable();
		const std::string config = "{\"core_id\":\"quorlan_fmtowns\",\"system_dir\":\"" + fuzz_common::SpinningRomFolder() +
		                           "\",\"options\":{\"ram_mb\":\"2\",\"auto_save_cmos\":\"false\"}}";
		HostCreateConfig cfg{};
		cfg.configJson = config.c_str();
		cfg.sampleRate = 44100;
		auto create = reinterpret_cast<PluginInstance *(*)(const HostCreateConfig *, const HostCallbacks *)>(table->slots[(0x30 - 0x20) / 8]);
		auto start = reinterpret_cast<int32_t (*)(PluginInstance *)>(table->slots[(0x38 - 0x20) / 8]);
		PluginInstance *created = create(&cfg, nullptr);
		if(nullptr == created || 0 != start(created))
		{
			fuzz_common::Finding("the session does not start");
		}
		return created;
	}();
	return inst;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	using namespace fuzz_common;
	static const std::string input = ScratchFile("plugin_in.bin"), before = ScratchFile("plugin_before.bin"),
	                         after = ScratchFile("plugin_after.bin");
	PluginInstance *inst = Instance();
	const CoreDescriptor *core = inst->core;
	// The machine as it stands, saved again only after a load changed it.
	static bool haveBefore = false;
	if(!haveBefore)
	{
		if(0 != core->saveState(inst->session, before.c_str()))
		{
			Finding("the running session does not save");
		}
		haveBefore = true;
	}
	WriteFile(input, data, size);
	if(0 == core->loadState(inst->session, input.c_str()))
	{
		haveBefore = false;
		return 0;
	}
	if(0 == std::string(core->lastError(inst->session)).size())
	{
		Finding("a refused state file leaves no last error");
	}
	if(0 != core->saveState(inst->session, after.c_str()) || ReadBinaryFile(before) != ReadBinaryFile(after))
	{
		Finding("a refused state file changed the machine");
	}
	return 0;
}
