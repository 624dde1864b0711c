#include "calculation/eval/eval_fixture.h"

#include "brindlex/calculation/catalog/registry.h"

#include <string>

namespace brindlex::calculation::testing {
namespace {

// A call of `name` with `count` arguments, each the number 1.
std::string call_with(std::string_view name, std::size_t count)
{
    std::string formula(name);
    formula += '(';
    for (std::size_t i = 0; i < count; ++i)
        formula += i == 0 ? "1" : ",1";
    formula += ')';
    return formula;
}

// The application's largest argument count: rows without a maximum below it
// are tested at their minimum only.
constexpr std::size_t largest_tested_count = 255;

class FamilyBodiesTest : public EvalTest {};

// No body checks its argument count: each indexes the arguments its row
// guarantees. So one argument short of a row's minimum, or one past its
// maximum, must stop at the dispatcher, on the scalar and the array path.
TEST_F(FamilyBodiesTest, CountsOutsideTheRowNeverReachABody)
{
    for (const FunctionCatalogEntry& entry : build_function_catalog()) {
        if (entry.alias)
            continue;
        const FunctionDescriptor* function = lookup_function(entry.name);
        ASSERT_NE(function, nullptr) << entry.name;
        std::vector<std::size_t> refused;
        if (function->arity.min_args > 0)
            refused.push_back(function->arity.min_args - 1u);
        if (function->arity.max_args && *function->arity.max_args < largest_tested_count)
            refused.push_back(*function->arity.max_args + 1u);
        for (std::size_t count : refused) {
            const std::string formula = call_with(entry.name, count);
            EXPECT_EQ(result(formula), e(FormulaError::Value)) << formula;
            ArrayResult whole = array(formula);
            if (whole) {
                ASSERT_EQ(whole->array.values.size(), 1u) << formula;
                EXPECT_EQ(whole->array.values.front(), e(FormulaError::Value)) << formula;
            } else {
                EXPECT_EQ(whole.error(), FormulaError::Value) << formula;
            }
        }
    }
}

} // namespace
} // namespace brindlex::calculation::testing
