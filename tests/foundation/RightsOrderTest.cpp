// The order in which a write-back gives rights to the files it makes: at no moment may such a file
// admit anyone but the writing user to anything its final rights or the old file refuse them, on
// any volume.  A volume may show the mode a list implies before it keeps the list (btrfs), and
// take a list before the mode that goes with it, so every state in between counts: each change is
// recorded as it is made, and judged as each kind of volume would show it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "common/AccessListFolder.h"
#include "common/ForkedChild.h"
#include "common/SystemCallFailures.h"
#include "foundation/LoopVolume.h"
#include "foundation/util/FileUtil.h"
#include "foundation/util/HeldImageFile.h"
#include "foundation/util/LittleEndian.h"
#include "foundation/util/ReplaceFile.h"

namespace fs = std::filesystem;

namespace
{
constexpr const char *kAccessAcl = "system.posix_acl_access";
// The users of the rows: the files' owner, one their lists keep out (43002 in them), one they let
// in (43003); a folder's default list names 43004.  And groups.
constexpr uid_t kOwner = 43001, kKeptOut = 43002, kLetIn = 43003;
constexpr gid_t kGroup = 44001, kOtherGroup = 44002;

// A file's rights as the system judges an open by them: owner, group, mode, and the access list
// in force ("" for none), as the kernel keeps it.
struct Shown
{
	uid_t uid = 0;
	gid_t gid = 0;
	mode_t mode = 0;
	std::string list;
};

// One entry of a list: its tag (1 owner, 2 user, 4 group, 8 named group, 0x10 mask, 0x20 others),
// its permissions and id.
struct Entry
{
	unsigned tag, perm;
	uint32_t id;
};

std::vector<Entry> Entries(const std::string &list)
{
	std::vector<Entry> out;
	const auto *p = reinterpret_cast<const unsigned char *>(list.data());
	for(size_t at = 4; at + 8 <= list.size(); at += 8)
	{
		out.push_back({LoadLE16(p + at), LoadLE16(p + at + 2) & 7u, LoadLE32(p + at + 4)});
	}
	return out;
}

// What `uid`, in `groups`, may do with a file showing `s` (read 4, write 2, execute 1), as the
// system decides it: its owner by the mode alone; where a list is in force and the mode's group
// bits are not empty, by the list (its own mask); else by the mode's group or others' bits.
unsigned Admits(const Shown &s, uid_t uid, const std::set<gid_t> &groups)
{
	if(uid == s.uid)
	{
		return (s.mode >> 6) & 7;
	}
	const bool inGroup = (0 != groups.count(s.gid));
	if(s.list.empty() || 0 == (s.mode & 070))
	{
		return inGroup ? (s.mode >> 3) & 7 : s.mode & 7;
	}
	const auto entries = Entries(s.list);
	unsigned mask = 7, others = 0, got = 0;
	bool matched = false;
	for(const Entry &e : entries)
	{
		mask = (0x10 == e.tag ? e.perm : mask);
		others = (0x20 == e.tag ? e.perm : others);
	}
	for(const Entry &e : entries)
	{
		if(0x02 == e.tag && e.id == uid)
		{
			return e.perm & mask;
		}
		if((0x04 == e.tag && inGroup) || (0x08 == e.tag && 0 != groups.count(e.id)))
		{
			matched = true;
			got |= e.perm & mask;
		}
	}
	return matched ? got : others;
}

// The mode bits a list shows: its owner's, its mask's (its group's without one), its others'.
mode_t ModeOfList(const std::string &list)
{
	unsigned owner = 0, group = 0, mask = 8, others = 0;
	for(const Entry &e : Entries(list))
	{
		owner = (0x01 == e.tag ? e.perm : owner);
		group = (0x04 == e.tag ? e.perm : group);
		mask = (0x10 == e.tag ? e.perm : mask);
		others = (0x20 == e.tag ? e.perm : others);
	}
	return (mode_t)((owner << 6) | ((8 == mask ? group : mask) << 3) | others);
}

std::string Describe(const Shown &s)
{
	char text[96];
	std::snprintf(text, sizeof(text), "owner %u group %u mode %04o", (unsigned)s.uid, (unsigned)s.gid, (unsigned)s.mode);
	std::string out = text;
	const char *sep = " list ";
	for(const Entry &e : Entries(s.list))
	{
		const std::string tag = (0x01 == e.tag   ? "u:"
		                         : 0x02 == e.tag ? "u:" + std::to_string(e.id)
		                         : 0x04 == e.tag ? "g:"
		                         : 0x08 == e.tag ? "g:" + std::to_string(e.id)
		                         : 0x10 == e.tag ? "m:"
		                                         : "o:");
		out += sep + tag + ":" + std::to_string(e.perm);
		sep = ",";
	}
	return out;
}

bool ShownBy(int fd, Shown &s)
{
	struct stat st;
	if(0 != ::fstat(fd, &st))
	{
		return false;
	}
	s = {st.st_uid, st.st_gid, (mode_t)(st.st_mode & 07777), std::string()};
	char buf[1024];
	const ssize_t n = ::fgetxattr(fd, kAccessAcl, buf, sizeof(buf));
	s.list = (0 < n ? std::string(buf, (size_t)n) : std::string());
	return true;
}

bool ShownAt(const std::string &path, Shown &s)
{
	const int fd = ::open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
	struct stat st;
	if(fd < 0 || 0 != ::fstat(fd, &st))
	{
		if(0 <= fd)
		{
			::close(fd);
		}
		return false;
	}
	::close(fd);
	s = {st.st_uid, st.st_gid, (mode_t)(st.st_mode & 07777), std::string()};
	char buf[1024];
	const ssize_t n = ::lgetxattr(path.c_str(), kAccessAcl, buf, sizeof(buf));
	s.list = (0 < n ? std::string(buf, (size_t)n) : std::string());
	return true;
}

/* Each file the save makes, by inode: what it showed as its create returned and after each change
   of its rights, and what a volume may show between two of them: the new mode with the list still
   in force before (a volume that shows the mode first; for a list asked, the mode it implies,
   whether the list then takes or not), and the old mode with the new list (one that takes the
   list first). */
struct Track
{
	std::vector<Shown> states;
	std::vector<std::pair<std::string, Shown>> between; // what came before it, and the state
	int changes = 0;
};
std::map<ino_t, Track> tracks;

void AtStep(const char *step, const std::string &file)
{
	Shown s;
	struct stat st;
	if(0 == std::strcmp(step, "made") && 0 == ::lstat(file.c_str(), &st) && ShownAt(file, s))
	{
		tracks[st.st_ino].states.push_back(s);
	}
}

void AtChange(int fd, const char *change, mode_t, const std::string &list)
{
	struct stat st;
	Shown now;
	if(0 != ::fstat(fd, &st) || !ShownBy(fd, now))
	{
		return;
	}
	Track &t = tracks[st.st_ino];
	++t.changes;
	if(!t.states.empty())
	{
		const Shown &was = t.states.back();
		const std::string what = std::string(change) + " after " + Describe(was);
		t.between.push_back({what + ", mode first", {now.uid, now.gid, now.mode, was.list}});
		t.between.push_back({what + ", list first", {now.uid, now.gid, was.mode, now.list}});
		if(0 == std::strcmp(change, "list"))
		{
			t.between.push_back({what + ", the mode of the list asked", {was.uid, was.gid, (was.mode & 07000) | ModeOfList(list), was.list}});
		}
	}
	t.states.push_back(now);
}

/* Every state of a made file, and every one a volume may show in between, that admits some user
   (other than `writer` and root) to something `end` or `old` refuses them: one line each.  Users
   and groups judged: all those any of them names, and strangers, in every mix of those groups. */
std::string Judge(const Track &t, const Shown &old, const Shown &end, uid_t writer)
{
	std::set<uid_t> users = {kKeptOut + 100};
	std::set<gid_t> groupsSeen = {kOtherGroup + 100};
	std::vector<std::pair<std::string, Shown>> all;
	for(size_t i = 0; i < t.states.size(); ++i)
	{
		all.push_back({"state " + std::to_string(i), t.states[i]});
	}
	all.insert(all.end(), t.between.begin(), t.between.end());
	all.push_back({"old", old});
	for(const auto &[why, s] : all)
	{
		users.insert(s.uid);
		groupsSeen.insert(s.gid);
		for(const Entry &e : Entries(s.list))
		{
			(0x02 == e.tag ? (void)users.insert(e.id) : 0x08 == e.tag ? (void)groupsSeen.insert(e.id) : (void)0);
		}
	}
	all.pop_back();
	const std::vector<gid_t> groupList(groupsSeen.begin(), groupsSeen.end());
	std::string findings;
	for(const auto &[why, s] : all)
	{
		for(const uid_t uid : users)
		{
			for(unsigned mix = 0; uid != writer && 0 != uid && mix < (1u << groupList.size()); ++mix)
			{
				std::set<gid_t> groups;
				for(size_t g = 0; g < groupList.size(); ++g)
				{
					(0 != (mix >> g & 1) ? (void)groups.insert(groupList[g]) : (void)0);
				}
				const unsigned more = Admits(s, uid, groups) & ~(Admits(end, uid, groups) & Admits(old, uid, groups));
				if(0 != more)
				{
					findings += why + ": " + Describe(s) + " gives user " + std::to_string(uid) + " (" +
					            std::to_string(groups.size()) + " groups) " + std::to_string(more) + "\n";
					mix = ~0u - 1; // one line per user and state is enough
				}
			}
		}
	}
	return findings;
}

// What a row saves.
enum class Save
{
	State,      // a state file replaced (its copy)
	Image,      // an image written back over its file (its copy)
	MadeImage,  // a held image whose file was deleted, made afresh
};

// The list every row's old file has: a user kept out by name while others may read and write.
constexpr const char *kList = "u::rw,u:43002:-,u:43003:rw,g::-,m::rw,o::rw";
} // namespace

