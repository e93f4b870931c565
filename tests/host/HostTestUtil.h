// Helpers shared by the host tests: scratch folders, ROM sets, and a session built the way the
// adapter builds one.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "host/QuorlanSession.h"

class ScratchDir
{
public:
	std::filesystem::path path;

	explicit ScratchDir(const std::string &tag)
	{
		static int serial = 0;
		path = std::filesystem::temp_directory_path() /
		       ("quorlan_host_" + tag + "_" + std::to_string(::getpid()) + "_" + std::to_string(serial++));
		std::filesystem::remove_all(path);
		std::filesystem::create_directories(path);
	}
	~ScratchDir()
	{
		std::error_code ec;
		std::filesystem::remove_all(path, ec);
	}
	std::string Str(void) const { return path.string(); }
	std::string Sub(const std::string &name) const { return (path / name).string(); }
};

inline void WriteBytes(const std::string &file, const std::vector<uint8_t> &bytes)
{
	std::filesystem::create_directories(std::filesystem::path(file).parent_path());
	std::ofstream out(file, std::ios::binary | std::ios::trunc);
	out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline std::vector<uint8_t> ReadBytes(const std::string &file)
{
	std::ifstream in(file, std::ios::binary);
	return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A system ROM whose reset vector holds the given code (the rest FFh).
inline std::vector<uint8_t> SysRomWithResetCode(const std::vector<uint8_t> &code)
{
	std::vector<uint8_t> rom(262144, 0xFF);
	std::copy(code.begin(), code.end(), rom.begin() + 0x3FFF0);
	return rom;
}

// A system ROM running the given code at FFFF8000h, reached by a near jump from the reset vector.
inline std::vector<uint8_t> SysRomWithCode(const std::vector<uint8_t> &code)
{
	std::vector<uint8_t> rom = SysRomWithResetCode({0xE9, 0x0D, 0x80});
	std::copy(code.begin(), code.end(), rom.begin() + 0x38000);
	return rom;
}

// The four required ROMs (names as given, so a test can vary their case); the system ROM
// spins on a short jump at its reset vector.
inline void WriteRomSet(const std::string &folder, bool lowerCase = false,
                        const std::vector<uint8_t> &resetCode = {0xEB, 0xFE})
{
	auto name = [lowerCase](std::string n) {
		return lowerCase ? AsciiLower(n) : n;
	};
	WriteBytes(folder + "/" + name("FMT_SYS.ROM"), SysRomWithResetCode(resetCode));
	WriteBytes(folder + "/" + name("FMT_DOS.ROM"), std::vector<uint8_t>(524288, 0xFF));
	WriteBytes(folder + "/" + name("FMT_FNT.ROM"), std::vector<uint8_t>(262144, 0xFF));
	WriteBytes(folder + "/" + name("FMT_DIC.ROM"), std::vector<uint8_t>(524288, 0xFF));
}

struct CreateArgs
{
	std::string systemDir{}, extraDir{}, saveDir{}, content{}, options{}, media{};
	uint32_t sampleRate = 44100;
	uint32_t startMuted = 0;
};

inline QuorlanSession *CreateSession(const CreateArgs &a, const CoreHostLink *link = nullptr)
{
	auto orNull = [](const std::string &s) { return s.empty() ? nullptr : s.c_str(); };
	CoreCreateInfo info{};
	info.size = sizeof(info);
	info.systemDir = orNull(a.systemDir);
	info.extraDir = orNull(a.extraDir);
	info.saveDir = orNull(a.saveDir);
	info.contentPath = orNull(a.content);
	info.optionsJson = orNull(a.options);
	info.mediaJson = orNull(a.media);
	info.sampleRate = a.sampleRate;
	info.startMuted = a.startMuted;
	return QuorlanSession::Create(&info, link);
}
