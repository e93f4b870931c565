// CCD descriptors beside their IMG are outside input: any bytes must open with an error code or read within bounds.
#include "CdFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	cd_fuzz::WriteDataFile("disc.img");
	cd_fuzz::OpenAndRead("disc.ccd", data, size);
	return 0;
}
