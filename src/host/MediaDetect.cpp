#include "host/MediaDetect.h"

namespace qx_quorlan
{
// The detector has not been built yet: every path is reported as unknown.
int32_t AutodetectMedia(const char *, char *buf, uint64_t size)
{
	if(nullptr != buf && 0 != size)
	{
		buf[0] = 0;
	}
	return -1;
}
} // namespace qx_quorlan
