/*
 * Maps disc positions to bytes of the image's data files and reads data sectors and audio from
 * them. The layout passes derive track ends, gap sector lengths and file offsets from the track
 * starts; BuildSectorRuns then flattens the track table into runs closed by an end marker.
 * PlanAudio walks those runs to list the pieces of a wave, and ReadAudioWindow copies the part
 * asked for, whereas ReadSectors bypasses the runs and serves the first track. Reads reopen the
 * data file and compare it with what was recorded when mounted. BuildSectorRuns appends to its
 * list, so it needs laid-out tracks and an empty list.
 */
#include "storage/CdImage.h"

#include <algorithm>

#include "foundation/util/FileUtil.h"

// One carry per field is enough while both operands are normalized: 00:59:74 plus one frame gives
// 01:00:00. Minutes are not limited.
CdMsf CdMsf::operator+(const CdMsf &o) const
{
	int32_t f = frm + o.frm, s = sec + o.sec, m = min + o.min;
	if (75 <= f)
	{
		f -= 75;
		++s;
	}
	if (60 <= s)
	{
		s -= 60;
		++m;
	}
	CdMsf r;
	r.min = (int16_t)m;
	r.sec = (int16_t)s;
	r.frm = (int16_t)f;
	return r;
}

// Borrows once per field. When the result is negative the sign ends up in the minutes: 00:00:00
// less one frame is -1:59:74, which MsfToLba still turns into -1.
CdMsf CdMsf::operator-(const CdMsf &o) const
{
	int32_t f = frm - o.frm, s = sec - o.sec, m = min - o.min;
	if (f < 0)
	{
		f += 75;
		--s;
	}
	if (s < 0)
	{
		s += 60;
		--m;
	}
	CdMsf r;
	r.min = (int16_t)m;
	r.sec = (int16_t)s;
	r.frm = (int16_t)f;
	return r;
}

CdMsf CdMsf::OneSectorEarlier(void) const
{
	CdMsf one;
	one.frm = 1;
	return *this - one;
}

int32_t MsfToLba(CdMsf msf)
{
	// A minute has 60 * 75 = 4500 frames, so 00:02:00 is 150. No lead-in offset is applied.
	return (int32_t)msf.min * 4500 + (int32_t)msf.sec * 75 + (int32_t)msf.frm;
}

bool CdPlayPointerFits(uint64_t pointer, CdMsf from, CdMsf to)
{
	// A range that ends before it starts counts as empty, leaving 0 as its one valid pointer. The
	// pointer may equal the length, which is the end of the range.
	const int64_t sectors = std::max<int64_t>(0, (int64_t)MsfToLba(to) - MsfToLba(from));
	return 0 == pointer % 4 && pointer <= (uint64_t)sectors * CdRawSectorLength;
}

CdMsf LbaToMsf(uint32_t n)
{
	CdMsf r;
	r.min = (int16_t)(n / 4500);
	r.sec = (int16_t)((n / 75) % 60);
	r.frm = (int16_t)(n % 75);
	return r;
}

// Valid for 0 to 99: 45 becomes 4 * 16 + 5 = 0x45.
uint8_t BinaryToBcd(uint32_t v)
{
	return (uint8_t)((v / 10) * 16 + v % 10);
}

uint32_t BcdToBinary(uint8_t b)
{
	return (b / 16) * 10 + (b % 16);
}

