// The write-back routine and the held image file, driven by a forked child with an ordinary
// user's ids (when the test runs as root), in the folders and on the volumes users really keep
// their images: the bytes must arrive whenever the file itself may be written, the file keeps its
// owner, group and mode, and what may not be done still fails.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "foundation/util/FileUtil.h"
#include "foundation/util/HeldImageFile.h"
#include "foundation/util/ReplaceFile.h"

namespace fs = std::filesystem;

namespace
{
constexpr uid_t kUser = 65534, kOtherUser = 65533;
constexpr gid_t kUserGroup = 65534, kSharedGroup = 65531;

std::vector<unsigned char> Pattern(size_t size, unsigned char seed)
{
	std::vector<unsigned char> v(size);
	for(size_t i = 0; i < size; ++i)
	{
		v[i] = (unsigned char)(seed + i * 7 + (i >> 9));
	}
	return v;
}

std::vector<unsigned char> Read(const std::string &path)
{
	std::vector<unsigned char> out;
	EXPECT_EQ(FileReadResult::Ok, ReadRegularFile(path, UINT64_MAX, out)) << path;
	return out;
}

void Write(const std::string &path, const std::vector<unsigned char> &bytes)
{
	ASSERT_TRUE(WriteBinaryFile(path, bytes.size(), bytes.data())) << path;
}

/* Runs `body` in a child that, where the test runs as root, drops to an ordinary user (with the
   given extra group); the child's exit status is `body`'s answer.  The child's error text comes
   back through a pipe. */
bool RunAsUser(gid_t extraGroup, const std::function<bool(std::string &)> &body, std::string &error)
{
	int fds[2];
	if(0 != ::pipe(fds))
	{
		error = "no pipe";
		return false;
	}
	const pid_t pid = ::fork();
	if(0 == pid)
	{
		::close(fds[0]);
		if(0 == ::geteuid())
		{
			const gid_t groups[] = {extraGroup};
			if(0 != ::setgroups(0 == extraGroup ? 0 : 1, groups) || 0 != ::setgid(kUserGroup) || 0 != ::setuid(kUser))
			{
				::_exit(3);
			}
		}
		std::string text;
		const bool ok = body(text);
		(void)!::write(fds[1], text.data(), text.size());
		::_exit(ok ? 0 : 1);
	}
	::close(fds[1]);
	char buf[4096];
	ssize_t n;
	error.clear();
	while(0 < (n = ::read(fds[0], buf, sizeof(buf))))
	{
		error.append(buf, (size_t)n);
	}
	::close(fds[0]);
	int status = 0;
	::waitpid(pid, &status, 0);
	EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) <= 1) << "child status " << status;
	return WIFEXITED(status) && 0 == WEXITSTATUS(status);
}

class WriteBackRoute : public ::testing::Test
{
public:
	std::string root;

	void SetUp() override
	{
		root = (fs::temp_directory_path() / ("wbroute_" + std::to_string(::getpid()))).string();
		fs::remove_all(root);
		fs::create_directories(root);
		// The ordinary user must reach the folders below.
		ASSERT_EQ(0, ::chmod(root.c_str(), 0755));
	}
	void TearDown() override
	{
		for(const auto &m : mounts)
		{
			::umount2(m.c_str(), MNT_DETACH);
		}
		std::error_code ec;
		fs::remove_all(root, ec);
	}
	// A folder of the given owner, group and mode.
	std::string Folder(const std::string &name, uid_t uid, gid_t gid, mode_t mode)
	{
		const std::string path = root + "/" + name;
		fs::create_directories(path);
		EXPECT_EQ(0, ::chown(path.c_str(), uid, gid));
		EXPECT_EQ(0, ::chmod(path.c_str(), mode));
		return path;
	}
	std::string Image(const std::string &path, size_t size, uid_t uid, gid_t gid, mode_t mode)
	{
		Write(path, Pattern(size, 1));
		EXPECT_EQ(0, ::chown(path.c_str(), uid, gid));
		EXPECT_EQ(0, ::chmod(path.c_str(), mode));
		return path;
	}
	// A small tmpfs ("size=...") or a ramfs, which reserves no blocks ahead (no fallocate).
	bool Mount(const std::string &path, const char *type, const char *options)
	{
		if(0 != ::mount(type, path.c_str(), type, 0, options))
		{
			return false;
		}
		mounts.push_back(path);
		return true;
	}

private:
	std::vector<std::string> mounts;
};

