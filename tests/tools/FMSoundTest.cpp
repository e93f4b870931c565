// An FM note from end to end: a system ROM of our own (tests/guest/sound_note.inc) plays F-number
// 1038, block 4 through the sound device's ports; fmtowns-headless writes the session's audio to
// a wave file, measured here by zero crossings and by sox as a second opinion.
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/GuestPrograms.h"
#include "common/MachineBoot.h"

namespace
{
const std::string kHeadless = std::string(QUORLAN_BINARY_DIR "/tools/headless/fmtowns-headless");

// Left channel of a 16-bit stereo wave file as the headless host writes it.
std::vector<int16_t> LeftSamples(const std::string &path)
{
	std::ifstream in(path, std::ios::binary);
	std::vector<unsigned char> b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
	std::vector<int16_t> left;
	for(size_t pos = 12; pos + 8 <= b.size();)
	{
		const uint32_t len = b[pos + 4] | (b[pos + 5] << 8) | (b[pos + 6] << 16) | (static_cast<uint32_t>(b[pos + 7]) << 24);
		if(0 == std::string(reinterpret_cast<const char *>(&b[pos]), 4).compare("data"))
		{
			for(size_t i = pos + 8; i + 4 <= b.size() && i + 4 <= pos + 8 + len; i += 4)
			{
				left.push_back(static_cast<int16_t>(b[i] | (b[i + 1] << 8)));
			}
			break;
		}
		pos += 8 + len;
	}
	return left;
}

std::string Output(const std::string &cmd)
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
double SoxFigure(const std::string &report, const std::string &label)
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

class FMNote : public ::testing::Test
{
protected:
	std::filesystem::path dir;
	void SetUp() override
	{
		if(0 != access(kHeadless.c_str(), X_OK))
		{
			GTEST_SKIP() << "headless host not built: " << kHeadless;
		}
		dir = std::filesystem::temp_directory_path() / ("quorlan_fm_" + std::to_string(getpid()));
		std::filesystem::remove_all(dir);
	}
	void TearDown() override
	{
		std::error_code ec;
		std::filesystem::remove_all(dir, ec);
	}
	// Runs the ROM for one second of VM time and returns the wave file's path.
	std::string Play(const std::string &rom)
	{
		const auto sysRom = LoadGuestProgram(rom);
		EXPECT_EQ(262144u, sysRom.size());
		EXPECT_TRUE(machine_boot::WriteRomFolder(dir / "roms", sysRom));
		const std::string wav = (dir / (rom + ".wav")).string();
		const std::string cmd = "'" + kHeadless + "' --system-dir '" + (dir / "roms").string() + "' --frames 60 --quiet --wav '" + wav +
		                        "' > /dev/null 2> '" + (dir / "stderr").string() + "'";
		const int raw = std::system(cmd.c_str());
		EXPECT_TRUE(WIFEXITED(raw) && 0 == WEXITSTATUS(raw)) << cmd;
		return wav;
	}
};
} // namespace

TEST_F(FMNote, HeadlessWaveHoldsTheNote)
{
	const std::string wav = Play("sound_note_rom");
	const auto s = LeftSamples(wav);
	ASSERT_EQ(44100u, s.size());
	// Zero crossings over 0.5 s, each placed by linear interpolation.
	double first = -1, last = -1, sum2 = 0;
	int count = 0;
	for(size_t i = 11025; i < 11025 + 22050; ++i)
	{
		sum2 += static_cast<double>(s[i]) * s[i];
		if(s[i - 1] < 0 && s[i] >= 0)
		{
			const double x = static_cast<double>(i - 1) + static_cast<double>(-s[i - 1]) / (s[i] - s[i - 1]);
			first = (first < 0 ? x : first);
			last = x;
			++count;
		}
	}
	ASSERT_GT(count, 100);
	EXPECT_NEAR(439.9, (count - 1) * 44100.0 / (last - first), 0.2);
	const double rmsDb = 20.0 * std::log10(std::sqrt(sum2 / 22050) / 32768.0);
	// A full-level operator peaks at 2,047 x 4 = 8,188.  With SR 0 it decays over segment 3 of
	// decay time[2] x 9,600 / 30,720 clock units by 0.01 dB per level step.
	auto decayDb = [](double seconds) {
		const double units = seconds * 44100.0 * 92879.0 / 131072.0;
		return -0.01 * 9600.0 * units / (15108266.0 * 9600 / 30720);
	};
	const double fullRmsDb = 20.0 * std::log10(8188.0 / std::sqrt(2.0) / 32768.0);
	EXPECT_NEAR(fullRmsDb + decayDb(0.5), rmsDb, 0.1);

	const std::string report = Output("sox '" + wav + "' -n remix 1 trim 0.25 0.5 stats 2>&1");
	ASSERT_NE(std::string::npos, report.find("RMS lev dB")) << "sox missing or failed: " << report;
	EXPECT_NEAR(rmsDb, SoxFigure(report, "RMS lev dB"), 0.05) << report;
	EXPECT_NEAR(20.0 * std::log10(8188.0 / 32768.0) + decayDb(0.25), SoxFigure(report, "Pk lev dB"), 0.05) << report;
	const std::string stat = Output("sox '" + wav + "' -n remix 1 trim 0.25 0.5 stat 2>&1");
	EXPECT_NEAR(440.0, SoxFigure(stat, "Rough   frequency:"), 5.0) << stat;
}

TEST_F(FMNote, SoundOutputOffGivesASilentFile)
{
	const std::string wav = Play("sound_note_muted_rom");
	const auto s = LeftSamples(wav);
	ASSERT_EQ(44100u, s.size());
	for(size_t i = 0; i < s.size(); ++i)
	{
		ASSERT_EQ(0, s[i]) << "sample " << i;
	}
	const std::string report = Output("sox '" + wav + "' -n stats 2>&1");
	ASSERT_NE(std::string::npos, report.find("RMS lev dB")) << "sox missing or failed: " << report;
	EXPECT_EQ(-INFINITY, SoxFigure(report, "RMS lev dB")) << report;
}
