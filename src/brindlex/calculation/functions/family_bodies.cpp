// The family table: which entry points answer the calls of each family. A
// family whose bodies are built adds its entries here, one line each.
#include "brindlex/calculation/functions/family_bodies.h"

#include "brindlex/calculation/functions/aggregate_functions.h"
#include "brindlex/calculation/functions/grouping_functions.h"

#include <array>

namespace brindlex::calculation {

namespace {

constexpr FamilyEntryPoints entries_of(FunctionFamily family)
{
    switch (family) {
    case FunctionFamily::Lambda:
        return {.array = lambda_family_array_call,
                .exact_scalar = lambda_family_scalar_call,
                .value = lambda_family_value_call};
    case FunctionFamily::Legacy: return {.scalar = legacy_family_call};
    case FunctionFamily::Logical: return {.scalar = logical_family_call};
    case FunctionFamily::Math: return {.scalar = math_family_call};
    case FunctionFamily::Trigonometry: return {.scalar = trigonometry_family_call};
    case FunctionFamily::Combinatorics: return {.scalar = combinatorics_family_call};
    case FunctionFamily::SumOfSquares: return {.scalar = sum_of_squares_family_call};
    case FunctionFamily::Engineering: return {.scalar = engineering_family_call};
    case FunctionFamily::Statistical: return {.scalar = statistical_family_call};
    case FunctionFamily::StatisticalAdditional: return {.scalar = statistical_additional_family_call};
    case FunctionFamily::Financial: return {.scalar = financial_family_call};
    case FunctionFamily::FinancialAdditional: return {.scalar = financial_additional_family_call};
    case FunctionFamily::Core: return {.scalar = core_family_call, .array = core_family_array_call};
    case FunctionFamily::Aggregate: return {.scalar = aggregate_family_call, .callable = apply_builtin_aggregate};
    case FunctionFamily::Grouping:
        return {.scalar = grouping_family_call, .array = grouping_family_array_call, .callable = apply_builtin_percentof};
    case FunctionFamily::Lookup: return {.scalar = lookup_family_call};
    case FunctionFamily::DynamicArray:
        return {.scalar = dynamic_array_family_scalar_call, .array = dynamic_array_family_array_call};
    case FunctionFamily::Information:
        return {.scalar = information_family_call, .array = information_family_array_call};
    case FunctionFamily::Text: return {.scalar = text_family_call};
    case FunctionFamily::TextAdditional: return {.scalar = text_additional_family_call};
    case FunctionFamily::RegexText: return {.scalar = regex_text_family_call, .array = regex_text_family_array_call};
    case FunctionFamily::Date: return {.scalar = date_family_call};
    case FunctionFamily::Time: return {.scalar = time_family_call};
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
