// D77/D88, RDD and raw sector dumps: readers and writers of FloppyImageFile and FloppyImage.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "foundation/util/FrameConsole.h"
#include "storage/FloppyImage.h"

namespace
{
// Little-endian and read byte by byte, so p needs no alignment; the caller must make sure the
// bytes are there.
uint32_t Get16(const unsigned char *p) { return (uint32_t)p[0] | ((uint32_t)p[1] << 8); }
uint32_t Get32(const unsigned char *p) { return Get16(p) | (Get16(p + 2) << 16); }
// Overwrites four bytes that must already exist. The D77 writer reserves zeros first and fills
// them in once the offset or size is known.
void Put32(std::vector<unsigned char> &v, size_t at, uint32_t x)
{
	for(int i = 0; i < 4; ++i)
	{
		v[at + i] = (unsigned char)(x >> (8 * i));
	}
}
// Pads relative to the start of the block, not of the buffer: a 16-byte tag with 100 bytes of data
// grows from 116 to 128. The reader rounds payload lengths up the same way.
void Pad16(std::vector<unsigned char> &v, size_t start)
{
	while(0 != (v.size() - start) % 16)
	{
		v.push_back(0);
	}
}

// Comparisons and copies take 12 characters and leave out the terminating zero.
const char rddSignature[] = "REALDISKDUMP";
constexpr uint64_t RDD_HEADER = 0x40;

enum
{
	RDD_BEGIN_DISK = 0x00,
	RDD_TRACK = 0x01,
	RDD_ID_MARK = 0x02,
	RDD_SECTOR = 0x03,
	RDD_TRACK_DUMP = 0x04,
	RDD_END_OF_TRACK = 0x05,
	RDD_END_OF_DISK = 0x06,
	RDD_UNSTABLE = 0x10,

	// Where the disk header keeps the media type and the write protection (bit 0).
	RDD_HEADER_MEDIA = 0x12,
	RDD_HEADER_PROTECT = 0x13,
	RDD_HEADER_NAME = 0x20,
};

// In each row fileSize equals cylinders * 2 * sectorsPerTrack * sectorSize, as in 40 * 2 * 16 *
// 256 = 327680. SetRawBinary relies on it: a row with a smaller fileSize would make it read past
// its input.
const FloppyRawGeometry rawGeometries[] = {
    {327680, 40, 16, 256, FloppyImage::MEDIA_2D},    {655360, 80, 8, 512, FloppyImage::MEDIA_2DD},
    {737280, 80, 9, 512, FloppyImage::MEDIA_2DD},    {1261568, 77, 8, 1024, FloppyImage::MEDIA_2HD},
    {1474560, 80, 18, 512, FloppyImage::MEDIA_2HD},
};
} // namespace

const FloppyRawGeometry *FloppyRawGeometryForSize(uint64_t size)
{
	for(auto &g : rawGeometries)
	{
		if(g.fileSize == size)
		{
			return &g;
		}
	}
	return nullptr;
}

////////////////////////////////////////////////////////////
// D77/D88

