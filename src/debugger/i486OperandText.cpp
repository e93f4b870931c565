// Text of single operands and the operand layouts the disassembler builds its lines from.
#include "cpu/i486DXCommon.h"
#include "debugger/DebugSymbolTable.h"
#include "debugger/i486DisassemblerText.h"
#include "foundation/util/TextFormat.h"

namespace
{
// Builds disassembly lines as text, from single operands up to whole instructions. The format
// methods of i486Instruction pad the mnemonic, then join each operand's size, segment override and
// text, followed by immediates with their labels. i486Operand chooses its text by operandType, so
// that field must be set before ToText is called. The instruction's selector and EIP are handed
// down unchanged because they are the key for symbol lookups. Two setters fill an operand from a
// register index or a direct address.
std::string PaddedMnemonic(const std::string &mnemonic)
{
	std::string text = mnemonic;
	PadRightToWidth(text, 8);
	return text;
}

// A width other than 8 or 16 is printed as 32 bits.
std::string ImmediateText(uint32_t value, unsigned int width)
{
	if(8 == width) return Hex8Text(value) + "H";
	if(16 == width) return Hex16Text(value) + "H";
	return Hex32Text(value) + "H";
}

// One character per byte of the immediate: 8 bits give 1, 16 give 2, and other widths give 4.
unsigned int CharacterCount(unsigned int width) { return 8 == width ? 1 : (16 == width ? 2 : 4); }
} // namespace

const char *DisassemblerRegisterName(int reg)
{
	// 8Ch/8Eh with a reg field of 6 or 7 carry 34 or 35: no segment register has that number.
	return i486DXCommon::RegisterName(reg);
}

std::string SegmentOverridePrefixText(unsigned int segOverride)
{
	switch(segOverride)
	{
	case 0x26: return "ES:";
	case 0x2E: return "CS:";
	case 0x36: return "SS:";
	case 0x3E: return "DS:";
	case 0x64: return "FS:";
	case 0x65: return "GS:";
	default: return std::string();
	}
}

// A nonzero byte that is no segment prefix still yields the bracketed register, just without a
// segment name. Address sizes other than 16 select ESI.
std::string StringSourceOperandText(unsigned int segOverride, unsigned int addressSize)
{
	if(0 == segOverride) return std::string();
	return SegmentOverridePrefixText(segOverride) + (16 == addressSize ? "[SI]" : "[ESI]");
}

std::string CharacterImmediateText(uint32_t selector, uint32_t EIP, const DebugSymbolTable &symbols, uint32_t value,
                                   unsigned int count)
{
	const auto *sym = symbols.LookUp(selector, EIP);
	if(nullptr == sym || !sym->characterFlag) return std::string();
	std::string text = "('";
	// Characters are taken from the low byte up, the order they have in memory: 0x4241 with count
	// 2 gives "('AB')". The limit of 4 keeps the shift below 32 bits.
	for(unsigned int i = 0; i < count && i < 4; ++i)
	{
		const unsigned int c = (value >> (8 * i)) & 0xFF;
		// Codes outside 20H-7FH become spaces, so the text keeps one position per byte.
		text.push_back((0x20 <= c && c <= 0x7F) ? (char)c : ' ');
	}
	return text + "')";
}

std::string IOPortLabelText(uint32_t selector, uint32_t EIP, const DebugSymbolTable &symbols,
                            const std::map<uint32_t, std::string> &ioPortNames, uint32_t port)
{
	const auto *sym = symbols.LookUp(selector, EIP);
	if(nullptr == sym || !sym->ioPortFlag) return std::string();
	const auto found = ioPortNames.find(port);
	if(ioPortNames.end() == found) return std::string();
	return " (" + found->second + ")";
}

