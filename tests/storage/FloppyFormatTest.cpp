// The floppy library and its formats: raw images made by mformat/mcopy, D77/D88 and RDD built
// from them, malformed files, .D7X patches and unstable bytes.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "storage/FloppyPatch.h"
#include "storage/FloppyTestUtil.h"
#include "vm/FMTownsTemplate.h"

using namespace floppy_test;

namespace
{
void Put16(std::vector<unsigned char> &v, size_t at, unsigned int x)
{
	v[at] = (unsigned char)x;
	v[at + 1] = (unsigned char)(x >> 8);
}
void Put32(std::vector<unsigned char> &v, size_t at, uint32_t x)
{
	Put16(v, at, x & 0xFFFF);
	Put16(v, at + 2, x >> 16);
}

struct D77Sector
{
	int C, H, R, N, count, status;
	size_t dataSize;
	unsigned char fill;
};

// One D77 sector record with its data.
std::vector<unsigned char> D77Record(const D77Sector &s)
{
	std::vector<unsigned char> r(16 + s.dataSize, s.fill);
	std::fill(r.begin(), r.begin() + 16, 0);
	r[0] = (unsigned char)s.C;
	r[1] = (unsigned char)s.H;
	r[2] = (unsigned char)s.R;
	r[3] = (unsigned char)s.N;
	Put16(r, 4, (unsigned int)s.count);
	r[8] = (unsigned char)s.status;
	Put16(r, 14, (unsigned int)s.dataSize);
	return r;
}

// A D77 disk with `entries` table entries; track k (listed in `tracks`) holds the given records.
std::vector<unsigned char> D77Disk(size_t entries, const std::vector<std::pair<size_t, std::vector<D77Sector>>> &tracks)
{
	std::vector<unsigned char> d(0x20 + entries * 4, 0);
	std::memcpy(d.data(), "TESTDISK", 8);
	d[0x1B] = 0x20;
	for(auto &t : tracks)
	{
		Put32(d, 0x20 + t.first * 4, (uint32_t)d.size());
		for(auto &s : t.second)
		{
			const auto r = D77Record(s);
			d.insert(d.end(), r.begin(), r.end());
		}
	}
	Put32(d, 0x1C, (uint32_t)d.size());
	return d;
}

const RawSize &Size(int kb)
{
	for(auto &s : RawSizes())
	{
		if(s.kb == kb)
		{
			return s;
		}
	}
	return RawSizes()[0];
}
} // namespace

TEST(FloppyFormats, RawImagesOfEverySizeReadWithTheirGeometryAndRoundTrip)
{
	TempDir dir("sizes");
	auto towns = std::make_unique<FMTownsWithMediumFidelityCPU>();
	std::vector<unsigned char> twoDisks;
	for(auto &g : RawSizes())
	{
		SCOPED_TRACE(std::to_string(g.kb) + " KB");
		const std::string img = dir / (std::to_string(g.kb) + ".img");
		const auto raw = MakeFatImage(dir, g, img);
		ASSERT_EQ((size_t)g.kb * 1024, raw.size());

		FloppyImageFile f;
		ASSERT_TRUE(f.ReadRaw(raw, false));
		ASSERT_EQ(1, f.DiskCount());
		const auto &disk = f.disks[0];
		EXPECT_EQ(g.mediaByte, disk.MediaTypeByte());
		EXPECT_EQ(0, std::memcmp(disk.header, "D77_DISK", 9));
		ASSERT_EQ((size_t)g.cylinders * 2, disk.tracks.size());
		for(auto &t : disk.tracks)
		{
			ASSERT_EQ((size_t)g.sectorsPerTrack, t.sectors.size());
			EXPECT_EQ((size_t)g.sectorSize, t.sectors.back().data.size());
		}
		const Chr sec = FileSector(img, g);
		const auto *s = disk.FindSector(sec.C, sec.H, sec.R);
		ASSERT_NE(nullptr, s);
		EXPECT_EQ(0, std::memcmp(s->data.data(), fileText, sizeof(fileText) - 1));

		// One byte more or less is no raw image.
		for(long delta : {-1L, 1L})
		{
			std::vector<unsigned char> odd(raw.size() + delta, 0);
			EXPECT_FALSE(FloppyImageFile().ReadRaw(odd, false));
		}

		const auto d77 = f.WriteD77();
		FloppyImageFile fromD77;
		fromD77.ReadD77(d77, false);
		EXPECT_FALSE(fromD77.readInPart);
		EXPECT_EQ(d77, fromD77.WriteD77());
		EXPECT_EQ(raw, fromD77.WriteRaw());
		twoDisks.insert(twoDisks.end(), d77.begin(), d77.end());

		// RDD keeps the media type and the protection it is saved with.
		FloppyImageFile protectedFile = f;
		protectedFile.disks[0].SetWriteProtected();
		FloppyImageFile fromRdd;
		EXPECT_TRUE(fromRdd.ReadRDD(protectedFile.WriteRDD(), false));
		ASSERT_EQ(1, fromRdd.DiskCount());
		EXPECT_EQ(g.mediaByte, fromRdd.disks[0].MediaTypeByte());
		EXPECT_TRUE(fromRdd.disks[0].IsWriteProtected());
		EXPECT_EQ(raw, fromRdd.WriteRaw());

		// The drive guesses the media class from the sectors, for the raw file and its D77 form.
		const std::string d77Name = dir / (std::to_string(g.kb) + ".d77");
		ASSERT_TRUE(WriteBinaryFile(d77Name, d77.size(), d77.data()));
		for(auto &name : {img, d77Name})
		{
			ASSERT_TRUE(towns->fdc.MountImageFile(0, name, 0));
			EXPECT_EQ(g.mediaType, towns->fdc.GuessMediaType(0, 0));
			EXPECT_EQ(g.mediaType, towns->fdc.state.drive[0].mediaType);
		}
	}
	FloppyImageFile both;
	both.ReadD77(twoDisks, false);
	EXPECT_EQ(5, both.DiskCount());
	EXPECT_EQ(twoDisks, both.WriteD77());
}

