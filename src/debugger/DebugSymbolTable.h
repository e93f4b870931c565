// DebugSymbolTable: the debugger's symbol table with its built-in DOS and BIOS names.
#pragma once

#include <cstdint>
#include <map>
#include <string>

class DebugSymbolTable
{
public:
	// Built-in labels of INT 21h functions (AH) and of BIOS/TBIOS calls (INT << 8 | AH).
	std::map<uint32_t, std::string> dosFunctionNames;
	std::map<uint32_t, std::string> biosFunctionNames;

	void FillDosFunctionNames(void);
	void FillBiosFunctionNames(void);
};
