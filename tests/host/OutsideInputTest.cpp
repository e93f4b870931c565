// Outside input through the plug-in's table as a host would call it: paths that are no regular
// file, oversized files, state files that would half-load, over-long option values, a NaN
// volume, and exceptions kept from crossing the boundary.
#include <gtest/gtest.h>

#include <sys/fsuid.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "HostTestUtil.h"
#include "host/BoundaryGuard.h"
#include "host/PluginAdapter.h"

namespace
{
class OutsideInput : public ::testing::Test
{
protected:
	const PluginTable *table = qx_quorlan::GetPluginTable();
	ScratchDir roms{"outside_roms"}, dir{"outside"};
	std::vector<PluginInstance *> instances;

	void SetUp() override { WriteRomSet(roms.Str()); }
	void TearDown() override
	{
		for(auto *inst : instances)
		{
			SlotAt<void (*)(PluginInstance *)>(0x60)(inst);
		}
	}
	template <typename Fn>
	Fn SlotAt(size_t offset) const
	{
		return reinterpret_cast<Fn>(table->slots[(offset - 0x20) / 8]);
	}
	// A started session through the create and start slots.
	PluginInstance *Started(const std::string &options = "{}", const std::string &saveDir = "")
	{
		const std::string config = "{\"core_id\":\"quorlan_fmtowns\",\"system_dir\":\"" + roms.Str() + "\",\"options\":" + options + "}";
		HostCreateConfig cfg{};
		cfg.configJson = config.c_str();
		cfg.saveDir = (saveDir.empty() ? nullptr : saveDir.c_str());
		cfg.sampleRate = 44100;
		auto *inst = SlotAt<PluginInstance *(*)(const HostCreateConfig *, const HostCallbacks *)>(0x30)(&cfg, nullptr);
		EXPECT_NE(nullptr, inst);
		instances.push_back(inst);
		EXPECT_EQ(0, SlotAt<int32_t (*)(PluginInstance *)>(0x38)(inst)) << LastError(inst);
		return inst;
	}
	std::string LastError(PluginInstance *inst) const { return SlotAt<const char *(*)(PluginInstance *)>(0xF8)(inst); }
	std::vector<uint8_t> Saved(PluginInstance *inst, const std::string &name) const
	{
		const std::string path = dir.Sub(name);
		EXPECT_EQ(0, inst->core->saveState(inst->session, path.c_str())) << LastError(inst);
		return ReadBytes(path);
	}
	static void Fill32(std::vector<uint8_t> &b, size_t at, uint32_t v)
	{
		for(int i = 0; i < 4; ++i)
		{
			b[at + i] = static_cast<uint8_t>(v >> (8 * i));
		}
	}
	static uint32_t Dword(const std::vector<uint8_t> &b, size_t at)
	{
		return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
	}
};

int32_t ThrowsBadAlloc(QuorlanSession *, int32_t)
{
	throw std::bad_alloc();
}
void ThrowsInt(QuorlanSession *)
{
	throw 7;
}
std::string gNoted;
void Note(QuorlanSession *, const std::string &text)
{
	gNoted = text;
}
} // namespace

TEST(BoundaryGuard, ExceptionsBecomeTheCallsFailure)
{
	using qx_quorlan::BoundaryGuard;
	EXPECT_EQ(-1, (BoundaryGuard<ThrowsBadAlloc, Note>::Call(nullptr, 1)));
	EXPECT_EQ("Internal error: std::bad_alloc", gNoted);
	BoundaryGuard<ThrowsInt, Note>::Call(nullptr);
	EXPECT_EQ("Internal error: unknown exception", gNoted);
}

/* File access as an ordinary user on this thread alone, where the test runs as root: the
   file-system ids change, and with them go the rights root has over every file.  Loads and saves
   run on the caller's thread. */
class FileAccessAsUser
{
public:
	FileAccessAsUser() : root(0 == ::geteuid())
	{
		if(root)
		{
			::setfsgid(65534);
			::setfsuid(65534);
		}
	}
	~FileAccessAsUser()
	{
		if(root)
		{
			::setfsuid(0);
			::setfsgid(0);
		}
	}
	FileAccessAsUser(const FileAccessAsUser &) = delete;
	FileAccessAsUser &operator=(const FileAccessAsUser &) = delete;

private:
	bool root;
};