TEST(RightsOrder, NoStateOnTheWayAdmitsAnyoneItsEndOrTheOldFileRefuses)
{
	if(0 != ::geteuid())
	{
		GTEST_SKIP() << "needs root to give files other owners and to write back as other users";
	}
	std::string why;
	const std::string root = AccessListFolder("rightsorder", why);
	if(root.empty())
	{
		GTEST_SKIP() << why;
	}
	ASSERT_EQ(0, ::chmod(root.c_str(), 0755));
	struct Case
	{
		const char *name;
		Save how;
		uid_t writer = 0;                    // who writes (0: root)
		mode_t mode = 0600;                  // of the old file, where it has no list
		const char *list = kList;            // setfacl --set entries of the old file (nullptr: none)
		const char *folderDefault = nullptr; // setfacl -d -m entries of the folder
		std::vector<CallFailure> rules = {}; // failing from the save on
		bool saved = true;
		int files = 1;                       // files the save makes
	};
	const long copyCreate = O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
	const Case cases[] = {
	    {.name = "a state file's copy, by root", .how = Save::State},
	    {.name = "a state file's copy, by its owner", .how = Save::State, .writer = kOwner},
	    {.name = "an image's copy, by root", .how = Save::Image},
	    {.name = "an image made afresh, by root", .how = Save::MadeImage},
	    {.name = "an image made afresh, by a user its list lets in", .how = Save::MadeImage, .writer = kLetIn},
	    {.name = "an image made afresh where it is written", .how = Save::MadeImage,
	     .rules = {{__NR_openat, EACCES, copyCreate}}},
	    {.name = "a set-user-ID image made afresh by its owner", .how = Save::MadeImage, .writer = kOwner, .mode = 04606,
	     .list = nullptr},
	    // The fall-backs: a list refused, or accepted without being kept, or one that cannot go.
	    {.name = "a state file's copy, its list refused", .how = Save::State, .rules = {{__NR_fsetxattr, EPERM}}},
	    {.name = "a state file's copy, its list accepted without being kept", .how = Save::State,
	     .rules = {{__NR_fsetxattr, 0}}},
	    {.name = "an image made afresh, its list refused", .how = Save::MadeImage, .rules = {{__NR_fsetxattr, EPERM}}},
	    {.name = "an image made afresh by a user its list lets in, its list accepted without being kept",
	     .how = Save::MadeImage, .writer = kLetIn, .rules = {{__NR_fsetxattr, 0}}},
	    {.name = "a state file's copy in a folder whose list cannot be taken off it", .how = Save::State, .mode = 0644,
	     .list = nullptr, .folderDefault = "u:43004:rw,g::rw,o::rw", .rules = {{__NR_fremovexattr, EPERM}}},
	    {.name = "an image made afresh in a folder whose list cannot be taken off it", .how = Save::MadeImage,
	     .mode = 0640, .list = nullptr, .folderDefault = "u:43004:rw", .rules = {{__NR_fremovexattr, EPERM}},
	     .saved = false},
	};
	const std::vector<unsigned char> bytes(4096, 0xA5);
	int n = 0;
	for(const auto &c : cases)
	{
		SCOPED_TRACE(c.name);
		const std::string dir = root + "/" + std::to_string(n++);
		ASSERT_EQ(0, ::mkdir(dir.c_str(), 0777));
		ASSERT_EQ(0, ::chmod(dir.c_str(), 0777));
		if(nullptr != c.folderDefault)
		{
			ASSERT_EQ(0, std::system(("setfacl -d -m " + std::string(c.folderDefault) + " '" + dir + "'").c_str()));
		}
		const std::string file = dir + "/disk.img";
		ASSERT_TRUE(WriteBinaryFile(file, 100, bytes.data()));
		ASSERT_EQ(0, ::chown(file.c_str(), kOwner, kGroup));
		// Its own list, or none: not the folder's.
		const std::string setList =
		    (nullptr != c.list ? "setfacl --set " + std::string(c.list) : std::string("setfacl -b")) + " '" + file + "'";
		ASSERT_EQ(0, std::system(setList.c_str()));
		ASSERT_TRUE(nullptr != c.list || 0 == ::chmod(file.c_str(), c.mode));
		Shown old;
		ASSERT_TRUE(ShownAt(file, old));
		std::string text;
		(void)RunForked(
		    [&](std::string &out) {
			    // The owner is in the file's group, anyone else in another.
			    const gid_t group = (kOwner == c.writer ? kGroup : kOtherGroup);
			    if(0 != c.writer && (0 != ::setgroups(1, &group) || 0 != ::setgid(group) || 0 != ::setuid(c.writer)))
			    {
				    out = "cannot become user " + std::to_string(c.writer);
				    return false;
			    }
			    HeldImageFile held;
			    std::vector<unsigned char> read;
			    std::string error, warning;
			    if(Save::MadeImage == c.how &&
			       (!held.Open(file, true, error) || !held.ReadImage(1 << 20, read, error) || 0 != ::unlink(file.c_str())))
			    {
				    out = "not held: " + error;
				    return false;
			    }
			    if(!c.rules.empty() && !FailSystemCalls(c.rules))
			    {
				    out = "no seccomp filter";
				    return false;
			    }
			    tracks.clear();
			    SetReplaceFileStepHook(AtStep);
			    SetReplaceFileRightsHook(AtChange);
			    bool unchanged = false;
			    const bool ok = (Save::MadeImage == c.how ? held.WriteBack(file, bytes, error, unchanged, &warning)
			                                              : ReplaceFileContents(file, bytes, error,
			                                                                    Save::State == c.how ? WriteRoute::Strict
			                                                                                          : WriteRoute::MayWriteInPlace));
			    SetReplaceFileRightsHook(nullptr);
			    SetReplaceFileStepHook(nullptr);
			    Shown end;
			    const bool there = ShownAt(file, end);
			    out = (ok ? "saved" : "failed: " + error) + "\n" + std::to_string(tracks.size()) + " files made\n";
			    for(const auto &[inode, t] : tracks)
			    {
				    out += (t.changes < 1 ? "no change of rights was seen\n" : "") +
				           Judge(t, old, there && ok ? end : t.states.back(), 0 == c.writer ? 0 : c.writer);
			    }
			    return ok;
		    },
		    text);
		if("no seccomp filter" == text)
		{
			GTEST_SKIP() << "no system-call filter can be installed here";
		}
		const std::string told = (c.saved ? "saved" : "failed: ");
		EXPECT_EQ(told, text.substr(0, told.size())) << text;
		EXPECT_EQ(std::to_string(c.files) + " files made\n", text.substr(text.find('\n') + 1)) << text;
	}
	fs::remove_all(root);
}

