// Stack access (push/pop through a direct pointer when the bytes lie in one page), the PUSH and
// POP forms, PUSHA/POPA, PUSHF/POPF, near CALL/JMP/RET, Jcc, LOOP, JCXZ, ENTER/LEAVE, group FF.
#include "cpu/i486DXStackHandlers.h"

// Moves values between the CPU and the guest stack and registers the stack and branch opcodes. A
// push or pop checks the limit, tries for a direct pointer to the bytes, falls back to an ordinary
// memory access if there is none, and moves ESP last. The pair and triple forms treat their values
// as one block, so one check and one pointer serve them all, and go value by value when the block
// cannot be handled that way. Errors are reported through pendingFault, which callers must test,
// since the return values do not show them.
template <class FIDELITY>
void i486DXFidelityLayer<FIDELITY>::PushValue(MemoryMap &mem, unsigned int operandSize, uint32_t value)
{
	const unsigned int bytes = (16 == operandSize ? 2 : 4);
	const uint32_t mask = StackMask();
	const uint32_t newESP = state.ESP() - bytes;
	if(!CheckLimit(state.SS(), newESP & mask, bytes)) return;
	const uint32_t linear = state.SS().baseLinearAddr + (newESP & mask);
	if(auto *p = StackBytesPointer(linear, bytes, mem))
	{
		if(2 == bytes) StoreLE<2>(p, value);
		else StoreLE<4>(p, value);
	}
	else if(state.pendingFault.pending)
	{
		return;
	}
	else if(2 == bytes)
	{
		StoreN<2>(mem, StackAddressSize(), state.SS(), newESP, value);
	}
	else
	{
		StoreN<4>(mem, StackAddressSize(), state.SS(), newESP, value);
	}
	state.ESP() = newESP;
}

namespace
{
// A 16-bit stack whose values would run past offset FFFFh wraps: such pushes go value by value.
inline bool WrapsStack16(unsigned int stackAddressSize, uint32_t offset, unsigned int bytes)
{
	// Four bytes at FFFCh end exactly at 10000h and do not wrap; at FFFEh they would reach 10002h
	// and do.
	return 16 == stackAddressSize && 0x10000 < (offset & 0xFFFF) + bytes;
}
} // namespace

// Pushes v[0] first, so it ends up at the highest address and v[N-1] at the new top of the stack.
template <class FIDELITY>
template <unsigned int N>
void i486DXFidelityLayer<FIDELITY>::PushValues(MemoryMap &mem, unsigned int operandSize, const uint32_t (&v)[N])
{
	const unsigned int bytes = (16 == operandSize ? 2 : 4);
	const uint32_t mask = StackMask();
	const uint32_t newESP = state.ESP() - N * bytes;
	const uint32_t linear = state.SS().baseLinearAddr + (newESP & mask);
	if(WrapsStack16(StackAddressSize(), newESP, N * bytes))
	{
		PushValue(mem, operandSize, v[0]);
		// A fault stops the sequence, so later values are not pushed on top of a failed one.
		for(unsigned int i = 1; i < N && !state.pendingFault.pending; ++i) PushValue(mem, operandSize, v[i]);
		return;
	}
	if(!CheckLimit(state.SS(), newESP & mask, N * bytes)) return;
	if(auto *p = StackBytesPointer(linear, N * bytes, mem))
	{
		for(unsigned int i = 0; i < N; ++i)
		{
			// The block is filled from its upper end to match the order of single pushes: with
			// three words v[0] goes to p + 4, v[1] to p + 2 and v[2] to p.
			if(2 == bytes) StoreLE<2>(p + (N - 1 - i) * 2, v[i]);
			else StoreLE<4>(p + (N - 1 - i) * 4, v[i]);
		}
		state.ESP() = newESP;
		return;
	}
	if(state.pendingFault.pending) return;
	for(unsigned int i = 0; i < N; ++i) PushValue(mem, operandSize, v[i]);
}

template <class FIDELITY>
void i486DXFidelityLayer<FIDELITY>::PushPair(MemoryMap &mem, unsigned int operandSize, uint32_t v0, uint32_t v1)
{
	const uint32_t v[2] = {v0, v1};
	PushValues(mem, operandSize, v);
}

template <class FIDELITY>
void i486DXFidelityLayer<FIDELITY>::PushTriple(MemoryMap &mem, unsigned int operandSize, uint32_t v0, uint32_t v1, uint32_t v2)
{
	const uint32_t v[3] = {v0, v1, v2};
	PushValues(mem, operandSize, v);
}

// Returns 0 when the limit check or the pointer lookup fails, and ESP then stays put. A popped
// zero looks the same, so pendingFault has to decide.
template <class FIDELITY>
uint32_t i486DXFidelityLayer<FIDELITY>::PopValue(MemoryMap &mem, unsigned int operandSize)
{
	const unsigned int bytes = (16 == operandSize ? 2 : 4);
	const uint32_t ESP = state.ESP();
	if(!CheckLimit(state.SS(), ESP & StackMask(), bytes)) return 0;
	const uint32_t linear = state.SS().baseLinearAddr + (ESP & StackMask());
	uint32_t v;
	if(auto *p = StackBytesPointer(linear, bytes, mem))
	{
		v = (2 == bytes ? LoadLE<2>(p) : LoadLE<4>(p));
	}
	else if(state.pendingFault.pending)
	{
		return 0;
	}
	else
	{
		v = (2 == bytes ? FetchN<2>(StackAddressSize(), state.SS(), ESP, mem) : FetchN<4>(StackAddressSize(), state.SS(), ESP, mem));
	}
	state.ESP() = ESP + bytes;
	return v;
}

