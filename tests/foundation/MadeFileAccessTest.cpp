// A held image deleted under the machine is made afresh by its write-back as the deleted file
// again: with its owner and group where they may be given, and then its mode and access list as
// they were; where they may not, each user and group gets what the deleted file's entries gave
// them, and a group it had no entry for no more than any user of its groups had.  In any folder,
// whatever the umask, no user gets more than the deleted file let them, whatever groups they are
// in.  Whatever cannot be given is named in the warning.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "common/CdFixtures.h"
#include "common/AccessListFolder.h"
#include "common/ForkedChild.h"
#include "common/SystemCallFailures.h"
#include "foundation/util/FileUtil.h"
#include "foundation/util/HeldImageFile.h"
#include "foundation/util/ReplaceFile.h"

namespace fs = std::filesystem;

namespace
{
// The file's list as it takes effect, one entry after another ("user::rw- group:0:r-- ..."), each
// named or group entry as the mask lets it through.
std::string EffectiveList(const std::string &path)
{
	std::istringstream in(RunTool("getfacl -cpn '" + path + "'"));
	std::string out;
	for(std::string line; std::getline(in, line);)
	{
		if(line.empty())
		{
			continue;
		}
		// "group:0:rw-", perhaps followed by "#effective:r--".
		const size_t end = line.find_first_of("\t "), effective = line.find("#effective:");
		const std::string entry = line.substr(0, end);
		const std::string perm = (std::string::npos != effective ? line.substr(effective + 11, 3)
		                          : 3 <= entry.size()            ? entry.substr(entry.size() - 3)
		                                                         : entry);
		out.append(out.empty() ? "" : " ").append(entry, 0, entry.size() - perm.size()).append(perm);
	}
	return out;
}

// Every "ME" and "TEAM" in `text` as this process's user and group ids.
std::string Ids(const std::string &text)
{
	std::string out;
	for(size_t at = 0; at < text.size();)
	{
		if(0 == text.compare(at, 4, "TEAM"))
		{
			out += std::to_string(::getegid());
			at += 4;
		}
		else if(0 == text.compare(at, 2, "ME"))
		{
			out += std::to_string(::geteuid());
			at += 2;
		}
		else
		{
			out += text[at++];
		}
	}
	return out;
}

// Who opens a file in a rights check: a user id and its groups.
struct Opener
{
	uid_t uid;
	std::vector<gid_t> groups;
	const char *may; // "rw", "r", "w" or "": what its opens of the file are let do
};

// Becomes `who` in a child: its groups, the first its own, then its user.
bool Become(const Opener &who)
{
	const gid_t gid = (who.groups.empty() ? (gid_t)65534 : who.groups[0]);
	return 0 == ::setgroups(who.groups.size(), who.groups.data()) && 0 == ::setgid(gid) && 0 == ::setuid(who.uid);
}

// What `who` may open the file for, as its own opens in a child find: "r" and "w", or neither.
std::string MayOpen(const std::string &path, const Opener &who)
{
	std::string text;
	(void)RunForked(
	    [&](std::string &out) {
		    if(!Become(who))
		    {
			    out = "cannot become user " + std::to_string(who.uid);
			    return false;
		    }
		    for(const auto &[flags, letter] : {std::pair<int, const char *>{O_RDONLY, "r"}, {O_WRONLY, "w"}})
		    {
			    const int fd = ::open(path.c_str(), flags | O_CLOEXEC);
			    out += (0 <= fd ? letter : "");
			    if(0 <= fd)
			    {
				    ::close(fd);
			    }
		    }
		    return true;
	    },
	    text);
	return text;
}

/* In a child, as `writer` (this process's user where nullptr): the image held writable and
   read, deleted under it, and written back afresh under `mask`, the `rules` calls failing from
   the write-back on.  Its warning, or error, comes back in `text`. */
bool WriteBackAfresh(const std::string &image, const Opener *writer, mode_t mask, const std::vector<CallFailure> &rules,
                     std::string &text)
{
	return RunForked(
	    [&](std::string &out) {
		    ::umask(mask);
		    if(nullptr != writer && !Become(*writer))
		    {
			    out = "cannot become user " + std::to_string(writer->uid);
			    return false;
		    }
		    HeldImageFile held;
		    std::vector<unsigned char> bytes;
		    if(!held.Open(image, true, out) || !held.ReadImage(1 << 20, bytes, out) || 0 != ::unlink(image.c_str()))
		    {
			    return false;
		    }
		    // Rules that fail a number of times only need the listener.
		    static const std::atomic<bool> on{true};
		    const bool counted = std::any_of(rules.begin(), rules.end(), [](const CallFailure &r) { return 0 <= r.times; });
		    if(!rules.empty() && !(counted ? FailSystemCallsWhile(rules, on) : FailSystemCalls(rules)))
		    {
			    out = "no seccomp filter";
			    return false;
		    }
		    bytes[0] ^= 0xFF;
		    bool unchanged = false;
		    std::string error, warning;
		    const bool ok = held.WriteBack(image, bytes, error, unchanged, &warning);
		    out = (ok ? warning : error);
		    return ok;
	    },
	    text);
}
} // namespace

