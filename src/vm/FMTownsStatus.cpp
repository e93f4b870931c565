// The status report the guest asks for (port EBh) and the guest console (ports ECh/EDh).
#include "vm/FMTownsCommon.h"

#include <cstring>
#include <iostream>

#include "debugger/DebuggerAddress.h"
#include "filesharing/SJISConverter.h"
#include "foundation/util/TextFormat.h"
#include "foundation/util/TextUtil.h"

namespace
{
bool IsShiftJISLeadByte(unsigned int c) { return (0x81 <= c && c <= 0x9F) || (0xE0 <= c && c <= 0xFC); }
bool IsShiftJISTrailByte(unsigned int c) { return (0x40 <= c && c <= 0x7E) || (0x80 <= c && c <= 0xFC); }

/* One single-byte character as UTF-8.  00h-7Fh stay ASCII (a DOS console shows
   5Ch as the path separator); A1h-DFh are the half-width katakana U+FF61-U+FF9F;
   80h, A0h and FDh-FFh are no character and show as '?'. */
std::string SingleByteToUTF8(unsigned int c)
{
	if(c < 0x80)
	{
		return std::string(1, (char)c);
	}
	if(0xA1 <= c && c <= 0xDF)
	{
		const unsigned int cp = 0xFF61 + (c - 0xA1);
		std::string utf8;
		utf8.push_back((char)(0xE0 | (cp >> 12)));
		utf8.push_back((char)(0x80 | ((cp >> 6) & 0x3F)));
		utf8.push_back((char)(0x80 | (cp & 0x3F)));
		return utf8;
	}
	return "?";
}
} // namespace

std::string FMTownsCommon::GuestConsoleText(unsigned char c)
{
	std::string out;
	if(0 != consoleLeadByte)
	{
		const unsigned char lead = consoleLeadByte;
		consoleLeadByte = 0;
		if(IsShiftJISTrailByte(c))
		{
			std::string pair;
			pair.push_back((char)lead);
			pair.push_back((char)c);
			return GetConsoleSJISConverter().ToUTF8(pair);
		}
		// A lead byte without its second byte: the byte after it (a line end, say) is not lost.
		out = "?";
	}
	if(IsShiftJISLeadByte(c))
	{
		consoleLeadByte = c;
		return out;
	}
	return out + SingleByteToUTF8(c);
}

void FMTownsCommon::PutGuestConsoleChar(unsigned char c)
{
	const std::string text = GuestConsoleText(c);
	if(!text.empty())
	{
		std::cout << text;
		std::cout.flush();
	}
}