// A state path that is no regular file, or larger than any state, is refused before it is read:
// no exception, no endless read of /dev/zero, no wait on a FIFO.  A file that cannot be opened
// gets the system's reason, by the load slot and the command alike, and a save that cannot reach
// its folder says why as well.
TEST_F(OutsideInput, StateLoadTakesOnlyRegularFilesOfStateSize)
{
	auto *inst = Started(R"({"ram_mb":"2"})");
	const auto before = Saved(inst, "before.bin");
	const std::string fifo = dir.Sub("fifo.bin"), huge = dir.Sub("huge.bin"), shut = dir.Sub("shut"),
	                  unreadable = dir.Sub("unreadable.bin");
	ASSERT_EQ(0, mkfifo(fifo.c_str(), 0644));
	WriteBytes(huge, {});
	std::filesystem::resize_file(huge, 1ull << 30); // sparse: nothing is written
	// A good state in a folder that may not be entered, and one that may not be read.
	WriteBytes(shut + "/state.bin", before);
	WriteBytes(unreadable, before);
	ASSERT_EQ(0, ::chmod(shut.c_str(), 0600));
	ASSERT_EQ(0, ::chmod(unreadable.c_str(), 0));
	const struct
	{
		std::string path;
		const char *why;
	} cases[] = {
	    {dir.Str(), "not a regular file"},
	    {"/dev/zero", "not a regular file"},
	    {fifo, "not a regular file"},
	    {dir.Sub("missing.bin"), "No such file or directory"},
	    {shut + "/state.bin", "Permission denied"},
	    {unreadable, "Permission denied"},
	    {huge, "larger than any machine state file"},
	};
	for(const auto &c : cases)
	{
		const FileAccessAsUser user;
		EXPECT_EQ(-1, inst->core->loadState(inst->session, c.path.c_str())) << c.path;
		EXPECT_EQ("Quorlan LoadState failed: " + c.path + ": " + c.why, LastError(inst));
		EXPECT_EQ(-1, qx_quorlan::PluginStringCommand(inst, "emu.state.load", c.path.c_str())) << c.path;
		EXPECT_EQ("Quorlan LoadState failed: " + c.path + ": " + c.why, LastError(inst));
	}
	{
		const FileAccessAsUser user;
		const std::string inShut = shut + "/new.bin";
		EXPECT_EQ(-1, inst->core->saveState(inst->session, inShut.c_str()));
		EXPECT_EQ("Quorlan SaveState failed: " + inShut + ": cannot write " + inShut + ": Permission denied",
		          LastError(inst));
	}
	ASSERT_EQ(0, ::chmod(shut.c_str(), 0700));
	EXPECT_EQ(before, Saved(inst, "after.bin"));
}

// A file loads whole or not at all: a missing record, a version newer than the code reads, or
// bytes after the last record refuse it, name what is wrong, and leave the machine as it was.
TEST_F(OutsideInput, StateLoadIsWholeOrNothing)
{
	auto *inst = Started(R"({"ram_mb":"2"})");
	const auto good = Saved(inst, "good.bin");
	std::vector<size_t> starts;
	for(size_t pos = 0; pos + 4 <= good.size(); pos += 4 + Dword(good, pos))
	{
		starts.push_back(pos);
	}
	ASSERT_LT(5u, starts.size());

	auto newerMemory = good; // the fifth record is the physical memory's
	ASSERT_EQ(0, std::memcmp(good.data() + starts[4] + 4, "MEMORY", 7));
	Fill32(newerMemory, starts[4] + 4 + 32, 2);
	auto trailing = good;
	trailing.insert(trailing.end(), {0, 0, 0, 0, 0x55});
	const std::vector<uint8_t> firstRecords(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(starts[3]));
	const struct
	{
		const char *name;
		std::vector<uint8_t> bytes;
		const char *why;
	} cases[] = {
	    {"newer", newerMemory, "state record \"MEMORY\" has version 2, newer than this machine reads (1)"},
	    {"trailing", trailing, "trailing bytes after the last record"},
	    {"first-records", firstRecords, "the state file lacks the \"DMAC\" record"},
	    {"empty", {}, "the state file lacks the \"FMTOWNS\" record"},
	};
	// Change the machine after the save, so a half-load would show.
	ASSERT_EQ(0, inst->core->stepFrame(inst->session));
	const auto changed = Saved(inst, "changed.bin");
	for(const auto &c : cases)
	{
		const std::string path = dir.Sub(std::string(c.name) + ".bin");
		WriteBytes(path, c.bytes);
		EXPECT_EQ(-1, inst->core->loadState(inst->session, path.c_str())) << c.name;
		EXPECT_EQ("Quorlan LoadState failed: " + path + ": " + c.why, LastError(inst));
		EXPECT_EQ(changed, Saved(inst, "after.bin")) << c.name;
	}
	const std::string goodPath = dir.Sub("good.bin");
	EXPECT_EQ(0, inst->core->loadState(inst->session, goodPath.c_str()));
	EXPECT_EQ(good, Saved(inst, "reloaded.bin"));
}

