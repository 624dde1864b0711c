// What the differential sessions share: the steps of a session, the package
// a setup is written as, and the comparison of a recalculated session with a
// full calculation and with its saved, reopened self.
#pragma once

#include "brindlex/calculation/formula/stored_formula_text.h"
#include "brindlex/service/calculation.h"
#include "brindlex/service/detail/record_builders.h"
#include "brindlex/service/edit/edit_service.h"
#include "brindlex/service/query.h"
#include "brindlex/service/save.h"
#include "brindlex/xlsx/reader/detail/worksheet_formula.h"

#include "service/service_test_support.h"
#include "support/dynamic_array_metadata.h"
#include "support/zip_builder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <variant>
#include <vector>


namespace calculation_differential {

using namespace brindlex;
using namespace brindlex::service;

/// The same numbers on every platform (the standard distributions are not).
class Random {
public:
    // The added 1 makes seed 0 start from state 1. The shifts and xors in below() turn a zero
    // state into zero again, so a generator that started there would repeat one number for ever.
    explicit Random(std::uint64_t seed) : m_state(seed * 0x9e3779b97f4a7c15ULL + 1) {}
    // Gives a number from 0 to count - 1, so count must not be zero. Each call moves the state on
    // by one step, which means that a draw added or taken out anywhere changes all the draws after
    // it for the same seed.
    std::uint32_t below(std::uint32_t count)
    {
        // The three shifts are one xorshift step on 64 bits. Their order and distances fix the
        // sequence, so changing one of them gives other sessions for the seeds already in use.
        m_state ^= m_state << 13;
        m_state ^= m_state >> 7;
        m_state ^= m_state << 17;
        // The remainder is taken in 64 bits before the cast. Casting first would use only the low
        // half of the state and give other numbers.
        return static_cast<std::uint32_t>(m_state % count);
    }
    // True for one draw in count on average: one_in(4) holds when below(4) gives 0 rather than 1,
    // 2 or 3, and one_in(1) holds at each call.
    bool one_in(std::uint32_t count) { return below(count) == 0; }
    template <typename Item>
    const Item& pick(const std::vector<Item>& items)
    {
        // The list must hold at least one item, since an empty one would ask below() for a
        // remainder by zero. The reference returned points into the list and lives no longer than
        // it does.
        return items[below(static_cast<std::uint32_t>(items.size()))];
    }

private:
    std::uint64_t m_state;
};

struct SetNumber {
    std::string sheet, address;
    double value = 0;
};
struct SetText {
    std::string sheet, address, text;
};
// The formula is written with its leading equals sign, unlike the formulas of SetName, SharedGroup
// and LegacyArray, which are written without one.
struct SetFormula {
    std::string sheet, address, formula;
    // The range recorded for a dynamic array's spill, as "D1:D3". It need not be the size the
    // result takes: "C1:C1" under a SEQUENCE of three cells is a valid setup. Without a value the
    // formula is an ordinary one.
    std::optional<std::string> dynamic_range;
};
struct Clear {
    std::string sheet, address;
};
/// A blank value written over the cell (the cell stays, holding nothing).
struct SetBlank {
    std::string sheet, address;
};
struct AddSheet {
    std::string name;
};
struct RenameSheet {
    std::string from, to;
};
// The formula has no equals sign here: change_of adds it for the edit, while the package stores
// the name's formula without it.
struct SetName {
    std::string name, formula;
};
struct RemoveName {
    std::string name;
};
/// A shared formula group (in the setup only, which it puts in a file).
struct SharedGroup {
    std::string sheet;
    // Row and column are those of the top left cell, counted from 1, and rows is a count. Row 1,
    // column 4 and rows 3 stand for D1:D3, with the formula written as D1 reads it.
    std::uint32_t row = 1, column = 1, rows = 1;
    std::string formula;
    std::uint32_t columns = 1;
};
/// A legacy array formula with its members cached (in the setup only).
struct LegacyArray {
    std::string sheet;
    // Rows and columns are sizes, not end positions: row 4, column 1, 2 rows and 2 columns cover
    // A4:B5.
    std::uint32_t row = 1, column = 1, rows = 1, columns = 1;
    std::string formula;
};
/// A literal as a file caches a spill's member (in the setup only): no edit wrote it.
struct CachedMember {
    std::string sheet, address;
    double value = 0;
};
/// The table T over G1:H4 of sheet S, headers P and Q (in the setup only).
struct AddTable {};
/// The values the cells of a column show, written back over them in one
/// batch as literals (a paste of values; in the edits only).
struct PasteValues {
    std::string sheet;
    std::uint32_t row = 1, column = 1, rows = 1;
};
/// The session saved, reopened and calculated (in the edits only).
struct SaveAndReopen {};
using Step = std::variant<SetNumber, SetText, SetFormula, Clear, SetBlank, AddSheet, RenameSheet, SetName, RemoveName, SharedGroup,
    LegacyArray, CachedMember, AddTable, PasteValues, SaveAndReopen>;

// One line of text for a step, so that a failing session can be read and typed in again as a fixed
// case. Groups, arrays and pastes show their position as R and C numbers, as their fields hold it.
inline std::string describe(const Step& step)
{
    std::ostringstream out;
    // The branches are chosen at compile time, and the last one takes whatever type no earlier
    // branch names. It is meant for AddTable alone, so a new kind of step needs its own branch
    // before it or it will print as a table.
    std::visit(
        [&](const auto& edit) {
            using Edit = std::decay_t<decltype(edit)>;
            if constexpr (std::is_same_v<Edit, SetNumber>)
                out << "set_number " << edit.sheet << "!" << edit.address << " " << edit.value;
            else if constexpr (std::is_same_v<Edit, SetText>)
                out << "set_text " << edit.sheet << "!" << edit.address << " \"" << edit.text << "\"";
            else if constexpr (std::is_same_v<Edit, SetFormula>)
                out << "set_formula " << edit.sheet << "!" << edit.address << " " << edit.formula
                    << (edit.dynamic_range ? " dynamic_range=" + *edit.dynamic_range : "");
            else if constexpr (std::is_same_v<Edit, Clear>)
                out << "clear " << edit.sheet << "!" << edit.address;
            else if constexpr (std::is_same_v<Edit, SetBlank>)
                out << "set_blank " << edit.sheet << "!" << edit.address;
            else if constexpr (std::is_same_v<Edit, AddSheet>)
                out << "add_sheet " << edit.name;
            else if constexpr (std::is_same_v<Edit, RenameSheet>)
                out << "rename_sheet " << edit.from << " -> " << edit.to;
            else if constexpr (std::is_same_v<Edit, SetName>)
                out << "set_name " << edit.name << " = " << edit.formula;
            else if constexpr (std::is_same_v<Edit, RemoveName>)
                out << "remove_name " << edit.name;
            else if constexpr (std::is_same_v<Edit, SharedGroup>)
                out << "shared_group " << edit.sheet << "!R" << edit.row << "C" << edit.column << " x" << edit.rows
                    << (edit.columns > 1 ? " by " + std::to_string(edit.columns) : std::string()) << " " << edit.formula;
            else if constexpr (std::is_same_v<Edit, LegacyArray>)
                out << "legacy_array " << edit.sheet << "!R" << edit.row << "C" << edit.column << " " << edit.rows
                    << "x" << edit.columns << " {=" << edit.formula << "}";
            else if constexpr (std::is_same_v<Edit, CachedMember>)
                out << "cached_member " << edit.sheet << "!" << edit.address << " " << edit.value;
            else if constexpr (std::is_same_v<Edit, PasteValues>)
                out << "paste_values " << edit.sheet << "!R" << edit.row << "C" << edit.column << " x" << edit.rows;
            else if constexpr (std::is_same_v<Edit, SaveAndReopen>)
                out << "save_and_reopen";
            else
                out << "add_table T over S!G1:H4";
        },
        step);
    return out.str();
}

// Writes a position counted from 1 as an address, the reverse of what parse_a1_address reads. It
// serves for cell references in the package, for query ranges and for messages.
inline std::string a1(std::uint32_t row, std::uint32_t column)
{
    std::string letters;
    // Column letters count from A = 1 with no zero digit, hence the 1 taken off before each
    // division. Column 28 gives (28 - 1) % 26 = 1, a B, then (28 - 1) / 26 = 1 gives an A in
    // front: AB. Column 26 gives Z and leaves 0, which ends the loop.
    for (std::uint32_t rest = column; rest > 0; rest = (rest - 1) / 26)
        letters.insert(letters.begin(), static_cast<char>('A' + (rest - 1) % 26));
    return letters + std::to_string(row);
}

// Turns a step into the change the edit service takes. The steps only a file holds match no branch
// and leave the change as constructed, so apply_step turns them away first. PasteValues and
// SaveAndReopen match none either: session_difference carries out both itself.
inline WorkbookChangeDto change_of(const Step& step)
{
    WorkbookChangeDto change;
    std::visit(
        [&](const auto& edit) {
            using Edit = std::decay_t<decltype(edit)>;
            if constexpr (std::is_same_v<Edit, SetNumber>)
                change.change = WorkbookChangeDto::SetValue{edit.sheet, edit.address,
                    WritableCellValueDto{WritableCellValueDto::Number{edit.value}}};
            else if constexpr (std::is_same_v<Edit, SetText>)
                change.change = WorkbookChangeDto::SetValue{edit.sheet, edit.address,
                    WritableCellValueDto{WritableCellValueDto::Text{edit.text}}};
            else if constexpr (std::is_same_v<Edit, SetFormula>)
                change.change = WorkbookChangeDto::SetFormula{edit.sheet, edit.address, edit.formula, edit.dynamic_range};
            else if constexpr (std::is_same_v<Edit, Clear>)
                change.change = WorkbookChangeDto::ClearCell{edit.sheet, edit.address};
            else if constexpr (std::is_same_v<Edit, SetBlank>)
                change.change = WorkbookChangeDto::SetValue{edit.sheet, edit.address,
                    WritableCellValueDto{WritableCellValueDto::Blank{}}};
            else if constexpr (std::is_same_v<Edit, AddSheet>)
                change.change = WorkbookChangeDto::AddSheet{edit.name};
            else if constexpr (std::is_same_v<Edit, RenameSheet>)
                change.change = WorkbookChangeDto::RenameSheet{edit.from, edit.to};
            else if constexpr (std::is_same_v<Edit, SetName>)
                change.change = WorkbookChangeDto::SetDefinedName{edit.name, std::nullopt, "=" + edit.formula, false};
            else if constexpr (std::is_same_v<Edit, RemoveName>)
                change.change = WorkbookChangeDto::RemoveDefinedName{edit.name, std::nullopt};
        },
        step);
    return change;
}

/// Only a file gives a workbook this step.
inline bool file_only(const Step& step)
{
    return std::holds_alternative<SharedGroup>(step) || std::holds_alternative<LegacyArray>(step)
        || std::holds_alternative<CachedMember>(step) || std::holds_alternative<AddTable>(step);
}

// Each character is looked at once and the result goes to a separate string, so the ampersand of
// an entity just written is not escaped a second time. The apostrophe stays as it is, which suits
// element text and attributes in double quotes.
inline std::string xml_escaped(std::string_view text)
{
    std::string out;
    for (char character : text) {
        switch (character) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default: out += character;
        }
    }
    return out;
}

