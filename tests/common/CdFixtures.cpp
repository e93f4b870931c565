/*
 * Builds a small disc with a data track and an audio track and writes it in several image formats
 * that describe the same sectors. External tools make the ISO and the tone; the data is wrapped
 * into raw 2352-byte sectors, the audio is appended, and each descriptor is written from the same
 * sector numbers. The result is built on the first request and shared by later callers in the
 * process. Tool failures are reported as GoogleTest failures, and a success flag set as the last
 * step tells a finished disc from a partial one.
 */
#include "common/CdFixtures.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "foundation/util/FileUtil.h"

namespace fs = std::filesystem;

namespace
{
// Packs two decimal digits into one byte, 59 becoming 59h; v must be below 100.
uint8_t Bcd(uint32_t v)
{
	return (uint8_t)((v / 10) * 16 + v % 10);
}

void Put16(std::vector<unsigned char> &b, size_t at, uint32_t v)
{
	b[at] = (unsigned char)v;
	b[at + 1] = (unsigned char)(v >> 8);
}

void Put32(std::vector<unsigned char> &b, size_t at, uint32_t v)
{
	Put16(b, at, v & 0xFFFF);
	Put16(b, at + 2, v >> 16);
}

// Formats a sector count as minutes, seconds and frames at 75 frames a second: 4660 gives
// 01:02:10. No 150-sector lead is added, because cue sheet times count from the start of the file.
std::string Msf(uint32_t lba)
{
	char text[16];
	std::snprintf(text, sizeof(text), "%02u:%02u:%02u", lba / 4500, (lba / 75) % 60, lba % 75);
	return text;
}

CdDiscFixture Build(void)
{
	CdDiscFixture fx;
	fx.dir = MakeCdTestDir("cd_disc");
	const std::string content = fx.dir + "/content";
	fs::create_directories(content + "/SUB");
	WriteFileText(content + "/README.TXT", "A small disc for the CD image tests.\n");
	std::vector<unsigned char> pattern(5000);
	for (size_t i = 0; i < pattern.size(); ++i)
	{
		// The values run through all 256 bytes before repeating, and 5000 bytes fill two 2048-byte
		// sectors plus 904 bytes of a third, giving the file a partial last sector.
		pattern[i] = (unsigned char)(i * 7 + 3);
	}
	WriteFileBytes(content + "/SUB/PATTERN.BIN", pattern);

	fx.isoPath = fx.dir + "/disc.iso";
	RunTool("genisoimage -quiet -V QUORLANCD -o '" + fx.isoPath + "' '" + content + "'");
	const std::string tonePath = fx.dir + "/tone.raw";
	RunTool("sox -n -r 44100 -c 2 -b 16 -e signed-integer -L -t raw '" + tonePath + "' synth 2 sine 1000 vol 0.5");
	fx.iso = ReadBinaryFile(fx.isoPath);
	fx.tone = ReadBinaryFile(tonePath);
	// Two seconds of 16-bit stereo at 44100 Hz are 352,800 bytes, exactly 150 sectors of 2352. An
	// early return here leaves ok unset.
	if (fx.iso.empty() || 0 != fx.iso.size() % 2048 || 150 * 2352 != fx.tone.size())
	{
		ADD_FAILURE() << "genisoimage or sox did not make the disc's parts";
		return fx;
	}
	fx.dataSectors = (uint32_t)(fx.iso.size() / 2048);
	fx.audioIndex00 = fx.dataSectors;
	// The second track has a 150-sector gap before its sound: with 200 data sectors, index 00 is
	// at 200, index 01 at 350 and the disc ends at 500.
	fx.audioStart = fx.dataSectors + 150;
	fx.sectorCount = fx.audioStart + 150;

	const std::vector<unsigned char> data = MakeMode1RawSectors(fx.iso, 0);
	// The gap is stored as real zero sectors, which keeps sector N at byte N * 2352 in the joined
	// image.
	std::vector<unsigned char> audio(150 * 2352, 0);
	audio.insert(audio.end(), fx.tone.begin(), fx.tone.end());
	fx.bin = data;
	fx.bin.insert(fx.bin.end(), audio.begin(), audio.end());

	fx.binPath = fx.dir + "/disc.bin";
	fx.cuePath = fx.dir + "/disc.cue";
	WriteFileBytes(fx.binPath, fx.bin);
	WriteFileText(fx.cuePath,
	              "REM a data track and an audio track\r\n"
	              "FILE \"disc.bin\" BINARY\r\n"
	              "  TRACK 01 MODE1/2352\r\n"
	              "    INDEX 01 00:00:00\r\n"
	              "  TRACK 02 AUDIO\r\n"
	              "    INDEX 00 " + Msf(fx.audioIndex00) + "\r\n"
	              "    INDEX 01 " + Msf(fx.audioStart) + "\r\n");

	fx.multiCuePath = fx.dir + "/multi.cue";
	WriteFileBytes(fx.dir + "/multi-1.bin", data);
	WriteFileBytes(fx.dir + "/multi-2.bin", audio);
	// Times restart with each FILE, so the audio indexes are 0 and two seconds (150 sectors) here,
	// not disc positions.
	WriteFileText(fx.multiCuePath,
	              "FILE \"multi-1.bin\" BINARY\n"
	              "  TRACK 01 MODE1/2352\n"
	              "    INDEX 01 00:00:00\n"
	              "FILE \"multi-2.bin\" BINARY\n"
	              "  TRACK 02 AUDIO\n"
	              "    INDEX 00 00:00:00\n"
	              "    INDEX 01 00:02:00\n");

	fx.ccdPath = fx.dir + "/clone.ccd";
	WriteFileBytes(fx.dir + "/clone.img", fx.bin);
	// The PLBA and INDEX values are plain sector numbers on the disc, without the 150-sector
	// offset; Control 4 marks the data track and 0 the audio track.
	WriteFileText(fx.ccdPath,
	              "[CloneCD]\nVersion=3\n[Disc]\nTocEntries=5\nSessions=1\nDataTracksScrambled=0\n"
	              "[Session 1]\nPreGapMode=1\nPreGapSubC=0\n"
	              "[Entry 0]\nSession=1\nPoint=0xa0\nADR=0x01\nControl=0x04\nTrackNo=0\nPMin=1\n"
	              "[Entry 3]\nSession=1\nPoint=0x01\nADR=0x01\nControl=0x04\nTrackNo=0\nPLBA=0\n"
	              "[Entry 4]\nSession=1\nPoint=0x02\nADR=0x01\nControl=0x00\nTrackNo=0\nPLBA=" +
	                  std::to_string(fx.audioStart) +
	                  "\n"
	                  "[TRACK 1]\nMODE=1\nINDEX 1=0\n"
	                  "[TRACK 2]\nMODE=0\nINDEX 0=" +
	                  std::to_string(fx.audioIndex00) + "\nINDEX 1=" + std::to_string(fx.audioStart) + "\n");

	fx.mdsPath = fx.dir + "/media.mds";
	WriteFileBytes(fx.dir + "/media.mdf", fx.bin);
	// The audio entry points past the gap, at index 01, and its byte offset must agree with that
	// sector.
	WriteFileBytes(fx.mdsPath, MakeMdsDescriptor({{0xAA, 0, 0, 2352}, {0xA9, fx.audioStart, fx.audioStart * 2352, 2352}},
	                                             fx.sectorCount));
	fx.ok = true;
	return fx;
}
}  // namespace

