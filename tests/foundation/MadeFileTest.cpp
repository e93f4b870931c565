// The files a write-back makes: read back before a byte goes in, the name taken only by the whole,
// flushed copy; and what the routine says where its own steps around the copy fail.  Each case
// runs in a forked child, so that the system calls it makes fail stay there.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "common/ChildReport.h"
#include "common/SystemCallFailures.h"
#include "foundation/util/FileUtil.h"
#include "foundation/util/HeldImageFile.h"
#include "foundation/util/ReplaceFile.h"

namespace fs = std::filesystem;

namespace
{
constexpr long kCopyCreate = O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;

std::vector<unsigned char> Bytes(size_t size, unsigned char seed)
{
	std::vector<unsigned char> v(size);
	for(size_t i = 0; i < size; ++i)
	{
		v[i] = (unsigned char)(seed + i * 13);
	}
	return v;
}

// The file's bytes; none where it cannot be read.
std::vector<unsigned char> Contents(const std::string &path)
{
	std::vector<unsigned char> out;
	(void)ReadRegularFile(path, UINT64_MAX, out);
	return out;
}

// The names in a folder that end in ".tmp".
std::vector<std::string> Temporaries(const std::string &dir)
{
	std::vector<std::string> found;
	for(const auto &e : fs::directory_iterator(dir))
	{
		if(".tmp" == e.path().extension())
		{
			found.push_back(e.path().string());
		}
	}
	return found;
}

class MadeFile : public ::testing::Test
{
public:
	std::string root;

