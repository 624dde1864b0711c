// Structured table references resolved against a workbook: the table, its
// row bands (headers, data, totals, this row) and the selected columns.
#pragma once

#include "brindlex/calculation/reference_resolution/resolved_area.h"
#include "brindlex/calculation/syntax/formula_error.h"
#include "brindlex/calculation/syntax/reference.h"
#include "brindlex/workbook/table_index.h"
#include "brindlex/workbook/workbook_model.h"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace brindlex::calculation {

/// The cell of the formula being evaluated.
struct FormulaPosition {
    std::uint64_t sheet = 0;
    std::uint32_t row = 1;
    std::uint32_t column = 1;
};

/// The first of `sheet`, `last_sheet` holding "[" (another workbook written
/// as a sheet name), else none.
[[nodiscard]] std::optional<std::string> first_bracketed_sheet_name(const SheetPrefix& prefix);

/// The table a reference names, or for [Col] the table around the position:
/// #REF! for a position outside the grid or the sheet list, #NAME? for an
/// unknown table, #VALUE! when no table holds the position.
[[nodiscard]] std::expected<workbook::TableLocation, FormulaError>
find_structured_reference_table(const workbook::WorkbookModel& workbook, FormulaPosition position,
                                const StructuredReference& reference);

/// One single-sheet area, or none when no item selects a row (a table
/// without data rows, totals not shown); no item written selects the data
/// rows; #REF! for an unknown column or a missing header row, #VALUE! for
/// this row outside the table's data rows.
[[nodiscard]] std::expected<std::optional<std::vector<ReferenceArea>>, FormulaError>
resolve_structured_reference(const workbook::WorkbookModel& workbook, FormulaPosition position,
                             const StructuredReference& reference);

/// A reference without a table name and without items ([Amount],
/// [[Q1-Sales]]): it names the column's data rows of the table holding the
/// formula, and read as a value (not as a reference) it gives the formula's
/// own row, by implicit intersection.
[[nodiscard]] bool reads_own_table_column(const StructuredReference& reference);

/// The check made without a position: #VALUE! without a table name, #NAME?
/// for an unknown table, #REF! for an unknown column or headers of a table
/// without a header row; none when the reference is sound.
[[nodiscard]] std::optional<FormulaError> structured_reference_error(const workbook::WorkbookModel& workbook,
                                                                     const StructuredReference& reference);

} // namespace brindlex::calculation
