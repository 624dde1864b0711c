/*
 * Checks which spellings may serve as a binding name, which errors count as fatal inside a value,
 * and how a scope of bindings is searched. The key checks run from a table that pairs each
 * spelling with the verdict for LetName, followed by the length and encoding rules. The scope
 * checks build a BindingScope by hand in push order, since that order decides which of two equal
 * keys is found.
 */
#include "brindlex/calculation/formula/binding_name.h"
#include "brindlex/calculation/runtime/evaluated_value.h"

#include <gtest/gtest.h>

#include <string>

namespace brindlex::calculation {
namespace {

TEST(BindingName, ValidKeys)
{
    using enum BindingNameUse;
    // Each row sits next to a limit of the grid. Column XFD is number 16384, so "xfd1048576" is
    // the last cell and refused, while "xfe1" and "a1048577" lie one step outside and are free. A
    // leading zero also frees a name, as in "a01" and "r1c01".
    const std::pair<std::string_view, bool> let_cases[] = {
        {"total", true}, {"_x", true}, {"\\x", true}, {"\xC3\xA9" "1", true}, {"a.b", true},
        {"1x", false}, {"x\\y", false}, {"x-y", false}, {".x", false}, {"", false},
        // A1 look-alikes inside the grid are refused.
        {"a1", false}, {"xfd1048576", false}, {"ab12", false}, {"c1", false}, {"r1", false}, {"r12", false},
        {"rc5", false},
        {"xfe1", true}, {"a1048577", true}, {"a01", true}, {"a0", true}, {"abcd1", true}, {"a1b", true},
        // R1C1 look-alikes.
        {"rc", false}, {"RC", false}, {"r1c", false}, {"r10c20", false}, {"r1048576c16384", false},
        {"r0c1", true}, {"r1c01", true}, {"r1048577c1", true}, {"r1c16385", true}, {"r2000000", true}, {"rx", true},
        // R and C alone are names (LAMBDA(r, c, ...)).
        {"r", true}, {"c", true}, {"R", true}, {"C", true},
    };
    for (auto [key, valid] : let_cases)
        EXPECT_EQ(is_valid_binding_key(key, LetName), valid) << key;
    // The same "a.b" passes as a LetName in the table, so the dot rule depends on the use passed
    // in.
    EXPECT_FALSE(is_valid_binding_key("a.b", Parameter));
    // 255 is the longest accepted key. The filler is a one-byte letter, so bytes and characters
    // count alike here.
    EXPECT_TRUE(is_valid_binding_key(std::string(255, 'x'), Parameter));
    EXPECT_FALSE(is_valid_binding_key(std::string(256, 'x'), Parameter));
    EXPECT_FALSE(is_valid_binding_key("\xFF", LetName));
}

TEST(BindingName, FatalErrorsAndScopes)
{
    // Div0 comes first on purpose: the search has to pass over an ordinary error and go on to the
    // resource limit error in the second cell.
    EvaluatedArray array;
    array.array.rows = 1;
    array.array.columns = 2;
    array.array.values = {RuntimeValue::error(FormulaError::Div0), RuntimeValue::error(resource_limit_error(LimitKind::LambdaDepth))};
    EXPECT_EQ(find_fatal_error(EvaluatedValue::array(array)), resource_limit_error(LimitKind::LambdaDepth));
    array.array.values[1] = RuntimeValue::error(FormulaError::NA);
    EXPECT_EQ(find_fatal_error(EvaluatedValue::array(array)), FormulaError::NoError);
    EXPECT_EQ(find_fatal_error(EvaluatedValue::error(FormulaError::Unsupported)), FormulaError::Unsupported);
    EXPECT_EQ(find_fatal_error(EvaluatedValue::omitted()), FormulaError::NoError);

    BindingScope scope;
    scope.push_back(new_binding_record("x", EvaluatedValue::scalar_value(RuntimeValue::number(1))));
    scope.push_back(new_binding_record("y", EvaluatedValue::omitted()));
    scope.push_back(new_binding_record("x", EvaluatedValue::scalar_value(RuntimeValue::number(2))));
    // "x" is bound twice and the later push wins, which is how an inner binding shadows an outer
    // one.
    const BindingRecord* inner = find_binding_by_key(scope, "x");
    ASSERT_NE(inner, nullptr);
    EXPECT_EQ(inner->value->as_scalar().value, RuntimeValue::number(2));
    // first(2) cuts off the second "x", so the same search now yields the outer value 1.
    EXPECT_EQ(find_binding_by_key(BindingView(scope).first(2), "x")->value->as_scalar().value, RuntimeValue::number(1));
    EXPECT_EQ(find_binding_by_key(scope, "z"), nullptr);
}

} // namespace
} // namespace brindlex::calculation
