// Shifts and rotates (C0, C1, D0-D3), SHLD/SHRD, MUL/IMUL/DIV/IDIV (F6/F7 members 4-7) and the
// two- and three-operand IMUL forms.  Every count is masked before it reaches a C++ shift.
#include "cpu/i486DXShiftMulDivHandlers.h"

using namespace i486Exec;

using namespace i486Exec::shiftMulDiv;

void i486Exec::ClaimShiftMulDivHandlers(HandlerTable &table)
{
	Claim<ShiftMulDiv, 0xC0, 0xC1>(table);
	Claim<ShiftMulDiv, 0xD0, 0xD3>(table);
	Claim<ShiftMulDiv, 0x69, 0x69>(table);
	Claim<ShiftMulDiv, 0x6B, 0x6B>(table);
	Claim<ShiftMulDiv, 0x1AF, 0x1AF>(table);
	ClaimMembers<ShiftGroupMember, 0xC0>(table);
	ClaimMembers<ShiftGroupMember, 0xC1>(table);
	ClaimMembers<ShiftGroupMember, 0xD0>(table);
	ClaimMembers<ShiftGroupMember, 0xD1>(table);
	ClaimMembers<ShiftGroupMember, 0xD2>(table);
	ClaimMembers<ShiftGroupMember, 0xD3>(table);
}

template <class FIDELITY>
unsigned int i486DXFidelityLayer<FIDELITY>::ExecShiftMulDiv(ExecContext &ctx)
{
	return 16 == ctx.inst.operandSize ? ShiftMulDiv::Exec<16>(*this, ctx) : ShiftMulDiv::Exec<32>(*this, ctx);
}

template unsigned int Layer::ExecShiftMulDiv(ExecContext &);
