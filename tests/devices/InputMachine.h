// A machine without ROMs that runs one guest program from RAM, for the input-device tests.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>

#include "common/GuestPrograms.h"
#include "vm/FMTownsTemplate.h"

struct InputMachine : public ::testing::Test
{
	std::unique_ptr<FMTownsWithMediumFidelityCPU> towns = std::make_unique<FMTownsWithMediumFidelityCPU>();

	InputMachine() { towns->ResetDevice(); }
	std::vector<unsigned char> &RAM(void) { return towns->physMem.state.mainRam; }
	unsigned int Word(uint32_t addr) { return RAM()[addr] | (RAM()[addr + 1] << 8); }
	void PutWord(uint32_t addr, unsigned int value)
	{
		RAM()[addr] = (unsigned char)value;
		RAM()[addr + 1] = (unsigned char)(value >> 8);
	}
	// Loads tests/guest/<name>.asm at segment:0000 and starts it there in real mode.
	bool Load(const char *name, unsigned int segment)
	{
		auto prog = LoadGuestProgram(name);
		if(prog.empty())
		{
			return false;
		}
		std::copy(prog.begin(), prog.end(), RAM().begin() + segment * 16);
		towns->cpu.LoadSegmentSelector(towns->cpu.state.CS(), segment, towns->memMap);
		towns->cpu.state.EIP = 0;
		towns->cpu.state.halt = false;
		return true;
	}
	// Runs frames until `until` holds; false when it never does or the machine stops.
	bool RunUntil(const std::function<bool()> &until, int maxFrames)
	{
		for(int frame = 0; frame < maxFrames && !until(); ++frame)
		{
			towns->RunFrame();
			if(towns->IsAborted())
			{
				return false;
			}
		}
		return until();
	}
	bool RunFrames(int frames)
	{
		for(int frame = 0; frame < frames; ++frame)
		{
			towns->RunFrame();
		}
		return !towns->IsAborted();
	}
};
