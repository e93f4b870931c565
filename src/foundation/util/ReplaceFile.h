// Writing a whole file the machine keeps (a disk image, a state file, the CMOS file) back to disk.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

enum class WriteRoute
{
	// Only by temporary file and rename (state files, cmos.dat), unless the file has other hard
	// links: a failure keeps the old file.
	Strict,
	// A disk image: when no faithful replacement can be made, the file is written where it is.
	MayWriteInPlace,
};

/* What the file at the name holds once a save has ended, told by its texts.  Only a write in place
   can leave it holding part of the new contents. */
enum class FileNowHolds
{
	New,            // all of the new contents, flushed: the save succeeded
	// As it was (its old contents whole, or no file where none was): nothing of the new ones was
	// written, or our own write was cut back.
	Old,
	NoFile,         // no file: none was at the name, and the one this save made was removed
	PartNew,        // an overwrite in place stopped part-way: some of the new contents, the rest old
	NewWithOldTail, // all of the new contents, then the old ones past their end: the cut failed
	NewNotFlushed,  // all of the new contents, not known to be on disk: the flush failed
	MadeLeft,       // the file this save made, without the new contents: it could not be removed or looked at
	Another,        // another file than the one written or made
};

// What a file that holds `holds` keeps, as a clause of a failure text ("it holds ...").
std::string FileNowHoldsText(FileNowHolds holds);

/* The file a write-back was checked against (the file a drive holds): the name must still reach
   that very file, or, when `missing`, no file at all, and one is then made exclusively. */
struct ExpectedFile
{
	bool missing = false;
	uint64_t device = 0;
	uint64_t inode = 0;
	// The held file itself, open (-1: none).  Where `missing`, every file the save makes admits no
	// user it did not admit and gives none more than it gave, from its create on, and the user
	// writing back can read and write it.
	int heldFd = -1;
};

