// A CPU test rig: the CPU alone over flat RAM, a ROM at the reset address and a port recorder.
// Header-only (no test framework) so that the benchmarks can use it too.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "cpu/i486DXDefaultFidelity.h"
#include "foundation/device/InOut.h"
#include "foundation/memory/MemoryAccess.h"

// RAM or ROM that hands out direct 4 KB pages.
class RigMemory : public MemoryAccess
{
public:
	uint32_t base;
	std::vector<unsigned char> bytes;
	bool readOnly;
	bool giveDirectPages = true;

	RigMemory(uint32_t base, uint32_t size, bool readOnly) : base(base), bytes(size, 0), readOnly(readOnly) {}
	~RigMemory() = default;

	inline unsigned char At(unsigned int physAddr) const
	{
		const uint32_t i = physAddr - base;
		return i < bytes.size() ? bytes[i] : 0xFF;
	}
	unsigned int FetchByte(unsigned int physAddr) const override { return At(physAddr); }
	unsigned int FetchWord(unsigned int physAddr) const override { return At(physAddr) | (At(physAddr + 1) << 8); }
	unsigned int FetchDword(unsigned int physAddr) const override
	{
		return At(physAddr) | (At(physAddr + 1) << 8) | (At(physAddr + 2) << 16) | ((unsigned int)At(physAddr + 3) << 24);
	}
	void StoreByte(unsigned int physAddr, unsigned char data) override
	{
		const uint32_t i = physAddr - base;
		if(!readOnly && i < bytes.size()) bytes[i] = data;
	}
	void StoreWord(unsigned int physAddr, unsigned int data) override
	{
		StoreByte(physAddr, (unsigned char)data);
		StoreByte(physAddr + 1, (unsigned char)(data >> 8));
	}
	void StoreDword(unsigned int physAddr, unsigned int data) override
	{
		for(unsigned int i = 0; i < 4; ++i) StoreByte(physAddr + i, (unsigned char)(data >> (8 * i)));
	}
	DirectPage GetDirectReadPage(unsigned int physAddr) const override
	{
		DirectPage p;
		const uint32_t i = (physAddr & 0xFFFFF000) - base;
		if(giveDirectPages && i < bytes.size()) p.pagePointer = const_cast<unsigned char *>(bytes.data()) + i;
		return p;
	}
	DirectPage GetDirectWritePage(unsigned int physAddr) const override
	{
		if(readOnly) return DirectPage{};
		return GetDirectReadPage(physAddr);
	}
};

class RigVM : public VMBase
{
public:
	~RigVM() = default;
};

// Every port: records writes, answers reads from a table (FFh.. when absent), collects E9h text.
class RigPorts : public Device
{
public:
	std::string debugText;
	std::vector<std::pair<unsigned int, unsigned int>> writes;
	std::map<unsigned int, unsigned int> readValues;
	// Called for every byte written, after it is recorded: a device's own reaction.
	std::function<void(unsigned int port, unsigned int data)> onByteWrite;

	explicit RigPorts(VMBase *vm) : Device(vm) {}
	~RigPorts() = default;
	const char *GetName(void) const override { return "RIGPORTS"; }
	void WriteIOByte(unsigned int port, unsigned int data) override
	{
		if(0xE9 == port) debugText.push_back((char)data);
		writes.push_back({port, data & 0xFF});
		if(onByteWrite) onByteWrite(port, data & 0xFF);
	}
	void WriteIOWord(unsigned int port, unsigned int data) override { writes.push_back({port, data & 0xFFFF}); }
	void WriteIODword(unsigned int port, unsigned int data) override { writes.push_back({port, data}); }
	unsigned int ReadIOByte(unsigned int port) override
	{
		auto f = readValues.find(port);
		return f != readValues.end() ? (f->second & 0xFF) : 0xFF;
	}
	unsigned int ReadIOWord(unsigned int port) override
	{
		auto f = readValues.find(port);
		return f != readValues.end() ? (f->second & 0xFFFF) : 0xFFFF;
	}
	unsigned int ReadIODword(unsigned int port) override
	{
		auto f = readValues.find(port);
		return f != readValues.end() ? f->second : 0xFFFFFFFF;
	}
};

class CPURig
{
public:
	enum : uint32_t
	{
		RAM_SIZE = 0x01000000,
		PROGRAM_SEGMENT = 0x1000,
	};

	RigVM vm;
	MemoryMap mem;
	InOut io;
	RigMemory ram{0, RAM_SIZE, false};
	RigMemory rom{0xFFFF0000, 0x10000, true};
	RigPorts ports{&vm};
	std::unique_ptr<i486DXDefaultFidelity> cpuPtr;
	i486DXDefaultFidelity &cpu;
	uint64_t steps = 0, clocks = 0;

