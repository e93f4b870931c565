// The hooks the CPU calls through its debugger link: instruction start and end (opcode counts,
// the trace ring, VxD call trace, listing trace, breakpoints, mode changes, stop-instruction
// text), exceptions, interrupts (VxD labels, INT breaks, DOS output capture) and I/O.
#include "debugger/VMDebugger.h"

#include "debugger/DebuggerAddress.h"
#include "foundation/device/Device.h"
#include "foundation/util/FrameConsole.h"
#include "foundation/util/PathUtil.h"
#include "foundation/util/TextFormat.h"

namespace
{
// Each instruction passes through OnInstructionStart and then OnInstructionEnd, with OnInterrupt,
// OnIORead, OnIOWrite and OnException reporting what happens in between. The start hook leaves the
// mode in previousMode and the address and stack pointer in the trace ring, placed so that the
// entry at traceIndex - 1 is the instruction now running. The end and exception hooks read that
// entry, because CS, EIP and ESP in the CPU state may have moved by then. A hook breaks by setting
// a flag and a reason and then returns, so the instruction runs on to its end hook.
bool SamePlace(const VMDebugger::TraceEntry &a, const VMDebugger::TraceEntry &b)
{
	return a.CS == b.CS && a.EIP == b.EIP;
}
} // namespace

