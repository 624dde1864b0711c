/*
 * Looks up defined names in a session and checks what kind of result each one turns into: a
 * rectangle, a span of sheets, a constant or not found. The last test skips the lookup and hands
 * the conversion an outcome made by hand, to reach a failure the names of the sample workbook do
 * not lead to.
 */
#include "brindlex/service/defined_name_inspection.h"

#include "service/service_test_support.h"

#include <gtest/gtest.h>

namespace {

using namespace brindlex;
using namespace brindlex::service;
using service_test::make_session;

WorkbookSession names_session()
{
    // The number after each name is its scope: 0 is the whole workbook, 2 the sheet with id 2.
    // "Both" exists in each scope, so a lookup has to choose.
    return make_session({{"Sheet1", {}}, {"Sheet2", {}}, {"Sheet3", {}}},
                        {{"Box", 0, "Sheet1!$B$2:$C$5"},
                         {"Both", 0, "Sheet1!$A$1"},
                         {"Both", 2, "Sheet2!$D$4"},
                         {"Deep", 0, "Sheet1:Sheet3!$A$1:$B$2"},
                         {"Rate", 0, "0.25"}});
}

TEST(DefinedNameInspection, ConvertsOutcomes)
{
    WorkbookSession session = names_session();
    // The name is stored as "Box": lookups ignore letter case.
    auto box = query_inspect_defined_name(session, "box", std::nullopt);
    ASSERT_TRUE(box.has_value());
    const auto& rectangle = std::get<InspectionRectangular>(box->result);
    EXPECT_EQ(rectangle.sheet_id, 1u);
    EXPECT_EQ(rectangle.sheet_name, "Sheet1");
    EXPECT_EQ(rectangle.range, "B2:C5");

    // With a sheet given, the name scoped to that sheet wins over the workbook's; with none, the
    // workbook's is taken. A single cell is still written as a range, "D4:D4".
    EXPECT_EQ(std::get<InspectionRectangular>(query_inspect_defined_name(session, "Both", "sheet2")->result).range,
              "D4:D4");
    EXPECT_EQ(std::get<InspectionRectangular>(query_inspect_defined_name(session, "Both", std::nullopt)->result).range,
              "A1:A1");

    auto deep = query_inspect_defined_name(session, "Deep", std::nullopt);
    const auto& span = std::get<InspectionThreeDimensional>(deep->result);
    EXPECT_EQ(span.sheet_span.start_sheet_name, "Sheet1");
    EXPECT_EQ(span.sheet_span.end_sheet_id, 3u);
    EXPECT_EQ(span.sheet_span.end_sheet_name, "Sheet3");
    EXPECT_EQ(span.range, "A1:B2");

    EXPECT_EQ(std::get<InspectionConstant>(query_inspect_defined_name(session, "Rate", std::nullopt)->result).formula,
              "=0.25");
    // An unknown name is an ordinary result, while an unknown scope sheet is an error.
    EXPECT_TRUE(std::holds_alternative<InspectionNotFound>(query_inspect_defined_name(session, "Nope", std::nullopt)->result));
    EXPECT_INTEROP_ERROR(query_inspect_defined_name(session, "Box", "Missing"), "interop.sheet.not_found",
                         "workbook does not contain the requested sheet");
}

TEST(DefinedNameInspection, RefusesSheetIdsTheWorkbookDoesNotHave)
{
    WorkbookSession session = names_session();
    calculation::DefinedNameOutcome outcome;
    // The first area is on sheet 1, which exists; the second names sheet 9, while the workbook has
    // ids 1 to 3. One unknown id refuses the whole outcome.
    outcome.value = calculation::DefinedNameOutcome::NonRectangular{
        {{std::nullopt, 1, {{1, 1}, {1, 1}}}, {std::nullopt, 9, {{1, 1}, {2, 2}}}}};
    EXPECT_INTEROP_ERROR(defined_name_inspection(session.document.model, outcome),
                         "interop.defined_name.sheet_identity_invalid",
                         "defined-name analysis returned an unknown sheet identity");
}

} // namespace