const char *CdImageErrorText(uint32_t code)
{
	static const char *const texts[] = {
	    "No error",
	    "Unsupported file format.",
	    "Cannot open image file.",
	    "File format not yet supported. (I'm working on it!)",
	    "Binary size is not integer multiple of the sector length.",
	    "Too few arguments.",
	    "Unsupported track type.",
	    "Sector length of the data track is not given.",
	    "Track information is given without a track.",
	    "Incomplete MM:SS:FF.",
	    "First track not starting at 00:00:00",
	    "Image binary file not found.",
	    "Binary size is not integer multiple of sector lengths.",
	    "Number of binary files and the number of tracks in multi-bin CUE file do not match.",
	    "All tracks must use 2352 bytes/sector in multi-bin CUE file.",
	    "Unsupported MDS Media Type.",
	    "MDS Multi-Session Unsupported.",
	    "MDS Multi-File Unsupported.",
	    "MDS Mode 2 Unsupported.",
	    "MDF Binary File Size does not make sense.",
	    "MDS Unexpected Number.",
	};
	// The array is indexed by the numeric code, so its order must follow the codes; those beyond
	// its end are named in the switch.
	if (code < sizeof(texts) / sizeof(texts[0]))
	{
		return texts[code];
	}
	switch (code)
	{
	case CdImageErrorSectorLengthZero:
		return "Sector length of a track is zero.";
	case CdImageErrorPositionOutOfRange:
		return "Track positions are out of order or out of range.";
	case CdImageErrorTooManyTracks:
		return "More than 99 tracks.";
	case CdImageErrorNoTrack:
		return "The image describes no track.";
	case CdImageErrorDescriptorTruncated:
		return "Image descriptor is shorter than the blocks it announces.";
	case CdImageErrorDescriptorTooLarge:
		return "Image descriptor is too large.";
	case CdImageErrorEmptyImage:
		return "Image file holds no sector.";
	case CdImageErrorReadFailed:
		return "Image file cannot be read.";
	case CdImageErrorTooLargeForCd:
		return "Image is too large for a CD: its end lies beyond 99:59:74.";
	default:
		return "Undefined error.";
	}
}

void CdImage::Clear(void)
{
	kind = CdImageKindNone;
	fName.clear();
	totalDataBytes = 0;
	sectorCount = 0;
	dataFiles.clear();
	tracks.clear();
	sectorRuns.clear();
	imageBytes.clear();
	errorDetail.clear();
	positionOverflow = false;
}

// An out-of-range sector returns a default position and raises a flag that stays up. The layout
// passes lower it at their start and test it at the end, so they need not check each conversion.
CdMsf CdImage::CheckedLbaToMsf(int64_t lba)
{
	if (lba < 0 || CdMaxLba < lba)
	{
		positionOverflow = true;
		return CdMsf();
	}
	return LbaToMsf((uint32_t)lba);
}

CdImageError CdImage::CheckTrackTable(void) const
{
	if (CdMaxTracks < tracks.size())
	{
		return CdImageErrorTooManyTracks;
	}
	// Positions must be normalized, as the one-step carries of the MSF arithmetic and the
	// comparisons depend on it. A negative difference shows up as negative minutes and fails here.
	auto normal = [](const CdMsf &m) { return 0 <= m.min && 0 <= m.sec && m.sec < 60 && 0 <= m.frm && m.frm < 75; };
	for (size_t i = 0; i < tracks.size(); ++i)
	{
		const CdTrack &t = tracks[i];
		if (0 == t.sectorLength)
		{
			return CdImageErrorSectorLengthZero;
		}
		if (!normal(t.start) || !normal(t.end) || t.end < t.start)
		{
			return CdImageErrorPositionOutOfRange;
		}
		// A track has to start after the previous one's last sector; ends are inclusive, so
		// sharing a sector is an overlap. A gap between them is accepted.
		if (0 < i && !(tracks[i - 1].end < t.start))
		{
			return CdImageErrorPositionOutOfRange;
		}
	}
	return CdImageErrorNone;
}

// Derives the last track's end from the bytes left for it, which must be whole sectors: start 150
// with 2352000 bytes of 2352 gives 1000 sectors and end 1149. With emptyFits, 0 bytes pass and put
// the end one sector before the start. The track list must not be empty.
bool CdImage::EndLastTrack(int64_t bytes, bool inside, bool emptyFits)
{
	CdTrack &last = tracks.back();
	const int64_t L = last.sectorLength;
	if (!inside || 0 == L || bytes < 0 || (!emptyFits && 0 == bytes) || 0 != bytes % L)
	{
		return false;
	}
	last.end = CheckedLbaToMsf(MsfToLba(last.start) + bytes / L - 1);
	return true;
}

// The passes below form every product and offset in 64 bits and fail, instead of
// wrapping, when an offset leaves the data bytes.