void VMDebugger::OnInstructionStart(i486DXCommon &cpu, MemoryMap &mem, const i486Instruction &inst)
{
	const auto &st = cpu.state;
	if(inst.opCode < opcodeCounters.size())
	{
		// The size test just before keeps an opcode outside the counter table from writing past
		// its end; such an opcode goes uncounted.
		++opcodeCounters[inst.opCode];
	}
	// Kept so that the end hook can compare the modes before and after the instruction and see a
	// switch as it happens.
	previousMode = st.mode;

	// In real and virtual-8086 mode INT 20h is an ordinary interrupt with no service number behind
	// it, so both are left out here.
	if(i486DXCommon::MODE_REAL != st.mode && 0 != vxdCallTraceMode && 0 == (st.EFLAGS & i486DXCommon::EFLAGS_VIRTUAL86) &&
	   0xCD == inst.opCode && 0x20 == inst.EvalUimm8())
	{
		// The two opcode bytes CD 20 are followed by the service word at EIP + 2 and the VxD ID
		// word at EIP + 4.
		const uint32_t service = cpu.PeekWord(inst.addressSize, st.CS(), st.EIP + 2, mem);
		const uint32_t vxdId = cpu.PeekWord(inst.addressSize, st.CS(), st.EIP + 4, mem);
		if((0x10000 <= vxdIdFilter || vxdId == vxdIdFilter) && (0x10000 <= vxdServiceFilter || service == vxdServiceFilter))
		{
			const std::string text = "VxD Call ID=" + Hex16Text(vxdId) + " SVC=" + Hex16Text(service);
			WriteToLog(text);
			if(1 == vxdCallTraceMode)
			{
				ConsoleOut() << text << std::endl;
			}
			else
			{
				// Only the flag and the reason are set, so lastBreakPoint keeps its earlier
				// content, unlike a break made through BreakWithText.
				SetBreakFlag(true);
				stopReason = text;
			}
		}
	}

	// The trace ring folds loops of one to four instructions into one entry per instruction.
	const TraceEntry now{st.CS().value, st.EIP, st.SS().value, st.ESP(), 1};
	// i stays fixed while the branches below change traceIndex, so e(k) names the entry k places
	// back throughout. The mask wraps the index and works because TRACE_RING_SIZE is a power of
	// two.
	const uint64_t i = traceIndex;
	auto e = [this, i](uint64_t k) -> TraceEntry & { return traceRing[(i - k) & (TRACE_RING_SIZE - 1)]; };
	// The new entry is written before any comparison. When a loop is found, traceIndex moves back
	// and this slot is simply used again by a later instruction.
	e(0) = now;
	auto keepStack = [&now](TraceEntry &entry) {
		entry.SS = now.SS;
		entry.ESP = now.ESP;
	};
	if(SamePlace(e(1), now))
	{
		++e(1).repeatCount;
	}
	else if(SamePlace(e(3), e(1)) && SamePlace(e(2), now))
	{
		// Example: the ring holds A, B, A and B arrives at i = 3. e(3) and e(1) are both A and
		// e(2) is B, so the first A and B each count 2 and traceIndex becomes 2. The second A is
		// dropped, and traceIndex - 1 is B, the instruction now running.
		++e(3).repeatCount;
		++e(2).repeatCount;
		keepStack(e(2));
		traceIndex = i - 1;
	}
	else if(SamePlace(e(5), e(2)) && SamePlace(e(4), e(1)) && SamePlace(e(3), now))
	{
		// The same step for three instructions: A B C A B plus C folds at i = 5 and leaves
		// traceIndex at 3, just behind the first C.
		++e(5).repeatCount;
		++e(4).repeatCount;
		++e(3).repeatCount;
		keepStack(e(3));
		traceIndex = i - 2;
	}
	else if(SamePlace(e(7), e(3)) && SamePlace(e(6), e(2)) && SamePlace(e(5), e(1)) && SamePlace(e(4), now))
	{
		++e(7).repeatCount;
		++e(6).repeatCount;
		++e(5).repeatCount;
		++e(4).repeatCount;
		keepStack(e(4));
		traceIndex = i - 3;
	}
	else
	{
		traceIndex = i + 1;
	}

	// An address equal to the last one listed is skipped, so an instruction that runs repeatedly
	// in place gives one line instead of thousands.
	if(listingTrace && (st.CS().value != lastListedSegment || st.EIP != lastListedOffset))
	{
		i486DXCommon::PageWindow window;
		i486Instruction peeked{};
		// This hook receives no operands, so the instruction is decoded again into a local copy
		// that brings its own op1 and op2.
		cpu.PeekInstruction(window, peeked, st.CS(), st.EIP, mem, cpu.CodeOperandSize(), cpu.CodeAddressSize());
		const std::string line =
		    MakeListingLine(cpu, peeked, peeked.op1, peeked.op2, st.EIP, st.CS(), mem, SymbolTable(), IOPortNames());
		lastListedSegment = st.CS().value;
		lastListedOffset = st.EIP;
		ConsoleOut() << line << std::endl;
		WriteToLog(line);
		if(registerTrace)
		{
			std::string regs(13, ' ');
			// The values carry no names, so their order is the only key to the line: the eight
			// general registers and EFLAGS here, then the five selectors from the loop below.
			for(uint32_t v : {st.EAX(), st.EBX(), st.ECX(), st.EDX(), st.ESI(), st.EDI(), st.EBP(), st.ESP(), st.EFLAGS})
			{
				regs.append(" ").append(Hex32Text(v));
			}
			for(const auto *seg : {&st.DS(), &st.ES(), &st.FS(), &st.GS(), &st.SS()})
			{
				regs.append(" ").append(Hex16Text(seg->value));
			}
			ConsoleOut() << regs << std::endl;
			WriteToLog(regs);
		}
	}
	espCheckArmed = true;
}

