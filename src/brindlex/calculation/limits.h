// The twelve limits of one calculation and the one-byte kind that names each.
// The formula front end and the evaluator read these, and hold a count to one
// through within or remaining on the record.
#pragma once

#include "brindlex/common/limit_list.h"

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace brindlex::calculation {

// The one list of the limits, in kind order: X(field and key, default, why
// the default is that value, what it protects against, kind).
#define BX_CALCULATION_LIMITS(X)                                                                                      \
    X(max_formula_tokens, 8192, "", "a formula of countless tokens", FormulaTokens)                                   \
    X(max_formula_source_bytes, 1048576, "", "a formula text past 1 MiB", FormulaSourceBytes)                         \
    X(max_formula_ast_nodes, 8192, "", "a formula tree of countless nodes", FormulaAstNodes)                          \
    X(max_formula_nesting_depth, 256, "the parser's own depth bound, which no setting raises",                        \
      "stack exhaustion by nested expressions", FormulaNestingDepth)                                                  \
    X(max_dependency_edges, 10000000, "", "a dependency graph exhausting memory", DependencyEdges)                    \
    X(max_reference_areas, 8192, "", "a union of countless reference areas", ReferenceAreas)                          \
    X(max_array_cells, 1000000, "", "an array value exhausting memory", ArrayCells)                                   \
    X(max_text_bytes, 32767, "", "a text value longer than a cell holds", TextBytes)                                  \
    X(max_function_iterations, 1000000, "", "a function looping without end", FunctionIterations)                     \
    X(max_let_bindings, 126, "", "a LET of countless names", LetBindings)                                             \
    X(max_lambda_depth, 256, "", "stack exhaustion by nested LAMBDA calls", LambdaDepth)                              \
    X(max_lambda_invocations, 1000000, "", "LAMBDA calls without end", LambdaInvocations)

/// One byte, 0 to 11 in the field order of CalculationLimits; 12 stands for
/// "no limit kind" where an optional kind is stored.
#define BX_LIMIT_KIND_ENUMERATOR(field, fallback, basis, reason, kind) kind,
enum class LimitKind : std::uint8_t {
    BX_CALCULATION_LIMITS(BX_LIMIT_KIND_ENUMERATOR)
    None,
};
#undef BX_LIMIT_KIND_ENUMERATOR

inline constexpr std::size_t limit_kind_count = static_cast<std::size_t>(LimitKind::None);
static_assert(limit_kind_count == 12);

struct CalculationLimits {
    // The fields, limit(LimitKind), the value of one, within and remaining
    // (LimitKind::None is not a limit and must not be asked).
    BX_LIMIT_RECORD(CalculationLimits, LimitKind, BX_CALCULATION_LIMITS)

    /// Not for a count held as a double (a truncated argument): converting it
    /// would cut it, so within_function_iterations compares one as written.
    template <std::floating_point Count>
    bool within(LimitKind kind, Count actual) const = delete;
};

// limit_key(LimitKind), the matching CalculationLimits field name, and
// limit_reason(LimitKind), what the limit protects against: "" for None.
BX_DEFINE_LIMIT_TEXTS(CalculationLimits, LimitKind, BX_CALCULATION_LIMITS, limit_key, limit_reason)

/// The LimitKind variant name ("ArrayCells"); "None" for LimitKind::None.
[[nodiscard]] constexpr std::string_view limit_kind_name(LimitKind kind)
{
#define BX_LIMIT_KIND_NAME(field, fallback, basis, reason, kind)                                                      \
    case LimitField::field: return #kind;
    BX_LIMIT_SWITCH(CalculationLimits, kind, BX_CALCULATION_LIMITS, BX_LIMIT_KIND_NAME)
#undef BX_LIMIT_KIND_NAME
    return "None";
}

/// The exact, case-sensitive key gives its kind; any other text gives None.
[[nodiscard]] constexpr LimitKind limit_key_to_kind(std::string_view key)
{
    for (std::uint8_t byte = 0; byte < limit_kind_count; ++byte) {
        if (limit_key(static_cast<LimitKind>(byte)) == key)
            return static_cast<LimitKind>(byte);
    }
    return LimitKind::None;
}

/// Not a user limit: the depth of defined names evaluated one inside another.
/// Evaluation keeps no visited set, so a name whose formula names itself (or a
/// chain of distinct names, each using the next) is cut off here with #REF!.
inline constexpr int max_defined_name_chain = 256;

} // namespace brindlex::calculation
