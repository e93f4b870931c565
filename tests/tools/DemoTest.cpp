// The repository's demo ROM set through the headless host: its text on the debug port, its
// picture and its beeper.
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace
{
const std::string kHeadless = std::string(QUORLAN_BINARY_DIR "/tools/headless/fmtowns-headless");
const std::string kDemoRoms = std::string(QUORLAN_BINARY_DIR "/demo-rom");

std::string Slurp(const std::string &path)
{
	std::ifstream in(path, std::ios::binary);
	return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
} // namespace

TEST(Demo, DrawsPrintsAndBeeps)
{
	const auto dir = std::filesystem::temp_directory_path() / ("quorlan_demo_" + std::to_string(getpid()));
	std::filesystem::create_directories(dir);
	const std::string png = (dir / "demo.png").string(), wav = (dir / "demo.wav").string();
	const std::string cmd = "'" + kHeadless + "' --system-dir '" + kDemoRoms + "' --frames 60 --png '" + png + "' --wav '" + wav +
	                        "' > '" + (dir / "out").string() + "' 2> '" + (dir / "err").string() + "'";
	const int raw = std::system(cmd.c_str());
	const std::string out = Slurp((dir / "out").string()), err = Slurp((dir / "err").string());
	ASSERT_TRUE(WIFEXITED(raw));
	ASSERT_EQ(0, WEXITSTATUS(raw)) << err;
	EXPECT_EQ("YM2612 Emulator for Quorlan [Quorlan-Ilo]\nWarning: TownsHighResPCM is experimental and not included in state-save at "
	          "this time.\nQuorlan demo ROM: reset vector reached\nrunning through the F8000h window\npicture drawn, beeper on\n", out) << err;
	EXPECT_NE(std::string::npos, err.find("frames 60,")) << err;
	EXPECT_EQ(std::string("\x89PNG", 4), Slurp(png).substr(0, 4));
	// A 400 Hz square wave from the interval timer at 4096 in both channels. Its half period is
	// 44,100 / 800 = 55.125 samples, so from the first edge on the sign changes 55 or 56 samples
	// apart, also where one frame's samples meet the next's, and the edges average out at 400 Hz.
	const std::string check = "import wave,array,sys; w=wave.open(sys.argv[1]); a=array.array('h', w.readframes(w.getnframes())); "
	                          "e=[i for i in range(2,len(a),2) if (a[i-2]>0)!=(a[i]>0)]; g=set(e[k]-e[k-1] for k in range(1,len(e))); "
	                          "hz=44100.0*(len(e)-1)/(e[-1]-e[0]); "
	                          "ok=w.getnframes()==60*735 and max(a)==4096 and min(a)==-4096 and a[0::2]==a[1::2] and g<={110,112} and abs(hz-400)<0.5; "
	                          "print('edges',len(e),'gaps',sorted(g),'hz',hz); sys.exit(0 if ok else 1)";
	EXPECT_EQ(0, std::system(("python3 -c \"" + check + "\" '" + wav + "'").c_str()));
	std::filesystem::remove_all(dir);
}