void VMDebugger::OnInstructionEnd(i486DXCommon &cpu, MemoryMap &mem, const i486Instruction &inst, const i486Operand &op1, const i486Operand &op2)
{
	// Disarmed first, since a finished instruction may rightly have changed ESP; OnException makes
	// its comparison only between the start hook and this point.
	espCheckArmed = false;
	const uint32_t mode = cpu.state.mode;
	if(MachineFlagsClear() && !cpu.state.pendingFault.pending)
	{
		// The mode tests come after this call, so a mode change found in the same step replaces
		// the reason it may have set.
		CheckBreakConditions(cpu);
		auto modeBreak = [this](const char *text) {
			SetBreakFlag(true);
			stopReason = text;
		};
		// Both the old and the new mode are tested, so the break comes at the switch and not at
		// each later instruction in that mode.
		if(breakOnVM86Mode && i486DXCommon::MODE_VM86 != previousMode && i486DXCommon::MODE_VM86 == mode)
		{
			modeBreak("Entered VM86 Mode");
		}
		if(breakOnProtectedMode && i486DXCommon::MODE_REAL == previousMode && i486DXCommon::MODE_REAL != mode)
		{
			modeBreak("Entered Protected Mode");
		}
		if(breakOnRealMode && i486DXCommon::MODE_REAL != previousMode && i486DXCommon::MODE_REAL == mode)
		{
			modeBreak("Entered Real Mode");
		}
		return;
	}

	// Stopping or raising a fault: the text of the instruction that has just run.
	const auto &ran = traceRing[(traceIndex - 1) & (TRACE_RING_SIZE - 1)];
	i486DXCommon::LoadedSegment CS;
	// A selector has its meaning in the mode in which the instruction was fetched. After a switch
	// to protected mode the old CS would be looked up in a descriptor table, so previousMode is
	// passed.
	cpu.LoadSegmentSelectorUncached(CS, ran.CS, mem, previousMode);
	if(previousMode == mode)
	{
		stopInstructionText = MakeListingLine(cpu, inst, op1, op2, ran.EIP, CS, mem, SymbolTable(), IOPortNames());
	}
	else
	{
		// The saved address and the decoded instruction are enough for this text. The prefix, for
		// example 0008:00001000 (Mode Changed), takes 29 columns with its blanks and is padded to
		// 40.
		std::string text = Hex16Text(ran.CS) + ":" + Hex32Text(ran.EIP) + " (Mode Changed) ";
		PadRightToWidth(text, 40);
		stopInstructionText = text + inst.DisassemblyText(op1, op2, ran.EIP, ran.CS, SymbolTable(), IOPortNames());
	}
}

void VMDebugger::OnException(i486DXCommon &cpu)
{
	const auto &raised = traceRing[(traceIndex - 1) & (TRACE_RING_SIZE - 1)];
	// A faulting instruction can be restarted only if ESP is still what it was when the
	// instruction began, so a difference from the recorded value stops the machine.
	if(espCheckArmed && raised.ESP != cpu.state.ESP())
	{
		BreakWithText("ESP value changed before handling exception. " + Hex32Text(raised.ESP) + " to " + Hex32Text(cpu.state.ESP()));
	}
	auto found = exceptionBreakPoints.find(BreakPointAddress(raised.CS, raised.EIP));
	if(exceptionBreakPoints.end() != found)
	{
		BreakWithText("Exception at " + Hex16Text(raised.CS) + ":" + Hex32Text(raised.EIP));
		// Assigned after BreakWithText, which clears lastBreakPoint; in the other order the record
		// would be lost.
		lastBreakPoint = found->second;
	}
}

void VMDebugger::AppendDosOutput(const std::string &bytes)
{
	// A guest may ask for any count; what would pass the cap is dropped.
	const size_t room = DOS_OUTPUT_MAX_KEPT - std::min<size_t>(DOS_OUTPUT_MAX_KEPT, dosOutput.size());
	// With six bytes of room left, a ten-byte string adds its first six; with none left, the range
	// is empty and nothing is added.
	dosOutput.insert(dosOutput.end(), bytes.begin(), bytes.begin() + std::min(room, bytes.size()));
}