// GoogleTest picks up this overload to show the value in failure messages.
void PrintTo(const CdMsf &msf, std::ostream *os)
{
	*os << msf.min << ":" << msf.sec << ":" << msf.frm;
}

const CdDiscFixture &CdDisc(void)
{
	// Build runs once, so its own failures land in the first test that asks; the check below makes
	// every later caller fail too.
	static const CdDiscFixture fx = Build();
	if (!fx.ok)
	{
		ADD_FAILURE() << "the CD image fixture could not be built";
	}
	return fx;
}

// Wraps each full 2048-byte block as a Mode 1 sector: 12 sync bytes, a 3-byte address, the mode
// byte and the data. The last 288 bytes, where error codes belong, stay zero, and a partial block
// at the end is dropped.
std::vector<unsigned char> MakeMode1RawSectors(const std::vector<unsigned char> &userData, uint32_t firstLba)
{
	const size_t n = userData.size() / 2048;
	std::vector<unsigned char> raw(n * 2352, 0);
	for (size_t k = 0; k < n; ++k)
	{
		unsigned char *s = raw.data() + k * 2352;
		for (int i = 1; i <= 10; ++i)
		{
			s[i] = 0xFF;
		}
		// Header addresses count from 150 sectors before sector 0, so sector 0 is stamped
		// 00:02:00.
		const uint32_t address = firstLba + (uint32_t)k + 150;
		s[12] = Bcd(address / 4500);
		s[13] = Bcd((address / 75) % 60);
		s[14] = Bcd(address % 75);
		s[15] = 1;
		std::copy(userData.begin() + (long)(k * 2048), userData.begin() + (long)((k + 1) * 2048), s + 16);
	}
	return raw;
}