/// The formula as a package stores it, escaped for an element.
inline std::string stored(std::string_view text)
{
    // When the library gives no stored form, the text goes in as it was written. Escaping comes
    // last, so it covers whichever of the two is used.
    std::optional<std::string> prefixed = calculation::stored_formula_text(text);
    return xml_escaped(prefixed ? *prefixed : text);
}

inline std::string number_text(double value)
{
    std::ostringstream out;
    // Seventeen significant digits bring any finite double back to the same bits when read. The
    // stream's default of six would turn 1234567 into 1.23457e+06, and the package would then hold
    // another number than the step.
    out.precision(17);
    out << value;
    return out.str();
}

/// One cell element of the written setup, keyed by row then column.
struct FileCell {
    // Empty for a dynamic-array anchor, whose element rows() puts together from own_formula and
    // spill when the package is written.
    std::string element;                // without the `<c r="..."` start
    std::optional<std::uint32_t> group; // the shared group the cell follows
    // Also holds the formula of a dynamic-array anchor. The two uses differ in form: a follower's
    // text is kept raw and escaped by rows(), while an anchor's text has been through stored()
    // already and is written as it stands.
    std::string own_formula;            // a follower's moved text, for a follower whose anchor went
    // Kept as a range and not as finished text because a LegacyArray later in the setup may still
    // cut it down to the anchor.
    std::optional<workbook::CellRange> spill; // a dynamic-array anchor's recorded range
};
using FileCells = std::map<std::pair<std::uint32_t, std::uint32_t>, FileCell>;

