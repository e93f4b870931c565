// CdImage: a CD-ROM disc held as image files, its position arithmetic and its sector and
// audio readers.  CdImage.cpp holds the model and the reads, CdImageReaders.cpp the CUE,
// ISO, MDS/MDF and CCD readers that fill it.  Only the foundation utilities are used here,
// so a fuzz target links the readers without the machine.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// A position or a length; 75 frames a second, 60 seconds a minute.
struct CdMsf
{
	int16_t min = 0, sec = 0, frm = 0;

	// Minute, then second, then frame.
	uint32_t Packed(void) const
	{
		return ((uint32_t)(uint16_t)min << 16) + ((uint32_t)(uint16_t)sec << 8) + (uint32_t)(uint16_t)frm;
	}
	bool operator==(const CdMsf &o) const { return min == o.min && sec == o.sec && frm == o.frm; }
	bool operator<(const CdMsf &o) const { return Packed() < o.Packed(); }
	bool operator<=(const CdMsf &o) const { return Packed() <= o.Packed(); }
	CdMsf operator+(const CdMsf &o) const;  // with carries
	CdMsf operator-(const CdMsf &o) const;  // with borrows
	CdMsf OneSectorEarlier(void) const;
};

// The last sector number a CdMsf can hold (minute 32767, 59 seconds, 74 frames).
constexpr int64_t CdMaxLba = 32767LL * 4500 + 59 * 75 + 74;
// The last sector a descriptor may name: 99:59:74, the most two BCD digits of minutes hold.
constexpr int64_t CdMaxDescriptorLba = 99LL * 4500 + 59 * 75 + 74;
// CUE sheets, MDS tables and CCD files are small: what is larger is no descriptor.
constexpr uint64_t CdMaxDescriptorBytes = 4u << 20;
// The drives answer track numbers in two BCD digits.
constexpr uint32_t CdMaxTracks = 99;
constexpr uint32_t CdRawSectorLength = 2352;

int32_t MsfToLba(CdMsf msf);

// A play pointer, in bytes from the play range's start, fits the range `from` up to `to`: a
// whole stereo sample from 0 up to and including the range's length (an ended play points at
// its end; an empty range has only 0).
bool CdPlayPointerFits(uint64_t pointer, CdMsf from, CdMsf to);
// The window of a wave from `waveOffset` on, `waveSize` bytes, holds the stereo sample at
// `position`.
inline bool CdWindowHoldsSample(uint64_t waveOffset, uint64_t waveSize, uint64_t position)
{
	return waveOffset <= position && position + 4 <= waveOffset + waveSize;
}
CdMsf LbaToMsf(uint32_t n);
uint8_t BinaryToBcd(uint32_t v);
uint32_t BcdToBinary(uint8_t b);

enum CdImageKind : uint32_t
{
	CdImageKindNone = 0,
	CdImageKindIso = 1,
	CdImageKindCue = 2,
	CdImageKindMds = 3,
	CdImageKindCcd = 4,
};

enum CdTrackType : uint32_t
{
	CdTrackOther = 0,
	CdTrackMode1 = 1,
	CdTrackMode2 = 2,
	CdTrackAudio = 3,
};