std::vector<std::string> FMTownsCommon::MakeRegisterDumpLines(void)
{
	const auto &cpu = GetCpu();
	const auto &s = cpu.state;
	auto segText = [](const char *name, const i486DXCommon::LoadedSegment &seg) {
		return std::string(name) + "=" + Hex16Text(seg.value) + "(LIN:" + Hex32Text(seg.baseLinearAddr) + ")  ";
	};
	auto flag = [&s](const char *name, unsigned int bit) {
		return std::string(name) + BoolDigitText(0 != ((s.EFLAGS >> bit) & 1));
	};

	std::vector<std::string> lines;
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
	lines.push_back(flag("CF", 0) + "  " + flag("PF", 2) + "  " + flag("AF", 4) + "  " + flag("ZF", 6) + "  " +
	                flag("SF", 7) + "  " + flag("TF", 8) + "  " + flag("IF", 9) + "  " + flag("DF", 10) + "  " +
	                flag("OF", 11) + "  IOPL" + Hex8Text((s.EFLAGS >> 12) & 3) + "  " + flag("NT", 14) + "  " +
	                flag("RF", 16) + "  " + flag("VM", 17) + "  " + flag("AC", 18));
	lines.push_back("Default Operand Size=" + SignedDecimalText((int32_t)s.CS().operandSize) +
	                "  Default Address Size=" + SignedDecimalText((int32_t)s.CS().addressSize) +
	                "  Stack Address Size=" + SignedDecimalText((int32_t)s.SS().addressSize));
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

std::string FMTownsCommon::MakeCurrentInstructionLine(void)
{
	auto &cpu = GetCpu();
	i486DXCommon::PageWindow window;
	i486Instruction inst{};
	cpu.PeekInstruction(window, inst, cpu.state.CS(), cpu.state.EIP, memMap, cpu.CodeOperandSize(), cpu.CodeAddressSize());
	return MakeListingLine(cpu, inst, inst.op1, inst.op2, cpu.state.EIP, cpu.state.CS(), memMap, debugger.SymbolTable(), debugger.IOPortNames());
}

void FMTownsCommon::PrintStatus(void)
{
	auto &cpu = GetCpu();
	const bool logging = (nullptr != cpu.debugger);
	auto print = [this, logging](const std::string &line) {
		std::cout << line << std::endl;
		if(logging)
		{
			debugger.WriteToLog(line);
		}
	};
	if(IsAborted())
	{
		std::cout << "VM Aborted!" << std::endl;
		std::cout << "Device:" << abortingDeviceName << std::endl;
		std::cout << "Reason:" << abortReason << std::endl;
	}
	if(logging)
	{
		std::cout << "Debugger Enabled." << std::endl;
	}
	std::cout << "Towns TIME (Nano-Seconds): " << townsTime << std::endl;
	for(const auto &line : MakeRegisterDumpLines())
	{
		print(line);
	}
	PrintStackDump(32);
	if(!debugger.stopReason.empty())
	{
		print(debugger.stopReason);
	}
	if(!debugger.stopInstructionText.empty())
	{
		print(debugger.stopInstructionText);
	}
	print(MakeCurrentInstructionLine());
}

std::vector<std::string> FMTownsCommon::MakeStackDumpLines(unsigned int n)
{
	std::vector<std::string> lines;
	auto &cpu = GetCpu();
	const unsigned int addressSize = cpu.StackAddressSize();
	for(unsigned int o = 0; o < n; o += 16)
	{
		std::string line = "SS+" + Hex32Text(o) + ":";
		for(unsigned int i = o; i < o + 16 && i < n; ++i)
		{
			line += Hex8Text(cpu.PeekByte(addressSize, cpu.state.SS(), cpu.state.ESP() + i, memMap)) + " ";
		}
		lines.push_back(line);
	}
	return lines;
}

void FMTownsCommon::PrintStackDump(unsigned int n)
{
	for(auto &line : MakeStackDumpLines(n))
	{
		std::cout << line << std::endl;
		if(nullptr != GetCpu().debugger)
		{
			debugger.WriteToLog(line);
		}
	}
}

std::string FMTownsCommon::MemoryEvaluation::CustomOperatorPrefix(const char *remainingText) const
{
	for(const char *keyword : {"BYTE:", "WORD:", "DWORD:"})
	{
		if(0 == std::strncmp(remainingText, keyword, std::strlen(keyword))) return keyword;
	}
	return std::string();
}

bool FMTownsCommon::MemoryEvaluation::IsCustomUnaryOperator(const std::string &tokenText) const
{
	return StartsWith(tokenText, "BYTE:") || StartsWith(tokenText, "WORD:") || StartsWith(tokenText, "DWORD:");
}

int64_t FMTownsCommon::MemoryEvaluation::ParseNumber(const std::string &token) const
{
	return ParseIntegerText(token.c_str());
}

int64_t FMTownsCommon::MemoryEvaluation::EvaluateCustomUnary(const Token *op, int64_t value)
{
	const unsigned int bytes = ("BYTE:" == op->text ? 1 : ("WORD:" == op->text ? 2 : ("DWORD:" == op->text ? 4 : 0)));
	uint32_t v = 0;
	for(unsigned int i = 0; i < bytes; ++i)
	{
		v |= (townsPtr->memMap.FetchByte((uint32_t)value + i) & 0xFF) << (8 * i);
	}
	return v;
}
