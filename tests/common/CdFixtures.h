// One small disc in every image form, made at test time by real tools (genisoimage, sox)
// and written out by test code: a Mode 1 data track holding a genisoimage ISO, then an
// audio track with two seconds of silence (its INDEX 00 part) and two seconds of a
// 1 kHz stereo tone.  The CD drive tests reuse it.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "storage/CdImage.h"

// Lets a failed comparison show positions as MM:SS:FF.
void PrintTo(const CdMsf &msf, std::ostream *os);

struct CdDiscFixture
{
	bool ok = false;  // false (and the calling test failed) when a tool was missing
	std::string dir;
	std::vector<unsigned char> iso;   // the genisoimage output
	std::vector<unsigned char> tone;  // 2 s, 1 kHz, stereo, signed 16-bit LE, 44,100 Hz
	std::vector<unsigned char> bin;   // data track, silence, tone: the whole disc in 2352-byte sectors
	uint32_t dataSectors = 0;         // sectors of the data track's ISO
	uint32_t audioIndex00 = 0;        // = dataSectors
	uint32_t audioStart = 0;          // INDEX 01 of track 2 = dataSectors + 150
	uint32_t sectorCount = 0;         // audioStart + 150

	std::string isoPath;       // <dir>/disc.iso
	std::string cuePath;       // <dir>/disc.cue over disc.bin
	std::string binPath;       // <dir>/disc.bin
	std::string multiCuePath;  // <dir>/multi.cue over multi-1.bin (data) and multi-2.bin (audio)
	std::string ccdPath;       // <dir>/clone.ccd over clone.img
	std::string mdsPath;       // <dir>/media.mds over media.mdf
};

// Built once per test program (in a folder of its own) and shared by its tests.
const CdDiscFixture &CdDisc(void);

// 2352-byte Mode 1 sectors (sync, BCD address with the 150-sector lead-in, mode byte,
// user data, zero error-correction bytes) around 2048-byte user-data sectors.
std::vector<unsigned char> MakeMode1RawSectors(const std::vector<unsigned char> &userData, uint32_t firstLba);
// The folder made afresh for this process under the test temp folder.
std::string MakeCdTestDir(const std::string &name);
void WriteFileBytes(const std::string &path, const std::vector<unsigned char> &bytes);
void WriteFileText(const std::string &path, const std::string &text);
// An MDS descriptor of a single-session disc: three lead-in blocks, then one block per
// track (mode byte A9h audio / AAh Mode 1, start sector, offset in the MDF, sector size).
struct MdsTrackSpec
{
	uint8_t mode;
	uint32_t startSector;
	uint32_t offset;
	uint16_t sectorSize;
};
std::vector<unsigned char> MakeMdsDescriptor(const std::vector<MdsTrackSpec> &tracks, uint32_t sectorCount);
// Runs a shell command; its standard output, or an empty text and a test failure when it fails.
std::string RunTool(const std::string &command);
// The lines of a tool's output that begin with prefix.
std::vector<std::string> LinesStartingWith(const std::string &out, const std::string &prefix);
