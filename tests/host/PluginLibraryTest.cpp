// The built library as a host sees it: its dynamic symbols, and the table and descriptor read
// as raw bytes through dlopen.
#include <dlfcn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace
{
const std::string kLibrary = std::string(QUORLAN_BINARY_DIR "/src/libquorlan_fmtowns.so");

// Returns what the command writes to its standard output. The exit status is dropped and a failed
// popen gives an empty string, so a caller notices failure only through missing text.
std::string RunCommand(const std::string &command)
{
	std::string out;
	FILE *p = popen(command.c_str(), "r");
	if(nullptr == p)
	{
		return out;
	}
	char buf[4096];
	size_t n;
	while(0 < (n = fread(buf, 1, sizeof(buf), p)))
	{
		out.append(buf, n);
	}
	pclose(p);
	return out;
}

// Reads a T at a byte offset, the way a host without the headers would. Copying with memcpy avoids
// any demand on alignment or on the real type of the object; the caller must pick a T that matches
// the field.
template <typename T>
T At(const void *base, size_t offset)
{
	T value;
	std::memcpy(&value, static_cast<const uint8_t *>(base) + offset, sizeof(T));
	return value;
}

// Opens the library anew for each test and closes it afterwards. Pointers taken from it, including
// texts and tables, must not be used after TearDown.
class PluginLibrary : public ::testing::Test
{
protected:
	void *lib = nullptr;
	void SetUp() override
	{
		// RTLD_NOW makes an unresolved symbol fail here rather than at some later call; RTLD_LOCAL
		// keeps the library's symbols out of the lookup for others.
		lib = dlopen(kLibrary.c_str(), RTLD_NOW | RTLD_LOCAL);
		ASSERT_NE(nullptr, lib) << dlerror();
	}
	void TearDown() override
	{
		// TearDown also runs when the assertion in SetUp has failed, and then there is no handle
		// to close.
		if(nullptr != lib)
		{
			dlclose(lib);
		}
	}
	template <typename Fn>
	Fn Sym(const char *name)
	{
		// Null when the symbol is missing, so tests check the result before calling through it.
		return reinterpret_cast<Fn>(dlsym(lib, name));
	}
};
} // namespace

TEST_F(PluginLibrary, ExportsExactlyTheEightEntryPoints)
{
	const std::string out = RunCommand("nm -D --defined-only '" + kLibrary + "'");
	std::set<std::string> names;
	size_t pos = 0;
	while(pos < out.size())
	{
		// On a last line without a newline, end is npos; substr then stops at the end of the text
		// and pos is moved there, which ends the loop.
		const size_t end = out.find('\n', pos);
		const std::string line = out.substr(pos, end - pos);
		pos = (std::string::npos == end ? out.size() : end + 1);
		// The name is what follows the last space of a line, after the address and the type
		// letter.
		const size_t space = line.rfind(' ');
		if(!line.empty() && std::string::npos != space)
		{
			names.insert(line.substr(space + 1));
		}
	}
	const std::set<std::string> expected = {
	    "qx_android_engine_plugin_v1", "qx_quorlan_core_count", "qx_quorlan_core_at",
	    "qx_quorlan_emulator_core", "qx_quorlan_core_capabilities", "qx_quorlan_runtime_version",
	    "qx_quorlan_options_schema_json", "qx_quorlan_autodetect_media"};
	// Comparing whole sets makes an extra export fail just as a missing one does.
	EXPECT_EQ(expected, names) << out;
}