struct stat Stat(const std::string &path)
{
	struct stat st = {};
	EXPECT_EQ(0, ::stat(path.c_str(), &st)) << path;
	return st;
}
} // namespace

// Each case: the folder and image as a user keeps them, a write-back by an ordinary user, and what
// the file holds afterwards (the new bytes, or the old ones where the write must fail), with its
// owner, group and mode as they were.
TEST_F(WriteBackRoute, WritesTheFileWheneverTheFileItselfMayBeWritten)
{
	if(0 != ::geteuid())
	{
		GTEST_SKIP() << "needs root to give the files other owners and to drop to an ordinary user";
	}
	constexpr size_t kImage = 1261568;
	struct Case
	{
		const char *name;
		// Makes the image; returns its path ("" to skip the case).
		std::function<std::string(WriteBackRoute &)> setUp;
		gid_t extraGroup;
		bool written;
		const char *errorText; // part of the error when the write must fail
		rlim_t sizeLimit;      // RLIM_INFINITY: none
		WriteRoute route = WriteRoute::MayWriteInPlace;
	};
	// A state file with a second name (outside its folder): always written in place.
	auto hardLinked = [](WriteBackRoute &t, const std::string &name) {
		const std::string f = t.Image(t.Folder(name, kUser, kUserGroup, 0755) + "/state.bin", 4096, kUser, kUserGroup, 0644);
		EXPECT_EQ(0, ::link(f.c_str(), (t.root + "/" + name + ".link").c_str()));
		return f;
	};
	// An image in a folder the ordinary user cannot write, on a volume of its own.
	auto onVolume = [](WriteBackRoute &t, const std::string &name, const char *type, const char *options) {
		const std::string f = t.Folder(name, 0, 0, 0755);
		if(!t.Mount(f, type, options))
		{
			return std::string();
		}
		return t.Image(f + "/disk.img", 4096, kUser, kUserGroup, 0644);
	};
	const std::vector<Case> cases = {
	    {"folder that takes no file",
	     [](WriteBackRoute &t) {
		     return t.Image(t.Folder("locked", 0, 0, 0755) + "/disk.img", kImage, 0, 0, 0666);
	     },
	     0, true, "", RLIM_INFINITY},
	    {"sticky folder, another owner",
	     [](WriteBackRoute &t) {
		     return t.Image(t.Folder("sticky", 0, 0, 01777) + "/disk.img", kImage, kOtherUser, kOtherUser, 0666);
	     },
	     0, true, "", RLIM_INFINITY},
	    {"no room for a copy",
	     [](WriteBackRoute &t) {
		     const std::string f = t.Folder("small", 0, 0, 0777);
		     if(!t.Mount(f, "tmpfs", "size=2m,mode=0777"))
		     {
			     return std::string();
		     }
		     return t.Image(f + "/disk.img", kImage, kUser, kUserGroup, 0644);
	     },
	     0, true, "", RLIM_INFINITY},
	    {"name of 250 bytes",
	     [](WriteBackRoute &t) {
		     return t.Image(t.Folder("long", kUser, kUserGroup, 0755) + "/" + std::string(246, 'n') + ".img", kImage,
		                    kUser, kUserGroup, 0644);
	     },
	     0, true, "", RLIM_INFINITY},
	    {"another owner through a shared group",
	     [](WriteBackRoute &t) {
		     return t.Image(t.Folder("shared", 0, kSharedGroup, 0775) + "/disk.img", kImage, kOtherUser, kSharedGroup,
		                    0660);
	     },
	     kSharedGroup, true, "", RLIM_INFINITY},
	    {"file-size limit",
	     [](WriteBackRoute &t) {
		     return t.Image(t.Folder("limit", kUser, kUserGroup, 0755) + "/disk.img", 4096, kUser, kUserGroup, 0644);
	     },
	     0, false, "File too large", 65536},
	    // In place, growing: the room is made before the first old byte is overwritten, and a
	    // growth that fails leaves the old contents (never the new ones over a part of the old).
	    {"folder that takes no file, file-size limit",
	     [](WriteBackRoute &t) { return t.Image(t.Folder("lockedlimit", 0, 0, 0755) + "/disk.img", 4096, 0, 0, 0666); },
	     0, false, "File too large", 65536},
	    {"volume too small for the new contents",
	     [&](WriteBackRoute &t) { return onVolume(t, "full", "tmpfs", "size=1m,mode=0755"); }, 0, false,
	     "No space left on device", RLIM_INFINITY},
	    {"no block reservation, file grows",
	     [&](WriteBackRoute &t) { return onVolume(t, "ramfs", "ramfs", "mode=0755"); }, 0, true, "", RLIM_INFINITY},
	    {"no block reservation, file-size limit",
	     [&](WriteBackRoute &t) { return onVolume(t, "ramfslimit", "ramfs", "mode=0755"); }, 0, false,
	     "File too large", 65536},
	    {"hard-linked state file grows", [&](WriteBackRoute &t) { return hardLinked(t, "linked"); }, 0, true, "",
	     RLIM_INFINITY, WriteRoute::Strict},
	    {"hard-linked state file, file-size limit", [&](WriteBackRoute &t) { return hardLinked(t, "linkedlimit"); }, 0,
	     false, "File too large", 65536, WriteRoute::Strict},
	};
	for(const auto &c : cases)
	{
		SCOPED_TRACE(c.name);
		const std::string image = c.setUp(*this);
		if(image.empty())
		{
			std::printf("[  SKIPPED ] %s: no volume may be mounted here\n", c.name);
			continue;
		}
		const auto before = Read(image);
		const struct stat was = Stat(image);
		const auto bytes = Pattern(kImage, 99);
		std::string error;
		const rlim_t limit = c.sizeLimit;
		const WriteRoute route = c.route;
		const bool ok = RunAsUser(c.extraGroup,
		                          [&](std::string &text) {
			                          if(RLIM_INFINITY != limit)
			                          {
				                          ::signal(SIGXFSZ, SIG_IGN);
				                          struct rlimit l = {limit, limit};
				                          ::setrlimit(RLIMIT_FSIZE, &l);
			                          }
			                          return ReplaceFileContents(image, bytes, text, route);
		                          },
		                          error);
		EXPECT_EQ(c.written, ok) << error;
		EXPECT_EQ(c.written ? bytes : before, Read(image));
		EXPECT_NE(std::string::npos, error.find(c.errorText)) << error;
		const struct stat now = Stat(image);
		EXPECT_EQ(was.st_uid, now.st_uid);
		EXPECT_EQ(was.st_gid, now.st_gid);
		EXPECT_EQ(was.st_mode, now.st_mode);
		// No temporary file stays behind.
		EXPECT_EQ(1, std::distance(fs::directory_iterator(fs::path(image).parent_path()), fs::directory_iterator()));
	}
}

