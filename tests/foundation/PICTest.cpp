#include <gtest/gtest.h>

#include "debugger/VMDebugger.h"
#include "foundation/chips/TownsPIC.h"

namespace
{
class TestVM : public VMBase
{
};

// Both chips initialised the way a BIOS does it: vector bases 40h and 48h,
// the secondary on input 7, 8086 mode, everything unmasked.
struct PICFixture : public ::testing::Test
{
	TownsPIC pic{nullptr};

	void Init(uint8_t primaryICW4 = 0x01, uint8_t secondaryICW4 = 0x01)
	{
		pic.WriteIOByte(0x00, 0x19);
		pic.WriteIOByte(0x02, 0x40);
		pic.WriteIOByte(0x02, 0x80);
		pic.WriteIOByte(0x02, primaryICW4);
		pic.WriteIOByte(0x10, 0x19);
		pic.WriteIOByte(0x12, 0x48);
		pic.WriteIOByte(0x12, 0x07);
		pic.WriteIOByte(0x12, secondaryICW4);
		pic.WriteIOByte(0x02, 0x00);
		pic.WriteIOByte(0x12, 0x00);
	}
	void EOI(unsigned int port) { pic.WriteIOByte(port, 0x20); }
};
} // namespace

TEST_F(PICFixture, ControlPortReadsFollowOCW3)
{
	EXPECT_EQ(0xFFu, pic.ReadIOByte(0x00));
	EXPECT_EQ(0xFFu, pic.ReadIOByte(0x10));
	Init();
	pic.SetIRQLine(3, true);
	pic.WriteIOByte(0x00, 0x0A);
	EXPECT_EQ(0x08u, pic.ReadIOByte(0x00));
	pic.AcknowledgeHighestRequest();
	pic.WriteIOByte(0x00, 0x0B);
	EXPECT_EQ(0x08u, pic.ReadIOByte(0x00));
	pic.WriteIOByte(0x00, 0x09); // bits 1-0 = 01b
	EXPECT_EQ(0xFFu, pic.ReadIOByte(0x00));
	pic.WriteIOByte(0x00, 0x08);
	EXPECT_EQ(0xFFu, pic.ReadIOByte(0x00));
	EXPECT_EQ(0xFFu, pic.ReadIOByte(0x04)); // not a PIC port
}

TEST_F(PICFixture, SecondaryRequestShowsAsBit7OfPrimaryRead)
{
	Init();
	pic.SetIRQLine(9, true);
	pic.WriteIOByte(0x00, 0x0A);
	pic.WriteIOByte(0x10, 0x0A);
	EXPECT_EQ(0x80u, pic.ReadIOByte(0x00));
	EXPECT_EQ(0x02u, pic.ReadIOByte(0x10));
	EXPECT_EQ(0u, pic.i8259[0].IRR);
	EXPECT_EQ(0x49, pic.AcknowledgeHighestRequest());
	pic.WriteIOByte(0x00, 0x0B);
	EXPECT_EQ(0x80u, pic.ReadIOByte(0x00));
	EXPECT_EQ(0u, pic.i8259[0].ISR);
}

TEST_F(PICFixture, ICW1AlwaysExpectsThreeMoreWords)
{
	pic.WriteIOByte(0x02, 0x55); // mask before any ICW1
	EXPECT_EQ(0x55u, pic.ReadIOByte(0x02));
	pic.WriteIOByte(0x00, 0x13); // single, ICW4 needed or not: the sequence is the same
	pic.WriteIOByte(0x02, 0x40);
	EXPECT_EQ(0x55u, pic.ReadIOByte(0x02));
	pic.WriteIOByte(0x02, 0x11); // taken as ICW3
	pic.WriteIOByte(0x02, 0x22); // taken as ICW4
	EXPECT_EQ(0x55u, pic.i8259[0].IMR);
	EXPECT_EQ(0x11u, pic.i8259[0].ICW[2]);
	EXPECT_EQ(0x22u, pic.i8259[0].ICW[3]);
	pic.WriteIOByte(0x02, 0xF0);
	EXPECT_EQ(0xF0u, pic.ReadIOByte(0x02));
	EXPECT_EQ(0xF0u, pic.i8259[0].IMR);
	EXPECT_EQ(0xF0u, pic.i8259[0].OCW1);
}

