// Shared by the fuzz targets: a scratch folder of the process and a ROM set that spins at reset.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "foundation/util/FileUtil.h"
#include "host/PluginAdapter.h"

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

// A plug-in instance, made and started once through the plug-in's table on the ROM set above.
inline PluginInstance *StartedInstance(void)
{
	static PluginInstance *inst = [] {
		const PluginTable *table = qx_quorlan::GetPluginTable();
		const std::string config = "{\"core_id\":\"quorlan_fmtowns\",\"system_dir\":\"" + SpinningRomFolder() +
		                           "\",\"options\":{\"ram_mb\":\"2\",\"auto_save_cmos\":\"false\"}}";
		HostCreateConfig cfg{};
		cfg.configJson = config.c_str();
		cfg.sampleRate = 44100;
		auto create = reinterpret_cast<PluginInstance *(*)(const HostCreateConfig *, const HostCallbacks *)>(table->slots[(0x30 - 0x20) / 8]);
		auto start = reinterpret_cast<int32_t (*)(PluginInstance *)>(table->slots[(0x38 - 0x20) / 8]);
		PluginInstance *created = create(&cfg, nullptr);
		if(nullptr == created || 0 != start(created))
		{
			Finding("the session does not start");
		}
		return created;
	}();
	return inst;
}
} // namespace fuzz_common
