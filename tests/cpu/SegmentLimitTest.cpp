// Segment limits in protected mode: every byte of an access is checked against the limit (and an
// expand-down segment's lower bound) on the read, write, read-modify-write, stack, string and
// instruction-fetch paths; an access outside faults GP(0), or SS(0) through SS, and a faulting
// store writes nothing.
#include <gtest/gtest.h>

#include "cpu/CPURig.h"

namespace
{
constexpr uint32_t GDT = 0x800, IDT = 0x1000, HANDLERS = 0x3000, CODE = 0x10000, STACK_TOP = 0x90000;
constexpr uint16_t SEL_CODE = 0x08, SEL_FLAT = 0x10, SEL_TEST = 0x18;
constexpr uint8_t DATA_RW = 0x92, DATA_RW_DOWN = 0x96, CODE_RX = 0x9A;
constexpr uint8_t BIG = 0x40, PAGES = 0x80; // descriptor flags: 32-bit, 4 KB granularity

struct SegmentLayout
{
	uint32_t base, limit; // limit as the descriptor's 20 bits
	uint8_t access, flags;
};

void PutDescriptor(CPURig &rig, uint16_t selector, const SegmentLayout &s)
{
	auto *p = rig.ram.bytes.data() + GDT + selector;
	p[0] = (uint8_t)s.limit;
	p[1] = (uint8_t)(s.limit >> 8);
	p[2] = (uint8_t)s.base;
	p[3] = (uint8_t)(s.base >> 8);
	p[4] = (uint8_t)(s.base >> 16);
	p[5] = s.access;
	p[6] = (uint8_t)((s.flags & 0xF0) | ((s.limit >> 16) & 0x0F));
	p[7] = (uint8_t)(s.base >> 24);
}

enum class Use
{
	DS,
	SS,
	ES
};

// Flat 32-bit protected mode at CPL 0 with the test segment in DS, SS or ES.  Every vector's
// handler is a HLT at HANDLERS + vector * 16, so where the CPU halts tells which fault it took.
void EnterProtectedMode(CPURig &rig, const SegmentLayout &test, Use use)
{
	auto &cpu = rig.cpu;
	auto &st = cpu.state;
	st.halt = false;
	st.pendingFault.pending = false;
	cpu.ExpireDescriptorCache();
	PutDescriptor(rig, SEL_CODE, {0, 0xFFFFF, CODE_RX, BIG | PAGES});
	PutDescriptor(rig, SEL_FLAT, {0, 0xFFFFF, DATA_RW, BIG | PAGES});
	PutDescriptor(rig, SEL_TEST, test);
	for(uint32_t v = 0; v < 32; ++v)
	{
		const uint32_t handler = HANDLERS + v * 16;
		auto *g = rig.ram.bytes.data() + IDT + v * 8;
		const uint8_t gate[8] = {(uint8_t)handler, (uint8_t)(handler >> 8), SEL_CODE, 0, 0, 0x8E, (uint8_t)(handler >> 16), (uint8_t)(handler >> 24)};
		std::copy(gate, gate + 8, g);
		rig.ram.bytes[handler] = 0xF4;
	}
	st.GDTR.linearBaseAddr = GDT;
	st.GDTR.limit = 0x1F;
	st.IDTR.linearBaseAddr = IDT;
	st.IDTR.limit = 32 * 8 - 1;
	st.CR[0] |= 1;
	st.mode = i486DXCommon::MODE_PROTECTED;
	cpu.LoadSegmentSelector(st.CS(), SEL_CODE, rig.mem, st.mode);
	for(auto s : {i486DXCommon::REG_SEG_DS, i486DXCommon::REG_SEG_ES, i486DXCommon::REG_SEG_SS, i486DXCommon::REG_SEG_FS, i486DXCommon::REG_SEG_GS})
	{
		cpu.LoadSegmentSelector(st.sreg[s], SEL_FLAT, rig.mem, st.mode);
	}
	const unsigned int seg = (Use::DS == use ? i486DXCommon::REG_SEG_DS : (Use::SS == use ? i486DXCommon::REG_SEG_SS : i486DXCommon::REG_SEG_ES));
	cpu.LoadSegmentSelector(st.sreg[seg], SEL_TEST, rig.mem, st.mode);
	st.ESP() = STACK_TOP;
}

struct Regs
{
	uint32_t eax = 0, ebx = 0, ecx = 0, edi = 0, ebp = 0, esp = STACK_TOP;
};

// Runs one instruction (followed by HLT) and tells the vector it raised, -1 for none.
int RunOne(CPURig &rig, const std::vector<uint8_t> &bytes, const Regs &r)
{
	auto &st = rig.cpu.state;
	std::copy(bytes.begin(), bytes.end(), rig.ram.bytes.begin() + CODE);
	rig.ram.bytes[CODE + bytes.size()] = 0xF4;
	st.EAX() = r.eax;
	st.EBX() = r.ebx;
	st.ECX() = r.ecx;
	st.EDI() = r.edi;
	st.EBP() = r.ebp;
	st.ESP() = r.esp;
	st.EIP = CODE;
	EXPECT_TRUE(rig.RunUntilHalt(1000));
	const uint32_t at = st.EIP - 1;
	if(CODE + bytes.size() == at) return -1;
	if(HANDLERS <= at && at < HANDLERS + 32 * 16 && 0 == (at & 15)) return (int)((at - HANDLERS) / 16);
	ADD_FAILURE() << "halted at " << std::hex << at;
	return -2;
}
} // namespace

