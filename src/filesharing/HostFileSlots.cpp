// The 32 open-file slots of a shared drive.
#include <filesystem>
#include <system_error>

#include "filesharing/HostFileSystem.h"
#include "foundation/util/FrameConsole.h"

void HostFileSystem::FileSlot::ResetEndOfFile(void)
{
	// A read that ran into the end must not block the next positioning.
	if(stream.eof())
	{
		stream.clear();
	}
}

uint32_t HostFileSystem::FileSlot::GetSize(void)
{
	ResetEndOfFile();
	const auto pos = stream.tellg();
	stream.seekg(0, std::ios::end);
	const auto end = stream.tellg();
	stream.seekg(pos);
	return (uint32_t)(int64_t)end;
}

int64_t HostFileSystem::FileSlot::GetPosition(void)
{
	ResetEndOfFile();
	return (int64_t)stream.tellg();
}

std::vector<unsigned char> HostFileSystem::FileSlot::Read(uint32_t count)
{
	std::vector<unsigned char> data;
	if(!IsOpen())
	{
		return data;
	}
	data.resize(count);
	stream.read((char *)data.data(), count);
	data.resize((size_t)stream.gcount());
	return data;
}

int32_t HostFileSystem::FileSlot::Write(const std::vector<unsigned char> &data)
{
	if(!IsOpen())
	{
		return 0;
	}
	ResetEndOfFile();
	const int64_t before = (int64_t)stream.tellp();
	stream.write((const char *)data.data(), (std::streamsize)data.size());
	stream.flush();
	const int64_t after = (int64_t)stream.tellp();
	if(before < 0 || after < before || !stream.good())
	{
		return -1;
	}
	return (int32_t)(after - before);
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
		std::ofstream(hostPath, std::ios::binary); // an empty file, closed at once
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

	std::ios::openmode how;
	if(0 == mode && OpenKind::Create != kind)
	{
		how = std::ios::in;
	}
	else if(OpenKind::Create == kind)
	{
		how = std::ios::in | std::ios::out | std::ios::trunc;
	}
	else if(1 == mode || 2 == mode)
	{
		how = std::ios::in | std::ios::out; // contents kept
	}
	else
	{
		return -1;
	}
	slot.stream.clear();
	slot.stream.open(hostPath, how | std::ios::binary);
	if(!slot.stream.is_open())
	{
		slot.stream.setstate(std::ios::failbit);
		return -1;
	}
	slot.stream.clear();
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
	fileSlots[slot].stream.close();
	return true;
}

void HostFileSystem::SeekFile(unsigned int slot, uint32_t position)
{
	if(MAX_NUM_FILE_SLOTS <= slot || !fileSlots[slot].IsOpen())
	{
		return;
	}
	auto &f = fileSlots[slot];
	f.ResetEndOfFile();
	if(0 == f.mode || 2 == f.mode)
	{
		f.stream.seekg(position);
	}
	if((1 == f.mode || 2 == f.mode) && f.stream.good())
	{
		f.stream.seekp(position);
	}
}

uint32_t HostFileSystem::GetFileSize(unsigned int slot)
{
	if(MAX_NUM_FILE_SLOTS <= slot || !fileSlots[slot].IsOpen())
	{
		return 0;
	}
	auto &f = fileSlots[slot];
	f.ResetEndOfFile();
	if(1 == f.mode || 2 == f.mode)
	{
		const auto pos = f.stream.tellp();
		f.stream.seekp(0, std::ios::end);
		const auto end = f.stream.tellp();
		f.stream.seekp(pos);
		return (uint32_t)(int64_t)end;
	}
	if(0 == f.mode)
	{
		return f.GetSize();
	}
	return 0;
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
	// In place: the host truncates or extends with zeros, so no copy of the file is built and a
	// refusal leaves it as it was.
	f.ResetEndOfFile();
	f.stream.flush();
	std::error_code ec;
	std::filesystem::resize_file(f.hostPath, newSize, ec);
	if(ec)
	{
		return false;
	}
	f.stream.clear();
	f.stream.seekp(newSize);
	f.stream.seekg(newSize);
	return true;
}