	void SetUp() override
	{
		root = (fs::temp_directory_path() / ("madefile_" + std::to_string(::getpid()))).string();
		fs::remove_all(root);
		fs::create_directories(root);
	}
	void TearDown() override
	{
		std::error_code ec;
		fs::remove_all(root, ec);
	}
	// A fresh folder holding `name` with `bytes` and `mode`, where bytes are given.
	std::string Place(const std::string &name, const std::vector<unsigned char> *bytes, mode_t mode)
	{
		const std::string dir = root + "/" + std::to_string(++folders);
		fs::create_directories(dir);
		const std::string file = dir + "/" + name;
		if(nullptr != bytes)
		{
			EXPECT_TRUE(WriteBinaryFile(file, bytes->size(), bytes->data())) << file;
			EXPECT_EQ(0, ::chmod(file.c_str(), mode));
		}
		return file;
	}

private:
	int folders = 0;
};

// What a save is asked to do in a case.
enum class Save
{
	Image,       // a held image written back over its file
	ImageAfresh, // a held image whose file was deleted under it, made afresh
	State,       // a state file replaced
	NewState,    // a state file where none was: a plain create
};

/* In the child: saves `bytes` as `how` says, the `rules` calls failing from the save on; "ok" or
   "failed", then the error or warning ("no seccomp filter" where the calls cannot be made fail). */
std::string SaveAs(Save how, const std::string &file, const std::vector<unsigned char> &bytes,
                   const std::vector<CallFailure> &rules)
{
	std::string error, warning;
	HeldImageFile held;
	const bool image = (Save::Image == how || Save::ImageAfresh == how);
	if(image)
	{
		std::vector<unsigned char> read;
		if(!held.Open(file, true, error) || !held.ReadImage(1 << 20, read, error) ||
		   (Save::ImageAfresh == how && 0 != ::unlink(file.c_str())))
		{
			return "not held: " + error;
		}
	}
	// Rules that fail a number of times only need the listener.
	static const std::atomic<bool> on{true};
	const bool counted = std::any_of(rules.begin(), rules.end(), [](const CallFailure &r) { return 0 <= r.times; });
	if(!rules.empty() && !(counted ? FailSystemCallsWhile(rules, on) : FailSystemCalls(rules)))
	{
		return "no seccomp filter";
	}
	bool unchanged = false;
	const bool ok = (image ? held.WriteBack(file, bytes, error, unchanged, &warning)
	                       : ReplaceFileContents(file, bytes, error, WriteRoute::Strict, nullptr, &warning));
	return (ok ? "ok " + warning : "failed " + error);
}

// Each file the save makes, widened by the step hook the moment its create returns as a volume
// that widens new files does (to `widenedTo`), and held open from then on as a reader in that
// instant could.
mode_t widenedTo = 0644;
std::vector<int> heldOpen;

void WidenAtItsCreate(const char *step, const std::string &file)
{
	if(0 == std::strcmp(step, "made"))
	{
		(void)::chmod(file.c_str(), widenedTo);
		heldOpen.push_back(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
	}
}

// How many of the user's bytes the files held open since their create received.
size_t BytesReceived(void)
{
	size_t got = 0;
	for(const int fd : heldOpen)
	{
		struct stat st;
		got += (0 <= fd && 0 == ::fstat(fd, &st) ? (size_t)st.st_size : 0);
	}
	return got;
}
} // namespace

/* A file the write-back asks to be narrower than a plain create makes it (the copy of an existing
   file, each file made for a held image) and that admits, as its create returns, anyone the file
   it stands in for does not, gets no byte: an existing image goes in place instead, a state file
   or an image made afresh fails with that reason, the old file (or none) as it was.  Where the new
   file admits no one more (as on a volume of fixed modes, or a group what the deleted file's own
   access list gave it, while that list kept no user out who may be in it) or the create was a
   plain one, the copy goes ahead. */
TEST_F(MadeFile, OneWidenedAtItsCreateGetsNoByte)
{
	struct Case
	{
		const char *name;
		Save how;
		mode_t mode = 0600;        // of the old file
		const char *acl = nullptr; // setfacl --set entries of the old file
		mode_t widened = 0644;     // what its create is widened to
		std::vector<CallFailure> rules = {};
		const char *told = "ok ";  // the start of what the save says, after the file's name where it failed
		bool inPlace = false;      // the old file's inode holds the new bytes
		gid_t group = (gid_t)-1;   // of the old file, where root (else the row does not run); -1: the saver's
	};
	const std::string copyWide = "its new copy admits others than the file does (made 0644 where 0600 was asked), "
	                             "so it gets none of its bytes";
	const std::string madeWide = "the file made afresh admits others than its deleted file did (made 0644 where 0600 "
	                             "was asked), so it gets none of its bytes";
	const std::string madeGroupWide = "the file made afresh admits others than its deleted file did (made 0640 where "
	                                  "0600 was asked), so it gets none of its bytes";
	const Case cases[] = {
	    {.name = "an image's copy", .how = Save::Image, .inPlace = true},
	    {.name = "an image's copy that admits what the image does", .how = Save::Image, .mode = 0644},
	    {.name = "a state file's copy", .how = Save::State, .told = copyWide.c_str()},
	    {.name = "a held image made afresh", .how = Save::ImageAfresh, .told = madeWide.c_str()},
	    {.name = "...made at its name where no copy can be made", .how = Save::ImageAfresh,
	     .rules = {{__NR_openat, EACCES, kCopyCreate}}, .told = madeWide.c_str()},
	    {.name = "a held image made afresh that admits its group what its deleted file's own list gave",
	     .how = Save::ImageAfresh, .acl = "u::rw,u:12345:r,g::r,m::r,o::-", .widened = 0640},
	    {.name = "...but that its list kept a user out of, who may be in that group",
	     .how = Save::ImageAfresh, .acl = "u::rw,u:12345:-,g::r,m::r,o::-", .widened = 0640,
	     .told = madeGroupWide.c_str()},
	    {.name = "...or whose group is not its deleted file's, which was kept out, its group as others were",
	     .how = Save::ImageAfresh, .mode = 0604, .widened = 0640, .told = madeGroupWide.c_str(), .group = 4200000},
	    {.name = "a new state file, made by a plain create", .how = Save::NewState},
	};
	const auto old = Bytes(4096, 1), mine = Bytes(4096, 2);
	std::string notRun;
	for(const auto &c : cases)
	{
		SCOPED_TRACE(c.name);
		if((gid_t)-1 != c.group && 0 != ::geteuid())
		{
			notRun += std::string(c.name) + ": needs root to give the old file another group\n";
			continue;
		}
		const std::string file = Place("disk.img", Save::NewState == c.how ? nullptr : &old, c.mode);
		if((gid_t)-1 != c.group)
		{
			EXPECT_EQ(0, ::chown(file.c_str(), (uid_t)-1, c.group));
		}
		const std::string setAcl = (nullptr == c.acl ? "" : "setfacl --set " + std::string(c.acl) + " '" + file + "' 2>/dev/null");
		if(nullptr != c.acl && 0 != std::system(setAcl.c_str()))
		{
			notRun += std::string(c.name) + ": setfacl is not installed (Debian package acl) or the volume takes no list\n";
			continue;
		}
		struct stat before = {};
		(void)::stat(file.c_str(), &before);
		const std::string text = ReportOfChild([&]() {
			widenedTo = c.widened;
			SetReplaceFileStepHook(WidenAtItsCreate);
			const std::string said = SaveAs(c.how, file, mine, c.rules);
			return "no seccomp filter" == said ? said : std::to_string(BytesReceived()) + " " + said;
		});
		if("no seccomp filter" == text)
		{
			notRun += std::string(c.name) + ": no system-call filter can be installed here\n";
			continue;
		}
		// Only a copy that takes the name was written.
		const bool saved = (0 == std::strcmp("ok ", c.told));
		const std::string received = (saved && !c.inPlace ? std::to_string(mine.size()) : "0");
		// Where nothing was made at the name, the held image looks at it and says what is there.
		const std::string after = (Save::ImageAfresh == c.how && c.rules.empty() ? "; no file is left at its name" : "");
		EXPECT_EQ(received + (saved ? " ok " : " failed cannot write " + file + ": " + c.told + after), text);
		struct stat now = {};
		const bool there = (0 == ::stat(file.c_str(), &now));
		if(saved)
		{
			EXPECT_EQ(mine, Contents(file));
			EXPECT_EQ(c.inPlace, before.st_ino == now.st_ino);
		}
		else
		{
			EXPECT_EQ(Save::State == c.how, there);
			EXPECT_EQ(Save::State == c.how ? old : std::vector<unsigned char>(), Contents(file));
		}
		EXPECT_EQ(std::vector<std::string>(), Temporaries(fs::path(file).parent_path().string()));
	}
	if(!notRun.empty())
	{
		GTEST_SKIP() << "these cases did not run:\n" << notRun;
	}
}

namespace
{
// Whether the name held a file after each step of the save ("made-" where it held none).
std::string watchedName, seen;

void LookAtTheName(const char *step, const std::string &)
{
	struct stat st;
	seen += std::string(step) + (0 == ::lstat(watchedName.c_str(), &st) ? "+ " : "- ");
}

// Another program's file put at the free name in the last instant before the rename.
void PutAnotherFileThere(const std::string &)
{
	const unsigned char theirs[] = {'a', 'b', 'c'};
	(void)WriteBinaryFile(watchedName, sizeof(theirs), theirs);
}
} // namespace

/* Where the name is free (a new state file, a held image deleted under it) the copy takes it only
   once it is whole and flushed: no file is at the name after any earlier step, so a save killed
   then leaves no file there, never an empty or partial one.  On a volume that cannot rename
   without replacing it is a plain rename; where it can, a file another program puts at the name
   first is never replaced. */
TEST_F(MadeFile, NoFileAtAFreeNameUntilTheWholeCopyTakesIt)
{
	const std::string steps = "made- created- written- flushed- renamed+ ";
	struct Case
	{
		const char *name;
		Save how;
		std::vector<CallFailure> rules = {};
		bool another = false; // another file comes to the name before the rename
		std::string told = "ok ";
	};
	const Case cases[] = {
	    {.name = "a new state file", .how = Save::NewState},
	    {.name = "a held image made afresh", .how = Save::ImageAfresh},
	    {.name = "a volume that cannot rename without replacing", .how = Save::NewState,
	     .rules = {{__NR_renameat2, EINVAL}}},
	    {.name = "another file comes first", .how = Save::NewState, .another = true,
	     .told = "failed cannot write {}: another file took its name while it was saved"},
	};
	const auto mine = Bytes(8192, 5);
	for(const auto &c : cases)
	{
		SCOPED_TRACE(c.name);
		const auto old = Bytes(4096, 1);
		const std::string file = Place("s.dat", Save::NewState == c.how ? nullptr : &old, 0644);
		const std::string text = ReportOfChild([&]() {
			watchedName = file;
			seen.clear();
			SetReplaceFileStepHook(LookAtTheName);
			SetReplaceFileBeforeRenameHook(c.another ? PutAnotherFileThere : nullptr);
			const std::string said = SaveAs(c.how, file, mine, c.rules);
			return "no seccomp filter" == said ? said : seen + "| " + said;
		});
		if("no seccomp filter" == text)
		{
			GTEST_SKIP() << "no system-call filter can be installed here";
		}
		std::string told = c.told;
		if(const size_t at = told.find("{}"); std::string::npos != at)
		{
			told.replace(at, 2, file);
		}
		EXPECT_EQ((c.another ? steps.substr(0, steps.find("renamed")) : steps) + "| " + told, text);
		const std::vector<unsigned char> theirs = {'a', 'b', 'c'};
		EXPECT_EQ(c.another ? theirs : mine, Contents(file));
		EXPECT_EQ(std::vector<std::string>(), Temporaries(fs::path(file).parent_path().string()));
	}
}

/* Where a step around the copy fails, the text tells what happened, no more: an exchange refused
   while the old file is still at the name is the system's refusal, not another file; a copy that
   could not be removed is named where it lies; a file made afresh leaves no "old file" behind; a
   name whose look fails is told by that look's error, not by a later one's. */
TEST_F(MadeFile, EachFailureAroundTheCopyIsToldAsItIs)
{
	struct Case
	{
		const char *name;
		Save how;
		std::vector<CallFailure> rules;
		std::string told; // "{}": the file's name, "{tmp}": the copy's
		bool copyLeft = false;
	};
	const std::vector<CallFailure> noRemoval = {{__NR_unlink, EIO}, {__NR_unlinkat, EIO}};
	std::vector<CallFailure> flushAndRemoval = noRemoval;
	flushAndRemoval.push_back({__NR_fsync, EIO});
	const Case cases[] = {
	    {"an exchange refused with the old file still there", Save::State,
	     {{__NR_renameat2, ENOENT, 2 /* RENAME_EXCHANGE */, 4}},
	     "failed cannot write {}: its new copy cannot take its name: No such file or directory"},
	    {"a copy whose flush failed and that could not be removed", Save::State, flushAndRemoval,
	     "failed cannot write {}: cannot flush its new copy: Input/output error; its new copy could not be removed "
	     "(Input/output error): it lies at {tmp}",
	     true},
	    {"a held image made afresh where nothing can be removed", Save::ImageAfresh, noRemoval, "ok "},
	    {"a held image deleted, its name's first look failing", Save::ImageAfresh,
	     {{.call = __NR_newfstatat, .err = EIO, .flags = 0, .arg = 3, .times = 1}},
	     "failed cannot write {}: Input/output error"},
	};
	const auto old = Bytes(4096, 1), mine = Bytes(4096, 6);
	for(const auto &c : cases)
	{
		SCOPED_TRACE(c.name);
		const std::string file = Place("f.dat", &old, 0644);
		const std::string text = ReportOfChild([&]() { return SaveAs(c.how, file, mine, c.rules); });
		if("no seccomp filter" == text)
		{
			GTEST_SKIP() << "no system-call filter can be installed here";
		}
		const auto left = Temporaries(fs::path(file).parent_path().string());
		ASSERT_EQ(c.copyLeft ? 1u : 0u, left.size());
		std::string told = c.told;
		for(const auto &[mark, name] : {std::pair<std::string, std::string>{"{}", file}, {"{tmp}", c.copyLeft ? left[0] : ""}})
		{
			if(const size_t at = told.find(mark); std::string::npos != at)
			{
				told.replace(at, mark.size(), name);
			}
		}
		EXPECT_EQ(told, text);
		const bool saved = (0 == told.rfind("ok ", 0));
		EXPECT_EQ(saved ? mine : Save::State == c.how ? old : std::vector<unsigned char>(), Contents(file));
		if(c.copyLeft)
		{
			EXPECT_EQ(mine, Contents(left[0]));
		}
	}
}
