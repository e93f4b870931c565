/*
 * Gives guest DOS paths access to one host folder: listing, searching, renaming, deleting and
 * making folders. A path is usually first matched component by component against the host's real
 * names, then HostPathOf converts it to UTF-8, checks that it stays under the root and yields the
 * path for the host call. Directory reads go through ReadDirectoryEntry, which drops names the
 * guest could not use to get back to the entry. Searches live in a fixed set of slots, reused by
 * age when all are busy. Enable has to succeed first, since HostPathOf refuses every path while
 * the root is empty.
 */
#include "filesharing/HostFileSystem.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <utility>

#include "filesharing/SJISConverter.h"
#include "foundation/util/DescriptorFloor.h"
#include "foundation/util/FileUtil.h"
#include "foundation/util/FrameConsole.h"
#include "foundation/util/PathUtil.h"
#include "foundation/util/TextUtil.h"

namespace
{
std::mutex fileSharingConverterLock;
SJISConverter *fileSharingConverter = nullptr;

// The lock covers only the creation. Callers go on using the reference after it is released, so
// the converter must not be replaced or deleted later.
const SJISConverter &FileSharingConverter(void)
{
	std::lock_guard<std::mutex> lock(fileSharingConverterLock);
	if(nullptr == fileSharingConverter)
	{
		fileSharingConverter = new SJISConverter; // kept until the process ends
	}
	return *fileSharingConverter;
}

void ConvertSeparators(std::string &path)
{
	for(auto &c : path)
	{
		if('\\' == c)
		{
			c = '/';
		}
	}
}

bool HasDotDotComponent(const std::string &path)
{
	size_t start = 0;
	// Runs one step past the end so that the last component is tested too. In "a/../b" the
	// component from 2 to 4 is caught, while "a..b" is one component of four characters and
	// passes.
	for(size_t i = 0; i <= path.size(); ++i)
	{
		if(i == path.size() || '/' == path[i] || '\\' == path[i])
		{
			if(2 == i - start && '.' == path[start] && '.' == path[start + 1])
			{
				return true;
			}
			start = i + 1;
		}
	}
	return false;
}

bool Canonical(const std::string &path, std::string &canonical)
{
	// realpath follows every link and fails when any component is missing, so success also proves
	// that the path exists. It allocates the result, which has to go back through free.
	char *resolved = realpath(path.c_str(), nullptr);
	if(nullptr == resolved)
	{
		return false;
	}
	canonical = resolved;
	std::free(resolved);
	return true;
}

int Upper(const std::string &s, size_t p)
{
	// The unsigned cast keeps bytes from 80h up from turning negative, so -1 can only mean the end
	// of the text.
	return p < s.size() ? (unsigned char)ToUpperChar(s[p]) : -1; // -1: end of text
}
} // namespace

std::string GuestTextToHost(const std::string &guest) { return FileSharingConverter().ToUTF8(guest); }
std::string HostTextToGuest(const std::string &host) { return FileSharingConverter().ToSJIS(host); }

// Seconds are stored in units of two: 13:45:30 packs to 6DAFh, and 13:45:31 gives the same value.
unsigned int PackDosTime(const DosDateTime &t) { return (t.hour << 11) | (t.minute << 5) | (t.second >> 1); }
unsigned int PackDosDate(const DosDateTime &t)
{
	// The year counts from 1980 in the top seven bits, so 2004-06-13 packs to 30CDh. The mask
	// keeps a year outside 1980 to 2107 from spilling past 16 bits.
	return ((unsigned int)((t.year - 1980) * 512) & 0xFFFF) | (t.month << 5) | t.day;
}

bool MatchFcbName(const std::string &templ, const std::string &name)
{
	for(size_t i = 0; i < 11; ++i)
	{
		// Short names count as padded with spaces, and anything after the eleventh character is
		// ignored.
		const char t = i < templ.size() ? templ[i] : ' ';
		const char n = i < name.size() ? name[i] : ' ';
		if('?' != t && ToUpperChar(t) != ToUpperChar(n))
		{
			return false;
		}
	}
	return true;
}

