// The CPU's hooks with a debugger attached, driven by guest programs run through the CPU rig:
// breakpoints on labels, the trace ring, mode-change breaks, INT breaks and their filters, DOS
// output capture, the VxD entry-point note, and the I/O break bits and monitor lines.
#include <gtest/gtest.h>

#include "common/GuestPrograms.h"
#include "cpu/CPURig.h"
#include "debugger/VMDebugger.h"

namespace
{
// Offsets of the labels tests/guest/dbg_hooks.asm lists after its first jump.
enum HookLabel
{
	INT21_PUTC,
	INT21_OPEN,
	INT21_ATTRIB,
	INT2F_VXD,
	INT2F_BACK,
	OUT_WORD,
	IN_BYTE,
	LOOP1,
	LOOP2,
	LOOP3,
	LOOP4,
	LOOP5,
	LOOPS_END,
	INT21_VERSION,
};

class HookGuest : public testing::Test
{
protected:
	CPURig rig;
	VMDebugger debugger{&rig.vm};
	std::vector<unsigned char> program;

	void Load(const char *name)
	{
		program = LoadGuestProgram(name);
		ASSERT_FALSE(program.empty()) << name;
		rig.Load(program);
		rig.cpu.AttachDebugger(&debugger);
	}
	uint32_t Label(HookLabel label) const { return program[3 + 2 * label] | (program[4 + 2 * label] << 8); }
	// Steps until a break, a halt or an abort; true on a break.
	bool RunUntilBreak(uint64_t maxSteps = 1000000)
	{
		for(uint64_t i = 0; i < maxSteps && !rig.cpu.state.halt && !rig.vm.IsAborted(); ++i)
		{
			rig.Step();
			if(rig.vm.DebugBreakRequested())
			{
				return true;
			}
		}
		return false;
	}
	// Clears the break, as the next frame would, and runs on to the next one.
	bool Continue(void)
	{
		debugger.ClearBreak();
		return RunUntilBreak();
	}
};
} // namespace

TEST_F(HookGuest, BreakpointOnALabelStopsThere)
{
	Load("dbg_hooks");
	debugger.InsertBreakPoint((uint64_t)Label(OUT_WORD) << 32 | 0x1000, VMDebugger::BreakPointInfo{});
	ASSERT_TRUE(RunUntilBreak());
	EXPECT_EQ(0x1000u, rig.cpu.state.CS().value);
	EXPECT_EQ(Label(OUT_WORD), rig.cpu.state.EIP);
	EXPECT_EQ(1u, debugger.lastBreakPoint.hits);
	EXPECT_FALSE(Continue()) << "the program runs to its end";
	EXPECT_TRUE(rig.cpu.state.halt);
}

TEST_F(HookGuest, TraceRingFoldsLoopsOfUpToFourInstructions)
{
	Load("dbg_hooks");
	debugger.listingTrace = true;
	testing::internal::CaptureStdout();
	ASSERT_FALSE(RunUntilBreak());
	const std::string listing = testing::internal::GetCapturedStdout();
	ASSERT_TRUE(rig.cpu.state.halt);

	// The loops ran three times each: loops of one to four instructions keep one entry per
	// instruction with a repeat count of 3, the loop of five keeps all fifteen steps.
	const HookLabel loops[] = {LOOP1, LOOP2, LOOP3, LOOP4, LOOP5, LOOPS_END};
	for(unsigned int k = 0; k < 5; ++k)
	{
		std::vector<uint64_t> counts;
		for(uint64_t slot = 0; slot < debugger.traceIndex; ++slot)
		{
			const auto &e = debugger.traceRing[slot];
			// Each loop but the last is followed by the next one's MOV CX,3 (three bytes).
			const uint32_t end = Label(loops[k + 1]) - (k < 4 ? 3 : 0);
			if(0x1000 == e.CS && Label(loops[k]) <= e.EIP && e.EIP < end)
			{
				counts.push_back(e.repeatCount);
			}
		}
		const std::vector<uint64_t> want = (k < 4 ? std::vector<uint64_t>(k + 1, 3) : std::vector<uint64_t>(15, 1));
		EXPECT_EQ(want, counts) << "loop of " << k + 1;
	}
	// The listing shows a loop of one instruction once.
	char address[16];
	std::snprintf(address, sizeof(address), "1000:%08X ", Label(LOOP1));
	size_t n = 0;
	for(size_t at = listing.find(address); std::string::npos != at; at = listing.find(address, at + 1)) ++n;
	EXPECT_EQ(1u, n);
}

