// Interrupt delivery in protected mode: a privilege change through a 386 interrupt gate with the
// stack from the TSS, IRET back to the outer level, a software interrupt refused by the gate's
// DPL, and a page fault's error code.
#include <gtest/gtest.h>

#include "cpu/ProtectedModeRig.h"

using namespace protected_mode_rig;

TEST(CPUInterrupt, GateToInnerLevelAndIretBack)
{
	CPURig rig;
	auto &st = rig.cpu.state;
	SetUpProtectedMode(rig);
	Gate(rig, 0x21, 0x08, 0x21000, 0xEE00); // 386 interrupt gate, DPL 3
	Gate(rig, 0x30, 0x08, 0x23000, 0x8E00); // DPL 0: refused to INT from CPL 3
	Gate(rig, 13, 0x08, 0x22000, 0x8F00);   // 386 trap gate
	Put(rig, 0x20000, {0xCD, 0x21, 0xCD, 0x30, 0xF4});
	Put(rig, 0x21000, {0xB8, 0x34, 0x12, 0x00, 0x00, 0xCF});                          // mov eax,1234h; iretd
	Put(rig, 0x22000, {0x5B, 0xB9, 0xEE, 0xEE, 0x00, 0x00, 0x83, 0x04, 0x24, 0x02, 0xCF}); // pop ebx; mov ecx,0EEEEh; add dword [esp],2; iretd
	st.EIP = 0x20000;

	EXPECT_EQ(44u, rig.Step()); // INT 21h
	EXPECT_EQ(0x08, st.CS().value);
	EXPECT_EQ(0, st.CS().DPL);
	EXPECT_EQ(0x10, st.SS().value);
	EXPECT_EQ(0x9000u - 20, st.ESP());
	EXPECT_EQ(0x20002u, rig.Read32(0x9000 - 20));
	EXPECT_EQ(0x1Bu, rig.Read32(0x9000 - 16));
	EXPECT_EQ(0x202u, rig.Read32(0x9000 - 12));
	EXPECT_EQ(0x8000u, rig.Read32(0x9000 - 8));
	EXPECT_EQ(0x23u, rig.Read32(0x9000 - 4));
	EXPECT_EQ(0u, st.EFLAGS & i486DXCommon::EFLAGS_INT_ENABLE);
	EXPECT_TRUE(st.holdIRQ);

	rig.Step();                 // mov eax
	EXPECT_EQ(36u, rig.Step()); // iretd to CPL 3
	EXPECT_EQ(0x1B, st.CS().value);
	EXPECT_EQ(3, st.CS().DPL);
	EXPECT_EQ(0x23, st.SS().value);
	EXPECT_EQ(0x8000u, st.ESP());
	EXPECT_EQ(0x20002u, st.EIP);
	EXPECT_EQ(0x1234u, st.EAX());
	EXPECT_NE(0u, st.EFLAGS & i486DXCommon::EFLAGS_INT_ENABLE);

	// INT 30h through a DPL-0 gate at CPL 3: GP with error code 30h x 8 + 2, returning to the INT.
	rig.Step();
	EXPECT_EQ(0x08, st.CS().value);
	EXPECT_EQ(0x22000u, st.EIP);
	EXPECT_EQ(0x182u, rig.Read32(st.ESP()));
	EXPECT_EQ(0x20002u, rig.Read32(st.ESP() + 4));
	for(int i = 0; i < 4; ++i) rig.Step(); // the handler skips the INT and returns
	EXPECT_EQ(0x182u, st.EBX());
	EXPECT_EQ(0xEEEEu, st.ECX());
	EXPECT_EQ(3, st.CS().DPL);
	EXPECT_EQ(0x20004u, st.EIP);

	// HLT is for ring 0 only: at CPL 3 it is GP(0) returning to the HLT, and the CPU does not halt.
	rig.Step();
	EXPECT_FALSE(st.halt);
	EXPECT_EQ(0x22000u, st.EIP);
	EXPECT_EQ(0u, rig.Read32(st.ESP()));
	EXPECT_EQ(0x20004u, rig.Read32(st.ESP() + 4));
}

