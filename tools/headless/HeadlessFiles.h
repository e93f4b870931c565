// The picture and sound files the headless host writes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/HostAbi.h"

namespace headless
{
// The picture as an RGBA PNG file; false when it could not be written whole.
bool WritePng(const std::string &path, const PluginVideoFrame &f);

// Interleaved 16-bit stereo samples as a wave file; false when it could not be written whole.
bool WriteWav(const std::string &path, const std::vector<int16_t> &samples, uint32_t rate);
} // namespace headless