TEST(FloppyFormats, D77TrackTablesAndBrokenRecords)
{
	const D77Sector a{0, 0, 1, 1, 2, 0, 256, 0x11}, b{0, 0, 2, 1, 2, 0, 256, 0x22};
	struct Case
	{
		const char *what;
		std::vector<unsigned char> disk;
		size_t tracks;
		size_t sectorsOfLast;
		bool inPart;
	};
	auto entries3 = [](std::vector<std::pair<size_t, std::vector<D77Sector>>> t) { return D77Disk(3, t); };
	std::vector<Case> cases = {
	    {"0, 0, X: two empty tracks first", entries3({{2, {a, b}}}), 3, 2, false},
	    {"X, 0, 0: one track", entries3({{0, {a, b}}}), 1, 2, false},
	    {"sector count 0: an empty track", entries3({{0, {{0, 0, 1, 1, 0, 0, 256, 0}}}}), 1, 0, false},
	    {"N 5 with 256 bytes", entries3({{0, {{0, 0, 1, 5, 1, 0, 256, 0}}}}), 1, 1, false},
	    {"count inconsistent", entries3({{0, {a, {0, 0, 2, 1, 3, 0, 256, 0}}}}), 1, 1, true},
	    {"size does not match N", entries3({{0, {a, {0, 0, 2, 2, 2, 0, 256, 0}}}}), 1, 1, true},
	};
	// A disk of 2B0h bytes whose entries are all zero.
	std::vector<unsigned char> empty(0x2B0, 0);
	Put32(empty, 0x1C, 0x2B0);
	cases.push_back({"all entries zero", empty, 0, 0, false});
	// The last sector's data running past the disk's end.
	auto cut = entries3({{0, {a, b}}});
	Put32(cut, 0x1C, (uint32_t)cut.size() - 10);
	cases.push_back({"data past the disk", cut, 1, 1, true});

	for(auto &c : cases)
	{
		auto file = c.disk;
		file.resize(std::max<size_t>(file.size(), 0x2A0), 0); // a file holds at least a header's worth
		FloppyImage disk;
		bool inPart = false;
		testing::internal::CaptureStdout();
		disk.ReadD77Disk(file.data(), c.disk.size(), false, inPart);
		const std::string out = testing::internal::GetCapturedStdout();
		EXPECT_EQ(c.inPart, inPart) << c.what;
		EXPECT_EQ(c.inPart, !out.empty()) << c.what << out;
		ASSERT_EQ(c.tracks, disk.tracks.size()) << c.what;
		if(0 < c.tracks)
		{
			EXPECT_EQ(c.sectorsOfLast, disk.tracks.back().sectors.size()) << c.what;
		}
	}

	// A stored status 01h is read and written back as B0h.
	FloppyImageFile f;
	auto d = D77Disk(164, {{0, {{0, 0, 1, 1, 1, 0x01, 256, 0}}}});
	f.ReadD77(d, false);
	ASSERT_EQ(1, f.DiskCount());
	EXPECT_EQ(0xB0, f.disks[0].tracks[0].sectors[0].status);
	EXPECT_EQ(0xB0, f.WriteD77()[0x2B0 + 8]);
}

