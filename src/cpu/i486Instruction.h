// The decoded instruction record, its two operand records and the operand value unit.
#pragma once

#include <cstdint>
#include <map>
#include <string>

class DebugSymbolTable;
class i486Instruction;

// An operand read or written by an instruction: a byte count and up to 12 bytes, little-endian.
struct OperandValue
{
	uint32_t numBytes = 0;
	uint8_t byteData[12] = {0};

	inline uint32_t GetAsDword(void) const
	{
		return (uint32_t)byteData[0] | ((uint32_t)byteData[1] << 8) | ((uint32_t)byteData[2] << 16) | ((uint32_t)byteData[3] << 24);
	}
	inline uint32_t GetAsWord(void) const { return (uint32_t)byteData[0] | ((uint32_t)byteData[1] << 8); }
	inline uint32_t GetAsByte(void) const { return byteData[0]; }
	// Value of numBytes (1, 2 or 4) bytes, zero-extended.
	inline uint32_t Get(void) const
	{
		switch(numBytes)
		{
		case 1: return GetAsByte();
		case 2: return GetAsWord();
		default: return GetAsDword();
		}
	}
	inline void MakeByte(uint32_t v)
	{
		numBytes = 1;
		byteData[0] = (uint8_t)v;
	}
	inline void MakeWord(uint32_t v)
	{
		numBytes = 2;
		byteData[0] = (uint8_t)v;
		byteData[1] = (uint8_t)(v >> 8);
	}
	inline void MakeDword(uint32_t v)
	{
		numBytes = 4;
		byteData[0] = (uint8_t)v;
		byteData[1] = (uint8_t)(v >> 8);
		byteData[2] = (uint8_t)(v >> 16);
		byteData[3] = (uint8_t)(v >> 24);
	}
	// Byte size 1, 2 or 4 (from the operand size 8, 16 or 32).
	inline void MakeBySize(unsigned int bytes, uint32_t v)
	{
		numBytes = bytes;
		for(unsigned int i = 0; i < 4; ++i) byteData[i] = (uint8_t)(v >> (8 * i));
	}
};

class i486Operand
{
public:
	enum
	{
		OPER_UNDEFINED = 0,
		OPER_ADDR = 1,
		OPER_FARADDR = 2,
		OPER_REG32 = 3,
		OPER_REG16 = 4,
		OPER_REG8 = 5,
		OPER_SREG = 6,
		OPER_CR0 = 7,
		OPER_DR0 = 11,
		OPER_TEST0 = 19,
		OPER_TEST7 = 26,
	};

	// Not initialised by construction: decoding clears and fills both operands of a record.
	uint8_t operandType;
	uint8_t indexShift;
	int32_t reg;
	int16_t baseReg;
	int16_t indexReg;
	int16_t offsetBits;
	int32_t offset;
	uint32_t seg;

	void Clear(void)
	{
		operandType = 0;
		indexShift = 0;
		reg = 0;
		baseReg = 0;
		indexReg = 0;
		offsetBits = 0;
		offset = 0;
		seg = 0;
	}
	// The general register of the ModR/M reg field, of 8, 16 or 32 bits.
	inline void SetGeneralRegister(unsigned int operandSize, unsigned int modRM)
	{
		const int r = (modRM >> 3) & 7;
		operandType = (uint8_t)(8 == operandSize ? OPER_REG8 : (16 == operandSize ? OPER_REG16 : OPER_REG32));
		reg = (8 == operandSize ? 9 : (16 == operandSize ? 17 : 1)) + r;
	}
	void SetSegmentRegister(unsigned int modRM);
	void SetControlRegister(unsigned int modRM);
	void SetDebugRegister(unsigned int modRM);
	void SetTestRegister(unsigned int modRM);
	// Returns the number of operand bytes used (4 or 6).
	unsigned int SetFarPointer(unsigned int operandSize, const uint8_t bytes[]);
	unsigned int RegisterByteSize(void) const;