bool CdImage::TryLayoutFromIndexes(void)
{
	const size_t n = tracks.size();
	if (n < 1)
	{
		return false;
	}
	positionOverflow = false;
	const int64_t T = (int64_t)totalDataBytes;
	std::vector<int64_t> S(n);
	for (size_t i = 0; i < n; ++i)
	{
		// The original starts are saved first, because the loop below moves t.start while the
		// lengths must come from the unmoved values.
		S[i] = MsfToLba(tracks[i].start);
	}
	int64_t B = 0;
	bool inside = true;
	CdMsf G;
	for (size_t i = 0; i < n; ++i)
	{
		CdTrack &t = tracks[i];
		t.preGapSectorLength = 0;
		t.fileOffset = (uint64_t)B;
		if (i + 1 < n)
		{
			// A track occupies the distance to the next start in its own sector length: 1000
			// sectors of 2048 bytes put the next track at 2048000.
			B += (S[i + 1] - S[i]) * (int64_t)t.sectorLength;
			inside = inside && 0 <= B && B <= T;
		}
		// Pre-gaps are treated as absent from the data, so they accumulate and push later starts
		// back on the disc without moving file offsets. The tracks are changed even if the pass
		// then fails, so a pass run afterwards sees the moved starts.
		G = G + t.preGap;
		t.start = t.start + G;
		t.preGap = CdMsf();
	}
	if (!EndLastTrack(T - B, inside, false))
	{
		return false;
	}
	// Ends can be set once the starts have all been moved.
	for (size_t i = 0; i + 1 < n; ++i)
	{
		tracks[i].end = tracks[i + 1].start.OneSectorEarlier();
	}
	return !positionOverflow;
}

bool CdImage::TryLayoutGapsInPreviousFormat(void)
{
	const size_t n = tracks.size();
	if (n < 1)
	{
		return false;
	}
	positionOverflow = false;
	const int64_t T = (int64_t)totalDataBytes;
	tracks[0].preGapSectorLength = 0;
	for (size_t i = 1; i < n; ++i)
	{
		// The gap before a track is stored in the sector length of the track ahead of it.
		tracks[i].preGapSectorLength = tracks[i - 1].sectorLength;
	}
	int64_t offset = (int64_t)tracks[0].fileOffset;
	bool inside = offset <= T;
	for (size_t i = 0; i + 1 < n; ++i)
	{
		const int64_t S = MsfToLba(tracks[i].start);
		const int64_t nextS = MsfToLba(tracks[i + 1].start), nextP = MsfToLba(tracks[i + 1].preGap);
		tracks[i].end = CheckedLbaToMsf(nextS - nextP - 1);
		const int64_t bytes = (nextS - nextP - S) * (int64_t)tracks[i].sectorLength;
		const int64_t P = (0 < i ? MsfToLba(tracks[i].preGap) : 0);
		// Passes over this track's gap and then its sectors, so fileOffset of the next track
		// points at its gap, where BuildSectorRuns expects it. If track 1 starts at 0 with
		// 2048-byte sectors and track 2 at 1150 with a gap of 150, track 1 ends at 999 and track
		// 2's offset is 1000 * 2048 = 2048000.
		offset += (0 < i ? P * (int64_t)tracks[i].preGapSectorLength : 0) + bytes;
		inside = inside && 0 <= offset && offset <= T;
		tracks[i + 1].fileOffset = (uint64_t)(0 <= offset ? offset : 0);
	}
	return EndLastTrack(T - offset, inside, true) && !positionOverflow;
}

bool CdImage::TryLayoutAll2352(void)
{
	const size_t n = tracks.size();
	if (n < 1)
	{
		return false;
	}
	positionOverflow = false;
	const int64_t T = (int64_t)totalDataBytes;
	bool inside = true;
	for (size_t i = 0; i < n; ++i)
	{
		CdTrack &t = tracks[i];
		t.preGapSectorLength = CdRawSectorLength;
		if (i + 1 < n)
		{
			t.end = CheckedLbaToMsf((int64_t)MsfToLba(tracks[i + 1].start) - MsfToLba(tracks[i + 1].preGap) - 1);
		}
		// With one sector size throughout, the offset follows directly from the disc position of
		// the gap: start 1150 and gap 150 give 1000 * 2352 = 2352000.
		const int64_t offset = ((int64_t)MsfToLba(t.start) - MsfToLba(t.preGap)) * CdRawSectorLength;
		inside = inside && 0 <= offset && offset <= T;
		t.fileOffset = (uint64_t)(0 <= offset ? offset : 0);
	}
	return EndLastTrack(T - (int64_t)tracks[n - 1].fileOffset, inside, true) && !positionOverflow;
}

