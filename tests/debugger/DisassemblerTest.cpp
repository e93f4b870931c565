// Disassembly texts: exact house texts for the forms that matter, and objdump's text over a table
// of nasm-assembled instructions after one documented normalisation.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>

#include "common/GuestPrograms.h"
#include "cpu/CPURig.h"
#include "debugger/DebugSymbolTable.h"
#include "debugger/i486DisassemblerText.h"
#include "foundation/util/FileUtil.h"
#include "vm/IOPortLabels.h"

namespace
{
// Decodes the bytes with the peek decoder at CS base 20000h, EIP as given, and disassembles them.
std::string Disassemble(const std::vector<unsigned char> &bytes, unsigned int codeSize, uint32_t EIP = 0x100)
{
	static const auto ports = MakeIOPortLabelTable();
	CPURig rig;
	i486DXCommon::LoadedSegment cs;
	cs.baseLinearAddr = 0x20000;
	cs.value = 0x2000;
	cs.addressSize = cs.operandSize = codeSize;
	for(size_t i = 0; i < bytes.size(); ++i) rig.ram.bytes[0x20000 + ((EIP + i) & (16 == codeSize ? 0xFFFF : 0xFFFFFFFF))] = bytes[i];
	i486DXCommon::PageWindow window;
	i486Instruction inst{};
	rig.cpu.PeekInstruction(window, inst, cs, EIP, rig.mem, codeSize, codeSize);
	DebugSymbolTable symbols;
	return inst.DisassemblyText(inst.op1, inst.op2, EIP, cs.value, symbols, ports);
}
} // namespace

