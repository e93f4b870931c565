// A held image deleted under the machine is made afresh by its write-back: in a folder with a
// default access list it admits each user and group as the deleted file did, by that file's own
// entries (its mode's classes where it had none), not by the default's, and the umask plays no
// part (a plain create there ignores it); elsewhere the umask narrows it, and where the umask
// cannot be read the narrowest is taken.  Whatever cannot be given is named in the warning.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/CdFixtures.h"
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

// What `who` may open the file for, as its own opens in a child find: "r" and "w", or neither.
std::string MayOpen(const std::string &path, const Opener &who)
{
	std::string text;
	(void)RunForked(
	    [&](std::string &out) {
		    const gid_t gid = (who.groups.empty() ? (gid_t)65534 : who.groups[0]);
		    if(0 != ::setgroups(who.groups.size(), who.groups.data()) || 0 != ::setgid(gid) || 0 != ::setuid(who.uid))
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

/* In a child: the image held writable and read, deleted under it, and written back afresh under
   `mask`, with the umask read from `umaskSource` (nullptr: the process's own) and the `rules` calls
   failing from the write-back on.  Its warning, or error, comes back in `text`. */
bool WriteBackAfresh(const std::string &image, mode_t mask, const char *umaskSource,
                     const std::vector<CallFailure> &rules, std::string &text)
{
	return RunForked(
	    [&](std::string &out) {
		    ::umask(mask);
		    SetReplaceFileUmaskSource(umaskSource);
		    HeldImageFile held;
		    std::vector<unsigned char> bytes;
		    if(!held.Open(image, true, out) || !held.ReadImage(1 << 20, bytes, out) || 0 != ::unlink(image.c_str()))
		    {
			    return false;
		    }
		    if(!rules.empty() && !FailSystemCalls(rules))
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

TEST(MadeFileAccess, AHeldImageMadeAfreshGetsWhatItsDeletedFileGave)
{
	const std::string root = (fs::temp_directory_path() / ("madeaccess_" + std::to_string(::getpid()))).string();
	fs::remove_all(root);
	fs::create_directories(root);
	const std::string probe = root + "/probe";
	std::ofstream(probe).put('x');
	if(0 != std::system(("setfacl -m u:12345:r '" + probe + "' 2>/dev/null").c_str()))
	{
		fs::remove_all(root);
		GTEST_SKIP() << "setfacl is not installed (Debian package acl) or the test folder takes no access list";
	}
	const std::string noStatus = root + "/no-status", noUmaskLine = root + "/old-status";
	std::ofstream(noUmaskLine) << "Name:\tquorlan\nState:\tR (running)\nTgid:\t1\n";
	struct Case
	{
		const char *name;
		const char *folderDefault;             // setfacl -d entries of the team's set-group-ID folder; nullptr: none
		mode_t mode;                           // of the held file, the team's
		const char *heldList = nullptr;        // setfacl --set entries of the held file; nullptr: the folder's
		uid_t owner = (uid_t)-1;               // of the held file, where root (else the row does not run); -1: ME
		mode_t umask = 022;
		const char *umaskSource = nullptr;     // where the umask is read from; nullptr: the process's own
		std::vector<CallFailure> rules = {};   // failing from the write-back on
		mode_t modeAfter;
		const char *listAfter;                 // as EffectiveList shows it, ME and TEAM by id
		const char *warning = "";              // after "...could not be given all its deleted file gave "
		std::vector<Opener> opens = {};        // where root: what each may open the made file for (else its list tells)
	};
	const char *teamDefault = "g:TEAM:rw,o::-";
	const char *teamList = "user::rw- group::rw- group:TEAM:rw- mask::rw- other::---";
	const char *teamLocked = "user::rw- group::--- group:TEAM:--- mask::--- other::---";
	const char *teamFolder = "u:23456:rw,g:TEAM:rw,g:4000000:rwx,u:34567:rwx,o::rwx";
	const gid_t team = ::getegid();
	const Case cases[] = {
	    {.name = "the team named in the default list", .folderDefault = teamDefault, .mode = 0660, .modeAfter = 0660, .listAfter = teamList},
	    {.name = "the owning group and the held file's owner named, a stranger named, umask 077",
	     .folderDefault = "u:ME:r,u:12345:rwx,g::rw,o::r", .mode = 0664, .umask = 077, .modeAfter = 0664,
	     .listAfter = "user::rw- user:12345:rw- group::rw- mask::rw- other::r--"},
	    {.name = "its own list naming its group and a user, the default naming others",
	     .folderDefault = "u:23456:rwx,g:TEAM:r,o::r", .mode = 0640,
	     .heldList = "u::rw,u:12345:rw,g::r,g:TEAM:rw,m::rw,o::-",
	     .modeAfter = 0660, .listAfter = "user::rw- user:12345:rw- group::r-- group:TEAM:rw- mask::rw- other::---",
	     .opens = {{12345, {}, "rw"}, {34567, {team}, "rw"}, {23456, {}, ""}}},
	    {.name = "a named user of the default in its group, its list as the folder gave it", .folderDefault = teamFolder,
	     .mode = 0664, .modeAfter = 0664,
	     .listAfter = "user::rw- user:23456:rw- user:34567:rw- group::rw- group:TEAM:rw- group:4000000:rw- mask::rw- "
	                  "other::r--",
	     .opens = {{34567, {team}, "rw"}, {56789, {team}, "rw"}, {67890, {4000000}, "rw"}}},
	    {.name = "...without a list of its own", .folderDefault = teamFolder, .mode = 0664, .heldList = "u::rw,g::rw,o::r",
	     .modeAfter = 0664, .listAfter = "user::rw- group::rw- other::r--",
	     .opens = {{34567, {team}, "rw"}, {56789, {team}, "rw"}, {23456, {}, "r"}, {67890, {4000000}, "r"}}},
	    {.name = "another user's image written back by root", .folderDefault = teamDefault, .mode = 0640, .owner = 12345,
	     .modeAfter = 0660, .listAfter = "user::rw- user:12345:rw- group::r-- group:TEAM:r-- mask::rw- other::---",
	     .opens = {{12345, {}, "rw"}, {23456, {team}, "r"}, {34567, {}, ""}}},
	    {.name = "base entries only, the umask unreadable", .folderDefault = "g::rw,o::-", .mode = 0660, .umaskSource = noStatus.c_str(), .modeAfter = 0660,
	     .listAfter = "user::rw- group::rw- other::---"},
	    {.name = "its list refused", .folderDefault = teamDefault, .mode = 0660, .rules = {{__NR_fsetxattr, EPERM}}, .modeAfter = 0600,
	     .listAfter = teamLocked,
	     .warning = "(Operation not permitted): it is 0600, not 0660: its group lacks read and write"},
	    {.name = "its list accepted without being made", .folderDefault = teamDefault, .mode = 0660, .rules = {{__NR_fsetxattr, 0}}, .modeAfter = 0600,
	     .listAfter = teamLocked,
	     .warning = "(the volume accepted the change without making it): it is 0600, not 0660: its group lacks read "
	                "and write"},
	    {.name = "no default list, the umask unreadable for want of the file", .folderDefault = nullptr, .mode = 0644, .umask = 077,
	     .umaskSource = noStatus.c_str(), .modeAfter = 0600, .listAfter = "user::rw- group::--- other::---",
	     .warning = "(the process's umask could not be read, so 077 was assumed): it is 0600, not 0644: its group "
	                "lacks read, others lack read"},
	    {.name = "...for want of its line", .folderDefault = nullptr, .mode = 0664, .umask = 0, .umaskSource = noUmaskLine.c_str(), .modeAfter = 0600,
	     .listAfter = "user::rw- group::--- other::---",
	     .warning = "(the process's umask could not be read, so 077 was assumed): it is 0600, not 0664: its group "
	                "lacks read and write, others lack read"},
	};
	std::string notRun;
	int n = 0;
	for(const auto &c : cases)
	{
		SCOPED_TRACE(c.name);
		if((uid_t)-1 != c.owner && 0 != ::geteuid())
		{
			notRun += std::string(c.name) + ": needs root to give the held file another owner\n";
			continue;
		}
		const std::string dir = root + "/team" + std::to_string(n++);
		ASSERT_EQ(0, ::mkdir(dir.c_str(), 0700));
		ASSERT_EQ(0, ::chmod(dir.c_str(), 02770));
		if(nullptr != c.folderDefault)
		{
			ASSERT_EQ(0, std::system(("setfacl -d -m " + Ids(c.folderDefault) + " '" + dir + "'").c_str()));
		}
		const std::string image = dir + "/disk.img";
		const std::vector<unsigned char> old(4096, 0x5A);
		ASSERT_TRUE(WriteBinaryFile(image, old.size(), old.data()));
		ASSERT_EQ(0, ::chmod(image.c_str(), c.mode));
		if(nullptr != c.heldList)
		{
			ASSERT_EQ(0, std::system(("setfacl --set " + Ids(c.heldList) + " '" + image + "'").c_str()));
		}
		if((uid_t)-1 != c.owner)
		{
			ASSERT_EQ(0, ::chown(image.c_str(), c.owner, (gid_t)-1));
		}
		std::string text;
		const bool ok = WriteBackAfresh(image, c.umask, c.umaskSource, c.rules, text);
		if("no seccomp filter" == text)
		{
			GTEST_SKIP() << "no system-call filter can be installed here";
		}
		EXPECT_TRUE(ok) << text;
		struct stat st = {};
		ASSERT_EQ(0, ::stat(image.c_str(), &st));
		EXPECT_EQ(S_IFREG | c.modeAfter, st.st_mode);
		EXPECT_EQ(::getegid(), st.st_gid);
		EXPECT_EQ(Ids(c.listAfter), EffectiveList(image));
		EXPECT_EQ(*c.warning ? image + " was saved, but the file made afresh could not be given all its deleted file gave " +
		                           c.warning
		                     : std::string(),
		          text);
		// Those it names reach it through its folder.
		ASSERT_EQ(0, ::chmod(dir.c_str(), 02771));
		for(const auto &who : c.opens)
		{
			if(0 == ::geteuid())
			{
				EXPECT_EQ(who.may, MayOpen(image, who)) << "user " << who.uid;
			}
		}
	}
	fs::remove_all(root);
	if(!notRun.empty())
	{
		GTEST_SKIP() << "these cases did not run:\n" << notRun;
	}
}