// A disk is written back with the track table it was read with: a written sector changes its own
// bytes and nothing else, so the file keeps its size (a 2A0h header written back as 2B0h would
// grow it at every write-back, and a torn growth would no longer read as a D77).  A table too
// short for a track the guest formats grows with the track list.
TEST(FloppyFormats, D77WriteBackKeepsTheTrackTableItWasReadWith)
{
	const D77Sector a{0, 0, 1, 1, 1, 0, 256, 0x11}, b{2, 1, 1, 1, 1, 0, 256, 0x22};
	for(const size_t entries : {160, 164, 170})
	{
		SCOPED_TRACE(entries);
		const auto disk = D77Disk(entries, {{0, {a}}, {5, {b}}});
		auto file = disk;
		file.insert(file.end(), disk.begin(), disk.end());
		FloppyImageFile f;
		f.ReadD77(file, false);
		ASSERT_EQ(2, f.DiskCount());
		EXPECT_FALSE(f.readInPart);
		EXPECT_EQ(file, f.WriteD77());

		const std::vector<unsigned char> data(256, 0x5A);
		ASSERT_EQ(256, f.disks[1].WriteSector(2, 1, 1, 256, data.data()));
		auto expected = file;
		std::copy(data.begin(), data.end(), expected.begin() + (std::ptrdiff_t)(disk.size() + disk.size() - 256));
		EXPECT_EQ(expected, f.WriteD77());

		// Cylinder 85 side 1 is track 171.
		FloppySector s;
		s.Make(85, 1, 1, 256);
		s.sectorCount = 1;
		ASSERT_TRUE(f.disks[0].FormatTrack(85, 1, 1, &s));
		const auto grown = f.WriteD77();
		EXPECT_EQ(0x20u + 4 * std::max<size_t>(entries, 172), (size_t)grown[0x20] | (size_t)grown[0x21] << 8);
	}
}

TEST(FloppyFormats, TruncatedD77AndRddFilesReadInPartWithoutOverrun)
{
	TempDir dir("trunc");
	const auto raw = MakeFatImage(dir, Size(320), dir / "d.img");
	FloppyImageFile f;
	ASSERT_TRUE(f.ReadRaw(raw, false));
	f.disks[0].tracks[3].sectors[0].unstable.assign(256, true);
	const auto d77 = f.WriteD77();
	const auto rdd = f.WriteRDD();
	for(size_t len = 0x2A0; len < d77.size(); len += 4099)
	{
		std::vector<unsigned char> part(d77.begin(), d77.begin() + (long)len);
		FloppyImageFile g;
		testing::internal::CaptureStdout();
		g.ReadD77(part, false);
		testing::internal::GetCapturedStdout();
		EXPECT_TRUE(g.readInPart) << len;
	}
	for(size_t len = 16; len < rdd.size(); len += 4099)
	{
		std::vector<unsigned char> part(rdd.begin(), rdd.begin() + (long)len);
		FloppyImageFile g;
		g.ReadRDD(part, false);
		EXPECT_LE(g.DiskCount(), 1);
	}

	// A disk running past the end of the file is not read, and the file counts as read in part.
	auto two = d77;
	two.insert(two.end(), d77.begin(), d77.begin() + 0x400);
	FloppyImageFile g;
	testing::internal::CaptureStdout();
	g.ReadD77(two, false);
	testing::internal::GetCapturedStdout();
	EXPECT_EQ(1, g.DiskCount());
	EXPECT_TRUE(g.readInPart);
}

