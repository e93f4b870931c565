// The disassembler: one decoded instruction as one line of the debugger's assembly text
// (upper case, mnemonic padded to 8 columns, hexadecimal numbers with a trailing H).
#include "cpu/i486DXCommon.h"
#include "debugger/DebugSymbolTable.h"
#include "debugger/i486DisassemblerText.h"
#include "foundation/util/TextFormat.h"

namespace
{
// A decoded instruction becomes text in one large switch over its opcode, with two-byte opcodes 0F
// xx numbered 1xx, so 0F AF is 1AFh. Each case first completes the operands that the opcode or the
// ModRM reg field implies, then passes them to small local helpers that add symbols, port names
// and character forms. FPU escapes are split once more by their second byte, into memory forms
// below C0h and register forms from there on. After the switch, a LOCK prefix and the comment
// stored for the address are added to whatever text was made.
const char *const conditionNames[16] = {"JO", "JNO", "JB", "JAE", "JE", "JNE", "JBE", "JA",
                                        "JS", "JNS", "JP", "JNP", "JL", "JGE", "JLE", "JG"};
// Both condition tables follow the processor's condition code, so the low four bits of a Jcc or
// SETcc opcode index them directly: 74h gives 4, JE, and 194h gives 4, SETE.
const char *const setccNames[16] = {"SETO", "SETNO", "SETB", "SETAE", "SETE", "SETNE", "SETBE", "SETA",
                                    "SETS", "SETNS", "SETP", "SETNP", "SETL", "SETGE", "SETLE", "SETG"};
// The order is that of the encoding. It serves both for opcodes below 40h, through op >> 3, and
// for the immediate group 80h to 83h, through the reg field.
const char *const arithmeticNames[8] = {"ADD", "OR", "ADC", "SBB", "AND", "SUB", "XOR", "CMP"};
// Entry 6 is null, so a caller has to test for it before making a string of it.
const char *const shiftNames[8] = {"ROL", "ROR", "RCL", "RCR", "SHL", "SHR", nullptr, "SAR"};
// Encoding order, not alphabetical: register 1 is CX and register 3 is BX. The 32-bit table below
// must keep the same order.
const char *const reg16Names[8] = {"AX", "CX", "DX", "BX", "SP", "BP", "SI", "DI"};
const char *const reg32Names[8] = {"EAX", "ECX", "EDX", "EBX", "ESP", "EBP", "ESI", "EDI"};

// Sets the mnemonic column: JE is followed by six blanks, so operands begin at the ninth
// character.
std::string Pad(const std::string &mnemonic)
{
	std::string text = mnemonic;
	PadRightToWidth(text, 8);
	return text;
}

// ST(i) of the FPU register forms: the digit is the low three bits of the form byte.
std::string StackRegister(unsigned int b) { return "ST(" + std::string(1, (char)('0' + (b & 7))) + ")"; }

// The symbol found at a jump or call target, in braces; empty when there is none.
std::string TargetSymbolText(const DebugSymbolTable &symbols, uint32_t segment, uint32_t offset)
{
	const auto *sym = symbols.LookUp(segment, offset);
	if(nullptr == sym) return std::string();
	return " {" + sym->FormatText(true, true, true) + "}";
}

// A missing symbol and an empty comment both give null, so the caller has one test to make. The
// pointer leads into the symbol table and must be used before that symbol changes.
const std::string *SymbolComment(const DebugSymbolTable &symbols, uint32_t selector, uint32_t EIP)
{
	const auto *sym = symbols.LookUp(selector, EIP);
	if(nullptr == sym || sym->comment.empty()) return nullptr;
	return &sym->comment;
}

// A memory form of an FPU escape: its mnemonic and the size of the operand in memory, 0 where
// no size word applies (environments, state images, 64- and 80-bit data).
struct FpuMemoryForm
{
	// Null marks a reg value that has no memory form; the memory helper tests it before use.
	const char *mnemonic;
	unsigned int size;
};
} // namespace

