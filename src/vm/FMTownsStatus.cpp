// The status report the guest asks for (port EBh) and the guest console (ports ECh/EDh).
#include "vm/FMTownsCommon.h"

#include <cstring>

#include "debugger/DebuggerAddress.h"
#include "filesharing/SJISConverter.h"
#include "foundation/util/FrameConsole.h"
#include "foundation/util/TextFormat.h"
#include "foundation/util/TextUtil.h"

namespace
{
// This range leaves a gap at A1h-DFh, which are complete one-byte katakana, so such a byte does
// not start a pair.
bool IsShiftJISLeadByte(unsigned int c) { return (0x81 <= c && c <= 0x9F) || (0xE0 <= c && c <= 0xFC); }
// Trail values overlap ASCII letters, the katakana and the whole lead range (82h fits both tests),
// so a byte's role depends on the byte before it.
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
		// For example B1h gives U+FF71, which the three lines below pack as EFh BDh B1h.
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

// Advances the pair state by one byte and returns the lead that was held before it; the caller
// needs that old value to join the pair.
unsigned char FMTownsCommon::StepGuestConsoleLead(unsigned char c)
{
	const unsigned char lead = consoleLeadByte;
	// With a lead held, a byte that can complete the pair is not taken as a new lead: after 88h,
	// the byte 9Fh ends the pair although it is in the lead range.
	consoleLeadByte = ((0 == lead || !IsShiftJISTrailByte(c)) && IsShiftJISLeadByte(c)) ? c : 0;
	return lead;
}

// Returns the text that this byte completes: 82h alone gives an empty string, and A0h after it
// gives one hiragana character.
std::string FMTownsCommon::GuestConsoleText(unsigned char c)
{
	const unsigned char lead = StepGuestConsoleLead(c);
	if(0 != lead && IsShiftJISTrailByte(c))
	{
		std::string pair;
		pair.push_back((char)lead);
		pair.push_back((char)c);
		return GetConsoleSJISConverter().ToUTF8(pair);
	}
	// A lead byte without its second byte: the byte after it (a line end, say) is not lost.
	std::string out = (0 != lead ? "?" : "");
	// Nonzero here means that c itself was just stored as a lead, so it has no text until the next
	// byte.
	if(0 != consoleLeadByte)
	{
		return out;
	}
	return out + SingleByteToUTF8(c);
}

void FMTownsCommon::PutGuestConsoleChar(unsigned char c)
{
	// Past the frame's bound only the held lead byte goes on, for the text of later frames.
	if(!ConsoleTakesPrint())
	{
		// If this step were skipped, a lead printed before the bound would stay held and join with
		// an unrelated byte of a later frame.
		StepGuestConsoleLead(c);
		return;
	}
	const std::string text = GuestConsoleText(c);
	if(!text.empty())
	{
		ConsolePrint(text);
	}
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
	// Lines passed through this lambda also reach the debugger log while a debugger is linked; the
	// abort text and the time go to the console alone.
	auto print = [this, logging](const std::string &line) {
		ConsoleOut() << line << std::endl;
		if(logging)
		{
			debugger.WriteToLog(line);
		}
	};
	if(IsAborted())
	{
		ConsoleOut() << "VM Aborted!" << std::endl;
		ConsoleOut() << "Device:" << abortingDeviceName << std::endl;
		ConsoleOut() << "Reason:" << abortReason << std::endl;
	}
	if(logging)
	{
		ConsoleOut() << "Debugger Enabled." << std::endl;
	}
	ConsoleOut() << "Towns TIME (Nano-Seconds): " << townsTime << std::endl;
	cpu.PrintRegisterDump();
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

// Gives one line for each 16 bytes upward from SS:ESP, the last one shorter if needed: n = 20
// makes a row of 16 and a row of 4, and n = 0 makes none.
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
		ConsoleOut() << line << std::endl;
		if(nullptr != GetCpu().debugger)
		{
			debugger.WriteToLog(line);
		}
	}
}

// The match is anchored at the start and includes the colon, so "DWORD:" is not mistaken for
// "WORD:"; an empty string means no operator here.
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
	// The token must equal a keyword exactly; with other text no byte is read and the result is 0.
	const unsigned int bytes = ("BYTE:" == op->text ? 1 : ("WORD:" == op->text ? 2 : ("DWORD:" == op->text ? 4 : 0)));
	uint32_t v = 0;
	for(unsigned int i = 0; i < bytes; ++i)
	{
		// Bytes are joined low first: 34h then 12h under WORD: give 1234h. The address is cut to
		// 32 bits, and the result is zero-extended, so a DWORD: of all ones is 4294967295, not -1.
		v |= (townsPtr->memMap.FetchByte((uint32_t)value + i) & 0xFF) << (8 * i);
	}
	return v;
}
