// The twelve limits of one calculation and the one-byte kind that names each.
// Every limit check of the formula front end and the evaluator reads these.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace brindlex::calculation {

/// One byte, 0 to 11 in the field order of CalculationLimits; 12 stands for
/// "no limit kind" where an optional kind is stored.
enum class LimitKind : std::uint8_t {
    FormulaTokens = 0,
    FormulaSourceBytes = 1,
    FormulaAstNodes = 2,
    FormulaNestingDepth = 3,
    DependencyEdges = 4,
    ReferenceAreas = 5,
    ArrayCells = 6,
    TextBytes = 7,
    FunctionIterations = 8,
    LetBindings = 9,
    LambdaDepth = 10,
    LambdaInvocations = 11,
    None = 12,
};

inline constexpr std::size_t limit_kind_count = 12;

struct CalculationLimits {
    std::uint64_t max_formula_tokens = 8192;
    std::uint64_t max_formula_source_bytes = 1048576;
    std::uint64_t max_formula_ast_nodes = 8192;
    std::uint64_t max_formula_nesting_depth = 256;
    std::uint64_t max_dependency_edges = 10000000;
    std::uint64_t max_reference_areas = 8192;
    std::uint64_t max_array_cells = 1000000;
    std::uint64_t max_text_bytes = 32767;
    std::uint64_t max_function_iterations = 1000000;
    std::uint64_t max_let_bindings = 126;
    std::uint64_t max_lambda_depth = 256;
    std::uint64_t max_lambda_invocations = 1000000;

    /// The limit of kind k (LimitKind::None is not a limit and must not be asked).
    [[nodiscard]] constexpr std::uint64_t limit(LimitKind kind) const
    {
        switch (kind) {
        case LimitKind::FormulaTokens: return max_formula_tokens;
        case LimitKind::FormulaSourceBytes: return max_formula_source_bytes;
        case LimitKind::FormulaAstNodes: return max_formula_ast_nodes;
        case LimitKind::FormulaNestingDepth: return max_formula_nesting_depth;
        case LimitKind::DependencyEdges: return max_dependency_edges;
        case LimitKind::ReferenceAreas: return max_reference_areas;
        case LimitKind::ArrayCells: return max_array_cells;
        case LimitKind::TextBytes: return max_text_bytes;
        case LimitKind::FunctionIterations: return max_function_iterations;
        case LimitKind::LetBindings: return max_let_bindings;
        case LimitKind::LambdaDepth: return max_lambda_depth;
        case LimitKind::LambdaInvocations: return max_lambda_invocations;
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
    case LimitKind::FormulaTokens: return "max_formula_tokens";
    case LimitKind::FormulaSourceBytes: return "max_formula_source_bytes";
    case LimitKind::FormulaAstNodes: return "max_formula_ast_nodes";
    case LimitKind::FormulaNestingDepth: return "max_formula_nesting_depth";
    case LimitKind::DependencyEdges: return "max_dependency_edges";
    case LimitKind::ReferenceAreas: return "max_reference_areas";
    case LimitKind::ArrayCells: return "max_array_cells";
    case LimitKind::TextBytes: return "max_text_bytes";
    case LimitKind::FunctionIterations: return "max_function_iterations";
    case LimitKind::LetBindings: return "max_let_bindings";
    case LimitKind::LambdaDepth: return "max_lambda_depth";
    case LimitKind::LambdaInvocations: return "max_lambda_invocations";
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

} // namespace brindlex::calculation
