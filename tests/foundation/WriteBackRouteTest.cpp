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
#include <sys/syscall.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/util/FileUtil.h"
#include "foundation/util/HeldImageFile.h"
#include "foundation/util/ReplaceFile.h"
#include "foundation/util/VolumeFacts.h"
#include "foundation/LoopVolume.h"
#include "common/ForkedChild.h"
#include "common/SystemCallFailures.h"

namespace fs = std::filesystem;

namespace
{
constexpr uid_t kUser = 65534, kOtherUser = 65533;
constexpr uint64_t kBtrfs = 0x9123683E;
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

/* Runs `body` in a child that, with `dropToUser` where the test runs as root, drops to an ordinary
   user (with the given extra group); the child's exit status is `body`'s answer.  The child's
   error text comes back through a pipe. */
bool RunInChild(bool dropToUser, gid_t extraGroup, const std::function<bool(std::string &)> &body, std::string &error)
{
	int status = 0;
	const bool ok = RunForked(
	    [&](std::string &out) {
		    if(dropToUser && 0 == ::geteuid())
		    {
			    const gid_t groups[] = {extraGroup};
			    if(0 != ::setgroups(0 == extraGroup ? 0 : 1, groups) || 0 != ::setgid(kUserGroup) || 0 != ::setuid(kUser))
			    {
				    ::_exit(3);
			    }
		    }
		    return body(out);
	    },
	    error, &status);
	EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) <= 1) << "child status " << status;
	return ok;
}

bool RunAsUser(gid_t extraGroup, const std::function<bool(std::string &)> &body, std::string &error)
{
	return RunInChild(true, extraGroup, body, error);
}

// The same in a child that keeps this process's ids.
bool RunAsRoot(const std::function<bool(std::string &)> &body, std::string &error)
{
	return RunInChild(false, 0, body, error);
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

// Makes a hole of `length` bytes at `at` in the file: a sparse image.
void PunchHole(const std::string &path, size_t at, size_t length)
{
	const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
	EXPECT_EQ(0, ::fallocate(fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, (off_t)at, (off_t)length))
	    << path << ": " << std::strerror(errno);
	::close(fd);
}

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
// where the saver is in it, and the mode without the set-id bits (another group gets no more than
// others); the save says what was lost.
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
		uid_t fileOwner = kOtherUser;
	};
	const Case cases[] = {
	    {"group kept", kSharedGroup, kSharedGroup, kSharedGroup, 0775, 06660, kSharedGroup, 0660},
	    {"group lost too", 0, kOtherUser, 0, 0777, 0666, kUserGroup, 0666},
	    // The saver's own file in a group it is no longer in: its own group gets no more than
	    // everyone else had.
	    {"own file, group lost", 0, kOtherUser, 0, 0777, 0664, kUserGroup, 0644, kUser},
	};
	for(const auto &c : cases)
	{
		SCOPED_TRACE(c.name);
		const std::string state =
		    Image(Folder(c.name, 0, c.folderGroup, c.folderMode) + "/state.bin", 8192, c.fileOwner, c.fileGroup, c.fileMode);
		// Its attributes still go with it.
		const std::string comment = "kept";
		const bool commented = (0 == ::setxattr(state.c_str(), "user.comment", comment.data(), comment.size(), 0));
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
		char value[16] = {};
		EXPECT_TRUE(!commented || comment == std::string(value, std::max<ssize_t>(0, ::getxattr(state.c_str(), "user.comment", value, sizeof(value)))));
		EXPECT_EQ(std::string::npos, warning.find("user.comment")) << warning;
	}
}

