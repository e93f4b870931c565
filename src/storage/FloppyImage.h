// Floppy disks in memory: image file, disks, tracks, sectors, ID marks and unstable bytes.
// FloppyImage.cpp holds the model, FloppyImageFormats.cpp the D77/D88, RDD and raw readers and writers.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// Filler bytes for unstable data and missing tracks.  The C library's rand unless a caller
// (a test) hands another source in.
using FloppyRandomSource = std::function<int(void)>;
int FloppyCRandom(void);

// The largest floppy image file read (a D77 file may hold several disks); a larger one is
// refused before any of it is read.
constexpr uint64_t FloppyMaxImageFileBytes = 64u << 20;
// The largest .D7X patch file read: a text of a few records.
constexpr uint64_t FloppyMaxPatchFileBytes = 4u << 20;

class FloppySector
{
public:
	std::vector<bool> unstable;
	uint8_t C = 0, H = 0, R = 0, N = 0;
	uint16_t sectorCount = 0;
	uint8_t density = 0;
	uint8_t deletedData = 0;
	uint8_t status = 0;
	uint8_t reserved[5] = {0, 0, 0, 0, 0};
	std::vector<unsigned char> data;
	bool rddFlagBit1 = false;
	bool rddFlagBit2 = false;
	uint32_t nsPerByte = 0;

	bool Make(int C, int H, int R, int size);
	// True when the unstable flags describe the data byte by byte.
	bool UnstableMatchesData(void) const { return unstable.size() == data.size(); }
};

class FloppyIdMark
{
public:
	std::vector<bool> unstable;
	unsigned char raw[16] = {0};

	bool HasCrcError(void) const { return 0 != (raw[7] & 0x08); }
};

class FloppyTrack
{
public:
	std::vector<bool> dumpUnstable;
	std::vector<FloppySector> sectors;
	std::vector<unsigned char> dump;
	std::vector<FloppyIdMark> idMarks;
	uint8_t reserved = 0;

	void Clear(void);
	void SetSectors(size_t n, const FloppySector sectors[]);
	void DeriveUnstableBytes(void);
	void DeriveUnstableBytesFromSamples(void);

	/* Reads D77 sector records from `offset` up to `limit` (both within `data`).  Returns false
	   when broken data cut the track short (the sectors before the break stay). */
	bool ReadD77Track(const unsigned char *data, uint64_t offset, uint64_t limit);

private:
	void CompareCopies(bool rddOnly);
	void ClearLongRuns(void);
};

class FloppyImage
{
public:
	enum
	{
		HEADER_SIZE = 28,
		HEADER_WRITE_PROTECT = 0x1A,
		HEADER_MEDIA_TYPE = 0x1B,
		D77_TRACK_TABLE_ENTRIES = 164,

		MEDIA_2D = 0x00,
		MEDIA_2DD = 0x10,
		MEDIA_2HD = 0x20,
	};

	unsigned char header[HEADER_SIZE] = {0};
	uint64_t diskSize = 0;
	// Entries of the D77 track table this disk was read with (0: not read from a D77, the usual
	// 164 are written).  A disk written back keeps its size and its file its layout.
	size_t d77TrackTableEntries = 0;
	std::string longName;
	std::vector<FloppyTrack> tracks;
	bool modified = false;

	uint8_t WriteProtectByte(void) const { return header[HEADER_WRITE_PROTECT]; }
	uint8_t MediaTypeByte(void) const { return header[HEADER_MEDIA_TYPE]; }
	void SetMediaTypeByte(uint8_t t) { header[HEADER_MEDIA_TYPE] = t; }

	void Create(int trackCount, const char *name);
	void ClearDisk(void);

	FloppyTrack *TrackAt(int C, int H);
	const FloppyTrack *TrackAt(int C, int H) const;
	FloppySector *FindSector(int C, int H, int R);
	const FloppySector *FindSector(int C, int H, int R) const;
	const FloppyTrack *FindTrackById(int C, int H) const;
	FloppySector *FindSectorByIndex(int C, int H, int i);
	std::vector<std::pair<int, int>> TrackIdList(void) const;

	int WriteSector(int C, int H, int R, long long length, const unsigned char bytes[]);
	bool FormatTrack(int C, int H, size_t n, const FloppySector sectors[]);
	std::vector<unsigned char> MakeTrackImage(int C, int H, const FloppyRandomSource &rnd = FloppyCRandom) const;

	bool IsWriteProtected(void) const { return 0 != WriteProtectByte(); }
	void SetWriteProtected(void);
	void ClearWriteProtected(void);
	bool IsModified(void) const { return modified; }
	void SetModified(void) { modified = true; }
	void ClearModified(void) { modified = false; }

	// Formats (FloppyImageFormats.cpp).
	bool ReadD77Disk(const unsigned char *data, uint64_t length, bool verbose, bool &readInPart);
	bool ReadRDDDisk(const unsigned char *data, uint64_t length, bool verbose, uint64_t &bytesUsed);
	std::vector<unsigned char> WriteD77Disk(void) const;
	std::vector<unsigned char> WriteRDDDisk(void) const;
	/* The raw sector dump.  `ok` turns false when the bytes would not read back as this disk
	   (a size outside the five raw sizes, or a sector found on another track). */
	std::vector<unsigned char> WriteRawDisk(bool &ok, const FloppyRandomSource &rnd = FloppyCRandom) const;
};

class FloppyImageFile
{
public:
	std::vector<FloppyImage> disks;
	/* Set by a reader that could not take the whole file in (broken track data, a disk
	   running past the end, a later disk that failed): writing it back would lose data. */
	bool readInPart = false;

	void Clear(void)
	{
		disks.clear();
		readInPart = false;
	}
	int AddDisk(int trackCount, const char *name);
	FloppyImage *DiskAt(int i);
	const FloppyImage *DiskAt(int i) const;
	int DiskCount(void) const { return (int)disks.size(); }
	bool AnyDiskModified(void) const;
	void ClearAllModified(void);

	void ReadD77(const std::vector<unsigned char> &bytes, bool verbose);
	void ReadD77(uint64_t length, const unsigned char *bytes, bool verbose);
	bool ReadRDD(const std::vector<unsigned char> &bytes, bool verbose);
	bool ReadRaw(const std::vector<unsigned char> &bytes, bool verbose);
	bool SetRawBinary(uint64_t length, const unsigned char *bytes, bool verbose);
	std::vector<unsigned char> WriteD77(void) const;
	std::vector<unsigned char> WriteRDD(void) const;
	// Empty when a disk cannot be stored as a raw dump without loss.
	std::vector<unsigned char> WriteRaw(const FloppyRandomSource &rnd = FloppyCRandom) const;
};

void RDDAppendUnstableFlags(const std::vector<bool> &flags, std::vector<unsigned char> &out);

// Geometry of the five raw sizes; null for any other size.
struct FloppyRawGeometry
{
	uint64_t fileSize;
	int cylinders;
	int sectorsPerTrack;
	int sectorSize;
	uint8_t mediaType;
};
const FloppyRawGeometry *FloppyRawGeometryForSize(uint64_t size);