// Relies on CS:EIP still pointing at the INT instruction, since the VxD label and the return
// address are both worked out from it. DOS output is taken from the registers as the call is made,
// before DOS has acted on it.
void VMDebugger::OnInterrupt(i486DXCommon &cpu, unsigned int INTNum, MemoryMap &mem, bool softwareInt)
{
	const auto &st = cpu.state;
	if(0x20 == INTNum && softwareInt)
	{
		LabelVxDCall(cpu, mem, st.CS(), st.EIP);
	}
	if(0x2F == INTNum && softwareInt && 0x1684 == st.AX())
	{
		// The VxD's API entry point comes back in ES:DI: note it where the call returns.
		const BreakPointAddress returnAddr(st.CS().value, st.EIP + 2);
		auto found = breakPoints.find(returnAddr);
		if(breakPoints.end() != found)
		{
			// A breakpoint already at the return address keeps its own flags and count, so it
			// still stops the machine if it did before.
			found->second.flags |= BreakPointInfo::FLAG_VXD_API_ENTRY;
			found->second.vxdId = (uint16_t)st.BX();
		}
		else
		{
			BreakPointInfo info;
			// With no breakpoint there, a silent one is set: it does not stop the machine and goes
			// away at its first hit.
			info.flags = BreakPointInfo::FLAG_COUNT_ONLY | BreakPointInfo::FLAG_ONE_SHOT | BreakPointInfo::FLAG_VXD_API_ENTRY;
			info.vxdId = (uint16_t)st.BX();
			InsertBreakPoint(((uint64_t)returnAddr.second << 32) | returnAddr.first, info);
		}
	}

	const bool real = (i486DXCommon::MODE_REAL == st.mode);
	const unsigned int addressSize = real ? 16 : 32;
	const uint32_t DX = real ? st.DX() : st.EDX();
	if(0x21 == INTNum && captureDosOutput)
	{
		switch(st.AH())
		{
		case 0x02:
			AppendDosOutput(std::string(1, (char)st.DL()));
			break;
		case 0x06:
			// With DL = FFh, function 06h asks for input instead of writing a character, so there
			// is nothing to capture.
			if(0xFF != st.DL())
			{
				AppendDosOutput(std::string(1, (char)st.DL()));
			}
			break;
		case 0x09:
			AppendDosOutput(cpu.PeekDollarString(addressSize, st.DS(), DX, mem));
			break;
		case 0x40:
			if(1 == st.BX() || 3 == st.BX())
			{
				// The count comes from the guest and may be as large as FFFFFFFFh. Limiting it to
				// 65536 bounds the reads below, and the loop also ends once the capture is full.
				const uint32_t count = std::min<uint32_t>(real ? st.CX() : st.ECX(), DOS_OUTPUT_MAX_PER_CALL);
				std::string bytes;
				for(uint32_t i = 0; i < count && dosOutput.size() + bytes.size() < DOS_OUTPUT_MAX_KEPT; ++i)
				{
					bytes.push_back((char)cpu.PeekByte(addressSize, st.DS(), DX + i, mem));
				}
				AppendDosOutput(bytes);
			}
			break;
		default:
			break;
		}
	}

	const auto &rec = interruptBreaks[INTNum & 0xFF];
	if(InterruptBreak::KIND_NONE == rec.kind)
	{
		return;
	}
	// A caller matches by its full key or by EIP alone: CS 0137h with EIP 00401000h is found as
	// 0000013700401000h or as 00401000h under any CS.
	if(!rec.callers.empty() && 0 == rec.callers.count(((uint64_t)st.CS().value << 32) | st.EIP) && 0 == rec.callers.count(st.EIP))
	{
		return;
	}
	const std::string intText = "Break on INT " + Hex8Text(INTNum);
	switch(rec.kind)
	{
	case InterruptBreak::KIND_EVERY_CALL:
		BreakWithText(intText + " " + InterruptDescription(cpu, INTNum, mem));
		break;
	case InterruptBreak::KIND_AH:
		if(rec.filter == st.AH())
		{
			BreakWithText(intText + " AH=" + Hex8Text(rec.filter) + " " + InterruptDescription(cpu, INTNum, mem));
		}
		break;
	case InterruptBreak::KIND_AX:
		if(rec.filter == st.AX())
		{
			BreakWithText(intText + " AX=" + Hex16Text(rec.filter) + " " + " " + InterruptDescription(cpu, INTNum, mem));
		}
		break;
	case InterruptBreak::KIND_DOS_FILE:
	{
		const char *prefix = nullptr;
		switch(st.AH())
		{
		case 0x3D: prefix = "Break on FOPEN "; break;
		case 0x5B: prefix = "Break on FCREATE "; break;
		case 0x3C: prefix = "Break on FCREATE_OR_TRUNCATE "; break;
		default: return;
		}
		const std::string fileName = cpu.PeekCString(addressSize, st.DS(), DX, mem);
		bool match = WildcardMatch(rec.fileNamePattern, fileName);
		// A pattern without a directory separator is also tried on the last part of the path, so
		// CONFIG.SYS finds C:\DOS\CONFIG.SYS.
		if(!match && !StringHasChar(rec.fileNamePattern, '\\') && !StringHasChar(rec.fileNamePattern, '/'))
		{
			std::string dir, file;
			SplitDirectoryAndFileName(dir, file, fileName);
			match = WildcardMatch(rec.fileNamePattern, file);
		}
		if(match)
		{
			BreakWithText(prefix + fileName);
		}
		break;
	}
	default:
		break;
	}
}