namespace
{
/* In a child of `reader`'s: watches `dir` for each name that comes into it, says so on `ready`,
   and opens the newest one again and again for reading, once more after `stop` has reached its
   end.  Its report: the opens tried and those the system refused (a file was there), then each
   name it could open. */
std::string Read(uid_t reader, const std::string &dir, int stop, int ready)
{
	if(0 != ::setgroups(0, nullptr) || 0 != ::setgid(reader) || 0 != ::setuid(reader))
	{
		return "cannot become user " + std::to_string(reader);
	}
	const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
	if(watch < 0 || ::inotify_add_watch(watch, dir.c_str(), IN_CREATE | IN_MOVED_TO) < 0)
	{
		return std::string("no inotify: ") + std::strerror(errno);
	}
	(void)::fcntl(stop, F_SETFL, O_NONBLOCK);
	if(1 != ::write(ready, "r", 1))
	{
		return "cannot say it is ready";
	}
	std::string newest, opened;
	long tries = 0, refused = 0;
	alignas(struct inotify_event) char events[4096];
	for(bool last = false; !last;)
	{
		char c;
		last = (0 == ::read(stop, &c, 1));
		const ssize_t n = ::read(watch, events, sizeof(events));
		for(ssize_t at = 0; at < n;)
		{
			const auto *e = reinterpret_cast<const struct inotify_event *>(events + at);
			newest = (0 < e->len ? dir + "/" + e->name : newest);
			at += (ssize_t)(sizeof(struct inotify_event) + e->len);
		}
		const int fd = (newest.empty() ? -1 : ::open(newest.c_str(), O_RDONLY | O_CLOEXEC));
		tries += (newest.empty() ? 0 : 1);
		refused += (fd < 0 && EACCES == errno ? 1 : 0);
		if(0 <= fd)
		{
			opened += newest + "\n";
			::close(fd);
		}
	}
	return std::to_string(tries) + " opens tried, " + std::to_string(refused) + " refused\n" + opened;
}

// Puts `bytes` at `path` with the given list, made in `staging` where no other user can reach it.
void Place(const std::string &staging, const std::string &path, const std::vector<unsigned char> &bytes, const char *list)
{
	const std::string made = staging + "/" + fs::path(path).filename().string();
	ASSERT_TRUE(WriteBinaryFile(made, bytes.size(), bytes.data()));
	ASSERT_EQ(0, std::system(("setfacl --set " + std::string(list) + " '" + made + "'").c_str()));
	ASSERT_EQ(0, ::rename(made.c_str(), path.c_str()));
}
} // namespace

