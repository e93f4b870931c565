// Shared by the fuzz targets: a scratch folder of the process and a ROM set that spins at reset.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "foundation/util/FileUtil.h"

namespace fuzz_common
{
inline const std::string &ScratchDir(void)
{
	static const std::string dir = [] {
		const auto path = std::filesystem::temp_directory_path() / ("quorlan_fuzz_" + std::to_string(::getpid()));
		std::filesystem::create_directories(path);
		return path.string();
	}();
	return dir;
}

inline std::string ScratchFile(const std::string &name)
{
	return ScratchDir() + "/" + name;
}

inline void WriteFile(const std::string &path, const uint8_t *data, size_t size)
{
	WriteBinaryFile(path, size, data);
}

// The four required ROMs; the system ROM's reset vector is a short jump to itself.
inline std::string SpinningRomFolder(void)
{
	static const std::string folder = [] {
		const std::string dir = ScratchFile("roms");
		std::filesystem::create_directories(dir);
		std::vector<unsigned char> sys(262144, 0xFF);
		sys[0x3FFF0] = 0xEB;
		sys[0x3FFF1] = 0xFE;
		WriteBinaryFile(dir + "/FMT_SYS.ROM", sys.size(), sys.data());
		const std::vector<unsigned char> half(524288, 0xFF), quarter(262144, 0xFF);
		WriteBinaryFile(dir + "/FMT_DOS.ROM", half.size(), half.data());
		WriteBinaryFile(dir + "/FMT_FNT.ROM", quarter.size(), quarter.data());
		WriteBinaryFile(dir + "/FMT_DIC.ROM", half.size(), half.data());
		return dir;
	}();
	return folder;
}

[[noreturn]] inline void Finding(const char *what)
{
	// A broken promise is a finding: libFuzzer keeps the input that caused it.
	std::fprintf(stderr, "fuzz finding: %s\n", what);
	std::abort();
}
} // namespace fuzz_common
