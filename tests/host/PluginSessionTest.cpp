// A demo-ROM session driven the way a host drives it: the plug-in table's slots and the core
// descriptor's callbacks for the picture, the sound, options, status, state files and the last
// error, and the audio thread of a host reading while frames run.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "HostTestUtil.h"
#include "common/BoardRecord.h"
#include "common/GuestPrograms.h"
#include "common/MachineBoot.h"
#include "host/PluginAdapter.h"
#include "vm/FMTownsTemplate.h"

namespace
{
const std::string kDemoRoms = std::string(QUORLAN_BINARY_DIR "/demo-rom");

// Holds one plug-in instance and reaches it by two routes: table slots take the instance, while
// the descriptor's callbacks, found through inst->core, take inst->session. A test calls Create,
// then Start, then Frames; some stop after Create to look at a session that is not started.
class PluginSession : public ::testing::Test
{
protected:
	const PluginTable *table = qx_quorlan::GetPluginTable();
	PluginInstance *inst = nullptr;
	ScratchDir dir{"plugin"};

	template <typename Fn>
	Fn SlotAt(size_t offset) const
	{
		// Offsets count from the start of the table and the slot array begins at 0x20 with 8 bytes
		// a slot, so 0x38 is slot (0x38 - 0x20) / 8 = 3. The cast is unchecked: Fn must match the
		// slot's real signature.
		return reinterpret_cast<Fn>(table->slots[(offset - 0x20) / 8]);
	}
	void TearDown() override
	{
		// The destroy slot accepts null, so this also works when Create was never reached.
		// Clearing inst lets a test call TearDown itself to begin a new instance, with the
		// fixture's own call still to come.
		SlotAt<void (*)(PluginInstance *)>(0x60)(inst);
		inst = nullptr;
	}
	void Create(const std::string &options = "{}", const std::string &systemDir = kDemoRoms, uint32_t sampleRate = 44100,
	            const HostCallbacks *callbacks = nullptr)
	{
		// The text is pasted together without escaping: options must be a complete JSON object,
		// and systemDir must hold no quote or backslash.
		const std::string config = "{\"core_id\":\"quorlan_fmtowns\",\"system_dir\":\"" + systemDir + "\",\"options\":" + options + "}";
		HostCreateConfig cfg{};
		cfg.configJson = config.c_str();
		cfg.sampleRate = sampleRate;
		inst = SlotAt<PluginInstance *(*)(const HostCreateConfig *, const HostCallbacks *)>(0x30)(&cfg, callbacks);
		// A failed ASSERT leaves only this helper; the calling test carries on with a null
		// instance.
		ASSERT_NE(nullptr, inst);
	}
	void Start(void) { ASSERT_EQ(0, SlotAt<int32_t (*)(PluginInstance *)>(0x38)(inst)) << LastError(); }
	void Frames(int n)
	{
		for(int i = 0; i < n; ++i)
		{
			ASSERT_EQ(0, inst->core->stepFrame(inst->session)) << LastError();
		}
	}
	std::string LastError(void) const { return SlotAt<const char *(*)(PluginInstance *)>(0xF8)(inst); }
	// The slot returns nothing, so the number of frames delivered is worked out from the buffer: a
	// tail that is entirely zero counts as not delivered. With three frames (0,0) (7,7) (0,0) the
	// result is 2, because the leading silence is followed by sound. Real silence at the end is
	// not counted either, so callers should only tell zero from more than zero.
	int32_t ReadAudio(std::vector<int16_t> &buf, int32_t frames) const
	{
		// The filling is not zero, so a slot that wrote nothing would look like a full buffer and
		// not like an empty one.
		buf.assign(static_cast<size_t>(frames) * 2, 0x5555);
		SlotAt<void (*)(PluginInstance *, int16_t *, void *, int32_t)>(0x88)(inst, buf.data(), nullptr, frames);
		int32_t got = 0;
		while(got < frames && !(0 == buf[2 * got] && 0 == buf[2 * got + 1] && AllZeroFrom(buf, 2 * got)))
		{
			++got;
		}
		return got;
	}
	static bool AllZeroFrom(const std::vector<int16_t> &buf, size_t from)
	{
		for(size_t i = from; i < buf.size(); ++i)
		{
			if(0 != buf[i])
			{
				return false;
			}
		}
		return true;
	}
	// Asks for the size with a null buffer first and then copies. No frame may be stepped between
	// the two calls, or the size could change. A negative size gives an empty vector.
	std::vector<uint8_t> Picture(int32_t *w = nullptr, int32_t *h = nullptr) const
	{
		auto copy = SlotAt<int32_t (*)(PluginInstance *, uint8_t *, uint64_t, int32_t *, int32_t *)>(0xF0);
		const int32_t size = copy(inst, nullptr, 0, w, h);
		std::vector<uint8_t> out(static_cast<size_t>(size > 0 ? size : 0));
		EXPECT_EQ(size, copy(inst, out.data(), out.size(), w, h));
		return out;
	}
	// The slot returns the length of the whole text even if the buffer is too small, so a status
	// longer than 1023 characters would come back cut off here. An error gives an empty string.
	std::string Status(void) const
	{
		char buf[1024];
		const int32_t n = SlotAt<int32_t (*)(PluginInstance *, char *, uint64_t)>(0xE8)(inst, buf, sizeof(buf));
		return (n > 0 ? std::string(buf) : std::string());
	}
	std::string Option(const char *key) const
	{
		char buf[64] = "untouched";
		const int32_t n = inst->core->getOption(inst->session, key, buf, sizeof(buf));
		return (n < 0 ? "<none>" : std::string(buf));
	}
};
} // namespace

