// The CUE, ISO, MDS/MDF and CCD readers that fill a CdImage.  Every descriptor is outside
// input: each value taken from it is range-checked before it places a track or sizes a read.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <sstream>

#include "foundation/util/FileUtil.h"
#include "foundation/util/FrameConsole.h"
#include "foundation/util/PathUtil.h"
#include "foundation/util/TextFormat.h"
#include "foundation/util/TextUtil.h"
#include "storage/CdImage.h"

namespace
{
// Takes `path` as the data file when it opens as a non-empty regular file: its name, size and
// identity, so that later reads find out when another file takes its name.  Otherwise false,
// with why in `why` ("X is empty", "X: No such file or directory").
bool TakeDataFile(const std::string &path, CdDataFile &df, std::string *why = nullptr)
{
	// Of the fields in df, just name, size, device and inode are written, and only on success.
	// LayoutCueTracks counts on this: it sets index01OffsetInFile before calling here and reads it
	// back afterwards.
	ReadOnlyFile file;
	const FileReadResult opened = file.Open(path);
	if (FileReadResult::Ok == opened && 0 < file.Size() && file.Size() <= (uint64_t)INT64_MAX)
	{
		df.fName = path;
		df.size = file.Size();
		df.device = file.Device();
		df.inode = file.Inode();
		return true;
	}
	if (nullptr != why)
	{
		*why = (FileReadResult::Ok == opened ? path + " is empty" : path + ": " + file.ErrorText());
	}
	return false;
}

// The first candidate that names a non-empty file into `df`; false when none does.
bool FindDataFile(const std::string &base, std::initializer_list<const char *> suffixes, CdDataFile &df)
{
	// Order decides when several candidates exist, and an empty or unreadable one is passed over
	// in favour of the next suffix.
	for (const char *suffix : suffixes)
	{
		if (TakeDataFile(base + suffix, df))
		{
			return true;
		}
	}
	return false;
}

// The result keeps its dot, so callers compare with ".CUE" and the like, and "disc.cue" and
// "disc.Cue" are treated alike.
std::string UpperExtension(const std::string &fName)
{
	std::string ext = FileExtension(fName);
	return ToUpperInPlace(ext);
}

// The first of base + suffix that exists.
std::string FindDescriptor(const std::string &base, std::initializer_list<const char *> suffixes)
{
	// Existence is the sole test here; whether the descriptor is readable, empty or too large is
	// decided later by the reader that opens it.
	for (const char *suffix : suffixes)
	{
		if (FileExists(base + suffix))
		{
			return base + suffix;
		}
	}
	return std::string();
}

// MM:SS:FF of a CUE sheet.  Fields outside 99:59:74 would wrap the position arithmetic or
// give the TOC digits BCD cannot hold, so they are refused here.
CdImageError ParseCueMsf(const std::string &word, CdMsf &msf)
{
	const char *text = word.c_str();
	const char *colon1 = std::strchr(text, ':');
	if (nullptr == colon1)
	{
		return CdImageErrorIncompleteMsf;
	}
	const char *colon2 = std::strchr(colon1 + 1, ':');
	if (nullptr == colon2)
	{
		return CdImageErrorIncompleteMsf;
	}
	// Each number is parsed from just after the previous colon, so "12:34:56" gives 12, 34 and 56.
	// This relies on the parser stopping at the next colon.
	const int32_t m = ParseIntegerText(text), s = ParseIntegerText(colon1 + 1), f = ParseIntegerText(colon2 + 1);
	if (m < 0 || 99 < m || s < 0 || 59 < s || f < 0 || 74 < f)
	{
		return CdImageErrorPositionOutOfRange;
	}
	// After the range check the narrowing to 16 bits loses nothing. On any failure msf keeps its
	// former value.
	msf.min = (int16_t)m;
	msf.sec = (int16_t)s;
	msf.frm = (int16_t)f;
	return CdImageErrorNone;
}

// Assembled byte by byte, so neither the host's byte order nor the alignment of p matters: bytes
// 34 12 (hex) give 0x1234.
uint32_t Le16(const unsigned char *p)
{
	return p[0] | ((uint32_t)p[1] << 8);
}

uint32_t Le32(const unsigned char *p)
{
	// The casts come before the shifts because a plain byte is promoted to signed int, where a top
	// byte of 0x80 or more shifted by 24 would not fit.
	return p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}

// Exactly `length` bytes at `offset`; false when the descriptor is shorter.
bool ReadBlock(const std::vector<unsigned char> &file, uint64_t offset, unsigned char *dst, size_t length)
{
	// Offsets come from the descriptor itself. Testing offset first keeps the subtraction from
	// wrapping, and no sum of offset and length is formed that could overflow.
	if (file.size() < offset || file.size() - offset < length)
	{
		return false;
	}
	std::memcpy(dst, file.data() + offset, length);
	return true;
}

// The whole descriptor, refused (with the file named) when it is no regular file, empty or
// larger than any descriptor, so that neither a device nor a huge file is read.
CdImageError ReadDescriptor(const std::string &name, std::vector<unsigned char> &bytes, std::string &detail)
{
	const FileReadResult result = ReadRegularFile(name, CdMaxDescriptorBytes, bytes);
	if (FileReadResult::Ok == result && !bytes.empty())
	{
		return CdImageErrorNone;
	}
	detail = name;
	if (FileReadResult::TooLarge == result)
	{
		return CdImageErrorDescriptorTooLarge;
	}
	// A successful read gets this far only when it gave no bytes, hence the empty-image code;
	// other failures count as unable to open.
	return FileReadResult::Ok == result ? CdImageErrorEmptyImage : CdImageErrorCannotOpen;
}

std::string LineDetail(const std::string &name, uint32_t lineNumber)
{
	return name + ", line " + UnsignedDecimalText(lineNumber);
}

void PrintLine(const char *label, const std::string &value)
{
	ConsolePrintf("%s%s\n", label, value.c_str());
}

void PrintLine(const char *label, uint32_t value)
{
	PrintLine(label, UnsignedDecimalText(value));
}
}  // namespace