void CdImage::BuildSectorRuns(void)
{
	CdRunKind prevKind = CdRunData;
	for (size_t i = 0; i < tracks.size(); ++i)
	{
		const CdTrack &t = tracks[i];
		// A track of another type takes the kind of the run before it, or data if it is the first.
		CdRunKind runKind = prevKind;
		if (CdTrackMode1 == t.type || CdTrackMode2 == t.type)
		{
			runKind = CdRunData;
		}
		else if (CdTrackAudio == t.type)
		{
			runKind = CdRunAudio;
		}
		prevKind = runKind;

		// A single data file serves all tracks; otherwise file i belongs to track i.
		const int32_t fileIndex = (1 == dataFiles.size() ? 0 : (int32_t)i);
		const int32_t S = MsfToLba(t.start);
		const int32_t length = MsfToLba(t.end) - S + 1;
		const int32_t P = MsfToLba(t.preGap);
		if (0 == i || P <= 0)
		{
			// A track without a gap makes one run. The first track is always handled this way,
			// with offset 0.
			sectorRuns.push_back({runKind, t.sectorLength, S, length, (0 == i ? 0 : t.fileOffset), fileIndex});
		}
		else
		{
			// fileOffset points at the gap, so the track's own data begins P gap sectors later.
			sectorRuns.push_back({CdRunPreGap, t.preGapSectorLength, S - P, P, t.fileOffset, fileIndex});
			sectorRuns.push_back({runKind, t.sectorLength, S, length, t.fileOffset + (uint64_t)P * t.preGapSectorLength, fileIndex});
		}
	}
	// The end marker starts one sector and one byte past the last run. PlanAudio reads the end of
	// a run from its successor, so the last run needs one too.
	CdSectorRun end;
	end.kind = CdRunEnd;
	end.sectorLength = 0;
	end.fileIndex = (int32_t)dataFiles.size() - 1;
	if (!sectorRuns.empty())
	{
		const CdSectorRun &last = sectorRuns.back();
		end.firstSector = last.firstSector + last.length;
		end.offset = last.offset + (uint64_t)(int64_t)last.length * last.sectorLength;
	}
	sectorRuns.push_back(end);
}

namespace
{
// Opens a data file for a read: false, with the reason in `why` when asked for, when the name
// no longer opens as the regular file found at open with the size it had then (deleted, another
// file moved over it, cut shorter or grown).
bool OpenDataFile(const CdDataFile &df, ReadOnlyFile &file, std::string *why = nullptr)
{
	if (FileReadResult::Ok != file.Open(df.fName))
	{
		if (nullptr != why)
		{
			*why = df.fName + ": " + file.ErrorText();
		}
		return false;
	}
	if (file.Device() != df.device || file.Inode() != df.inode)
	{
		if (nullptr != why)
		{
			*why = df.fName + " is no longer the file that was mounted (replaced since)";
		}
		return false;
	}
	if (file.Size() != df.size)
	{
		if (nullptr != why)
		{
			*why = df.fName + " is " + std::to_string(file.Size()) + " bytes now, " + std::to_string(df.size) +
			       " when it was mounted";
		}
		return false;
	}
	return true;
}

// Reads up to `length` bytes at `pos`; what lies past the data file's size at open stays as
// it was.  False on a read error.
bool ReadAt(const ReadOnlyFile &file, const CdDataFile &df, int64_t pos, unsigned char *dst, size_t length)
{
	// Success without touching dst: the callers pass zero-filled buffers, so bytes beyond the file
	// read as zeros.
	if (pos < 0 || 0 == length || df.size <= (uint64_t)pos)
	{
		return true;
	}
	return file.ReadAt((uint64_t)pos, dst, (size_t)std::min<uint64_t>(length, df.size - (uint64_t)pos));
}
}  // namespace

