// The canonical worksheet. Cell elements are written straight into the
// sheetData buffer in one merge walk of the sheet's cells and its results
// (both are in key order), so a million cells cost no per-cell allocation.
#include "brindlex/xlsx/write/canonical/worksheet_writer.h"

#include "brindlex/xlsx/write/archive/cell_encoding.h"
#include "brindlex/xlsx/write/archive/xml_writer.h"
#include "brindlex/xlsx/write/canonical/cell_element.h"
#include "brindlex/xlsx/write/canonical/table_part.h"

#include <algorithm>
#include <cassert>
#include <optional>

namespace brindlex::xlsx {
namespace {

using workbook::CellValue;

// Writes a worksheet part in two passes over the same data. The first finds the box around the
// cells that will have an element, because the dimension stands ahead of them; the second merges
// the sheet's cells with the calculated results and writes rows as it goes. Both passes rely on
// cells and results arriving in row-then-column order, and both must skip the same results or the
// dimension would not match the rows. The first error ends the work, and the partial text is
// dropped.
struct CellBounds {
    // The minimums start at the largest value and the maximums at 0, so the first cell replaces
    // all four. With `any` false they are meaningless and must not be written.
    std::uint32_t first_row = UINT32_MAX;
    std::uint32_t first_column = UINT32_MAX;
    std::uint32_t last_row = 0;
    std::uint32_t last_column = 0;
    bool any = false;

    void widen(std::uint32_t row, std::uint32_t column)
    {
        any = true;
        first_row = std::min(first_row, row);
        last_row = std::max(last_row, row);
        first_column = std::min(first_column, column);
        last_column = std::max(last_column, column);
    }
};

// Opens a `row` element when the row changes.
struct RowWriter {
    std::string& out;
    std::optional<std::uint32_t> open_row;

