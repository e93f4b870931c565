// The handlers the run loop runs inline instead of calling them through the dispatch table: the
// most frequent 32-bit forms of ordinary code (internal to the CPU).  Each is the very handler the
// table holds, compiled a second time into the loop, so the two cannot disagree.
#pragma once

#include <array>
#include <tuple>
#include <utility>

#include "cpu/i486DXArithmeticHandlers.h"
#include "cpu/i486DXDataMoveHandlers.h"
#include "cpu/i486DXShiftMulDivHandlers.h"
#include "cpu/i486DXStackHandlers.h"

namespace i486Exec
{
namespace inlineForms
{
template <uint32_t op, RMForm form>
using Arith = Fixed<arithmetic::Arithmetic, 32, op, form>;
template <uint32_t op>
using ArithReg = Arith<op, RM_REG>;
template <uint32_t op, RMForm form>
using Move = Fixed<dataMove::DataMove, 32, op, form>;
template <uint32_t op>
using MoveEither = Move<op, RM_EITHER>;
template <uint32_t op>
using Stack = Fixed<stack::Stack, 32, op, RM_EITHER>;
template <uint32_t op, unsigned int member, RMForm form>
using Imm = arithmetic::ImmGroupMember<32, op, member, form>;
template <uint32_t op, unsigned int member>
using Shift = shiftMulDiv::ShiftGroupMember<32, op, member, RM_REG>;

// The handlers of opcodes first..last, one template argument each.
template <template <uint32_t> class H, uint32_t first, uint32_t... i>
auto RangeOf(std::integer_sequence<uint32_t, i...>) -> std::tuple<H<first + i>...>;
template <template <uint32_t> class H, uint32_t first, uint32_t last>
using Range = decltype(RangeOf<H, first>(std::make_integer_sequence<uint32_t, last - first + 1>()));
// ALU r/m,r and r,r/m of one operation (its opcodes op and op + 2), register and memory forms.
template <uint32_t op>
using AluForms = std::tuple<Arith<op, RM_REG>, Arith<op, RM_MEM>, Arith<op + 2, RM_REG>, Arith<op + 2, RM_MEM>>;
template <unsigned int member>
using ImmForms = std::tuple<Imm<0x83, member, RM_REG>, Imm<0x83, member, RM_MEM>, Imm<0x81, member, RM_REG>, Imm<0x81, member, RM_MEM>>;

template <class... T>
using Cat = decltype(std::tuple_cat(std::declval<T>()...));
using Handlers = Cat<AluForms<0x01>, AluForms<0x09>, AluForms<0x21>, AluForms<0x29>, AluForms<0x31>, AluForms<0x39>, ImmForms<0>, ImmForms<4>, ImmForms<5>,
                     ImmForms<7>, Range<ArithReg, 0x40, 0x4F>, std::tuple<Arith<0x85, RM_REG>, Arith<0x3D, RM_REG>>,
                     std::tuple<Move<0x89, RM_REG>, Move<0x89, RM_MEM>, Move<0x8B, RM_REG>, Move<0x8B, RM_MEM>, Move<0x8D, RM_MEM>, Move<0x88, RM_MEM>,
                                Move<0x8A, RM_MEM>, Move<0xC7, RM_MEM>, Move<0x1B6, RM_MEM>, Move<0x1B6, RM_REG>, Move<0x1B7, RM_MEM>>,
                     Range<MoveEither, 0xB8, 0xBF>, Range<Stack, 0x50, 0x5F>, Range<Stack, 0x70, 0x7F>, Range<Stack, 0x180, 0x18F>,
                     std::tuple<Stack<0xE8>, Stack<0xE9>, Stack<0xEB>, Stack<0xC3>>,
                     std::tuple<Shift<0xC1, 4>, Shift<0xC1, 5>, Shift<0xC1, 7>, Shift<0xC1, 0>, Shift<0xD1, 4>>>;
constexpr size_t COUNT = std::tuple_size_v<Handlers>;

template <size_t... i>
constexpr std::array<Handler, COUNT> RunsOf(std::index_sequence<i...>)
{
	return {&std::tuple_element_t<i, Handlers>::Run...};
}
inline constexpr std::array<Handler, COUNT> runs = RunsOf(std::make_index_sequence<COUNT>());

// 1 + the handler's place in the list, or 0 when the loop calls it through the table.
inline uint8_t IndexOf(Handler h)
{
	for(size_t i = 0; i < COUNT; ++i)
	{
		if(runs[i] == h) return (uint8_t)(i + 1);
	}
	return 0;
}

// Inline handler number n (1-based).
template <size_t n>
I486_INLINE unsigned int Run(Layer &cpu, Ctx &ctx)
{
	return std::tuple_element_t<n - 1, Handlers>::Run(cpu, ctx);
}
} // namespace inlineForms
} // namespace i486Exec