TEST(SegmentLimit, EveryByteOfAnAccessIsChecked)
{
	const SegmentLayout data32{0x20000, 0x0FFF, DATA_RW, BIG};           // offsets 0-FFFh
	const SegmentLayout down32{0x20000, 0x0FFF, DATA_RW_DOWN, BIG};      // offsets 1000h-FFFFFFFFh
	const SegmentLayout flat{0, 0xFFFFF, DATA_RW, BIG | PAGES};          // offsets 0-FFFFFFFFh
	const SegmentLayout stack64k{0x40000, 0xFFFF, DATA_RW, BIG};         // offsets 0-FFFFh
	struct Case
	{
		const char *what;
		SegmentLayout seg;
		Use use;
		std::vector<uint8_t> bytes;
		Regs regs;
		int vector;
	} cases[] = {
	    {"dword read at limit-3", data32, Use::DS, {0x8B, 0x03}, {.ebx = 0xFFC}, -1},
	    {"dword read at limit-2", data32, Use::DS, {0x8B, 0x03}, {.ebx = 0xFFD}, 13},
	    {"word read at the limit", data32, Use::DS, {0x66, 0x8B, 0x03}, {.ebx = 0xFFF}, 13},
	    {"byte read at the limit", data32, Use::DS, {0x8A, 0x03}, {.ebx = 0xFFF}, -1},
	    {"dword read-modify-write at limit-3", data32, Use::DS, {0x01, 0x03}, {.ebx = 0xFFC}, -1},
	    {"dword read-modify-write at limit-2", data32, Use::DS, {0x01, 0x03}, {.ebx = 0xFFD}, 13},
	    {"dword store at limit-2", data32, Use::DS, {0x89, 0x03}, {.ebx = 0xFFD}, 13},
	    {"INC dword at limit-1", data32, Use::DS, {0xFF, 0x03}, {.ebx = 0xFFE}, 13},
	    {"expand-down: dword at the lower bound", down32, Use::DS, {0x8B, 0x03}, {.ebx = 0x1000}, -1},
	    {"expand-down: dword one below", down32, Use::DS, {0x8B, 0x03}, {.ebx = 0xFFF}, 13},
	    {"expand-down: store one below", down32, Use::DS, {0x89, 0x03}, {.ebx = 0xFFF}, 13},
	    {"expand-down: dword at the top", down32, Use::DS, {0x8B, 0x03}, {.ebx = 0xFFFFFFFC}, -1},
	    {"expand-down: dword past the top", down32, Use::DS, {0x8B, 0x03}, {.ebx = 0xFFFFFFFD}, 13},
	    // A 16-bit address wraps before the check; the access itself does not wrap at 64 KB.
	    {"16-bit address, dword at FFFFh of a 4 GB segment", flat, Use::DS, {0x67, 0x8B, 0x07}, {.ebx = 0xFFFF}, -1},
	    {"16-bit address, dword at FFFFh of a 64 KB segment", stack64k, Use::DS, {0x67, 0x8B, 0x07}, {.ebx = 0xFFFF}, 13},
	    // Through SS the fault is a stack fault.
	    {"SS: dword read at limit-3", stack64k, Use::SS, {0x8B, 0x45, 0x00}, {.ebp = 0xFFFC, .esp = 0x8000}, -1},
	    {"SS: dword read at limit-2", stack64k, Use::SS, {0x8B, 0x45, 0x00}, {.ebp = 0xFFFD, .esp = 0x8000}, 12},
	    {"SS: dword store at limit-2", stack64k, Use::SS, {0x89, 0x45, 0x00}, {.ebp = 0xFFFD, .esp = 0x8000}, 12},
	    {"SS override on a DS base", stack64k, Use::SS, {0x36, 0x8B, 0x03}, {.ebx = 0xFFFE, .esp = 0x8000}, 12},
	    {"DS override on an SS base", stack64k, Use::DS, {0x3E, 0x8B, 0x45, 0x00}, {.ebp = 0xFFFE}, 13},
	    // A far pointer or a pair of bounds is one access: its second part is checked too and
	    // never wraps to offset 0.
	    {"LDS with the selector past the limit", data32, Use::DS, {0xC5, 0x03}, {.ebx = 0xFFB}, 13},
	    {"LDS through a 16-bit address at FFFCh", stack64k, Use::DS, {0x67, 0xC5, 0x07}, {.ebx = 0xFFFC}, 13},
	    {"CALL FAR with the selector past the limit", data32, Use::DS, {0xFF, 0x1B}, {.ebx = 0xFFB}, 13},
	    {"BOUND with the upper bound past the limit", data32, Use::DS, {0x62, 0x03}, {.ebx = 0xFF9}, 13},
	};
	CPURig rig; // one rig for all: building one wipes megabytes of caches
	for(const auto &c : cases)
	{
		SCOPED_TRACE(c.what);
		EnterProtectedMode(rig, c.seg, c.use);
		const uint32_t pattern = 0xA5A5A5A5;
		for(uint32_t a = 0x20FF8; a < 0x21008; ++a) rig.ram.bytes[a] = 0xA5;
		for(uint32_t a = 0x4FFF8; a < 0x50004; ++a) rig.ram.bytes[a] = 0xA5;
		Regs regs = c.regs;
		regs.eax = 0x11223344;
		EXPECT_EQ(c.vector, RunOne(rig, c.bytes, regs));
		if(0 <= c.vector)
		{
			// The fault: error code 0, return address at the instruction, nothing written.
			const uint32_t esp = rig.cpu.state.ESP();
			const uint32_t frame = rig.cpu.state.SS().baseLinearAddr + esp;
			EXPECT_EQ(0u, rig.Read32(frame));
			EXPECT_EQ(CODE, rig.Read32(frame + 4));
			EXPECT_EQ(pattern, rig.Read32(0x20FFC));
			EXPECT_EQ(pattern, rig.Read32(0x21000));
			EXPECT_EQ(pattern, rig.Read32(0x4FFFC));
			EXPECT_EQ(0x11223344u, rig.cpu.state.EAX());
		}
	}
}