// State files and cmos.dat take the strict route: where no copy can be made the save fails and
// the old file stays whole.
TEST_F(WriteBackRoute, StrictRouteNeverWritesInPlace)
{
	if(0 != ::geteuid())
	{
		GTEST_SKIP() << "needs root to drop to an ordinary user";
	}
	const std::string image = Image(Folder("locked", 0, 0, 0755) + "/state.bin", 8192, 0, 0, 0666);
	const auto before = Read(image);
	std::string error;
	EXPECT_FALSE(RunAsUser(0, [&](std::string &text) { return ReplaceFileContents(image, Pattern(8192, 5), text); },
	                       error));
	EXPECT_NE(std::string::npos, error.find("Permission denied")) << error;
	EXPECT_EQ(before, Read(image));
}

// A state file or cmos.dat saved over another user's file in a folder the saver may write: the
// complete copy is a good save even though its owner cannot be given back.  It keeps the group
// where the saver is in it, and the mode without the set-id bits; the save says what was lost.
TEST_F(WriteBackRoute, StrictRouteSavesOverAFileWhoseOwnerCannotBeKept)
{
	if(0 != ::geteuid())
	{
		GTEST_SKIP() << "needs root to give the files other owners and to drop to an ordinary user";
	}
	struct Case
	{
		const char *name;
		gid_t folderGroup, fileGroup, extraGroup;
		mode_t folderMode, fileMode;
		gid_t groupAfter;
		mode_t modeAfter;
	};
	const Case cases[] = {
	    {"group kept", kSharedGroup, kSharedGroup, kSharedGroup, 0775, 06660, kSharedGroup, 0660},
	    {"group lost too", 0, kOtherUser, 0, 0777, 0666, kUserGroup, 0666},
	};
	for(const auto &c : cases)
	{
		SCOPED_TRACE(c.name);
		const std::string state =
		    Image(Folder(c.name, 0, c.folderGroup, c.folderMode) + "/state.bin", 8192, kOtherUser, c.fileGroup, c.fileMode);
		const auto bytes = Pattern(8192, 5);
		std::string warning;
		EXPECT_TRUE(RunAsUser(c.extraGroup,
		                      [&](std::string &text) {
			                      std::string error;
			                      const bool ok = ReplaceFileContents(state, bytes, error, WriteRoute::Strict, nullptr, &text);
			                      text = (ok ? text : error);
			                      return ok;
		                      },
		                      warning))
		    << warning;
		EXPECT_EQ(bytes, Read(state));
		const struct stat now = Stat(state);
		EXPECT_EQ(kUser, now.st_uid);
		EXPECT_EQ(c.groupAfter, now.st_gid);
		EXPECT_EQ(S_IFREG | c.modeAfter, now.st_mode);
		EXPECT_NE(std::string::npos, warning.find("owner and group could not both be kept")) << warning;
	}
}

