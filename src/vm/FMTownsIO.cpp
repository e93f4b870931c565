// The machine's own I/O ports, the electronic volume and the guest console request.
#include "vm/FMTownsCommon.h"

#include <cmath>

#include "foundation/util/FrameConsole.h"
#include "foundation/util/TextFormat.h"

namespace
{
// Serves guest accesses to the machine's own ports, with the byte handlers doing most of the work.
// Wider accesses go to the Device base class, except that the debug break and status ports report
// the full value at its width and the free-run timer is read as one 16-bit sample. Timer reads
// derive from townsTime, which the wait port pushes forward. Electronic volume and serial ROM keep
// a selection between accesses: one write picks the channel or bit, and later accesses use it.
// Writes to the wait settings end in SelectClockForWaitMode, because the clock depends on both
// wait values together.
std::string HexDigits(unsigned int value, unsigned int digits)
{
	static const char hex[] = "0123456789ABCDEF";
	std::string text(digits, '0');
	for(unsigned int i = 0; i < digits; ++i)
	{
		// Digits fill from the right and higher ones are lost: 5 with two digits gives "05".
		text[digits - 1 - i] = hex[(value >> (4 * i)) & 0x0F];
	}
	return text;
}
} // namespace

void FMTownsCommon::WriteIOByte(unsigned int ioport, unsigned int data)
{
	data &= 0xFF;
	switch(ioport)
	{
	case IO_RESET_REASON:
		if(0 != (data & 0x40))
		{
			powerOffRequested = true;
		}
		if(0 != (data & 0x01))
		{
			resetReason = 1;
			// The reset is only scheduled, one nanosecond ahead; OnScheduledTime carries it out.
			// ResetDevice leaves resetReason alone, so the restarted guest can still read it.
			ScheduleDevice(static_cast<Device *>(this), townsTime + 1);
		}
		break;
	case IO_POWER_CONTROL:
		if(0 != (data & 0x40))
		{
			powerOffRequested = true;
		}
		if(0 != (data & 0x01))
		{
			resetReason = 1;
			ResetDevice();
			// Must follow ResetDevice, which clears this flag through ClearPendingResets.
			// AfterInstructionSlowPath then resets the CPU again, once the current instruction has
			// finished moving EIP.
			resetInsideInstruction = true;
		}
		break;
	case IO_SERIAL_ROM_CTRL:
		WriteSerialROMControl(data);
		break;
	case IO_TIMER_1US_WAIT:
		townsTime += 1000;
		break;
	case IO_DEBUG_CHAR:
		ConsolePrint(std::string(1, (char)data));
		break;
	case IO_DEBUG_BREAK:
		debugger.BreakWithReason("Break Request from VM (0x" + HexDigits(data, 2) + ")");
		break;
	case IO_DEBUG_STATUS:
		StatusRequest(data, 2);
		break;
	case IO_DEBUG_CONSOLE_REQUEST:
		GuestConsoleRequest();
		break;
	case IO_ELEVOL_1_DATA:
		eleVol.ch[0][eleVol.sel[0]].level = data & 0x3F;
		break;
	case IO_ELEVOL_1_COM:
		WriteElectronicVolumeCommand(0, data);
		break;
	case IO_ELEVOL_2_DATA:
		eleVol.ch[1][eleVol.sel[1]].level = data & 0x3F;
		break;
	case IO_ELEVOL_2_COM:
		WriteElectronicVolumeCommand(1, data);
		break;
	case IO_MAINRAM_WAIT_1STGEN:
	case IO_MAINRAM_WAIT:
		mainRAMWait = data;
		SelectClockForWaitMode();
		break;
	case IO_VRAMWAIT:
		vramWait = data;
		SelectClockForWaitMode();
		break;
	case IO_FASTMODE:
		// The pair 0 and 0 meets IsNoWaitMode and picks the fast clock; 6 and 6 fails it and picks
		// the slow one.
		if(0 != (data & 1))
		{
			mainRAMWait = 0;
			vramWait = 0;
		}
		else
		{
			mainRAMWait = 6;
			vramWait = 6;
		}
		SelectClockForWaitMode();
		break;
	case IO_VM_HOST_IF_CMD_STATUS:
		RunHostInterfaceCommand(data);
		// Cleared only after the command has used the count, so the next command's parameters
		// start at byte 0. The old bytes themselves stay in hostParams.
		hostParamCount = 0;
		break;
	case IO_VM_HOST_IF_DATA:
		if(hostParamCount < HOST_PARAM_BUF_SIZE)
		{
			hostParams[hostParamCount++] = (unsigned char)data;
		}
		break;
	default:
		break;
	}
}

