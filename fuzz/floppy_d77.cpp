// D77/D88 files come from the host's media folder: the reader must stay inside them.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "storage/FloppyImage.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	static const bool quiet = (std::freopen("/dev/null", "w", stdout), true);
	(void)quiet;
	FloppyImageFile f;
	f.ReadD77(std::vector<unsigned char>(data, data + size), false);
	const auto out = f.WriteD77();
	FloppyImageFile again;
	again.ReadD77(out, false);
	for(auto &d : f.disks)
	{
		d.MakeTrackImage(0, 0, [] { return 0; });
		d.FindSector(0, 0, 1);
	}
	return 0;
}