TEST(FloppyFormats, RddTagsFlagsAndBrokenDisks)
{
	auto tag = [](std::vector<unsigned char> &v, unsigned char kind, std::vector<std::pair<int, int>> bytes = {}) {
		const size_t at = v.size();
		v.resize(at + 16, 0);
		v[at] = kind;
		for(auto &b : bytes)
		{
			v[at + b.first] = (unsigned char)b.second;
		}
		return at;
	};
	auto header = [] {
		std::vector<unsigned char> v(0x40, 0);
		std::memcpy(v.data(), "REALDISKDUMP", 12);
		v[0x12] = 0x10;
		v[0x13] = 0x01;
		std::memcpy(v.data() + 0x20, "A LONG RDD DISK NAME", 20);
		return v;
	};

	// A 300-byte sector of N = 1, and a second disk straight after the first's End of disk tag.
	auto v = header();
	tag(v, 0x01);
	const size_t sectorTag = tag(v, 0x03, {{1, 0}, {2, 0}, {3, 1}, {4, 1}, {14, 300 & 0xFF}, {15, 300 >> 8}});
	v.insert(v.end(), 304, 0xAB); // 300 bytes padded to 16
	const size_t nextTag = tag(v, 0x05);
	tag(v, 0x06);
	EXPECT_EQ(sectorTag + 320, nextTag);
	const size_t firstDisk = v.size();
	auto second = header();
	tag(second, 0x06);
	v.insert(v.end(), second.begin(), second.end());
	FloppyImageFile f;
	EXPECT_TRUE(f.ReadRDD(v, false));
	ASSERT_EQ(2, f.DiskCount());
	EXPECT_EQ(300u, f.disks[0].tracks[0].sectors[0].data.size());
	EXPECT_EQ(0x10, f.disks[0].MediaTypeByte());
	EXPECT_EQ(0x01, f.disks[0].WriteProtectByte());
	EXPECT_EQ(0, std::memcmp(f.disks[0].header, "A LONG RDD DISK ", 16));
	EXPECT_EQ(32u, f.disks[0].longName.size());
	// Protecting a disk protected by its RDD header changes nothing.
	f.disks[0].SetWriteProtected();
	EXPECT_EQ(0x01, f.disks[0].WriteProtectByte());
	EXPECT_FALSE(f.disks[0].IsModified());

	// Flags of an ID mark (16) and of a sector (256) go out as tags of 2 and 32 bytes and come back.
	FloppyImageFile flags;
	flags.AddDisk(2, "F");
	auto &t = flags.disks[0].tracks[0];
	t.idMarks.emplace_back();
	t.idMarks[0].raw[0] = 0x02;
	t.idMarks[0].unstable.assign(16, false);
	t.idMarks[0].unstable[9] = true;
	FloppySector s;
	s.Make(0, 0, 1, 256);
	s.rddFlagBit1 = true;
	for(size_t i = 0; i < 256; ++i)
	{
		s.data[i] = (unsigned char)(i * 3 + 1);
	}
	s.unstable.assign(256, false);
	t.sectors = {s, s};
	t.sectors[1].data[7] ^= 0xFF;
	const auto written = flags.WriteRDD();
	FloppyImageFile back;
	EXPECT_TRUE(back.ReadRDD(written, false));
	ASSERT_EQ(1, back.DiskCount());
	EXPECT_EQ(t.idMarks[0].unstable, back.disks[0].tracks[0].idMarks[0].unstable);
	const auto &bs = back.disks[0].tracks[0].sectors;
	ASSERT_EQ(2u, bs.size());
	ASSERT_EQ(256u, bs[0].unstable.size());
	EXPECT_TRUE(bs[0].unstable[7]);
	EXPECT_EQ(bs[0].unstable, bs[1].unstable);
	size_t flagTags = 0;
	for(size_t at = 0x40; at + 16 <= written.size(); at += 16)
	{
		if(0x10 == written[at] && 0 == written[at + 1])
		{
			const unsigned int count = written[at + 14] | (written[at + 15] << 8);
			EXPECT_TRUE(2 == count || 32 == count) << count;
			++flagTags;
		}
	}
	EXPECT_EQ(3u, flagTags);

	// Broken disks fail; a later broken disk leaves the earlier ones, read in part.
	struct Bad
	{
		const char *what;
		std::vector<unsigned char> disk;
	};
	std::vector<Bad> bad;
	{
		auto d = header();
		tag(d, 0x01);
		tag(d, 0x01, {{1, 2}, {2, 1}}); // track 5
		tag(d, 0x05);
		tag(d, 0x01, {{1, 1}, {2, 1}}); // track 3: already there, so no current track
		tag(d, 0x03, {{14, 1}});
		d.resize(d.size() + 16, 0);
		bad.push_back({"sector without a track", d});
	}
	for(auto kind : {0x03, 0x04, 0x10})
	{
		auto d = header();
		tag(d, 0x01);
		if(0x10 == kind)
		{
			tag(d, 0x03, {{14, 16}});
			d.resize(d.size() + 16, 0);
		}
		tag(d, (unsigned char)kind, {{14, 0xFF}, {15, 0x7F}});
		d.resize(d.size() + 64, 0);
		bad.push_back({"payload past the data", d});
	}
	{
		auto d = header();
		tag(d, 0x01);
		tag(d, 0x04, {{1, 1}});
		bad.push_back({"dump for another track", d});
		auto u = header();
		tag(u, 0x10, {{14, 1}});
		u.resize(u.size() + 16, 0);
		bad.push_back({"flags without data", u});
		auto w = header();
		tag(w, 0x07);
		bad.push_back({"undefined tag", w});
	}
	for(auto &b : bad)
	{
		FloppyImageFile one;
		EXPECT_FALSE(one.ReadRDD(b.disk, false)) << b.what;
		EXPECT_EQ(0, one.DiskCount()) << b.what;
		auto joined = std::vector<unsigned char>(v.begin(), v.begin() + (long)firstDisk);
		joined.insert(joined.end(), b.disk.begin(), b.disk.end());
		FloppyImageFile later;
		EXPECT_FALSE(later.ReadRDD(joined, false)) << b.what;
		EXPECT_EQ(1, later.DiskCount()) << b.what;
		EXPECT_TRUE(later.readInPart) << b.what;
	}
}

