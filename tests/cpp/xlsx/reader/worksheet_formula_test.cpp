/*
 * Follows a formula element from its attributes and text to a finished FormulaCell.
 * read_formula_attributes builds a record, append_formula_text adds the text to it, and
 * resolve_shared_formula turns it into a normal, shared, array, dynamic array or data table
 * formula. Shared formulas depend on state: the anchor puts its text and range in
 * SharedFormulaGroups, and later followers get that text with its references shifted. The last
 * test loads a whole package to see how the stored cells share their text.
 */
#include "brindlex/xlsx/reader/detail/worksheet_formula.h"

#include "brindlex/xlsx/reader/load.h"

#include "support/zip_builder.h"

#include <gtest/gtest.h>

#include <vector>

namespace brindlex::xlsx {
namespace {

using workbook::CellAddress;

// The limits are a parameter so that the byte limit test can lower one of them; other callers take
// the defaults.
PartReadContext make_context(ReadLimits limits = {})
{
    return PartReadContext{"xl/worksheets/sheet1.xml", 0, limits, XlsxReadErrorCode::InvalidWorksheet};
}

// Keeps the attributes in the order given, which lets cases put r1 or ref before t and show that
// the order does not matter.
std::vector<XmlAttribute> attrs(std::initializer_list<std::pair<std::string_view, std::string_view>> pairs)
{
    std::vector<XmlAttribute> list;
    for (auto [name, value] : pairs)
        list.push_back(XmlAttribute{name, value, std::nullopt});
    return list;
}

TEST(WorksheetFormula, ShiftFollowsTheText)
{
    // The shift is given as rows, then columns. An empty expected means the function returns
    // false, for a reference pushed off the sheet or for text it cannot scan to the end.
    struct Case {
        std::string_view text;
        std::int64_t rows;
        std::int64_t columns;
        std::optional<std::string_view> expected;
    };
    // A $ pins its own part, so $A1 moved by (1, 1) becomes $A2. Quoted text, sheet names,
    // bracketed columns and names such as LOG10 stay as they are, and so does ABCD1, whose letters
    // lie beyond XFD. A01 comes back without its zero, as B2. XFD1 has no column to its right and
    // A1 no row above, so both fail, while an open quote or bracket fails even with a zero shift.
    const Case cases[] = {
        {"$A$1", 1, 1, "$A$1"},
        {"$A1", 1, 1, "$A2"},
        {"A$1", 1, 1, "B$1"},
        {"a1", 1, 1, "B2"},
        {"A01", 1, 1, "B2"},
        {"SUM(A:C)", 1, 1, "SUM(B:D)"},
        {"SUM(1:3)", 1, 1, "SUM(2:4)"},
        {"Sheet1!A1", 1, 1, "Sheet1!B2"},
        {"'My ''Sheet'' 1'!A1+1", 1, 1, "'My ''Sheet'' 1'!B2+1"},
        {"\"A1\"&A1", 1, 1, "\"A1\"&B2"},
        {"Table1[Col1]+A1", 1, 1, "Table1[Col1]+B2"},
        {"LOG10(A1)", 1, 1, "LOG10(B2)"},
        {"_xlfn.X1+X1", 1, 1, "_xlfn.X1+Y2"},
        {"SUM(Q1:Q4!A1)", 1, 1, "SUM(Q1:Q4!B2)"},
        {"A1:B2*2", 2, 0, "A3:B4*2"},
        {"\u00e9A1", 1, 0, "\u00e9A2"},
        {"ABCD1+A1", 0, 1, "ABCD1+B1"},
        {"XFD1", 0, 1, std::nullopt},
        {"A1", -1, 0, std::nullopt},
        {"\"open", 0, 0, std::nullopt},
        {"Table1[Col", 0, 0, std::nullopt},
    };
    // Shared by all rows on purpose: each call must replace what the previous one left, not append
    // to it.
    std::string out;
    for (const Case& entry : cases) {
        bool shifted = shift_formula_references(entry.text, entry.rows, entry.columns, out);
        EXPECT_EQ(shifted, entry.expected.has_value()) << entry.text;
        // After a failure the content of out is left unchecked, so callers should not count on it.
        if (entry.expected) {
            EXPECT_EQ(out, *entry.expected) << entry.text;
        }
    }
}

TEST(WorksheetFormula, AttributeRules)
{
    PartReadContext context = make_context();
    // Here an empty cause is a claim in itself: the error must have no source at all.
    struct Case {
        std::vector<XmlAttribute> attributes;
        std::optional<std::string> detail;
        std::optional<ReadErrorCauseKind> cause;
    };
    // The first rows hold unreadable values: a type in the wrong case, an index that is no
    // integer, a flag that is no boolean, and an r1 with $ signs. The others are readable but do
    // not fit the formula type, such as si on an array, aca on a shared formula, or r1 on a normal
    // one. They also cover a missing si on a shared formula and a missing ref on a data table.
    const std::vector<Case> refused = {
        {attrs({{"t", "Shared"}}), "Shared", std::nullopt},
        {attrs({{"t", "shared"}, {"si", "x"}}), std::nullopt, ReadErrorCauseKind::Int},
        {attrs({{"ca", "yes"}}), "yes", std::nullopt},
        {attrs({{"r1", "$A$1"}, {"t", "dataTable"}, {"ref", "A1"}}), std::nullopt, ReadErrorCauseKind::ReadError},
        {attrs({{"bx", "1"}}), std::nullopt, std::nullopt},
        {attrs({{"ref", "A1"}}), std::nullopt, std::nullopt},
        {attrs({{"si", "0"}}), std::nullopt, std::nullopt},
        {attrs({{"r1", "A1"}}), std::nullopt, std::nullopt},
        {attrs({{"t", "shared"}}), std::nullopt, std::nullopt},
        {attrs({{"t", "shared"}, {"si", "1"}, {"aca", "1"}}), std::nullopt, std::nullopt},
        {attrs({{"t", "array"}, {"si", "1"}, {"ref", "A1"}}), std::nullopt, std::nullopt},
        {attrs({{"t", "dataTable"}}), std::nullopt, std::nullopt},
        {attrs({{"t", "dataTable"}, {"ref", "A1"}, {"aca", "true"}}), std::nullopt, std::nullopt},
    };
    for (const Case& entry : refused) {
        auto record = read_formula_attributes(entry.attributes, context);
        ASSERT_FALSE(record.has_value());
        EXPECT_EQ(record.error().code_text(), "xlsx.invalid_formula_metadata");
        EXPECT_EQ(record.error().detail, entry.detail);
        if (entry.cause) {
            EXPECT_EQ(record.error().source()->kind, *entry.cause);
        } else {
            EXPECT_EQ(record.error().source(), nullptr);
        }
    }
    // Flags are accepted as "1" and as "true", and bx="0" does no harm on a data table.
    auto data_table = read_formula_attributes(
        attrs({{"t", "dataTable"}, {"ref", "B2:C3"}, {"r1", "A1"}, {"dt2D", "1"}, {"del2", "true"}, {"bx", "0"}}),
        context);
    ASSERT_TRUE(data_table.has_value()) << data_table.error().debug();
    EXPECT_EQ(data_table->formula_type, FormulaType::DataTable);
    EXPECT_TRUE(data_table->dt2d && data_table->del2);
    EXPECT_EQ(data_table->input_cell_1, (CellAddress{1, 1}));

    // "Always calculate array" on a normal formula, as some writers put on every formula.
    auto normal = read_formula_attributes(attrs({{"aca", "true"}}), context);
    ASSERT_TRUE(normal.has_value()) << normal.error().debug();
    EXPECT_EQ(normal->formula_type, FormulaType::Normal);
}

// Chains the reader's three steps for one formula cell. A single Resolver carries its groups from
// call to call, so the order of calls within a test matters, and each test starts with a new one.
struct Resolver {
    PartReadContext context = make_context();
    // Filled by anchors and read by followers; a follower resolved before its anchor finds nothing
    // here.
    SharedFormulaGroups groups;

