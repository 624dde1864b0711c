// The rows of the function table, written as data and checked at compile time:
// one row per function of the family lists, in their order, and the table's
// invariants; and the views gathered from the rows when they are compiled.
#include "brindlex/calculation/catalog/function_table.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <cstddef>
#include <initializer_list>
#include <string_view>

namespace brindlex::calculation {

namespace detail {
// Not constexpr, so a constant evaluation that reaches this call is rejected by the compiler. The
// rows below are a constexpr array, which turns a call made while building them into a build error
// instead of a truncated list.
void malformed_function_table_row()
{
    // The literal is a non-null pointer and leaves the condition false; it is there so that the
    // assertion message carries the text. With NDEBUG defined the assert expands to nothing and
    // the function simply returns to its caller.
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

// One letter per argument lets a signature be read beside its arity: IF takes between(2, 3)
// arguments and lists {V, L, L}, a value followed by two lazy branches.
constexpr ArgumentKind V = ArgumentKind::Value;
constexpr ArgumentKind A = ArgumentKind::Array;
// Marks arguments taken as a reference, not as their values, such as the range of COUNTIF, or the
// argument of ROWS, which reads position metadata.
constexpr ArgumentKind R = ArgumentKind::Reference;
// Marks the place of a function argument: the third of GROUPBY, the fourth of PIVOTBY and the last
// of BYROW, BYCOL, MAKEARRAY, REDUCE and SCAN.
constexpr ArgumentKind C = ArgumentKind::Callable;
// Marks arguments whose evaluation is left to the function, such as the two branches of IF, both
// arguments of IFERROR and the fallback of XLOOKUP.
constexpr ArgumentKind L = ArgumentKind::Lazy;
// Used by the ISOMITTED row alone, whose argument is a name as written and not the value behind
// it.
constexpr ArgumentKind N = ArgumentKind::BareName;

// The functions the file format added after its first version (the list
// public package writers carry): most are stored as "_xlfn.NAME", SORT and
// FILTER as "_xlfn._xlws.NAME"; every other function is stored bare.
constexpr FilePrefix future = FilePrefix::Future;
// Stands for both prefixes at once, since a row has a single file_prefix. SORTBY is close to SORT
// but carries `future`, so a new row's prefix cannot be inferred from a related function.
constexpr FilePrefix worksheet = FilePrefix::FutureWorksheet;

// With both bounds equal one argument count fits, so the step of 1 changes nothing. exactly(0) is
// the arity of PI, NOW and the other functions called with empty parentheses.
constexpr Arity exactly(std::uint16_t count)
{
    return {count, count, 1};
}
// A step above 1 goes with arguments that repeat in whole groups. SUMIFS has one leading argument
// and groups of two, so between(3, 255, 2) admits 3, 5, 7 and so on up to 255, which is 1 + 2 *
// 127. SWITCH and SORTBY keep the step of 1 although their groups hold two, because their last
// group may be followed by a lone argument or lack its second one.
constexpr Arity between(std::uint16_t min_args, std::uint16_t max_args, std::uint16_t step = 1)
{
    // Arity holds the maximum first, the reverse of the parameters here: between(2, 3) becomes {3,
    // 2, 1}. Both bounds have the same type, so swapping them would still compile.
    return {max_args, min_args, step};
}
// Only LET uses this: at_least(3, 2) stands for 3, 5, 7 and so on, that is, pairs of a name and
// its value followed by one final expression.
constexpr Arity at_least(std::uint16_t min_args, std::uint16_t step)
{
    // An unset maximum means there is no upper bound, which is why that member is optional and why
    // no large number stands in for it.
    return {std::nullopt, min_args, step};
}

// One kind covers every argument, however many the arity allows. SUM takes up to 255 arguments yet
// stores a single A, so the capacity of the kinds list does not limit such rows.
constexpr ArgumentSignature all(ArgumentKind kind)
{
    ArgumentSignature signature;
    signature.tag = SignatureTag::Uniform;
    signature.kinds = {kind};
    return signature;
}
// Gives each position its own kind, the first entry being argument 0. The list covers the optional
// arguments too: INDEX takes between(2, 4) arguments and lists four kinds, although a call may
// stop after two.
constexpr ArgumentSignature kinds(std::initializer_list<ArgumentKind> list)
{
    ArgumentSignature signature;
    signature.tag = SignatureTag::Positional;
    // The capacity is max_listed_kinds, and it has to hold the longest signature of the table:
    // PIVOTBY lists eleven kinds, one for each argument up to its maximum.
    signature.kinds = FixedList<ArgumentKind, ArgumentSignature::max_listed_kinds>(list);
    return signature;
}
// An empty positional list, not a tag of its own, so code that reads positional signatures meets a
// list of length zero. It goes together with exactly(0).
constexpr ArgumentSignature no_arguments()
{
    return kinds({});
}
// Describes a call as a fixed start, a group that may occur many times and a fixed end. The three
// parts share one kinds list and only their lengths tell them apart. SWITCH passes {V}, {V, L} and
// {L}, which stores V, V, L, L with the lengths 1, 2 and 1. COUNTIFS has neither start nor end and
// stores R, V with the lengths 0, 2 and 0.
constexpr ArgumentSignature repeating(std::initializer_list<ArgumentKind> prefix,
                                      std::initializer_list<ArgumentKind> group,
                                      std::initializer_list<ArgumentKind> suffix)
{
    ArgumentSignature signature;
    signature.tag = SignatureTag::Repeating;
    // The parts must be appended in exactly this order, because the lengths stored below are the
    // only record of where one ends and the next begins. Copying an initializer_list copies no
    // elements; the arrays behind the three lists live until the caller's full expression ends, so
    // they outlast this loop.
    for (auto list : {prefix, group, suffix})
        for (ArgumentKind kind : list)
            signature.kinds.push_back(kind);
    // The casts are explicit because size() is wider than the stored byte. The parts are short
    // literal lists, and all three together must also fit in the kinds list.
    signature.prefix_length = static_cast<std::uint8_t>(prefix.size());
    signature.group_length = static_cast<std::uint8_t>(group.size());
    signature.suffix_length = static_cast<std::uint8_t>(suffix.size());
    return signature;
}
// For LAMBDA, LET and MAP, whose argument kinds depend on the shape of the whole call. No kinds
// are stored, so a reader must go by the tag before it looks at the list.
constexpr ArgumentSignature tagged(SignatureTag tag)
{
    ArgumentSignature signature;
    signature.tag = tag;
    return signature;
}

// A DefaultValue has a tag, a flag and a number, and the tag says which of the other two counts.
// Here the flag is filler.
constexpr DefaultValue number(double value)
{
    return {DefaultTag::Number, false, value};
}
// Kept apart from number() so that the type of the default survives: IF without its third argument
// yields FALSE, not 0.
constexpr DefaultValue boolean(bool flag)
{
    return {DefaultTag::Boolean, flag, 0.0};
}
// For defaults that the tag alone describes, either because they depend on the call, such as the
// current cell or the height of another argument, or because they stand for an error or for
// nothing. Flag and number are filler and carry no meaning here.
constexpr DefaultValue marker(DefaultTag tag)
{
    return {tag, false, 0.0};
}
// The fallback of XLOOKUP when nothing matches, and likewise that of TEXTAFTER and TEXTBEFORE.
constexpr DefaultValue not_available = marker(DefaultTag::NotAvailable);
// Used by FILTER for its third argument: a filter that keeps no rows and was given no replacement
// has no array to return.
constexpr DefaultValue calc_error = marker(DefaultTag::CalcError);
// Fills in nothing and keeps the argument recognisable as left out. GROUPBY and PIVOTBY use it for
// every one of their optional arguments, so their evaluator can tell an omitted one from a given
// value.
constexpr DefaultValue omitted = marker(DefaultTag::LeaveOmitted);
// SUMIF and AVERAGEIF use it for their third argument, so the range that is tested is also the one
// that is summed or averaged.
constexpr DefaultValue first_argument = marker(DefaultTag::FirstArgument);
// Lets ROW, COLUMN and SHEET be called with no argument, in which case they describe the cell that
// holds the formula.
constexpr DefaultValue current_cell = marker(DefaultTag::CurrentCell);
// Stands for a list without members, such as the holidays of NETWORKDAYS and WORKDAY when none are
// given.
constexpr DefaultValue empty_set = marker(DefaultTag::EmptySet);
// In the base conversions such as DEC2BIN this is the case without a requested width, where the
// digits are not padded.
constexpr DefaultValue minimal_width = marker(DefaultTag::MinimalWidth);
// With same_width it gives OFFSET the size of its starting reference when the height or width is
// left out, so the result is moved but not resized.
constexpr DefaultValue same_height = marker(DefaultTag::SameHeight);
constexpr DefaultValue same_width = marker(DefaultTag::SameWidth);

// Applies when the call ends before this position. Positions count from 0, so absent(2,
// first_argument) on SUMIF concerns its third argument.
constexpr OmittedArgumentDefault absent(std::uint16_t position, DefaultValue value)
{
    // The aggregate takes the value before the position, while the helpers take the position first
    // so that rows read in argument order.
    return {value, position, AppliesWhen::Absent};
}
// Applies when the argument's place is there but nothing is written in it. IF needs the
// distinction: IF(A1, 1) has no third argument and falls back to FALSE, while IF(A1, 1, ) has an
// empty one that counts as 0. For a required argument this is the form that matters, as in
// SEQUENCE, whose first argument can be empty but not absent.
constexpr OmittedArgumentDefault empty(std::uint16_t position, DefaultValue value)
{
    return {value, position, AppliesWhen::Empty};
}
// For arguments where leaving the place empty and leaving it out mean the same, such as the exact
// match flag of VLOOKUP. One entry then does the work of two, which also takes less of the fixed
// capacity of the defaults list.
constexpr OmittedArgumentDefault both(std::uint16_t position, DefaultValue value)
{
    return {value, position, AppliesWhen::Both};
}

// The columns of a row that usually keep their common value, in the order the
// rows write them.
struct Extras {
    // Rows fill these members with designated initializers, which C++ accepts only in declaration
    // order. Moving a member therefore breaks every row that names it together with one it has
    // changed places with.
    FixedList<OmittedArgumentDefault, FunctionDescriptor::max_omitted_defaults> defaults = {};
    // For defaults that recur with a repeating group, where no fixed position would do. SORTBY is
    // the one user: its sort orders sit at positions 2, 4, 6 and so on, and each of them falls
    // back to 1.
    FixedList<RepeatedArgumentDefault, FunctionDescriptor::max_repeated_defaults> repeated = {};
    // Setting anything but None obliges the row to set arr as well; rows_keep_invariants stops the
    // build otherwise.
    SpecialEvaluatorTag se = SE::None;
    ReferenceBehaviour rb = {};
    ResultKind rk = RK::Value;
    // Not a free choice: it must be true exactly when the row has a special evaluator or belongs
    // to the Lambda family.
    bool arr = false;
    // Spans over several sheets are refused unless a row asks for something else, so a new
    // function does not start reading them by accident. SUM and its kin ask for ReadEverySheet;
    // VLOOKUP, for one, asks for ValueError.
    SheetSpanPolicy span = Span::RejectSpans;
    // Ranges from 0 to 2, as rows_keep_invariants checks.
    FunctionTier tier = 0;
    // Set by NOW and TODAY alone, each with its own value, so the two dependencies on the clock
    // can be told apart.
    ClockDependency clock = ClockDependency::None;
    // Goes together with callable: a row that sets one without the other does not pass
    // rows_keep_invariants.
    GroupingAggregation ga = GA::NotAggregation;
    // Gives the row a callable_id, under which the function can be named as a value, as SUM is
    // when passed to GROUPBY.
    bool callable = false;
    bool empty_callable = false;
    // Stored the other way round in the descriptor, as `official`, so that the usual case needs no
    // mention in a row. Only the XludfDummyfunction row sets it.
    bool unofficial = false;
    // None says that files store the name bare. A prefixed row also enters prefixed_names below,
    // and its name then counts towards max_prefixed_name_bytes.
    FilePrefix prefix = FilePrefix::None;
};

// The row of a named function: its family, its index, its name and its alias
// are those of its list (family_index.h).
template <typename Named>
constexpr FunctionDescriptor fn(Named which, Arity arity, ArgumentSignature signature, Extras extras = {})
{
    // The one source of the row's name, id and callable_id, so the three cannot drift apart within
    // a row built here.
    const std::string_view name = name_of(which);
    FunctionDescriptor row;
    row.arity = arity;
    row.signature = signature;
    row.omitted_defaults = extras.defaults;
    row.repeated_defaults = extras.repeated;
    row.allows_empty_callable = extras.empty_callable;
    row.id = FunctionId{name};
    row.name = name;
    // An empty alias means the function has none, and aliases then stays as the descriptor
    // initialises it. A row built here gets one alias at most; the total over all rows must come
    // to function_alias_count.
    if (const std::string_view alias = alias_of(which); !alias.empty())
        row.aliases = {FunctionAlias{alias, true}};
    // Left unset for other functions, so has_value() is the test of whether a function may be used
    // as a callable.
    if (extras.callable)
        row.callable_id = FunctionId{name};
    row.reference_behaviour = extras.rb;
    row.special_evaluator = extras.se;
    // Family and index come from the enumerator, not from where the row is written. That
    // independence is what lets families_are_gapless compare them with the row's actual place.
    row.family = family_of(which);
    row.index = index_of(which);
    row.returns_array = extras.arr;
    // No column can turn a row off, and rows_keep_invariants refuses a row that is not enabled.
    row.enabled = true;
    row.official = !extras.unofficial;
    row.clock = extras.clock;
    row.tier = extras.tier;
    row.grouping_aggregation = extras.ga;
    row.result_kind = extras.rk;
    row.sheet_span_policy = extras.span;
    row.file_prefix = extras.prefix;
    return row;
}

// Shorthands of the recurring "other" columns.
constexpr Extras aggregation()
{
    // Sets ga and callable as the pair the invariants demand. ReadEverySheet lets
    // SUM(Sheet1:Sheet3!A1) add up the cell of all the sheets in the span. PERCENTOF is also
    // callable but takes two arguments, so it writes its columns out.
    return {.span = Span::ReadEverySheet, .ga = GA::OneArgument, .callable = true};
}
// For the predicates that look at values and answer for each element of an array. ISREF, ISFORMULA
// and FORMULATEXT are not built with it: they take a reference and read its metadata, without a
// special evaluator.
constexpr Extras information_predicate()
{
    // arr has to accompany se here, since the invariants tie the two together.
    return {.se = SE::Information, .rk = RK::MayBeArray, .arr = true};
}
// Takes the row's own columns by value and adds what the family shares. The tier is a separate
// parameter so that each row has to state it: EXPAND passes 2 and TAKE passes 0.
constexpr Extras dynamic_array(FunctionTier tier, Extras extras = {})
{
    // These assignments come after the caller's columns and win over them, so an se, rk, arr or
    // tier written inside the braces has no effect. Defaults, repeated defaults and the prefix
    // pass through unchanged.
    extras.se = SE::DynamicArray;
    extras.rk = RK::MayBeArray;
    extras.arr = true;
    extras.tier = tier;
    return extras;
}

// The size is function_count, so one row too many does not compile. To add a function, put it in
// its family's list and write its row at the same place here; the static_asserts below compare the
// two. The whole array is a constant, so no start-up code builds it and no other static
// initialiser can see it half filled.
constexpr std::array<FunctionDescriptor, function_count> rows = {{
    // Core
    fn(CoreFunction::If, between(2, 3), kinds({V, L, L}),
       {.defaults = {empty(1, number(0)), empty(2, number(0)), absent(2, boolean(false))},
        .se = SE::Core, .rk = RK::MayBeArray, .arr = true}),
    fn(CoreFunction::And, between(1, 255), all(A)),
    fn(CoreFunction::Iferror, exactly(2), kinds({L, L}), {.se = SE::Core, .arr = true}),
    fn(CoreFunction::Lower, exactly(1), all(V)),
    fn(CoreFunction::Text, exactly(2), kinds({V, V})),
    fn(CoreFunction::Countif, exactly(2), kinds({R, V}), {.se = SE::Core, .rk = RK::MayBeArray, .arr = true}),
    fn(CoreFunction::Countifs, between(2, 255, 2), repeating({}, {R, V}, {}),
       {.se = SE::Core, .rk = RK::MayBeArray, .arr = true}),
    fn(CoreFunction::Sumproduct, between(1, 255), all(A)),
    fn(CoreFunction::Index, between(2, 4), kinds({R, V, V, V}),
       {.defaults = {empty(1, number(0)), both(2, marker(DefaultTag::IndexColumn)), both(3, number(1))},
        .se = SE::Core, .rk = RK::ReferenceOrArray, .arr = true, .span = Span::ValueError}),
    fn(CoreFunction::Match, between(2, 3), kinds({V, R, V}), {.defaults = {absent(2, number(1))}}),
    fn(CoreFunction::XludfDummyfunction, exactly(1), all(V), {.unofficial = true}),

    // Logical
    fn(LogicalFunction::True, exactly(0), no_arguments()),
    fn(LogicalFunction::False, exactly(0), no_arguments()),
    fn(LogicalFunction::Not, exactly(1), all(V)),
    fn(LogicalFunction::Or, between(1, 255), all(A)),
    fn(LogicalFunction::Xor, between(1, 254), all(A), {.prefix = future}),
    fn(LogicalFunction::Ifna, exactly(2), kinds({L, L}), {.prefix = future}),
    fn(LogicalFunction::Ifs, between(2, 255, 2), repeating({}, {V, L}, {}), {.prefix = future}),
    fn(LogicalFunction::Switch, between(3, 254), repeating({V}, {V, L}, {L}), {.prefix = future}),

    // Aggregate
    fn(AggregateFunction::Sum, between(1, 255), all(A), aggregation()),
    fn(AggregateFunction::Average, between(1, 255), all(A), aggregation()),
    fn(AggregateFunction::Min, between(1, 255), all(A), aggregation()),
    fn(AggregateFunction::Max, between(1, 255), all(A), aggregation()),
    fn(AggregateFunction::Count, between(1, 255), all(A), aggregation()),
    fn(AggregateFunction::Counta, between(1, 255), all(A), aggregation()),
    fn(AggregateFunction::Countblank, exactly(1), all(R)),
    fn(AggregateFunction::Product, between(1, 255), all(A), aggregation()),
    fn(AggregateFunction::Subtotal, between(2, 255), repeating({V}, {A}, {})),
    fn(AggregateFunction::Sumif, between(2, 3), kinds({R, V, R}),
       {.defaults = {absent(2, first_argument)}, .rb = RB::sum_range_follows_criteria()}),
    fn(AggregateFunction::Sumifs, between(3, 255, 2), repeating({R}, {R, V}, {})),
    fn(AggregateFunction::Averageif, between(2, 3), kinds({R, V, R}),
       {.defaults = {absent(2, first_argument)}, .rb = RB::sum_range_follows_criteria()}),
    fn(AggregateFunction::Averageifs, between(3, 255, 2), repeating({R}, {R, V}, {})),

    // Grouping
    fn(GroupingFunction::Groupby, between(3, 8), kinds({A, A, C, V, V, A, A, V}),
       {.defaults = {absent(3, omitted), absent(4, omitted), absent(5, omitted), absent(6, omitted), absent(7, omitted)},
        .se = SE::Grouping, .rk = RK::MayBeArray, .arr = true, .tier = 2, .empty_callable = true, .prefix = future}),
    fn(GroupingFunction::Percentof, exactly(2), kinds({A, A}),
       {.tier = 2, .ga = GA::TwoArguments, .callable = true, .prefix = future}),
    fn(GroupingFunction::Pivotby, between(4, 11), kinds({A, A, A, C, V, V, A, V, A, A, V}),
       {.defaults = {absent(4, omitted), absent(5, omitted), absent(6, omitted), absent(7, omitted), absent(8, omitted),
                     absent(9, omitted), absent(10, omitted)},
        .se = SE::Grouping, .rk = RK::MayBeArray, .arr = true, .tier = 2, .empty_callable = true, .prefix = future}),

    // Math
    fn(MathFunction::Abs, exactly(1), all(V), {.se = SE::ElementWise, .rk = RK::MayBeArray, .arr = true}),
    fn(MathFunction::Base, between(2, 3), kinds({V, V, V}), {.defaults = {both(2, number(0))}, .prefix = future}),
    fn(MathFunction::Ceiling, exactly(2), all(V)),
    fn(MathFunction::CeilingMath, between(1, 3), kinds({V, V, V}),
       {.defaults = {absent(1, number(1)), both(2, boolean(false))}, .prefix = future}),
    fn(MathFunction::CeilingPrecise, between(1, 2), kinds({V, V}),
       {.defaults = {absent(1, number(1))}, .prefix = future}),
    fn(MathFunction::Decimal, exactly(2), all(V), {.prefix = future}),
    fn(MathFunction::Even, exactly(1), all(V)),
    fn(MathFunction::Exp, exactly(1), all(V)),
    fn(MathFunction::Floor, exactly(2), all(V)),
    fn(MathFunction::FloorMath, between(1, 3), kinds({V, V, V}),
       {.defaults = {absent(1, number(1)), both(2, boolean(false))}, .prefix = future}),
    fn(MathFunction::FloorPrecise, between(1, 2), kinds({V, V}),
       {.defaults = {absent(1, number(1))}, .prefix = future}),
    fn(MathFunction::Int, exactly(1), all(V)),
    fn(MathFunction::IsoCeiling, between(1, 2), kinds({V, V}), {.defaults = {absent(1, number(1))}}),
    fn(MathFunction::Ln, exactly(1), all(V)),
    fn(MathFunction::Log, between(1, 2), kinds({V, V}), {.defaults = {absent(1, number(10))}}),
    fn(MathFunction::Log10, exactly(1), all(V)),
    fn(MathFunction::Mod, exactly(2), all(V)),
    fn(MathFunction::Mround, exactly(2), all(V)),
    fn(MathFunction::Odd, exactly(1), all(V)),
    fn(MathFunction::Pi, exactly(0), no_arguments()),
    fn(MathFunction::Power, exactly(2), all(V)),
    fn(MathFunction::Quotient, exactly(2), all(V)),
    fn(MathFunction::Round, exactly(2), all(V)),
    fn(MathFunction::Rounddown, between(1, 2), kinds({V, V}), {.defaults = {both(1, number(0))}}),
    fn(MathFunction::Roundup, exactly(2), all(V)),
    fn(MathFunction::Seriessum, exactly(4), kinds({V, V, V, A})),
    fn(MathFunction::Sign, exactly(1), all(V)),
    fn(MathFunction::Sqrt, exactly(1), all(V)),
    fn(MathFunction::Sqrtpi, exactly(1), all(V)),
    fn(MathFunction::Trunc, between(1, 2), kinds({V, V}), {.defaults = {both(1, number(0))}}),

    // Trigonometry
    fn(TrigonometryFunction::Acos, exactly(1), all(V)),
    fn(TrigonometryFunction::Acosh, exactly(1), all(V)),
    fn(TrigonometryFunction::Acot, exactly(1), all(V), {.prefix = future}),
    fn(TrigonometryFunction::Acoth, exactly(1), all(V), {.prefix = future}),
    fn(TrigonometryFunction::Asin, exactly(1), all(V)),
    fn(TrigonometryFunction::Asinh, exactly(1), all(V)),
    fn(TrigonometryFunction::Atan, exactly(1), all(V)),
    fn(TrigonometryFunction::Atan2, exactly(2), all(V)),
    fn(TrigonometryFunction::Atanh, exactly(1), all(V)),
    fn(TrigonometryFunction::Cos, exactly(1), all(V)),
    fn(TrigonometryFunction::Cosh, exactly(1), all(V)),
    fn(TrigonometryFunction::Cot, exactly(1), all(V), {.prefix = future}),
    fn(TrigonometryFunction::Coth, exactly(1), all(V), {.prefix = future}),
    fn(TrigonometryFunction::Csc, exactly(1), all(V), {.prefix = future}),
    fn(TrigonometryFunction::Csch, exactly(1), all(V), {.prefix = future}),
    fn(TrigonometryFunction::Degrees, exactly(1), all(V)),
    fn(TrigonometryFunction::Radians, exactly(1), all(V)),
    fn(TrigonometryFunction::Sec, exactly(1), all(V), {.prefix = future}),
    fn(TrigonometryFunction::Sech, exactly(1), all(V), {.prefix = future}),
    fn(TrigonometryFunction::Sin, exactly(1), all(V)),
    fn(TrigonometryFunction::Sinh, exactly(1), all(V)),
    fn(TrigonometryFunction::Tan, exactly(1), all(V)),
    fn(TrigonometryFunction::Tanh, exactly(1), all(V)),

    // Combinatorics
    fn(CombinatoricsFunction::Combin, exactly(2), all(V)),
    fn(CombinatoricsFunction::Combina, exactly(2), all(V), {.prefix = future}),
    fn(CombinatoricsFunction::Fact, exactly(1), all(V)),
    fn(CombinatoricsFunction::Factdouble, exactly(1), all(V)),
    fn(CombinatoricsFunction::Gcd, between(1, 255), all(A)),
    fn(CombinatoricsFunction::Lcm, between(1, 255), all(A)),
    fn(CombinatoricsFunction::Multinomial, between(1, 255), all(A)),
    fn(CombinatoricsFunction::Permut, exactly(2), all(V)),
    fn(CombinatoricsFunction::Permutationa, exactly(2), all(V), {.prefix = future}),

    // SumOfSquares
    fn(SumOfSquaresFunction::Sumsq, between(1, 255), all(A)),
    fn(SumOfSquaresFunction::Sumx2my2, exactly(2), all(A)),
    fn(SumOfSquaresFunction::Sumx2py2, exactly(2), all(A)),
    fn(SumOfSquaresFunction::Sumxmy2, exactly(2), all(A)),

    // Engineering
    fn(EngineeringFunction::Bin2dec, exactly(1), all(V)),
    fn(EngineeringFunction::Bin2hex, between(1, 2), kinds({V, V}), {.defaults = {absent(1, minimal_width)}}),
    fn(EngineeringFunction::Bin2oct, between(1, 2), kinds({V, V}), {.defaults = {absent(1, minimal_width)}}),
    fn(EngineeringFunction::Bitand, exactly(2), all(V), {.prefix = future}),
    fn(EngineeringFunction::Bitlshift, exactly(2), all(V), {.prefix = future}),
    fn(EngineeringFunction::Bitor, exactly(2), all(V), {.prefix = future}),
    fn(EngineeringFunction::Bitrshift, exactly(2), all(V), {.prefix = future}),
    fn(EngineeringFunction::Bitxor, exactly(2), all(V), {.prefix = future}),
    fn(EngineeringFunction::Dec2bin, between(1, 2), kinds({V, V}), {.defaults = {absent(1, minimal_width)}}),
    fn(EngineeringFunction::Dec2hex, between(1, 2), kinds({V, V}), {.defaults = {absent(1, minimal_width)}}),
    fn(EngineeringFunction::Dec2oct, between(1, 2), kinds({V, V}), {.defaults = {absent(1, minimal_width)}}),
    fn(EngineeringFunction::Delta, between(1, 2), kinds({V, V}), {.defaults = {both(1, number(0))}}),
    fn(EngineeringFunction::Erf, between(1, 2), kinds({V, V}),
       {.defaults = {absent(1, marker(DefaultTag::NoUpperLimit))}}),
    fn(EngineeringFunction::ErfPrecise, exactly(1), all(V), {.prefix = future}),
    fn(EngineeringFunction::Erfc, exactly(1), all(V)),
    fn(EngineeringFunction::ErfcPrecise, exactly(1), all(V), {.prefix = future}),
    fn(EngineeringFunction::Gestep, between(1, 2), kinds({V, V}), {.defaults = {both(1, number(0))}}),
    fn(EngineeringFunction::Hex2bin, between(1, 2), kinds({V, V}), {.defaults = {absent(1, minimal_width)}}),
    fn(EngineeringFunction::Hex2dec, exactly(1), all(V)),
    fn(EngineeringFunction::Hex2oct, between(1, 2), kinds({V, V}), {.defaults = {absent(1, minimal_width)}}),
    fn(EngineeringFunction::Oct2bin, between(1, 2), kinds({V, V}), {.defaults = {absent(1, minimal_width)}}),
    fn(EngineeringFunction::Oct2dec, exactly(1), all(V)),
    fn(EngineeringFunction::Oct2hex, between(1, 2), kinds({V, V}), {.defaults = {absent(1, minimal_width)}}),

    // Lookup
    fn(LookupFunction::Address, between(2, 5), kinds({V, V, V, V, V}),
       {.defaults = {both(2, number(1)), both(3, boolean(true)), both(4, marker(DefaultTag::NoSheetText))}}),
    fn(LookupFunction::Choose, between(2, 255), repeating({V}, {L}, {}), {.se = SE::Lookup, .arr = true}),
    fn(LookupFunction::Column, between(0, 1), kinds({R}),
       {.defaults = {absent(0, current_cell)}, .rb = RB::reads_metadata(MR::Position)}),
    fn(LookupFunction::Columns, exactly(1), all(R), {.rb = RB::reads_metadata(MR::Position)}),
    fn(LookupFunction::Hlookup, between(3, 4), kinds({V, R, V, V}), {.defaults = {both(3, boolean(true))}}),
    fn(LookupFunction::Hyperlink, between(1, 2), kinds({V, V}), {.defaults = {both(1, marker(DefaultTag::LinkText))}}),
    fn(LookupFunction::Indirect, between(1, 2), kinds({V, V}),
       {.defaults = {absent(1, boolean(true))}, .rb = RB::produces_reference(RP::Indirect), .rk = RK::Reference}),
    fn(LookupFunction::Lookup, between(2, 3), kinds({V, A, A}),
       {.defaults = {absent(2, marker(DefaultTag::LookupVector))}}),
    fn(LookupFunction::Offset, between(3, 5), kinds({R, V, V, V, V}),
       {.defaults = {both(3, same_height), both(4, same_width)}, .rb = RB::produces_reference(RP::Offset),
        .rk = RK::Reference, .span = Span::RefError}),
    fn(LookupFunction::Rows, exactly(1), all(R), {.rb = RB::reads_metadata(MR::Position)}),
    fn(LookupFunction::Row, between(0, 1), kinds({R}),
       {.defaults = {absent(0, current_cell)}, .rb = RB::reads_metadata(MR::Position)}),
    fn(LookupFunction::Sheet, between(0, 1), kinds({R}),
       {.defaults = {absent(0, current_cell)}, .rb = RB::reads_metadata(MR::Sheet), .span = Span::ValueError,
        .tier = 2, .prefix = future}),
    fn(LookupFunction::Sheets, between(0, 1), kinds({R}),
       {.defaults = {absent(0, empty_set)}, .rb = RB::reads_metadata(MR::Sheets), .span = Span::ReadEverySheet,
        .tier = 2, .prefix = future}),
    fn(LookupFunction::Vlookup, between(3, 4), kinds({V, R, V, V}),
       {.defaults = {both(3, boolean(true))}, .span = Span::ValueError}),
    fn(LookupFunction::Xmatch, between(2, 4), kinds({V, A, V, V}),
       {.defaults = {both(2, number(0)), both(3, number(1))}, .tier = 2, .prefix = future}),
    fn(LookupFunction::Xlookup, between(3, 6), kinds({V, R, R, L, V, V}),
       {.defaults = {both(3, not_available), both(4, number(0)), both(5, number(1))}, .se = SE::Lookup,
        .arr = true, .prefix = future}),

    // Information
    fn(InformationFunction::ErrorType, exactly(1), all(A), information_predicate()),
    fn(InformationFunction::Formulatext, exactly(1), all(R),
       {.rb = RB::reads_metadata(MR::Formulatext), .span = Span::ValueError, .tier = 2, .prefix = future}),
    fn(InformationFunction::Isblank, exactly(1), all(A), information_predicate()),
    fn(InformationFunction::Iserr, exactly(1), all(A), information_predicate()),
    fn(InformationFunction::Iserror, exactly(1), all(A), information_predicate()),
    fn(InformationFunction::Iseven, exactly(1), all(A), information_predicate()),
    fn(InformationFunction::Islogical, exactly(1), all(A), information_predicate()),
    fn(InformationFunction::Isna, exactly(1), all(A), information_predicate()),
    fn(InformationFunction::Isnontext, exactly(1), all(A), information_predicate()),
    fn(InformationFunction::Isnumber, exactly(1), all(A), information_predicate()),
    fn(InformationFunction::Isodd, exactly(1), all(A), information_predicate()),
    fn(InformationFunction::Isformula, exactly(1), all(R),
       {.rb = RB::reads_metadata(MR::Isformula), .span = Span::ValueError, .tier = 2, .prefix = future}),
    fn(InformationFunction::Isref, exactly(1), all(R),
       {.rb = RB::reads_metadata(MR::Isref), .span = Span::ValueError}),
    fn(InformationFunction::Istext, exactly(1), all(A), information_predicate()),
    fn(InformationFunction::N, exactly(1), all(A), information_predicate()),
    fn(InformationFunction::Na, exactly(0), no_arguments()),
    fn(InformationFunction::T, exactly(1), all(A), information_predicate()),
    fn(InformationFunction::Type, exactly(1), all(A), information_predicate()),

    // Text
    fn(TextFunction::Concat, between(1, 253), all(A), {.prefix = future}),
    fn(TextFunction::Exact, exactly(2), all(V)),
    fn(TextFunction::Find, between(2, 3), kinds({V, V, V}), {.defaults = {absent(2, number(1))}}),
    fn(TextFunction::Left, between(1, 2), kinds({V, V}), {.defaults = {absent(1, number(1))}}),
    fn(TextFunction::Len, exactly(1), all(V)),
    fn(TextFunction::Mid, exactly(3), all(V)),
    fn(TextFunction::Proper, exactly(1), all(V)),
    fn(TextFunction::Replace, exactly(4), all(V)),
    fn(TextFunction::Rept, exactly(2), all(V)),
    fn(TextFunction::Right, between(1, 2), kinds({V, V}), {.defaults = {absent(1, number(1))}}),
    fn(TextFunction::Search, between(2, 3), kinds({V, V, V}), {.defaults = {absent(2, number(1))}}),
    fn(TextFunction::Substitute, between(3, 4), kinds({V, V, V, V}),
       {.defaults = {absent(3, marker(DefaultTag::AllInstances))}}),
    fn(TextFunction::Textjoin, between(3, 254), repeating({V, V}, {A}, {}), {.prefix = future}),
    fn(TextFunction::Trim, exactly(1), all(V)),
    fn(TextFunction::Upper, exactly(1), all(V)),

    // TextAdditional
    fn(TextAdditionalFunction::Char, exactly(1), all(V)),
    fn(TextAdditionalFunction::Clean, exactly(1), all(V)),
    fn(TextAdditionalFunction::Concatenate, between(1, 255), all(A)),
    fn(TextAdditionalFunction::Dollar, between(1, 2), kinds({V, V}), {.defaults = {both(1, number(2))}}),
    fn(TextAdditionalFunction::Textafter, between(2, 6), kinds({V, V, V, V, V, L}),
       {.defaults = {both(3, number(0)), both(4, boolean(false)), absent(5, not_available)}, .prefix = future}),
    fn(TextAdditionalFunction::Textbefore, between(2, 6), kinds({V, V, V, V, V, L}),
       {.defaults = {both(3, number(0)), both(4, boolean(false)), absent(5, not_available)}, .prefix = future}),
    fn(TextAdditionalFunction::Unichar, exactly(1), all(V), {.prefix = future}),
    fn(TextAdditionalFunction::Unicode, exactly(1), all(V), {.prefix = future}),
    fn(TextAdditionalFunction::Value, exactly(1), all(V)),
    fn(TextAdditionalFunction::Valuetotext, between(1, 2), kinds({V, V}),
       {.defaults = {both(1, boolean(false))}, .prefix = future}),

    // RegexText
    fn(RegexTextFunction::Arraytotext, between(1, 2), kinds({A, V}),
       {.defaults = {both(1, number(0))}, .tier = 2, .prefix = future}),
    fn(RegexTextFunction::Regexextract, between(2, 4), kinds({V, V, V, V}),
       {.defaults = {both(2, number(0)), both(3, number(0))}, .se = SE::RegexArray, .rk = RK::MayBeArray,
        .arr = true, .tier = 2, .prefix = future}),
    fn(RegexTextFunction::Regexreplace, between(3, 5), kinds({V, V, V, V, V}),
       {.defaults = {both(3, number(0)), both(4, number(0))}, .tier = 2, .prefix = future}),
    fn(RegexTextFunction::Regextest, between(2, 3), kinds({V, V, V}),
       {.defaults = {both(2, number(0))}, .tier = 2, .prefix = future}),
    fn(RegexTextFunction::Textsplit, between(2, 6), kinds({V, A, A, V, V, V}),
       {.defaults = {both(2, empty_set), both(3, boolean(false)), both(4, number(0)), both(5, not_available)},
        .se = SE::RegexArray, .rk = RK::MayBeArray, .arr = true, .tier = 2, .empty_callable = true, .prefix = future}),

    // Date
    fn(DateFunction::Date, exactly(3), all(V)),
    fn(DateFunction::Datedif, exactly(3), all(V)),
    fn(DateFunction::Day, exactly(1), all(V)),
    fn(DateFunction::Edate, exactly(2), all(V)),
    fn(DateFunction::Eomonth, exactly(2), all(V)),
    fn(DateFunction::Month, exactly(1), all(V)),
    fn(DateFunction::Networkdays, between(2, 3), kinds({V, V, A}), {.defaults = {both(2, empty_set)}}),
    fn(DateFunction::Now, exactly(0), no_arguments(), {.clock = ClockDependency::Now}),
    fn(DateFunction::Today, exactly(0), no_arguments(), {.clock = ClockDependency::Today}),
    fn(DateFunction::Weekday, between(1, 2), kinds({V, V}), {.defaults = {absent(1, number(1))}}),
    fn(DateFunction::Workday, between(2, 3), kinds({V, V, A}), {.defaults = {both(2, empty_set)}}),
    fn(DateFunction::Year, exactly(1), all(V)),
    fn(DateFunction::Yearfrac, between(2, 3), kinds({V, V, V}), {.defaults = {both(2, number(0))}}),

    // Time
    fn(TimeFunction::Days, exactly(2), all(V), {.prefix = future}),
    fn(TimeFunction::Days360, between(2, 3), kinds({V, V, V}), {.defaults = {both(2, number(0))}}),
    fn(TimeFunction::Hour, exactly(1), all(V)),
    fn(TimeFunction::Isoweeknum, exactly(1), all(V), {.prefix = future}),
    fn(TimeFunction::Minute, exactly(1), all(V)),
    fn(TimeFunction::Second, exactly(1), all(V)),
    fn(TimeFunction::Time, exactly(3), all(V)),
    fn(TimeFunction::Weeknum, between(1, 2), kinds({V, V}), {.defaults = {absent(1, number(1))}}),

    // Lambda
    fn(LambdaFunction::Bycol, exactly(2), kinds({A, C}),
       {.se = SE::LambdaHelper, .rk = RK::MayBeArray, .arr = true, .prefix = future}),
    fn(LambdaFunction::Byrow, exactly(2), kinds({A, C}),
       {.se = SE::LambdaHelper, .rk = RK::MayBeArray, .arr = true, .prefix = future}),
    fn(LambdaFunction::Isomitted, exactly(1), all(N), {.arr = true, .empty_callable = true, .prefix = future}),
    fn(LambdaFunction::Lambda, between(1, 254), tagged(SignatureTag::Lambda),
       {.rk = RK::LambdaValue, .arr = true, .prefix = future}),
    fn(LambdaFunction::Let, at_least(3, 2), tagged(SignatureTag::Let),
       {.rk = RK::FinalExpression, .arr = true, .prefix = future}),
    fn(LambdaFunction::Makearray, exactly(3), kinds({V, V, C}),
       {.se = SE::LambdaHelper, .rk = RK::MayBeArray, .arr = true, .prefix = future}),
    fn(LambdaFunction::Map, between(2, 255), tagged(SignatureTag::Map),
       {.se = SE::Map, .rk = RK::MayBeArray, .arr = true, .prefix = future}),
    fn(LambdaFunction::Reduce, exactly(3), kinds({V, A, C}),
       {.se = SE::LambdaHelper, .rk = RK::FinalExpression, .arr = true, .empty_callable = true, .prefix = future}),
    fn(LambdaFunction::Scan, exactly(3), kinds({V, A, C}),
       {.se = SE::LambdaHelper, .rk = RK::MayBeArray, .arr = true, .empty_callable = true, .prefix = future}),

    // DynamicArray
    fn(DynamicArrayFunction::Choosecols, between(2, 255), repeating({A}, {A}, {}),
       dynamic_array(0, {.prefix = future})),
    fn(DynamicArrayFunction::Chooserows, between(2, 255), repeating({A}, {A}, {}),
       dynamic_array(0, {.prefix = future})),
    fn(DynamicArrayFunction::Drop, between(2, 3), kinds({A, V, V}),
       dynamic_array(0, {.defaults = {empty(1, same_height), both(2, same_width)}, .prefix = future})),
    fn(DynamicArrayFunction::Expand, between(2, 4), kinds({A, V, V, V}),
       dynamic_array(2, {.defaults = {empty(1, same_height), both(2, same_width), both(3, minimal_width)},
                         .prefix = future})),
    fn(DynamicArrayFunction::Filter, between(2, 3), kinds({A, A, L}),
       dynamic_array(0, {.defaults = {both(2, calc_error)}, .prefix = worksheet})),
    fn(DynamicArrayFunction::Hstack, between(1, 255), all(A), dynamic_array(0, {.prefix = future})),
    fn(DynamicArrayFunction::Mmult, exactly(2), all(A), dynamic_array(0)),
    fn(DynamicArrayFunction::Sequence, between(1, 4), kinds({V, V, V, V}),
       dynamic_array(0, {.defaults = {empty(0, number(1)), both(1, number(1)), both(2, number(1)), both(3, number(1))},
                         .prefix = future})),
    fn(DynamicArrayFunction::Sort, between(1, 4), kinds({A, V, V, V}),
       dynamic_array(0, {.defaults = {both(1, number(1)), both(2, number(1)), both(3, boolean(false))},
                         .prefix = worksheet})),
    fn(DynamicArrayFunction::Sortby, between(2, 255), repeating({A}, {A, V}, {}),
       dynamic_array(2, {.repeated = {RepeatedArgumentDefault{number(1), 2, 2, AppliesWhen::Both}}, .prefix = future})),
    fn(DynamicArrayFunction::Take, between(2, 3), kinds({A, V, V}),
       dynamic_array(0, {.defaults = {empty(1, same_height), both(2, same_width)}, .prefix = future})),
    fn(DynamicArrayFunction::Tocol, between(1, 3), kinds({A, V, V}),
       dynamic_array(2, {.defaults = {both(1, number(0)), both(2, boolean(false))}, .prefix = future})),
    fn(DynamicArrayFunction::Torow, between(1, 3), kinds({A, V, V}),
       dynamic_array(2, {.defaults = {both(1, number(0)), both(2, boolean(false))}, .prefix = future})),
    fn(DynamicArrayFunction::Transpose, exactly(1), all(A), dynamic_array(0)),
    fn(DynamicArrayFunction::Trimrange, between(1, 3), kinds({A, V, V}),
       dynamic_array(2, {.defaults = {both(1, number(3)), both(2, number(3))}, .prefix = future})),
    fn(DynamicArrayFunction::Unique, between(1, 3), kinds({A, V, V}),
       dynamic_array(0, {.defaults = {both(1, boolean(false)), both(2, boolean(false))}, .prefix = future})),
    fn(DynamicArrayFunction::Vstack, between(1, 255), all(A), dynamic_array(0, {.prefix = future})),
    fn(DynamicArrayFunction::Wrapcols, between(2, 3), kinds({A, V, V}),
       dynamic_array(2, {.defaults = {both(2, minimal_width)}, .prefix = future})),
    fn(DynamicArrayFunction::Wraprows, between(2, 3), kinds({A, V, V}),
       dynamic_array(2, {.defaults = {both(2, minimal_width)}, .prefix = future})),

    // Statistical
    fn(StatisticalFunction::Correl, exactly(2), all(A)),
    fn(StatisticalFunction::CovarianceP, exactly(2), all(A), {.prefix = future}),
    fn(StatisticalFunction::Intercept, exactly(2), all(A)),
    fn(StatisticalFunction::Large, exactly(2), kinds({A, V})),
    fn(StatisticalFunction::Maxifs, between(3, 253, 2), repeating({R}, {R, V}, {}), {.prefix = future}),
    fn(StatisticalFunction::Median, between(1, 255), all(A)),
    fn(StatisticalFunction::Minifs, between(3, 253, 2), repeating({R}, {R, V}, {}), {.prefix = future}),
    fn(StatisticalFunction::ModeSngl, between(1, 255), all(A), {.prefix = future}),
    fn(StatisticalFunction::Normsdist, exactly(1), all(V)),
    fn(StatisticalFunction::NormSDist, exactly(2), all(V), {.prefix = future}),
    fn(StatisticalFunction::Pearson, exactly(2), all(A)),
    fn(StatisticalFunction::PercentileInc, exactly(2), kinds({A, V}), {.prefix = future}),
    fn(StatisticalFunction::PercentrankInc, between(2, 3), kinds({A, V, V}),
       {.defaults = {absent(2, number(3))}, .prefix = future}),
    fn(StatisticalFunction::QuartileInc, exactly(2), kinds({A, V}), {.prefix = future}),
    fn(StatisticalFunction::RankEq, between(2, 3), kinds({V, A, V}),
       {.defaults = {both(2, number(0))}, .prefix = future}),
    fn(StatisticalFunction::Rsq, exactly(2), all(A)),
    fn(StatisticalFunction::Slope, exactly(2), all(A)),
    fn(StatisticalFunction::Small, exactly(2), kinds({A, V})),
    fn(StatisticalFunction::StdevS, between(1, 255), all(A), {.span = Span::ReadEverySheet, .prefix = future}),
    fn(StatisticalFunction::VarS, between(1, 255), all(A), {.span = Span::ReadEverySheet, .prefix = future}),

    // StatisticalAdditional
    fn(StatisticalAdditionalFunction::Avedev, between(1, 255), all(A)),
    fn(StatisticalAdditionalFunction::Averagea, between(1, 255), all(A), {.span = Span::ReadEverySheet}),
    fn(StatisticalAdditionalFunction::Devsq, between(1, 255), all(A)),
    fn(StatisticalAdditionalFunction::ExponDist, exactly(3), all(V), {.prefix = future}),
    fn(StatisticalAdditionalFunction::Gauss, exactly(1), all(V), {.prefix = future}),
    fn(StatisticalAdditionalFunction::Geomean, between(1, 255), all(A)),
    fn(StatisticalAdditionalFunction::Harmean, between(1, 255), all(A)),
    fn(StatisticalAdditionalFunction::Maxa, between(1, 255), all(A), {.span = Span::ReadEverySheet}),
    fn(StatisticalAdditionalFunction::Mina, between(1, 255), all(A), {.span = Span::ReadEverySheet}),
    fn(StatisticalAdditionalFunction::NormDist, exactly(4), all(V), {.prefix = future}),
    fn(StatisticalAdditionalFunction::Phi, exactly(1), all(V), {.prefix = future}),
    fn(StatisticalAdditionalFunction::PoissonDist, exactly(3), all(V), {.prefix = future}),
    fn(StatisticalAdditionalFunction::Standardize, exactly(3), all(V)),
    fn(StatisticalAdditionalFunction::StdevP, between(1, 255), all(A),
       {.span = Span::ReadEverySheet, .prefix = future}),
    fn(StatisticalAdditionalFunction::VarP, between(1, 255), all(A), {.span = Span::ReadEverySheet, .prefix = future}),

    // Financial
    fn(FinancialFunction::Db, between(4, 5), kinds({V, V, V, V, V}), {.defaults = {absent(4, number(12))}}),
    fn(FinancialFunction::Fv, between(3, 5), kinds({V, V, V, V, V}), {.defaults = {both(3, number(0)), both(4, number(0))}}),
    fn(FinancialFunction::Ipmt, between(4, 6), kinds({V, V, V, V, V, V}),
       {.defaults = {both(4, number(0)), both(5, number(0))}}),
    fn(FinancialFunction::Irr, between(1, 2), kinds({A, V}), {.defaults = {absent(1, number(0.1))}}),
    fn(FinancialFunction::Nper, between(3, 5), kinds({V, V, V, V, V}),
       {.defaults = {both(3, number(0)), both(4, number(0))}}),
    fn(FinancialFunction::Npv, between(2, 255), repeating({V}, {A}, {})),
    fn(FinancialFunction::Pmt, between(3, 5), kinds({V, V, V, V, V}), {.defaults = {both(3, number(0)), both(4, number(0))}}),
    fn(FinancialFunction::Ppmt, between(4, 6), kinds({V, V, V, V, V, V}),
       {.defaults = {both(4, number(0)), both(5, number(0))}}),
    fn(FinancialFunction::Pv, between(3, 5), kinds({V, V, V, V, V}), {.defaults = {both(3, number(0)), both(4, number(0))}}),
    fn(FinancialFunction::Rate, between(3, 6), kinds({V, V, V, V, V, V}),
       {.defaults = {both(3, number(0)), both(4, number(0)), absent(5, number(0.1))}}),
    fn(FinancialFunction::Sln, exactly(3), all(V)),
    fn(FinancialFunction::Syd, exactly(4), all(V)),
    fn(FinancialFunction::Xirr, between(2, 3), kinds({A, A, V}), {.defaults = {absent(2, number(0.1))}}),

    // FinancialAdditional
    fn(FinancialAdditionalFunction::Dollarde, exactly(2), all(V)),
    fn(FinancialAdditionalFunction::Dollarfr, exactly(2), all(V)),
    fn(FinancialAdditionalFunction::Effect, exactly(2), all(V)),
    fn(FinancialAdditionalFunction::Fvschedule, exactly(2), kinds({V, A})),
    fn(FinancialAdditionalFunction::Ispmt, exactly(4), all(V)),
    fn(FinancialAdditionalFunction::Mirr, exactly(3), kinds({A, V, V})),
    fn(FinancialAdditionalFunction::Nominal, exactly(2), all(V)),
    fn(FinancialAdditionalFunction::Pduration, exactly(3), all(V), {.prefix = future}),
    fn(FinancialAdditionalFunction::Rri, exactly(3), all(V), {.prefix = future}),

    // Legacy
    fn(LegacyFunction::Areas, exactly(1), all(R),
       {.rb = RB::reads_metadata(MR::Areas), .span = Span::ValueError, .tier = 1}),
}};

// The rows run family by family, each family's in the order of its list and
// all of them: a row written twice, out of place or missing fails here.
constexpr bool families_are_gapless()
{
    // Runs on through the whole table while index starts again at 0 in each family. Core fills
    // rows 0 to 10, so row 11 must be the first of Logical with index 0; Logical has eight rows,
    // and Aggregate therefore starts at row 19.
    std::size_t row = 0;
    for (std::size_t family = 0; family < function_family_count; ++family) {
        // The cast relies on the family enumerators being numbered from 0 without gaps, in the
        // order in which the table lists the families.
        const std::size_t size = family_size(static_cast<FunctionFamily>(family));
        for (std::size_t index = 0; index < size; ++index, ++row) {
            // The bound is tested first, because lists longer than the table would otherwise index
            // past its end. After that the row must name the very family and index the loops have
            // reached, which rejects swapped as well as repeated rows.
            if (row >= rows.size() || static_cast<std::size_t>(rows[row].family) != family || rows[row].index != index)
                return false;
        }
    }
    // The loops stop when the lists are used up, so rows left over after the last family show only
    // in this comparison.
    return row == rows.size();
}

// Checks what the types cannot express: rules between the columns of one row, and the number of
// aliases over the whole table. It returns false at the first offence without saying which row it
// was.
constexpr bool rows_keep_invariants()
{
    // Summed over all rows and compared at the end, because names_are_unique sizes its array by
    // function_alias_count.
    std::size_t aliases = 0;
    for (const FunctionDescriptor& row : rows) {
        aliases += row.aliases.size();
        // An id that differs from the name would give one function two identities, as FunctionId
        // compares by its text.
        if (row.name != row.id.text || !row.enabled || row.name.empty())
            return false;
        // Checked in both directions: a grouping aggregation without a callable_id could not be
        // named as a callable, and a callable_id without an aggregation kind would not say how
        // many arguments it is called with.
        const bool aggregation = row.grouping_aggregation != GA::NotAggregation;
        if (aggregation != row.callable_id.has_value())
            return false;
        // The callable and the function share one identity, so code that holds a callable_id can
        // compare it directly with a row's id.
        if (row.callable_id && *row.callable_id != row.id)
            return false;
        // The Lambda family is named separately because LAMBDA, LET and ISOMITTED return arrays
        // without having a special evaluator. Everywhere else returns_array and a special
        // evaluator imply each other.
        const bool array_row = row.special_evaluator != SE::None || row.family == F::Lambda;
        if (array_row != row.returns_array)
            return false;
        // build_function_catalog is documented to publish tiers up to 2, so a row of a higher tier
        // would not appear there.
        if (row.tier > 2)
            return false;
    }
    return aliases == function_alias_count;
}

// Function names and aliases are pooled, because a formula uses either in the same place: an alias
// equal to another function's name is refused just like two equal functions.
constexpr bool names_are_unique()
{
    // Has room for exactly the declared number of names and aliases. One alias too many would
    // write past the end, which is an error in a constant evaluation and stops the build.
    std::array<std::string_view, function_count + function_alias_count> names{};
    std::size_t count = 0;
    for (const FunctionDescriptor& row : rows) {
        names[count++] = row.name;
        for (const FunctionAlias& alias : row.aliases)
            names[count++] = alias.name;
    }
    // Each pair is compared once, since second starts behind first. The quadratic cost falls on
    // the compiler alone. The comparison is by exact bytes, so names that differ only in letter
    // case would pass as different.
    for (std::size_t first = 0; first < count; ++first)
        for (std::size_t second = first + 1; second < count; ++second)
            if (names[first] == names[second])
                return false;
    return true;
}

// Checked at compile time, so a table that does not match the family lists never reaches a running
// program.
static_assert(families_are_gapless(), "function rows must run family by family with gapless indexes");
static_assert(rows_keep_invariants(), "a function row breaks an invariant of the table");
static_assert(names_are_unique(), "function names and aliases must be unique");

// Being constexpr, its result can serve as the size of a std::array. The two derived views below
// count their entries with it first and then fill exactly that many.
template <typename Predicate>
constexpr std::size_t count_rows(Predicate predicate)
{
    std::size_t count = 0;
    for (const FunctionDescriptor& row : rows)
        count += predicate(row) ? 1 : 0;
    return count;
}

// Used both to size prefixed_names and to choose its entries. Sharing one test keeps the two in
// step; a different condition in either place would leave blank entries or overrun the array.
constexpr bool is_prefixed(const FunctionDescriptor& row)
{
    return row.file_prefix != FilePrefix::None;
}

// Looks at the reference behaviour alone, not at the result kind. INDIRECT and OFFSET are built
// with RB::produces_reference and qualify; INDEX is not, although its result may be a reference.
constexpr bool produces_reference(const FunctionDescriptor& row)
{
    return row.reference_behaviour.tag == ReferenceBehaviourTag::ProducesReference;
}

// Sorted here, once, so that the prefix lookup is a binary search.
constexpr auto prefixed_names = [] {
    // The size must be known before the array exists, so the rows are walked twice: once to count
    // them and once to copy. Entries hold views of the names, not copies of the text.
    std::array<PrefixedFunctionName, count_rows(is_prefixed)> names{};
    std::size_t count = 0;
    // Only row.name is taken, not the aliases. That is why file_prefix_of finds nothing for an
    // alias and answers None.
    for (const FunctionDescriptor& row : rows)
        if (is_prefixed(row))
            names[count++] = {row.name, row.file_prefix};
    // The order must be the one file_prefix_of searches by: plain byte order of the names, with
    // the same projection. Rows come in family order, where XOR stands before IFNA, and a binary
    // search over that would miss names. Of two names where one begins the other, the shorter
    // sorts first, as ACOT before ACOTH.
    std::ranges::sort(names, {}, &PrefixedFunctionName::name);
    return names;
}();

// file_prefix_of uses the bound both as the size of its buffer and as a quick refusal of longer
// names. If it were too small, the longest prefixed functions would be reported as having no
// prefix; CEILING.PRECISE already takes 15 bytes.
constexpr bool longest_prefixed_name_is_the_bound()
{
    std::size_t longest = 0;
    for (const PrefixedFunctionName& entry : prefixed_names)
        longest = std::max(longest, entry.name.size());
    // Equality rather than an upper limit, so the constant also has to come down when the longest
    // prefixed name is removed.
    return longest == max_prefixed_name_bytes;
}

// A new prefixed function with a longer name fails here until the constant is raised to its
// length.
static_assert(longest_prefixed_name_is_the_bound(), "max_prefixed_name_bytes must be the longest prefixed name");

// Gathered in the same two passes as prefixed_names but left in row order, INDIRECT before OFFSET.
// Do not run a binary search over it on the assumption that it is sorted.
constexpr auto reference_producers = [] {
    std::array<std::string_view, count_rows(produces_reference)> names{};
    std::size_t count = 0;
    for (const FunctionDescriptor& row : rows)
        if (produces_reference(row))
            names[count++] = row.name;
    return names;
}();

} // namespace

// Hands out a view of the constant array, so a call copies nothing and the span stays valid for
// the whole run of the program. Rows come in family order, which is not the alphabetical order of
// their names.
std::span<const FunctionDescriptor> function_table()
{
    return rows;
}

// Sorted by the bytes of the names, which file_prefix_of depends on for its binary search. The
// names are in canonical upper case, so a caller must convert its own name first, as
// file_prefix_of does.
std::span<const PrefixedFunctionName> prefixed_function_names()
{
    return prefixed_names;
}

// Lists canonical names only, without aliases, so a name has to be resolved to its canonical form
// before it is compared with these.
std::span<const std::string_view> reference_producer_names()
{
    return reference_producers;
}

} // namespace brindlex::calculation