TEST(FloppyFormats, UnstableBytesFromRepeatedSectors)
{
	FloppySector other, copy;
	other.Make(1, 0, 1, 256);
	copy.Make(1, 0, 3, 256);
	for(size_t i = 0; i < 256; ++i)
	{
		copy.data[i] = (unsigned char)(i * 7 + i / 3); // no run of 18 equal bytes
	}
	FloppyTrack t;
	t.sectors = {copy, other, copy};
	t.sectors[2].data[5] ^= 1;
	t.sectors[2].data[200] ^= 1;
	FloppySector shorter;
	shorter.Make(1, 0, 3, 128);
	t.sectors.push_back(shorter);
	t.DeriveUnstableBytes();
	for(size_t k : {0u, 2u})
	{
		ASSERT_EQ(256u, t.sectors[k].unstable.size());
		for(size_t i = 0; i < 256; ++i)
		{
			EXPECT_EQ(5 == i || 200 == i, (bool)t.sectors[k].unstable[i]) << k << " " << i;
		}
	}
	EXPECT_EQ(std::vector<bool>(128, false), t.sectors[3].unstable);

	// A run of 20 equal bytes is filler, one of 17 may be weak.
	for(size_t run : {20u, 17u})
	{
		FloppySector a;
		a.Make(0, 0, 1, 256);
		for(size_t i = 0; i < 256; ++i)
		{
			a.data[i] = (unsigned char)(i < run ? 0x55 : i * 5 + 1);
		}
		auto b = a;
		for(size_t i = 0; i < run; ++i)
		{
			b.data[i] = 0xAA;
		}
		FloppyTrack rt;
		rt.sectors = {a, other, b};
		rt.DeriveUnstableBytes();
		EXPECT_EQ(17u == run, (bool)rt.sectors[0].unstable[0]) << run;
		// Tracks of one sector ID keep no flags; RDD copies without bit 1 neither.
		FloppyTrack same;
		same.sectors = {a, b};
		same.DeriveUnstableBytes();
		EXPECT_TRUE(same.sectors[0].unstable.empty());
		same.DeriveUnstableBytesFromSamples();
		EXPECT_TRUE(same.sectors[0].unstable.empty());
	}
}

