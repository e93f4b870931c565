/*
 * Holds the floppy model in memory: a file owns disks, a disk owns tracks ordered by C * 2 + H,
 * and a track owns sectors plus an optional dump. TrackAt, FormatTrack and MakeTrackImage go by
 * that position, while FindSector and WriteSector go by the IDs stored in the sectors, so the two
 * ways can lead to different tracks. The pointers handed out point into vectors and do not survive
 * a resize. Unstable flags are derived after a track's sectors are in, by comparing copies of one
 * ID.
 */
#include "storage/FloppyImage.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

int FloppyCRandom(void)
{
	return std::rand();
}

////////////////////////////////////////////////////////////

bool FloppySector::Make(int C, int H, int R, int size)
{
	// The size equals 128 << n, so 1024 gives n = 3. Any other size returns false before the
	// object is touched.
	int n;
	switch(size)
	{
	case 128: n = 0; break;
	case 256: n = 1; break;
	case 512: n = 2; break;
	case 1024: n = 3; break;
	default:
		std::fprintf(stderr, "Size needs to be 128,256,512, or 1024.\n");
		return false;
	}
	*this = FloppySector();
	// These follow the reset above, which would wipe them. sectorCount stays 0 and is left to the
	// caller.
	this->C = (uint8_t)C;
	this->H = (uint8_t)H;
	this->R = (uint8_t)R;
	this->N = (uint8_t)n;
	data.assign((size_t)size, 0);
	return true;
}

////////////////////////////////////////////////////////////

void FloppyTrack::Clear(void)
{
	sectors.clear();
	dump.clear();
	idMarks.clear();
	reserved = 0;
}

void FloppyTrack::SetSectors(size_t n, const FloppySector src[])
{
	sectors.assign(src, src + n);
	// An old dump has to go: MakeTrackImage returns a non-empty dump as it is and would hide the
	// new sectors.
	dump.clear();
	idMarks.clear();
}

namespace
{
bool SameId(const FloppySector &a, const FloppySector &b)
{
	return a.C == b.C && a.H == b.H && a.R == b.R && a.N == b.N;
}
} // namespace

// Copies of one sector ID read at different times differ where the disk holds weak bits.
void FloppyTrack::CompareCopies(bool rddOnly)
{
	for(size_t i = 0; i < sectors.size(); ++i)
	{
		auto &first = sectors[i];
		// Both callers clear the flags first, so flags found here were shared by an earlier copy
		// and this sector is done.
		if((rddOnly && !first.rddFlagBit1) || !first.unstable.empty())
		{
			continue;
		}
		first.unstable.assign(first.data.size(), false);
		bool anyCopy = false;
		for(size_t j = i + 1; j < sectors.size(); ++j)
		{
			const auto &later = sectors[j];
			if((rddOnly && !later.rddFlagBit1) || !SameId(first, later) || later.data.size() != first.data.size() ||
			   first.data.empty())
			{
				continue;
			}
			for(size_t b = 0; b < first.data.size(); ++b)
			{
				if(first.data[b] != later.data[b])
				{
					first.unstable[b] = true;
				}
			}
		}
		for(size_t j = i + 1; j < sectors.size(); ++j)
		{
			auto &later = sectors[j];
			if((rddOnly && !later.rddFlagBit1) || !SameId(first, later) || later.data.size() != first.data.size())
			{
				continue;
			}
			// The first copy gathers the differences and the others take its flags: reads of 10,
			// 10 and 12 at byte 5 flag byte 5 in all three.
			later.unstable = first.unstable;
			anyCopy = true;
		}
		// With samples only, a sector without a second copy was compared with nothing and ends
		// with empty flags, not all-false ones.
		if(rddOnly && !anyCopy)
		{
			first.unstable.clear();
		}
	}
}

