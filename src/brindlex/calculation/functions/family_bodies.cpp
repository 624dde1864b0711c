// The family table: which entry points answer the calls of each family. A
// family whose bodies are built adds its entries here, one line each.
#include "brindlex/calculation/functions/family_bodies.h"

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
    // Not built yet: their calls give #UNSUPPORTED!.
    case FunctionFamily::Core:
    case FunctionFamily::Logical:
    case FunctionFamily::Aggregate:
    case FunctionFamily::Grouping:
    case FunctionFamily::Math:
    case FunctionFamily::Trigonometry:
    case FunctionFamily::Combinatorics:
    case FunctionFamily::SumOfSquares:
    case FunctionFamily::Engineering:
    case FunctionFamily::Lookup:
    case FunctionFamily::Information:
    case FunctionFamily::Text:
    case FunctionFamily::TextAdditional:
    case FunctionFamily::RegexText:
    case FunctionFamily::Date:
    case FunctionFamily::Time:
    case FunctionFamily::DynamicArray:
    case FunctionFamily::Statistical:
    case FunctionFamily::StatisticalAdditional:
    case FunctionFamily::Financial:
    case FunctionFamily::FinancialAdditional:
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
