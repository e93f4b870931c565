// A state file loaded through the plug-in's table: a refusal is -1 with a last-error text and
// leaves the running session's machine exactly as it was.  Each run loads and saves a whole
// machine, so CI runs few; long runs go through scripts/fuzz.sh --seconds.
// fuzz-runs: 6
#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzCommon.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	using namespace fuzz_common;
	static const std::string input = ScratchFile("plugin_in.bin"), before = ScratchFile("plugin_before.bin"),
	                         after = ScratchFile("plugin_after.bin");
	PluginInstance *inst = StartedInstance();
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