void FMTownsCommon::WriteIOWord(unsigned int ioport, unsigned int data)
{
	data &= 0xFFFF;
	if(IO_DEBUG_BREAK == ioport)
	{
		debugger.BreakWithReason("Break Request from VM (0x" + HexDigits(data, 4) + ")");
	}
	else if(IO_DEBUG_STATUS == ioport)
	{
		StatusRequest(data, 4);
	}
	else
	{
		Device::WriteIOWord(ioport, data);
	}
}

void FMTownsCommon::WriteIODword(unsigned int ioport, unsigned int data)
{
	if(IO_DEBUG_BREAK == ioport)
	{
		debugger.BreakWithReason("Break Request from VM (0x" + HexDigits(data, 8) + ")");
	}
	else if(IO_DEBUG_STATUS == ioport)
	{
		StatusRequest(data, 8);
	}
	else
	{
		Device::WriteIODword(ioport, data);
	}
}

unsigned int FMTownsCommon::ReadIOByte(unsigned int ioport)
{
	switch(ioport)
	{
	case IO_RESET_REASON:
	{
		unsigned int value = resetReason & 0xFF;
		// Reading acknowledges the reason: after a software reset the first read has bit 0 set,
		// the second does not.
		resetReason &= ~3u;
		return value;
	}
	case IO_POWER_CONTROL:
		return 0x00;
	case IO_MACHINE_STATUS:
		return townsModel < TOWNSTYPE_UG ? 0xFF : 0x07;
	case IO_FREERUN_TIMER_LOW:
		// VM time in microseconds, scaled by freeRunShift. At 300000 ns with a shift of 0 the
		// count is 300, or 12Ch: 2Ch here and 01h from the high port.
		return (unsigned int)(((uint64_t)(townsTime / 1000) << freeRunShift) & 0xFF);
	case IO_FREERUN_TIMER_HIGH:
		return (unsigned int)((((uint64_t)(townsTime / 1000) << freeRunShift) >> 8) & 0xFF);
	case IO_MACHINE_ID_LOW:
		return MachineIdWord() & 0xFF;
	case IO_MACHINE_ID_HIGH:
		return (MachineIdWord() >> 8) & 0xFF;
	case IO_SERIAL_ROM_CTRL:
		return ReadSerialROM();
	case IO_TIMER_1US_WAIT:
		townsTime += 1000;
		return 0xFF;
	case IO_DEBUG_CONSOLE_REQUEST:
	case IO_DEBUG_CONSOLE_AL:
	{
		auto &cpu = GetCpu();
		unsigned int AL = cpu.state.AL();
		PutGuestConsoleChar((unsigned char)AL);
		if(IO_DEBUG_CONSOLE_AL == ioport)
		{
			cpu.state.SetBX(0);
		}
		// Returning AL lets an IN into AL leave the register unchanged; this port also zeroes BX.
		return AL;
	}
	case IO_FMR_RESOLUTION:
		return 0xFE;
	case IO_ELEVOL_1_DATA:
		return (unsigned int)eleVol.ch[0][eleVol.sel[0]].level;
	case IO_ELEVOL_1_COM:
		return ReadElectronicVolumeCommand(0);
	case IO_ELEVOL_2_DATA:
		return (unsigned int)eleVol.ch[1][eleVol.sel[1]].level;
	case IO_ELEVOL_2_COM:
		return ReadElectronicVolumeCommand(1);
	case IO_MAINRAM_WAIT_1STGEN:
	case IO_MAINRAM_WAIT:
		return mainRAMWait & 0xFF;
	case IO_VRAMWAIT:
		return vramWait & 0xFF;
	case IO_FASTMODE:
		if(townsModel < TOWNSTYPE_CX)
		{
			return 0xFF;
		}
		return IsNoWaitMode() ? 1 : 0;
	default:
		break;
	}
	return 0xFF;
}

unsigned int FMTownsCommon::ReadIOWord(unsigned int ioport)
{
	if(IO_FREERUN_TIMER_LOW == ioport)
	{
		// Both halves come from one sample, so no carry can fall between them as it could between
		// two byte reads.
		return (unsigned int)(((uint64_t)(townsTime / 1000) << freeRunShift) & 0xFFFF);
	}
	return Device::ReadIOWord(ioport);
}

