// The VM-host command channel (ports 2386h/2387h) and file transfer through sprite RAM.
#include "vm/FMTownsCommon.h"

#include <algorithm>

#include "foundation/util/FileUtil.h"
#include "foundation/util/FrameConsole.h"
#include "foundation/util/LittleEndian.h"
#include "foundation/util/TextFormat.h"

namespace
{
// Runs the commands the guest issues and moves files between guest and host. Parameter bytes
// gather in hostParams until a command write hands them to RunHostInterfaceCommand, after which
// the count restarts. Commands 4 and 6 each advance ProcessFileTransfer by one step, with sprite
// RAM as the mailbox: a first step posts a header at the offsets below, and later steps carry
// data. Host-to-guest jobs are served before guest-to-host ones, and a zero status tells the guest
// that nothing is queued.
enum
{
	EXCHANGE_STATUS = 0,
	EXCHANGE_SIZE = 4,
	EXCHANGE_DATA = 8,
	EXCHANGE_NAME = 0x40,
	EXCHANGE_NAME_MAX = 260,
};

} // namespace

void FMTownsCommon::RunHostInterfaceCommand(unsigned int cmd)
{
	const unsigned int count = std::min<unsigned int>(hostParamCount, HOST_PARAM_BUF_SIZE);
	switch(cmd)
	{
	case 1:
		// Past the frame's bound a print is not made; the command's other work is still done.
		if(!ConsoleTakesPrint())
		{
			break;
		}
		ConsoleOut() << std::endl;
		ConsoleOut() << "0x" << Hex8Text(hostParams[0]) << ",0x" << Hex8Text(hostParams[1]) << ",";
		for(unsigned int i = 0; i < crtc.crtcReg.size(); ++i)
		{
			ConsoleOut() << "0x" << Hex16Text(crtc.crtcReg[i]) << ",";
			if(15 == i % 16)
			{
				ConsoleOut() << std::endl;
			}
		}
		for(auto v : crtc.videoOutReg)
		{
			ConsoleOut() << "0x" << Hex8Text(v) << ",";
		}
		ConsoleOut() << std::endl;
		break;
	case 2:
		debugger.BreakWithReason("Break Request from VM");
		break;
	case 3:
		powerOffRequested = true;
		// The last byte sent is the exit code: after 00 03 it is 3, and with no parameters it is
		// -1.
		exitCode = (0 < count ? (int32_t)hostParams[count - 1] : -1);
		break;
	case 4:
	case 6:
		ProcessFileTransfer();
		break;
	case 7:
	{
		const unsigned int CS = GetCpu().state.CS().value;
		if(ConsoleTakesPrint())
		{
			ConsoleOut() << "DOSSEG=" << Hex16Text(CS) << std::endl;
		}
		dosSegment = (uint16_t)CS;
		break;
	}
	case 8:
	{
		const auto &cpu = GetCpu();
		ConsoleOut() << "DOSVER=" << cpu.state.BL() << "." << cpu.state.BH() << std::endl;
		dosVersion = (uint16_t)cpu.state.BX();
		break;
	}
	case 9:
	{
		const auto &cpu = GetCpu();
		const unsigned int ES = cpu.state.ES().value;
		if(ConsoleTakesPrint())
		{
			ConsoleOut() << "DOS List Of Lists=" << Hex16Text(ES) << ":" << Hex16Text(cpu.state.BX()) << std::endl;
		}
		dosSegment = (uint16_t)ES;
		dosListOfListsSegment = (uint16_t)ES;
		dosListOfListsOffset = (uint16_t)cpu.state.BX();
		break;
	}
	case 10:
		// Two little-endian words are needed, so 40 01 F0 00 gives X 320 and Y 240. With fewer
		// than four bytes the last reported position stands.
		if(4 <= count)
		{
			guestPointerX = LoadLE16(hostParams.data());
			guestPointerY = LoadLE16(hostParams.data() + 2);
			guestPointerReported = true;
		}
		break;
	case 11:
	{
		// Clamping the size before the subtraction keeps it from wrapping; once the limit is
		// reached, room is 0 and further bytes are dropped.
		const size_t room = GUEST_TO_HOST_BYTES_LIMIT - std::min<size_t>(guestToHostBytes.size(), GUEST_TO_HOST_BYTES_LIMIT);
		const size_t n = std::min<size_t>(count, room);
		guestToHostBytes.insert(guestToHostBytes.end(), hostParams.begin(), hostParams.begin() + n);
		break;
	}
	case 12:
		if(!ConsoleTakesPrint())
		{
			break;
		}
		ConsoleOut() << std::endl;
		ConsoleOut() << "\t0x" << Hex16Text(sound.ym2612.channels[0].fNum) << ",0x"
		          << Hex16Text(sound.ym2612.channels[0].block) << ",\n";
		break;
	case 13:
		if(!ConsoleTakesPrint())
		{
			break;
		}
		ConsoleOut() << std::endl;
		ConsoleOut() << "\t0x" << Hex8Text(sound.ym2612.channels[0].algorithm) << ",\n";
		break;
	case 14:
		GetCpu().state.EAX() = hostValueForGuest;
		break;
	case 15:
		if(!textsToType.empty())
		{
			keyboard.TypeText(textsToType.front());
			textsToType.erase(textsToType.begin());
		}
		break;
	case 16:
	{
		auto &cpu = GetCpu();
		cpu.state.ESI() = (uint32_t)hostPointerX;
		cpu.state.EDI() = (uint32_t)hostPointerY;
		// The upper half of EAX survives. With both buttons at 1 the low word becomes FF28h: bit 5
		// for left, bit 3 for right.
		cpu.state.EAX() = (cpu.state.EAX() & 0xFFFF0000) + 0xFF00 + leftButton * 0x20u + rightButton * 8u;
		break;
	}
	default:
		break;
	}
}