TEST_F(PluginSession, PictureSlotsWithAndWithoutOverscan)
{
	Create();
	PluginVideoFrame f{};
	auto video = SlotAt<int32_t (*)(PluginInstance *, PluginVideoFrame *)>(0x68);
	ASSERT_EQ(0, video(inst, &f));
	// Before the start there is already a size to report, but serial 0 says that no picture has
	// been made.
	EXPECT_EQ(0u, f.serial);
	EXPECT_EQ(640, f.width);
	EXPECT_EQ(480, f.height);
	Start();
	Frames(10);
	ASSERT_EQ(0, video(inst, &f));
	EXPECT_EQ(11u, f.serial); // one picture at start, one per frame
	EXPECT_EQ(f.width * 4, f.pitch);
	EXPECT_EQ(1, f.format);
	EXPECT_EQ(f.width, f.width2);
	EXPECT_EQ(f.height, f.height2);
	int32_t w = 0, h = 0;
	const std::vector<uint8_t> plain = Picture(&w, &h);
	ASSERT_EQ(static_cast<size_t>(w) * h * 4, plain.size());
	// The slot's own pixel pointer and the copy must show the same bytes.
	EXPECT_EQ(0, std::memcmp(plain.data(), f.pixels, plain.size()));

	// One byte short: nothing is copied, the size and the picture size still come back.
	auto copy = SlotAt<int32_t (*)(PluginInstance *, uint8_t *, uint64_t, int32_t *, int32_t *)>(0xF0);
	// The 0xA5 filling makes any partial copy visible.
	std::vector<uint8_t> shortBuf(plain.size() - 1, 0xA5);
	int32_t w2 = 0, h2 = 0;
	EXPECT_EQ(static_cast<int32_t>(plain.size()), copy(inst, shortBuf.data(), shortBuf.size(), &w2, &h2));
	EXPECT_EQ(w, w2);
	EXPECT_EQ(h, h2);
	EXPECT_TRUE(std::all_of(shortBuf.begin(), shortBuf.end(), [](uint8_t b) { return 0xA5 == b; }));

	// Overscan at run time: a black opaque border of 16 columns and 12 rows around the picture.
	ASSERT_EQ(0, inst->core->setOption(inst->session, "overscan", "true"));
	ASSERT_EQ(0, inst->core->setOption(inst->session, "aspect_mode", "1:1"));
	// Both options show in the picture of the next frame, so one has to run before looking.
	Frames(1);
	int32_t ow = 0, oh = 0;
	const std::vector<uint8_t> framed = Picture(&ow, &oh);
	// The border lies on both sides: 2 * 16 columns and 2 * 12 rows.
	ASSERT_EQ(w + 32, ow);
	ASSERT_EQ(h + 24, oh);
	ASSERT_EQ(0, video(inst, &f));
	EXPECT_EQ(ow * 4, f.pitch);
	CoreVideoFrame cf{};
	ASSERT_EQ(0, inst->core->getVideoFrame(inst->session, &cf));
	// In 1:1 mode the aspect follows the size including the border, not the inner picture.
	EXPECT_DOUBLE_EQ(static_cast<double>(ow) / oh, cf.aspect);
	// Rows are counted with the framed width ow; the plain width w would shift each row further.
	auto at = [&](int x, int y) { return framed.data() + (static_cast<size_t>(y) * ow + x) * 4; };
	// Two opposite corners and the pixels that just touch the picture: left of its first pixel,
	// above it, and right of its first row.
	for(auto [x, y] : {std::pair{0, 0}, std::pair{15, 12}, std::pair{16, 11}, std::pair{ow - 1, oh - 1}, std::pair{16 + w, 12}})
	{
		EXPECT_EQ(0, std::memcmp(at(x, y), "\0\0\0\xff", 4)) << x << "," << y;
	}
	for(int y = 0; y < h; ++y)
	{
		// The plain picture was taken a frame earlier, so this relies on the demo showing the same
		// image in both frames.
		ASSERT_EQ(0, std::memcmp(at(16, 12 + y), plain.data() + static_cast<size_t>(y) * w * 4, static_cast<size_t>(w) * 4)) << y;
	}
	ASSERT_EQ(0, inst->core->setOption(inst->session, "overscan", "false"));
	Frames(1);
	EXPECT_EQ(plain, Picture());
}

