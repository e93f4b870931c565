// Repeated string instructions run their elements through host pointers when the pages allow it.  The
// same instruction over memory that gives no direct pages runs element by element through the
// checked accesses; both must leave identical memory, registers, clocks and faults.
#include <gtest/gtest.h>

#include "cpu/CPURig.h"

namespace
{
// Code and data sit on 16-byte boundaries because RunCase turns them into segments by shifting
// right by four, so 20000h gives 2000h. The handler address must fit the 16-bit offset of an
// interrupt vector.
constexpr uint32_t CODE = 0x10000, DATA = 0x20000, FAULT_HANDLER = 0x500;

struct Outcome
{
	// Holds the 64 KB data segment and the 4 KB after it, so a store that runs past the segment's
	// end shows in the comparison.
	std::vector<uint8_t> data;
	uint32_t ESI, EDI, ECX, EIP, CS, EFLAGS;
	uint64_t clocks;
};

struct Case
{
	const char *what;
	std::vector<uint8_t> bytes; // the repeated string instruction
	uint32_t esi, edi, ecx;
	bool down;
};

// Each call builds a rig of its own, so nothing carries over and directPages is the only
// difference between two runs of a case.
Outcome RunCase(const Case &c, bool directPages)
{
	CPURig rig;
	rig.ram.giveDirectPages = directPages;
	auto &st = rig.cpu.state;
	// Real mode; interrupt 13 (the limit fault) goes to a HLT.
	rig.ram.StoreWord(13 * 4, FAULT_HANDLER);
	rig.ram.StoreWord(13 * 4 + 2, 0);
	rig.ram.bytes[FAULT_HANDLER] = 0xF4;
	std::copy(c.bytes.begin(), c.bytes.end(), rig.ram.bytes.begin() + CODE);
	// This HLT ends a run that does not fault, with CS still 1000h; a limit fault halts in segment
	// 0 instead, so CS and EIP in the outcome tell the two endings apart.
	rig.ram.bytes[CODE + c.bytes.size()] = 0xF4;
	// A pattern; offsets 8000h-FFFFh repeat 0-7FFFh except for one byte at 9050h.
	for(uint32_t i = 0; i < 0x11000; ++i) rig.ram.bytes[DATA + i] = (uint8_t)(i * 7 + (i >> 8));
	for(uint32_t i = 0; i < 0x8000; ++i) rig.ram.bytes[DATA + 0x8000 + i] = rig.ram.bytes[DATA + i];
	// The compare of 0F80h against 8F80h thus finds 208 equal bytes and stops on the 209th, with
	// 91 of its 300 counts left.
	rig.ram.bytes[DATA + 0x9050] ^= 0xFF;
	rig.cpu.LoadRealModeSegment(st.CS(), CODE >> 4);
	rig.cpu.LoadRealModeSegment(st.DS(), DATA >> 4);
	rig.cpu.LoadRealModeSegment(st.ES(), DATA >> 4);
	rig.cpu.LoadRealModeSegment(st.SS(), 0x9000);
	st.ESP() = 0xFFF0;
	st.EIP = 0;
	st.ESI() = c.esi;
	st.EDI() = c.edi;
	st.ECX() = c.ecx;
	st.EAX() = 0x8C4B2A19;
	st.EFLAGS = 2u | (c.down ? (uint32_t)i486DXCommon::EFLAGS_DIRECTION : 0u);
	EXPECT_TRUE(rig.RunUntilHalt(100000));
	Outcome o;
	o.data.assign(rig.ram.bytes.begin() + DATA, rig.ram.bytes.begin() + DATA + 0x11000);
	o.ESI = st.ESI();
	o.EDI = st.EDI();
	o.ECX = st.ECX();
	o.EIP = st.EIP;
	o.CS = st.CS().value;
	o.EFLAGS = st.EFLAGS;
	o.clocks = rig.clocks;
	return o;
}
} // namespace

TEST(CPUStringBurst, DirectPagesGiveTheSameResultAsSingleElements)
{
	const uint8_t REP = 0xF3, REPNE = 0xF2, A32 = 0x67, O16 = 0x66;
	// In the overlapping fill each element reads the byte the one before it stored, so the byte at
	// 100h spreads over 101h-22Ch; a plain block copy would not give that. From DI = FFF1h seven
	// words fit and the eighth starts at FFFFh, where its second byte is past the limit. From
	// FFF0h eight words end exactly at 64 KB and a ninth goes to offset 0.
	const Case cases[] = {
	    {"MOVSB overlapping by one (a fill)", {REP, 0xA4}, 0x100, 0x101, 300, false},
	    {"MOVSB overlapping backward", {REP, 0xA4}, 0x301, 0x300, 300, true},
	    {"MOVSW across a page end", {REP, 0xA5}, 0x0F00, 0x1F81, 200, false},
	    {"MOVSW backward across a page start", {REP, 0xA5}, 0x3100, 0x2081, 200, true},
	    {"MOVSD (32-bit operand) across pages", {REP, O16, 0xA5}, 0x0FF2, 0x4FFE, 150, false},
	    {"STOSB", {REP, 0xAA}, 0, 0x0FF0, 40, false},
	    {"STOSD backward", {REP, O16, 0xAB}, 0, 0x2010, 600, true},
	    {"MOVSW wrapping DI at 64 KB", {REP, 0xA5}, 0x100, 0xFFF0, 50, false},
	    {"MOVSW faulting on a word at FFFFh", {REP, 0xA5}, 0x100, 0xFFF1, 50, false},
	    {"MOVSW ending exactly at 64 KB", {REP, 0xA5}, 0x100, 0xFFF0, 8, false},
	    {"STOSW backward from 0 wraps to FFFEh", {REP, 0xAB}, 0, 0x0002, 4, true},
	    {"32-bit addressing past the 64 KB limit faults", {A32, REP, 0xA4}, 0x100, 0xFFF8, 20, false},
	    {"zero count", {REP, 0xA4}, 0x100, 0x200, 0, false},
	    {"REPE CMPSW equal across pages until the count ends", {REP, 0xA7}, 0x0F80, 0x0F80, 300, false},
	    {"REPNE CMPSB unequal until the count ends", {REPNE, 0xA6}, 0x100, 0x2000, 500, false},
	    {"REPE CMPSB across a page to the first difference", {REP, 0xA6}, 0x0F80, 0x8F80, 300, false},
	    {"REPNE SCASB finding AL", {REPNE, 0xAE}, 0, 0x0FC0, 1000, false},
	    {"REPE SCASD backward", {REP, O16, 0xAF}, 0, 0x3000, 40, true},
	    {"REPE CMPSW faulting on a word at FFFFh", {REP, 0xA7}, 0xFFE1, 0xFFE1, 40, false},
	};
	for(const auto &c : cases)
	{
		SCOPED_TRACE(c.what);
		const Outcome direct = RunCase(c, true), checked = RunCase(c, false);
		EXPECT_EQ(checked.ESI, direct.ESI);
		EXPECT_EQ(checked.EDI, direct.EDI);
		EXPECT_EQ(checked.ECX, direct.ECX);
		EXPECT_EQ(checked.EIP, direct.EIP);
		EXPECT_EQ(checked.CS, direct.CS);
		EXPECT_EQ(checked.clocks, direct.clocks);
		EXPECT_EQ(checked.EFLAGS, direct.EFLAGS);
		EXPECT_TRUE(checked.data == direct.data);
	}
}
