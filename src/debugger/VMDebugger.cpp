// The break model: stopping with a reason, clearing, the breakpoint tables and their check.
#include "debugger/VMDebugger.h"

#include <algorithm>

#include "foundation/device/Device.h"
#include "foundation/util/FrameConsole.h"
#include "foundation/util/TextFormat.h"

VMDebugger::VMDebugger(VMBase *vmPtr)
    : vmPtr(vmPtr),
      codeSelectorBreaks(65536, 0),
      portReadBreaks(65536, false),
      portWriteBreaks(65536, false),
      opcodeCounters(NUM_OPCODE_COUNTERS, 0),
      symbolTable(std::make_unique<DebugSymbolTable>()),
      interruptBreaks(256),
      ioMonitorPorts(65536, 0)
{
	FillVxDNameTables();
	// Needs the vectors already at full size, because std::fill there changes values, not lengths.
	ResetState();
}

VMDebugger::~VMDebugger() = default;

void VMDebugger::ResetState(void)
{
	breakPoints.clear();
	SetBreakFlag(false);
	for(auto &intBreak : interruptBreaks)
	{
		intBreak.kind = InterruptBreak::KIND_NONE;
	}
	lastListedSegment = 0;
	lastListedOffset = 0;
	ioMonitor = false;
	std::fill(ioMonitorPorts.begin(), ioMonitorPorts.end(), 0);
	listingTrace = false;
	traceRing.assign(TRACE_RING_SIZE, TraceEntry{});
	traceIndex = 0;
	std::fill(opcodeCounters.begin(), opcodeCounters.end(), 0);
}

void VMDebugger::SetBreakFlag(bool on)
{
	if(nullptr != vmPtr)
	{
		vmPtr->SetDebugBreakFlag(on);
	}
}

// Without a machine there are no flags, which counts as clear.
bool VMDebugger::MachineFlagsClear(void) const
{
	return nullptr == vmPtr || 0 == vmPtr->vmFlags;
}

void VMDebugger::BreakWithText(const std::string &text)
{
	SetBreakFlag(true);
	stopReason = text;
	// An empty record keeps an earlier breakpoint from being taken for the cause of this stop.
	lastBreakPoint = BreakPointInfo{};
}

void VMDebugger::BreakWithReason(const std::string &reason)
{
	BreakWithText(reason);
}

void VMDebugger::ClearBreak(void)
{
	SetBreakFlag(false);
	stopReason.clear();
	stopInstructionText.clear();
	lastBreakPoint = BreakPointInfo{};
}

void VMDebugger::WriteToLog(const std::string &line)
{
	if(logStream.is_open())
	{
		logStream << line << std::endl;
	}
}

void VMDebugger::InsertBreakPoint(uint64_t address, const BreakPointInfo &info)
{
	// Same packing as DebuggerAddress::Packed: segment part in the low 32 bits, offset in the high
	// 32.
	const uint32_t segSpec = (uint32_t)address;
	const uint32_t offset = (uint32_t)(address >> 32);
	if(WHOLE_SELECTOR_SPEC == (segSpec >> 16))
	{
		// A whole-selector break drops the offset and info. The mask keeps the index inside the
		// 65536 entries.
		codeSelectorBreaks[segSpec & 0xFFFF] = 1;
		return;
	}
	breakPoints[BreakPointAddress(segSpec, offset)] = info;
}

void VMDebugger::CheckBreakConditions(i486DXCommon &cpu)
{
	const auto &st = cpu.state;
	const uint32_t CS = st.CS().value;
	const uint32_t EIP = st.EIP;
	const uint32_t linear = st.CS().baseLinearAddr + EIP;

	// Both ends are included, so equal bounds watch one address and a low bound above the high one
	// matches nothing.
	if(linearBreakLow <= linear && linear <= linearBreakHigh)
	{
		SetBreakFlag(true);
	}

	auto found = breakPoints.find(BreakPointAddress(CS, EIP));
	if(breakPoints.end() != found)
	{
		auto &info = found->second;
		SetBreakFlag(0 == (info.flags & BreakPointInfo::FLAG_COUNT_ONLY));
		++info.hits;
		// Stops at zero: a count of 2 goes to 1, then 0, and stays there on later hits.
		if(0 == (info.flags & BreakPointInfo::FLAG_NO_COUNT_DOWN) && 0 < info.passCount)
		{
			--info.passCount;
		}
		if(0 != (info.flags & BreakPointInfo::FLAG_VXD_API_ENTRY))
		{
			ConsoleOut() << "VMID:" << Hex16Text(info.vxdId) << " API Entry " << Hex16Text(st.ES().value) << ":"
			          << Hex16Text(st.DI()) << std::endl;
			symbolTable->RecordVxDEntryPoint(info.vxdId, st.ES().value, st.DI());
			// Makes the entry point be recorded at the first hit only, unless the flag is set
			// again.
			info.flags &= ~BreakPointInfo::FLAG_VXD_API_ENTRY;
		}
		// Copied before the erase, since info refers to the table entry and would dangle
		// afterwards. The copy holds the hit count and pass count as just updated.
		lastBreakPoint = info;
		if(0 != (info.flags & BreakPointInfo::FLAG_ONE_SHOT))
		{
			breakPoints.erase(found);
		}
	}

	if(0 != codeSelectorBreaks[CS & 0xFFFF])
	{
		SetBreakFlag(true);
	}

	if(oneShotSegment == CS && oneShotOffset == EIP)
	{
		SetBreakFlag(true);
		oneShotSegment = 0;
		oneShotOffset = 0;
	}
}
