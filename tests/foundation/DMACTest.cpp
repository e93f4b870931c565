/*
 * Exercises the TownsDMAC chip without a full machine: ports are written as a driver would, then
 * bytes move between vectors and a small RAM that logs DMA accesses. The fixture links RAM, memory
 * map and chip, and its Program helper selects a channel, loads count, address and mode, and
 * unmasks it last. The tests fetch the unmasked channel, transfer through it and compare address,
 * count, terminal-count flag and RAM. The chip remembers the selected channel and the base-only
 * switch between writes, so the order of port writes matters.
 */
#include <gtest/gtest.h>

#include "debugger/VMDebugger.h"
#include "foundation/memory/MemoryAccess.h"
#include "foundation/chips/TownsDMAC.h"

namespace
{
class TestVM : public VMBase
{
};

// 64 KB of RAM at 10000h that records every DMA access.
class FakeRAM : public MemoryAccess
{
public:
	enum
	{
		BASE = 0x10000,
		SIZE = 0x10000,
	};
	// Indexed by address minus BASE, so 10100h is bytes[100h]. Nothing checks the range here:
	// addresses must lie in 10000h to 1FFFFh, the span given to the map.
	std::vector<unsigned char> bytes = std::vector<unsigned char>(SIZE, 0);
	// Mutable because DMAFetchByte is const and still has to log its address.
	mutable std::vector<unsigned int> dmaReads;
	std::vector<unsigned int> dmaWrites;

	~FakeRAM() = default;
	unsigned int FetchByte(unsigned int a) const override { return bytes[a - BASE]; }
	unsigned int FetchWord(unsigned int a) const override { return FetchByte(a) | (FetchByte(a + 1) << 8); }
	unsigned int FetchDword(unsigned int a) const override { return FetchWord(a) | (FetchWord(a + 2) << 16); }
	void StoreByte(unsigned int a, unsigned char d) override { bytes[a - BASE] = d; }
	// Left empty: transfers are expected byte by byte through DMAStoreByte, in word mode too,
	// where six bytes moved must leave six entries in dmaWrites.
	void StoreWord(unsigned int, unsigned int) override {}
	void StoreDword(unsigned int, unsigned int) override {}
	unsigned int DMAFetchByte(unsigned int a) const override
	{
		dmaReads.push_back(a);
		return FetchByte(a);
	}
	void DMAStoreByte(unsigned int a, unsigned char d) override
	{
		dmaWrites.push_back(a);
		StoreByte(a, d);
	}
};

struct DMACFixture : public ::testing::Test
{
	MemoryMap mem;
	FakeRAM ram;
	TownsDMAC dmac{nullptr};

	DMACFixture()
	{
		// The end address is inclusive, hence the minus one.
		mem.AddAccess(&ram, FakeRAM::BASE, FakeRAM::BASE + FakeRAM::SIZE - 1);
		dmac.memMap = &mem;
	}
	// Programs a channel the way a driver does: current and base together.
	void Program(unsigned int chNum, uint32_t addr, uint16_t count, uint8_t mode)
	{
		// Selection comes first because the count, address and mode ports act on the selected
		// channel. chNum must stay below 4: bit 2 of this value is the base-only switch, and with
		// it set the current registers would not be loaded.
		dmac.WriteIOByte(0xA1, chNum);
		dmac.WriteIOByte(0xA2, count & 0xFF);
		dmac.WriteIOByte(0xA3, count >> 8);
		for(unsigned int i = 0; i < 4; ++i)
		{
			dmac.WriteIOByte(0xA4 + i, (addr >> (8 * i)) & 0xFF);
		}
		dmac.WriteIOByte(0xAA, mode);
		// Clears this channel's bit alone, so channels opened earlier stay open.
		dmac.WriteIOByte(0xAF, dmac.mask & ~(1u << chNum));
	}
	std::vector<unsigned char> Bytes(size_t n, unsigned char first = 1)
	{
		std::vector<unsigned char> v(n);
		for(size_t i = 0; i < n; ++i)
		{
			v[i] = static_cast<unsigned char>(first + i);
		}
		return v;
	}
};
} // namespace