TEST(FloppyFormats, TrackImagesLookupsWritesAndFormats)
{
	FloppyImageFile f;
	auto &disk = f.disks[(size_t)f.AddDisk(160, "T")];
	FloppySector s;
	s.Make(0, 0, 1, 256);
	s.sectorCount = 1;
	int calls = 0;
	const FloppyRandomSource counting = [&calls] { return ++calls; };
	EXPECT_EQ(6144u, disk.MakeTrackImage(80, 0, counting).size());
	EXPECT_EQ(6144, calls);
	EXPECT_EQ(546u, disk.MakeTrackImage(0, 0).size());
	disk.tracks[0].sectors = {s};
	EXPECT_EQ(948u, disk.MakeTrackImage(0, 0).size());
	disk.tracks[0].sectors = {s, s};
	EXPECT_EQ(948u, disk.MakeTrackImage(0, 0).size());

	// The first track whose first sector is C 0 H 0 decides, even without R 1.
	FloppySector r2, r1;
	r2.Make(0, 0, 2, 256);
	r1.Make(0, 0, 1, 256);
	r2.sectorCount = r1.sectorCount = 1;
	disk.tracks[0].sectors = {r2};
	disk.tracks[4].sectors = {r1};
	EXPECT_EQ(nullptr, disk.FindSector(0, 0, 1));

	std::vector<unsigned char> bytes(300, 0x5A);
	EXPECT_EQ(256, disk.WriteSector(0, 0, 2, 300, bytes.data()));
	EXPECT_TRUE(disk.IsModified());
	disk.ClearModified();
	EXPECT_EQ(0, disk.WriteSector(0, 0, 2, 0, bytes.data()));
	EXPECT_FALSE(disk.IsModified());

	// Cylinder 85 side 1 grows the track list; the D77 writer's table grows with it.
	EXPECT_TRUE(disk.FormatTrack(85, 1, 1, &s));
	EXPECT_EQ(172u, disk.tracks.size());
	const auto d77 = f.WriteD77();
	FloppyImageFile back;
	back.ReadD77(d77, false);
	ASSERT_EQ(1, back.DiskCount());
	EXPECT_EQ(172u, back.disks[0].tracks.size());
	EXPECT_EQ(1u, back.disks[0].tracks[171].sectors.size());
	disk.tracks.resize(160);
	const auto short77 = f.WriteD77(); // 164 or fewer tracks keep the 2B0h header
	EXPECT_EQ(0x2B0u, (size_t)short77[0x20] | (size_t)short77[0x21] << 8);
}

TEST(FloppyFormats, D7XPatchLines)
{
	TempDir dir("d7x");
	FloppyImageFile f;
	auto &disk = f.disks[(size_t)f.AddDisk(8, "P")];
	FloppySector a, b;
	a.Make(2, 1, 3, 256);
	b.Make(2, 1, 7, 256);
	disk.tracks[5].sectors = {b, a};

	struct Case
	{
		const char *text;
		int result;
		uint32_t nsPerByte;
		std::vector<int> flagsOfR3, flagsOfR7;
		const char *printed;
	};
	const Case cases[] = {
	    {"s 2 1 3 nsbyte 16000 usbyte 10 4 // weak\n", 0, 16000, {10, 11, 12, 13}, {}, "NSBYTE applied to 2 1 3\nUSBYTE applied to 2 1 3\n"},
	    {"S P2 1 0 USBYTE 0 8\n", 0, 0, {}, {0, 1, 2, 3, 4, 5, 6, 7}, "USBYTE applied to 2 1 0\n"},
	    {"S 2 1 3 USBYTE -5 7 USBYTE 250 2000000000\n", 0, 0, {0, 1, 250, 251, 252, 253, 254, 255}, {}, "USBYTE applied to 2 1 3\nUSBYTE applied to 2 1 3\n"},
	    {"S 2 1 3 USBYTE 2147483647 2147483647\n", 0, 0, {}, {}, "USBYTE applied to 2 1 3\n"},
	    {"X 2 1 3 NSBYTE 5\nS 9 9 9 NSBYTE 5\n", 0, 0, {}, {}, ""},
	    {"S 2 1\n", 3, 0, {}, {}, ""},
	    {"S 2 1 3 NSBYTE\n", 3, 0, {}, {}, ""},
	    {"S 2 1 3 USBYTE 1\n", 3, 0, {}, {}, ""},
	};
	for(auto &c : cases)
	{
		auto copy = f;
		auto &d = copy.disks[0];
		const std::string name = dir / "p.d7x";
		ASSERT_TRUE(WriteBinaryFile(name, strlen(c.text), (const unsigned char *)c.text));
		FloppyPatch patch;
		EXPECT_EQ(c.result, patch.Load(name)) << c.text;
		testing::internal::CaptureStdout();
		patch.Apply(d);
		EXPECT_EQ(c.printed, testing::internal::GetCapturedStdout()) << c.text;
		const auto &t = d.tracks[5].sectors;
		EXPECT_EQ(c.nsPerByte, t[1].nsPerByte) << c.text;
		for(auto [sector, want] : {std::pair{&t[1], c.flagsOfR3}, std::pair{&t[0], c.flagsOfR7}})
		{
			std::vector<int> set;
			for(size_t i = 0; i < sector->unstable.size(); ++i)
			{
				if(sector->unstable[i])
				{
					set.push_back((int)i);
				}
			}
			EXPECT_EQ(want, set) << c.text;
		}
		EXPECT_FALSE(d.IsModified());
	}
	EXPECT_EQ(1, FloppyPatch().Load(dir / "missing.d7x"));
}
