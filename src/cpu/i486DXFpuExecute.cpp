// The escape opcodes D8h-DFh: the form the second byte selects, the unit switched off
// (interrupt 7), and the memory operands and images the interpreter reads and writes for the unit.
#include "cpu/i486DXFpu.h"
#include "foundation/util/LittleEndian.h"

using namespace i486Exec;

namespace
{
using FPU = i486FloatingPointUnit;

constexpr uint32_t CR0_EMULATION = 4;

unsigned int DeviceNotAvailable(Layer &cpu, Ctx &ctx)
{
	// The return address is the x87 instruction itself.
	cpu.DeliverInterrupt(7, ctx.mem, 0, 0, false);
	ctx.advanceEIP = false;
	return (0 == cpu.state.CS().DPL || cpu.IsInRealMode()) ? 50 : 100;
}

// Forms that run with the unit switched off: the probes (FNSTSW, FNSTCW, FNINIT) unless CR0.EM or
// CR0.TS asks for interrupt 7, and the forms that never raise it.
bool RunsWithoutUnit(const Layer &cpu, unsigned int opCode, unsigned int b)
{
	const bool probe = (0xD9 == opCode && b < 0xC0 && 7 == ((b >> 3) & 7)) || // FNSTCW
	                   (0xDD == opCode && 7 == ((b >> 3) & 7)) ||               // FNSTSW m16
	                   (0xDF == opCode && 0xE0 == b) ||                          // FNSTSW AX
	                   (0xDB == opCode && 0xE3 == b);                            // FNINIT
	if(probe) return 0 == (cpu.state.CR[0] & (CR0_EMULATION | Layer::CR0_TASK_SWITCHED));
	return (0xD9 == opCode && 0xD0 == b) || (0xDB == opCode && (0xE0 == b || 0xE1 == b || 0xE4 == b));
}

unsigned int FormatBytes(FPU::MemoryFormat fmt)
{
	switch(fmt)
	{
	case FPU::MEM_INT16: return 2;
	case FPU::MEM_REAL32:
	case FPU::MEM_INT32: return 4;
	case FPU::MEM_REAL64:
	case FPU::MEM_INT64: return 8;
	default: return 10;
	}
}

// The 64- and 80-bit operands (8 or 10 bytes), which only memory holds: checked against the
// segment limit whole, then moved as two dwords and, for 80 bits, a word.  Both return false when
// the operand is a register (the machine stops) or the access faulted.
bool ReadWideOperand(Layer &cpu, Ctx &ctx, unsigned int bytes, OperandValue &m)
{
	const auto &inst = ctx.inst;
	if(!IsMemory(inst.op1))
	{
		cpu.Abort(8 == bytes ? "Tried to evaluate 64-bit from an inappropriate operandType." : "Tried to evaluate 80-bit from an inappropriate operandType.");
		return false;
	}
	const auto &seg = cpu.OperandSegment(inst, inst.op1);
	const uint32_t offset = cpu.EffectiveOffset(inst, inst.op1);
	m.numBytes = bytes;
	if(!cpu.CheckLimit(seg, offset, bytes)) return false;
	StoreLE32(m.byteData, cpu.FetchN<4>(32, seg, offset, ctx.mem));
	StoreLE32(m.byteData + 4, cpu.FetchN<4>(32, seg, offset + 4, ctx.mem));
	if(10 == bytes) StoreLE16(m.byteData + 8, cpu.FetchN<2>(32, seg, offset + 8, ctx.mem));
	return !cpu.state.pendingFault.pending;
}

// Nothing is written unless the whole operand lies inside the segment; a page fault on one part
// leaves the parts after it unwritten.
bool WriteWideOperand(Layer &cpu, Ctx &ctx, unsigned int bytes, const OperandValue &v)
{
	const auto &inst = ctx.inst;
	if(!IsMemory(inst.op1))
	{
		cpu.Abort("Tried to store 64-bit value to a non-address operand.");
		return false;
	}
	const auto &seg = cpu.OperandSegment(inst, inst.op1);
	const uint32_t offset = cpu.EffectiveOffset(inst, inst.op1);
	if(!cpu.CheckLimit(seg, offset, bytes)) return false;
	const bool &faulted = cpu.state.pendingFault.pending;
	cpu.StoreN<4>(ctx.mem, 32, seg, offset, LoadLE32(v.byteData));
	if(!faulted) cpu.StoreN<4>(ctx.mem, 32, seg, offset + 4, LoadLE32(v.byteData + 4));
	if(10 == bytes && !faulted) cpu.StoreN<2>(ctx.mem, 32, seg, offset + 8, LoadLE16(v.byteData + 8));
	return !faulted;
}

// Reads the operand of a value form; false when the read faulted or the operand cannot hold it.
bool ReadValue(Layer &cpu, Ctx &ctx, FPU::MemoryFormat fmt, OperandValue &m)
{
	const unsigned int bytes = FormatBytes(fmt);
	if(8 <= bytes) return ReadWideOperand(cpu, ctx, bytes, m);
	m = cpu.ReadOperand(ctx.mem, ctx.inst, ctx.inst.op1, bytes);
	return !cpu.state.pendingFault.pending;
}

unsigned int Load(Layer &cpu, Ctx &ctx, FPU::MemoryFormat fmt)
{
	OperandValue m;
	const bool ok = ReadValue(cpu, ctx, fmt, m);
	FPU probe = cpu.state.fpuState;
	const unsigned int clocks = probe.FLD(fmt, m);
	if(ok) cpu.state.fpuState = probe;
	return clocks;
}

unsigned int Arithmetic(Layer &cpu, Ctx &ctx, unsigned int reg, FPU::MemoryFormat fmt)
{
	OperandValue m;
	const bool ok = ReadValue(cpu, ctx, fmt, m);
	FPU probe = cpu.state.fpuState;
	const unsigned int clocks = probe.ArithmeticMemory((FPU::ArithmeticOp)(reg & 7), fmt, m);
	if(ok) cpu.state.fpuState = probe;
	return clocks;
}

unsigned int Store(Layer &cpu, Ctx &ctx, FPU::MemoryFormat fmt, bool pop)
{
	auto &fpu = cpu.state.fpuState;
	const auto &inst = ctx.inst;
	const OperandValue v = fpu.StoreValue(fmt);
	const unsigned int bytes = FormatBytes(fmt);
	bool wrote;
	if(8 <= bytes) wrote = WriteWideOperand(cpu, ctx, bytes, v);
	else
	{
		cpu.WriteOperand(ctx.mem, inst, inst.op1, v);
		wrote = !cpu.state.pendingFault.pending;
	}
	if(pop && wrote) fpu.Pop();
	return FPU::StoreClocks(fmt, pop);
}

unsigned int StoreWord(Layer &cpu, Ctx &ctx, uint16_t value)
{
	OperandValue v;
	v.MakeWord(value);
	cpu.WriteOperand(ctx.mem, ctx.inst, ctx.inst.op1, v);
	return 3;
}

unsigned int LoadControlWord(Layer &cpu, Ctx &ctx)
{
	const auto &inst = ctx.inst;
	const OperandValue m = cpu.ReadOperand(ctx.mem, inst, inst.op1, inst.operandSize / 8);
	if(cpu.state.pendingFault.pending) return 4;
	return cpu.state.fpuState.FLDCW((uint16_t)m.GetAsWord());
}

// The environment and save images move byte by byte at consecutive offsets of the operand.
unsigned int ReadImage(Layer &cpu, Ctx &ctx, bool whole)
{
	const auto &inst = ctx.inst;
	if(!IsMemory(inst.op1)) return 0;
	auto &fpu = cpu.state.fpuState;
	const unsigned int clocks = whole ? 131 : 44;
	const unsigned int n = whole ? FPU::SaveImageBytes(inst.operandSize) : FPU::EnvironmentImageBytes(inst.operandSize);
	uint8_t image[FPU::MAX_IMAGE_BYTES];
	const auto &seg = cpu.OperandSegment(inst, inst.op1);
	const uint32_t offset = cpu.EffectiveOffset(inst, inst.op1);
	for(unsigned int k = 0; k < n; ++k)
	{
		image[k] = (uint8_t)cpu.FetchByte(inst.addressSize, seg, offset + k, ctx.mem);
		if(cpu.state.pendingFault.pending) return clocks;
	}
	if(whole) fpu.LoadSaveImage(inst.operandSize, image);
	else fpu.LoadEnvironmentImage(inst.operandSize, image);
	return clocks;
}

unsigned int WriteImage(Layer &cpu, Ctx &ctx, bool whole)
{
	const auto &inst = ctx.inst;
	if(!IsMemory(inst.op1)) return 0;
	const auto &fpu = cpu.state.fpuState;
	const unsigned int clocks = whole ? 154 : 67;
	const unsigned int n = whole ? FPU::SaveImageBytes(inst.operandSize) : FPU::EnvironmentImageBytes(inst.operandSize);
	uint8_t image[FPU::MAX_IMAGE_BYTES];
	if(whole) fpu.MakeSaveImage(inst.operandSize, image);
	else fpu.MakeEnvironmentImage(inst.operandSize, image);
	const auto &seg = cpu.OperandSegment(inst, inst.op1);
	const uint32_t offset = cpu.EffectiveOffset(inst, inst.op1);
	for(unsigned int k = 0; k < n; ++k)
	{
		cpu.StoreByte(ctx.mem, inst.addressSize, seg, offset + k, image[k]);
		if(cpu.state.pendingFault.pending) break;
	}
	return clocks;
}

// Memory forms by escape and reg field; the register-form bytes without a meaning of their own
// come here too, with their decoded register in place of the memory operand.
unsigned int MemoryForm(Layer &cpu, Ctx &ctx, unsigned int opCode, unsigned int reg)
{
	auto &fpu = cpu.state.fpuState;
	switch(opCode)
	{
	case 0xD8: return Arithmetic(cpu, ctx, reg, FPU::MEM_REAL32);
	case 0xDC: return Arithmetic(cpu, ctx, reg, FPU::MEM_REAL64);
	case 0xDA: return Arithmetic(cpu, ctx, reg, FPU::MEM_INT32);
	case 0xDE: return Arithmetic(cpu, ctx, reg, FPU::MEM_INT16);
	case 0xD9:
		switch(reg)
		{
		case 0: return Load(cpu, ctx, FPU::MEM_REAL32);
		case 2: return Store(cpu, ctx, FPU::MEM_REAL32, false);
		case 3: return Store(cpu, ctx, FPU::MEM_REAL32, true);
		case 4: return ReadImage(cpu, ctx, false);
		case 5: return LoadControlWord(cpu, ctx);
		case 6: return WriteImage(cpu, ctx, false);
		case 7: return StoreWord(cpu, ctx, fpu.GetControlWord());
		default: return 0;
		}
	case 0xDB:
		switch(reg)
		{
		case 0: return Load(cpu, ctx, FPU::MEM_INT32);
		case 2: return Store(cpu, ctx, FPU::MEM_INT32, false);
		case 3: return Store(cpu, ctx, FPU::MEM_INT32, true);
		case 5: return Load(cpu, ctx, FPU::MEM_REAL80);
		case 7: return Store(cpu, ctx, FPU::MEM_REAL80, true);
		default: return 0;
		}
	case 0xDD:
		switch(reg)
		{
		case 0: return Load(cpu, ctx, FPU::MEM_REAL64);
		case 2: return Store(cpu, ctx, FPU::MEM_REAL64, false);
		case 3: return Store(cpu, ctx, FPU::MEM_REAL64, true);
		case 4: return ReadImage(cpu, ctx, true);
		case 6: return WriteImage(cpu, ctx, true);
		case 7: return StoreWord(cpu, ctx, fpu.GetStatusWord());
		default: return 0;
		}
	case 0xDF:
		switch(reg)
		{
		case 0: return Load(cpu, ctx, FPU::MEM_INT16);
		case 2: return Store(cpu, ctx, FPU::MEM_INT16, false);
		case 3: return Store(cpu, ctx, FPU::MEM_INT16, true);
		case 4: return Load(cpu, ctx, FPU::MEM_BCD);
		case 5: return Load(cpu, ctx, FPU::MEM_INT64);
		case 6: return Store(cpu, ctx, FPU::MEM_BCD, true);
		case 7: return Store(cpu, ctx, FPU::MEM_INT64, true);
		default: return 0;
		}
	default: return 0;
	}
}

unsigned int D9RegisterForm(Layer &cpu, Ctx &ctx, unsigned int b)
{
	auto &fpu = cpu.state.fpuState;
	const unsigned int i = b & 7;
	if(b <= 0xC7) return fpu.FLD_STi(i);
	if(b <= 0xCF) return fpu.FXCH(i);
	switch(b)
	{
	case 0xD0: return 3;
	case 0xE0: return fpu.FCHS();
	case 0xE1: return fpu.FABS();
	case 0xE4: return fpu.FTST();
	case 0xE5: return fpu.FXAM();
	case 0xE8: return fpu.FLD1();
	case 0xE9: return fpu.FLDL2T();
	case 0xEA: return fpu.FLDL2E();
	case 0xEB: return fpu.FLDPI();
	case 0xEC: return fpu.FLDLG2();
	case 0xED: return fpu.FLDLN2();
	case 0xEE: return fpu.FLDZ();
	case 0xF0: return fpu.F2XM1();
	case 0xF1: return fpu.FYL2X();
	case 0xF2: return fpu.FPTAN();
	case 0xF3: return fpu.FPATAN();
	case 0xF4: return fpu.FXTRACT();
	case 0xF5: return fpu.FPREM1();
	case 0xF6: return fpu.FDECSTP();
	case 0xF7: return fpu.FINCSTP();
	case 0xF8: return fpu.FPREM();
	case 0xF9: return fpu.FYL2XP1();
	case 0xFA: return fpu.FSQRT();
	case 0xFB: return fpu.FSINCOS();
	case 0xFC: return fpu.FRNDINT();
	case 0xFD: return fpu.FSCALE();
	case 0xFE: return fpu.FSIN();
	case 0xFF: return fpu.FCOS();
	default: return MemoryForm(cpu, ctx, 0xD9, (b >> 3) & 7);
	}
}

unsigned int RegisterForm(Layer &cpu, Ctx &ctx, unsigned int opCode, unsigned int b)
{
	auto &fpu = cpu.state.fpuState;
	const unsigned int reg = (b >> 3) & 7, i = b & 7;
	switch(opCode)
	{
	case 0xD8: return fpu.ArithmeticST0STi((FPU::ArithmeticOp)reg, i);
	case 0xD9: return D9RegisterForm(cpu, ctx, b);
	case 0xDA:
		if(0xE9 == b) return fpu.FCOMPP(); // FUCOMPP
		if(b <= 0xDF) return 0;
		break;
	case 0xDB:
		switch(b)
		{
		case 0xE0:
		case 0xE1:
		case 0xE4: return 1; // FENI, FDISI, FSETPM
		case 0xE2: return fpu.FNCLEX();
		case 0xE3: fpu.FNINIT(); return 17;
		default:
			if(b <= 0xDF) return 0;
			break;
		}
		break;
	case 0xDC:
		if(2 == reg || 3 == reg) return 0;
		return fpu.ArithmeticSTiST0(reg, i, false);
	case 0xDD:
		if(b <= 0xC7) return fpu.FFREE(i);
		if(b <= 0xCF) return 0;
		if(b <= 0xD7) return fpu.FST_STi(i, false);
		if(b <= 0xDF) return fpu.FST_STi(i, true);
		if(b <= 0xE7) return fpu.FUCOM(i, 0);
		if(b <= 0xEF) return fpu.FUCOM(i, 1);
		break;
	case 0xDE:
		if(0xD9 == b) return fpu.FCOMPP();
		if(2 != reg && 3 != reg) return fpu.ArithmeticSTiST0(reg, i, true);
		break;
	case 0xDF:
		if(0xE0 == b)
		{
			cpu.state.SetAX(fpu.GetStatusWord());
			return 3;
		}
		if(0xE8 <= b && b <= 0xF7) return 0;
		break;
	default: return 0;
	}
	return MemoryForm(cpu, ctx, opCode, reg);
}
} // namespace

unsigned int i486DXExecuteFpu(Layer &cpu, Ctx &ctx)
{
	const unsigned int opCode = ctx.inst.opCode;
	// FWAIT: the unit never holds an unmasked exception, so there is nothing to wait for.
	if(0x9B == opCode) return 1;
	const unsigned int b = ctx.inst.operand[0];
	if(!cpu.state.fpuState.enabled && !RunsWithoutUnit(cpu, opCode, b)) return DeviceNotAvailable(cpu, ctx);
	if(0xC0 <= b) return RegisterForm(cpu, ctx, opCode, b);
	return MemoryForm(cpu, ctx, opCode, (b >> 3) & 7);
}