bool FloppyTrack::ReadD77Track(const unsigned char *data, uint64_t offset, uint64_t limit)
{
	uint64_t pos = offset;
	unsigned int count = 0;
	unsigned int firstCount = 0;
	for(;;)
	{
		// The first record tells how many sectors the track has, and the loop stops after that
		// many even when more bytes follow. Reaching the limit early also counts as a normal end.
		if(limit <= pos || (0 < count && firstCount <= count))
		{
			return true;
		}
		// pos is below limit here, so the subtraction cannot wrap. A record needs its 16-byte
		// header and at least one byte of data.
		if(limit - pos <= 16)
		{
			ConsolePrintf("Broken Data. Overflow.\n");
			return false;
		}
		const unsigned char *rec = data + pos;
		const uint32_t dataSize = Get16(rec + 0x0E);
		// Subtracting from what is left, rather than adding to pos, keeps the test free of
		// overflow.
		if(limit - pos - 16 < dataSize)
		{
			ConsolePrintf("Broken Data. Overflow.\n");
			ConsolePrintf("  Cyl:%d Head:%d Sec:%d\n", rec[0], rec[1], rec[2]);
			return false;
		}
		const unsigned int sectorCount = Get16(rec + 4);
		if(0 == count)
		{
			// A first record that declares no sectors means an empty track, not a broken one.
			if(0 == sectorCount)
			{
				return true;
			}
			firstCount = sectorCount;
		}
		else if(sectorCount != firstCount)
		{
			ConsolePrintf("Broken Data.  Number of sectors inconsistent within a track.\n");
			ConsolePrintf("  Cyl:%d Head:%d Sec:%d\n", rec[0], rec[1], rec[2]);
			ConsolePrintf("  Previous number of sectors for the track:%d\n", firstCount);
			ConsolePrintf("  Number of sectors for the track:%d\n", sectorCount);
			return false;
		}
		// Only the low two bits of N count, so N = 2 and N = 6 both mean 512 bytes. A record with
		// no data fails here too, since the smallest size is 128.
		const uint32_t fromShift = 128u << (rec[3] & 3);
		if(fromShift != dataSize)
		{
			ConsolePrintf("Broken Data.  Sector size doesn't match number of bytes for the sector.\n");
			ConsolePrintf("  Cyl:%d Head:%d Sec:%d\n", rec[0], rec[1], rec[2]);
			ConsolePrintf("  From shift:%d\n", fromShift);
			ConsolePrintf("  From data size:%d\n", dataSize);
			return false;
		}
		FloppySector s;
		s.C = rec[0];
		s.H = rec[1];
		s.R = rec[2];
		s.N = rec[3];
		s.sectorCount = (uint16_t)sectorCount;
		s.density = rec[6];
		s.deletedData = rec[7];
		// Status 0x01 is turned into 0xB0, the value the RDD reader also uses, so the rest of the
		// code meets one value. A disk written back stores 0xB0.
		s.status = (0x01 == rec[8] ? 0xB0 : rec[8]);
		std::memcpy(s.reserved, rec + 9, 5);
		s.data.assign(rec + 16, rec + 16 + dataSize);
		sectors.push_back(std::move(s));
		pos += 16 + dataSize;
		++count;
	}
}

bool FloppyImage::ReadD77Disk(const unsigned char *data, uint64_t length, bool verbose, bool &readInPart)
{
	ClearDisk();
	// The 28 header bytes and the 4-byte size must be present. ClearDisk ran before, so a failed
	// read leaves an empty disk.
	if(length < 0x20)
	{
		readInPart = true;
		return false;
	}
	std::memcpy(header, data, HEADER_SIZE);
	diskSize = Get32(data + 0x1C);
	// The smaller of the stated size and the bytes at hand bounds each read below.
	const uint64_t size = (diskSize < length ? diskSize : length);

	std::vector<uint32_t> table;
	if(33 <= size)
	{
		uint64_t pos = 0x20;
		uint32_t firstTrack = 0;
		// The table does not store its length. It ends where the first track begins, which the
		// first non-zero entry tells: an offset of 0x2B0 gives (0x2B0 - 0x20) / 4 = 164 entries.
		while(pos + 4 <= size)
		{
			const uint32_t e = Get32(data + pos);
			table.push_back(e);
			if(0 == firstTrack)
			{
				firstTrack = e;
			}
			pos += 4;
			if(size <= pos || (0 != firstTrack && firstTrack <= pos))
			{
				break;
			}
		}
		if(verbose)
		{
			ConsolePrintf("Header says %d tracks.\n", (int)table.size());
		}
	}
	d77TrackTableEntries = table.size();

	unsigned int pending = 0, read = 0;
	uint32_t prev = 0;
	for(auto e : table)
	{
		if(0 == e)
		{
			// Zero entries are held back until a formatted track follows, so each track lands at
			// its table position. Entries A, 0, 0, B make four tracks, while A, 0, 0 makes one.
			++pending;
			continue;
		}
		if(verbose)
		{
			for(unsigned int i = 0; i < pending; ++i)
			{
				ConsolePrintf("Unformatted Track\n");
			}
			ConsolePrintf("Reading Track... DiskOffset=%08x Count=%d ", e, read);
			if(0 < read)
			{
				ConsolePrintf("Step=%04x", e - prev);
			}
			ConsolePrintf("\n");
		}
		tracks.resize(tracks.size() + pending);
		pending = 0;
		tracks.emplace_back();
		// A track with a bad offset or broken data still keeps its place in the list, or the
		// tracks after it would move to another cylinder or side.
		if(size <= e || !tracks.back().ReadD77Track(data, e, size))
		{
			readInPart = true;
		}
		tracks.back().DeriveUnstableBytes();
		prev = e;
		++read;
	}
	return true;
}