void FMTownsCommon::ProcessFileTransfer(void)
{
	auto &area = physMem.state.spriteRam;
	auto putName = [&area](const std::string &name) {
		// No terminator is written, so callers must zero the area first; longer names are cut at
		// 260 bytes.
		const size_t n = std::min<size_t>(name.size(), EXCHANGE_NAME_MAX);
		std::copy(name.begin(), name.begin() + n, area.begin() + EXCHANGE_NAME);
	};

	if(!hostToGuestFiles.empty())
	{
		auto &job = hostToGuestFiles.front();
		if(0 == job.started)
		{
			job.started = 1;
			job.position = 0;
			// The whole file is read once here, so the announced size and all later chunks come
			// from the same bytes.
			job.data = ReadBinaryFile(job.hostPath);
			area.fill(0);
			area[EXCHANGE_STATUS] = 1;
			StoreLE32(area.data() + EXCHANGE_SIZE, (uint32_t)job.data.size());
			putName(job.guestName);
		}
		else
		{
			// Data fills the area from offset 0, over the header. A short last chunk leaves older
			// bytes behind it, so only the announced size tells where the file ends.
			const size_t n = std::min<size_t>(job.data.size() - std::min<size_t>(job.position, job.data.size()), area.size());
			std::copy(job.data.begin() + job.position, job.data.begin() + job.position + n, area.begin());
			job.position += (uint32_t)n;
			// An empty file also ends here, on its second step, because 0 <= 0 holds.
			if(job.data.size() <= job.position)
			{
				hostToGuestFiles.erase(hostToGuestFiles.begin());
			}
		}
		return;
	}
	if(guestToHostFiles.empty())
	{
		area[EXCHANGE_STATUS] = 0;
		return;
	}

	auto &job = guestToHostFiles.front();
	if(0 == job.started)
	{
		job.started = 1;
		job.position = 0;
		area.fill(0);
		area[EXCHANGE_STATUS] = 2;
		putName(job.guestName);
	}
	else if(2 == area[EXCHANGE_STATUS])
	{
		// The header step left a 2 here; finding it still there counts as a failed read, and the
		// job is dropped without writing a file.
		ConsoleOut() << "Read error in VM." << std::endl;
		guestToHostFiles.erase(guestToHostFiles.begin());
	}
	else
	{
		// The chunk never reaches past the exchange area, whatever size the guest wrote.
		const size_t chunk = std::min<size_t>(LoadLE32(area.data() + EXCHANGE_SIZE), area.size() - EXCHANGE_DATA);
		job.data.insert(job.data.end(), area.begin() + EXCHANGE_DATA, area.begin() + EXCHANGE_DATA + chunk);
		// Status 1 marks the last chunk, already appended above. Any other value except 2 keeps
		// the job queued for more.
		if(1 == area[EXCHANGE_STATUS])
		{
			ConsoleOut() << "File finished.  " << job.data.size() << " bytes." << std::endl;
			if(!WriteBinaryFile(job.hostPath, job.data.size(), job.data.data()))
			{
				ConsoleOut() << "File Write Error: " << job.hostPath << std::endl;
			}
			// The job leaves the queue even if the write failed, so it is not tried again.
			guestToHostFiles.erase(guestToHostFiles.begin());
		}
	}
}
