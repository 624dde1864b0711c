// The family table: which entry points answer the calls of each family. A
// family whose bodies are built adds its entries here, one line each.
#include "brindlex/calculation/functions/family_bodies.h"

#include "brindlex/calculation/functions/aggregate_functions.h"

#include <array>

namespace brindlex::calculation {

namespace {

using FamilyBody = BodyResult (*)(const EvaluationContext&, const EvaluationFrame&, FunctionIndex, ArgumentList);

// The scalar entry of a numeric family: its body's result leaves through the
// one finite check.
template <FamilyBody body>
RuntimeValue numeric_family_call(const EvaluationContext& context, const EvaluationFrame& frame, FunctionIndex index,
    ArgumentList arguments)
{
    return leave_numeric_body(body(context, frame, index, arguments));
}

constexpr FamilyEntryPoints entries_of(FunctionFamily family)
{
    switch (family) {
    case FunctionFamily::Lambda:
        return {.array = lambda_family_array_call,
                .exact_scalar = lambda_family_scalar_call,
                .value = lambda_family_value_call};
    case FunctionFamily::Legacy: return {.scalar = legacy_family_call};
    case FunctionFamily::Logical: return {.scalar = logical_family_call};
    case FunctionFamily::Math: return {.scalar = numeric_family_call<math_family_body>};
    case FunctionFamily::Trigonometry: return {.scalar = numeric_family_call<trigonometry_family_body>};
    case FunctionFamily::Combinatorics: return {.scalar = numeric_family_call<combinatorics_family_body>};
    case FunctionFamily::SumOfSquares: return {.scalar = numeric_family_call<sum_of_squares_family_body>};
    case FunctionFamily::Engineering: return {.scalar = numeric_family_call<engineering_family_body>};
    case FunctionFamily::Statistical: return {.scalar = numeric_family_call<statistical_family_body>};
    case FunctionFamily::StatisticalAdditional:
        return {.scalar = numeric_family_call<statistical_additional_family_body>};
    case FunctionFamily::Financial: return {.scalar = numeric_family_call<financial_family_body>};
    case FunctionFamily::FinancialAdditional: return {.scalar = numeric_family_call<financial_additional_family_body>};
    case FunctionFamily::Core: return {.scalar = core_family_call, .array = core_family_array_call};
    case FunctionFamily::Aggregate: return {.scalar = aggregate_family_call, .callable = apply_builtin_aggregate};
    case FunctionFamily::Grouping:
        return {.scalar = grouping_family_call,
                .array = grouping_family_array_call,
                .callable = grouping_family_callable};
    case FunctionFamily::Lookup: return {.scalar = lookup_family_call};
    case FunctionFamily::DynamicArray:
        return {.scalar = dynamic_array_family_scalar_call, .array = dynamic_array_family_array_call};
    case FunctionFamily::Information:
        return {.scalar = information_family_call, .array = information_family_array_call};
    case FunctionFamily::Text: return {.scalar = numeric_family_call<text_family_body>};
    case FunctionFamily::TextAdditional: return {.scalar = numeric_family_call<text_additional_family_body>};
    case FunctionFamily::RegexText: return {.scalar = regex_text_family_call, .array = regex_text_family_array_call};
    case FunctionFamily::Date: return {.scalar = numeric_family_call<date_family_body>};
    case FunctionFamily::Time: return {.scalar = numeric_family_call<time_family_body>};
    // Not a family of bodies: a call of an unknown name gives #UNSUPPORTED!.
    case FunctionFamily::Unknown: break;
    }
    return {};
}

// Indexed by family; the last slot answers Unknown and anything past it.
constexpr std::array<FamilyEntryPoints, function_family_count + 1> family_table = [] {
    std::array<FamilyEntryPoints, function_family_count + 1> table{};
    for (std::size_t family = 0; family <= function_family_count; ++family)
        table[family] = entries_of(static_cast<FunctionFamily>(family));
    return table;
}();

} // namespace

const FamilyEntryPoints& family_entry_points(FunctionFamily family)
{
    const auto slot = static_cast<std::size_t>(family);
    return family_table[slot < family_table.size() ? slot : function_family_count];
}

} // namespace brindlex::calculation
