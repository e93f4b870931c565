// Media auto-detection: whether a file, or anything in a folder, is something this core runs,
// and in which bay. Stateless; touches no session or machine.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qx_quorlan
{
struct MediaCandidate
{
	double confidence;
	std::string bay;        // "cd0", "fdd0" or "hdd0"
	std::string kind;       // "cdrom", "floppy" or "scsi_hdd"
	std::string file;       // the path as built from the caller's path
	std::string bootDevice; // a "boot_device" option value
};

// Writes the detection JSON for path into buf (cut to size-1 bytes with a NUL); returns its full
// length, or -1 for a null or empty path.
int32_t AutodetectMedia(const char *path, char *buf, uint64_t size);
// The candidates of a file or a folder walk, best first.
std::vector<MediaCandidate> DetectMediaCandidates(const std::string &path);
// Scores one file by its extension, size and contents; appends at most one candidate.
void ClassifyMediaFile(const std::string &path, std::vector<MediaCandidate> &out);
// Opens a CD image and appends at most one candidate.
void ClassifyCdImage(const std::string &path, std::vector<MediaCandidate> &out);
// The first n bytes of a file (fewer when it is shorter, none when it cannot be read).
std::vector<uint8_t> ReadFileHead(const std::string &path, size_t n);
// Whether the bytes carry one of the marks of an FM Towns system or volume.
bool FindTownsVolumeKeyword(const std::vector<uint8_t> &bytes);
bool BytesEqualAt(const std::vector<uint8_t> &bytes, size_t offset, const char *text);
bool FindBytesIgnoringCase(const std::vector<uint8_t> &bytes, const char *text);
} // namespace qx_quorlan