bool MatchSearchAttributes(unsigned int searchAttr, unsigned int entryAttr)
{
	// A search with the volume label bit finds labels and nothing else; without it, labels are
	// left out.
	if(0 != (searchAttr & 0x08))
	{
		return 0 != (entryAttr & 0x08);
	}
	if(0 != (entryAttr & 0x08))
	{
		return false;
	}
	// Hidden (02h), system (04h) and directory (10h) entries appear only when the search asks for
	// each such bit. Search 10h against entry 12h leaves 02h, so that hidden folder is skipped.
	// Read-only and archive bits do not matter.
	return 0 == (entryAttr & ~searchAttr & 0x16);
}

void DirectoryCursor::Close(void)
{
	if(nullptr != dir)
	{
		closedir(dir);
		// Cleared so that a second Close, or the destructor after one, does nothing.
		dir = nullptr;
	}
}

////////////////////////////////////////////////////////////

bool HostFileSystem::Enable(const std::string &hostFolder)
{
	std::string canonical;
	struct stat st;
	if(hostFolder.empty() || !Canonical(hostFolder, canonical) || 0 != stat(canonical.c_str(), &st) ||
	   !S_ISDIR(st.st_mode))
	{
		return false;
	}
	// Kept in canonical form because IsInsideRoot compares it as text with other resolved paths; a
	// root spelled through a link would match none of them.
	root = canonical;
	enabled = true;
	return true;
}

bool HostFileSystem::IsInsideRoot(const std::string &canonical) const
{
	if(root.empty())
	{
		return false;
	}
	// This root already ends in the separator, so the test below for a '/' right after it would
	// turn down "/etc".
	if("/" == root)
	{
		return true;
	}
	// The character after the root must be '/', otherwise "/srv/share2" would pass as being inside
	// "/srv/share".
	return canonical == root || (root.size() < canonical.size() && 0 == canonical.compare(0, root.size(), root) &&
	                             '/' == canonical[root.size()]);
}

std::string HostFileSystem::JoinHostPath(const std::string &hostSubPath) const
{
	std::string path = root;
	if(!hostSubPath.empty() && "/" != hostSubPath && "\\" != hostSubPath)
	{
		if(path.empty() || ('/' != path.back() && '\\' != path.back()))
		{
			path.push_back('/');
		}
		path += hostSubPath;
	}
	ConvertSeparators(path);
	return path;
}

// Works on text first, then on the host's real folders: convert, refuse bad components, resolve
// the parent folder, and lastly look at the entry itself as far as the use requires. The result in
// hostPath counts only when true is returned, as some refusals come after it is set.
bool HostFileSystem::HostPathOf(const std::string &guestPath, std::string &hostPath, HostUse use) const
{
	if(root.empty())
	{
		return false;
	}
	// Converted before the checks, so that they see the same text the host calls will get.
	std::string sub = GuestTextToHost(guestPath);
	ConvertSeparators(sub);
	// A zero byte would cut the text short in the host calls, after the checks saw all of it.
	if(HasDotDotComponent(sub) || std::string::npos != sub.find('\0'))
	{
		return false;
	}
	// Joined as text: a sub-path that starts with '/' stays under the root.
	const std::string full = JoinHostPath(sub);

	// The folder and the last name; the folder must resolve inside the root.
	std::string trimmed = full;
	while(root.size() < trimmed.size() && '/' == trimmed.back())
	{
		trimmed.pop_back();
	}
	if(trimmed.size() <= root.size())
	{
		// The root itself.
		if(HostUse::Entry == use)
		{
			return false;
		}
		// The root may be listed or examined, but as an Entry it is refused above, so the guest
		// cannot remove or rename the shared folder itself.
		hostPath = root;
		return true;
	}
	const size_t slash = trimmed.rfind('/');
	const std::string name = trimmed.substr(slash + 1);
	std::string folder;
	// The folder part keeps its closing slash, so an entry directly under a root of "/" resolves
	// "/" and not an empty path.
	if(name.empty() || "." == name || !Canonical(trimmed.substr(0, slash + 1), folder) || !IsInsideRoot(folder))
	{
		return false;
	}
	hostPath = JoinPath(folder, name);
	// Remove, rename and make-folder act on the name itself, so a link here is not followed and
	// its target plays no part.
	if(HostUse::Entry == use)
	{
		return true;
	}
	struct stat st;
	if(0 != lstat(hostPath.c_str(), &st))
	{
		return HostUse::Target == use;
	}
	if(S_ISLNK(st.st_mode))
	{
		// A link is followed only when it resolves inside; one that dangles counts as missing
		// and is not created through either.
		std::string target;
		return Canonical(hostPath, target) && IsInsideRoot(target);
	}
	return true;
}