std::string CdSheetBeside(const std::string &dataFile)
{
	// "disc.bin" leads to "disc.cue", then "disc.CUE", then "disc.Cue", in the same directory.
	return FindDescriptor(RemoveExtension(dataFile.c_str()), {".cue", ".CUE", ".Cue"});
}

CdImageError CdImage::OpenInto(const std::string &name, CdImageError (CdImage::*parse)(const std::string &))
{
	// The reader runs on a separate object, so it may clear and half fill its image before failing
	// without the mounted disc noticing.
	CdImage fresh;
	CdImageError err = (fresh.*parse)(name);
	// The lead-out's MSF must fit the two BCD digits of minutes the drives answer.
	if (CdImageErrorNone == err && CdMaxDescriptorLba < (int64_t)fresh.sectorCount + 150)
	{
		// The lead-out is taken 150 frames after the last counted sector. The limit is 449999, so
		// 449849 sectors still pass and 449850 are refused.
		err = CdImageErrorTooLargeForCd;
	}
	if (CdImageErrorNone == err)
	{
		*this = std::move(fresh);
		errorDetail.clear();
	}
	else
	{
		// A reader that left no detail of its own gets the name of the descriptor it was given.
		errorDetail = (fresh.errorDetail.empty() ? name : fresh.errorDetail);
	}
	return err;
}

CdImageError CdImage::Open(const std::string &name)
{
	const std::string ext = UpperExtension(name);
	const std::string base = RemoveExtension(name.c_str());
	if (".CUE" == ext)
	{
		return OpenCue(name);
	}
	if (".BIN" == ext)
	{
		// A BIN file says nothing of its track types or sector lengths, so it is opened through
		// its sheet or not at all.
		const std::string cue = CdSheetBeside(name);
		return cue.empty() ? CdImageErrorUnsupportedFormat : OpenCue(cue);
	}
	if (".ISO" == ext)
	{
		return OpenIso(name);
	}
	if (".MDS" == ext)
	{
		return OpenMds(name);
	}
	if (".MDF" == ext)
	{
		// The MDF is likewise reached through its MDS, whose reader then looks for the data file
		// by base name again.
		const std::string mds = FindDescriptor(base, {".mds", ".MDS", ".Mds"});
		return mds.empty() ? CdImageErrorUnsupportedFormat : OpenMds(mds);
	}
	if (".CCD" == ext)
	{
		return OpenCcd(name);
	}
	return CdImageErrorUnsupportedFormat;
}

