// The flat JSON readers take host-supplied command arguments; none may read past the text.
#include <cstddef>
#include <cstdint>
#include <string>

#include "host/JsonText.h"

using namespace qx_quorlan;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	const std::string text(reinterpret_cast<const char *>(data), size);
	const char *c = text.c_str();
	JsonStringField(c, "path");
	JsonObjectFieldText(c, "options");
	uint8_t flag = 0;
	JsonReadOnlyField(c, flag);
	WriteJsonEscaped(text);
	ParseFloatText(c);
	return 0;
}
