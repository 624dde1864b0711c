// The one syntax walk: the child order every analysis relies on, how sibling
// results combine, and the LET and LAMBDA scopes it opens and closes.
#include "brindlex/calculation/syntax/syntax_walker.h"

#include "brindlex/calculation/formula/parser.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

namespace brindlex::calculation {
namespace {

ParsedFormula parsed(std::string_view text)
{
    auto formula = parse_formula(text, CalculationLimits{});
    EXPECT_TRUE(formula.has_value()) << text;
    return std::move(*formula);
}

/// The leaves met, in order: numbers, names (with ":bound" when a scope
/// binds them) and "ref" for a cell reference.
struct LeafRecorder : SyntaxWalker<LeafRecorder> {
    std::vector<std::string> seen;
    std::vector<std::string> bound;

    void on_number(const Expression& node)
    {
        seen.push_back(std::to_string(static_cast<int>(node.get_if<Expression::Number>()->value)));
    }
    void on_reference(const Expression&) { seen.push_back("ref"); }
    void on_name(const Expression& node)
    {
        const std::string& name = node.get_if<Expression::Name>()->name;
        bool is_bound = std::find(bound.begin(), bound.end(), name) != bound.end();
        seen.push_back(name + (is_bound ? ":bound" : ""));
    }
    void on_call(const Expression& node)
    {
        const auto& call = *node.get_if<Expression::FunctionCall>();
        if (call.name == "LET")
            walk_let_scope(call.arguments);
        else
            walk_children(node);
    }
    std::size_t scope_mark() const { return bound.size(); }
    void scope_restore(std::size_t mark) { bound.resize(mark); }
    void on_let_binding(std::string_view name, const Expression&) { bound.emplace_back(name); }
};

TEST(SyntaxWalker, ChildrenInWalkOrder)
{
    const std::vector<std::pair<std::string_view, std::vector<std::string>>> cases = {
        {"1+2*3", {"1", "2", "3"}},
        {"-(4)%^5", {"4", "5"}},
        {"{1,2;3,4}", {"1", "2", "3", "4"}},
        {"SUM(A1,(B2),-C3:D4)", {"ref", "ref", "ref"}},
        {"(rates costs,taxes)", {"rates", "costs", "taxes"}},
        {"rates:costs", {"rates", "costs"}},
        {"IF(x,1,)", {"x", "1"}},
        // An apply: the callee first, then its arguments.
        {"LAMBDA(x,x+1)(2)", {"x", "x", "1", "2"}},
        // LET: each value, then its name is bound; the final expression last.
        {"LET(a,1,b,a+2,b*a)", {"1", "a:bound", "2", "b:bound", "a:bound"}},
        // With an even count the argument before the final one is not walked.
        {"LET(a,1,b,a)", {"1", "a:bound"}},
        // The scope ends with the call.
        {"LET(a,1,a)+a", {"1", "a:bound", "a"}},
    };
    for (const auto& [formula, expected] : cases) {
        LeafRecorder recorder;
        recorder.walk(parsed(formula).expression());
        EXPECT_EQ(recorder.seen, expected) << formula;
        EXPECT_TRUE(recorder.bound.empty()) << formula;
    }
}

/// Whether a text literal is met; counts the nodes entered on the way.
struct TextFinder : SyntaxWalker<TextFinder, bool> {
    int entered = 0;
    bool walk(const Expression& node)
    {
        ++entered;
        return dispatch(node);
    }
    bool on_text(const Expression&) { return true; }
};

/// Or-ed over every child: whether any leaf is a number.
enum class Found : bool { No = false, Yes = true };
Found operator|(Found left, Found right) { return static_cast<Found>(left == Found::Yes || right == Found::Yes); }
struct NumberCounter : SyntaxWalker<NumberCounter, Found> {
    int numbers = 0;
    Found on_number(const Expression&)
    {
        ++numbers;
        return Found::Yes;
    }
};

TEST(SyntaxWalker, SiblingResultsCombineByResultType)
{
    // A bool walk stops at the first true: the 3 is never entered.
    TextFinder finder;
    EXPECT_TRUE(finder.walk(parsed("1&\"x\"&3").expression()));
    EXPECT_EQ(finder.entered, 4);
    TextFinder none;
    EXPECT_FALSE(none.walk(parsed("1+2").expression()));
    EXPECT_EQ(none.entered, 3);

    // Any other result walks every child.
    NumberCounter counter;
    EXPECT_EQ(counter.walk(parsed("SUM(1,A1,2)").expression()), Found::Yes);
    EXPECT_EQ(counter.numbers, 2);
    NumberCounter empty;
    EXPECT_EQ(empty.walk(parsed("SUM(A1)").expression()), Found::No);
}

TEST(SyntaxWalker, ChildCountMatchesTheWalk)
{
    const std::vector<std::pair<std::string_view, std::size_t>> cases = {
        {"1", 0}, {"-1", 1}, {"1+2", 2}, {"SUM(1,2,3)", 3}, {"LAMBDA(x,x)(1)", 2}, {"{1,2;3,4}", 4}, {"SUM()", 0},
    };
    for (const auto& [formula, count] : cases)
        EXPECT_EQ(expression_child_count(parsed(formula).expression()), count) << formula;
}

} // namespace
} // namespace brindlex::calculation
