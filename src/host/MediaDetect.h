// Media auto-detection: what a file or folder holds and which bay it belongs in.
#pragma once

#include <cstdint>

namespace qx_quorlan
{
// Writes the detection JSON for path into buf; returns its length, or -1 when nothing is known.
int32_t AutodetectMedia(const char *path, char *buf, uint64_t size);
} // namespace qx_quorlan
