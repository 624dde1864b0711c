// A1 references as written, resolved to areas of the workbook's sheets, and
// the ":" operator on resolved areas. Needs the workbook and nothing of the
// evaluator, so the defined-name analysis resolves with it too.
#pragma once

#include "brindlex/calculation/reference_resolution/resolved_area.h"
#include "brindlex/calculation/syntax/expression.h"
#include "brindlex/calculation/syntax/formula_error.h"
#include "brindlex/workbook/workbook_model.h"

#include <algorithm>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace brindlex::calculation {

using AreaList = std::vector<ReferenceArea>;

/// An A1 reference as written: optional sheet prefix (a range of sheets when
/// last_sheet is given) and the rectangle, its corners as written; whole
/// columns run over every row, whole rows over every column.
struct ReferenceSyntax : workbook::CellRectangle {
    std::optional<std::string> first_sheet;
    std::optional<std::string> last_sheet;
    bool whole_columns = false;
    bool whole_rows = false;
};

/// The rectangle a reference writes, on `span`: corners in order, whole
/// columns over every row (a range down to the last row marked as one),
/// whole rows over every column; #REF! when a part
/// lies off the grid (a moved part becomes 0 or one past the last there).
[[nodiscard]] inline std::expected<ReferenceArea, FormulaError> reference_rectangle(SheetSpan span,
    workbook::CellRectangle written, bool whole_columns, bool whole_rows)
{
    ReferenceArea area;
    area.span = span;
    area.first_row = std::min(written.first_row, written.last_row);
    area.last_row = std::max(written.first_row, written.last_row);
    area.first_column = std::min(written.first_column, written.last_column);
    area.last_column = std::max(written.first_column, written.last_column);
    if (whole_columns) {
        area.first_row = 1;
        area.last_row = max_sheet_rows;
        area.whole_column = true;
    } else if (whole_rows) {
        area.first_column = 1;
        area.last_column = max_sheet_columns;
    } else if (area.last_row == max_sheet_rows && area.first_row < area.last_row) {
        // Written out down to the grid's last row, it reads as far as the
        // whole column does: templates write G7:G1048576 for G:G below a heading.
        area.whole_column = true;
    }
    if (area.first_row < 1 || area.last_row > max_sheet_rows || area.first_column < 1
        || area.last_column > max_sheet_columns)
        return std::unexpected(FormulaError::Ref);
    return area;
}

/// A relative row or column moved by `by`; off the grid it becomes 0 or one
/// past the last, which resolution refuses with #REF!, unless it `wraps` round
/// to the other edge (a defined name's reference).
[[nodiscard]] inline std::uint32_t moved_reference_part(std::uint32_t value, bool absolute, std::int32_t by,
    std::uint32_t last, bool wraps = false)
{
    if (absolute || by == 0)
        return value;
    const std::int64_t moved = std::int64_t{value} + by;
    if (wraps) {
        const std::int64_t size = std::int64_t{last};
        return static_cast<std::uint32_t>(((moved - 1) % size + size) % size + 1);
    }
    if (moved < 1)
        return 0;
    return moved > std::int64_t{last} ? last + 1 : static_cast<std::uint32_t>(moved);
}
/// The reference a Reference node writes.
[[nodiscard]] ReferenceSyntax reference_of(const Expression& node);
/// The reference with its relative parts moved by `offset`; a part moved off
/// the grid becomes a row or column that resolves to #REF!.
[[nodiscard]] ReferenceSyntax reference_of(const Expression& node, ReferenceOffset offset);

/// The written reference resolved against the workbook and the current sheet:
/// #REF! for an unknown sheet (or no workbook) and for a rectangle off the
/// grid, #UNSUPPORTED! for a reference into another workbook.
[[nodiscard]] std::expected<ReferenceArea, FormulaError> resolve_reference_area(const workbook::WorkbookModel* snapshot,
    std::uint64_t current_sheet, const ReferenceSyntax& reference);

/// The ":" operator on two evaluated references: the bounding box of both
/// sides on one sheet. #REF! for a missing side; #VALUE! for an empty side, a
/// sheet-span area, or areas on more than one sheet.
[[nodiscard]] std::expected<ReferenceArea, FormulaError> range_between_references(
    const std::optional<AreaList>& left, const std::optional<AreaList>& right);

} // namespace brindlex::calculation
