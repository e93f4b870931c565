// The picture and sound files the headless host writes. Each failure is told with the system's
// reason for the step that failed.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "host/HostAbi.h"

namespace headless
{
// The picture as an RGBA PNG file; "" once it is written whole, else why not.
std::string WritePng(const std::string &path, const PluginVideoFrame &f);

// A 16-bit stereo wave file written as the sound comes, so that a run's memory does not grow with
// its length; the header gets its sizes when the file is finished (until then they say "as long as
// the format allows", which readers take as "to the end of the file").
class WaveFile
{
public:
	// The most sound data the format's 32-bit sizes can describe, in whole stereo frames.
	static constexpr uint64_t kFormatLimit = (0xFFFFFFFFull - 36) / 4 * 4;

	explicit WaveFile(uint64_t dataLimit = kFormatLimit);
	~WaveFile();
	WaveFile(const WaveFile &) = delete;
	WaveFile &operator=(const WaveFile &) = delete;

	// Makes the file and writes its header; "" on success, else why not.
	std::string Create(const std::string &path, uint32_t rate);

	enum class Appended
	{
		Written,
		LimitReached, // the sound up to the limit is written; the file ends there
		Failed,       // why says why
	};
	// Interleaved samples, `count` values; after the limit or a failure nothing more is written.
	Appended Append(const int16_t *samples, size_t count, std::string &why);

	// Writes the header's sizes and closes the file; "" on success, else why not.
	std::string Finish(void);

	uint64_t DataBytes(void) const { return dataBytes; }

private:
	std::string WriteSizes(void);

	FILE *fp = nullptr;
	const uint64_t limit;
	uint64_t dataBytes = 0;
	bool ended = false;  // at the limit
	bool failed = false; // a write failed
};
} // namespace headless
