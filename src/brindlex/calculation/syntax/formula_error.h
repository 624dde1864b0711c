// The evaluator's one-byte error value. Bytes 0 to 11 are resource-limit errors
// carrying the LimitKind of the same number; 12 to 21 are the ordinary errors;
// 22 stands for "no error" where an operation reports an optional error.
#pragma once

#include "brindlex/calculation/limits.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace brindlex::calculation {

enum class FormulaError : std::uint8_t {
    // 0..11: resource_limit_error(kind)
    Div0 = 12,
    NA = 13,
    Name = 14,
    Null = 15,
    Num = 16,
    Ref = 17,
    Value = 18,
    Spill = 19,
    Calc = 20,
    Unsupported = 21,
    NoError = 22,
};

[[nodiscard]] constexpr FormulaError resource_limit_error(LimitKind kind)
{
    return static_cast<FormulaError>(static_cast<std::uint8_t>(kind));
}

[[nodiscard]] constexpr bool is_resource_limit(FormulaError error)
{
    return static_cast<std::uint8_t>(error) < limit_kind_count;
}

/// The kind a resource-limit error carries; None for every other error.
[[nodiscard]] constexpr LimitKind error_limit_kind(FormulaError error)
{
    return is_resource_limit(error) ? static_cast<LimitKind>(static_cast<std::uint8_t>(error)) : LimitKind::None;
}

/// Display text: every resource-limit error shows "#RESOURCE!".
[[nodiscard]] constexpr std::string_view formula_error_text(FormulaError error)
{
    constexpr std::string_view texts[] = {
        "#DIV/0!", "#N/A", "#NAME?", "#NULL!", "#NUM!", "#REF!",
        "#VALUE!", "#SPILL!", "#CALC!", "#UNSUPPORTED!", "#RESOURCE!",
    };
    auto byte = static_cast<std::uint8_t>(error);
    if (byte < 12 || byte > 21)
        return texts[10];
    return texts[byte - 12];
}

/// The variant name for diagnostics: "Div0" ... "Unsupported", "NoError", and
/// "ResourceLimit(<kind>)" for a resource-limit error. Nothing parses it.
[[nodiscard]] std::string formula_error_debug_name(FormulaError error);

} // namespace brindlex::calculation