// Compares as 8.3 names without regard to case: up to eight characters of the base, then the dot
// and three characters of extension. Longer host names are cut to fit, so "INDEX.HTM" matches
// "index.html", and several host names can match one guest name.
bool HostFileSystem::MatchGuestName(const std::string &hostName, const std::string &guestName) const
{
	const std::string &H = hostName, &G = guestName;
	if(monitor)
	{
		ConsoleOut() << G << "|" << H << std::endl;
	}
	size_t g = 8, h = 8;
	bool toExtension = false;
	for(size_t p = 0; p < 8; ++p)
	{
		const int gc = Upper(G, p), hc = Upper(H, p);
		if(-1 == gc && -1 == hc)
		{
			return true;
		}
		if('.' == gc && '.' == hc)
		{
			g = h = p;
			toExtension = true;
			break;
		}
		if(gc != hc)
		{
			return false;
		}
	}
	if(!toExtension)
	{
		if(-1 == Upper(G, 8))
		{
			// An eight-character guest name without extension matches "longfilename" but not
			// "longfile.txt".
			return H.size() <= 8 || std::string::npos == H.find('.', 8);
		}
		if('.' != Upper(H, 8))
		{
			// The host base runs past eight characters, so its extension starts at the last dot.
			// For "LONGFILE.TXT" against "longfilename.txt" h becomes 12, and ".TXT" is compared
			// with ".txt".
			const size_t dot = H.rfind('.');
			h = (std::string::npos != dot && 8 <= dot) ? dot : 8;
		}
	}
	for(size_t k = 0; k < 4; ++k)
	{
		const int gc = Upper(G, g + k), hc = Upper(H, h + k);
		if(-1 == gc && -1 == hc)
		{
			return true;
		}
		if(gc != hc)
		{
			return false;
		}
	}
	return true;
}

bool HostFileSystem::AdjustForHostFileName(std::string &guestPath) const
{
	const std::string &P = guestPath;
	if(monitor)
	{
		ConsoleOut() << "Adjust for host file name: " << P << std::endl;
	}
	DirectoryCursor cursor;
	if(std::string::npos == P.find_first_of("*?"))
	{
		const auto first = OpenDirectory(P, cursor);
		if(!first.end)
		{
			const auto second = ReadNextEntry(cursor);
			cursor.Close();
			if(second.end)
			{
				return true;
			}
		}
		cursor.Close();
	}
	// R is the path found so far in real names, K the component being collected and M its match.
	// Each finished component is looked up in a listing of R, which starts empty and so means the
	// root. "SUB\LONGFILE.TXT" can thus become "sub" joined with "longfilename.txt".
	std::string R, K, M;
	for(size_t i = 0; i < P.size(); ++i)
	{
		const char c = P[i];
		const bool separator = ('/' == c || '\\' == c);
		if(!separator && i + 1 != P.size())
		{
			K.push_back(c);
			continue;
		}
		if(!separator)
		{
			K.push_back(c);
		}
		int matches = 0;
		for(auto e = OpenDirectory(R, cursor); !e.end; e = ReadNextEntry(cursor))
		{
			if(MatchGuestName(e.guestName, K))
			{
				++matches;
				M = e.guestName;
			}
		}
		cursor.Close();
		// No match means the name is missing, and several leave it ambiguous, as "longfile1.txt"
		// and "longfile2.txt" do for "LONGFILE.TXT". An empty component, such as the one before a
		// leading separator, matches nothing and ends here too.
		if(1 != matches)
		{
			return false;
		}
		R = R.empty() ? M : JoinPath(R, M);
		K.clear();
		M.clear();
	}
	if(monitor)
	{
		ConsoleOut() << "From Guest Name " << P << " to Host Name " << R << std::endl;
	}
	// P refers to this same string, so it is assigned only after the loop has finished reading it.
	// On failure the caller's path is unchanged.
	guestPath = R;
	return true;
}

