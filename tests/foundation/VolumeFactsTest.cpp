// What the volume under a file tells about writing it in place: whether an overwrite takes new
// room (and the free-space check that follows), and whether a name is a mount of its own.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "LoopVolume.h"
#include "foundation/util/VolumeFacts.h"

namespace fs = std::filesystem;

namespace
{
constexpr uint64_t kBtrfs = 0x9123683E, kExt = 0xEF53, kXfs = 0x58465342;
constexpr uint64_t kImage = 8 << 20;

// An open descriptor, closed when the test leaves, also on a failed assertion.
struct Fd
{
	int fd;
	explicit Fd(int f) : fd(f) {}
	~Fd()
	{
		if(0 <= fd)
		{
			::close(fd);
		}
	}
	Fd(const Fd &) = delete;
	Fd &operator=(const Fd &) = delete;
	operator int() const { return fd; }
};

// Reads the real volume type again when the test leaves.
struct ForcedVolumeType
{
	explicit ForcedVolumeType(uint64_t type) { SetVolumeTypeForTests(type); }
	~ForcedVolumeType() { SetVolumeTypeForTests(0); }
};

std::vector<unsigned char> Pattern(size_t size, unsigned char seed)
{
	std::vector<unsigned char> v(size);
	for(size_t i = 0; i < size; ++i)
	{
		v[i] = (unsigned char)(seed + i * 7 + (i >> 12));
	}
	return v;
}

// The whole buffer at offset 0 and flushed; the errno that stopped it, or 0.
int WriteAll(int fd, const std::vector<unsigned char> &bytes)
{
	size_t done = 0;
	while(done < bytes.size())
	{
		const ssize_t n = ::pwrite(fd, bytes.data() + done, bytes.size() - done, (off_t)done);
		if(n <= 0)
		{
			return n < 0 ? errno : ENOSPC;
		}
		done += (size_t)n;
	}
	return 0 == ::fsync(fd) ? 0 : errno;
}

std::vector<unsigned char> ReadAll(int fd, size_t size)
{
	std::vector<unsigned char> v(size);
	EXPECT_EQ((ssize_t)size, ::pread(fd, v.data(), size, 0));
	return v;
}

// A new file of `size` pattern bytes, marked no-copy-on-write while still empty (the only time
// the mark takes); open read-write.
int MakeFile(const std::string &path, size_t size, bool noCopyOnWrite)
{
	const int fd = ::open(path.c_str(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, 0600);
	EXPECT_LE(0, fd) << path << ": " << std::strerror(errno);
	int flags = 0;
	if(noCopyOnWrite)
	{
		EXPECT_EQ(0, ::ioctl(fd, FS_IOC_GETFLAGS, &flags)) << std::strerror(errno);
		flags |= FS_NOCOW_FL;
		EXPECT_EQ(0, ::ioctl(fd, FS_IOC_SETFLAGS, &flags)) << std::strerror(errno);
	}
	EXPECT_EQ(0, WriteAll(fd, Pattern(size, 1)));
	return fd;
}

class ScratchFolder : public ::testing::Test
{
protected:
	std::string dir;

	void SetUp() override
	{
		dir = (fs::temp_directory_path() / ("volumefacts_" + std::to_string(::getpid()))).string();
		fs::remove_all(dir);
		fs::create_directories(dir);
	}
	void TearDown() override
	{
		for(auto m = mounts.rbegin(); m != mounts.rend(); ++m)
		{
			::umount2(m->c_str(), MNT_DETACH);
		}
		std::error_code ec;
		fs::remove_all(dir, ec);
	}
	bool Mount(const char *source, const std::string &target, const char *type, unsigned long flags,
	           const char *options)
	{
		if(0 != ::mount(source, target.c_str(), type, flags, options))
		{
			ADD_FAILURE() << "mount " << target << ": " << std::strerror(errno);
			return false;
		}
		mounts.push_back(target);
		return true;
	}

private:
	std::vector<std::string> mounts;
};
} // namespace

TEST(OverwriteRoom, DecidedByVolumeTypeCopyOnWriteMarkAndSharing)
{
	constexpr uint64_t kBcachefs = 0xCA451A4E, kZfs = 0x2FC12FC1, kNilfs = 0x3434, kTmpfs = 0x01021994,
	                   kRamfs = 0x858458F6, kFuse = 0x65735546, kNfs = 0x6969, kOverlay = 0x794C7630,
	                   kVfat = 0x4D44, kF2fs = 0xF2F52010;
	using R = OverwriteRoom;
	const struct
	{
		uint64_t type;
		bool noCopyOnWrite, shared;
		OverwriteRoom want;
	} cases[] = {
		{kBtrfs, false, false, R::Needed},
		{kBtrfs, true, false, R::NotNeeded},
		{kBtrfs, true, true, R::Needed},
		// Only btrfs is known to overwrite a marked file where it lies.
		{kBcachefs, true, false, R::Needed},
		{kZfs, false, false, R::Needed},
		{kNilfs, false, false, R::Needed},
		{kExt, false, false, R::NotNeeded},
		{kXfs, false, false, R::NotNeeded},
		{kXfs, false, true, R::Needed},
		{kTmpfs, false, false, R::NotNeeded},
		{kRamfs, false, false, R::NotNeeded},
		{kFuse, false, false, R::Unknown},
		{kNfs, false, false, R::Unknown},
		{kOverlay, false, false, R::Unknown},
		{kVfat, false, false, R::Unknown},
		{kF2fs, false, false, R::Unknown},
		{kOverlay, false, true, R::Needed},
		{0, false, false, R::Unknown},
	};
	for(const auto &c : cases)
	{
		EXPECT_EQ(c.want, OverwriteRoomFor(c.type, c.noCopyOnWrite, c.shared))
			<< std::hex << c.type << " no-cow " << c.noCopyOnWrite << " shared " << c.shared;
	}
}

// Wherever the tests run: a volume taken for copy-on-write checks its free space, any other
// does not, and a descriptor that cannot be asked fails with its own error.
TEST_F(ScratchFolder, CheckRoomForOverwriteAsksFreeSpaceOnlyWhereRoomIsNeeded)
{
	Fd fd(MakeFile(dir + "/image", 4096, false));
	{
		ForcedVolumeType btrfs(kBtrfs);
		EXPECT_EQ(OverwriteRoom::Needed, OverwriteRoomOf(fd));
		EXPECT_EQ(ENOSPC, CheckRoomForOverwrite(fd, UINT64_MAX));
		EXPECT_EQ(0, CheckRoomForOverwrite(fd, 4096));
		EXPECT_EQ(0, CheckRoomForOverwrite(fd, 0));
		EXPECT_EQ(EBADF, CheckRoomForOverwrite(-1, 4096));
	}
	ForcedVolumeType ext(kExt);
	EXPECT_EQ(0, CheckRoomForOverwrite(fd, UINT64_MAX));
}

// A hard-linked image on a full tmpfs must still be written where it is: no free-space check.
TEST_F(ScratchFolder, FullTmpfsNeedsNoRoomToOverwrite)
{
	if(0 != ::geteuid())
	{
		GTEST_SKIP() << "needs root to mount a small tmpfs";
	}
	const std::string vol = dir + "/tmpfs";
	fs::create_directories(vol);
	ASSERT_TRUE(Mount("tmpfs", vol, "tmpfs", 0, "size=256k"));
	Fd fd(::open((vol + "/image").c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600));
	ASSERT_LE(0, fd);
	const std::vector<unsigned char> block(4096, 0x5A);
	off_t end = 0;
	while(0 < ::pwrite(fd, block.data(), block.size(), end))
	{
		end += (off_t)block.size();
	}
	ASSERT_EQ(ENOSPC, errno);
	ASSERT_EQ(0, ::link((vol + "/image").c_str(), (vol + "/other").c_str()));

	EXPECT_EQ(OverwriteRoom::NotNeeded, OverwriteRoomOf(fd));
	EXPECT_EQ(0, CheckRoomForOverwrite(fd, (uint64_t)end));
}

// The case that once left an image part new, part old: on a nearly full btrfs volume an overwrite
// is refused before its first byte while the volume has less free than the whole image, and goes
// through once it has enough.
TEST(OverwriteRoomOnBtrfs, CopyOnWriteImageWaitsForRoomForAllOfIt)
{
	LoopVolume volume(128 << 20, "btrfs");
	if(!volume.Ready())
	{
		GTEST_SKIP() << volume.Why();
	}
	Fd fd(MakeFile(volume.Path() + "/image", kImage, false));
	ASSERT_LE(0, fd);
	EXPECT_EQ(OverwriteRoom::Needed, OverwriteRoomOf(fd));

	for(const uint64_t level : {2u << 20, 5u << 20, 7u << 20})
	{
		const uint64_t free = volume.LeaveFree(level);
		ASSERT_LT(free, kImage) << "the volume could not be filled to leave " << level;
		EXPECT_EQ(ENOSPC, CheckRoomForOverwrite(fd, kImage)) << free << " bytes free";
	}

	const uint64_t free = volume.LeaveFree(24 << 20);
	ASSERT_GE(free, kImage + (4 << 20));
	EXPECT_EQ(0, CheckRoomForOverwrite(fd, kImage)) << free << " bytes free";
	// To the byte, on a volume nothing else writes to.
	const uint64_t now = volume.Free();
	EXPECT_EQ(0, CheckRoomForOverwrite(fd, now));
	EXPECT_EQ(ENOSPC, CheckRoomForOverwrite(fd, now + 1));
	const std::vector<unsigned char> next = Pattern(kImage, 2);
	ASSERT_EQ(0, WriteAll(fd, next));
	EXPECT_TRUE(next == ReadAll(fd, kImage));
}

// A file marked no-copy-on-write is overwritten where it lies, even with almost nothing free;
// once its extents are shared with a reflinked copy, both need room again.
TEST(OverwriteRoomOnBtrfs, NoCopyOnWriteFileNeedsRoomOnlyWhenShared)
{
	LoopVolume volume(128 << 20, "btrfs");
	if(!volume.Ready())
	{
		GTEST_SKIP() << volume.Why();
	}
	Fd fd(MakeFile(volume.Path() + "/image", kImage, true));
	Fd original(MakeFile(volume.Path() + "/original", 1 << 20, true));
	Fd copy(::open((volume.Path() + "/copy").c_str(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, 0600));
	ASSERT_LE(0, fd);
	ASSERT_LE(0, original);
	ASSERT_LE(0, copy);
	int flags = FS_NOCOW_FL;
	ASSERT_EQ(0, ::ioctl(copy, FS_IOC_SETFLAGS, &flags)) << std::strerror(errno);
	ASSERT_EQ(0, ::ioctl(copy, FICLONE, (int)original)) << std::strerror(errno);

	EXPECT_EQ(OverwriteRoom::NotNeeded, OverwriteRoomOf(fd));
	EXPECT_EQ(OverwriteRoom::Needed, OverwriteRoomOf(original));
	EXPECT_EQ(OverwriteRoom::Needed, OverwriteRoomOf(copy));
	{
		// Sharing is told by the extent map, whatever the volume's type.
		ForcedVolumeType xfs(kXfs);
		EXPECT_EQ(OverwriteRoom::Needed, OverwriteRoomOf(copy));
		EXPECT_EQ(OverwriteRoom::NotNeeded, OverwriteRoomOf(fd));
	}

	const uint64_t free = volume.LeaveFree(2 << 20);
	ASSERT_LT(free, kImage);
	EXPECT_EQ(0, CheckRoomForOverwrite(fd, kImage)) << free << " bytes free";
	EXPECT_EQ(ENOSPC, CheckRoomForOverwrite(copy, 4 << 20)) << free << " bytes free";
	const std::vector<unsigned char> next = Pattern(kImage, 2);
	ASSERT_EQ(0, WriteAll(fd, next));
	EXPECT_TRUE(next == ReadAll(fd, kImage));
}

// A file bind-mounted over another (a container's single-file volume) is a mount of its own, by
// name and by descriptor; the file beneath it, plain files and a tmpfs folder answer as they are.
TEST_F(ScratchFolder, TellsMountRoots)
{
	const std::string plain = dir + "/plain.img", real = dir + "/real.img", disk = dir + "/disk.img";
	for(const std::string &p : {plain, real, disk})
	{
		::close(MakeFile(p, 512, false));
	}
	if(MountRoot::Unknown == IsMountRoot(plain))
	{
		GTEST_SKIP() << "this system does not tell mount roots (statx STATX_ATTR_MOUNT_ROOT)";
	}
	EXPECT_EQ(MountRoot::No, IsMountRoot(plain));
	if(0 != ::geteuid())
	{
		GTEST_SKIP() << "needs root to bind-mount a file and mount a tmpfs";
	}
	const std::string folder = dir + "/tmpfs";
	fs::create_directories(folder);
	ASSERT_TRUE(Mount(real.c_str(), disk, nullptr, MS_BIND, nullptr));
	ASSERT_TRUE(Mount("tmpfs", folder, "tmpfs", 0, "size=64k"));

	const struct
	{
		std::string path;
		MountRoot want;
	} cases[] = {
		{plain, MountRoot::No},
		{disk, MountRoot::Yes},
		{real, MountRoot::No},
		{folder, MountRoot::Yes},
	};
	for(const auto &c : cases)
	{
		EXPECT_EQ(c.want, IsMountRoot(c.path)) << c.path;
		Fd fd(::open(c.path.c_str(), O_RDONLY | O_CLOEXEC));
		ASSERT_LE(0, fd) << c.path;
		EXPECT_EQ(c.want, IsMountRoot(fd)) << c.path << " by descriptor";
	}
}