enum CdImageError : uint32_t
{
	CdImageErrorNone = 0,
	CdImageErrorUnsupportedFormat = 1,
	CdImageErrorCannotOpen = 2,
	CdImageErrorNotYetSupported = 3,
	CdImageErrorBinarySizeNotMultiple = 4,
	CdImageErrorTooFewArguments = 5,
	CdImageErrorUnsupportedTrackType = 6,
	CdImageErrorSectorLengthNotGiven = 7,
	CdImageErrorTrackInfoWithoutTrack = 8,
	CdImageErrorIncompleteMsf = 9,
	CdImageErrorFirstTrackNotAtZero = 10,
	CdImageErrorBinaryNotFound = 11,
	CdImageErrorBinarySizeNotMultipleOfLengths = 12,
	CdImageErrorMultiBinCountMismatch = 13,
	CdImageErrorMultiBinNot2352 = 14,
	CdImageErrorMdsMediaType = 15,
	CdImageErrorMdsMultiSession = 16,
	CdImageErrorMdsMultiFile = 17,
	CdImageErrorMdsMode2 = 18,
	CdImageErrorMdfSizeNonsense = 19,
	CdImageErrorMdsUnexpectedNumber = 20,
	CdImageErrorMdfTooSmall = 21,  // has no text of its own
	CdImageErrorSectorLengthZero = 22,
	CdImageErrorPositionOutOfRange = 23,
	CdImageErrorTooManyTracks = 24,
	CdImageErrorNoTrack = 25,
	CdImageErrorDescriptorTruncated = 26,
	CdImageErrorDescriptorTooLarge = 27,
	CdImageErrorEmptyImage = 28,
	CdImageErrorReadFailed = 29,
	CdImageErrorTooLargeForCd = 30,
};

const char *CdImageErrorText(uint32_t code);
// The CUE sheet of the same name beside a data file (.bin, .img), or an empty text: such a
// file is a track of that sheet, not an image of its own.
std::string CdSheetBeside(const std::string &dataFile);

struct CdTrack
{
	CdTrackType type = CdTrackOther;
	uint32_t sectorLength = CdRawSectorLength;
	uint32_t preGapSectorLength = CdRawSectorLength;
	uint64_t fileOffset = 0;
	std::vector<CdMsf> indexes;
	CdMsf start, end, index00, preGap, postGap;
};

struct CdDataFile
{
	std::string fName;
	uint64_t size = 0;
	uint64_t index01OffsetInFile = 0;
	uint64_t index01OffsetInImage = 0;
	// Which file was found at open (device and inode): every read opens the name again, and
	// another file there, or one of another size, is no longer the disc that was mounted.
	uint64_t device = 0, inode = 0;
};

enum CdRunKind : int32_t
{
	CdRunData = 0,
	CdRunAudio = 1,
	CdRunPreGap = 2,
	CdRunEnd = 3,
};

struct CdSectorRun
{
	CdRunKind kind = CdRunData;
	uint32_t sectorLength = 0;
	int32_t firstSector = 0;
	int32_t length = 0;
	uint64_t offset = 0;
	int32_t fileIndex = 0;
};

struct CdTrackPosition
{
	int32_t track = 0;  // 1-based; 0 when no track holds the position
	CdMsf relative;
};

class CdImage
{
public:
	CdImageKind kind = CdImageKindNone;
	std::string fName;
	uint64_t totalDataBytes = 0;
	uint32_t sectorCount = 0;
	std::vector<CdDataFile> dataFiles;
	std::vector<CdTrack> tracks;
	std::vector<CdSectorRun> sectorRuns;
	std::vector<unsigned char> imageBytes;
	// What the last failed open failed on: the file, or the descriptor's line.  Kept by a
	// failed open (which leaves the image itself as it was), cleared by a good one.
	std::string errorDetail;

	void Clear(void);

	// Each open fills a fresh image and takes it over only on success, so a failed open
	// leaves this image exactly as it was.
	CdImageError Open(const std::string &fName);
	CdImageError OpenCue(const std::string &fName);
	CdImageError OpenIso(const std::string &fName);
	CdImageError OpenMds(const std::string &fName);
	CdImageError OpenCcd(const std::string &fName);

	uint32_t TrackCount(void) const { return (uint32_t)tracks.size(); }
	uint32_t SectorCount(void) const { return sectorCount; }
	const std::vector<CdTrack> &TrackTable(void) const { return tracks; }

