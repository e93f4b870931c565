// Expression texts come from the host: any text parses or fails with a message, and evaluates
// without overflow traps or an exhausted stack.
#include <cstddef>
#include <cstdint>
#include <iostream>
#include <string>

#include "../tests/cpu/CPURig.h"
#include "debugger/LineParser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	static CPURig rig;
	static const bool quiet = [] {
		std::cout.setstate(std::ios::failbit);
		return true;
	}();
	(void)quiet;
	const std::string text(reinterpret_cast<const char *>(data), size);
	TownsLineParserHexadecimal parser(rig.cpu);
	if(parser.Parse(text)) parser.Evaluate();
	LineParser plain;
	if(plain.Parse(text)) plain.Evaluate();
	ParseAddressWithOffsetExpression(text, rig.cpu);
	return 0;
}