TEST_F(DMACFixture, AllChannelsMaskedAfterReset)
{
	for(unsigned int c = 0; c < 8; ++c)
	{
		EXPECT_EQ(nullptr, dmac.GetUnmaskedChannel(c));
	}
	// 0Dh is 1101b, so only channel 1 is open. Index 5 reaches it too, as the channel number wraps
	// at 4.
	dmac.WriteIOByte(0xAF, 0x0D);
	EXPECT_EQ(&dmac.ch[1], dmac.GetUnmaskedChannel(1));
	EXPECT_EQ(&dmac.ch[1], dmac.GetUnmaskedChannel(5));
	EXPECT_EQ(nullptr, dmac.GetUnmaskedChannel(3));
	EXPECT_EQ(0x0Du, dmac.ReadIOByte(0xAF));
	dmac.WriteIOByte(0xA0, 0x01); // guest reset masks them again, bus 8 bits
	EXPECT_EQ(0x0Fu, dmac.mask);
	EXPECT_EQ(8u, dmac.busWidth);
}

TEST_F(DMACFixture, RegisterWritesAndReads)
{
	dmac.WriteIOByte(0xA1, 0x02); // channel 2, current values
	// The selection reads back as one bit per channel, 1 << 2 = 04h, plus 10h while base only is
	// set, hence 14h further down.
	EXPECT_EQ(0x04u, dmac.ReadIOByte(0xA1));
	dmac.WriteIOByte(0xA2, 0x34);
	dmac.WriteIOByte(0xA3, 0x12);
	dmac.WriteIOByte(0xA4, 0x78);
	dmac.WriteIOByte(0xA7, 0x9A);
	EXPECT_EQ(0x1234u, dmac.ch[2].currentCount);
	EXPECT_EQ(0x1234u, dmac.ch[2].baseCount);
	EXPECT_EQ(0x9A000078u, dmac.ch[2].currentAddr);
	EXPECT_EQ(0x9A000078u, dmac.ch[2].baseAddr);

	dmac.WriteIOByte(0xA1, 0x06); // base only
	EXPECT_EQ(0x14u, dmac.ReadIOByte(0xA1));
	// Only the low byte changes: base count 1234h becomes 12FFh and the current count keeps 1234h.
	// Reads follow the same switch, so A2h returns FFh now and 34h once base only is off.
	dmac.WriteIOByte(0xA2, 0xFF);
	dmac.WriteIOByte(0xA5, 0x55);
	EXPECT_EQ(0x12FFu, dmac.ch[2].baseCount);
	EXPECT_EQ(0x1234u, dmac.ch[2].currentCount);
	EXPECT_EQ(0x9A005578u, dmac.ch[2].baseAddr);
	EXPECT_EQ(0x9A000078u, dmac.ch[2].currentAddr);
	EXPECT_EQ(0xFFu, dmac.ReadIOByte(0xA2));
	EXPECT_EQ(0x55u, dmac.ReadIOByte(0xA5));
	dmac.WriteIOByte(0xA1, 0x02);
	EXPECT_EQ(0x34u, dmac.ReadIOByte(0xA2));
	EXPECT_EQ(0x00u, dmac.ReadIOByte(0xA5));

	// Bit 1 does not read back, so 57h returns as 55h; bit 0 selects the two-byte unit.
	dmac.WriteIOByte(0xAA, 0x57);
	EXPECT_EQ(0x55u, dmac.ReadIOByte(0xAA));
	EXPECT_EQ(2u, dmac.ch[2].transferUnit);
	dmac.WriteIOByte(0xA8, 0xFF);
	dmac.WriteIOByte(0xA9, 0xFF);
	EXPECT_EQ(0x08u, dmac.ReadIOByte(0xA8));
	EXPECT_EQ(0x03u, dmac.ReadIOByte(0xA9));
	dmac.WriteIOByte(0xAE, 0x04);
	EXPECT_EQ(0x04u, dmac.request);
	for(unsigned int port : {0xA0u, 0xACu, 0xADu, 0xAEu, 0xB0u})
	{
		EXPECT_EQ(0xFFu, dmac.ReadIOByte(port)) << std::hex << port;
	}
}

