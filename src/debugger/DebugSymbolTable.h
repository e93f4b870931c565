// DebugSymbolTable: the debugger's symbol table with its built-in DOS and BIOS names.
#pragma once

#include <cstdint>
#include <map>
#include <string>

struct DebugSymbol
{
	bool ioPortFlag = false;
	bool immediateLabelFlag = false;
	bool characterFlag = false;
	bool offsetLabelFlag = false;
	uint32_t kind = 0;
	std::string leadText, label, comment, parameterText, prefixText;
	uint32_t dataByteCount = 0;

	std::string FormatText(bool, bool, bool) const { return std::string(); }
};

class DebugSymbolTable
{
public:
	const DebugSymbol *LookUp(uint32_t, uint32_t) const { return nullptr; }
	std::string InterruptLabel(uint32_t) const { return std::string(); }
	std::string ImmediateLabelText(uint32_t, uint32_t, uint32_t) const { return std::string(); }
	std::string AddressLabelText(uint32_t, uint32_t, uint32_t) const { return std::string(); }

	// Built-in labels of INT 21h functions (AH) and of BIOS/TBIOS calls (INT << 8 | AH).
	std::map<uint32_t, std::string> dosFunctionNames;
	std::map<uint32_t, std::string> biosFunctionNames;

	void FillDosFunctionNames(void);
	void FillBiosFunctionNames(void);
};
