// The x87 unit's data: values held as doubles, a linear register stack indexed by a stack top.
// Files: this header (data, stack, status words), i486DXFpuLoadStore.cpp (memory formats,
// loads, stores, control, environment images), i486DXFpuArithmetic.cpp (arithmetic,
// comparisons, transcendental functions), i486DXFpuExecute.cpp (the escape opcodes D8h-DFh
// in the interpreter).
#pragma once

#include <cstdint>

#include "cpu/i486Instruction.h"

class i486FloatingPointUnit
{
public:
	struct Register
	{
		double value = 0.0;
		uint8_t tag = 0;
	};

	enum : uint16_t
	{
		STATUS_C0 = 0x0100,
		STATUS_C1 = 0x0200,
		STATUS_C2 = 0x0400,
		STATUS_C3 = 0x4000,
		STATUS_TOP_MASK = 0x3800,
		STATUS_TOP_SHIFT = 11,
	};
	// Memory forms that hold a value (the reg-field tables pick one of these).
	enum MemoryFormat
	{
		MEM_REAL32,
		MEM_REAL64,
		MEM_REAL80,
		MEM_INT16,
		MEM_INT32,
		MEM_INT64,
		MEM_BCD,
	};
	// The arithmetic members of D8h/DCh/DAh/DEh in reg-field order.
	enum ArithmeticOp
	{
		ARITH_ADD,
		ARITH_MUL,
		ARITH_COM,
		ARITH_COMP,
		ARITH_SUB,
		ARITH_SUBR,
		ARITH_DIV,
		ARITH_DIVR,
	};
	enum
	{
		ENV_IMAGE_BYTES_16 = 14,
		ENV_IMAGE_BYTES_32 = 28,
		SAVE_IMAGE_BYTES_16 = 94,
		SAVE_IMAGE_BYTES_32 = 108,
		MAX_IMAGE_BYTES = SAVE_IMAGE_BYTES_32,
	};

	bool enabled = false;
	uint16_t statusWord = 0;
	uint16_t controlWord = 0x037F;
	uint16_t tagWord = 0xFFFF;
	int32_t stackTop = 8; // 8 = empty
	Register stack[8];
	Register spare;

	// Empty stack, default control word; `enabled` and `spare` stay.
	void Reset(void)
	{
		statusWord = 0;
		controlWord = 0x037F;
		tagWord = 0xFFFF;
		stackTop = 8;
		for(auto &r : stack)
		{
			r.value = 0.0;
			r.tag = 0;
		}
	}
	void FNINIT(void)
	{
		if(enabled) Reset();
	}
	// The stack top as the guest sees it sits in bits 11-13.
	uint16_t GetStatusWord(void) const
	{
		if(!enabled) return 0xFFFF;
		return StatusWordWithTop();
	}
	uint16_t StatusWordWithTop(void) const { return (uint16_t)((statusWord & ~STATUS_TOP_MASK) | ((stackTop & 7) << STATUS_TOP_SHIFT)); }
	uint16_t GetControlWord(void) const { return enabled ? controlWord : 0xFFFF; }
	unsigned int RoundingControl(void) const { return (controlWord >> 10) & 3; }
	// ST(i); beyond the bottom of the stack every ST(i) is the spare register.
	Register &ST(int i) { return (stackTop + i <= 7) ? stack[stackTop + i] : spare; }
	const Register &ST(int i) const { return (stackTop + i <= 7) ? stack[stackTop + i] : spare; }
	// A push onto a full stack loses the value.
	void Push(double v)
	{
		if(0 < stackTop)
		{
			--stackTop;
			stack[stackTop].value = v;
			stack[stackTop].tag = 0;
		}
	}
	void Pop(void)
	{
		if(stackTop <= 7) ++stackTop;
	}
	inline void SetStatusBits(uint16_t bits, bool on)
	{
		if(on) statusWord |= bits;
		else statusWord &= ~bits;
	}