// Returns count slots of fixed size, 2048 bytes for Mode1 and 2340 for the other layouts, or an
// empty vector on failure. Only a first track holding data qualifies.
std::vector<unsigned char> CdImage::ReadSectors(uint32_t firstSector, int32_t count, SectorLayout layout) const
{
	if (dataFiles.empty() || tracks.empty() || count < 1)
	{
		return {};
	}
	const CdTrack &t = tracks[0];
	if (CdTrackMode1 != t.type && CdTrackMode2 != t.type)
	{
		return {};
	}
	// In 64 bits, so that no first sector wraps the range round to the start.
	if ((int64_t)firstSector + count > (int64_t)MsfToLba(t.end) + 1)
	{
		return {};
	}
	const CdDataFile &df = dataFiles[0];
	ReadOnlyFile file;
	if (!OpenDataFile(df, file))
	{
		return {};
	}
	const int64_t L = t.sectorLength;
	const int64_t pos = (int64_t)t.fileOffset + ((int64_t)firstSector - MsfToLba(t.start)) * L;
	const size_t slot = (SectorLayout::Mode1 == layout ? 2048 : 2340);
	std::vector<unsigned char> data((size_t)count * slot, 0);
	bool ok = true;
	for (int64_t k = 0; ok && k < count; ++k)
	{
		unsigned char *dst = data.data() + k * slot;
		switch (layout)
		{
		case SectorLayout::Mode1:
			if (2048 == L)
			{
				// Sectors of 2048 bytes lie back to back just like the slots, so one read fills
				// the whole buffer and the loop is left on its first pass.
				return ReadAt(file, df, pos, data.data(), data.size()) ? data : std::vector<unsigned char>();
			}
			if (2064 <= L)
			{
				// Skips the 12 sync and 4 header bytes of a raw sector to reach the 2048 bytes of
				// user data.
				ok = ReadAt(file, df, pos + k * L + 16, dst, 2048);
			}
			break;
		case SectorLayout::Raw:
			if (2048 == L)
			{
				// An image of bare user data has no header, so the first four bytes of the slot
				// and those after the data stay zero.
				ok = ReadAt(file, df, pos + k * L, dst + 4, 2048);
			}
			else if (2352 <= L)
			{
				// The slot holds the sector without its 12 sync bytes: 2352 - 12 = 2340.
				ok = ReadAt(file, df, pos + k * L + 12, dst, 2340);
			}
			break;
		case SectorLayout::Mode2:
			if (2048 == L)
			{
				ok = ReadAt(file, df, pos + k * 2336, dst + 4, 2336);
			}
			else if (2352 <= L)
			{
				// Copies what follows sync and header; the last four bytes of the 2340-byte slot
				// stay zero.
				ok = ReadAt(file, df, pos + k * L + 16, dst, 2336);
			}
			break;
		}
	}
	return ok ? data : std::vector<unsigned char>();
}

// Applies the track type and end limit of ReadSectors for a single sector, without opening a file.
bool CdImage::FirstTrackHoldsSector(uint32_t sector) const
{
	if (dataFiles.empty() || tracks.empty())
	{
		return false;
	}
	const CdTrack &t = tracks[0];
	return (CdTrackMode1 == t.type || CdTrackMode2 == t.type) && (int64_t)sector <= (int64_t)MsfToLba(t.end);
}

// Opens the data files in turn and returns the first problem met; an empty string means they all
// still match what was mounted.
std::string CdImage::DataFileProblem(void) const
{
	if (dataFiles.empty())
	{
		return "no data file";
	}
	std::string why;
	for (const CdDataFile &df : dataFiles)
	{
		ReadOnlyFile file;
		if (!OpenDataFile(df, file, &why))
		{
			return why;
		}
	}
	return std::string();
}

// Gives the reason after a failed read. If the files check out again, the read itself is blamed
// and the first data file is named.
std::string CdImage::ReadFailure(void) const
{
	const std::string problem = DataFileProblem();
	if (!problem.empty() || dataFiles.empty())
	{
		return problem;
	}
	return dataFiles[0].fName + ": cannot be read";
}

