/*
 * Takes interrupt requests from device lines to CPU vectors through a pair of i8259A models. Line
 * changes set or clear bits in a chip's IRR, port writes set masks, priorities and vector bases or
 * end interrupts, and after each such change a fresh search for a deliverable request is summed up
 * in irqSummary. While that byte is nonzero, delivery repeats the search once the CPU accepts
 * interrupts, marks the chosen input in ISR and forms its vector. A marked input stays out of
 * later searches until an EOI or a reset clears its ISR bit.
 */
#include "foundation/chips/TownsPIC.h"

#include "cpu/i486DXCommon.h"
#include "debugger/VMDebugger.h"
#include "vm/FMTownsCommon.h"

namespace
{
// Input at rank i of the current priority order, rank 0 being the highest. The order wraps: with
// base 6, rank 3 is (6 + 3) & 7 = input 1.
inline unsigned int PriorityInput(uint32_t base, unsigned int i) { return (base + i) & 7; }
} // namespace

////////////////////////////////////////////////////////////

void TownsPIC::I8259::Reset(void)
{
	IRR = 0;
	ISR = 0;
	OCW1 = 0;
	IMR = 0;
	OCW2 = 0;
	OCW3 = 0;
	for(auto &icw : ICW)
	{
		icw = 0;
	}
	priorityBase = 0;
	ICWStep = 0;
	specialMaskMode = false;
	rotateInAEOI = false;
}

void TownsPIC::I8259::WriteControlPort(uint8_t data)
{
	// Bit 4 is tested before bit 3, so a byte with both set starts an initialisation sequence.
	// IRR, ISR, IMR and the priority order keep their values here.
	if(0 != (data & ICW1_IS_ICW1))
	{
		ICW[0] = data;
		ICWStep = 1;
		return;
	}
	if(0 != (data & OCW_IS_OCW3))
	{
		OCW3 = data;
		switch((data >> 5) & 3)
		{
		case 3:
			specialMaskMode = true;
			break;
		case 2:
			specialMaskMode = false;
			break;
		default:
			break;
		}
		return;
	}

	OCW2 = data;
	const unsigned int L = data & 7;
	switch((data >> 5) & 7)
	{
	case 0:
		rotateInAEOI = false;
		break;
	case 1: // non-specific EOI
		// "Highest" follows the current rotation: with ISR 0x28 and base 4 this ends input 5, not
		// input 3.
		if(auto d = FindHighestInService(); 0 <= d)
		{
			ISR &= ~(1u << d);
		}
		break;
	case 2:
		break;
	case 3: // specific EOI
		ISR &= ~(1u << L);
		break;
	case 4:
		rotateInAEOI = true;
		break;
	case 5: // rotate on non-specific EOI; with nothing in service input 0 counts as the one served
	{
		auto d = FindHighestInService();
		if(d < 0)
		{
			d = 0;
		}
		else
		{
			ISR &= ~(1u << d);
		}
		// The input just served drops to the lowest rank: after input 3 the base is 4 and the
		// order runs 4, 5, 6, 7, 0, 1, 2, 3.
		priorityBase = (static_cast<unsigned int>(d) + 1) & 7;
		break;
	}
	case 6: // set priority: L becomes the lowest
		// L = 6 gives base 7, the one value with which SelectHighestRequest searches the secondary
		// before the primary.
		priorityBase = (L + 1) & 7;
		break;
	case 7: // rotate on specific EOI
		ISR &= ~(1u << L);
		priorityBase = (L + 1) & 7;
		break;
	}
}

bool TownsPIC::I8259::WriteDataPort(uint8_t data)
{
	if(0 != ICWStep)
	{
		// ICW2, ICW3 and ICW4 always all follow ICW1; SNGL and IC4 are not consulted.
		ICW[ICWStep & 3] = data;
		// Steps run 1, 2, 3 and wrap to 0, so the ICW4 write is the one that returns true, and the
		// next data write sets the mask again.
		ICWStep = (ICWStep + 1) & 3;
		return 0 == ICWStep;
	}
	OCW1 = data;
	IMR = data;
	return false;
}

uint8_t TownsPIC::I8259::ReadControlPort(uint8_t secondaryIRR, uint8_t secondaryISR) const
{
	// The low two bits of the last OCW3 choose the register and stay in force for later reads;
	// after a reset they are 0 and reads give 0xFF.
	switch(OCW3 & 3)
	{
	case 2:
		return IRR | (0 != secondaryIRR ? 0x80 : 0);
	case 3:
		return ISR | (0 != secondaryISR ? 0x80 : 0);
	default:
		return 0xFF;
	}
}

int TownsPIC::I8259::FindHighestPendingIRQ(void) const
{
	// An acknowledge leaves IRR set, so leaving out ISR is what keeps a line still held high from
	// being taken again before its EOI.
	const uint8_t deliverable = IRR & ~IMR & ~ISR;
	// The common case at every line change: nothing to search.
	if(0 == deliverable)
	{
		return -1;
	}
	for(unsigned int i = 0; i < 8; ++i)
	{
		auto input = PriorityInput(priorityBase, i);
		if(0 != (deliverable & (1u << input)))
		{
			return static_cast<int>(input);
		}
	}
	return -1;
}