std::string i486Operand::ToText(uint32_t selector, uint32_t EIP, const DebugSymbolTable &symbols) const
{
	static const char *const crNames[4] = {"CR0", "CR1", "CR2", "CR3"};
	switch(operandType)
	{
	case OPER_ADDR: return MemoryAddressText(selector, EIP, symbols);
	case OPER_FARADDR: return FarPointerText(selector, EIP, symbols);
	case OPER_REG32:
	case OPER_REG16:
	case OPER_REG8:
	case OPER_SREG: return DisassemblerRegisterName(reg);
	default: break;
	}
	// The range tests need the CR, DR and TEST enumerators to be consecutive and in that order.
	// The distance from the first of a group is the register's number, so OPER_DR0 + 7 gives
	// "DR7".
	if(OPER_CR0 <= operandType && operandType < OPER_DR0) return crNames[operandType - OPER_CR0];
	if(OPER_DR0 <= operandType && operandType < OPER_TEST0) return std::string("DR").append(1, (char)('0' + operandType - OPER_DR0));
	if(OPER_TEST0 <= operandType && operandType <= OPER_TEST7) return std::string("TEST").append(1, (char)('0' + operandType - OPER_TEST0));
	return "(UndefinedOperandType?)";
}

// Register number 0 means "none" for both base and index. With a register present the offset is a
// signed displacement; without one it is the whole address and is printed unsigned.
std::string i486Operand::MemoryAddressText(uint32_t selector, uint32_t EIP, const DebugSymbolTable &symbols) const
{
	std::string text = "[";
	bool registerWritten = false;
	auto indexPart = [this]() {
		std::string part = DisassemblerRegisterName(indexReg);
		if(0 != indexShift)
		{
			part.push_back('*');
			// The shift count becomes its scale factor: 1, 2, 3 print as 2, 4, 8. Masking with 3
			// keeps the factor a single digit.
			part.push_back((char)('0' + (1u << (indexShift & 3))));
		}
		return part;
	};
	if(0 != baseReg)
	{
		text += DisassemblerRegisterName(baseReg);
		if(0 != indexReg)
		{
			text.push_back('+');
			text += indexPart();
		}
		registerWritten = true;
	}
	else if(0 != indexReg)
	{
		text += indexPart();
		registerWritten = true;
	}
	if(registerWritten)
	{
		// A zero displacement is dropped along with its label, so a plain base register prints as
		// "[EBX]".
		if(0 == offset) return text + "]";
		if(0 <= offset) text += "+";
		// The offset is cut to its encoded width first; a 16-bit -2 is passed on as FFFEH.
		if(16 == offsetBits) text += SignedHex16Text(offset & 0xFFFF);
		else if(8 == offsetBits) text += SignedHex8Text((uint32_t)offset & 0xFF);
		else text += SignedHex32Text(offset);
	}
	else
	{
		if(16 == offsetBits) text += Hex16Text((uint32_t)offset);
		else if(8 == offsetBits) text += Hex8Text((uint32_t)offset);
		else text += Hex32Text((uint32_t)offset);
	}
	// The label is looked up with the displacement alone, since register contents are not known
	// here.
	return text + "H" + symbols.AddressLabelText(selector, EIP, (uint32_t)offset) + "]";
}

std::string i486Operand::FarPointerText(uint32_t selector, uint32_t EIP, const DebugSymbolTable &symbols) const
{
	std::string text = Hex16Text(seg) + ":";
	text += (16 == offsetBits ? Hex16Text((uint32_t)offset) : Hex32Text((uint32_t)offset));
	return text + symbols.AddressLabelText(selector, EIP, (uint32_t)offset);
}

// Register operands get no qualifier because their name already tells the size. 48 bits is a far
// pointer in memory, a 16-bit selector with a 32-bit offset.
std::string i486Operand::SizeQualifierText(unsigned int size) const
{
	if(OPER_ADDR != operandType) return std::string();
	switch(size)
	{
	case 8: return "BYTE PTR ";
	case 16: return "WORD PTR ";
	case 32: return "DWORD PTR ";
	case 48: return "FWORD PTR ";
	default: return std::string();
	}
}

// Returns nothing for operands outside memory, which lets callers offer the same prefix to both
// operands.
std::string i486Operand::SegmentOverrideText(unsigned int segOverride) const
{
	if(OPER_ADDR != operandType) return std::string();
	return SegmentOverridePrefixText(segOverride);
}