std::string VMDebugger::InterruptDescription(i486DXCommon &cpu, unsigned int INTNum, MemoryMap &mem) const
{
	const auto &st = cpu.state;
	std::string text = symbolTable->InterruptLabel(INTNum);
	if(0x21 == INTNum)
	{
		// The table is asked once with AH and once with the whole of AX, so a label for one
		// subfunction can stand beside the label of its function.
		const std::string byAH = symbolTable->InterruptFunctionLabel(0x21, st.AH());
		const std::string byAX = symbolTable->InterruptFunctionLabel(0x21, st.AX());
		if(!byAH.empty() && !byAX.empty())
		{
			text.append(" ").append(byAH).append("|").append(byAX);
		}
		else if(!byAH.empty())
		{
			text.append(" ").append(byAH);
		}
		else if(!byAX.empty())
		{
			text.append(" ").append(byAX);
		}
		const unsigned int AH = st.AH();
		// These four functions (create, open, execute and create new) take a file name at DS:DX,
		// which is added to the text.
		if(0x3C == AH || 0x3D == AH || 0x4B == AH || 0x5B == AH)
		{
			const bool bits16 = (i486DXCommon::MODE_REAL == st.mode || 0 != (st.EFLAGS & i486DXCommon::EFLAGS_VIRTUAL86));
			text.append(" ").append(cpu.PeekCString(bits16 ? 16 : 32, st.DS(), bits16 ? st.DX() : st.EDX(), mem));
		}
	}
	return text;
}

void VMDebugger::IOAccess(i486DXCommon &cpu, unsigned int port, unsigned int value, unsigned int size, bool write)
{
	// The port indexes the break and monitor tables, so it is cut to the 64K port space first:
	// 10080h is treated as port 0080h.
	port &= 0xFFFF;
	const std::string valueText = (1 == size ? Hex8Text(value) : (2 == size ? Hex16Text(value) : Hex32Text(value)));
	if(write ? portWriteBreaks[port] : portReadBreaks[port])
	{
		const std::string text = std::string(write ? "IOWrite Port:" : "IORead Port:") + Hex32Text(port) + " Value:" + valueText;
		BreakWithText(text);
		WriteToLog(text);
	}
	// Independent of the break above: a port that is both watched and monitored gives a break and
	// a monitor line.
	if(ioMonitor && 0 != ioMonitorPorts[port])
	{
		std::string line = Hex16Text(cpu.state.CS().value) + ":" + Hex32Text(cpu.state.EIP) + " " + (write ? "Write IO" : "Read IO") +
		                   UnsignedDecimalText(size * 8) + ":[" + Hex16Text(port) + "] " + valueText;
		auto name = ioPortNames.find(port);
		if(ioPortNames.end() != name)
		{
			line += "(" + name->second + ")";
		}
		ConsoleOut() << line << std::endl;
		WriteToLog(line);
	}
}

void VMDebugger::OnIOWrite(i486DXCommon &cpu, unsigned int port, unsigned int value, unsigned int size)
{
	IOAccess(cpu, port, value, size, true);
	// Tested after IOAccess, so a break or monitor line for the same write is issued before the
	// power-off request.
	if(powerOffOnIOWrite && port == powerOffPort && (-1 == powerOffValue || (uint32_t)powerOffValue == value))
	{
		ConsoleOut() << "Power Off on IO Write" << std::endl;
		ConsoleOut() << "Port=" << Hex16Text(port) << std::endl;
		ConsoleOut() << "Data=" << (1 == size ? Hex8Text(value) : (2 == size ? Hex16Text(value) : Hex32Text(value))) << std::endl;
		// A plug-in must not end its host's process: the machine powers off as a guest would make it.
		if(nullptr != vmPtr)
		{
			vmPtr->RequestPowerOff();
		}
	}
}

void VMDebugger::OnIORead(i486DXCommon &cpu, unsigned int port, unsigned int value, unsigned int size)
{
	IOAccess(cpu, port, value, size, false);
}