namespace
{
// Shared with the tests through a global because the callback is a plain function; a test must
// clear it before the part it wants to count.
std::vector<std::string> displayInfos;

void OnDisplayInfo(void *, const char *name, const char *json)
{
	if(std::string("emu_display_info") == name)
	{
		// Stored as a string, so nothing depends on how long the caller keeps json valid.
		displayInfos.push_back(json);
	}
}
} // namespace

// A frame whose picture is not drawn yet, then a frame without a picture: the graphics board
// shows an empty screen (display start and end equal), from a loaded board state or switched on
// by the guest.  The host gets the picture of the last frame that had a size, and every size it
// is told (the picture slot, the copy, the status record, "emu_display_info") is that picture's.
TEST_F(PluginSession, AFrameWithoutAPictureLeavesTheLastPictureAndItsSize)
{
	auto video = SlotAt<int32_t (*)(PluginInstance *, PluginVideoFrame *)>(0x68);
	auto status = SlotAt<void (*)(PluginInstance *, PluginStatus *)>(0xE0);
	for(const bool byGuest : {false, true})
	{
		SCOPED_TRACE(byGuest ? "switched on by the guest" : "loaded board state");
		if(nullptr != inst)
		{
			TearDown();
		}
		HostCallbacks callbacks{};
		callbacks.event = OnDisplayInfo;
		Create("{}", kDemoRoms, 44100, &callbacks);
		Start();
		PluginVideoFrame f{};
		ASSERT_EQ(0, video(inst, &f));
		// Taken before overscan is switched on, so the later size tells the first frame's picture
		// from this one.
		const int32_t startWidth = f.width, startHeight = f.height;
		auto &towns = *inst->session->machine;
		if(byGuest)
		{
			ASSERT_TRUE(towns.fmt3631.LoadState(board_record::BoardRecord(false, 0x200000), ""));
			// The byte at 0x500 is the signal to the guest program. It is cleared before the
			// program starts and set to 1 after the first frame, so that the board's output
			// changes only in the frames that follow.
			towns.memMap.StoreByte(0x500, 0);
			machine_boot::StartRealModeProgram(towns, LoadGuestProgram("video_board_empty"), 0x100);
		}
		ASSERT_EQ(0, inst->core->setOption(inst->session, "overscan", "true"));
		// The picture must not be fetched between this frame and the next two: that would draw it
		// early, and the case of a pending picture overtaken by empty frames would go untested.
		Frames(1);
		if(byGuest)
		{
			towns.memMap.StoreByte(0x500, 1);
		}
		else
		{
			ASSERT_TRUE(towns.fmt3631.LoadState(board_record::BoardRecord(false, 0x200000, board_record::BLOCK, 0x10), ""));
		}
		displayInfos.clear();
		Frames(2);
		// Makes sure that the empty screen was really reached; without it the checks below would
		// pass on ordinary frames.
		ASSERT_TRUE(towns.fmt3631.IsVideoOutputEnabled());
		ASSERT_EQ(0, towns.crtc.GetDisplaySize().first);

		ASSERT_EQ(0, video(inst, &f));
		int32_t w = 0, h = 0;
		const std::vector<uint8_t> copy = Picture(&w, &h);
		// The 32 columns and 24 rows come from overscan, which only the first frame had with a
		// picture.
		EXPECT_EQ(startWidth + 32, f.width);
		EXPECT_EQ(startHeight + 24, f.height);
		EXPECT_EQ(f.width * 4, f.pitch);
		// One picture at the start and one for the first frame; the two empty frames add none.
		EXPECT_EQ(2u, f.serial);
		EXPECT_EQ(f.width, w);
		EXPECT_EQ(f.height, h);
		ASSERT_EQ(static_cast<size_t>(f.pitch) * f.height, copy.size());
		// The host reads the whole picture it was given: the overscan frame of the first frame.
		EXPECT_TRUE(std::equal(copy.begin(), copy.end(), static_cast<const uint8_t *>(f.pixels)));
		EXPECT_EQ(0, std::memcmp(copy.data(), "\0\0\0\xff", 4));
		PluginStatus st{};
		status(inst, &st);
		EXPECT_EQ(f.width, st.width);
		EXPECT_EQ(f.height, st.height);
		// Exactly one size report since the list was cleared, and position 0 in the check below
		// means that its text begins with this size.
		ASSERT_EQ(1u, displayInfos.size());
		EXPECT_EQ(0u, displayInfos[0].find("{\"width\":" + std::to_string(f.width) + ",\"height\":" + std::to_string(f.height) + ","))
		    << displayInfos[0];
	}
}

