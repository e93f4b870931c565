/*
 * Takes the debugger's address from the machine once, at construction, so that chips can later
 * break without the machine.
 */
#include "foundation/chips/DebugBreakSource.h"

#include "debugger/VMDebugger.h"
#include "vm/FMTownsCommon.h"

DebugBreakSource::DebugBreakSource(FMTownsCommon *townsPtr)
    : debugger(nullptr != townsPtr ? &townsPtr->debugger : nullptr)
{
}

void DebugBreakSource::Break(const char *reason) const
{
	if(nullptr != debugger)
	{
		debugger->BreakWithReason(reason);
	}
}