// The summary the run loop watches says whether an acknowledge would find a request.
TEST_F(PICFixture, MaskedAndInServiceInputsWait)
{
	Init();
	pic.WriteIOByte(0x02, 0x08); // mask input 3
	pic.SetIRQLine(3, true);
	EXPECT_EQ(0u, pic.irqSummary);
	pic.SetIRQLine(5, true);
	EXPECT_NE(0u, pic.irqSummary);
	EXPECT_EQ(0x45, pic.AcknowledgeHighestRequest());
	// 5 is in service and its line stays raised: it is not offered again, 3 is masked.
	EXPECT_EQ(0u, pic.irqSummary);
	EXPECT_EQ(TownsPIC::NO_INTERRUPT, pic.AcknowledgeHighestRequest());
	pic.WriteIOByte(0x02, 0x00);
	EXPECT_NE(0u, pic.irqSummary);
	EXPECT_EQ(0x43, pic.AcknowledgeHighestRequest());
	EXPECT_EQ(0u, pic.irqSummary);
	EOI(0x00); // clears 3, the highest in service
	EXPECT_EQ(0x20u, pic.i8259[0].ISR);
	EOI(0x00);
	EXPECT_EQ(0u, pic.i8259[0].ISR);
	// Level behaviour: both lines are still raised, so 3 comes again at once.
	EXPECT_NE(0u, pic.irqSummary);
	EXPECT_EQ(0x43, pic.AcknowledgeHighestRequest());
	pic.SetIRQLine(3, false);
	pic.SetIRQLine(5, false);
	EXPECT_EQ(0u, pic.irqSummary);
}

TEST_F(PICFixture, SpecialFullyNestedModeHoldsLowerRequests)
{
	for(bool sfnm : {false, true})
	{
		pic.ResetDevice();
		Init(sfnm ? 0x11 : 0x01);
		pic.SetIRQLine(2, true);
		EXPECT_EQ(0x42, pic.AcknowledgeHighestRequest());
		pic.SetIRQLine(6, true);
		EXPECT_EQ(sfnm ? 0u : 1u, pic.irqSummary) << sfnm;
		EXPECT_EQ(sfnm ? TownsPIC::NO_INTERRUPT : 0x46, pic.AcknowledgeHighestRequest()) << sfnm;
	}
}

TEST_F(PICFixture, CascadeSearchOrder)
{
	Init();
	// Primary base 0: every deliverable primary request wins.
	pic.SetIRQLine(8, true);
	pic.SetIRQLine(6, true);
	EXPECT_EQ(0x46, pic.AcknowledgeHighestRequest());
	// The primary has an input in service and nothing deliverable: the secondary waits.
	EXPECT_EQ(0u, pic.irqSummary);
	EXPECT_EQ(TownsPIC::NO_INTERRUPT, pic.AcknowledgeHighestRequest());
	pic.SetIRQLine(6, false);
	EOI(0x00);
	EXPECT_NE(0u, pic.irqSummary);
	EXPECT_EQ(0x48, pic.AcknowledgeHighestRequest());
	EXPECT_EQ(0x01u, pic.i8259[1].ISR);
	EXPECT_EQ(0u, pic.i8259[0].ISR); // the cascade input is not marked
	EOI(0x10);
	pic.SetIRQLine(8, false);

	// Base 7 (input 6 lowest): the secondary is searched first.
	pic.WriteIOByte(0x00, 0xC6);
	EXPECT_EQ(7u, pic.i8259[0].priorityBase);
	pic.SetIRQLine(0, true);
	pic.SetIRQLine(11, true);
	EXPECT_EQ(0x4B, pic.AcknowledgeHighestRequest());
	// Secondary in service and nothing more on it: primary requests wait.
	EXPECT_EQ(TownsPIC::NO_INTERRUPT, pic.AcknowledgeHighestRequest());
	EOI(0x10);
	pic.SetIRQLine(11, false);
	EXPECT_EQ(0x40, pic.AcknowledgeHighestRequest());
	EOI(0x00);
	pic.SetIRQLine(0, false);

	// The cascade input masked: no secondary request at all, whatever its own mask says.
	pic.WriteIOByte(0x02, 0x80);
	pic.SetIRQLine(13, true);
	EXPECT_EQ(TownsPIC::NO_INTERRUPT, pic.AcknowledgeHighestRequest());
	pic.WriteIOByte(0x02, 0x00);
	EXPECT_EQ(0x4D, pic.AcknowledgeHighestRequest());
}

TEST_F(PICFixture, OCW2Commands)
{
	struct Case
	{
		uint8_t ISR, base, ocw2, expectISR, expectBase;
	};
	const Case cases[] = {
	    {0x24, 0, 0x20, 0x20, 0},  // non-specific EOI: highest in service from base 0 is 2
	    {0x24, 4, 0x20, 0x04, 4},  // from base 4 the highest is 5
	    {0x00, 3, 0x20, 0x00, 3},  // nothing in service
	    {0x24, 0, 0x65, 0x04, 0},  // specific EOI 5
	    {0x24, 0, 0x40, 0x24, 0},  // no operation
	    {0x24, 0, 0xA0, 0x20, 3},  // rotate on non-specific EOI: 2 becomes lowest
	    {0x00, 5, 0xA0, 0x00, 1},  // nothing in service: input 0 taken as served
	    {0x24, 0, 0xC3, 0x24, 4},  // set priority: 3 lowest
	    {0x24, 0, 0xE5, 0x04, 6},  // rotate on specific EOI 5
	};
	for(auto &c : cases)
	{
		TownsPIC::I8259 chip;
		chip.ISR = c.ISR;
		chip.priorityBase = c.base;
		chip.WriteControlPort(c.ocw2);
		EXPECT_EQ(c.expectISR, chip.ISR) << std::hex << int(c.ocw2);
		EXPECT_EQ(c.expectBase, chip.priorityBase) << std::hex << int(c.ocw2);
		EXPECT_EQ(c.ocw2, chip.OCW2);
	}
	TownsPIC::I8259 chip;
	chip.WriteControlPort(0x80);
	EXPECT_TRUE(chip.rotateInAEOI);
	chip.WriteControlPort(0x00);
	EXPECT_FALSE(chip.rotateInAEOI);
	chip.WriteControlPort(0x68);
	EXPECT_TRUE(chip.specialMaskMode);
	chip.WriteControlPort(0x48);
	EXPECT_FALSE(chip.specialMaskMode);
}