TEST_F(PluginSession, OptionsStatusAndTexts)
{
	Create("{\"vol_fm\":\"120\"}");
	EXPECT_EQ("120", Option("vol_fm"));
	// Options not named in the create record have their defaults; "system_dir" stands in the same
	// record but is not an option.
	EXPECT_EQ("100", Option("vol_pcm"));
	EXPECT_EQ("<none>", Option("no_such_option"));
	EXPECT_EQ("<none>", Option("system_dir"));
	char buf[8] = "keep";
	EXPECT_EQ(-1, inst->core->getOption(inst->session, "no_such_option", buf, sizeof(buf)));
	EXPECT_STREQ("keep", buf);
	// A null buffer of size 0 asks for the length only: "120" has 3 characters.
	EXPECT_EQ(3, inst->core->getOption(inst->session, "vol_fm", nullptr, 0));

	// Clock and memory read 0 because there is no started machine to ask, while the picture size
	// already has its starting value.
	EXPECT_EQ("{\"core_id\":\"quorlan_fmtowns\",\"runtime_version\":\"quorlan-5d07b9e2 (QXQuorlan v1)\",\"started\":false,"
	          "\"paused\":false,\"model\":\"mx\",\"cpu_freq_mhz\":0,\"ram_mb\":0,\"frames\":0,\"instructions\":0,\"width\":640,"
	          "\"height\":480,\"sample_rate\":44100,\"launch_mode\":\"game\",\"execution_backend\":\"native\"}",
	          Status());
	char one[1] = {'x'};
	const int32_t full = SlotAt<int32_t (*)(PluginInstance *, char *, uint64_t)>(0xE8)(inst, one, 1);
	EXPECT_EQ(static_cast<int32_t>(Status().size()), full);
	// A one-byte buffer has room for the terminator alone, and the full length still comes back.
	EXPECT_EQ(0, one[0]);

	const std::string state = dir.Sub("s.bin");
	EXPECT_EQ(-1, inst->core->saveState(inst->session, state.c_str()));
	EXPECT_EQ("Cannot save state before VM is started.", LastError());
	EXPECT_EQ(-1, inst->core->loadState(inst->session, state.c_str()));
	EXPECT_EQ("Cannot load state before VM is started.", LastError());
	// The session is still not started, yet the text is about the path: the empty path is refused
	// before the started state is looked at.
	EXPECT_EQ(-1, inst->core->saveState(inst->session, ""));
	EXPECT_EQ("Quorlan SaveState failed: no state file path given.", LastError());

	Start();
	// Run-time options take effect at once, with their clamping; the text stays as given.
	const struct
	{
		// The rows run in order on one session, and the checks after the loop need what the last
		// ones leave behind: 48000 and "UX". Numbers are read past leading blanks and up to the
		// first other character, so " 20 MHz" gives 20. An empty clock falls back to 40, and 32000
		// is no usable rate, so 44100 remains.
		const char *key, *value, *status;
	} cases[] = {
	    {"cpu_freq_mhz", "100", "\"cpu_freq_mhz\":66"},
	    {"cpu_freq_mhz", "3", "\"cpu_freq_mhz\":16"},
	    {"cpu_freq_mhz", "33", "\"cpu_freq_mhz\":33"},
	    {"cpu_freq_mhz", " 20 MHz", "\"cpu_freq_mhz\":20"},
	    {"cpu_freq_mhz", "", "\"cpu_freq_mhz\":40"},
	    {"sample_rate", "32000", "\"sample_rate\":44100"},
	    {"sample_rate", "22050Hz", "\"sample_rate\":22050"},
	    {"sample_rate", "48000", "\"sample_rate\":48000"},
	    {"model", "UX", "\"model\":\"UX\""},
	    {"launch_mode", "Desktop", "\"launch_mode\":\"Desktop\""},
	};
	for(const auto &c : cases)
	{
		ASSERT_EQ(0, inst->core->setOption(inst->session, c.key, c.value));
		EXPECT_EQ(c.value, Option(c.key));
		EXPECT_NE(std::string::npos, Status().find(c.status)) << c.key << "=" << c.value << ": " << Status();
	}
	CoreAudioFormat format{};
	ASSERT_EQ(0, inst->core->getAudioFormat(inst->session, &format));
	EXPECT_EQ(48000u, format.sampleRate);
	// 48000 / 60 = 800.
	EXPECT_EQ(800u, format.samplesPerFrame);
	EXPECT_EQ(-1, inst->core->setOption(inst->session, "", "x"));
	// A null value is accepted and stored as an empty text, whereas an empty key is refused.
	EXPECT_EQ(0, inst->core->setOption(inst->session, "vol_pcm", nullptr));
	EXPECT_EQ("", Option("vol_pcm"));
	EXPECT_NE(std::string::npos, Status().find("\"started\":true,\"paused\":false,\"model\":\"UX\""));
	EXPECT_NE(std::string::npos, Status().find("\"ram_mb\":8,"));
}

