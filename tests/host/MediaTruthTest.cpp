// What the bays say is what the drives hold: after a second start, after an eject, and in
// JSON that a real parser (python3) reads whatever bytes a path holds.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "HostTestUtil.h"
#include "JsonCheck.h"
#include "host/JsonText.h"
#include "host/MediaDetect.h"
#include "storage/FloppyTestUtil.h"
#include "vm/FMTownsTemplate.h"

namespace fs = std::filesystem;

namespace
{
using SessionPtr = std::unique_ptr<QuorlanSession, void (*)(QuorlanSession *)>;

SessionPtr Session(const CreateArgs &a)
{
	return SessionPtr(CreateSession(a), [](QuorlanSession *s) {
		testing::internal::CaptureStdout();
		QuorlanSession::Destroy(s);
		testing::internal::GetCapturedStdout();
	});
}

int32_t Start(QuorlanSession *s)
{
	testing::internal::CaptureStdout();
	const int32_t r = QuorlanSession::Start(s);
	testing::internal::GetCapturedStdout();
	return r;
}

std::string MediaState(QuorlanSession *s)
{
	char json[8192];
	EXPECT_LT(0, QuorlanSession::CopyMediaStateJson(s, json, sizeof(json)));
	return json;
}

// A 1,232 kB FAT floppy made by mformat.
std::string Floppy(const floppy_test::TempDir &dir, const std::string &name)
{
	for(const auto &g : floppy_test::RawSizes())
	{
		if(1232 == g.kb)
		{
			floppy_test::MakeFatImage(dir, g, dir / name);
		}
	}
	return dir / name;
}
} // namespace

// A second start mounts what the bays held at its call: a disk mounted at run time is in the
// drive again, and a disk of the create configuration that the host ejected stays out.
TEST(MediaTruth, SecondStartHoldsWhatTheBaysShow)
{
	ScratchDir roms("truthroms");
	floppy_test::TempDir dir("truth");
	WriteRomSet(roms.Str());
	const std::string a = Floppy(dir, "a.img"), b = Floppy(dir, "b.img");
	auto s = Session({.systemDir = roms.Str(), .media = "{\"fdd0\":\"" + a + "\"}"});
	ASSERT_EQ(0, Start(s.get())) << s->lastError;
	ASSERT_EQ(0, QuorlanSession::Eject(s.get(), "fdd0"));
	ASSERT_EQ(0, QuorlanSession::Mount(s.get(), "fdd1", b.c_str(), 0)) << s->lastError;

	ASSERT_EQ(0, Start(s.get())) << s->lastError;
	auto &fdc = s->machine->fdc;
	EXPECT_EQ(nullptr, fdc.DiskOfDrive(0)) << "the ejected disk came back";
	ASSERT_NE(nullptr, fdc.DiskOfDrive(1)) << "the disk mounted at run time is gone";
	BayStatus bays[4];
	ASSERT_EQ(4, QuorlanSession::GetBayStatus(s.get(), bays, 4));
	EXPECT_EQ(0u, bays[1].mounted);
	EXPECT_EQ(1u, bays[2].mounted);
	EXPECT_EQ(b, std::string(bays[2].path));
}

// Bytes that are no UTF-8 in a path become U+FFFD; valid UTF-8 passes as it is.
TEST(MediaTruth, JsonOfAnyPathParses)
{
	const struct
	{
		const char *what, *text, *shown;
	} cases[] = {
	    {"valid UTF-8", "/m/\xE6\x97\xA5\xC3\xA9.iso", "/m/\xE6\x97\xA5\xC3\xA9.iso"},
	    {"Latin-1 byte", "/m/caf\xE9.iso", "/m/caf\xEF\xBF\xBD.iso"},
	    {"stray continuation", "a\x80" "b", "a\xEF\xBF\xBD" "b"},
	    {"overlong slash", "\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},
	    {"surrogate", "\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
	    {"past U+10FFFF", "\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
	    {"cut at the end", "x\xE6\x97", "x\xEF\xBF\xBD\xEF\xBF\xBD"},
	    {"Shift-JIS", "\x83\x65\x83\x58\x83\x67", "\xEF\xBF\xBD\x65\xEF\xBF\xBD\x58\xEF\xBF\xBD\x67"},
	};
	for(const auto &c : cases)
	{
		const JsonFields f = ParseJsonWithPython("{\"p\":\"" + qx_quorlan::WriteJsonEscaped(c.text) + "\"}");
		EXPECT_EQ(0u, f.count("error")) << c.what;
		EXPECT_EQ(JsonStr(c.shown), f.count(".p") ? f.at(".p") : "") << c.what;
	}

	// The media state of a bay holding such a path, and detection answering such a name.
	ScratchDir roms("jsonroms");
	WriteRomSet(roms.Str());
	const std::string odd = roms.Sub("caf\xE9 \x83\x65.h0");
	WriteBytes(odd, std::vector<uint8_t>(4096, 0));
	auto s = Session({.systemDir = roms.Str()});
	ASSERT_EQ(0, QuorlanSession::Mount(s.get(), "hdd0", odd.c_str(), 0)) << s->lastError;
	JsonFields state = ParseJsonWithPython(MediaState(s.get()));
	EXPECT_EQ(0u, state.count("error")) << state.begin()->second;
	EXPECT_EQ("b:true", state[".bays.3.mounted"]);
	char detected[4096];
	ASSERT_LT(0, qx_quorlan::AutodetectMedia(odd.c_str(), detected, sizeof(detected)));
	JsonFields found = ParseJsonWithPython(detected);
	EXPECT_EQ(0u, found.count("error")) << found.begin()->second;
	EXPECT_EQ("b:true", found[".detected"]);
}

// Entries the walk cannot examine (a dangling link, a link to itself) are passed over, and
// the media after them are still found.
TEST(MediaTruth, DetectionWalksPastBrokenLinks)
{
	// Links and games interleaved many times over: whatever order the folder lists them in,
	// games come after broken links, and every game must be found.
	ScratchDir dir("brokenlinks");
	fs::create_directories(dir.path / "root");
	std::vector<uint8_t> d77(0x2B0, 0);
	const std::string name = "FMTOWNS";
	std::copy(name.begin(), name.end(), d77.begin());
	d77[0x1C] = 0xB0;
	d77[0x1D] = 0x02;
	constexpr int kEach = 8;
	for(int i = 0; i < kEach; ++i)
	{
		const std::string n = std::to_string(i);
		ASSERT_EQ(0, ::symlink(dir.Sub("root/nowhere" + n).c_str(), dir.Sub("root/dangling" + n + ".d77").c_str()));
		ASSERT_EQ(0, ::symlink(dir.Sub("root/loop" + n + ".d77").c_str(), dir.Sub("root/loop" + n + ".d77").c_str()));
		WriteBytes(dir.Sub("root/game" + n + ".d77"), d77);
	}
	const auto found = qx_quorlan::DetectMediaCandidates(dir.Sub("root"));
	EXPECT_EQ((size_t)kEach, found.size());
}
