// Call-shape checks and default binding on written argument forms.
#include "brindlex/calculation/catalog/argument_forms.h"

#include "brindlex/calculation/catalog/registry.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace brindlex::calculation {
namespace {

// A call written as comma-separated tokens: "" is an empty argument, a token
// starting with '$' a bare name, anything else another expression.
std::vector<std::string> split_arguments(std::string_view written)
{
    std::vector<std::string> arguments;
    // An empty text means no arguments at all, not one empty argument; "," in contrast gives two
    // empty ones.
    if (written.empty())
        return arguments;
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = written.find(',', start);
        // For the last token comma is npos, so the length is larger than what is left and substr
        // stops at the end. "a," therefore yields "a" and then an empty token.
        arguments.emplace_back(written.substr(start, comma - start));
        if (comma == std::string_view::npos)
            return arguments;
        start = comma + 1;
    }
}

ArgumentForm form_of_token(const std::string& token)
{
    if (token.empty())
        return ArgumentForm::Empty;
    return token[0] == '$' ? ArgumentForm::BareName : ArgumentForm::Other;
}

// Passes the check only a count and a callback giving the form at a position. The name must be
// registered, because the lookup result is dereferenced unchecked.
bool fits(std::string_view name, std::string_view written)
{
    const auto arguments = split_arguments(written);
    return argument_forms_fit(*lookup_function(name), arguments.size(),
                              [&](std::uint64_t position) { return form_of_token(arguments[position]); });
}

// Writes a default as the token the expected strings use. Tags without a text here end in a
// recorded test failure.
std::string text_of(const DefaultValue& value, const std::vector<std::string>& arguments)
{
    if (value.tag == DefaultTag::Number) {
        std::string text = std::to_string(value.number);
        // std::to_string writes six decimals, so 0.1 starts as "0.100000" and is cut to "0.1",
        // while 1 is cut to "1." and then loses its point.
        text.erase(text.find_last_not_of('0') + 1);
        if (text.back() == '.')
            text.pop_back();
        return text;
    }
    if (value.tag == DefaultTag::Boolean)
        return value.flag ? "TRUE" : "FALSE";
    if (value.tag == DefaultTag::NotAvailable)
        return "#N/A";
    if (value.tag == DefaultTag::CalcError)
        return "#CALC!";
    // This is how SUMIF with "r,c" becomes "r,c,r": the missing argument repeats the first one.
    if (value.tag == DefaultTag::FirstArgument)
        return arguments[0];
    ADD_FAILURE() << "a marker default was substituted";
    return "?";
}

// Returns the call as it stands after binding: defaults for empty arguments replace them in place,
// those for absent arguments are appended, and the result is joined with commas again.
std::string bound(std::string_view name, std::string_view written)
{
    auto arguments = split_arguments(written);
    // The count is fixed before the walk, because the vector grows as absent arguments are
    // appended.
    const auto count = arguments.size();
    walk_argument_defaults(
        *lookup_function(name), count, [&](std::uint64_t position) { return form_of_token(arguments[position]); },
        [&](std::uint64_t position, const DefaultValue& value) { arguments[position] = text_of(value, arguments); },
        [&](std::uint64_t position, const DefaultValue& value) {
            // Appending ignores the position, so absent defaults must arrive in order without
            // gaps, or a value would land in the wrong place.
            EXPECT_EQ(position, arguments.size());
            arguments.push_back(text_of(value, arguments));
        });
    std::string result;
    for (std::size_t position = 0; position < arguments.size(); ++position)
        result += (position == 0 ? "" : ",") + arguments[position];
    return result;
}

