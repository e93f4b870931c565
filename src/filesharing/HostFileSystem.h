// HostFileSystem: one shared drive that maps a host folder to guest DOS paths, with the
// directory searches and open files guest processes keep on it.
//
// The folder is a sandbox: every host path built from a guest path is checked after all
// conversions (no ".." component, joined to the root as text, resolved inside the canonical
// root), symbolic links that lead outside are neither listed nor followed, and host names
// holding '\' or whose Shift-JIS form does not convert back to them are never listed or matched.
#pragma once

#include <dirent.h>

#include <cstdint>
#include <string>
#include <vector>

class SJISConverter;

struct DosDateTime
{
	int year = 2004, month = 6, day = 13;
	int hour = 0, minute = 0, second = 0;
};

struct DirectoryEntry
{
	int attributes = 0; // 10h for a directory
	DosDateTime dateTime;
	std::string name;
	bool end = false;
	int64_t size = 0;
	std::string guestName; // Shift-JIS
};

// An open host directory and the guest path it was opened for.
class DirectoryCursor
{
public:
	DIR *dir = nullptr;
	std::string path;

	DirectoryCursor() = default;
	DirectoryCursor(const DirectoryCursor &) = delete;
	DirectoryCursor &operator=(const DirectoryCursor &) = delete;
	~DirectoryCursor() { Close(); }
	void Close(void);
};

// Guest text (Shift-JIS) <-> host text (UTF-8) through the converter all drives share.
std::string GuestTextToHost(const std::string &guest);
std::string HostTextToGuest(const std::string &host);

unsigned int PackDosTime(const DosDateTime &t);
unsigned int PackDosDate(const DosDateTime &t);
// 11-character FCB names; '?' in the template matches anything, case does not count.
bool MatchFcbName(const std::string &templ, const std::string &name);
bool MatchSearchAttributes(unsigned int searchAttr, unsigned int entryAttr);

class HostFileSystem
{
public:
	enum
	{
		MAX_NUM_SEARCH_SLOTS = 16,
		MAX_NUM_FILE_SLOTS = 32,
	};

	class SearchSlot
	{
	public:
		int owner = 0;
		uint32_t sequence = 0;
		bool inUse = false;
		std::string path;
		DirectoryCursor cursor;
	};

	class FileSlot
	{
	public:
		int attributes = 0;
		DosDateTime dateTime;
		std::string name; // guest path, adjusted, '/' separators
		int mode = 0;     // 0 read, 1 write, 2 read and write
		int owner = 0;
		int sftSegment = 0, sftOffset = 0;
		// The open host file; every operation goes through it, never through a name, so that
		// renames and links made since the open cannot point it at another file.
		int fd = -1;
		std::string displayName;
		std::string hostPath; // the checked host path the file was opened at

		FileSlot() = default;
		FileSlot(const FileSlot &) = delete;
		FileSlot &operator=(const FileSlot &) = delete;
		~FileSlot() { Close(); }

		bool IsOpen(void) const { return 0 <= fd; }
		// False when no file was open or the host reports a failed close; the slot is free after.
		bool Close(void);
		uint32_t GetSize(void) const;
		int64_t GetPosition(void) const;
		std::vector<unsigned char> Read(uint32_t count);
		// The bytes written, or -1 when the host write failed (never a negative count).
		int32_t Write(const std::vector<unsigned char> &data);
	};

	bool monitor = false;
	bool enabled = false;
	std::string root; // canonical host folder
	uint32_t searchCounter = 0;
	SearchSlot searchSlots[MAX_NUM_SEARCH_SLOTS];
	FileSlot fileSlots[MAX_NUM_FILE_SLOTS];

	// Enables the drive on an existing host folder, kept in canonical form. An empty root or
	// one that is no folder is refused and leaves the drive as it was.
	bool Enable(const std::string &hostFolder);

	std::string JoinHostPath(const std::string &hostSubPath) const;
	bool AdjustForHostFileName(std::string &guestPath) const;
	bool MatchGuestName(const std::string &hostName, const std::string &guestName) const;

	DirectoryEntry OpenDirectory(const std::string &guestPath, DirectoryCursor &cursor) const;
	DirectoryEntry ReadNextEntry(DirectoryCursor &cursor) const;
	DirectoryEntry GetFileInfo(std::string &guestPath) const;

	int FindFirst(DirectoryEntry &entry, int owner, std::string &guestPath);
	void FindNext(DirectoryEntry &entry, unsigned int slot);
	int ChooseSearchSlot(const std::string &guestPath);
	bool IsSearchActive(unsigned int slot) const;
	void CloseAllOfProcess(int owner);

	bool IsDirectory(std::string &guestPath) const;
	bool FileExists(std::string &guestPath) const;
	// Fails, leaving both files, when the target exists.
	bool RenameFile(std::string &from, std::string &to) const;
	bool RemoveFile(std::string &guestPath) const;
	bool RemoveDirectory(std::string &guestPath) const;
	bool MakeDirectory(std::string &guestPath) const;

	int FindFreeFileSlot(void) const;
	int OpenFile(int owner, std::string &guestPath, int mode, int sftSeg, int sftOfs);
	int OpenOrCreateFile(int owner, std::string &guestPath, int mode, int sftSeg, int sftOfs);
	int CreateFile(int owner, std::string &guestPath, int mode, int sftSeg, int sftOfs);
	bool CloseFile(unsigned int slot);
	void SeekFile(unsigned int slot, uint32_t position);
	uint32_t GetFileSize(unsigned int slot);
	// Changes the open file's length in place (zeros when it grows), whatever its name is now;
	// false (file unchanged) when the host refuses.
	bool ResizeFile(unsigned int slot, uint32_t newSize);

private:
	enum class HostUse
	{
		Existing, // must exist; every link on the way resolves inside the root
		Target,   // may be missing (a file to create); if present it resolves inside
		Entry,    // the entry itself (remove, rename, make folder): only its folder is resolved
	};
	// The checked host path of a guest path, or false when it would leave the shared folder.
	bool HostPathOf(const std::string &guestPath, std::string &hostPath, HostUse use) const;
	bool IsInsideRoot(const std::string &canonical) const;
	DirectoryEntry ReadDirectoryEntry(DirectoryCursor &cursor) const;
	// True when a host entry already answers to the guest name (8.3 match, any case).
	bool GuestNameTaken(const std::string &guestPath) const;
	// Adjusts the folder part of a name to be created; the last component stays as given.
	void AdjustFolderPart(std::string &guestPath) const;
	enum class OpenKind
	{
		Open,
		OpenOrCreate,
		Create
	};
	int OpenCommon(OpenKind kind, int owner, std::string &guestPath, int mode, int sftSeg, int sftOfs);
};
