// ISO files are outside input: any bytes must open with an error code or read within bounds.
#include "CdFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	cd_fuzz::OpenAndRead("disc.iso", data, size);
	return 0;
}
