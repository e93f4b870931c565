// Hooks that guest programs do not reach, called directly: the ESP check of OnException, the
// VxD call labels and name tables, the VxD call trace filters, and the bounds of DOS output capture.
#include <gtest/gtest.h>

#include "cpu/CPURig.h"
#include "debugger/VMDebugger.h"

namespace
{
class HookUnit : public testing::Test
{
protected:
	CPURig rig;
	VMDebugger debugger{&rig.vm};

	// Flat 32-bit protected mode: code selector 08h and data selector 10h over the whole space.
	void EnterFlatProtectedMode(void)
	{
		auto &cpu = rig.cpu;
		auto &st = cpu.state;
		const unsigned char code[8] = {0xFF, 0xFF, 0, 0, 0, 0x9A, 0xCF, 0};
		const unsigned char data[8] = {0xFF, 0xFF, 0, 0, 0, 0x92, 0xCF, 0};
		for(unsigned int i = 0; i < 8; ++i)
		{
			rig.ram.bytes[0x808 + i] = code[i];
			rig.ram.bytes[0x810 + i] = data[i];
		}
		st.GDTR.linearBaseAddr = 0x800;
		st.GDTR.limit = 0x17;
		st.CR[0] = 1;
		st.mode = i486DXCommon::MODE_PROTECTED;
		cpu.LoadSegmentSelector(st.CS(), 0x08, rig.mem, i486DXCommon::MODE_PROTECTED);
		cpu.LoadSegmentSelector(st.DS(), 0x10, rig.mem, i486DXCommon::MODE_PROTECTED);
	}
	// INT 20h with its service dword at linear 20000h; the CPU at the INT.
	void PutVxDCall(uint16_t vxdId, uint16_t service)
	{
		const unsigned char bytes[6] = {0xCD, 0x20, (unsigned char)service, (unsigned char)(service >> 8), (unsigned char)vxdId,
		                                (unsigned char)(vxdId >> 8)};
		for(unsigned int i = 0; i < 6; ++i) rig.ram.bytes[0x20000 + i] = bytes[i];
		rig.cpu.state.EIP = 0x20000;
	}
};
} // namespace

TEST_F(HookUnit, ExceptionAfterAnESPChangeBreaks)
{
	i486Instruction nop{};
	nop.opCode = 0x90;
	nop.numBytes = 1;
	rig.cpu.LoadRealModeSegment(rig.cpu.state.CS(), 0x1000);
	rig.cpu.state.EIP = 0x10;
	rig.cpu.state.ESP() = 0x1000;
	debugger.OnInstructionStart(rig.cpu, rig.mem, nop);
	rig.cpu.state.ESP() = 0x0FFC;
	debugger.OnException(rig.cpu);
	EXPECT_TRUE(rig.vm.DebugBreakRequested());
	EXPECT_EQ("ESP value changed before handling exception. 00001000 to 00000FFC", debugger.stopReason);

	// After the instruction's end the check is off again; an unchanged ESP never breaks.
	debugger.ClearBreak();
	debugger.OnInstructionEnd(rig.cpu, rig.mem, nop, nop.op1, nop.op2);
	debugger.OnException(rig.cpu);
	rig.cpu.state.EIP = 0x11;
	debugger.OnInstructionStart(rig.cpu, rig.mem, nop);
	debugger.OnException(rig.cpu);
	EXPECT_FALSE(rig.vm.DebugBreakRequested());
}

TEST_F(HookUnit, VxDNameTables)
{
	EXPECT_EQ(75u, debugger.vxdNames.size());
	EXPECT_EQ(2u, debugger.vxdServiceNames.size());
	EXPECT_EQ(92u, debugger.vxdServiceNames.at(0x0001).size());
	EXPECT_EQ(24u, debugger.vxdServiceNames.at(0x0003).size());
	for(const auto &name : debugger.vxdNames)
	{
		EXPECT_FALSE(name.second.empty()) << std::hex << name.first;
	}
	EXPECT_EQ("NETBIOS", debugger.vxdNames.at(0x0014));
	EXPECT_EQ("VNETSUP", debugger.vxdNames.at(0x0480));
	EXPECT_EQ("VNBT", debugger.vxdNames.at(0x049B));
	EXPECT_EQ("VMPoll", debugger.vxdNames.at(0x0018));
	EXPECT_EQ("SIMULATE POP", debugger.vxdServiceNames.at(0x0001).at(0x004E));
	EXPECT_EQ("REMOVE FIRST IN LIST", debugger.vxdServiceNames.at(0x0001).at(0x00A5));
	EXPECT_EQ("POST SYS CRITICAL INIT", debugger.vxdServiceNames.at(0x0003).at(0x0017));
}