TEST(CPUInterrupt, BeyondTheIdtAndPageFaultErrorCode)
{
	CPURig rig;
	auto &st = rig.cpu.state;
	SetUpProtectedMode(rig);
	Gate(rig, 13, 0x08, 0x22000, 0x8E00);
	Gate(rig, 14, 0x08, 0x24000, 0x8E00);
	Gate(rig, 255, 0x08, 0x25000, 0xEE00);
	Put(rig, 0x20000, {0xCD, 0xFF});
	st.EIP = 0x20000;
	rig.Step();
	EXPECT_EQ(0x25000u, st.EIP); // vector 255 at 7F8h lies inside a limit of 7FFh

	// With limit 7F8h the same entry counts as beyond the IDT: GP with error code 7FAh.
	SetUpProtectedMode(rig);
	st.IDTR.limit = 0x7F8;
	st.EIP = 0x20000;
	rig.Step();
	EXPECT_EQ(0x22000u, st.EIP);
	EXPECT_EQ(0x7FAu, rig.Read32(st.ESP()));

	// A page fault at CPL 3 on a write: error code 6, CR2 = the address.
	SetUpProtectedMode(rig);
	for(uint32_t p = 0; p < 1024; ++p) Put32(rig, 0x6000 + p * 4, (p << 12) | 1);
	Put32(rig, 0x5000, 0x6000 | 1);
	Put32(rig, 0x6000 + 0x40 * 4, 0); // 40000h absent
	rig.cpu.SetCR(3, 0x5000, rig.mem);
	rig.cpu.SetCR(0, st.CR[0] | i486DXCommon::CR0_PAGING_ENABLED);
	Put(rig, 0x20000, {0xC6, 0x05, 0x10, 0x00, 0x04, 0x00, 0x55}); // mov byte [40010h], 55h
	st.EIP = 0x20000;
	rig.Step();
	EXPECT_EQ(0x24000u, st.EIP);
	EXPECT_EQ(6u, rig.Read32(st.ESP()));
	EXPECT_EQ(0x20000u, rig.Read32(st.ESP() + 4));
	EXPECT_EQ(0x40010u, st.CR[2]);
}

// Far transfers in protected mode: JMP to a code segment, CALL through a 386 call gate from CPL 3
// to CPL 0 with the stack switch and one parameter dword, and RETF.
TEST(CPUInterrupt, FarTransfersThroughCodeSegmentsAndCallGates)
{
	CPURig rig;
	auto &st = rig.cpu.state;
	SetUpProtectedMode(rig);
	// A 386 call gate at 30h: target 08h:21000h, DPL 3, one parameter dword.
	Put(rig, 0x830, {0x00, 0x10, 0x08, 0x00, 0x01, 0xEC, 0x02, 0x00});
	st.GDTR.limit = 0x37;
	Put(rig, 0x20000, {0x6A, 0x77,                                     // push 77h
	                   0x9A, 0x00, 0x00, 0x00, 0x00, 0x30, 0x00});      // call 30h:0
	Put(rig, 0x21000, {0xEA, 0x00, 0x20, 0x02, 0x00, 0x08, 0x00});      // jmp 08h:22000h
	Put(rig, 0x22000, {0x6A, 0x10, 0x07,                               // push 10h; pop es
	                   0xCA, 0x04, 0x00});                              // retf 4
	st.EIP = 0x20000;
	rig.Step();
	EXPECT_EQ(35u, rig.Step());
	EXPECT_EQ(0x08, st.CS().value);
	EXPECT_EQ(0, st.CS().DPL);
	EXPECT_EQ(0x21000u, st.EIP);
	EXPECT_EQ(0x10, st.SS().value);
	// New stack: old SS, old ESP, the parameter, then CS and the return EIP.
	EXPECT_EQ(0x9000u - 20, st.ESP());
	EXPECT_EQ(0x20009u, rig.Read32(0x9000 - 20));
	EXPECT_EQ(0x1Bu, rig.Read32(0x9000 - 16));
	EXPECT_EQ(0x77u, rig.Read32(0x9000 - 12));
	EXPECT_EQ(0x8000u - 4, rig.Read32(0x9000 - 8));
	EXPECT_EQ(0x23u, rig.Read32(0x9000 - 4));

	EXPECT_EQ(18u, rig.Step()); // jmp far to a code segment
	EXPECT_EQ(0x22000u, st.EIP);
	EXPECT_EQ(0x08, st.CS().value);
	rig.Step();
	rig.Step(); // ES now holds a DPL-0 data segment
	EXPECT_EQ(0x10, st.ES().value);
	EXPECT_EQ(17u, rig.Step()); // retf 4 to ring 3: the caller's stack comes back, its parameter dropped
	EXPECT_EQ(0x1B, st.CS().value);
	EXPECT_EQ(0x20009u, st.EIP);
	EXPECT_EQ(0x23, st.SS().value);
	EXPECT_EQ(3, st.SS().DPL);
	EXPECT_EQ(0x8000u, st.ESP());
	EXPECT_EQ(0, st.ES().value); // not usable at ring 3
	EXPECT_EQ(0x23, st.DS().value);
	EXPECT_FALSE(rig.vm.IsAborted());
}