    // Returns the first error met. The attributes must be read first, because the text is added to
    // the record they produce.
    std::expected<workbook::FormulaCell, XlsxReadError> resolve(std::vector<XmlAttribute> attributes,
                                                                std::string_view text, CellAddress cell,
                                                                bool dynamic_array = false)
    {
        auto record = read_formula_attributes(attributes, context);
        if (!record)
            return std::unexpected(std::move(record).error());
        if (auto appended = append_formula_text(*record, text, context); !appended)
            return std::unexpected(std::move(appended).error());
        // Each cell gets the saved number 1, so a test can check that the saved result arrives
        // beside the formula.
        return resolve_shared_formula(*record, CellMaterial{"n", "1", std::nullopt, nullptr}, cell, dynamic_array,
                                      groups, context);
    }
};

TEST(WorksheetFormula, SharedGroupsAnchorsAndFollowers)
{
    Resolver resolver;
    // Group 0 has no anchor yet, so the follower is refused instead of waiting for one to come.
    auto early = resolver.resolve(attrs({{"t", "shared"}, {"si", "0"}}), "", {3, 2});
    ASSERT_FALSE(early.has_value());
    EXPECT_EQ(early.error().detail, "unknown shared formula group");

    // The anchor sits in B2, and A1*2 is meant as seen from that cell. The refusals further down
    // rely on this group being in place.
    auto anchor = resolver.resolve(attrs({{"t", "shared"}, {"si", "0"}, {"ref", "B2:B4"}}), "A1*2", {2, 2});
    ASSERT_TRUE(anchor.has_value()) << anchor.error().debug();
    EXPECT_EQ(anchor->text->view(), "A1*2");
    EXPECT_EQ(std::get<workbook::SharedFormula>(anchor->kind).range, (workbook::CellRange{{2, 2}, {4, 2}}));
    EXPECT_EQ(std::get<workbook::CellValue>(anchor->saved_result), workbook::CellValue::number(1));

    // Row 3 is one below the anchor, so A1 becomes A2; row 4 is two below, so it becomes A3.
    for (auto [row, expected] : {std::pair{3U, "A2*2"}, std::pair{4U, "A3*2"}}) {
        auto follower = resolver.resolve(attrs({{"t", "shared"}, {"si", "0"}}), "", {row, 2});
        ASSERT_TRUE(follower.has_value());
        EXPECT_EQ(follower->text->view(), expected);
        const auto& kind = std::get<workbook::SharedFormula>(follower->kind);
        EXPECT_EQ(kind.anchor, (CellAddress{2, 2}));
        EXPECT_EQ(kind.group_index, 0U);
    }
    // At the anchor's own cell the shift is zero and the text unchanged, so it must reuse the
    // anchor's storage.
    auto at_anchor = resolver.resolve(attrs({{"t", "shared"}, {"si", "0"}}), "", {2, 2});
    EXPECT_TRUE(at_anchor->text->shared().shares_storage_with(anchor->text->shared()));

    struct Refusal {
        std::vector<XmlAttribute> attributes;
        std::string_view text;
        CellAddress cell;
        std::optional<std::string> detail;
    };
    // {3, 3} is C3, outside B2:B4. A single space is enough text to stop an element from being a
    // plain follower. Group 0 already has an anchor, so a second one is a duplicate. The last row
    // is an anchor in D1 whose own range C1:C2 does not contain it.
    const std::vector<Refusal> refusals = {
        {attrs({{"t", "shared"}, {"si", "0"}}), "", {3, 3}, "shared formula follower is outside the anchor range"},
        {attrs({{"t", "shared"}, {"si", "0"}}), " ", {3, 2}, std::nullopt},
        {attrs({{"t", "shared"}, {"si", "0"}, {"ref", "C1:C2"}}), "1", {1, 3}, "duplicate shared formula group anchor"},
        {attrs({{"t", "shared"}, {"si", "5"}, {"ref", "C1:C2"}}), "1", {1, 4},
         "shared formula follower is outside the anchor range"},
    };
    for (const Refusal& entry : refusals) {
        auto refused = resolver.resolve(entry.attributes, entry.text, entry.cell);
        ASSERT_FALSE(refused.has_value());
        EXPECT_EQ(refused.error().code_text(), "xlsx.invalid_formula_metadata");
        EXPECT_EQ(refused.error().detail, entry.detail);
    }

    // An anchor inside its range, not at its start: the follower above shifts up.
    auto middle = resolver.resolve(attrs({{"t", "shared"}, {"si", "1"}, {"ref", "D2:D4"}}), "C1+C2", {3, 4});
    ASSERT_TRUE(middle.has_value());
    // The follower is one row above the anchor in D3, so C1 would have to move to row 0.
    auto up = resolver.resolve(attrs({{"t", "shared"}, {"si", "1"}}), "", {2, 4});
    ASSERT_FALSE(up.has_value());
    EXPECT_EQ(up.error().detail, "shared formula reference shift failed");
    // The failed follower leaves the group usable: one row down, C1+C2 becomes C2+C3.
    auto down = resolver.resolve(attrs({{"t", "shared"}, {"si", "1"}}), "", {4, 4});
    EXPECT_EQ(down->text->view(), "C2+C3");
}

TEST(WorksheetFormula, KindsAndTextRules)
{
    Resolver resolver;
    auto normal = resolver.resolve({}, "SUM(A1:B2)", {1, 3});
    ASSERT_TRUE(normal.has_value());
    EXPECT_TRUE(std::holds_alternative<workbook::NormalFormula>(normal->kind));
    // Blank text on a normal formula is not an error; the cell is a formula without text.
    auto blank = resolver.resolve({}, "   ", {1, 3});
    EXPECT_FALSE(blank->text.has_value());
    // Formula text is stored without its equals sign, so one at the front is refused.
    auto equals = resolver.resolve({}, "=A1", {1, 3});
    EXPECT_EQ(equals.error().source()->code, "validation.xlsx_formula_has_leading_equals");

    // Both flags are set, and both must come through: one inside the ArrayFormula, the other as
    // calculate_always on the cell.
    auto array = resolver.resolve(attrs({{"t", "array"}, {"ref", "B3:C4"}, {"aca", "1"}, {"ca", "1"}}), "A1:B2",
                                  {3, 2});
    ASSERT_TRUE(array.has_value());
    EXPECT_EQ(std::get<workbook::ArrayFormula>(array->kind),
              (workbook::ArrayFormula{{{3, 2}, {4, 3}}, true}));
    EXPECT_TRUE(array->calculate_always);
    // B3 lies inside B2:C4 but is not its first cell, and an array formula has to sit where its
    // range starts.
    EXPECT_FALSE(resolver.resolve(attrs({{"t", "array"}, {"ref", "B2:C4"}}), "A1", {3, 2}).has_value());
    // The attributes alone pass, and it is the resolve step that refuses. The same attributes are
    // accepted below once the cell is marked as a dynamic array.
    auto no_range = resolver.resolve(attrs({{"t", "array"}}), "A1", {3, 2});
    EXPECT_FALSE(no_range.has_value());
    // An array formula must have text, unlike the normal formula above.
    auto array_blank = resolver.resolve(attrs({{"t", "array"}, {"ref", "B3"}}), " ", {3, 2});
    EXPECT_EQ(array_blank.error().source()->code, "validation.formula_empty");

    // For a dynamic array the ref may be absent, and the range then stays empty.
    auto dynamic = resolver.resolve(attrs({{"t", "array"}}), "SEQUENCE(3)", {3, 2}, true);
    ASSERT_TRUE(dynamic.has_value());
    EXPECT_EQ(std::get<workbook::DynamicArrayFormula>(dynamic->kind).range, std::nullopt);
    // The mark does not go with a shared formula, even with a ref that starts at the cell. On an
    // array, a ref that is given must still start at the formula's own cell.
    EXPECT_FALSE(resolver.resolve(attrs({{"t", "shared"}, {"si", "9"}, {"ref", "B3"}}), "1", {3, 2}, true));
    EXPECT_FALSE(resolver.resolve(attrs({{"ref", "B2"}, {"t", "array"}}), "1", {3, 2}, true));

    // A data table is described by its attributes, so empty text is right here and the text stays
    // unset.
    auto table = resolver.resolve(attrs({{"t", "dataTable"}, {"ref", "B3:B5"}, {"r1", "A1"}, {"dt2D", "1"}}), "",
                                  {3, 2});
    ASSERT_TRUE(table.has_value());
    EXPECT_FALSE(table->text.has_value());
    EXPECT_TRUE(std::get<workbook::DataTableFormula>(table->kind).two_dimensional);
}

TEST(WorksheetFormula, FormulaByteLimits)
{
    ReadLimits limits;
    // The limit is inclusive: "A9*" and "2" make exactly 4 bytes and pass, and the next byte is
    // refused.
    limits.max_formula_bytes = 4;
    Resolver resolver;
    resolver.context = make_context(limits);
    // One record takes several pieces, as the text may arrive in parts, so the limit has to count
    // the total and not the single piece.
    FormulaRecord record;
    ASSERT_TRUE(append_formula_text(record, "A9*", resolver.context).has_value());
    EXPECT_TRUE(append_formula_text(record, "2", resolver.context).has_value());
    auto over = append_formula_text(record, "2", resolver.context);
    EXPECT_EQ(over.error().code_text(), "xlsx.formula_too_large");
    // A follower whose shift lengthens the text past the limit.
    ASSERT_TRUE(resolver.resolve(attrs({{"t", "shared"}, {"si", "0"}, {"ref", "A1:A2"}}), "A9*2", {1, 1}));
    // One row down, A9*2 becomes A10*2, which is 5 bytes. The limit thus holds for shifted text as
    // well as for text read from the file.
    auto follower = resolver.resolve(attrs({{"t", "shared"}, {"si", "0"}}), "", {2, 1});
    ASSERT_FALSE(follower.has_value());
    EXPECT_EQ(follower.error().code_text(), "xlsx.formula_too_large");
    EXPECT_FALSE(follower.error().detail.has_value());
}

// Followers whose text shifts to itself (no relative reference) share the
// anchor's characters; shifted texts are their own.
TEST(WorksheetFormula, FollowersShareAnUnshiftedAnchorText)
{
    // Goes through the full package load, because sharing and the compact form are properties of
    // the stored cells. Row 1 holds the anchors of three groups, in columns B, C and D, and the
    // rows below hold their followers.
    testing::TestPackage package = testing::TestPackage::minimal();
    package.set("xl/worksheets/sheet1.xml",
                "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><sheetData>"
                "<row r=\"1\"><c r=\"B1\"><f t=\"shared\" ref=\"B1:B3\" si=\"0\">$A$1*2+Sheet1!$A$2</f><v>2</v></c>"
                "<c r=\"C1\"><f t=\"shared\" ref=\"C1:C3\" si=\"1\">A1*2</f><v>2</v></c>"
                "<c r=\"D1\"><f t=\"shared\" ref=\"D1:D2\" si=\"2\">PI()*\"A1\"</f></c></row>"
                "<row r=\"2\"><c r=\"B2\"><f t=\"shared\" si=\"0\"/><v>2</v></c><c r=\"C2\"><f t=\"shared\" si=\"1\"/></c>"
                "<c r=\"D2\"><f t=\"shared\" si=\"2\"/></c></row>"
                "<row r=\"3\"><c r=\"B3\"><f t=\"shared\" si=\"0\"/></c><c r=\"C3\"><f t=\"shared\" si=\"1\"/></c></row>"
                "</sheetData></worksheet>");
    std::string bytes = package.zip();
    auto loaded = load_package_bytes(bytes, {});
    ASSERT_TRUE(loaded.has_value()) << loaded.error().debug();
    const workbook::CellStore& cells = loaded->workbook.sheets[0].cells;
    // The cell must exist and hold a formula with text, since nothing is checked on the way.
    auto text_at = [&](std::uint32_t row, std::uint32_t column) { return *cells.find(row, column)->formula().text; };
    struct Case {
        std::uint32_t row;
        std::uint32_t column;
        std::string_view text;
        bool shares_anchor_text;
    };
    // Column B has absolute references and column D has A1 inside a string, so their texts shift
    // to themselves. In column C the reference moves, and A1*2 becomes A2*2 and A3*2.
    const Case cases[] = {
        {2, 2, "$A$1*2+Sheet1!$A$2", true}, {3, 2, "$A$1*2+Sheet1!$A$2", true}, {2, 3, "A2*2", false},
        {3, 3, "A3*2", false},               {2, 4, "PI()*\"A1\"", true},
    };
    // Each follower is compared with row 1 of its column, where the anchor is. The compact form is
    // expected of followers with shifted text too, so it does not depend on sharing the anchor's
    // characters.
    for (const Case& c : cases) {
        workbook::FormulaText text = text_at(c.row, c.column);
        EXPECT_EQ(text.view(), c.text) << c.row << "," << c.column;
        EXPECT_EQ(text.shared().shares_storage_with(text_at(1, c.column).shared()), c.shares_anchor_text)
            << c.row << "," << c.column;
        EXPECT_TRUE(cells.find(c.row, c.column)->has_compact_formula()) << c.row << "," << c.column;
    }
    // The anchor in B1 holds the full formula that its followers refer to, so it is not compact.
    EXPECT_FALSE(cells.find(1, 2)->has_compact_formula());
}

} // namespace
} // namespace brindlex::xlsx
