// The old file's access (owner, group, mode, access list, attributes), captured once and given
// to the copy that replaces it.
#include "foundation/util/ReplaceFileSteps.h"

#include "foundation/util/DescriptorFloor.h"
#include "foundation/util/LittleEndian.h"

#include <fcntl.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>

namespace replace_file
{
namespace
{
constexpr const char *kAccessAcl = "system.posix_acl_access";
constexpr const char *kDefaultAcl = "system.posix_acl_default";

// Tests only: the file the umask is read from in place of the process's status.
std::atomic<const char *> umaskSource{nullptr};

// One extended attribute's value; false (errno set) when it cannot be read.
bool GetAttribute(int fd, const char *name, std::string &value)
{
	for(int tries = 0; tries < 8; ++tries)
	{
		const ssize_t n = ::fgetxattr(fd, name, nullptr, 0);
		if(n < 0)
		{
			return false;
		}
		value.resize((size_t)n);
		const ssize_t got = ::fgetxattr(fd, name, value.data(), value.size());
		if(0 <= got)
		{
			value.resize((size_t)got);
			return true;
		}
		if(ERANGE != errno)
		{
			return false;
		}
	}
	return false; // it kept growing meanwhile
}

// Whether an attribute call's error says the volume keeps no such attributes at all.
bool NotSupported(int err)
{
	return ENOTSUP == err || EOPNOTSUPP == err;
}

/* The names of the file's extended attributes that this process may see; none where the file
   system keeps none.  `error`: why they could not be listed (0 when they could, or when the
   volume keeps none). */
std::vector<std::string> AttributeNames(int fd, int &error)
{
	error = 0;
	std::vector<char> list;
	for(int tries = 0;; ++tries)
	{
		const ssize_t n = ::flistxattr(fd, nullptr, 0);
		if(n <= 0)
		{
			error = (n < 0 && !NotSupported(errno) ? errno : 0);
			break;
		}
		list.resize((size_t)n);
		const ssize_t got = ::flistxattr(fd, list.data(), list.size());
		if(0 <= got)
		{
			list.resize((size_t)got);
			break;
		}
		list.clear();
		if(ERANGE != errno || 8 <= tries)
		{
			error = errno; // it kept growing meanwhile, or another failure
			break;
		}
	}
	std::vector<std::string> names;
	for(size_t at = 0; at < list.size();)
	{
		const size_t end = std::find(list.begin() + (std::ptrdiff_t)at, list.end(), '\0') - list.begin();
		if(end > at)
		{
			names.emplace_back(list.data() + at, end - at);
		}
		at = end + 1;
	}
	return names;
}

// The entries of an access list as the kernel keeps it: a 4-byte header, then 8 bytes each
// (16-bit tag, 16-bit permissions, 32-bit id), little-endian.
constexpr size_t kAclHeader = 4, kAclEntry = 8;
constexpr uint32_t kAclUserObj = 0x01, kAclUser = 0x02, kAclGroupObj = 0x04, kAclGroup = 0x08, kAclMask = 0x10,
                   kAclOther = 0x20;

// What the list gives the file's owning group (its entry within the mask), as mode bits 0..7.
mode_t AclGroupPermissions(const std::string &acl)
{
	uint32_t group = 0, mask = 7;
	const auto *p = reinterpret_cast<const unsigned char *>(acl.data());
	for(size_t at = kAclHeader; at + kAclEntry <= acl.size(); at += kAclEntry)
	{
		const uint32_t tag = LoadLE16(p + at), perm = LoadLE16(p + at + 2) & 7;
		group = (kAclGroupObj == tag ? perm : group);
		mask = (kAclMask == tag ? perm : mask);
	}
	return (mode_t)(group & mask);
}

/* The same list for a copy that has another group than the old file: its mask (or, without one,
   its owning group's entry) grants no more than others had, so that the copy's group, whose
   members had only that, gets no more at any moment, nor do named entries. */
std::string AclForAnotherGroup(const std::string &acl)
{
	std::string out = acl;
	auto *p = reinterpret_cast<unsigned char *>(out.data());
	uint32_t others = 0;
	bool hasMask = false;
	for(size_t at = kAclHeader; at + kAclEntry <= out.size(); at += kAclEntry)
	{
		const uint32_t tag = LoadLE16(p + at);
		others = (kAclOther == tag ? LoadLE16(p + at + 2) & 7 : others);
		hasMask = hasMask || kAclMask == tag;
	}
	for(size_t at = kAclHeader; at + kAclEntry <= out.size(); at += kAclEntry)
	{
		if((hasMask ? kAclMask : kAclGroupObj) == LoadLE16(p + at))
		{
			StoreLE16(p + at + 2, LoadLE16(p + at + 2) & others);
		}
	}
	return out;
}

// Said of a change the call answered success to while the copy still differs.
constexpr const char *kAccepted = "the volume accepted the change without making it";

// What a saved copy lost of the file it replaced: its owner, its group, its set-id bits.
std::string OwnerNotKept(const OldAccess &old, int fd, bool accepted)
{
	struct stat now = {};
	now.st_uid = old.uid;
	now.st_gid = old.gid;
	(void)::fstat(fd, &now);
	std::string lost;
	auto add = [&lost](const std::string &text) { lost += (lost.empty() ? "" : ", ") + text; };
	if(now.st_uid != old.uid)
	{
		add("its owner is now user " + std::to_string(now.st_uid) + " (was " + std::to_string(old.uid) + ")");
	}
	if(now.st_gid != old.gid)
	{
		add("its group is now " + std::to_string(now.st_gid) + " (was " + std::to_string(old.gid) +
		    ") and gets no more than others");
	}
	if(0 != (old.mode & (S_ISUID | S_ISGID)))
	{
		add("its set-user-ID and set-group-ID bits are dropped");
	}
	return "its old owner and group could not both be kept" + (accepted ? std::string(" (") + kAccepted + ")" : "") +
	       (lost.empty() ? "" : ": " + lost);
}

bool HasOwner(const struct stat &st, const OldAccess &old)
{
	return st.st_uid == old.uid && st.st_gid == old.gid;
}

bool HasMode(int fd, mode_t mode)
{
	struct stat st;
	return 0 == ::fstat(fd, &st) && mode == (st.st_mode & 07777);
}

bool HasAttribute(int fd, const std::string &name, const std::string &value)
{
	std::string there;
	return GetAttribute(fd, name.c_str(), there) && there == value;
}

// The list the copy is to have: the old one, its mask narrowed where the copy has another group.
std::string AclToGive(const OldAccess &old, const NotGiven &notGiven)
{
	return notGiven.otherGroup ? AclForAnotherGroup(old.acl) : old.acl;
}

// Whether the copy has the list it is to have (none where the old file has none).
bool HasAclToGive(int fd, const OldAccess &old, const NotGiven &notGiven)
{
	std::string there;
	if(old.acl.empty())
	{
		// A list the folder gave the copy, left on it, would share the old mode's group bits.
		return !GetAttribute(fd, kAccessAcl, there) && (ENODATA == errno || NotSupported(errno));
	}
	return HasAttribute(fd, kAccessAcl, AclToGive(old, notGiven));
}

// What the old file gave its owning group, as mode bits 0..7: within its list where it has one.
mode_t GroupPermissions(const OldAccess &old)
{
	const mode_t fromMode = (old.mode >> 3) & 7;
	if(0 != old.aclError)
	{
		return fromMode & old.mode & 7; // the list is unknown: no more than others
	}
	return old.acl.empty() ? fromMode : AclGroupPermissions(old.acl);
}

// Each class of a made file: its owner or group gets what the held file gave them only where it
// is theirs (root needs no bits to reach it), else no more than others.
mode_t MadeFileBound(const OldAccess &held, uid_t owner, bool sameGroup)
{
	const mode_t others = held.mode & 7;
	const mode_t ownerBits = (owner == held.uid || 0 == owner ? (held.mode >> 6) & 7 : others);
	const mode_t groupBits = GroupPermissions(held) & (sameGroup ? 7 : others);
	return (ownerBits << 6) | (groupBits << 3) | others;
}

/* The process's umask, read without changing it (umask() would race other threads' creates).
   Where it cannot be read (no /proc, a kernel without that line), the narrowest, with `known`
   false. */
mode_t ProcessUmask(bool &known)
{
	known = false;
	const char *source = umaskSource.load();
	const int fd = AboveStandardStreams(::open(nullptr != source ? source : "/proc/self/status", O_RDONLY | O_CLOEXEC));
	if(fd < 0)
	{
		return 077;
	}
	char text[4096];
	const ssize_t n = ::read(fd, text, sizeof(text) - 1);
	::close(fd);
	text[0 < n ? n : 0] = 0;
	const char *line = std::strstr(text, "\nUmask:");
	char *end = nullptr;
	const unsigned long mask = (nullptr == line ? 0 : std::strtoul(line + 7, &end, 8));
	known = (nullptr != line && end != line + 7);
	return known ? (mode_t)(mask & 0777) : 077;
}

/* Whether the folder the file open on `fd` is in has a default access list, by the name the
   system gives the descriptor.  False where that cannot be told: the umask then narrows it. */
bool FolderHasDefaultList(int fd)
{
	char buf[4096];
	const std::string proc = "/proc/self/fd/" + std::to_string(fd);
	const ssize_t n = ::readlink(proc.c_str(), buf, sizeof(buf));
	if(n <= 0 || (size_t)n >= sizeof(buf) || '/' != buf[0])
	{
		return false;
	}
	return 0 < ::getxattr(FolderOf(std::string(buf, (size_t)n)).c_str(), kDefaultAcl, nullptr, 0);
}

// Each entry of a list by tag and id (0 for the unnamed ones), with its permissions.
using AclEntries = std::map<std::pair<uint32_t, uint32_t>, uint32_t>;

/* What each entry of a file gives as it takes effect (named entries and the owning group's within
   the mask), by tag and id; without a list, the mode's three classes. */
AclEntries Effective(const std::string &acl, mode_t mode)
{
	if(acl.empty())
	{
		return {{{kAclUserObj, 0}, (mode >> 6) & 7}, {{kAclGroupObj, 0}, (mode >> 3) & 7}, {{kAclOther, 0}, mode & 7}};
	}
	const auto *p = reinterpret_cast<const unsigned char *>(acl.data());
	uint32_t mask = 7;
	for(size_t at = kAclHeader; at + kAclEntry <= acl.size(); at += kAclEntry)
	{
		mask = (kAclMask == LoadLE16(p + at) ? LoadLE16(p + at + 2) & 7 : mask);
	}
	AclEntries out;
	for(size_t at = kAclHeader; at + kAclEntry <= acl.size(); at += kAclEntry)
	{
		const uint32_t tag = LoadLE16(p + at), perm = LoadLE16(p + at + 2) & 7;
		const bool named = (kAclUser == tag || kAclGroup == tag);
		if(kAclMask != tag)
		{
			out[{tag, named ? LoadLE32(p + at + 4) : 0}] = perm & (named || kAclGroupObj == tag ? mask : 7);
		}
	}
	return out;
}

// What the held file gave each of its entries; where its list could not be read, its mode's
// classes, its group no more than others.
AclEntries HeldGave(const OldAccess &held)
{
	if(0 == held.aclError)
	{
		return Effective(held.acl, held.mode);
	}
	AclEntries gave = Effective(std::string(), held.mode);
	gave[{kAclGroupObj, 0}] = GroupPermissions(held);
	return gave;
}

uint32_t EntryOr(const AclEntries &entries, uint32_t tag, uint32_t id, uint32_t otherwise)
{
	const auto it = entries.find({tag, id});
	return entries.end() == it ? otherwise : it->second;
}

/* What the held file gave a user that is not its owner by a named entry, else others (what else
   it got through a group is not known here); its owner, its owner's bits. */
uint32_t GaveUser(const AclEntries &gave, const OldAccess &held, uid_t uid)
{
	const uint32_t others = EntryOr(gave, kAclOther, 0, 0);
	return uid == held.uid ? EntryOr(gave, kAclUserObj, 0, 0) : EntryOr(gave, kAclUser, uid, others);
}

// What the held file gave a group: its own group by its owning entry and any named one for it,
// another by its named entry, else others.
uint32_t GaveGroup(const AclEntries &gave, const OldAccess &held, gid_t gid)
{
	const uint32_t others = EntryOr(gave, kAclOther, 0, 0);
	return gid == held.gid ? EntryOr(gave, kAclGroupObj, 0, 0) | EntryOr(gave, kAclGroup, gid, 0)
	                       : EntryOr(gave, kAclGroup, gid, others);
}

/* The entries a made file in a folder with a default list is due, by the owner and group it
   shows: the held file's own, each as it took effect (its mode's classes where it had no list),
   not the default's.  Its owner keeps read and write; where that is not the held file's owner,
   the held file's owner keeps its owner's bits by a named entry, and where its group is not the
   held file's, that group keeps what it had by a named entry.  A named entry for the made file's
   owner does nothing there, and goes.  The mask is the union of the group class, so that each
   entry takes effect whole. */
AclEntries MadeFileEntries(const OldAccess &held, uid_t owner, gid_t group)
{
	const AclEntries gave = HeldGave(held);
	AclEntries due = gave;
	due.erase({kAclUser, owner});
	const uint32_t ownerBits = EntryOr(gave, kAclUserObj, 0, 0);
	const uint32_t ownerGot = (owner == held.uid || 0 == owner ? ownerBits : GaveUser(gave, held, owner));
	due[{kAclUserObj, 0}] = ownerGot | (kMadeFileOwner >> 6);
	if(owner != held.uid)
	{
		due[{kAclUser, held.uid}] = ownerBits;
	}
	if(group != held.gid)
	{
		due[{kAclGroup, held.gid}] = GaveGroup(gave, held, held.gid);
		due[{kAclGroupObj, 0}] = GaveGroup(gave, held, group);
	}
	uint32_t groupClass = 0;
	bool named = false;
	for(const auto &[entry, perm] : due)
	{
		named = named || kAclUser == entry.first || kAclGroup == entry.first;
		groupClass |= (kAclUser == entry.first || kAclGroupObj == entry.first || kAclGroup == entry.first ? perm : 0);
	}
	if(named)
	{
		due[{kAclMask, 0}] = groupClass;
	}
	return due;
}

// The entries as the kernel keeps a list: in the order of their tags, then ids.
std::string AclBytes(const AclEntries &entries)
{
	std::string out(kAclHeader + kAclEntry * entries.size(), '\0');
	auto *p = reinterpret_cast<unsigned char *>(out.data());
	StoreLE32(p, 2); // the version
	size_t at = kAclHeader;
	for(const auto &[entry, perm] : entries)
	{
		const bool named = (kAclUser == entry.first || kAclGroup == entry.first);
		StoreLE16(p + at, entry.first);
		StoreLE16(p + at + 2, perm);
		StoreLE32(p + at + 4, named ? entry.second : 0xFFFFFFFFu);
		at += kAclEntry;
	}
	return out;
}

// The mode bits a list shows: its owner's, its mask's (its owning group's without one), others'.
mode_t ModeOf(const AclEntries &entries)
{
	const uint32_t groupClass = EntryOr(entries, kAclMask, 0, EntryOr(entries, kAclGroupObj, 0, 0));
	return (mode_t)((EntryOr(entries, kAclUserObj, 0, 0) << 6) | (groupClass << 3) | EntryOr(entries, kAclOther, 0, 0));
}

// How a made file differs from what it is due, entry by entry.
struct MadeDifference
{
	bool wider = false; // some entry gives more than it is due
	mode_t missing = 0; // what its entries lack, as the bits of the three classes (named ones as its group)
	bool Any(void) const { return wider || 0 != missing; }
};

MadeDifference Compare(const std::string &nowList, mode_t now, const std::string &dueList, mode_t due)
{
	const auto has = Effective(nowList, now), is = Effective(dueList, due);
	MadeDifference d;
	for(const auto &[entry, perm] : has)
	{
		const auto it = is.find(entry);
		d.wider = d.wider || 0 != (perm & ~(is.end() == it ? 0 : it->second));
	}
	for(const auto &[entry, perm] : is)
	{
		const auto it = has.find(entry);
		const int shift = (kAclUserObj == entry.first ? 6 : kAclOther == entry.first ? 0 : 3);
		d.missing |= (mode_t)((perm & ~(has.end() == it ? 0 : it->second)) << shift);
	}
	return d;
}

/* A made file that could not be given all it is due (`why`): its mode, the mode due, and what
   each class lacks (`missing`, "its group lacks read"). */
std::string MadeFileLacks(mode_t now, mode_t due, mode_t missing, const std::string &why)
{
	static const char *const classes[] = {"its owner lacks ", "its group lacks ", "others lack "};
	std::string lacking;
	for(int c = 0; c < 3; ++c)
	{
		const mode_t lacked = missing >> (6 - 3 * c) & 7;
		std::string what;
		for(const auto &[bit, word] : {std::pair<mode_t, const char *>{4, "read"}, {2, "write"}, {1, "execute"}})
		{
			if(0 != (lacked & bit))
			{
				what += (what.empty() ? "" : " and ") + std::string(word);
			}
		}
		if(!what.empty())
		{
			lacking += std::string(lacking.empty() ? "" : ", ") + classes[c] + what;
		}
	}
	if(0 != (kMadeFileOwner & missing))
	{
		lacking += ", so a later write-back may be refused";
	}
	char modes[64];
	std::snprintf(modes, sizeof(modes), ": it is %04o, not %04o", (unsigned)now, (unsigned)due);
	return "the file made afresh could not be given all its deleted file gave (" + why + ")" +
	       (now != due ? std::string(modes) : std::string()) + ": " + lacking;
}

// What a made file is due, by the owner and group it shows.
struct MadeFileDue
{
	mode_t mode = 0;         // its permission bits
	std::string list;        // in a folder with a default list, the list it is due; else ""
	mode_t promised = 0;     // what it lacks is told against: where the umask is unknown, what the held file gave
	bool umaskKnown = true;
};

/* In a folder with a default list the held file's own entries (MadeFileEntries), with no umask,
   as a plain create there has none.  Elsewhere, or where the list the folder gave it cannot be
   read (its group class then within what others had), each class within MadeFileBound, narrowed
   by the umask as any file this process makes; never its owner's read and write. */
MadeFileDue DueOfMadeFile(int fd, const struct stat &st, const OldAccess &held)
{
	MadeFileDue due;
	std::string list;
	const bool hasList = GetAttribute(fd, kAccessAcl, list);
	const bool listUnread = (!hasList && ENODATA != errno && !NotSupported(errno));
	const bool folderList = (hasList || FolderHasDefaultList(fd));
	if(folderList && !listUnread)
	{
		const AclEntries entries = MadeFileEntries(held, st.st_uid, st.st_gid);
		due.list = AclBytes(entries);
		due.mode = due.promised = ModeOf(entries);
		return due;
	}
	const mode_t bound = MadeFileBound(held, st.st_uid, st.st_gid == held.gid && !listUnread) | kMadeFileOwner;
	const mode_t umask = (folderList ? 0 : ProcessUmask(due.umaskKnown));
	due.mode = (bound & ~umask) | kMadeFileOwner;
	// Where the umask is unknown, the file lacks what the held file gave and the narrowest took.
	due.promised = (due.umaskKnown ? due.mode : bound);
	return due;
}

// The made file's list ("" where it has none, or it cannot be read) and permission bits; false
// (errno set) where it cannot be looked at.
bool ReadMadeFile(int fd, std::string &list, mode_t &mode)
{
	struct stat st;
	if(0 != ::fstat(fd, &st))
	{
		return false;
	}
	mode = st.st_mode & 0777;
	if(!GetAttribute(fd, kAccessAcl, list))
	{
		list.clear();
	}
	return true;
}

/* Gives the made file, whose mode its create made `created`, what it is due: where its list is not
   taken whole, its owner and others at least, its group class as narrow as its create made it.
   The error of the change; 0 where it answered success. */
int GiveMadeFile(int fd, mode_t created, const MadeFileDue &due)
{
	if(due.list.empty())
	{
		return 0 == ::fchmod(fd, due.mode) ? 0 : errno;
	}
	const int err = (0 == ::fsetxattr(fd, kAccessAcl, due.list.data(), due.list.size(), 0) ? 0 : errno);
	std::string list;
	mode_t now = created;
	if(!ReadMadeFile(fd, list, now) || Compare(list, now, due.list, due.mode).Any())
	{
		(void)::fchmod(fd, (due.mode & ~(mode_t)070) | (created & 070));
	}
	return err;
}
} // namespace

OldAccess CaptureAccess(int fd, const struct stat &st)
{
	OldAccess old;
	old.uid = st.st_uid;
	old.gid = st.st_gid;
	old.mode = st.st_mode & 07777;
	// The list by its own name, whatever the listing says.
	if(!GetAttribute(fd, kAccessAcl, old.acl))
	{
		old.acl.clear();
		old.aclError = (ENODATA == errno || NotSupported(errno) ? 0 : errno);
	}
	for(const auto &attr : AttributeNames(fd, old.listError))
	{
		std::string value;
		if(kAccessAcl == attr)
		{
			continue;
		}
		if(GetAttribute(fd, attr.c_str(), value))
		{
			old.attributes.emplace_back(attr, std::move(value));
		}
		else if(ENODATA != errno) // removed meanwhile: nothing to keep
		{
			old.unreadable.push_back(attr);
		}
	}
	return old;
}

void GiveOwner(int fd, const OldAccess &old, bool keepGroup, NotGiven &notGiven)
{
	struct stat mine;
	if(0 != ::fstat(fd, &mine))
	{
		notGiven.owner = notGiven.otherGroup = true;
		return;
	}
	if(HasOwner(mine, old))
	{
		return; // a volume of fixed ownership is asked nothing
	}
	const bool otherOwner = (mine.st_uid != old.uid);
	if(otherOwner)
	{
		// Its next owner must not open it by the temporary name before it is complete.
		(void)::fchmod(fd, 0);
	}
	const bool answered = (0 == ::fchown(fd, otherOwner ? old.uid : (uid_t)-1, old.gid));
	struct stat now = mine;
	if(0 == ::fstat(fd, &now) && HasOwner(now, old))
	{
		return;
	}
	notGiven.owner = true;
	notGiven.ownerAccepted = answered;
	if(otherOwner)
	{
		// Still ours: its attributes are still to be written.
		(void)::fchmod(fd, 0600);
	}
	if(keepGroup && now.st_gid != old.gid)
	{
		(void)::fchown(fd, (uid_t)-1, old.gid);
	}
	notGiven.otherGroup = (0 != ::fstat(fd, &now) || now.st_gid != old.gid);
}

void GiveAttributes(int fd, const OldAccess &old, NotGiven &notGiven)
{
	notGiven.attributes.insert(notGiven.attributes.end(), old.unreadable.begin(), old.unreadable.end());
	notGiven.attributeList = (0 != old.listError);
	for(const auto &[name, value] : old.attributes)
	{
		if(HasAttribute(fd, name, value))
		{
			continue;
		}
		const bool answered = (0 == ::fsetxattr(fd, name.c_str(), value.data(), value.size(), 0));
		if(answered && HasAttribute(fd, name, value))
		{
			continue;
		}
		notGiven.attributes.push_back(name);
		if(answered)
		{
			notGiven.attributesAccepted.push_back(name);
		}
	}
}

void GiveAcl(int fd, const OldAccess &old, NotGiven &notGiven)
{
	if(0 != old.aclError)
	{
		notGiven.acl = true;
		return;
	}
	if(HasAclToGive(fd, old, notGiven))
	{
		return;
	}
	if(old.acl.empty())
	{
		notGiven.acl = true; // the folder's list could not be taken off it
		return;
	}
	const std::string acl = AclToGive(old, notGiven);
	const bool answered = (0 == ::fsetxattr(fd, kAccessAcl, acl.data(), acl.size(), 0));
	if(answered && HasAclToGive(fd, old, notGiven))
	{
		return;
	}
	(void)::fremovexattr(fd, kAccessAcl);
	notGiven.acl = true;
	notGiven.aclAccepted = answered;
}

void DropInheritedAcl(int fd)
{
	(void)::fremovexattr(fd, kAccessAcl);
}

mode_t ModeToGive(const OldAccess &old, const NotGiven &notGiven)
{
	mode_t mode = old.mode;
	if(notGiven.owner)
	{
		// No set-id bits that would now act for another owner.
		mode &= ~(mode_t)(S_ISUID | S_ISGID);
	}
	if(notGiven.acl)
	{
		// The mode's group bits held the list's mask, which named users and groups shared.
		mode = (mode & ~(mode_t)070) | (AclGroupPermissions(old.acl) << 3);
	}
	if(notGiven.otherGroup)
	{
		// The old group's bits would go to the saver's group, whose members had only what others had.
		mode &= ~(mode_t)070 | ((mode & 07) << 3);
	}
	return mode;
}

void GiveMode(int fd, mode_t mode, NotGiven &notGiven)
{
	notGiven.mode = false;
	notGiven.modeError = 0;
	if(HasMode(fd, mode))
	{
		return; // a volume of fixed modes is asked nothing
	}
	const int err = (0 == ::fchmod(fd, mode) ? 0 : errno);
	if(!HasMode(fd, mode))
	{
		notGiven.mode = true;
		notGiven.modeError = err;
	}
}

void ReadBackGiven(int fd, const OldAccess &old, NotGiven &notGiven)
{
	const bool ownerBefore = notGiven.owner, aclBefore = notGiven.acl;
	struct stat now;
	const bool seen = (0 == ::fstat(fd, &now));
	if(!notGiven.owner && !(seen && HasOwner(now, old)))
	{
		notGiven.owner = notGiven.ownerAccepted = true;
		notGiven.otherGroup = !seen || now.st_gid != old.gid;
	}
	if(!notGiven.acl && !HasAclToGive(fd, old, notGiven))
	{
		(void)::fremovexattr(fd, kAccessAcl);
		notGiven.acl = notGiven.aclAccepted = true;
	}
	for(const auto &[name, value] : old.attributes)
	{
		const bool counted = std::find(notGiven.attributes.begin(), notGiven.attributes.end(), name) != notGiven.attributes.end();
		if(!counted && !HasAttribute(fd, name, value))
		{
			notGiven.attributes.push_back(name);
			notGiven.attributesAccepted.push_back(name);
		}
	}
	const mode_t mode = ModeToGive(old, notGiven);
	if(ownerBefore != notGiven.owner || aclBefore != notGiven.acl)
	{
		GiveMode(fd, mode, notGiven); // narrower now: the copy lacks more than the steps saw
	}
	else if(!notGiven.mode && !HasMode(fd, mode))
	{
		notGiven.mode = true;
		notGiven.modeError = 0;
	}
}

std::string FitMadeFile(int fd, const OldAccess &held, std::string &lacks)
{
	lacks.clear();
	struct stat st;
	if(0 != ::fstat(fd, &st))
	{
		return ErrnoText(errno);
	}
	const MadeFileDue due = DueOfMadeFile(fd, st, held);
	std::string list;
	mode_t now = 0;
	if(!ReadMadeFile(fd, list, now))
	{
		return ErrnoText(errno);
	}
	int err = 0;
	if(Compare(list, now, due.list, due.mode).Any())
	{
		err = GiveMadeFile(fd, now, due);
		if(!ReadMadeFile(fd, list, now))
		{
			return ErrnoText(errno);
		}
	}
	const std::string why = (0 != err ? ErrnoText(err) : std::string(kAccepted));
	const MadeDifference differs = Compare(list, now, due.list, due.mode);
	if(differs.wider)
	{
		return why;
	}
	const MadeDifference lacking = Compare(list, now, due.list, due.promised);
	if(0 != lacking.missing)
	{
		std::string reasons = (0 != differs.missing ? why : std::string());
		if(!due.umaskKnown && due.promised != due.mode)
		{
			reasons += (reasons.empty() ? "" : "; ") + std::string("the process's umask could not be read, so 077 was assumed");
		}
		lacks = MadeFileLacks(now, due.promised, lacking.missing, reasons);
	}
	return std::string();
}

bool AdmitsMoreThan(int fd, const struct stat &st, mode_t asked, const OldAccess &bound)
{
	std::string list;
	const bool listed = GetAttribute(fd, kAccessAcl, list);
	const bool unread = (!listed && ENODATA != errno && !NotSupported(errno));
	const AclEntries gave = HeldGave(bound);
	const uint32_t others = EntryOr(gave, kAclOther, 0, 0);
	for(const auto &[entry, perm] : Effective(listed ? list : std::string(), st.st_mode & 0777))
	{
		const uint32_t tag = entry.first, id = entry.second;
		// A group class whose list cannot be read may hold named entries: no more than others.
		const uint32_t may = kAclUserObj == tag    ? (st.st_uid == ::geteuid() ? 7 : GaveUser(gave, bound, st.st_uid))
		                   : kAclUser == tag       ? GaveUser(gave, bound, id)
		                   : kAclGroupObj == tag   ? (unread ? others : GaveGroup(gave, bound, st.st_gid))
		                   : kAclGroup == tag      ? GaveGroup(gave, bound, id)
		                                           : others;
		const int shift = (kAclUserObj == tag ? 6 : kAclOther == tag ? 0 : 3);
		if(0 != (perm & ~may & ~(asked >> shift)))
		{
			return true;
		}
	}
	return false;
}

std::vector<std::string> LossTexts(const OldAccess &old, int fd, const NotGiven &notGiven)
{
	std::vector<std::string> lost;
	if(notGiven.owner)
	{
		lost.push_back(OwnerNotKept(old, fd, notGiven.ownerAccepted));
	}
	if(notGiven.acl)
	{
		lost.push_back(0 != old.aclError
		                   ? "its access list could not be read (" + ErrnoText(old.aclError) + "): its group now gets no access"
		               : old.acl.empty()
		                   ? "the folder's access list could not be taken off it: its group gets no access"
		                   : std::string("its access list could not be kept") +
		                         (notGiven.aclAccepted ? std::string(" (") + kAccepted + ")" : "") +
		                         ": its group keeps only what the list gave the group");
	}
	if(notGiven.mode)
	{
		struct stat now = {};
		(void)::fstat(fd, &now);
		char modes[64];
		std::snprintf(modes, sizeof(modes), ": it is %04o (was %04o)", (unsigned)(now.st_mode & 07777), (unsigned)old.mode);
		lost.push_back("its mode could not be set back (" +
		               (0 != notGiven.modeError ? ErrnoText(notGiven.modeError) : std::string(kAccepted)) + ")" + modes);
	}
	if(notGiven.attributeList)
	{
		lost.push_back("its extended attributes could not be listed (" + ErrnoText(old.listError) + ")");
	}
	std::string refused, accepted;
	for(const auto &a : notGiven.attributes)
	{
		const auto &acc = notGiven.attributesAccepted;
		std::string &names = (std::find(acc.begin(), acc.end(), a) != acc.end() ? accepted : refused);
		names += (names.empty() ? "" : ", ") + a;
	}
	if(!refused.empty())
	{
		lost.push_back("its extended attributes " + refused + " could not be kept");
	}
	if(!accepted.empty())
	{
		lost.push_back("its extended attributes " + accepted + " could not be kept (" + kAccepted + ")");
	}
	return lost;
}
} // namespace replace_file

void SetReplaceFileUmaskSource(const char *statusFile)
{
	replace_file::umaskSource = statusFile;
}