// Users and groups of the rows that write back as another user than this process's: the image's
// owner, users its list names or not, the set-group-ID folder's group, its owner's own group and
// one more.
constexpr uid_t kU1 = 41001, kU2 = 41002, kU3 = 41003, kU4 = 41004;
constexpr gid_t kTeam = 42001, kOwn = 42002, kH = 42003;

// Whether `after` allows nothing `before` did not ("rw", "r", "w" or "").
bool NoMoreThan(const std::string &after, const std::string &before)
{
	return std::all_of(after.begin(), after.end(), [&](char c) { return std::string::npos != before.find(c); });
}

TEST(MadeFileAccess, AHeldImageMadeAfreshGetsWhatItsDeletedFileGave)
{
	std::string why;
	const std::string root = AccessListFolder("madeaccess", why);
	if(root.empty())
	{
		GTEST_SKIP() << why;
	}
	struct Case
	{
		const char *name;
		const char *folderDefault;             // setfacl -d entries of the set-group-ID folder; nullptr: none
		mode_t mode;                           // of the held file
		const char *heldList = nullptr;        // setfacl --set entries of the held file; nullptr: the folder's
		uid_t owner = (uid_t)-1;               // of the held file, where root (else the row does not run); -1: ME
		gid_t group = (gid_t)-1;               // of the held file; -1: the folder's
		gid_t folderGroup = (gid_t)-1;         // -1: TEAM
		const Opener *writer = nullptr;        // who writes it back; nullptr: this process
		mode_t umask = 022;
		std::vector<CallFailure> rules = {};   // failing from the write-back on
		mode_t modeAfter;
		const char *listAfter;                 // as EffectiveList shows it, ME and TEAM by id
		const char *warning = "";              // after "...could not be given all its deleted file gave "
		std::vector<Opener> opens = {};        // where root: what each may open the made file for (else its list tells)
		bool exact = false;                    // each of them as it could the deleted file, not only no more
		uid_t uidAfter = (uid_t)-1;            // -1: the held file's owner
		gid_t gidAfter = (gid_t)-1;            // -1: the held file's group
		bool saved = true;                     // else the write-back fails with `warning` as its reason
	};
	const char *teamDefault = "g:TEAM:rw,o::-";
	const char *lockedOut = "user::rw- group::r-- other::---";
	const char *teamFolder = "u:23456:rw,g:TEAM:rw,g:4000000:rwx,u:34567:rwx,o::rwx";
	const char *shutOut = "u::rw,u:41002:-,g::r,g:42001:rw,m::rw,o::-"; // kU2, in kTeam, kept out by name
	const char *shutOutAfter = "user::rw- user:41002:--- group::r-- group:42001:rw- mask::rw- other::---";
	const std::vector<Opener> shutOutOpens = {{kU2, {kTeam}, ""},       {kU3, {kTeam}, "rw"}, {kU4, {kOwn}, "r"},
	                                          {kU4, {kOwn, kTeam}, "rw"}, {kU3, {}, ""},        {kU1, {}, "rw"}};
	const Opener u1 = {kU1, {kTeam, kOwn}, ""}, u1NotOwn = {kU1, {kTeam}, ""}, u2 = {kU2, {kTeam, kOwn}, ""};
	// The deleted file's group kH: its members were kept out, others may read.  The made file's mask
	// is others' read, without which the system would read none of its entries.
	const std::vector<Opener> hOpens = {{kU2, {kTeam, kH}, ""}, {kU3, {kH}, ""}, {kU4, {kTeam}, ""}, {kU4, {}, "r"}};
	const char *hAfter = "user::rw- group::--- group:42003:--- mask::r-- other::r--";
	const gid_t team = ::getegid();
	const Case cases[] = {
	    {.name = "the team named in the default list", .folderDefault = teamDefault, .mode = 0660, .modeAfter = 0660,
	     .listAfter = "user::rw- group::rw- group:TEAM:rw- mask::rw- other::---"},
	    {.name = "the owning group and the held file's owner named, a stranger named, umask 077: its list as it was",
	     .folderDefault = "u:ME:r,u:12345:rwx,g::rw,o::r", .mode = 0664, .umask = 077, .modeAfter = 0664,
	     .listAfter = "user::rw- user:ME:r-- user:12345:rw- group::rw- mask::rw- other::r--"},
	    {.name = "its own list naming its group and a user, the default naming others",
	     .folderDefault = "u:23456:rwx,g:TEAM:r,o::r", .mode = 0640,
	     .heldList = "u::rw,u:12345:rw,g::r,g:TEAM:rw,m::rw,o::-",
	     .modeAfter = 0660, .listAfter = "user::rw- user:12345:rw- group::r-- group:TEAM:rw- mask::rw- other::---",
	     .opens = {{12345, {}, "rw"}, {34567, {team}, "rw"}, {23456, {}, ""}}, .exact = true},
	    {.name = "a named user of the default in its group, its list as the folder gave it", .folderDefault = teamFolder,
	     .mode = 0664, .modeAfter = 0664,
	     .listAfter = "user::rw- user:23456:rw- user:34567:rw- group::rw- group:TEAM:rw- group:4000000:rw- mask::rw- "
	                  "other::r--",
	     .opens = {{34567, {team}, "rw"}, {56789, {team}, "rw"}, {67890, {4000000}, "rw"}}, .exact = true},
	    {.name = "...without a list of its own", .folderDefault = teamFolder, .mode = 0664, .heldList = "u::rw,g::rw,o::r",
	     .modeAfter = 0664, .listAfter = "user::rw- group::rw- other::r--",
	     .opens = {{34567, {team}, "rw"}, {56789, {team}, "rw"}, {23456, {}, "r"}, {67890, {4000000}, "r"}},
	     .exact = true},
	    {.name = "another user's image written back by root: that user's again", .folderDefault = teamDefault,
	     .mode = 0640, .owner = 12345, .modeAfter = 0640,
	     .listAfter = "user::rw- group::r-- group:TEAM:r-- mask::r-- other::---",
	     .opens = {{12345, {}, "rw"}, {23456, {team}, "r"}, {34567, {}, ""}}, .exact = true},
	    {.name = "base entries only", .folderDefault = "g::rw,o::-", .mode = 0660, .modeAfter = 0660,
	     .listAfter = "user::rw- group::rw- other::---"},
	    {.name = "its list refused: without it, its group only what the user it named had",
	     .folderDefault = teamDefault, .mode = 0660, .heldList = "u::rw,u:12345:r,g::rw,m::rw,o::-",
	     .rules = {{__NR_fsetxattr, EPERM}},
	     .modeAfter = 0640, .listAfter = lockedOut,
	     .warning = "(Operation not permitted): it is 0640, not 0660: its group lacks read and write",
	     .opens = {{12345, {team}, "r"}, {23456, {team}, "r"}, {23456, {}, ""}}},
	    {.name = "its list accepted without being made", .folderDefault = teamDefault, .mode = 0660,
	     .heldList = "u::rw,u:12345:r,g::rw,m::rw,o::-", .rules = {{__NR_fsetxattr, 0}}, .modeAfter = 0640,
	     .listAfter = lockedOut,
	     .warning = "(the volume accepted the change without making it): it is 0640, not 0660: its group lacks read "
	                "and write"},
	    {.name = "no default list, umask 077 plays no part", .folderDefault = nullptr, .mode = 0644, .umask = 077,
	     .modeAfter = 0644, .listAfter = "user::rw- group::r-- other::r--",
	     .opens = {{23456, {}, "r"}, {23456, {team}, "r"}}, .exact = true},
	    // Writers other than this process's user, in set-group-ID folders of kTeam.
	    {.name = "its owner in its group takes its group back: as it was, umask 077", .folderDefault = nullptr,
	     .mode = 0664, .owner = kU1, .group = kOwn, .folderGroup = kTeam, .writer = &u1, .umask = 077,
	     .modeAfter = 0664, .listAfter = "user::rw- group::rw- other::r--",
	     .opens = {{kU4, {kOwn}, "rw"}, {kU4, {kTeam}, "r"}, {kU2, {}, "r"}}, .exact = true},
	    {.name = "a member of the folder's group shut out by name, the folder's group its own",
	     .folderDefault = nullptr, .mode = 0660, .heldList = shutOut,
	     .owner = kU1, .group = kTeam, .folderGroup = kTeam, .writer = &u1, .modeAfter = 0660, .listAfter = shutOutAfter,
	     .opens = {{kU2, {kTeam}, ""}, {kU3, {kTeam}, "rw"}, {kU4, {kOwn}, ""}, {kU3, {}, ""}, {kU1, {}, "rw"}},
	     .exact = true},
	    {.name = "...its own group another that its owner takes back", .folderDefault = nullptr, .mode = 0660,
	     .heldList = shutOut, .owner = kU1, .group = kOwn, .folderGroup = kTeam, .writer = &u1, .modeAfter = 0660,
	     .listAfter = shutOutAfter, .opens = shutOutOpens, .exact = true},
	    {.name = "...written back by root", .folderDefault = nullptr, .mode = 0660, .heldList = shutOut, .owner = kU1,
	     .group = kOwn, .folderGroup = kTeam, .modeAfter = 0660, .listAfter = shutOutAfter, .opens = shutOutOpens,
	     .exact = true},
	    {.name = "...by its owner outside that group: the folder's group gets the team's entry",
	     .folderDefault = nullptr, .mode = 0660, .heldList = shutOut,
	     .owner = kU1, .group = kOwn, .folderGroup = kTeam, .writer = &u1NotOwn,
	     .modeAfter = 0660,
	     .listAfter = "user::rw- user:41002:--- group::rw- group:42001:rw- group:42002:r-- mask::rw- other::---",
	     .opens = shutOutOpens, .exact = true, .gidAfter = kTeam},
	    {.name = "a user in no group of it shut out by name, by its owner outside its group", .folderDefault = nullptr,
	     .mode = 0644, .heldList = "u::rw,u:41003:-,g::r,m::r,o::r", .owner = kU1, .group = kOwn,
	     .folderGroup = kTeam, .writer = &u1NotOwn, .modeAfter = 0644,
	     .listAfter = "user::rw- user:41003:--- group::r-- group:42002:r-- mask::r-- other::r--",
	     .opens = {{kU3, {}, ""}, {kU3, {kTeam}, ""}, {kU4, {kTeam}, "r"}, {kU4, {kOwn}, "r"}, {kU2, {}, "r"}},
	     .exact = true, .gidAfter = kTeam},
	    {.name = "mode 604 of another group than the folder's, by its owner outside that group",
	     .folderDefault = nullptr, .mode = 0604, .owner = kU1, .group = kH, .folderGroup = kTeam, .writer = &u1NotOwn,
	     .modeAfter = 0644, .listAfter = hAfter, .opens = hOpens, .gidAfter = kTeam},
	    {.name = "...in a folder whose default list gives its group read", .folderDefault = "u::rw,g::r,o::r",
	     .mode = 0604, .owner = kU1, .group = kH, .folderGroup = kTeam, .writer = &u1NotOwn, .modeAfter = 0644,
	     .listAfter = hAfter, .opens = hOpens, .gidAfter = kTeam},
	    {.name = "...on a volume that refuses lists: the members of its group read nothing",
	     .folderDefault = nullptr, .mode = 0604, .owner = kU1, .group = kH, .folderGroup = kTeam, .writer = &u1NotOwn,
	     .rules = {{__NR_fsetxattr, EOPNOTSUPP}}, .modeAfter = 0600, .listAfter = "user::rw- group::--- other::---",
	     .warning = "(Operation not supported): it is 0600, not 0644: others lack read",
	     .opens = {{kU2, {kTeam, kH}, ""}, {kU3, {kH}, ""}, {kU4, {kTeam}, ""}, {kU4, {}, ""}}, .gidAfter = kTeam},
	    // Whom its list kept out is not known: nobody but its owner and the writer gets anything.
	    {.name = "its deleted file's list cannot be read, by root", .folderDefault = nullptr, .mode = 0664,
	     .heldList = "u::rw,u:41003:rw,g::r,m::rw,o::r", .owner = kU1, .group = kOwn, .folderGroup = kTeam,
	     .rules = {{.call = __NR_fgetxattr, .err = EIO, .times = 1}}, .modeAfter = 0600,
	     .listAfter = "user::rw- group::--- other::---",
	     .warning = "(its access list could not be read: Input/output error): its group and others get no access",
	     .opens = {{kU1, {}, "rw"}, {kU3, {}, ""}, {kU4, {kOwn}, ""}, {kU2, {kTeam}, ""}}},
	    // A list that names a user stays on it: that user must never read, so it is not saved.
	    {.name = "root in a folder whose default list names a user, where that list cannot be taken off",
	     .folderDefault = "u:41002:rw", .mode = 0640, .heldList = "u::rw,g::r,o::-", .owner = kU1, .group = kOwn,
	     .folderGroup = kTeam,
	     .rules = {{__NR_fremovexattr, EPERM}}, .modeAfter = 0, .listAfter = "",
	     .warning = "the folder's access list could not be taken off it: Operation not permitted", .saved = false},
	    {.name = "a member of its group writes another user's image: its owner keeps its bits by name",
	     .folderDefault = nullptr, .mode = 0664, .owner = kU1, .group = kOwn, .folderGroup = kTeam,
	     .writer = &u2, .modeAfter = 0664,
	     .listAfter = "user::rw- user:41001:rw- group::rw- mask::rw- other::r--",
	     .opens = {{kU1, {}, "rw"}, {kU2, {kTeam, kOwn}, "rw"}, {kU3, {kOwn}, "rw"}, {kU4, {kTeam}, "r"},
	               {kU4, {}, "r"}},
	     .exact = true, .uidAfter = kU2},
	};
	std::string notRun;
	int n = 0;
	for(const auto &c : cases)
	{
		SCOPED_TRACE(c.name);
		if(((uid_t)-1 != c.owner || nullptr != c.writer) && 0 != ::geteuid())
		{
			notRun += std::string(c.name) + ": needs root to give the held file another owner\n";
			continue;
		}
		const std::string dir = root + "/team" + std::to_string(n++);
		ASSERT_EQ(0, ::mkdir(dir.c_str(), 0700));
		ASSERT_EQ(0, ::chown(dir.c_str(), (uid_t)-1, c.folderGroup));
		ASSERT_EQ(0, ::chmod(dir.c_str(), 02770));
		if(nullptr != c.folderDefault)
		{
			ASSERT_EQ(0, std::system(("setfacl -d -m " + Ids(c.folderDefault) + " '" + dir + "'").c_str()));
		}
		// Those it names reach it through its folder.
		ASSERT_EQ(0, ::chmod(dir.c_str(), 02771));
		const std::string image = dir + "/disk.img";
		const std::vector<unsigned char> old(4096, 0x5A);
		ASSERT_TRUE(WriteBinaryFile(image, old.size(), old.data()));
		ASSERT_EQ(0, ::chmod(image.c_str(), c.mode));
		if(nullptr != c.heldList)
		{
			ASSERT_EQ(0, std::system(("setfacl --set " + Ids(c.heldList) + " '" + image + "'").c_str()));
		}
		ASSERT_EQ(0, ::chown(image.c_str(), c.owner, c.group));
		struct stat held = {};
		ASSERT_EQ(0, ::stat(image.c_str(), &held));
		std::vector<std::string> before;
		for(const auto &who : c.opens)
		{
			before.push_back(0 == ::geteuid() ? MayOpen(image, who) : std::string());
		}
		std::string text;
		const bool ok = WriteBackAfresh(image, c.writer, c.umask, c.rules, text);
		if("no seccomp filter" == text)
		{
			GTEST_SKIP() << "no system-call filter can be installed here";
		}
		EXPECT_EQ(c.saved, ok) << text;
		if(!c.saved)
		{
			EXPECT_EQ("cannot write " + image + ": the file made afresh cannot be kept to what the held file gave (" +
			              c.warning + "); no file is left at its name",
			          text);
			EXPECT_FALSE(fs::exists(image));
			continue;
		}
		struct stat st = {};
		ASSERT_EQ(0, ::stat(image.c_str(), &st));
		EXPECT_EQ(S_IFREG | c.modeAfter, st.st_mode);
		EXPECT_EQ((uid_t)-1 != c.uidAfter ? c.uidAfter : held.st_uid, st.st_uid);
		EXPECT_EQ((gid_t)-1 != c.gidAfter ? c.gidAfter : held.st_gid, st.st_gid);
		EXPECT_EQ(Ids(c.listAfter), EffectiveList(image));
		EXPECT_EQ(*c.warning ? image + " was saved, but the file made afresh could not be given all its deleted file gave " +
		                           c.warning
		                     : std::string(),
		          text);
		for(size_t i = 0; i < c.opens.size() && 0 == ::geteuid(); ++i)
		{
			const Opener &who = c.opens[i];
			const std::string may = MayOpen(image, who);
			SCOPED_TRACE("user " + std::to_string(who.uid) + " in " + std::to_string(who.groups.size()) + " groups");
			EXPECT_EQ(who.may, may);
			EXPECT_TRUE(NoMoreThan(may, before[i])) << "the deleted file let it open for \"" << before[i] << "\"";
			if(c.exact)
			{
				EXPECT_EQ(before[i], may);
			}
		}
	}
	fs::remove_all(root);
	if(!notRun.empty())
	{
		GTEST_SKIP() << "these cases did not run:\n" << notRun;
	}
}