// Save, load, save gives the same bytes for every option that changes what is saved, also when
// the file goes into a session started with other options.
TEST_F(OutsideInput, SaveLoadSaveIsByteForByteForEveryOptionalDevice)
{
	auto *plain = Started(R"({"ram_mb":"4","high_res_pcm":"false"})");
	int n = 0;
	for(const char *pcm : {"true", "false"})
	{
		for(const char *fpu : {"false", "true"})
		{
			for(const char *model : {"mx", "ux"})
			{
				const std::string options = std::string("{\"high_res_pcm\":\"") + pcm + "\",\"use_fpu\":\"" + fpu +
				                            "\",\"model\":\"" + model + "\",\"ram_mb\":\"2\"}";
				auto *inst = Started(options);
				ASSERT_EQ(0, inst->core->stepFrame(inst->session));
				const std::string first = dir.Sub("first" + std::to_string(n) + ".bin");
				const auto saved = Saved(inst, "first" + std::to_string(n) + ".bin");
				for(auto *into : {inst, plain})
				{
					ASSERT_EQ(0, into->core->loadState(into->session, first.c_str())) << options << LastError(into);
					EXPECT_EQ(saved, Saved(into, "again.bin")) << options;
				}
				++n;
			}
		}
	}
}

// cmos.dat that is a folder or a FIFO: start takes the next CMOS source and stop writes nothing
// there; neither waits.
TEST_F(OutsideInput, CmosFileThatIsNoRegularFile)
{
	for(bool asFifo : {false, true})
	{
		ScratchDir save("outside_save");
		const std::string cmos = save.Sub("cmos.dat");
		if(asFifo)
		{
			ASSERT_EQ(0, mkfifo(cmos.c_str(), 0600));
		}
		else
		{
			std::filesystem::create_directories(cmos);
		}
		auto *inst = Started("{}", save.Str());
		SlotAt<void (*)(PluginInstance *)>(0x58)(inst);
		EXPECT_FALSE(std::filesystem::is_regular_file(cmos));
	}
}