void FloppyImageFile::ReadD77(const std::vector<unsigned char> &bytes, bool verbose)
{
	ReadD77(bytes.size(), bytes.data(), verbose);
}

void FloppyImageFile::ReadD77(uint64_t length, const unsigned char *bytes, bool verbose)
{
	uint64_t pos = 0;
	while(pos < length)
	{
		if(verbose)
		{
			ConsolePrintf("File Offset: %08x\n", (unsigned int)pos);
		}
		if(length - pos < 0x2A0)
		{
			// Bytes too few for a disk header: a disk cut short, unless the file ends here.
			readInPart = true;
			break;
		}
		const uint32_t size = Get32(bytes + pos + 0x1C);
		if(0 == size)
		{
			// A size of 0 ends the disks, but bytes follow: a write-back would drop them.
			readInPart = true;
			break;
		}
		// A size running past the file, or too small to hold its own header, is broken data.
		if(length - pos < size || size < 0x20)
		{
			readInPart = true;
			break;
		}
		disks.emplace_back();
		// The result can be ignored: the check above ensures at least 0x20 bytes, the only
		// condition on which this call returns false. Broken tracks are reported through
		// readInPart.
		disks.back().ReadD77Disk(bytes + pos, size, verbose, readInPart);
		pos += size;
	}
}

std::vector<unsigned char> FloppyImage::WriteD77Disk(void) const
{
	// Rebuilds the 28 header bytes in order: 16 of the name, a zero at 0x10, bytes 0x11 to 0x19 as
	// they were read, then protection and media type. The four zeros after them hold the place of
	// the size at 0x1C.
	std::vector<unsigned char> out(header, header + 16);
	out.push_back(0);
	out.insert(out.end(), header + 0x11, header + 0x1A);
	out.push_back(WriteProtectByte());
	out.push_back(MediaTypeByte());
	out.insert(out.end(), 4, 0);
	// The table keeps the size it was read with; a guest may format past its last track (past
	// cylinder 81 with the usual 164 entries): the table then grows with the track list.
	const size_t entries = std::max(0 < d77TrackTableEntries ? d77TrackTableEntries : (size_t)D77_TRACK_TABLE_ENTRIES,
	                                tracks.size());
	out.insert(out.end(), entries * 4, 0);
	for(size_t k = 0; k < tracks.size(); ++k)
	{
		const auto &t = tracks[k];
		if(t.sectors.empty())
		{
			continue;
		}
		// The offset is taken before the sectors are appended and counts from the start of this
		// disk, so WriteD77 can join disks without adjusting tables. Tracks without sectors keep
		// the entry 0.
		Put32(out, 0x20 + k * 4, (uint32_t)out.size());
		for(auto &s : t.sectors)
		{
			const size_t len = s.data.size();
			// The stored sectorCount goes out as it is. ReadD77Track takes a first count of 0 as
			// an empty track and rejects counts that differ, so code that builds sectors must set
			// it to the track's total.
			out.insert(out.end(), {s.C, s.H, s.R, s.N, (unsigned char)s.sectorCount,
			                       (unsigned char)(s.sectorCount >> 8), s.density, s.deletedData, s.status});
			out.insert(out.end(), s.reserved, s.reserved + 5);
			out.push_back((unsigned char)len);
			out.push_back((unsigned char)(len >> 8));
			out.insert(out.end(), s.data.begin(), s.data.end());
		}
	}
	// Filled in last, because the size is known only when all tracks are in.
	Put32(out, 0x1C, (uint32_t)out.size());
	return out;
}