TEST(ArgumentForms, CallShapes)
{
    struct Case {
        std::string_view name;
        std::string_view written;
        bool valid;
    };
    // The cases pair near misses with calls that fit. COUNTIFS needs whole pairs, so three
    // arguments fail and four fit; SUMIFS has one range before its pairs, so three fit and four
    // fail. LET needs a bare name before each value and a closing expression, yet accepts an empty
    // value, as in "$x,,x".
    const Case cases[] = {
        {"COUNTIFS", "r,c,r", false}, {"COUNTIFS", "r,c,r,c", true}, {"LET", "$x,1,$y,2", false},
        {"LET", "$x,1,x", true},      {"LET", "1,2,3", false},      {"LET", "$x,,x", true},
        {"LET", ",1,x", false},       {"SUMIFS", "s,r,c,r", false}, {"SUMIFS", "s,r,c", true},
        {"MAP", "a,", false},         {"MAP", "a,f", true},         {"MAP", "a,b,", false},
        {"REDUCE", ",a,", true},      {"BYROW", "a,", false},       {"ISOMITTED", "$x", true},
        {"ISOMITTED", "x", false},    {"ISOMITTED", "", false},     {"LAMBDA", "$x,$y,x", true},
        {"LAMBDA", "x,1", false},     {"COLUMN", "a,b", false},     {"PI", "", true},
        {"IF", "c,,", true},          {"SUM", ",", true},
    };
    for (const Case& test : cases)
        EXPECT_EQ(fits(test.name, test.written), test.valid) << test.name << "(" << test.written << ")";

    const FunctionDescriptor& sum = *lookup_function("SUM");
    // Every form is acceptable to SUM, so the count alone is refused. The callback answers without
    // building 65536 tokens.
    EXPECT_FALSE(argument_forms_fit(sum, 65536, [](std::uint64_t) { return ArgumentForm::Other; }));
    // The count is odd and names stand at even positions, so names and values pair up with one
    // argument left for the result.
    EXPECT_FALSE(argument_forms_fit(*lookup_function("LET"), 65537, [](std::uint64_t position) {
        return position % 2 == 0 ? ArgumentForm::BareName : ArgumentForm::Other;
    }));
}

TEST(ArgumentForms, DefaultsAreBoundInOrder)
{
    struct Case {
        std::string_view name;
        std::string_view written;
        std::string_view bound;
    };
    // Empty and absent arguments can differ: IF fills an absent third argument with FALSE but an
    // empty one with 0, and SUMIF copies its first argument only when the third is absent. SORTBY
    // with "a,b,,c" gets 1 in the empty place and another 1 after the last key.
    const Case cases[] = {
        {"IF", "c,x", "c,x,FALSE"},
        {"IF", "c,,", "c,0,0"},
        {"IF", "c,x,", "c,x,0"},
        {"INDEX", "r,5", "r,5"},
        {"INDEX", "r,5,2", "r,5,2,1"},
        {"INDEX", "r,,2", "r,0,2,1"},
        {"MATCH", "x,r", "x,r,1"},
        {"XLOOKUP", "x,a,b", "x,a,b,#N/A,0,1"},
        // Without an instance number nothing is bound: the body tells it apart.
        {"TEXTAFTER", "t,d", "t,d"},
        {"TEXTAFTER", "t,d,1", "t,d,1,0,FALSE,#N/A"},
        {"SEQUENCE", "5", "5,1,1,1"},
        {"SEQUENCE", ",2", "1,2,1,1"},
        {"RATE", "n,p,v", "n,p,v,0,0,0.1"},
        {"FILTER", "a,m", "a,m,#CALC!"},
        {"SUMIF", "r,c", "r,c,r"},
        {"SUMIF", "r,c,", "r,c,"},
        {"AVERAGEIF", "r,c", "r,c,r"},
        {"SORTBY", "a,b", "a,b,1"},
        {"SORTBY", "a,b,,c", "a,b,1,c,1"},
        {"GROUPBY", "r,v,f", "r,v,f"},
        {"COLUMN", "", ""},
        {"LET", "$x,1,x", "$x,1,x"},
        {"SUM", "1,", "1,"},
    };
    for (const Case& test : cases)
        EXPECT_EQ(bound(test.name, test.written), test.bound) << test.name << "(" << test.written << ")";
}

TEST(ArgumentForms, FindDefaultPrefersFixedEntriesAndSituations)
{
    const FunctionDescriptor& if_row = *lookup_function("IF");
    // Positions count from zero, so 2 is IF's third argument.
    EXPECT_EQ(find_argument_default(if_row, 2, ArgumentSituation::Empty)->tag, DefaultTag::Number);
    EXPECT_EQ(find_argument_default(if_row, 2, ArgumentSituation::Absent)->tag, DefaultTag::Boolean);
    // A position without a default gives null, so only lookups known to find one are dereferenced
    // here.
    EXPECT_EQ(find_argument_default(if_row, 0, ArgumentSituation::Empty), nullptr);
    const FunctionDescriptor& sortby = *lookup_function("SORTBY");
    EXPECT_EQ(find_argument_default(sortby, 1, ArgumentSituation::Empty), nullptr);
    // Position 4 is the second sort order, after the array and the pair at 1 and 2, so it shows
    // the default repeating with the pairs.
    EXPECT_EQ(find_argument_default(sortby, 4, ArgumentSituation::Absent)->number, 1.0);
    // 70000 is even like the other sort order positions, so the repeating pattern alone would
    // match it; the null shows that the pattern has an end.
    EXPECT_EQ(find_argument_default(sortby, 70000, ArgumentSituation::Absent), nullptr);
}

} // namespace
} // namespace brindlex::calculation