TEST(SegmentLimit, StackAccessesOutsideSSRecordAStackFaultAndChangeNothing)
{
	// 32-bit stacks: expand-down with offsets 1000h-FFFFFFFFh, expand-up with offsets 0-FFFFh.
	const SegmentLayout down{0x40000, 0x0FFF, DATA_RW_DOWN, BIG};
	const SegmentLayout up{0x40000, 0xFFFF, DATA_RW, BIG};
	struct Case
	{
		const char *what;
		SegmentLayout seg;
		uint32_t esp;
		bool pop;
		unsigned int values; // 1, 2 or 3
		bool faults;
	} cases[] = {
	    {"push at the lower bound", down, 0x1004, false, 1, false},
	    {"push below the lower bound", down, 0x1002, false, 1, true},
	    {"push pair across the lower bound", down, 0x1006, false, 2, true},
	    {"push triple across the lower bound", down, 0x100A, false, 3, true},
	    {"pop at the limit", up, 0xFFFC, true, 1, false},
	    {"pop past the limit", up, 0xFFFE, true, 1, true},
	    {"pop pair past the limit", up, 0xFFFA, true, 2, true},
	    {"pop triple past the limit", up, 0xFFF6, true, 3, true},
	};
	CPURig rig;
	for(const auto &c : cases)
	{
		SCOPED_TRACE(c.what);
		EnterProtectedMode(rig, c.seg, Use::SS);
		auto &cpu = rig.cpu;
		auto &st = cpu.state;
		for(uint32_t a = 0x40FF0; a < 0x41010; ++a) rig.ram.bytes[a] = 0xA5;
		st.ESP() = c.esp;
		uint32_t v0 = 0, v1 = 0, v2 = 0;
		if(c.pop)
		{
			if(1 == c.values) v0 = cpu.PopValue(rig.mem, 32);
			else if(2 == c.values) cpu.PopPair(rig.mem, 32, v0, v1);
			else cpu.PopTriple(rig.mem, 32, v0, v1, v2);
		}
		else
		{
			if(1 == c.values) cpu.PushValue(rig.mem, 32, 0x11111111);
			else if(2 == c.values) cpu.PushPair(rig.mem, 32, 0x11111111, 0x22222222);
			else cpu.PushTriple(rig.mem, 32, 0x11111111, 0x22222222, 0x33333333);
		}
		EXPECT_EQ(c.faults, st.pendingFault.pending);
		if(c.faults)
		{
			EXPECT_EQ((uint32_t)i486DXCommon::FAULT_SS, st.pendingFault.type);
			EXPECT_EQ(0u, st.pendingFault.errorCode);
			EXPECT_EQ(c.esp, st.ESP());
			for(uint32_t a = 0x40FF0; a < 0x41010; ++a) ASSERT_EQ(0xA5, rig.ram.bytes[a]) << std::hex << a;
		}
	}
}

