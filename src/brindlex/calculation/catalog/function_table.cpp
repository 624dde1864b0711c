// The 295 rows of the function table, written as data and checked at compile
// time: counts per family, gapless indexes and the table's invariants.
#include "brindlex/calculation/catalog/function_table.h"

#include <array>
#include <cassert>
#include <initializer_list>
#include <string_view>

namespace brindlex::calculation {

namespace detail {
void malformed_function_table_row()
{
    assert(false && "a fixed list of a function row is over its capacity");
}
} // namespace detail

namespace {

using F = FunctionFamily;
using SE = SpecialEvaluatorTag;
using RB = ReferenceBehaviour;
using MR = MetadataReader;
using RP = ReferenceProducer;
using RK = ResultKind;
using Span = SheetSpanPolicy;
using GA = GroupingAggregation;

constexpr ArgumentKind V = ArgumentKind::Value;
constexpr ArgumentKind A = ArgumentKind::Array;
constexpr ArgumentKind R = ArgumentKind::Reference;
constexpr ArgumentKind C = ArgumentKind::Callable;
constexpr ArgumentKind L = ArgumentKind::Lazy;
constexpr ArgumentKind N = ArgumentKind::BareName;

constexpr Arity exactly(std::uint16_t count)
{
    return {count, count, 1};
}
constexpr Arity between(std::uint16_t min_args, std::uint16_t max_args, std::uint16_t step = 1)
{
    return {max_args, min_args, step};
}
constexpr Arity at_least(std::uint16_t min_args, std::uint16_t step)
{
    return {std::nullopt, min_args, step};
}

constexpr ArgumentSignature all(ArgumentKind kind)
{
    ArgumentSignature signature;
    signature.tag = SignatureTag::Uniform;
    signature.kinds = {kind};
    return signature;
}
constexpr ArgumentSignature kinds(std::initializer_list<ArgumentKind> list)
{
    ArgumentSignature signature;
    signature.tag = SignatureTag::Positional;
    signature.kinds = FixedList<ArgumentKind, ArgumentSignature::max_listed_kinds>(list);
    return signature;
}
constexpr ArgumentSignature no_arguments()
{
    return kinds({});
}
constexpr ArgumentSignature repeating(std::initializer_list<ArgumentKind> prefix,
                                      std::initializer_list<ArgumentKind> group,
                                      std::initializer_list<ArgumentKind> suffix)
{
    ArgumentSignature signature;
    signature.tag = SignatureTag::Repeating;
    for (auto list : {prefix, group, suffix})
        for (ArgumentKind kind : list)
            signature.kinds.push_back(kind);
    signature.prefix_length = static_cast<std::uint8_t>(prefix.size());
    signature.group_length = static_cast<std::uint8_t>(group.size());
    signature.suffix_length = static_cast<std::uint8_t>(suffix.size());
    return signature;
}
constexpr ArgumentSignature tagged(SignatureTag tag)
{
    ArgumentSignature signature;
    signature.tag = tag;
    return signature;
}

constexpr DefaultValue number(double value)
{
    return {DefaultTag::Number, false, value};
}
constexpr DefaultValue boolean(bool flag)
{
    return {DefaultTag::Boolean, flag, 0.0};
}
constexpr DefaultValue marker(DefaultTag tag)
{
    return {tag, false, 0.0};
}
constexpr DefaultValue not_available = marker(DefaultTag::NotAvailable);
constexpr DefaultValue calc_error = marker(DefaultTag::CalcError);
constexpr DefaultValue omitted = marker(DefaultTag::LeaveOmitted);
constexpr DefaultValue first_argument = marker(DefaultTag::FirstArgument);
constexpr DefaultValue current_cell = marker(DefaultTag::CurrentCell);
constexpr DefaultValue empty_set = marker(DefaultTag::EmptySet);
constexpr DefaultValue minimal_width = marker(DefaultTag::MinimalWidth);
constexpr DefaultValue same_height = marker(DefaultTag::SameHeight);
constexpr DefaultValue same_width = marker(DefaultTag::SameWidth);

constexpr OmittedArgumentDefault absent(std::uint16_t position, DefaultValue value)
{
    return {value, position, AppliesWhen::Absent};
}
constexpr OmittedArgumentDefault empty(std::uint16_t position, DefaultValue value)
{
    return {value, position, AppliesWhen::Empty};
}
constexpr OmittedArgumentDefault both(std::uint16_t position, DefaultValue value)
{
    return {value, position, AppliesWhen::Both};
}

// The columns of a row that usually keep their common value, in the order the
// rows write them.
struct Extras {
    FixedList<OmittedArgumentDefault, FunctionDescriptor::max_omitted_defaults> defaults = {};
    FixedList<RepeatedArgumentDefault, FunctionDescriptor::max_repeated_defaults> repeated = {};
    SpecialEvaluator se = {};
    ReferenceBehaviour rb = {};
    ResultKind rk = RK::Value;
    bool arr = false;
    SheetSpanPolicy span = Span::RejectSpans;
    FunctionTier tier = 0;
    ClockDependency clock = ClockDependency::None;
    GroupingAggregation ga = GA::NotAggregation;
    bool callable = false;
    bool empty_callable = false;
    bool unofficial = false;
    std::string_view alias = {};
};

constexpr FunctionDescriptor fn(FunctionFamily family, FunctionIndex index, std::string_view name, Arity arity,
                                ArgumentSignature signature, Extras extras = {})
{
    FunctionDescriptor row;
    row.arity = arity;
    row.signature = signature;
    row.omitted_defaults = extras.defaults;
    row.repeated_defaults = extras.repeated;
    row.allows_empty_callable = extras.empty_callable;
    row.id = FunctionId{name};
    row.name = name;
    if (!extras.alias.empty())
        row.aliases = {FunctionAlias{extras.alias, true}};
    if (extras.callable)
        row.callable_id = FunctionId{name};
    row.reference_behaviour = extras.rb;
    row.special_evaluator = extras.se;
    row.family = family;
    row.index = index;
    row.returns_array = extras.arr;
    row.enabled = true;
    row.official = !extras.unofficial;
    row.clock = extras.clock;
    row.tier = extras.tier;
    row.grouping_aggregation = extras.ga;
    row.result_kind = extras.rk;
    row.sheet_span_policy = extras.span;
    return row;
}

// Shorthands of the recurring "other" columns.
constexpr Extras aggregation()
{
    return {.span = Span::ReadEverySheet, .ga = GA::OneArgument, .callable = true};
}
constexpr Extras information_predicate(std::uint8_t index)
{
    return {.se = {SE::Information, index}, .rk = RK::MayBeArray, .arr = true};
}
constexpr Extras dynamic_array(std::uint8_t index, FunctionTier tier, Extras extras = {})
{
    extras.se = {SE::DynamicArray, index};
    extras.rk = RK::MayBeArray;
    extras.arr = true;
    extras.tier = tier;
    return extras;
}

constexpr std::array<FunctionDescriptor, function_count> rows = {{
    // Core
    fn(F::Core, 0, "IF", between(2, 3), kinds({V, L, L}),
       {.defaults = {empty(1, number(0)), empty(2, number(0)), absent(2, boolean(false))},
        .se = {SE::Core, 0}, .rk = RK::MayBeArray, .arr = true}),
    fn(F::Core, 1, "AND", between(1, 255), all(A)),
    fn(F::Core, 2, "IFERROR", exactly(2), kinds({L, L})),
    fn(F::Core, 3, "LOWER", exactly(1), all(V)),
    fn(F::Core, 4, "TEXT", exactly(2), kinds({V, V})),
    fn(F::Core, 5, "COUNTIF", exactly(2), kinds({R, V}), {.se = {SE::Core, 1}, .rk = RK::MayBeArray, .arr = true}),
    fn(F::Core, 6, "COUNTIFS", between(2, 255, 2), repeating({}, {R, V}, {}),
       {.se = {SE::Core, 2}, .rk = RK::MayBeArray, .arr = true}),
    fn(F::Core, 7, "SUMPRODUCT", between(1, 255), all(A)),
    fn(F::Core, 8, "INDEX", between(2, 4), kinds({R, V, V, V}),
       {.defaults = {empty(1, number(0)), both(2, marker(DefaultTag::IndexColumn)), both(3, number(1))},
        .se = {SE::Core, 3}, .rk = RK::ReferenceOrArray, .arr = true, .span = Span::ValueError}),
    fn(F::Core, 9, "MATCH", between(2, 3), kinds({V, R, V}), {.defaults = {absent(2, number(1))}}),
    fn(F::Core, 10, "__XLUDF.DUMMYFUNCTION", exactly(1), all(V), {.unofficial = true}),

    // Logical
    fn(F::Logical, 0, "TRUE", exactly(0), no_arguments()),
    fn(F::Logical, 1, "FALSE", exactly(0), no_arguments()),
    fn(F::Logical, 2, "NOT", exactly(1), all(V)),
    fn(F::Logical, 3, "OR", between(1, 255), all(A)),
    fn(F::Logical, 4, "XOR", between(1, 254), all(A)),
    fn(F::Logical, 5, "IFNA", exactly(2), kinds({L, L})),
    fn(F::Logical, 6, "IFS", between(2, 255, 2), repeating({}, {V, L}, {})),
    fn(F::Logical, 7, "SWITCH", between(3, 254), repeating({V}, {V, L}, {L})),

    // Aggregate
    fn(F::Aggregate, 0, "SUM", between(1, 255), all(A), aggregation()),
    fn(F::Aggregate, 1, "AVERAGE", between(1, 255), all(A), aggregation()),
    fn(F::Aggregate, 2, "MIN", between(1, 255), all(A), aggregation()),
    fn(F::Aggregate, 3, "MAX", between(1, 255), all(A), aggregation()),
    fn(F::Aggregate, 4, "COUNT", between(1, 255), all(A), aggregation()),
    fn(F::Aggregate, 5, "COUNTA", between(1, 255), all(A), aggregation()),
    fn(F::Aggregate, 6, "COUNTBLANK", exactly(1), all(R)),
    fn(F::Aggregate, 7, "PRODUCT", between(1, 255), all(A), aggregation()),
    fn(F::Aggregate, 8, "SUBTOTAL", between(2, 255), repeating({V}, {A}, {})),
    fn(F::Aggregate, 9, "SUMIF", between(2, 3), kinds({R, V, R}),
       {.defaults = {absent(2, first_argument)}, .rb = RB::sum_range_follows_criteria()}),
    fn(F::Aggregate, 10, "SUMIFS", between(3, 255, 2), repeating({R}, {R, V}, {})),
    fn(F::Aggregate, 11, "AVERAGEIF", between(2, 3), kinds({R, V, R}),
       {.defaults = {absent(2, first_argument)}, .rb = RB::sum_range_follows_criteria()}),
    fn(F::Aggregate, 12, "AVERAGEIFS", between(3, 255, 2), repeating({R}, {R, V}, {})),

    // Grouping
    fn(F::Grouping, 0, "GROUPBY", between(3, 8), kinds({A, A, C, V, V, A, A, V}),
       {.defaults = {absent(3, omitted), absent(4, omitted), absent(5, omitted), absent(6, omitted), absent(7, omitted)},
        .se = {SE::Grouping, 0}, .rk = RK::MayBeArray, .arr = true, .tier = 2, .empty_callable = true}),
    fn(F::Grouping, 1, "PERCENTOF", exactly(2), kinds({A, A}), {.tier = 2, .ga = GA::TwoArguments, .callable = true}),
    fn(F::Grouping, 2, "PIVOTBY", between(4, 11), kinds({A, A, A, C, V, V, A, V, A, A, V}),
       {.defaults = {absent(4, omitted), absent(5, omitted), absent(6, omitted), absent(7, omitted), absent(8, omitted),
                     absent(9, omitted), absent(10, omitted)},
        .se = {SE::Grouping, 1}, .rk = RK::MayBeArray, .arr = true, .tier = 2, .empty_callable = true}),

    // Math
    fn(F::Math, 0, "ABS", exactly(1), all(V), {.se = {SE::ElementWise, 0}, .rk = RK::MayBeArray, .arr = true}),
    fn(F::Math, 1, "BASE", between(2, 3), kinds({V, V, V}), {.defaults = {both(2, number(0))}}),
    fn(F::Math, 2, "CEILING", exactly(2), all(V)),
    fn(F::Math, 3, "CEILING.MATH", between(1, 3), kinds({V, V, V}),
       {.defaults = {absent(1, number(1)), both(2, boolean(false))}}),
    fn(F::Math, 4, "CEILING.PRECISE", between(1, 2), kinds({V, V}), {.defaults = {absent(1, number(1))}}),
    fn(F::Math, 5, "DECIMAL", exactly(2), all(V)),
    fn(F::Math, 6, "EVEN", exactly(1), all(V)),
    fn(F::Math, 7, "EXP", exactly(1), all(V)),
    fn(F::Math, 8, "FLOOR", exactly(2), all(V)),
    fn(F::Math, 9, "FLOOR.MATH", between(1, 3), kinds({V, V, V}),
       {.defaults = {absent(1, number(1)), both(2, boolean(false))}}),
    fn(F::Math, 10, "FLOOR.PRECISE", between(1, 2), kinds({V, V}), {.defaults = {absent(1, number(1))}}),
    fn(F::Math, 11, "INT", exactly(1), all(V)),
    fn(F::Math, 12, "ISO.CEILING", between(1, 2), kinds({V, V}), {.defaults = {absent(1, number(1))}}),
    fn(F::Math, 13, "LN", exactly(1), all(V)),
    fn(F::Math, 14, "LOG", between(1, 2), kinds({V, V}), {.defaults = {absent(1, number(10))}}),
    fn(F::Math, 15, "LOG10", exactly(1), all(V)),
    fn(F::Math, 16, "MOD", exactly(2), all(V)),
    fn(F::Math, 17, "MROUND", exactly(2), all(V)),
    fn(F::Math, 18, "ODD", exactly(1), all(V)),
    fn(F::Math, 19, "PI", exactly(0), no_arguments()),
    fn(F::Math, 20, "POWER", exactly(2), all(V)),
    fn(F::Math, 21, "QUOTIENT", exactly(2), all(V)),
    fn(F::Math, 22, "ROUND", exactly(2), all(V)),
    fn(F::Math, 23, "ROUNDDOWN", between(1, 2), kinds({V, V}), {.defaults = {both(1, number(0))}}),
    fn(F::Math, 24, "ROUNDUP", exactly(2), all(V)),
    fn(F::Math, 25, "SERIESSUM", exactly(4), kinds({V, V, V, A})),
    fn(F::Math, 26, "SIGN", exactly(1), all(V)),
    fn(F::Math, 27, "SQRT", exactly(1), all(V)),
    fn(F::Math, 28, "SQRTPI", exactly(1), all(V)),
    fn(F::Math, 29, "TRUNC", between(1, 2), kinds({V, V}), {.defaults = {both(1, number(0))}}),

    // Trigonometry
    fn(F::Trigonometry, 0, "ACOS", exactly(1), all(V)),
    fn(F::Trigonometry, 1, "ACOSH", exactly(1), all(V)),
    fn(F::Trigonometry, 2, "ACOT", exactly(1), all(V)),
    fn(F::Trigonometry, 3, "ACOTH", exactly(1), all(V)),
    fn(F::Trigonometry, 4, "ASIN", exactly(1), all(V)),
    fn(F::Trigonometry, 5, "ASINH", exactly(1), all(V)),
    fn(F::Trigonometry, 6, "ATAN", exactly(1), all(V)),
    fn(F::Trigonometry, 7, "ATAN2", exactly(2), all(V)),
    fn(F::Trigonometry, 8, "ATANH", exactly(1), all(V)),
    fn(F::Trigonometry, 9, "COS", exactly(1), all(V)),
    fn(F::Trigonometry, 10, "COSH", exactly(1), all(V)),
    fn(F::Trigonometry, 11, "COT", exactly(1), all(V)),
    fn(F::Trigonometry, 12, "COTH", exactly(1), all(V)),
    fn(F::Trigonometry, 13, "CSC", exactly(1), all(V)),
    fn(F::Trigonometry, 14, "CSCH", exactly(1), all(V)),
    fn(F::Trigonometry, 15, "DEGREES", exactly(1), all(V)),
    fn(F::Trigonometry, 16, "RADIANS", exactly(1), all(V)),
    fn(F::Trigonometry, 17, "SEC", exactly(1), all(V)),
    fn(F::Trigonometry, 18, "SECH", exactly(1), all(V)),
    fn(F::Trigonometry, 19, "SIN", exactly(1), all(V)),
    fn(F::Trigonometry, 20, "SINH", exactly(1), all(V)),
    fn(F::Trigonometry, 21, "TAN", exactly(1), all(V)),
    fn(F::Trigonometry, 22, "TANH", exactly(1), all(V)),

    // Combinatorics
    fn(F::Combinatorics, 0, "COMBIN", exactly(2), all(V)),
    fn(F::Combinatorics, 1, "COMBINA", exactly(2), all(V)),
    fn(F::Combinatorics, 2, "FACT", exactly(1), all(V)),
    fn(F::Combinatorics, 3, "FACTDOUBLE", exactly(1), all(V)),
    fn(F::Combinatorics, 4, "GCD", between(1, 255), all(A)),
    fn(F::Combinatorics, 5, "LCM", between(1, 255), all(A)),
    fn(F::Combinatorics, 6, "MULTINOMIAL", between(1, 255), all(A)),
    fn(F::Combinatorics, 7, "PERMUT", exactly(2), all(V)),
    fn(F::Combinatorics, 8, "PERMUTATIONA", exactly(2), all(V)),

    // SumOfSquares
    fn(F::SumOfSquares, 0, "SUMSQ", between(1, 255), all(A)),
    fn(F::SumOfSquares, 1, "SUMX2MY2", exactly(2), all(A)),
    fn(F::SumOfSquares, 2, "SUMX2PY2", exactly(2), all(A)),
    fn(F::SumOfSquares, 3, "SUMXMY2", exactly(2), all(A)),

    // Engineering
    fn(F::Engineering, 0, "BIN2DEC", exactly(1), all(V)),
    fn(F::Engineering, 1, "BIN2HEX", between(1, 2), kinds({V, V}), {.defaults = {absent(1, minimal_width)}}),
    fn(F::Engineering, 2, "BIN2OCT", between(1, 2), kinds({V, V}), {.defaults = {absent(1, minimal_width)}}),
    fn(F::Engineering, 3, "BITAND", exactly(2), all(V)),
    fn(F::Engineering, 4, "BITLSHIFT", exactly(2), all(V)),
    fn(F::Engineering, 5, "BITOR", exactly(2), all(V)),
    fn(F::Engineering, 6, "BITRSHIFT", exactly(2), all(V)),
    fn(F::Engineering, 7, "BITXOR", exactly(2), all(V)),
    fn(F::Engineering, 8, "DEC2BIN", between(1, 2), kinds({V, V}), {.defaults = {absent(1, minimal_width)}}),
    fn(F::Engineering, 9, "DEC2HEX", between(1, 2), kinds({V, V}), {.defaults = {absent(1, minimal_width)}}),
    fn(F::Engineering, 10, "DEC2OCT", between(1, 2), kinds({V, V}), {.defaults = {absent(1, minimal_width)}}),
    fn(F::Engineering, 11, "DELTA", between(1, 2), kinds({V, V}), {.defaults = {both(1, number(0))}}),
    fn(F::Engineering, 12, "ERF", between(1, 2), kinds({V, V}),
       {.defaults = {absent(1, marker(DefaultTag::NoUpperLimit))}}),
    fn(F::Engineering, 13, "ERF.PRECISE", exactly(1), all(V)),
    fn(F::Engineering, 14, "ERFC", exactly(1), all(V)),
    fn(F::Engineering, 15, "ERFC.PRECISE", exactly(1), all(V)),
    fn(F::Engineering, 16, "GESTEP", between(1, 2), kinds({V, V}), {.defaults = {both(1, number(0))}}),
    fn(F::Engineering, 17, "HEX2BIN", between(1, 2), kinds({V, V}), {.defaults = {absent(1, minimal_width)}}),
    fn(F::Engineering, 18, "HEX2DEC", exactly(1), all(V)),
    fn(F::Engineering, 19, "HEX2OCT", between(1, 2), kinds({V, V}), {.defaults = {absent(1, minimal_width)}}),
    fn(F::Engineering, 20, "OCT2BIN", between(1, 2), kinds({V, V}), {.defaults = {absent(1, minimal_width)}}),
    fn(F::Engineering, 21, "OCT2DEC", exactly(1), all(V)),
    fn(F::Engineering, 22, "OCT2HEX", between(1, 2), kinds({V, V}), {.defaults = {absent(1, minimal_width)}}),

    // Lookup
    fn(F::Lookup, 0, "ADDRESS", between(2, 5), kinds({V, V, V, V, V}),
       {.defaults = {both(2, number(1)), both(3, boolean(true)), both(4, marker(DefaultTag::NoSheetText))}}),
    fn(F::Lookup, 1, "CHOOSE", between(2, 255), repeating({V}, {L}, {})),
    fn(F::Lookup, 2, "COLUMN", between(0, 1), kinds({R}),
       {.defaults = {absent(0, current_cell)}, .rb = RB::reads_metadata(MR::Position)}),
    fn(F::Lookup, 3, "COLUMNS", exactly(1), all(R), {.rb = RB::reads_metadata(MR::Position)}),
    fn(F::Lookup, 4, "HLOOKUP", between(3, 4), kinds({V, R, V, V}), {.defaults = {both(3, boolean(true))}}),
    fn(F::Lookup, 5, "HYPERLINK", between(1, 2), kinds({V, V}), {.defaults = {both(1, marker(DefaultTag::LinkText))}}),
    fn(F::Lookup, 6, "INDIRECT", between(1, 2), kinds({V, V}),
       {.defaults = {absent(1, boolean(true))}, .rb = RB::produces_reference(RP::Indirect), .rk = RK::Reference}),
    fn(F::Lookup, 7, "LOOKUP", between(2, 3), kinds({V, A, A}),
       {.defaults = {absent(2, marker(DefaultTag::LookupVector))}}),
    fn(F::Lookup, 8, "OFFSET", between(3, 5), kinds({R, V, V, V, V}),
       {.defaults = {both(3, same_height), both(4, same_width)}, .rb = RB::produces_reference(RP::Offset),
        .rk = RK::Reference, .span = Span::RefError}),
    fn(F::Lookup, 9, "ROWS", exactly(1), all(R), {.rb = RB::reads_metadata(MR::Position)}),
    fn(F::Lookup, 10, "ROW", between(0, 1), kinds({R}),
       {.defaults = {absent(0, current_cell)}, .rb = RB::reads_metadata(MR::Position)}),
    fn(F::Lookup, 11, "SHEET", between(0, 1), kinds({R}),
       {.defaults = {absent(0, current_cell)}, .rb = RB::reads_metadata(MR::Sheet), .span = Span::ValueError,
        .tier = 2}),
    fn(F::Lookup, 12, "SHEETS", between(0, 1), kinds({R}),
       {.defaults = {absent(0, empty_set)}, .rb = RB::reads_metadata(MR::Sheets), .span = Span::ReadEverySheet,
        .tier = 2}),
    fn(F::Lookup, 13, "VLOOKUP", between(3, 4), kinds({V, R, V, V}),
       {.defaults = {both(3, boolean(true))}, .span = Span::ValueError}),
    fn(F::Lookup, 14, "XMATCH", between(2, 4), kinds({V, A, V, V}),
       {.defaults = {both(2, number(0)), both(3, number(1))}, .tier = 2}),
    fn(F::Lookup, 15, "XLOOKUP", between(3, 6), kinds({V, R, R, L, V, V}),
       {.defaults = {both(3, not_available), both(4, number(0)), both(5, number(1))}}),

    // Information
    fn(F::Information, 0, "ERROR.TYPE", exactly(1), all(A), information_predicate(0)),
    fn(F::Information, 1, "FORMULATEXT", exactly(1), all(R),
       {.rb = RB::reads_metadata(MR::Formulatext), .span = Span::ValueError, .tier = 2}),
    fn(F::Information, 2, "ISBLANK", exactly(1), all(A), information_predicate(1)),
    fn(F::Information, 3, "ISERR", exactly(1), all(A), information_predicate(2)),
    fn(F::Information, 4, "ISERROR", exactly(1), all(A), information_predicate(3)),
    fn(F::Information, 5, "ISEVEN", exactly(1), all(A), information_predicate(4)),
    fn(F::Information, 6, "ISLOGICAL", exactly(1), all(A), information_predicate(5)),
    fn(F::Information, 7, "ISNA", exactly(1), all(A), information_predicate(6)),
    fn(F::Information, 8, "ISNONTEXT", exactly(1), all(A), information_predicate(7)),
    fn(F::Information, 9, "ISNUMBER", exactly(1), all(A), information_predicate(8)),
    fn(F::Information, 10, "ISODD", exactly(1), all(A), information_predicate(9)),
    fn(F::Information, 11, "ISFORMULA", exactly(1), all(R),
       {.rb = RB::reads_metadata(MR::Isformula), .span = Span::ValueError, .tier = 2}),
    fn(F::Information, 12, "ISREF", exactly(1), all(R),
       {.rb = RB::reads_metadata(MR::Isref), .span = Span::ValueError}),
    fn(F::Information, 13, "ISTEXT", exactly(1), all(A), information_predicate(10)),
    fn(F::Information, 14, "N", exactly(1), all(A), information_predicate(11)),
    fn(F::Information, 15, "NA", exactly(0), no_arguments()),
    fn(F::Information, 16, "T", exactly(1), all(A), information_predicate(12)),
    fn(F::Information, 17, "TYPE", exactly(1), all(A), information_predicate(13)),

    // Text
    fn(F::Text, 0, "CONCAT", between(1, 253), all(A)),
    fn(F::Text, 1, "EXACT", exactly(2), all(V)),
    fn(F::Text, 2, "FIND", between(2, 3), kinds({V, V, V}), {.defaults = {absent(2, number(1))}}),
    fn(F::Text, 3, "LEFT", between(1, 2), kinds({V, V}), {.defaults = {absent(1, number(1))}}),
    fn(F::Text, 4, "LEN", exactly(1), all(V)),
    fn(F::Text, 5, "MID", exactly(3), all(V)),
    fn(F::Text, 6, "PROPER", exactly(1), all(V)),
    fn(F::Text, 7, "REPLACE", exactly(4), all(V)),
    fn(F::Text, 8, "REPT", exactly(2), all(V)),
    fn(F::Text, 9, "RIGHT", between(1, 2), kinds({V, V}), {.defaults = {absent(1, number(1))}}),
    fn(F::Text, 10, "SEARCH", between(2, 3), kinds({V, V, V}), {.defaults = {absent(2, number(1))}}),
    fn(F::Text, 11, "SUBSTITUTE", between(3, 4), kinds({V, V, V, V}),
       {.defaults = {absent(3, marker(DefaultTag::AllInstances))}}),
    fn(F::Text, 12, "TEXTJOIN", between(3, 254), repeating({V, V}, {A}, {})),
    fn(F::Text, 13, "TRIM", exactly(1), all(V)),
    fn(F::Text, 14, "UPPER", exactly(1), all(V)),

    // TextAdditional
    fn(F::TextAdditional, 0, "CHAR", exactly(1), all(V)),
    fn(F::TextAdditional, 1, "CLEAN", exactly(1), all(V)),
    fn(F::TextAdditional, 2, "CONCATENATE", between(1, 255), all(A)),
    fn(F::TextAdditional, 3, "DOLLAR", between(1, 2), kinds({V, V}), {.defaults = {both(1, number(2))}}),
    fn(F::TextAdditional, 4, "TEXTAFTER", between(2, 6), kinds({V, V, V, V, V, L}),
       {.defaults = {absent(2, number(1)), both(3, number(0)), both(4, boolean(false)), absent(5, not_available)}}),
    fn(F::TextAdditional, 5, "TEXTBEFORE", between(2, 6), kinds({V, V, V, V, V, L}),
       {.defaults = {absent(2, number(1)), both(3, number(0)), both(4, boolean(false)), absent(5, not_available)}}),
    fn(F::TextAdditional, 6, "UNICHAR", exactly(1), all(V)),
    fn(F::TextAdditional, 7, "UNICODE", exactly(1), all(V)),
    fn(F::TextAdditional, 8, "VALUE", exactly(1), all(V)),
    fn(F::TextAdditional, 9, "VALUETOTEXT", between(1, 2), kinds({V, V}), {.defaults = {both(1, boolean(false))}}),

    // RegexText
    fn(F::RegexText, 0, "ARRAYTOTEXT", between(1, 2), kinds({A, V}), {.defaults = {both(1, number(0))}, .tier = 2}),
    fn(F::RegexText, 1, "REGEXEXTRACT", between(2, 4), kinds({V, V, V, V}),
       {.defaults = {both(2, number(0)), both(3, number(0))}, .se = {SE::RegexArray, 0}, .rk = RK::MayBeArray,
        .arr = true, .tier = 2}),
    fn(F::RegexText, 2, "REGEXREPLACE", between(3, 5), kinds({V, V, V, V, V}),
       {.defaults = {both(3, number(0)), both(4, number(0))}, .tier = 2}),
    fn(F::RegexText, 3, "REGEXTEST", between(2, 3), kinds({V, V, V}), {.defaults = {both(2, number(0))}, .tier = 2}),
    fn(F::RegexText, 4, "TEXTSPLIT", between(2, 6), kinds({V, A, A, V, V, V}),
       {.defaults = {both(2, empty_set), both(3, boolean(false)), both(4, number(0)), both(5, not_available)},
        .se = {SE::RegexArray, 1}, .rk = RK::MayBeArray, .arr = true, .tier = 2, .empty_callable = true}),

    // Date
    fn(F::Date, 0, "DATE", exactly(3), all(V)),
    fn(F::Date, 1, "DATEDIF", exactly(3), all(V)),
    fn(F::Date, 2, "DAY", exactly(1), all(V)),
    fn(F::Date, 3, "EDATE", exactly(2), all(V)),
    fn(F::Date, 4, "EOMONTH", exactly(2), all(V)),
    fn(F::Date, 5, "MONTH", exactly(1), all(V)),
    fn(F::Date, 6, "NETWORKDAYS", between(2, 3), kinds({V, V, A}), {.defaults = {both(2, empty_set)}}),
    fn(F::Date, 7, "NOW", exactly(0), no_arguments(), {.clock = ClockDependency::Now}),
    fn(F::Date, 8, "TODAY", exactly(0), no_arguments(), {.clock = ClockDependency::Today}),
    fn(F::Date, 9, "WEEKDAY", between(1, 2), kinds({V, V}), {.defaults = {absent(1, number(1))}}),
    fn(F::Date, 10, "WORKDAY", between(2, 3), kinds({V, V, A}), {.defaults = {both(2, empty_set)}}),
    fn(F::Date, 11, "YEAR", exactly(1), all(V)),
    fn(F::Date, 12, "YEARFRAC", between(2, 3), kinds({V, V, V}), {.defaults = {both(2, number(0))}}),

    // Time
    fn(F::Time, 0, "DAYS", exactly(2), all(V)),
    fn(F::Time, 1, "DAYS360", between(2, 3), kinds({V, V, V}), {.defaults = {both(2, number(0))}}),
    fn(F::Time, 2, "HOUR", exactly(1), all(V)),
    fn(F::Time, 3, "ISOWEEKNUM", exactly(1), all(V)),
    fn(F::Time, 4, "MINUTE", exactly(1), all(V)),
    fn(F::Time, 5, "SECOND", exactly(1), all(V)),
    fn(F::Time, 6, "TIME", exactly(3), all(V)),
    fn(F::Time, 7, "WEEKNUM", between(1, 2), kinds({V, V}), {.defaults = {absent(1, number(1))}}),

    // Lambda
    fn(F::Lambda, 0, "BYCOL", exactly(2), kinds({A, C}), {.se = {SE::LambdaHelper, 0}, .rk = RK::MayBeArray, .arr = true}),
    fn(F::Lambda, 1, "BYROW", exactly(2), kinds({A, C}), {.se = {SE::LambdaHelper, 1}, .rk = RK::MayBeArray, .arr = true}),
    fn(F::Lambda, 2, "ISOMITTED", exactly(1), all(N), {.arr = true, .empty_callable = true}),
    fn(F::Lambda, 3, "LAMBDA", between(1, 254), tagged(SignatureTag::Lambda), {.rk = RK::LambdaValue, .arr = true}),
    fn(F::Lambda, 4, "LET", at_least(3, 2), tagged(SignatureTag::Let), {.rk = RK::FinalExpression, .arr = true}),
    fn(F::Lambda, 5, "MAKEARRAY", exactly(3), kinds({V, V, C}),
       {.se = {SE::LambdaHelper, 2}, .rk = RK::MayBeArray, .arr = true}),
    fn(F::Lambda, 6, "MAP", between(2, 255), tagged(SignatureTag::Map), {.se = {SE::Map, 0}, .rk = RK::MayBeArray, .arr = true}),
    fn(F::Lambda, 7, "REDUCE", exactly(3), kinds({V, A, C}),
       {.se = {SE::LambdaHelper, 3}, .rk = RK::FinalExpression, .arr = true, .empty_callable = true}),
    fn(F::Lambda, 8, "SCAN", exactly(3), kinds({V, A, C}),
       {.se = {SE::LambdaHelper, 4}, .rk = RK::MayBeArray, .arr = true, .empty_callable = true}),

    // DynamicArray
    fn(F::DynamicArray, 0, "CHOOSECOLS", between(2, 255), repeating({A}, {A}, {}), dynamic_array(0, 0)),
    fn(F::DynamicArray, 1, "CHOOSEROWS", between(2, 255), repeating({A}, {A}, {}), dynamic_array(1, 0)),
    fn(F::DynamicArray, 2, "DROP", between(2, 3), kinds({A, V, V}),
       dynamic_array(2, 0, {.defaults = {empty(1, same_height), both(2, same_width)}})),
    fn(F::DynamicArray, 3, "EXPAND", between(2, 4), kinds({A, V, V, V}),
       dynamic_array(3, 2, {.defaults = {empty(1, same_height), both(2, same_width), both(3, minimal_width)}})),
    fn(F::DynamicArray, 4, "FILTER", between(2, 3), kinds({A, A, L}), dynamic_array(4, 0, {.defaults = {both(2, calc_error)}})),
    fn(F::DynamicArray, 5, "HSTACK", between(1, 255), all(A), dynamic_array(5, 0)),
    fn(F::DynamicArray, 6, "MMULT", exactly(2), all(A), dynamic_array(6, 0)),
    fn(F::DynamicArray, 7, "SEQUENCE", between(1, 4), kinds({V, V, V, V}),
       dynamic_array(7, 0, {.defaults = {empty(0, number(1)), both(1, number(1)), both(2, number(1)), both(3, number(1))}})),
    fn(F::DynamicArray, 8, "SORT", between(1, 4), kinds({A, V, V, V}),
       dynamic_array(8, 0, {.defaults = {both(1, number(1)), both(2, number(1)), both(3, boolean(false))}})),
    fn(F::DynamicArray, 9, "SORTBY", between(2, 255), repeating({A}, {A, V}, {}),
       dynamic_array(9, 2, {.repeated = {RepeatedArgumentDefault{number(1), 2, 2, AppliesWhen::Both}}})),
    fn(F::DynamicArray, 10, "TAKE", between(2, 3), kinds({A, V, V}),
       dynamic_array(10, 0, {.defaults = {empty(1, same_height), both(2, same_width)}})),
    fn(F::DynamicArray, 11, "TOCOL", between(1, 3), kinds({A, V, V}),
       dynamic_array(11, 2, {.defaults = {both(1, number(0)), both(2, boolean(false))}})),
    fn(F::DynamicArray, 12, "TOROW", between(1, 3), kinds({A, V, V}),
       dynamic_array(12, 2, {.defaults = {both(1, number(0)), both(2, boolean(false))}})),
    fn(F::DynamicArray, 13, "TRANSPOSE", exactly(1), all(A), dynamic_array(13, 0)),
    fn(F::DynamicArray, 14, "TRIMRANGE", between(1, 3), kinds({A, V, V}),
       dynamic_array(14, 2, {.defaults = {both(1, number(3)), both(2, number(3))}})),
    fn(F::DynamicArray, 15, "UNIQUE", between(1, 3), kinds({A, V, V}),
       dynamic_array(15, 0, {.defaults = {both(1, boolean(false)), both(2, boolean(false))}})),
    fn(F::DynamicArray, 16, "VSTACK", between(1, 255), all(A), dynamic_array(16, 0)),
    fn(F::DynamicArray, 17, "WRAPCOLS", between(2, 3), kinds({A, V, V}),
       dynamic_array(17, 2, {.defaults = {both(2, minimal_width)}})),
    fn(F::DynamicArray, 18, "WRAPROWS", between(2, 3), kinds({A, V, V}),
       dynamic_array(18, 2, {.defaults = {both(2, minimal_width)}})),

    // Statistical
    fn(F::Statistical, 0, "CORREL", exactly(2), all(A)),
    fn(F::Statistical, 1, "COVARIANCE.P", exactly(2), all(A), {.alias = "COVAR"}),
    fn(F::Statistical, 2, "INTERCEPT", exactly(2), all(A)),
    fn(F::Statistical, 3, "LARGE", exactly(2), kinds({A, V})),
    fn(F::Statistical, 4, "MAXIFS", between(3, 253, 2), repeating({R}, {R, V}, {})),
    fn(F::Statistical, 5, "MEDIAN", between(1, 255), all(A)),
    fn(F::Statistical, 6, "MINIFS", between(3, 253, 2), repeating({R}, {R, V}, {})),
    fn(F::Statistical, 7, "MODE.SNGL", between(1, 255), all(A), {.alias = "MODE"}),
    fn(F::Statistical, 8, "NORMSDIST", exactly(1), all(V)),
    fn(F::Statistical, 9, "NORM.S.DIST", exactly(2), all(V)),
    fn(F::Statistical, 10, "PEARSON", exactly(2), all(A)),
    fn(F::Statistical, 11, "PERCENTILE.INC", exactly(2), kinds({A, V}), {.alias = "PERCENTILE"}),
    fn(F::Statistical, 12, "PERCENTRANK.INC", between(2, 3), kinds({A, V, V}),
       {.defaults = {absent(2, number(3))}, .alias = "PERCENTRANK"}),
    fn(F::Statistical, 13, "QUARTILE.INC", exactly(2), kinds({A, V}), {.alias = "QUARTILE"}),
    fn(F::Statistical, 14, "RANK.EQ", between(2, 3), kinds({V, A, V}), {.defaults = {both(2, number(0))}, .alias = "RANK"}),
    fn(F::Statistical, 15, "RSQ", exactly(2), all(A)),
    fn(F::Statistical, 16, "SLOPE", exactly(2), all(A)),
    fn(F::Statistical, 17, "SMALL", exactly(2), kinds({A, V})),
    fn(F::Statistical, 18, "STDEV.S", between(1, 255), all(A), {.span = Span::ReadEverySheet, .alias = "STDEV"}),
    fn(F::Statistical, 19, "VAR.S", between(1, 255), all(A), {.span = Span::ReadEverySheet, .alias = "VAR"}),

    // StatisticalAdditional
    fn(F::StatisticalAdditional, 0, "AVEDEV", between(1, 255), all(A)),
    fn(F::StatisticalAdditional, 1, "AVERAGEA", between(1, 255), all(A), {.span = Span::ReadEverySheet}),
    fn(F::StatisticalAdditional, 2, "DEVSQ", between(1, 255), all(A)),
    fn(F::StatisticalAdditional, 3, "EXPON.DIST", exactly(3), all(V), {.alias = "EXPONDIST"}),
    fn(F::StatisticalAdditional, 4, "GAUSS", exactly(1), all(V)),
    fn(F::StatisticalAdditional, 5, "GEOMEAN", between(1, 255), all(A)),
    fn(F::StatisticalAdditional, 6, "HARMEAN", between(1, 255), all(A)),
    fn(F::StatisticalAdditional, 7, "MAXA", between(1, 255), all(A), {.span = Span::ReadEverySheet}),
    fn(F::StatisticalAdditional, 8, "MINA", between(1, 255), all(A), {.span = Span::ReadEverySheet}),
    fn(F::StatisticalAdditional, 9, "NORM.DIST", exactly(4), all(V), {.alias = "NORMDIST"}),
    fn(F::StatisticalAdditional, 10, "PHI", exactly(1), all(V)),
    fn(F::StatisticalAdditional, 11, "POISSON.DIST", exactly(3), all(V), {.alias = "POISSON"}),
    fn(F::StatisticalAdditional, 12, "STANDARDIZE", exactly(3), all(V)),
    fn(F::StatisticalAdditional, 13, "STDEV.P", between(1, 255), all(A), {.span = Span::ReadEverySheet, .alias = "STDEVP"}),
    fn(F::StatisticalAdditional, 14, "VAR.P", between(1, 255), all(A), {.span = Span::ReadEverySheet, .alias = "VARP"}),

    // Financial
    fn(F::Financial, 0, "DB", between(4, 5), kinds({V, V, V, V, V}), {.defaults = {absent(4, number(12))}}),
    fn(F::Financial, 1, "FV", between(3, 5), kinds({V, V, V, V, V}), {.defaults = {both(3, number(0)), both(4, number(0))}}),
    fn(F::Financial, 2, "IPMT", between(4, 6), kinds({V, V, V, V, V, V}),
       {.defaults = {both(4, number(0)), both(5, number(0))}}),
    fn(F::Financial, 3, "IRR", between(1, 2), kinds({A, V}), {.defaults = {absent(1, number(0.1))}}),
    fn(F::Financial, 4, "NPER", between(3, 5), kinds({V, V, V, V, V}),
       {.defaults = {both(3, number(0)), both(4, number(0))}}),
    fn(F::Financial, 5, "NPV", between(2, 255), repeating({V}, {A}, {})),
    fn(F::Financial, 6, "PMT", between(3, 5), kinds({V, V, V, V, V}), {.defaults = {both(3, number(0)), both(4, number(0))}}),
    fn(F::Financial, 7, "PPMT", between(4, 6), kinds({V, V, V, V, V, V}),
       {.defaults = {both(4, number(0)), both(5, number(0))}}),
    fn(F::Financial, 8, "PV", between(3, 5), kinds({V, V, V, V, V}), {.defaults = {both(3, number(0)), both(4, number(0))}}),
    fn(F::Financial, 9, "RATE", between(3, 6), kinds({V, V, V, V, V, V}),
       {.defaults = {both(3, number(0)), both(4, number(0)), absent(5, number(0.1))}}),
    fn(F::Financial, 10, "SLN", exactly(3), all(V)),
    fn(F::Financial, 11, "SYD", exactly(4), all(V)),
    fn(F::Financial, 12, "XIRR", between(2, 3), kinds({A, A, V}), {.defaults = {absent(2, number(0.1))}}),

    // FinancialAdditional
    fn(F::FinancialAdditional, 0, "DOLLARDE", exactly(2), all(V)),
    fn(F::FinancialAdditional, 1, "DOLLARFR", exactly(2), all(V)),
    fn(F::FinancialAdditional, 2, "EFFECT", exactly(2), all(V)),
    fn(F::FinancialAdditional, 3, "FVSCHEDULE", exactly(2), kinds({V, A})),
    fn(F::FinancialAdditional, 4, "ISPMT", exactly(4), all(V)),
    fn(F::FinancialAdditional, 5, "MIRR", exactly(3), kinds({A, V, V})),
    fn(F::FinancialAdditional, 6, "NOMINAL", exactly(2), all(V)),
    fn(F::FinancialAdditional, 7, "PDURATION", exactly(3), all(V)),
    fn(F::FinancialAdditional, 8, "RRI", exactly(3), all(V)),

    // Legacy
    fn(F::Legacy, 0, "AREAS", exactly(1), all(R),
       {.rb = RB::reads_metadata(MR::Areas), .span = Span::ValueError, .tier = 1}),
}};

// Rows per family, in family order; the table must match them exactly.
constexpr std::array<std::size_t, function_family_count> family_sizes = {
    11, 8, 13, 3, 30, 23, 9, 4, 23, 16, 18, 15, 10, 5, 13, 8, 9, 19, 20, 15, 13, 9, 1,
};

constexpr bool families_are_gapless()
{
    std::size_t row = 0;
    for (std::size_t family = 0; family < function_family_count; ++family) {
        for (std::size_t index = 0; index < family_sizes[family]; ++index, ++row) {
            if (row >= rows.size() || static_cast<std::size_t>(rows[row].family) != family || rows[row].index != index)
                return false;
        }
    }
    return row == rows.size();
}

constexpr bool rows_keep_invariants()
{
    std::size_t aliases = 0;
    for (const FunctionDescriptor& row : rows) {
        aliases += row.aliases.size();
        if (row.name != row.id.text || !row.enabled || row.name.empty())
            return false;
        const bool aggregation = row.grouping_aggregation != GA::NotAggregation;
        if (aggregation != row.callable_id.has_value())
            return false;
        if (row.callable_id && *row.callable_id != row.id)
            return false;
        const bool array_row = row.special_evaluator.tag != SE::None || row.family == F::Lambda;
        if (array_row != row.returns_array)
            return false;
        if (row.tier > 2)
            return false;
    }
    return aliases == function_alias_count;
}

constexpr bool names_are_unique()
{
    std::array<std::string_view, function_count + function_alias_count> names{};
    std::size_t count = 0;
    for (const FunctionDescriptor& row : rows) {
        names[count++] = row.name;
        for (const FunctionAlias& alias : row.aliases)
            names[count++] = alias.name;
    }
    for (std::size_t first = 0; first < count; ++first)
        for (std::size_t second = first + 1; second < count; ++second)
            if (names[first] == names[second])
                return false;
    return true;
}

// The named rows of a family (family_index.h), in index order, are exactly the
// table's rows of that family.
constexpr bool family_names_match(FunctionFamily family, std::initializer_list<std::string_view> names)
{
    const auto family_number = static_cast<std::size_t>(family);
    if (names.size() != family_sizes[family_number])
        return false;
    std::size_t row = 0;
    for (std::size_t earlier = 0; earlier < family_number; ++earlier)
        row += family_sizes[earlier];
    for (std::string_view name : names)
        if (rows[row++].name != name)
            return false;
    return true;
}

static_assert(families_are_gapless(), "function rows must run family by family with gapless indexes");
#define BX_ROW_NAME(name, text) text,
#define BX_CHECK_FAMILY_NAMES(family, list)                                                                           \
    static_assert(family_names_match(F::family, {list(BX_ROW_NAME)}), "the named rows of " #family " differ from the table");
BX_FUNCTION_FAMILIES(BX_CHECK_FAMILY_NAMES)
#undef BX_CHECK_FAMILY_NAMES
#undef BX_ROW_NAME
static_assert(rows_keep_invariants(), "a function row breaks an invariant of the table");
static_assert(names_are_unique(), "function names and aliases must be unique");

} // namespace

std::span<const FunctionDescriptor> function_table()
{
    return rows;
}

} // namespace brindlex::calculation