std::vector<unsigned char> FloppyImageFile::WriteD77(void) const
{
	std::vector<unsigned char> out;
	for(auto &d : disks)
	{
		const auto bytes = d.WriteD77Disk();
		out.insert(out.end(), bytes.begin(), bytes.end());
	}
	return out;
}

////////////////////////////////////////////////////////////
// RDD

bool FloppyImage::ReadRDDDisk(const unsigned char *data, uint64_t length, bool verbose, uint64_t &bytesUsed)
{
	bytesUsed = 0;
	ClearDisk();
	auto fail = [verbose](const char *text) {
		if(verbose)
		{
			std::fputs(text, stderr);
		}
		return false;
	};
	if(length < 16 || 0 != std::memcmp(data, rddSignature, 12))
	{
		return fail("Wrong RDD Signature.\n");
	}
	if(length <= 0x10 || RDD_BEGIN_DISK != data[0x10])
	{
		return fail("Begin Disk (00h) does not follow the signature.\n");
	}
	// Too short for the 0x40-byte header and one 16-byte tag. The disk stays empty and bytesUsed
	// stays 0, which makes ReadRDD stop.
	if(length < 80)
	{
		return true;
	}
	header[HEADER_MEDIA_TYPE] = data[RDD_HEADER_MEDIA];
	header[HEADER_WRITE_PROTECT] = data[RDD_HEADER_PROTECT] & 1;
	for(int i = 0; i < 16 && 0 != data[RDD_HEADER_NAME + i]; ++i)
	{
		header[i] = data[RDD_HEADER_NAME + i];
	}
	// All 32 bytes are kept, zeros included, so longName is not empty after this and WriteRDDDisk
	// writes it back in full.
	longName.assign((const char *)data + RDD_HEADER_NAME, 32);

	enum
	{
		ITEM_NONE,
		ITEM_ID_MARK,
		ITEM_SECTOR,
		ITEM_DUMP
	};
	// lastItem and itemTrack remember which item an RDD_UNSTABLE tag refers to. itemTrack is kept
	// apart from curTrack, which an end-of-track tag resets to -1.
	int lastItem = ITEM_NONE;
	long long curTrack = -1;
	size_t itemTrack = 0;
	unsigned int trackC = 0, trackH = 0;
	uint64_t pos = RDD_HEADER;
	// The payload of a tag at `tag` with `len` bytes; false when it runs past the data.
	auto payloadFits = [length](uint64_t tag, uint64_t len) { return tag + 16 + len <= length; };
	while(pos + 16 <= length)
	{
		const unsigned char *tag = data + pos;
		// Set before the tag is handled, so an end-of-disk tag is counted and ReadRDD finds the
		// next disk right behind it.
		bytesUsed = pos + 16;
		uint64_t next = pos + 16;
		switch(tag[0])
		{
		case RDD_TRACK:
		{
			trackC = tag[1];
			trackH = tag[2];
			lastItem = ITEM_NONE;
			const size_t idx = (size_t)tag[1] * 2 + tag[2];
			if(tracks.size() <= idx)
			{
				tracks.resize(idx + 1);
				curTrack = (long long)idx;
			}
			break;
		}
		case RDD_ID_MARK:
			if(curTrack < 0)
			{
				return fail("Sector data without a track.\n");
			}
			tracks[(size_t)curTrack].idMarks.emplace_back();
			// The whole tag is kept, its kind byte included, so the writer can put these 16 bytes
			// out as a complete tag.
			std::memcpy(tracks[(size_t)curTrack].idMarks.back().raw, tag, 16);
			lastItem = ITEM_ID_MARK;
			itemTrack = (size_t)curTrack;
			break;
		case RDD_SECTOR:
		{
			if(curTrack < 0)
			{
				return fail("Sector data without a track.\n");
			}
			const uint32_t len = Get16(tag + 14);
			if(!payloadFits(pos, len))
			{
				return fail("Sector data runs past the end of the image.\n");
			}
			auto &t = tracks[(size_t)curTrack];
			FloppySector s;
			// Masking N gives one of the four sizes Make accepts, so its result needs no check. N
			// and the data are then replaced by what the tag holds, and the data length may differ
			// from the size N implies.
			s.Make(tag[1], tag[2], tag[3], 128 << (tag[4] & 3));
			s.N = tag[4];
			s.rddFlagBit1 = 0 != (tag[6] & 2);
			s.rddFlagBit2 = 0 != (tag[6] & 4);
			s.density = 0;
			s.deletedData = (0 != (tag[5] & 0x20) ? 0x10 : 0);
			// Bit 0x08 wins over 0x10: a flag byte of 0x18 gives 0xB0.
			s.status = (0 != (tag[5] & 0x08) ? 0xB0 : (0 != (tag[5] & 0x10) ? 0xF0 : 0));
			const uint32_t readTime = (uint32_t)tag[11] | ((uint32_t)tag[12] << 8) | ((uint32_t)tag[13] << 16);
			s.nsPerByte = (readTime * 1000u) / (0 < len ? len : 1u);
			s.data.assign(tag + 16, tag + 16 + len);
			t.sectors.push_back(std::move(s));
			// Earlier sectors are updated as well, since each D77 record repeats the total of its
			// track and the D77 reader rejects records that disagree.
			for(auto &each : t.sectors)
			{
				each.sectorCount = (uint16_t)t.sectors.size();
			}
			lastItem = ITEM_SECTOR;
			itemTrack = (size_t)curTrack;
			// Skips the padding: 100 bytes of data move pos on by 16 + 112 = 128. If the file ends
			// inside the padding, the loop simply ends.
			next = pos + 16 + ((len + 15) & ~15u);
			break;
		}
		case RDD_TRACK_DUMP:
		{
			if(tag[1] != trackC || tag[2] != trackH)
			{
				return fail("Track dump for wrong track.\n");
			}
			if(curTrack < 0)
			{
				return fail("Track dump without a track.\n");
			}
			const uint32_t len = Get16(tag + 14);
			if(!payloadFits(pos, len))
			{
				return fail("Track dump runs past the end of the image.\n");
			}
			auto &t = tracks[(size_t)curTrack];
			// Dump tags of one track add up, as the length field of a single tag holds no more
			// than 65535 bytes.
			t.dump.insert(t.dump.end(), tag + 16, tag + 16 + len);
			lastItem = ITEM_DUMP;
			itemTrack = (size_t)curTrack;
			next = pos + 16 + ((len + 15) & ~15u);
			break;
		}
		case RDD_END_OF_TRACK:
			// Samples can be compared only now that all copies of an ID on this track have been
			// read.
			if(0 <= curTrack)
			{
				tracks[(size_t)curTrack].DeriveUnstableBytesFromSamples();
			}
			curTrack = -1;
			break;
		case RDD_END_OF_DISK:
			return true;
		case RDD_UNSTABLE:
		{
			if(ITEM_NONE == lastItem)
			{
				return fail("Unstable byte flags without a data.\n");
			}
			const uint32_t count = Get16(tag + 14);
			if(!payloadFits(pos, count))
			{
				return fail("Unstable byte flags run past the end of the image.\n");
			}
			// The tag counts bytes, not flags, so the number of flags is a multiple of 8. A
			// 256-byte sector has 32 bytes of flags.
			std::vector<bool> flags(count * 8u);
			for(size_t i = 0; i < flags.size(); ++i)
			{
				// The lowest bit comes first: flag 10 is bit 2 of the second byte.
				flags[i] = 0 != (tag[16 + i / 8] & (1u << (i % 8)));
			}
			// The item the flags belong to: the last one appended, in the track it went to.
			FloppyTrack *t = &tracks[itemTrack];
			if(ITEM_DUMP == lastItem)
			{
				t->dumpUnstable = std::move(flags);
			}
			else if(ITEM_ID_MARK == lastItem)
			{
				t->idMarks.back().unstable = std::move(flags);
			}
			else
			{
				t->sectors.back().unstable = std::move(flags);
			}
			next = pos + 16 + ((count + 15) & ~15u);
			break;
		}
		default:
			if(verbose)
			{
				std::fprintf(stderr, "Undefined RDD tag %02xh at %xh\n", tag[0], (unsigned int)pos);
			}
			return false;
		}
		pos = next;
	}
	return true;
}