unsigned int FMTownsCommon::ReadIODword(unsigned int ioport)
{
	return Device::ReadIODword(ioport);
}

void FMTownsCommon::WriteSerialROMControl(unsigned int data)
{
	// Edges are judged against the previous write, so the new value is stored last. Writing 80h,
	// 00h, 40h resets the index to 0 and then steps it to 1; going from 80h straight to 40h only
	// resets, as that test comes first.
	const unsigned int prev = serialROMControl;
	if(0 == (data & 0xA0) && 0 != (prev & 0x80))
	{
		// Falling RESET: start over from bit 0.
		serialROMBitIndex = 0;
	}
	else if(0 == (data & 0xA0) && 0 != (data & 0x40) && 0 == (prev & 0x40))
	{
		// Rising clock edge: the next bit.
		serialROMBitIndex = (serialROMBitIndex + 1) & 0xFF;
	}
	serialROMControl = data;
}

unsigned int FMTownsCommon::ReadSerialROM(void) const
{
	// Bytes go out last to first, bits lowest first: index 0 is bit 0 of byte 31, index 8 is bit 0
	// of byte 30, index 255 is bit 7 of byte 0. The masks also keep an index loaded from a state
	// file in range.
	const unsigned int byteIndex = 31 - ((serialROMBitIndex >> 3) & 31);
	const unsigned int bit = (physMem.serialRom[byteIndex] >> (serialROMBitIndex & 7)) & 1;
	return (serialROMControl & 0xC0) | bit;
}

void FMTownsCommon::WriteElectronicVolumeCommand(unsigned int chip, unsigned int data)
{
	// The select is stored first because the flags belong to the newly chosen channel: 0Eh picks
	// channel 2, enables it and sets zeroDB.
	eleVol.sel[chip] = data & 3;
	auto &ch = eleVol.ch[chip][eleVol.sel[chip]];
	ch.enabled = (data >> 2) & 1;
	ch.zeroDB = (data >> 3) & 1;
	ch.minus32dB = (data >> 4) & 1;
}

unsigned int FMTownsCommon::ReadElectronicVolumeCommand(unsigned int chip) const
{
	const auto &ch = eleVol.ch[chip][eleVol.sel[chip] & 3];
	return ch.minus32dB * 0x10u + ch.zeroDB * 8u + ch.enabled * 4u + eleVol.sel[chip];
}

double FMTownsCommon::ElectronicVolumeGain(const ElectronicVolumeChannel &ch)
{
	// The order of the tests is the priority: a disabled channel is silent whatever its flags, and
	// minus32dB wins over zeroDB.
	if(0 == ch.enabled)
	{
		return 0.0;
	}
	if(0 != ch.minus32dB)
	{
		return 0.025;
	}
	if(0 != ch.zeroDB || 63 == ch.level)
	{
		return 1.0;
	}
	// Each step below 63 takes off half a decibel: level 43 is -10 dB, a gain of about 0.316.
	return std::pow(10.0, (double)(ch.level - 63) * 0.5 / 20.0);
}

void FMTownsCommon::StatusRequest(unsigned int data, unsigned int digits)
{
	// Past the frame's bound the report is made only for a linked debugger's log.
	if(nullptr == GetCpu().debugger && !ConsoleTakesPrint())
	{
		return;
	}
	ConsoleOut() << "Status Request from VM (0x" << HexDigits(data, digits) << ")" << std::endl;
	PrintStatus();
}

void FMTownsCommon::GuestConsoleRequest(void)
{
	// A DOS device-driver request header at ES:BX; one character per write request.
	auto &cpu = GetCpu();
	const auto &ES = cpu.state.ES();
	const unsigned int BX = cpu.state.BX();
	const unsigned int command = cpu.PeekByte(16, ES, BX + 2, memMap);
	if(8 == command || 9 == command)
	{
		// The request holds a far pointer to the text, offset first; 1234h:0010h reads linear
		// address 12350h. Only the first character there is printed.
		const unsigned int offset = cpu.PeekWord(16, ES, BX + 0x0E, memMap);
		const unsigned int segment = cpu.PeekWord(16, ES, BX + 0x10, memMap);
		PutGuestConsoleChar((unsigned char)cpu.PeekLinearByte(memMap, segment * 16 + offset));
	}
	cpu.state.SetBX(0);
}