// The process number keeps parallel test runs apart. A second call with the same name in one
// process wipes the first folder.
std::string MakeCdTestDir(const std::string &name)
{
	const fs::path dir = fs::path(testing::TempDir()) / (name + "_" + std::to_string(getpid()));
	fs::remove_all(dir);
	fs::create_directories(dir);
	return dir.string();
}

void WriteFileBytes(const std::string &path, const std::vector<unsigned char> &bytes)
{
	std::ofstream out(path, std::ios::binary | std::ios::trunc);
	out.write(reinterpret_cast<const char *>(bytes.data()), (std::streamsize)bytes.size());
}

void WriteFileText(const std::string &path, const std::string &text)
{
	// Going through the binary writer keeps line ends exactly as given, CRLF included.
	WriteFileBytes(path, std::vector<unsigned char>(text.begin(), text.end()));
}

std::vector<unsigned char> MakeMdsDescriptor(const std::vector<MdsTrackSpec> &tracks, uint32_t sectorCount)
{
	const uint32_t blocks = 3 + (uint32_t)tracks.size();
	// An 88-byte header and a 24-byte session block come first, then 80 bytes per block. Two
	// tracks make 5 blocks, so the blocks start at 112 and the file name at 512.
	const uint32_t trackBlocks = 88 + 24, fileNames = trackBlocks + blocks * 80;
	std::vector<unsigned char> mds(fileNames + 16, 0);
	const char signature[] = "MEDIA DESCRIPTOR";
	std::copy(signature, signature + 16, mds.begin());
	mds[16] = 1;
	mds[17] = 3;
	Put16(mds, 18, 0);  // CD-ROM
	Put16(mds, 20, 1);  // one session
	Put32(mds, 80, 88);
	Put32(mds, 88, (uint32_t)-150);
	Put32(mds, 92, sectorCount + 150);
	Put16(mds, 96, 1);
	mds[98] = (unsigned char)blocks;
	mds[99] = 3;
	Put16(mds, 100, 1);
	Put16(mds, 102, (uint32_t)tracks.size());
	Put32(mds, 108, trackBlocks);
	for (uint32_t k = 0; k < 3; ++k)  // lead-in points A0h, A1h, A2h
	{
		mds[trackBlocks + 80 * k + 4] = (unsigned char)(0xA0 + k);
	}
	for (size_t i = 0; i < tracks.size(); ++i)
	{
		// Track blocks follow the three lead-in blocks, hence the 3 in the index.
		const size_t b = trackBlocks + 80 * (3 + i);
		mds[b] = tracks[i].mode;
		mds[b + 2] = (0xAA == tracks[i].mode ? 0x14 : 0x10);
		mds[b + 3] = (unsigned char)(i + 1);
		mds[b + 4] = (unsigned char)(i + 1);
		// This address includes the 150-sector offset and is stored in plain binary, unlike the
		// BCD sector headers; the start sector written below omits the offset.
		const uint32_t address = tracks[i].startSector + 150;
		mds[b + 9] = (unsigned char)(address / 4500);
		mds[b + 10] = (unsigned char)((address / 75) % 60);
		mds[b + 11] = (unsigned char)(address % 75);
		Put16(mds, b + 16, tracks[i].sectorSize);
		Put32(mds, b + 36, tracks[i].startSector);
		Put32(mds, b + 40, tracks[i].offset);
		Put32(mds, b + 48, 1);
		Put32(mds, b + 52, fileNames);
	}
	// The star stands for the descriptor's own base name, so media.mds leads to media.mdf.
	const char name[] = "*.mdf";
	std::copy(name, name + sizeof(name), mds.begin() + fileNames);
	return mds;
}

// Returns the command's standard output, or an empty string with a test failure if it cannot start
// or exits with an error; output already read is then discarded.
std::string RunTool(const std::string &command)
{
	std::string out;
	FILE *p = popen((command + " 2>/dev/null").c_str(), "r");
	if (nullptr == p)
	{
		ADD_FAILURE() << "cannot run: " << command;
		return out;
	}
	char buf[4096];
	size_t n;
	// The pipe is drained to its end before pclose, so a command with much output is not cut off.
	while (0 < (n = fread(buf, 1, sizeof(buf), p)))
	{
		out.append(buf, n);
	}
	if (0 != pclose(p))
	{
		ADD_FAILURE() << "failed (is the tool installed?): " << command;
		return std::string();
	}
	return out;
}

std::vector<std::string> LinesStartingWith(const std::string &out, const std::string &prefix)
{
	std::vector<std::string> found;
	std::istringstream in(out);
	std::string line;
	while (std::getline(in, line))
	{
		// A line shorter than the prefix simply does not match, and an empty prefix matches every
		// line.
		if (0 == line.compare(0, prefix.size(), prefix))
		{
			found.push_back(line);
		}
	}
	return found;
}
