/*
 * Guesses from file names, sizes and marker bytes which drive bay a disk or CD image belongs in,
 * and reports the guesses as JSON. A request goes from AutodetectMedia to DetectMediaCandidates,
 * which classifies one file directly or walks a folder, passing each visible file through the same
 * classifier. The classifiers append to one shared vector, and a file that fits nothing or cannot
 * be read adds no entry. The list is sorted before DetectionJson sees it, because the first
 * element is reported as the match.
 */
#include "host/MediaDetect.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "foundation/util/FileUtil.h"
#include "host/CoreRegistry.h"
#include "host/JsonText.h"
#include "host/QuorlanSession.h"
#include "storage/CdImage.h"

namespace fs = std::filesystem;

namespace qx_quorlan
{
namespace
{
// Counts only the regular files handed to the classifier; folders and dot files do not use up this
// limit.
constexpr size_t kMaxFilesExamined = 256;
constexpr int kMaxFolderDepth = 3; // folders deeper than this are not entered: files down to depth 4
constexpr size_t kMaxCandidatesListed = 6;
constexpr uint64_t kFloppySizeLimit = 2097152;
// Sizes above the floppy limit and below this one give no candidate for the general image
// extensions: 3000000 bytes is neither.
constexpr uint64_t kHardDiskSizeMin = 4194304;

bool OneOf(const std::string &ext, std::initializer_list<const char *> list)
{
	for(const char *e : list)
	{
		if(ext == e)
		{
			return true;
		}
	}
	return false;
}

// Case-sensitive, so callers pass text already put through AsciiLower.
bool Contains(const std::string &text, const char *part)
{
	return std::string::npos != text.find(part);
}

void Add(std::vector<MediaCandidate> &out, double confidence, const char *bay, const char *kind,
         const std::string &file, const char *boot)
{
	out.push_back({confidence, bay, kind, file, boot});
}

// Classifies the visible files below a folder until the walk ends, the file limit is reached or
// the iterator reports an error; what was found by then stays in out. Linked folders are not
// entered, since the options do not ask to follow them.
void WalkFolder(const std::string &folder, std::vector<MediaCandidate> &out)
{
	std::error_code ec;
	fs::recursive_directory_iterator it(fs::path(folder), fs::directory_options::skip_permission_denied, ec);
	size_t examined = 0;
	for(; !ec && fs::recursive_directory_iterator() != it && examined < kMaxFilesExamined; it.increment(ec))
	{
		const fs::path &p = it->path();
		const std::string name = p.filename().string();
		// An entry that cannot be examined (a dangling or looping link...) is skipped.
		std::error_code entryError;
		const fs::file_status st = it->status(entryError);
		if(entryError)
		{
			continue;
		}
		if(fs::is_regular_file(st))
		{
			if(!name.empty() && '.' != name[0])
			{
				ClassifyMediaFile(p.string(), out);
				++examined;
			}
		}
		else if(fs::is_directory(st))
		{
			if(it.depth() > kMaxFolderDepth || (!name.empty() && '.' == name[0]) || "__MACOSX" == name)
			{
				// Must come before the loop's increment, which would otherwise step into this
				// folder.
				it.disable_recursion_pending();
			}
		}
	}
}

// The candidates come sorted, best first.
std::string DetectionJson(const std::vector<MediaCandidate> &found)
{
	if(found.empty())
	{
		return "{\"detected\":false,\"candidates\":[]}";
	}
	const CoreInfo &info = StaticCoreInfo();
	const std::string core = std::string("\"core_id\":\"") + WriteJsonEscaped(info.coreId) + "\",\"display_name\":\"" +
	                         WriteJsonEscaped(info.displayName) + "\"";
	// Shared by the best match and by the list entries, so both carry the same fields in the same
	// order.
	auto described = [&core](const MediaCandidate &c) {
		return core + ",\"confidence\":" + FormatShortReal(c.confidence) + ",\"media_bay\":\"" + WriteJsonEscaped(c.bay) +
		       "\",\"media_kind\":\"" + WriteJsonEscaped(c.kind) + "\"";
	};
	const MediaCandidate &best = found.front();
	std::string out = "{\"detected\":true," + described(best) + ",\"matched_file\":\"" + WriteJsonEscaped(best.file) +
	                  "\",\"suggested_options\":{\"model\":\"mx\",\"boot_device\":\"" + WriteJsonEscaped(best.bootDevice) +
	                  "\"},\"candidates\":[";
	// Starts at 0, so the best match appears both at the top level and as the first candidate.
	for(size_t i = 0; i < found.size() && i < kMaxCandidatesListed; ++i)
	{
		out += (0 != i ? ",{" : "{") + described(found[i]) + "}";
	}
	return out + "]}";
}
} // namespace

// The length test comes first, so a short or empty vector compares false instead of being read
// past its end: "IPL4" at offset 16 needs at least 20 bytes.
bool BytesEqualAt(const std::vector<uint8_t> &bytes, size_t offset, const char *text)
{
	const size_t n = std::strlen(text);
	return bytes.size() >= offset + n && 0 == std::memcmp(bytes.data() + offset, text, n);
}

// Tries each start position and folds both sides, ASCII letters only. An empty text is never
// found.
bool FindBytesIgnoringCase(const std::vector<uint8_t> &bytes, const char *text)
{
	const size_t n = std::strlen(text);
	if(0 == n || bytes.size() < n)
	{
		return false;
	}
	auto lower = [](uint8_t c) { return ('A' <= c && c <= 'Z') ? static_cast<uint8_t>(c + 32) : c; };
	for(size_t i = 0; i + n <= bytes.size(); ++i)
	{
		size_t k = 0;
		while(k < n && lower(bytes[i + k]) == lower(static_cast<uint8_t>(text[k])))
		{
			++k;
		}
		if(k == n)
		{
			return true;
		}
	}
	return false;
}

// The two short marks count only at offsets 0 and 16 and in exact case, while the longer words may
// stand anywhere in any case. "FUJITSU" alone counts only at offset 3; elsewhere the full "FUJITSU
// LIMITED" is needed.
bool FindTownsVolumeKeyword(const std::vector<uint8_t> &bytes)
{
	for(const char *mark : {"IPL4", "TOWNS"})
	{
		if(BytesEqualAt(bytes, 0, mark) || BytesEqualAt(bytes, 16, mark))
		{
			return true;
		}
	}
	for(const char *word : {"FM TOWNS", "FM-TOWNS", "FMTOWNS", "TOWNS_OS", "TOWNSOS", "TBIOS", "KESTRELOS", "QUORLAN"})
	{
		if(FindBytesIgnoringCase(bytes, word))
		{
			return true;
		}
	}
	return BytesEqualAt(bytes, 3, "FUJITSU") || FindBytesIgnoringCase(bytes, "FUJITSU LIMITED");
}

// A failed read drops the whole buffer, so callers see an empty vector, in which no keyword
// matches.
std::vector<uint8_t> ReadFileHead(const std::string &path, size_t n)
{
	ReadOnlyFile file;
	if(FileReadResult::Ok != file.Open(path))
	{
		return {};
	}
	std::vector<uint8_t> bytes(static_cast<size_t>(std::min<uint64_t>(n, file.Size())));
	if(!file.ReadAt(0, bytes.data(), bytes.size()))
	{
		return {};
	}
	return bytes;
}

// Sector contents weigh more than the name: a keyword gives 0.98, a hint in the path 0.85, neither
// gives nothing. The whole path is searched, so a folder called "towns" is hint enough for an
// image inside it.
void ClassifyCdImage(const std::string &path, std::vector<MediaCandidate> &out)
{
	CdImage image;
	if(CdImageErrorNone != image.Open(path) || 0 == image.TrackCount())
	{
		return;
	}
	std::vector<uint8_t> bytes = image.ReadMode1Sectors(0, 1);
	// On an ISO 9660 disc, sector 16 holds the first volume descriptor. It is appended after
	// sector 0, so the fixed-offset marks are tested against the start of the joined bytes.
	const std::vector<uint8_t> volume = image.ReadMode1Sectors(16, 1);
	bytes.insert(bytes.end(), volume.begin(), volume.end());
	const bool keyword = FindTownsVolumeKeyword(bytes);
	const std::string lower = AsciiLower(path);
	if(keyword || Contains(lower, "towns") || Contains(lower, "marty") || Contains(lower, "fmt"))
	{
		Add(out, keyword ? 0.98 : 0.85, "cd0", "cdrom", path, "cd");
	}
}

// The extension picks the branch, and each branch decides how much proof it wants. Files under 16
// bytes, or whose size cannot be read, are dropped first.
void ClassifyMediaFile(const std::string &path, std::vector<MediaCandidate> &out)
{
	std::error_code ec;
	const uint64_t size = fs::file_size(fs::path(path), ec);
	if(ec || size < 16)
	{
		return;
	}
	const std::string name = fs::path(path).filename().string();
	const size_t dot = name.rfind('.');
	const std::string ext = (std::string::npos == dot ? std::string() : AsciiLower(name.substr(dot)));
	if(OneOf(ext, {".cue", ".iso", ".mds", ".ccd"}))
	{
		ClassifyCdImage(path, out);
	}
	else if(OneOf(ext, {".h0", ".h1", ".h2", ".h3", ".h4", ".hd", ".hdd"}))
	{
		// These extensions give a candidate even without a keyword; contents only raise the
		// confidence, for example from 0.88 to 0.96 for ".h0".
		const bool keyword = FindTownsVolumeKeyword(ReadFileHead(path, 4096));
		const double plain = (OneOf(ext, {".h0", ".h1", ".h2"}) ? 0.88 : 0.72);
		Add(out, keyword ? 0.96 : plain, "hdd0", "scsi_hdd", path, "hdd0");
	}
	else if(".rdd" == ext)
	{
		if(BytesEqualAt(ReadFileHead(path, 64), 0, "REALDISKDUMP"))
		{
			Add(out, 0.97, "fdd0", "floppy", path, "fdd0");
		}
	}
	else if(".d77" == ext || ".d88" == ext)
	{
		const std::string lower = AsciiLower(path);
		if(FindTownsVolumeKeyword(ReadFileHead(path, 8192)))
		{
			Add(out, 0.95, "fdd0", "floppy", path, "fdd0");
		}
		else if(Contains(lower, "towns") || Contains(lower, "marty"))
		{
			Add(out, 0.84, "fdd0", "floppy", path, "fdd0");
		}
	}
	else if(OneOf(ext, {".bin", ".img", ".raw", ".hdm", ".fdi", ".xdf"}))
	{
		// A BIN or IMG beside its CUE sheet is the sheet's track: the sheet is classified by itself.
		if((".bin" == ext || ".img" == ext) && !CdSheetBeside(path).empty())
		{
			return;
		}
		// These extensions are too general to count alone, so without a keyword there is no
		// candidate, whatever the path says.
		if(!FindTownsVolumeKeyword(ReadFileHead(path, 4096)))
		{
			return;
		}
		if(size <= kFloppySizeLimit)
		{
			Add(out, 0.92, "fdd0", "floppy", path, "fdd0");
		}
		else if(size >= kHardDiskSizeMin && 0 == size % 512)
		{
			Add(out, 0.9, "hdd0", "scsi_hdd", path, "hdd0");
		}
	}
}

// A path that is neither a regular file nor a folder, or cannot be examined, gives an empty list.
// A file named directly is classified even when its name begins with a dot, which the folder walk
// would skip.
std::vector<MediaCandidate> DetectMediaCandidates(const std::string &path)
{
	std::vector<MediaCandidate> found;
	std::error_code ec;
	const fs::file_status st = fs::status(fs::path(path), ec);
	if(!ec && fs::is_regular_file(st))
	{
		ClassifyMediaFile(path, found);
	}
	else if(!ec && fs::is_directory(st))
	{
		WalkFolder(path, found);
	}
	// Candidates of equal confidence keep the order they were found in.
	std::stable_sort(found.begin(), found.end(),
	                 [](const MediaCandidate &a, const MediaCandidate &b) { return a.confidence > b.confidence; });
	return found;
}

int32_t AutodetectMedia(const char *path, char *buf, uint64_t size)
{
	if(nullptr == path || 0 == path[0])
	{
		return -1;
	}
	// A path that does not exist still gets the "detected":false JSON here, not -1.
	return CopyTextOut(DetectionJson(DetectMediaCandidates(path)), buf, size);
}
} // namespace qx_quorlan