// The held file refuses to overwrite a file it did not mount: one moved over the image, or the
// image's bytes changed by someone else (grown to gigabytes as a sparse file, or rewritten in
// its size); a path that no longer exists is written afresh.  A new time on the bytes it read
// (touch, a backup tool) is no change.  Nothing of a grown file is read.
TEST_F(WriteBackRoute, HeldFileRefusesAFileItDidNotMount)
{
	const std::string image = root + "/disk.img", other = root + "/other.img";
	const auto bytes = Pattern(4096, 3), mine = Pattern(4096, 8);
	// A time the writes of the test cannot give by chance.
	auto later = [&image]() {
		struct timespec times[2] = {{0, UTIME_OMIT}, {Stat(image).st_mtim.tv_sec + 5, 0}};
		ASSERT_EQ(0, ::utimensat(AT_FDCWD, image.c_str(), times, 0));
	};
	struct Case
	{
		const char *change;
		const char *refusal; // "": written
	} cases[] = {
	    {"replaced", "no longer the file"},
	    {"grown", "changed by someone else"},
	    {"rewritten in its size", "changed by someone else"},
	    {"removed", ""},
	    {"untouched", ""},
	    {"touched", ""},
	    {"rewritten with its own bytes", ""},
	};
	for(const auto &c : cases)
	{
		const std::string change = c.change;
		SCOPED_TRACE(change);
		Write(image, bytes);
		// As a mount holds and reads it.
		HeldImageFile held;
		std::string error;
		ASSERT_TRUE(held.Open(image, true, error)) << error;
		EXPECT_TRUE(held.Writable());
		std::vector<unsigned char> read;
		ASSERT_TRUE(held.ReadImage(1 << 20, read, error)) << error;
		ASSERT_EQ(bytes, read);
		if("replaced" == change)
		{
			Write(other, Pattern(4096, 200));
			fs::rename(other, image);
		}
		else if("grown" == change)
		{
			ASSERT_EQ(0, ::truncate(image.c_str(), (off_t)4 << 30));
		}
		else if("removed" == change)
		{
			fs::remove(image);
		}
		else if("touched" == change)
		{
			later();
		}
		else if("untouched" != change)
		{
			ASSERT_TRUE(OverwriteFileRange(image, 0, 4096, ("rewritten in its size" == change ? Pattern(4096, 77) : bytes).data()));
			later();
		}
		// The first block of what is there (the grown file is far too large to read whole).
		std::vector<unsigned char> there;
		if("removed" != change)
		{
			ASSERT_TRUE(ReadRegularFileRange(image, 0, 4096, there));
		}
		const int64_t sizeThere = FileSize(image);
		bool unchanged = true;
		const bool ok = held.WriteBack(image, mine, error, unchanged);
		EXPECT_FALSE(unchanged);
		if(0 != c.refusal[0])
		{
			EXPECT_FALSE(ok);
			EXPECT_NE(std::string::npos, error.find(c.refusal)) << error;
			EXPECT_EQ(std::string::npos, error.find("kept in memory")) << error;
			std::vector<unsigned char> now;
			ASSERT_TRUE(ReadRegularFileRange(image, 0, 4096, now));
			EXPECT_EQ(there, now);
			EXPECT_EQ(sizeThere, FileSize(image));
		}
		else
		{
			EXPECT_TRUE(ok) << error;
			EXPECT_EQ(mine, Read(image));
			// The held file is the new one: the next write-back goes through, and the same bytes
			// are no change, a new time on them neither.
			EXPECT_TRUE(held.WriteBack(image, bytes, error, unchanged)) << error;
			EXPECT_FALSE(unchanged);
			later();
			EXPECT_TRUE(held.WriteBack(image, bytes, error, unchanged)) << error;
			EXPECT_TRUE(unchanged);
		}
		fs::remove(image);
	}
}

