#include "debugger/VMDebugger.h"

#include "foundation/device/Device.h"

VMDebugger::VMDebugger(VMBase *vmPtr) : vmPtr(vmPtr), symbolTable(std::make_unique<DebugSymbolTable>())
{
}

VMDebugger::~VMDebugger() = default;

void VMDebugger::BreakWithReason(std::string reason)
{
	if(nullptr != vmPtr)
	{
		vmPtr->SetDebugBreakFlag(true);
	}
	stopReason = std::move(reason);
}

void VMDebugger::ClearBreak(void)
{
	if(nullptr != vmPtr)
	{
		vmPtr->SetDebugBreakFlag(false);
	}
	stopReason.clear();
}

void VMDebugger::CheckBreakConditions(i486DXCommon &)
{
}

void VMDebugger::OnInstructionStart(i486DXCommon &, const MemoryMap &, const InOut &, const i486Instruction &)
{
}

void VMDebugger::OnInstructionEnd(unsigned int, i486DXCommon &, const MemoryMap &, const InOut &,
                                  const i486Instruction &, const i486Operand &, const i486Operand &)
{
}

void VMDebugger::OnInterrupt(i486DXCommon &, unsigned int, const MemoryMap &, unsigned int, bool)
{
}

void VMDebugger::OnException(i486DXCommon &, const MemoryMap &, unsigned int)
{
}

void VMDebugger::OnIORead(i486DXCommon &, unsigned int, unsigned int, unsigned int)
{
}

void VMDebugger::OnIOWrite(i486DXCommon &, unsigned int, unsigned int, unsigned int)
{
}

void VMDebugger::WriteToLog(const std::string &)
{
}