TEST_F(HookGuest, ModeChangeBreaks)
{
	struct Case
	{
		const char *program;
		std::vector<std::string> reasons;
	};
	const Case cases[] = {
	    {"cpu_protected", {"Entered Protected Mode", "Entered Real Mode"}},
	    {"cpu_vm86", {"Entered Protected Mode", "Entered VM86 Mode"}},
	};
	for(const auto &c : cases)
	{
		CPURig fresh;
		VMDebugger d(&fresh.vm);
		d.breakOnVM86Mode = d.breakOnProtectedMode = d.breakOnRealMode = true;
		const auto prog = LoadGuestProgram(c.program);
		ASSERT_FALSE(prog.empty());
		fresh.Load(prog);
		fresh.cpu.AttachDebugger(&d);
		std::vector<std::string> reasons;
		for(uint64_t i = 0; i < 2000000 && !fresh.cpu.state.halt && !fresh.vm.IsAborted() && reasons.size() < c.reasons.size(); ++i)
		{
			fresh.Step();
			if(fresh.vm.DebugBreakRequested())
			{
				reasons.push_back(d.stopReason);
				d.ClearBreak();
			}
		}
		EXPECT_EQ(c.reasons, reasons) << c.program;
	}

	// Only the VM86 switch: real to protected mode does not break.
	Load("cpu_vm86");
	debugger.breakOnVM86Mode = true;
	ASSERT_TRUE(RunUntilBreak());
	EXPECT_EQ("Entered VM86 Mode", debugger.stopReason);
	EXPECT_EQ(i486DXCommon::MODE_VM86, rig.cpu.state.mode);
}

TEST_F(HookGuest, BreakInsideAModeChangeNamesTheInstruction)
{
	// INT 43h from VM86 code enters the ring-0 monitor: the INT break stops the machine inside
	// an instruction that changed the mode.
	Load("cpu_vm86");
	debugger.interruptBreaks[0x43].kind = VMDebugger::InterruptBreak::KIND_EVERY_CALL;
	ASSERT_TRUE(RunUntilBreak());
	EXPECT_EQ("Break on INT 43 ", debugger.stopReason);
	EXPECT_EQ(i486DXCommon::MODE_PROTECTED, rig.cpu.state.mode);
	const std::string &text = debugger.stopInstructionText;
	ASSERT_LE(40u, text.size());
	EXPECT_EQ(" (Mode Changed) ", text.substr(13, 16)) << text;
	EXPECT_EQ(':', text[4]);
	EXPECT_EQ(std::string::npos, text.substr(29, 40 - 29).find_first_not_of(' ')) << text;
}

TEST_F(HookGuest, InterruptBreaks)
{
	using IB = VMDebugger::InterruptBreak;
	struct Case
	{
		const char *what;
		uint16_t kind, filter;
		const char *pattern;
		int caller; // a label whose INT is the only caller, or -1
		HookLabel stopsAt;
		const char *reason; // null: no break
	};
	const Case cases[] = {
	    {"every call", IB::KIND_EVERY_CALL, 0, "", -1, INT21_PUTC, "Break on INT 21 DOS"},
	    {"caller", IB::KIND_EVERY_CALL, 0, "", INT21_OPEN, INT21_OPEN, "Break on INT 21 DOS fopen AL=mode(0:r 1:w 2:rw) DS:DX=Filename CL=attrMask C:\\DIR\\GAME.EXE"},
	    {"AH", IB::KIND_AH, 0x30, "", -1, INT21_VERSION, "Break on INT 21 AH=30 DOS Get DOS Version / DOS Extender Install Check"},
	    {"AH above FFh", IB::KIND_AH, 0x130, "", -1, INT21_PUTC, nullptr},
	    {"AX", IB::KIND_AX, 0x4300, "", -1, INT21_ATTRIB, "Break on INT 21 AX=4300  DOS Get File Attrib(4300h), CHMOD(4301h)"},
	    {"file name part", IB::KIND_DOS_FILE, 0, "GAME.*", -1, INT21_OPEN, "Break on FOPEN C:\\DIR\\GAME.EXE"},
	    {"whole name", IB::KIND_DOS_FILE, 0, "C:\\DIR\\G*", -1, INT21_OPEN, "Break on FOPEN C:\\DIR\\GAME.EXE"},
	    {"path pattern", IB::KIND_DOS_FILE, 0, "X:\\*GAME.EXE", -1, INT21_OPEN, nullptr},
	    {"case matters", IB::KIND_DOS_FILE, 0, "game.exe", -1, INT21_OPEN, nullptr},
	};
	Load("dbg_hooks");
	for(const auto &c : cases)
	{
		// The program sets up everything it uses, so one rig serves every case.
		VMDebugger d(&rig.vm);
		d.SymbolTable().FillDosFunctionNames();
		rig.Load(program);
		rig.vm.SetDebugBreakFlag(false);
		rig.cpu.AttachDebugger(&d);
		auto label = [this](int l) { return Label((HookLabel)l); };
		auto &rec = d.interruptBreaks[0x21];
		rec.kind = c.kind;
		rec.filter = c.filter;
		rec.fileNamePattern = c.pattern;
		if(0 <= c.caller)
		{
			rec.callers.insert(label(c.caller)); // a bare EIP
		}
		bool stopped = false;
		for(uint64_t i = 0; i < 100000 && !rig.cpu.state.halt && !stopped; ++i)
		{
			rig.Step();
			stopped = rig.vm.DebugBreakRequested();
		}
		EXPECT_EQ(nullptr != c.reason, stopped) << c.what;
		if(stopped && nullptr != c.reason)
		{
			EXPECT_EQ(c.reason, d.stopReason) << c.what;
			// The hook runs as the INT delivers: the CPU is at the handler, the INT's return address on the stack.
			const uint32_t ret = rig.Read16(rig.cpu.state.SS().baseLinearAddr + rig.cpu.state.SP());
			EXPECT_EQ(label(c.stopsAt) + 2, ret) << c.what;
		}
	}
}