TEST_F(DMACFixture, TransfersCountAndTerminalCount)
{
	struct Case
	{
		const char *what;
		uint8_t mode;
		uint16_t count;
		size_t len;
		size_t expectMoved;
		bool expectTC;
		uint32_t expectCount;
	};
	// The count holds units minus one, and word mode moves whole pairs. In the fourth case 7 bytes
	// make 3 units, so 6 bytes move and the count drops from 9 to 6. After the last unit the count
	// passes zero to FFFFFFFFh and the flag is set.
	const Case cases[] = {
	    {"count 0 moves one byte", 0x44, 0, 5, 1, true, 0xFFFFFFFF},
	    {"buffer shorter than count", 0x44, 9, 4, 4, false, 5},
	    {"exactly count+1 bytes", 0x44, 3, 4, 4, true, 0xFFFFFFFF},
	    {"word mode, odd buffer", 0x45, 9, 7, 6, false, 6},
	    {"word mode, count ends first", 0x45, 1, 8, 4, true, 0xFFFFFFFF},
	    {"word mode, one byte", 0x45, 1, 1, 0, false, 1},
	    {"empty buffer", 0x44, 1, 0, 0, false, 1},
	};
	for(auto &c : cases)
	{
		dmac.ResetDevice();
		ram.dmaWrites.clear();
		Program(3, 0x10100, c.count, c.mode);
		auto *ch = dmac.GetUnmaskedChannel(3);
		ASSERT_NE(nullptr, ch);
		auto data = Bytes(c.len);
		EXPECT_EQ(c.expectMoved, dmac.TransferToMemory(ch, data)) << c.what;
		EXPECT_EQ(c.expectTC, ch->terminalCount) << c.what;
		EXPECT_EQ(c.expectCount, ch->currentCount) << c.what;
		EXPECT_EQ(0x10100 + c.expectMoved, ch->currentAddr) << c.what;
		ASSERT_EQ(c.expectMoved, ram.dmaWrites.size()) << c.what;
		for(size_t i = 0; i < c.expectMoved; ++i)
		{
			EXPECT_EQ(0x10100 + i, ram.dmaWrites[i]);
			EXPECT_EQ(data[i], ram.bytes[0x100 + i]);
		}

		// The same through the reading direction.
		dmac.ResetDevice();
		// Nothing is stored again: the read must find what the writing half left in RAM, and
		// reprogramming brings the address back to 10100h.
		Program(3, 0x10100, c.count, c.mode);
		ch = dmac.GetUnmaskedChannel(3);
		auto read = dmac.TransferFromMemory(ch, c.len);
		EXPECT_EQ(std::vector<unsigned char>(data.begin(), data.begin() + c.expectMoved), read) << c.what;
		EXPECT_EQ(c.expectTC, ch->terminalCount) << c.what;
		EXPECT_EQ(c.expectCount, ch->currentCount) << c.what;
	}
}

TEST_F(DMACFixture, TransferGoesOnWhereThePreviousStopped)
{
	// Count 5 means six units: the first call moves 4 bytes and the second only 2 of its 4, so the
	// byte after 21 stays 0.
	Program(1, 0x10000, 5, 0x44);
	auto *ch = dmac.GetUnmaskedChannel(1);
	EXPECT_EQ(4u, dmac.TransferBufferToMemory(ch, 4, Bytes(4, 10).data()));
	EXPECT_EQ(2u, dmac.TransferBufferToMemory(ch, 4, Bytes(4, 20).data()));
	EXPECT_EQ((std::vector<unsigned char>{10, 11, 12, 13, 20, 21, 0}),
	          std::vector<unsigned char>(ram.bytes.begin(), ram.bytes.begin() + 7));
	EXPECT_TRUE(ch->terminalCount);
	// Without auto-initialise the channel stays at all ones: the next transfer runs 65,536 units.
	EXPECT_EQ(65536u, ch->RemainingCount());
	EXPECT_EQ(3u, dmac.TransferBufferToMemory(ch, 3, Bytes(3).data()));
	EXPECT_EQ(0xFFFCu, ch->currentCount);
}

TEST_F(DMACFixture, AutoInitialiseReloadsAtTerminalCount)
{
	// 54h is 44h plus the auto-initialise bit 10h. Count 2 gives three units, after which address
	// and count return to their base values, so the next transfer starts at 10200h again and puts
	// 40h there.
	Program(0, 0x10200, 2, 0x54);
	auto *ch = dmac.GetUnmaskedChannel(0);
	EXPECT_TRUE(ch->IsAutoInitialize());
	EXPECT_EQ(3u, dmac.TransferToMemory(ch, Bytes(8)));
	EXPECT_EQ(0x10200u, ch->currentAddr);
	EXPECT_EQ(2u, ch->currentCount);
	EXPECT_TRUE(ch->terminalCount);
	EXPECT_EQ(3u, dmac.TransferToMemory(ch, Bytes(8, 0x40)));
	EXPECT_EQ(0x40, ram.bytes[0x200]);

	// The flag stays until the status port is read, which shows it once.
	dmac.SetTerminalCount(2);
	// One bit per channel: channel 0 from the transfers and channel 2 from the call above give 01h
	// | 04h.
	EXPECT_EQ(0x05u, dmac.ReadIOByte(0xAB));
	EXPECT_EQ(0x00u, dmac.ReadIOByte(0xAB));
	// A count write with base only false clears it as well.
	ch->terminalCount = true;
	dmac.WriteIOByte(0xA1, 0x00);
	dmac.WriteIOByte(0xA2, 0x10);
	EXPECT_FALSE(ch->terminalCount);
}

