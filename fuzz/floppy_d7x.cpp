// .D7X patch texts: any line, any range, applied to a small disk, touches only its sectors' flags.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "storage/FloppyImage.h"
#include "storage/FloppyPatch.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	static const bool quiet = (std::freopen("/dev/null", "w", stdout), true);
	(void)quiet;
	FloppyImage disk;
	disk.Create(4, "FUZZ");
	for(int r = 1; r <= 4; ++r)
	{
		FloppySector s;
		s.Make(0, 0, r, 128 << (r & 3));
		disk.tracks[0].sectors.push_back(s);
	}
	FloppyPatch patch;
	patch.LoadText(std::string(reinterpret_cast<const char *>(data), size));
	patch.Apply(disk);
	return 0;
}
