// VMDebugger: the machine's debugger.  Stops the machine with a reason, owns the
// I/O-port label map and the symbol table, and carries the CPU's debug hooks,
// which the CPU calls only while its debugger link is set (never, in this system).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "debugger/DebugSymbolTable.h"

class VMBase;
class i486DXCommon;
class MemoryMap;
class InOut;
class i486Instruction;
class i486Operand;

class VMDebugger
{
public:
	VMBase *vmPtr;
	std::string stopReason;
	std::string stopInstructionText;
	std::map<uint32_t, std::string> ioPortNames;
	// The CPU's call tracking breaks when its tracked-call count reaches this.
	uint32_t callDepthThreshold = 0x7FFFFFFF;
	std::unique_ptr<DebugSymbolTable> symbolTable;

	explicit VMDebugger(VMBase *vmPtr);
	~VMDebugger();
	VMDebugger(const VMDebugger &) = delete;
	VMDebugger &operator=(const VMDebugger &) = delete;

	// Sets the machine's debug-break flag and keeps the reason; the caller carries on.
	void BreakWithReason(std::string reason);
	// Clears the break flag and its reason; the frame loop calls it at the start of every frame.
	void ClearBreak(void);

	std::map<uint32_t, std::string> &IOPortNames(void) { return ioPortNames; }
	const std::map<uint32_t, std::string> &IOPortNames(void) const { return ioPortNames; }
	DebugSymbolTable &SymbolTable(void) { return *symbolTable; }
	const DebugSymbolTable &SymbolTable(void) const { return *symbolTable; }

	// Hooks of the CPU; idle while no debugger is linked to the CPU.
	void CheckBreakConditions(i486DXCommon &cpu);
	void OnInstructionStart(i486DXCommon &cpu, const MemoryMap &mem, const InOut &io, const i486Instruction &inst);
	void OnInstructionEnd(unsigned int clocks, i486DXCommon &cpu, const MemoryMap &mem, const InOut &io,
	                      const i486Instruction &inst, const i486Operand &op1, const i486Operand &op2);
	void OnInterrupt(i486DXCommon &cpu, unsigned int intNum, const MemoryMap &mem, unsigned int numInstBytesForReturn,
	                 bool softwareInt);
	void OnException(i486DXCommon &cpu, const MemoryMap &mem, unsigned int numInstBytes);
	void OnIORead(i486DXCommon &cpu, unsigned int port, unsigned int value, unsigned int size);
	void OnIOWrite(i486DXCommon &cpu, unsigned int port, unsigned int value, unsigned int size);
	// The log is never opened, so nothing is written.
	void WriteToLog(const std::string &line);
};
