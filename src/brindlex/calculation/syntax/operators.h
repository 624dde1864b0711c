// The operators of the formula language, below both the tokens that spell
// them and the syntax tree that holds them.
#pragma once

#include <cstdint>

namespace brindlex::calculation {

enum class BinaryOperator : std::uint8_t {
    Add = 0,
    Subtract = 1,
    Multiply = 2,
    Divide = 3,
    Power = 4,
    Concat = 5,
    Equal = 6,
    NotEqual = 7,
    Less = 8,
    LessEqual = 9,
    Greater = 10,
    GreaterEqual = 11,
};

enum class UnaryOperator : std::uint8_t { Negate = 0, Plus = 1, Percent = 2 };

} // namespace brindlex::calculation
