// CUE sheets are outside input: any bytes must open with an error code or read within bounds.
#include "CdFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	// Sheets naming several files find them all; any other name is missing.
	for (const char *name : {"disc.bin", "a.bin", "disc (Track 2).bin"})
	{
		cd_fuzz::WriteDataFile(name);
	}
	cd_fuzz::OpenAndRead("disc.cue", data, size);
	return 0;
}