// Long runs of one value are gaps or filler the drive reads steadily, not weak bits.
void FloppyTrack::ClearLongRuns(void)
{
	for(auto &s : sectors)
	{
		if(!s.UnstableMatchesData() || s.data.size() < 4)
		{
			continue;
		}
		size_t i = 0;
		while(i < s.data.size())
		{
			size_t j = i;
			while(j < s.data.size() && s.data[j] == s.data[i])
			{
				++j;
			}
			// A run from i = 10 to j = 28 is 18 bytes long and is cleared; a run of 17 keeps its
			// flags.
			if(18 <= j - i)
			{
				for(size_t k = i; k < j; ++k)
				{
					s.unstable[k] = false;
				}
			}
			i = j;
		}
	}
}

void FloppyTrack::DeriveUnstableBytes(void)
{
	if(sectors.empty())
	{
		return;
	}
	bool allSame = true;
	for(auto &s : sectors)
	{
		// N is left out here. A track whose sectors all share C, H and R, or which has just one
		// sector, is not compared and keeps its flags.
		allSame = allSame && s.C == sectors[0].C && s.H == sectors[0].H && s.R == sectors[0].R;
	}
	if(allSame)
	{
		return;
	}
	for(auto &s : sectors)
	{
		s.unstable.clear();
	}
	CompareCopies(false);
	ClearLongRuns();
}

void FloppyTrack::DeriveUnstableBytesFromSamples(void)
{
	for(auto &s : sectors)
	{
		s.unstable.clear();
	}
	CompareCopies(true);
	ClearLongRuns();
}

////////////////////////////////////////////////////////////

void FloppyImage::ClearDisk(void)
{
	std::memset(header, 0, sizeof(header));
	diskSize = 0;
	d77TrackTableEntries = 0;
	longName.clear();
	tracks.clear();
	modified = false;
}

void FloppyImage::Create(int trackCount, const char *name)
{
	ClearDisk();
	// At most 16 bytes are taken, and byte 16 stays 0 from ClearDisk, so a name of full length is
	// still terminated.
	for(int i = 0; nullptr != name && i < 16 && 0 != name[i]; ++i)
	{
		header[i] = (unsigned char)name[i];
	}
	tracks.resize(0 < trackCount ? (size_t)trackCount : 0);
}

FloppyTrack *FloppyImage::TrackAt(int C, int H)
{
	// Widened before the multiplication so that a large C cannot overflow. C = 2, H = 1 gives
	// index 5.
	const long long idx = (long long)C * 2 + H;
	return (idx < 0 || (long long)tracks.size() <= idx) ? nullptr : &tracks[(size_t)idx];
}

const FloppyTrack *FloppyImage::TrackAt(int C, int H) const
{
	return const_cast<FloppyImage *>(this)->TrackAt(C, H);
}

const FloppyTrack *FloppyImage::FindTrackById(int C, int H) const
{
	// The ID in a track's first sector decides, not the position. The first match wins, and tracks
	// without sectors are passed over.
	for(auto &t : tracks)
	{
		if(!t.sectors.empty())
		{
			if(t.sectors[0].C == C && t.sectors[0].H == H)
			{
				return &t;
			}
		}
	}
	return nullptr;
}

const FloppySector *FloppyImage::FindSector(int C, int H, int R) const
{
	const auto *t = FindTrackById(C, H);
	if(nullptr != t)
	{
		for(auto &s : t->sectors)
		{
			if(s.R == R)
			{
				return &s;
			}
		}
	}
	return nullptr;
}

FloppySector *FloppyImage::FindSector(int C, int H, int R)
{
	return const_cast<FloppySector *>(static_cast<const FloppyImage *>(this)->FindSector(C, H, R));
}

FloppySector *FloppyImage::FindSectorByIndex(int C, int H, int i)
{
	auto *t = const_cast<FloppyTrack *>(FindTrackById(C, H));
	if(nullptr == t || i < 0 || (int)t->sectors.size() <= i)
	{
		return nullptr;
	}
	return &t->sectors[(size_t)i];
}

std::vector<std::pair<int, int>> FloppyImage::TrackIdList(void) const
{
	std::vector<std::pair<int, int>> ids;
	for(auto &t : tracks)
	{
		ids.push_back(t.sectors.empty() ? std::pair<int, int>(-1, -1)
		                                : std::pair<int, int>(t.sectors[0].C, t.sectors[0].H));
	}
	return ids;
}