/* On a btrfs volume, which shows the mode a list implies before it keeps the list, a user that the
   list keeps out opens, again and again, each file the write-back makes while a few hundred copies
   and images made afresh are given a list that admits others: none of those opens succeeds. */
TEST(RightsOrder, AUserKeptOutOpensNothingOnBtrfs)
{
	LoopVolume volume(256 << 20, "btrfs");
	if(!volume.Ready())
	{
		GTEST_SKIP() << volume.Why();
	}
	const std::string dir = volume.Path() + "/shared", staging = volume.Path() + "/staging";
	ASSERT_EQ(0, ::chmod(fs::path(volume.Path()).parent_path().c_str(), 0755));
	ASSERT_EQ(0, ::chmod(volume.Path().c_str(), 0755));
	ASSERT_EQ(0, ::mkdir(dir.c_str(), 0755));
	ASSERT_EQ(0, ::mkdir(staging.c_str(), 0700));
	const std::vector<unsigned char> bytes(4096, 0x3C);
	const std::string state = dir + "/machine.state";
	Place(staging, state, bytes, kList);
	// The reader runs until `stop` closes, and reports through `told`.
	int stop[2], told[2];
	ASSERT_EQ(0, ::pipe2(stop, O_CLOEXEC));
	ASSERT_EQ(0, ::pipe2(told, O_CLOEXEC));
	const pid_t reader = ::fork();
	if(0 == reader)
	{
		::close(stop[1]);
		::close(told[0]);
		const std::string report = Read(kKeptOut, dir, stop[0], told[1]);
		(void)!::write(told[1], report.data(), report.size());
		::_exit(0);
	}
	::close(told[1]);
	char ready = 0;
	ASSERT_EQ(1, ::read(told[0], &ready, 1)) << "the reader did not start";
	::close(stop[0]);
	constexpr int kEach = 150;
	std::string failed;
	for(int i = 0; i < kEach && failed.empty(); ++i)
	{
		std::string error;
		if(!ReplaceFileContents(state, bytes, error))
		{
			failed = error;
		}
		const std::string image = dir + "/disk" + std::to_string(i) + ".img";
		Place(staging, image, bytes, kList);
		HeldImageFile held;
		std::vector<unsigned char> read;
		bool unchanged = false;
		if(!held.Open(image, true, error) || !held.ReadImage(1 << 20, read, error) || 0 != ::unlink(image.c_str()) ||
		   !held.WriteBack(image, bytes, error, unchanged))
		{
			failed = error;
		}
	}
	::close(stop[1]);
	std::string report(ready != 'r' ? 1 : 0, ready);
	char buf[4096];
	for(ssize_t n; 0 < (n = ::read(told[0], buf, sizeof(buf)));)
	{
		report.append(buf, (size_t)n);
	}
	::close(told[0]);
	int status = 0;
	::waitpid(reader, &status, 0);
	EXPECT_EQ("", failed);
	// Its first line counts its tries; any line after it is a file it opened.
	const long refused = std::atol(report.c_str() + std::min(report.size(), report.find(", ") + 2));
	ASSERT_NE(std::string::npos, report.find(" refused\n")) << report;
	EXPECT_LT(0, refused) << "the reader met none of the files: " << report;
	EXPECT_EQ(report.find('\n') + 1, report.size()) << "user " << kKeptOut << " opened:\n" << report;
}