// The rate a host asks for in the create record is the rate it gets unless its own "sample_rate"
// option names a usable one; status, option and audio format all tell the same rate.
TEST_F(PluginSession, RequestedSampleRateIsTheRatePlayed)
{
	const struct
	{
		const char *options;
		uint32_t requested;
		int32_t rate;
		// The text that the option reports, which can differ from the rate in use: "32000" stays
		// readable while the session plays at the requested 48000. A request of 0 means no wish
		// and gives 44100.
		const char *option;
	} cases[] = {
	    {"{}", 22050, 22050, "22050"},
	    {"{}", 44100, 44100, "44100"},
	    {"{}", 48000, 48000, "48000"},
	    {"{}", 0, 44100, "44100"},
	    {"{\"sample_rate\":\"48000\"}", 22050, 48000, "48000"},
	    {"{\"sample_rate\":\"32000\"}", 48000, 48000, "32000"},
	};
	for(const auto &c : cases)
	{
		const std::string label = std::string(c.options) + " requested " + std::to_string(c.requested);
		// Ends the instance of the previous row, since Create would otherwise overwrite the
		// pointer to it. In the first round there is none yet.
		TearDown();
		Create(c.options, kDemoRoms, c.requested);
		EXPECT_NE(std::string::npos, Status().find("\"sample_rate\":" + std::to_string(c.rate) + ",")) << label << ": " << Status();
		EXPECT_EQ(c.option, Option("sample_rate")) << label;
		CoreAudioFormat format{};
		ASSERT_EQ(0, inst->core->getAudioFormat(inst->session, &format));
		// Whole division, so 22050 / 60 gives 367 and the half sample is dropped.
		EXPECT_EQ(static_cast<uint32_t>(c.rate / 60), format.samplesPerFrame) << label;
	}

	// Changed at run time through the host's command, the rate follows at once.
	TearDown();
	Create("{}", kDemoRoms, 48000);
	Start();
	auto command = SlotAt<int32_t (*)(PluginInstance *, const char *, const char *)>(0x100);
	// The command is the option key behind the prefix "emu.option.", with the value as its
	// argument.
	ASSERT_EQ(0, command(inst, "emu.option.sample_rate", "22050"));
	EXPECT_NE(std::string::npos, Status().find("\"sample_rate\":22050,")) << Status();
	EXPECT_EQ("22050", Option("sample_rate"));
	CoreAudioFormat format{};
	ASSERT_EQ(0, inst->core->getAudioFormat(inst->session, &format));
	EXPECT_EQ(367u, format.samplesPerFrame);
}

