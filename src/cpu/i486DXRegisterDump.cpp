// The register dump of the status print, and the CPU's calls into a linked debugger that are
// not on the instruction path.
#include "cpu/i486DXCommon.h"

#include "debugger/VMDebugger.h"
#include "foundation/util/FrameConsole.h"
#include "foundation/util/TextFormat.h"

// Formats the CPU state as text lines and passes events to the debugger. RegisterDumpLines only
// builds the strings, so it can serve a caller that wants the text without printing;
// PrintRegisterDump sends the same lines to the console and, if a debugger is linked, to its log.
// The two notify methods forward port accesses together with the CPU object itself.
std::vector<std::string> i486DXCommon::RegisterDumpLines(void) const
{
	const auto &s = state;
	auto segText = [](const char *name, const LoadedSegment &seg) {
		return std::string(name) + "=" + Hex16Text(seg.value) + "(LIN:" + Hex32Text(seg.baseLinearAddr) + ")  ";
	};
	// Takes a bit number, not a mask, and prints the name followed directly by the digit.
	auto flag = [&s](const char *name, unsigned int bit) {
		return std::string(name) + BoolDigitText(0 != ((s.EFLAGS >> bit) & 1));
	};

	std::vector<std::string> lines;
	// The current privilege level is read from the DPL field of the loaded CS, which the segment
	// loads set to 0 in real mode and 3 in VM86 mode.
	lines.push_back("CS:EIP=" + Hex16Text(s.CS().value) + ":" + Hex32Text(s.EIP) +
	                "  LINEAR:" + Hex32Text(s.CS().baseLinearAddr + s.EIP) + "  EFLAGS=" + Hex32Text(s.EFLAGS) +
	                "  CPL=" + Hex8Text(s.CS().DPL));
	lines.push_back("EAX=" + Hex32Text(s.EAX()) + "  EBX=" + Hex32Text(s.EBX()) + "  ECX=" + Hex32Text(s.ECX()) +
	                "  EDX=" + Hex32Text(s.EDX()));
	lines.push_back("ESI=" + Hex32Text(s.ESI()) + "  EDI=" + Hex32Text(s.EDI()) + "  EBP=" + Hex32Text(s.EBP()) +
	                "  ESP=" + Hex32Text(s.ESP()));
	lines.push_back(segText("CS", s.CS()) + segText("DS", s.DS()) + segText("ES", s.ES()));
	lines.push_back(segText("FS", s.FS()) + segText("GS", s.GS()) + segText("SS", s.SS()));
	lines.push_back("CR0=" + Hex32Text(s.CR[0]) + "  CR1=" + Hex32Text(s.CR[1]) + "  CR2=" + Hex32Text(s.CR[2]) +
	                "  CR3=" + Hex32Text(s.CR[3]));
	// IOPL is the one two-bit field here, hence the mask 3. EFLAGS 00003246h gives PF, ZF and IF
	// as 1 and an IOPL of 3.
	lines.push_back(flag("CF", 0) + "  " + flag("PF", 2) + "  " + flag("AF", 4) + "  " + flag("ZF", 6) + "  " +
	                flag("SF", 7) + "  " + flag("TF", 8) + "  " + flag("IF", 9) + "  " + flag("DF", 10) + "  " +
	                flag("OF", 11) + "  IOPL" + Hex8Text((s.EFLAGS >> 12) & 3) + "  " + flag("NT", 14) + "  " +
	                flag("RF", 16) + "  " + flag("VM", 17) + "  " + flag("AC", 18));
	lines.push_back("Default Operand Size=" + SignedDecimalText((int32_t)s.CS().operandSize) +
	                "  Default Address Size=" + SignedDecimalText((int32_t)s.CS().addressSize) +
	                "  Stack Address Size=" + SignedDecimalText((int32_t)s.SS().addressSize));
	// This line and the next appear only while their condition holds, so the number of lines
	// varies between eight and ten.
	if(s.pendingFault.pending)
	{
		lines.push_back("!EXCEPTION!");
	}
	if(s.holdIRQ)
	{
		lines.push_back("HOLD IRQ for 1 Instruction");
	}
	return lines;
}

void i486DXCommon::PrintRegisterDump(void) const
{
	for(const auto &line : RegisterDumpLines())
	{
		ConsoleOut() << line << std::endl;
		// The debugger is optional here, and the console output does not depend on it.
		if(nullptr != debugger)
		{
			debugger->WriteToLog(line);
		}
	}
}

// Precondition: a debugger is linked, because the pointer is used without a null test. The same
// holds for the write notification.
void i486DXCommon::NotifyDebuggerOfIORead(unsigned int port, unsigned int value, unsigned int size)
{
	debugger->OnIORead(*this, port, value, size);
}

void i486DXCommon::NotifyDebuggerOfIOWrite(unsigned int port, unsigned int value, unsigned int size)
{
	debugger->OnIOWrite(*this, port, value, size);
}
