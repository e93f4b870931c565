// DebugBreakSource: how a chip's break switches stop the machine, shared by the chips that
// have them (the PIC, the DMAC and the interval timer).
#pragma once

class FMTownsCommon;
class VMDebugger;

class DebugBreakSource
{
public:
	VMDebugger *debugger = nullptr; // the machine's debugger; none for a chip built on its own

	explicit DebugBreakSource(FMTownsCommon *townsPtr);

protected:
	~DebugBreakSource() = default;

	// Stops the machine through the debugger with the reason; does nothing without a debugger.
	void Break(const char *reason) const;
};
