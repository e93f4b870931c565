// The 32 open-file slots of a shared drive.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "filesharing/HostFileSystem.h"
#include "foundation/util/DescriptorFloor.h"
#include "foundation/util/FrameConsole.h"

bool HostFileSystem::FileSlot::Close(void)
{
	if(!IsOpen())
	{
		return false;
	}
	// The descriptor is gone after close() whatever it answers, so it is never closed twice.
	const bool closed = (0 == ::close(fd));
	fd = -1;
	return closed;
}

uint32_t HostFileSystem::FileSlot::GetSize(void) const
{
	struct stat st;
	if(!IsOpen() || 0 != ::fstat(fd, &st))
	{
		return 0xFFFFFFFF;
	}
	return (uint32_t)st.st_size;
}

int64_t HostFileSystem::FileSlot::GetPosition(void) const
{
	return IsOpen() ? (int64_t)::lseek(fd, 0, SEEK_CUR) : -1;
}

namespace
{
// Reads or writes up to n bytes at the file's position, going on after interrupted and short
// calls; the bytes moved (fewer at the end of the file or when the host fails).
template <typename Transfer>
size_t MoveBytes(Transfer transfer, size_t n)
{
	size_t done = 0;
	while(done < n)
	{
		const ssize_t got = transfer(done);
		if(got < 0 && EINTR == errno)
		{
			continue;
		}
		if(got <= 0)
		{
			break;
		}
		done += (size_t)got;
	}
	return done;
}
} // namespace

std::vector<unsigned char> HostFileSystem::FileSlot::Read(uint32_t count)
{
	std::vector<unsigned char> data;
	if(!IsOpen())
	{
		return data;
	}
	data.resize(count);
	data.resize(MoveBytes([&](size_t done) { return ::read(fd, data.data() + done, data.size() - done); }, data.size()));
	return data;
}

int32_t HostFileSystem::FileSlot::Write(const std::vector<unsigned char> &data)
{
	if(!IsOpen())
	{
		return 0;
	}
	const size_t done = MoveBytes([&](size_t at) { return ::write(fd, data.data() + at, data.size() - at); }, data.size());
	return (done < data.size()) ? -1 : (int32_t)done;
}

int HostFileSystem::FindFreeFileSlot(void) const
{
	for(int i = 0; i < MAX_NUM_FILE_SLOTS; ++i)
	{
		if(!fileSlots[i].IsOpen())
		{
			return i;
		}
	}
	ConsoleOut() << "Exhausted all host-side SFT." << std::endl;
	return -1;
}

int HostFileSystem::OpenCommon(OpenKind kind, int owner, std::string &guestPath, int mode, int sftSeg, int sftOfs)
{
	if(OpenKind::Create == kind && 0 == mode)
	{
		return -1;
	}
	const int s = FindFreeFileSlot();
	if(s < 0)
	{
		return -1;
	}
	AdjustForHostFileName(guestPath);
	for(auto &c : guestPath)
	{
		if('\\' == c)
		{
			c = '/';
		}
	}
	std::string hostPath;
	if(!HostPathOf(guestPath, hostPath, OpenKind::Open == kind ? HostUse::Existing : HostUse::Target))
	{
		return -1;
	}
	std::error_code ec;
	const bool exists = std::filesystem::exists(hostPath, ec);
	if(OpenKind::Open == kind && !std::filesystem::is_regular_file(hostPath, ec))
	{
		return -1;
	}
	if(!exists)
	{
		// An empty file, closed at once.
		const int made = AboveStandardStreams(::open(hostPath.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY, 0666));
		if(0 <= made)
		{
			::close(made);
		}
	}
	const auto info = GetFileInfo(guestPath);

	auto &slot = fileSlots[s];
	slot.name = guestPath;
	slot.mode = mode;
	slot.owner = owner;
	slot.sftSegment = sftSeg & 0xFFFF;
	slot.sftOffset = sftOfs & 0xFFFF;
	slot.displayName = guestPath;
	slot.hostPath = hostPath;

	int how;
	if(0 == mode && OpenKind::Create != kind)
	{
		how = O_RDONLY;
	}
	else if(OpenKind::Create == kind)
	{
		how = O_RDWR | O_TRUNC;
	}
	else if(1 == mode || 2 == mode)
	{
		how = O_RDWR; // contents kept
	}
	else
	{
		return -1;
	}
	slot.fd = AboveStandardStreams(::open(hostPath.c_str(), how | O_CLOEXEC | O_NOCTTY));
	if(!slot.IsOpen())
	{
		return -1;
	}
	slot.dateTime = info.dateTime;
	return s;
}

int HostFileSystem::OpenFile(int owner, std::string &guestPath, int mode, int sftSeg, int sftOfs)
{
	return OpenCommon(OpenKind::Open, owner, guestPath, mode, sftSeg, sftOfs);
}

int HostFileSystem::OpenOrCreateFile(int owner, std::string &guestPath, int mode, int sftSeg, int sftOfs)
{
	return OpenCommon(OpenKind::OpenOrCreate, owner, guestPath, mode, sftSeg, sftOfs);
}

int HostFileSystem::CreateFile(int owner, std::string &guestPath, int mode, int sftSeg, int sftOfs)
{
	return OpenCommon(OpenKind::Create, owner, guestPath, mode, sftSeg, sftOfs);
}

bool HostFileSystem::CloseFile(unsigned int slot)
{
	if(MAX_NUM_FILE_SLOTS <= slot || !fileSlots[slot].IsOpen())
	{
		return false;
	}
	fileSlots[slot].Close();
	return true;
}

void HostFileSystem::SeekFile(unsigned int slot, uint32_t position)
{
	if(MAX_NUM_FILE_SLOTS <= slot || !fileSlots[slot].IsOpen())
	{
		return;
	}
	auto &f = fileSlots[slot];
	// Reading and writing share the one position of the open file.
	if(0 <= f.mode && f.mode <= 2)
	{
		::lseek(f.fd, (off_t)position, SEEK_SET);
	}
}

uint32_t HostFileSystem::GetFileSize(unsigned int slot)
{
	if(MAX_NUM_FILE_SLOTS <= slot || !fileSlots[slot].IsOpen())
	{
		return 0;
	}
	auto &f = fileSlots[slot];
	return (0 <= f.mode && f.mode <= 2) ? f.GetSize() : 0;
}

bool HostFileSystem::ResizeFile(unsigned int slot, uint32_t newSize)
{
	if(MAX_NUM_FILE_SLOTS <= slot || !fileSlots[slot].IsOpen())
	{
		return false;
	}
	auto &f = fileSlots[slot];
	if(1 != f.mode && 2 != f.mode)
	{
		return false;
	}
	// In place on the open file, never by its name: the guest may have renamed or linked the
	// folders on the way since, and the name may now lead to another file or out of the drive.
	// The host truncates or extends with zeros, so no copy is built and a refusal changes nothing.
	if(0 != ::ftruncate(f.fd, (off_t)newSize))
	{
		return false;
	}
	::lseek(f.fd, (off_t)newSize, SEEK_SET);
	return true;
}