// The key order of the cells, by row and then by column, is what lets rows() write a sheet in one
// pass with its rows and cells ascending.
struct FileSheet {
    std::string name;
    FileCells cells;
};

inline FileCell plain(std::string element)
{
    FileCell cell;
    cell.element = std::move(element);
    return cell;
}

/// The setup as a package holds it: every step in order on the cells it
/// names, as the model stores do (a refused step writes nothing).
class SetupFile {
public:
    explicit SetupFile(const std::vector<Step>& setup)
    {
        // The package begins with the one sheet that sheet_s renames. Under another name that
        // first step would find nothing to rename, and the later steps on S would be dropped.
        m_sheets.push_back(FileSheet{"Sheet1", {}});
        for (const Step& step : setup)
            std::visit([&](const auto& edit) { add(edit); }, step);
    }

    // Writes all the parts from the final state of the steps. The position of a sheet in m_sheets
    // gives its part name, its sheetId and its relationship id together, so the three cannot drift
    // apart: the second sheet is sheet2.xml, 2 and rId2.
    [[nodiscard]] std::string zip() const
    {
        using xlsx::testing::TestPackage;
        const std::string relationships = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";
        const std::string sheet_type = "application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml";
        TestPackage package = TestPackage::minimal();
        std::string types = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>"
                            "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
                            "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
                            "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
                            "<Override PartName=\"/xl/workbook.xml\" "
                            "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml\"/>"
                            "<Override PartName=\"/xl/metadata.xml\" "
                            "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.sheetMetadata+xml\"/>";
        std::string workbook_relationships
            = "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
        std::string sheets;
        for (std::size_t index = 0; index < m_sheets.size(); ++index) {
            const std::string number = std::to_string(index + 1);
            types += "<Override PartName=\"/xl/worksheets/sheet" + number + ".xml\" ContentType=\"" + sheet_type + "\"/>";
            workbook_relationships += "<Relationship Id=\"rId" + number + "\" Type=\"" + relationships
                + "worksheet\" Target=\"worksheets/sheet" + number + ".xml\"/>";
            sheets += "<sheet name=\"" + m_sheets[index].name + "\" sheetId=\"" + number + "\" r:id=\"rId" + number
                + "\"/>";
            // Without a table m_table_sheet holds no_table, which no index reaches, so no sheet
            // gets the table parts. The rId1 used for the table belongs to the sheet's own
            // relationship part and does not meet the rId1 of the workbook's.
            const bool table = index == m_table_sheet;
            package.set("xl/worksheets/sheet" + number + ".xml",
                "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
                "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"><sheetData>"
                    + rows(m_sheets[index].cells) + "</sheetData>"
                    + (table ? "<tableParts count=\"1\"><tablePart r:id=\"rId1\"/></tableParts>" : "")
                    + "</worksheet>");
            if (table)
                package.set("xl/worksheets/_rels/sheet" + number + ".xml.rels",
                    "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
                    "<Relationship Id=\"rId1\" Type=\""
                        + relationships + "table\" Target=\"../tables/table1.xml\"/></Relationships>");
        }
        // The part and its content type are added only when a sheet refers to them. The column
        // names P and Q must match the header cells that add(AddTable) puts in G1 and H1.
        if (m_table_sheet != no_table) {
            types += "<Override PartName=\"/xl/tables/table1.xml\" "
                     "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.table+xml\"/>";
            package.set("xl/tables/table1.xml",
                "<table xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" id=\"1\" name=\"T\" "
                "displayName=\"T\" ref=\"G1:H4\"><tableColumns count=\"2\"><tableColumn id=\"1\" name=\"P\"/>"
                "<tableColumn id=\"2\" name=\"Q\"/></tableColumns></table>");
        }
        // The id after the last sheet's: with two sheets holding rId1 and rId2 the metadata part
        // takes rId3. The part is written even when no cell has a cm attribute, as its content
        // type is declared in any case.
        const std::string metadata_id = "rId" + std::to_string(m_sheets.size() + 1);
        workbook_relationships += "<Relationship Id=\"" + metadata_id + "\" Type=\"" + relationships
            + "sheetMetadata\" Target=\"metadata.xml\"/></Relationships>";
        package.set("[Content_Types].xml", types + "</Types>");
        package.set("xl/_rels/workbook.xml.rels", workbook_relationships);
        package.set("xl/metadata.xml", std::string(xlsx::testing::dynamic_array_metadata_part));
        // Names come out in the order of the map, by name, whatever the order of the steps that
        // set them. With none, the definedNames element is left out.
        std::string names;
        for (const auto& [name, formula] : m_names)
            names += "<definedName name=\"" + name + "\">" + stored(formula) + "</definedName>";
        package.set("xl/workbook.xml",
            "<workbook xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
            "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"><sheets>"
                + sheets + "</sheets>" + (names.empty() ? "" : "<definedNames>" + names + "</definedNames>")
                + "</workbook>");
        return package.zip();
    }

private:
    static constexpr std::size_t no_table = SIZE_MAX;