// The reverse of PushValues: v[0] is the value at the top of the stack, the lowest address, and so
// the one pushed last.
template <class FIDELITY>
template <unsigned int N>
void i486DXFidelityLayer<FIDELITY>::PopValues(MemoryMap &mem, unsigned int operandSize, uint32_t (&v)[N])
{
	const unsigned int bytes = (16 == operandSize ? 2 : 4);
	const uint32_t linear = state.SS().baseLinearAddr + (state.ESP() & StackMask());
	const bool wraps = WrapsStack16(StackAddressSize(), state.ESP(), N * bytes);
	// Clearing first gives the caller defined values on the early returns and for entries not
	// reached after a fault.
	for(auto &x : v) x = 0;
	// A wrapping block is not one contiguous range, so the check over the whole block is skipped
	// and PopValue checks each value at its own offset.
	if(!wraps && !CheckLimit(state.SS(), state.ESP() & StackMask(), N * bytes)) return;
	unsigned char *p = wraps ? nullptr : StackBytesPointer(linear, N * bytes, mem);
	if(nullptr != p)
	{
		for(unsigned int i = 0; i < N; ++i) v[i] = (2 == bytes ? LoadLE<2>(p + 2 * i) : LoadLE<4>(p + 4 * i));
		state.ESP() += N * bytes;
		return;
	}
	if(state.pendingFault.pending) return;
	v[0] = PopValue(mem, operandSize);
	for(unsigned int i = 1; i < N && !state.pendingFault.pending; ++i) v[i] = PopValue(mem, operandSize);
}

template <class FIDELITY>
void i486DXFidelityLayer<FIDELITY>::PopPair(MemoryMap &mem, unsigned int operandSize, uint32_t &v0, uint32_t &v1)
{
	// Goes through a local array, so v0 and v1 are assigned even after a fault, with zeros for
	// values that were not read.
	uint32_t v[2];
	PopValues(mem, operandSize, v);
	v0 = v[0];
	v1 = v[1];
}

template <class FIDELITY>
void i486DXFidelityLayer<FIDELITY>::PopTriple(MemoryMap &mem, unsigned int operandSize, uint32_t &v0, uint32_t &v1, uint32_t &v2)
{
	uint32_t v[3];
	PopValues(mem, operandSize, v);
	v0 = v[0];
	v1 = v[1];
	v2 = v[2];
}

using namespace i486Exec;
using namespace i486Exec::stack;

// Enters the Stack handler in the dispatch table for the opcodes it executes. An opcode added to
// the handler is not reached through this table until it is claimed here as well.
void i486Exec::ClaimStackHandlers(HandlerTable &table)
{
	Claim<Stack, 0x50, 0x61>(table);
	Claim<Stack, 0x68, 0x68>(table);
	Claim<Stack, 0x6A, 0x6A>(table);
	Claim<Stack, 0x70, 0x7F>(table);
	// These are the 0Fh-prefixed conditional jumps, the near counterparts of the short ones at 70h
	// to 7Fh.
	Claim<Stack, 0x180, 0x18F>(table);
	Claim<Stack, 0x9C, 0x9D>(table);
	Claim<Stack, 0xC2, 0xC3>(table);
	Claim<Stack, 0xC9, 0xC9>(table);
	Claim<Stack, 0xE0, 0xE3>(table);
	Claim<Stack, 0xE8, 0xE9>(table);
	Claim<Stack, 0xEB, 0xEB>(table);
	Claim<Stack, 0xFF, 0xFF>(table);
}

// Picks the 16- or 32-bit compilation of the handler once, so the operand size is a constant
// inside it.
template <class FIDELITY>
unsigned int i486DXFidelityLayer<FIDELITY>::ExecStack(ExecContext &ctx)
{
	return 16 == ctx.inst.operandSize ? Stack::Exec<16>(*this, ctx) : Stack::Exec<32>(*this, ctx);
}

using Layer = i486DXFidelityLayer<i486DXDefaultFidelityOperation>;
// The template bodies live in this source file, so other units can link only to what is
// instantiated here. PushValues and PopValues are not listed, because the pair and triple forms
// instantiate them.
template void Layer::PushValue(MemoryMap &, unsigned int, uint32_t);
template void Layer::PushPair(MemoryMap &, unsigned int, uint32_t, uint32_t);
template void Layer::PushTriple(MemoryMap &, unsigned int, uint32_t, uint32_t, uint32_t);
template uint32_t Layer::PopValue(MemoryMap &, unsigned int);
template void Layer::PopPair(MemoryMap &, unsigned int, uint32_t &, uint32_t &);
template void Layer::PopTriple(MemoryMap &, unsigned int, uint32_t &, uint32_t &, uint32_t &);
template unsigned int Layer::ExecStack(ExecContext &);
