// The workbook summary and pages of cells, each page filled row by row in one
// walk of the store and the results, and the small records every service
// builds from the model.
#include "brindlex/service/query.h"

#include "brindlex/calculation/calculation_engine.h"
#include "brindlex/calculation/formula/formula_language.h"
#include "brindlex/calculation/session/spill_members.h"
#include "brindlex/common/detail_text.h"
#include "brindlex/service/detail/record_builders.h"
#include "brindlex/service/detail/workbook_session.h"
#include "brindlex/service/service_limits.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <vector>

namespace brindlex::service {

namespace {

/// A page keeps sharing the model's text unless the text carries the file
/// format's prefixes, which the caller never typed.
std::optional<workbook::FormulaText> shown_formula(std::optional<workbook::FormulaText> stored)
{
    // An absent formula gives no shown text and comes back absent. When the helper offers no
    // replacement, the stored object itself is returned, so the string is rebuilt just for
    // formulas whose shown form differs.
    std::optional<std::string> shown = stored ? calculation::shown_formula_text(stored->view()) : std::nullopt;
    if (!shown)
        return stored;
    // Building the new text can fail. The stored text then goes out with its prefixes, because a
    // formula in file form is still better than a cell that seems to have no formula.
    auto text = workbook::new_formula_text(*shown);
    return text ? std::move(*text) : std::move(stored);
}

/// Fills a page's record from the stored cell at its position.
void fill_from_store(CellRecord& record, const workbook::CellView& stored)
{
    // A literal sets just its source value. The formula and the saved-result state keep their
    // defaults, so a caller can tell a typed number from a formula's saved one.
    if (!stored.is_formula()) {
        record.source_value = stored.value();
        return;
    }
    // A local formula object is taken so that its text and its saved value can be moved into the
    // record below.
    workbook::FormulaCell formula = stored.formula();
    record.formula = shown_formula(std::move(formula.text));
    // The saved result has three outcomes. Missing and Invalid both leave source_value untouched,
    // so the state is what separates a formula that was never saved with a result from one whose
    // saved result could not be used.
    if (std::holds_alternative<workbook::SavedResultMissing>(formula.saved_result)) {
        record.source_value_state = SourceValueState::Missing;
    } else if (auto* saved = std::get_if<workbook::CellValue>(&formula.saved_result)) {
        record.source_value = std::move(*saved);
        record.source_value_state = SourceValueState::Saved;
    } else {
        record.source_value_state = SourceValueState::Invalid;
    }
}

/// A column's letters or a row's digits, as the addresses of a page share them.
struct AddressPart {
    std::array<char, 10> characters{}; // ten digits reach the largest 32-bit row
    std::uint8_t size = 0;
};

// Column letters count from 1 and have no zero digit, hence the subtraction of 1 before each
// division. For column 28, 27 % 26 = 1 gives B and 27 / 26 = 1 leaves A, so the text is AB; column
// 26 gives Z and stops, since 25 / 26 is 0. Column 0 would give an empty part.
AddressPart column_part(std::uint32_t column)
{
    AddressPart part;
    std::array<char, 8> reversed{}; // 7 letters reach past the largest 32-bit column
    std::size_t count = 0;
    for (; column > 0; column = (column - 1) / 26)
        reversed[count++] = static_cast<char>('A' + (column - 1) % 26);
    // The loop above yields the last letter first, so the letters are copied out backwards.
    while (count > 0)
        part.characters[part.size++] = reversed[--count];
    return part;
}

AddressPart row_part(std::uint32_t row)
{
    AddressPart part;
    // The buffer holds the digits of the largest 32-bit value, so the conversion cannot run out of
    // room and its error code need not be read. No terminator is written; the length comes from
    // the end pointer.
    const auto written = std::to_chars(part.characters.data(), part.characters.data() + part.characters.size(), row);
    part.size = static_cast<std::uint8_t>(written.ptr - part.characters.data());
    return part;
}

/// Each cell's A1 text from its column's letters and its row's digits: the
/// digits are made once per row and, where the page holds a whole row, the
/// letters once per page. A page narrower than a row meets a column at most
/// twice, so it makes the letters where it meets them.
void fill_page_addresses(RangePage& page, const workbook::CellRange& range, std::uint64_t offset)
{
    const std::uint64_t width = range.width();
    // Offset and end are row-major positions within the whole range, not within the page; a page
    // slot is such a position minus offset.
    const std::uint64_t end = offset + page.cells.size();
    std::vector<AddressPart> letters;
    // The table is indexed by distance from the range's first column, not by sheet column. Leaving
    // it empty is also the signal, read in the loop below, that letters must be made on the spot.
    if (width <= page.cells.size()) {
        letters.reserve(width);
        for (std::uint64_t column = 0; column < width; ++column)
            letters.push_back(column_part(static_cast<std::uint32_t>(range.start.column + column)));
    }
    // Each pass handles the part of one row that lies on the page, then jumps past it. For B2:D5
    // (width 3) with offset 4 and 5 cells, the first pass starts at column index 1 of row 3 and
    // writes C3 and D3; the second starts at position 6 and writes B4, C4 and D4; position 9 ends
    // the loop.
    for (std::uint64_t index = offset; index < end;) {
        const AddressPart digits = row_part(static_cast<std::uint32_t>(range.start.row + index / width));
        const std::uint64_t first_column = index % width;
        const std::uint64_t run = std::min(width - first_column, end - index);
        for (std::uint64_t column = first_column; column < first_column + run; ++column) {
            const AddressPart letter = letters.empty()
                                           ? column_part(static_cast<std::uint32_t>(range.start.column + column))
                                           : letters[column];
            // Written in place: an address fits the string's own buffer.
            page.cells[index - offset + (column - first_column)].address.resize_and_overwrite(
                letter.size + digits.size, [&](char* text, std::size_t size) {
                    std::memcpy(text, letter.characters.data(), letter.size);
                    std::memcpy(text + letter.size, digits.characters.data(), digits.size);
                    // The returned size becomes the string's length, so it must match the bytes
                    // just copied: the letters' size plus the digits' size.
                    return size;
                });
        }
        index += run;
    }
}

/// The page's cells in row-major order: every position gets its address,
/// then each row of the page is walked once in the store (and in the
/// calculation's results) to fill the positions that hold something, instead
/// of a search per position.
void fill_page_cells(RangePage& page, const workbook::Sheet& sheet, const calculation::CalculationResult* calculation,
                     const workbook::CellRange& range, std::uint64_t offset, std::uint64_t count)
{
    // Resizing comes first because the address step takes the page's length from the vector. The
    // new records start blank, and a position with neither a stored cell nor a result stays that
    // way apart from its address.
    page.cells.resize(count);
    // An empty page must leave here: with offset 0 the position of the last cell, offset + count -
    // 1, would wrap around.
    if (count == 0)
        return;
    const std::uint64_t width = range.width();
    const std::uint64_t last = offset + count - 1;
    fill_page_addresses(page, range, offset);
    // With B2:D5, offset 4 and 5 cells, last is 8, so the rows run from 2 + 4 / 3 = 3 to 2 + 8 / 3
    // = 4. The first row then starts at C and the last row ends at D.
    const auto first_row = static_cast<std::uint32_t>(range.start.row + offset / width);
    const auto last_row = static_cast<std::uint32_t>(range.start.row + last / width);
    // An empty result map is treated like no calculation, which spares a lookup on each row of the
    // page.
    const calculation::CellResults* results =
        calculation && !calculation->formula_results.empty() ? &calculation->formula_results : nullptr;
    const calculation::CalculatedCells* calculated =
        calculation && !calculation->materialized_cells.empty() ? &calculation->materialized_cells : nullptr;
    for (std::uint32_t row = first_row; row <= last_row; ++row) {
        const std::uint64_t row_start = (row - range.start.row) * width;
        const auto first_column = static_cast<std::uint32_t>(
            range.start.column + (row == first_row ? offset % width : 0));
        const auto last_column = static_cast<std::uint32_t>(
            row == last_row ? range.start.column + last % width : range.end.column);
        // The sum is formed before offset is taken away, because on the first row row_start can be
        // smaller than offset. In the example above, C3 gives 3 + 1 - 4 = slot 0. The column must
        // lie between first_column and last_column, or the slot falls outside the page.
        auto record_at = [&](std::uint32_t column) -> CellRecord& {
            return page.cells[row_start + (column - range.start.column) - offset];
        };
        sheet.cells.for_each_in_row(row, first_column, last_column, [&](const workbook::CellView& stored) {
            fill_from_store(record_at(stored.column()), stored);
        });
        // Both result maps are walked from the row's first key up to this one, which relies on
        // keys ordered by sheet, then row, then column, so that one row's results lie next to each
        // other.
        const workbook::SheetCell row_end{sheet.id, row, last_column};
        // Formula results first, then the array and spill cells, which stand over them.
        if (results) {
            for (auto found = results->lower_bound({sheet.id, row, first_column});
                 found != results->end() && found->first <= row_end; ++found)
                record_at(found->first.column).calculated = calculated_value(found->second);
        }
        // Like the loop before it, this one sets just the calculated field. The stored value and
        // formula stay beside it, and a position with no stored cell can still show a calculated
        // value.
        if (calculated) {
            for (auto found = calculated->lower_bound({sheet.id, row, first_column});
                 found != calculated->end() && found->first <= row_end; ++found)
                record_at(found->first.column).calculated = calculated_value(found->second.result);
        }
    }
}

/// The part of `range` that `other` covers too, if any.
std::optional<workbook::CellRange> overlap(const workbook::CellRange& range, const workbook::CellRange& other)
{
    // The later start and the earlier end bound the shared part: A1:C3 and B2:D5 give B2:C3.
    // Ranges that do not meet produce a start past its end, as A1:A3 and A5:A6 do with row 5
    // against row 3, and that is the test for no overlap.
    workbook::CellRange common{{std::max(range.start.row, other.start.row), std::max(range.start.column, other.start.column)},
                               {std::min(range.end.row, other.end.row), std::min(range.end.column, other.end.column)}};
    if (common.start.row > common.end.row || common.start.column > common.end.column)
        return std::nullopt;
    return common;
}

/// The sheet's dynamic-array anchors with a value whose calculated extent is
/// not their recorded range: one walk of the sheet's formula cells.
std::vector<calculation::ResizedSpill> find_sheet_resized_spills(const workbook::Sheet& sheet,
                                                                 const calculation::CalculationResult& calculation,
                                                                 const workbook::WorkbookModel* source,
                                                                 const workbook::DraftChanges& changes)
{
    std::vector<calculation::ResizedSpill> spills;
    sheet.formula_cells.for_each([&](std::uint32_t row, std::uint32_t column) {
        // The formula index gives positions alone, so the cell is looked up again to learn its
        // kind. Ordinary formulas and other array kinds are passed over.
        auto anchor = sheet.cells.find(row, column);
        if (!anchor || !anchor->is_formula() || !anchor->formula_kind_is<workbook::DynamicArrayFormula>())
            return;
        // A spill with a value has a calculated range to compare; one without
        // keeps its recorded range unless the user's literal stands in it.
        const workbook::SheetCell key{sheet.id, row, column};
        // Without a result there is no calculated extent to compare, so the anchor is not reported
        // as resized.
        auto result = calculation.formula_results.find(key);
        if (result == calculation.formula_results.end())
            return;
        if (!std::holds_alternative<workbook::CellValue>(result->second)) {
            // The callback tells the helper which members the user has changed, by value or by
            // phonetic text, so that their own content can be told from old spill output.
            auto spill = calculation::valueless_spill(sheet, *anchor, source, [&](const workbook::SheetCell& member) {
                return changes.edited_cells.contains(member) || changes.phonetic_edits.contains(member);
            });
            if (spill)
                spills.push_back(*spill);
            return;
        }
        // The anchor alone is the starting extent. An array formula that now yields one value has
        // no spill placed for it, and a recorded C1:C5 must then be compared with C1:C1 so that C2
        // to C5 can be cleared.
        workbook::CellRange extent{{row, column}, {row, column}};
        if (auto placed = calculation.materialized_cells.find(key);
            placed != calculation.materialized_cells.end() && placed->second.origin == calculation::CellOrigin::DynamicSpill)
            extent = placed->second.range;
        if (auto spill = calculation::resized_spill(*anchor, sheet.id, extent))
            spills.push_back(*spill);
    });
    return spills;
}

/// The old members of a recorded spill range that the calculation's spill no
/// longer covers are gone from a saved file: the page shows them blank too.
/// The resized spills are found once per calculation and sheet; a page looks
/// only at the rows it holds.
void blank_cleared_spill_members(RangePage& page, const workbook::Sheet& sheet,
                                 const calculation::CalculationResult& calculation,
                                 const workbook::WorkbookModel* source, const workbook::DraftChanges& changes,
                                 const workbook::CellRange& range, std::uint64_t offset)
{
    // This also protects the last-row calculation below, which subtracts 1 from the page's length.
    if (page.cells.empty())
        return;
    const std::uint64_t width = range.width();
    // These are whole rows of the range, so they can take in cells before the page's first
    // position and after its last one. The index test inside the walk drops those.
    const workbook::CellRange page_rows{
        {static_cast<std::uint32_t>(range.start.row + offset / width), range.start.column},
        {static_cast<std::uint32_t>(range.start.row + (offset + page.cells.size() - 1) / width), range.end.column}};
    // The search also reads source and changes, which are not handed to the cache. Reusing the
    // list is therefore right just as long as neither changes while this calculation is the
    // current one.
    const auto& spills = calculation.resized_spills.of_sheet(
        sheet.id, [&] { return find_sheet_resized_spills(sheet, calculation, source, changes); });
    for (const calculation::ResizedSpill& spill : spills) {
        auto shown = overlap(spill.recorded, page_rows);
        if (!shown)
            continue;
        // Only the members the package cached go; its other literals are the user's.
        const std::optional<workbook::CellRange> members = workbook::cached_member_range(
            source, sheet.id, {spill.anchor.row, spill.anchor.column}, spill.recorded);
        sheet.cells.for_each_in(*shown, [&](const workbook::CellView& member) {
            const workbook::SheetCell member_key{sheet.id, member.row(), member.column()};
            const std::uint64_t index = (member.row() - range.start.row) * width + (member.column() - range.start.column);
            // The order of the two tests matters: index - offset is unsigned and would wrap for a
            // cell before the page. For B2:D5 with offset 4, B3 has index 3 and is skipped by the
            // first test.
            if (index < offset || index - offset >= page.cells.size())
                return;
            // An edited cell stays, and so does one outside the cached member range. With no such
            // range at all, nothing can be shown to be old spill output, so each member is kept.
            bool kept = changes.edited_cells.contains(member_key) || changes.phonetic_edits.contains(member_key) ||
                        !members || !members->contains(workbook::CellAddress{member.row(), member.column()});
            // A cell with a result of its own, from a formula or from another array, is live
            // content even when it stands in the old range.
            bool has_result = calculation.formula_results.contains(member_key) ||
                              calculation.materialized_cells.contains(member_key);
            if (!calculation::is_cleared_spill_member(member, spill.extent, kept, has_result))
                return;
            CellRecord& record = page.cells[index - offset];
            // Replacing the whole record resets the value, formula, state and calculated result
            // together. The address is moved out first because the assignment would otherwise
            // erase it.
            CellRecord blank;
            blank.address = std::move(record.address);
            record = std::move(blank);
        });
    }
}

} // namespace

std::string range_text(const workbook::CellRange& range)
{
    // Both corners are written even when they are the same cell, so a one-cell range reads B2:B2.
    std::string text;
    workbook::append_a1_text(text, range.start.row, range.start.column);
    text += ':';
    workbook::append_a1_text(text, range.end.row, range.end.column);
    return text;
}

std::expected<workbook::CellAddress, workbook::ValidationError> new_cell_address(std::uint32_t row,
                                                                                std::uint32_t column)
{
    using workbook::ValidationError;
    using workbook::ValidationErrorKind;
    // Rows and columns count from 1, so 0 is refused as well as values past the limit. The row is
    // tested first, and its error is the one returned when both are out of range.
    if (row == 0 || row > workbook::max_row)
        return std::unexpected(ValidationError::with_numbers(ValidationErrorKind::RowOutOfRange, row));
    if (column == 0 || column > workbook::max_column)
        return std::unexpected(ValidationError::with_numbers(ValidationErrorKind::ColumnOutOfRange, column));
    return workbook::CellAddress{row, column};
}

CellValueRecord cell_value_record(const workbook::CellValue& value)
{
    // The kind decides which field is filled; a blank fills none. Text is copied into the record,
    // which then does not depend on the lifetime of the cell value.
    CellValueRecord record;
    record.kind = value.kind();
    switch (value.kind()) {
    case workbook::CellValueKind::Blank:
        break;
    case workbook::CellValueKind::Number:
        record.number = value.as_number();
        break;
    case workbook::CellValueKind::Text:
        record.text = std::string(value.as_text().view());
        break;
    case workbook::CellValueKind::Logical:
        record.logical = value.as_logical();
        break;
    case workbook::CellValueKind::Error:
        // Error values share the text field with ordinary text. A reader must check the kind to
        // tell the error #N/A from a cell where those characters are text.
        record.text = std::string(workbook::error_value_text(value.as_error()));
        break;
    }
    return record;
}

CellReference cell_reference(const workbook::WorkbookModel& workbook, const workbook::SheetCell& key)
{
    CellReference reference;
    reference.sheet_id = key.sheet_id;
    // An identifier the workbook does not know leaves the name at its default. The id and the
    // address are still filled in, so the reference can be reported.
    if (const workbook::Sheet* sheet = workbook::sheet_by_id(workbook, key.sheet_id))
        reference.sheet_name = sheet->name.display;
    reference.address = workbook::a1_text(key.row, key.column);
    return reference;
}

CalculatedValue calculated_value(const calculation::CellCalculationResult& result)
{
    if (const auto* value = std::get_if<workbook::CellValue>(&result))
        return cell_value_record(*value);
    // A result that is not a value must be an issue, or std::get throws. The code and message
    // depend on the issue's kind alone; the detail is what belongs to this particular cell.
    const auto& issue = std::get<calculation::CalculationIssue>(result);
    return UnavailableValue{calculation::calculation_issue_code(issue.kind),
                            calculation::calculation_issue_message(issue.kind), issue.detail.text()};
}

WorkbookSummary query_summary(const WorkbookSession& session)
{
    const workbook::WorkbookDocument& document = session.document;
    const workbook::WorkbookModel& model = document.model;
    WorkbookSummary summary;
    summary.semantic_revision = model.semantic_revision;
    // A document without a source package did not come from a file, so document_backed keeps its
    // default.
    if (!document.source_package) {
        summary.document_kind = "new_xlsx";
    } else {
        summary.document_backed = true;
        summary.document_kind = document.source_package->macro_enabled ? "xlsm" : "xlsx";
    }
    summary.date_system = workbook::date_system_text(model.date_system);
    summary.diagnostic_count = document_diagnostic_count(document);
    summary.sheets.reserve(model.sheets.size());
    for (const workbook::Sheet& sheet : model.sheets) {
        SheetSummary& entry = summary.sheets.emplace_back();
        entry.id = sheet.id;
        entry.name = sheet.name.display;
        entry.visibility = workbook::sheet_visibility_text(sheet.visibility);
        // This counts stored cells, not the area of the used range, so a sheet with just A1 and C3
        // filled can report 2 against a range of 9 cells.
        entry.cell_count = sheet.cells.size();
        const workbook::UsedRange& used = sheet.used_range;
        // The four bounds are separate optionals, and a range is written just when all of them are
        // present.
        if (used.first_row && used.first_column && used.last_row && used.last_column)
            entry.used_range = range_text({{*used.first_row, *used.first_column}, {*used.last_row, *used.last_column}});
        for (const workbook::CellRange& merged : sheet.merged_ranges)
            entry.merged_ranges.push_back(range_text(merged));
        for (const workbook::Table& table : sheet.tables) {
            TableSummary& table_entry = entry.tables.emplace_back();
            table_entry.id = table.id;
            table_entry.name = table.name.display;
            table_entry.display_name = table.display_name.display;
            table_entry.range = range_text(table.range);
            table_entry.header_row_count = table.header_row_count;
            table_entry.totals_row_count = table.totals_row_count;
            for (const workbook::TableColumn& column : table.columns) {
                TableColumnSummary& column_entry = table_entry.columns.emplace_back();
                column_entry.id = column.id;
                column_entry.name = column.name;
                if (column.totals_row_function)
                    column_entry.totals_row_function = workbook::totals_row_function_text(*column.totals_row_function);
            }
        }
    }
    return summary;
}

namespace {

/// A start below or right of the end: both texts as given, then the corners
/// to give instead (the top-left cell first).
InteropError reversed_corners_error(const workbook::ValidationError& error, std::string_view start_text,
                                    std::string_view end_text, workbook::CellAddress start, workbook::CellAddress end)
{
    std::string detail = "start ";
    append_detail_quote(detail, start_text);
    detail += " is after end ";
    append_detail_quote(detail, end_text);
    detail += ": give the top-left cell first, such as ";
    // The corners are worked out separately for rows and columns, since a pair can be reversed in
    // one direction alone. Start B5 with end D2 gives B2 and D5, neither of which was typed.
    append_detail_quote(detail, workbook::a1_text(std::min(start.row, end.row), std::min(start.column, end.column)));
    detail += ", ";
    append_detail_quote(detail, workbook::a1_text(std::max(start.row, end.row), std::max(start.column, end.column)));
    return interop_error_from_validation(error, std::move(detail));
}

} // namespace

std::expected<RangePage, InteropError> query_read_range(const WorkbookSession& session, std::string_view sheet_name,
                                                      std::string_view start_text, std::string_view end_text,
                                                      std::uint64_t offset, std::uint32_t limit)
{
    const workbook::WorkbookModel& model = session.document.model;
    // Arguments are checked in a fixed order: sheet, start, end, corner order, offset, page size.
    // The first failure is the one returned, and no page is built before all have passed.
    const workbook::Sheet* sheet = workbook::sheet_by_name(model, sheet_name);
    if (!sheet)
        return std::unexpected(sheet_not_found_error(sheet_name, model));
    auto start = workbook::parse_a1_address(start_text);
    if (!start)
        return std::unexpected(interop_error_from_address(start.error(), "start", start_text, AddressForm::Cell));
    auto end = workbook::parse_a1_address(end_text);
    if (!end)
        return std::unexpected(interop_error_from_address(end.error(), "end", end_text, AddressForm::Cell));
    auto range = workbook::new_cell_range(*start, *end);
    if (!range)
        return std::unexpected(reversed_corners_error(range.error(), start_text, end_text, *start, *end));
    const std::uint64_t width = range->width();
    const std::uint64_t total_cells = width * range->height();
    // An offset equal to the total is accepted and gives an empty page with no next offset.
    // Refusing larger ones also keeps total_cells - offset below from wrapping.
    if (offset > total_cells)
        return std::unexpected(interop_error(InteropCode::PageOffsetOutOfRange));
    // A limit of 0 asks for the default size. The ceiling is tested on the size that results, and
    // a request above it is refused rather than cut down, so a caller does not take a short page
    // for the end.
    const std::uint64_t page_size = limit == 0 ? default_page_size : limit;
    if (!service_limits.within(ServiceLimit::max_page_size, page_size))
        return std::unexpected(interop_error(InteropCode::PageLimitExceeded,
                                             "limit=" + std::to_string(page_size) + " asked; a page holds at most "
                                                 + std::to_string(service_limits.max_page_size)
                                                 + " cells (read the rest with offset)"));
    // The last page holds what is left: 12 cells in B2:D5 with offset 10 and page size 5 give 2.
    const std::uint64_t count = std::min(page_size, total_cells - offset);

    // This can be null, in which case the page shows the stored contents alone and the clearing of
    // old spill members is skipped.
    const calculation::CalculationResult* calculation = session.current_calculation();
    RangePage page;
    page.sheet = sheet->name.display;
    page.start = workbook::a1_text(start->row, start->column);
    page.end = workbook::a1_text(end->row, end->column);
    page.total_cells = total_cells;
    page.offset = offset;
    // The next offset is set just while cells remain, so its absence tells the caller to stop
    // paging.
    if (offset + count < total_cells)
        page.next_offset = offset + count;
    // Filling must come before clearing, which blanks records already filled from the store and
    // reads the page's length.
    fill_page_cells(page, *sheet, calculation, *range, offset, count);
    if (calculation)
        blank_cleared_spill_members(page, *sheet, *calculation,
                                    session.document.source_package
                                        ? session.document.source_package->source_workbook.get()
                                        : nullptr,
                                    session.document.changes, *range, offset);
    return page;
}

} // namespace brindlex::service