    /// The sheet's rows; a follower whose group lost its anchor keeps its own text.
    [[nodiscard]] static std::string rows(const FileCells& cells)
    {
        std::string out;
        // Holds no value until the first cell. An empty optional differs from any row number, so
        // the first cell opens a row and nothing has to be closed before it. A sheet without cells
        // gives an empty string.
        std::optional<std::uint32_t> open_row;
        for (const auto& [position, cell] : cells) {
            const auto [row, column] = position;
            if (open_row != row) {
                if (open_row)
                    out += "</row>";
                out += "<row r=\"" + std::to_string(row) + "\">";
                open_row = row;
            }
            // Each branch below finishes the start tag opened here, either from a cell's element,
            // which begins inside the tag, or from text built on the spot.
            out += "<c r=\"" + a1(row, column) + "\"";
            // A follower's element is only a reference to its group. If a later step wrote over or
            // cleared the anchor, nothing would define the group, so the follower becomes an
            // ordinary formula. With a group over D1:D3 and a number set in D1 afterwards, D2 and
            // D3 are written with their own moved texts.
            if (cell.group && !anchors(cells, *cell.group))
                out += "><f>" + stored(cell.own_formula) + "</f></c>";
            else if (cell.spill)
                out += " cm=\"1\"><f t=\"array\" ref=\"" + a1(cell.spill->start.row, cell.spill->start.column) + ":"
                    + a1(cell.spill->end.row, cell.spill->end.column) + "\">" + cell.own_formula + "</f></c>";
            else
                out += cell.element;
        }
        if (open_row)
            out += "</row>";
        return out;
    }

    // Looks for a cell that still defines the shared group, which is the one whose element begins
    // with a shared formula carrying a ref. Followers have no ref and are ruled out by their group
    // as well.
    [[nodiscard]] static bool anchors(const FileCells& cells, std::uint32_t group)
    {
        const std::string start = "><f t=\"shared\" ref=";
        // The quotes on both sides make the match exact, so group 1 is not found in group 11.
        // Formula text cannot match by chance, because its own quotes have been escaped.
        const std::string index = " si=\"" + std::to_string(group) + "\">";
        for (const auto& [position, cell] : cells)
            if (!cell.group && cell.element.starts_with(start) && cell.element.find(index) != std::string::npos)
                return true;
        return false;
    }

    // Names are compared letter by letter, with case. The pointer is good only until a sheet is
    // added, since that may move the vector's contents, so callers use it at once and keep an
    // index where they need it for longer.
    FileSheet* sheet(const std::string& name)
    {
        for (FileSheet& candidate : m_sheets)
            if (candidate.name == name)
                return &candidate;
        return nullptr;
    }

    // Replaces the whole cell: a number set over a dynamic-array anchor also drops its recorded
    // range, and one set over a follower takes it out of its group. A step on a sheet that does
    // not exist is dropped without a word, like an edit that is refused.
    void put(const std::string& sheet_name, std::uint32_t row, std::uint32_t column, FileCell cell)
    {
        if (FileSheet* target = sheet(sheet_name))
            target->cells.insert_or_assign({row, column}, std::move(cell));
    }
    void put(const std::string& sheet_name, const std::string& address, FileCell cell)
    {
        if (auto parsed = workbook::parse_a1_address(address))
            put(sheet_name, parsed->row, parsed->column, std::move(cell));
    }
    static FileCell number(double value) { return plain("><v>" + number_text(value) + "</v></c>"); }