// Walks down from the top rank and stops at the input itself, so its own ISR bit does not count.
// With base 0 and ISR 0x04, input 5 gives true and input 1 false.
bool TownsPIC::I8259::IsHigherPriorityInService(unsigned int input) const
{
	for(unsigned int i = 0; i < 8; ++i)
	{
		auto n = PriorityInput(priorityBase, i);
		if(n == input)
		{
			return false;
		}
		if(0 != (ISR & (1u << n)))
		{
			return true;
		}
	}
	return false;
}

int TownsPIC::I8259::FindHighestInService(void) const
{
	for(unsigned int i = 0; i < 8; ++i)
	{
		auto n = PriorityInput(priorityBase, i);
		if(0 != (ISR & (1u << n)))
		{
			return static_cast<int>(n);
		}
	}
	return -1;
}

void TownsPIC::I8259::Save(std::vector<unsigned char> &data) const
{
	// Order and widths are the saved format and must match LoadDeviceState. The owner pointer is
	// left out and set again on loading.
	AppendUint16(data, IRR);
	AppendUint16(data, ISR);
	AppendUint16(data, OCW1);
	AppendUint16(data, IMR);
	AppendUint16(data, OCW2);
	AppendUint16(data, OCW3);
	for(auto icw : ICW)
	{
		AppendUint16(data, icw);
	}
	AppendUint32(data, priorityBase);
	AppendUint32(data, ICWStep);
	AppendUint32(data, reserved);
	AppendBool(data, specialMaskMode);
	AppendBool(data, rotateInAEOI);
}

////////////////////////////////////////////////////////////

TownsPIC::TownsPIC(FMTownsCommon *townsPtr) : Device(townsPtr), DebugBreakSource(townsPtr), townsPtr(townsPtr)
{
	for(auto &chip : i8259)
	{
		chip.owner = this;
	}
	breakOnControlWrite = false;
	breakOnICW4 = false;
	Reset();
}

void TownsPIC::Reset(void)
{
	for(auto &chip : i8259)
	{
		chip.Reset();
	}
	// With both IRRs cleared no search could find a request, so 0 is right without running one.
	irqSummary = 0;
}

void TownsPIC::OnPowerOn(void) { Reset(); }
void TownsPIC::ResetDevice(void) { Reset(); }

// Whether an acknowledge would find a request (a vector, or the AEOI refusal): the same search,
// made whenever a request, a mask, an in-service bit or a priority may have changed.
void TownsPIC::RecomputeSummary(void)
{
	unsigned int chipIndex = 0;
	irqSummary = (0 <= SelectHighestRequest(chipIndex)) ? 1 : 0;
}

void TownsPIC::SetIRQLine(unsigned int line, bool level)
{
	auto &chip = i8259[(line >> 3) & 1];
	const uint8_t bit = static_cast<uint8_t>(1u << (line & 7));
	if(level)
	{
		chip.IRR |= bit;
	}
	else
	{
		chip.IRR &= ~bit;
	}
	RecomputeSummary();
}

bool TownsPIC::IsIRQRequested(unsigned int line) const
{
	return 0 != (i8259[(line >> 3) & 1].IRR & (1u << (line & 7)));
}

void TownsPIC::WriteIOByte(unsigned int ioport, unsigned int data)
{
	const auto v = static_cast<uint8_t>(data);
	switch(ioport)
	{
	case IO_PRIMARY_CONTROL:
		i8259[0].WriteControlPort(v);
		if(breakOnControlWrite)
		{
			Break("PIC Primary ICW1");
		}
		break;
	case IO_PRIMARY_DATA:
		// The port write stands first in the condition so that it happens whether or not the break
		// is enabled.
		if(i8259[0].WriteDataPort(v) && breakOnICW4)
		{
			Break("PIC Primary ICW4");
		}
		break;
	case IO_SECONDARY_CONTROL:
		i8259[1].WriteControlPort(v);
		if(breakOnControlWrite)
		{
			Break("PIC Secondary ICW1");
		}
		break;
	case IO_SECONDARY_DATA:
		if(i8259[1].WriteDataPort(v) && breakOnICW4)
		{
			Break("PIC Secondary ICW4");
		}
		break;
	default:
		break;
	}
	// The mask may have changed.
	RecomputeSummary();
}

unsigned int TownsPIC::ReadIOByte(unsigned int ioport)
{
	switch(ioport)
	{
	case IO_PRIMARY_CONTROL:
		return i8259[0].ReadControlPort(i8259[1].IRR, i8259[1].ISR);
	case IO_PRIMARY_DATA:
		return i8259[0].ReadDataPort();
	case IO_SECONDARY_CONTROL:
		return i8259[1].ReadControlPort(0, 0);
	case IO_SECONDARY_DATA:
		return i8259[1].ReadDataPort();
	default:
		return 0xFF;
	}
}