// VM86 mode: an interrupt goes to the DPL-0 stack with the full VM86 frame and empties DS, ES,
// FS and GS; IRETD returns to VM86 mode; a port the TSS bitmap denies raises GP(0).
TEST(CPUInterrupt, Virtual8086InterruptIretAndIoBitmap)
{
	CPURig rig;
	auto &cpu = rig.cpu;
	auto &st = cpu.state;
	SetUpProtectedMode(rig);
	// 386 TSS with an I/O bitmap at 68h covering ports 0-255; port 60h denied.
	Descriptor(rig, 0x28, 0x3000, 0x68 + 0x20, 0x89, 0x00);
	rig.ram.StoreWord(0x3066, 0x68);
	rig.ram.bytes[0x3068 + 0x60 / 8] = 1;
	cpu.LoadSegmentSelector(st.TR, 0x28, rig.mem, i486DXCommon::MODE_PROTECTED);
	Gate(rig, 0x21, 0x08, 0x21000, 0xEE00);
	Gate(rig, 13, 0x08, 0x22000, 0x8E00);
	Put(rig, 0x21000, {0xCF});                   // iretd
	Put(rig, 0x10000, {0xCD, 0x21, 0xE4, 0x60}); // int 21h; in al, 60h

	st.EFLAGS = i486DXCommon::EFLAGS_VIRTUAL86 | 0x202;
	st.mode = i486DXCommon::MODE_VM86;
	for(auto s : {i486DXCommon::REG_SEG_CS, i486DXCommon::REG_SEG_SS, i486DXCommon::REG_SEG_DS, i486DXCommon::REG_SEG_ES, i486DXCommon::REG_SEG_FS, i486DXCommon::REG_SEG_GS})
	{
		st.sreg[s].limit = 0xFFFF;
	}
	cpu.LoadSegmentSelector(st.CS(), 0x1000, rig.mem, i486DXCommon::MODE_VM86);
	cpu.LoadSegmentSelector(st.SS(), 0x2000, rig.mem, i486DXCommon::MODE_VM86);
	cpu.LoadSegmentSelector(st.DS(), 0x3000, rig.mem, i486DXCommon::MODE_VM86);
	cpu.LoadSegmentSelector(st.ES(), 0x4000, rig.mem, i486DXCommon::MODE_VM86);
	st.EIP = 0;
	st.ESP() = 0x100;

	rig.Step(); // INT 21h
	EXPECT_EQ(i486DXCommon::MODE_PROTECTED, st.mode);
	EXPECT_EQ(0x08, st.CS().value);
	EXPECT_EQ(0x21000u, st.EIP);
	EXPECT_EQ(0x9000u - 36, st.ESP());
	const uint32_t frame[] = {0x0002, 0x1000, i486DXCommon::EFLAGS_VIRTUAL86 | 0x202, 0x100, 0x2000, 0x4000, 0x3000, 0, 0};
	for(unsigned int i = 0; i < 9; ++i) EXPECT_EQ(frame[i], rig.Read32(0x9000 - 36 + 4 * i)) << "frame " << i;
	EXPECT_EQ(0, st.DS().value);
	EXPECT_EQ(0u, st.DS().limit);
	EXPECT_EQ(0u, st.EFLAGS & i486DXCommon::EFLAGS_INT_ENABLE);

	rig.Step(); // IRETD back to VM86 mode
	EXPECT_EQ(i486DXCommon::MODE_VM86, st.mode);
	EXPECT_EQ(0x1000, st.CS().value);
	EXPECT_EQ(0x10000u, st.CS().baseLinearAddr);
	EXPECT_EQ(3, st.CS().DPL);
	EXPECT_EQ(2u, st.EIP);
	EXPECT_EQ(0x2000, st.SS().value);
	EXPECT_EQ(0x100u, st.ESP());
	EXPECT_EQ(0x3000, st.DS().value);
	EXPECT_EQ(0x30000u, st.DS().baseLinearAddr);

	rig.Step(); // IN AL, 60h: denied
	EXPECT_EQ(0x22000u, st.EIP);
	EXPECT_EQ(0u, rig.Read32(st.ESP()));     // error code
	EXPECT_EQ(2u, rig.Read32(st.ESP() + 4)); // the IN itself
	EXPECT_TRUE(rig.ports.writes.empty());
}

// A fault met while delivering a fault becomes a double fault; a fault delivering that shuts the
// CPU down, which resets it, instead of running the faulting instruction again for ever.
TEST(CPUInterrupt, DoubleFaultAndShutdown)
{
	for(const bool withDoubleFaultGate : {true, false})
	{
		CPURig rig;
		auto &st = rig.cpu.state;
		SetUpProtectedMode(rig);
		st.IDTR.limit = 0x4F; // vectors 0-9: INT 40h and the GP handler (13) lie beyond
		if(withDoubleFaultGate) Gate(rig, 8, 0x08, 0x30000, 0xEE00);
		Put(rig, 0x20000, {0xCD, 0x40}); // int 40h
		st.EIP = 0x20000;
		rig.Step();
		EXPECT_FALSE(st.pendingFault.pending);
		EXPECT_FALSE(rig.vm.IsAborted());
		if(withDoubleFaultGate)
		{
			EXPECT_EQ(0x08, st.CS().value);
			EXPECT_EQ(0x30000u, st.EIP);
			EXPECT_EQ(0u, rig.Read32(st.ESP()));        // error code 0
			EXPECT_EQ(0x20000u, rig.Read32(st.ESP() + 4)); // at the INT
		}
		else
		{
			EXPECT_EQ(0xF000, st.CS().value);
			EXPECT_EQ(0xFFF0u, st.EIP);
			EXPECT_EQ(i486DXCommon::MODE_REAL, st.mode);
		}
	}
}