bool HostFileSystem::GuestNameTaken(const std::string &guestPath) const
{
	// A host name that differs only in case is the same name to the guest.
	std::string probe = guestPath;
	// An empty path has no component that could fail to match, so it would otherwise count as
	// taken.
	return !probe.empty() && AdjustForHostFileName(probe);
}

void HostFileSystem::AdjustFolderPart(std::string &guestPath) const
{
	const size_t sep = guestPath.find_last_of("/\\");
	if(std::string::npos == sep || 0 == sep)
	{
		return;
	}
	std::string folder = guestPath.substr(0, sep);
	if(AdjustForHostFileName(folder))
	{
		// The separator and the last name are carried over as given, because the new name has no
		// host entry to match yet.
		guestPath = folder + guestPath.substr(sep);
	}
}

DirectoryEntry HostFileSystem::ReadDirectoryEntry(DirectoryCursor &cursor) const
{
	DirectoryEntry entry;
	if(nullptr == cursor.dir)
	{
		entry.end = true;
		return entry;
	}
	std::string folder;
	// Resolved again for each entry, so a search ends if its folder has since gone or now leads
	// outside the root.
	if(!HostPathOf(cursor.path, folder, HostUse::Existing))
	{
		entry.end = true;
		return entry;
	}
	for(;;)
	{
		const struct dirent *d = readdir(cursor.dir);
		if(nullptr == d)
		{
			entry.end = true;
			return entry;
		}
		if(0 == d->d_ino)
		{
			return entry;
		}
		const std::string name = d->d_name;
		// A '\' in a host name would become a separator on the way back: never listed.
		if(std::string::npos != name.find('\\'))
		{
			continue;
		}
		// A name whose guest form does not convert back could be listed but never opened, and
		// creating the listed name would make a second file: never listed or matched.
		std::string guestName = HostTextToGuest(name);
		if(GuestTextToHost(guestName) != name)
		{
			continue;
		}
		const std::string path = JoinPath(folder, name);
		struct stat st;
		if(0 != lstat(path.c_str(), &st))
		{
			continue;
		}
		if(S_ISLNK(st.st_mode))
		{
			std::string target;
			// Reading the target's status into st makes the attributes and size below describe
			// what the link leads to, not the link.
			if(!Canonical(path, target) || !IsInsideRoot(target) || 0 != stat(target.c_str(), &st))
			{
				continue; // links that lead outside or nowhere are not listed
			}
		}
		entry.attributes = S_ISDIR(st.st_mode) ? 0x10 : 0;
		entry.size = S_ISDIR(st.st_mode) ? 0 : (int64_t)st.st_size;
		entry.guestName = std::move(guestName);
		return entry;
	}
}

DirectoryEntry HostFileSystem::OpenDirectory(const std::string &guestPath, DirectoryCursor &cursor) const
{
	// A reused search slot may still hold an earlier directory stream.
	cursor.Close();
	std::string hostPath;
	int dirFd = -1;
	if(!HostPathOf(guestPath, hostPath, HostUse::Existing) ||
	   (dirFd = AboveStandardStreams(::open(hostPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY))) < 0 ||
	   nullptr == (cursor.dir = fdopendir(dirFd)))
	{
		// After a successful fdopendir the stream owns the descriptor and closedir releases it; it
		// is closed by hand only when fdopendir itself failed.
		if(0 <= dirFd)
		{
			::close(dirFd);
		}
		DirectoryEntry entry;
		entry.end = true;
		return entry;
	}
	// Has to be set before the first read, which resolves the folder from cursor.path.
	cursor.path = guestPath;
	auto entry = ReadDirectoryEntry(cursor);
	if(entry.end)
	{
		cursor.Close();
	}
	return entry;
}

