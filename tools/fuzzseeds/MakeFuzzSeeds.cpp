// Writes the seeds of the fuzz targets that read the machine's own formats (state_file,
// plugin_state, rom_folder, cmos_file) into the folder given (fuzz/seeds): valid files as the
// emulator itself writes them, made small where the format allows.  The other targets' seeds are
// checked in and left alone.
//   build/tools/fuzzseeds/make-fuzz-seeds fuzz/seeds
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/util/FileUtil.h"
#include "vm/FMTownsTemplate.h"

namespace fs = std::filesystem;

namespace
{
uint32_t Dword(const std::vector<unsigned char> &b, size_t at)
{
	return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | ((uint32_t)b[at + 3] << 24);
}

void PutDword(std::vector<unsigned char> &b, size_t at, uint32_t v)
{
	for(int i = 0; i < 4; ++i)
	{
		b[at + i] = (unsigned char)(v >> (8 * i));
	}
}

/* The state of a fresh machine with 1 MB of main RAM, its VRAM and sprite RAM stored empty (a
   shorter stored array leaves the machine's own): about 1 MB instead of 2.2 MB. */
std::vector<unsigned char> SmallStateFile(const std::string &scratch)
{
	FMTownsWithMediumFidelityCPU towns;
	towns.ApplyMainRamSize(1 << 20);
	towns.physMem.BuildMemoryMap(towns.townsModel, ModelMachineClass(towns.townsModel));
	std::streambuf *out = std::cout.rdbuf();
	std::ostringstream quiet;
	std::cout.rdbuf(quiet.rdbuf());
	towns.SaveMachineState(scratch);
	std::cout.rdbuf(out);
	auto file = ReadBinaryFile(scratch);
	fs::remove(scratch);

	std::vector<unsigned char> result;
	for(size_t pos = 0; pos + 4 <= file.size();)
	{
		const uint32_t length = Dword(file, pos);
		std::vector<unsigned char> record(file.begin() + pos + 4, file.begin() + pos + 4 + length);
		pos += 4 + length;
		if(0 == std::strcmp(reinterpret_cast<const char *>(record.data()), "MEMORY"))
		{
			// Payload after the 56-byte header: 37 bytes of flags and mask, then main RAM, VRAM,
			// spare RAM A and sprite RAM, each a counted byte vector.
			size_t at = 56 + 37;
			at += 4 + Dword(record, at); // main RAM
			const uint32_t vramLength = Dword(record, at);
			record.erase(record.begin() + at + 4, record.begin() + at + 4 + vramLength);
			PutDword(record, at, 0);
			at += 4;
			at += 4 + Dword(record, at); // spare RAM A
			const uint32_t spriteLength = Dword(record, at);
			record.erase(record.begin() + at + 4, record.begin() + at + 4 + spriteLength);
			PutDword(record, at, 0);
		}
		AppendUint32(result, (uint32_t)record.size());
		result.insert(result.end(), record.begin(), record.end());
	}
	return result;
}

std::vector<unsigned char> ArchiveEntry(const char *name, size_t length, unsigned char fill)
{
	std::vector<unsigned char> e(16 + length, fill);
	std::memset(e.data(), 0, 16);
	std::memcpy(e.data(), name, 7);
	PutDword(e, 12, (uint32_t)length);
	return e;
}

void Write(const fs::path &path, const std::vector<unsigned char> &bytes)
{
	fs::create_directories(path.parent_path());
	if(!WriteBinaryFile(path.string(), bytes.size(), bytes.data()))
	{
		std::cerr << "cannot write " << path << std::endl;
		std::exit(1);
	}
}
} // namespace

int main(int argc, char **argv)
{
	if(argc != 2)
	{
		std::cerr << "usage: make-fuzz-seeds SEEDS_FOLDER" << std::endl;
		return 2;
	}
	const fs::path seeds = argv[1];
	const auto state = SmallStateFile((fs::temp_directory_path() / "make_fuzz_seeds_state.bin").string());
	Write(seeds / "state_file" / "machine.bin", state);
	Write(seeds / "plugin_state" / "machine.bin", state);

	// Byte 0 names the file (0: FMT_ALL.ROM, 2: FMT_SYS.ROM, 3: MYTOWNS.ROM), the rest is its content.
	std::vector<unsigned char> archive = {0};
	for(auto e : {ArchiveEntry("FMT_SYS", 64, 0xEB), ArchiveEntry("MYTOWNS", 32, 0x31), ArchiveEntry("MAR_EX0", 16, 0x00),
	              ArchiveEntry("FMT_F20", 8, 0xFF)})
	{
		archive.insert(archive.end(), e.begin(), e.end());
	}
	Write(seeds / "rom_folder" / "archive.bin", archive);
	std::vector<unsigned char> serial = {3};
	serial.resize(1 + 40, 0x41);
	Write(seeds / "rom_folder" / "mytowns.bin", serial);

	const auto &cmos = FMTownsCommon::DefaultCMOSImage();
	Write(seeds / "cmos_file" / "default.bin", std::vector<unsigned char>(cmos.begin(), cmos.end()));
	return 0;
}