CdImageError CdImage::OpenCue(const std::string &name)
{
	return OpenInto(name, &CdImage::ParseCue);
}

CdImageError CdImage::OpenIso(const std::string &name)
{
	return OpenInto(name, &CdImage::ParseIso);
}

CdImageError CdImage::OpenMds(const std::string &name)
{
	return OpenInto(name, &CdImage::ParseMds);
}

CdImageError CdImage::OpenCcd(const std::string &name)
{
	return OpenInto(name, &CdImage::ParseCcd);
}

CdImageError CdImage::ParseCue(const std::string &name)
{
	std::vector<unsigned char> bytes;
	const CdImageError readErr = ReadDescriptor(name, bytes, errorDetail);
	if (CdImageErrorNone != readErr)
	{
		return readErr;
	}
	Clear();
	fName = name;
	kind = CdImageKindCue;

	// Many Windows tools begin the sheet with a UTF-8 byte-order mark.
	static const unsigned char bom[] = {0xEF, 0xBB, 0xBF};
	// Left in place, the mark would stick to the first keyword, which would then match nothing,
	// and a leading FILE line would be passed over without an error.
	const size_t skip = (3 <= bytes.size() && std::equal(bom, bom + 3, bytes.begin()) ? 3 : 0);
	std::istringstream sheet(std::string(bytes.begin() + (std::ptrdiff_t)skip, bytes.end()));
	std::string line;
	uint32_t lineNumber = 0;
	while (std::getline(sheet, line))
	{
		++lineNumber;
		const CdImageError err = ParseCueLine(line);
		if (CdImageErrorNone != err)
		{
			errorDetail = LineDetail(name, lineNumber);
			return err;
		}
	}
	// Up to here the tracks hold the sheet's own positions and the data files are mere names; the
	// layout opens the files and settles where each track lies.
	return LayoutCueTracks();
}

// One line of a CUE sheet.
CdImageError CdImage::ParseCueLine(const std::string &line)
{
	const std::vector<std::string> words = SplitQuotedWords(line.c_str());
	if (words.empty())
	{
		return CdImageErrorNone;
	}
	std::string keyword = words[0];
	// Keywords match in any letter case. One that matches none of the branches below falls through
	// to the final return, so REM or TITLE lines do no harm.
	ToUpperInPlace(keyword);
	if ("FILE" == keyword)
	{
		if (2 <= words.size())
		{
			CdDataFile df;
			// Just the name is noted, without touching the disk. LayoutCueTracks later resolves it
			// against the sheet's directory.
			df.fName = words[1];
			dataFiles.push_back(df);
		}
	}
	else if ("TRACK" == keyword)
	{
		if (words.size() < 3)
		{
			return CdImageErrorTooFewArguments;
		}
		// Tested before the push, so the 99th TRACK line is accepted and the 100th refused.
		if (CdMaxTracks <= tracks.size())
		{
			return CdImageErrorTooManyTracks;
		}
		std::string type = words[2];
		ToUpperInPlace(type);
		CdTrack t;
		if ("AUDIO" == type)
		{
			t.type = CdTrackAudio;
		}
		else if (StartsWith(type, "MODE1"))
		{
			const size_t slash = type.find('/');
			if (std::string::npos == slash)
			{
				return CdImageErrorSectorLengthNotGiven;
			}
			t.type = CdTrackMode1;
			// "MODE1/2048" gives 2048. A length of zero is accepted here and refused by
			// LayoutCueTracks before anything is divided by it.
			t.sectorLength = (uint32_t)ParseIntegerText(type.c_str() + slash + 1);
		}
		tracks.push_back(t);
	}
	else if ("INDEX" == keyword || "PREGAP" == keyword || "POSTGAP" == keyword)
	{
		if (tracks.empty())
		{
			return CdImageErrorTrackInfoWithoutTrack;
		}
		const bool index = ("INDEX" == keyword);
		// INDEX needs its number and a position, three words with the keyword; the gap keywords
		// need a position alone.
		if (words.size() < (index ? 3u : 2u))
		{
			return CdImageErrorTooFewArguments;
		}
		CdMsf msf;
		// The position is checked before the index number is looked at, so a malformed INDEX 02
		// still fails the sheet although its value is not kept.
		const CdImageError err = ParseCueMsf(words[index ? 2 : 1], msf);
		if (CdImageErrorNone != err)
		{
			return err;
		}
		// These lines belong to the most recent TRACK line, and a repeated one overwrites the
		// earlier value.
		CdTrack &t = tracks.back();
		if (index)
		{
			const int32_t number = ParseIntegerText(words[1].c_str());
			if (1 == number)
			{
				t.start = msf;
			}
			else if (0 == number)
			{
				t.index00 = msf;
			}
		}
		else if ("PREGAP" == keyword)
		{
			t.preGap = msf;
		}
		else
		{
			t.postGap = msf;
		}
	}
	return CdImageErrorNone;
}