int TownsPIC::SelectHighestRequest(unsigned int &chipIndex) const
{
	auto &primary = i8259[0];
	chipIndex = 0;
	int input = -1;
	if(0 != (primary.IMR & (1u << CASCADE_INPUT)))
	{
		input = primary.FindHighestPendingIRQ();
	}
	else
	{
		// The cascade is modelled by the search order alone: the secondary goes first only
		// while the primary's lowest-priority input is 6, that is its input 7 is on top.
		const unsigned int first = (7 == primary.priorityBase ? 1 : 0);
		input = i8259[first].FindHighestPendingIRQ();
		chipIndex = first;
		if(input < 0)
		{
			if(0 != i8259[first].ISR)
			{
				return -1;
			}
			chipIndex = first ^ 1;
			input = i8259[chipIndex].FindHighestPendingIRQ();
		}
	}
	if(input < 0)
	{
		return -1;
	}
	const auto &chip = i8259[chipIndex];
	// With this ICW4 bit set, a request also waits for higher ranks on its own chip: at base 0,
	// ISR 0x02 holds back input 4 until input 1 is ended.
	if(0 != (chip.ICW[3] & ICW4_SPECIAL_FULLY_NESTED) && chip.IsHigherPriorityInService(static_cast<unsigned int>(input)))
	{
		return -1;
	}
	return input;
}

int TownsPIC::AcknowledgeHighestRequest(void)
{
	unsigned int chipIndex = 0;
	const int input = SelectHighestRequest(chipIndex);
	if(input < 0)
	{
		return NO_INTERRUPT;
	}
	auto &chip = i8259[chipIndex];
	if(0 != (chip.ICW[3] & ICW4_AEOI))
	{
		return AEOI_NOT_SUPPORTED;
	}
	// Marks the chosen chip only; a secondary input leaves the primary's ISR as it was. The vector
	// joins the upper five bits of ICW2 to the input: 0x48 and input 3 give 0x4B.
	chip.AcknowledgeIRQ(static_cast<unsigned int>(input));
	// The input is in service now: it, and what it outranks, waits.
	RecomputeSummary();
	return chip.Vector(static_cast<unsigned int>(input));
}

void TownsPIC::DeliverRaisedInterrupt(i486DXCommon &cpu, MemoryMap &mem)
{
	// This test must come before the acknowledge, which puts the input in service: a vector taken
	// while the CPU refuses it would be lost. irqSummary stays set, so the next call tries again.
	if(0 == (cpu.state.EFLAGS & i486DXCommon::EFLAGS_INT_ENABLE) || cpu.state.holdIRQ)
	{
		return;
	}
	const int vector = AcknowledgeHighestRequest();
	if(AEOI_NOT_SUPPORTED == vector)
	{
		cpu.Abort("Still trying to figure out what to do with PIC AEOI mode.");
		return;
	}
	if(vector < 0)
	{
		return;
	}
	cpu.DeliverInterrupt(static_cast<unsigned int>(vector), mem, 0, 0, false);
	if(nullptr != cpu.debugger && (nullptr == vmPtr || !vmPtr->DebugBreakRequested()))
	{
		cpu.debugger->CheckBreakConditions(cpu);
	}
}

void TownsPIC::SaveDeviceState(std::vector<unsigned char> &data, std::string) const
{
	for(auto &chip : i8259)
	{
		chip.Save(data);
	}
}

bool TownsPIC::LoadDeviceState(StateCursor &data, std::string, uint32_t)
{
	// Read both chips into a copy and check every index before anything changes.
	I8259 loaded[2];
	for(auto &chip : loaded)
	{
		chip.IRR = static_cast<uint8_t>(TakeUint16(data));
		chip.ISR = static_cast<uint8_t>(TakeUint16(data));
		chip.OCW1 = static_cast<uint8_t>(TakeUint16(data));
		chip.IMR = static_cast<uint8_t>(TakeUint16(data));
		chip.OCW2 = static_cast<uint8_t>(TakeUint16(data));
		chip.OCW3 = static_cast<uint8_t>(TakeUint16(data));
		for(auto &icw : chip.ICW)
		{
			icw = static_cast<uint8_t>(TakeUint16(data));
		}
		chip.priorityBase = TakeUint32(data);
		chip.ICWStep = TakeUint32(data);
		chip.reserved = TakeUint32(data);
		chip.specialMaskMode = TakeBool(data);
		chip.rotateInAEOI = TakeBool(data);
		// A step of 4, for example, would count as a sequence in progress and send the next data
		// write to ICW[0] instead of the mask.
		if(7 < chip.priorityBase || 3 < chip.ICWStep)
		{
			return false;
		}
	}
	if(!data.Ok())
	{
		return false;
	}
	for(int i = 0; i < 2; ++i)
	{
		loaded[i].owner = this;
		i8259[i] = loaded[i];
	}
	// irqSummary is not part of the saved state; it is derived from the loaded chips.
	RecomputeSummary();
	return true;
}