bool FloppyImageFile::ReadRDD(const std::vector<unsigned char> &bytes, bool verbose)
{
	uint64_t pos = 0;
	while(16 <= bytes.size() - pos && 0 == std::memcmp(bytes.data() + pos, rddSignature, 12))
	{
		FloppyImage disk;
		uint64_t used = 0;
		if(!disk.ReadRDDDisk(bytes.data() + pos, bytes.size() - pos, verbose, used))
		{
			// The failed disk is dropped, but disks read before it stay in the list, so the file
			// then counts as read in part.
			readInPart = readInPart || !disks.empty();
			return false;
		}
		disks.push_back(std::move(disk));
		// Without progress the loop would read the same disk forever.
		if(0 == used)
		{
			break;
		}
		pos += used;
	}
	return true;
}

void RDDAppendUnstableFlags(const std::vector<bool> &flags, std::vector<unsigned char> &out)
{
	if(flags.empty())
	{
		return;
	}
	// Rounded up to whole bytes: 10 flags take 2 bytes and read back as 16 flags.
	const size_t count = (flags.size() + 7) / 8;
	const size_t start = out.size();
	out.push_back(RDD_UNSTABLE);
	out.insert(out.end(), 13, 0);
	out.push_back((unsigned char)count);
	out.push_back((unsigned char)(count >> 8));
	const size_t base = out.size();
	out.insert(out.end(), count, 0);
	for(size_t i = 0; i < flags.size(); ++i)
	{
		if(flags[i])
		{
			out[base + i / 8] |= (unsigned char)(1u << (i % 8));
		}
	}
	Pad16(out, start);
}