TEST(SegmentLimit, RepStringStopsAtTheLimitWithTheDoneElementsKept)
{
	// REP STOSD into ES limited to FFFh from FF0h, eight dwords: four fit, the fifth faults GP(0)
	// with EDI and ECX counting the four that were stored.
	CPURig rig;
	EnterProtectedMode(rig, {0x20000, 0x0FFF, DATA_RW, BIG}, Use::ES);
	for(uint32_t a = 0x20FF0; a < 0x21010; ++a) rig.ram.bytes[a] = 0xA5;
	Regs regs;
	regs.eax = 0x11223344;
	regs.edi = 0xFF0;
	regs.ecx = 8;
	EXPECT_EQ(13, RunOne(rig, {0xF3, 0xAB}, regs));
	auto &st = rig.cpu.state;
	EXPECT_EQ(0x1000u, st.EDI());
	EXPECT_EQ(4u, st.ECX());
	EXPECT_EQ(CODE, rig.Read32(st.ESP() + 4));
	for(uint32_t a = 0x20FF0; a < 0x21000; a += 4) EXPECT_EQ(0x11223344u, rig.Read32(a));
	for(uint32_t a = 0x21000; a < 0x21010; a += 4) EXPECT_EQ(0xA5A5A5A5u, rig.Read32(a));
}

