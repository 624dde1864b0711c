// The cell operations of the model on a sheet: set, insert and remove cells,
// keeping the sheet's formula cells and used range with its store.
#include "brindlex/workbook/sheet.h"

#include <algorithm>

namespace brindlex::workbook {

// Edits a sheet by changing its cell store and its set of formula keys together, so that the set
// names just the cells holding formulas. The two inserting functions refuse an occupied key and
// widen the used range as they go. Replacing or removing a cell leaves that range as it was, so
// after such edits it can be stale until used_range rebuilds it from the store.
std::string_view sheet_visibility_text(SheetVisibility visibility)
{
    switch (visibility) {
    case SheetVisibility::Visible: return "visible";
    case SheetVisibility::Hidden: return "hidden";
    case SheetVisibility::VeryHidden: return "very_hidden";
    }
    return "visible";
}

Sheet new_sheet(SheetId id, SheetName name, SheetVisibility visibility)
{
    Sheet sheet;
    sheet.id = id;
    sheet.name = std::move(name);
    sheet.visibility = visibility;
    return sheet;
}

std::optional<Cell> cell_at(const Sheet& sheet, std::uint32_t row, std::uint32_t column)
{
    auto cell = sheet.cells.find(row, column);
    if (!cell)
        return std::nullopt;
    return cell->to_cell();
}

void set_cell(Sheet& sheet, std::uint32_t row, std::uint32_t column, CellContent content, const NumberFormat& number_format)
{
    // Blank content takes the removal path, which also drops the formula key if the cell held a
    // formula.
    if (const auto* value = std::get_if<CellValue>(&content); value && value->kind() == CellValueKind::Blank) {
        remove_cell(sheet, row, column);
        return;
    }
    // Noted before the content is moved into the store, so the choice below does not rest on a
    // moved-from object.
    bool formula = std::holds_alternative<FormulaCell>(content);
    sheet.cells.set(row, column, std::move(content), number_format);
    // The key may have held the other sort of cell: a literal written over a formula must take its
    // key out of the set.
    if (formula)
        sheet.formula_cells.insert(row, column);
    else
        sheet.formula_cells.remove(row, column);
}

bool remove_cell(Sheet& sheet, std::uint32_t row, std::uint32_t column)
{
    sheet.formula_cells.remove(row, column);
    return sheet.cells.remove(row, column);
}

void widen_used_range(UsedRange& bounds, std::uint32_t row, std::uint32_t column)
{
    // An absent bound takes the cell's own position. From empty bounds, row 5 column 3 gives rows
    // 5 to 5 and columns 3 to 3; row 2 column 7 then gives rows 2 to 5 and columns 3 to 7.
    bounds.first_row = bounds.first_row ? std::min(*bounds.first_row, row) : row;
    bounds.first_column = bounds.first_column ? std::min(*bounds.first_column, column) : column;
    bounds.last_row = bounds.last_row ? std::max(*bounds.last_row, row) : row;
    bounds.last_column = bounds.last_column ? std::max(*bounds.last_column, column) : column;
}

std::expected<void, ValidationError> insert_cell(Sheet& sheet, std::uint32_t row, std::uint32_t column,
                                                 CellContent content, const NumberFormat& number_format)
{
    if (sheet.cells.contains(row, column))
        return std::unexpected(ValidationError::with_numbers(ValidationErrorKind::DuplicateCell, row, column));
    // Tested after the duplicate check, so a blank on an occupied key is still an error, and
    // before the widening, so a blank on a free key succeeds without stretching the range.
    if (const auto* value = std::get_if<CellValue>(&content); value && value->kind() == CellValueKind::Blank)
        return {};
    widen_used_range(sheet.used_range, row, column);
    bool formula = std::holds_alternative<FormulaCell>(content);
    sheet.cells.insert(row, column, std::move(content), number_format);
    // No key needs removing for a literal, as the position was free.
    if (formula)
        sheet.formula_cells.insert(row, column);
    return {};
}

std::expected<void, ValidationError> insert_formula_cell(Sheet& sheet, std::uint32_t row, std::uint32_t column,
                                                         FormulaCell formula, std::string_view text,
                                                         const NumberFormat& number_format)
{
    if (sheet.cells.contains(row, column))
        return std::unexpected(ValidationError::with_numbers(ValidationErrorKind::DuplicateCell, row, column));
    widen_used_range(sheet.used_range, row, column);
    sheet.cells.insert_formula(row, column, std::move(formula), text, number_format);
    sheet.formula_cells.insert(row, column);
    return {};
}

void used_range(Sheet& sheet)
{
    // Starts with all four bounds absent, which is what an empty store leaves. Assigning afresh
    // lets the range shrink after removals, which widening cannot do.
    UsedRange bounds;
    if (auto stored = sheet.cells.bounds())
        bounds = UsedRange{stored->first_row, stored->first_column, stored->last_row, stored->last_column};
    sheet.used_range = bounds;
}

} // namespace brindlex::workbook