std::vector<unsigned char> FloppyImage::WriteRDDDisk(void) const
{
	// The zero at 0x10 doubles as the RDD_BEGIN_DISK byte that the reader expects after the
	// signature.
	std::vector<unsigned char> out(RDD_HEADER, 0);
	std::memcpy(out.data(), rddSignature, 12);
	out[RDD_HEADER_MEDIA] = MediaTypeByte();
	out[RDD_HEADER_PROTECT] = (IsWriteProtected() ? 1 : 0);
	if(!longName.empty())
	{
		for(size_t i = 0; i < 32 && i < longName.size(); ++i)
		{
			out[RDD_HEADER_NAME + i] = (unsigned char)longName[i];
		}
	}
	else
	{
		// A disk not read from an RDD has no longName; its 16 name bytes and the byte after them
		// are used instead.
		std::memcpy(out.data() + RDD_HEADER_NAME, header, 17);
	}

	// Returns an index rather than a pointer, because appending the payload may move the buffer.
	auto tagHeader = [&out](unsigned char kind) {
		out.push_back(kind);
		out.insert(out.end(), 15, 0);
		return out.size() - 16;
	};
	for(size_t k = 0; k < tracks.size(); ++k)
	{
		const auto &t = tracks[k];
		size_t at = tagHeader(RDD_TRACK);
		// The position in the list gives the track tag, so k = 5 becomes 2 and 1, and the reader
		// turns them back into 2 * 2 + 1. Sectors keep their own C and H.
		out[at + 1] = (unsigned char)(k / 2);
		out[at + 2] = (unsigned char)(k % 2);
		for(auto &m : t.idMarks)
		{
			out.insert(out.end(), m.raw, m.raw + 16);
			// Flags must follow their item directly, since the reader gives them to the last item
			// it saw.
			RDDAppendUnstableFlags(m.unstable, out);
		}
		if(!t.dump.empty())
		{
			at = tagHeader(RDD_TRACK_DUMP);
			out[at + 1] = (unsigned char)(k / 2);
			out[at + 2] = (unsigned char)(k % 2);
			out[at + 3] = t.reserved;
			out[at + 14] = (unsigned char)t.dump.size();
			out[at + 15] = (unsigned char)(t.dump.size() >> 8);
			out.insert(out.end(), t.dump.begin(), t.dump.end());
			Pad16(out, at);
		}
		RDDAppendUnstableFlags(t.dumpUnstable, out);
		for(auto &s : t.sectors)
		{
			at = tagHeader(RDD_SECTOR);
			out[at + 1] = s.C;
			out[at + 2] = s.H;
			out[at + 3] = s.R;
			out[at + 4] = s.N;
			// Exact values are not kept: any deletedData other than 0 reads back as 0x10, and a
			// status other than 0 and 0xF0 reads back as 0xB0.
			out[at + 5] = (unsigned char)((0 != s.deletedData ? 0x20 : 0) |
			                              (0xF0 == s.status ? 0x10 : (0 != s.status ? 0x08 : 0)));
			out[at + 6] = (unsigned char)((0 != s.density ? 1 : 0) | (s.rddFlagBit1 ? 2 : 0) | (s.rddFlagBit2 ? 4 : 0));
			// Undoes the reader's division: 256 bytes at 32000 ns each give 8192. The product is
			// formed in 64 bits, and the low 24 bits of the result are stored.
			const uint64_t readTime = (uint64_t)s.data.size() * s.nsPerByte / 1000;
			out[at + 11] = (unsigned char)readTime;
			out[at + 12] = (unsigned char)(readTime >> 8);
			out[at + 13] = (unsigned char)(readTime >> 16);
			out[at + 14] = (unsigned char)s.data.size();
			out[at + 15] = (unsigned char)(s.data.size() >> 8);
			out.insert(out.end(), s.data.begin(), s.data.end());
			Pad16(out, at);
			RDDAppendUnstableFlags(s.unstable, out);
		}
		tagHeader(RDD_END_OF_TRACK);
	}
	tagHeader(RDD_END_OF_DISK);
	return out;
}

