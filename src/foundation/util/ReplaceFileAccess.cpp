// The old file's access (owner, group, mode, access list, attributes), captured once and given
// to the copy that replaces it.
#include "foundation/util/ReplaceFileSteps.h"

#include "foundation/util/LittleEndian.h"

#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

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
constexpr uint32_t kAclGroupObj = 0x04, kAclMask = 0x10, kAclOther = 0x20;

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

// What a saved copy lost of the file it replaced: its owner, its group, its set-id bits.
std::string OwnerNotKept(const OldAccess &old, int fd)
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
	return "its old owner and group could not both be kept" + (lost.empty() ? "" : ": " + lost);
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
		old.aclReadable = (ENODATA == errno || NotSupported(errno));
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

bool GiveOwner(int fd, const OldAccess &old, bool keepGroup)
{
	struct stat mine;
	if(0 != ::fstat(fd, &mine))
	{
		return false;
	}
	if(mine.st_uid == old.uid && mine.st_gid == old.gid)
	{
		return true; // a volume of fixed ownership is asked nothing
	}
	const bool otherOwner = (mine.st_uid != old.uid);
	if(otherOwner)
	{
		// Its next owner must not open it by the temporary name before it is complete.
		(void)::fchmod(fd, 0);
	}
	if(0 == ::fchown(fd, otherOwner ? old.uid : (uid_t)-1, old.gid))
	{
		return true;
	}
	if(otherOwner)
	{
		// Still ours: its attributes are still to be written.
		(void)::fchmod(fd, 0600);
	}
	if(keepGroup && mine.st_gid != old.gid)
	{
		(void)::fchown(fd, (uid_t)-1, old.gid);
	}
	return false;
}

void GiveAttributes(int fd, const OldAccess &old, NotGiven &notGiven)
{
	notGiven.attributes.insert(notGiven.attributes.end(), old.unreadable.begin(), old.unreadable.end());
	notGiven.attributeList = (0 != old.listError);
	for(const auto &[name, value] : old.attributes)
	{
		std::string there;
		const bool kept = (GetAttribute(fd, name.c_str(), there) && there == value) ||
		                  0 == ::fsetxattr(fd, name.c_str(), value.data(), value.size(), 0);
		if(!kept)
		{
			notGiven.attributes.push_back(name);
		}
	}
}

bool GiveAcl(int fd, const OldAccess &old, bool otherGroup)
{
	if(!old.aclReadable)
	{
		return false;
	}
	std::string there;
	if(old.acl.empty())
	{
		// A list the folder gave the copy, left on it, would share the old mode's group bits.
		return !GetAttribute(fd, kAccessAcl, there) && (ENODATA == errno || NotSupported(errno));
	}
	const std::string acl = (otherGroup ? AclForAnotherGroup(old.acl) : old.acl);
	if(GetAttribute(fd, kAccessAcl, there) && there == acl)
	{
		return true;
	}
	if(0 == ::fsetxattr(fd, kAccessAcl, acl.data(), acl.size(), 0))
	{
		return true;
	}
	(void)::fremovexattr(fd, kAccessAcl);
	return false;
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

int GiveMode(int fd, mode_t mode)
{
	struct stat mine;
	if(0 == ::fstat(fd, &mine) && mode == (mine.st_mode & 07777))
	{
		return 0; // a volume of fixed modes is asked nothing
	}
	if(0 == ::fchmod(fd, mode))
	{
		return 0;
	}
	const int err = errno;
	return (0 == ::fstat(fd, &mine) && mode == (mine.st_mode & 07777)) ? 0 : err;
}

std::vector<std::string> LossTexts(const OldAccess &old, int fd, const NotGiven &notGiven)
{
	std::vector<std::string> lost;
	if(notGiven.owner)
	{
		lost.push_back(OwnerNotKept(old, fd));
	}
	if(notGiven.acl)
	{
		lost.push_back(old.acl.empty() && old.aclReadable
		                   ? "the folder's access list could not be taken off it: its group gets no access"
		                   : "its access list could not be kept: its group keeps only what the list gave the group");
	}
	if(0 != notGiven.modeError)
	{
		lost.push_back("its mode could not be set back (" + ErrnoText(notGiven.modeError) + ")");
	}
	if(notGiven.attributeList)
	{
		lost.push_back("its extended attributes could not be listed (" + ErrnoText(old.listError) + ")");
	}
	if(!notGiven.attributes.empty())
	{
		std::string names;
		for(const auto &a : notGiven.attributes)
		{
			names += (names.empty() ? "" : ", ") + a;
		}
		lost.push_back("its extended attributes " + names + " could not be kept");
	}
	return lost;
}
} // namespace replace_file