    void add(const SetNumber& edit) { put(edit.sheet, edit.address, number(edit.value)); }
    void add(const SetText& edit)
    {
        put(edit.sheet, edit.address, plain(" t=\"inlineStr\"><is><t>" + xml_escaped(edit.text) + "</t></is></c>"));
    }
    void add(const SetFormula& edit)
    {
        // Cuts off the equals sign, which a package leaves out, so the formula must hold at least
        // that one character.
        const std::string text = edit.formula.substr(1);
        std::optional<workbook::CellRange> range;
        if (edit.dynamic_range) {
            // A range without a colon works as a single cell: find gives npos, the first substr
            // takes the whole text, and npos + 1 wraps to 0, so the second takes the whole text
            // too. "C1" becomes C1:C1.
            const std::size_t colon = edit.dynamic_range->find(':');
            auto start = workbook::parse_a1_address(edit.dynamic_range->substr(0, colon));
            auto end = workbook::parse_a1_address(edit.dynamic_range->substr(colon + 1));
            if (start && end)
                range = workbook::CellRange{*start, *end};
        }
        // When a corner does not parse, no range is set and the formula is written as an ordinary
        // one. With a range, the element stays empty and rows() writes the array form.
        if (range)
            put(edit.sheet, edit.address, FileCell{{}, std::nullopt, stored(text), *range});
        else
            put(edit.sheet, edit.address, plain("><f>" + stored(text) + "</f></c>"));
    }
    // Taking out the anchor of a shared group leaves its followers in place. They are turned into
    // separate formulas when the rows are written.
    void add(const Clear& edit)
    {
        if (FileSheet* target = sheet(edit.sheet))
            if (auto parsed = workbook::parse_a1_address(edit.address))
                target->cells.erase({parsed->row, parsed->column});
    }
    // A package written here has no element for a blank cell, so setting one blank and clearing it
    // come to the same thing. As edits the two stay apart.
    void add(const SetBlank& edit) { add(Clear{edit.sheet, edit.address}); }
    void add(const AddSheet& edit)
    {
        if (!sheet(edit.name))
            m_sheets.push_back(FileSheet{edit.name, {}});
    }
    void add(const RenameSheet& edit)
    {
        FileSheet* from = sheet(edit.from);
        if (from != nullptr && !sheet(edit.to))
            from->name = edit.to;
    }
    void add(const SetName& edit) { m_names.insert_or_assign(edit.name, edit.formula); }
    void add(const RemoveName& edit) { m_names.erase(edit.name); }
    // Puts in the anchor with the formula and the range, and followers that carry only the group's
    // number. Rows and columns must be at least 1, since the last row and column are found by
    // adding the count and taking off 1.
    void add(const SharedGroup& group)
    {
        const std::uint32_t last = group.row + group.rows - 1;
        const std::uint32_t last_column = group.column + group.columns - 1;
        // Numbers run on through all the sheets, so a group is told apart by its number alone. A
        // group refused below leaves its number unused, which does no harm.
        const std::uint32_t index = m_groups++;
        std::vector<std::string> texts; // row by row
        for (std::uint32_t row = group.row; row <= last; ++row) {
            for (std::uint32_t column = group.column; column <= last_column; ++column) {
                std::string text;
                // All the moved texts are made before the first cell is put in. If one reference
                // cannot be moved, the return leaves the sheet as it was and not with half a
                // group.
                if (!xlsx::shift_formula_references(group.formula, row - group.row, column - group.column, text))
                    return;
                texts.push_back(std::move(text));
            }
        }
        const std::string range = a1(group.row, group.column) + ":" + a1(last, last_column);
        put(group.sheet, group.row, group.column,
            plain("><f t=\"shared\" ref=\"" + range + "\" si=\"" + std::to_string(index) + "\">" + stored(group.formula)
                + "</f></c>"));
        // The anchor is skipped because it is already in place. Its text still has a slot in
        // texts, which keeps the position simple: in a group two columns wide, the first cell of
        // the third row is at 2 * 2 + 0 = 4.
        for (std::uint32_t row = group.row; row <= last; ++row)
            for (std::uint32_t column = group.column; column <= last_column; ++column)
                if (row != group.row || column != group.column)
                    put(group.sheet, row, column,
                        FileCell{"><f t=\"shared\" si=\"" + std::to_string(index) + "\"/></c>", index,
                            texts[(row - group.row) * group.columns + (column - group.column)], std::nullopt});
    }
    void add(const LegacyArray& array)
    {
        const std::uint32_t last_row = array.row + array.rows - 1;
        const std::uint32_t last_column = array.column + array.columns - 1;
        // No spill a writer recorded can have stood where the array stands:
        // a recorded range that meets it is recorded as the anchor alone.
        if (FileSheet* target = sheet(array.sheet))
            for (auto& [position, cell] : target->cells)
                if (cell.spill && cell.spill->start.row <= last_row && array.row <= cell.spill->end.row
                    && cell.spill->start.column <= last_column && array.column <= cell.spill->end.column)
                    cell.spill->end = cell.spill->start;
        // Made-up cached values that tell where they stand: A4 holds 41 and B4 holds 42. A formula
        // that wrongly reads a cached member then shows a number that points to the cell.
        for (std::uint32_t row = array.row; row <= last_row; ++row)
            for (std::uint32_t column = array.column; column <= last_column; ++column)
                put(array.sheet, row, column, number(row * 10 + column));
        // Put in after the loop because the loop also wrote a number into the top left cell, which
        // the formula has to replace. The anchor itself gets no cached value.
        put(array.sheet, array.row, array.column,
            plain("><f t=\"array\" ref=\"" + a1(array.row, array.column) + ":" + a1(last_row, last_column) + "\">"
                + stored(array.formula) + "</f></c>"));
    }
    // The cell is written just as SetNumber writes one. What makes it a spill's member is its
    // place inside an anchor's recorded range and the absence of an edit that wrote it.
    void add(const CachedMember& member)
    {
        FileSheet* target = sheet(member.sheet);
        auto address = workbook::parse_a1_address(member.address);
        if (target == nullptr || !address)
            return;
        auto found = target->cells.find({address->row, address->column});
        if (found != target->cells.end() && found->second.element.find("<f") != std::string::npos)
            return;
        put(member.sheet, address->row, address->column, number(member.value));
    }
    void add(const PasteValues&) {}
    void add(const SaveAndReopen&) {}
    void add(const AddTable&)
    {
        // The package has a single table part, so a second table is ignored, as is one before
        // there is a sheet S.
        if (m_table_sheet != no_table || !sheet("S"))
            return;
        // Kept as an index because a sheet added later may move the vector's contents. Sheets are
        // only added at the end and not removed, so the index goes on meaning the same sheet, even
        // once it is renamed.
        m_table_sheet = static_cast<std::size_t>(sheet("S") - m_sheets.data());
        put("S", 1, 7, plain(" t=\"inlineStr\"><is><t>P</t></is></c>"));
        put("S", 1, 8, plain(" t=\"inlineStr\"><is><t>Q</t></is></c>"));
        // G2:G4 get 2, 3 and 4, and H2:H4 get 8, 7 and 6, so one column rises while the other
        // falls. Cells put there by earlier steps are replaced, and later steps may write over
        // these.
        for (std::uint32_t row = 2; row <= 4; ++row) {
            put("S", row, 7, number(row));
            put("S", row, 8, number(10 - row));
        }
    }