std::vector<unsigned char> FloppyImageFile::WriteRDD(void) const
{
	std::vector<unsigned char> out;
	for(auto &d : disks)
	{
		const auto bytes = d.WriteRDDDisk();
		out.insert(out.end(), bytes.begin(), bytes.end());
	}
	return out;
}

////////////////////////////////////////////////////////////
// Raw sector dumps

bool FloppyImageFile::ReadRaw(const std::vector<unsigned char> &bytes, bool verbose)
{
	return SetRawBinary(bytes.size(), bytes.data(), verbose);
}

bool FloppyImageFile::SetRawBinary(uint64_t length, const unsigned char *bytes, bool verbose)
{
	const auto *g = FloppyRawGeometryForSize(length);
	// Checked before Clear, so an input of unknown size leaves the current disks as they were.
	if(nullptr == g)
	{
		return false;
	}
	if(verbose)
	{
		ConsolePrintf("Identified as %lldKB disk.\n", (long long)(length / 1024));
		ConsolePrintf("%d bytes/sector\n", g->sectorSize);
		ConsolePrintf("%d sectors/track\n", g->sectorsPerTrack);
		ConsolePrintf("%d tracks\n", g->cylinders);
		ConsolePrintf("2 sides\n");
	}
	Clear();
	auto &disk = disks[(size_t)AddDisk(g->cylinders * 2, "D77_DISK")];
	disk.SetMediaTypeByte(g->mediaType);
	uint64_t pos = 0;
	for(int c = 0; c < g->cylinders; ++c)
	{
		for(int h = 0; h < 2; ++h)
		{
			auto &t = disk.tracks[(size_t)(c * 2 + h)];
			// Sectors are numbered from 1 and lie in the input by cylinder, then side, then
			// number. In the 327680-byte format cylinder 1, side 0 starts at 2 * 16 * 256 = 8192.
			for(int r = 1; r <= g->sectorsPerTrack; ++r)
			{
				FloppySector s;
				s.Make(c, h, r, g->sectorSize);
				std::memcpy(s.data.data(), bytes + pos, (size_t)g->sectorSize);
				pos += (uint64_t)g->sectorSize;
				t.sectors.push_back(std::move(s));
				for(auto &each : t.sectors)
				{
					each.sectorCount = (uint16_t)t.sectors.size();
				}
			}
		}
	}
	disk.ClearModified();
	return true;
}

