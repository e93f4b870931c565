// MOV in its forms, MOVZX/MOVSX, XCHG, BSWAP, LEA, XLAT, CBW/CWDE, CWD/CDQ, the flag
// instructions (LAHF, SAHF, CLC, STC, CMC, CLD, STD, CLI, STI), SETcc, CMPXCHG and XADD.
#include "cpu/i486DXDataMoveHandlers.h"

using namespace i486Exec;

using namespace i486Exec::dataMove;

void i486Exec::ClaimDataMoveHandlers(HandlerTable &table)
{
	ClaimByForm<DataMove, 0x86, 0x8E>(table);
	Claim<DataMove, 0x90, 0x99>(table);
	Claim<DataMove, 0x9E, 0xA3>(table);
	Claim<DataMove, 0xB0, 0xBF>(table);
	ClaimByForm<DataMove, 0xC6, 0xC7>(table);
	Claim<DataMove, 0xF8, 0xFD>(table);
	ClaimByForm<DataMove, 0x190, 0x19F>(table);
	ClaimByForm<DataMove, 0x1B6, 0x1B7>(table);
	ClaimByForm<DataMove, 0x1BE, 0x1BF>(table);
}

template <class FIDELITY>
unsigned int i486DXFidelityLayer<FIDELITY>::ExecDataMove(ExecContext &ctx)
{
	return 16 == ctx.inst.operandSize ? DataMove::Exec<16>(*this, ctx) : DataMove::Exec<32>(*this, ctx);
}

template unsigned int Layer::ExecDataMove(ExecContext &);