TEST_F(PluginLibrary, TableBytes)
{
	auto entry = Sym<const void *(*)(void)>("qx_android_engine_plugin_v1");
	ASSERT_NE(nullptr, entry);
	const void *t = entry();
	ASSERT_NE(nullptr, t);
	// A second call must hand out the same table, not a copy.
	EXPECT_EQ(t, entry());
	EXPECT_EQ(2u, At<uint32_t>(t, 0x00));
	EXPECT_EQ(0u, At<uint32_t>(t, 0x04));
	EXPECT_STREQ("quorlan_fmtowns", At<const char *>(t, 0x08));
	EXPECT_STREQ("quorlan-5d07b9e2 (QXQuorlan v1)", At<const char *>(t, 0x10));
	EXPECT_EQ(1u, At<uint32_t>(t, 0x18));
	EXPECT_EQ(1u, At<uint32_t>(t, 0x1C));
	// Of the 31 pointer slots from 0x20 to 0x110 these four must be null and the other 27 filled.
	const std::set<size_t> nullSlots = {0xC0, 0xC8, 0xD0, 0x110};
	for(size_t off = 0x20; off <= 0x110; off += 8)
	{
		EXPECT_EQ(0 == nullSlots.count(off), nullptr != At<const void *>(t, off)) << std::hex << off;
	}

	// The query stub answers "{}" truncated to the buffer; the zero stub returns 0.
	auto query = At<int32_t (*)(void *, void *, void *, char *, uint64_t)>(t, 0x28);
	char buf[2] = {'x', 'x'};
	// The result is the full text length without the terminator, here 2, although only one
	// character fits. The 'x' filling shows that the terminator was really written.
	EXPECT_EQ(2, query(nullptr, nullptr, nullptr, buf, sizeof(buf)));
	EXPECT_EQ('{', buf[0]);
	EXPECT_EQ(0, buf[1]);
	EXPECT_EQ(2, query(nullptr, nullptr, nullptr, nullptr, 0));
	EXPECT_EQ(0, At<int32_t (*)(void)>(t, 0x50)());
	EXPECT_EQ(0, At<int32_t (*)(void)>(t, 0xB8)());

	// Every instance slot tolerates a null instance.
	EXPECT_EQ(-1, At<int32_t (*)(void *)>(t, 0x38)(nullptr));
	EXPECT_EQ(-1, At<int32_t (*)(void *, double)>(t, 0x40)(nullptr, 0.1));
	EXPECT_STREQ("", At<const char *(*)(void *)>(t, 0xF8)(nullptr));
	EXPECT_EQ(nullptr, At<void *(*)(const void *, const void *)>(t, 0x30)(nullptr, nullptr));
	// There is no result to compare; coming back from the call is the check.
	At<void (*)(void *)>(t, 0x60)(nullptr);
}