// A track whose INDEX 01 lies at or past the end of the data, as the sheet's positions place
// it: "INDEX of track N lies past the end of X"; empty when every track begins inside.
std::string CdImage::TrackPastTheData(void) const
{
	auto past = [](size_t i, const CdDataFile &df) {
		return "INDEX of track " + std::to_string(i + 1) + " lies past the end of " + df.fName;
	};
	if (1 < dataFiles.size())
	{
		// Each track's INDEX lies in its own file.
		for (size_t i = 0; i < dataFiles.size(); ++i)
		{
			// index01OffsetInFile must have been set by LayoutCueTracks. An index exactly at the
			// file's size is already too late, since no byte follows it.
			if (dataFiles[i].size <= dataFiles[i].index01OffsetInFile)
			{
				return past(i, dataFiles[i]);
			}
		}
		return std::string();
	}
	// Byte offset of the current track, summed from the lengths of those before it. Track 1 is
	// skipped because it begins at zero and the data is known not to be empty.
	uint64_t offset = 0;
	for (size_t i = 1; i < tracks.size(); ++i)
	{
		const int64_t sectors = (int64_t)MsfToLba(tracks[i].start) - MsfToLba(tracks[i - 1].start);
		// Sectors are counted in the previous track's length: from 00:00:00 to 00:02:00 at 2048
		// bytes is 150 x 2048 = 307200. Starts that run backwards count as zero; a negative number
		// made unsigned would become a huge offset.
		offset += (uint64_t)std::max<int64_t>(0, sectors) * tracks[i - 1].sectorLength;
		if (totalDataBytes <= offset)
		{
			return past(i, dataFiles[0]);
		}
	}
	return std::string();
}

