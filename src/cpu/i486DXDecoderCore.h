// The byte-source-independent part of decoding, shared by the interpreter's decoder and the
// never-faulting peek decoder.  Internal to the CPU.
#pragma once

#include "cpu/i486Instruction.h"

#include <array>
#include <cstddef>
#include <cstring>
#include <initializer_list>

#include "cpu/i486DXCommon.h"
#include "cpu/i486DXFlags.h"

namespace i486Decode
{
// Operand kinds: which bytes follow an opcode and which operand each one fills.  E is the
// ModR/M operand (with its SIB byte and displacement), G the register of the ModR/M reg field,
// "imm" an immediate of the operand size (2 or 4 bytes) and imm8/imm16 one of that size.
enum OperandKind : uint8_t
{
	KIND_NONE = 0,          // no operand bytes
	KIND_RM8_IMM8,          // E (byte), imm8
	KIND_RM_IMM8,           // E, imm8
	KIND_RM8,               // E (byte)
	KIND_RM,                // E
	KIND_RM_REG,            // E, G: BT/BTS/BTR/BTC r/m,r, SHLD/SHRD r/m,r,CL
	KIND_IMM8,              // imm8
	KIND_IMM,               // imm
	KIND_REG_RM,            // G, E
	KIND_REG_RM8,           // G (byte), E (byte)
	KIND_REG_WIDE_RM8,      // G, E (byte): MOVZX/MOVSX r,r/m8
	KIND_FAR_POINTER,       // offset (2 or 4 bytes), selector
	KIND_RM_IMM,            // E, imm
	KIND_MEMORY_OFFSET,     // offset of the address size: MOV between the accumulator and memory
	KIND_REG32_RM16,        // G (dword), E (word): MOVZX/MOVSX r32,r/m16
	KIND_IMM16,             // imm16: RET/RETF imm16
	KIND_RM_REG_IMM8,       // E, G, imm8: SHLD/SHRD r/m,r,imm8
	KIND_SETCC_RM8,         // E (byte), and the operand size becomes 8
	KIND_GROUP3_RM8,        // E (byte), imm8 for TEST (reg fields 0 and 1)
	KIND_GROUP3_RM,         // E, imm for TEST (reg fields 0 and 1)
	KIND_RM16_REG16,        // E (word), G (word): ARPL
	KIND_IMM16_IMM8,        // imm16, imm8: ENTER
	KIND_ESC_D8_DC,         // x87: a register form (C0h-FFh) or E
	KIND_ESC_D9,            // x87: a register form or E (each escape has its own register forms)
	KIND_ESC_DA,
	KIND_ESC_DB,
	KIND_ESC_DD,
	KIND_ESC_DE,
	KIND_ESC_DF,
	KIND_REG_RM_IMM8,       // G, E, imm8: IMUL r,r/m,imm8
	KIND_REG_RM_IMM,        // G, E, imm: IMUL r,r/m,imm
	KIND_GROUP7_RM,         // E, of 16 bits for LMSW (reg field 6)
	KIND_RM_SREG,           // E, segment register
	KIND_SREG_RM16,         // segment register, E (word)
	KIND_CR_REG32,          // control register, 32-bit register (the mod bits are ignored)
	KIND_DR_REG32,          // debug register, 32-bit register
	KIND_TR_REG32,          // test register, 32-bit register
	KIND_REG32_CR,          // 32-bit register, control register
	KIND_REG32_DR,          // 32-bit register, debug register
	KIND_REG32_TR,          // 32-bit register, test register
	KIND_GROUP6_RM16,       // E (word)
	// Prefixes: above every operand kind, so that one comparison ends the prefix loop.
	KIND_PREFIX_0F,
	KIND_PREFIX_REP,
	KIND_PREFIX_REPNE,
	KIND_PREFIX_LOCK,
	KIND_PREFIX_CS,
	KIND_PREFIX_SS,
	KIND_PREFIX_DS,
	KIND_PREFIX_ES,
	KIND_PREFIX_FS,
	KIND_PREFIX_GS,
	KIND_PREFIX_OPSIZE,
	KIND_PREFIX_ADDRSIZE,
	KIND_PREFIX_FWAIT,
};

// The operand kind of every opcode (00h-FFh, 100h + xx for 0F xx).
constexpr std::array<uint8_t, 512> MakeKindTable(void)
{
	std::array<uint8_t, 512> k{};
	auto set = [&k](std::initializer_list<unsigned int> ops, OperandKind kind) {
		for(auto op : ops) k[op] = kind;
	};
	auto range = [&k](unsigned int first, unsigned int last, OperandKind kind) {
		for(unsigned int op = first; op <= last; ++op) k[op] = kind;
	};
	set({0x80, 0x82, 0xC0, 0xC6}, KIND_RM8_IMM8);
	set({0x83, 0xC1, 0x1BA}, KIND_RM_IMM8);
	set({0x00, 0x08, 0x10, 0x18, 0x20, 0x28, 0x30, 0x38, 0x84, 0x86, 0x88, 0xD0, 0xD2, 0xFE, 0x1B0, 0x1C0}, KIND_RM8);
	set({0x01, 0x09, 0x11, 0x19, 0x21, 0x29, 0x31, 0x39, 0x85, 0x87, 0x89, 0x8F, 0xD1, 0xD3, 0xFF, 0x1B1, 0x1C1}, KIND_RM);
	set({0x1A3, 0x1AB, 0x1B3, 0x1BB, 0x1A5, 0x1AD}, KIND_RM_REG);
	set({0x04, 0x0C, 0x14, 0x1C, 0x24, 0x2C, 0x34, 0x3C, 0x6A, 0xA8, 0xCD, 0xD4, 0xD5, 0xEB}, KIND_IMM8);
	range(0x70, 0x7F, KIND_IMM8);
	range(0xB0, 0xB7, KIND_IMM8);
	range(0xE0, 0xE7, KIND_IMM8);
	set({0x05, 0x0D, 0x15, 0x1D, 0x25, 0x2D, 0x35, 0x3D, 0x68, 0xA9, 0xE8, 0xE9}, KIND_IMM);
	range(0xB8, 0xBF, KIND_IMM);
	range(0x180, 0x18F, KIND_IMM);
	set({0x03, 0x0B, 0x13, 0x1B, 0x23, 0x2B, 0x33, 0x3B, 0x62, 0x8B, 0x8D, 0xC4, 0xC5, 0x102, 0x103, 0x1AF, 0x1B2, 0x1B4, 0x1B5, 0x1BC, 0x1BD}, KIND_REG_RM);
	set({0x02, 0x0A, 0x12, 0x1A, 0x22, 0x2A, 0x32, 0x3A, 0x8A}, KIND_REG_RM8);
	set({0x1B6, 0x1BE}, KIND_REG_WIDE_RM8);
	set({0x9A, 0xEA}, KIND_FAR_POINTER);
	set({0x81, 0xC7}, KIND_RM_IMM);
	range(0xA0, 0xA3, KIND_MEMORY_OFFSET);
	set({0x1B7, 0x1BF}, KIND_REG32_RM16);
	set({0xC2, 0xCA}, KIND_IMM16);
	set({0x1A4, 0x1AC}, KIND_RM_REG_IMM8);
	range(0x190, 0x19F, KIND_SETCC_RM8);
	k[0xF6] = KIND_GROUP3_RM8;
	k[0xF7] = KIND_GROUP3_RM;
	k[0x63] = KIND_RM16_REG16;
	k[0xC8] = KIND_IMM16_IMM8;
	set({0xD8, 0xDC}, KIND_ESC_D8_DC);
	k[0xD9] = KIND_ESC_D9;
	k[0xDA] = KIND_ESC_DA;
	k[0xDB] = KIND_ESC_DB;
	k[0xDD] = KIND_ESC_DD;
	k[0xDE] = KIND_ESC_DE;
	k[0xDF] = KIND_ESC_DF;
	k[0x6B] = KIND_REG_RM_IMM8;
	k[0x69] = KIND_REG_RM_IMM;
	k[0x101] = KIND_GROUP7_RM;
	k[0x8C] = KIND_RM_SREG;
	k[0x8E] = KIND_SREG_RM16;
	k[0x122] = KIND_CR_REG32;
	k[0x123] = KIND_DR_REG32;
	k[0x126] = KIND_TR_REG32;
	k[0x120] = KIND_REG32_CR;
	k[0x121] = KIND_REG32_DR;
	k[0x124] = KIND_REG32_TR;
	k[0x100] = KIND_GROUP6_RM16;
	k[0x0F] = KIND_PREFIX_0F;
	k[0xF3] = KIND_PREFIX_REP;
	k[0xF2] = KIND_PREFIX_REPNE;
	k[0xF0] = KIND_PREFIX_LOCK;
	k[0x2E] = KIND_PREFIX_CS;
	k[0x36] = KIND_PREFIX_SS;
	k[0x3E] = KIND_PREFIX_DS;
	k[0x26] = KIND_PREFIX_ES;
	k[0x64] = KIND_PREFIX_FS;
	k[0x65] = KIND_PREFIX_GS;
	k[0x66] = KIND_PREFIX_OPSIZE;
	k[0x67] = KIND_PREFIX_ADDRSIZE;
	k[0x9B] = KIND_PREFIX_FWAIT;
	return k;
}

// Computed by the compiler: constant data shared by every CPU object, never written, so no first
// use can race another.
inline constexpr std::array<uint8_t, 512> kindTable = MakeKindTable();
inline const uint8_t *KindTable(void)
{
	return kindTable.data();
}

// A reader that holds every byte of the instruction in host memory (`ptr`, `pos`) may be read in
// whole items instead of byte by byte.
template <class Reader>
constexpr bool IsDirect(void)
{
	if constexpr(requires { Reader::direct; }) return Reader::direct;
	else return false;
}

// Reader: uint8_t Byte() gives the next instruction byte.  `tooLong` is set when redundant
// prefixes push the length past 15 bytes.
template <class Reader>
I486_INLINE uint32_t ReadLE(Reader &rd, unsigned int n)
{
	uint32_t v = 0;
	for(unsigned int i = 0; i < n; ++i) v |= (uint32_t)rd.Byte() << (8 * i);
	return v;
}

template <class Reader>
I486_INLINE void AppendOperandBytes(i486Instruction &inst, Reader &rd, unsigned int n)
{
	for(unsigned int i = 0; i < n; ++i)
	{
		const uint8_t b = rd.Byte();
		if(inst.operandLen < sizeof(inst.operand)) inst.operand[inst.operandLen++] = b;
	}
}

template <class Reader>
I486_INLINE uint8_t NextOperandByte(i486Instruction &inst, Reader &rd)
{
	const uint8_t b = rd.Byte();
	if(inst.operandLen < sizeof(inst.operand)) inst.operand[inst.operandLen++] = b;
	return b;
}

inline int32_t SignExtend(uint32_t v, unsigned int bytes)
{
	if(1 == bytes) return (int8_t)v;
	if(2 == bytes) return (int16_t)v;
	return (int32_t)v;
}

template <class Reader>
I486_INLINE uint32_t ReadDisp(i486Instruction &inst, Reader &rd, unsigned int n)
{
	if constexpr(IsDirect<Reader>())
	{
		// At most ModR/M, SIB and a 4-byte displacement: always inside `operand`.
		const unsigned char *p = rd.ptr + rd.pos;
		if(1 == n) inst.operand[inst.operandLen] = p[0];
		else if(2 == n) std::memcpy(inst.operand + inst.operandLen, p, 2);
		else std::memcpy(inst.operand + inst.operandLen, p, 4);
		rd.pos += n;
		inst.operandLen = (uint16_t)(inst.operandLen + n);
		if(1 == n) return p[0];
		if(2 == n) return (uint32_t)p[0] | ((uint32_t)p[1] << 8);
		return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
	}
	uint32_t v = 0;
	for(unsigned int i = 0; i < n; ++i) v |= (uint32_t)NextOperandByte(inst, rd) << (8 * i);
	return v;
}

// E(size): the ModR/M operand (the ModR/M byte already consumed and appended).  The operand was
// cleared when the decoding of the instruction began.
template <class Reader>
I486_INLINE void DecodeModRM(i486Instruction &inst, i486Operand &op, Reader &rd, unsigned int size, uint8_t modRM)
{
	const unsigned int mod = modRM >> 6, rm = modRM & 7;
	if(3 == mod)
	{
		if(8 == size)
		{
			op.operandType = i486Operand::OPER_REG8;
			op.reg = (int32_t)(i486DXCommon::REG_AL + rm);
		}
		else if(16 == size)
		{
			op.operandType = i486Operand::OPER_REG16;
			op.reg = (int32_t)(i486DXCommon::REG_AX + rm);
		}
		else
		{
			op.operandType = i486Operand::OPER_REG32;
			op.reg = (int32_t)(i486DXCommon::REG_EAX + rm);
		}
		return;
	}
	op.operandType = i486Operand::OPER_ADDR;
	if(16 == inst.addressSize)
	{
		static const int16_t base16[8] = {i486DXCommon::REG_BX, i486DXCommon::REG_BX, i486DXCommon::REG_BP, i486DXCommon::REG_BP, i486DXCommon::REG_NULL, i486DXCommon::REG_NULL, i486DXCommon::REG_BP, i486DXCommon::REG_BX};
		static const int16_t index16[8] = {i486DXCommon::REG_SI, i486DXCommon::REG_DI, i486DXCommon::REG_SI, i486DXCommon::REG_DI, i486DXCommon::REG_SI, i486DXCommon::REG_DI, i486DXCommon::REG_NULL, i486DXCommon::REG_NULL};
		if(0 == mod && 6 == rm)
		{
			op.offset = SignExtend(ReadDisp(inst, rd, 2), 2);
			op.offsetBits = 16;
			return;
		}
		op.baseReg = base16[rm];
		op.indexReg = index16[rm];
		if(4 == rm || 5 == rm)
		{
			op.baseReg = (int16_t)(4 == rm ? i486DXCommon::REG_SI : i486DXCommon::REG_DI);
			op.indexReg = i486DXCommon::REG_NULL;
		}
		if(0 == mod)
		{
			op.offset = 0;
			op.offsetBits = 16;
		}
		else if(1 == mod)
		{
			op.offset = SignExtend(ReadDisp(inst, rd, 1), 1);
			op.offsetBits = 8;
		}
		else
		{
			op.offset = SignExtend(ReadDisp(inst, rd, 2), 2);
			op.offsetBits = 16;
		}
		return;
	}
	if(4 != rm)
	{
		if(0 == mod && 5 == rm)
		{
			op.offset = (int32_t)ReadDisp(inst, rd, 4);
			op.offsetBits = 32;
			return;
		}
		op.baseReg = (int16_t)(i486DXCommon::REG_EAX + rm);
	}
	else
	{
		const uint8_t sib = NextOperandByte(inst, rd);
		op.indexShift = sib >> 6;
		const unsigned int index = (sib >> 3) & 7, base = sib & 7;
		op.indexReg = (int16_t)(4 == index ? (unsigned int)i486DXCommon::REG_NULL : i486DXCommon::REG_EAX + index);
		if(0 == mod && 5 == base)
		{
			op.baseReg = i486DXCommon::REG_NULL;
			op.offset = (int32_t)ReadDisp(inst, rd, 4);
			op.offsetBits = 32;
			return;
		}
		op.baseReg = (int16_t)(i486DXCommon::REG_EAX + base);
	}
	if(0 == mod)
	{
		op.offset = 0;
		op.offsetBits = 32;
	}
	else if(1 == mod)
	{
		op.offset = SignExtend(ReadDisp(inst, rd, 1), 1);
		op.offsetBits = 8;
	}
	else
	{
		op.offset = (int32_t)ReadDisp(inst, rd, 4);
		op.offsetBits = 32;
	}
}

template <class Reader>
I486_INLINE void DecodeE(i486Instruction &inst, i486Operand &op, Reader &rd, unsigned int size)
{
	const uint8_t modRM = NextOperandByte(inst, rd);
	DecodeModRM(inst, op, rd, size, modRM);
}

// imm was cleared when the decoding of the instruction began; n is 1, 2 or 4.
template <class Reader>
I486_INLINE void ReadImm(i486Instruction &inst, Reader &rd, unsigned int n)
{
	if constexpr(IsDirect<Reader>())
	{
		// Constant sizes, so that each copy is one load and one store.
		const unsigned char *p = rd.ptr + rd.pos;
		if(1 == n) inst.imm[0] = p[0];
		else if(2 == n) std::memcpy(inst.imm, p, 2);
		else std::memcpy(inst.imm, p, 4);
		rd.pos += n;
		return;
	}
	const uint32_t v = ReadLE(rd, n);
	for(unsigned int i = 0; i < 4; ++i) inst.imm[i] = (uint8_t)(v >> (8 * i));
}

// x87 forms: a plain byte or a ModR/M operand.
template <class Reader>
I486_INLINE void DecodeFPU(i486Instruction &inst, Reader &rd, bool plain, uint8_t b)
{
	// b is the peeked second byte, already consumed by the caller into `operand`.
	if(plain) return;
	DecodeModRM(inst, inst.op1, rd, inst.operandSize, b);
}

// Straight from a host pointer: only for bytes that hold more than any instruction, redundant
// prefixes included, can take (the prefix loop stops at 15 bytes; see CodeWindowAtEIP).
struct WindowReader
{
	static constexpr bool direct = true;
	const unsigned char *ptr;
	unsigned int pos = 0;
	bool tooLong = false;

