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
using MoveReg = Move<op, RM_REG>;
template <uint32_t op>
using Stack = Fixed<stack::Stack, 32, op, RM_EITHER>;
template <uint32_t op, unsigned int member, RMForm form>
using Imm = arithmetic::ImmGroupMember<32, op, member, form>;
template <uint32_t op, unsigned int member, RMForm form>
using Unary = arithmetic::UnaryGroupMember<32, op, member, form>;
template <uint32_t op, unsigned int member>
using Shift = shiftMulDiv::ShiftGroupMember<32, op, member, RM_REG>;
template <uint32_t op>
using Multiply = Fixed<shiftMulDiv::ShiftMulDiv, 32, op, RM_EITHER>;

template <class... T>
using Cat = decltype(std::tuple_cat(std::declval<T>()...));
// The handlers of opcodes first..last, one template argument each.
template <template <uint32_t> class H, uint32_t first, uint32_t... i>
auto RangeOf(std::integer_sequence<uint32_t, i...>) -> std::tuple<H<first + i>...>;
template <template <uint32_t> class H, uint32_t first, uint32_t last>
using Range = decltype(RangeOf<H, first>(std::make_integer_sequence<uint32_t, last - first + 1>()));
// ALU r/m,r and r,r/m of one operation (opcodes op..op + 3: bytes, then the operand size),
// register and memory forms.
template <uint32_t op>
using AluForms = std::tuple<Arith<op, RM_REG>, Arith<op, RM_MEM>, Arith<op + 1, RM_REG>, Arith<op + 1, RM_MEM>, Arith<op + 2, RM_REG>,
                            Arith<op + 2, RM_MEM>, Arith<op + 3, RM_REG>, Arith<op + 3, RM_MEM>>;
template <uint32_t op, unsigned int member>
using ImmForms = std::tuple<Imm<op, member, RM_REG>, Imm<op, member, RM_MEM>>;
template <unsigned int member>
using DwordImmForms = Cat<ImmForms<0x83, member>, ImmForms<0x81, member>>;

using Handlers = Cat<
    // Arithmetic, compares and tests.
    AluForms<0x00>, AluForms<0x08>, AluForms<0x20>, AluForms<0x28>, AluForms<0x30>, AluForms<0x38>, DwordImmForms<0>, DwordImmForms<1>,
    DwordImmForms<4>, DwordImmForms<5>, DwordImmForms<6>, DwordImmForms<7>, ImmForms<0x80, 7>, ImmForms<0x80, 4>, ImmForms<0x80, 0>,
    Range<ArithReg, 0x40, 0x4F>,
    std::tuple<Arith<0x84, RM_REG>, Arith<0x84, RM_MEM>, Arith<0x85, RM_REG>, Arith<0x85, RM_MEM>, Arith<0x3C, RM_REG>, Arith<0x3D, RM_REG>,
               Arith<0x24, RM_REG>, Arith<0x25, RM_REG>, Arith<0x04, RM_REG>, Arith<0x05, RM_REG>, Arith<0x2D, RM_REG>, Arith<0xA8, RM_REG>,
               Arith<0xA9, RM_REG>, Unary<0xF7, 0, RM_REG>, Unary<0xF7, 0, RM_MEM>, Unary<0xF6, 0, RM_MEM>, Unary<0xF7, 2, RM_REG>,
               Unary<0xF7, 3, RM_REG>>,
    // Data movement.
    std::tuple<Move<0x89, RM_REG>, Move<0x89, RM_MEM>, Move<0x8B, RM_REG>, Move<0x8B, RM_MEM>, Move<0x88, RM_REG>, Move<0x88, RM_MEM>,
               Move<0x8A, RM_REG>, Move<0x8A, RM_MEM>, Move<0x8D, RM_MEM>, Move<0xC6, RM_MEM>, Move<0xC7, RM_MEM>, Move<0x1B6, RM_REG>,
               Move<0x1B6, RM_MEM>, Move<0x1B7, RM_REG>, Move<0x1B7, RM_MEM>, Move<0x1BE, RM_REG>, Move<0x1BE, RM_MEM>, Move<0x1BF, RM_REG>,
               Move<0x1BF, RM_MEM>, MoveEither<0x90>, MoveEither<0x99>>,
    Range<MoveEither, 0xB0, 0xBF>, Range<MoveReg, 0x190, 0x19F>,
    // Stack and near transfers.
    Range<Stack, 0x50, 0x5F>, Range<Stack, 0x70, 0x7F>, Range<Stack, 0x180, 0x18F>,
    std::tuple<Stack<0xE8>, Stack<0xE9>, Stack<0xEB>, Stack<0xC3>, Stack<0xC2>, Stack<0x68>, Stack<0x6A>, Stack<0xC9>, Stack<0xFF>>,
    // Shifts and multiplication.
    std::tuple<Shift<0xC1, 4>, Shift<0xC1, 5>, Shift<0xC1, 7>, Shift<0xC1, 0>, Shift<0xC1, 1>, Shift<0xD1, 4>, Shift<0xD1, 5>, Shift<0xD1, 7>,
               Shift<0xD1, 0>, Shift<0xD1, 1>, Shift<0xD3, 4>, Shift<0xD3, 5>, Shift<0xD3, 7>, Multiply<0x1AF>, Multiply<0x69>,
               Multiply<0x6B>>>;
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
