// What a volume tells about writing a file in place: whether an overwrite takes new room, and whether a name is a mount of its own.
#include "foundation/util/VolumeFacts.h"

#include <fcntl.h>
#include <linux/fiemap.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <vector>

namespace
{
// statfs magic numbers.
constexpr uint32_t kBtrfs = 0x9123683E, kBcachefs = 0xCA451A4E, kZfs = 0x2FC12FC1, kNilfs = 0x3434;
constexpr uint32_t kExt = 0xEF53, kXfs = 0x58465342, kTmpfs = 0x01021994, kRamfs = 0x858458F6;

std::atomic<uint64_t> volumeTypeForTests{0};

// 0 when fstatfs fails: no known type has that number.
uint64_t VolumeType(int fd)
{
	const uint64_t forced = volumeTypeForTests.load(std::memory_order_relaxed);
	if(0 != forced)
	{
		return forced;
	}
	struct statfs sfs = {};
	if(0 != ::fstatfs(fd, &sfs))
	{
		return 0;
	}
	// The magic numbers are 32-bit; f_type is a signed word, sign-extended where it is 32 bits.
	return static_cast<uint32_t>(sfs.f_type);
}

bool MarkedNoCopyOnWrite(int fd)
{
	int flags = 0;
	return 0 == ::ioctl(fd, FS_IOC_GETFLAGS, &flags) && 0 != (flags & FS_NOCOW_FL);
}

bool AnyExtentShared(int fd)
{
	constexpr size_t kBatch = 64;
	std::vector<unsigned char> buf(sizeof(struct fiemap) + kBatch * sizeof(struct fiemap_extent));
	auto *map = reinterpret_cast<struct fiemap *>(buf.data());
	uint64_t start = 0;
	for(;;)
	{
		*map = {};
		map->fm_start = start;
		map->fm_length = FIEMAP_MAX_OFFSET - start;
		map->fm_extent_count = kBatch;
		if(0 != ::ioctl(fd, FS_IOC_FIEMAP, map) || 0 == map->fm_mapped_extents)
		{
			return false;
		}
		for(uint32_t i = 0; i < map->fm_mapped_extents; ++i)
		{
			if(0 != (map->fm_extents[i].fe_flags & FIEMAP_EXTENT_SHARED))
			{
				return true;
			}
		}
		const struct fiemap_extent &last = map->fm_extents[map->fm_mapped_extents - 1];
		const uint64_t next = last.fe_logical + last.fe_length;
		if(0 != (last.fe_flags & FIEMAP_EXTENT_LAST) || next <= start)
		{
			return false;
		}
		start = next;
	}
}

MountRoot MountRootAt(int dirFd, const char *path, int flags)
{
#if defined(__ANDROID__) && __ANDROID_API__ < 30
	(void)dirFd;
	(void)path;
	(void)flags;
	return MountRoot::Unknown;
#else
	struct statx stx = {};
	if(0 != ::statx(dirFd, path, flags | AT_NO_AUTOMOUNT, STATX_TYPE, &stx) ||
	   0 == (stx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT))
	{
		return MountRoot::Unknown;
	}
	return 0 != (stx.stx_attributes & STATX_ATTR_MOUNT_ROOT) ? MountRoot::Yes : MountRoot::No;
#endif
}
} // namespace

OverwriteRoom OverwriteRoomFor(uint64_t volumeType, bool noCopyOnWrite, bool sharedExtents)
{
	// Shared blocks are copied before they are changed, whatever the volume.
	if(sharedExtents)
	{
		return OverwriteRoom::Needed;
	}
	switch(volumeType)
	{
	case kBtrfs:
		return noCopyOnWrite ? OverwriteRoom::NotNeeded : OverwriteRoom::Needed;
	case kBcachefs:
	case kZfs:
	case kNilfs:
		return OverwriteRoom::Needed;
	case kExt:
	case kXfs:
	case kTmpfs:
	case kRamfs:
		return OverwriteRoom::NotNeeded;
	default:
		return OverwriteRoom::Unknown;
	}
}

OverwriteRoom OverwriteRoomOf(int fd)
{
	const uint64_t type = VolumeType(fd);
	const bool noCopyOnWrite = MarkedNoCopyOnWrite(fd);
	// The extent map can be slow to walk on a copy-on-write volume: ask it only when it decides.
	if(OverwriteRoom::Needed == OverwriteRoomFor(type, noCopyOnWrite, false))
	{
		return OverwriteRoom::Needed;
	}
	return OverwriteRoomFor(type, noCopyOnWrite, AnyExtentShared(fd));
}

int CheckRoomForOverwrite(int fd, uint64_t size)
{
	if(OverwriteRoom::Needed != OverwriteRoomOf(fd))
	{
		return 0;
	}
	struct statvfs vfs = {};
	if(0 != ::fstatvfs(fd, &vfs))
	{
		return errno;
	}
	const uint64_t unit = 0 != vfs.f_frsize ? vfs.f_frsize : vfs.f_bsize;
	if(0 == unit)
	{
		return 0;
	}
	// f_bavail * unit >= size, without the product overflowing.
	return vfs.f_bavail >= size / unit + (0 != size % unit ? 1 : 0) ? 0 : ENOSPC;
}

void SetVolumeTypeForTests(uint64_t volumeType)
{
	volumeTypeForTests.store(volumeType, std::memory_order_relaxed);
}

MountRoot IsMountRoot(const std::string &name)
{
	return MountRootAt(AT_FDCWD, name.c_str(), AT_SYMLINK_NOFOLLOW);
}

MountRoot IsMountRoot(int fd)
{
	return MountRootAt(fd, "", AT_EMPTY_PATH);
}