	I486_INLINE uint8_t Byte(void) { return ptr[pos++]; }
	I486_INLINE unsigned int Position(void) const { return pos; }
	I486_INLINE bool TooLong(void) const { return i486Instruction::MAX_NUM_BYTES <= pos; }
	I486_INLINE void MarkTooLong(void) { tooLong = true; }
};

template <class Reader>
I486_INLINE void Decode(i486Instruction &inst, Reader &rd, unsigned int defOperandSize, unsigned int defAddressSize)
{
	const uint8_t *kinds = KindTable();
	inst.numBytes = 1;
	inst.fwait = 0;
	inst.instPrefix = 0;
	inst.segOverride = 0;
	inst.operandLen = 0;
	inst.operandSize = (uint16_t)defOperandSize;
	inst.addressSize = (uint16_t)defAddressSize;
	inst.codeAddressSize = (uint16_t)defAddressSize;
	// operand, imm, op1 and op2 are adjacent: cleared with a few wide stores.
	static_assert(offsetof(i486Instruction, imm) == offsetof(i486Instruction, operand) + sizeof(inst.operand) &&
	              offsetof(i486Instruction, op1) == offsetof(i486Instruction, imm) + sizeof(inst.imm) &&
	              offsetof(i486Instruction, op2) == offsetof(i486Instruction, op1) + sizeof(i486Operand) &&
	              sizeof(i486Instruction) == offsetof(i486Instruction, op2) + sizeof(i486Operand));
	std::memset(inst.operand, 0, sizeof(i486Instruction) - offsetof(i486Instruction, operand));

	inst.opCode = rd.Byte();
	for(;;)
	{
		const uint8_t kind = kinds[inst.opCode];
		if(KIND_PREFIX_0F == kind && inst.opCode < 0x100)
		{
			inst.opCode = 0x100 + rd.Byte();
			continue;
		}
		if(kind < KIND_PREFIX_0F || 0x100 <= inst.opCode) break;
		switch(kind)
		{
		case KIND_PREFIX_REP:
		case KIND_PREFIX_REPNE:
		case KIND_PREFIX_LOCK: inst.instPrefix = (uint16_t)inst.opCode; break;
		case KIND_PREFIX_OPSIZE: inst.operandSize = (uint16_t)(defOperandSize ^ 0x30); break;
		case KIND_PREFIX_ADDRSIZE: inst.addressSize = (uint16_t)(defAddressSize ^ 0x30); break;
		case KIND_PREFIX_FWAIT: inst.fwait = 0x9B; break;
		default: inst.segOverride = (uint16_t)inst.opCode; break;
		}
		if(rd.TooLong())
		{
			// Only redundant prefixes get here; the instruction is cut off at 15 bytes.
			inst.numBytes = (uint8_t)rd.Position();
			rd.MarkTooLong();
			return;
		}
		inst.opCode = rd.Byte();
	}

	const unsigned int opSize = inst.operandSize;
	const unsigned int immBytes = (16 == opSize ? 2 : 4);
	switch(kinds[inst.opCode])
	{
	case KIND_NONE: break;
	case KIND_RM8_IMM8:
		DecodeE(inst, inst.op1, rd, 8);
		ReadImm(inst, rd, 1);
		break;
	case KIND_RM_IMM8:
		DecodeE(inst, inst.op1, rd, opSize);
		ReadImm(inst, rd, 1);
		break;
	case KIND_RM8: DecodeE(inst, inst.op1, rd, 8); break;
	case KIND_RM: DecodeE(inst, inst.op1, rd, opSize); break;
	case KIND_RM_REG:
		DecodeE(inst, inst.op1, rd, opSize);
		inst.op2.SetGeneralRegister(opSize, inst.operand[0]);
		break;
	case KIND_IMM8: ReadImm(inst, rd, 1); break;
	case KIND_IMM: ReadImm(inst, rd, immBytes); break;
	case KIND_REG_RM:
		DecodeE(inst, inst.op2, rd, opSize);
		inst.op1.SetGeneralRegister(opSize, inst.operand[0]);
		break;
	case KIND_REG_RM8:
		DecodeE(inst, inst.op2, rd, 8);
		inst.op1.SetGeneralRegister(8, inst.operand[0]);
		break;
	case KIND_REG_WIDE_RM8:
		DecodeE(inst, inst.op2, rd, 8);
		inst.op1.SetGeneralRegister(opSize, inst.operand[0]);
		break;
	case KIND_FAR_POINTER:
		AppendOperandBytes(inst, rd, (16 == opSize ? 4 : 6));
		inst.op1.SetFarPointer(opSize, inst.operand);
		break;
	case KIND_RM_IMM:
		DecodeE(inst, inst.op1, rd, opSize);
		ReadImm(inst, rd, immBytes);
		break;
	case KIND_MEMORY_OFFSET: ReadImm(inst, rd, 16 == inst.addressSize ? 2 : 4); break;
	case KIND_REG32_RM16:
		DecodeE(inst, inst.op2, rd, 16);
		inst.op1.SetGeneralRegister(32, inst.operand[0]);
		break;
	case KIND_IMM16: ReadImm(inst, rd, 2); break;
	case KIND_RM_REG_IMM8:
		DecodeE(inst, inst.op1, rd, opSize);
		ReadImm(inst, rd, 1);
		inst.op2.SetGeneralRegister(opSize, inst.operand[0]);
		break;
	case KIND_SETCC_RM8:
		inst.operandSize = 8;
		DecodeE(inst, inst.op1, rd, 8);
		break;
	case KIND_GROUP3_RM8:
		inst.operandSize = 8;
		DecodeE(inst, inst.op1, rd, 8);
		// Member 1 is an undocumented alias of TEST and carries the immediate too.
		if(inst.GetREG() <= 1) ReadImm(inst, rd, 1);
		break;
	case KIND_GROUP3_RM:
		DecodeE(inst, inst.op1, rd, opSize);
		if(inst.GetREG() <= 1) ReadImm(inst, rd, immBytes);
		break;
	case KIND_RM16_REG16:
		inst.operandSize = 16;
		DecodeE(inst, inst.op1, rd, 16);
		inst.op2.SetGeneralRegister(16, inst.operand[0]);
		break;
	case KIND_IMM16_IMM8: AppendOperandBytes(inst, rd, 3); break;
	case KIND_ESC_D8_DC:
	{
		const uint8_t b = NextOperandByte(inst, rd);
		DecodeFPU(inst, rd, 0xC0 <= b, b);
		break;
	}
	case KIND_ESC_D9:
	{
		const uint8_t b = NextOperandByte(inst, rd);
		const bool plain = (0xC0 <= b && b <= 0xCF) || 0xE0 == b || 0xE1 == b || 0xE4 == b || 0xE5 == b || (0xE8 <= b && b <= 0xEE) || 0xF0 <= b;
		DecodeFPU(inst, rd, plain, b);
		break;
	}
	case KIND_ESC_DA:
	{
		const uint8_t b = NextOperandByte(inst, rd);
		DecodeFPU(inst, rd, 0xE9 == b, b);
		break;
	}
	case KIND_ESC_DB:
	{
		const uint8_t b = NextOperandByte(inst, rd);
		const unsigned int reg = (b >> 3) & 7;
		DecodeFPU(inst, rd, (0xE0 <= b && b <= 0xE4) || 1 == reg || 4 == reg || 6 == reg, b);
		break;
	}
	case KIND_ESC_DD:
	{
		const uint8_t b = NextOperandByte(inst, rd);
		const unsigned int reg = (b >> 3) & 7;
		DecodeFPU(inst, rd, (0xC0 <= b && b <= 0xEF) || 1 == reg || 5 == reg, b);
		break;
	}
	case KIND_ESC_DE:
	{
		const uint8_t b = NextOperandByte(inst, rd);
		DecodeFPU(inst, rd, (0xC0 <= b && b <= 0xCF) || 0xD9 == b || 0xE0 <= b, b);
		break;
	}
	case KIND_ESC_DF:
	{
		const uint8_t b = NextOperandByte(inst, rd);
		DecodeFPU(inst, rd, 0xE0 == b, b);
		break;
	}
	case KIND_REG_RM_IMM8:
		DecodeE(inst, inst.op2, rd, opSize);
		ReadImm(inst, rd, 1);
		inst.op1.SetGeneralRegister(opSize, inst.operand[0]);
		break;
	case KIND_REG_RM_IMM:
		DecodeE(inst, inst.op2, rd, opSize);
		ReadImm(inst, rd, immBytes);
		inst.op1.SetGeneralRegister(opSize, inst.operand[0]);
		break;
	case KIND_GROUP7_RM:
	{
		const uint8_t b = NextOperandByte(inst, rd);
		if(6 == ((b >> 3) & 7)) inst.operandSize = 16;
		DecodeModRM(inst, inst.op1, rd, inst.operandSize, b);
		break;
	}
	case KIND_RM_SREG:
		DecodeE(inst, inst.op1, rd, opSize);
		inst.op2.SetSegmentRegister(inst.operand[0]);
		break;
	case KIND_SREG_RM16:
		inst.operandSize = 16;
		DecodeE(inst, inst.op2, rd, 16);
		inst.op1.SetSegmentRegister(inst.operand[0]);
		break;
	case KIND_CR_REG32:
	case KIND_DR_REG32:
	case KIND_TR_REG32:
		inst.operandSize = 32;
		// The processor ignores the mod bits here: always a register, never a displacement.
		DecodeModRM(inst, inst.op2, rd, 32, NextOperandByte(inst, rd) | 0xC0);
		if(KIND_CR_REG32 == kinds[inst.opCode]) inst.op1.SetControlRegister(inst.operand[0]);
		else if(KIND_DR_REG32 == kinds[inst.opCode]) inst.op1.SetDebugRegister(inst.operand[0]);
		else inst.op1.SetTestRegister(inst.operand[0]);
		break;
	case KIND_REG32_CR:
	case KIND_REG32_DR:
	case KIND_REG32_TR:
		inst.operandSize = 32;
		DecodeModRM(inst, inst.op1, rd, 32, NextOperandByte(inst, rd) | 0xC0);
		if(KIND_REG32_CR == kinds[inst.opCode]) inst.op2.SetControlRegister(inst.operand[0]);
		else if(KIND_REG32_DR == kinds[inst.opCode]) inst.op2.SetDebugRegister(inst.operand[0]);
		else inst.op2.SetTestRegister(inst.operand[0]);
		break;
	case KIND_GROUP6_RM16:
		inst.operandSize = 16;
		DecodeE(inst, inst.op1, rd, 16);
		break;
	default: break;
	}
	inst.numBytes = (uint8_t)rd.Position();
}
} // namespace i486Decode