TEST(SegmentLimit, CodeFetchPastTheCSLimitFaultsAtTheInstruction)
{
	// CS limited to 7FFh, mid-page, so that the code page holds bytes past the limit: none of them
	// may be decoded.  An instruction whose bytes run past the limit, and execution that arrives
	// beyond it (falling through or jumping), raise GP(0) with the return address at that EIP.
	const SegmentLayout code32{CODE, 0x07FF, CODE_RX, BIG}, code16{CODE, 0x07FF, CODE_RX, 0};
	struct Case
	{
		const char *what;
		SegmentLayout seg;
		uint32_t at;
		std::vector<uint8_t> bytes;
		uint32_t faultEIP;
		bool eaxWritten;
	} cases[] = {
	    {"MOV ending at the limit, then the next fetch", code32, 0x7FB, {0xB8, 0x44, 0x33, 0x22, 0x11}, 0x800, true},
	    {"MOV running one byte past the limit", code32, 0x7FC, {0xB8, 0x44, 0x33, 0x22, 0x11}, 0x7FC, false},
	    {"long prefix run past the limit", code32, 0x7F8, {0x3E, 0x3E, 0x3E, 0x3E, 0x3E, 0x3E, 0xB8, 0x44, 0x33, 0x22, 0x11}, 0x7F8, false},
	    {"window-sized room before the limit", code32, 0x7E0, {0xB8, 0x44, 0x33, 0x22, 0x11, 0xE9, 0x16, 0x00, 0x00, 0x00}, 0x800, true},
	    {"JMP to beyond the limit", code32, 0x100, {0xE9, 0xFB, 0x07, 0x00, 0x00}, 0x900, false},
	    {"16-bit MOV running past the limit", code16, 0x7FE, {0xB8, 0x44, 0x33}, 0x7FE, false},
	    {"16-bit JMP to beyond the limit", code16, 0x100, {0xE9, 0xFD, 0x0F}, 0x1100, false},
	};
	CPURig rig;
	for(const auto &c : cases)
	{
		SCOPED_TRACE(c.what);
		EnterProtectedMode(rig, c.seg, Use::DS);
		auto &cpu = rig.cpu;
		auto &st = cpu.state;
		cpu.LoadSegmentSelector(st.DS(), SEL_FLAT, rig.mem, st.mode);
		cpu.LoadSegmentSelector(st.CS(), SEL_TEST, rig.mem, st.mode);
		// What lies past the limit would store EAX to 0 and halt if it were ever decoded.
		for(uint32_t a = CODE; a < CODE + 0x2000; a += 8)
		{
			const uint8_t trap[8] = {0xA3, 0, 0, 0, 0, 0xF4, 0xF4, 0xF4};
			std::copy(trap, trap + 8, rig.ram.bytes.begin() + a);
		}
		std::copy(c.bytes.begin(), c.bytes.end(), rig.ram.bytes.begin() + CODE + c.at);
		rig.ram.bytes[CODE + c.at + c.bytes.size()] = 0xF4;
		for(uint32_t a = 0; a < 4; ++a) rig.ram.bytes[a] = 0xA5;
		st.EAX() = 0x55555555;
		st.EIP = c.at;
		ASSERT_TRUE(rig.RunUntilHalt(100));
		EXPECT_EQ(HANDLERS + 13 * 16 + 1, st.EIP);
		const uint32_t frame = st.SS().baseLinearAddr + st.ESP();
		EXPECT_EQ(0u, rig.Read32(frame));
		EXPECT_EQ(c.faultEIP, rig.Read32(frame + 4));
		EXPECT_EQ(SEL_TEST, rig.Read32(frame + 8) & 0xFFFF);
		EXPECT_EQ(c.eaxWritten ? 0x11223344u : 0x55555555u, st.EAX());
		EXPECT_EQ(0xA5A5A5A5u, rig.Read32(0)) << "code past the limit ran";
	}
}