CdImageError CdImage::LayoutCueTracks(void)
{
	if (tracks.empty())
	{
		errorDetail = fName;
		return CdImageErrorNoTrack;
	}
	const CdMsf zero;
	if (!(tracks[0].start == zero) || !(tracks[0].preGap == zero) || !(tracks[0].index00 == zero))
	{
		return CdImageErrorFirstTrackNotAtZero;
	}
	for (const CdTrack &t : tracks)
	{
		// Must precede the divisions and remainders by sectorLength further down.
		if (0 == t.sectorLength)
		{
			return CdImageErrorSectorLengthZero;
		}
	}
	const bool multiBin = (1 < dataFiles.size());
	if (multiBin)
	{
		// Track i is paired with file i from here on, so the two lists must be equally long.
		if (dataFiles.size() != tracks.size())
		{
			return CdImageErrorMultiBinCountMismatch;
		}
		for (const CdTrack &t : tracks)
		{
			if (CdRawSectorLength != t.sectorLength)
			{
				return CdImageErrorMultiBinNot2352;
			}
		}
		// Has to run while start is still relative to the track's own file; the loop after the
		// files are opened overwrites it with the position on the disc. Without a pregap, INDEX 01
		// at 00:02:00 gives 150 x 2352 = 352800.
		for (size_t i = 0; i < tracks.size(); ++i)
		{
			const int64_t lba = (int64_t)MsfToLba(tracks[i].start) + MsfToLba(tracks[i].preGap);
			dataFiles[i].index01OffsetInFile = (uint64_t)lba * CdRawSectorLength;
		}
	}
	if (dataFiles.empty())
	{
		return CdImageErrorBinaryNotFound;
	}

	std::string dir, file;
	SplitDirectoryAndFileName(dir, file, fName);
	const std::string base = RemoveExtension(fName.c_str());
	uint64_t T = 0;
	std::string notFound;
	for (CdDataFile &df : dataFiles)
	{
		const std::string named = dir + df.fName;
		// Cleared so that a file which cannot be taken leaves no name and adds nothing to the
		// total.
		df.fName.clear();
		df.size = 0;
		if (multiBin)
		{
			// Each file holds its own tracks: one missing may not be stood in for by another.
			if (!TakeDataFile(named, df, &notFound))
			{
				errorDetail = notFound;
				return CdImageErrorBinaryNotFound;
			}
		}
		else if (!TakeDataFile(named, df, &notFound) &&
		         !FindDataFile(base, {".BIN", ".IMG", ".bin", ".img", ".Bin", ".Img"}, df))
		{
			// Says why the file the sheet names is of no use.
			errorDetail = notFound;
		}
		T += df.size;
	}
	totalDataBytes = T;
	// With a single data file this is where a missing one is reported: its size stayed 0 and
	// errorDetail already says why.
	if (0 == T)
	{
		return CdImageErrorBinaryNotFound;
	}

	positionOverflow = false;
	if (multiBin)
	{
		// U counts the sectors and V the bytes of the files already passed. If the first file
		// holds 1000 sectors and track 2 has its index 150 sectors in, that track starts at sector
		// 1150 and byte 2704800 of the joined data.
		uint64_t U = 0, V = 0;
		for (size_t i = 0; i < tracks.size(); ++i)
		{
			CdDataFile &df = dataFiles[i];
			const uint32_t L = tracks[i].sectorLength;
			tracks[i].start = CheckedLbaToMsf((int64_t)(U + df.index01OffsetInFile / L));
			U += df.size / L;
			df.index01OffsetInImage = V + df.index01OffsetInFile;
			V += df.size;
		}
		if (positionOverflow)
		{
			return CdImageErrorPositionOutOfRange;
		}
	}

	// One track implies one file here, because several files need as many tracks. Its data must
	// divide evenly: 2048000 bytes at 2048 make 1000 sectors, and end, being inclusive, is sector
	// 999.
	if (1 == tracks.size())
	{
		if (0 != T % tracks[0].sectorLength)
		{
			return CdImageErrorBinarySizeNotMultipleOfLengths;
		}
		tracks[0].end = CheckedLbaToMsf((int64_t)(T / tracks[0].sectorLength) - 1);
		tracks[0].fileOffset = 0;
		if (positionOverflow)
		{
			return CdImageErrorPositionOutOfRange;
		}
	}
	else
	{
		// Worked out before the placements are tried, so that it describes the positions the sheet
		// gave. It is an explanation for a failure, not a reason to fail: a placement that
		// succeeds overrides it.
		const std::string late = TrackPastTheData();
		// The first placement that fits wins and the rest are not tried, so their order is a
		// preference.
		if (!TryLayoutFromIndexes() && !TryLayoutGapsInPreviousFormat() && !TryLayoutAll2352())
		{
			if (!late.empty())
			{
				errorDetail = late;
			}
			return CdImageErrorBinarySizeNotMultipleOfLengths;
		}
	}
	const CdImageError err = CheckTrackTable();
	if (CdImageErrorNone != err)
	{
		return err;
	}
	// end names the last sector itself, hence the added one.
	sectorCount = (uint32_t)(MsfToLba(tracks.back().end) + 1);
	BuildSectorRuns();
	return CdImageErrorNone;
}

CdImageError CdImage::ParseIso(const std::string &name)
{
	ReadOnlyFile file;
	const FileReadResult opened = file.Open(name);
	// Less than one 2048-byte sector counts as an empty image.
	if (FileReadResult::Ok != opened || file.Size() < 2048)
	{
		errorDetail = name;
		return FileReadResult::Ok != opened ? CdImageErrorCannotOpen : CdImageErrorEmptyImage;
	}
	const uint64_t size = file.Size();
	Clear();
	kind = CdImageKindIso;
	fName = name;
	CdDataFile df;
	df.fName = name;
	df.size = size;
	df.device = file.Device();
	df.inode = file.Inode();
	dataFiles.push_back(df);
	// Trailing bytes short of a sector are dropped. The clamp keeps an enormous file from wrapping
	// to a small, plausible count.
	sectorCount = (uint32_t)std::min<uint64_t>(size / 2048, 0xFFFFFFFFu);

	CdTrack t;
	t.type = CdTrackMode1;
	t.sectorLength = 2048;
	t.end = CheckedLbaToMsf(sectorCount);
	tracks.push_back(t);
	// Catches counts beyond what a CdMsf can hold, the clamped one included; images that are
	// merely too long for a CD are refused afterwards in OpenInto.
	return positionOverflow ? CdImageErrorPositionOutOfRange : CdImageErrorNone;
}