TEST_F(PluginLibrary, DescriptorBytesAndRegistry)
{
	auto coreAt = Sym<const void *(*)(int32_t)>("qx_quorlan_core_at");
	auto byId = Sym<const void *(*)(const char *)>("qx_quorlan_emulator_core");
	auto caps = Sym<int32_t (*)(const char *)>("qx_quorlan_core_capabilities");
	auto count = Sym<int32_t (*)(void)>("qx_quorlan_core_count");
	auto version = Sym<const char *(*)(void)>("qx_quorlan_runtime_version");
	ASSERT_TRUE(coreAt && byId && caps && count && version);

	EXPECT_EQ(1, count());
	// With one core, index 1 is the first past the end.
	EXPECT_EQ(nullptr, coreAt(1));
	EXPECT_EQ(nullptr, coreAt(-1));
	EXPECT_EQ(nullptr, byId(""));
	EXPECT_EQ(nullptr, byId(nullptr));
	EXPECT_EQ(nullptr, byId("other"));
	EXPECT_EQ(511, caps("quorlan_fmtowns"));
	EXPECT_EQ(0, caps(nullptr));
	EXPECT_EQ(0, caps("x"));
	EXPECT_STREQ("quorlan-5d07b9e2 (QXQuorlan v1)", version());

	const void *d = coreAt(0);
	ASSERT_NE(nullptr, d);
	EXPECT_EQ(d, byId("quorlan_fmtowns"));
	EXPECT_EQ(1u, At<uint32_t>(d, 0x00));
	EXPECT_STREQ("quorlan_fmtowns", At<const char *>(d, 0x08));
	EXPECT_STREQ("Fujitsu FM Towns", At<const char *>(d, 0x10));
	EXPECT_STREQ("quorlan-5d07b9e2 (QXQuorlan v1)", At<const char *>(d, 0x18));
	EXPECT_EQ(60.0, At<double>(d, 0x20));
	EXPECT_EQ(4.0 / 3.0, At<double>(d, 0x28));
	// Each row table is a pointer with its row count eight bytes further on: bays at 0x30 and
	// 0x38, ROMs at 0x40 and 0x48, options at 0x50 and 0x58. The counts 4, 11 and 27 make rows 3,
	// 10 and 26, read below, the last ones.
	EXPECT_EQ(4u, At<uint32_t>(d, 0x38));
	EXPECT_EQ(0u, At<uint32_t>(d, 0x3C));
	EXPECT_EQ(11u, At<uint32_t>(d, 0x48));
	EXPECT_EQ(27u, At<uint32_t>(d, 0x58));
	// Unlike the plug-in table, the descriptor may have no null among these 31 pointers.
	for(size_t off = 0x60; off <= 0x150; off += 8)
	{
		EXPECT_NE(nullptr, At<const void *>(d, off)) << std::hex << off;
	}

	// Bay rows (40 bytes each).
	const uint8_t *bays = At<const uint8_t *>(d, 0x30);
	EXPECT_STREQ("fdd1", At<const char *>(bays + 2 * 40, 0x00));
	EXPECT_STREQ("Floppy Drive 1 (FDD1)", At<const char *>(bays + 2 * 40, 0x08));
	EXPECT_EQ(1u, At<uint32_t>(bays + 2 * 40, 0x10));
	EXPECT_STREQ("h0|h1|h2|h3|h4|hd|hdd|img|raw", At<const char *>(bays + 3 * 40, 0x20));
	EXPECT_EQ(0u, At<uint32_t>(bays + 3 * 40, 0x14));
	EXPECT_EQ(0u, At<uint32_t>(bays, 0x18));

	// ROM rows (40 bytes each).
	const uint8_t *roms = At<const uint8_t *>(d, 0x40);
	EXPECT_STREQ("CMOS.DAT", At<const char *>(roms + 6 * 40, 0x00));
	EXPECT_STREQ("font", At<const char *>(roms + 4 * 40, 0x18));
	EXPECT_EQ(1u, At<uint32_t>(roms + 3 * 40, 0x20));
	EXPECT_EQ(0u, At<uint32_t>(roms + 10 * 40, 0x20));

	// Option rows (80 bytes each): the int row and an enum row with its choices.
	const uint8_t *opts = At<const uint8_t *>(d, 0x50);
	const uint8_t *cpu = opts + 1 * 80;
	EXPECT_STREQ("cpu_freq_mhz", At<const char *>(cpu, 0x00));
	EXPECT_EQ(3u, At<uint32_t>(cpu, 0x20));
	EXPECT_STREQ("40", At<const char *>(cpu, 0x28));
	// The bounds 16 and 66 are those to which a running session clamps this option.
	EXPECT_EQ(16, At<int32_t>(cpu, 0x30));
	EXPECT_EQ(66, At<int32_t>(cpu, 0x34));
	EXPECT_EQ(1, At<int32_t>(cpu, 0x38));
	EXPECT_EQ(0, At<int32_t>(cpu, 0x3C));
	EXPECT_EQ(nullptr, At<const void *>(cpu, 0x40));
	const uint8_t *port2 = opts + 18 * 80;
	EXPECT_STREQ("port2_device", At<const char *>(port2, 0x00));
	EXPECT_EQ(5u, At<uint32_t>(port2, 0x48));
	// A choice is 16 bytes, two text pointers for value and label, so row 3 starts at byte 48.
	const uint8_t *choices = At<const uint8_t *>(port2, 0x40);
	EXPECT_STREQ("marty_pad", At<const char *>(choices + 3 * 16, 0x00));
	EXPECT_STREQ("FM Towns Marty Pad", At<const char *>(choices + 3 * 16, 0x08));
	EXPECT_EQ(1, At<int32_t>(opts + 26 * 80, 0x3C));
}

