// The physical-memory device inside the real machine: its ports through the port
// map, a guest program driving them, and the windows that reach other devices.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "MemoryTestRig.h"
#include "common/GuestPrograms.h"
#include "vm/FMTownsTemplate.h"

namespace
{
std::unique_ptr<FMTownsWithMediumFidelityCPU> MakeMachine(void)
{
	auto towns = std::make_unique<FMTownsWithMediumFidelityCPU>();
	towns->physMem.sysRom = PatternImage(TownsPhysicalMemory::SYSROM_SIZE, 0x11);
	towns->physMem.fontRom = PatternImage(TownsPhysicalMemory::FONTROM_SIZE, 0x33);
	return towns;
}
} // namespace

TEST(MemoryOnMachine, GuestDrivesTheMemoryPorts)
{
	auto towns = MakeMachine();
	towns->ApplyMainRamSize(6 * 0x100000);
	towns->ResetDevice();
	auto prog = LoadGuestProgram("mem_ports");
	ASSERT_FALSE(prog.empty());
	auto &ram = towns->physMem.state.mainRam;
	std::copy(prog.begin(), prog.end(), ram.begin() + 0x1000);
	towns->cpu.LoadSegmentSelector(towns->cpu.state.CS(), 0x0100, towns->memMap);
	towns->cpu.state.EIP = 0;
	for(int frame = 0; frame < 4 && 0xAA != ram[0x520]; ++frame)
	{
		towns->RunFrame();
	}
	ASSERT_EQ(0xAA, ram[0x520]);
	auto &font = towns->physMem.fontRom;
	auto &sys = towns->physMem.sysRom;
	const unsigned char *r = ram.data() + 0x500;
	EXPECT_EQ(6, r[0]);
	EXPECT_EQ(0x80, r[1]);
	EXPECT_EQ(0x00, r[2]);
	EXPECT_EQ(0x5A, r[3]);
	EXPECT_EQ(0xA5, r[4]);
	EXPECT_EQ(0x12, r[5]);
	EXPECT_EQ(0x34, r[6]);
	EXPECT_EQ(0x12, r[7]);
	for(int row = 0; row < 16; ++row)
	{
		EXPECT_EQ(font[0x8020 + 2 * row + 1], r[8 + row]) << row;
	}
	EXPECT_EQ(font[0x8020], r[24]);
	EXPECT_EQ(font[0x8021], r[25]);
	EXPECT_EQ(0x77, r[26]);
	EXPECT_EQ(0x66, r[27]);
	EXPECT_EQ(0x99, r[28]);
	EXPECT_EQ(sys[0x38000], r[29]);
	EXPECT_EQ(0xFF, r[30]);
	EXPECT_EQ(0x00, r[31]);
	// A5h on all four planes: pixels 0, 2, 5, 7 set in every plane.
	const unsigned char packed[4] = {0x0F, 0x0F, 0xF0, 0xF0};
	for(int k = 0; k < 4; ++k)
	{
		EXPECT_EQ(packed[k], towns->physMem.state.vram[k]) << k;
	}
	EXPECT_FALSE(towns->IsAborted()) << towns->abortReason;
}

TEST(MemoryOnMachine, BoardWindowBuzzerAndBootKeys)
{
	auto towns = MakeMachine();
	auto &map = towns->memMap;
	EXPECT_EQ(static_cast<MemoryAccess *>(&towns->fmt3631), map.pages[0x46000000 >> 12]);
	EXPECT_EQ(static_cast<MemoryAccess *>(&towns->fmt3631), map.pages[0x8ABFF000 >> 12]);
	EXPECT_EQ(static_cast<Device *>(&towns->cpu), towns->physMem.CPUDevice());

	// CFF98h: a read turns the memory beeper on, a write turns it off.
	EXPECT_EQ(0xFFu, map.FetchByte(0xCFF98));
	EXPECT_TRUE(towns->timer.memoryBuzzer);
	map.StoreByte(0xCFF98, 0);
	EXPECT_FALSE(towns->timer.memoryBuzzer);

	// The old-style card releases the boot keys, even for a store the write protection refuses.
	auto &card = towns->physMem.state.memCard;
	card.cardData.assign(0x1000, 0x3C);
	card.cardKind = MemoryCard::KIND_JEIDA4;
	towns->bootPhase = 1;
	EXPECT_EQ(0x3Cu, map.FetchByte(0xC1000000));
	EXPECT_EQ(1, towns->bootPhase);
	EXPECT_EQ(0x3Cu, map.FetchByte(0xC0000000));
	EXPECT_EQ(0, towns->bootPhase);
	towns->bootPhase = 1;
	card.writeProtected = true;
	map.StoreByte(0xC0000000, 0);
	EXPECT_EQ(0, towns->bootPhase);
	EXPECT_EQ(0x3C, card.cardData[0]);

	// Cross-border reads name the CPU.
	map.FetchDword(0xFFFFD);
	EXPECT_TRUE(towns->IsAborted());
	EXPECT_EQ("486DX", towns->abortingDeviceName);

	// The 24-bit layout has no board window.
	towns->townsModel = 7;
	towns->physMem.BuildMemoryMap(7, ModelMachineClass(7));
	EXPECT_EQ(&map.nullAccess, map.pages[0x46000000 >> 12]);
}