/* Writes the bytes to the file the user named, and only where this process's own plain open of
   that name (for writing, creating, truncating) would write.

   The name is first opened for writing as such an open would, without truncating it, so every
   check the system makes applies (permissions, a read-only volume, the protection of links and
   of other users' files in shared sticky folders); links it follows are followed, and a link
   stays a link.  A refusal is the system's reason, naming the file, and changes nothing.  An
   existing file is first opened without creating; for a save by name (no `expected`) it is then
   opened once more by a create-open that neither truncates nor is exclusive where the system's
   check of opens that create could refuse it: another user's file, not the folder owner's, in a
   sticky folder others or a group may write, or one whose own name or folder cannot be looked at
   (a held image's file stays opened as its mount opened it).  Should that open reach another file
   (the first went meanwhile), the save fails and leaves that file as it is: an open that may
   create cannot tell whether it made it, so an empty file of this user may then stand at the
   name, and the next save by the name replaces it.  Where nothing is at the name (or
   a link leads to no file) nothing is made there: the complete, flushed copy takes the name (at
   the links' end) by a rename that replaces nothing (a plain rename where the volume cannot tell),
   so a save killed at any moment leaves no file there or the whole new one, and at most a
   temporary file beside it.  Only where such a disk image goes in place after all (below) is it
   made at the name first, and a kill may then leave it partial; when that save fails it is
   removed again, only while the name still reaches it and it is empty, and one that cannot be
   looked at or removed is named in `error` as left at its name.  A FIFO or device is refused, as
   is a file with no write bit at all (its owner made it read-only, even for a process that could
   override that).

   First route: the bytes go into a fresh temporary file beside the file that open reached,
   created exclusively.  It is read back right after its create: where it admits anyone the old
   file does not (a volume that widens new files), someone may already hold it open, so it gets
   none of the bytes: it is removed, and an image goes in place, a state file fails with that
   reason.  Until it is written and has the old owner and group only this process's user can
   open it; it is then given the old extended attributes, access list and mode, flushed
   (its rights with its bytes) and renamed over the file, so the name holds the old file or the
   new one, each with the same rights, at every moment.  Rights are given in an order that admits
   nobody more in between, whatever a volume shows between a mode and its list (btrfs shows the
   mode a list implies first): a list goes on first with its group class and others closed, then
   whole, then the mode; a list comes off only once the mode has closed its group class.  Where nothing was at the name the copy
   is made by a create that asks what a plain create asks, so the umask or the folder's default
   access list apply and nothing more is given (a held image made afresh excepted: see `expected`
   below).  A failure on this route leaves the old file untouched and no temporary file behind
   (one that cannot be removed is named in `error` where it lies), and is told by the failing
   step's own error.  What the copy has is read back from
   it after its last step: a change the volume answered success to but did not make counts as not
   given, and the warning says so.  On
   the strict route a copy that cannot be given the old owner, mode, an attribute or the access
   list is still saved, never wider than the old file, and `warning` names what now differs:
   without its owner it keeps the group where it can and the mode without the set-id bits (another
   group gets no more than others); without its access list its group and others get only what
   the list gave every user among them, never the list's mask (none where the list could not be
   read); a folder's list that cannot be taken off stays with its group class closed.  Each
   refusal is named with its own error.  Nothing that already matches is changed or named.  A name
   that is a mount point of its own cannot be replaced: a state file there fails.

   In place, through the descriptor of that checked open: a file with other hard links is always
   written where it is (a rename would split it from them).  With WriteRoute::MayWriteInPlace so
   is a file whose replacement cannot be made faithfully, for these causes only: a name that is a
   mount point of its own (told by the system before any copy is made; where it cannot tell, by a
   read-only folder at the copy's create or a busy rename); the folder takes no new file (EACCES,
   EPERM at the copy's create or rename); no room for a second copy (ENOSPC, EDQUOT at its create,
   write or flush); a temporary name too long (ENAMETOOLONG); the copy could not be given the old
   owner, group, mode, an extended attribute or the access list (or the attributes could not be
   listed); the copy admitted others than the file as its create returned; or the file's name
   cannot be found again for the rename.  Where the name was free, the file is then made there
   first (the folder taking no new file then refuses it too).  On a volume where an
   overwrite takes new blocks (copy on write, shared extents) no room for a copy says no room for
   an overwrite either: such a failure of the copy fails the save, the old file whole.  Before any
   old byte is overwritten the file gets room for all of the new contents: on such a volume it
   must report that much free, else the write fails with ENOSPC untouched; then the blocks the new
   contents add are reserved (the holes within the new length and the part past the old end, never
   the blocks the file has, nor a tail a shorter file cuts), or, where the file system reserves
   none, the part past the old end is written first.  When that fails the file is cut back to its
   old length and keeps its old contents.  Only then is it overwritten from its start, cut when the
   new contents are shorter, and flushed.  A failure in place says in `error` what the file then
   holds.  Any other error of the first route (EIO, EROFS, EFBIG...) is a failure as above.

   Another program may move a file to the name at any moment; such a file is never written over.
   With `expected`, an open that reaches another file than that one is refused (nothing is
   written), and a file to be made is only made exclusively.  The rename exchanges the two names
   where the system can, and keeps the result only when the file it took the name from is the one
   opened: otherwise the names are exchanged back, that other file stays at the name untouched,
   and the save fails.  On a volume that cannot exchange names (vfat, NFS, most FUSE volumes) it
   is a plain rename, and a file moved to the name in the instant before it is replaced by it.
   A copy for a free name takes it only while it stays free, where the volume can tell.

   On failure `error` says why.

   keptFd: when given, receives a descriptor (read-write, close-on-exec) of the file that now
   holds the bytes if that is a new file (the renamed copy, or on the image route a file this call
   made and wrote in place), with the advisory write lock taken on it before the rename or the
   first byte; -1 when the old file was kept (written in place).  On the image route a failed save
   hands over the file it made that is still at the name, locked the same way: the caller's next
   save takes it as that save's own file.  The caller owns it.
   warning: when given, receives what a successful save could not keep (empty when nothing).
   expected: when given, the file the name must reach; without it a save may create or replace
   whatever its plain open reaches.  A held image written afresh after its file was deleted is
   bounded by that file (`heldFd`): each file the save makes (its copy, or the file made at the
   name to be written in place) is created with its owner's read and write only, and read back
   at once: one that then admits anyone the held file did not gets no byte, is removed, and the
   save fails with that reason.  Then it is the held file again where this process may make it so:
   it takes the held file's owner and group (root may give any; a member of the held file's group
   that group), then its access list and mode as they were, as a replaced file's copy does, with
   no umask in any folder; its set-id bits are given again once its bytes are in (a write by a
   process without root's rights clears them).  Where the owner or group cannot be given, by the owner and group it
   then shows (a grpid or bsdgroups mount or a set-group-ID folder decides its group), each user
   and group gets what the held file's entries gave them within its mask (its mode's classes
   without a list), the held file's owner and group keep what they had by named entries, and a
   group it had no entry for gets no more than any of its group entries and its others gave, so
   that no user, whatever groups they are in, gets more than the held file gave them.  Its owner
   (the user writing back) gets read and write whatever the held file gave it, so the next
   write-back can write it.  Where the volume refuses a change (or answers success without making
   it), the file stays narrower and is saved, its group class and others, without the list, only
   what every user in them had, and `warning` says what it lacks; a made file that cannot be kept
   within the held file's rights fails the save, as does one that keeps a list it is not due (the
   folder's, which cannot be taken off).  A held file whose list cannot be read gives its owner
   alone: whom that list kept out is not known.
   holds: when given, receives what the file at the name now holds. */
