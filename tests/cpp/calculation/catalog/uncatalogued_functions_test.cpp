// The application's functions outside the catalog, told apart from names of
// no function.
#include "brindlex/calculation/catalog/uncatalogued_functions.h"

#include "brindlex/calculation/catalog/registry.h"

#include <gtest/gtest.h>

namespace brindlex::calculation {
namespace {

TEST(UncataloguedFunctions, ApplicationFunctionsInAnyCaseAndAfterPrefixes)
{
    struct Case {
        std::string_view name;
        bool listed;
    };
    const Case cases[] = {
        {"AGGREGATE", true},      {"aggregate", true},        {"DSum", true},
        {"BESSELJ", true},        {"_xlfn.NORM.INV", true},   {"_XLFN.norm.s.inv", true},
        {"_xlfn._xlws.PY", true}, {"_xludf.MyMacro", true},   {"GET.CELL", true},
        {"SUMM", false},          {"_xlfn.SUMM", false},      {"NOSUCH", false},
        {"SUM", false},           {"_xlfn.STDEV.S", false},   {"", false},
        {"_xlfn.", false},        {"_xludf.", false},         {"AGGREGATEX", false},
    };
    for (const Case& test : cases)
        EXPECT_EQ(is_uncatalogued_application_function(test.name), test.listed) << test.name;
}

// A function that joins the catalog must leave the list: a listed name the
// catalog knows would be reported as unsupported by nothing, since the
// catalog is asked first, and the list would silently drift.
TEST(UncataloguedFunctions, NoListedNameIsInTheCatalog)
{
    EXPECT_GT(uncatalogued_function_names().size(), 200u);
    for (std::string_view name : uncatalogued_function_names())
        EXPECT_EQ(lookup_function(name), nullptr) << name;
}

} // namespace
} // namespace brindlex::calculation