	// Debugger texts (src/debugger): selector and EIP are the instruction's own address, for the
	// symbol table's annotations.
	std::string ToText(uint32_t selector, uint32_t EIP, const DebugSymbolTable &symbols) const;
	std::string MemoryAddressText(uint32_t selector, uint32_t EIP, const DebugSymbolTable &symbols) const;
	std::string FarPointerText(uint32_t selector, uint32_t EIP, const DebugSymbolTable &symbols) const;
	// "BYTE PTR " and the like for a memory operand; empty for a register or an unnamed size.
	std::string SizeQualifierText(unsigned int size) const;
	// "ES:" and the like for a memory operand under a segment override; empty otherwise.
	std::string SegmentOverrideText(unsigned int segOverride) const;
	// Builders for operands that the decoder leaves to the disassembler.
	void SetGeneralRegisterByIndex(unsigned int size, unsigned int index);
	void SetDirectAddress(const i486Instruction &inst);
	// Decodes a ModR/M operand from already fetched bytes; returns the bytes it used.
	unsigned int DecodeModRMBytes(unsigned int addressSize, unsigned int operandSize, const uint8_t bytes[]);
};

class i486Instruction
{
public:
	enum
	{
		MAX_NUM_BYTES = 15,
	};

	// Not initialised by construction (the interpreter makes one per instruction): decoding writes
	// every field.  `i486Instruction inst{}` gives a zeroed record.
	uint8_t numBytes;
	uint8_t fwait;
	uint16_t instPrefix;
	uint16_t segOverride;
	uint16_t operandLen;
	uint16_t operandSize;
	uint16_t addressSize;
	uint16_t codeAddressSize;
	uint32_t opCode;
	uint8_t operand[12];
	uint8_t imm[4];
	i486Operand op1, op2;

	inline uint32_t EvalUimm8(void) const { return imm[0]; }
	inline uint32_t EvalUimm16(void) const { return (uint32_t)imm[0] | ((uint32_t)imm[1] << 8); }
	inline uint32_t EvalUimm32(void) const
	{
		return (uint32_t)imm[0] | ((uint32_t)imm[1] << 8) | ((uint32_t)imm[2] << 16) | ((uint32_t)imm[3] << 24);
	}
	inline int32_t EvalSimm8(void) const { return (int8_t)imm[0]; }
	inline int32_t EvalSimm16(void) const { return (int16_t)EvalUimm16(); }
	inline int32_t EvalSimm32(void) const { return (int32_t)EvalUimm32(); }
	// Immediate of the operand size (16 or 32), zero-extended.
	inline uint32_t EvalUimm16or32(unsigned int opSize) const { return 16 == opSize ? EvalUimm16() : EvalUimm32(); }
	inline unsigned int GetREG(void) const { return (operand[0] >> 3) & 7; }

	// One line of assembly text (src/debugger/i486Disassembler.cpp).  The operands are copied,
	// never changed; selector is the CS selector of the instruction.
	std::string DisassemblyText(const i486Operand &first, const i486Operand &second, uint32_t EIP, uint32_t selector,
	                            const DebugSymbolTable &symbols, const std::map<uint32_t, std::string> &ioPortNames) const;
	std::string FormatBinaryOperands(const std::string &mnemonic, const i486Operand &first, const i486Operand &second,
	                                 uint32_t selector, uint32_t EIP, const DebugSymbolTable &symbols) const;
	std::string FormatUnaryOperand(const std::string &mnemonic, const i486Operand &operand, unsigned int size,
	                               uint32_t selector, uint32_t EIP, const DebugSymbolTable &symbols) const;
	std::string FormatOperandWithImmediate(const std::string &mnemonic, const i486Operand &operand, uint32_t value,
	                                       unsigned int width, uint32_t selector, uint32_t EIP, const DebugSymbolTable &symbols) const;
	std::string FormatByteOperandWithImm8(const std::string &mnemonic, const i486Operand &operand, uint32_t imm8,
	                                      uint32_t selector, uint32_t EIP, const DebugSymbolTable &symbols) const;
	std::string FormatOperandWithImm8(const std::string &mnemonic, const i486Operand &operand, uint32_t imm8,
	                                  uint32_t selector, uint32_t EIP, const DebugSymbolTable &symbols) const;
	static std::string FormatImmediateOnly(const std::string &mnemonic, uint32_t value, unsigned int width,
	                                       uint32_t selector, uint32_t EIP, const DebugSymbolTable &symbols);
};

// Byte size of a register by number: 4 for 1-8, 26, 27; 1 for 9-16; 2 for 17-24, 28-33; else 0.
unsigned int RegisterSizeFromNumber(int reg);
// Register number whose name equals the text exactly; 0 when none.
int RegisterNumberFromName(const char *name);
