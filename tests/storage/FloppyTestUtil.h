// Floppy fixtures made by real tools: FAT images by mformat/mcopy, checked with mtype, mshowfat
// and fsck.fat.  A missing tool fails the test.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "foundation/util/FileUtil.h"
#include "storage/FloppyImage.h"

namespace floppy_test
{
struct ToolResult
{
	int status = -1;
	std::string out;
};

inline ToolResult RunTool(const std::string &cmd)
{
	ToolResult r;
	FILE *p = popen((cmd + " 2>&1").c_str(), "r");
	if(nullptr == p)
	{
		return r;
	}
	char buf[4096];
	size_t n;
	while(0 < (n = fread(buf, 1, sizeof(buf), p)))
	{
		r.out.append(buf, n);
	}
	r.status = pclose(p);
	return r;
}

// A folder of its own under the test temp folder, removed with the object.
struct TempDir
{
	std::filesystem::path path;
	explicit TempDir(const std::string &name)
	{
		path = std::filesystem::path(testing::TempDir()) / ("floppy_" + name + "_" + std::to_string(getpid()));
		std::filesystem::remove_all(path);
		std::filesystem::create_directories(path);
	}
	~TempDir() { std::filesystem::remove_all(path); }
	std::string operator/(const std::string &f) const { return (path / f).string(); }
};

// What the machine prints is kept out of the test's output for the life of the object, also when
// an assertion leaves the test early.
struct QuietStdout
{
	QuietStdout() { testing::internal::CaptureStdout(); }
	~QuietStdout() { testing::internal::GetCapturedStdout(); }
	QuietStdout(const QuietStdout &) = delete;
	QuietStdout &operator=(const QuietStdout &) = delete;
};

struct RawSize
{
	int kb;
	int cylinders, sectorsPerTrack, sectorSize, sizeCode;
	int mediaType; // FloppyMediaType GuessMediaType gives
	uint8_t mediaByte;
};
inline const std::vector<RawSize> &RawSizes(void)
{
	static const std::vector<RawSize> sizes = {
	    {320, 40, 16, 256, 1, 1, 0x00},  {640, 80, 8, 512, 2, 2, 0x10},    {720, 80, 9, 512, 2, 3, 0x10},
	    {1232, 77, 8, 1024, 3, 4, 0x20}, {1440, 80, 18, 512, 2, 5, 0x20},
	};
	return sizes;
}

const char fileText[] = "ORIGINAL CONTENT OF THE TEST FILE, LONG ENOUGH TO SEE THE MARKER GO OVER IT\n";

// A FAT image by mformat with the size's geometry, holding HELLO.TXT copied in by mcopy.
inline std::vector<unsigned char> MakeFatImage(const TempDir &dir, const RawSize &g, const std::string &img)
{
	const std::string text = dir / "hello.txt";
	std::vector<unsigned char> content(fileText, fileText + sizeof(fileText) - 1);
	WriteBinaryFile(text, content.size(), content.data());
	std::filesystem::remove(img);
	const auto fmt = RunTool("mformat -C -i '" + img + "' -t " + std::to_string(g.cylinders) + " -h 2 -s " +
	                     std::to_string(g.sectorsPerTrack) + " -S " + std::to_string(g.sizeCode) + " ::");
	EXPECT_EQ(0, fmt.status) << fmt.out;
	const auto cp = RunTool("mcopy -i '" + img + "' '" + text + "' ::HELLO.TXT");
	EXPECT_EQ(0, cp.status) << cp.out;
	return ReadBinaryFile(img);
}

struct Chr
{
	int C, H, R;
	uint64_t offset; // byte offset in the raw image
};

// The first sector of HELLO.TXT: its cluster from mshowfat, the layout from the boot sector.
inline Chr FileSector(const std::string &img, const RawSize &g)
{
	const auto fat = RunTool("mshowfat -i '" + img + "' ::HELLO.TXT");
	EXPECT_EQ(0, fat.status) << fat.out;
	const auto lt = fat.out.find('<');
	const int cluster = (std::string::npos == lt ? 2 : std::stoi(fat.out.substr(lt + 1)));
	std::vector<unsigned char> b;
	EXPECT_TRUE(ReadRegularFileRange(img, 0, 64, b));
	b.resize(64);
	auto u16 = [&b](int at) { return (int)b[at] | ((int)b[at + 1] << 8); };
	const int bps = u16(11), spc = b[13], reserved = u16(14), fats = b[16], rootEntries = u16(17),
	          fatSize = u16(22);
	EXPECT_EQ(g.sectorSize, bps);
	const int firstData = reserved + fats * fatSize + (rootEntries * 32 + bps - 1) / bps;
	const int lba = firstData + (cluster - 2) * spc;
	const int track = lba / g.sectorsPerTrack;
	return {track / 2, track % 2, lba % g.sectorsPerTrack + 1, (uint64_t)lba * (uint64_t)bps};
}

inline std::string MType(const std::string &img)
{
	return RunTool("mtype -i '" + img + "' ::HELLO.TXT").out;
}
} // namespace floppy_test