	CPURig() : cpuPtr(new i486DXDefaultFidelity(&vm)), cpu(*cpuPtr)
	{
		mem.AddAccess(&ram, 0, RAM_SIZE - 1);
		mem.AddAccess(&rom, 0xFFFF0000, 0xFFFFFFFF);
		io.MapPortRange(&ports, 0, 0xFFFF);
		// The reset vector jumps to the program: JMP FAR 1000:0000.
		const unsigned char jmp[] = {0xEA, 0x00, 0x00, 0x00, 0x10};
		for(unsigned int i = 0; i < sizeof(jmp); ++i) rom.bytes[0xFFF0 + i] = jmp[i];
	}

	// Puts a real-mode program at 1000:0000 and resets the CPU.
	void Load(const std::vector<unsigned char> &program)
	{
		for(size_t i = 0; i < program.size(); ++i) ram.bytes[PROGRAM_SEGMENT * 16 + i] = program[i];
		cpu.ResetDevice();
	}
	// Flat 32-bit protected mode from here: code 08h and data 10h (4 GB each) in a GDT at 800h
	// holding `gdtEntries` descriptors, DS, ES and SS loaded with 10h; with `paging`, identity
	// paging over the first 16 MB (directory at 2000h, tables from 3000h).
	void EnterFlatProtectedMode(bool paging, unsigned int gdtEntries = 3)
	{
		auto &st = cpu.state;
		const auto put = [this](uint32_t addr, uint8_t access) {
			const unsigned char d[8] = {0xFF, 0xFF, 0, 0, 0, access, 0xCF, 0};
			for(unsigned int i = 0; i < 8; ++i) ram.bytes[addr + i] = d[i];
		};
		put(0x808, 0x9A);
		put(0x810, 0x92);
		st.GDTR.linearBaseAddr = 0x800;
		st.GDTR.limit = (uint16_t)(gdtEntries * 8 - 1);
		st.CR[0] = 1;
		st.mode = i486DXCommon::MODE_PROTECTED;
		cpu.LoadSegmentSelector(st.CS(), 0x08, mem, i486DXCommon::MODE_PROTECTED);
		for(auto s : {i486DXCommon::REG_SEG_DS, i486DXCommon::REG_SEG_ES, i486DXCommon::REG_SEG_SS})
		{
			cpu.LoadSegmentSelector(st.sreg[s], 0x10, mem, i486DXCommon::MODE_PROTECTED);
		}
		if(paging)
		{
			for(uint32_t t = 0; t < 4; ++t)
			{
				const uint32_t table = 0x3000 + t * 0x1000;
				ram.StoreDword(0x2000 + t * 4, table | 1);
				for(uint32_t p = 0; p < 1024; ++p) ram.StoreDword(table + p * 4, ((t * 1024 + p) << 12) | 1);
			}
			cpu.SetCR(3, 0x2000, mem);
			cpu.SetCR(0, st.CR[0] | i486DXCommon::CR0_PAGING_ENABLED);
		}
	}
	unsigned int Step(void)
	{
		const unsigned int c = (nullptr == cpu.debugger ? cpu.StepInstruction(mem, io) : cpu.StepInstruction<true>(mem, io));
		++steps;
		clocks += c;
		return c;
	}
	// Runs until HLT, an abort or the step limit; true when the CPU halted.  Through the machine's
	// own run loop, which returns right after the instruction that halts.
	bool RunUntilHalt(uint64_t maxSteps = 10000000)
	{
		const uint8_t noInterruptRequest = 0;
		for(uint64_t i = 0; i < maxSteps && !cpu.state.halt && !vm.IsAborted();)
		{
			vm.burstClocks = 0;
			vm.burstClockLimit = UINT64_MAX;
			const uint64_t n = (nullptr == cpu.debugger ? cpu.RunBurst<false>(mem, io, maxSteps - i, noInterruptRequest)
			                                            : cpu.RunBurst<true>(mem, io, maxSteps - i, noInterruptRequest));
			i += n;
			steps += n;
			clocks += vm.burstClocks;
		}
		return cpu.state.halt;
	}
	uint32_t Read32(uint32_t physAddr) const { return ram.FetchDword(physAddr); }
	uint16_t Read16(uint32_t physAddr) const { return (uint16_t)ram.FetchWord(physAddr); }
	void Write16For(uint32_t physAddr, uint16_t v) { ram.StoreWord(physAddr, v); }
};
