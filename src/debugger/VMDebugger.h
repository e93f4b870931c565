// VMDebugger: the machine's debugger.  It stops the machine with a reason, keeps the breakpoint
// tables and break switches, the instruction trace ring, the I/O-port and VxD name maps and the
// symbol table, and carries the hooks the CPU calls through its debugger link.
// Files: VMDebugger.cpp (break model), VMDebuggerHooks.cpp (instruction, exception, mode,
// interrupt and I/O hooks), VMDebuggerVxD.cpp (VxD name tables and call labels).
#pragma once

#include <cstdint>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "cpu/i486DXCommon.h"
#include "debugger/DebugSymbolTable.h"

class VMDebugger
{
public:
	struct BreakPointInfo
	{
		enum : uint32_t
		{
			FLAG_NO_COUNT_DOWN = 0x01,
			FLAG_COUNT_ONLY = 0x08,   // a hit counts but does not stop the machine
			FLAG_ONE_SHOT = 0x10,     // removed at its first hit
			FLAG_VXD_API_ENTRY = 0x20 // the hit records the API entry point of a VxD
		};
		uint32_t flags = 0;
		uint64_t passCount = 0;
		uint64_t hits = 0;
		uint16_t vxdId = 0;
		std::string text;
	};
	// Segment part, then offset.
	using BreakPointAddress = std::pair<uint32_t, uint32_t>;

	struct TraceEntry
	{
		uint32_t CS = 0;
		uint32_t EIP = 0;
		uint32_t SS = 0;
		uint32_t ESP = 0;
		uint64_t repeatCount = 0;
	};

	struct InterruptBreak
	{
		enum : uint16_t
		{
			KIND_NONE = 0,
			KIND_EVERY_CALL = 1,
			KIND_AH = 2,
			KIND_AX = 3,
			KIND_DOS_FILE = 4,
		};
		uint16_t kind = KIND_NONE;
		uint16_t filter = 0;
		std::string fileNamePattern;
		// CS selector << 32 | EIP, or a bare EIP; empty = every caller.
		std::set<uint64_t> callers;
	};

	enum : uint32_t
	{
		TRACE_RING_SIZE = 65536,
		NUM_OPCODE_COUNTERS = 65535,
		// The segment part of a whole selector (its low half).
		WHOLE_SELECTOR_SPEC = 0xFFFE,
		// DOS output capture keeps at most this much, and takes at most this much from one call.
		DOS_OUTPUT_MAX_KEPT = 1024 * 1024,
		DOS_OUTPUT_MAX_PER_CALL = 64 * 1024,
	};

	VMBase *vmPtr;
	std::map<BreakPointAddress, BreakPointInfo> breakPoints;
	std::map<BreakPointAddress, BreakPointInfo> exceptionBreakPoints;
	BreakPointInfo lastBreakPoint;
	std::vector<uint8_t> codeSelectorBreaks;
	// Break when low <= CS base + EIP <= high; the initial pair is an empty range.
	uint32_t linearBreakLow = 0x7FFFFFFF;
	uint32_t linearBreakHigh = 0;
	std::vector<bool> portReadBreaks;
	std::vector<bool> portWriteBreaks;
	uint32_t oneShotSegment = 0;
	uint32_t oneShotOffset = 0;
	std::string stopReason;
	std::string stopInstructionText;
	std::map<uint32_t, std::string> ioPortNames;
	std::map<uint32_t, std::string> vxdNames;
	std::map<uint32_t, std::map<uint32_t, std::string>> vxdServiceNames;
	bool breakOnVM86Mode = false;
	bool breakOnProtectedMode = false;
	bool breakOnRealMode = false;
	uint32_t previousMode = 0;
	// The CPU's call tracking breaks when its tracked-call count reaches this.
	uint32_t callDepthThreshold = 0x7FFFFFFF;
	// 0 off, 1 print each VxD call, anything else break on it.
	uint8_t vxdCallTraceMode = 0;
	// 10000h or more matches every value.
	uint32_t vxdIdFilter = 0xFFFFFFFF;
	uint32_t vxdServiceFilter = 0xFFFFFFFF;
	std::vector<uint32_t> opcodeCounters;
	uint64_t traceIndex = 0;
	std::vector<TraceEntry> traceRing;
	std::unique_ptr<DebugSymbolTable> symbolTable;
	std::ofstream logStream;
	bool captureDosOutput = false;
	std::vector<unsigned char> dosOutput;
	std::vector<InterruptBreak> interruptBreaks;
	bool ioMonitor = false;
	std::vector<uint8_t> ioMonitorPorts;
	bool listingTrace = false;
	bool registerTrace = false;
	bool powerOffOnIOWrite = false;
	uint32_t powerOffPort = 0xFFFFFFFF;
	int32_t powerOffValue = -1; // -1 matches every value
	uint32_t lastListedSegment = 0;
	uint32_t lastListedOffset = 0;
	bool espCheckArmed = false;

