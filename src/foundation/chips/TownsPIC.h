// TownsPIC: the two cascaded i8259A interrupt controllers (lines 0-7 primary,
// 8-15 secondary on input 7 of the primary), ports 00h, 02h, 10h, 12h.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/chips/DebugBreakSource.h"
#include "foundation/device/Device.h"

class FMTownsCommon;
class i486DXCommon;
class MemoryMap;

class TownsPIC : public Device, public DebugBreakSource
{
public:
	enum
	{
		IO_PRIMARY_CONTROL = 0x00,
		IO_PRIMARY_DATA = 0x02,
		IO_SECONDARY_CONTROL = 0x10,
		IO_SECONDARY_DATA = 0x12,

		NUM_LINES = 16,
		CASCADE_INPUT = 7,

		ICW1_IS_ICW1 = 0x10,
		OCW_IS_OCW3 = 0x08,
		ICW4_AEOI = 0x02,
		ICW4_SPECIAL_FULLY_NESTED = 0x10,

		STATE_BYTES_PER_CHIP = 34,
	};

	// The IRQ lines of the machine's devices (SetIRQLine, IsIRQRequested).
	enum : unsigned int
	{
		IRQ_TIMER = 0,
		IRQ_KEYBOARD = 1,
		IRQ_FDC = 6,
		IRQ_SCSI = 8,
		IRQ_CDROM = 9,
		IRQ_VSYNC = 11,
		IRQ_SOUND = 13,
	};

	// Results of AcknowledgeHighestRequest other than a vector.
	enum
	{
		NO_INTERRUPT = -1,
		AEOI_NOT_SUPPORTED = -2,
	};

	class I8259
	{
	public:
		TownsPIC *owner = nullptr;
		uint8_t IRR = 0;
		uint8_t ISR = 0;
		uint8_t OCW1 = 0;
		uint8_t IMR = 0;
		uint8_t OCW2 = 0;
		uint8_t OCW3 = 0;
		uint8_t ICW[4] = {0, 0, 0, 0};
		uint32_t priorityBase = 0;
		uint32_t ICWStep = 0;
		uint32_t reserved = 0;
		bool specialMaskMode = false;
		bool rotateInAEOI = false;

		void Reset(void);
		void WriteControlPort(uint8_t data);
		// Returns true when the write completed an ICW2-ICW4 sequence.
		bool WriteDataPort(uint8_t data);
		// The secondary's IRR and ISR show as bit 7 of the primary's reads (pass 0 on the secondary).
		uint8_t ReadControlPort(uint8_t secondaryIRR, uint8_t secondaryISR) const;
		uint8_t ReadDataPort(void) const { return OCW1; }

		// Input 0-7 of the highest-priority request that is raised, unmasked and not in service; -1 for none.
		int FindHighestPendingIRQ(void) const;
		bool IsHigherPriorityInService(unsigned int input) const;
		// The in-service input of highest priority, -1 for none.
		int FindHighestInService(void) const;
		void AcknowledgeIRQ(unsigned int input) { ISR |= static_cast<uint8_t>(1u << input); }
		uint8_t Vector(unsigned int input) const { return static_cast<uint8_t>((ICW[1] & 0xF8) | input); }

		void Save(std::vector<unsigned char> &data) const;
	};

	FMTownsCommon *townsPtr;
	I8259 i8259[2];
	// Nonzero while an acknowledge would find a request (raised, unmasked, not in service and not
	// held back by the cascade or special-fully-nested priority): the run loop looks at this byte.
	uint8_t irqSummary = 0;
	bool breakOnControlWrite = false;
	bool breakOnICW4 = false;

	explicit TownsPIC(FMTownsCommon *townsPtr);

	const char *GetName(void) const override { return "PIC"; }
	void OnPowerOn(void) override;
	void ResetDevice(void) override;
	void WriteIOByte(unsigned int ioport, unsigned int data) override;
	unsigned int ReadIOByte(unsigned int ioport) override;
	uint32_t StateVersion(void) const override { return 0; }
	void SaveDeviceState(std::vector<unsigned char> &data, std::string stateFName) const override;
	bool LoadDeviceState(StateCursor &data, std::string stateFName, uint32_t version) override;

	void SetIRQLine(unsigned int line, bool level);
	bool IsIRQRequested(unsigned int line) const;

	// Between the CPU's runs.  With no request an acknowledge would take this is one comparison.
	inline void DeliverPendingInterrupt(i486DXCommon &cpu, MemoryMap &mem)
	{
		if(0 != irqSummary)
		{
			DeliverRaisedInterrupt(cpu, mem);
		}
	}
	// The CPU-independent half of delivery: chooses the chip and input, applies the
	// special-fully-nested test and marks the input in service.  Returns the vector,
	// NO_INTERRUPT, or AEOI_NOT_SUPPORTED (nothing is marked then).
	int AcknowledgeHighestRequest(void);

private:
	void Reset(void);
	// The input (0-7) an acknowledge would take and its chip (0 primary, 1 secondary); -1 for none.
	int SelectHighestRequest(unsigned int &chipIndex) const;
	void RecomputeSummary(void);
	void DeliverRaisedInterrupt(i486DXCommon &cpu, MemoryMap &mem);
};
