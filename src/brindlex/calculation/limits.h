// The twelve limits of one calculation and the one-byte kind that names each.
// Every limit check of the formula front end and the evaluator reads these.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace brindlex::calculation {

// The one list of the limits, in kind order: X(kind, field and key, default, what
// it protects against).
#define BX_CALCULATION_LIMITS(X)                                                                                      \
    X(FormulaTokens, max_formula_tokens, 8192, "a formula of countless tokens")                                       \
    X(FormulaSourceBytes, max_formula_source_bytes, 1048576, "a formula text past 1 MiB")                             \
    X(FormulaAstNodes, max_formula_ast_nodes, 8192, "a formula tree of countless nodes")                              \
    X(FormulaNestingDepth, max_formula_nesting_depth, 256, "stack exhaustion by nested expressions")                  \
    X(DependencyEdges, max_dependency_edges, 10000000, "a dependency graph exhausting memory")                        \
    X(ReferenceAreas, max_reference_areas, 8192, "a union of countless reference areas")                              \
    X(ArrayCells, max_array_cells, 1000000, "an array value exhausting memory")                                       \
    X(TextBytes, max_text_bytes, 32767, "a text value longer than a cell holds")                                      \
    X(FunctionIterations, max_function_iterations, 1000000, "a function looping without end")                         \
    X(LetBindings, max_let_bindings, 126, "a LET of countless names")                                                 \
    X(LambdaDepth, max_lambda_depth, 256, "stack exhaustion by nested LAMBDA calls")                                  \
    X(LambdaInvocations, max_lambda_invocations, 1000000, "LAMBDA calls without end")

/// One byte, 0 to 11 in the field order of CalculationLimits; 12 stands for
/// "no limit kind" where an optional kind is stored.
enum class LimitKind : std::uint8_t {
#define BX_LIMIT_KIND(kind, field, fallback, reason) kind,
    BX_CALCULATION_LIMITS(BX_LIMIT_KIND)
#undef BX_LIMIT_KIND
    None,
};

inline constexpr std::size_t limit_kind_count = static_cast<std::size_t>(LimitKind::None);
static_assert(limit_kind_count == 12);

struct CalculationLimits {
#define BX_LIMIT_FIELD(kind, field, fallback, reason) std::uint64_t field = fallback;
    BX_CALCULATION_LIMITS(BX_LIMIT_FIELD)
#undef BX_LIMIT_FIELD

    /// The limit of kind k (LimitKind::None is not a limit and must not be asked).
    [[nodiscard]] constexpr std::uint64_t limit(LimitKind kind) const
    {
        switch (kind) {
#define BX_LIMIT_CASE(kind, field, fallback, reason)                                                                  \
    case LimitKind::kind: return field;
            BX_CALCULATION_LIMITS(BX_LIMIT_CASE)
#undef BX_LIMIT_CASE
        case LimitKind::None: break;
        }
        return 0;
    }

    friend constexpr bool operator==(const CalculationLimits&, const CalculationLimits&) = default;
};

/// The limit's key, the matching CalculationLimits field name ("" for None).
[[nodiscard]] constexpr std::string_view limit_key(LimitKind kind)
{
    switch (kind) {
#define BX_LIMIT_KEY(kind, field, fallback, reason)                                                                   \
    case LimitKind::kind: return #field;
        BX_CALCULATION_LIMITS(BX_LIMIT_KEY)
#undef BX_LIMIT_KEY
    case LimitKind::None: break;
    }
    return "";
}

/// The LimitKind variant name ("ArrayCells"); "None" for LimitKind::None.
[[nodiscard]] constexpr std::string_view limit_kind_name(LimitKind kind)
{
    switch (kind) {
#define BX_LIMIT_NAME(kind, field, fallback, reason)                                                                  \
    case LimitKind::kind: return #kind;
        BX_CALCULATION_LIMITS(BX_LIMIT_NAME)
#undef BX_LIMIT_NAME
    case LimitKind::None: break;
    }
    return "None";
}

/// What the limit protects against ("" for None).
[[nodiscard]] constexpr std::string_view limit_reason(LimitKind kind)
{
    switch (kind) {
#define BX_LIMIT_REASON(kind, field, fallback, reason)                                                                \
    case LimitKind::kind: return reason;
        BX_CALCULATION_LIMITS(BX_LIMIT_REASON)
#undef BX_LIMIT_REASON
    case LimitKind::None: break;
    }
    return "";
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
