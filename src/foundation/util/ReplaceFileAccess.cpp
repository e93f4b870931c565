// The old file's access (owner, group, mode, access list, attributes), captured once and given
// to the copy that replaces it.
#include "foundation/util/ReplaceFileSteps.h"

#include "foundation/util/LittleEndian.h"

#include <fcntl.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <map>

namespace replace_file
{
namespace
{
constexpr const char *kAccessAcl = "system.posix_acl_access";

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

/* The same list with its group class and others closed (the mask, or without one its owning
   group's entry): the mode it implies admits its owner alone, and so does the list. */
std::string Closed(const std::string &acl)
{
	std::string out = acl;
	auto *p = reinterpret_cast<unsigned char *>(out.data());
	bool hasMask = false;
	for(size_t at = kAclHeader; at + kAclEntry <= out.size(); at += kAclEntry)
	{
		hasMask = hasMask || kAclMask == LoadLE16(p + at);
	}
	for(size_t at = kAclHeader; at + kAclEntry <= out.size(); at += kAclEntry)
	{
		const uint32_t tag = LoadLE16(p + at);
		if(kAclOther == tag || (hasMask ? kAclMask : kAclGroupObj) == tag)
		{
			StoreLE16(p + at + 2, 0);
		}
	}
	return out;
}

// Said of a change the call answered success to while the copy still differs.
constexpr const char *kAccepted = "the volume accepted the change without making it";

// Why a change was not made: its refusal's error, or else the volume's silence.
std::string Reason(int err)
{
	return 0 != err ? ErrnoText(err) : std::string(kAccepted);
}

// What a saved copy lost of the file it replaced: its owner, its group, its set-id bits.
std::string OwnerNotKept(const OldAccess &old, int fd, int err)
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
	return "its old owner and group could not both be kept (" + Reason(err) + ")" + (lost.empty() ? "" : ": " + lost);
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

// Whether the file has an access list; one that cannot be read may be there.
bool HasList(int fd)
{
	std::string there;
	return GetAttribute(fd, kAccessAcl, there) || !(ENODATA == errno || NotSupported(errno));
}

// Each change of a file's rights goes through one of these, so that a test sees every one: 0, or
// the change's error.
int ChangeMode(int fd, mode_t mode)
{
	const int err = (0 == ::fchmod(fd, mode) ? 0 : errno);
	RightsChanged(fd, "mode", mode, std::string());
	return err;
}

int ChangeOwner(int fd, uid_t uid, gid_t gid)
{
	const int err = (0 == ::fchown(fd, uid, gid) ? 0 : errno);
	RightsChanged(fd, "owner", 0, std::string());
	return err;
}

int ChangeList(int fd, const std::string &acl)
{
	const int err = (0 == ::fsetxattr(fd, kAccessAcl, acl.data(), acl.size(), 0) ? 0 : errno);
	RightsChanged(fd, "list", 0, acl);
	return err;
}

int TakeListOff(int fd)
{
	const int err = (0 == ::fremovexattr(fd, kAccessAcl) || ENODATA == errno ? 0 : errno);
	RightsChanged(fd, "list off", 0, std::string());
	return err;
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

// Each entry of a list by tag and id (0 for the unnamed ones), with its permissions.
using AclEntries = std::map<std::pair<uint32_t, uint32_t>, uint32_t>;

/* What each entry of a file gives as it takes effect (named entries and the owning group's within
   the mask), by tag and id; without a list, the mode's three classes.  The system reads no entry
   of a list whose mask is empty: its named users and groups then get others, as without one. */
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
		if(kAclMask != tag && !(named && 0 == mask))
		{
			out[{tag, named ? LoadLE32(p + at + 4) : 0}] = perm & (named || kAclGroupObj == tag ? mask : 7);
		}
	}
	return out;
}

// What the held file gave each of its entries; where its list could not be read, its owner's bits
// alone (whom the list kept out is not known).
AclEntries HeldGave(const OldAccess &held)
{
	if(0 == held.aclError)
	{
		return Effective(held.acl, held.mode);
	}
	return Effective(std::string(), held.mode & 0700);
}

uint32_t EntryOr(const AclEntries &entries, uint32_t tag, uint32_t id, uint32_t otherwise)
{
	const auto it = entries.find({tag, id});
	return entries.end() == it ? otherwise : it->second;
}

/* What the held file gave for sure a user of any groups it named or of none: no more than any of
   its group entries (a user who matched one was judged by those alone), nor than its others. */
uint32_t LeastOfGroups(const AclEntries &gave)
{
	uint32_t least = EntryOr(gave, kAclOther, 0, 0);
	for(const auto &[entry, perm] : gave)
	{
		least &= (kAclGroupObj == entry.first || kAclGroup == entry.first ? perm : 7);
	}
	return least;
}

/* What the held file gave a user: its owner its owner's bits, a user it named that entry, any other
   no more than LeastOfGroups (what else it got through its groups is not known here). */
uint32_t GaveUser(const AclEntries &gave, const OldAccess &held, uid_t uid)
{
	return uid == held.uid ? EntryOr(gave, kAclUserObj, 0, 0) : EntryOr(gave, kAclUser, uid, LeastOfGroups(gave));
}

/* What the held file gave a group: its own group by its owning entry and any named one for it,
   another by its named entry; a group it did not name no more than LeastOfGroups, so that none of
   its members, whatever other groups they are in, gains. */
uint32_t GaveGroup(const AclEntries &gave, const OldAccess &held, gid_t gid)
{
	return gid == held.gid ? EntryOr(gave, kAclGroupObj, 0, 0) | EntryOr(gave, kAclGroup, gid, 0)
	                       : EntryOr(gave, kAclGroup, gid, LeastOfGroups(gave));
}

/* What a file whose entries are `has` (its owner `owner`, its group `group`) may give each of them:
   a user or group by what the held file gave it.  Its group class and others also hold each user
   the held file named (its owner included) that `has` does not name, so they give no more than
   such a user had; and its others hold the members of each group of the held file that `has` has
   no entry for, so they give no more than that group had. */
AclEntries MayGive(const AclEntries &gave, const OldAccess &held, const AclEntries &has, uid_t owner, gid_t group)
{
	uint32_t unnamed = 7, unlisted = 7;
	for(const auto &[entry, perm] : gave)
	{
		const uint32_t tag = entry.first;
		const uint32_t id = (kAclUserObj == tag ? held.uid : kAclGroupObj == tag ? held.gid : entry.second);
		const bool user = (kAclUserObj == tag || kAclUser == tag), isGroup = (kAclGroupObj == tag || kAclGroup == tag);
		unnamed &= (user && id != owner && 0 == has.count({kAclUser, id}) ? perm : 7);
		unlisted &= (isGroup && id != group && 0 == has.count({kAclGroup, id}) ? perm : 7);
	}
	AclEntries may;
	for(const auto &[entry, perm] : has)
	{
		const uint32_t tag = entry.first, id = entry.second;
		may[entry] = kAclUserObj == tag    ? GaveUser(gave, held, owner)
		           : kAclUser == tag       ? GaveUser(gave, held, id)
		           : kAclGroupObj == tag   ? GaveGroup(gave, held, group) & unnamed
		           : kAclGroup == tag      ? GaveGroup(gave, held, id) & unnamed
		                                   : EntryOr(gave, kAclOther, 0, 0) & unnamed & unlisted;
	}
	return may;
}

/* The entries a made file whose owner or group is not the held file's is due, by the owner and
   group it shows: the held file's own, each as it took effect (its mode's classes where it had no
   list), not a folder's default.  Its owner keeps read and write; where that is not the held
   file's owner, the held file's owner keeps its owner's bits by a named entry, and where its group
   is not the held file's, that group keeps what it had by a named entry, and its own group gets
   GaveGroup.  A named entry for the made file's owner does nothing there, and goes.  The mask is
   the union of the group class, so that each entry takes effect whole. */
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
		// An empty mask would let the system read none of the entries that keep someone out.
		due[{kAclMask, 0}] = (0 != groupClass ? groupClass : EntryOr(due, kAclOther, 0, 0));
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

// The same list with its owner's entry given `bits` besides.
std::string WithOwnerBits(const std::string &acl, uint32_t bits)
{
	std::string out = acl;
	auto *p = reinterpret_cast<unsigned char *>(out.data());
	for(size_t at = kAclHeader; at + kAclEntry <= out.size(); at += kAclEntry)
	{
		if(kAclUserObj == LoadLE16(p + at))
		{
			StoreLE16(p + at + 2, LoadLE16(p + at + 2) | bits);
		}
	}
	return out;
}

/* The mode a file gets where it cannot keep its list (`entries`, as its list would take effect;
   `mode`, its mode with the list): its owner and set-id bits as `mode` has them, its group class
   and others only what every user who may be in them had of `bound` (MayGive), a user the list
   kept out included. */
mode_t ModeWithoutList(const OldAccess &bound, const AclEntries &entries, mode_t mode, uid_t owner, gid_t group)
{
	const AclEntries may = MayGive(HeldGave(bound), bound, Effective(std::string(), mode), owner, group);
	return (mode & 07700) | ((EntryOr(entries, kAclGroupObj, 0, 0) & may.at({kAclGroupObj, 0})) << 3) |
	       (EntryOr(entries, kAclOther, 0, 0) & may.at({kAclOther, 0}));
}

/* With the held file's owner and group, the held file again: its mode and list as they were, as a
   replaced file's copy gets them.  Else MadeFileEntries, in every folder.  Either way its owner,
   where that is this process's user, keeps read and write, and no umask plays a part; set-id
   bits only with the held file's owner and group. */
Rights DueOfMadeFile(const struct stat &st, const OldAccess &held)
{
	Rights due;
	const uint32_t mine = (st.st_uid == ::geteuid() ? kMadeFileOwner >> 6 : 0);
	const mode_t setId = (HasOwner(st, held) ? held.mode & (S_ISUID | S_ISGID) : 0);
	AclEntries entries;
	if(HasOwner(st, held) && 0 == held.aclError)
	{
		due.mode = held.mode | (mine << 6);
		due.acl = (held.acl.empty() ? held.acl : WithOwnerBits(held.acl, mine));
		entries = Effective(due.acl, due.mode);
	}
	else
	{
		entries = MadeFileEntries(held, st.st_uid, st.st_gid);
		due.mode = ModeOf(entries) | setId;
		// Base entries alone are a mode, which the volume keeps as no list.
		due.acl = (0 == entries.count({kAclMask, 0}) ? std::string() : AclBytes(entries));
	}
	due.withoutList = ModeWithoutList(held, entries, due.mode, st.st_uid, st.st_gid);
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

/* Puts the list on the file, first closed (Closed) and then whole, so that neither the mode a
   volume shows before it keeps the list nor the list it takes before the mode admits anyone more
   meanwhile.  False, with the refusal in `notGiven`, where either is refused or not kept. */
bool GiveList(int fd, const std::string &acl, NotGiven &notGiven)
{
	if(HasAttribute(fd, kAccessAcl, acl))
	{
		return true;
	}
	const std::string closed = Closed(acl);
	for(const std::string *list : {&closed, &acl})
	{
		if(list == &closed && closed == acl)
		{
			continue;
		}
		const int err = ChangeList(fd, *list);
		if(0 != err || !HasAttribute(fd, kAccessAcl, *list))
		{
			notGiven.acl = true;
			notGiven.aclChangeError = err;
			return false;
		}
	}
	return true;
}

/* Takes the file's list off, once its mode (`mode` without its group bits) has closed its group
   class: the system reads no list while that class is closed (its mask is closed too), so the mode
   alone admits the same before and after.  False, with the refusal in `notGiven`, where a list
   stays: it could not be taken off, or the mode could not close that class first. */
bool TakeListOffClosed(int fd, mode_t mode, NotGiven &notGiven)
{
	if(!HasList(fd))
	{
		return true;
	}
	const mode_t closed = mode & ~(mode_t)070;
	int err = (HasMode(fd, closed) ? 0 : ChangeMode(fd, closed));
	struct stat st;
	if(0 == ::fstat(fd, &st) && 0 == (st.st_mode & 070))
	{
		err = TakeListOff(fd);
		if(!HasList(fd))
		{
			return true;
		}
	}
	notGiven.acl = notGiven.listLeft = true;
	notGiven.listOffError = err;
	return false;
}

// Gives the file that mode; `notGiven.mode` when it does not have it then.
void GiveMode(int fd, mode_t mode, NotGiven &notGiven)
{
	notGiven.mode = false;
	notGiven.modeError = 0;
	if(HasMode(fd, mode))
	{
		return; // a volume of fixed modes is asked nothing
	}
	const int err = ChangeMode(fd, mode);
	if(!HasMode(fd, mode))
	{
		notGiven.mode = true;
		notGiven.modeError = err;
	}
}

/* What a copy lacks of the old file's list, with each refusal's own error: the old list, which could
   not be read, or given (and then its group class and others keep only what every user among
   them had), or the folder's, which could not be taken off. */
std::string AclNotKept(const OldAccess &old, const NotGiven &notGiven)
{
	if(0 != old.aclError)
	{
		return "its access list could not be read (" + ErrnoText(old.aclError) + "): its group and others now get no access" +
		       (notGiven.listLeft ? ", and the folder's could not be taken off it (" + Reason(notGiven.listOffError) + ")"
		                          : std::string());
	}
	if(old.acl.empty())
	{
		return "the folder's access list could not be taken off it (" + Reason(notGiven.listOffError) +
		       "): its group gets no access";
	}
	const std::string kept = "its access list could not be kept (" + Reason(notGiven.aclChangeError) + ")";
	return notGiven.listLeft ? kept + ", nor taken off it (" + Reason(notGiven.listOffError) + "): its group gets no access"
	                         : kept + ": its group and others keep only what the list gave every user among them";
}

/* A made file that cannot be given what it is due: a list stays on it (`acl`: it was due one),
   which, however closed, names users its deleted file may not have admitted. */
std::string ListLeftText(const NotGiven &given, bool acl)
{
	return (acl ? "its access list could not be given (" + Reason(given.aclChangeError) + ") nor taken off it: "
	            : std::string("the folder's access list could not be taken off it: ")) +
	       Reason(given.listOffError);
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
		notGiven.ownerError = errno;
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
		(void)ChangeMode(fd, 0);
	}
	const int err = ChangeOwner(fd, otherOwner ? old.uid : (uid_t)-1, old.gid);
	struct stat now = mine;
	if(0 == ::fstat(fd, &now) && HasOwner(now, old))
	{
		return;
	}
	notGiven.owner = true;
	notGiven.ownerError = err;
	if(otherOwner)
	{
		// Still ours: its attributes are still to be written.
		(void)ChangeMode(fd, 0600);
	}
	if(keepGroup && now.st_gid != old.gid)
	{
		(void)ChangeOwner(fd, (uid_t)-1, old.gid);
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

void GiveRights(int fd, const Rights &rights, NotGiven &notGiven)
{
	if(!rights.acl.empty() && GiveList(fd, rights.acl, notGiven))
	{
		GiveMode(fd, rights.mode, notGiven);
		return;
	}
	const mode_t mode = (rights.acl.empty() ? rights.mode : rights.withoutList);
	if(TakeListOffClosed(fd, mode, notGiven))
	{
		GiveMode(fd, mode, notGiven);
	}
}

Rights CopyRights(int fd, const OldAccess &old, const NotGiven &notGiven)
{
	struct stat st = {};
	st.st_uid = old.uid;
	st.st_gid = old.gid;
	(void)::fstat(fd, &st);
	Rights rights;
	rights.mode = old.mode;
	if(notGiven.owner)
	{
		// No set-id bits that would now act for another owner.
		rights.mode &= ~(mode_t)(S_ISUID | S_ISGID);
	}
	if(notGiven.otherGroup)
	{
		// The old group's bits would go to the saver's group, whose members had only what others had.
		rights.mode &= ~(mode_t)070 | ((rights.mode & 07) << 3);
	}
	const bool listKept = (0 == old.aclError && !notGiven.acl);
	rights.acl = (listKept ? AclToGive(old, notGiven) : std::string());
	rights.withoutList = ModeWithoutList(old, Effective(listKept ? rights.acl : std::string(), rights.mode), rights.mode,
	                                     st.st_uid, st.st_gid);
	if(!listKept)
	{
		rights.mode = rights.withoutList;
	}
	if(notGiven.listLeft)
	{
		// A list that stays keeps its group class closed.
		rights.mode &= ~(mode_t)070;
	}
	return rights;
}

void ReadBackGiven(int fd, const OldAccess &old, NotGiven &notGiven)
{
	const bool ownerBefore = notGiven.owner, aclBefore = notGiven.acl;
	struct stat now;
	const bool seen = (0 == ::fstat(fd, &now));
	if(!notGiven.owner && !(seen && HasOwner(now, old)))
	{
		notGiven.owner = true;
		notGiven.ownerError = 0;
		notGiven.otherGroup = !seen || now.st_gid != old.gid;
	}
	if(!notGiven.acl && !HasAclToGive(fd, old, notGiven))
	{
		notGiven.acl = true;
		notGiven.aclChangeError = 0;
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
	const Rights rights = CopyRights(fd, old, notGiven);
	if(ownerBefore != notGiven.owner || aclBefore != notGiven.acl)
	{
		GiveRights(fd, rights, notGiven); // narrower now: the copy lacks more than the steps saw
	}
	else if(!notGiven.mode && !HasMode(fd, rights.mode))
	{
		notGiven.mode = true;
		notGiven.modeError = 0;
	}
}

std::string FitMadeFile(int fd, const OldAccess &held, std::string &lacks)
{
	lacks.clear();
	NotGiven owner;
	GiveOwner(fd, held, true, owner);
	struct stat st;
	if(0 != ::fstat(fd, &st))
	{
		return ErrnoText(errno);
	}
	const Rights due = DueOfMadeFile(st, held);
	NotGiven given;
	GiveRights(fd, due, given);
	if(given.listLeft)
	{
		return ListLeftText(given, !due.acl.empty());
	}
	std::string list;
	mode_t now = 0;
	if(!ReadMadeFile(fd, list, now))
	{
		return ErrnoText(errno);
	}
	const std::string why = Reason(given.acl ? given.aclChangeError : given.modeError);
	const mode_t dueMode = due.mode & 0777;
	const MadeDifference differs = Compare(list, now, due.acl, dueMode);
	if(differs.wider)
	{
		return why;
	}
	if(0 != differs.missing)
	{
		lacks = MadeFileLacks(now, dueMode, differs.missing, why);
	}
	if(0 != held.aclError)
	{
		// Whom that list kept out is not known (HeldGave).
		lacks += (lacks.empty() ? "" : "; ") + std::string("the file made afresh could not be given all its deleted file gave ") +
		         "(its access list could not be read: " + ErrnoText(held.aclError) + "): its group and others get no access";
	}
	return std::string();
}

std::string GiveSetIdBitsBack(int fd, const OldAccess &held)
{
	const mode_t had = held.mode & (S_ISUID | S_ISGID);
	struct stat st;
	if(0 == had || 0 != ::fstat(fd, &st))
	{
		return std::string();
	}
	const mode_t due = DueOfMadeFile(st, held).mode & had;
	int err = 0;
	if(0 != (due & ~st.st_mode))
	{
		err = ChangeMode(fd, (st.st_mode & 07777) | due);
		if(0 != ::fstat(fd, &st))
		{
			st.st_mode = 0;
		}
	}
	const mode_t lacking = had & ~st.st_mode;
	if(0 == lacking)
	{
		return std::string();
	}
	const std::string bits = (S_ISUID | S_ISGID) == lacking ? "set-user-ID and set-group-ID bits"
	                       : S_ISUID == lacking            ? "set-user-ID bit"
	                                                       : "set-group-ID bit";
	const std::string why = (0 == (lacking & due) ? std::string("its owner or group could not be given") : Reason(err));
	return "the file made afresh lacks its deleted file's " + bits + " (" + why + ")";
}

bool AdmitsMoreThan(int fd, const struct stat &st, mode_t asked, const OldAccess &bound)
{
	std::string list;
	const bool listed = GetAttribute(fd, kAccessAcl, list);
	const bool unread = (!listed && ENODATA != errno && !NotSupported(errno));
	const AclEntries has = Effective(listed ? list : std::string(), st.st_mode & 0777);
	const AclEntries may = MayGive(HeldGave(bound), bound, has, st.st_uid, st.st_gid);
	for(const auto &[entry, perm] : has)
	{
		const uint32_t tag = entry.first;
		// A group class whose list cannot be read may hold anyone: no more than others.
		const uint32_t allowed = kAclUserObj == tag && st.st_uid == ::geteuid() ? 7
		                       : kAclGroupObj == tag && unread                 ? may.at({kAclOther, 0})
		                                                                       : may.at(entry);
		const int shift = (kAclUserObj == tag ? 6 : kAclOther == tag ? 0 : 3);
		if(0 != (perm & ~allowed & ~(asked >> shift)))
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
		lost.push_back(OwnerNotKept(old, fd, notGiven.ownerError));
	}
	if(notGiven.acl)
	{
		lost.push_back(AclNotKept(old, notGiven));
	}
	if(notGiven.mode)
	{
		struct stat now = {};
		(void)::fstat(fd, &now);
		char modes[64];
		std::snprintf(modes, sizeof(modes), ": it is %04o (was %04o)", (unsigned)(now.st_mode & 07777), (unsigned)old.mode);
		lost.push_back("its mode could not be set back (" + Reason(notGiven.modeError) + ")" + modes);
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