	explicit VMDebugger(VMBase *vmPtr);
	~VMDebugger();
	VMDebugger(const VMDebugger &) = delete;
	VMDebugger &operator=(const VMDebugger &) = delete;

	// Empties the breakpoints, the INT break kinds, the I/O monitor, the trace ring and the
	// opcode counters, and clears the break flag.
	void ResetState(void);

	DebugSymbolTable &SymbolTable(void) { return *symbolTable; }
	const DebugSymbolTable &SymbolTable(void) const { return *symbolTable; }
	const DebugSymbolTable &SymbolTableForListing(void) const { return *symbolTable; }
	std::map<uint32_t, std::string> &IOPortNames(void) { return ioPortNames; }
	const std::map<uint32_t, std::string> &IOPortNames(void) const { return ioPortNames; }

	// The address holds the offset in its upper 32 bits and the segment part in the lower.
	void InsertBreakPoint(uint64_t address, const BreakPointInfo &info);
	// The breakpoints, the code-selector table, the linear range and the one-shot address at CS:EIP.
	void CheckBreakConditions(i486DXCommon &cpu);
	// Sets the machine's debug-break flag and keeps the reason; the caller carries on.
	void BreakWithReason(const std::string &reason);
	// Clears the break flag, the reason and the stop-instruction text; the frame loop calls it at
	// the start of every frame.
	void ClearBreak(void);
	// Writes the line while the log stream is open.
	void WriteToLog(const std::string &line);

	// Hooks of the CPU, called only while its debugger link is set.
	void OnInstructionStart(i486DXCommon &cpu, MemoryMap &mem, const i486Instruction &inst);
	void OnInstructionEnd(i486DXCommon &cpu, MemoryMap &mem, const i486Instruction &inst, const i486Operand &op1, const i486Operand &op2);
	void OnException(i486DXCommon &cpu);
	void OnInterrupt(i486DXCommon &cpu, unsigned int INTNum, MemoryMap &mem, bool softwareInt);
	std::string InterruptDescription(i486DXCommon &cpu, unsigned int INTNum, MemoryMap &mem) const;
	void OnIOWrite(i486DXCommon &cpu, unsigned int port, unsigned int value, unsigned int size);
	void OnIORead(i486DXCommon &cpu, unsigned int port, unsigned int value, unsigned int size);

	// The names of the common VxD IDs and of the VMM and VPICD services.
	void FillVxDNameTables(void);
	// Labels the INT 20h VxD call at CS:EIP in the symbol table: a comment naming the VxD and its
	// service, and a four-byte "VxD" symbol on the service dword behind it.
	void LabelVxDCall(i486DXCommon &cpu, MemoryMap &mem, const i486DXCommon::LoadedSegment &CS, uint32_t EIP);


private:
	// Flag, reason, and the last-breakpoint record cleared: how every hook breaks.
	void BreakWithText(const std::string &text);
	void SetBreakFlag(bool on);
	bool MachineFlagsClear(void) const;
	void AppendDosOutput(const std::string &bytes);
	void IOAccess(i486DXCommon &cpu, unsigned int port, unsigned int value, unsigned int size, bool write);
};