TEST_F(DMACFixture, AddressDecrementBreaksButStillIncrements)
{
	TestVM vm;
	VMDebugger dbg(&vm);
	dmac.debugger = &dbg;
	// 64h is 44h plus the direction bit 20h. The debugger has to be attached before this, as the
	// mode write raises the break.
	Program(1, 0x10010, 3, 0x64);
	EXPECT_TRUE(vm.DebugBreakRequested());
	EXPECT_EQ("DMAC: ADIR bit not supported.", dbg.stopReason);
	EXPECT_EQ(0x64u, dmac.ch[1].modeCtrl);
	auto *ch = dmac.GetUnmaskedChannel(1);
	EXPECT_EQ(2u, dmac.TransferToMemory(ch, Bytes(2)));
	EXPECT_EQ((std::vector<unsigned int>{0x10010, 0x10011}), ram.dmaWrites);

	// The request switch is off unless a debugger user turns it on.
	vm.SetDebugBreakFlag(false);
	dmac.WriteIOByte(0xAE, 1);
	EXPECT_FALSE(vm.DebugBreakRequested());
	dmac.breakOnRequest = true;
	dmac.WriteIOByte(0xAE, 1);
	EXPECT_EQ("DMAC Received a Request", dbg.stopReason);
}

TEST_F(DMACFixture, StateRecord)
{
	dmac.WriteIOByte(0xA0, 0x00); // bus width 8
	Program(2, 0x12345678, 0x0102, 0x11);
	// Must follow Program, which writes the selection port itself and would turn base only off
	// again.
	dmac.WriteIOByte(0xA1, 0x06);
	dmac.WriteIOByte(0xA8, 0x08);
	dmac.WriteIOByte(0xA9, 0xC1);
	dmac.WriteIOByte(0xAE, 0x04);
	dmac.ch[2].terminalCount = true;

	std::vector<unsigned char> payload;
	dmac.SaveDeviceState(payload, "");
	// 21 bytes of shared registers plus 19 for each of four channels make 97, so channel 2 starts
	// at 21 + 38.
	ASSERT_EQ(97u, payload.size());
	const std::vector<unsigned char> head = {8, 0, 0, 0, 1, 2, 0, 0, 0, 0x08, 0, 0xC1, 0, 0, 0, 0, 0, 0x04, 0, 0x0B, 0};
	EXPECT_EQ(head, std::vector<unsigned char>(payload.begin(), payload.begin() + 21));
	const std::vector<unsigned char> ch2 = {0x02, 0x01, 0, 0, 0x02, 0x01, 0, 0, 0x78, 0x56, 0x34, 0x12,
	                                        0x78, 0x56, 0x34, 0x12, 0x11, 0, 1};
	EXPECT_EQ(ch2, std::vector<unsigned char>(payload.begin() + 21 + 38, payload.begin() + 21 + 57));

	auto record = dmac.SaveState("");
	TownsDMAC other(nullptr);
	ASSERT_TRUE(other.LoadState(record, ""));
	EXPECT_EQ(record, other.SaveState(""));
	// The unit is not among a channel's 19 saved bytes; loading has to derive it from the mode,
	// where 11h gives 2.
	EXPECT_EQ(2u, other.ch[2].transferUnit);
	EXPECT_EQ(1u, other.ch[0].transferUnit);

	// A selected channel beyond 3 keeps only the port's two bits.
	record[56 + 5] = 0xFE;
	// Payload byte 5, after the 56-byte header, is the low byte of the selected channel: FEh & 3 =
	// 2.
	ASSERT_TRUE(other.LoadState(record, ""));
	EXPECT_EQ(2u, other.selectedCh);
	record.resize(record.size() - 1);
	EXPECT_FALSE(other.LoadState(record, ""));
}