    // Rows have to come in ascending order, since a row that was left would be opened a second
    // time. Cells in rows 1, 1 and 3 give one element for row 1 and one for row 3; the empty row 2
    // gets none.
    void enter(std::uint32_t row)
    {
        if (open_row == row)
            return;
        if (open_row)
            out += "</row>";
        out += "<row r=\"";
        append_decimal(out, row);
        out += "\">";
        open_row = row;
    }
    // Closes the last row, which no later row change would close. Nothing is written if no row was
    // opened; call it once, as the open row is not cleared.
    void finish()
    {
        if (open_row)
            out += "</row>";
    }
};

// These two origins mark results that belong to an array or spill and so may need an element
// without a model cell. Results of another origin are written only through their own cell.
bool is_array_member(const MaterializedCell& cell)
{
    return cell.origin == calculation::CellOrigin::LegacyArray || cell.origin == calculation::CellOrigin::DynamicSpill;
}

// The r prefix is declared only when there are tables, because their `r:id` attributes are what
// needs it here.
void write_worksheet_start(std::string& out, const workbook::Sheet& sheet)
{
    out += "<worksheet xmlns=\"";
    out += spreadsheetml_namespace;
    if (!sheet.tables.empty()) {
        out += "\" xmlns:r=\"";
        out += office_relationships_namespace;
    }
    out += "\">";
}

// A sheet without written cells gets no dimension element, as the starting bounds are not a real
// range.
void write_dimension(std::string& out, const CellBounds& bounds)
{
    if (!bounds.any)
        return;
    assert(bounds.first_row >= 1 && "non-empty cells have a minimum row");
    out += "<dimension ref=\"";
    append_range_text(out, workbook::CellRange{{bounds.first_row, bounds.first_column}, {bounds.last_row, bounds.last_column}});
    out += "\"/>";
}

void write_pane(std::string& out, const workbook::FrozenPane& pane) { write_pane_element(out, "pane", pane); }

void write_sheet_view(std::string& out, const workbook::FrozenPane& pane)
{
    out += "<sheetView workbookViewId=\"0\">";
    write_pane(out, pane);
    out += "</sheetView>";
}

// The rows of sheetData: the model cells merged with the value-only members
// of array and spill results that have no cell of their own.
std::expected<void, XlsxWriteError> write_sheet_data_rows(std::string& out, const workbook::Sheet& sheet,
                                                          const StyleIndexSource& styles, SheetResults results,
                                                          const SheetPresentation* presentation,
                                                          const SpillExtents* spill_extents)
{
    RowWriter rows{out, std::nullopt};
    // This position is shared by the lambda below and the cell walk. Each result is consumed once,
    // by one of the two, which is what prevents a cell from being written twice.
    std::size_t next_result = 0;
    auto key_of = [&](std::size_t index) { return workbook::cell_key(results[index].first.row, results[index].first.column); };
    // Value-only members that come before the given key.
    auto write_members_before = [&](std::uint64_t limit_key) -> std::expected<void, XlsxWriteError> {
        // The limit is exclusive, so a result with the same key as a model cell is left for that
        // cell. Take model cells A1 and B2 and a spill over A1:A3: A1 uses its own result, A2 is
        // written before B2 in row 2, and A3 follows after the walk.
        while (next_result < results.size() && key_of(next_result) < limit_key) {
            const auto& [key, result] = results[next_result++];
            // Skipped results are still consumed, otherwise the merge would stall on them. This
            // test must stay the same as the one in cell_element_bounds.
            if (!is_array_member(result) || !result.value || result.value->kind() == workbook::CellValueKind::Blank)
                continue;
            rows.enter(key.row);
            BX_TRY(write_value_only_cell(out, key.row, key.column, &*result.value));
        }
        return {};
    };
    // The callback returns nothing, so the first error is kept here and the remaining calls return
    // at once without writing.
    std::expected<void, XlsxWriteError> status;
    const auto* annotations = presentation ? &presentation->cell_annotations : nullptr;
    sheet.cells.for_each([&](const workbook::CellView& cell) {
        if (!status)
            return;
        std::uint64_t key = workbook::cell_key(cell.row(), cell.column());
        status = write_members_before(key);
        if (!status)
            return;
        // Stays null when the cell has no result or the result has no value. A literal cell
        // consumes a result at its key as well but writes its own value.
        const CellValue* calculated = nullptr;
        if (next_result < results.size() && key_of(next_result) == key) {
            const MaterializedCell& result = results[next_result++].second;
            if (result.value)
                calculated = &*result.value;
        }
        const CellAnnotation* annotation = nullptr;
        if (annotations && !annotations->empty()) {
            auto found = annotations->find(workbook::CellAddress{cell.row(), cell.column()});
            if (found != annotations->end())
                annotation = &found->second;
        }
        // Must follow the writing of earlier members, which may lie in previous rows or at the
        // start of this one.
        rows.enter(cell.row());
        const workbook::NumberFormat& format = cell.number_format();
        std::uint64_t style_index = styles.style_index(cell.row(), cell.column(), format);
        if (cell.is_formula()) {
            // The ref of a spill is where its result stands now: a reader
            // takes the literals inside a ref for the spill's old members.
            if (spill_extents != nullptr && cell.formula_kind_is<workbook::DynamicArrayFormula>())
                if (auto extent = spill_extents->find(workbook::SheetCell{sheet.id, cell.row(), cell.column()});
                    extent != spill_extents->end()) {
                    // Works on a copy, so the new range reaches the written element while the
                    // sheet keeps the range it records.
                    workbook::FormulaCell formula = cell.formula();
                    std::get<workbook::DynamicArrayFormula>(formula.kind).range = extent->second;
                    status = write_formula_cell_element(out, cell.row(), cell.column(), formula, style_index,
                                                        calculated, annotation);
                    return;
                }
            status = write_formula_cell_element(out, cell.row(), cell.column(), cell.formula(), style_index, calculated,
                                                annotation);
        }
        else
            status = write_literal_cell_element(out, cell.row(), cell.column(), cell.value(), style_index, annotation);
    });
    // A stored error has to return before the trailing members are appended.
    BX_TRY(std::move(status));
    // The highest possible key as limit flushes the members after the last model cell, or all of
    // them when the sheet has no cells.
    BX_TRY(write_members_before(UINT64_MAX));
    rows.finish();
    return {};
}

// The box over the sheet's cells and its written value-only members; blank
// members have no element and do not widen it.
CellBounds cell_element_bounds(const workbook::Sheet& sheet, SheetResults results)
{
    CellBounds bounds;
    sheet.cells.for_each([&](const workbook::CellView& cell) { bounds.widen(cell.row(), cell.column()); });
    for (const auto& [key, result] : results)
        if (is_array_member(result) && result.value && result.value->kind() != workbook::CellValueKind::Blank)
            bounds.widen(key.row, key.column);
    return bounds;
}

} // namespace

// Two binary searches cut out the run of entries with this sheet id, which works only because the
// results are sorted by sheet first. A sheet without results gives an empty span. The span points
// into `cells`, which must outlive it.
SheetResults results_of_sheet(const MaterializedCells& cells, workbook::SheetId sheet_id)
{
    auto first = std::lower_bound(cells.begin(), cells.end(), sheet_id,
                                  [](const auto& entry, workbook::SheetId id) { return entry.first.sheet_id < id; });
    auto last = std::upper_bound(first, cells.end(), sheet_id,
                                 [](workbook::SheetId id, const auto& entry) { return id < entry.first.sheet_id; });
    return SheetResults(first, last);
}

void write_sheet_views(std::string& out, const workbook::FrozenPane& pane)
{
    out += "<sheetViews>";
    write_sheet_view(out, pane);
    out += "</sheetViews>";
}

std::expected<std::string, XlsxWriteError> write_canonical_worksheet(const workbook::Sheet& sheet,
                                                                     const StyleIndexSource& styles, SheetResults results,
                                                                     const SheetPresentation* presentation,
                                                                     const SpillExtents* spill_extents)
{
    // Runs before any text is built, so a header mismatch costs no writing.
    BX_TRY(check_table_header_cells(sheet));
    // The dimension comes before the cells, so its box is found first and the
    // cells are then written straight into the part.
    CellBounds bounds = cell_element_bounds(sheet, results);
    std::string out;
    // A rough guess of 32 bytes per cell to limit regrowth; a longer sheet still fits, as the
    // string grows.
    out.reserve(sheet.cells.size() * 32 + 512);
    write_xml_declaration(out);
    write_worksheet_start(out, sheet);
    write_dimension(out, bounds);
    // The schema wants the views between the dimension and the sheet data, and the table parts
    // after the data.
    if (presentation && presentation->frozen_pane)
        write_sheet_views(out, *presentation->frozen_pane);
    out += "<sheetData>";
    BX_TRY(write_sheet_data_rows(out, sheet, styles, results, presentation, spill_extents));
    out += "</sheetData>";
    write_table_parts_element(out, sheet);
    out += "</worksheet>";
    return out;
}

// Freezing 1 row and no columns gives ySplit 1, top-left cell A2 and active pane bottomLeft.
// Freezing 2 rows and 1 column gives both splits, B3 and bottomRight.
void write_pane_element(std::string& out, std::string_view name, const workbook::FrozenPane& pane)
{
    assert((pane.rows != 0 || pane.columns != 0) && "clear panes are not retained");
    // The limits are strict because the first unfrozen cell is one row and one column further on
    // and must still lie on the sheet.
    assert(pane.rows < workbook::max_row && pane.columns < workbook::max_column &&
           "validated frozen pane has a valid top-left cell");
    out += '<';
    out += name;
    if (pane.columns != 0) {
        out += " xSplit=\"";
        append_decimal(out, pane.columns);
        out += '"';
    }
    if (pane.rows != 0) {
        out += " ySplit=\"";
        append_decimal(out, pane.rows);
        out += '"';
    }
    out += " topLeftCell=\"";
    workbook::append_a1_text(out, pane.rows + 1, pane.columns + 1);
    out += "\" activePane=\"";
    // The active pane is the one that scrolls: below the frozen rows, right of the frozen columns,
    // or both.
    if (pane.rows != 0 && pane.columns != 0)
        out += "bottomRight";
    else if (pane.rows != 0)
        out += "bottomLeft";
    else
        out += "topRight";
    out += "\" state=\"frozen\"/>";
}

} // namespace brindlex::xlsx
