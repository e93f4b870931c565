// Command slots of the plug-in table. Only the speed command is wired so far; every other
// input event and command is accepted and answered as an unknown one.
#include <cstring>

#include "host/JsonText.h"
#include "host/PluginAdapter.h"

namespace qx_quorlan
{
void PluginInputEvent(PluginInstance *inst, const HostInputEvent *ev)
{
	if(nullptr == inst || !inst->Valid() || nullptr == ev)
	{
		return;
	}
}

int32_t PluginNumericCommand(PluginInstance *inst, int32_t, int32_t)
{
	if(nullptr == inst || !inst->Valid())
	{
		return -1;
	}
	return 0;
}

int32_t PluginStringCommand(PluginInstance *inst, const char *command, const char *argument)
{
	if(nullptr == inst || !inst->Valid() || nullptr == command)
	{
		return -1;
	}
	if(nullptr == argument)
	{
		argument = "";
	}
	if(0 == std::strcmp(command, "emu.speed"))
	{
		if(nullptr != inst->core->setSpeed)
		{
			inst->core->setSpeed(inst->session, ParseFloatText(argument));
		}
		return 0;
	}
	return 0;
}
} // namespace qx_quorlan
