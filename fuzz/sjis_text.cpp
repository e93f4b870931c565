// Guest text and host names are outside bytes: the Shift-JIS conversions and the 8.3 name
// comparison must take any of them without reading past their ends.
#include <cstddef>
#include <cstdint>
#include <string>

#include "filesharing/HostFileSystem.h"
#include "filesharing/SJISConverter.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	static const SJISConverter converter;
	static const HostFileSystem drive;
	const std::string text(reinterpret_cast<const char *>(data), size);
	converter.ToSJIS(converter.ToUTF8(text));
	const size_t half = size / 2;
	const std::string a = text.substr(0, half), b = text.substr(half);
	drive.MatchGuestName(a, b);
	MatchFcbName(a, b);
	return 0;
}