// Option values longer than any valid one, outside a named list, or read as a number without one
// are refused; the option keeps its value, the status JSON stays small, and the error names key
// and value, however long the value.
TEST_F(OutsideInput, OptionValuesAreBounded)
{
	auto *inst = Started();
	const struct
	{
		const char *key;
		std::string value;
	} refused[] = {
	    {"model", std::string(100000, 'm')}, {"model", "pc98"}, {"keyboard_mode", "fast"},
	    {"cpu_freq_mhz", std::string(20, '9')}, {"use_fpu", "absolutely"}, {"soundfont_path", std::string(5000, 'p')},
	    {"sample_rate", "Hz48000"}, {"vol_fm", "   "}, {"cd_speed", "nan"},
	};
	for(const auto &c : refused)
	{
		EXPECT_EQ(-1, inst->core->setOption(inst->session, c.key, c.value.c_str())) << c.key;
		const std::string error = LastError(inst);
		const std::string named = std::string("Invalid value for option ") + c.key + ": \"" + c.value.substr(0, 3);
		EXPECT_EQ(0u, error.rfind(named, 0)) << error;
		EXPECT_GT(120u, error.size()) << error;
	}
	// A long value is cut between characters, never inside one.
	std::string kana(62, 'p');
	for(int i = 0; i < 1500; ++i)
	{
		kana += "\xE3\x81\x82";
	}
	EXPECT_EQ(-1, inst->core->setOption(inst->session, "soundfont_path", kana.c_str()));
	EXPECT_EQ("Invalid value for option soundfont_path: \"" + std::string(62, 'p') + "...\".", LastError(inst));
	char buf[64];
	ASSERT_EQ(2, inst->core->getOption(inst->session, "model", buf, sizeof(buf)));
	EXPECT_STREQ("mx", buf);
	char status[1024];
	EXPECT_GT(static_cast<int32_t>(sizeof(status)), SlotAt<int32_t (*)(PluginInstance *, char *, uint64_t)>(0xE8)(inst, status, sizeof(status)));
	// Names in any case, numbers outside a list of numbers, and text after a number still pass;
	// an empty number is the option's default.
	for(const auto &[key, value] : {std::pair<const char *, const char *>{"model", "Marty"}, {"cd_speed", "3"},
	                                {"sample_rate", "48000Hz"}, {"cpu_freq_mhz", " 40"}, {"vol_fm", ""}})
	{
		EXPECT_EQ(0, inst->core->setOption(inst->session, key, value)) << key << "=" << value;
		ASSERT_EQ(static_cast<int32_t>(std::strlen(value)), inst->core->getOption(inst->session, key, buf, sizeof(buf)));
		EXPECT_STREQ(value, buf);
	}
}

// A NaN or infinite master volume from the host never reaches the mix's integer conversion.
TEST_F(OutsideInput, MasterVolumeIsCheckedWhereItEnters)
{
	auto *inst = Started();
	auto setVolume = SlotAt<int32_t (*)(PluginInstance *, float)>(0x108);
	auto *session = inst->session;
	ASSERT_EQ(0, setVolume(inst, 0.5f));
	const struct
	{
		float given, kept;
	} cases[] = {
	    {std::numeric_limits<float>::quiet_NaN(), 0.5f},
	    {std::numeric_limits<float>::infinity(), 1.0f},
	    {-std::numeric_limits<float>::infinity(), 0.0f},
	};
	for(const auto &c : cases)
	{
		ASSERT_EQ(0, setVolume(inst, 0.5f));
		ASSERT_EQ(0, setVolume(inst, c.given));
		EXPECT_EQ(c.kept, session->masterVolume) << c.given;
		EXPECT_EQ(1, inst->core->runFor(session, 1.0 / 60.0));
	}
}

// A ROM file larger than the largest valid one of its name is not read (a sparse 1 GB file
// would otherwise be allocated and read whole): the set counts it as missing.
TEST_F(OutsideInput, OversizedRomFilesAreNotRead)
{
	for(const char *name : {"FMT_SYS.ROM", "fmt_all.rom"})
	{
		ScratchDir big("outside_big");
		WriteRomSet(big.Str());
		WriteBytes(big.Sub(name), {});
		std::filesystem::resize_file(big.Sub(name), 1ull << 30);
		if(std::string("fmt_all.rom") == name)
		{
			std::filesystem::remove(big.Sub("FMT_SYS.ROM"));
		}
		const std::string config = "{\"system_dir\":\"" + big.Str() + "\"}";
		HostCreateConfig cfg{};
		cfg.configJson = config.c_str();
		auto *inst = SlotAt<PluginInstance *(*)(const HostCreateConfig *, const HostCallbacks *)>(0x30)(&cfg, nullptr);
		ASSERT_NE(nullptr, inst);
		instances.push_back(inst);
		EXPECT_EQ(-1, SlotAt<int32_t (*)(PluginInstance *)>(0x38)(inst)) << name;
		EXPECT_EQ("Missing or invalid FM Towns ROM files in system_dir (" + big.Str() + "): FMT_SYS.ROM (256 KB)", LastError(inst));
	}
}