TEST(Disassembler, HouseTexts)
{
	struct Case
	{
		std::vector<unsigned char> bytes;
		unsigned int codeSize;
		uint32_t EIP;
		const char *text;
	};
	const Case cases[] = {
	    {{0x05, 0x78, 0x56, 0x34, 0x12}, 32, 0x100, "ADD     EAX,12345678H"},
	    {{0x83, 0xEC, 0xFE}, 16, 0x100, "SUB     SP,-02H"},
	    {{0x83, 0xEC, 0x80}, 16, 0x100, "SUB     SP,-80H"},
	    {{0xEB, 0xFE}, 16, 0x100, "JMP     00000100"},
	    {{0xE8, 0x20, 0x00}, 16, 0xFFF0, "CALL    00000013"},       // cut to 16 bits
	    {{0x0F, 0x84, 0x20, 0x00}, 16, 0xFFF0, "JE      00010014"}, // not cut
	    {{0xF3, 0xA4}, 16, 0x100, "REP MOVSB   "},
	    {{0xF2, 0xAA}, 16, 0x100, "REPNE(!) STOSB"},
	    {{0xF3, 0xA6}, 16, 0x100, "REPE CMPSB   "},
	    {{0x2E, 0xAC}, 32, 0x100, "LODSB   CS:[ESI]"},
	    {{0xF0, 0x01, 0x07}, 16, 0x100, "LOCK ADD     [BX],AX"},
	    {{0x26, 0x8B, 0x07}, 16, 0x100, "MOV     AX,ES:[BX]"},
	    {{0xCD, 0x13}, 16, 0x100, "INT     13H"},
	    {{0xD4, 0x0A}, 16, 0x100, "AAM"},
	    {{0xD4, 0x10}, 16, 0x100, "AAM     10H"},
	    {{0xE4, 0x00}, 16, 0x100, "IN      AL,00H (PIC_PRIMARY_ICW1)"},
	    {{0xE6, 0xEB}, 16, 0x100, "OUT     EBH,AL"},
	    {{0x9B, 0xDB, 0xE3}, 16, 0x100, "FWAIT FNINIT"},
	    {{0xDD, 0xC1}, 16, 0x100, "FFREE ST(01)"},
	    {{0xD8, 0xC1}, 16, 0x100, "FADD  ST,ST(1)"},
	    {{0x0F, 0x05}, 16, 0x100, ""},
	    {{0xB8, 0x21, 0x00}, 16, 0x100, "MOV     AX,0021H"},
	    // Memory operands.
	    {{0x8B, 0x46, 0xFE}, 16, 0x100, "MOV     AX,[BP-02H]"},
	    {{0x8B, 0x84, 0x88, 0x10, 0, 0, 0}, 32, 0x100, "MOV     EAX,[EAX+ECX*4+00000010H]"},
	    {{0x8B, 0x83, 0xFC, 0xFF, 0xFF, 0xFF}, 32, 0x100, "MOV     EAX,[EBX-00000004H]"},
	    {{0x8B, 0x04, 0xF5, 0, 0, 0, 0}, 32, 0x100, "MOV     EAX,[ESI*8]"},
	    {{0x8B, 0x85, 0x78, 0x56, 0x34, 0x12}, 32, 0x100, "MOV     EAX,[EBP+12345678H]"},
	    {{0xA1, 0x34, 0x12}, 16, 0x100, "MOV     AX,[1234H]"},
	    {{0x9A, 0x78, 0x56, 0x34, 0x12}, 16, 0x100, "CALLF   1234:5678"},
	    {{0xEA, 0x78, 0x56, 0x34, 0x12, 0x34, 0x12}, 32, 0x100, "JMPF    1234:12345678"},
	    {{0xC7, 0x06, 0x34, 0x12, 0x78, 0x56}, 16, 0x100, "MOV     WORD PTR [1234H],5678H"},
	    // The immediate stores decode their ModR/M operand again from the bytes.
	    {{0xC6, 0x42, 0xFE, 0x7F}, 16, 0x100, "MOV     BYTE PTR [BP+SI-02H],7FH"},
	    {{0xC7, 0x44, 0x8D, 0x10, 0x78, 0x56, 0x34, 0x12}, 32, 0x100, "MOV     DWORD PTR [EBP+ECX*4+10H],12345678H"},
	    {{0xC6, 0x05, 0x78, 0x56, 0x34, 0x12, 0x80}, 32, 0x100, "MOV     BYTE PTR [12345678H],80H"},
	    {{0xC7, 0xC3, 0x34, 0x12}, 16, 0x100, "MOV     BX,1234H"},
	    {{0xC6, 0x04, 0x60, 0x01}, 32, 0x100, "MOV     BYTE PTR [EAX],01H"},
	    // MOV to and from CR: a register whatever the mod bits say.
	    {{0x0F, 0x20, 0x05}, 32, 0x100, "MOV     EBP,CR0"},
	    {{0x0F, 0x22, 0xD8}, 32, 0x100, "MOV     CR3,EAX"},
	    // Mended texts.
	    {{0xDE, 0xF9}, 16, 0x100, "FDIVP   ST(1),ST"},
	    {{0xDE, 0x2F}, 16, 0x100, "FISUBR(m16int)  WORD PTR [BX]"},
	    {{0xD9, 0xC9}, 16, 0x100, "FXCH ST(1)"},
	    {{0x6A, 0xFF}, 16, 0x100, "PUSH    WORD PTR FFFFH"},
	    {{0x6A, 0x80}, 32, 0x100, "PUSH    DWORD PTR FFFFFF80H"},
	    {{0x6A, 0x7F}, 16, 0x100, "PUSH    WORD PTR 007FH"},
	    {{0xD9, 0x07}, 16, 0x100, "FLD(m32real)DWORD PTR [BX]"},
	    {{0xD9, 0x07}, 32, 0x100, "FLD(m32real)DWORD PTR [EDI]"},
	    {{0xDD, 0x07}, 32, 0x100, "FLD(m64real)[EDI]"},
	    {{0xDB, 0x2F}, 16, 0x100, "FLD(m80real)[BX]"},
	    {{0xDF, 0x2F}, 16, 0x100, "FILD(m64int)  [BX]"},
	    {{0xD9, 0x2F}, 32, 0x100, "FLDCW   WORD PTR [EDI]"},
	    {{0xDD, 0x3F}, 32, 0x100, "FNSTSW  WORD PTR [EDI]"},
	    {{0xDA, 0x07}, 16, 0x100, "FIADD(m32int)DWORD PTR [BX]"},
	    // Register numbers 34 and 35, and 0F 01 /5, read nothing past the name table.
	    {{0x8C, 0xF0}, 16, 0x100, "MOV     AX,?"},
	    {{0x8E, 0xF8}, 16, 0x100, "MOV     ?,AX"},
	    {{0x0F, 0x01, 0x2F}, 16, 0x100, "01?     [BX] REG=05"},
	};
	for(const auto &c : cases)
	{
		EXPECT_EQ(c.text, Disassemble(c.bytes, c.codeSize, c.EIP)) << c.text;
	}
}

