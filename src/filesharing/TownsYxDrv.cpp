/*
 * Lets a guest driver test for the device, switch it on and send it requests through I/O ports.
 * Requests and auxiliary commands are ignored until 1 has been written to port 2F12h, and a reset
 * switches the device off again. Arguments come from the guest's CPU registers and memory, and
 * request results go back into AL or AX.
 */
#include "filesharing/TownsYxDrv.h"

#include "foundation/memory/MemoryDump.h"
#include "foundation/util/FrameConsole.h"
#include "foundation/util/PathUtil.h"
#include "vm/FMTownsCommon.h"

TownsYxDrv::TownsYxDrv(FMTownsCommon *townsPtr) : Device(townsPtr), townsPtr(townsPtr)
{
}

void TownsYxDrv::ResetDevice(void)
{
	checkWord = 0xFFFF;
	enabled = false;
}

// The index is tested first, so a number outside the array gives false without touching a drive.
bool TownsYxDrv::EnableDrive(unsigned int n, const std::string &hostFolder)
{
	return n < NUM_DRIVES && drives[n].Enable(hostFolder);
}

void TownsYxDrv::WriteIOByte(unsigned int ioport, unsigned int data)
{
	switch(ioport)
	{
	case 0x2F10:
		// Each byte port replaces its own half of the word. Writing 34h here and 12h to 2F11h
		// stores 1234h, which reads back complemented as EDCBh.
		checkWord = (uint16_t)((checkWord & 0xFF00) | (data & 0xFF));
		break;
	case 0x2F11:
		checkWord = (uint16_t)((checkWord & 0x00FF) | ((data & 0xFF) << 8));
		break;
	case 0x2F12:
		// Values other than 0 and 1 leave the current state as it was.
		if(0 == data || 1 == data)
		{
			enabled = (1 == data);
		}
		break;
	case 0x2F18:
		if(enabled)
		{
			AuxCommand(data & 0xFF);
		}
		break;
	}
}

void TownsYxDrv::WriteIOWord(unsigned int ioport, unsigned int data)
{
	data &= 0xFFFF;
	switch(ioport)
	{
	case 0x2F10:
		checkWord = (uint16_t)data;
		break;
	case 0x2F12:
		WriteIOByte(ioport, data);
		break;
	case 0x2F14:
		// Requests need a word write, because the function number travels in the high byte; the
		// byte handler has no case for this port.
		if(enabled)
		{
			Request(data);
		}
		break;
	case 0x2F18:
		if(enabled)
		{
			AuxCommand(data);
		}
		break;
	}
}

unsigned int TownsYxDrv::ReadIOByte(unsigned int ioport)
{
	switch(ioport)
	{
	case 0x2F10:
		return (~checkWord) & 0xFF;
	case 0x2F11:
		return ((~checkWord) >> 8) & 0xFF;
	case 0x2F12:
		return enabled ? 1 : 0;
	}
	return 0xFF;
}

unsigned int TownsYxDrv::ReadIOWord(unsigned int ioport)
{
	switch(ioport)
	{
	case 0x2F10:
		return (~checkWord) & 0xFFFF;
	case 0x2F12:
		return enabled ? 1 : 0;
	}
	return 0xFFFF;
}

// Disabled slots are skipped in the count. With slots 1 and 4 enabled, 0 selects slot 1, 1 selects
// slot 4, and 2 gives null.
HostFileSystem *TownsYxDrv::SelectDrive(unsigned int n)
{
	for(auto &d : drives)
	{
		if(d.enabled)
		{
			if(0 == n)
			{
				return &d;
			}
			--n;
		}
	}
	return nullptr;
}

// Stops at the NUL, which is not kept, or after `limit` bytes when none is found.
std::string TownsYxDrv::PeekString(const i486DXCommon::LoadedSegment &seg, uint32_t offset, size_t limit)
{
	auto &cpu = townsPtr->GetCpu();
	std::string text;
	for(size_t i = 0; i < limit; ++i)
	{
		const unsigned char c = (unsigned char)cpu.PeekByte(32, seg, offset + (uint32_t)i, townsPtr->memMap);
		if(0 == c)
		{
			break;
		}
		text.push_back((char)c);
	}
	return text;
}

void TownsYxDrv::Request(unsigned int ax)
{
	auto &state = townsPtr->GetCpu().state;
	// AX = 1B02h means function 1Bh on the third enabled drive.
	const unsigned int function = (ax >> 8) & 0xFF, drive = ax & 0xFF;
	switch(function)
	{
	case 0x00:
	{
		unsigned int count = 0;
		for(auto &d : drives)
		{
			count += d.enabled ? 1 : 0;
		}
		state.SetAL(count);
		break;
	}
	case 0x1B:
	{
		ConsoleOut() << "YXDRV Request FIND_FIRST " << drive << std::endl;
		if(nullptr == SelectDrive(drive))
		{
			state.SetAX(3);
			ConsoleOut() << "Path doesn't exist." << std::endl;
			break;
		}
		std::string path = PeekString(state.FS(), state.ESI(), MAX_PATH_BYTES);
		NormalizePath(path);
		// Two adjacent dots are refused wherever they stand in the path, inside a name as well.
		if(2 <= path.size() && std::string::npos != path.find(".."))
		{
			state.SetAX(3);
			ConsoleOut() << "Path violation." << path << std::endl;
			break;
		}
		state.SetAX(2);
		break;
	}
	case 0x1C:
		ConsoleOut() << "YXDRV Request FIND_NEXT " << std::endl;
		if(nullptr == SelectDrive(drive))
		{
			state.SetAX(3);
			ConsoleOut() << "Path doesn't exist." << std::endl;
			break;
		}
		state.SetAX(0x12);
		break;
	}
}

void TownsYxDrv::Dump(uint32_t segment, uint32_t offset)
{
	auto &cpu = townsPtr->GetCpu();
	GuestMemoryAddress addr;
	addr.segment = segment;
	addr.offset = offset;
	// However large ECX is, a dump stops at 64 KB.
	const uint32_t count = std::min<uint32_t>(cpu.state.ECX(), MAX_DUMP_BYTES);
	FrameConsole *console = CurrentFrameConsole();
	if(nullptr != console && console->Full())
	{
		// A guest may ask for a dump on every instruction: once the frame's output is spent, only
		// its size is worked out.
		console->Drop(GuestMemoryDumpTextBytes(cpu, townsPtr->memMap, addr, count, true));
		return;
	}
	std::string text;
	// The lines are joined first so that the whole dump goes to the console in one call.
	for(auto &line : MakeGuestMemoryDump(cpu, townsPtr->memMap, addr, count, true))
	{
		text += line;
		text += '\n';
	}
	ConsolePrint(text);
}

void TownsYxDrv::AuxCommand(unsigned int command)
{
	auto &state = townsPtr->GetCpu().state;
	switch(command)
	{
	case 0:
		townsPtr->debugger.BreakWithReason("Break from YXDRV");
		break;
	case 9:
		// The guest string is read only after this check passes.
		if(ConsoleTakesPrint())
		{
			ConsoleOut() << PeekString(state.DS(), state.EBX(), MAX_PRINT_BYTES) << std::endl;
		}
		break;
	case 10:
		Dump(state.DS().value & 0xFFFF, state.EBX());
		break;
	case 11:
		// Here and in command 12 a marker takes the place of the segment, and EBX holds the
		// address.
		Dump(GuestMemoryAddress::SEG_LINEAR, state.EBX());
		break;
	case 12:
		Dump(GuestMemoryAddress::SEG_PHYSICAL, state.EBX());
		break;
	}
}