	// ---- Memory formats <-> double ----
	static double Real32ToDouble(const OperandValue &m);
	static double Real64ToDouble(const OperandValue &m);
	static double ExtendedToDouble(const OperandValue &m);
	static double Int16ToDouble(const OperandValue &m);
	static double Int32ToDouble(const OperandValue &m);
	static double Int64ToDouble(const OperandValue &m);
	static double BCDToDouble(const OperandValue &m);
	static double MemoryToDouble(MemoryFormat fmt, const OperandValue &m);
	static OperandValue DoubleToReal32(double v);
	static OperandValue DoubleToReal64(double v);
	static OperandValue DoubleToExtended(double v);
	static OperandValue DoubleToBCD(double v);
	// Integer by the rounding control; NaN and values beyond 64 bits give 8000000000000000h.
	int64_t DoubleToInt64(double v) const;
	// An integral double by the rounding control (halves away from zero for RC 0).
	double RoundByControl(double v) const;

	// ---- Loads, stores, control (clocks; 0 and no effect when switched off) ----
	unsigned int FLD(MemoryFormat fmt, const OperandValue &m);
	unsigned int FLD_STi(unsigned int i);
	unsigned int FLD1(void);
	unsigned int FLDZ(void);
	unsigned int FLDL2T(void);
	unsigned int FLDL2E(void);
	unsigned int FLDPI(void);
	unsigned int FLDLG2(void);
	unsigned int FLDLN2(void);
	// Store forms: the value to write from ST(0), with the form's clocks; the caller writes it and
	// pops (PopAfterStore) only when the write went through.
	OperandValue StoreValue(MemoryFormat fmt) const;
	static unsigned int StoreClocks(MemoryFormat fmt, bool pop);
	unsigned int FST_STi(unsigned int i, bool pop);
	unsigned int FXCH(unsigned int i);
	unsigned int FFREE(unsigned int i);
	unsigned int FINCSTP(void);
	unsigned int FDECSTP(void);
	unsigned int FLDCW(uint16_t cw);
	unsigned int FNCLEX(void);
	// Environment and save images: operand size 16 or 32; bytes holds the image.
	static unsigned int EnvironmentImageBytes(unsigned int operandSize) { return 16 == operandSize ? ENV_IMAGE_BYTES_16 : ENV_IMAGE_BYTES_32; }
	static unsigned int SaveImageBytes(unsigned int operandSize) { return 16 == operandSize ? SAVE_IMAGE_BYTES_16 : SAVE_IMAGE_BYTES_32; }
	void MakeEnvironmentImage(unsigned int operandSize, uint8_t bytes[]) const;
	void MakeSaveImage(unsigned int operandSize, uint8_t bytes[]) const;
	void LoadEnvironmentImage(unsigned int operandSize, const uint8_t bytes[]);
	void LoadSaveImage(unsigned int operandSize, const uint8_t bytes[]);

	// ---- Arithmetic, comparisons, transcendental functions ----
	// D8h-DEh memory forms (fmt is the operand's format; integer forms cost more).
	unsigned int ArithmeticMemory(ArithmeticOp op, MemoryFormat fmt, const OperandValue &m);
	// D8h register forms: ST(0) := ST(0) op ST(i).
	unsigned int ArithmeticST0STi(ArithmeticOp op, unsigned int i);
	// DCh and DEh register forms: ST(i) := ST(i) op ST(0) by the DCh reg-field meaning, then a pop for DEh.
	unsigned int ArithmeticSTiST0(unsigned int reg, unsigned int i, bool pop);
	unsigned int FCOMPP(void);
	unsigned int FUCOM(unsigned int i, unsigned int pops);
	unsigned int FCHS(void);
	unsigned int FABS(void);
	unsigned int FTST(void);
	unsigned int FXAM(void);
	unsigned int FSQRT(void);
	unsigned int FRNDINT(void);
	unsigned int FSCALE(void);
	unsigned int FXTRACT(void);
	unsigned int FPREM(void);
	unsigned int FPREM1(void);
	unsigned int F2XM1(void);
	unsigned int FYL2X(void);
	unsigned int FYL2XP1(void);
	unsigned int FPATAN(void);
	unsigned int FPTAN(void);
	unsigned int FSIN(void);
	unsigned int FCOS(void);
	unsigned int FSINCOS(void);

	// Sets C3, C2, C0 from comparing a with b (C1 and the rest kept).
	void Compare(double a, double b);
};
