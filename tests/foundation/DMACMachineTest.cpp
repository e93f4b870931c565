// The DMA controller programmed through the machine's port map moves bytes into
// and out of main RAM through the machine's memory map.
#include <gtest/gtest.h>

#include <memory>

#include "vm/FMTownsTemplate.h"

TEST(DMACOnMachine, PortProgrammedTransferReachesMainRAM)
{
	auto towns = std::make_unique<FMTownsWithMediumFidelityCPU>();
	towns->ResetDevice();
	auto &io = towns->io;
	auto &ram = towns->physMem.state.mainRam;

	io.WritePortByte(0xA0, 0x03); // reset, 16-bit bus
	io.WritePortByte(0xA1, 0x03); // channel 3 (CD-ROM), current and base
	io.WritePortWord(0xA2, 0x0004); // five units
	io.WritePortDword(0xA4, 0x00020FFE); // crosses a 4 KB page
	io.WritePortByte(0xAA, 0x45); // word transfers
	EXPECT_EQ(nullptr, towns->dmac.GetUnmaskedChannel(3));
	io.WritePortByte(0xAF, 0x07);
	auto *ch = towns->dmac.GetUnmaskedChannel(3);
	ASSERT_NE(nullptr, ch);

	const std::vector<unsigned char> data = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
	EXPECT_EQ(10u, towns->dmac.TransferToMemory(ch, data));
	EXPECT_EQ(std::vector<unsigned char>(data.begin(), data.begin() + 10),
	          std::vector<unsigned char>(ram.begin() + 0x20FFE, ram.begin() + 0x21008));
	EXPECT_EQ(0, ram[0x21008]);
	EXPECT_EQ(0x08u, io.ReadPortByte(0xAB));
	EXPECT_EQ(0x00u, io.ReadPortByte(0xAB));
	EXPECT_EQ(0x21008u, io.ReadPortDword(0xA4));

	// Back out of memory with the device-side record of a channel reprogrammed through the ports.
	io.WritePortWord(0xA2, 0x0002);
	io.WritePortDword(0xA4, 0x00021000);
	auto back = towns->dmac.TransferFromMemory(ch, 100);
	EXPECT_EQ(std::vector<unsigned char>(data.begin() + 2, data.begin() + 8), back);
}