// The one-time builds run in a child process, so that the threads below really make the first
// calls into a freshly loaded copy of the library.
TEST_F(PluginLibrary, ConcurrentFirstCallsSeeOneFilledTable)
{
	const pid_t pid = fork();
	ASSERT_GE(pid, 0);
	if(0 == pid)
	{
		void *fresh = dlopen(kLibrary.c_str(), RTLD_NOW | RTLD_LOCAL);
		auto entry = reinterpret_cast<const uint8_t *(*)(void)>(dlsym(fresh, "qx_android_engine_plugin_v1"));
		auto coreAt = reinterpret_cast<const uint8_t *(*)(int32_t)>(dlsym(fresh, "qx_quorlan_core_at"));
		auto schema = reinterpret_cast<const char *(*)(const char *)>(dlsym(fresh, "qx_quorlan_options_schema_json"));
		// Even threads ask for the table first and odd ones for the schema, so that both ways into
		// the one-time builds compete.
		constexpr int kThreads = 8;
		std::array<const uint8_t *, kThreads> tables{}, cores{};
		std::array<const char *, kThreads> texts{};
		std::vector<std::thread> threads;
		for(int i = 0; i < kThreads; ++i)
		{
			// i is taken by value because the loop changes it while threads run. The arrays are
			// shared by reference without a lock: each thread writes only its own elements, and
			// they are read after the joins.
			threads.emplace_back([&, i]() {
				if(0 == i % 2)
				{
					tables[i] = entry();
					cores[i] = coreAt(0);
				}
				else
				{
					texts[i] = schema("quorlan_fmtowns");
					tables[i] = entry();
					cores[i] = coreAt(0);
				}
				if(nullptr == texts[i])
				{
					texts[i] = schema("quorlan_fmtowns");
				}
			});
		}
		for(auto &t : threads)
		{
			t.join();
		}
		// Test assertions made in the child would not reach the parent's report, so faults are
		// counted and come back as the exit status.
		int bad = 0;
		for(int i = 0; i < kThreads; ++i)
		{
			bad += (tables[i] != tables[0] || cores[i] != cores[0] || texts[i] != texts[0]);
			// Looks at the version at the start and at 0x108, the last slot that is not null, to
			// catch a table filled only in part.
			bad += (2 != At<uint32_t>(tables[i], 0) || nullptr == At<const void *>(tables[i], 0x108));
			bad += (27 != At<uint32_t>(cores[i], 0x58) || nullptr == At<const void *>(cores[i], 0x150));
			bad += (nullptr == texts[i] || 0 != std::strncmp(texts[i], "{\"core_id\"", 10));
		}
		// _exit leaves at once, so the child neither goes on with the remaining tests nor runs the
		// exit handlers inherited from the parent.
		_exit(0 == bad ? 0 : 1);
	}
	int status = 0;
	ASSERT_EQ(pid, waitpid(pid, &status, 0));
	// A child killed by a signal has no exit status and fails here.
	ASSERT_TRUE(WIFEXITED(status));
	EXPECT_EQ(0, WEXITSTATUS(status));
}

TEST_F(PluginLibrary, SchemaQueryBuildsTheDescriptorEvenForUnknownIds)
{
	auto schema = Sym<const char *(*)(const char *)>("qx_quorlan_options_schema_json");
	EXPECT_EQ(nullptr, schema(nullptr));
	EXPECT_EQ(nullptr, schema("other"));
	const char *text = schema("quorlan_fmtowns");
	ASSERT_NE(nullptr, text);
	// The same pointer again: the text is kept between calls, not built for each one.
	EXPECT_EQ(text, schema("quorlan_fmtowns"));
}