TEST_F(PICFixture, AutomaticEOIIsRefusedWithoutMarking)
{
	Init(0x03);
	pic.SetIRQLine(1, true);
	EXPECT_EQ(TownsPIC::AEOI_NOT_SUPPORTED, pic.AcknowledgeHighestRequest());
	EXPECT_EQ(0u, pic.i8259[0].ISR);
}

TEST_F(PICFixture, BreakSwitches)
{
	TestVM vm;
	VMDebugger dbg(&vm);
	pic.debugger = &dbg;
	Init();
	EXPECT_FALSE(vm.DebugBreakRequested());
	pic.breakOnControlWrite = true;
	pic.WriteIOByte(0x10, 0x0A);
	EXPECT_TRUE(vm.DebugBreakRequested());
	EXPECT_EQ("PIC Secondary ICW1", dbg.stopReason);
	pic.breakOnICW4 = true;
	pic.WriteIOByte(0x00, 0x19);
	pic.WriteIOByte(0x02, 0x40);
	pic.WriteIOByte(0x02, 0x80);
	EXPECT_EQ("PIC Primary ICW1", dbg.stopReason);
	pic.WriteIOByte(0x02, 0x01);
	EXPECT_EQ("PIC Primary ICW4", dbg.stopReason);
}

TEST_F(PICFixture, StateRecord)
{
	TownsPIC::I8259 &p = pic.i8259[0];
	p.IRR = 0x81;
	p.ISR = 0x02;
	p.OCW1 = p.IMR = 0x30;
	p.OCW2 = 0x20;
	p.OCW3 = 0x0A;
	p.ICW[0] = 0x19;
	p.ICW[1] = 0x40;
	p.ICW[2] = 0x80;
	p.ICW[3] = 0x1D;
	p.priorityBase = 3;
	p.ICWStep = 2;
	p.reserved = 0x12345678;
	p.specialMaskMode = true;
	pic.i8259[1].IRR = 0x04;
	pic.i8259[1].rotateInAEOI = true;

	std::vector<unsigned char> payload;
	pic.SaveDeviceState(payload, "");
	const std::vector<unsigned char> primary = {
	    0x81, 0, 0x02, 0, 0x30, 0, 0x30, 0, 0x20, 0, 0x0A, 0, 0x19, 0, 0x40, 0, 0x80, 0, 0x1D, 0,
	    3, 0, 0, 0, 2, 0, 0, 0, 0x78, 0x56, 0x34, 0x12, 1, 0};
	ASSERT_EQ(68u, payload.size());
	EXPECT_EQ(primary, std::vector<unsigned char>(payload.begin(), payload.begin() + 34));
	EXPECT_EQ(0x04, payload[34]);
	EXPECT_EQ(1, payload[67]);

	auto record = pic.SaveState("");
	TownsPIC other(nullptr);
	ASSERT_TRUE(other.LoadState(record, ""));
	EXPECT_EQ(record, other.SaveState(""));
	EXPECT_EQ(1u, other.irqSummary); // input 7 can be taken
	EXPECT_EQ(&other, other.i8259[0].owner);
}

TEST_F(PICFixture, StateLoadRefusesOutOfRangeIndexes)
{
	Init();
	pic.SetIRQLine(4, true);
	const auto before = pic.SaveState("");
	struct Case
	{
		size_t offset;
		uint8_t value;
	};
	// ICW step 4 (would index past ICW4), priority base 8, each chip; and a cut record.
	for(auto c : {Case{56 + 24, 4}, Case{56 + 20, 8}, Case{56 + 34 + 24, 0xFF}, Case{56 + 34 + 20, 0x10}})
	{
		auto bad = before;
		bad[56] = 0x7F; // a different primary IRR, which must not be taken either
		bad[c.offset] = c.value;
		EXPECT_FALSE(pic.LoadState(bad, ""));
		EXPECT_EQ(before, pic.SaveState(""));
	}
	auto cut = before;
	cut.resize(cut.size() - 1);
	EXPECT_FALSE(pic.LoadState(cut, ""));
	EXPECT_EQ(before, pic.SaveState(""));
}