// Writes one instruction without reading guest memory: all it needs is in the decoded instruction,
// the two operands and the tables. An encoding with no case, or a group member left out of its
// case, yields an empty text, to which a prefix or comment may still be added.
std::string i486Instruction::DisassemblyText(const i486Operand &firstIn, const i486Operand &secondIn, uint32_t EIP, uint32_t selector,
                                             const DebugSymbolTable &symbols, const std::map<uint32_t, std::string> &ioPortNames) const
{
	// Work on copies, since many cases replace an operand with a register while the caller's
	// operands are const.
	i486Operand first = firstIn, second = secondIn;
	const unsigned int opSize = operandSize, addrSize = addressSize;
	const unsigned int r = GetREG();
	const uint32_t imm8 = EvalUimm8(), imm16 = EvalUimm16(), imm32 = EvalUimm32();
	// The immediate at the width of the operand, so the cases that serve several sizes need no
	// test of their own.
	const uint32_t immv = (8 == opSize ? imm8 : (16 == opSize ? imm16 : imm32));
	const DebugSymbolTable &sym = symbols;

	// The helpers capture by reference and read first and second when they are called, so a case
	// must set its registers before it calls one of them.
	auto bin = [&](const std::string &m) { return FormatBinaryOperands(m, first, second, selector, EIP, sym); };
	auto un = [&](const std::string &m, unsigned int size) { return FormatUnaryOperand(m, first, size, selector, EIP, sym); };
	auto imm = [&](const std::string &m, uint32_t v, unsigned int w) { return FormatOperandWithImmediate(m, first, v, w, selector, EIP, sym); };
	auto port = [&](uint32_t v) { return IOPortLabelText(selector, EIP, sym, ioPortNames, v); };
	auto chars = [&](uint32_t v, unsigned int n) { return CharacterImmediateText(selector, EIP, sym, v, n); };
	auto ilabel = [&](uint32_t v) { return sym.ImmediateLabelText(selector, EIP, v); };
	auto text = [&](const std::string &t) { return t; };
	auto opText = [&](const i486Operand &op) { return op.ToText(selector, EIP, sym); };
	auto sized = [opSize](const char *w16, const char *w32) { return std::string(16 == opSize ? w16 : w32); };
	// A relative jump stays in its code segment, so the target's symbol is looked up under the
	// current selector.
	auto relJump = [&](const char *m, uint32_t target) { return Pad(m) + Hex32Text(target) + TargetSymbolText(sym, selector, target); };
	// For ports written in the instruction itself: the number is known to be a port, so its name
	// is added without asking the symbol table. A port with no name adds nothing.
	auto fixedPortName = [&](uint32_t p) {
		const auto found = ioPortNames.find(p);
		return ioPortNames.end() == found ? std::string() : " (" + found->second + ")";
	};
	// F3 and F2 test the zero flag only for compare and scan instructions, which pass compare as
	// true and get REPE or REPNE. An F2 in front of another string instruction is shown as
	// REPNE(!) to make the odd prefix stand out.
	auto stringOp = [&](const std::string &base, bool compare, bool withSource) {
		std::string t;
		if(0xF3 == instPrefix) t = compare ? "REPE " : "REP ";
		else if(0xF2 == instPrefix) t = compare ? "REPNE " : "REPNE(!) ";
		t += base;
		if(withSource) t += StringSourceOperandText(segOverride, addrSize);
		return t;
	};

	// Stays empty for reg values that the groups below leave out, such as 2 to 7 of FEh.
	std::string out;
	const unsigned int op = opCode;
	switch(op)
	{
	// Two operands, the register from the reg field.
	case 0x00: case 0x08: case 0x10: case 0x18: case 0x20: case 0x28: case 0x30: case 0x38:
	case 0x88:
		// The decoder leaves the r/m side in first, and operand[0] is the ModRM byte, whose reg
		// field names the register. In the forms with the opposite direction the register replaces
		// first instead.
		second.SetGeneralRegister(8, operand[0]);
		// Opcode 28h shifted right by three is 5, SUB. 88h has to be tested before, because 88h >>
		// 3 is 17, beyond the eight names.
		out = bin(0x88 == op ? "MOV" : arithmeticNames[op >> 3]);
		break;
	case 0x01: case 0x09: case 0x11: case 0x19: case 0x21: case 0x29: case 0x31: case 0x39:
	case 0x89:
		second.SetGeneralRegister(opSize, operand[0]);
		out = bin(0x89 == op ? "MOV" : arithmeticNames[op >> 3]);
		break;
	case 0x02: case 0x0A: case 0x12: case 0x1A: case 0x22: case 0x2A: case 0x32: case 0x3A:
	case 0x8A:
		// Direction reversed: the register is the destination and the r/m operand stays in second.
		first.SetGeneralRegister(8, operand[0]);
		out = bin(0x8A == op ? "MOV" : arithmeticNames[op >> 3]);
		break;
	case 0x03: case 0x0B: case 0x13: case 0x1B: case 0x23: case 0x2B: case 0x33: case 0x3B:
	case 0x8B:
		first.SetGeneralRegister(opSize, operand[0]);
		out = bin(0x8B == op ? "MOV" : arithmeticNames[op >> 3]);
		break;
	case 0x84: case 0x86:
		second.SetGeneralRegister(8, operand[0]);
		out = bin(0x84 == op ? "TEST" : "XCHG");
		break;
	case 0x85: case 0x87:
		second.SetGeneralRegister(opSize, operand[0]);
		out = bin(0x85 == op ? "TEST" : "XCHG");
		break;
	case 0x62:
		first.SetGeneralRegister(opSize, operand[0]);
		out = bin("BOUND");
		break;
	case 0xC4: case 0xC5: case 0x1B2: case 0x1B4: case 0x1B5:
		first.SetGeneralRegister(opSize, operand[0]);
		out = bin(0xC4 == op ? "LES" : 0xC5 == op ? "LDS" : 0x1B2 == op ? "LSS" : 0x1B4 == op ? "LFS" : "LGS");
		break;
	case 0x1B0: case 0x1C0:
		second.SetGeneralRegister(8, operand[0]);
		out = bin(0x1B0 == op ? "CMPXCHG" : "XADD");
		break;
	case 0x1B1: case 0x1C1:
		second.SetGeneralRegister(opSize, operand[0]);
		out = bin(0x1B1 == op ? "CMPXCHG" : "XADD");
		break;
	// This and the following single-line cases use both operands just as they were passed in.
	case 0x63: out = bin("ARPL"); break;
	case 0x102: out = bin("LAR"); break;
	case 0x103: out = bin("LSL"); break;
	case 0x1A3: out = bin("BT"); break;
	case 0x1AB: out = bin("BTS"); break;
	case 0x1B3: out = bin("BTR"); break;
	case 0x1BB: out = bin("BTC"); break;
	case 0x1BC: out = bin("BSF"); break;
	case 0x1BD: out = bin("BSR"); break;
	case 0x1AF: out = bin("IMUL"); break;
	case 0x8C: case 0x8E: case 0x120: case 0x121: case 0x122: case 0x123: case 0x124: case 0x126: out = bin("MOV"); break;
	case 0xA0: case 0xA1:
		// These moves have no ModRM byte: the address follows the opcode directly, and the
		// register is the accumulator, index 0.
		second.SetDirectAddress(*this);
		first.SetGeneralRegisterByIndex(0xA0 == op ? 8 : opSize, 0);
		out = bin("MOV");
		break;
	case 0xA2: case 0xA3:
		first.SetDirectAddress(*this);
		second.SetGeneralRegisterByIndex(0xA2 == op ? 8 : opSize, 0);
		out = bin("MOV");
		break;

	// Accumulator with an immediate.
	case 0x04: case 0x0C: case 0x14: case 0x1C: case 0x24: case 0x2C: case 0x34: case 0x3C: case 0xA8:
		// The width of the number and the character count follow the operand: one byte and one
		// character here, two or four in the next case.
		out = Pad(0xA8 == op ? "TEST" : arithmeticNames[op >> 3]) + "AL," + Hex8Text(imm8) + "H" + ilabel(imm8) + chars(imm8, 1);
		break;
	case 0x05: case 0x0D: case 0x15: case 0x1D: case 0x25: case 0x2D: case 0x35: case 0x3D: case 0xA9:
		out = Pad(0xA9 == op ? "TEST" : arithmeticNames[op >> 3]) + sized("AX,", "EAX,") +
		      (16 == opSize ? Hex16Text(imm16) : Hex32Text(imm32)) + "H" + ilabel(immv) + chars(immv, 16 == opSize ? 2 : 4);
		break;

	// Register in the opcode.
	case 0x40: case 0x41: case 0x42: case 0x43: case 0x44: case 0x45: case 0x46: case 0x47:
	case 0x48: case 0x49: case 0x4A: case 0x4B: case 0x4C: case 0x4D: case 0x4E: case 0x4F:
	case 0x50: case 0x51: case 0x52: case 0x53: case 0x54: case 0x55: case 0x56: case 0x57:
	case 0x58: case 0x59: case 0x5A: case 0x5B: case 0x5C: case 0x5D: case 0x5E: case 0x5F:
	{
		static const char *const names[4] = {"INC", "DEC", "PUSH", "POP"};
		// Four blocks of eight opcodes: for 53h, (53h - 40h) >> 3 is 2, PUSH, and the low three
		// bits are 3, which gives BX or EBX.
		out = Pad(names[(op - 0x40) >> 3]) + (16 == opSize ? reg16Names[op & 7] : reg32Names[op & 7]);
		break;
	}
	// The row starts at 91h because 90h, an exchange of the accumulator with itself, is listed as
	// NOP further down.
	case 0x91: case 0x92: case 0x93: case 0x94: case 0x95: case 0x96: case 0x97:
		out = 16 == opSize ? std::string("XCHG    AX,") + reg16Names[op & 7] : std::string("XCHG    EAX,") + reg32Names[op & 7];
		break;
	case 0xB0: case 0xB1: case 0xB2: case 0xB3: case 0xB4: case 0xB5: case 0xB6: case 0xB7:
		first.SetGeneralRegisterByIndex(8, op & 7);
		// The number may be on its way to DX or be used as a port later, so a port name can follow
		// it.
		out = imm("MOV", imm8, 8) + port(imm8);
		break;
	case 0xB8: case 0xB9: case 0xBA: case 0xBB: case 0xBC: case 0xBD: case 0xBE: case 0xBF:
		first.SetGeneralRegisterByIndex(opSize, op & 7);
		out = imm("MOV", immv, opSize) + port(immv);
		break;

	// Groups by the reg field.
	case 0x80: case 0x82: out = imm(arithmeticNames[r], imm8, 8); break;
	case 0x81: out = imm(arithmeticNames[r], immv, opSize); break;
	case 0x83:
		// The byte is sign-extended when executed and is therefore shown with its sign: 7FH stays
		// as it is, FEh becomes -02H and 80h becomes -80H.
		out = un(arithmeticNames[r], opSize) + (imm8 < 0x80 ? "," + Hex8Text(imm8) + "H" : ",-" + Hex8Text(256 - imm8) + "H");
		break;
	case 0xC0: case 0xC1: case 0xD0: case 0xD1: case 0xD2: case 0xD3:
	{
		// Reg value 6 has a null name, and building a string from it would be undefined behaviour,
		// so the opcode and a question mark stand in.
		const std::string m = (6 == r ? Hex8Text(op) + "?" : std::string(shiftNames[r]));
		// The count comes from three places: an immediate byte for C0h and C1h, a fixed 1 for D0h
		// and D1h, and CL for D2h and D3h.
		if(0xC0 == op) out = FormatByteOperandWithImm8(m, first, imm8, selector, EIP, sym);
		else if(0xC1 == op) out = FormatOperandWithImm8(m, first, imm8, selector, EIP, sym);
		else out = un(m, (0 == (op & 1)) ? 8 : opSize) + (op < 0xD2 ? ",1" : ",CL");
		break;
	}
	case 0xF6: case 0xF7:
	{
		static const char *const names[8] = {"TEST", nullptr, "NOT", "NEG", "MUL", "IMUL", "DIV", "IDIV"};
		// TEST is the one member of this group with an immediate; reg value 1 must be caught
		// before the table, where its entry is null.
		if(0 == r) out = imm("TEST", immv, opSize);
		else if(1 == r) out = un(Hex8Text(op) + "?", opSize);
		else out = un(names[r], opSize);
		break;
	}
	case 0xFE:
		if(0 == r) out = un("INC", 8);
		else if(1 == r) out = un("DEC", 8);
		break;
	case 0xFF:
	{
		static const char *const names[7] = {"INC", "DEC", "CALL", "CALLF", "JMP", "JMPF", "PUSH"};
		// The table ends at 6, so the test keeps reg value 7 from reading past it; that form
		// leaves the text empty.
		if(r < 7) out = un(names[r], opSize);
		break;
	}
	case 0x100:
	{
		static const char *const names[6] = {"SLDT", "STR", "LLDT", "LTR", "VERR", "VERW"};
		if(r < 6) out = un(names[r], 16);
		break;
	}
	case 0x101:
	{
		static const char *const names[4] = {"SGDT", "SIDT", "LGDT", "LIDT"};
		// These operands are a table limit and a base: with 32-bit operands the size passed is 32
		// + 16 = 48 bits.
		if(r < 4) out = un(names[r], opSize + 16);
		else if(4 == r) out = un("SMSW", opSize);
		// Reg field 5 names no instruction on the i486; the decoder gives no second operand,
		// so only the first is shown.
		else if(5 == r) out = un(Hex8Text(1) + "?", 0) + " REG=" + Hex8Text(5);
		else if(6 == r) out = un("LMSW", opSize + 16);
		else out = un("INVLPG", opSize);
		break;
	}
	case 0x1BA:
	{
		static const char *const names[4] = {"BT", "BTS", "BTR", "BTC"};
		// Only the upper half of the reg values names an instruction, so 5 becomes index 1, BTS,
		// and 0 to 3 are shown as a question mark.
		out = FormatOperandWithImm8(4 <= r ? names[r - 4] : "?", first, imm8, selector, EIP, sym);
		break;
	}

	// Relative jumps and calls.
	case 0x70: case 0x71: case 0x72: case 0x73: case 0x74: case 0x75: case 0x76: case 0x77:
	case 0x78: case 0x79: case 0x7A: case 0x7B: case 0x7C: case 0x7D: case 0x7E: case 0x7F:
		// The displacement counts from the end of the instruction. At 1000h, the two bytes EB FE
		// or 74 FE give 1000h + 2 - 2 = 1000h, a jump to itself; a negative value works through
		// unsigned wraparound.
		out = relJump(conditionNames[op & 15], EIP + numBytes + (uint32_t)EvalSimm8());
		break;
	case 0xE0: case 0xE1: case 0xE2: case 0xE3: case 0xEB:
	{
		static const char *const names[3] = {"LOOPNE", "LOOPE", "LOOP"};
		// EBh and E3h are settled first, because their low two bits are 3 and the table holds
		// three names. Whether CX or ECX is tested depends on the address size, not the operand
		// size.
		const char *m = (0xEB == op ? "JMP" : (0xE3 == op ? (16 == addrSize ? "JCXZ" : "JECXZ") : names[op & 3]));
		out = relJump(m, EIP + numBytes + (uint32_t)EvalSimm8());
		break;
	}
	case 0xE8: case 0xE9:
	{
		uint32_t target = EIP + numBytes + (uint32_t)(16 == opSize ? EvalSimm16() : EvalSimm32());
		// IP wraps at 64K with 16-bit operands: a three-byte call at FFF0h with displacement 0020h
		// reaches 10013h, which is cut to 0013h.
		if(16 == opSize) target &= 0xFFFF;
		out = relJump(0xE8 == op ? "CALL" : "JMP", target);
		break;
	}
	case 0x180: case 0x181: case 0x182: case 0x183: case 0x184: case 0x185: case 0x186: case 0x187:
	case 0x188: case 0x189: case 0x18A: case 0x18B: case 0x18C: case 0x18D: case 0x18E: case 0x18F:
		out = relJump(conditionNames[op & 15], EIP + numBytes + (uint32_t)(16 == opSize ? EvalSimm16() : EvalSimm32()));
		break;
	case 0x9A: case 0xEA:
		// A far target brings its own selector, so its symbol is looked up under first.seg and not
		// under the current code segment.
		out = Pad(0x9A == op ? "CALLF" : "JMPF") + opText(first) + TargetSymbolText(sym, first.seg, (uint32_t)first.offset);
		break;

	// String instructions.
	case 0x6C: out = stringOp("INSB", false, false); break;
	case 0x6D: out = stringOp(sized("INSW", "INSD"), false, false); break;
	// Names that are followed by a source operand carry their own trailing blanks, since stringOp
	// adds none; the forms without a source need no padding.
	case 0x6E: out = stringOp("OUTSB   ", false, true); break;
	case 0x6F: out = stringOp(sized("OUTSW   ", "OUTSD   "), false, true); break;
	case 0xA4: out = stringOp("MOVSB   ", false, true); break;
	case 0xA5: out = stringOp(sized("MOVSW   ", "MOVSD  "), false, true); break;
	// Passing compare as true makes F3 read as REPE instead of REP.
	case 0xA6: out = stringOp("CMPSB   ", true, true); break;
	case 0xA7: out = stringOp(sized("CMPSW   ", "CMPSD   "), true, true); break;
	case 0xAA: out = stringOp("STOSB", false, false); break;
	case 0xAB: out = stringOp(sized("STOSW", "STOSD"), false, false); break;
	case 0xAC: out = stringOp("LODSB   ", false, true); break;
	case 0xAD: out = stringOp(sized("LODSW   ", "LODSD   "), false, true); break;
	case 0xAE: out = stringOp("SCASB", true, false); break;
	case 0xAF: out = stringOp(sized("SCASW", "SCASD"), true, false); break;

	// Input and output.
	case 0xE4: out = Pad("IN") + "AL," + Hex8Text(imm8) + "H" + fixedPortName(imm8); break;
	// The port number is one byte at any operand size; only the accumulator's name changes with
	// the size.
	case 0xE5: out = Pad("IN") + sized("AX,", "EAX,") + Hex8Text(imm8) + "H" + fixedPortName(imm8); break;
	case 0xE6: out = Pad("OUT") + Hex8Text(imm8) + "H,AL" + fixedPortName(imm8); break;
	case 0xE7: out = Pad("OUT") + Hex8Text(imm8) + "H" + sized(",AX", ",EAX") + fixedPortName(imm8); break;
	// The port is in DX and unknown from the instruction alone, so no name is added in the DX
	// forms.
	case 0xEC: out = "IN      AL,DX"; break;
	case 0xED: out = sized("IN      AX,DX", "IN      EAX,DX"); break;
	case 0xEE: out = "OUT     DX,AL"; break;
	case 0xEF: out = sized("OUT     DX,AX", "OUT     DX,EAX"); break;

	// Other forms.
	case 0x68:
		out = "PUSH    " + sized("WORD PTR ", "DWORD PTR ") + (16 == opSize ? Hex16Text(imm16) : Hex32Text(imm32)) + "H" +
		      ilabel(immv) + chars(immv, 16 == opSize ? 2 : 4) + port(immv);
		break;
	case 0x6A:
	{
		// The byte is sign-extended to the operand size: that is the value pushed.
		const uint32_t value = (uint32_t)EvalSimm8() & (16 == opSize ? 0xFFFFu : 0xFFFFFFFFu);
		// For the byte F0h this gives WORD PTR FFF0H or DWORD PTR FFFFFFF0H, and the labels and
		// characters are looked up for that widened value.
		out = "PUSH    " + sized("WORD PTR ", "DWORD PTR ") + (16 == opSize ? Hex16Text(value) : Hex32Text(value)) + "H" +
		      ilabel(value) + chars(value, 16 == opSize ? 2 : 4) + port(value);
		break;
	}
	case 0x69:
		out = "IMUL    " + opText(first) + "," + opText(second) + "," + SignedHex32Text(16 == opSize ? EvalSimm16() : EvalSimm32());
		break;
	case 0x6B: out = "IMUL    " + opText(first) + "," + opText(second) + "," + SignedHex32Text(EvalSimm8()); break;
	// LEA computes an address and reads no memory, so a size word appears only when the address
	// size differs from the operand size, where it tells how wide the computed address is.
	case 0x8D: out = Pad("LEA") + opText(first) + "," + (addrSize != opSize ? second.SizeQualifierText(addrSize) : std::string()) + opText(second); break;
	case 0x8F: out = un("POP", opSize); break;
	case 0xC2: out = Pad("RET") + Hex16Text(imm16) + "H"; break;
	case 0xCA: out = Pad("RETF") + Hex16Text(imm16) + "H"; break;
	case 0xC6:
		// The destination is decoded again from the ModRM bytes with the width the opcode implies,
		// so the operand passed in is not used.
		first.DecodeModRMBytes(addrSize, 8, operand);
		out = imm("MOV", imm8, 8) + port(imm8);
		break;
	case 0xC7:
		first.DecodeModRMBytes(addrSize, opSize, operand);
		out = imm("MOV", immv, opSize) + port(immv);
		break;
	// The first two bytes are the frame size, low byte first, and the third is the nesting level:
	// 10 00 01 reads as 0010H,01H.
	case 0xC8: out = "ENTER   " + Hex16Text((uint32_t)operand[0] | ((uint32_t)operand[1] << 8)) + "H," + Hex8Text(operand[2]) + "H"; break;
	case 0xCD:
	{
		// The number is formatted first, then followed by the interrupt's label in parentheses if
		// the table has one.
		out = FormatImmediateOnly("INT", imm8, 8, selector, EIP, sym);
		const std::string label = sym.InterruptLabel(imm8);
		if(!label.empty()) out += " (" + label + ")";
		break;
	}
	case 0xD4: case 0xD5:
		// The byte is the number base. The usual base ten is left unsaid, and any other base is
		// shown, as it changes the result.
		out = (0x0A == imm8) ? text(0xD4 == op ? "AAM" : "AAD") : FormatImmediateOnly(0xD4 == op ? "AAM" : "AAD", imm8, 8, selector, EIP, sym);
		break;
	// The table register follows the address size, and a segment override applies to it, so both
	// have to be shown.
	case 0xD7: out = "XLAT    " + SegmentOverridePrefixText(segOverride) + (16 == addrSize ? "[BX]" : "[EBX]"); break;
	case 0x1A4: case 0x1AC:
		out = (0x1A4 == op ? "SHLD    " : "SHRD    ") + opText(first) + "," + opText(second) + "," + Hex8Text(imm8) + "H";
		break;
	case 0x1A5: case 0x1AD: out = (0x1A5 == op ? "SHLD    " : "SHRD    ") + opText(first) + "," + opText(second) + ",CL"; break;
	case 0x1B6: case 0x1BE: case 0x1B7: case 0x1BF:
	{
		const bool fromByte = (0x1B6 == op || 0x1BE == op);
		// For a byte source the destination register is set here from the reg field; for a word
		// source it is used as it was passed in.
		if(fromByte) first.SetGeneralRegister(opSize, operand[0]);
		// Source and destination differ in width, so the source needs its own size word: the
		// destination register does not tell it.
		out = Pad((0x1B6 == op || 0x1B7 == op) ? "MOVZX" : "MOVSX") + opText(first) + "," + second.SizeQualifierText(fromByte ? 8 : 16) +
		      SegmentOverridePrefixText(segOverride) + opText(second);
		break;
	}
	case 0x190: case 0x191: case 0x192: case 0x193: case 0x194: case 0x195: case 0x196: case 0x197:
	case 0x198: case 0x199: case 0x19A: case 0x19B: case 0x19C: case 0x19D: case 0x19E: case 0x19F:
		// SETcc writes a single byte whatever the operand size is.
		out = un(setccNames[op & 15], 8);
		break;

	// Fixed texts.
	case 0x06: out = "PUSH    ES"; break;
	case 0x07: out = "POP     ES"; break;
	case 0x0E: out = "PUSH    CS"; break;
	case 0x16: out = "PUSH    SS"; break;
	case 0x17: out = "POP     SS"; break;
	case 0x1E: out = "PUSH    DS"; break;
	case 0x1F: out = "POP     DS"; break;
	case 0x1A0: out = "PUSH    FS"; break;
	case 0x1A1: out = "POP     FS"; break;
	case 0x1A8: out = "PUSH    GS"; break;
	case 0x1A9: out = "POP     GS"; break;
	case 0x27: out = "DAA"; break;
	case 0x2F: out = "DAS"; break;
	case 0x37: out = "AAA"; break;
	case 0x3F: out = "AAS"; break;
	case 0x60: out = sized("PUSHA", "PUSHAD"); break;
	case 0x61: out = sized("POPA", "POPAD"); break;
	case 0x90: out = "NOP"; break;
	case 0x98: out = sized("CBW", "CWDE"); break;
	case 0x99: out = sized("CWD", "CDQ"); break;
	case 0x9C: out = sized("PUSHF", "PUSHFD"); break;
	case 0x9D: out = sized("POPF", "POPFD"); break;
	case 0x9E: out = "SAHF"; break;
	case 0x9F: out = "LAHF"; break;
	case 0xC3: out = "RET"; break;
	case 0xC9: out = "LEAVE"; break;
	case 0xCB: out = "RETF"; break;
	case 0xCC: out = "INT3"; break;
	case 0xCE: out = "INTO"; break;
	case 0xCF: out = sized("IRET", "IRETD"); break;
	case 0xF4: out = "HLT"; break;
	case 0xF5: out = "CMC"; break;
	case 0xF8: out = "CLC"; break;
	case 0xF9: out = "STC"; break;
	case 0xFA: out = "CLI"; break;
	case 0xFB: out = "STI"; break;
	case 0xFC: out = "CLD"; break;
	case 0xFD: out = "STD"; break;
	case 0x106: out = "CLTS"; break;
	case 0x177: out = "EMMS(INT 6)"; break;
	case 0x1A2: out = "CPUID"; break;
	case 0x1A6: out = "UNDEFINED_INSTRUCTION_SHOOT_INT6"; break;
	case 0x1C8: case 0x1C9: case 0x1CA: case 0x1CB: case 0x1CC: case 0x1CD: case 0x1CE: case 0x1CF:
		// The register is in the low three opcode bits, so 1CBh names EBX; the 32-bit names are
		// used at any operand size.
		out = std::string("BSWAP ") + reg32Names[op & 7];
		break;

	case 0xD8: case 0xD9: case 0xDA: case 0xDB: case 0xDC: case 0xDD: case 0xDE: case 0xDF:
	{
		// The byte behind the escape is a ModRM byte: below C0h it addresses memory, from C0h on
		// it selects a register form or an instruction of its own.
		const unsigned int b = operand[0];
		const std::string st = StackRegister(b);
		// Keeps the opcode, the second byte and the reg field visible, so an encoding without a
		// name can still be identified from the listing.
		const std::string undefinedForm = "?FPUINST" + Hex8Text(op) + " " + Hex8Text(b) + " REG=" + Hex8Text(r);
		// Requires b below C0h, which each branch tests first; the null test comes before un,
		// which needs a real mnemonic.
		auto memory = [&](const FpuMemoryForm (&forms)[8]) {
			if(nullptr == forms[r].mnemonic) return undefinedForm;
			return un(forms[r].mnemonic, forms[r].size);
		};
		if(0xD8 == op)
		{
			static const char *const regForms[8] = {"FADD  ST,", "FMUL  ST,", "FCOM   ", "FCOMP  ", "FSUB   ST,", "FSUBR  ST,", "FDIV   ST,", "FDIVR  ST,"};
			static const FpuMemoryForm forms[8] = {{"FADD(m32real)  ", 32}, {"FMUL(m32real)  ", 32}, {"FCOM(m32real)  ", 32}, {"FCOMP(m32real)  ", 32},
			                                       {"FSUB(m32real)  ", 32}, {"FSUBR(m32real)  ", 32}, {"FDIV(m32real)  ", 32}, {"FDIVR(m32real)  ", 32}};
			// Byte E1h has reg value 4 and register 1, so it reads as FSUB with ST,ST(1).
			out = (0xC0 <= b) ? regForms[r] + st : memory(forms);
		}
		else if(0xD9 == op)
		{
			static const char *const constants[7] = {"FLD1", "FLDL2T", "FLDL2E", "FLDPI", "FLDLG2", "FLDLN2", "FLDZ"};
			static const char *const transcendental[16] = {"F2XM1", "FYL2X", "FPTAN", "FPATAN", "FXTRACT", "FPREM1", "FDECSTP", "FINCSTP",
			                                               "FPREM", "FYL2XP1", "FSQRT", "FSINCOS", "FRNDINT", "FSCALE", "FSIN", "FCOS"};
			static const FpuMemoryForm forms[8] = {{"FLD(m32real)", 32}, {nullptr, 0}, {"FST(m32real)", 32}, {"FSTP(m32real)", 32},
			                                       {"FLDENV", 0}, {"FLDCW", 16}, {"FNSTENV", 0}, {"FNSTCW", 16}};
			// Single encodings and ranges are tested before the general C0h test, which then
			// catches the gaps such as D1h and E2h. Inside the ranges the tables are indexed by
			// the distance from the start: EBh - E8h is 3, FLDPI, and FEh - F0h is 14, FSIN.
			if(0xC0 <= b && b <= 0xC7) out = "FLD " + st;
			else if(0xC8 <= b && b <= 0xCF) out = "FXCH " + st;
			else if(0xD0 == b) out = "FNOP";
			else if(0xE0 == b) out = "FCHS";
			else if(0xE1 == b) out = "FABS";
			else if(0xE4 == b) out = "FTST";
			else if(0xE5 == b) out = "FXAM";
			else if(0xE8 <= b && b <= 0xEE) out = constants[b - 0xE8];
			else if(0xF0 <= b) out = transcendental[b - 0xF0];
			else if(0xC0 <= b) out = undefinedForm;
			else out = memory(forms);
		}
		else if(0xDA == op)
		{
			static const FpuMemoryForm forms[8] = {{"FIADD(m32int)", 32}, {"FIMUL(m32int)", 32}, {"FICOM(m32int)", 32}, {"FICOMP(m32int)", 32},
			                                       {"FISUB(m32int)", 32}, {"FISUBR(m32int)", 32}, {"FIDIV(m32int)", 32}, {"FIDIVR(m32int)", 32}};
			// E9h is the only register form named under this escape, so it is tested before the
			// rest are reported as undefined.
			out = (0xE9 == b) ? std::string("FUCOMPP") : (0xC0 <= b ? undefinedForm : memory(forms));
		}
		else if(0xDB == op)
		{
			static const char *const control[5] = {"FNENI", "FNDISI", "FCLEX", "FNINIT", "FSETPM (No effect in 80386 and newer)"};
			static const FpuMemoryForm forms[8] = {{"FILD(m32int)", 32}, {nullptr, 0}, {"FIST(m32int)", 32}, {"FISTP(m32int)", 32},
			                                       {nullptr, 0}, {"FLD(m80real)", 0}, {nullptr, 0}, {"FSTP(m80real)", 0}};
			// E3h - E0h is 3, which selects FNINIT; the range test keeps the index within the five
			// names.
			if(0xE0 <= b && b <= 0xE4) out = control[b - 0xE0];
			else if(0xC0 <= b) out = undefinedForm;
			else out = memory(forms);
		}
		else if(0xDC == op)
		{
			static const FpuMemoryForm forms[8] = {{"FADD(m64real)  ", 0}, {"FMUL(m64real)  ", 0}, {"FCOM(m64real)  ", 0}, {"FCOMP(m64real)  ", 0},
			                                       {"FSUB(m64real)  ", 0}, {"FSUBR(m64real)  ", 0}, {"FDIV(m64real)  ", 0}, {"FDIVR(m64real)  ", 0}};
			// Here ST(i) is the destination, and the plain and reversed forms of subtract and
			// divide stand the other way round than under D8h. The null entries for reg 2 and 3
			// are not reached, since both values are handled before the table is used.
			static const char *const regForms[8] = {"FADD  ", "FMUL  ", nullptr, nullptr, "FSUBR ", "FSUB  ", "FDIVR ", "FDIV  "};
			if(b < 0xC0) out = memory(forms);
			else if(2 == r) out = "FCOM2? Need Check";
			else if(3 == r) out = "FCOMP3? Need Check";
			else out = regForms[r] + st + ",ST";
		}
		else if(0xDD == op)
		{
			static const char *const regForms[8] = {"FFREE ST(", nullptr, "FST ST(", "FSTP ST(", "FUCOM ST(", "FUCOMP ST(", nullptr, nullptr};
			static const FpuMemoryForm forms[8] = {{"FLD(m64real)", 0}, {"?FPUINST REG=1", 0}, {"FST(m64real)", 0}, {"FSTP(m64real)", 0},
			                                       {"FRSTOR", 0}, {"?FPUINST REG=5", 0}, {"FSAVE", 0}, {"FNSTSW", 16}};
			// The table's strings end in an open bracket, so the register number and the closing
			// bracket are added here: byte D2h gives FST ST(02).
			if(0xC0 <= b && b <= 0xEF && nullptr != regForms[r]) out = regForms[r] + Hex8Text(b & 7) + ")";
			else if(1 == r || 5 == r) out = forms[r].mnemonic;
			else if(0xC0 <= b) out = undefinedForm;
			else out = memory(forms);
		}
		else if(0xDE == op)
		{
			static const char *const regForms[8] = {"FADDP   ", "FMULP  ", nullptr, nullptr, "FSUBRP  ", "FSUBP   ", "FDIVRP  ", "FDIVP   "};
			static const FpuMemoryForm forms[8] = {{"FIADD(m16int)  ", 16}, {"FIMUL(m16int)  ", 16}, {"FICOM(m16int)  ", 16}, {"FICOMP(m16int)  ", 16},
			                                       {"FISUB(m16int)  ", 16}, {"FISUBR(m16int)  ", 16}, {"FIDIV(m16int)  ", 16}, {"FIDIVR(m16int)  ", 16}};
			// D9h has reg value 3, whose table entry is null, so FCOMPP must be tested first or it
			// would be reported as undefined.
			if(0xD9 == b) out = "FCOMPP";
			else if(0xC0 <= b && nullptr != regForms[r]) out = regForms[r] + st + ",ST";
			else if(0xC0 <= b) out = undefinedForm;
			else out = memory(forms);
		}
		else
		{
			static const FpuMemoryForm forms[8] = {{"FILD(m16int)  ", 16}, {nullptr, 0}, {"FIST(m16int)  ", 16}, {"FISTP(m16int)  ", 16},
			                                       {"FBLD(m80dec)  ", 0}, {"FILD(m64int)  ", 0}, {"FBSTP(m80dec)  ", 0}, {"FISTP(m64int)  ", 0}};
			// Tested before the general register check, which would otherwise report E0h as
			// undefined.
			if(0xE0 == b) out = "FNSTSW  AX";
			else if(1 == r) out = "?FPUINST REG=" + Hex8Text(r);
			else if(0xC0 <= b) out = undefinedForm;
			else out = memory(forms);
		}
		// A wait opcode 9Bh is kept with the FPU instruction it precedes, so both appear on one
		// line.
		if(0x9B == fwait) out = "FWAIT " + out;
		break;
	}
	default: break;
	}

	// Only F0h is shown here: the repeat prefixes are written by stringOp and do not appear on
	// other instructions.
	if(0xF0 == instPrefix) out = "LOCK " + out;
	if(const std::string *comment = SymbolComment(sym, selector, EIP))
	{
		// Short texts are padded so their comments line up; the comment LabelVxDCall stores for an
		// INT 20h call comes out here. It is added even if the instruction itself gave no text.
		PadRightToWidth(out, 19);
		out += " ; " + *comment;
	}
	return out;
}