// Only the low three bits of index count. Adding them to the first register of a size requires the
// REG_ constants to follow the instruction encoding's order.
void i486Operand::SetGeneralRegisterByIndex(unsigned int size, unsigned int index)
{
	index &= 7;
	if(8 == size)
	{
		operandType = OPER_REG8;
		reg = (int32_t)(i486DXCommon::REG_AL + index);
	}
	else if(16 == size)
	{
		operandType = OPER_REG16;
		reg = (int32_t)(i486DXCommon::REG_AX + index);
	}
	else
	{
		operandType = OPER_REG32;
		reg = (int32_t)(i486DXCommon::REG_EAX + index);
	}
}

void i486Operand::SetDirectAddress(const i486Instruction &inst)
{
	// Clearing both registers makes MemoryAddressText print the offset as an absolute address.
	// inst.addressSize must already be decoded, as it selects how many immediate bytes are read.
	operandType = OPER_ADDR;
	indexShift = 0;
	baseReg = 0;
	indexReg = 0;
	offsetBits = (int16_t)inst.addressSize;
	offset = (16 == inst.addressSize ? inst.EvalSimm16() : inst.EvalSimm32());
}

// Writes no size qualifier, unlike FormatUnaryOperand.
std::string i486Instruction::FormatBinaryOperands(const std::string &mnemonic, const i486Operand &first, const i486Operand &second,
                                                  uint32_t selector, uint32_t EIP, const DebugSymbolTable &symbols) const
{
	return PaddedMnemonic(mnemonic) + first.SegmentOverrideText(segOverride) + first.ToText(selector, EIP, symbols) + "," +
	       second.SegmentOverrideText(segOverride) + second.ToText(selector, EIP, symbols);
}

// The order gives, for example, "DWORD PTR ES:[EBX]" after the padded mnemonic.
std::string i486Instruction::FormatUnaryOperand(const std::string &mnemonic, const i486Operand &operand, unsigned int size,
                                                uint32_t selector, uint32_t EIP, const DebugSymbolTable &symbols) const
{
	return PaddedMnemonic(mnemonic) + operand.SizeQualifierText(size) + operand.SegmentOverrideText(segOverride) +
	       operand.ToText(selector, EIP, symbols);
}

// One width serves both the operand's size qualifier and the immediate's digits, so this fits only
// instructions where the two agree.
std::string i486Instruction::FormatOperandWithImmediate(const std::string &mnemonic, const i486Operand &operand, uint32_t value,
                                                        unsigned int width, uint32_t selector, uint32_t EIP,
                                                        const DebugSymbolTable &symbols) const
{
	return FormatUnaryOperand(mnemonic, operand, width, selector, EIP, symbols) + "," + ImmediateText(value, width) +
	       symbols.ImmediateLabelText(selector, EIP, value) +
	       CharacterImmediateText(selector, EIP, symbols, value, CharacterCount(width));
}

std::string i486Instruction::FormatByteOperandWithImm8(const std::string &mnemonic, const i486Operand &operand, uint32_t imm8,
                                                       uint32_t selector, uint32_t EIP, const DebugSymbolTable &symbols) const
{
	return FormatOperandWithImmediate(mnemonic, operand, imm8, 8, selector, EIP, symbols);
}

// For instructions that pair a full-size operand with a byte immediate: the qualifier follows
// operandSize while the immediate prints as 8 bits, and at most one character is shown.
std::string i486Instruction::FormatOperandWithImm8(const std::string &mnemonic, const i486Operand &operand, uint32_t imm8,
                                                   uint32_t selector, uint32_t EIP, const DebugSymbolTable &symbols) const
{
	return FormatUnaryOperand(mnemonic, operand, operandSize, selector, EIP, symbols) + "," + ImmediateText(imm8, 8) +
	       symbols.ImmediateLabelText(selector, EIP, imm8) + CharacterImmediateText(selector, EIP, symbols, imm8, 1);
}

std::string i486Instruction::FormatImmediateOnly(const std::string &mnemonic, uint32_t value, unsigned int width, uint32_t selector,
                                                 uint32_t EIP, const DebugSymbolTable &symbols)
{
	return PaddedMnemonic(mnemonic) + ImmediateText(value, width) + symbols.ImmediateLabelText(selector, EIP, value) +
	       CharacterImmediateText(selector, EIP, symbols, value, CharacterCount(width));
}