DirectoryEntry HostFileSystem::ReadNextEntry(DirectoryCursor &cursor) const
{
	auto entry = ReadDirectoryEntry(cursor);
	if(entry.end)
	{
		// With the stream closed, a further read on this cursor reports the end again.
		cursor.Close();
	}
	return entry;
}

DirectoryEntry HostFileSystem::GetFileInfo(std::string &guestPath) const
{
	// The caller's path is rewritten to the real host names when they are found, even if the
	// lookup below then fails.
	AdjustForHostFileName(guestPath);
	DirectoryEntry entry;
	std::string hostPath;
	struct stat st;
	if(!HostPathOf(guestPath, hostPath, HostUse::Existing) || 0 != stat(hostPath.c_str(), &st))
	{
		entry.end = true;
		return entry;
	}
	entry.attributes = S_ISDIR(st.st_mode) ? 0x10 : 0;
	entry.size = S_ISDIR(st.st_mode) ? 0 : (int64_t)st.st_size;
	return entry;
}

// Picks a free slot first, then the oldest search on the same path, then the oldest of all. In the
// last two cases a running search is given up, whichever process owns it. The slot is not marked
// here; FindFirst does that.
int HostFileSystem::ChooseSearchSlot(const std::string &guestPath)
{
	for(int i = 0; i < MAX_NUM_SEARCH_SLOTS; ++i)
	{
		if(!searchSlots[i].inUse)
		{
			return i;
		}
	}
	int samePath = -1;
	for(int i = 0; i < MAX_NUM_SEARCH_SLOTS; ++i)
	{
		if(searchSlots[i].path == guestPath && (samePath < 0 || searchSlots[i].sequence < searchSlots[samePath].sequence))
		{
			samePath = i;
		}
	}
	if(0 <= samePath)
	{
		return samePath;
	}
	int oldest = 0;
	for(int i = 1; i < MAX_NUM_SEARCH_SLOTS; ++i)
	{
		if(searchSlots[i].sequence < searchSlots[oldest].sequence)
		{
			oldest = i;
		}
	}
	// Shifts all sequence numbers down while keeping their order, which holds the counter low.
	// Sequences 5 to 20 become 0 to 15 and the counter 16, so the next search gets 17 and is the
	// newest.
	const uint32_t base = searchSlots[oldest].sequence;
	uint32_t largest = 0;
	for(auto &s : searchSlots)
	{
		s.sequence -= base;
		largest = std::max(largest, s.sequence);
	}
	searchCounter = largest + 1;
	return oldest;
}

int HostFileSystem::FindFirst(DirectoryEntry &entry, int owner, std::string &guestPath)
{
	AdjustForHostFileName(guestPath);
	const int s = ChooseSearchSlot(guestPath);
	auto &slot = searchSlots[s];
	entry = OpenDirectory(guestPath, slot.cursor);
	if(entry.end)
	{
		// If a busy slot was taken over, it stays marked with its cursor closed; the next FindNext
		// on it reports the end and frees it.
		return -1;
	}
	slot.owner = owner;
	slot.sequence = ++searchCounter;
	slot.inUse = true;
	slot.path = guestPath;
	return s;
}

void HostFileSystem::FindNext(DirectoryEntry &entry, unsigned int slot)
{
	entry = DirectoryEntry();
	if(MAX_NUM_SEARCH_SLOTS <= slot || !searchSlots[slot].inUse)
	{
		entry.end = true;
		return;
	}
	entry = ReadNextEntry(searchSlots[slot].cursor);
	if(entry.end)
	{
		// Freed at the end of the listing, so a search read to its end needs no separate close.
		searchSlots[slot].inUse = false;
	}
}

