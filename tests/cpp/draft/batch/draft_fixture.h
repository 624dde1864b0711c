// Small working copies for the formula and table edit tests: sheets with
// formula and literal cells, tables with column formulas, and readers of what
// a cell holds afterwards.
#pragma once

#include "brindlex/draft/batch/formula_edit/formula_edit.h"
#include "brindlex/workbook/sheet.h"
#include "brindlex/workbook/table.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace brindlex::draft::fixture {

// The fixture builders unwrap the workbook constructors with value() and no check, so pass only
// names, ranges and formula texts that those constructors accept; a refused input has no value to
// unwrap.
inline workbook::Sheet sheet(workbook::SheetId id, std::string name)
{
    return workbook::new_sheet(id, workbook::new_sheet_name(std::move(name)).value());
}

inline workbook::FormulaCell formula(std::string_view text)
{
    // The text carries no leading "=", which cell_text adds when it reads the cell back. No
    // calculated result is stored with the formula.
    return workbook::FormulaCell{workbook::SavedResultMissing{}, workbook::new_formula_text(text).value(),
                                 workbook::NormalFormula{}, false};
}

inline void put_formula(workbook::Sheet& sheet, std::uint32_t row, std::uint32_t column, std::string_view text,
                        const workbook::NumberFormat& number_format = {})
{
    workbook::set_cell(sheet, row, column, formula(text), number_format);
}

inline void put_text(workbook::Sheet& sheet, std::uint32_t row, std::uint32_t column, std::string_view text)
{
    workbook::set_cell(sheet, row, column, workbook::CellValue::text(text), {});
}

inline void put_number(workbook::Sheet& sheet, std::uint32_t row, std::uint32_t column, double value)
{
    workbook::set_cell(sheet, row, column, workbook::CellValue::number(value), {});
}

/// "" for no cell, "=text" for a formula, the text of a text cell, or
/// "#number" for a number.
inline std::string cell_text(const workbook::Sheet& sheet, std::uint32_t row, std::uint32_t column)
{
    auto cell = workbook::cell_at(sheet, row, column);
    if (!cell)
        return "";
    // The formula branch has to come first, because the std::get below throws if the content is a
    // FormulaCell. A formula cell without stored text reads as a bare "=".
    if (const auto* stored = std::get_if<workbook::FormulaCell>(&cell->content))
        return "=" + std::string(stored->text ? stored->text->view() : "");
    const auto& value = std::get<workbook::CellValue>(cell->content);
    if (value.kind() == workbook::CellValueKind::Text)
        return value.as_text().str();
    // The cast drops the fraction, so 7.0 and 7.9 both read as "#7"; use whole numbers where a
    // test compares them.
    if (value.kind() == workbook::CellValueKind::Number)
        return "#" + std::to_string(static_cast<long long>(value.as_number()));
    // Value kinds other than text and number share this marker, so a test cannot tell them apart
    // here.
    return "?";
}

inline workbook::TableColumn column(workbook::TableColumnId id, std::string name)
{
    // Formulas, totals function and totals label stay at their defaults; tests set them before
    // handing the column to table().
    workbook::TableColumn made;
    made.id = id;
    made.name = std::move(name);
    return made;
}

// The range spans header, data and totals rows together: rows 1 to 4 with one header row and one
// totals row leave data rows 2 and 3. The same name is passed for both of the table's name
// arguments.
inline workbook::Table table(workbook::TableId id, std::string name, workbook::CellRange range,
                             std::vector<workbook::TableColumn> columns, std::uint32_t header_rows = 1,
                             std::uint32_t totals_rows = 0)
{
    auto table_name = workbook::new_table_name(name).value();
    return workbook::new_table(id, table_name, table_name, range, header_rows, totals_rows, std::move(columns)).value();
}

inline workbook::DefinedName defined_name(std::string name, workbook::DefinedNameScope scope, std::string_view text)
{
    return workbook::new_defined_name(name, scope, workbook::new_formula_text(text).value(), false).value();
}

/// The locator and formula list the applier builds once per batch.
inline TableLocator locate_tables(const std::vector<workbook::Sheet>& sheets)
{
    // Maps a table ID to its sheet index and its position within that sheet. These are indices, so
    // the map must be built again after sheets or tables are added, removed or reordered.
    TableLocator tables;
    for (std::size_t sheet = 0; sheet < sheets.size(); ++sheet) {
        for (std::size_t position = 0; position < sheets[sheet].tables.size(); ++position)
            tables.emplace(sheets[sheet].tables[position].id, std::make_pair(sheet, position));
    }
    return tables;
}

// Walks sheets, tables and columns in order and stores indices. A column with both a calculated
// and a totals formula is listed once, so one entry stands for either or both.
inline std::vector<TableFormulaLocation> table_formula_locations(const std::vector<workbook::Sheet>& sheets)
{
    std::vector<TableFormulaLocation> locations;
    for (std::size_t sheet = 0; sheet < sheets.size(); ++sheet) {
        for (std::size_t table = 0; table < sheets[sheet].tables.size(); ++table) {
            const auto& columns = sheets[sheet].tables[table].columns;
            for (std::size_t column = 0; column < columns.size(); ++column) {
                if (columns[column].calculated_column_formula || columns[column].totals_row_formula)
                    locations.push_back(TableFormulaLocation{sheet, table, column});
            }
        }
    }
    return locations;
}

/// The code and message a draft edit failure becomes.
inline std::string failure_text(const DraftEditError& error)
{
    // Rewrite errors other than cancellation and an exceeded limit match neither inner test and
    // fall through to the validation text at the end.
    if (std::holds_alternative<FormulaRewriteError>(error)) {
        const auto& rewrite = std::get<FormulaRewriteError>(error);
        if (std::holds_alternative<RewriteCancelled>(rewrite))
            return "cancelled";
        if (const auto* limit = std::get_if<RewriteLimitExceeded>(&rewrite))
            return "limit " + std::string(rewrite_limit_kind_text(limit->kind));
    }
    // An exceeded budget shows its count and limit, as in "cells=4, limit=3"; the other
    // materialization error reads the same as a cancelled rewrite.
    if (const auto* table = std::get_if<TableMaterializationError>(&error)) {
        if (const auto* limit = std::get_if<MaterializationLimitExceeded>(table))
            return "cells=" + std::to_string(limit->counted) + ", limit=" + std::to_string(limit->limit);
        return "cancelled";
    }
    auto validation = rewrite_failure_code(error);
    return std::string(validation.code()) + ": " + validation.message();
}

} // namespace brindlex::draft::fixture
