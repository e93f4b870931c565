// Shared by the CD image fuzz targets: the input becomes the descriptor, written beside a
// small fixed data file, and the opened image goes through every read.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "storage/CdImage.h"

namespace cd_fuzz
{
// A memory file system where there is one: every execution writes and reads files.
inline std::string FolderName(void)
{
	const std::string root = (0 == access("/dev/shm", W_OK) ? "/dev/shm" : "/tmp");
	return root + "/quorlan_fuzz_cd_" + std::to_string(getpid());
}

inline const std::string &Folder(void)
{
	static const std::string folder = [] {
		const std::string f = FolderName();
		mkdir(f.c_str(), 0700);
		std::atexit([] { std::filesystem::remove_all(FolderName()); });
		return f;
	}();
	return folder;
}

inline void Write(const std::string &path, const uint8_t *data, size_t size)
{
	std::ofstream out(path, std::ios::binary | std::ios::trunc);
	out.write(reinterpret_cast<const char *>(data), (std::streamsize)size);
}

// Twelve 2352-byte sectors of a counting pattern under the given name.
inline void WriteDataFile(const std::string &name)
{
	static std::vector<uint8_t> bytes;
	if (bytes.empty())
	{
		bytes.resize(12 * 2352);
		for (size_t i = 0; i < bytes.size(); ++i)
		{
			bytes[i] = (uint8_t)(i * 13 + (i >> 8));
		}
	}
	const std::string path = Folder() + "/" + name;
	if (0 != access(path.c_str(), F_OK))
	{
		Write(path, bytes.data(), bytes.size());
	}
}

inline void OpenAndRead(const std::string &descriptor, const uint8_t *data, size_t size)
{
	const std::string path = Folder() + "/" + descriptor;
	Write(path, data, size);
	CdImage img;
	if (CdImageErrorNone != img.Open(path))
	{
		return;
	}
	img.ReadMode1Sectors(0, 1);
	img.ReadRawSectors(0, 1);
	img.ReadMode2Sectors(0, 1);
	img.ReadMode1Sectors(0xFFFFFFFFu, 1);
	img.ReadAudio(CdMsf(), LbaToMsf(img.SectorCount()));
	for (const CdTrack &t : img.TrackTable())
	{
		img.ReadAudio(t.start, LbaToMsf((uint32_t)MsfToLba(t.end) + 1));
		// A window that starts inside a sector and crosses into the next ones, as CD-DA plays.
		std::vector<unsigned char> window;
		img.ReadAudioWindow(t.start, LbaToMsf((uint32_t)MsfToLba(t.end) + 1), 2352 + 1002, 3 * 2352, window);
		img.FindTrackAtMsf(t.start);
		img.FindTrackAtMsf(t.end);
		// What a player reads at a pointer that passed its check: only a window holding it.
		const CdMsf end = LbaToMsf((uint32_t)MsfToLba(t.end) + 1);
		const uint64_t length = img.AudioLength(t.start, end);
		for (uint64_t at : {length & ~(uint64_t)3, (length & ~(uint64_t)3) - 4, CdImage::kAudioWindowBytes - 4})
		{
			uint64_t offset = 0;
			if (CdPlayPointerFits(at, t.start, end) && img.ReadAudioWindowHolding(t.start, end, at, window, offset) &&
			    CdWindowHoldsSample(offset, window.size(), at))
			{
				volatile unsigned char last = window[(size_t)(at - offset) + 3];
				(void)last;
			}
		}
	}
	img.FindTrackAtMsf(LbaToMsf(img.SectorCount()));
}
}  // namespace cd_fuzz