bool ReplaceFileContents(const std::string &fName, const unsigned char *data, size_t size, std::string &error,
                         WriteRoute route = WriteRoute::Strict, int *keptFd = nullptr,
                         std::string *warning = nullptr, const ExpectedFile *expected = nullptr,
                         FileNowHolds *holds = nullptr);
bool ReplaceFileContents(const std::string &fName, const std::vector<unsigned char> &bytes, std::string &error,
                         WriteRoute route = WriteRoute::Strict, int *keptFd = nullptr,
                         std::string *warning = nullptr, const ExpectedFile *expected = nullptr,
                         FileNowHolds *holds = nullptr);

// Why a write-back refuses a name that now reaches another file than the one it holds.
std::string NoLongerTheFileText(const std::string &path);

/* False, with the reason, when an existing file may not be written by this process: no write
   permission, a read-only file system, or no write bit in its mode at all (a file its owner made
   read-only stays so even for a process that could override that).  A missing file may be made. */
bool FileMayBeWritten(const std::string &fName, std::string &why);

// True when both names reach the same existing file (same device and inode).
bool SameExistingFile(const std::string &a, const std::string &b);

// Tests only: called with the temporary file's name just before it takes the file's name.
void SetReplaceFileBeforeRenameHook(void (*hook)(const std::string &temporary));
/* Tests only: called after each step of the copy route with the step's name ("created",
   "written", "owner", "attributes", "rights", "flushed", "renamed") and the copy's
   name (after "renamed", the file's); with "made" and the name of each file the save makes
   (the copy, or a file made at the name to be written in place) the moment its create returns;
   and with "opened" and the name saved to once its first open has found a file there (before a
   save by name opens it again). */
void SetReplaceFileStepHook(void (*hook)(const char *step, const std::string &temporary));
/* Tests only: called right after each change a save asks of the rights of a file it made (its
   copy, or a file made in place of a held image's), whether the change took or not, with the
   file's descriptor and the change: "owner", "mode" (`mode`, as asked), "list" (`list`, the access
   list asked, as the kernel keeps it) or "list off". */
void SetReplaceFileRightsHook(void (*hook)(int fd, const char *change, mode_t mode, const std::string &list));
