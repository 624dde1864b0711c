// The prefixes stored before catalog function names.
#include "brindlex/calculation/catalog/file_prefix.h"

#include "brindlex/calculation/catalog/function_table.h"

#include <gtest/gtest.h>

#include <cstddef>

namespace brindlex::calculation {
namespace {

TEST(FilePrefix, NamesInAnyCaseButNotAliasesOrPrefixedNames)
{
    struct Case {
        std::string_view name;
        FilePrefix prefix;
    };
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
        future += file_prefix_of(row.name) == FilePrefix::Future;
        worksheet += file_prefix_of(row.name) == FilePrefix::FutureWorksheet;
        for (const FunctionAlias& alias : row.aliases)
            EXPECT_EQ(file_prefix_of(alias.name), FilePrefix::None) << alias.name;
    }
    EXPECT_EQ(future, 94u);
    EXPECT_EQ(worksheet, 2u);
}

} // namespace
} // namespace brindlex::calculation