// The held file refuses to overwrite a file it did not mount: one moved over the image, or the
// image's bytes changed by someone else (grown to gigabytes as a sparse file, or rewritten in
// its size); a path that no longer exists is written afresh, and the new file is held from then
// on (also when its name leaves no room for a copy beside it, so it is written in place).  A new
// time on the bytes it read (touch, a backup tool) is no change.  Nothing of a grown file is read.
TEST_F(WriteBackRoute, HeldFileRefusesAFileItDidNotMount)
{
	const std::string other = root + "/other.img";
	std::string image;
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
		std::string name = "disk.img";
		bool throughLink = false; // the name is a link to real.img
	} cases[] = {
	    {"replaced", "no longer the file"},
	    {"grown", "changed by someone else"},
	    {"rewritten in its size", "changed by someone else"},
	    {"removed", ""},
	    {"removed", "", std::string(246, 'n') + ".img"},
	    {"removed", "", "link.img", true},
	    {"untouched", ""},
	    {"touched", ""},
	    {"rewritten with its own bytes", ""},
	};
	for(const auto &c : cases)
	{
		const std::string change = c.change;
		SCOPED_TRACE(change + " " + c.name);
		image = root + "/" + c.name;
		const std::string file = (c.throughLink ? root + "/real.img" : image);
		if(c.throughLink)
		{
			ASSERT_EQ(0, ::symlink("real.img", image.c_str()));
		}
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
			fs::remove(file);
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
		EXPECT_EQ(c.throughLink, fs::is_symlink(image));
		fs::remove(image);
		fs::remove(file);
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

namespace
{
// What a layout holds, name by name (relative to its folder): the kind, the bytes of a file, the
// text of a link (its folder's own path written as "<dir>").
struct Entry
{
	char kind;
	std::vector<unsigned char> bytes;
	std::string link;
	bool operator==(const Entry &o) const { return kind == o.kind && bytes == o.bytes && link == o.link; }
};

std::map<std::string, Entry> Snapshot(const std::string &dir)
{
	std::map<std::string, Entry> out;
	for(const auto &e : fs::recursive_directory_iterator(dir))
	{
		const std::string path = e.path().string();
		struct stat st;
		EXPECT_EQ(0, ::lstat(path.c_str(), &st)) << path;
		Entry entry{'?', {}, {}};
		if(S_ISREG(st.st_mode))
		{
			entry.kind = 'f';
			entry.bytes = Read(path);
		}
		else if(S_ISLNK(st.st_mode))
		{
			entry.kind = 'l';
			entry.link = fs::read_symlink(path).string();
			if(0 == entry.link.compare(0, dir.size(), dir))
			{
				entry.link = "<dir>" + entry.link.substr(dir.size());
			}
		}
		else
		{
			entry.kind = (S_ISDIR(st.st_mode) ? 'd' : S_ISFIFO(st.st_mode) ? 'p' : 'o');
		}
		out[path.substr(dir.size())] = entry;
	}
	return out;
}

std::string Describe(const std::map<std::string, Entry> &snap)
{
	std::string text;
	for(const auto &[name, e] : snap)
	{
		text += name + " " + e.kind + (e.link.empty() ? "" : " -> " + e.link) +
		        (e.kind == 'f' ? " (" + std::to_string(e.bytes.size()) + " bytes)" : "") + "\n";
	}
	return text;
}

// The value of /proc/sys/fs/<name>; 0 when it cannot be read.
int FsSetting(const char *name)
{
	std::ifstream in(std::string("/proc/sys/fs/") + name);
	int value = 0;
	in >> value;
	return value;
}

// What a command prints (its standard output), and whether it ran to a zero exit.
bool Command(const std::string &command, std::string *out = nullptr)
{
	FILE *p = ::popen(command.c_str(), "r");
	if(nullptr == p)
	{
		return false;
	}
	char buf[4096];
	size_t n;
	std::string text;
	while(0 < (n = std::fread(buf, 1, sizeof(buf), p)))
	{
		text.append(buf, n);
	}
	if(nullptr != out)
	{
		*out = text;
	}
	return 0 == ::pclose(p);
}

// The file's access list as getfacl shows it (numeric ids, no header).
std::string AccessList(const std::string &path)
{
	std::string text;
	EXPECT_TRUE(Command("getfacl -cpn '" + path + "' 2>&1", &text)) << text;
	return text;
}

// The file's user.* attributes as getfattr shows them, without the name line.
std::string UserAttributes(const std::string &path)
{
	std::string text;
	EXPECT_TRUE(Command("getfattr -d --absolute-names -m '^user\\.' '" + path + "' 2>&1", &text)) << text;
	const size_t eol = text.find('\n');
	return std::string::npos == eol ? text : text.substr(eol + 1);
}

// Why the access-list and attribute tests cannot run here ("" when they can).
std::string AccessListTestsCannotRun(const std::string &folder)
{
	if(0 != ::geteuid())
	{
		return "needs root to drop to an ordinary user and to name other users in access lists";
	}
	if(!Command("command -v setfacl getfacl getfattr setfattr >/dev/null"))
	{
		return "setfacl, getfacl, getfattr or setfattr are not installed (Debian packages acl and attr)";
	}
	const std::string probe = folder + "/probe";
	Write(probe, {1});
	const bool works = Command("setfacl -m u:12345:r '" + probe + "' && setfattr -n user.probe -v 1 '" + probe + "'");
	fs::remove(probe);
	return works ? "" : "the test folder takes no access list or user attribute";
}

// Who may open a file: owner, group, mode, access list (getfacl) and user attributes (getfattr).
struct Rights
{
	uid_t uid = 0;
	gid_t gid = 0;
	mode_t mode = 0;
	std::string acl, attrs;
	bool operator==(const Rights &o) const
	{
		return uid == o.uid && gid == o.gid && mode == o.mode && acl == o.acl && attrs == o.attrs;
	}
};

Rights RightsOf(const std::string &path)
{
	const struct stat st = Stat(path);
	// getfacl's header names the file: compare the entries only.
	return {st.st_uid, st.st_gid, (mode_t)(st.st_mode & 07777), AccessList(path), UserAttributes(path)};
}

std::string Describe(const Rights &r)
{
	return "owner " + std::to_string(r.uid) + ", group " + std::to_string(r.gid) + ", mode " + std::to_string(r.mode) +
	       "\n" + r.acl + r.attrs;
}

// Every temporary file the routine makes is checked as it is about to take the file's name: it
// admits exactly those the old file admits, no more and no fewer.
Rights expectedRights;
std::string temporaryFindings;
int temporariesSeen = 0;

void CheckTemporaryHasOldRights(const std::string &temp)
{
	++temporariesSeen;
	const Rights now = RightsOf(temp);
	if(!(now == expectedRights))
	{
		temporaryFindings += "the copy at the rename: " + Describe(now) + "the old file: " + Describe(expectedRights);
	}
}

// The flags of the copy's exclusive create, which no other open of the routine uses.
constexpr long kCopyCreate = O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;

std::vector<CallFailure> FailRenames(int err)
{
	return {{__NR_rename, err}, {__NR_renameat, err}, {__NR_renameat2, err}};
}

// Who saves, and when the failing calls start.
struct Saver
{
	bool byRoot = false;   // root itself, not an ordinary user
	gid_t extraGroup = 0;  // the ordinary user's extra group
	bool atRename = false; // the calls fail only from the instant before the rename
	const ExpectedFile *expected = nullptr;
};

std::vector<CallFailure> rulesAtRename;

void FailAtRename(const std::string &)
{
	(void)FailSystemCalls(rulesAtRename);
}

// A save by an ordinary user or root (umask 022) with the given calls failing; the error, or else
// the warning, comes back in `text`.
bool SaveFailing(const std::string &file, const std::vector<unsigned char> &bytes, WriteRoute route,
                 const std::vector<CallFailure> &rules, std::string &text, const Saver &saver = {})
{
	auto body = [&](std::string &out) {
		::umask(022);
		if(saver.atRename)
		{
			rulesAtRename = rules;
			SetReplaceFileBeforeRenameHook(FailAtRename);
		}
		else if(!FailSystemCalls(rules))
		{
			out = "no seccomp filter";
			return false;
		}
		std::string error, warning;
		const bool ok = ReplaceFileContents(file, bytes, error, route, nullptr, &warning, saver.expected);
		out = (ok ? warning : error);
		return ok;
	};
	return saver.byRoot ? RunAsRoot(body, text) : RunAsUser(saver.extraGroup, body, text);
}
} // namespace

// A state save reaches exactly the file that the same user's plain open of the same name would
// reach (O_WRONLY | O_CREAT | O_TRUNC; with O_NONBLOCK only so that a FIFO cannot hang the test):
// each layout is built twice, saved into once and opened (and written with the same bytes) once,
// and both end the same, name by name.  Where that open is refused, so is the save, with the
// system's reason, and nothing changes.  The refusals of the shared-folder protections show with
// fs.protected_symlinks at 1 and fs.protected_regular at 2 (a folder shared by a group only is
// guarded from 2 on).
TEST_F(WriteBackRoute, SaveReachesOnlyWhatAPlainOpenReaches)
{
	if(0 != ::geteuid())
	{
		GTEST_SKIP() << "needs root to plant another user's links and files and to drop to an ordinary user";
	}
	struct Case
	{
		const char *name;
		// Builds the layout in the folder given; returns the name saved to.
		std::function<std::string(WriteBackRoute &, const std::string &)> build;
		// The protection that refuses this layout where it reads `level` or more (nullptr: none).
		const char *setting;
		int level = 1;
		gid_t extraGroup = 0; // the saver's
	};
	// The user's own folder, holding notes.txt.
	auto own = [](WriteBackRoute &t, const std::string &dir) {
		const std::string f = dir + "/own";
		t.Folder(f.substr(t.root.size() + 1), kUser, kUserGroup, 0755);
		t.Image(f + "/notes.txt", 100, kUser, kUserGroup, 0644);
		return f;
	};
	// A link in a folder, owned by `uid`.
	auto link = [](const std::string &to, const std::string &at, uid_t uid) {
		EXPECT_EQ(0, ::symlink(to.c_str(), at.c_str())) << at;
		EXPECT_EQ(0, ::lchown(at.c_str(), uid, uid)) << at;
		return at;
	};
	auto sticky = [](WriteBackRoute &t, const std::string &dir) {
		return t.Folder((dir + "/shared").substr(t.root.size() + 1), 0, 0, 01777);
	};
	// The file gets a second name in another user's folder, so that a save writes it where it is.
	auto secondName = [](WriteBackRoute &t, const std::string &dir, const std::string &file) {
		const std::string other = t.Folder((dir + "/other").substr(t.root.size() + 1), kOtherUser, kOtherUser, 0755);
		EXPECT_EQ(0, ::link(file.c_str(), (other + "/copy").c_str()));
		return file;
	};
	// Shared by a group only: fs.protected_regular guards its files from 2 on.
	auto groupSticky = [](WriteBackRoute &t, const std::string &dir) {
		return t.Folder((dir + "/team").substr(t.root.size() + 1), 0, kSharedGroup, 01770);
	};
	const std::vector<Case> cases = {
	    {"own link in own folder",
	     [&](WriteBackRoute &t, const std::string &dir) { return link("notes.txt", own(t, dir) + "/s.state", kUser); },
	     nullptr},
	    {"own link to a file not yet there",
	     [&](WriteBackRoute &t, const std::string &dir) { return link("new.state", own(t, dir) + "/s.state", kUser); },
	     nullptr},
	    {"another user's link in a sticky folder to the user's file",
	     [&](WriteBackRoute &t, const std::string &dir) {
		     return link(own(t, dir) + "/notes.txt", sticky(t, dir) + "/s.state", kOtherUser);
	     },
	     "protected_symlinks"},
	    {"another user's link in a sticky folder to no file yet",
	     [&](WriteBackRoute &t, const std::string &dir) {
		     return link(own(t, dir) + "/new.state", sticky(t, dir) + "/s.state", kOtherUser);
	     },
	     "protected_symlinks"},
	    {"another user's file with a second name, in a sticky folder",
	     [&](WriteBackRoute &t, const std::string &dir) {
		     return secondName(t, dir, t.Image(sticky(t, dir) + "/s.state", 100, kOtherUser, kOtherUser, 0666));
	     },
	     "protected_regular"},
	    {"another user's file with a second name, in a sticky folder its group may write",
	     [&](WriteBackRoute &t, const std::string &dir) {
		     return secondName(t, dir, t.Image(groupSticky(t, dir) + "/s.state", 100, kOtherUser, kSharedGroup, 0664));
	     },
	     "protected_regular", 2, kSharedGroup},
	    {"a FIFO",
	     [&](WriteBackRoute &t, const std::string &dir) {
		     const std::string f = own(t, dir) + "/s.state";
		     EXPECT_EQ(0, ::mkfifo(f.c_str(), 0666));
		     EXPECT_EQ(0, ::lchown(f.c_str(), kUser, kUserGroup));
		     return f;
	     },
	     nullptr},
	};
	const auto bytes = Pattern(65536, 42);
	std::string unchecked;
	int n = 0;
	for(const auto &c : cases)
	{
		SCOPED_TRACE(c.name);
		const std::string saveDir = Folder("layout" + std::to_string(n) + "s", 0, 0, 0755);
		const std::string openDir = Folder("layout" + std::to_string(n++) + "o", 0, 0, 0755);
		const std::string saved = c.build(*this, saveDir), opened = c.build(*this, openDir);
		const auto before = Snapshot(saveDir);
		std::string error, openErr;
		const bool saveOk =
		    RunAsUser(c.extraGroup, [&](std::string &text) { return ReplaceFileContents(saved, bytes, text); }, error);
		const bool openOk = RunAsUser(c.extraGroup,
		                              [&](std::string &text) {
			                              const int fd = ::open(opened.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK, 0666);
			                              struct stat st;
			                              text = std::to_string(fd < 0 ? errno : EINVAL);
			                              const bool ok = 0 <= fd && 0 == ::fstat(fd, &st) && S_ISREG(st.st_mode) &&
			                                              ::write(fd, bytes.data(), bytes.size()) == (ssize_t)bytes.size();
			                              if(0 <= fd)
			                              {
				                              ::close(fd);
			                              }
			                              return ok;
		                              },
		                              openErr);
		EXPECT_EQ(openOk, saveOk) << error;
		const auto afterSave = Snapshot(saveDir), afterOpen = Snapshot(openDir);
		EXPECT_EQ(afterOpen, afterSave) << "after the save:\n" << Describe(afterSave) << "after the open:\n" << Describe(afterOpen);
		if(!saveOk)
		{
			EXPECT_EQ(before, afterSave) << Describe(afterSave);
			EXPECT_NE(std::string::npos, error.find("cannot write " + saved + ": ")) << error;
			const int err = std::atoi(openErr.c_str());
			if(!openOk && ENXIO != err && EINVAL != err)
			{
				EXPECT_NE(std::string::npos, error.find(std::strerror(err))) << error;
			}
		}
		if(nullptr != c.setting)
		{
			const int value = FsSetting(c.setting);
			if(c.level <= value)
			{
				EXPECT_FALSE(saveOk) << c.setting << " reads " << value;
			}
			else
			{
				unchecked += std::string("\n  ") + c.name + " (fs." + c.setting + " reads " + std::to_string(value) +
				             ", refused from " + std::to_string(c.level) + ")";
			}
		}
	}
	if(!unchecked.empty())
	{
		GTEST_SKIP() << "the refusal by the kernel's protection of shared folders is not shown here, since the "
		                "setting is below the level that refuses (the comparison with a plain open ran all the same):"
		             << unchecked;
	}
}

// A save that fails after the checked open made the file (nothing was at the name, or a link led
// to no file) leaves nothing behind: no empty file, no temporary file, the link as it was.
TEST_F(WriteBackRoute, FailedSaveLeavesNoNewFile)
{
	if(0 != ::geteuid())
	{
		GTEST_SKIP() << "needs root to drop to an ordinary user";
	}
	struct Case
	{
		const char *name;
		bool throughLink;
		WriteRoute route;
	};
	const Case cases[] = {
	    {"state file at a free name", false, WriteRoute::Strict},
	    {"state file through a link to no file", true, WriteRoute::Strict},
	    {"disk image at a free name", false, WriteRoute::MayWriteInPlace},
	    {"disk image through a link to no file", true, WriteRoute::MayWriteInPlace},
	};
	int n = 0;
	for(const auto &c : cases)
	{
		SCOPED_TRACE(c.name);
		const std::string dir = Folder("free" + std::to_string(n++), kUser, kUserGroup, 0755);
		std::string path = dir + "/s.state";
		if(c.throughLink)
		{
			ASSERT_EQ(0, ::symlink("target.state", path.c_str()));
		}
		const auto before = Snapshot(dir);
		std::string error;
		const WriteRoute route = c.route;
		EXPECT_FALSE(RunAsUser(0,
		                       [&](std::string &text) {
			                       ::signal(SIGXFSZ, SIG_IGN);
			                       struct rlimit l = {4096, 4096};
			                       ::setrlimit(RLIMIT_FSIZE, &l);
			                       return ReplaceFileContents(path, Pattern(65536, 3), text, route);
		                       },
		                       error));
		EXPECT_NE(std::string::npos, error.find("File too large")) << error;
		EXPECT_EQ(before, Snapshot(dir)) << Describe(Snapshot(dir));
	}
}

// A replacement keeps who may read and write the file: owner, group, mode, access list and user
// attributes end as they were (getfacl and getfattr are the judges), the folder's default list
// adds no entry, and the copy has all of them before it takes the name.
TEST_F(WriteBackRoute, ReplacementKeepsAccessListAndAttributes)
{
	const std::string missing = AccessListTestsCannotRun(root);
	if(!missing.empty())
	{
		GTEST_SKIP() << missing;
	}
	struct Case
	{
		const char *name;
		bool folderDefault; // the folder gives new files a default access list
		const char *fileAcl; // setfacl -m entries of the file (nullptr: none)
		bool comment;       // a user.comment attribute
		bool byRoot;        // saved by root over the user's file, not by the user
	};
	const Case cases[] = {
	    {"private image opened to one user, with a comment", false, "u:12345:rw", true, false},
	    {"folder with a default list, file without one", true, nullptr, false, false},
	    {"folder with a default list, file with its own", true, "u:12345:r,g::r,m::rw", true, false},
	    {"saved by root over the user's file", false, "u:12345:rw", true, true},
	};
	const auto bytes = Pattern(8192, 77);
	int n = 0;
	for(const auto &c : cases)
	{
		for(const WriteRoute route : {WriteRoute::Strict, WriteRoute::MayWriteInPlace})
		{
			SCOPED_TRACE(std::string(c.name) + (WriteRoute::Strict == route ? ", state route" : ", image route"));
			const std::string dir = Folder("acl" + std::to_string(n++), kUser, kUserGroup, 0755);
			const std::string file = Image(dir + "/disk.img", 4096, kUser, kUserGroup, 0600);
			if(c.folderDefault)
			{
				ASSERT_TRUE(Command("setfacl -d -m u:12345:rwx,g:65531:rw,o::r '" + dir + "'"));
			}
			if(nullptr != c.fileAcl)
			{
				ASSERT_TRUE(Command(std::string("setfacl -m ") + c.fileAcl + " '" + file + "'"));
			}
			if(c.comment)
			{
				ASSERT_TRUE(Command("setfattr -n user.comment -v 'kept with the file' '" + file + "'"));
			}
			const std::string acl = AccessList(file), attrs = UserAttributes(file);
			const struct stat was = Stat(file);
			expectedRights = RightsOf(file);
			std::string text;
			auto save = [&](std::string &out) {
				temporaryFindings.clear();
				temporariesSeen = 0;
				SetReplaceFileBeforeRenameHook(CheckTemporaryHasOldRights);
				std::string warning;
				const bool ok = ReplaceFileContents(file, bytes, out, route, nullptr, &warning);
				SetReplaceFileBeforeRenameHook(nullptr);
				out += warning + temporaryFindings + (1 == temporariesSeen ? "" : "no temporary file was seen\n");
				return ok && out.empty();
			};
			const bool ok = (c.byRoot ? save(text) : RunAsUser(0, save, text));
			EXPECT_TRUE(ok) << text;
			EXPECT_EQ(bytes, Read(file));
			const struct stat now = Stat(file);
			EXPECT_NE(was.st_ino, now.st_ino) << "expected the replacement, not a write in place";
			EXPECT_EQ(was.st_uid, now.st_uid);
			EXPECT_EQ(was.st_gid, now.st_gid);
			EXPECT_EQ(was.st_mode, now.st_mode);
			EXPECT_EQ(acl, AccessList(file));
			EXPECT_EQ(attrs, UserAttributes(file));
		}
	}
}

// Where the copy cannot be given the access list or an attribute (here every fsetxattr fails, as
// on a volume without them): a disk image is written in place and so keeps them; a state file is
// saved, its group keeps only what the list gave the group (not the list's mask), and the warning
// says what was lost.
TEST_F(WriteBackRoute, WhatTheCopyCannotTakeIsKeptInPlaceOrNamed)
{
	const std::string missing = AccessListTestsCannotRun(root);
	if(!missing.empty())
	{
		GTEST_SKIP() << missing;
	}
	struct Case
	{
		const char *name;
		WriteRoute route;
		bool acl, comment;
		bool inPlace;
		mode_t modeAfter;            // of the state file
		std::vector<const char *> warned;
	};
	const std::vector<Case> cases = {
	    {"image with an access list", WriteRoute::MayWriteInPlace, true, false, true, 0660, {}},
	    {"image with a comment", WriteRoute::MayWriteInPlace, false, true, true, 0600, {}},
	    {"state file with both", WriteRoute::Strict, true, true, false, 0640, {"access list", "user.comment"}},
	};
	int n = 0;
	for(const auto &c : cases)
	{
		SCOPED_TRACE(c.name);
		const std::string file = Image(Folder("noacl" + std::to_string(n++), kUser, kUserGroup, 0755) + "/f.img", 4096,
		                               kUser, kUserGroup, 0600);
		// user::rw-, user:12345:rw-, group::r--, mask::rw-, other::--- : the mode shows 0660.
		if(c.acl)
		{
			ASSERT_TRUE(Command("setfacl -m u:12345:rw,g::r '" + file + "'"));
		}
		if(c.comment)
		{
			ASSERT_TRUE(Command("setfattr -n user.comment -v note '" + file + "'"));
		}
		const std::string acl = AccessList(file), attrs = UserAttributes(file);
		const struct stat was = Stat(file);
		const auto bytes = Pattern(8192, 11);
		const WriteRoute route = c.route;
		std::string warning;
		// As on a volume that takes no attributes or access lists.
		const bool ok = SaveFailing(file, bytes, route, {{__NR_fsetxattr, EOPNOTSUPP}}, warning);
		if("no seccomp filter" == warning)
		{
			GTEST_SKIP() << "no system-call filter can be installed here to make fsetxattr fail";
		}
		EXPECT_TRUE(ok) << warning;
		EXPECT_EQ(bytes, Read(file));
		const struct stat now = Stat(file);
		EXPECT_EQ(c.inPlace, was.st_ino == now.st_ino);
		if(c.inPlace)
		{
			EXPECT_EQ(acl, AccessList(file));
			EXPECT_EQ(attrs, UserAttributes(file));
			EXPECT_EQ(was.st_mode, now.st_mode);
			EXPECT_EQ("", warning);
		}
		else
		{
			EXPECT_EQ(S_IFREG | c.modeAfter, now.st_mode);
			EXPECT_EQ(std::string::npos, AccessList(file).find("12345")) << AccessList(file);
		}
		for(const char *w : c.warned)
		{
			EXPECT_NE(std::string::npos, warning.find(w)) << warning;
		}
	}
}


// Each step of the copy made to fail in turn, while an earlier call's error is still about (the
// checked open's exclusive create answers EEXIST for a file that is there; here every removal of
// an attribute answers EPERM too): the failure is told by the step's own error, and the route is
// the one its cause calls for.  Only a cause that says no faithful copy can be made here sends
// an image in place; any other failure leaves the old file untouched and no temporary file.
TEST_F(WriteBackRoute, EachStepFailsWithItsOwnReasonAndRoute)
{
	if(0 != ::geteuid())
	{
		GTEST_SKIP() << "needs root to drop to an ordinary user";
	}
	struct Case
	{
		const char *name;
		WriteRoute route;
		std::vector<CallFailure> rules;
		bool written, inPlace;
		const char *error;      // part of the error when the save fails
		bool needsMountRootsTold = false;
		uint64_t volumeType = 0; // the volume's type as the routine is told it; 0: as it is
	};
	const WriteRoute state = WriteRoute::Strict, image = WriteRoute::MayWriteInPlace;
	auto with = [](std::vector<CallFailure> rules) {
		rules.push_back({__NR_fremovexattr, EPERM});
		return rules;
	};
	// As on a system that does not tell mount points apart.
	auto untold = [&with](std::vector<CallFailure> rules) {
		rules.push_back({__NR_statx, ENOSYS});
		return with(rules);
	};
	const std::vector<Case> cases = {
	    {"state file, flush over quota", state, with({{__NR_fsync, EDQUOT}}), false, false, "cannot flush its new copy: Disk quota exceeded"},
	    {"image, flush I/O error", image, with({{__NR_fsync, EIO}}), false, false, "cannot flush its new copy: Input/output error"},
	    {"image, rename I/O error", image, with(FailRenames(EIO)), false, false, "cannot take its name: Input/output error"},
	    {"image, rename refused by the folder", image, with(FailRenames(EACCES)), true, true, ""},
	    {"state file, rename busy", state, with(FailRenames(EBUSY)), false, false, "Device or resource busy"},
	    {"image, no room for the copy", image, with({{__NR_openat, ENOSPC, kCopyCreate}}), true, true, ""},
	    {"image, copy's create I/O error", image, with({{__NR_openat, EIO, kCopyCreate}}), false, false, "cannot make its new copy beside it: Input/output error"},
	    {"state file, copy's folder read-only", state, with({{__NR_openat, EROFS, kCopyCreate}}), false, false, "Read-only file system"},
	    // Where the system cannot tell whether the name is a mount point of its own, a busy rename
	    // or a read-only folder around a file that opened for writing says so; where it tells that
	    // the name is none, they are failures like any other.
	    {"image, rename busy, mount points not told", image, untold(FailRenames(EBUSY)), true, true, ""},
	    {"image, copy's folder read-only, mount points not told", image, untold({{__NR_openat, EROFS, kCopyCreate}}), true, true, ""},
	    {"image, rename busy, no mount point", image, with(FailRenames(EBUSY)), false, false, "Device or resource busy", true},
	    {"image, copy's folder read-only, no mount point", image, with({{__NR_openat, EROFS, kCopyCreate}}), false, false,
	     "Read-only file system", true},
	    // Where an overwrite takes new blocks, the copy's lack of room (quotas included, which no
	    // free-space figure shows) is the overwrite's too: no byte goes in place.
	    {"image on a copy-on-write volume, no room for the copy's write", image, with({{__NR_pwrite64, ENOSPC}}), false,
	     false, ": No space left on device; an overwrite where it is would need as much new room on this volume, so it is "
	     "not written in place: it keeps its old contents whole", false, kBtrfs},
	    {"image on a copy-on-write volume, quota at the copy's create", image, with({{__NR_openat, EDQUOT, kCopyCreate}}),
	     false, false, "cannot make its new copy beside it: Disk quota exceeded; an overwrite where it is", false, kBtrfs},
	    {"image on a copy-on-write volume, quota at the copy's flush", image, with({{__NR_fsync, EDQUOT}}), false, false,
	     "cannot flush its new copy: Disk quota exceeded; an overwrite where it is", false, kBtrfs},
	    {"image on a copy-on-write volume, copy refused by the folder", image, with({{__NR_openat, EACCES, kCopyCreate}}),
	     true, true, "", false, kBtrfs},
	};
	int n = 0;
	for(const auto &c : cases)
	{
		SCOPED_TRACE(c.name);
		const std::string dir = Folder("step" + std::to_string(n++), kUser, kUserGroup, 0755);
		const std::string file = Image(dir + "/f.img", 8192, kUser, kUserGroup, 0644);
		if(c.needsMountRootsTold && MountRoot::Unknown == IsMountRoot(file))
		{
			std::printf("[  SKIPPED ] %s: this system does not tell mount points apart\n", c.name);
			continue;
		}
		const auto before = Read(file);
		const struct stat was = Stat(file);
		const auto bytes = Pattern(12288, 21);
		std::string text;
		SetVolumeTypeForTests(c.volumeType);
		const bool ok = SaveFailing(file, bytes, c.route, c.rules, text);
		SetVolumeTypeForTests(0);
		if("no seccomp filter" == text)
		{
			GTEST_SKIP() << "no system-call filter can be installed here";
		}
		EXPECT_EQ(c.written, ok) << text;
		EXPECT_EQ(c.written ? bytes : before, Read(file));
		EXPECT_EQ(c.inPlace || !c.written, was.st_ino == Stat(file).st_ino);
		if(!c.written)
		{
			EXPECT_NE(std::string::npos, text.find(std::string("cannot write ") + file + ": ")) << text;
			EXPECT_NE(std::string::npos, text.find(c.error)) << text;
			EXPECT_EQ(std::string::npos, text.find("File exists")) << text;
			EXPECT_EQ(std::string::npos, text.find("Operation not permitted")) << text;
		}
		EXPECT_EQ(1, std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
	}
}

// Each way a write in place can end short (a hard-linked image, whose only route is in place; or
// a name where nothing was, whose copy the folder refuses): the error says what the file now
// holds, the routine's own value says the same, and the file holds just that.
TEST_F(WriteBackRoute, AWriteInPlaceThatEndsShortTellsWhatTheFileHolds)
{
	if(0 != ::geteuid())
	{
		GTEST_SKIP() << "needs root to drop to an ordinary user";
	}
	using H = FileNowHolds;
	constexpr size_t k = 1024;
	struct Case
	{
		const char *name;
		size_t oldSize, newSize; // oldSize 0: no file at the name
		bool sparse;             // the old image has a hole over its middle half
		std::vector<CallFailure> rules;
		size_t sizeLimit; // a file-size limit that stops the writes there; 0: none
		H holds;
		const char *text;
	};
	const std::vector<Case> cases = {
	    {"refused at its first byte", 64 * k, 64 * k, false, {{__NR_pwrite64, EIO}}, 0, H::Old,
	     "in place: Input/output error; it keeps its old contents whole"},
	    {"growing, the part past the end refused", 64 * k, 96 * k, false, {{__NR_pwrite64, EIO}}, 0, H::Old,
	     "in place: Input/output error; it keeps its old contents whole"},
	    {"sparse, no room for its holes", 64 * k, 64 * k, true, {{__NR_fallocate, ENOSPC}}, 0, H::Old,
	     "in place: No space left on device; it keeps its old contents whole"},
	    {"stopped part-way", 64 * k, 64 * k, false, {}, 16 * k, H::PartNew,
	     "in place: File too large; it holds part of the new contents, the rest of it old"},
	    {"shrinking, the cut refused", 64 * k, 40 * k, false, {{__NR_ftruncate, EIO}}, 0, H::NewWithOldTail,
	     "in place: Input/output error; it holds all of the new contents, followed by the old ones past their end"},
	    {"the flush refused", 64 * k, 64 * k, false, {{__NR_fsync, EIO}}, 0, H::NewNotFlushed,
	     "in place: Input/output error; it holds all of the new contents, not known to be on disk"},
	    {"made afresh, refused at its first byte", 0, 64 * k, false,
	     {{__NR_openat, EACCES, kCopyCreate}, {__NR_pwrite64, EIO}}, 0, H::NoFile,
	     "in place: Input/output error; no file is left at its name"},
	};
	int n = 0;
	for(const auto &c : cases)
	{
		SCOPED_TRACE(c.name);
		const std::string dir = Folder("short" + std::to_string(n++), kUser, kUserGroup, 0755);
		const std::string file = dir + "/f.img";
		std::vector<unsigned char> old;
		if(0 < c.oldSize)
		{
			old = Read(Image(file, c.oldSize, kUser, kUserGroup, 0644));
			if(c.sparse)
			{
				std::fill(old.begin() + (long)(c.oldSize / 4), old.begin() + (long)(3 * c.oldSize / 4), 0);
				PunchHole(file, c.oldSize / 4, c.oldSize / 2);
			}
			ASSERT_EQ(0, ::link(file.c_str(), (dir + "/other-name.img").c_str()));
		}
		const auto bytes = Pattern(c.newSize, 33);
		std::string text;
		const bool ok = RunAsUser(
		    0,
		    [&](std::string &out) {
			    ::umask(022);
			    if(0 < c.sizeLimit)
			    {
				    ::signal(SIGXFSZ, SIG_IGN);
				    const struct rlimit limit = {c.sizeLimit, c.sizeLimit};
				    ::setrlimit(RLIMIT_FSIZE, &limit);
			    }
			    if(!FailSystemCalls(c.rules))
			    {
				    out = "no seccomp filter";
				    return false;
			    }
			    std::string error;
			    FileNowHolds holds = FileNowHolds::New;
			    const bool saved = ReplaceFileContents(file, bytes, error, WriteRoute::MayWriteInPlace, nullptr, nullptr,
			                                           nullptr, &holds);
			    out = std::to_string((int)holds) + "|" + error;
			    return saved;
		    },
		    text);
		if("no seccomp filter" == text)
		{
			GTEST_SKIP() << "no system-call filter can be installed here";
		}
		EXPECT_FALSE(ok);
		EXPECT_EQ(std::to_string((int)c.holds) + "|", text.substr(0, text.find('|') + 1)) << text;
		EXPECT_NE(std::string::npos, text.find("cannot write " + file + " in place: ")) << text;
		EXPECT_NE(std::string::npos, text.find(c.text)) << text;
		std::vector<unsigned char> want;
		switch(c.holds)
		{
		case H::Old: want = old; break;
		case H::PartNew:
			want = old;
			std::copy(bytes.begin(), bytes.begin() + (long)c.sizeLimit, want.begin());
			break;
		case H::NewWithOldTail:
			want = old;
			std::copy(bytes.begin(), bytes.end(), want.begin());
			break;
		default: want = bytes; break;
		}
		if(H::NoFile == c.holds)
		{
			EXPECT_FALSE(fs::exists(file));
		}
		else
		{
			EXPECT_TRUE(want == Read(file)) << "the file is not what the text says";
		}
		EXPECT_EQ(0 < c.oldSize ? 2 : 0, std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
	}
}

namespace
{
// Holds the image writable, its bytes read as the reference of its write-backs.
bool Hold(HeldImageFile &held, const std::string &image)
{
	std::string error;
	std::vector<unsigned char> read;
	return held.Open(image, true, error) && held.ReadImage(1 << 20, read, error);
}

// A held image's write-back as a line: "saved" or "failed", what it says the file at the name
// holds ("-": nothing), then its error.
std::string WriteBackLine(HeldImageFile &held, const std::string &image, const std::vector<unsigned char> &bytes)
{
	std::string error;
	bool unchanged = false;
	const bool ok = held.WriteBack(image, bytes, error, unchanged);
	const auto left = held.LeftByFailedWriteBack();
	return (ok ? "saved " : "failed ") + (left.has_value() ? std::to_string((int)*left) : std::string("-")) + " " +
	       error + "\n";
}

std::vector<std::string> Lines(const std::string &text)
{
	std::istringstream lines(text);
	std::vector<std::string> got;
	for(std::string line; std::getline(lines, line);)
	{
		got.push_back(line);
	}
	return got;
}
} // namespace

// A later write-back that changes nothing keeps telling what an earlier write in place left: all
// of the guest's bytes (here not flushed) become part of them once the guest's bytes are others,
// and a file moved over the name is no longer told about.
TEST_F(WriteBackRoute, HeldFileTellsWhatAnEarlierWriteInPlaceLeft)
{
	if(0 != ::geteuid())
	{
		GTEST_SKIP() << "needs root to drop to an ordinary user";
	}
	const std::string dir = Folder("left", kUser, kUserGroup, 0755);
	const std::string image = Image(dir + "/disk.img", 16384, kUser, kUserGroup, 0644);
	fs::create_hard_link(image, dir + "/link.img");
	const auto first = Pattern(16384, 9), second = Pattern(16384, 10);
	std::string text;
	RunAsUser(
	    0,
	    [&](std::string &out) {
		    HeldImageFile held;
		    if(!Hold(held, image) || !FailSystemCalls({{__NR_fsync, EIO}}))
		    {
			    out = "no seccomp filter";
			    return false;
		    }
		    auto tell = [&](const std::vector<unsigned char> &bytes) { out += WriteBackLine(held, image, bytes); };
		    tell(first);
		    // From now on no byte can be written.
		    ::signal(SIGXFSZ, SIG_IGN);
		    const struct rlimit none = {0, 0};
		    ::setrlimit(RLIMIT_FSIZE, &none);
		    tell(second);
		    tell(second);
		    ::unlink(image.c_str());
		    ::close(::open(image.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644));
		    tell(second);
		    return true;
	    },
	    text);
	if("no seccomp filter" == text)
	{
		GTEST_SKIP() << "no system-call filter can be installed here";
	}
	const std::string partText = "since an earlier write in place it holds part of the new contents, the rest of it old";
	const auto got = Lines(text);
	ASSERT_EQ(4u, got.size()) << text;
	EXPECT_EQ(0u, got[0].find("failed " + std::to_string((int)FileNowHolds::NewNotFlushed) + " ")) << got[0];
	EXPECT_NE(std::string::npos, got[0].find("it holds all of the new contents, not known to be on disk")) << got[0];
	for(const size_t i : {1u, 2u})
	{
		EXPECT_EQ(0u, got[i].find("failed " + std::to_string((int)FileNowHolds::PartNew) + " ")) << got[i];
		EXPECT_NE(std::string::npos, got[i].find("in place: File too large; " + partText)) << got[i];
	}
	EXPECT_EQ(0u, got[3].find("failed - ")) << got[3];
	EXPECT_NE(std::string::npos, got[3].find("no longer the file")) << got[3];
	EXPECT_EQ(first, Read(dir + "/link.img"));
}

// What a volume refuses (a fixed owner or mode, as FUSE and phone storage keep; an attribute
// listing that fails) or answers success to without doing it (a view that ignores chmod or chown;
// here the call answers 0 and is never run) decides the route and the warning only where the copy
// would then differ from the old file (for a new file, from what a plain create gives): nothing
// that already matches is changed or reported, and a volume that keeps no attributes at all, for
// the old file and the copy alike, differs in nothing.
TEST_F(WriteBackRoute, WhatAVolumeRefusesMattersOnlyWhereTheCopyDiffers)
{
	const std::string missing = AccessListTestsCannotRun(root);
	if(!missing.empty())
	{
		GTEST_SKIP() << missing;
	}
	struct Case
	{
		const char *name;
		WriteRoute route;
		bool exists, comment;
		std::vector<CallFailure> rules;
		bool inPlace;
		mode_t modeAfter;
		const char *warned; // "": no warning
		bool folderDefault = false; // the folder gives new files a default access list
		gid_t fileGroup = kUserGroup;
		Saver saver = {};
		const char *fileAcl = nullptr; // setfacl -m entries of the file
		uid_t uidAfter = kUser;
		gid_t gidAfter = kUserGroup;
		mode_t mode = 0644;
	};
	const WriteRoute state = WriteRoute::Strict, image = WriteRoute::MayWriteInPlace;
	const std::vector<CallFailure> fixed = {{__NR_fchown, EPERM}, {__NR_fchmod, EPERM}};
	const std::vector<CallFailure> noAttributes = {{__NR_fgetxattr, EOPNOTSUPP}, {__NR_flistxattr, EOPNOTSUPP},
	                                               {__NR_fsetxattr, EOPNOTSUPP}, {__NR_fremovexattr, EOPNOTSUPP}};
	const char *accepted = "the volume accepted the change without making it";
	const Saver root{.byRoot = true}, inSharedGroup{.extraGroup = kSharedGroup};
	const std::vector<Case> cases = {
	    {"new state file, owner and mode fixed", state, false, false, fixed, false, 0644, ""},
	    {"state file, owner fixed", state, true, false, {{__NR_fchown, EPERM}}, false, 0644, ""},
	    {"state file, mode fixed", state, true, false, {{__NR_fchmod, EPERM}}, false, 0600, "its mode could not be set back"},
	    {"image, mode fixed", image, true, false, {{__NR_fchmod, EPERM}}, true, 0644, ""},
	    {"image, attributes cannot be listed", image, true, true, {{__NR_flistxattr, EIO}}, true, 0644, ""},
	    {"state file, attributes cannot be listed", state, true, true, {{__NR_flistxattr, EIO}}, false, 0644,
	     "its extended attributes could not be listed (Input/output error)"},
	    // The list the copy takes from the folder stays on it: with the old mode its mask would
	    // open the copy to the users the folder's list names.
	    {"image, the folder's list cannot be taken off the copy", image, true, false, {{__NR_fremovexattr, EPERM}}, true,
	     0644, "", true},
	    {"state file, the folder's list cannot be taken off the copy", state, true, false, {{__NR_fremovexattr, EPERM}},
	     false, 0604, "the folder's access list could not be taken off it (Operation not permitted)", true},
	    // Accepted without being made: the copy keeps what it had, which is never wider.
	    {"state file, mode change accepted", state, true, false, {{__NR_fchmod, 0}}, false, 0600,
	     "its mode could not be set back (the volume accepted the change without making it): it is 0600 (was 0644)"},
	    {"image, mode change accepted", image, true, false, {{__NR_fchmod, 0}}, true, 0644, ""},
	    {"state file saved by root, owner change accepted", state, true, false, {{__NR_fchown, 0}}, false, 0644, accepted,
	     false, kUserGroup, root, nullptr, 0, 0},
	    {"image written by root, owner change accepted", image, true, false, {{__NR_fchown, 0}}, true, 0644, "", false,
	     kUserGroup, root},
	    {"state file, group change accepted", state, true, false, {{__NR_fchown, 0}}, false, 0600, accepted, false,
	     kSharedGroup, inSharedGroup, nullptr, kUser, kUserGroup, 0640},
	    {"image, group change accepted", image, true, false, {{__NR_fchown, 0}}, true, 0640, "", false, kSharedGroup,
	     inSharedGroup, nullptr, kUser, kSharedGroup, 0640},
	    {"state file, access list accepted", state, true, false, {{__NR_fsetxattr, 0}}, false, 0640,
	     "its access list could not be kept (the volume accepted the change without making it)", false, kUserGroup, {},
	     "u:12345:rw,g::r", kUser, kUserGroup, 0600},
	    {"image, access list accepted", image, true, false, {{__NR_fsetxattr, 0}}, true, 0660, "", false, kUserGroup, {},
	     "u:12345:rw,g::r", kUser, kUserGroup, 0600},
	    {"state file, attribute accepted", state, true, true, {{__NR_fsetxattr, 0}}, false, 0644,
	     "its extended attributes user.comment could not be kept (the volume accepted the change without making it)"},
	    {"image, attribute accepted", image, true, true, {{__NR_fsetxattr, 0}}, true, 0644, ""},
	    {"state file, a volume without attributes", state, true, false, noAttributes, false, 0644, ""},
	    {"image, a volume without attributes", image, true, false, noAttributes, false, 0644, ""},
	};
	int n = 0;
	for(const auto &c : cases)
	{
		SCOPED_TRACE(c.name);
		const std::string dir = Folder("volume" + std::to_string(n++), kUser, kUserGroup, 0755);
		const std::string file = dir + "/f.state";
		if(c.exists)
		{
			Image(file, 4096, kUser, c.fileGroup, c.mode);
		}
		if(c.folderDefault)
		{
			ASSERT_TRUE(Command("setfacl -d -m u:12345:rw,g::r,o::r '" + dir + "'"));
		}
		if(c.comment)
		{
			ASSERT_TRUE(Command("setfattr -n user.comment -v note '" + file + "'"));
		}
		if(nullptr != c.fileAcl)
		{
			ASSERT_TRUE(Command(std::string("setfacl -m ") + c.fileAcl + " '" + file + "'"));
		}
		const ino_t was = (c.exists ? Stat(file).st_ino : 0);
		const std::string attrs = (c.exists ? UserAttributes(file) : std::string());
		const std::string acl = (c.exists ? AccessList(file) : std::string());
		const auto bytes = Pattern(8192, 31);
		std::string text;
		const bool ok = SaveFailing(file, bytes, c.route, c.rules, text, c.saver);
		if("no seccomp filter" == text)
		{
			GTEST_SKIP() << "no system-call filter can be installed here";
		}
		EXPECT_TRUE(ok) << text;
		EXPECT_EQ(bytes, Read(file));
		const struct stat now = Stat(file);
		EXPECT_EQ(c.inPlace, was == now.st_ino);
		EXPECT_EQ(S_IFREG | c.modeAfter, now.st_mode);
		EXPECT_EQ(c.uidAfter, now.st_uid);
		EXPECT_EQ(c.gidAfter, now.st_gid);
		if(0 == c.warned[0])
		{
			EXPECT_EQ("", text);
		}
		else
		{
			EXPECT_NE(std::string::npos, text.find(c.warned)) << text;
		}
		if(c.inPlace)
		{
			EXPECT_EQ(attrs, UserAttributes(file));
			EXPECT_EQ(acl, AccessList(file));
		}
		else if(nullptr != c.fileAcl)
		{
			EXPECT_EQ(std::string::npos, AccessList(file).find("12345")) << AccessList(file);
		}
	}
}

namespace
{
const char *killAtStep = "";

void KillAtStep(const char *step, const std::string &)
{
	if(0 == std::strcmp(step, killAtStep))
	{
		::raise(SIGKILL);
	}
}

// What getfacl shows each named user and group may really do ("user:12345" -> "r--"), the mask
// applied.
std::map<std::string, std::string> NamedEntries(const std::string &acl)
{
	std::map<std::string, std::string> out;
	std::istringstream in(acl);
	for(std::string line; std::getline(in, line);)
	{
		const size_t second = line.find(':', line.find(':') + 1);
		const bool named = (0 == line.rfind("user:", 0) || 0 == line.rfind("group:", 0)) && std::string::npos != second &&
		                   second > line.find(':') + 1;
		if(!named)
		{
			continue;
		}
		const size_t effective = line.find("#effective:");
		out[line.substr(0, second)] =
		    (std::string::npos != effective ? line.substr(effective + 11, 3) : line.substr(second + 1, 3));
	}
	return out;
}

// No one the old file does not admit may open the leftover copy: its owner is the old one or the
// saver, its group and others get no bit the old file does not give them (its group none at all
// when it is another group), and it names nobody the old list does not.
std::string WiderThan(const Rights &left, const Rights &old, uid_t saver)
{
	std::string why;
	if(left.uid != old.uid && left.uid != saver)
	{
		why += "owned by " + std::to_string(left.uid) + "; ";
	}
	if(0 != (left.mode & 07 & ~old.mode) || 0 != (left.mode & 070 & (left.gid == old.gid ? ~old.mode : 0777)))
	{
		why += "mode " + std::to_string(left.mode) + "; ";
	}
	const auto was = NamedEntries(old.acl);
	for(const auto &[who, perm] : NamedEntries(left.acl))
	{
		const std::string had = (was.count(who) ? was.at(who) : "---");
		for(size_t i = 0; i < perm.size() && i < had.size(); ++i)
		{
			if('-' != perm[i] && '-' == had[i])
			{
				why += "its list gives " + who + " " + perm + "; ";
				break;
			}
		}
	}
	return why;
}
} // namespace

// A save killed after any of its steps leaves at the name either the old file or the new one,
// each with the old file's rights, and at most a temporary copy no wider than the old file.
TEST_F(WriteBackRoute, AKilledSaveLeavesTheOldOrTheNewFileWithItsRights)
{
	const std::string missing = AccessListTestsCannotRun(root);
	if(!missing.empty())
	{
		GTEST_SKIP() << missing;
	}
	const char *steps[] = {"created", "written", "owner", "attributes", "rights", "flushed", "renamed"};
	struct Saver
	{
		const char *name;
		bool root;
		gid_t fileGroup; // the owner is no longer in kSharedGroup: the copy cannot take it
	};
	const Saver savers[] = {
	    {"saved by the owner", false, kUserGroup},
	    {"saved by root", true, kUserGroup},
	    {"saved by the owner, no longer in the file's group", false, kSharedGroup},
	};
	const auto bytes = Pattern(8192, 55);
	int n = 0;
	for(const auto &saver : savers)
	{
		for(const char *step : steps)
		{
			SCOPED_TRACE(std::string(step) + ", " + saver.name);
			const std::string dir = Folder("kill" + std::to_string(n++), kUser, kUserGroup, 0755);
			const std::string file = Image(dir + "/s.state", 4096, kUser, saver.fileGroup, 0640);
			ASSERT_TRUE(Command("setfacl -m u:12345:r,g::r '" + file + "'"));
			ASSERT_TRUE(Command("setfattr -n user.comment -v kept '" + file + "'"));
			const Rights old = RightsOf(file);
			const auto before = Read(file);
			const bool root = saver.root;
			killAtStep = step;
			const pid_t pid = ::fork();
			if(0 == pid)
			{
				if(!root && (0 != ::setgroups(0, nullptr) || 0 != ::setgid(kUserGroup) || 0 != ::setuid(kUser)))
				{
					::_exit(3);
				}
				SetReplaceFileStepHook(KillAtStep);
				std::string error;
				(void)ReplaceFileContents(file, bytes, error);
				::_exit(0);
			}
			int status = 0;
			::waitpid(pid, &status, 0);
			EXPECT_TRUE(WIFSIGNALED(status) && SIGKILL == WTERMSIG(status)) << "status " << status;
			const auto now = Read(file);
			EXPECT_TRUE(now == before || now == bytes);
			if(now == before || kUserGroup == saver.fileGroup)
			{
				EXPECT_EQ(Describe(old), Describe(RightsOf(file)));
			}
			else
			{
				// A state file saved without its group: never wider than the old file.
				EXPECT_EQ("", WiderThan(RightsOf(file), old, kUser));
			}
			for(const auto &e : fs::directory_iterator(dir))
			{
				if(e.path().string() != file)
				{
					EXPECT_EQ("", WiderThan(RightsOf(e.path().string()), old, root ? 0 : kUser)) << e.path();
				}
			}
		}
	}
}

// A write in place on a volume where an overwrite takes new blocks starts only when the volume
// reports room for all of it; elsewhere (here a full tmpfs) no free-space check refuses what a
// plain write would write.  The volume's type is set for the test, so this runs without btrfs.
TEST_F(WriteBackRoute, InPlaceOnACopyOnWriteVolumeWaitsForRoomForAllOfIt)
{
	if(0 != ::geteuid())
	{
		GTEST_SKIP() << "needs root to mount a small volume";
	}
	struct Case
	{
		const char *name;
		uint64_t volumeType; // 0: as the volume says (tmpfs)
		bool written;
	};
	const Case cases[] = {
	    {"tmpfs, nearly full", 0, true},
	    {"a copy-on-write volume, nearly full", kBtrfs, false},
	};
	int n = 0;
	for(const auto &c : cases)
	{
		SCOPED_TRACE(c.name);
		const std::string dir = Folder("cow" + std::to_string(n++), 0, 0, 0755);
		if(!Mount(dir, "tmpfs", "size=2m,mode=0755"))
		{
			GTEST_SKIP() << "no tmpfs may be mounted here";
		}
		// A hard-linked image takes the route in place; the filler leaves less free than its size.
		const std::string image = Image(dir + "/disk.img", 768 << 10, 0, 0, 0644);
		ASSERT_EQ(0, ::link(image.c_str(), (dir + "/link.img").c_str()));
		Write(dir + "/filler", Pattern(900 << 10, 2));
		const auto before = Read(image);
		const auto bytes = Pattern(768 << 10, 44);
		SetVolumeTypeForTests(c.volumeType);
		std::string error;
		const bool ok = ReplaceFileContents(image, bytes, error, WriteRoute::MayWriteInPlace);
		SetVolumeTypeForTests(0);
		EXPECT_EQ(c.written, ok) << error;
		EXPECT_EQ(c.written ? bytes : before, Read(image));
		if(!c.written)
		{
			EXPECT_NE(std::string::npos, error.find("in place: No space left on device")) << error;
		}
	}
}

// The room a write in place asks before its first byte is what the new contents add: the holes
// within their length and the growth past the old end.  On a full tmpfs a fully written image is
// rewritten or cut shorter with nothing free; growth and holes are refused, before any old byte
// changes, only where the volume cannot hold them.
TEST_F(WriteBackRoute, InPlaceAsksRoomOnlyForTheBlocksTheNewContentsAdd)
{
	if(0 != ::geteuid())
	{
		GTEST_SKIP() << "needs root to mount a small volume";
	}
	constexpr size_t k = 1024;
	struct Case
	{
		const char *name;
		size_t oldSize, newSize;
		bool sparse; // the old image has a hole over its middle three quarters
		size_t free; // what the volume has free when the write-back starts
		bool written;
	};
	const Case cases[] = {
	    {"fully written, volume full", 256 * k, 256 * k, false, 0, true},
	    {"shrinking, volume full", 256 * k, 128 * k, false, 0, true},
	    {"growing, room for the growth only", 256 * k, 320 * k, false, 128 * k, true},
	    {"growing past the room", 256 * k, 512 * k, false, 128 * k, false},
	    {"sparse, room for its holes only", 256 * k, 256 * k, true, 224 * k, true},
	    {"sparse, no room for its holes", 256 * k, 256 * k, true, 64 * k, false},
	    {"sparse and shrinking, room for the holes it keeps", 256 * k, 96 * k, true, 80 * k, true},
	};
	int n = 0;
	for(const auto &c : cases)
	{
		SCOPED_TRACE(c.name);
		const std::string dir = Folder("room" + std::to_string(n++), 0, 0, 0755);
		if(!Mount(dir, "tmpfs", "size=1m,mode=0755"))
		{
			GTEST_SKIP() << "no tmpfs may be mounted here";
		}
		const std::string image = Image(dir + "/disk.img", c.oldSize, 0, 0, 0644);
		if(c.sparse)
		{
			PunchHole(image, c.oldSize / 8, 3 * c.oldSize / 4);
		}
		// Filled to the last page, then as much given back as the case leaves free.
		const int filler = ::open((dir + "/filler").c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
		ASSERT_LE(0, filler);
		const std::vector<unsigned char> page(4096, 0x5A);
		off_t end = 0;
		while(0 < ::pwrite(filler, page.data(), page.size(), end))
		{
			end += (off_t)page.size();
		}
		ASSERT_LE((off_t)c.free, end);
		ASSERT_EQ(0, ::ftruncate(filler, end - (off_t)c.free));
		::close(filler);
		const auto before = Read(image);
		const auto bytes = Pattern(c.newSize, 45);
		std::string error;
		FileNowHolds holds = FileNowHolds::New;
		const bool ok =
		    ReplaceFileContents(image, bytes, error, WriteRoute::MayWriteInPlace, nullptr, nullptr, nullptr, &holds);
		EXPECT_EQ(c.written, ok) << error;
		EXPECT_TRUE((c.written ? bytes : before) == Read(image));
		EXPECT_EQ(c.written ? FileNowHolds::New : FileNowHolds::Old, holds);
		if(!c.written)
		{
			EXPECT_NE(std::string::npos, error.find("in place: No space left on device; it keeps its old contents whole"))
			    << error;
		}
	}
}

// On a nearly full XFS volume (which counts a reservation over blocks a file already has against
// its free space) an image whose copy finds no room is written in place as `cat new > disk.img`
// would write it: rewritten, grown by what the volume has, cut shorter, or bind-mounted over a
// single file, whose only route is in place.
TEST_F(WriteBackRoute, ANearlyFullXfsTakesWhatARedirectTakes)
{
	constexpr size_t kImage = 8 << 20;
	struct Case
	{
		const char *name;
		size_t newSize;
		bool bindMounted;
	};
	const Case cases[] = {
	    {"same size", kImage, false},
	    {"growing", kImage + (1 << 20), false},
	    {"shrinking", kImage - (2 << 20), false},
	    {"bind-mounted over a single file", kImage, true},
	};
	LoopVolume volume(320 << 20, "xfs");
	if(!volume.Ready())
	{
		GTEST_SKIP() << volume.Why();
	}
	int n = 0;
	for(const auto &c : cases)
	{
		SCOPED_TRACE(c.name);
		const std::string dir = volume.Path() + "/case" + std::to_string(n++);
		fs::create_directories(dir);
		const std::string image = dir + "/disk.img", real = dir + "/real.img";
		volume.LeaveFree(64 << 20);
		Write(image, Pattern(kImage, 3));
		if(c.bindMounted)
		{
			Write(real, Pattern(kImage, 3));
			if(0 != ::mount(real.c_str(), image.c_str(), nullptr, MS_BIND, nullptr))
			{
				GTEST_SKIP() << "no file may be bind-mounted here: " << std::strerror(errno);
			}
		}
		const uint64_t free = volume.LeaveFree(4 << 20);
		ASSERT_LT(free, kImage);
		const auto bytes = Pattern(c.newSize, 88);
		std::string error;
		EXPECT_TRUE(ReplaceFileContents(image, bytes, error, WriteRoute::MayWriteInPlace)) << error << "; " << free
		                                                                                    << " bytes free";
		EXPECT_TRUE(bytes == Read(image));
		if(c.bindMounted)
		{
			::umount2(image.c_str(), MNT_DETACH);
			EXPECT_TRUE(bytes == Read(real));
		}
		EXPECT_EQ(c.bindMounted ? 2 : 1, std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
		fs::remove_all(dir);
	}
}

// On a real copy-on-write volume (btrfs on a loop device), an 8 MiB image whose copy finds no
// room is written in place only where the volume has room for all of it: at every level of free
// space the file ends byte for byte the old image or the complete new one.
TEST_F(WriteBackRoute, ImageOnANearlyFullBtrfsIsOldOrNewNeverMixed)
{
	constexpr size_t kImage = 8 << 20;
	const auto old = Pattern(kImage, 1), bytes = Pattern(kImage, 77);
	for(const uint64_t freeLeft : {uint64_t(2) << 20, uint64_t(5) << 20, uint64_t(7) << 20, uint64_t(12) << 20})
	{
		SCOPED_TRACE(std::to_string(freeLeft >> 20) + " MiB left free");
		LoopVolume volume(128 << 20, "btrfs");
		if(!volume.Ready())
		{
			GTEST_SKIP() << volume.Why();
		}
		const std::string image = volume.Path() + "/disk.img";
		Write(image, old);
		const uint64_t free = volume.LeaveFree(freeLeft);
		std::string error;
		const bool ok = ReplaceFileContents(image, bytes, error, WriteRoute::MayWriteInPlace);
		const auto now = Read(image);
		EXPECT_TRUE(now == old || now == bytes) << "a mix of old and new bytes; " << error;
		EXPECT_EQ(ok, now == bytes) << error;
		if(!ok)
		{
			EXPECT_NE(std::string::npos, error.find("No space left on device")) << error;
		}
		if(free < kImage)
		{
			EXPECT_FALSE(ok) << free << " bytes were free";
		}
	}
}

// An image bind-mounted over a single file (a container's single-file volume) is written where it
// is, decided before any copy is made, so a read-only folder around it does not stop it either; a
// state file at such a name is refused with the system's reason.
TEST_F(WriteBackRoute, AFileMountedOverItsNameIsWrittenWhereItIs)
{
	if(0 != ::geteuid())
	{
		GTEST_SKIP() << "needs root to bind-mount a file";
	}
	struct Case
	{
		const char *name;
		WriteRoute route;
		bool readOnlyFolder;
		bool written;
	};
	const Case cases[] = {
	    {"image", WriteRoute::MayWriteInPlace, false, true},
	    {"image in a read-only folder", WriteRoute::MayWriteInPlace, true, true},
	    {"state file", WriteRoute::Strict, false, false},
	};
	int n = 0;
	for(const auto &c : cases)
	{
		SCOPED_TRACE(c.name);
		const std::string dir = Folder("bind" + std::to_string(n), 0, 0, 0755);
		const std::string real = Image(Folder("real" + std::to_string(n++), 0, 0, 0755) + "/real.img", 8192, 0, 0, 0644);
		if(c.readOnlyFolder && !Mount(dir, "tmpfs", "size=1m"))
		{
			GTEST_SKIP() << "no tmpfs may be mounted here";
		}
		const std::string name = Image(dir + "/disk.img", 100, 0, 0, 0644);
		if(c.readOnlyFolder && 0 != ::mount(nullptr, dir.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr))
		{
			GTEST_SKIP() << "the folder's volume cannot be made read-only here";
		}
		if(0 != ::mount(real.c_str(), name.c_str(), nullptr, MS_BIND, nullptr))
		{
			GTEST_SKIP() << "no file may be bind-mounted here: " << std::strerror(errno);
		}
		const auto before = Read(real);
		const auto bytes = Pattern(12288, 9);
		std::string error;
		const bool ok = ReplaceFileContents(name, bytes, error, c.route);
		EXPECT_EQ(c.written, ok) << error;
		EXPECT_EQ(c.written ? bytes : before, Read(name));
		EXPECT_EQ(c.written ? bytes : before, Read(real));
		if(!c.written)
		{
			EXPECT_NE(std::string::npos, error.find("Device or resource busy")) << error;
		}
		// No copy was written beside it.
		EXPECT_EQ(1, std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
		EXPECT_EQ(0, ::umount2(name.c_str(), MNT_DETACH));
	}
}

// A file saved where nothing was gets exactly what a plain create of that name by the same process
// gives: its umask applies, or the folder's default access list, which it keeps.
TEST_F(WriteBackRoute, ANewFileGetsWhatAPlainCreateGives)
{
	const std::string missing = AccessListTestsCannotRun(root);
	if(!missing.empty())
	{
		GTEST_SKIP() << missing;
	}
	for(const bool folderDefault : {false, true})
	{
		for(const WriteRoute route : {WriteRoute::Strict, WriteRoute::MayWriteInPlace})
		{
			SCOPED_TRACE(std::string(folderDefault ? "folder with a default list" : "umask 027") +
			             (WriteRoute::Strict == route ? ", state file" : ", image"));
			const std::string dir = Folder(std::string("new") + (folderDefault ? "acl" : "umask") +
			                                   (WriteRoute::Strict == route ? "s" : "i"),
			                               kUser, kUserGroup, 0755);
			if(folderDefault)
			{
				ASSERT_TRUE(Command("setfacl -d -m u:12345:rw,g::r,o::- '" + dir + "'"));
			}
			const std::string saved = dir + "/saved", created = dir + "/created";
			std::string text;
			EXPECT_TRUE(RunAsUser(0,
			                      [&](std::string &out) {
				                      ::umask(027);
				                      const int fd = ::open(created.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
				                      if(fd < 0)
				                      {
					                      out = "no plain create";
					                      return false;
				                      }
				                      ::close(fd);
				                      std::string error, warning;
				                      const bool ok = ReplaceFileContents(saved, Pattern(4096, 1), error, route, nullptr, &warning);
				                      out = error + warning;
				                      return ok;
			                      },
			                      text))
			    << text;
			EXPECT_EQ("", text);
			EXPECT_EQ(Describe(RightsOf(created)), Describe(RightsOf(saved)));
		}
	}
}

namespace
{
// What the before-rename hook moves over which name, as another program would (`mv backup.img
// disk.img`).
std::string moveFrom, moveTo;

void MoveOverTheName(const std::string &)
{
	EXPECT_EQ(0, ::rename(moveFrom.c_str(), moveTo.c_str())) << moveFrom;
}

// The names in a folder that end in ".tmp".
std::string Temporaries(const std::string &dir)
{
	std::string found;
	for(const auto &e : fs::directory_iterator(dir))
	{
		if(".tmp" == e.path().extension())
		{
			found += e.path().filename().string() + " ";
		}
	}
	return found;
}
} // namespace

// A file another program moves to the name while a write-back runs is never written over: not
// when it comes after the held file's check but before the routine's open (over the image, with a
// second name of its own so that it would be written in place, or where the deleted image was to
// be made afresh), nor in the last instant before the rename.  It stays at the name with its own
// bytes, the write-back fails with the reason and leaves no temporary file, and the held image
// refuses its next write-back too.
TEST_F(WriteBackRoute, AFileMovedToTheNameIsNeverWrittenOver)
{
	enum class When
	{
		BeforeTheOpen,
		BeforeTheRename,
	};
	struct Case
	{
		const char *name;
		When when;
		bool deleted;   // the image was deleted first: it is written afresh
		bool heldImage; // a held image's write-back; else a state save
		bool linked;    // the file moved in has a second name
		const char *refusal;
	};
	const Case cases[] = {
	    {"image, before the open", When::BeforeTheOpen, false, true, false, "is no longer the file that was mounted"},
	    {"image, before the open, a file with a second name", When::BeforeTheOpen, false, true, true,
	     "is no longer the file that was mounted"},
	    {"deleted image, before the open", When::BeforeTheOpen, true, true, false,
	     "is no longer the file that was mounted"},
	    {"image, before the rename", When::BeforeTheRename, false, true, false, "another file took its name"},
	    {"deleted image, before the rename", When::BeforeTheRename, true, true, false, "another file took its name"},
	    {"state file, before the rename", When::BeforeTheRename, false, false, false, "another file took its name"},
	};
	const auto bytes = Pattern(4096, 3), mine = Pattern(4096, 8), theirs = Pattern(4096, 200);
	int n = 0;
	for(const auto &c : cases)
	{
		SCOPED_TRACE(c.name);
		const std::string dir = root + "/moved" + std::to_string(n++);
		fs::create_directories(dir);
		const std::string name = dir + "/disk.img", other = dir + "/backup.img";
		Write(name, bytes);
		Write(other, theirs);
		if(c.linked)
		{
			fs::create_hard_link(other, dir + "/backup.link");
		}
		HeldImageFile held;
		std::string error;
		std::vector<unsigned char> read;
		ASSERT_TRUE(held.Open(name, true, error)) << error;
		ASSERT_TRUE(held.ReadImage(1 << 20, read, error)) << error;
		if(c.deleted)
		{
			fs::remove(name);
		}
		bool ok = true, unchanged = false;
		if(When::BeforeTheOpen == c.when)
		{
			// What the held file's check found, handed to the routine as the write-back does.
			ExpectedFile checked{c.deleted};
			ASSERT_TRUE(held.Identity(checked.device, checked.inode));
			fs::rename(other, name);
			ok = ReplaceFileContents(name, mine, error, WriteRoute::MayWriteInPlace, nullptr, nullptr, &checked);
		}
		else
		{
			moveFrom = other;
			moveTo = name;
			SetReplaceFileBeforeRenameHook(MoveOverTheName);
			ok = (c.heldImage ? held.WriteBack(name, mine, error, unchanged) : ReplaceFileContents(name, mine, error));
			SetReplaceFileBeforeRenameHook(nullptr);
		}
		EXPECT_FALSE(ok);
		EXPECT_NE(std::string::npos, error.find(c.refusal)) << error;
		EXPECT_EQ(theirs, Read(name));
		EXPECT_EQ("", Temporaries(dir));
		if(c.heldImage)
		{
			EXPECT_FALSE(held.WriteBack(name, mine, error, unchanged));
			EXPECT_NE(std::string::npos, error.find("is no longer the file that was mounted")) << error;
			EXPECT_EQ(theirs, Read(name));
		}
	}
}

namespace
{
// Another program of the saving user, between the save's first open of the name and all that
// follows: it moves the file away, makes an empty one of its own at the name and holds it open.
std::string swapAt;
int swappedIn = -1;

void SwapAfterTheFirstOpen(const char *step, const std::string &)
{
	if(0 == std::strcmp(step, "opened") && swappedIn < 0)
	{
		(void)::rename(swapAt.c_str(), (swapAt + ".moved").c_str());
		swappedIn = ::open(swapAt.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
	}
}
} // namespace

// A file swapped in at the name after a save's first open is left as found, empty as it is, and
// keeps what the program that made it writes afterwards.  Where the system's check of a plain
// create-open cannot refuse the file first found (your own, or one in a folder that is not sticky)
// the save opens the name no more and saves that file where it went, as a plain open's writes
// would; another user's file in a shared sticky folder is opened once more as that check asks,
// and what that open finds fails the save, which tells what may now stand at the name.  The next
// save takes it as any file of yours.
TEST_F(WriteBackRoute, AFileSwappedInBetweenTheOpensIsLeftAsFound)
{
	if(0 != ::geteuid())
	{
		GTEST_SKIP() << "needs root to plant another user's files and to drop to an ordinary user";
	}
	struct Case
	{
		const char *name;
		uid_t folderOwner; // and its group of the same number
		mode_t folderMode;
		uid_t fileOwner;
		const char *told; // "": saved
	};
	const Case cases[] = {
	    {"your file in your folder", kUser, 0755, kUser, ""},
	    {"your file in a shared sticky folder", 0, 01777, kUser, ""},
	    {"another user's file in a folder that is not sticky", kUser, 0755, kOtherUser, ""},
	    // The sticky folder is the saving user's, so that it may move another user's file away.
	    {"another user's file in a shared sticky folder", kUser, 01777, kOtherUser,
	     "the file at its name changed while it was saved and was left as it is; an empty file of yours may "
	     "now stand at its name, and the next save by this name replaces it"},
	};
	const auto bytes = Pattern(4096, 11);
	const std::vector<unsigned char> theirs(10, 'x');
	int n = 0;
	for(const auto &c : cases)
	{
		SCOPED_TRACE(c.name);
		const std::string dir = Folder("swapped" + std::to_string(n++), c.folderOwner, c.folderOwner, c.folderMode);
		const std::string state = Image(dir + "/s.state", 100, c.fileOwner, c.fileOwner, 0666);
		std::string error;
		const bool ok = RunAsUser(
		    0,
		    [&](std::string &text) {
			    swapAt = state;
			    SetReplaceFileStepHook(SwapAfterTheFirstOpen);
			    const bool saved = ReplaceFileContents(state, bytes, text);
			    SetReplaceFileStepHook(nullptr);
			    // The program that made the file at the name writes it now.
			    if(swappedIn < 0 || ::write(swappedIn, theirs.data(), theirs.size()) != (ssize_t)theirs.size() ||
			       0 != ::fsync(swappedIn))
			    {
				    text += "; the swap or its write failed: " + std::string(std::strerror(errno));
			    }
			    return saved;
		    },
		    error);
		const bool saved = ('\0' == c.told[0]);
		EXPECT_EQ(saved, ok);
		EXPECT_EQ(saved ? "" : "cannot write " + state + ": " + c.told, error);
		EXPECT_EQ(theirs, Read(state));
		EXPECT_EQ(saved ? bytes : Pattern(100, 1), Read(state + ".moved"));
		EXPECT_EQ("", Temporaries(dir));
		EXPECT_TRUE(RunAsUser(0, [&](std::string &text) { return ReplaceFileContents(state, bytes, text); }, error))
		    << error;
		EXPECT_EQ(bytes, Read(state));
	}
}

// Where the volume cannot exchange two names (renameat2 answers here as on vfat, NFS or a FUSE
// volume), the copy takes the name by a plain rename; any other error of the exchange fails the
// save, and the old file stays whole.
TEST_F(WriteBackRoute, PlainRenameWhereNamesCannotBeExchanged)
{
	if(0 != ::geteuid())
	{
		GTEST_SKIP() << "needs root to drop to an ordinary user";
	}
	struct Case
	{
		int err;
		bool saved;
	};
	const Case cases[] = {{EINVAL, true}, {ENOSYS, true}, {EOPNOTSUPP, true}, {EIO, false}};
	const auto bytes = Pattern(8192, 21);
	int n = 0;
	for(const auto &c : cases)
	{
		SCOPED_TRACE(std::strerror(c.err));
		const std::string dir = Folder("noexchange" + std::to_string(n++), kUser, kUserGroup, 0755);
		const std::string state = Image(dir + "/s.state", 4096, kUser, kUserGroup, 0644);
		const auto before = Read(state);
		const ino_t was = Stat(state).st_ino;
		const int err = c.err;
		std::string error;
		const bool ok = SaveFailing(state, bytes, WriteRoute::Strict, {{__NR_renameat2, err}}, error);
		if("no seccomp filter" == error)
		{
			GTEST_SKIP() << "no system-call filter can be installed here to make renameat2 fail";
		}
		EXPECT_EQ(c.saved, ok) << error;
		EXPECT_EQ(c.saved ? bytes : before, Read(state));
		EXPECT_EQ(c.saved, was != Stat(state).st_ino);
		EXPECT_NE(std::string::npos, error.find(c.saved ? "" : std::strerror(c.err))) << error;
		EXPECT_EQ("", Temporaries(dir));
	}
}

namespace
{
std::string removeAtRename;

void RemoveTheName(const std::string &)
{
	EXPECT_EQ(0, ::unlink(removeAtRename.c_str())) << removeAtRename;
}
} // namespace

// A file deleted while it is saved leaves its name free, and the save takes it, as a plain
// rename would: a state file is saved, an image written back and held from then on.
TEST_F(WriteBackRoute, AFileDeletedWhileItIsSavedIsSavedAfresh)
{
	const auto bytes = Pattern(4096, 3), mine = Pattern(4096, 8);
	for(const bool heldImage : {false, true})
	{
		SCOPED_TRACE(heldImage ? "image" : "state file");
		const std::string name = root + (heldImage ? "/deleted.img" : "/deleted.state");
		Write(name, bytes);
		HeldImageFile held;
		std::string error;
		std::vector<unsigned char> read;
		ASSERT_TRUE(held.Open(name, true, error)) << error;
		ASSERT_TRUE(held.ReadImage(1 << 20, read, error)) << error;
		removeAtRename = name;
		SetReplaceFileBeforeRenameHook(RemoveTheName);
		bool unchanged = false;
		const bool ok = (heldImage ? held.WriteBack(name, mine, error, unchanged) : ReplaceFileContents(name, mine, error));
		SetReplaceFileBeforeRenameHook(nullptr);
		EXPECT_TRUE(ok) << error;
		EXPECT_EQ(mine, Read(name));
		EXPECT_EQ("", Temporaries(root));
		if(heldImage)
		{
			EXPECT_TRUE(held.WriteBack(name, bytes, error, unchanged)) << error;
			EXPECT_EQ(bytes, Read(name));
		}
	}
}

namespace
{
// Whether this folder's volume exchanges two names in one step (else a plain rename is taken).
bool ExchangesNames(const std::string &dir)
{
	const std::string a = dir + "/exchange.a", b = dir + "/exchange.b";
	Write(a, {1});
	Write(b, {2});
	const bool works = (0 == ::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE));
	fs::remove(a);
	fs::remove(b);
	return works;
}
} // namespace

// A check of the routine's own that fails is told by the system's reason for that call, not
// taken for a finding: the file the save opened that cannot be looked at, the file exchanged out
// of the name that cannot be looked at (it is given its name back), an access list that cannot be
// read (whom it kept out is not known, so the group and others then get no access, and the warning
// says so).  An old file that cannot be
// removed after the exchange stays whole where the warning says, on either route.
TEST_F(WriteBackRoute, EachFailedCheckIsToldByTheSystemsReason)
{
	const std::string missing = AccessListTestsCannotRun(root);
	if(!missing.empty())
	{
		GTEST_SKIP() << missing;
	}
	if(!ExchangesNames(root))
	{
		GTEST_SKIP() << "the test folder's volume cannot exchange two names";
	}
	struct Case
	{
		const char *name;
		WriteRoute route;
		std::vector<CallFailure> rules;
		bool atRename;
		bool saved;
		const char *text;      // part of the error, or of the warning
		bool expected = false; // as a held image's write-back: the opened file must be the one checked
		bool leftOver = false; // the old file lies under a temporary name
		bool acl = false;
		mode_t modeAfter = 0644;
	};
	const WriteRoute state = WriteRoute::Strict, image = WriteRoute::MayWriteInPlace;
	const std::vector<CallFailure> noStat = {{__NR_fstat, EIO}, {__NR_newfstatat, EIO}, {__NR_lstat, EIO}, {__NR_statx, EIO}};
	const std::vector<CallFailure> noUnlink = {{__NR_unlink, EIO}, {__NR_unlinkat, EIO}};
	const std::vector<Case> cases = {
	    {"state file, the opened file cannot be looked at", state, noStat, false, false, ": Input/output error"},
	    {"image, the opened file cannot be looked at", image, noStat, false, false, ": Input/output error", true},
	    {"state file, the file exchanged out cannot be looked at", state, noStat, true, false,
	     "could not be looked at (Input/output error), so it was given its name back"},
	    {"image, the file exchanged out cannot be looked at", image, noStat, true, false,
	     "could not be looked at (Input/output error), so it was given its name back", true},
	    {"state file, the old file cannot be removed", state, noUnlink, true, true,
	     "its old file could not be removed (Input/output error): it lies whole at ", false, true},
	    {"image, the old file cannot be removed", image, noUnlink, true, true,
	     "its old file could not be removed (Input/output error): it lies whole at ", true, true},
	    {"state file, its access list cannot be read", state, {{__NR_fgetxattr, EIO}}, false, true,
	     "its access list could not be read (Input/output error): its group and others now get no access", false, false,
	     true, 0600},
	};
	int n = 0;
	for(const auto &c : cases)
	{
		SCOPED_TRACE(c.name);
		const std::string dir = Folder("check" + std::to_string(n++), kUser, kUserGroup, 0755);
		const std::string file = Image(dir + "/f.img", 4096, kUser, kUserGroup, 0644);
		if(c.acl)
		{
			ASSERT_TRUE(Command("setfacl -m u:12345:rw,g::r '" + file + "'"));
		}
		const auto before = Read(file);
		const struct stat was = Stat(file);
		const ExpectedFile checked{false, (uint64_t)was.st_dev, (uint64_t)was.st_ino};
		const auto bytes = Pattern(8192, 21);
		std::string text;
		const bool ok = SaveFailing(file, bytes, c.route, c.rules, text, {.atRename = c.atRename, .expected = c.expected ? &checked : nullptr});
		if("no seccomp filter" == text)
		{
			GTEST_SKIP() << "no system-call filter can be installed here";
		}
		EXPECT_EQ(c.saved, ok) << text;
		EXPECT_NE(std::string::npos, text.find(c.text)) << text;
		EXPECT_EQ(c.saved ? bytes : before, Read(file));
		if(!c.saved)
		{
			EXPECT_NE(std::string::npos, text.find("cannot write " + file + ": ")) << text;
			EXPECT_EQ(was.st_ino, Stat(file).st_ino);
			for(const char *finding : {"not a regular file", "no longer the file", "another file took its name"})
			{
				EXPECT_EQ(std::string::npos, text.find(finding)) << text;
			}
		}
		else
		{
			EXPECT_EQ(S_IFREG | c.modeAfter, Stat(file).st_mode);
		}
		const std::string temporaries = Temporaries(dir);
		if(c.leftOver)
		{
			ASSERT_FALSE(temporaries.empty());
			const std::string left = dir + "/" + temporaries.substr(0, temporaries.find(' '));
			EXPECT_NE(std::string::npos, text.find(left)) << text;
			EXPECT_EQ(before, Read(left));
		}
		else
		{
			EXPECT_EQ("", temporaries);
		}
	}
}

// What a held image's failed write-back says the file holds is true of the file at its name: what
// an earlier write in place left is not repeated once the file and its folder are removed, and a
// file made afresh that cannot be removed, or looked at, is named as left at the name.  Its holder
// takes that file as the one its write-back made: once the calls work again, the next write-back
// writes it.
TEST_F(WriteBackRoute, AFailedWriteBackTellsWhatTheFileAtItsNameHolds)
{
	if(0 != ::geteuid())
	{
		GTEST_SKIP() << "needs root to drop to an ordinary user";
	}
	using H = FileNowHolds;
	struct Case
	{
		const char *name;
		bool deleted;                   // the held file is deleted first, so the write-back makes it afresh
		std::vector<CallFailure> rules; // failing during the first write-back only
		bool madeUnchecked;             // ...and every look at the file it makes
		H first;
		const char *firstText;
		bool removeFolder;              // the file and its folder go before the second write-back
		const char *secondText;         // "": the second write-back saves the bytes
	};
	const std::vector<CallFailure> noRemoval = {
	    {__NR_openat, EACCES, kCopyCreate}, {__NR_pwrite64, EIO}, {__NR_unlink, EIO}, {__NR_unlinkat, EIO}};
	const std::vector<Case> cases = {
	    {"removed with its folder after an earlier write in place", false, {{__NR_ftruncate, EIO}}, false,
	     H::NewWithOldTail, "in place: Input/output error; it holds all of the new contents, followed by the old ones past their end",
	     true, ": No such file or directory; no file is left at its name"},
	    {"made afresh, its removal refused", true, noRemoval, false, H::MadeLeft,
	     "in place: Input/output error; the file it made is left at its name", false, ""},
	    {"made afresh, it cannot be looked at", true, {{__NR_openat, EACCES, kCopyCreate}}, true, H::MadeLeft,
	     ": Input/output error; the file it made is left at its name", false, ""},
	};
	int n = 0;
	for(const auto &c : cases)
	{
		SCOPED_TRACE(c.name);
		const std::string dir = Folder("atname" + std::to_string(n++), kUser, kUserGroup, 0755);
		const std::string folder = Folder(dir.substr(root.size() + 1) + "/sub", kUser, kUserGroup, 0755);
		const std::string image = Image(folder + "/disk.img", 16384, kUser, kUserGroup, 0644);
		fs::create_hard_link(image, dir + "/link.img");
		const auto bytes = Pattern(8192, 40);
		// Read by the listener's thread until the child ends.
		std::atomic<bool> failing{true};
		std::string text;
		RunAsUser(
		    0,
		    [&](std::string &out) {
			    HeldImageFile held;
			    if(!Hold(held, image))
			    {
				    out = "not held";
				    return false;
			    }
			    if(c.deleted)
			    {
				    ::unlink(image.c_str());
			    }
			    std::vector<CallFailure> rules = c.rules;
			    if(c.madeUnchecked)
			    {
				    // The listener takes the lowest free descriptor, the file the write-back makes the next.
				    const int listener = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
				    const int made = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
				    ::close(listener);
				    ::close(made);
				    for(const long call : {__NR_fstat, __NR_newfstatat, __NR_statx})
				    {
					    rules.push_back({call, EIO, made, 0});
				    }
			    }
			    if(!FailSystemCallsWhile(rules, failing))
			    {
				    out = "no seccomp filter";
				    return false;
			    }
			    // Each line after the size of the file at the name then.
			    auto tell = [&]() {
				    const std::string line = WriteBackLine(held, image, bytes);
				    std::error_code ec;
				    const auto size = fs::file_size(image, ec);
				    out += (ec ? std::string("none") : std::to_string(size)) + " " + line;
			    };
			    tell();
			    failing = false;
			    if(c.removeFolder)
			    {
				    ::unlink(image.c_str());
				    ::rmdir(folder.c_str());
			    }
			    tell();
			    return true;
		    },
		    text);
		if("no seccomp filter" == text)
		{
			GTEST_SKIP() << "no system-call listener can be installed here";
		}
		const auto got = Lines(text);
		ASSERT_EQ(2u, got.size()) << text;
		EXPECT_EQ(0u, got[0].find((c.deleted ? "0 failed " : "16384 failed ") + std::to_string((int)c.first) + " ")) << got[0];
		EXPECT_NE(std::string::npos, got[0].find("cannot write " + image)) << got[0];
		EXPECT_NE(std::string::npos, got[0].find(c.firstText)) << got[0];
		if(*c.secondText)
		{
			EXPECT_EQ(0u, got[1].find("none failed " + std::to_string((int)H::NoFile) + " ")) << got[1];
			EXPECT_NE(std::string::npos, got[1].find(c.secondText)) << got[1];
			EXPECT_EQ(std::string::npos, got[1].find("since an earlier")) << got[1];
		}
		else
		{
			EXPECT_EQ("8192 saved - ", got[1]);
			EXPECT_EQ(bytes, Read(image));
			EXPECT_EQ(1, std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
		}
	}
}

// A held image whose name cannot be looked at at its write-back is told so by the system's reason,
// not as another file at its name.
TEST_F(WriteBackRoute, AHeldImageWhoseNameCannotBeLookedAtSaysWhy)
{
	const std::string image = root + "/disk.img";
	Write(image, Pattern(4096, 3));
	std::string text;
	const bool ok = RunAsRoot(
	    [&](std::string &out) {
		    HeldImageFile held;
		    std::vector<unsigned char> read;
		    if(!held.Open(image, true, out) || !held.ReadImage(1 << 20, read, out))
		    {
			    return false;
		    }
		    if(!FailSystemCalls({{__NR_stat, EIO}, {__NR_newfstatat, EIO}, {__NR_statx, EIO}}))
		    {
			    out = "no seccomp filter";
			    return false;
		    }
		    bool unchanged = false;
		    return held.WriteBack(image, Pattern(4096, 8), out, unchanged);
	    },
	    text);
	if("no seccomp filter" == text)
	{
		GTEST_SKIP() << "no system-call filter can be installed here";
	}
	EXPECT_FALSE(ok);
	EXPECT_EQ("cannot write " + image + ": Input/output error", text);
	EXPECT_EQ(Pattern(4096, 3), Read(image));
}

namespace
{
// Each file a write-back makes, looked at the moment its create returns ("made" step): the ones
// that then give a class other than its owner any bit, or its owner more than read and write.
int madeFiles = 0;
std::string madeWider;

void CheckMadeFile(const char *step, const std::string &file)
{
	if(0 != std::strcmp(step, "made"))
	{
		return;
	}
	++madeFiles;
	struct stat st;
	if(0 != ::stat(file.c_str(), &st))
	{
		madeWider += file + " cannot be looked at: " + std::strerror(errno) + "; ";
		return;
	}
	if(0 != (st.st_mode & 07177))
	{
		char mode[16];
		std::snprintf(mode, sizeof(mode), "%04o", (unsigned)(st.st_mode & 07777));
		madeWider += file + " was made " + mode + " (group " + std::to_string(st.st_gid) + "); ";
	}
}

// What a held image's write-back afresh told: how many files it made, the ones of those that
// were wider as their create returned, and its error or warning.
struct Afresh
{
	int made = 0;
	std::string wider, text;
};

Afresh ParseAfresh(const std::string &out)
{
	Afresh a;
	std::istringstream in(out);
	std::string made;
	std::getline(in, made);
	std::getline(in, a.wider);
	a.made = std::atoi(made.c_str());
	a.text = out.substr(std::min(out.size(), made.size() + a.wider.size() + 2));
	return a;
}

/* In the child: the image held writable and read, given `modeAtDelete` (unless 0) and deleted
   under it, and written back afresh under `mask` (then, with `again`, written back once more),
   every file it makes checked as its create returns; from the first write-back on, the `rules`
   calls fail.  `out` tells what ParseAfresh reads. */
bool WriteBackAfresh(const std::string &image, const std::vector<unsigned char> &bytes, mode_t mask,
                     const std::vector<CallFailure> &rules, const std::vector<unsigned char> *again, mode_t modeAtDelete,
                     std::string &out)
{
	::umask(mask);
	HeldImageFile held;
	std::vector<unsigned char> read;
	std::string error, warning;
	if(!held.Open(image, true, error) || !held.ReadImage(1 << 20, read, error) ||
	   (0 != modeAtDelete && 0 != ::chmod(image.c_str(), modeAtDelete)) || 0 != ::unlink(image.c_str()))
	{
		out = "0\n\n" + error;
		return false;
	}
	if(!rules.empty() && !FailSystemCalls(rules))
	{
		out = "0\n\nno seccomp filter";
		return false;
	}
	madeFiles = 0;
	madeWider.clear();
	SetReplaceFileStepHook(CheckMadeFile);
	bool unchanged = false;
	bool ok = held.WriteBack(image, bytes, error, unchanged, &warning);
	if(ok && nullptr != again)
	{
		std::string second;
		ok = held.WriteBack(image, *again, error, unchanged, &second);
	}
	SetReplaceFileStepHook(nullptr);
	out = std::to_string(madeFiles) + "\n" + madeWider + "\n" + (ok ? warning : error);
	return ok;
}
} // namespace

// A held image whose file was deleted under the machine is made afresh admitting no one the held
// file did not, from its create on: each file made (at the name, and its copy) gives its owner
// read and write only as its create returns, whatever decides its group (a set-group-ID folder,
// a grpid mount, a folder's default list); it then takes the held file's owner and group where
// it may, and with them its mode and list as they were, whatever the umask; where the owner
// cannot be given, the held file's owner keeps its bits by a named entry.  It keeps the held
// file's set-id bits, which its writer's bytes would clear.  The user writing back can always
// write it again, even where the held file's own bits no longer let it; where its rights cannot
// be given, it stays narrower and the warning says what it lacks.  (A state file's new file keeps
// the plain create's rights.)
TEST_F(WriteBackRoute, AHeldImageWrittenAfreshAdmitsNoOneItsFileDidNot)
{
	const std::string missing = AccessListTestsCannotRun(root);
	if(!missing.empty())
	{
		GTEST_SKIP() << missing;
	}
	// A volume where every new file takes its folder's group, with no set-group-ID bit to show it.
	LoopVolume grpid(16 << 20, "ext4", "grpid");
	if(grpid.Ready())
	{
		ASSERT_EQ(0, ::chmod(fs::path(grpid.Path()).parent_path().c_str(), 0755));
	}
	struct Case
	{
		const char *name;
		uid_t owner = kUser; // of the held file
		gid_t group = kUserGroup;
		mode_t mode = 0640;
		bool byRoot = false;      // written back by root, else by the ordinary user
		gid_t extraGroup = 0;     // the ordinary user's
		mode_t umask = 022;
		bool onGrpid = false;     // the folder is on the grpid volume
		gid_t folderGroup = kUserGroup;
		mode_t folderMode = 0755;
		const char *folderDefault = nullptr; // setfacl -d entries of the folder
		std::vector<CallFailure> rules = {}; // calls that fail from the write-back on
		bool twice = false;                  // written back again once made
		uid_t uidAfter = kUser;
		gid_t gidAfter = kUserGroup;
		mode_t modeAfter = 0640;
		int made = 1;                        // files made, the copy of a second write-back included
		const char *warning = "";            // after "the file made afresh could not be given all its deleted file gave "
		bool ownerNamed = false;             // the held file's owner keeps read and write by a named entry
		mode_t modeAtDelete = 0;             // the held file's mode once held, before it is deleted (0: as it was)
	};
	const char *groupLacks = "(Operation not permitted): it is 0600, not 0640: its group lacks read";
	const Case cases[] = {
	    {.name = "private image", .mode = 0600, .modeAfter = 0600},
	    {.name = "group-readable image"},
	    {.name = "root writes back another user's image", .byRoot = true},
	    {.name = "folder with a default list", .folderDefault = "u:12345:rw,g::rw,o::r"},
	    {.name = "a member of its group writes another user's image back twice", .owner = kOtherUser,
	     .group = kSharedGroup, .mode = 0664, .extraGroup = kSharedGroup, .twice = true, .gidAfter = kSharedGroup,
	     .modeAfter = 0664, .made = 2, .ownerNamed = true},
	    {.name = "...in a set-group-ID folder of that group", .owner = kOtherUser, .group = kSharedGroup, .mode = 0664,
	     .extraGroup = kSharedGroup, .folderGroup = kSharedGroup, .folderMode = 02775, .twice = true,
	     .gidAfter = kSharedGroup, .modeAfter = 0664, .made = 2, .ownerNamed = true},
	    {.name = "...with umask 077", .owner = kOtherUser, .group = kSharedGroup, .mode = 0664,
	     .extraGroup = kSharedGroup, .umask = 077, .folderGroup = kSharedGroup, .folderMode = 02775,
	     .gidAfter = kSharedGroup, .modeAfter = 0664, .ownerNamed = true},
	    {.name = "umask 0277, written back twice", .umask = 0277, .twice = true, .made = 2},
	    {.name = "grpid volume, root's image in a folder of another group", .owner = 0, .group = 0, .byRoot = true,
	     .onGrpid = true, .folderGroup = kSharedGroup, .uidAfter = 0, .gidAfter = 0},
	    {.name = "grpid volume, a folder of the image's group", .onGrpid = true},
	    {.name = "its mode's change refused", .rules = {{__NR_fchmod, EPERM}}, .modeAfter = 0600, .warning = groupLacks},
	    {.name = "its mode's change accepted without being made", .rules = {{__NR_fchmod, 0}}, .modeAfter = 0600,
	     .warning = "(the volume accepted the change without making it): it is 0600, not 0640: its group lacks read"},
	    {.name = "umask 0277, its mode's change refused", .umask = 0277, .rules = {{__NR_fchmod, EPERM}},
	     .modeAfter = 0400,
	     .warning = "(Operation not permitted): it is 0400, not 0640: its owner lacks write, its group lacks read, "
	                "so a later write-back may be refused"},
	    {.name = "written where it was made, its mode's change refused",
	     .rules = {{__NR_openat, EACCES, kCopyCreate}, {__NR_fchmod, EPERM}}, .modeAfter = 0600, .made = 1,
	     .warning = groupLacks},
	    // The system clears set-id bits when a process without root's rights writes a file.
	    {.name = "a set-user-ID image of its writer", .mode = 04606, .modeAfter = 04606},
	    {.name = "a set-group-ID image whose group may run it", .mode = 02676, .modeAfter = 02676},
	    {.name = "...written where it was made", .mode = 02676, .rules = {{__NR_openat, EACCES, kCopyCreate}},
	     .modeAfter = 02676},
	    {.name = "made read-only by its owner before it was deleted: its writer can write it again",
	     .twice = true, .made = 2, .modeAtDelete = 0440},
	};
	const auto mine = Pattern(4096, 8), again = Pattern(4096, 9);
	std::string notRun;
	int n = 0;
	for(const auto &c : cases)
	{
		SCOPED_TRACE(c.name);
		if(c.onGrpid && !grpid.Ready())
		{
			notRun += std::string(c.name) + ": " + grpid.Why() + "\n";
			continue;
		}
		const std::string dir = (c.onGrpid ? grpid.Path() : root) + "/afresh" + std::to_string(n++);
		ASSERT_EQ(0, ::mkdir(dir.c_str(), 0700));
		ASSERT_EQ(0, ::chown(dir.c_str(), kUser, c.folderGroup));
		ASSERT_EQ(0, ::chmod(dir.c_str(), c.folderMode));
		if(nullptr != c.folderDefault)
		{
			ASSERT_TRUE(Command(std::string("setfacl -d -m ") + c.folderDefault + " '" + dir + "'"));
		}
		const std::string image = Image(dir + "/disk.img", 4096, c.owner, c.group, c.mode);
		const auto named = NamedEntries(AccessList(image));
		std::string text;
		auto writeAfresh = [&](std::string &out) {
			return WriteBackAfresh(image, mine, c.umask, c.rules, c.twice ? &again : nullptr, c.modeAtDelete, out);
		};
		const bool ok = (c.byRoot ? RunAsRoot(writeAfresh, text) : RunAsUser(c.extraGroup, writeAfresh, text));
		const Afresh told = ParseAfresh(text);
		if("no seccomp filter" == told.text)
		{
			notRun += std::string(c.name) + ": no system-call filter can be installed here\n";
			continue;
		}
		EXPECT_TRUE(ok) << told.text;
		EXPECT_EQ(c.twice ? again : mine, Read(image));
		const struct stat now = Stat(image);
		EXPECT_EQ(c.uidAfter, now.st_uid);
		EXPECT_EQ(c.gidAfter, now.st_gid);
		EXPECT_EQ(S_IFREG | c.modeAfter, now.st_mode);
		// Each file made gave no one but its owner a bit as its create returned.
		EXPECT_EQ(c.made, told.made);
		EXPECT_EQ("", told.wider);
		EXPECT_EQ(*c.warning ? image + " was saved, but the file made afresh could not be given all its deleted file gave " +
		                           c.warning
		                     : std::string(),
		          told.text);
		EXPECT_EQ("", Temporaries(dir));
		auto namedAfter = named;
		if(c.ownerNamed)
		{
			namedAfter["user:" + std::to_string(c.owner)] = "rw-";
		}
		EXPECT_EQ(namedAfter, NamedEntries(AccessList(image)));
	}
	if(!notRun.empty())
	{
		GTEST_SKIP() << "these cases did not run:\n" << notRun;
	}
}

// With standard output closed and no descriptor above 2 left, a file a save makes would land on
// descriptor 1 and cannot be moved off it: the save fails with that reason and leaves nothing it
// made (the new file at a free name, or its temporary copy beside an existing one), and an
// existing file keeps its bytes.
TEST_F(WriteBackRoute, AFileMadeWhereOnlyAStandardStreamsNumberIsFreeGoesAgain)
{
	const std::string existing = Image(root + "/old.img", 4096, 0, 0, 0644);
	const auto mine = Pattern(4096, 7);
	struct Case
	{
		const char *name;
		std::string path;
		int freeAbove; // descriptors above 2 left free besides 1
	} cases[] = {
	    {"a new file", root + "/new.img", 0},
	    {"the copy beside an existing file", existing, 1},
	};
	for(const auto &c : cases)
	{
		SCOPED_TRACE(c.name);
		std::string text;
		const bool saved = RunAsRoot(
		    [&](std::string &out) {
			    const struct rlimit few = {64, 64};
			    if(0 != ::setrlimit(RLIMIT_NOFILE, &few))
			    {
				    out = "no limit";
				    return false;
			    }
			    std::vector<int> fillers;
			    for(int fd; 0 <= (fd = ::dup(0));)
			    {
				    fillers.push_back(fd);
			    }
			    for(int i = 0; i < c.freeAbove && !fillers.empty(); ++i)
			    {
				    ::close(fillers.back());
				    fillers.pop_back();
			    }
			    ::close(1);
			    std::string error;
			    const bool ok = ReplaceFileContents(c.path, mine, error, WriteRoute::MayWriteInPlace);
			    out = error;
			    return ok;
		    },
		    text);
		EXPECT_FALSE(saved);
		EXPECT_NE(std::string::npos, text.find("Too many open files")) << text;
		EXPECT_EQ("", Temporaries(root));
		if(c.path == existing)
		{
			EXPECT_EQ(Pattern(4096, 1), Read(existing));
		}
		else
		{
			EXPECT_FALSE(fs::exists(c.path));
		}
	}
}
