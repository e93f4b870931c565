// A small volume of its own for a test (btrfs, XFS...): made in a sparse file, attached to a loop
// device and mounted, then filled to leave as much free as the test asks.
#pragma once

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

/* Usage:
       LoopVolume volume(128 << 20, "btrfs");      // or (16 << 20, "ext4", "grpid"): mount options
       if(!volume.Ready()) GTEST_SKIP() << volume.Why();
       ... files under volume.Path() ...
       const uint64_t free = volume.LeaveFree(5 << 20);
   Everything goes when the object does (unmount, loop device, backing file), also after a failed
   assertion; close the test's own descriptors on the volume first, or the unmount is lazy. */
class LoopVolume
{
public:
	// `type` names the file system as mount knows it, and its mkfs program (mkfs.btrfs, mkfs.xfs);
	// `options`, when given, are the mount's own (as after mount -o: "grpid").
	LoopVolume(uint64_t size, const std::string &type, const char *options = nullptr)
	{
		if(0 != ::geteuid())
		{
			why = "needs root to attach a loop device and mount a volume";
			return;
		}
		folder = (std::filesystem::temp_directory_path() /
		          ("loop" + type + "_" + std::to_string(::getpid()) + "_" + std::to_string(++count)))
		             .string();
		std::error_code ec;
		std::filesystem::remove_all(folder, ec);
		std::filesystem::create_directories(folder + "/mnt", ec);
		const std::string image = folder + "/volume.img";
		const int fd = ec ? -1 : ::open(image.c_str(), O_CREAT | O_TRUNC | O_WRONLY | O_CLOEXEC, 0600);
		const bool made = 0 <= fd && 0 == ::ftruncate(fd, (off_t)size);
		const int err = errno;
		if(0 <= fd)
		{
			::close(fd);
		}
		if(!made)
		{
			why = "cannot make the volume's backing file " + image + ": " + std::strerror(ec ? ec.value() : err);
			return;
		}
		std::string out;
		if(0 != Run("mkfs." + type + " -q '" + image + "'", out))
		{
			why = "mkfs." + type + " cannot make a volume here: " + out;
			return;
		}
		if(0 != Run("losetup --find --show '" + image + "'", out) || out.empty())
		{
			why = "no loop device: " + out;
			return;
		}
		device = out.substr(0, out.find('\n'));
		if(0 != ::mount(device.c_str(), Path().c_str(), type.c_str(), 0, options))
		{
			why = "cannot mount a " + type + " volume" + (nullptr != options ? std::string(" -o ") + options : "") +
			      ": " + std::string(std::strerror(errno));
			return;
		}
		mounted = true;
	}
	~LoopVolume()
	{
		if(0 <= filler)
		{
			::close(filler);
		}
		if(mounted && 0 != ::umount2(Path().c_str(), 0))
		{
			::umount2(Path().c_str(), MNT_DETACH);
		}
		std::string out;
		if(!device.empty())
		{
			// A device still busy after a lazy unmount lets itself go when the volume does.
			Run("losetup -d " + device, out);
		}
		std::error_code ec;
		if(!folder.empty())
		{
			std::filesystem::remove_all(folder, ec);
		}
	}
	LoopVolume(const LoopVolume &) = delete;
	LoopVolume &operator=(const LoopVolume &) = delete;

	bool Ready(void) const { return mounted; }
	// Why the volume could not be made; "" when it is ready.
	const std::string &Why(void) const { return why; }
	// The mounted volume's folder.
	std::string Path(void) const { return folder + "/mnt"; }

	// The free space this process may use there, once all that was written is committed (btrfs
	// reports freed and taken blocks only then).
	uint64_t Free(void) const
	{
		const int fd = ::open(Path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
		struct statvfs vfs = {};
		const bool ok = 0 <= fd && 0 == ::syncfs(fd) && 0 == ::fstatvfs(fd, &vfs);
		if(0 <= fd)
		{
			::close(fd);
		}
		return ok ? (uint64_t)vfs.f_bavail * vfs.f_frsize : 0;
	}

	/* Grows or shrinks a filler file until the volume reports about `bytes` free (within 256 KiB
	   where it can), and answers what it reports then.  Files the test wrote stay as they are. */
	uint64_t LeaveFree(uint64_t bytes)
	{
		constexpr uint64_t kSlack = 256 << 10;
		if(0 > filler)
		{
			filler = ::open((Path() + "/filler").c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
		}
		uint64_t free = Free();
		for(int round = 0; 0 <= filler && round < 16; ++round)
		{
			if(free <= bytes + kSlack && free + kSlack >= bytes)
			{
				break;
			}
			if(free > bytes)
			{
				// Taking all that is asked may fail where metadata needs some of it: take less.
				const uint64_t take = free - bytes;
				if(0 != ::fallocate(filler, 0, (off_t)fillerSize, (off_t)take) &&
				   0 != ::fallocate(filler, 0, (off_t)fillerSize, (off_t)(take / 2)))
				{
					break;
				}
				struct stat st = {};
				::fstat(filler, &st);
				fillerSize = (uint64_t)st.st_size;
			}
			else
			{
				const uint64_t give = bytes - free < fillerSize ? bytes - free : fillerSize;
				if(0 == give || 0 != ::ftruncate(filler, (off_t)(fillerSize - give)))
				{
					break;
				}
				fillerSize -= give;
			}
			free = Free();
		}
		return free;
	}

private:
	static int Run(const std::string &command, std::string &out)
	{
		out.clear();
		FILE *p = ::popen((command + " 2>&1").c_str(), "r");
		if(nullptr == p)
		{
			out = std::strerror(errno);
			return -1;
		}
		char buf[512];
		size_t n;
		while(0 < (n = std::fread(buf, 1, sizeof(buf), p)))
		{
			out.append(buf, n);
		}
		return ::pclose(p);
	}

	static inline int count = 0;
	std::string folder, device, why;
	bool mounted = false;
	int filler = -1;
	uint64_t fillerSize = 0;
};
