// The steps of the whole-file write-back, shared by its files: ReplaceFileTarget.cpp (where a save
// goes), ReplaceFileAccess.cpp (the old file's access, captured and given to a copy),
// ReplaceFileInPlace.cpp (the writer in place), ReplaceFile.cpp (the temporary copy and the
// sequence that ties them together).
#pragma once

#include "foundation/util/ReplaceFile.h"

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace replace_file
{
std::string ErrnoText(int err);
std::string FolderOf(const std::string &path);

struct OldAccess;

// Where a save goes: the file this process's plain open of the user's name reaches.
struct SaveTarget
{
	// A held image whose file is gone: what the held file gave bounds every file the save makes.
	const OldAccess *madeWithin = nullptr;
	int fd = -1;          // that open, for writing (read-write when it made the file on the image route)
	// Nothing is at the name, or a link leads to no file: no file is open (fd -1), and the save's
	// complete copy takes the name, or, written in place instead, a file is made there.
	bool nameFree = false;
	bool created = false; // the save made the file at the name, to write it in place
	struct stat st = {};  // the file as opened
	// Its own name in its folder, itself no link ("" when it cannot be found again); where the
	// name is free, the name a new file takes (the end of the links, where the name is one).
	std::string name;
	// A file the open made for a held image: the rights it could not be given, as a sentence of a
	// warning ("" when it has all it is due).
	std::string lacks;

	SaveTarget() = default;
	SaveTarget(const SaveTarget &) = delete;
	SaveTarget &operator=(const SaveTarget &) = delete;
	~SaveTarget();
	// Hands the descriptor over; the target no longer closes it.
	int Release(void);
};

/* Opens the file this process's plain create-or-truncate open of the name would reach, but
   without truncating it, then finds the file's own name for a rename over it; where nothing is
   there, nothing is made (`nameFree`).  A file that is there is opened again by a create-open of
   the name where the check the system makes of opens that create could refuse it; with
   `expected` (a held image) it is opened without creating, as its mount opened it.  False, with
   `error` naming `fName`, when refused, not a regular file, (with `expected`) another file than
   that one, or (without it) another file than the one first opened, which is left as it is. */
bool OpenSaveTarget(const std::string &fName, const ExpectedFile *expected, SaveTarget &target, std::string &error);
/* Where the name was free and the bytes go in place after all: makes the file there exclusively
   (read-write) and opens it into `target` (`created`).  False, with `error`, when it cannot be
   made or kept; `holds`: what the name then holds (Old where nothing was made: as it was), and
   where that is the made file (MadeLeft), `target` keeps it open. */
bool MakeFileAtName(const std::string &fName, SaveTarget &target, std::string &error, FileNowHolds &holds);
/* A file the save has just made, asked `asked` of its create, read back before any byte goes in:
   `wider` says how it admits someone more than `bound` (the file it stands in for) gave them
   (AdmitsMoreThan), as a volume that widens new files makes it ("made 0644 where 0600 was
   asked"); "" when it admits no one more.  Someone may already hold such a file open, so it must
   get none of the user's bytes.  0, or the error of the look. */
int WiderThanAsked(int fd, mode_t asked, const OldAccess &bound, std::string &wider);
/* Why such a file gets none of the user's bytes, with `wider` as WiderThanAsked tells it: one made
   afresh in place of a held image's deleted file (`afresh`), else a new copy of an existing file. */
std::string TooWideText(bool afresh, const std::string &wider);
/* The mode a save asks of a create: what a plain create asks, or, where the save makes a file in
   place of a held image's, its owner's read and write only, which that owner always keeps; then
   `FileMadeWithin`, right after the create, gives such a file the rest of what it is due.  Its
   error (the made file cannot be kept within the held file's rights) names nothing: "" when it
   is; `lacks` receives what the file could not be given, as a sentence of a warning. */
mode_t CreateModeFor(const SaveTarget &target);
std::string FileMadeWithin(const SaveTarget &target, int fd, std::string &lacks);
// Once its bytes are in, a file made for a held image gets back its set-id bits (GiveSetIdBitsBack):
// what it still lacks, as a sentence of a warning ("" when nothing, or the file is no such one).
std::string SetIdBitsAfterBytes(const SaveTarget &target, int fd);
/* Removes the empty file a failed save made, while the name still holds that very file.  What
   `fName` then reaches: no file, the made file (MadeLeft: it could not be looked at or removed,
   or is not empty) or another file. */
FileNowHolds RemoveMadeFile(const SaveTarget &target, const std::string &fName);

// The old file's access, captured once before any copy is given it.
struct OldAccess
{
	uid_t uid = 0;
	gid_t gid = 0;
	mode_t mode = 0;                 // permission and set-id bits
	std::string acl;                 // the access list as the kernel keeps it; "" when none
	int aclError = 0;                // there is one, but it could not be read: the system's error
	std::vector<std::pair<std::string, std::string>> attributes; // every other readable one
	std::vector<std::string> unreadable;                         // names listed but not readable
	int listError = 0; // the attributes could not be listed: the system's error
};
OldAccess CaptureAccess(int fd, const struct stat &st);

/* What a copy could not be given of the old file's access, as the copy itself shows it: a change
   the volume answered success to but did not make counts as not given, and each refused change
   keeps its own error (0: it answered success). */
struct NotGiven
{
	bool owner = false;                   // owner and group (the copy keeps the group where it can)
	bool otherGroup = false;              // of those, the group too: the copy has another one
	int ownerError = 0;                   // of the change of owner; 0 when it answered success
	bool acl = false;                     // the access list
	int aclChangeError = 0;               // of the list's change; 0 when it answered success
	// A list (the folder's, or one the volume did not keep) could not be taken off: it stays, its
	// group class closed, and so the file's group gets nothing.
	bool listLeft = false;
	int listOffError = 0;                 // of the list's removal; 0 when it answered success
	std::vector<std::string> attributes;  // extended attributes, by name
	std::vector<std::string> attributesAccepted;
	bool attributeList = false;           // the old file's attributes could not be listed
	bool mode = false;                    // the copy has another mode than it was to be given
	int modeError = 0;                    // of the mode's change; 0 when it answered success
	bool Any(void) const { return owner || acl || listLeft || !attributes.empty() || attributeList || mode; }
};

/* The rights a file is given in one step: its access list as the kernel keeps it ("" for none),
   its mode (set-id bits too), and the mode it gets instead where the volume refuses that list or
   does not keep it (its group class and others only what every user who may be in them had). */
struct Rights
{
	std::string acl;
	mode_t mode = 0;
	mode_t withoutList = 0;
};

/* Gives the copy open on `fd` the old owner and group, unless it has them already.  A copy about
   to pass to another owner is closed to everyone first; one that cannot take the owner stays ours
   and private, and with `keepGroup` keeps the old group where it can.  Sets `notGiven.owner` when
   the copy's owner or group still differ. */
void GiveOwner(int fd, const OldAccess &old, bool keepGroup, NotGiven &notGiven);
// Gives the copy every attribute it can take; what it does not have then (or what could not be
// read or listed on the old file) goes into `notGiven`.
void GiveAttributes(int fd, const OldAccess &old, NotGiven &notGiven);
/* Gives the file open on `fd` its list and mode in an order that admits nobody more at any moment
   than the file did before nor than it will at the end, also on a volume that shows the mode a
   list implies before it keeps the list (btrfs), or one that takes the list before the mode: a
   list goes on first with its group class and others closed (so the mode it implies admits its
   owner alone), then whole; the mode comes last.  Where the list is refused or not kept, and
   where the file is to have none, the file's group class is closed by its mode before any list is
   taken off, and only then does it get `withoutList` (or its mode); a list that cannot be taken
   off stays with that class closed (`notGiven.listLeft`).  Each refusal keeps its own error. */
void GiveRights(int fd, const Rights &rights, NotGiven &notGiven);
/* The rights a copy of `old` is given by what it has been given so far (its owner and group): the
   old list (its mask no wider than others where its group is another) and mode, with no set-id
   bits for another owner; without the list, each class only what every user in it had. */
Rights CopyRights(int fd, const OldAccess &old, const NotGiven &notGiven);
/* The copy read back after its last step, before its flush: whatever of the old access it does
   not have is not given, whatever the calls answered (the mode's change rewrites the list's mask,
   a change of owner may drop set-id bits).  Where that finds more than the steps did, its rights
   are given again for what it now lacks, so it is never wider than the old file. */
void ReadBackGiven(int fd, const OldAccess &old, NotGiven &notGiven);
// The sentences of a warning, one per thing that differs from the old file.
std::vector<std::string> LossTexts(const OldAccess &old, int fd, const NotGiven &notGiven);
/* Whether the file open on `fd` (`st`) gives some user or group more than `bound` gave them,
   beyond what its create asked (`asked`), each entry of its list as it takes effect (without one,
   its mode's classes): a user named on `bound` what its entry gave, its owner its owner's bits,
   any other user no more than any group entry of `bound` and its others gave; its group what its
   owning entry and a named one for it gave, another group what its named entry gave, else the
   same as such a user.  Its group class and others also hold each user `bound` named that the
   file does not, and its others the members of each group of `bound` it has no entry for: none of
   them more than they had.  This process's own user may have anything. */
bool AdmitsMoreThan(int fd, const struct stat &st, mode_t asked, const OldAccess &bound);

/* Where a held image's file is gone and written afresh, every file the write-back makes admits
   no user the held file did not, whatever groups they are in, from its create on, and the user
   writing back can write it again.  It is created with its owner's read and write only
   (kMadeFileOwner); then it is the held file again where it may be: it takes the held file's
   owner and group (GiveOwner), then its list and mode as they were, as a replaced file's copy
   does, with no umask in any folder.  Where the owner or group cannot be given, by the owner and
   group it then shows (whatever a grpid mount or a set-group-ID folder gave it), each user and
   group gets what the held file's entries gave them (its mode's classes where it had no list),
   the held file's owner and group keep what they had by named entries, and a group the held file
   had no entry for gets no more than any of its group entries and its others gave.  Its owner,
   where that is this process's user, keeps read and write.  Its list and mode go on by GiveRights.
   Where the volume refuses or does not keep the list, its group class and others get only what
   every user in them had.  Returns why the file cannot be kept within that ("" when it is), a
   list that cannot be taken off (the folder's) included; where it cannot be given all of it, it
   stays narrower and `lacks` says what it lacks, as a sentence of a warning ("" when nothing). */
std::string FitMadeFile(int fd, const OldAccess &held, std::string &lacks);
/* After its bytes, the file made for a held image gets back the set-id bits due to it with its
   owner and group (a write by a process without root's rights clears them).  "" when it has all
   the held file had, else a sentence of a warning naming those it lacks and why. */
std::string GiveSetIdBitsBack(int fd, const OldAccess &held);
// What the owner of a file made for a held image gets at its create, and keeps: read and write.
constexpr mode_t kMadeFileOwner = 0600;

// Tests only: the step hook (ReplaceFile.h), called with a step's name and the file it concerns.
void StepDone(const char *step, const std::string &file);
// Tests only: the rights hook (ReplaceFile.h), called after each change of a file's rights.
void RightsChanged(int fd, const char *change, mode_t mode, const std::string &list);

// Writes all of the bytes at `at`, going on after a short write or a signal; errno on failure,
// and in `done` (when given) how many were written before it.
bool WriteAll(int fd, const unsigned char *data, size_t size, off_t at, size_t *done = nullptr);
/* True when a copy that failed with `err` for lack of room (ENOSPC, EDQUOT) says an overwrite of
   the file open on `fd` would stop part-way too: its volume writes an overwrite to new blocks, so
   it needs the room the copy was refused (quotas included, which no free-space figure shows). */
bool NoRoomForAnOverwriteEither(int fd, int err);
/* Writes over the file open on `fd` where it is: given room for all of the new contents, only
   then overwritten from its start, and cut only when the new contents are shorter; `beforeFlush`
   (when given) runs once all of them are in, before the flush.  `holds` receives what the file
   then holds. */
bool WriteInPlace(int fd, const std::string &fName, const struct stat &old, const unsigned char *data, size_t size,
                  std::string &error, FileNowHolds &holds, const std::function<void(void)> &beforeFlush = {});
} // namespace replace_file