std::vector<unsigned char> CdImage::ReadMode1Sectors(uint32_t firstSector, int32_t count) const
{
	return ReadSectors(firstSector, count, SectorLayout::Mode1);
}

std::vector<unsigned char> CdImage::ReadRawSectors(uint32_t firstSector, int32_t count) const
{
	return ReadSectors(firstSector, count, SectorLayout::Raw);
}

std::vector<unsigned char> CdImage::ReadMode2Sectors(uint32_t firstSector, int32_t count) const
{
	return ReadSectors(firstSector, count, SectorLayout::Mode2);
}

std::vector<unsigned char> CdImage::ReadAudio(CdMsf from, CdMsf to) const
{
	std::vector<unsigned char> wave;
	ReadAudio(from, to, wave);
	return wave;
}

bool CdImage::ReadAudio(CdMsf from, CdMsf to, std::vector<unsigned char> &wave) const
{
	// The huge length is cut to what remains after the offset, so it means the whole range.
	return ReadAudioWindow(from, to, 0, UINT64_MAX, wave);
}

bool CdImage::ReadAudioWindowHolding(CdMsf from, CdMsf to, uint64_t position, std::vector<unsigned char> &wave,
                                     uint64_t &waveOffset) const
{
	// Rounds down to a window boundary: a position two and a half windows in loads the third
	// window and reports its start.
	waveOffset = position - position % kAudioWindowBytes;
	try
	{
		// An empty wave counts as failure here, although ReadAudioWindow reports success for an
		// offset past the end.
		if (ReadAudioWindow(from, to, waveOffset, kAudioWindowBytes, wave) && !wave.empty())
		{
			return true;
		}
	}
	catch (...)
	{
		// Out of memory: a failed read like any other.
	}
	// Assigning a new vector gives the memory back, which clear() would keep.
	wave = std::vector<unsigned char>();
	return false;
}

uint64_t CdImage::AudioLength(CdMsf from, CdMsf to) const
{
	std::vector<AudioPiece> plan;
	return PlanAudio(from, to, plan);
}

// Where each part of the wave of a range comes from, without reading: the wave's length.
uint64_t CdImage::PlanAudio(CdMsf from, CdMsf to, std::vector<AudioPiece> &plan) const
{
	plan.clear();
	// A usable list holds at least one run and the end marker.
	if (tracks.empty() || !(from < to) || sectorRuns.size() < 2)
	{
		return 0;
	}
	const int64_t a = MsfToLba(from), b = MsfToLba(to);
	if (b <= a)
	{
		return 0;
	}
	uint64_t total = 0;
	for (size_t r = 0; r + 1 < sectorRuns.size(); ++r)
	{
		const CdSectorRun &R = sectorRuns[r], &N = sectorRuns[r + 1];
		const int64_t L = R.sectorLength;
		int64_t e, spanFirst;
		if ((uint32_t)a > (uint32_t)R.firstSector)
		{
			// The range starts beyond this run, so nothing of it is needed.
			if ((uint32_t)a >= (uint32_t)N.firstSector)
			{
				continue;
			}
			e = (int64_t)R.offset + (a - R.firstSector) * L;
			spanFirst = a;
		}
		else
		{
			// A range that reaches the start of a data run yields no wave at all. One that starts
			// inside a data run gets past this test, and that part becomes silence.
			if (CdRunData == R.kind)
			{
				plan.clear();
				return 0;
			}
			e = (int64_t)R.offset;
			spanFirst = R.firstSector;
		}
		const bool lastRun = (b < N.firstSector);
		// In the run where the range ends, the bytes stop at b; in earlier runs they extend to the
		// offset of the next run.
		const int64_t f = (lastRun ? (int64_t)R.offset + (b - R.firstSector) * L : (int64_t)N.offset);
		const int64_t spanEnd = (lastRun ? b : N.firstSector);
		if (e < f && spanFirst < spanEnd && 0 < L)
		{
			// The offsets come from the descriptor; the span's sector count bounds what they may claim.
			const int64_t bytes = std::min(f - e, (spanEnd - spanFirst) * L);
			const bool audio = (CdRunAudio == R.kind && 0 <= R.fileIndex && (size_t)R.fileIndex < dataFiles.size());
			AudioPiece piece;
			piece.at = total;
			// An index of -1 marks a piece without a source, which ReadAudioWindow leaves as
			// zeros; gaps take this path.
			piece.fileIndex = (audio ? R.fileIndex : -1);
			piece.sectorLength = L;
			if (audio)
			{
				const CdDataFile &df = dataFiles[(size_t)R.fileIndex];
				// Run offsets count within the image as a whole. Subtracting where the file's
				// index 01 lies in the image and adding where it lies in the file gives a position
				// in that file.
				piece.pos = e - (int64_t)df.index01OffsetInImage + (int64_t)df.index01OffsetInFile;
			}
			// Ordinary sectors contribute their bytes rounded down to a multiple of four. Longer
			// ones contribute 2352 each: ten sectors of 2448 bytes, 24480 in all, give 23520.
			piece.length = (L <= (int64_t)CdRawSectorLength ? (uint64_t)(bytes & ~(int64_t)3)
			                                                 : (uint64_t)(bytes / L) * CdRawSectorLength);
			total += piece.length;
			plan.push_back(piece);
		}
		if (lastRun)
		{
			break;
		}
	}
	return std::min<uint64_t>(total, (uint64_t)(b - a) * CdRawSectorLength);
}