TEST(Disassembler, OperandTexts)
{
	DebugSymbolTable symbols;
	i486Operand op{};
	op.Clear();
	EXPECT_EQ("(UndefinedOperandType?)", op.ToText(0, 0, symbols));
	op.operandType = i486Operand::OPER_FARADDR;
	op.seg = 0x1234;
	op.offset = 0x5678;
	op.offsetBits = 16;
	EXPECT_EQ("1234:5678", op.ToText(0, 0, symbols));
	op.offset = 0x12345678;
	op.offsetBits = 32;
	EXPECT_EQ("1234:12345678", op.ToText(0, 0, symbols));
	EXPECT_EQ("", op.SizeQualifierText(16));
	op.operandType = i486Operand::OPER_ADDR;
	EXPECT_EQ("", op.SizeQualifierText(24));
	EXPECT_EQ("FWORD PTR ", op.SizeQualifierText(48));
	EXPECT_EQ("ES:[ESI]", StringSourceOperandText(0x26, 32));
	EXPECT_EQ("", StringSourceOperandText(0, 32));
}

namespace
{
/* The one normalisation of both texts before they are compared:
   - lower case; runs of blanks become one blank;
   - numbers: "1234H" (ours) and "0x1234" (objdump) both become "0x1234" without leading zeros,
     and a jump target of 8 bare digits (ours) likewise;
   - size words ("BYTE PTR " ... "TBYTE PTR ") are dropped: the house shows them only where a
     layout asks for one, and the exact texts check those;
   - "st(01)" becomes "st(1)";
   - the house FPU suffixes "(m32real)" and the like are dropped;
   - objdump's "ds:0x1234" direct address becomes "[0x1234]";
   - house names become objdump's: callf/jmpf -> call/jmp, pushad/popad/pushfd/popfd/iretd ->
     pusha/popa/pushf/popf/iret in 32-bit code, fsave -> fnsave, fclex -> fnclex, int3 stays;
     objdump's sgdtw/sgdtd (and sidt, lgdt, lidt) lose the size letter, "aam 0xa" and "aad 0xa"
     become the house's bare AAM and AAD, xlat's implied "ds:" goes;
   - objdump's "xchg cx,ax" (opcode 91h-97h) is read as the house's "xchg ax,cx", and its
     "mov ds,eax" in 32-bit code as "mov ds,ax";
   - "+0x0]" (an 8-bit displacement of 0) becomes "]";
   - the house's port-name annotation " (NAME)" behind IN and OUT is dropped.
   House-style differences accepted beyond that: IMUL's immediate is printed as a signed 8-digit
   hexadecimal number without "H"; 83h's immediate is shown signed ("-02H"); string instructions,
   FWAIT forms and the I/O-port annotations have their own house texts (checked exactly above). */
std::string Normalise(std::string t)
{
	for(auto &c : t) c = (char)std::tolower((unsigned char)c);
	t = std::regex_replace(t, std::regex("\\(m[0-9]+[a-z]+\\)"), " ");
	t = std::regex_replace(t, std::regex("(byte|word|dword|qword|tbyte|fword) ptr "), "");
	t = std::regex_replace(t, std::regex("ds:0x([0-9a-f]+)"), "[0x$1]");
	t = std::regex_replace(t, std::regex("\\b([0-9a-f]+)h\\b"), "0x$1");
	t = std::regex_replace(t, std::regex("^((j|call|loop)[a-z]*) +([0-9a-f]{8})$"), "$1 0x$3");
	t = std::regex_replace(t, std::regex("0x0*([0-9a-f])"), "0x$1");
	t = std::regex_replace(t, std::regex("st\\(0([0-7])\\)"), "st($1)");
	t = std::regex_replace(t, std::regex("^callf\\b"), "call");
	t = std::regex_replace(t, std::regex("^jmpf\\b"), "jmp");
	t = std::regex_replace(t, std::regex("^(pusha|popa|pushf|popf|iret)d$"), "$1");
	t = std::regex_replace(t, std::regex("^fsave\\b"), "fnsave");
	t = std::regex_replace(t, std::regex("^fclex\\b"), "fnclex");
	t = std::regex_replace(t, std::regex("^(sgdt|sidt|lgdt|lidt)[wd] "), "$1 ");
	t = std::regex_replace(t, std::regex("^(aam|aad) +0xa$"), "$1");
	t = std::regex_replace(t, std::regex("^xlat +ds:"), "xlat ");
	t = std::regex_replace(t, std::regex("^(xchg +)([a-z]+),(e?ax)$"), "$1$3,$2");
	t = std::regex_replace(t, std::regex("^(mov +[c-gs]s),e([a-d]x|[sd]i|[sb]p)$"), "$1,$2");
	t = std::regex_replace(t, std::regex("\\+0x0\\]"), "]");
	t = std::regex_replace(t, std::regex(" \\([a-z0-9_]+\\)$"), "");
	t = std::regex_replace(t, std::regex("[ \t]+"), " ");
	t = std::regex_replace(t, std::regex(" ?, ?"), ",");
	while(!t.empty() && ' ' == t.back()) t.pop_back();
	return t;
}

const char *const textTable[] = {
    "add [bx+si],al", "add ax,[bp+di+0x12]", "or cl,0x7f", "adc word [bx],0x1234", "sbb ax,0x5678", "and dx,[si]",
    "sub byte [di+0x10],5", "xor [bp-2],cx", "cmp al,0x41", "inc dx", "dec di", "push si", "pop bp", "xchg ax,cx",
    "mov al,[0x1234]", "mov [0x2345],ax", "mov bh,0x12", "mov si,0xabcd", "mov ds,ax", "mov ax,es", "lea bx,[bp+si+4]",
    "test al,0x80", "test word [bx],0x8000", "not byte [bx]", "neg ax", "mul cx", "imul byte [si]", "div bx", "idiv word [di]",
    "rol al,1", "ror word [bx],cl", "rcl dx,3", "shl byte [si],4", "shr ax,1", "sar cx,cl", "inc byte [bx]", "dec word [si]",
    "call word [bx]", "jmp word [si+2]", "call far [bx]", "jmp far [di]", "push word [bx]", "pop word [bp+2]",
    "movzx ax,byte [bx]", "movsx dx,al", "bt ax,3", "bts word [bx],cx", "btr cx,dx", "btc ax,5", "bsf ax,[bx]", "bsr cx,dx",
    "shld ax,bx,4", "shrd [bx],cx,cl", "sete al", "setg byte [bx]", "cmpxchg [bx],cx", "xadd al,bl", "bswap eax",
    "lar ax,bx", "lsl cx,[bx]", "sldt word [bx]", "ltr ax", "verr cx", "sgdt [bx]", "lidt [si]", "smsw ax", "lmsw [bx]",
    "invlpg [bx]", "clts", "cpuid", "daa", "das", "aaa", "aas", "aam", "aad 0x10", "xlatb", "cbw", "cwd", "pushf", "popf", "sahf", "lahf",
    "hlt", "cmc", "clc", "stc", "cli", "sti", "cld", "std", "nop", "leave", "ret", "ret 4", "retf", "retf 8", "int3", "int 0x21",
    "into", "iret", "enter 0x10,1", "bound ax,[bx]", "arpl [bx],ax", "in al,0x60", "in ax,dx", "out 0x20,al", "out dx,ax",
    "push 0x1234", "push es", "pop ds", "push fs", "pop gs", "pusha", "popa", "imul ax,bx", "les si,[bx]", "lds di,[bp]",
    "lss sp,[bx]", "lfs ax,[si]", "lgs bx,[di]", "mov eax,cr0", "mov cr3,eax", "mov eax,dr7", "mov dr0,ebx",
    "fadd dword [bx]", "fmul st0,st1", "fcom st2", "fcomp dword [si]", "fsub st0,st3", "fsubr st0,st4", "fdiv st0,st5",
    "fdivr st0,st6", "fld st1", "fxch st3", "fld dword [bx]", "fst dword [bx]", "fstp dword [bx]", "fldenv [bx]", "fldcw [bx]",
    "fnstenv [bx]", "fnstcw [bx]", "fnop", "fchs", "fabs", "ftst", "fxam", "fld1", "fldl2t", "fldl2e", "fldpi", "fldlg2",
    "fldln2", "fldz", "f2xm1", "fyl2x", "fptan", "fpatan", "fxtract", "fprem1", "fdecstp", "fincstp", "fprem", "fyl2xp1",
    "fsqrt", "fsincos", "frndint", "fscale", "fsin", "fcos", "fiadd dword [bx]", "fisubr dword [si]", "fucompp", "fild dword [bx]",
    "fist dword [bx]", "fistp dword [bx]", "fld tword [bx]", "fstp tword [bx]", "fnclex", "fninit", "fadd qword [bx]",
    "fadd st1,st0", "fmul st2,st0", "fsubr st3,st0", "fsub st4,st0", "fdivr st5,st0", "fdiv st6,st0", "fld qword [bx]",
    "fst qword [bx]", "fstp qword [bx]", "frstor [bx]", "fnsave [bx]", "fnstsw [bx]", "fst st1", "fstp st2", "fucom st3",
    "fucomp st4", "fiadd word [bx]", "fimul word [si]", "ficom word [di]", "ficomp word [bx]", "fisub word [bx]",
    "fisubr word [bx]", "fidiv word [bx]", "fidivr word [bx]", "faddp st1,st0", "fmulp st2,st0", "fcompp", "fsubrp st3,st0",
    "fsubp st4,st0", "fdivrp st5,st0", "fdivp st6,st0", "fild word [bx]", "fist word [bx]", "fistp word [bx]", "fbld [bx]",
    "fild qword [bx]", "fbstp [bx]", "fistp qword [bx]", "fnstsw ax", "jo $+0x12", "jnz $-0x10", "loop $", "jcxz $+4",
    "jmp short $+0x20", "call $+0x300", "jmp near $+0x400", "jl near $+0x500",
};
} // namespace

