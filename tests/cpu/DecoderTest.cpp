// Instruction decoding: lengths checked against ndisasm over a stream of 32-bit forms, the
// prefix rules, the operand records, and decoding at a page end and past 15 bytes.
#include <gtest/gtest.h>

#include <cstdio>

#include "common/GuestPrograms.h"
#include "cpu/CPURig.h"

namespace
{
// Puts bytes at 20000h and points CS:EIP at them with the given code size.
void PlaceCode(CPURig &rig, const std::vector<unsigned char> &code, unsigned int codeSize, uint32_t at = 0x20000)
{
	for(size_t i = 0; i < code.size(); ++i) rig.ram.bytes[at + i] = code[i];
	auto &st = rig.cpu.state;
	// 16-bit code runs at offset (at AND FFFFh) of a segment based at the 64 KB boundary.
	st.CS().baseLinearAddr = (32 == codeSize) ? 0 : (at & 0xFFFF0000);
	st.CS().limit = 0xFFFFFFFF;
	st.CS().operandSize = st.CS().addressSize = codeSize;
	st.CR[0] = (32 == codeSize) ? 1 : 0;
	st.mode = rig.cpu.ExecutionMode();
	st.EIP = (32 == codeSize) ? at : (at & 0xFFFF);
	rig.cpu.ClearPageWindows();
}

i486Instruction DecodeAt(CPURig &rig)
{
	i486Instruction inst;
	rig.cpu.DecodeInstructionAt(inst, rig.mem, rig.cpu.CodeOperandSize(), rig.cpu.CodeAddressSize());
	return inst;
}
} // namespace

TEST(CPUDecoder, LengthsMatchNdisasm)
{
	const auto code = LoadGuestProgram("cpu_decode");
	ASSERT_FALSE(code.empty());
	FILE *pp = popen(("ndisasm -b 32 '" + GuestPath("cpu_decode") + "'").c_str(), "r");
	ASSERT_NE(nullptr, pp);
	std::vector<std::pair<uint32_t, std::string>> lines;
	char buf[512];
	while(nullptr != std::fgets(buf, sizeof(buf), pp))
	{
		unsigned int offset;
		if(1 == std::sscanf(buf, "%x", &offset) && ' ' == buf[8]) lines.push_back({offset, buf});
	}
	pclose(pp);
	ASSERT_LT(80u, lines.size());

	CPURig rig;
	PlaceCode(rig, code, 32);
	for(size_t i = 0; i + 1 < lines.size(); ++i)
	{
		rig.cpu.state.EIP = 0x20000 + lines[i].first;
		const auto viaWindow = DecodeAt(rig);
		const auto viaPeek = rig.cpu.PeekInstruction(rig.mem);
		const unsigned int want = lines[i + 1].first - lines[i].first;
		EXPECT_EQ(want, viaWindow.numBytes) << lines[i].second;
		EXPECT_EQ(want, viaPeek.numBytes) << lines[i].second;
	}
	EXPECT_FALSE(rig.cpu.state.pendingFault.pending);
}

