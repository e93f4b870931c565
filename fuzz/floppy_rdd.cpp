// RDD files carry tags with their own lengths: none may take the reader past the data.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "storage/FloppyImage.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	FloppyImageFile f;
	f.ReadRDD(std::vector<unsigned char>(data, data + size), false);
	const auto out = f.WriteRDD();
	FloppyImageFile again;
	again.ReadRDD(out, false);
	return 0;
}
