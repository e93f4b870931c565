/*
 * Checks the file, path and text helpers against literal expected results. The file tests share a
 * fixture that builds a scratch directory on disk before each test, and they write a file, call a
 * helper, then compare bytes, sizes and return values. The path and parsing tests are mostly
 * tables of input and expected output walked by a loop, which adds the input to the failure
 * message. Paths are compared as text, so which separator a helper picks is part of what is
 * checked.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

#include "foundation/util/FileUtil.h"
#include "foundation/util/PathUtil.h"
#include "foundation/util/TextUtil.h"

namespace fs = std::filesystem;

namespace
{
// A fresh scratch directory per test, removed afterwards.
class FileFixture : public ::testing::Test
{
protected:
	std::string dir;

	void SetUp() override
	{
		auto info = ::testing::UnitTest::GetInstance()->current_test_info();
		// The test name plus the process id keeps test processes running in parallel out of each
		// other's directories.
		fs::path p = fs::temp_directory_path() /
		             (std::string("utiltest_") + info->name() + "_" + std::to_string(getpid()));
		// Leftovers from a run that died before TearDown would otherwise make the missing-file
		// checks see old files.
		fs::remove_all(p);
		fs::create_directories(p);
		dir = p.string();
	}
	void TearDown() override
	{
		// With an error code, remove_all reports a failed cleanup here instead of throwing out of
		// TearDown.
		std::error_code ec;
		fs::remove_all(dir, ec);
	}
	std::string Path(const std::string &name) const { return dir + "/" + name; }
	// Creates parent directories as needed, so a name such as two/sub/b.rom works. The temporary
	// stream closes at the end of its statement, so the bytes are on file before the helper under
	// test opens it.
	void Put(const std::string &name, const std::string &bytes) const
	{
		fs::create_directories(fs::path(Path(name)).parent_path());
		std::ofstream(Path(name), std::ios::binary) << bytes;
	}
};

std::vector<unsigned char> Bytes(const std::string &s)
{
	return std::vector<unsigned char>(s.begin(), s.end());
}
} // namespace

TEST_F(FileFixture, WriteReadRoundTrip)
{
	// Bytes that a text-mode stream would mangle.
	std::string raw("\x00\r\n\x1A\xFF\n", 6);
	// The length 6 is passed to raw explicitly because its first byte is NUL; without it the
	// string would be empty.
	auto data = Bytes(raw);
	ASSERT_TRUE(WriteBinaryFile(Path("f.bin"), data.size(), data.data()));
	EXPECT_TRUE(FileExists(Path("f.bin")));
	EXPECT_EQ(6, FileSize(Path("f.bin")));
	EXPECT_EQ(data, ReadBinaryFile(Path("f.bin")));

	// Rewriting truncates; an empty write gives an empty file.
	ASSERT_TRUE(WriteBinaryFile(Path("f.bin"), 0, nullptr));
	EXPECT_TRUE(FileExists(Path("f.bin")));
	EXPECT_EQ(0, FileSize(Path("f.bin")));
	EXPECT_TRUE(ReadBinaryFile(Path("f.bin")).empty());
}

TEST_F(FileFixture, MissingFilesAndDirectoriesAreNotFiles)
{
	for (auto path : {Path("missing"), dir, std::string()})
	{
		SCOPED_TRACE(path);
		EXPECT_FALSE(FileExists(path));
		EXPECT_EQ(0, FileSize(path));
		EXPECT_TRUE(ReadBinaryFile(path).empty());
		// Starts non-empty so that the check below proves a failed read clears the buffer.
		std::vector<unsigned char> out = {1};
		EXPECT_FALSE(ReadRegularFileRange(path, 0, 4, out));
		EXPECT_TRUE(out.empty());
	}
}

TEST_F(FileFixture, ReadRangeZeroFillsPastTheEnd)
{
	Put("r.bin", "ABCDEFGH");
	struct Case
	{
		// The file holds 8 bytes, so offset 6 with length 4 gives G, H and two zeros. With offset
		// ~0 and length 2, offset plus length wraps round to 1, which must not be mistaken for a
		// range inside the file.
		uint64_t offset, length;
		std::string expect;
	} cases[] = {
	    {2, 3, "CDE"},
	    {6, 4, std::string("GH\0\0", 4)},
	    {8, 2, std::string("\0\0", 2)},
	    {1000, 3, std::string("\0\0\0", 3)},
	    {~0ull, 2, std::string("\0\0", 2)},
	    {0, 0, ""},
	};
	for (auto &c : cases)
	{
		SCOPED_TRACE(c.offset);
		std::vector<unsigned char> out;
		EXPECT_TRUE(ReadRegularFileRange(Path("r.bin"), c.offset, c.length, out));
		EXPECT_EQ(Bytes(c.expect), out);
	}
	// A file shorter than the caller measured it before no longer holds what it held.
	std::vector<unsigned char> out;
	// The last argument is the least size the file must still have: 8 passes, 9 fails even though
	// bytes 0 and 1 could be read.
	EXPECT_TRUE(ReadRegularFileRange(Path("r.bin"), 0, 2, out, 8));
	EXPECT_FALSE(ReadRegularFileRange(Path("r.bin"), 0, 2, out, 9));
	EXPECT_TRUE(out.empty());
}

TEST_F(FileFixture, ReadRangeRefusesAnImpossibleLength)
{
	Put("r.bin", "AB");
	std::vector<unsigned char> out;
	// The zero-fill rule stops here: a length no buffer can hold must come back as false, not as
	// an exception.
	EXPECT_FALSE(ReadRegularFileRange(Path("r.bin"), 0, ~0ull, out));
	EXPECT_TRUE(out.empty());
}

TEST_F(FileFixture, OverwriteRangeKeepsTheRest)
{
	Put("img.bin", "0123456789");
	auto patch = Bytes("ab");
	ASSERT_TRUE(OverwriteFileRange(Path("img.bin"), 4, patch.size(), patch.data()));
	EXPECT_EQ(Bytes("0123ab6789"), ReadBinaryFile(Path("img.bin")));

	// Missing file: refused, and nothing is created.
	EXPECT_FALSE(OverwriteFileRange(Path("none.bin"), 0, patch.size(), patch.data()));
	EXPECT_FALSE(fs::exists(Path("none.bin")));
}

TEST_F(FileFixture, FailedWritesAreReported)
{
	auto data = Bytes("payload");
	// Missing parent directories are not created by the write.
	EXPECT_FALSE(WriteBinaryFile(Path("no/such/dir/f.bin"), data.size(), data.data()));
	EXPECT_FALSE(WriteBinaryFile(dir, data.size(), data.data()));
	// The device exists on Linux but not on every platform, hence the guard. A payload this small
	// can sit in a stream buffer, so the error may not show until the flush or close.
	if (fs::exists("/dev/full"))
	{
		// The open succeeds, the data does not fit: the disk-full case.
		EXPECT_FALSE(WriteBinaryFile("/dev/full", data.size(), data.data()));
		EXPECT_FALSE(OverwriteFileRange("/dev/full", 0, data.size(), data.data()));
	}
}

TEST(PathText, JoinSplitAndExtension)
{
	EXPECT_EQ("dir/f", JoinPath("dir/", "f"));
	EXPECT_EQ("dir\\f", JoinPath("dir\\", "f"));
	EXPECT_EQ("dir/f", JoinPath("dir", "f"));
	// An empty directory still gets a separator, which turns a relative name into an absolute
	// path.
	EXPECT_EQ("/f", JoinPath("", "f"));

	// The directory part keeps its final separator or colon, so joining dir and file as plain text
	// gives the path back.
	struct Split
	{
		const char *path, *dir, *file;
	} splits[] = {
	    {"A:FILE", "A:", "FILE"},       {"FILE", "", "FILE"},         {"a/b/", "a/b/", ""},
	    {"c:\\x\\y.d77", "c:\\x\\", "y.d77"}, {"/u/a:b/c", "/u/a:b/", "c"}, {"", "", ""},
	};
	for (auto &s : splits)
	{
		// Junk values show that both outputs are overwritten, even when the result is empty.
		std::string d = "junk", f = "junk";
		SplitDirectoryAndFileName(d, f, s.path);
		EXPECT_EQ(s.dir, d) << s.path;
		EXPECT_EQ(s.file, f) << s.path;
	}

	EXPECT_TRUE(IsRelativePath(""));
	EXPECT_TRUE(IsRelativePath("a/b"));
	// Only a leading slash or backslash counts as absolute, so a drive letter path is relative
	// here.
	EXPECT_TRUE(IsRelativePath("C:\\x"));
	EXPECT_FALSE(IsRelativePath("/a"));
	EXPECT_FALSE(IsRelativePath("\\a"));

	// The search for the last dot ignores separators, which is why a.d/file yields .d/file.
	struct Ext
	{
		const char *path, *ext;
	} exts[] = {
	    {"disk.D88", ".D88"}, {"noext", ""}, {"name.", "."}, {"", ""}, {"a.d/file", ".d/file"}, {"x.tar.gz", ".gz"},
	};
	for (auto &e : exts)
	{
		EXPECT_EQ(e.ext, FileExtension(e.path)) << e.path;
	}

	EXPECT_EQ("a.b", RemoveExtension("a.b.c"));
	EXPECT_EQ("abc", RemoveExtension("abc"));
	EXPECT_EQ("", RemoveExtension(".cue"));
}

TEST(PathText, NormalizePath)
{
	// A '..' removes the part before it, and those left over stay in front: in a/b/../../../../c
	// two cancel b and a, leaving ../../c. Mixed separators become one kind, so a\b/c turns into
	// a/b/c but a/b\c into a\b\c.
	struct Case
	{
		const char *in, *out;
	} cases[] = {
	    {"/a/./b/../c", "/a/c"},
	    {"a//b/", "a/b"},
	    {"../x", "../x"},
	    {"a/../../b", "../b"},
	    {"../../x", "../../x"},
	    {"a/b/../../../../c", "../../c"},
	    {"/../a", "a"},
	    {"/", ""},
	    {"", ""},
	    {"a/./././b", "a/b"},
	    {"./", ""},
	    {"a\\b/c", "a/b/c"},
	    {"a/b\\c", "a\\b\\c"},
	    {"a\\/b", "a\\b"},
	    {"C:\\dir\\..\\x.d77", "C:\\x.d77"},
	    {"plain", "plain"},
	};
	for (auto &c : cases)
	{
		std::string p = c.in;
		NormalizePath(p);
		EXPECT_EQ(c.out, p) << c.in;
	}
}

TEST(PathText, FullAndRelativePaths)
{
	EXPECT_EQ("/a/./b", MakeFullPath("\\a\\.\\b")); // absolute: only the separators change

	auto cwd = MakeFullPath("");
	auto expectCwd = fs::current_path().string();
	EXPECT_EQ(expectCwd, cwd);
	EXPECT_EQ(CurrentWorkingDirectory(), expectCwd);
	// The directory x does not exist; the '..' is resolved purely on the text.
	EXPECT_EQ(JoinPath(cwd, "y"), MakeFullPath("x/../y"));
	EXPECT_EQ(JoinPath(cwd, "s/f"), MakeFullPath("s\\f"));

	// Whole components are compared, not characters, so /u/xy is not inside /u/x. From /c/d to
	// /a/b nothing is shared, giving two steps up and then the full path down.
	struct Case
	{
		const char *path, *base, *rel;
	} cases[] = {
	    {"/u/x/disk.d88", "/u/x", "disk.d88"},
	    {"/u/x/disk.d88", "/u/x/", "disk.d88"},
	    {"/u/y/cd.cue", "/u/x", "../y/cd.cue"},
	    {"/u/xy/f", "/u/x", "../xy/f"},
	    {"/u/x", "/u/x", ""},
	    {"/u/x/f", "/", "/u/x/f"},
	    {"/a/b", "/c/d", "../../a/b"},
	    {"/u/x/sub/f", "/u/x", "sub/f"},
	    {"/u", "/u/x", "../"},
	};
	for (auto &c : cases)
	{
		EXPECT_EQ(c.rel, MakeRelativePath(c.path, c.base)) << c.path << " from " << c.base;
	}
	// Relative inputs are taken from the working directory first.
	EXPECT_EQ("sub/f", MakeRelativePath("sub/f", cwd));
	// An empty base stands for the working directory.
	EXPECT_EQ("sub/f", MakeRelativePath("sub/f", ""));
}

TEST_F(FileFixture, FindFileInSearchDirs)
{
	// The same name in both directories, with different contents, makes the search order visible.
	Put("one/a.rom", "1");
	Put("two/a.rom", "2");
	Put("two/sub/b.rom", "3");
	Put("two/c.rom", "4");
	std::vector<std::string> dirs = {Path("one"), Path("two")};

	EXPECT_EQ(Path("one/a.rom"), FindFileInSearchDirs(Path("one/a.rom"), dirs)); // the path itself
	EXPECT_EQ(JoinPath(Path("one"), "a.rom"), FindFileInSearchDirs("a.rom", dirs)); // first directory wins
	EXPECT_EQ(JoinPath(Path("two"), "sub/b.rom"), FindFileInSearchDirs("sub/b.rom", dirs));
	// The file part alone, after a '/', '\\' or ':'.
	EXPECT_EQ(JoinPath(Path("two"), "c.rom"), FindFileInSearchDirs("elsewhere/c.rom", dirs));
	EXPECT_EQ(JoinPath(Path("two"), "c.rom"), FindFileInSearchDirs("Q:\\x\\c.rom", dirs));
	EXPECT_EQ(JoinPath(Path("two"), "c.rom"), FindFileInSearchDirs("Q:c.rom", dirs));
	// Case is never changed, and directories do not count as found files.
	EXPECT_EQ("", FindFileInSearchDirs("C.ROM", dirs));
	EXPECT_EQ("", FindFileInSearchDirs("sub", dirs));
	EXPECT_EQ("", FindFileInSearchDirs("missing", {}));
}

TEST(TextParse, CaseAndSubstrings)
{
	// The brace and the backquote sit right beside z and a in ASCII, so they catch an off-by-one
	// in the letter range. Bytes above 7Fh must pass through unchanged.
	std::string s = "abz{AZ}\xE4";
	EXPECT_EQ("ABZ{AZ}\xE4", ToUpperInPlace(s));
	EXPECT_EQ("ABZ{AZ}\xE4", s);
	EXPECT_EQ('Q', ToUpperChar('q'));
	EXPECT_EQ('`', ToUpperChar('`'));
	EXPECT_EQ('\xE4', ToUpperChar('\xE4'));

	EXPECT_TRUE(StartsWith("MODE1/2352", "MODE1"));
	EXPECT_TRUE(StartsWith("", ""));
	EXPECT_FALSE(StartsWith("MOD", "MODE"));
	EXPECT_FALSE(StartsWith("xMODE", "MODE"));

	const char *text = "abcabd";
	// The result points just after the first match: abd starts at index 3 and ends at 6.
	EXPECT_EQ(text + 6, FindPastSubstring(text, "abd"));
	EXPECT_EQ(text + 2, FindPastSubstring(text, "ab"));
	EXPECT_EQ(nullptr, FindPastSubstring(text, "abe"));
	EXPECT_EQ(nullptr, FindPastSubstring(text, ""));
	EXPECT_EQ(nullptr, FindPastSubstring("", "a"));
}

TEST(TextParse, Numbers)
{
	// A trailing H makes the digits hexadecimal, so 12h is 18, while 12AB has no H and stops at
	// 12. Values too large keep their low 32 bits: 4294967297 is 2^32 + 1 and gives 1.
	struct Case
	{
		const char *text;
		int32_t value;
	} cases[] = {
	    {"-10", -10},   {"$1F", 31},     {"&H10", 16},  {"&h1f", 31},    {"0x10", 16},   {"0XfF", 255},
	    {"10H", 16},    {"FFh", 255},    {"12h,3", 18}, {"HELLO", 0},    {"12AB", 12},   {"", 0},
	    {"$", 0},       {"0x", 0},       {"&H", 0},     {"-$10", -16},   {"007", 7},     {"12 34", 12},
	    {"2352", 2352}, {"4294967297", 1}, {"-2147483648", INT32_MIN}, {"$123456789", 0x23456789},
	    {"1h2", 1},     {"hx", 0},       {"-", 0},
	};
	for (auto &c : cases)
	{
		EXPECT_EQ(c.value, ParseIntegerText(c.text)) << c.text;
	}
	EXPECT_EQ(0, ParseIntegerText(nullptr));
	EXPECT_EQ(0xABCu, ParseHexDigits("abcg1"));
	EXPECT_EQ(0u, ParseHexDigits("g1"));
	EXPECT_EQ(0xFFFFFFFFu, ParseHexDigits("FFFFFFFF"));
}

TEST(TextParse, SplitQuotedWords)
{
	using W = std::vector<std::string>;
	// A quote opens a quoted word only at the start of a word; inside ab"cd it is an ordinary
	// character. A closing quote ends the word at once, so c becomes a word of its own.
	struct Case
	{
		const char *text;
		W words;
	} cases[] = {
	    {"FILE \"my disk.bin\" BINARY", {"FILE", "my disk.bin", "BINARY"}},
	    {"a  b", {"a", "b"}},
	    {"\"\"", {""}},
	    {"\"abc", {"abc"}},
	    {"\"", {}},
	    {"", {}},
	    {" \t\r\n", {}},
	    {"\tTRACK 01 AUDIO\r\n", {"TRACK", "01", "AUDIO"}},
	    {"ab\"cd ef", {"ab\"cd", "ef"}},
	    {"\"a b\"c", {"a b", "c"}},
	};
	for (auto &c : cases)
	{
		EXPECT_EQ(c.words, SplitQuotedWords(c.text)) << c.text;
	}
}

TEST(TextParse, ExpandVariables)
{
	// The second name contains a brace to show that a name runs up to the first closing brace.
	// Unknown or unterminated references are copied as they stand, and so is one that follows an
	// extra dollar sign.
	std::map<std::string, std::string> vars = {{"ROMDIR", "X"}, {"a{b", "Y"}};
	struct Case
	{
		const char *in, *out;
	} cases[] = {
	    {"${ROMDIR}/r", "X/r"},
	    {"${ROMDIR}${ROMDIR}", "XX"},
	    {"${OTHER}/r", "${OTHER}/r"},
	    {"${ROMDIR", "${ROMDIR"},
	    {"a$", "a$"},
	    {"$${ROMDIR}", "$${ROMDIR}"},
	    {"$$", "$$"},
	    {"${a{b}", "Y"},
	    {"${}", "${}"},
	    {"plain", "plain"},
	};
	for (auto &c : cases)
	{
		EXPECT_EQ(c.out, ExpandVariables(c.in, vars)) << c.in;
	}
}