TEST_F(PluginSession, StateSaveAndLoadRestoreMachineAndPicture)
{
	Create();
	Start();
	const std::vector<uint8_t> startPicture = Picture();
	const std::string state = dir.Sub("a/b/c/state.bin");
	ASSERT_EQ(0, inst->core->saveState(inst->session, state.c_str())) << LastError();
	ASSERT_TRUE(std::filesystem::is_regular_file(state));
	// The saved moment is right after the start, before any frame, so the 20 frames below give the
	// load something to undo.
	const int64_t savedTime = inst->session->machine->townsTime;
	Frames(20);
	const std::vector<uint8_t> drawn = Picture();
	// If the demo had drawn nothing new, finding the start picture after the load would prove
	// nothing.
	ASSERT_NE(startPicture, drawn) << "the demo should have drawn by now";
	std::vector<int16_t> audio;
	// For the same reason there must be sound waiting: the load has to throw it away, which the
	// empty read further down confirms.
	ASSERT_GT(inst->session->ringFill, 0u);

	CoreVideoFrame before{};
	inst->core->getVideoFrame(inst->session, &before);
	ASSERT_EQ(0, inst->core->loadState(inst->session, state.c_str())) << LastError();
	EXPECT_EQ(savedTime, inst->session->machine->townsTime);
	EXPECT_EQ(startPicture, Picture());
	EXPECT_EQ(0, ReadAudio(audio, 100));
	CoreVideoFrame after{};
	inst->core->getVideoFrame(inst->session, &after);
	// A load publishes one picture of its own, so the serial goes on from its old value and does
	// not return to the saved one.
	EXPECT_EQ(before.serial + 1, after.serial);

	// The loaded machine runs on: the demo draws its picture again.
	Frames(20);
	// The same 20 frames from the same state must end in the same picture, byte for byte.
	EXPECT_EQ(drawn, Picture());
	EXPECT_GT(ReadAudio(audio, 2000), 0);
}

