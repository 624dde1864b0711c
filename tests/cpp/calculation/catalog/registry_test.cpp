// Name lookup with case and prefixes, the narrow catalog questions and the
// published catalog.
#include "brindlex/calculation/catalog/registry.h"

#include "brindlex/calculation/catalog/function_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace brindlex::calculation {
namespace {

// Checks how names in formulas are resolved to rows of the function table, and the narrower
// questions answered from those rows. A name asked for goes through lookup_function, which skips
// prefixes and folds letter case, while lookup_descriptor takes the exact upper-case name. The
// questions about family, sheet spans, references, callables and lambda arguments are tested with
// unknown names too, since callers get a fixed answer there instead of an error. Further tests
// cover the sorted catalog, lookups from several threads and the search of formula texts for
// function names.
std::optional<std::string> found_name(std::string_view name)
{
    const FunctionDescriptor* found = lookup_function(name);
    if (found == nullptr)
        return std::nullopt;
    return std::string(found->name);
}

TEST(FunctionRegistry, LookupByNameAliasCaseAndPrefixes)
{
    struct Case {
        std::string_view asked;
        // Empty when the lookup must find nothing.
        std::optional<std::string> found;
    };
    // Prefixes are skipped in any order, case and number until a name is left. A prefix with
    // nothing behind it finds nothing, and neither does one without its dot.
    // "__xludf.dummyfunction" starts with two underscores, so it is no prefixed name but a row's
    // own. "_xleta." is not skipped here; resolve_eta_lambda_name deals with it. A trailing space
    // is not trimmed.
    const Case cases[] = {
        {"sum", "SUM"},
        {"Sum", "SUM"},
        {"SUM", "SUM"},
        {"_xlfn.STDEV.S", "STDEV.S"},
        {"_XLFN.stdev.s", "STDEV.S"},
        {"_xlfn._xlws.sort", "SORT"},
        {"_xlws._xlfn._xludf._XLFN.sort", "SORT"},
        {"stdev", "STDEV.S"},
        {"_xlfn.covar", "COVARIANCE.P"},
        {"__xludf.dummyfunction", "__XLUDF.DUMMYFUNCTION"},
        {"_XLUDF.SUM", "SUM"},
        {"_xlfn._xlfn._xlfn._xlfn._xlfn._xlfn._xlfn._xlfn._xlfn._xlfn._xlfn._xlfn.if", "IF"},
        {"", std::nullopt},
        {"_XLFN.", std::nullopt},
        {"_XLFN._XLWS.", std::nullopt},
        {"_XLFN", std::nullopt},
        {"_XLUDF", std::nullopt},
        {"nosuch", std::nullopt},
        {"_xleta.SUM", std::nullopt},
        {"SUM ", std::nullopt},
        // Only a to z are upper-cased: a non-ASCII lower-case letter stays.
        {"sum\xc3\xa4", std::nullopt},
        {"\xc3\xa4", std::nullopt},
    };
    for (const Case& test : cases)
        EXPECT_EQ(found_name(test.asked), test.found) << test.asked;
    EXPECT_EQ(lookup_descriptor("sum"), nullptr); // the core lookup expects upper case
    EXPECT_EQ(lookup_descriptor("SUM")->name, "SUM");
}

TEST(FunctionRegistry, CanonicalNames)
{
    EXPECT_EQ(canonical_function_name("stdev"), "STDEV.S");
    // A name the table does not know still comes back, stripped of its prefix and upper-cased, so
    // the result alone does not prove that the function exists.
    EXPECT_EQ(canonical_function_name("_xlfn.nosuch"), "NOSUCH");
    EXPECT_EQ(canonical_function_name("_xlfn._xlws.sort"), "SORT");
    EXPECT_EQ(canonical_function_name("_xlfn."), "");
    EXPECT_EQ(canonical_function_name("x\xc3\xa4"), "X\xc3\xa4");
    EXPECT_EQ(descriptor_for_id(FunctionId{"PERCENTOF"}).name, "PERCENTOF");
}

TEST(FunctionRegistry, NarrowQuestionsOfUnknownAndKnownNames)
{
    EXPECT_EQ(function_family_index("areas"), (FunctionFamilyIndex{FunctionFamily::Legacy, 0}));
    EXPECT_EQ(function_family_index("nosuch").family, FunctionFamily::Unknown);
    // Unknown has the number 23, equal to the count of real families. The casts here and below fix
    // enumerator values, which a comparison by enumerator name would let drift.
    EXPECT_EQ(static_cast<int>(function_family_index("").family), 23);

    EXPECT_EQ(function_sheet_span_policy("offset"), SheetSpanPolicy::RefError);
    EXPECT_EQ(static_cast<int>(function_sheet_span_policy("OFFSET")), 17);
    // An unknown name gets a value of its own, so a caller can tell it from a known function with
    // some policy.
    EXPECT_EQ(static_cast<int>(function_sheet_span_policy("nosuch")), 25);
    EXPECT_EQ(function_sheet_span_policy("_xlfn.stdev.p"), SheetSpanPolicy::ReadEverySheet);

    EXPECT_EQ(function_reference_behaviour("offset"), (ReferenceBehaviour{ReferenceBehaviourTag::ProducesReference, 1}));
    EXPECT_EQ(function_reference_behaviour("INDIRECT"), (ReferenceBehaviour{ReferenceBehaviourTag::ProducesReference, 0}));
    // A known function with nothing special about its references gives the default-built value,
    // whereas an unknown name gives tag 4, past the tags 1 to 3 of the special rows.
    EXPECT_EQ(function_reference_behaviour("sum"), (ReferenceBehaviour{}));
    EXPECT_EQ(static_cast<int>(function_reference_behaviour("nosuch").tag), 4);

    EXPECT_EQ(function_descriptor_field("percentof"), FunctionId{"PERCENTOF"});
    EXPECT_EQ(function_descriptor_field("_xlfn.sum"), FunctionId{"SUM"});
    // IF is in the table but has no callable id, so the answer is empty just as for an unknown
    // name; the two cannot be told apart here.
    EXPECT_EQ(function_descriptor_field("IF"), std::nullopt);
    EXPECT_EQ(function_descriptor_field("nosuch"), std::nullopt);
}

// Each named reader and producer answers for its own rows and no others.
TEST(FunctionRegistry, ReferenceBehaviourNamesItsReaderOrProducer)
{
    const std::vector<std::pair<std::string, MetadataReader>> readers = {
        {"ISREF", MetadataReader::Isref}, {"ISFORMULA", MetadataReader::Isformula},
        {"FORMULATEXT", MetadataReader::Formulatext}, {"SHEET", MetadataReader::Sheet},
        {"SHEETS", MetadataReader::Sheets}, {"AREAS", MetadataReader::Areas}, {"ROW", MetadataReader::Position},
        {"COLUMNS", MetadataReader::Position}};
    for (const auto& [name, reader] : readers) {
        const ReferenceBehaviour behaviour = function_reference_behaviour(name);
        EXPECT_EQ(behaviour, ReferenceBehaviour::reads_metadata(reader)) << name;
        // The readers are compared, not the names: ROW and COLUMNS share Position, so each of them
        // must also answer yes for the other's entry.
        for (const auto& [other_name, other] : readers)
            EXPECT_EQ(behaviour.reads(other), other == reader) << name << " " << other_name;
        EXPECT_FALSE(behaviour.produces(ReferenceProducer::Indirect)) << name;
        EXPECT_FALSE(behaviour.produces(ReferenceProducer::Offset)) << name;
    }
    EXPECT_TRUE(function_reference_behaviour("indirect").produces(ReferenceProducer::Indirect));
    // INDIRECT and OFFSET have the same tag and differ in the index, so a check of the tag alone
    // would wrongly pass here.
    EXPECT_FALSE(function_reference_behaviour("indirect").produces(ReferenceProducer::Offset));
    EXPECT_TRUE(function_reference_behaviour("OFFSET").produces(ReferenceProducer::Offset));
    EXPECT_FALSE(function_reference_behaviour("OFFSET").reads(MetadataReader::Isformula));
    EXPECT_EQ(function_reference_behaviour("SUMIF"), ReferenceBehaviour::sum_range_follows_criteria());
    EXPECT_FALSE(function_reference_behaviour("SUMIF").reads(MetadataReader::Isref));
    EXPECT_FALSE(function_reference_behaviour("nosuch").reads(MetadataReader::Isref));
}

TEST(FunctionRegistry, EtaLambdaNames)
{
    struct Case {
        std::string_view asked;
        std::optional<std::string_view> callable;
    };
    // The name must contain "_xleta." with a callable function behind it; other prefixes may stand
    // before or after that marker. Plain SUM is refused for want of the marker, and _xleta.ABS
    // because ABS, though known, has no callable id.
    const Case cases[] = {
        {"_xleta.SUM", "SUM"},
        {"_xlfn._xleta.sum", "SUM"},
        {"_XLWS._XLUDF._XLETA.Average", "AVERAGE"},
        {"_xleta._xlfn.percentof", "PERCENTOF"},
        {"_xleta.ABS", std::nullopt},
        {"_xleta.nosuch", std::nullopt},
        {"SUM", std::nullopt},
        {"_xleta.", std::nullopt},
        {"_xleta", std::nullopt},
        {"_xlfn.", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& test : cases) {
        const auto resolved = resolve_eta_lambda_name(test.asked);
        // Asserted, so that the expected value is read only when both sides hold one.
        ASSERT_EQ(resolved.has_value(), test.callable.has_value()) << test.asked;
        if (resolved) {
            EXPECT_EQ(resolved->text, *test.callable) << test.asked;
        }
    }
}

TEST(FunctionRegistry, ArgumentTakesLambdaForEachSignatureForm)
{
    struct Case {
        std::string_view name;
        // Counted from zero, so position 1 of 2 is the last argument.
        std::uint64_t position;
        std::uint64_t count;
        bool callable;
    };
    // The true cases are the positions of kind C in the signatures. For MAP that depends on the
    // count: position 1 takes a lambda in a call of two arguments but not in one of three. LAMBDA
    // at 1 of 2 is its body, which is no lambda argument.
    const Case cases[] = {
        // Positional lists: the callable entry, others, and past the end.
        {"BYROW", 1, 2, true},     {"BYROW", 0, 2, false},    {"BYROW", 2, 3, false},
        {"REDUCE", 2, 3, true},    {"MAKEARRAY", 2, 3, true}, {"GROUPBY", 2, 3, true},
        {"PIVOTBY", 3, 4, true},   {"PIVOTBY", 2, 4, false},
        // Uniform: never callable here.
        {"SUM", 0, 1, false},
        // Repeating forms.
        {"SORTBY", 1, 3, false},   {"COUNTIFS", 1, 2, false}, {"SWITCH", 3, 4, false},
        // MAP: only the last argument.
        {"MAP", 1, 2, true},       {"MAP", 0, 2, false},      {"MAP", 2, 3, true},
        {"MAP", 1, 3, false},
        // LET and LAMBDA never.
        {"LET", 2, 3, false},      {"LAMBDA", 0, 2, false},   {"LAMBDA", 1, 2, false},
        // Case and prefixes go through the lookup; unknown names are false.
        {"_xlfn.byrow", 1, 2, true}, {"nosuch", 0, 1, false},
    };
    for (const Case& test : cases)
        EXPECT_EQ(argument_takes_lambda(test.name, test.position, test.count), test.callable)
            << test.name << " " << test.position << "/" << test.count;
}

TEST(FunctionRegistry, CatalogEntriesAndOrder)
{
    const std::vector<FunctionCatalogEntry> catalog = build_function_catalog();
    // Aliases have entries of their own, which makes 295 + 13 = 308.
    ASSERT_EQ(catalog.size(), function_count + function_alias_count);
    const char* first_names[] = {"ABS", "ACOS", "ACOSH", "ACOT", "ACOTH", "ADDRESS", "AND", "AREAS"};
    for (std::size_t position = 0; position < std::size(first_names); ++position)
        EXPECT_EQ(catalog[position].name, first_names[position]);
    // The order is by bytes. An underscore comes after the capital letters, which is why
    // __XLUDF.DUMMYFUNCTION is the last entry below.
    EXPECT_TRUE(std::is_sorted(catalog.begin(), catalog.end(),
                               [](const auto& left, const auto& right) { return left.name < right.name; }));

    const auto entry = [&](std::string_view name) {
        const auto found = std::find_if(catalog.begin(), catalog.end(), [&](const auto& e) { return e.name == name; });
        EXPECT_NE(found, catalog.end()) << name;
        return *found;
    };
    // The second value is the name of the function an entry stands for: an alias names its
    // function there, and a function names itself. The third is the alias flag that the count
    // below reads.
    EXPECT_EQ(entry("COVAR"), (FunctionCatalogEntry{"COVAR", "COVARIANCE.P", true, false, true}));
    EXPECT_EQ(entry("COVARIANCE.P"), (FunctionCatalogEntry{"COVARIANCE.P", "COVARIANCE.P", false, false, true}));
    EXPECT_EQ(entry("SORT"), (FunctionCatalogEntry{"SORT", "SORT", false, true, true}));
    EXPECT_EQ(catalog.back(), (FunctionCatalogEntry{"__XLUDF.DUMMYFUNCTION", "__XLUDF.DUMMYFUNCTION", false, false, false}));
    // count_if returns a signed number, hence the cast of the unsigned constant.
    EXPECT_EQ(std::count_if(catalog.begin(), catalog.end(), [](const auto& e) { return e.alias; }),
              static_cast<std::ptrdiff_t>(function_alias_count));
    // A name that is a prefix of another sorts first.
    const auto position_of = [&](std::string_view name) {
        return std::find_if(catalog.begin(), catalog.end(), [&](const auto& e) { return e.name == name; }) -
               catalog.begin();
    };
    EXPECT_LT(position_of("VAR"), position_of("VAR.P"));
    // A dot sorts before any letter, so the order is VAR, VAR.P, VAR.S, VARP.
    EXPECT_LT(position_of("VAR.S"), position_of("VARP"));
    EXPECT_LT(position_of("LOG"), position_of("LOG10"));
}

TEST(FunctionRegistry, ConcurrentFirstUseSeesOneRegistry)
{
    std::vector<std::thread> threads;
    // Sized before the threads start, so the vector never moves while they write, and each thread
    // has a slot to itself; no lock is needed.
    std::vector<const FunctionDescriptor*> found(8, nullptr);
    // The loop variable is captured by value because it moves on while the thread may not have
    // started yet.
    for (std::size_t thread = 0; thread < found.size(); ++thread)
        threads.emplace_back([&found, thread] { found[thread] = lookup_function("xlookup"); });
    // All threads must be joined before the slots are read, and before the vector of threads is
    // destroyed, since destroying a joinable thread ends the program.
    for (std::thread& thread : threads)
        thread.join();
    for (const FunctionDescriptor* descriptor : found)
        EXPECT_EQ(descriptor, found[0]);
    // Eight null pointers would also be equal to each other, so the lookup has to be shown to have
    // found something.
    ASSERT_NE(found[0], nullptr);
}

// The index keeps which name of which row a slot holds: every row's own
// name and each of its aliases, in any letter case, finds that very row.
TEST(FunctionRegistry, EveryNameAndAliasFindsItsOwnRow)
{
    std::size_t aliases = 0;
    for (const FunctionDescriptor& row : function_table()) {
        // The address is compared, so a copy of the row, or another row with equal fields, would
        // not pass.
        EXPECT_EQ(lookup_descriptor(row.name), &row) << row.name;
        EXPECT_EQ(&descriptor_for_id(row.id), &row) << row.name;
        std::string lower(row.name);
        // Changes A to Z alone and leaves dots, digits and underscores as they are, which gives a
        // lower-case form the lookup can fold back exactly.
        std::ranges::transform(lower, lower.begin(), [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
        EXPECT_EQ(lookup_function(lower), &row) << lower;
        for (const FunctionAlias& alias : row.aliases) {
            EXPECT_EQ(lookup_descriptor(alias.name), &row) << alias.name;
            ++aliases;
        }
    }
    // Shows that the inner loop really visited all 13 aliases.
    EXPECT_EQ(aliases, function_alias_count);
    EXPECT_EQ(lookup_descriptor("NOT.A.FUNCTION"), nullptr);
}

// The formula-text screen: a match anywhere, a to z folded and every other
// byte exact, so what the screen passes over no call of the names can hide in.
TEST(FunctionRegistry, TextMentionsAnyNameInAnyLetterCase)
{
    // The two lists differ in LET alone, so a text where the two expected answers differ, such as
    // "tablet", shows that the names passed in decide the result.
    const std::string_view producers[] = {"INDIRECT", "OFFSET"};
    const std::string_view with_let[] = {"INDIRECT", "OFFSET", "LET"};
    struct Case {
        std::string_view text;
        bool producer;
        bool producer_or_let;
    };
    const Case cases[] = {
        {"SUM(indirect(\"A1\"))", true, true},
        {"_xlfn.X(Offset(A1,1,1))", true, true},
        {"SUM(A1:B2)+INDEX(A:A,2)", false, false},
        {"=OFFSETS(1)+myindirectly", true, true}, // inside longer names too
        {"\"offset\"&1", true, true},             // and inside strings
        {"INDIREC", false, false},                // cut short at the end
        {"IINDIRECT", true, true},                // a false start before the match
        {"OFF SET(1)", false, false},
        {"_xlfn.LET(x,1,x)", false, true},
        {"tablet", false, true},
        {"", false, false},
        {"\xC4\xB0NDIRECT", false, false}, // a non-ASCII capital I is no I
    };
    for (const Case& test : cases) {
        EXPECT_EQ(text_mentions_any_name(test.text, producers), test.producer) << test.text;
        EXPECT_EQ(text_mentions_any_name(test.text, with_let), test.producer_or_let) << test.text;
    }
    // With no names to look for, nothing can match, whatever the text holds.
    EXPECT_FALSE(text_mentions_any_name("INDIRECT", {}));
}

// The rows that produce a reference are the words the recalculation screens
// formula texts for.
TEST(FunctionRegistry, ReferenceProducersAreIndirectAndOffset)
{
    const std::span<const std::string_view> names = reference_producer_names();
    // Copied into a vector because a span has no equality operator; the comparison fixes the order
    // of the names as well.
    EXPECT_EQ(std::vector<std::string_view>(names.begin(), names.end()),
              (std::vector<std::string_view>{"INDIRECT", "OFFSET"}));
    for (std::string_view name : names)
        EXPECT_EQ(function_reference_behaviour(name).tag, ReferenceBehaviourTag::ProducesReference) << name;
}

} // namespace
} // namespace brindlex::calculation