    std::vector<FileSheet> m_sheets;
    std::map<std::string, std::string> m_names;
    std::uint32_t m_groups = 0;
    std::size_t m_table_sheet = no_table;
};

/// Applies one edit; a refused edit (a name taken, a sheet missing, a cell of
/// an array) changes nothing. Steps only a file holds are in the opened package.
inline void apply_step(WorkbookSession& session, const Step& step)
{
    if (file_only(step))
        return;
    // Each step is a batch of its own, so a refused one takes no other with it. The result is
    // dropped on purpose: random and shortened sessions hold steps that no longer apply, and those
    // have to count as no change.
    EditBatchDto batch;
    batch.changes.push_back(change_of(step));
    (void)edit_apply_changes(session, session.semantic_revision(), std::move(batch));
}

/// The session the setup starts: opened from the setup written as a package
/// when the setup holds what only files hold, else created and edited.
inline std::expected<WorkbookSession, std::string> starting_session(const std::vector<Step>& setup)
{
    // One file-only step sends the whole setup through the package, its plain numbers and formulas
    // too. This matters inside recorded ranges: a literal from the package was written by no edit,
    // while the same step on a created session is an edit in the journal.
    if (std::ranges::any_of(setup, file_only)) {
        auto opened = open_workbook_bytes(SetupFile(setup).zip());
        if (!opened)
            return std::unexpected("opening the setup failed: " + std::string(opened.error().code()) + " "
                + opened.error().message());
        return std::move(*opened);
    }
    // No step of the setup needs a file here, so the steps are applied as edits, without a
    // calculation between them.
    WorkbookSession session = create_session();
    for (const Step& step : setup)
        apply_step(session, step);
    return session;
}

/// The session the setup starts, calculated, then each edit applied and
/// calculated again.
inline std::expected<WorkbookSession, std::string> calculated_session(const std::vector<Step>& setup,
    const std::vector<Step>& edits)
{
    auto started = starting_session(setup);
    if (!started)
        return started;
    WorkbookSession session = std::move(*started);
    if (!service_test::calculate_once(session))
        return std::unexpected(std::string("the setup's calculation failed"));
    // Calculates after each edit and not once at the end, so a later recalculation starts from the
    // results of the one before. The edits should be plain ones, as saving and pasting are carried
    // out by session_difference only.
    for (std::size_t at = 0; at < edits.size(); ++at) {
        apply_step(session, edits[at]);
        if (!service_test::calculate_once(session))
            return std::unexpected("the calculation after edit " + std::to_string(at + 1) + " failed");
    }
    return session;
}

// Text for a message. Numbers appear with six significant digits, so two results that differ
// further on can look alike here; whether cells agree is decided by same_as and not by this text.
inline std::string describe(const calculation::CalculatedCellView& cell)
{
    std::ostringstream out;
    if (const auto* value = std::get_if<workbook::CellValue>(&cell.result)) {
        switch (value->kind()) {
        case workbook::CellValueKind::Blank: out << "blank"; break;
        case workbook::CellValueKind::Number: out << value->as_number(); break;
        case workbook::CellValueKind::Text: out << '"' << value->as_text().view() << '"'; break;
        case workbook::CellValueKind::Logical: out << (value->as_logical() ? "TRUE" : "FALSE"); break;
        case workbook::CellValueKind::Error: out << workbook::error_value_text(value->as_error()); break;
        }
    } else {
        const auto& issue = std::get<calculation::CalculationIssue>(cell.result);
        out << calculation::calculation_issue_code(issue.kind);
        if (issue.detail)
            out << " (" << *issue.detail << ")";
    }
    // Adds where the cell belongs when it is part of something placed and not a plain formula. Two
    // cells with equal values can still differ in their anchor or range, and this is what shows
    // it.
    if (cell.placed != nullptr && cell.origin() != calculation::CellOrigin::DirectFormula)
        out << " " << calculation::cell_origin_text(cell.origin()) << " of " << a1(cell.placed->anchor.row, cell.placed->anchor.column)
            << " over " << a1(cell.placed->range.start.row, cell.placed->range.start.column) << ":"
            << a1(cell.placed->range.end.row, cell.placed->range.end.column);
    return out.str();
}

/// The first cell whose value, issue or placement differs, described; none when all agree.
inline std::optional<std::string> first_difference(const calculation::CalculationResult& got,
    const calculation::CalculationResult& want)
{
    using calculation::CalculatedCellCursor;
    CalculatedCellCursor left(got.formula_results, got.materialized_cells);
    CalculatedCellCursor right(want.formula_results, want.materialized_cells);
    auto name = [](const calculation::ResultKey& key) {
        return "sheet " + std::to_string(key.sheet_id) + " " + a1(key.row, key.column);
    };
    // Walks both results side by side in key order. If one holds A1 and A3 and the other A1, A2
    // and A3, the A1s are compared and both move on; then A2 comes before A3, so it is reported as
    // missing from the first. The end checks come first so that no key is read past the last cell.
    while (!left.at_end() || !right.at_end()) {
        if (right.at_end() || (!left.at_end() && left.key() < right.key()))
            return name(left.key()) + ": recalculated " + describe(left.cell()) + ", full: nothing";
        if (left.at_end() || right.key() < left.key())
            return name(right.key()) + ": recalculated nothing, full: " + describe(right.cell());
        if (!left.cell().same_as(right.cell()))
            return name(left.key()) + ": recalculated " + describe(left.cell()) + ", full: " + describe(right.cell());
        left.advance();
        right.advance();
    }
    return std::nullopt;
}