TEST_F(HookUnit, VxDCallLabels)
{
	EnterFlatProtectedMode();
	struct Case
	{
		uint16_t vxdId, service;
		const char *comment;
	};
	const Case cases[] = {
	    {0x0001, 0x0000, "VMM(0001H) GET VERSION(0000H)"},
	    {0x0001, 0x8001, "VMM(0001H) GET CURRENT VM HANDLE(8001H)"},
	    {0x0003, 0x0018, "VPICD(0003H) ?CMD(0018H)"},
	    {0x0002, 0x0000, "DEBUG(0002H) ?CMD(0000H)"},
	    {0x1234, 0x8005, "V?D(1234H) ?CMD(8005H)"},
	};
	for(const auto &c : cases)
	{
		PutVxDCall(c.vxdId, c.service);
		debugger.OnInterrupt(rig.cpu, 0x20, rig.mem, true);
		const auto *call = debugger.SymbolTable().LookUp(0x08, 0x20000);
		const auto *serviceWord = debugger.SymbolTable().LookUp(0x08, 0x20002);
		ASSERT_NE(nullptr, call);
		ASSERT_NE(nullptr, serviceWord);
		EXPECT_EQ(c.comment, call->comment);
		EXPECT_EQ("VxD", serviceWord->label);
		EXPECT_EQ(4u, serviceWord->kind);
		EXPECT_EQ(4u, serviceWord->dataByteCount);
	}
	EXPECT_EQ(2u, debugger.SymbolTable().symbols.size()) << "the same site again overwrites its two entries";

	// In VM86 mode and from a hardware interrupt nothing is labelled.
	VMDebugger other(&rig.vm);
	other.OnInterrupt(rig.cpu, 0x20, rig.mem, false);
	rig.cpu.state.EFLAGS |= i486DXCommon::EFLAGS_VIRTUAL86;
	rig.cpu.state.mode = i486DXCommon::MODE_VM86;
	other.OnInterrupt(rig.cpu, 0x20, rig.mem, true);
	EXPECT_TRUE(other.SymbolTable().symbols.empty());
}

TEST_F(HookUnit, VxDCallTraceFilters)
{
	EnterFlatProtectedMode();
	i486Instruction intInst{};
	intInst.opCode = 0xCD;
	intInst.imm[0] = 0x20;
	intInst.numBytes = 2;
	intInst.addressSize = 32;
	debugger.vxdCallTraceMode = 2;
	struct Case
	{
		uint32_t idFilter, serviceFilter;
		uint16_t vxdId;
		bool breaks;
	};
	const Case cases[] = {
	    {0xFFFF, 0x10000, 0x0001, false}, // FFFFh matches only ID FFFFh
	    {0xFFFF, 0x10000, 0xFFFF, true},
	    {0x10000, 0x10000, 0x0001, true}, // 10000h matches every ID
	    {0x0001, 0x0003, 0x0001, false},
	};
	for(const auto &c : cases)
	{
		debugger.ClearBreak();
		debugger.vxdIdFilter = c.idFilter;
		debugger.vxdServiceFilter = c.serviceFilter;
		PutVxDCall(c.vxdId, 0x0002);
		debugger.OnInstructionStart(rig.cpu, rig.mem, intInst);
		EXPECT_EQ(c.breaks, rig.vm.DebugBreakRequested()) << std::hex << c.idFilter << " " << c.vxdId;
		if(c.breaks)
		{
			char want[64];
			std::snprintf(want, sizeof(want), "VxD Call ID=%04X SVC=0002", (unsigned int)c.vxdId);
			EXPECT_EQ(want, debugger.stopReason);
		}
	}

	// Real mode is never traced.
	debugger.ClearBreak();
	debugger.vxdIdFilter = 0x10000;
	rig.cpu.state.CR[0] = 0;
	rig.cpu.state.mode = i486DXCommon::MODE_REAL;
	debugger.OnInstructionStart(rig.cpu, rig.mem, intInst);
	EXPECT_FALSE(rig.vm.DebugBreakRequested());
}

TEST_F(HookUnit, DosOutputCaptureIsBounded)
{
	// A 32-bit write call asks for 4 GB: one call takes at most 64 KB, and the capture keeps 1 MB.
	debugger.captureDosOutput = true;
	auto &st = rig.cpu.state;
	st.mode = i486DXCommon::MODE_PROTECTED;
	st.EAX() = 0x4000;
	st.EBX() = 1;
	st.ECX() = 0xFFFFFFFF;
	st.EDX() = 0;
	debugger.OnInterrupt(rig.cpu, 0x21, rig.mem, true);
	EXPECT_EQ((size_t)VMDebugger::DOS_OUTPUT_MAX_PER_CALL, debugger.dosOutput.size());
	for(int i = 0; i < 20; ++i)
	{
		debugger.OnInterrupt(rig.cpu, 0x21, rig.mem, true);
	}
	EXPECT_EQ((size_t)VMDebugger::DOS_OUTPUT_MAX_KEPT, debugger.dosOutput.size());
	st.EAX() = 0x0200;
	st.EDX() = 'x';
	debugger.OnInterrupt(rig.cpu, 0x21, rig.mem, true);
	EXPECT_EQ((size_t)VMDebugger::DOS_OUTPUT_MAX_KEPT, debugger.dosOutput.size());
}