CdImageError CdImage::ParseMds(const std::string &name)
{
	std::vector<unsigned char> mds;
	const CdImageError readErr = ReadDescriptor(name, mds, errorDetail);
	if (CdImageErrorNone != readErr)
	{
		return readErr;
	}
	CdDataFile mdf;
	// The MDF is found by the descriptor's base name; the file name recorded in the MDS is not
	// followed.
	if (!FindDataFile(RemoveExtension(name.c_str()), {".MDF", ".mdf", ".Mdf"}, mdf))
	{
		return CdImageErrorBinaryNotFound;
	}
	const uint64_t mdfSize = mdf.size;

	unsigned char header[88];
	if (!ReadBlock(mds, 0, header, sizeof(header)))
	{
		return CdImageErrorDescriptorTruncated;
	}
	const uint32_t mediaType = Le16(header + 18), sessions = Le16(header + 20), sessionOffset = Le32(header + 80);
	PrintLine("Media Type:", mediaType);
	PrintLine("Number of Sessions:", sessions);
	PrintLine("Session Offset:", SignedHex32Text((int32_t)sessionOffset));
	if (2 < mediaType)
	{
		return CdImageErrorMdsMediaType;
	}
	if (1 != sessions)
	{
		return CdImageErrorMdsMultiSession;
	}

	unsigned char session[24];
	// sessionOffset is any 32-bit number the file cares to give; ReadBlock's bounds test is what
	// keeps it inside the descriptor.
	if (!ReadBlock(mds, sessionOffset, session, sizeof(session)))
	{
		return CdImageErrorDescriptorTruncated;
	}
	// Read as signed because the expected start is negative: -150 is stored as 0xFFFFFF6A.
	const int32_t sessionStart = (int32_t)Le32(session), sessionSectors = (int32_t)Le32(session + 4);
	const uint32_t dataBlocks = session[10], trackBlockOffset = Le32(session + 20);
	PrintLine("Start Sector:", SignedHex32Text(sessionStart));
	PrintLine("Sector Count:", (uint32_t)sessionSectors);
	PrintLine("Session ID:", Le16(session + 8));
	PrintLine("Num Data Blocks:", dataBlocks);
	PrintLine("Num Lead In:", session[11]);
	PrintLine("First Track:", Le16(session + 12));
	PrintLine("Last Track:", Le16(session + 14));
	PrintLine("Data Block Offset:", trackBlockOffset);
	if (-150 != sessionStart)
	{
		return CdImageErrorUnsupportedFormat;
	}

	Clear();
	fName = name;
	kind = CdImageKindMds;
	// Provisional: once the last track is known, the count is replaced by one derived from the
	// MDF's real size.
	sectorCount = (uint32_t)sessionSectors - 150;

	bool haveFileNameOffset = false;
	uint32_t fileNameOffset = 0;
	for (uint32_t k = 0; k < dataBlocks; ++k)
	{
		unsigned char b[80];
		// The 64-bit arithmetic keeps a large block offset from wrapping back into the file. The
		// block count is a single byte, so the loop ends after 255 rounds at most.
		if (!ReadBlock(mds, (uint64_t)trackBlockOffset + 80ull * k, b, sizeof(b)))
		{
			return CdImageErrorDescriptorTruncated;
		}
		ConsolePrintf("\n");
		PrintLine("Track Mode:", Hex8Text(b[0]));
		PrintLine("Num Sub Channels:", b[1]);
		PrintLine("ADR(What is it?):", b[2]);
		PrintLine("Track:", b[3]);
		ConsolePrintf("Min Sec Frm:%u %u %u\n", b[9], b[10], b[11]);
		if (0xA0 <= b[4])
		{
			ConsolePrintf("Lead In Info\n");
			// These entries describe no track, so they are skipped before their remaining fields
			// are read or compared.
			continue;
		}
		const uint32_t sectorSize = Le16(b + 16), startSector = Le32(b + 36), offset = Le32(b + 40);
		PrintLine("Offset:", Le32(b + 12));
		PrintLine("Sector Size:", sectorSize);
		PrintLine("Start Sector:", startSector);
		PrintLine("Offset in MDF:", offset);
		PrintLine("Number of File Names:", Le32(b + 48));
		PrintLine("File Name Offset:", Le32(b + 52));
		// The first track's file name offset is the reference for the others, and a different one
		// means a second data file. A separate flag is used because zero could itself be the
		// stored offset.
		if (!haveFileNameOffset)
		{
			haveFileNameOffset = true;
			fileNameOffset = Le32(b + 52);
		}
		else if (fileNameOffset != Le32(b + 52))
		{
			return CdImageErrorMdsMultiFile;
		}
		CdTrack t;
		if (0xA9 == b[0])
		{
			t.type = CdTrackAudio;
		}
		else if (0xAA == b[0])
		{
			t.type = CdTrackMode1;
		}
		else
		{
			return CdImageErrorMdsMode2;
		}
		// The length divides the MDF's remaining bytes further down.
		if (0 == sectorSize)
		{
			return CdImageErrorSectorLengthZero;
		}
		if (CdMaxTracks <= tracks.size())
		{
			return CdImageErrorTooManyTracks;
		}
		if (CdMaxDescriptorLba < (int64_t)startSector)
		{
			// The block number in the message counts from 0 and includes lead-in entries, so it
			// can differ from the track number.
			errorDetail = name + ", track block " + UnsignedDecimalText(k);
			return CdImageErrorPositionOutOfRange;
		}
		t.sectorLength = sectorSize;
		t.preGapSectorLength = sectorSize;
		t.fileOffset = offset;
		t.start = CheckedLbaToMsf(startSector);
		tracks.push_back(t);
	}
	if (tracks.empty())
	{
		return CdImageErrorNoTrack;
	}
	for (size_t i = 0; i + 1 < tracks.size(); ++i)
	{
		// A track runs up to the sector before its successor: starts at 0 and 1000 end the first
		// at 999.
		tracks[i].end = CheckedLbaToMsf((int64_t)MsfToLba(tracks[i + 1].start) - 1);
	}
	CdTrack &last = tracks.back();
	// Guards the unsigned subtraction that follows, and ensures the last track has at least one
	// byte.
	if (mdfSize <= last.fileOffset)
	{
		return CdImageErrorMdfTooSmall;
	}
	// The last track runs to the end of the MDF. With 2352000 bytes, an offset of 1176000, sectors
	// of 2352 and start 500, it holds 500 sectors, so count is 1000 and the end is 999.
	const int64_t count = (int64_t)((mdfSize - last.fileOffset) / last.sectorLength) + MsfToLba(last.start);
	last.end = CheckedLbaToMsf(count - 1);
	if (positionOverflow)
	{
		return CdImageErrorPositionOutOfRange;
	}
	sectorCount = (uint32_t)count;
	CdImageError err = CheckTrackTable();
	if (CdImageErrorNone != err)
	{
		return err;
	}
	// Each track's sectors must lie inside the MDF, or reads would be sized by numbers
	// the data cannot back.
	for (const CdTrack &t : tracks)
	{
		// Both ends are inclusive, hence the added one. The last track was sized from the file, so
		// this chiefly tests the earlier ones, whose offsets and starts come independently from
		// the descriptor.
		const uint64_t sectors = (uint64_t)(MsfToLba(t.end) - MsfToLba(t.start) + 1);
		if (mdfSize < t.fileOffset + sectors * t.sectorLength)
		{
			return CdImageErrorMdfSizeNonsense;
		}
	}
	dataFiles.push_back(mdf);
	BuildSectorRuns();
	return CdImageErrorNone;
}

