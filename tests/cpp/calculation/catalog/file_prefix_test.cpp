// The prefixes stored before catalog function names.
#include "brindlex/calculation/catalog/file_prefix.h"

#include "brindlex/calculation/catalog/function_table.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <iterator>
#include <map>
#include <optional>
#include <span>
#include <string_view>

namespace brindlex::calculation {
namespace {

// Checks which stored prefix a catalog function name takes, and how prefixes are recognised and
// stripped at the front of a name. The names listed here are compared with three sources that must
// agree: the prefix field of the table's rows, the answer of file_prefix_of, and the span of
// prefixed names. The last test stands apart and works on the prefix texts themselves, first
// against each other and then on whole names. The tests share constant lists but no changing
// state, so they can run in any order.
TEST(FilePrefix, NamesInAnyCaseButNotAliasesOrPrefixedNames)
{
    struct Case {
        std::string_view name;
        FilePrefix prefix;
    };
    // The None cases are near misses. STDEV is an alias of STDEV.S, CONCATENATE begins with the
    // listed CONCAT, and PERCENTRANK.INCX is a listed name plus one letter, so a lookup that
    // matched aliases or partial names would fail here. A name that already carries its prefix
    // also gives None.
    const Case cases[] = {
        {"CONCAT", FilePrefix::Future},     {"stdev.s", FilePrefix::Future},   {"Let", FilePrefix::Future},
        {"sort", FilePrefix::FutureWorksheet}, {"FILTER", FilePrefix::FutureWorksheet},
        {"SUM", FilePrefix::None},          {"STDEV", FilePrefix::None},       {"CONCATENATE", FilePrefix::None},
        {"_xlfn.CONCAT", FilePrefix::None}, {"", FilePrefix::None},            {"PERCENTRANK.INCX", FilePrefix::None},
    };
    for (const Case& test : cases)
        EXPECT_EQ(file_prefix_of(test.name), test.prefix) << test.name;
}

// Every listed name is a catalog function's own name, so a misspelt entry
// shows as a missing count.
TEST(FilePrefix, EveryListedNameIsACatalogFunction)
{
    std::size_t future = 0;
    std::size_t worksheet = 0;
    for (const FunctionDescriptor& row : function_table()) {
        // A comparison adds 1 when true and 0 when false, so the two sums count the rows of each
        // prefix.
        future += file_prefix_of(row.name) == FilePrefix::Future;
        worksheet += file_prefix_of(row.name) == FilePrefix::FutureWorksheet;
        for (const FunctionAlias& alias : row.aliases)
            EXPECT_EQ(file_prefix_of(alias.name), FilePrefix::None) << alias.name;
    }
    // These equal the lengths of the two lists below, 94 and 2; a function that gains or loses a
    // prefix changes a count and a list together.
    EXPECT_EQ(future, 94u);
    EXPECT_EQ(worksheet, 2u);
}

// The functions stored with a prefix, as the format's writers list them: the
// rows carry the prefix, and each must carry exactly the one listed here.
constexpr std::string_view future_names[] = {
    "ACOT", "ACOTH", "ARRAYTOTEXT", "BASE", "BITAND", "BITLSHIFT", "BITOR", "BITRSHIFT", "BITXOR", "BYCOL", "BYROW",
    "CEILING.MATH", "CEILING.PRECISE", "CHOOSECOLS", "CHOOSEROWS", "COMBINA", "CONCAT", "COT", "COTH", "COVARIANCE.P",
    "CSC", "CSCH", "DAYS", "DECIMAL", "DROP", "ERF.PRECISE", "ERFC.PRECISE", "EXPAND", "EXPON.DIST", "FLOOR.MATH",
    "FLOOR.PRECISE", "FORMULATEXT", "GAUSS", "GROUPBY", "HSTACK", "IFNA", "IFS", "ISFORMULA", "ISOMITTED",
    "ISOWEEKNUM", "LAMBDA", "LET", "MAKEARRAY", "MAP", "MAXIFS", "MINIFS", "MODE.SNGL", "NORM.DIST", "NORM.S.DIST",
    "PDURATION", "PERCENTILE.INC", "PERCENTOF", "PERCENTRANK.INC", "PERMUTATIONA", "PHI", "PIVOTBY", "POISSON.DIST",
    "QUARTILE.INC", "RANK.EQ", "REDUCE", "REGEXEXTRACT", "REGEXREPLACE", "REGEXTEST", "RRI", "SCAN", "SEC", "SECH",
    "SEQUENCE", "SHEET", "SHEETS", "SORTBY", "STDEV.P", "STDEV.S", "SWITCH", "TAKE", "TEXTAFTER", "TEXTBEFORE",
    "TEXTJOIN", "TEXTSPLIT", "TOCOL", "TOROW", "TRIMRANGE", "UNICHAR", "UNICODE", "UNIQUE", "VALUETOTEXT", "VAR.P",
    "VAR.S", "VSTACK", "WRAPCOLS", "WRAPROWS", "XLOOKUP", "XMATCH", "XOR",
};
constexpr std::string_view future_worksheet_names[] = {
    "FILTER", "SORT",
};

TEST(FilePrefix, EachRowCarriesTheListedPrefix)
{
    std::map<std::string_view, FilePrefix> listed;
    for (std::string_view name : future_names)
        listed.emplace(name, FilePrefix::Future);
    for (std::string_view name : future_worksheet_names)
        listed.emplace(name, FilePrefix::FutureWorksheet);
    // emplace keeps the first entry and drops a repeat, so a name written twice, in one list or
    // across both, leaves the map smaller than 94 + 2 = 96.
    ASSERT_EQ(listed.size(), std::size(future_names) + std::size(future_worksheet_names));

    std::size_t rows_listed = 0;
    for (const FunctionDescriptor& row : function_table()) {
        auto found = listed.find(row.name);
        // A row in neither list must carry None, so a prefix given to a row by mistake fails as
        // surely as a missing one.
        const FilePrefix expected = found == listed.end() ? FilePrefix::None : found->second;
        rows_listed += found != listed.end();
        EXPECT_EQ(row.file_prefix, expected) << row.name;
        EXPECT_EQ(file_prefix_of(row.name), expected) << row.name;
    }
    EXPECT_EQ(rows_listed, listed.size()) << "a listed name is no row's own";

    // The lookup's table holds those names alone, in byte order, once each.
    const std::span<const PrefixedFunctionName> names = prefixed_function_names();
    // Equal size, membership through at() and strictly rising names together prove that both sets
    // are the same; a repeated name would fail the strict comparison.
    ASSERT_EQ(names.size(), listed.size());
    for (std::size_t position = 0; position < names.size(); ++position) {
        EXPECT_EQ(names[position].prefix, listed.at(names[position].name)) << names[position].name;
        if (position > 0) {
            EXPECT_LT(names[position - 1].name, names[position].name);
        }
    }
}

// The format's name prefixes: none is the start of another, so a name carries
// one at most at any place, whatever the letter case it is written in.
TEST(NamePrefix, LeadingPrefixesAndStrippingThem)
{
    for (NamePrefix prefix : all_name_prefixes) {
        EXPECT_EQ(leading_name_prefix(name_prefix_text(prefix)), prefix) << name_prefix_text(prefix);
        for (NamePrefix other : all_name_prefixes) {
            // A text starts with itself, so the pair of equal prefixes is left out.
            if (other != prefix) {
                EXPECT_FALSE(name_prefix_text(other).starts_with(name_prefix_text(prefix)))
                    << name_prefix_text(prefix) << " starts " << name_prefix_text(other);
            }
        }
    }

    struct PrefixCase {
        std::string_view name;
        std::optional<NamePrefix> leading;
        std::string_view without_future_and_worksheet;
        std::string_view allowing_an_empty_rest;
    };
    // Stripping repeats while the front prefix is one of those asked for, and keeps the letter
    // case of the rest. By default a prefix with nothing behind it stays: "_xlfn._xlfn." loses the
    // first and keeps "_xlfn.", while MayBeEmpty takes both and leaves "". "_xlfn._xludf.MINE"
    // stops at "_xludf.", which was not asked for, and "_xlfn" without its dot is no prefix.
    const PrefixCase cases[] = {
        {"SUM", std::nullopt, "SUM", "SUM"},
        {"_xlfn.CONCAT", NamePrefix::Future, "CONCAT", "CONCAT"},
        {"_XLFN._XLWS.SORT", NamePrefix::Future, "SORT", "SORT"},
        {"_xlws._xlfn.Sort", NamePrefix::Worksheet, "Sort", "Sort"},
        {"_xLfN.", NamePrefix::Future, "_xLfN.", ""},
        {"_xlfn._xlfn.", NamePrefix::Future, "_xlfn.", ""},
        {"_xludf.MINE", NamePrefix::UserDefined, "_xludf.MINE", "_xludf.MINE"},
        {"_xlfn._xludf.MINE", NamePrefix::Future, "_xludf.MINE", "_xludf.MINE"},
        {"_XLPM.x", NamePrefix::Parameter, "_XLPM.x", "_XLPM.x"},
        {"_xleta.SUM", NamePrefix::Eta, "_xleta.SUM", "_xleta.SUM"},
        {"_xlfn", std::nullopt, "_xlfn", "_xlfn"},
        {"", std::nullopt, "", ""},
    };
    for (const PrefixCase& test : cases) {
        EXPECT_EQ(leading_name_prefix(test.name), test.leading) << test.name;
        EXPECT_EQ(without_name_prefixes(test.name, {NamePrefix::Future, NamePrefix::Worksheet}),
                  test.without_future_and_worksheet)
            << test.name;
        EXPECT_EQ(without_name_prefixes(test.name, {NamePrefix::Future, NamePrefix::Worksheet},
                                        PrefixedRest::MayBeEmpty),
                  test.allowing_an_empty_rest)
            << test.name;
    }
}

} // namespace
} // namespace brindlex::calculation