TEST(Disassembler, TextsMatchObjdumpAfterNormalisation)
{
	for(unsigned int codeSize : {16u, 32u})
	{
		const std::string base = testing::TempDir() + "disasm_" + std::to_string(getpid()) + "_" + std::to_string(codeSize);
		{
			std::ofstream src(base + ".asm");
			src << "bits " << codeSize << "\n";
			for(size_t i = 0; i < std::size(textTable); ++i)
			{
				// One instruction per 16-byte slot; the jump targets are relative to it.
				src << "times " << (i * 16) << "-($-$$) nop\n" << textTable[i] << "\n";
			}
			src << "times " << (std::size(textTable) * 16) << "-($-$$) nop\n";
		}
		ASSERT_EQ(0, std::system(("nasm -f bin -o '" + base + ".bin' '" + base + ".asm'").c_str())) << "nasm missing?";
		const auto image = ReadBinaryFile(base + ".bin");
		ASSERT_EQ(std::size(textTable) * 16, image.size());

		std::map<uint32_t, std::string> oracle;
		const std::string cmd = std::string("objdump -D -z -b binary -m ") + (16 == codeSize ? "i8086" : "i386") +
		                        " -M intel --insn-width=16 '" + base + ".bin'";
		FILE *pp = popen(cmd.c_str(), "r");
		ASSERT_NE(nullptr, pp);
		char buf[512];
		while(nullptr != std::fgets(buf, sizeof(buf), pp))
		{
			unsigned int addr;
			char colon;
			if(2 != std::sscanf(buf, " %x%c", &addr, &colon) || ':' != colon || 0 != addr % 16) continue;
			std::string line = buf;
			const auto tab = line.rfind('\t');
			std::string text = line.substr(tab + 1);
			while(!text.empty() && ('\n' == text.back() || ' ' == text.back())) text.pop_back();
			oracle[addr] = text;
		}
		pclose(pp);
		std::filesystem::remove(base + ".asm");
		std::filesystem::remove(base + ".bin");
		ASSERT_EQ(std::size(textTable), oracle.size()) << "objdump (binutils) missing?";

		for(size_t i = 0; i < std::size(textTable); ++i)
		{
			const uint32_t EIP = (uint32_t)(i * 16);
			std::vector<unsigned char> bytes(image.begin() + EIP, image.begin() + EIP + 16);
			const std::string ours = Disassemble(bytes, codeSize, EIP);
			std::string want = oracle[EIP];
			// objdump names 16-bit forms in 32-bit code with their operand-size prefix word.
			want = std::regex_replace(want, std::regex("^(data16|data32|addr16|addr32) "), "");
			EXPECT_EQ(Normalise(want), Normalise(ours)) << codeSize << "-bit " << textTable[i] << ": ours \"" << ours << "\", objdump \"" << want << "\"";
		}
	}
}
