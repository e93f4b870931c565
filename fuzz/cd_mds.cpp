// MDS descriptors beside their MDF are outside input: any bytes must open with an error code or read within bounds.
#include "CdFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	cd_fuzz::WriteDataFile("disc.mdf");
	cd_fuzz::OpenAndRead("disc.mds", data, size);
	return 0;
}