CdImageError CdImage::ParseCcd(const std::string &name)
{
	std::vector<unsigned char> bytes;
	const CdImageError readErr = ReadDescriptor(name, bytes, errorDetail);
	if (CdImageErrorNone != readErr)
	{
		return readErr;
	}
	std::istringstream ccd(std::string(bytes.begin(), bytes.end()));
	// The stream holds its own copy of the text, so the raw bytes are released.
	bytes = std::vector<unsigned char>();
	CdDataFile data;
	if (!FindDataFile(RemoveExtension(name.c_str()), {".img", ".bin"}, data))
	{
		return CdImageErrorBinaryNotFound;
	}
	Clear();
	fName = name;
	kind = CdImageKindCcd;
	totalDataBytes = data.size;
	// A CCD image is taken as raw 2352-byte sectors throughout; a partial one at the end is not
	// counted.
	sectorCount = (uint32_t)std::min<uint64_t>(data.size / CdRawSectorLength, 0xFFFFFFFFull);

	// Index of the first digit at or after `from`, or the string's size when there is none, which
	// callers must test before using it.
	auto digitAfter = [](const std::string &s, size_t from) {
		while (from < s.size() && !('0' <= s[from] && s[from] <= '9'))
		{
			++from;
		}
		return from;
	};
	bool trackSection = false;
	std::string line;
	uint32_t lineNumber = 0;
	while (std::getline(ccd, line))
	{
		++lineNumber;
		ToUpperInPlace(line);
		const size_t bracket = line.find('[');
		if (std::string::npos != bracket)
		{
			// Any section heading ends the current track, so keys of a section that is not a track
			// cannot alter the previous one.
			trackSection = false;
			for (size_t pos = bracket; pos < line.size(); ++pos)
			{
				// The line is already in upper case, so "[Track 1]" matches. Near the line's end
				// compare sees fewer than five characters and simply differs.
				if (0 == line.compare(pos, 5, "TRACK"))
				{
					if (CdMaxTracks <= tracks.size())
					{
						return CdImageErrorTooManyTracks;
					}
					CdTrack t;
					// Stays audio unless a MODE line in the section says otherwise.
					t.type = CdTrackAudio;
					t.preGapSectorLength = 0;
					tracks.push_back(t);
					trackSection = true;
				}
			}
			continue;
		}
		if (!trackSection)
		{
			continue;
		}
		for (size_t pos = 0; pos < line.size(); ++pos)
		{
			if (0 == line.compare(pos, 4, "MODE"))
			{
				const size_t d = digitAfter(line, pos + 4);
				if (d < line.size())
				{
					if ('0' == line[d])
					{
						tracks.back().type = CdTrackAudio;
					}
					else if ('1' == line[d])
					{
						tracks.back().type = CdTrackMode1;
					}
					else if ('2' == line[d])
					{
						tracks.back().type = CdTrackMode2;
					}
				}
				break;
			}
			if (0 == line.compare(pos, 5, "INDEX"))
			{
				const size_t d = digitAfter(line, pos + 5);
				// For "INDEX 1=150" d stands on the 1 before the equals sign. Other indexes, such
				// as INDEX 0, are left out.
				if (d < line.size() && 1 == ParseIntegerText(line.c_str() + d))
				{
					const size_t eq = line.find('=', d);
					const size_t nd = (std::string::npos == eq ? line.size() : digitAfter(line, eq + 1));
					// A missing value counts as sector 0.
					const int32_t N = (nd < line.size() ? ParseIntegerText(line.c_str() + nd) : 0);
					if (CdMaxDescriptorLba < N)
					{
						errorDetail = LineDetail(name, lineNumber);
						return CdImageErrorPositionOutOfRange;
					}
					tracks.back().start = CheckedLbaToMsf(N);
					// The number counts sectors from the start of the image file, so it gives both
					// values: 150 becomes 00:02:00 and byte offset 352800.
					tracks.back().fileOffset = (uint64_t)(0 <= N ? N : 0) * CdRawSectorLength;
				}
				break;
			}
		}
	}
	if (tracks.empty())
	{
		return CdImageErrorNoTrack;
	}
	for (size_t i = 0; i + 1 < tracks.size(); ++i)
	{
		tracks[i].end = CheckedLbaToMsf((int64_t)MsfToLba(tracks[i + 1].start) - 1);
	}
	// No next track bounds the last one, so it ends with the last whole sector of the data file.
	tracks.back().end = CheckedLbaToMsf((int64_t)sectorCount - 1);
	if (positionOverflow)
	{
		return CdImageErrorPositionOutOfRange;
	}
	const CdImageError err = CheckTrackTable();
	if (CdImageErrorNone != err)
	{
		return err;
	}
	// Registered once the tracks have passed their checks, as the image's single data file.
	dataFiles.push_back(data);
	BuildSectorRuns();
	return CdImageErrorNone;
}