// The machine's port table sends exactly these ports to the memory device.
TEST(MemoryOnMachine, PortsAnsweredByTheDevice)
{
	auto towns = MakeMachine();
	std::vector<unsigned int> ports = {0x404, 0x458, 0x45A, 0x45B, 0x480, 0x484, 0x48A, 0x490, 0x491, 0x5C8,
	                                   0x5E8, 0xFF81, 0xFF82, 0xFF83, 0xFF94, 0xFF95, 0xFF96, 0xFF97, 0xFF99};
	for(unsigned int p = 0x3000; p <= 0x3FFF; ++p)
	{
		ports.push_back(p);
	}
	for(auto p : ports)
	{
		EXPECT_EQ(static_cast<Device *>(&towns->physMem), towns->io.ioMap[p]) << std::hex << p;
	}
	towns->io.WritePortByte(0x404, 0x80);
	EXPECT_EQ(0x80u, towns->io.ReadPortByte(0x404));
	EXPECT_EQ(&towns->physMem.mainRAMAccess, towns->memMap.pages[0xC0]);
}

// A port that switches a window drops the CPU's page windows, which may point into the old one.
TEST(MemoryOnMachine, WindowSwitchesDropTheCPUPageWindows)
{
	auto towns = MakeMachine();
	auto &ram = towns->physMem.state.mainRam;
	for(auto port : {0x404u, 0x480u})
	{
		for(unsigned int value : {0x83u, 0x00u})
		{
			towns->cpu.state.dataWindow.linearBase = 0xC0000;
			towns->cpu.state.dataWindow.ptr = ram.data() + 0xC0000;
			towns->cpu.state.codeWindow.linearBase = 0xF8000;
			towns->cpu.state.codeWindow.ptr = ram.data() + 0xF8000;
			towns->io.WritePortByte(port, value);
			EXPECT_EQ(nullptr, towns->cpu.state.dataWindow.ptr) << std::hex << port << " " << value;
			EXPECT_EQ(nullptr, towns->cpu.state.codeWindow.ptr) << std::hex << port << " " << value;
		}
	}
}

// 32-bit stores from guest code through the VRAM views, with and without the write mask.
TEST(MemoryOnMachine, GuestStoresThroughTheVRAMViews)
{
	auto towns = MakeMachine();
	towns->ResetDevice();
	auto &s = towns->physMem.state;
	s.vram.fill(0xFF);
	s.cmosRam[0] = 0x3D;
	auto prog = LoadGuestProgram("mem_vram");
	ASSERT_FALSE(prog.empty());
	auto &ram = s.mainRam;
	std::copy(prog.begin(), prog.end(), ram.begin() + 0x1000);
	towns->cpu.LoadSegmentSelector(towns->cpu.state.CS(), 0x0100, towns->memMap);
	towns->cpu.state.EIP = 0;
	for(int frame = 0; frame < 4 && 0xAA != ram[0x520]; ++frame)
	{
		towns->RunFrame();
	}
	ASSERT_EQ(0xAA, ram[0x520]) << towns->abortReason;
	const std::vector<unsigned char> view1 = {0xF0, 0xF0, 0x00, 0x00, 0xF0, 0xFF};
	EXPECT_EQ(view1, std::vector<unsigned char>(s.vram.begin(), s.vram.begin() + 6));
	EXPECT_EQ(0xF0u | 0xF0u << 8, ram[0x500] | (ram[0x501] << 8));
	// 12345678h under mask 0F 0F FF FF over FFh: F8 F6 34 12, at VRAM 40000h (view 2, offset 4).
	const std::vector<unsigned char> view2 = {0xF8, 0xF6, 0x34, 0x12};
	EXPECT_EQ(view2, std::vector<unsigned char>(s.vram.begin() + 0x40000, s.vram.begin() + 0x40004));
	EXPECT_EQ(view2, std::vector<unsigned char>(ram.begin() + 0x504, ram.begin() + 0x508));
	for(int i = 0; i < 16; ++i)
	{
		EXPECT_EQ((unsigned char)(0x11223344 >> (8 * (i & 3))), s.vram[0x100 + i]) << i;
	}
	EXPECT_EQ(0xFF, s.vram[0x110]);
	EXPECT_EQ(0x5A, s.spriteRam[0]);
	EXPECT_EQ(0x3D, ram[0x508]);
	EXPECT_FALSE(towns->IsAborted()) << towns->abortReason;
}
