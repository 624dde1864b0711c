// The family table: which entry points answer the calls of each family. A
// family whose bodies are built adds its entries here, one line each.
#include "brindlex/calculation/functions/family_bodies.h"

#include "brindlex/calculation/catalog/registry.h"
#include "brindlex/calculation/functions/aggregate_functions.h"

#include <array>
#include <cassert>

namespace brindlex::calculation {

namespace {

using FamilyBody = BodyResult (*)(const EvaluationContext&, const EvaluationFrame&, FunctionIndex, ArgumentList);

// The dispatcher checks a call's count against its row and the binder appends
// no more than the row's maximum, so no body checks the count again: each
// indexes the arguments its row guarantees.
template <FunctionFamily family, auto entry>
auto within_arity(const EvaluationContext& context, const EvaluationFrame& frame, FunctionIndex index,
    ArgumentList arguments)
{
    assert(descriptor_at(family, index) != nullptr && descriptor_at(family, index)->arity.accepts(arguments.size())
        && "a body is called with a count its row refuses");
    return entry(context, frame, index, arguments);
}

// The scalar entry of a numeric family: its body's result leaves through the
// one finite check.
template <FunctionFamily family, FamilyBody body>
RuntimeValue numeric_family_call(const EvaluationContext& context, const EvaluationFrame& frame, FunctionIndex index,
    ArgumentList arguments)
{
    return leave_numeric_body(within_arity<family, body>(context, frame, index, arguments));
}

using F = FunctionFamily;

constexpr FamilyEntryPoints entries_of(FunctionFamily family)
{
    switch (family) {
    case F::Lambda:
        return {.array = within_arity<F::Lambda, lambda_family_array_call>,
                .exact_scalar = within_arity<F::Lambda, lambda_family_scalar_call>,
                .value = within_arity<F::Lambda, lambda_family_value_call>};
    case F::Legacy: return {.scalar = within_arity<F::Legacy, legacy_family_call>};
    case F::Logical: return {.scalar = within_arity<F::Logical, logical_family_call>};
    case F::Math: return {.scalar = numeric_family_call<F::Math, math_family_body>};
    case F::Trigonometry: return {.scalar = numeric_family_call<F::Trigonometry, trigonometry_family_body>};
    case F::Combinatorics: return {.scalar = numeric_family_call<F::Combinatorics, combinatorics_family_body>};
    case F::SumOfSquares: return {.scalar = numeric_family_call<F::SumOfSquares, sum_of_squares_family_body>};
    case F::Engineering: return {.scalar = numeric_family_call<F::Engineering, engineering_family_body>};
    case F::Statistical: return {.scalar = numeric_family_call<F::Statistical, statistical_family_body>};
    case F::StatisticalAdditional:
        return {.scalar = numeric_family_call<F::StatisticalAdditional, statistical_additional_family_body>};
    case F::Financial: return {.scalar = numeric_family_call<F::Financial, financial_family_body>};
    case F::FinancialAdditional:
        return {.scalar = numeric_family_call<F::FinancialAdditional, financial_additional_family_body>};
    case F::Core:
        return {.scalar = within_arity<F::Core, core_family_call>,
                .array = within_arity<F::Core, core_family_array_call>};
    case F::Aggregate:
        return {.scalar = within_arity<F::Aggregate, aggregate_family_call>, .callable = apply_builtin_aggregate};
    case F::Grouping:
        return {.scalar = within_arity<F::Grouping, grouping_family_call>,
                .array = within_arity<F::Grouping, grouping_family_array_call>,
                .callable = grouping_family_callable};
    case F::Lookup:
        return {.scalar = within_arity<F::Lookup, lookup_family_call>,
                .array = within_arity<F::Lookup, lookup_family_array_call>};
    case F::DynamicArray:
        return {.scalar = within_arity<F::DynamicArray, dynamic_array_family_scalar_call>,
                .array = within_arity<F::DynamicArray, dynamic_array_family_array_call>};
    case F::Information:
        return {.scalar = within_arity<F::Information, information_family_call>,
                .array = within_arity<F::Information, information_family_array_call>};
    case F::Text: return {.scalar = numeric_family_call<F::Text, text_family_body>};
    case F::TextAdditional: return {.scalar = numeric_family_call<F::TextAdditional, text_additional_family_body>};
    case F::RegexText:
        return {.scalar = within_arity<F::RegexText, regex_text_family_call>,
                .array = within_arity<F::RegexText, regex_text_family_array_call>};
    case F::Date: return {.scalar = numeric_family_call<F::Date, date_family_body>};
    case F::Time: return {.scalar = numeric_family_call<F::Time, time_family_body>};
    // Not a family of bodies: a call of an unknown name gives #UNSUPPORTED!.
    case F::Unknown: break;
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
