// What the volume under an open file tells about writing that file where it is.
#pragma once

#include <cstdint>
#include <string>

/* Whether overwriting a file's existing bytes takes new room on its volume.  Where it does (a
   copy-on-write volume, or extents shared with another file), a reservation of blocks does not
   cover an overwrite, so a write in place can stop part-way at "No space left on device" unless
   the free space was checked first. */
enum class OverwriteRoom
{
	NotNeeded, // the bytes are rewritten where they lie (ext2/3/4, XFS, tmpfs, ramfs)
	Needed,    // every byte written goes to new blocks
	Unknown,   // a volume whose behaviour we do not know (FUSE, NFS, overlay, vfat...)
};

// The decision alone: the volume's statfs type, whether the file is marked no-copy-on-write
// (FS_NOCOW_FL) and whether any of its extents are shared with another file.
OverwriteRoom OverwriteRoomFor(uint64_t volumeType, bool noCopyOnWrite, bool sharedExtents);

// The same for an open file, from its volume (fstatfs), its flags and its extent map.  An extent
// map the volume cannot give counts as not shared.
OverwriteRoom OverwriteRoomOf(int fd);

// 0 when a write in place of `size` bytes (the whole new contents) may start on the open file: no
// new room is needed, or the volume reports at least that much free for this process.  Otherwise
// the errno to fail with: ENOSPC, or that of fstatvfs.
int CheckRoomForOverwrite(int fd, uint64_t size);

// Makes OverwriteRoomOf take every file for one on a volume of this statfs type, so a test can
// show a copy-on-write volume without one; 0 reads the real type again.
void SetVolumeTypeForTests(uint64_t volumeType);

/* Whether a file is the root of a mount of its own (a single file bind-mounted over another, as a
   container's single-file volume is): such a name cannot be renamed over.  Unknown where the
   system does not say (kernels before 5.8, Android before API level 30). */
enum class MountRoot
{
	Yes,
	No,
	Unknown,
};
// The name itself, a final link not followed.
MountRoot IsMountRoot(const std::string &name);
// The file an open descriptor reached, at the place it was opened through.
MountRoot IsMountRoot(int fd);
