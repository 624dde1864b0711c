// The function table against the counts, families and special rows it must hold.
#include "brindlex/calculation/catalog/function_table.h"

#include "brindlex/calculation/catalog/registry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace brindlex::calculation {
namespace {

// Pins the contents of the function table: its counts, the numbering inside families, aliases,
// argument counts and kinds, and the fields that set special rows apart. Most tests walk
// function_table() and gather the names that meet a condition into sets, then compare these with
// sets written out here, so a missing and an extra row both show. Single rows are reached by name
// through the registry's lookup, which these tests therefore rely on as well. The table is only
// read, so the tests do not depend on their order.
const FunctionDescriptor& row(std::string_view name)
{
    const FunctionDescriptor* found = lookup_function(name);
    EXPECT_NE(found, nullptr) << name;
    return *found;
}

// Takes a plain function pointer, so the lambdas passed to it must capture nothing. The result is
// a sorted set, which makes the comparisons independent of the order of the table's rows.
std::set<std::string> names_where(bool (*predicate)(const FunctionDescriptor&))
{
    std::set<std::string> names;
    for (const FunctionDescriptor& descriptor : function_table())
        if (predicate(descriptor))
            names.emplace(descriptor.name);
    return names;
}

// The counts the users' documentation states (README); a function added or
// dropped must be added to or dropped from it too.
TEST(FunctionTable, CountsTheDocumentationStates)
{
    // The numbers are written out because the next test compares the table with these same
    // constants and would follow them if they changed.
    EXPECT_EQ(function_count, 295u);
    EXPECT_EQ(function_alias_count, 13u);
    EXPECT_EQ(function_family_count, 23u);
}

TEST(FunctionTable, CountsNamesAliasesAndFamilies)
{
    const auto table = function_table();
    ASSERT_EQ(table.size(), function_count);
    // Sets drop repeats, so sizes equal to the constants show that no name and no alias occurs
    // twice.
    std::set<std::string_view> names;
    std::set<std::string_view> aliases;
    std::map<FunctionFamily, std::vector<int>> indexes;
    for (const FunctionDescriptor& descriptor : table) {
        names.insert(descriptor.name);
        EXPECT_EQ(descriptor.name, descriptor.id.text);
        EXPECT_TRUE(descriptor.enabled);
        for (const FunctionAlias& alias : descriptor.aliases) {
            aliases.insert(alias.name);
            EXPECT_TRUE(alias.official);
        }
        indexes[descriptor.family].push_back(descriptor.index);
    }
    EXPECT_EQ(names.size(), function_count);
    EXPECT_EQ(aliases.size(), function_alias_count);
    // An alias equal to some row's own name would make a lookup by that name ambiguous.
    for (std::string_view alias : aliases)
        EXPECT_FALSE(names.contains(alias)) << alias;

    ASSERT_EQ(indexes.size(), function_family_count);
    for (auto& [family, family_indexes] : indexes) {
        // Once sorted, the indexes of a family must read 0, 1, 2 and so on. A gap or a repeat
        // shows at its place: 0, 2, 2 in a family of three fails at index 1. The size is asserted
        // first so that the loop stays inside the vector.
        std::sort(family_indexes.begin(), family_indexes.end());
        const std::size_t size = family_size(family);
        ASSERT_EQ(family_indexes.size(), size) << static_cast<int>(family);
        for (std::size_t index = 0; index < size; ++index)
            EXPECT_EQ(family_indexes[index], static_cast<int>(index));
    }
    // Addresses are compared, not contents: family and index must lead back to the very row they
    // were read from.
    for (const FunctionDescriptor& descriptor : table)
        EXPECT_EQ(descriptor_at(descriptor.family, descriptor.index), &descriptor) << descriptor.name;
    EXPECT_EQ(descriptor_at(FunctionFamily::Legacy, 7)->name, "AREAS");
    // The size of a family is the first index past its last member, so this asks for one row too
    // many and must get null.
    EXPECT_EQ(descriptor_at(FunctionFamily::Math, family_size(FunctionFamily::Math)), nullptr);
    EXPECT_EQ(descriptor_at(FunctionFamily::Unknown, 0), nullptr);
}

// A body turns its index into a name through its family's list: each index
// of the list names its member, and none past the last.
template <typename Named>
void expect_members_end_with_the_list()
{
    // Named{} is the zero value for any of these enums, so it is the argument's type that tells
    // family_size which family is meant.
    const auto size = static_cast<FunctionIndex>(family_size(Named{}));
    for (FunctionIndex index = 0; index < size; ++index)
        EXPECT_EQ(function_at<Named>(index), static_cast<Named>(index));
    // The size itself is the nearest index past the list and 255 a distant one; both must give no
    // name instead of an enum value that stands for no function.
    EXPECT_EQ(function_at<Named>(size), std::nullopt);
    EXPECT_EQ(function_at<Named>(255), std::nullopt);
}

TEST(FunctionTable, IndexesPastTheLastMemberNameNoFunction)
{
    expect_members_end_with_the_list<InformationFunction>();
    expect_members_end_with_the_list<AggregateFunction>();
    expect_members_end_with_the_list<LegacyFunction>();
    // index_of and function_at must undo each other, shown here with a member that is not the
    // first of its list.
    EXPECT_EQ(function_at<InformationFunction>(index_of(InformationFunction::Type)), InformationFunction::Type);
}

TEST(FunctionTable, AliasesNameTheirFunctions)
{
    const std::map<std::string, std::string> expected = {
        {"COVAR", "COVARIANCE.P"},   {"MODE", "MODE.SNGL"},    {"PERCENTILE", "PERCENTILE.INC"},
        {"PERCENTRANK", "PERCENTRANK.INC"}, {"QUARTILE", "QUARTILE.INC"}, {"RANK", "RANK.EQ"},
        {"STDEV", "STDEV.S"},        {"VAR", "VAR.S"},         {"EXPONDIST", "EXPON.DIST"},
        {"NORMDIST", "NORM.DIST"},   {"POISSON", "POISSON.DIST"}, {"STDEVP", "STDEV.P"},
        {"VARP", "VAR.P"},
    };
    // The whole map is compared, so an alias that is missing, added or moved to another function
    // fails, which the count of 13 alone would not show.
    std::map<std::string, std::string> actual;
    for (const FunctionDescriptor& descriptor : function_table())
        for (const FunctionAlias& alias : descriptor.aliases)
            actual.emplace(alias.name, descriptor.name);
    EXPECT_EQ(actual, expected);
}

TEST(FunctionTable, ArityBoundsAndSteps)
{
    // The bound is an optional so that it compares directly with max_args, where an empty value
    // means that the row states no maximum. The inner lambda copies it because it outlives the
    // call that made it; having a capture, it cannot be passed to names_where, hence the loops
    // below.
    const auto max_of = [](std::optional<std::uint16_t> bound) {
        return [bound](const FunctionDescriptor& descriptor) { return descriptor.arity.max_args == bound; };
    };
    std::size_t with_255 = 0;
    for (const FunctionDescriptor& descriptor : function_table())
        with_255 += max_of(255)(descriptor) ? 1 : 0;
    EXPECT_EQ(with_255, 41u);

    std::set<std::string> with_254;
    std::set<std::string> with_253;
    std::set<std::string> unbounded;
    std::set<std::string> step_two;
    for (const FunctionDescriptor& descriptor : function_table()) {
        if (max_of(254)(descriptor))
            with_254.emplace(descriptor.name);
        if (max_of(253)(descriptor))
            with_253.emplace(descriptor.name);
        if (!descriptor.arity.max_args)
            unbounded.emplace(descriptor.name);
        if (descriptor.arity.repeat_step == 2)
            step_two.emplace(descriptor.name);
        // Rows that repeat nothing need a nonzero step too.
        EXPECT_NE(descriptor.arity.repeat_step, 0) << descriptor.name;
    }
    EXPECT_EQ(with_254, (std::set<std::string>{"XOR", "SWITCH", "TEXTJOIN", "LAMBDA"}));
    EXPECT_EQ(with_253, (std::set<std::string>{"CONCAT", "MAXIFS", "MINIFS"}));
    EXPECT_EQ(unbounded, (std::set<std::string>{"LET"}));
    EXPECT_EQ(step_two,
              (std::set<std::string>{"COUNTIFS", "IFS", "SUMIFS", "AVERAGEIFS", "MAXIFS", "MINIFS", "LET"}));
}

TEST(FunctionTable, ArityEdges)
{
    struct Case {
        std::string_view name;
        // Wider than the 16 bits of max_args, so that large counts reach the check unchanged; cut
        // to 16 bits, 65537 would become 1.
        std::uint64_t count;
        bool accepted;
    };
    // A count has to pass both the bounds and the step. LET takes 3, 5, 7 and so on, so 4 fails on
    // the step; 65535 passes, while 65537 has the right parity and still fails, so a limit holds
    // although the row states no maximum. SUMIFS at 257 and MAXIFS at 255 likewise fit the step
    // and fail on the bound. COUNTIFS goes in pairs, which makes 254 its last count. An unknown
    // name accepts nothing.
    const Case cases[] = {
        {"LET", 2, false},        {"LET", 3, true},          {"LET", 4, false},       {"LET", 5, true},
        {"LET", 65535, true},     {"LET", 65536, false},     {"LET", 65537, false},   {"COUNTIFS", 2, true},
        {"COUNTIFS", 3, false},   {"COUNTIFS", 254, true},   {"COUNTIFS", 255, false}, {"SUMIFS", 3, true},
        {"SUMIFS", 4, false},     {"SUMIFS", 255, true},     {"SUMIFS", 257, false},  {"TEXTJOIN", 254, true},
        {"TEXTJOIN", 255, false}, {"CONCAT", 253, true},     {"CONCAT", 254, false},  {"SUM", 0, false},
        {"SUM", 255, true},       {"SUM", 256, false},       {"PI", 0, true},         {"PI", 1, false},
        {"COLUMN", 0, true},      {"COLUMN", 2, false},      {"MAXIFS", 253, true},   {"MAXIFS", 255, false},
        {"LAMBDA", 254, true},    {"LAMBDA", 255, false},    {"MAP", 255, true},      {"PIVOTBY", 11, true},
        {"PIVOTBY", 12, false},   {"NOSUCH", 1, false},
    };
    for (const Case& test : cases)
        EXPECT_EQ(arity_accepts(test.name, test.count), test.accepted) << test.name << " " << test.count;
    EXPECT_TRUE(arity_accepts(FunctionId{"SUM"}, 3));
    EXPECT_FALSE(arity_accepts(FunctionId{"SUM"}, 300));
    // With both numbers zero the step is zero too, which the rows of the table may not have; one
    // argument must then be refused.
    EXPECT_FALSE((Arity{std::nullopt, 0, 0}.accepts(1)));
    EXPECT_TRUE((Arity{std::nullopt, 2, 0}.accepts(2)));
}

// Writes the kinds of a call's arguments as one letter each, with '-' where the signature has no
// kind for a position. The letter is picked by the enumerator's numeric value, so "VARCLN" has to
// stay in the order of ArgumentKind.
std::string kinds_of(std::string_view name, std::uint64_t count)
{
    std::string letters;
    for (std::uint64_t position = 0; position < count; ++position) {
        // The kind can depend on the count as well as the position: position 3 of SWITCH is L in a
        // call of four arguments and V in a call of six.
        const auto kind = row(name).argument_kind(position, count);
        letters += kind ? "VARCLN"[static_cast<int>(*kind)] : '-';
    }
    return letters;
}

TEST(FunctionTable, ArgumentKindsPerSignatureForm)
{
    struct Case {
        std::string_view name;
        std::uint64_t count;
        std::string kinds;
    };
    // SWITCH shows the most involved form: one leading V, then pairs of V and L, then a lone L if
    // one argument is left over. Three arguments give V VL, four give V VL L and six give V VL VL
    // L. MAP has C in the last place whatever the count, and LET ends its N and L pairs with an
    // extra L. COLUMN with two arguments and PI with one run past their lists and give '-'.
    const Case cases[] = {
        {"SWITCH", 3, "VVL"},     {"SWITCH", 4, "VVLL"},    {"SWITCH", 6, "VVLVLL"}, {"MAP", 3, "AAC"},
        {"MAP", 2, "AC"},         {"LET", 5, "NLNLL"},      {"LET", 3, "NLL"},       {"LAMBDA", 3, "NNL"},
        {"LAMBDA", 1, "L"},       {"IF", 3, "VLL"},         {"SUM", 4, "AAAA"},      {"COUNTIFS", 4, "RVRV"},
        {"SUMIFS", 5, "RRVRV"},   {"TEXTJOIN", 5, "VVAAA"}, {"CHOOSE", 4, "VLLL"},   {"COLUMN", 2, "R-"},
        {"PI", 1, "-"},           {"SORTBY", 5, "AAVAV"},   {"ISOMITTED", 1, "N"},   {"REDUCE", 3, "VAC"},
        {"GROUPBY", 8, "AACVVAAV"}, {"PIVOTBY", 11, "AAACVVAVAAV"}, {"XLOOKUP", 6, "VRRLVV"},
        {"NPV", 3, "VAA"},        {"SUBTOTAL", 3, "VAA"},   {"INDEX", 4, "RVVV"},
    };
    for (const Case& test : cases)
        EXPECT_EQ(kinds_of(test.name, test.count), test.kinds) << test.name;

    // A repeating signature whose single kind belongs to the prefix, which leaves a group of no
    // kinds to repeat. Position 0 is still answered from the prefix; position 1 falls into the
    // empty group and must give no kind.
    ArgumentSignature empty_group;
    empty_group.tag = SignatureTag::Repeating;
    empty_group.kinds = {ArgumentKind::Value};
    empty_group.prefix_length = 1;
    EXPECT_EQ(empty_group.kind_at(0, 3), ArgumentKind::Value);
    EXPECT_EQ(empty_group.kind_at(1, 3), std::nullopt);
}

TEST(FunctionTable, FamilyAndIndexSpotChecks)
{
    struct Case {
        std::string_view name;
        FunctionFamily family;
        FunctionIndex index;
    };
    // The test of counts and families proves that the indexes have no gaps, but two members that
    // swapped places would pass it. These literal indexes catch that, often at the last member of
    // a family, where an insertion anywhere before it shows.
    const Case cases[] = {
        {"LAMBDA", FunctionFamily::Lambda, 3},        {"LET", FunctionFamily::Lambda, 4},
        {"INDEX", FunctionFamily::Core, 8},           {"AREAS", FunctionFamily::Legacy, 0},
        {"IF", FunctionFamily::Core, 0},              {"__XLUDF.DUMMYFUNCTION", FunctionFamily::Core, 10},
        {"TRUNC", FunctionFamily::Math, 29},          {"TANH", FunctionFamily::Trigonometry, 22},
        {"OCT2HEX", FunctionFamily::Engineering, 22}, {"XLOOKUP", FunctionFamily::Lookup, 15},
        {"TYPE", FunctionFamily::Information, 17},    {"UPPER", FunctionFamily::Text, 14},
        {"VALUETOTEXT", FunctionFamily::TextAdditional, 9}, {"TEXTSPLIT", FunctionFamily::RegexText, 4},
        {"YEARFRAC", FunctionFamily::Date, 12},       {"WEEKNUM", FunctionFamily::Time, 7},
        {"SCAN", FunctionFamily::Lambda, 8},          {"WRAPROWS", FunctionFamily::DynamicArray, 18},
        {"VAR.S", FunctionFamily::Statistical, 19},   {"VAR.P", FunctionFamily::StatisticalAdditional, 14},
        {"XIRR", FunctionFamily::Financial, 12},      {"RRI", FunctionFamily::FinancialAdditional, 8},
        {"PIVOTBY", FunctionFamily::Grouping, 2},     {"SUMXMY2", FunctionFamily::SumOfSquares, 3},
        {"PERMUTATIONA", FunctionFamily::Combinatorics, 8}, {"AVERAGEIFS", FunctionFamily::Aggregate, 12},
        {"SWITCH", FunctionFamily::Logical, 7},
    };
    for (const Case& test : cases)
        EXPECT_EQ(function_family_index(test.name), (FunctionFamilyIndex{test.family, test.index})) << test.name;
    EXPECT_EQ(function_family_index("NOSUCH").family, FunctionFamily::Unknown);
}

TEST(FunctionTable, CallableAggregationsAndOfficialFlag)
{
    // Only these eight rows have a callable id. Where there is one, it must be the row's own id,
    // and function_descriptor_field must return the same one.
    const auto callable = names_where([](const FunctionDescriptor& d) { return d.callable_id.has_value(); });
    EXPECT_EQ(callable, (std::set<std::string>{"SUM", "AVERAGE", "MIN", "MAX", "COUNT", "COUNTA", "PRODUCT",
                                               "PERCENTOF"}));
    for (const std::string& name : callable) {
        EXPECT_EQ(row(name).callable_id, row(name).id);
        EXPECT_EQ(function_descriptor_field(name), FunctionId{row(name).name});
    }
    EXPECT_EQ(row("PERCENTOF").grouping_aggregation, GroupingAggregation::TwoArguments);
    EXPECT_EQ(row("COUNTA").grouping_aggregation, GroupingAggregation::OneArgument);
    EXPECT_EQ(names_where([](const FunctionDescriptor& d) { return !d.official; }),
              (std::set<std::string>{"__XLUDF.DUMMYFUNCTION"}));
    EXPECT_EQ(row("NOW").clock, ClockDependency::Now);
    EXPECT_EQ(row("TODAY").clock, ClockDependency::Today);
    // Together with the two lines above, a count of two proves that no row besides NOW and TODAY
    // depends on the clock.
    EXPECT_EQ(names_where([](const FunctionDescriptor& d) { return d.clock != ClockDependency::None; }).size(), 2u);
    EXPECT_EQ(names_where([](const FunctionDescriptor& d) { return d.allows_empty_callable; }),
              (std::set<std::string>{"GROUPBY", "PIVOTBY", "TEXTSPLIT", "ISOMITTED", "REDUCE", "SCAN"}));
}

TEST(FunctionTable, TiersAndSheetSpanPolicies)
{
    // Tier 1 has one row and tier 2 has the twenty listed below, so tier 0 must hold the rest: 295
    // - 1 - 20 = 274. A row with any other tier would make that sum fall short.
    const auto tier_two = names_where([](const FunctionDescriptor& d) { return d.tier == 2; });
    EXPECT_EQ(names_where([](const FunctionDescriptor& d) { return d.tier == 1; }), (std::set<std::string>{"AREAS"}));
    EXPECT_EQ(names_where([](const FunctionDescriptor& d) { return d.tier == 0; }).size(),
              function_count - 1 - tier_two.size());
    EXPECT_EQ(tier_two,
              (std::set<std::string>{"SHEET", "SHEETS", "XMATCH", "GROUPBY", "PERCENTOF", "PIVOTBY", "FORMULATEXT",
                                     "ISFORMULA", "ARRAYTOTEXT", "REGEXEXTRACT", "REGEXREPLACE", "REGEXTEST",
                                     "TEXTSPLIT", "EXPAND", "SORTBY", "TOCOL", "TOROW", "TRIMRANGE", "WRAPCOLS",
                                     "WRAPROWS"}));

    // The three groups hold 1, 7 and 15 names, which leaves 295 - 23 = 272 rows for RejectSpans. A
    // row given a different policy breaks either a set or that remainder.
    const auto ref_error =
        names_where([](const FunctionDescriptor& d) { return d.sheet_span_policy == SheetSpanPolicy::RefError; });
    const auto value_error =
        names_where([](const FunctionDescriptor& d) { return d.sheet_span_policy == SheetSpanPolicy::ValueError; });
    const auto every_sheet =
        names_where([](const FunctionDescriptor& d) { return d.sheet_span_policy == SheetSpanPolicy::ReadEverySheet; });
    EXPECT_EQ(ref_error, (std::set<std::string>{"OFFSET"}));
    EXPECT_EQ(value_error,
              (std::set<std::string>{"INDEX", "SHEET", "VLOOKUP", "FORMULATEXT", "ISFORMULA", "ISREF", "AREAS"}));
    EXPECT_EQ(every_sheet,
              (std::set<std::string>{"SUM", "AVERAGE", "MIN", "MAX", "COUNT", "COUNTA", "PRODUCT", "SHEETS", "STDEV.S",
                                     "VAR.S", "AVERAGEA", "MAXA", "MINA", "STDEV.P", "VAR.P"}));
    // Every other row rejects spans.
    EXPECT_EQ(
        names_where([](const FunctionDescriptor& d) { return d.sheet_span_policy == SheetSpanPolicy::RejectSpans; })
            .size(),
        function_count - ref_error.size() - value_error.size() - every_sheet.size());
}

TEST(FunctionTable, SpecialEvaluatorsReferenceBehaviourAndResultKinds)
{
    // These maps gather the rows that differ from the common case, keyed so that each group can be
    // compared as a whole. Rows of kind MayBeArray are left out and counted at the end.
    std::map<SpecialEvaluatorTag, std::set<std::string>> evaluators;
    std::map<std::string, std::pair<int, int>> references;
    std::map<ResultKind, std::set<std::string>> result_kinds;
    for (const FunctionDescriptor& d : function_table()) {
        if (d.special_evaluator != SpecialEvaluatorTag::None)
            evaluators[d.special_evaluator].emplace(d.name);
        // Tag and index are kept as plain numbers, so the comparison below also fixes the numeric
        // values of the enumerators.
        if (d.reference_behaviour.tag != ReferenceBehaviourTag::Ordinary)
            references[std::string(d.name)] = {static_cast<int>(d.reference_behaviour.tag), d.reference_behaviour.index};
        if (d.result_kind != ResultKind::MayBeArray)
            result_kinds[d.result_kind].emplace(d.name);
        // This shows that the evaluator is used inside its family alone; the size comparison
        // further down adds that the whole family uses it.
        if (d.special_evaluator == SpecialEvaluatorTag::DynamicArray) {
            EXPECT_EQ(d.family, FunctionFamily::DynamicArray);
        }
        // The rows with an array-aware evaluator and the LAMBDA family return arrays.
        EXPECT_EQ(d.returns_array, d.special_evaluator != SpecialEvaluatorTag::None ||
                                       d.family == FunctionFamily::Lambda)
            << d.name;
    }
    using Tag = SpecialEvaluatorTag;
    using Names = std::set<std::string>;
    // Indexing the map with a tag that no row uses yields an empty set, so an evaluator that lost
    // all its rows shows as a mismatch.
    EXPECT_EQ(evaluators[Tag::Core], (Names{"IF", "IFERROR", "COUNTIF", "COUNTIFS", "INDEX"}));
    EXPECT_EQ(evaluators[Tag::Information], (Names{"ERROR.TYPE", "ISBLANK", "ISERR", "ISERROR", "ISEVEN", "ISLOGICAL",
                                                   "ISNA", "ISNONTEXT", "ISNUMBER", "ISODD", "ISTEXT", "N", "T", "TYPE"}));
    EXPECT_EQ(evaluators[Tag::ElementWise], (Names{"ABS"}));
    EXPECT_EQ(evaluators[Tag::LambdaHelper], (Names{"BYCOL", "BYROW", "MAKEARRAY", "REDUCE", "SCAN"}));
    EXPECT_EQ(evaluators[Tag::Map], (Names{"MAP"}));
    EXPECT_EQ(evaluators[Tag::DynamicArray].size(), family_size(FunctionFamily::DynamicArray));
    EXPECT_EQ(evaluators[Tag::RegexArray], (Names{"REGEXEXTRACT", "TEXTSPLIT"}));
    EXPECT_EQ(evaluators[Tag::Grouping], (Names{"GROUPBY", "PIVOTBY"}));
    EXPECT_EQ(evaluators[Tag::Lookup], (Names{"CHOOSE", "XLOOKUP"}));

    // Tag 1 stands for reading metadata, with the reader as index; ROW, COLUMN, ROWS and COLUMNS
    // share reader 6. Tag 2 stands for producing a reference, 0 for INDIRECT and 1 for OFFSET. Tag
    // 3, on SUMIF and AVERAGEIF, has no use for the index, which stays 0.
    EXPECT_EQ(references, (std::map<std::string, std::pair<int, int>>{
                              {"ISREF", {1, 0}}, {"ISFORMULA", {1, 1}}, {"FORMULATEXT", {1, 2}}, {"SHEET", {1, 3}},
                              {"SHEETS", {1, 4}}, {"AREAS", {1, 5}}, {"INDIRECT", {2, 0}}, {"OFFSET", {2, 1}},
                              {"SUMIF", {3, 0}}, {"AVERAGEIF", {3, 0}}, {"ROW", {1, 6}}, {"COLUMN", {1, 6}},
                              {"ROWS", {1, 6}}, {"COLUMNS", {1, 6}}}));

    EXPECT_EQ(result_kinds[ResultKind::Reference], (std::set<std::string>{"INDIRECT", "OFFSET"}));
    EXPECT_EQ(result_kinds[ResultKind::ReferenceOrArray], (std::set<std::string>{"INDEX"}));
    EXPECT_EQ(result_kinds[ResultKind::LambdaValue], (std::set<std::string>{"LAMBDA"}));
    EXPECT_EQ(result_kinds[ResultKind::FinalExpression], (std::set<std::string>{"LET", "REDUCE"}));
    // IF, COUNTIF, COUNTIFS, ABS, GROUPBY, PIVOTBY, 14 predicates, REGEXEXTRACT,
    // TEXTSPLIT, BYCOL, BYROW, MAKEARRAY, MAP, SCAN and the 19 dynamic arrays.
    EXPECT_EQ(names_where([](const FunctionDescriptor& d) { return d.result_kind == ResultKind::MayBeArray; }).size(),
              46u);
}

TEST(FunctionTable, DefaultsOfSpecialRows)
{
    const auto& if_row = row("IF");
    // The subscript is the entry's place in the list, not the argument's position: entry 0
    // describes position 1. An IF whose second argument is left empty takes the number 0 for it,
    // while one that ends before the third argument takes FALSE. The size is asserted first
    // because the entries are read by subscript.
    ASSERT_EQ(if_row.omitted_defaults.size(), 3u);
    EXPECT_EQ(if_row.omitted_defaults[0].position, 1);
    EXPECT_EQ(if_row.omitted_defaults[0].applies_when, AppliesWhen::Empty);
    EXPECT_EQ(if_row.omitted_defaults[0].value, (DefaultValue{DefaultTag::Number, false, 0.0}));
    EXPECT_EQ(if_row.omitted_defaults[2].position, 2);
    EXPECT_EQ(if_row.omitted_defaults[2].applies_when, AppliesWhen::Absent);
    EXPECT_EQ(if_row.omitted_defaults[2].value, (DefaultValue{DefaultTag::Boolean, false, 0.0}));

    const auto& sortby = row("SORTBY");
    ASSERT_EQ(sortby.repeated_defaults.size(), 1u);
    // The default applies to the order arguments, which stand at positions 2, 4 and so on behind
    // their arrays, as in the kinds AAVAV. Positions 1 and 3 are arrays and do not match. 65536 is
    // even as well and still must not match.
    const RepeatedArgumentDefault& order = sortby.repeated_defaults[0];
    EXPECT_EQ(order.value, (DefaultValue{DefaultTag::Number, false, 1.0}));
    EXPECT_EQ(order.applies_when, AppliesWhen::Both);
    EXPECT_FALSE(order.matches(1));
    EXPECT_TRUE(order.matches(2));
    EXPECT_FALSE(order.matches(3));
    EXPECT_TRUE(order.matches(254));
    EXPECT_FALSE(order.matches(65536));
    std::size_t rows_with_repeated = 0;
    for (const FunctionDescriptor& d : function_table())
        rows_with_repeated += d.repeated_defaults.size();
    // The sum counts entries over all rows, so a total of one means that SORTBY's is the only
    // repeated default in the table.
    EXPECT_EQ(rows_with_repeated, 1u);

    // Exact comparison is right here: the stored number and the literal are the same double, with
    // no arithmetic between them.
    EXPECT_EQ(row("RATE").omitted_defaults[2].value.number, 0.1);
    // Not all defaults are constants. The tag can also refer to another argument, as here, or
    // stand for an error, as in the XLOOKUP and FILTER rows below.
    EXPECT_EQ(row("SUMIF").omitted_defaults[0].value.tag, DefaultTag::FirstArgument);
    EXPECT_EQ(row("INDEX").omitted_defaults[1].value.tag, DefaultTag::IndexColumn);
    EXPECT_EQ(row("XLOOKUP").omitted_defaults[0].value.tag, DefaultTag::NotAvailable);
    EXPECT_EQ(row("FILTER").omitted_defaults[0].value.tag, DefaultTag::CalcError);
    EXPECT_EQ(row("SEQUENCE").omitted_defaults[0].applies_when, AppliesWhen::Empty);
    EXPECT_EQ(row("PIVOTBY").omitted_defaults.size(), 7u);
    EXPECT_EQ(row("TRIMRANGE").omitted_defaults[1].value.number, 3.0);
}

} // namespace
} // namespace brindlex::calculation
