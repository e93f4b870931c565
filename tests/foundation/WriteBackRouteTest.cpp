// The write-back routine and the held image file, driven by a forked child with an ordinary
// user's ids (when the test runs as root), in the folders and on the volumes users really keep
// their images: the bytes must arrive whenever the file itself may be written, the file keeps its
// owner, group and mode, and what may not be done still fails.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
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
constexpr uid_t kNamedUser = 12345;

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

// Every temporary file the routine makes is checked as it is about to take the file's name: nobody
// but this process's user may open it (nor its next owner, when that is another user).
std::string temporaryFindings;
int temporariesSeen = 0;

void CheckTemporaryIsPrivate(const std::string &temp)
{
	++temporariesSeen;
	struct stat st;
	if(0 != ::lstat(temp.c_str(), &st))
	{
		temporaryFindings += temp + ": cannot be seen\n";
		return;
	}
	const mode_t others = (st.st_uid == ::geteuid() ? 077 : 0777);
	if(0 != (st.st_mode & others))
	{
		temporaryFindings += "mode " + std::to_string(st.st_mode & 07777) + " for owner " + std::to_string(st.st_uid) + "\n";
	}
	unsigned char acl[1024];
	const ssize_t n = ::lgetxattr(temp.c_str(), "system.posix_acl_access", acl, sizeof(acl));
	for(ssize_t at = 4; at + 8 <= n; at += 8)
	{
		const unsigned tag = acl[at] | (acl[at + 1] << 8), perm = acl[at + 2] | (acl[at + 3] << 8);
		if(1 != tag && 0 != perm)
		{
			temporaryFindings += "an access-list entry (tag " + std::to_string(tag) + ") grants " + std::to_string(perm) + "\n";
		}
	}
}

// From here on, the system call `nr` fails with `err` in this process, as on a volume that does
// not offer it (fsetxattr: no attributes or access lists; renameat2: no exchange of names); false
// where that cannot be arranged.
bool RefuseSystemCall(uint32_t nr, int err)
{
#if defined(__x86_64__)
	constexpr uint32_t arch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
	constexpr uint32_t arch = AUDIT_ARCH_AARCH64;
#else
	return false;
#endif
	struct sock_filter filter[] = {
	    BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, arch)),
	    BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, arch, 1, 0),
	    BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
	    BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
	    BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, nr, 0, 1),
	    BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ((uint32_t)err & SECCOMP_RET_DATA)),
	    BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
	};
	struct sock_fprog program = {(unsigned short)(sizeof(filter) / sizeof(filter[0])), filter};
	return 0 == ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) && 0 == ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program);
}
} // namespace

// A state save reaches exactly the file that the same user's plain open of the same name would
// reach (O_WRONLY | O_CREAT | O_TRUNC; with O_NONBLOCK only so that a FIFO cannot hang the test):
// each layout is built twice, saved into once and opened (and written with the same bytes) once,
// and both end the same, name by name.  Where that open is refused, so is the save, with the
// system's reason, and nothing changes.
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
		// The protection that refuses this layout where it reads 1 (nullptr: none).
		const char *setting;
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
		     const std::string f = t.Image(sticky(t, dir) + "/s.state", 100, kOtherUser, kOtherUser, 0666);
		     const std::string other = t.Folder((dir + "/other").substr(t.root.size() + 1), kOtherUser, kOtherUser, 0755);
		     EXPECT_EQ(0, ::link(f.c_str(), (other + "/copy").c_str()));
		     return f;
	     },
	     "protected_regular"},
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
		const bool saveOk = RunAsUser(0, [&](std::string &text) { return ReplaceFileContents(saved, bytes, text); }, error);
		const bool openOk = RunAsUser(0,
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
			if(0 < FsSetting(c.setting))
			{
				EXPECT_FALSE(saveOk) << c.setting << " is on";
			}
			else
			{
				unchecked += std::string("\n  ") + c.name + " (fs." + c.setting + " reads 0)";
			}
		}
	}
	if(!unchecked.empty())
	{
		GTEST_SKIP() << "the refusal by the kernel's protection of shared folders is not shown here, since the "
		                "setting is off (the comparison with a plain open ran all the same):"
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
// adds no entry, and the copy is private until it takes the name.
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
			std::string text;
			auto save = [&](std::string &out) {
				temporaryFindings.clear();
				temporariesSeen = 0;
				SetReplaceFileBeforeRenameHook(CheckTemporaryIsPrivate);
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
		const bool ok = RunAsUser(0,
		                          [&](std::string &text) {
			                          if(!RefuseSystemCall(__NR_fsetxattr, EOPNOTSUPP))
			                          {
				                          text = "no seccomp filter";
				                          return false;
			                          }
			                          std::string error;
			                          const bool saved = ReplaceFileContents(file, bytes, error, route, nullptr, &text);
			                          text = (saved ? text : error);
			                          return saved;
		                          },
		                          warning);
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
			FileIdentity checked{c.deleted};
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
		const bool ok = RunAsUser(0,
		                          [&](std::string &text) {
			                          if(!RefuseSystemCall(__NR_renameat2, err))
			                          {
				                          text = "no seccomp filter";
				                          return false;
			                          }
			                          return ReplaceFileContents(state, bytes, text);
		                          },
		                          error);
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