// A write-back of ours that fails (a hard-linked image is written in place; a file-size limit
// stops the write) leaves the file as it now is for the reference: the next write-back retries,
// it does not take our own half-write for someone else's change.
TEST_F(WriteBackRoute, HeldFileRetriesAfterItsOwnFailedWrite)
{
	const std::string image = root + "/disk.img";
	Write(image, Pattern(4096, 3));
	fs::create_hard_link(image, root + "/link.img");
	HeldImageFile held;
	std::string error;
	std::vector<unsigned char> read;
	ASSERT_TRUE(held.Open(image, true, error)) << error;
	ASSERT_TRUE(held.ReadImage(1 << 20, read, error)) << error;
	const auto longer = Pattern(16384, 9);
	bool unchanged = false;
	{
		struct rlimit old;
		ASSERT_EQ(0, ::getrlimit(RLIMIT_FSIZE, &old));
		const auto oldHandler = ::signal(SIGXFSZ, SIG_IGN);
		struct rlimit low = old;
		low.rlim_cur = 8192;
		ASSERT_EQ(0, ::setrlimit(RLIMIT_FSIZE, &low));
		EXPECT_FALSE(held.WriteBack(image, longer, error, unchanged));
		ASSERT_EQ(0, ::setrlimit(RLIMIT_FSIZE, &old));
		::signal(SIGXFSZ, oldHandler);
	}
	EXPECT_NE(std::string::npos, error.find("File too large")) << error;
	// A new time on the half-written file (a sync tool) is no change either.
	struct timespec times[2] = {{0, UTIME_OMIT}, {Stat(image).st_mtim.tv_sec + 5, 0}};
	ASSERT_EQ(0, ::utimensat(AT_FDCWD, image.c_str(), times, 0));
	EXPECT_TRUE(held.WriteBack(image, longer, error, unchanged)) << error;
	EXPECT_EQ(longer, Read(image));
	EXPECT_EQ(longer, Read(root + "/link.img"));
}

// One writer per image: a second holder, in this process or another, gets the file read-only
// with a reason; the lock follows the file across a write-back by rename and is gone with the
// holder.
TEST_F(WriteBackRoute, OneWritableHolderPerFile)
{
	const std::string image = root + "/disk.img";
	Write(image, Pattern(4096, 3));
	std::string error;
	auto first = std::make_unique<HeldImageFile>();
	ASSERT_TRUE(first->Open(image, true, error)) << error;
	ASSERT_TRUE(first->Writable());

	auto secondWritable = [&]() {
		HeldImageFile second;
		EXPECT_TRUE(second.Open(image, true, error)) << error;
		if(!second.Writable())
		{
			EXPECT_NE(std::string::npos, second.ReadOnlyReason().find("held writable by another")) << second.ReadOnlyReason();
		}
		return second.Writable();
	};
	auto otherProcessWritable = [&]() {
		const pid_t pid = ::fork();
		if(0 == pid)
		{
			HeldImageFile other;
			std::string e;
			::_exit(other.Open(image, true, e) && other.Writable() ? 0 : 1);
		}
		int status = 0;
		::waitpid(pid, &status, 0);
		return WIFEXITED(status) && 0 == WEXITSTATUS(status);
	};
	EXPECT_FALSE(secondWritable());
	EXPECT_FALSE(otherProcessWritable());

	bool unchanged = false;
	const ino_t oldInode = Stat(image).st_ino;
	ASSERT_TRUE(first->WriteBack(image, Pattern(4096, 9), error, unchanged)) << error;
	ASSERT_NE(oldInode, Stat(image).st_ino) << "expected the write-back by rename";
	EXPECT_FALSE(secondWritable());
	EXPECT_FALSE(otherProcessWritable());

	first.reset();
	EXPECT_TRUE(secondWritable());
	EXPECT_TRUE(otherProcessWritable());
}