bool HostFileSystem::IsSearchActive(unsigned int slot) const
{
	return slot < MAX_NUM_SEARCH_SLOTS && searchSlots[slot].inUse;
}

void HostFileSystem::CloseAllOfProcess(int owner)
{
	if(!enabled)
	{
		return;
	}
	for(auto &s : searchSlots)
	{
		if(s.inUse && s.owner == owner)
		{
			s.cursor.Close();
			s.inUse = false;
		}
	}
	for(unsigned int i = 0; i < MAX_NUM_FILE_SLOTS; ++i)
	{
		// Closing a file leaves the owner in its slot, so the owner alone does not show that a
		// file is still open.
		if(fileSlots[i].owner == owner && fileSlots[i].IsOpen())
		{
			CloseFile(i);
		}
	}
}

bool HostFileSystem::IsDirectory(std::string &guestPath) const
{
	AdjustForHostFileName(guestPath);
	ConvertSeparators(guestPath);
	DirectoryCursor cursor;
	return 0 != (OpenDirectory(guestPath, cursor).attributes & 0x10);
}

bool HostFileSystem::FileExists(std::string &guestPath) const
{
	AdjustForHostFileName(guestPath);
	ConvertSeparators(guestPath);
	std::string hostPath;
	// The leading :: selects the free function; the plain name would find this member instead.
	return HostPathOf(guestPath, hostPath, HostUse::Existing) && ::FileExists(hostPath);
}

bool HostFileSystem::RenameFile(std::string &from, std::string &to) const
{
	AdjustForHostFileName(from);
	// Tested on the name as the guest gave it, before any part is rewritten. Changing only the
	// case of a name is refused as well, since the old entry already answers to the new name.
	if(GuestNameTaken(to))
	{
		return false; // DOS refuses a rename onto an existing name; the host would replace it
	}
	AdjustFolderPart(to);
	ConvertSeparators(from);
	ConvertSeparators(to);
	std::string hostFrom, hostTo;
	struct stat st;
	if(!HostPathOf(from, hostFrom, HostUse::Entry) || !HostPathOf(to, hostTo, HostUse::Entry) ||
	   0 != lstat(hostFrom.c_str(), &st))
	{
		return false;
	}
	// Looks for the exact host name too, because the guest-form test can miss entries that are not
	// listed, such as a dangling link, and rename would replace them.
	if(0 == lstat(hostTo.c_str(), &st) && hostTo != hostFrom)
	{
		return false;
	}
	return 0 == std::rename(hostFrom.c_str(), hostTo.c_str());
}

bool HostFileSystem::RemoveFile(std::string &guestPath) const
{
	AdjustForHostFileName(guestPath);
	ConvertSeparators(guestPath);
	std::string hostPath;
	struct stat st;
	// lstat and unlink both act on the entry itself, so removing a link leaves its target in
	// place. Folders are refused here and go through RemoveDirectory.
	return HostPathOf(guestPath, hostPath, HostUse::Entry) && 0 == lstat(hostPath.c_str(), &st) &&
	       !S_ISDIR(st.st_mode) && 0 == unlink(hostPath.c_str());
}

bool HostFileSystem::RemoveDirectory(std::string &guestPath) const
{
	AdjustForHostFileName(guestPath);
	ConvertSeparators(guestPath);
	std::string hostPath;
	// rmdir itself refuses a folder that still has entries, so nothing is deleted recursively.
	return HostPathOf(guestPath, hostPath, HostUse::Entry) && 0 == rmdir(hostPath.c_str());
}

bool HostFileSystem::MakeDirectory(std::string &guestPath) const
{
	// On a case-sensitive host mkdir would create "Data" beside "DATA", two folders the guest
	// could not tell apart.
	if(GuestNameTaken(guestPath))
	{
		return false;
	}
	AdjustFolderPart(guestPath);
	ConvertSeparators(guestPath);
	std::string hostPath;
	return HostPathOf(guestPath, hostPath, HostUse::Entry) && 0 == mkdir(hostPath.c_str(), 0777);
}
