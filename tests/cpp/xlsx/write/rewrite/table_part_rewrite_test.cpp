/*
 * Pins down how rewrite_table_part brings a source table part into line with the workbook's table
 * model. Names, ranges, column names, formula texts and sort ranges come from the model, and the
 * remaining markup is copied from the source. The tests start from one small model, edit it, pair
 * it with hand-written XML and compare the full output, so order and quoting count. A part whose
 * columns, formulas or sort conditions do not correspond to the model is refused with a single
 * message. Formulas left as they were opened keep their text, and the last test covers bad
 * characters, malformed XML and limits.
 */
#include "brindlex/xlsx/write/rewrite/table_part_rewrite.h"

#include "xlsx/write/write_test_support.h"

#include <gtest/gtest.h>

#include <functional>

namespace brindlex::xlsx {
namespace {

using namespace testing;

constexpr std::string_view table_part_name = "xl/tables/table1.xml";
// The one message for each way a part can disagree with the model; the case names in the refusal
// test tell which disagreement is meant.
constexpr std::string_view mismatch =
    "required package content cannot be preserved safely: source table XML does not match the stable table model";

// The attributes follow straight after the namespace declaration, so a non-empty string has to
// begin with a space.
std::string table_xml(std::string_view attributes, std::string_view children)
{
    return "<table xmlns=\"" + std::string(spreadsheetml_namespace) + "\"" + std::string(attributes) + ">" + std::string(children) +
           "</table>";
}

// The names A and B differ from the model's Region and Amount, so a column that was not rewritten
// shows up in the comparison.
constexpr std::string_view two_columns = R"(<tableColumns count="2"><tableColumn id="1" name="A"/><tableColumn id="2" name="B"/></tableColumns>)";
// What two_columns turns into for the unedited model: the ids and the count stay, the names
// change.
constexpr std::string_view two_columns_renamed = R"(<tableColumns count="2"><tableColumn id="1" name="Region"/><tableColumn id="2" name="Amount"/></tableColumns>)";

// Covers A1:B5. The cases match the part's columns to this model by id, with 1 for Region and 2
// for Amount, so the ids in the XML matter and not the column names.
workbook::Table model_table()
{
    return make_table(1, "Sales", workbook::CellRange{{1, 1}, {5, 2}}, {"Region", "Amount"});
}

// Makes one condition per range, in the order given, which is the order they are matched against
// the part's sortCondition elements. Apart from its range, a condition is left at false or unset.
workbook::SortState sort_state(workbook::CellRange range, std::vector<workbook::CellRange> conditions)
{
    workbook::SortState state;
    state.range = range;
    for (const workbook::CellRange& condition : conditions)
        state.conditions.push_back(workbook::SortCondition{condition, false, std::nullopt, std::nullopt, std::nullopt,
                                                           std::nullopt, std::nullopt});
    return state;
}

// With written set to false the filter still has a range, but the rewritten autoFilter element
// must come out without a ref attribute.
workbook::AutoFilter filter(workbook::CellRange range, bool written = true)
{
    workbook::AutoFilter filter;
    filter.range = range;
    filter.range_written = written;
    return filter;
}

TEST(TablePartRewrite, OwnedValuesRewrittenTheRestCopied)
{
    struct Case {
        std::string name;
        // Applied to a fresh model_table() before the rewrite, so a case states only how its table
        // differs from the common one.
        std::function<void(workbook::Table&)> edit;
        std::string xml;
        std::string expected;
    };
    // Several edits capture this by reference and run later in the loop, so it has to stay in the
    // same scope as the cases.
    const workbook::CellRange whole{{1, 1}, {5, 2}};
    // Attributes the model owns are taken out and written again at the end: id, totalsRowShown and
    // o keep their order, then come name, displayName and ref, whether or not the source had them.
    // A kept value is always put in double quotes, so o='a"b' becomes o="a&quot;b". The id "+2"
    // reads as 2 and finds the Amount column, but is copied as it was written.
    std::vector<Case> cases = {
        {"table, filter and column names; kept attributes first",
         [&](workbook::Table& table) {
             // The characters & and < must be escaped in an attribute value, and the output
             // escapes > as well.
             table.columns[1].name = "Amount & <x>";
             // The model's range A1:B5 replaces the filter's old ref A1:B3, just as the table's
             // own ref does.
             table.auto_filter = filter(whole);
         },
         table_xml(R"( id="1" name="Old" displayName="Old" ref="A1:B3" totalsRowShown="0" o='a"b')",
                   R"(<!-- c --><autoFilter ref="A1:B3"/><tableColumns count="2"><tableColumn name="A" id="1" totalsRowFunction="sum"/>)"
                   R"(<tableColumn id="+2" name="B"/></tableColumns><tableStyleInfo name="S"/>)"),
         table_xml(R"( id="1" totalsRowShown="0" o="a&quot;b" name="Sales" displayName="Sales" ref="A1:B5")",
                   R"(<!-- c --><autoFilter ref="A1:B5"/><tableColumns count="2"><tableColumn id="1" totalsRowFunction="sum" name="Region"/>)"
                   R"(<tableColumn id="+2" name="Amount &amp; &lt;x&gt;"/></tableColumns><tableStyleInfo name="S"/>)")},
        {"a filter without a set range, or no filter, loses its ref",
         [&](workbook::Table& table) { table.auto_filter = filter(whole, false); },
         table_xml(R"( ref="A1:B3")", R"(<autoFilter ref="A1:B3" x="1"><filterColumn colId="0"/></autoFilter>)" + std::string(two_columns)),
         table_xml(R"( name="Sales" displayName="Sales" ref="A1:B5")",
                   R"(<autoFilter x="1"><filterColumn colId="0"/></autoFilter>)" + std::string(two_columns_renamed))},
        {"formula texts replaced whole; empty and unmodelled formula elements kept",
         [](workbook::Table& table) {
             // Contains all five characters that have a named XML entity. The old text, an escaped
             // ampersand followed by a CDATA section, is replaced as one piece, while the array
             // attribute on the element stays.
             table.columns[0].calculated_column_formula = workbook::TableFormula{"[@A]&\"<'>\"", false};
             // The source element holds only a comment. The comment is kept and the formula is
             // written after it.
             table.columns[1].totals_row_formula = workbook::TableFormula{"SUBTOTAL(109,[B])", false};
             // The source has this element as a self-closed tag, which is copied as it is, so this
             // "1" does not appear in the expected output.
             table.columns[1].calculated_column_formula = workbook::TableFormula{"1", false};
         },
         table_xml("", R"(<tableColumns><tableColumn id="1" name="A"><calculatedColumnFormula array="1">old&amp;<![CDATA[x]]></calculatedColumnFormula></tableColumn>)"
                       R"(<tableColumn id="2" name="B"><calculatedColumnFormula/><totalsRowFormula><!-- k --></totalsRowFormula></tableColumn></tableColumns>)"),
         table_xml(R"( name="Sales" displayName="Sales" ref="A1:B5")",
                   R"(<tableColumns><tableColumn id="1" name="Region"><calculatedColumnFormula array="1">[@A]&amp;&quot;&lt;&apos;&gt;&quot;</calculatedColumnFormula></tableColumn>)"
                   R"(<tableColumn id="2" name="Amount"><calculatedColumnFormula/><totalsRowFormula><!-- k -->SUBTOTAL(109,[B])</totalsRowFormula></tableColumn></tableColumns>)")},
        {"sort states of the table and of its filter, conditions in order",
         [&](workbook::Table& table) {
             // The filter's sort state sits inside autoFilter and the table's own follows the
             // columns. Both use the same element names, so the rewrite has to tell them apart by
             // where they stand.
             table.auto_filter = filter(whole);
             // Rows and columns count from one: {2, 1} to {5, 2} is A2:B5 and the condition {2, 2}
             // to {5, 2} is B2:B5. The source's descending attribute is kept, with the new ref put
             // after it.
             table.auto_filter->sort_state = sort_state({{2, 1}, {5, 2}}, {{{2, 2}, {5, 2}}});
             // Conditions pair up by position: the first sortCondition takes A2:A5 and the second
             // takes B2. A range of one cell is written as "B2" and not as "B2:B2".
             table.sort_state = sort_state({{2, 1}, {5, 2}}, {{{2, 1}, {5, 1}}, {{2, 2}, {2, 2}}});
         },
         table_xml("", R"(<autoFilter ref="A1"><sortState ref="A1"><sortCondition ref="A1" descending="1"/></sortState></autoFilter>)" +
                           std::string(two_columns) +
                           R"(<sortState ref="A1"><sortCondition ref="A1"/><sortCondition ref="A1"></sortCondition></sortState>)"),
         table_xml(R"( name="Sales" displayName="Sales" ref="A1:B5")",
                   R"(<autoFilter ref="A1:B5"><sortState ref="A2:B5"><sortCondition descending="1" ref="B2:B5"/></sortState></autoFilter>)" +
                       std::string(two_columns_renamed) +
                       R"(<sortState ref="A2:B5"><sortCondition ref="A2:A5"/><sortCondition ref="B2"></sortCondition></sortState>)")},
        {"a strict, prefixed root; elements of other namespaces untouched",
         [](workbook::Table&) {},
         R"(<x:table xmlns:x="http://purl.oclc.org/ooxml/spreadsheetml/main" name="T"><x:tableColumns><x:tableColumn id="1" name="A"/>)"
         R"(<x:tableColumn id="2" name="B"/></x:tableColumns><x:extLst><x:ext><y:table xmlns:y="urn:y" name="keep"/><sortState ref="Z9"/></x:ext></x:extLst></x:table>)",
         R"(<x:table xmlns:x="http://purl.oclc.org/ooxml/spreadsheetml/main" name="Sales" displayName="Sales" ref="A1:B5"><x:tableColumns><x:tableColumn id="1" name="Region"/>)"
         R"(<x:tableColumn id="2" name="Amount"/></x:tableColumns><x:extLst><x:ext><y:table xmlns:y="urn:y" name="keep"/><sortState ref="Z9"/></x:ext></x:extLst></x:table>)"},
        {"column names escaped as the application writes them: controls and literal escape forms",
         [](workbook::Table& table) {
             // In a column name a line feed is written as _x000A_, in place of the character
             // reference the source used.
             table.columns[0].name = "Purchase\n price";
             // The name already contains text that looks like an escape. Its underscore is written
             // as _x005F_, so that _x0031_ reads back as those characters and not as the digit 1.
             // The tab becomes _x0009_, and the quote takes the usual XML entity.
             table.columns[1].name = "Code_x0031_\t\"";
         },
         table_xml("", R"(<tableColumns><tableColumn id="1" name="Purchase&#10; price"/><tableColumn id="2" name="B"/></tableColumns>)"),
         table_xml(R"( name="Sales" displayName="Sales" ref="A1:B5")",
                   R"(<tableColumns><tableColumn id="1" name="Purchase_x000A_ price"/>)"
                   R"(<tableColumn id="2" name="Code_x005F_x0031__x0009_&quot;"/></tableColumns>)")},
        {"a repeated column id is rewritten twice and counted once",
         [](workbook::Table& table) { table.columns.pop_back(); },
         table_xml("", R"(<tableColumns><tableColumn id="1"/><tableColumn id="1" name="x"/></tableColumns>)"),
         table_xml(R"( name="Sales" displayName="Sales" ref="A1:B5")",
                   R"(<tableColumns><tableColumn id="1" name="Region"/><tableColumn id="1" name="Region"/></tableColumns>)")},
    };
    for (const Case& test : cases) {
        // Built anew for each case, so an edit such as dropping a column does not carry over to
        // the next.
        workbook::Table table = model_table();
        test.edit(table);
        auto rewritten = rewrite_table_part(test.xml, table_part_name, table, SaveLimits{});
        // Leaves the test on a failure, since the next line dereferences the result.
        ASSERT_TRUE(rewritten.has_value()) << test.name << ": " << rewritten.error().display();
        EXPECT_EQ(*rewritten, test.expected) << test.name;
    }
}

// Newer functions are stored in a file with the _xlfn. prefix, which the model's text leaves out.
// This test shows when the rewrite adds it: to a formula that was edited, or to any formula when
// there is no opened table to compare with.
TEST(TablePartRewrite, EditedColumnFormulasStoredKeptOnesAsRead)
{
    workbook::Table source = model_table();
    // CONCAT is stored here without its prefix, as a source file may have it, so adding the prefix
    // would visibly change a formula nobody edited.
    source.columns[0].calculated_column_formula = workbook::TableFormula{"CONCAT([@A])", false};
    source.columns[1].totals_row_formula = workbook::TableFormula{"SUBTOTAL(109,[B])", false};
    // A copy of the opened table in which only the totals formula of the second column changes.
    workbook::Table edited = source;
    edited.columns[1].totals_row_formula = workbook::TableFormula{"TEXTJOIN(\",\",TRUE,[B])", false};
    const std::string xml = table_xml(
        "", R"(<tableColumns><tableColumn id="1" name="A"><calculatedColumnFormula>CONCAT([@A])</calculatedColumnFormula></tableColumn>)"
            R"(<tableColumn id="2" name="B"><totalsRowFormula>SUBTOTAL(109,[B])</totalsRowFormula></tableColumn></tableColumns>)");
    // Only the first column's formula varies between the two calls. The totals formula was edited,
    // so both expect the prefix on TEXTJOIN.
    auto expected = [](std::string_view calculated) {
        return table_xml(R"( name="Sales" displayName="Sales" ref="A1:B5")",
                         R"(<tableColumns><tableColumn id="1" name="Region"><calculatedColumnFormula>)" + std::string(calculated) +
                             R"(</calculatedColumnFormula></tableColumn><tableColumn id="2" name="Amount"><totalsRowFormula>)"
                             R"(_xlfn.TEXTJOIN(&quot;,&quot;,TRUE,[B])</totalsRowFormula></tableColumn></tableColumns>)");
    };
    // The last argument is the table as it was opened. The first column's formula is equal in both
    // tables, so its text is left as CONCAT, while the changed one is written in stored form.
    EXPECT_EQ(rewrite_table_part(xml, table_part_name, edited, SaveLimits{}, &source).value(), expected("CONCAT([@A])"));
    // Without the table as opened every formula is the model's.
    EXPECT_EQ(rewrite_table_part(xml, table_part_name, edited, SaveLimits{}).value(), expected("_xlfn.CONCAT([@A])"));
}

TEST(TablePartRewrite, DeparturesFromTheModelAreRefused)
{
    struct Case {
        std::string name;
        std::function<void(workbook::Table&)> edit;
        std::string xml;
    };
    // The first column is always valid with id 1, so the outcome depends on the second column's
    // attribute alone. Like the attributes in table_xml, the argument starts with a space.
    auto column = [](std::string_view id_attribute) {
        return table_xml("", "<tableColumns><tableColumn id=\"1\"/><tableColumn" + std::string(id_attribute) +
                                 "/></tableColumns>");
    };
    const workbook::CellRange whole{{1, 1}, {5, 2}};
    // An id must be a plain number that fits 32 bits: 4294967296 is one past the largest, and "2 "
    // is refused for its trailing space although "+2" was accepted above. Columns must agree in
    // both directions, so an id unknown to the model and a model column absent from the part both
    // fail. Sort conditions must agree in number, since they are paired by position; a self-closed
    // sortState counts as having none.
    std::vector<Case> cases = {
        {"root outside the main namespace", [](workbook::Table&) {}, "<table name=\"T\">" + std::string(two_columns) + "</table>"},
        {"an empty root while the model has columns", [](workbook::Table&) {}, "<table xmlns=\"" + std::string(spreadsheetml_namespace) + "\"/>"},
        {"an id with a space", [](workbook::Table&) {}, column(" id=\"2 \"")},
        {"a negative id", [](workbook::Table&) {}, column(" id=\"-2\"")},
        {"an empty id", [](workbook::Table&) {}, column(" id=\"\"")},
        {"an id past 32 bits", [](workbook::Table&) {}, column(" id=\"4294967296\"")},
        {"no id", [](workbook::Table&) {}, column(" name=\"B\"")},
        {"an id no model column has", [](workbook::Table&) {}, column(" id=\"9\"")},
        {"a model column missing from the part", [](workbook::Table&) {},
         table_xml("", R"(<tableColumns><tableColumn id="1"/></tableColumns>)")},
        {"a formula element the model lacks", [](workbook::Table&) {},
         table_xml("", R"(<tableColumns><tableColumn id="1"><calculatedColumnFormula>1</calculatedColumnFormula></tableColumn><tableColumn id="2"/></tableColumns>)")},
        {"a table sort state the model lacks", [](workbook::Table&) {},
         table_xml("", std::string(two_columns) + R"(<sortState ref="A1"/>)")},
        {"a filter sort state without a model filter", [](workbook::Table&) {},
         table_xml("", R"(<autoFilter><sortState ref="A1"/></autoFilter>)" + std::string(two_columns))},
        {"one sort condition too many",
         [&](workbook::Table& table) { table.sort_state = sort_state(whole, {whole}); },
         table_xml("", std::string(two_columns) + R"(<sortState><sortCondition/><sortCondition/></sortState>)")},
        {"one sort condition too few",
         [&](workbook::Table& table) { table.sort_state = sort_state(whole, {whole, whole}); },
         table_xml("", std::string(two_columns) + R"(<sortState><sortCondition/></sortState>)")},
        {"an empty sort state while the model has conditions",
         [&](workbook::Table& table) { table.sort_state = sort_state(whole, {whole}); },
         table_xml("", std::string(two_columns) + R"(<sortState/>)")},
    };
    for (const Case& test : cases) {
        workbook::Table table = model_table();
        test.edit(table);
        auto rewritten = rewrite_table_part(test.xml, table_part_name, table, SaveLimits{});
        // Ends the test on an unexpected success, because the checks below read error().
        ASSERT_FALSE(rewritten.has_value()) << test.name;
        EXPECT_EQ(rewritten.error().code(), "xlsx.write.unsupported_preservation") << test.name;
        EXPECT_EQ(rewritten.error().display(), mismatch) << test.name;
        // The disagreement is reported against the table part, unlike the text errors in the next
        // test, where no part is named.
        EXPECT_EQ(rewritten.error().source_id, std::optional<std::string>(table_part_name)) << test.name;
    }
}

TEST(TablePartRewrite, XmlErrorsAndLimits)
{
    workbook::Table table = model_table();
    std::string xml = table_xml("", std::string(two_columns));
    // A control is written in its escape form (as the name's test below shows); invalid UTF-8 is refused.
    table.columns[0].name = "bad\xFF";
    // The byte 0xFF cannot occur in UTF-8, so there is no character to escape and the name is
    // refused.
    auto forbidden = rewrite_table_part(xml, table_part_name, table, SaveLimits{});
    EXPECT_WRITE_ERROR(forbidden, "xlsx.write.invalid_generated_xml",
                       "generated XLSX XML is invalid: cell text contains a character forbidden by XML 1.0");
    // The bad text comes from the model and not from the source XML, so the error names no part.
    EXPECT_FALSE(forbidden.error().source_id.has_value());
    // A column formula goes through the same escaping: a forbidden character
    // is refused rather than written into a part no reader accepts.
    table = model_table();
    // In a column name this control would get an escape form, but formula text has none, so U+0001
    // is refused here.
    table.columns[0].calculated_column_formula = workbook::TableFormula{"\"a\x01\"", false};
    // The part needs a calculatedColumnFormula element with content, since the model's formula is
    // written only where the source has a place for it.
    std::string with_formula = table_xml("", R"(<tableColumns><tableColumn id="1" name="A"><calculatedColumnFormula>1</calculatedColumnFormula></tableColumn><tableColumn id="2" name="B"/></tableColumns>)");
    EXPECT_WRITE_ERROR(rewrite_table_part(with_formula, table_part_name, table, SaveLimits{}), "xlsx.write.invalid_generated_xml",
                       "generated XLSX XML is invalid: cell text contains a character forbidden by XML 1.0");
    // Drops the bad formula, so that the errors below can only come from the XML.
    table = model_table();
    auto malformed = rewrite_table_part(table_xml("", "<a></b>"), table_part_name, table, SaveLimits{});
    EXPECT_WRITE_ERROR(malformed, "xlsx.write.invalid_generated_xml", "generated XLSX XML is invalid");
    // An attribute given twice is not well-formed XML. It is refused even though name is one the
    // rewrite would have replaced anyway.
    auto repeated = rewrite_table_part(table_xml(" name=\"a\" name=\"b\"", std::string(two_columns)), table_part_name, table, {});
    EXPECT_WRITE_ERROR(repeated, "xlsx.write.invalid_generated_xml", "generated XLSX XML is invalid");

    SaveLimits limits;
    // The part nests exactly three deep: table, tableColumns, tableColumn.
    limits.max_xml_depth = 3;
    EXPECT_TRUE(rewrite_table_part(xml, table_part_name, table, limits).has_value());
    limits.max_xml_depth = 2;
    EXPECT_WRITE_ERROR(rewrite_table_part(xml, table_part_name, table, limits), "xlsx.write.resource_limit_exceeded",
                       "XLSX write resource limit exceeded: max_xml_depth: 3 > 2");
    // A source at the limit passes the gate; its output grows past it.
    limits = SaveLimits{};
    // The output gains name, displayName and ref on the root (45 characters) and five more in each
    // column name, so it ends up 55 characters longer than the source.
    limits.max_rewritten_xml_bytes = xml.size();
    auto grown = rewrite_table_part(xml, table_part_name, table, limits);
    ASSERT_FALSE(grown.has_value());
    // Checks the limit's name and bound but not the size reported, so the test does not depend on
    // how far the output had grown when it was stopped.
    EXPECT_NE(grown.error().display().find("max_rewritten_xml_bytes: "), std::string::npos);
    EXPECT_NE(grown.error().display().find(" > " + std::to_string(xml.size())), std::string::npos);
    // One below the source's size. The message gives exactly that size, so the source is measured
    // before any output is made.
    limits.max_rewritten_xml_bytes = xml.size() - 1;
    EXPECT_WRITE_ERROR(rewrite_table_part(xml, table_part_name, table, limits), "xlsx.write.resource_limit_exceeded",
                       "XLSX write resource limit exceeded: max_rewritten_xml_bytes: " + std::to_string(xml.size()) +
                           " > " + std::to_string(xml.size() - 1));
}

} // namespace
} // namespace brindlex::xlsx
