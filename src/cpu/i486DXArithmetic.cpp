// ADD, OR, ADC, SBB, AND, SUB, XOR, CMP in all encodings; TEST; INC/DEC; group FE; and the
// TEST/NOT/NEG members of groups F6/F7 (their multiply and divide members live with the shifts).
#include "cpu/i486DXArithmeticHandlers.h"

using namespace i486Exec;

using namespace i486Exec::arithmetic;

void i486Exec::ClaimArithmeticHandlers(HandlerTable &table)
{
	ClaimByForm<Arithmetic, 0x00, 0x05>(table);
	ClaimByForm<Arithmetic, 0x08, 0x0D>(table);
	ClaimByForm<Arithmetic, 0x10, 0x15>(table);
	ClaimByForm<Arithmetic, 0x18, 0x1D>(table);
	ClaimByForm<Arithmetic, 0x20, 0x25>(table);
	ClaimByForm<Arithmetic, 0x28, 0x2D>(table);
	ClaimByForm<Arithmetic, 0x30, 0x35>(table);
	ClaimByForm<Arithmetic, 0x38, 0x3D>(table);
	ClaimByForm<Arithmetic, 0x40, 0x4F>(table);
	ClaimByForm<Arithmetic, 0x80, 0x85>(table);
	ClaimByForm<Arithmetic, 0xA8, 0xA9>(table);
	ClaimByForm<Arithmetic, 0xF6, 0xF7>(table);
	ClaimByForm<Arithmetic, 0xFE, 0xFE>(table);
	ClaimMembers<ImmGroupMember, 0x80>(table);
	ClaimMembers<ImmGroupMember, 0x81>(table);
	ClaimMembers<ImmGroupMember, 0x82>(table);
	ClaimMembers<ImmGroupMember, 0x83>(table);
	ClaimMembers<UnaryGroupMember, 0xF6>(table);
	ClaimMembers<UnaryGroupMember, 0xF7>(table);
}

// Shared with group FF (stack family): INC/DEC of a 16- or 32-bit r/m operand.
unsigned int i486ExecIncDecRM(Layer &cpu, Ctx &ctx, bool dec)
{
	return 16 == ctx.inst.operandSize ? IncDecRM<16>(cpu, ctx, dec) : IncDecRM<32>(cpu, ctx, dec);
}

template <class FIDELITY>
unsigned int i486DXFidelityLayer<FIDELITY>::ExecArithmetic(ExecContext &ctx)
{
	return 16 == ctx.inst.operandSize ? Arithmetic::Exec<16>(*this, ctx) : Arithmetic::Exec<32>(*this, ctx);
}

template unsigned int Layer::ExecArithmetic(ExecContext &);