inline std::string shown_value(const CellValueRecord& value)
{
    switch (value.kind) {
    case workbook::CellValueKind::Blank: return "blank";
    case workbook::CellValueKind::Number: {
        std::ostringstream out;
        // Six significant digits, the stream's default, so values that differ only in the last
        // bits after a save compare as equal.
        out << value.number;
        return out.str();
    }
    // The quotes keep the text 3 apart from the number 3, which would otherwise be the same string
    // in a comparison.
    case workbook::CellValueKind::Text: return '"' + value.text + '"';
    case workbook::CellValueKind::Logical: return value.logical ? "TRUE" : "FALSE";
    case workbook::CellValueKind::Error: return value.text;
    }
    return "blank";
}

/// What read_range shows of a cell: its calculated value or issue code, else its literal.
inline std::string shown(const CellRecord& cell)
{
    // The calculated result comes first because a cell may also hold a literal, such as a cached
    // member that a spill now covers, and the result is what the user sees.
    if (cell.calculated) {
        if (const auto* value = std::get_if<CellValueRecord>(&*cell.calculated))
            return shown_value(*value);
        return std::string(std::get<UnavailableValue>(*cell.calculated).code);
    }
    // A formula without a result gets a word of its own. Falling through to the source value would
    // pass off something stored as what the formula gives.
    if (cell.formula)
        return "uncalculated";
    return shown_value(cell_value_record(cell.source_value));
}

/// The session saved, reopened and calculated.
inline std::expected<WorkbookSession, std::string> saved_and_reopened(const WorkbookSession& session)
{
    // These are the same options the fixed cases save with. A failure at any of the three stages
    // is returned with the stage in its text.
    auto saved = serialize_to_bytes(session, InvalidateUnavailable::Yes, ReplaceExisting::No);
    if (!saved)
        return std::unexpected("save failed: " + std::string(saved.error().code()) + " " + saved.error().message());
    auto reopened = open_workbook_bytes(saved->bytes);
    if (!reopened)
        return std::unexpected("reopening failed: " + std::string(reopened.error().code()));
    // Calculated before it is handed back, so that both sides of a comparison have results of
    // their own and the caller can go on editing.
    if (auto report = service_test::calculate_once(*reopened); !report)
        return std::unexpected("calculation after reopening failed: " + std::string(report.error().code()));
    return std::move(*reopened);
}

/// What a cell shows and whether it reads as a literal of its own or as a
/// result (calculated, or a formula's).
inline std::string shown_with_source(const CellRecord& cell)
{
    // A spill's member showing 2 and a typed 2 look the same but behave differently once the
    // anchor changes. The word in front makes a save that turns one into the other count as a
    // difference.
    return (cell.calculated || cell.formula ? "result " : "literal ") + shown(cell);
}

/// The first cell of the sheets' first rows and columns that shows another
/// value, or the same from another source, in the session and `reopened`;
/// none when all agree.
inline std::optional<std::string> shown_difference(const WorkbookSession& session, const WorkbookSession& reopened)
{
    for (const workbook::Sheet& sheet : session.document.model.sheets) {
        const std::string name(sheet.name.display);
        // Only A1:J12 is compared, so a fixed case should keep the cells that matter inside it.
        // The same range is read from both sessions, and their cells are then paired by position.
        auto before = query_read_range(session, name, "A1", "J12", 0, 0);
        auto after = query_read_range(reopened, name, "A1", "J12", 0, 0);
        if (!before || !after)
            return "reading sheet " + name + " failed";
        for (std::size_t at = 0; at < before->cells.size(); ++at)
            if (shown_with_source(before->cells[at]) != shown_with_source(after->cells[at]))
                return "after saving and reopening, " + name + "!" + before->cells[at].address + ": session "
                    + shown_with_source(before->cells[at]) + ", reopened " + shown_with_source(after->cells[at]);
    }
    return std::nullopt;
}

/// The first cell whose shown value differs between the session and the
/// same session saved, reopened and calculated; none when all agree.
inline std::optional<std::string> saved_difference(const WorkbookSession& session)
{
    auto reopened = saved_and_reopened(session);
    if (!reopened)
        return reopened.error();
    return shown_difference(session, *reopened);
}

/// Writes what the column's cells show back over them as literals, in one
/// batch: a paste of values, which may write a spill member's own value.
inline void paste_values(WorkbookSession& session, const PasteValues& paste)
{
    // The values are all read before anything is written, so each literal is what the cell showed
    // before the paste. The last row is included: row 2, column 3 and 2 rows read C2:C3.
    auto page = query_read_range(session, paste.sheet, a1(paste.row, paste.column),
        a1(paste.row + paste.rows - 1, paste.column), 0, 0);
    if (!page)
        return;
    EditBatchDto batch;
    for (const CellRecord& cell : page->cells) {
        // Stays empty for a cell whose result is an issue and for a formula without a result.
        // Neither has a value to paste, so such a cell is left alone.
        std::optional<CellValueRecord> value;
        if (cell.calculated) {
            if (const auto* calculated = std::get_if<CellValueRecord>(&*cell.calculated))
                value = *calculated;
        } else if (!cell.formula) {
            value = cell_value_record(cell.source_value);
        }
        if (!value)
            continue;
        WorkbookChangeDto change;
        switch (value->kind) {
        // A blank is pasted by clearing the cell, which removes it, whereas SetBlank would leave a
        // cell holding nothing.
        case workbook::CellValueKind::Blank: change.change = WorkbookChangeDto::ClearCell{paste.sheet, cell.address}; break;
        case workbook::CellValueKind::Number:
            change.change = WorkbookChangeDto::SetValue{paste.sheet, cell.address,
                WritableCellValueDto{WritableCellValueDto::Number{value->number}}};
            break;
        case workbook::CellValueKind::Text:
            change.change = WorkbookChangeDto::SetValue{paste.sheet, cell.address,
                WritableCellValueDto{WritableCellValueDto::Text{value->text}}};
            break;
        case workbook::CellValueKind::Logical:
            change.change = WorkbookChangeDto::SetValue{paste.sheet, cell.address,
                WritableCellValueDto{WritableCellValueDto::Logical{value->logical}}};
            break;
        // The continue belongs to the loop over the cells and not to the switch, so a cell showing
        // an error keeps its content and no change is added for it.
        case workbook::CellValueKind::Error: continue;
        }
        batch.changes.push_back(std::move(change));
    }
    if (!batch.changes.empty())
        (void)edit_apply_changes(session, session.semantic_revision(), std::move(batch));
}