	// Reads of the first track only; empty on any failure, a data file that is no longer the
	// file found at open, or has another size now, included.  Safe on several threads at once.
	std::vector<unsigned char> ReadMode1Sectors(uint32_t firstSector, int32_t count) const;
	std::vector<unsigned char> ReadRawSectors(uint32_t firstSector, int32_t count) const;
	std::vector<unsigned char> ReadMode2Sectors(uint32_t firstSector, int32_t count) const;
	// True when the first track is a data track holding `sector`, so that an empty read of it
	// means the data file could not be read.
	bool FirstTrackHoldsSector(uint32_t sector) const;
	// Why a data file can no longer be read (it went, is no regular file, another file took
	// its name or its size changed), naming the first such file; empty while all read as at open.
	std::string DataFileProblem(void) const;
	// Why a sector read of the first track gave nothing although the track holds the range:
	// DataFileProblem, or that its data file cannot be read.
	std::string ReadFailure(void) const;
	// 16-bit stereo samples from `from` up to `to`, at most (to - from) x 2352 bytes.  False
	// (and `wave` empty) when an audio data file cannot be read as it was at open.
	bool ReadAudio(CdMsf from, CdMsf to, std::vector<unsigned char> &wave) const;
	std::vector<unsigned char> ReadAudio(CdMsf from, CdMsf to) const;
	// The length of that wave, found without reading, and `length` bytes of it from `offset`
	// on (fewer at its end), so that a long range is read in bounded pieces.
	uint64_t AudioLength(CdMsf from, CdMsf to) const;
	bool ReadAudioWindow(CdMsf from, CdMsf to, uint64_t offset, uint64_t length, std::vector<unsigned char> &wave) const;
	// CD-DA is read as it plays in aligned windows of this many bytes (4 s), so that memory
	// does not grow with the play range.
	static constexpr uint64_t kAudioWindowBytes = 300 * CdRawSectorLength;
	// The window of that wave holding byte `position` into `wave`, where it starts into
	// `waveOffset`.  False (and `wave` empty) when nothing is there or the image cannot be read
	// any more; never throws, so a player's thread can call it.
	bool ReadAudioWindowHolding(CdMsf from, CdMsf to, uint64_t position, std::vector<unsigned char> &wave,
	                            uint64_t &waveOffset) const;
	CdTrackPosition FindTrackAtMsf(CdMsf pos) const;

	// Placement of the CUE tracks inside the data bytes; each true on success.
	bool TryLayoutFromIndexes(void);
	bool TryLayoutGapsInPreviousFormat(void);
	bool TryLayoutAll2352(void);
	void BuildSectorRuns(void);
	CdImageError LayoutCueTracks(void);

private:
	// A part of an audio wave: `length` bytes at `at` in the wave, from data file `fileIndex`
	// at `pos` in sectors of `sectorLength` bytes (-1: zeros).
	struct AudioPiece
	{
		uint64_t at = 0, length = 0;
		int32_t fileIndex = -1;
		int64_t pos = 0, sectorLength = 0;
	};
	uint64_t PlanAudio(CdMsf from, CdMsf to, std::vector<AudioPiece> &plan) const;

	// Set when a placement computes a sector number no CdMsf can hold.
	bool positionOverflow = false;

	CdMsf CheckedLbaToMsf(int64_t lba);
	// Ends the last track on the data: `bytes` from its file offset, a whole number of its
	// sectors, all of them inside the data (`inside`).
	bool EndLastTrack(int64_t bytes, bool inside, bool emptyFits);
	std::string TrackPastTheData(void) const;
	CdImageError ParseCue(const std::string &fName);
	CdImageError ParseCueLine(const std::string &line);
	CdImageError ParseIso(const std::string &fName);
	CdImageError ParseMds(const std::string &fName);
	CdImageError ParseCcd(const std::string &fName);
	// The model's invariants, checked after every reader.
	CdImageError CheckTrackTable(void) const;
	CdImageError OpenInto(const std::string &fName, CdImageError (CdImage::*parse)(const std::string &));

	enum class SectorLayout { Mode1, Raw, Mode2 };
	std::vector<unsigned char> ReadSectors(uint32_t firstSector, int32_t count, SectorLayout layout) const;
};