TEST_F(PluginSession, RefusedStateFilesLeaveTheMachineAsItWas)
{
	Create();
	Start();
	const std::string good = dir.Sub("good.bin");
	ASSERT_EQ(0, inst->core->saveState(inst->session, good.c_str()));
	// Moves the machine away from the saved state, so a refused file that was applied in part
	// would show as a change.
	Frames(20);
	const std::vector<uint8_t> file = ReadBytes(good);
	ASSERT_GT(file.size(), 1000u);

	// A file whose fifth record names no device: the first four are taken before the refusal.
	std::vector<uint8_t> foreign = file;
	size_t pos = 0;
	for(int record = 0; record < 4; ++record)
	{
		// A record is a four-byte length, lowest byte first, followed by that many bytes. Length
		// bytes 10 01 00 00 (hex) mean 272, so pos moves on by 276. The top byte is widened before
		// the shift because a value of 0x80 or more would overflow an int. After four rounds pos
		// stands at the length of the fifth record.
		pos += 4 + (foreign[pos] | (foreign[pos + 1] << 8) | (foreign[pos + 2] << 16) | (static_cast<uint32_t>(foreign[pos + 3]) << 24));
	}
	// Writes over the start of the fifth record's content, behind its length: 14 letters and the
	// terminator. The length stays valid, so only the name can cause the refusal.
	std::memcpy(foreign.data() + pos + 4, "NO_SUCH_DEVICE", 15);

	std::vector<uint8_t> garbage(4096);
	for(size_t i = 0; i < garbage.size(); ++i)
	{
		// A fixed pattern (11, 48, 85 and so on) keeps the case the same in each run.
		garbage[i] = static_cast<uint8_t>(i * 37 + 11);
	}
	const struct
	{
		const char *name;
		// "truncated" ends halfway through the file, "cut-in-length" after two of the four length
		// bytes of the fifth record.
		std::vector<uint8_t> bytes;
	} cases[] = {
	    {"truncated", std::vector<uint8_t>(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(file.size() / 2))},
	    {"cut-in-length", std::vector<uint8_t>(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(pos + 2))},
	    {"garbage", garbage},
	    {"empty", {}},
	    {"foreign-record", foreign},
	};
	// The machine as it stands before the failing loads; each case is measured against this file.
	const std::string reference = dir.Sub("reference.bin");
	ASSERT_EQ(0, inst->core->saveState(inst->session, reference.c_str()));
	const std::vector<uint8_t> picture = Picture();
	const std::string status = Status();
	for(const auto &c : cases)
	{
		const std::string path = dir.Sub(std::string(c.name) + ".bin");
		WriteBytes(path, c.bytes);
		EXPECT_EQ(-1, inst->core->loadState(inst->session, path.c_str())) << c.name;
		// rfind with start position 0 can match only at the beginning, so this asks whether the
		// error starts with the path; the reason after it is left open.
		EXPECT_EQ(0u, LastError().rfind("Quorlan LoadState failed: " + path + ": ", 0)) << c.name << ": " << LastError();
		const std::string now = dir.Sub(std::string("after-") + c.name + ".bin");
		ASSERT_EQ(0, inst->core->saveState(inst->session, now.c_str())) << c.name;
		// Saving an unchanged machine twice must give identical files, which makes a byte
		// comparison enough to detect a change.
		EXPECT_EQ(ReadBytes(reference), ReadBytes(now)) << c.name << ": the machine changed";
		EXPECT_EQ(picture, Picture()) << c.name;
		EXPECT_EQ(status, Status()) << c.name;
	}
	EXPECT_EQ(-1, inst->core->loadState(inst->session, dir.Sub("missing.bin").c_str()));
	// A later success leaves the failure text in place.
	ASSERT_EQ(0, inst->core->loadState(inst->session, good.c_str()));
	EXPECT_EQ("Quorlan LoadState failed: " + dir.Sub("missing.bin") + ": No such file or directory", LastError());
	// After all the refusals and one good load the machine must still run.
	Frames(2);
}