int FloppyImage::WriteSector(int C, int H, int R, long long length, const unsigned char bytes[])
{
	auto *s = FindSector(C, H, R);
	if(IsWriteProtected() || nullptr == s || length <= 0 || nullptr == bytes)
	{
		return 0;
	}
	// A longer write is cut at the end of the sector: 512 bytes for a 256-byte sector store and
	// return 256.
	const size_t n = ((unsigned long long)length < s->data.size() ? (size_t)length : s->data.size());
	std::memcpy(s->data.data(), bytes, n);
	if(0 < n)
	{
		modified = true;
	}
	return (int)n;
}

bool FloppyImage::FormatTrack(int C, int H, size_t n, const FloppySector sectors[])
{
	const long long idx = (long long)C * 2 + H;
	if(IsWriteProtected() || idx < 0)
	{
		return false;
	}
	if((long long)tracks.size() <= idx)
	{
		// C = 82, H = 0 is index 164 and grows the list to 165 tracks; tracks added in between
		// stay empty.
		tracks.resize((size_t)idx + 1);
		modified = true;
	}
	tracks[(size_t)idx].SetSectors(n, sectors);
	modified = true;
	return true;
}

std::vector<unsigned char> FloppyImage::MakeTrackImage(int C, int H, const FloppyRandomSource &rnd) const
{
	std::vector<unsigned char> img;
	const auto *t = TrackAt(C, H);
	if(nullptr == t)
	{
		img.resize(6144);
		for(auto &b : img)
		{
			b = (unsigned char)rnd();
		}
		return img;
	}
	if(!t->dump.empty())
	{
		return t->dump;
	}
	auto put = [&img](size_t n, unsigned char v) { img.insert(img.end(), n, v); };
	put(80, 0x4E);
	put(12, 0x00);
	put(3, 0xC2);
	put(1, 0xFC);
	put(50, 0x4E);
	for(size_t i = 0; i < t->sectors.size(); ++i)
	{
		const auto &s = t->sectors[i];
		bool repeated = false;
		for(size_t j = 0; j < i && !repeated; ++j)
		{
			repeated = SameId(t->sectors[j], s);
		}
		if(repeated)
		{
			continue;
		}
		put(12, 0x00);
		put(3, 0xA1);
		// A sector takes 146 bytes besides its data, so 16 sectors of 256 bytes give 146 + 16 *
		// 402 + 400 = 6978 bytes in all.
		img.insert(img.end(), {0xFE, s.C, s.H, s.R, s.N, 0xCC, 0xCC});
		put(22, 0x4E);
		put(12, 0x00);
		put(3, 0xA1);
		put(1, 0xFB);
		img.insert(img.end(), s.data.begin(), s.data.end());
		put(2, 0xCC);
		put(84, 0x00);
	}
	put(400, 0x4E);
	return img;
}

void FloppyImage::SetWriteProtected(void)
{
	if(0 == header[HEADER_WRITE_PROTECT])
	{
		header[HEADER_WRITE_PROTECT] = 0x10;
		modified = true;
	}
}

void FloppyImage::ClearWriteProtected(void)
{
	if(0 != header[HEADER_WRITE_PROTECT])
	{
		header[HEADER_WRITE_PROTECT] = 0;
		modified = true;
	}
}

////////////////////////////////////////////////////////////

int FloppyImageFile::AddDisk(int trackCount, const char *name)
{
	disks.emplace_back();
	disks.back().Create(trackCount, name);
	return (int)disks.size() - 1;
}

FloppyImage *FloppyImageFile::DiskAt(int i)
{
	return (i < 0 || (int)disks.size() <= i) ? nullptr : &disks[(size_t)i];
}

const FloppyImage *FloppyImageFile::DiskAt(int i) const
{
	return (i < 0 || (int)disks.size() <= i) ? nullptr : &disks[(size_t)i];
}

bool FloppyImageFile::AnyDiskModified(void) const
{
	for(auto &d : disks)
	{
		if(d.modified)
		{
			return true;
		}
	}
	return false;
}

void FloppyImageFile::ClearAllModified(void)
{
	for(auto &d : disks)
	{
		d.modified = false;
	}
}