/// Runs the setup, calculates, then recalculates after each edit and compares
/// with a fresh session holding the same workbook and edits, calculated in full. The
/// first difference, after which edit; none when every step agrees.
inline std::optional<std::string> session_difference(const std::vector<Step>& setup, const std::vector<Step>& given_edits)
{
    // A save into an opened package refuses a new dynamic-array formula with
    // a recorded range (it cannot merge the array metadata), so edits of an
    // opened workbook set their formulas without one, as that refusal advises.
    // So do the edits after a save and reopen.
    std::vector<Step> edits = given_edits;
    bool opened = std::ranges::any_of(setup, file_only);
    for (Step& step : edits) {
        // Once true it stays true for the rest of the edits. A formula before the first save and
        // reopen keeps its range when the session was created, and one after it loses the range.
        opened = opened || std::holds_alternative<SaveAndReopen>(step);
        if (auto* formula = std::get_if<SetFormula>(&step); formula != nullptr && opened)
            formula->dynamic_range.reset();
    }
    auto started = starting_session(setup);
    if (!started)
        return started.error();
    WorkbookSession session = std::move(*started);
    if (auto first = service_test::calculate_once(session); !first)
        return "first calculation failed: " + std::string(first.error().code());
    // With no edits the loop is skipped, and the case then tests the first calculation and the
    // save at the end.
    for (std::size_t at = 0; at < edits.size(); ++at) {
        // The reopened session takes the place of the old one, so the following edits run on a
        // workbook read from a package, with what that package recorded. It is swapped in only
        // after it has shown the same cells.
        if (std::holds_alternative<SaveAndReopen>(edits[at])) {
            // The reopened workbook shows what the session shows, and goes on.
            auto reopened = saved_and_reopened(session);
            if (!reopened)
                return "at edit " + std::to_string(at + 1) + ": " + reopened.error();
            if (auto difference = shown_difference(session, *reopened))
                return "at edit " + std::to_string(at + 1) + ": " + *difference;
            session = std::move(*reopened);
        } else if (const auto* paste = std::get_if<PasteValues>(&edits[at])) {
            paste_values(session, *paste);
        } else {
            apply_step(session, edits[at]);
        }
        // This is the calculation under test: it may reuse what the session holds from the step
        // before. It runs after a paste or a reopening as well.
        auto report = service_test::calculate_once(session);
        if (!report)
            return "recalculation failed: " + std::string(report.error().code());
        // A new session has no earlier results to build on, so it must calculate everything. It is
        // made again at each step, since one kept from the step before would have results too.
        WorkbookSession fresh = create_session();
        fresh.document.model = session.document.model;
        // The edit journal is part of the state: a literal an edit wrote
        // inside a recorded spill range blocks the spill.
        fresh.document.changes = session.document.changes;
        // So is the package it was opened from: its recorded spill ranges
        // say which literals are cached members.
        fresh.document.source_package = session.document.source_package;
        auto full = service_test::calculate_once(fresh);
        if (!full)
            return "full calculation failed: " + std::string(full.error().code());
        // Returns at the first difference, because later steps would only carry it on. The mode
        // and reason of the recalculation go into the message, to show which road gave the wrong
        // cell.
        if (auto difference = first_difference(*session.calculation.installed, *fresh.calculation.installed))
            return "after edit " + std::to_string(at + 1) + " (" + std::string(report->mode) + ", "
                + std::string(report->reason) + "): "
                + *difference;
    }
    // The save is compared after the last edit, when the results have already been found to agree,
    // so a difference here comes from saving, reopening or calculating again.
    return saved_difference(session);
}

/// Drops steps, one at a time, while the session still differs.
inline void shrink(std::vector<Step>& steps, const std::function<bool(const std::vector<Step>&)>& fails)
{
    // Passes are repeated until one drops nothing, because a step needed earlier may become
    // useless once another is gone. At the end no single step can be left out, though leaving out
    // two together might still fail.
    for (bool dropped = true; dropped;) {
        dropped = false;
        // Goes from the end to the start, so erasing a step does not move those still to be tried.
        // If only the first and third of three steps matter, the third stays, the second goes and
        // the first stays; the next pass drops nothing and ends the work.
        for (std::size_t at = steps.size(); at-- > 0;) {
            std::vector<Step> fewer = steps;
            fewer.erase(fewer.begin() + static_cast<std::ptrdiff_t>(at));
            if (fails(fewer)) {
                steps = std::move(fewer);
                dropped = true;
            }
        }
    }
}

/// Builds the random workbooks and sessions of one seed.
inline std::vector<Step> sheet_s(std::vector<Step> cells)
{
    // The rename has to come first, since the steps that follow name the sheet S. It works for
    // both ways of starting a session, as each begins with a sheet called Sheet1.
    cells.insert(cells.begin(), RenameSheet{"Sheet1", "S"});
    return cells;
}


} // namespace calculation_differential