TEST_F(HookGuest, DosOutputCaptureAndVxDEntryPoint)
{
	Load("dbg_hooks");
	debugger.captureDosOutput = true;
	testing::internal::CaptureStdout();
	EXPECT_FALSE(RunUntilBreak()) << "the entry-point note does not stop the machine";
	const std::string out = testing::internal::GetCapturedStdout();
	ASSERT_TRUE(rig.cpu.state.halt);
	EXPECT_EQ("ABCDEF", std::string(debugger.dosOutput.begin(), debugger.dosOutput.end()));

	EXPECT_EQ("VMID:0021 API Entry 1234:5678\n", out);
	ASSERT_EQ(1u, debugger.SymbolTable().vxdEntryPoints.count(0x21));
	EXPECT_EQ(0x1234u, debugger.SymbolTable().vxdEntryPoints.at(0x21).segment);
	EXPECT_EQ(0x5678u, debugger.SymbolTable().vxdEntryPoints.at(0x21).offset);
	EXPECT_TRUE(debugger.breakPoints.empty()) << "the one-shot note is gone";
	EXPECT_EQ(1u, debugger.lastBreakPoint.hits);
	EXPECT_EQ(0x21u, debugger.lastBreakPoint.vxdId);
}

TEST_F(HookGuest, PortBreaksAndMonitorLines)
{
	Load("dbg_hooks");
	debugger.IOPortNames()[0x20] = "PIC_PRIMARY_ICW1";
	debugger.portWriteBreaks[0x20] = true;
	debugger.portReadBreaks[0x60] = true;
	debugger.ioMonitor = true;
	debugger.ioMonitorPorts[0x20] = 1;
	debugger.ioMonitorPorts[0x60] = 1;
	rig.ports.readValues[0x60] = 0x5A;

	testing::internal::CaptureStdout();
	ASSERT_TRUE(RunUntilBreak());
	EXPECT_EQ("IOWrite Port:00000020 Value:1234", debugger.stopReason);
	EXPECT_EQ(Label(IN_BYTE), rig.cpu.state.EIP) << "the OUT completes";
	ASSERT_TRUE(Continue());
	EXPECT_EQ("IORead Port:00000060 Value:5A", debugger.stopReason);
	const std::string out = testing::internal::GetCapturedStdout();

	char want[128];
	std::snprintf(want, sizeof(want), "VMID:0021 API Entry 1234:5678\n1000:%08X Write IO16:[0020] 1234(PIC_PRIMARY_ICW1)\n1000:%08X Read IO8:[0060] 5A\n", Label(OUT_WORD),
	              Label(IN_BYTE));
	EXPECT_EQ(want, out);
	const std::vector<std::pair<unsigned int, unsigned int>> written = {{0x20, 0x1234}};
	EXPECT_EQ(written, rig.ports.writes) << "the write reaches the port";
}

TEST_F(HookGuest, CallDepthThreshold)
{
	Load("dbg_hooks");
	rig.cpu.enableCallTracking = true;
	debugger.callDepthThreshold = 1;
	ASSERT_TRUE(RunUntilBreak());
	EXPECT_EQ("Call Stack Depth Exceeds Threshold.", debugger.stopReason);
	EXPECT_EQ(1u, rig.cpu.trackedCalls.size());
}