std::vector<unsigned char> FloppyImage::WriteRawDisk(bool &ok, const FloppyRandomSource &rnd) const
{
	std::vector<unsigned char> out;
	for(const auto &t : tracks)
	{
		// Pointers are sorted instead of the sectors, which this const method must leave alone. A
		// raw dump has no IDs, so the order of R is what places the data, however the track was
		// laid out.
		std::vector<const FloppySector *> order;
		for(auto &s : t.sectors)
		{
			order.push_back(&s);
		}
		for(size_t i = 0; i < order.size(); ++i)
		{
			for(size_t j = 0; j + 1 < order.size() - i; ++j)
			{
				if(order[j + 1]->R < order[j]->R)
				{
					std::swap(order[j], order[j + 1]);
				}
			}
		}
		for(auto *wanted : order)
		{
			const auto *s = FindSector(wanted->C, wanted->H, wanted->R);
			if(nullptr == s)
			{
				ok = false;
				continue;
			}
			// The lookup goes by ID over the whole disk; a sector of another track misplaces data.
			if(s < t.sectors.data() || t.sectors.data() + t.sectors.size() <= s)
			{
				ok = false;
			}
			const size_t start = out.size();
			out.insert(out.end(), s->data.begin(), s->data.end());
			if(s->UnstableMatchesData())
			{
				for(size_t i = 0; i < s->data.size(); ++i)
				{
					if(s->unstable[i])
					{
						// Unstable bytes differ from read to read, so they get random values. The
						// mask leaves bits 0, 2, 4 and 6: 0xFF becomes 0x55.
						out[start + i] = (unsigned char)(rnd() & 0x55);
					}
				}
			}
		}
	}
	// SetRawBinary knows a disk by its length alone, so another total could not be read back. ok
	// is only ever turned false here; the caller sets it to true first.
	if(nullptr == FloppyRawGeometryForSize(out.size()))
	{
		ok = false;
	}
	return out;
}

std::vector<unsigned char> FloppyImageFile::WriteRaw(const FloppyRandomSource &rnd) const
{
	std::vector<unsigned char> out;
	for(auto &d : disks)
	{
		bool ok = true;
		const auto bytes = d.WriteRawDisk(ok, rnd);
		if(!ok)
		{
			// One disk that cannot be stored discards the output of all, so no partial dump is
			// returned.
			return {};
		}
		out.insert(out.end(), bytes.begin(), bytes.end());
	}
	return out;
}