// Frames, failing loads and option changes on one thread; the host's audio thread pulls samples
// and another reads the last error and the status at the same time. A ROM set of its own (a
// beeper tone) keeps it independent of the demo build, for trees that build only this program.
TEST_F(PluginSession, AudioAndTextsAreReadWhileFramesRun)
{
	const std::string roms = dir.Sub("roms");
	WriteRomSet(roms);
	WriteBytes(roms + "/FMT_SYS.ROM", SysRomWithCode({0xB0, 0xB6, 0xE6, 0x46, 0xB8, 0x00, 0x03, 0xE6, 0x44, 0x88, 0xE0, 0xE6,
	                                                  0x44, 0xB0, 0x04, 0xE6, 0x60, 0xEB, 0xFE}));
	Create("{}", roms);
	Start();
	std::atomic<bool> done{false};
	// Counts sample frames, not single values; the main thread adds the rest after the join.
	std::atomic<uint64_t> pulled{0};
	std::thread audio([&]() {
		std::vector<int16_t> buf(2 * 256);
		auto read = inst->core->readAudio;
		while(!done.load())
		{
			// The callback returns how many frames it delivered, which may be fewer than 256 or
			// none, so the loop just asks again.
			pulled += static_cast<uint64_t>(read(inst->session, buf.data(), 256));
		}
	});
	std::thread texts([&]() {
		size_t seen = 0;
		while(!done.load())
		{
			const char *text = SlotAt<const char *(*)(PluginInstance *)>(0xF8)(inst);
			// Reads the text to its end while the failing loads on the main thread keep setting
			// the error.
			seen += std::strlen(text);
			char status[512];
			SlotAt<int32_t (*)(PluginInstance *, char *, uint64_t)>(0xE8)(inst, status, sizeof(status));
		}
		EXPECT_GE(seen, 0u);
	});
	const std::string missing = dir.Sub("missing.bin");
	for(int i = 0; i < 8; ++i)
	{
		// EXPECT and not ASSERT inside this loop: returning from the test now would destroy
		// threads that are not joined, which ends the whole program.
		EXPECT_EQ(0, inst->core->stepFrame(inst->session));
		EXPECT_EQ(-1, inst->core->loadState(inst->session, missing.c_str()));
		inst->core->setOption(inst->session, "vol_fm", 0 == i % 2 ? "50" : "100");
	}
	// Must come before the joins, since both threads loop until they see it.
	done = true;
	audio.join();
	texts.join();
	// Room for everything that eight frames produce at 44100 / 60 = 735 each, in case the audio
	// thread got nothing. Read only after the joins, so nobody else is pulling.
	std::vector<int16_t> rest(2 * 8 * 735);
	pulled += static_cast<uint64_t>(inst->core->readAudio(inst->session, rest.data(), 8 * 735));
	// Each produced frame arrives exactly once: none is lost or doubled between the threads, and
	// the refused loads do not discard waiting sound.
	EXPECT_EQ(8u * 735, pulled.load());
}