TEST(CPUDecoder, PrefixesAndOperandRecords)
{
	struct Case
	{
		std::vector<unsigned char> bytes;
		unsigned int codeSize;
		unsigned int numBytes, opCode, operandSize, addressSize, instPrefix, segOverride, fwait;
	};
	const Case cases[] = {
	    {{0x66, 0x66, 0x05, 1, 2, 3, 4}, 16, 7, 0x05, 32, 16, 0, 0, 0},
	    {{0xF3, 0xF0, 0xA4}, 16, 3, 0xA4, 16, 16, 0xF0, 0, 0},
	    {{0xF0, 0xF3, 0xA4}, 16, 3, 0xA4, 16, 16, 0xF3, 0, 0},
	    {{0x2E, 0x3E, 0x8B, 0x07}, 16, 4, 0x8B, 16, 16, 0, 0x3E, 0},
	    {{0x9B, 0xDB, 0xE3}, 16, 3, 0xDB, 16, 16, 0, 0, 0x9B},
	    {{0x9B, 0x90}, 16, 2, 0x90, 16, 16, 0, 0, 0x9B},
	    {{0x67, 0x8B, 0x04, 0x25, 1, 2, 3, 4}, 16, 8, 0x8B, 16, 32, 0, 0, 0},
	    {{0x0F, 0xA2}, 32, 2, 0x1A2, 32, 32, 0, 0, 0},
	    {{0xDB, 0x08}, 16, 2, 0xDB, 16, 16, 0, 0, 0},
	    {{0x0F, 0x95, 0xC0}, 32, 3, 0x195, 8, 32, 0, 0, 0},
	};
	CPURig rig;
	for(auto &c : cases)
	{
		PlaceCode(rig, c.bytes, c.codeSize);
		const auto inst = DecodeAt(rig);
		EXPECT_EQ(c.numBytes, inst.numBytes) << std::hex << c.opCode;
		EXPECT_EQ(c.opCode, inst.opCode);
		EXPECT_EQ(c.operandSize, inst.operandSize) << std::hex << c.opCode;
		EXPECT_EQ(c.addressSize, inst.addressSize) << std::hex << c.opCode;
		EXPECT_EQ(c.codeSize, inst.codeAddressSize);
		EXPECT_EQ(c.instPrefix, inst.instPrefix);
		EXPECT_EQ(c.segOverride, inst.segOverride);
		EXPECT_EQ(c.fwait, inst.fwait);
	}

	// Memory operand records.
	PlaceCode(rig, {0x8B, 0x44, 0x24, 0x08}, 32);
	auto inst = DecodeAt(rig);
	EXPECT_EQ(i486Operand::OPER_ADDR, inst.op2.operandType);
	EXPECT_EQ(i486DXCommon::REG_ESP, inst.op2.baseReg);
	EXPECT_EQ(0, inst.op2.indexReg);
	EXPECT_EQ(8, inst.op2.offsetBits);
	EXPECT_EQ(8, inst.op2.offset);
	EXPECT_EQ(3, inst.operandLen);
	PlaceCode(rig, {0x8B, 0x04, 0x25, 0x78, 0x56, 0x34, 0x12}, 32);
	inst = DecodeAt(rig);
	EXPECT_EQ(7, inst.numBytes);
	EXPECT_EQ(0, inst.op2.baseReg);
	EXPECT_EQ(0, inst.op2.indexReg);
	EXPECT_EQ(0x12345678, inst.op2.offset);
	PlaceCode(rig, {0x8B, 0x46, 0xFE}, 16);
	inst = DecodeAt(rig);
	EXPECT_EQ(i486DXCommon::REG_BP, inst.op2.baseReg);
	EXPECT_EQ(-2, inst.op2.offset);
	EXPECT_EQ(8, inst.op2.offsetBits);
	PlaceCode(rig, {0x8B, 0x06, 0x34, 0x12}, 16);
	inst = DecodeAt(rig);
	EXPECT_EQ(0, inst.op2.baseReg);
	EXPECT_EQ(0x1234, inst.op2.offset);
	PlaceCode(rig, {0x8E, 0xF0}, 16);
	inst = DecodeAt(rig);
	EXPECT_EQ(i486Operand::OPER_SREG, inst.op1.operandType);
	EXPECT_EQ(34, inst.op1.reg);
	PlaceCode(rig, {0xEA, 0x78, 0x56, 0x34, 0x12, 0x10, 0x00}, 32);
	inst = DecodeAt(rig);
	EXPECT_EQ(i486Operand::OPER_FARADDR, inst.op1.operandType);
	EXPECT_EQ(0x12345678, inst.op1.offset);
	EXPECT_EQ(0x10u, inst.op1.seg);
}

