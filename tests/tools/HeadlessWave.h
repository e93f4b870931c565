// Running a system ROM of our own in fmtowns-headless and reading the wave file it writes.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/GuestPrograms.h"
#include "common/MachineBoot.h"

namespace headless_wave
{
inline const std::string kHeadless = std::string(QUORLAN_BINARY_DIR "/tools/headless/fmtowns-headless");

// One side (0 left, 1 right) of a 16-bit stereo wave file as the headless host writes it.
inline std::vector<int16_t> Samples(const std::string &path, int side = 0)
{
	std::ifstream in(path, std::ios::binary);
	std::vector<unsigned char> b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
	std::vector<int16_t> out;
	for(size_t pos = 12; pos + 8 <= b.size();)
	{
		const uint32_t len = b[pos + 4] | (b[pos + 5] << 8) | (b[pos + 6] << 16) | (static_cast<uint32_t>(b[pos + 7]) << 24);
		if(0 == std::string(reinterpret_cast<const char *>(&b[pos]), 4).compare("data"))
		{
			for(size_t i = pos + 8 + 2 * side; i + 2 <= b.size() && i + 2 <= pos + 8 + len; i += 4)
			{
				out.push_back(static_cast<int16_t>(b[i] | (b[i + 1] << 8)));
			}
			break;
		}
		pos += 8 + len;
	}
	return out;
}

inline std::string Output(const std::string &cmd)
{
	std::string out;
	if(FILE *p = popen(cmd.c_str(), "r"))
	{
		char buf[256];
		while(nullptr != fgets(buf, sizeof(buf), p))
		{
			out += buf;
		}
		pclose(p);
	}
	return out;
}

// The first number after a label in sox's report.
inline double SoxFigure(const std::string &report, const std::string &label)
{
	const auto at = report.find(label);
	if(std::string::npos == at)
	{
		return NAN;
	}
	const std::string rest = report.substr(at + label.size());
	if(std::string::npos != rest.substr(0, rest.find('\n')).find("-inf"))
	{
		return -INFINITY;
	}
	return std::strtod(rest.c_str() + rest.find_first_of("-0123456789"), nullptr);
}

// Frequency from the rising zero crossings of s[from, from + count), each placed by linear interpolation.
inline double CrossingFrequency(const std::vector<int16_t> &s, size_t from, size_t count)
{
	double first = -1, last = -1;
	int crossings = 0;
	for(size_t i = from; i < from + count && i < s.size(); ++i)
	{
		if(s[i - 1] < 0 && s[i] >= 0)
		{
			const double x = static_cast<double>(i - 1) + static_cast<double>(-s[i - 1]) / (s[i] - s[i - 1]);
			first = (first < 0 ? x : first);
			last = x;
			++crossings;
		}
	}
	return (crossings < 2 ? 0.0 : (crossings - 1) * 44100.0 / (last - first));
}

// A scratch folder with the ROM set of one guest system ROM; runs the headless host on it.
class HeadlessRun : public ::testing::Test
{
protected:
	std::filesystem::path dir;
	void SetUp() override
	{
		if(0 != access(kHeadless.c_str(), X_OK))
		{
			GTEST_SKIP() << "headless host not built: " << kHeadless;
		}
		dir = std::filesystem::temp_directory_path() / ("quorlan_wave_" + std::to_string(getpid()));
		std::filesystem::remove_all(dir);
	}
	void TearDown() override
	{
		std::error_code ec;
		std::filesystem::remove_all(dir, ec);
	}
	// Runs the ROM for `frames` machine frames; returns the wave file's path and leaves the
	// host's standard output in `stdoutText`.
	std::string Play(const std::string &rom, int frames = 60)
	{
		const auto sysRom = LoadGuestProgram(rom);
		EXPECT_EQ(262144u, sysRom.size());
		EXPECT_TRUE(machine_boot::WriteRomFolder(dir / "roms", sysRom));
		const std::string wav = (dir / (rom + ".wav")).string();
		const std::string out = (dir / "stdout").string();
		const std::string cmd = "'" + kHeadless + "' --system-dir '" + (dir / "roms").string() + "' --frames " + std::to_string(frames) +
		                        " --quiet --wav '" + wav + "' > '" + out + "' 2> '" + (dir / "stderr").string() + "'";
		const int raw = std::system(cmd.c_str());
		EXPECT_TRUE(WIFEXITED(raw) && 0 == WEXITSTATUS(raw)) << cmd;
		std::ifstream in(out);
		stdoutText.assign((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
		return wav;
	}
	std::string stdoutText;
};
} // namespace headless_wave