bool CdImage::ReadAudioWindow(CdMsf from, CdMsf to, uint64_t offset, uint64_t length, std::vector<unsigned char> &wave) const
{
	wave.clear();
	std::vector<AudioPiece> plan;
	const uint64_t total = PlanAudio(from, to, plan);
	// An offset at or past the end is a success with an empty wave, which lets a caller tell the
	// end from a read error.
	if (total <= offset)
	{
		return true;
	}
	const uint64_t end = offset + std::min(length, total - offset);
	// Zero-filled first, so pieces without a source and bytes past a file's end come out as
	// silence.
	wave.assign((size_t)(end - offset), 0);
	for (const AudioPiece &piece : plan)
	{
		// The overlap of the window and the piece, both in wave positions; pieces outside the
		// window are skipped without opening a file.
		const uint64_t first = std::max(offset, piece.at), last = std::min(end, piece.at + piece.length);
		if (last <= first || piece.fileIndex < 0)
		{
			continue;
		}
		const CdDataFile &df = dataFiles[(size_t)piece.fileIndex];
		ReadOnlyFile file;
		bool ok = OpenDataFile(df, file);
		unsigned char *dst = wave.data() + (first - offset);
		if (piece.sectorLength <= (int64_t)CdRawSectorLength)
		{
			ok = ok && ReadAt(file, df, piece.pos + (int64_t)(first - piece.at), dst, (size_t)(last - first));
		}
		else
		{
			// Each source sector gives its first 2352 bytes.
			for (uint64_t at = first; ok && at < last;)
			{
				// Wave bytes are counted in 2352s but file bytes in full sectors. With 2448-byte
				// sectors, wave byte 5000 of a piece is sector 2, byte 296, so it is read at 2 *
				// 2448 + 296 = 5192.
				const uint64_t inWave = at - piece.at, sector = inWave / CdRawSectorLength, within = inWave % CdRawSectorLength;
				const uint64_t n = std::min<uint64_t>(CdRawSectorLength - within, last - at);
				ok = ReadAt(file, df, piece.pos + (int64_t)(sector * (uint64_t)piece.sectorLength + within), dst, (size_t)n);
				dst += n;
				at += n;
			}
		}
		if (!ok)
		{
			// Drops what was already read, so a failure never leaves a partial wave.
			wave.clear();
			return false;
		}
	}
	return true;
}

CdTrackPosition CdImage::FindTrackAtMsf(CdMsf pos) const
{
	CdTrackPosition found;
	for (size_t i = 0; i < tracks.size(); ++i)
	{
		// Both ends are inclusive. A position in a gap between tracks matches none and returns the
		// default result; a match is numbered from 1.
		if (tracks[i].start <= pos && pos <= tracks[i].end)
		{
			found.track = (int32_t)i + 1;
			found.relative = pos - tracks[i].start;
			return found;
		}
	}
	return found;
}
