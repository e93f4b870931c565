// A guest's format command hands the controller any bytes as the track image.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "storage/DiskDrive.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	static const bool quiet = (std::freopen("/dev/null", "w", stdout), true);
	(void)quiet;
	DiskDrive::ImageSlot slot;
	slot.kind = IMGFILE_D77;
	slot.img.AddDisk(160, "FUZZ");
	slot.WriteTrack(0, 1, 0, std::vector<unsigned char>(data, data + size));
	return 0;
}
