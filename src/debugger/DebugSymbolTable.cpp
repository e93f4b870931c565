#include "debugger/DebugSymbolTable.h"

void DebugSymbolTable::FillDosFunctionNames(void)
{
	dosFunctionNames.clear();
}

void DebugSymbolTable::FillBiosFunctionNames(void)
{
	biosFunctionNames.clear();
}