// At a page end the decoder must not read past the host page: the next page here is another
// window whose bytes differ from what lies after the page in host memory.
TEST(CPUDecoder, PageEndAndOverlongInstructions)
{
	CPURig rig;
	RigMemory other(0x21000, 0x1000, false);
	rig.mem.AddAccess(&other, 0x21000, 0x21FFF);
	// mov eax, 12345678h starting 3 bytes before the page end: the immediate's last two bytes
	// come from the other window.
	PlaceCode(rig, {0xB8, 0x78, 0x56}, 32, 0x20FFD);
	other.bytes[0] = 0xAA;
	other.bytes[1] = 0xBB;
	rig.ram.bytes[0x21000] = 0x34;
	rig.ram.bytes[0x21001] = 0x12;
	auto inst = DecodeAt(rig);
	EXPECT_EQ(5, inst.numBytes);
	EXPECT_EQ(0xBBAA5678u, inst.EvalUimm32());

	// 15 bytes left in the page: the window path; 14: the byte path.  Both decode alike.
	for(uint32_t at : {0x20FF1u, 0x20FF2u})
	{
		PlaceCode(rig, {0x66, 0x2E, 0x3E, 0x26, 0x64, 0x65, 0x36, 0x2E, 0x3E, 0x26, 0x64, 0x65, 0x8B, 0x45, 0x04}, 32, at);
		inst = DecodeAt(rig);
		EXPECT_EQ(15, inst.numBytes);
		EXPECT_EQ(0x8Bu, inst.opCode);
		EXPECT_EQ(16, inst.operandSize);
	}

	// Sixteen redundant prefixes: cut off at 15 bytes with a general-protection fault, raised
	// through the interrupt table with the instruction as the return address.
	std::vector<unsigned char> longOne(16, 0x3E);
	longOne.push_back(0x90);
	PlaceCode(rig, longOne, 16, 0x20800);
	rig.cpu.state.CR[0] = 0;
	rig.cpu.state.mode = i486DXCommon::MODE_REAL;
	rig.cpu.LoadRealModeSegment(rig.cpu.state.CS(), 0x2000);
	rig.cpu.state.EIP = 0x800;
	rig.cpu.state.ESP() = 0x1000;
	rig.cpu.LoadRealModeSegment(rig.cpu.state.SS(), 0);
	rig.ram.bytes[13 * 4 + 2] = 0x00;
	rig.ram.bytes[13 * 4 + 3] = 0x30;
	EXPECT_NE(0u, rig.Step());
	EXPECT_FALSE(rig.vm.IsAborted());
	EXPECT_EQ(0x3000, rig.cpu.state.CS().value);
	EXPECT_EQ(0x0800u, rig.Read16(0x0FFA));
}

TEST(CPUDecoder, RunsTheBytesAndTheCodeSizeOfTheMoment)
{
	// The interpreter keeps what it decoded; what it runs must still follow the bytes in memory now
	// and the code segment's default size, at the same place as before.  Each fixture starts with a
	// NOP, so that the instruction under test comes from the filled code window.
	CPURig rig;
	auto &st = rig.cpu.state;
	auto run = [&](const std::vector<unsigned char> &code, unsigned int codeSize) {
		PlaceCode(rig, code, codeSize);
		st.halt = false;
		EXPECT_TRUE(rig.RunUntilHalt(10));
	};
	// 16-bit: MOV AX,3344h / AND DL,[BX+DI] / HLT.  32-bit: MOV EAX,11223344h / HLT.
	const std::vector<unsigned char> mov = {0x90, 0xB8, 0x44, 0x33, 0x22, 0x11, 0xF4};
	st.EAX() = 0xAAAA0000;
	run(mov, 16);
	EXPECT_EQ(0xAAAA3344u, st.EAX());
	run({0x90, 0xB8, 0x44, 0x55, 0x22, 0x11, 0xF4}, 16); // the immediate rewritten
	EXPECT_EQ(0xAAAA5544u, st.EAX());
	run(mov, 32);
	EXPECT_EQ(0x11223344u, st.EAX());
	run({0x90, 0x90, 0x90, 0xF4}, 16);
	run({0x90, 0xB0, 0x90, 0xF4}, 16); // a NOP becomes MOV AL,90h, swallowing the next NOP
	EXPECT_EQ(0x11223390u, st.EAX());
	EXPECT_EQ(4u, st.EIP);
}
