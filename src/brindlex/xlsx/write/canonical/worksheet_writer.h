// One worksheet part in the program's own fixed layout: dimension, the frozen
// pane, sheetData with the sheet's cells and the value-only cells of array and
// spill results, and the table references.
#pragma once

#include "brindlex/workbook/cell.h"
#include "brindlex/workbook/document.h"
#include "brindlex/workbook/presentation.h"
#include "brindlex/workbook/provider.h"
#include "brindlex/workbook/sheet.h"
#include "brindlex/workbook/workbook_model.h"
#include "brindlex/xlsx/reader/worksheet_presentation.h"
#include "brindlex/xlsx/write/materialization.h"
#include "brindlex/xlsx/write/write_error.h"

#include <expected>
#include <map>
#include <span>
#include <string>

namespace brindlex::xlsx {

/// The `s` value of each cell of a sheet (0 for the default format).
class StyleIndexSource {
public:
    virtual ~StyleIndexSource() = default;
    [[nodiscard]] virtual std::uint64_t style_index(std::uint32_t row, std::uint32_t column,
                                                    const workbook::NumberFormat& format) const = 0;
};

using SheetResults = std::span<const std::pair<workbook::SheetCell, MaterializedCell>>;

/// The entries of one sheet within the key-ordered results.
[[nodiscard]] SheetResults results_of_sheet(const MaterializedCells& cells, workbook::SheetId sheet_id);

/// The spill range each dynamic-array anchor's calculation occupies, where
/// that is not the range it records.
using SpillExtents = std::map<workbook::SheetCell, workbook::CellRange>;

/// The part text. `results` are the sheet's own materialised results in key
/// order; `presentation` is the sheet's record, or null; a dynamic-array
/// anchor in `spill_extents` is written with that range. The table header
/// check runs first; any error of a cell writer is returned unchanged.
[[nodiscard]] std::expected<std::string, XlsxWriteError> write_canonical_worksheet(const workbook::Sheet& sheet,
                                                                                   const StyleIndexSource& styles,
                                                                                   SheetResults results,
                                                                                   const SheetPresentation* presentation,
                                                                                   const SpillExtents* spill_extents = nullptr);

/// Appends one empty pane element of that name: xSplit and ySplit when not 0,
/// topLeftCell, activePane, state "frozen".
void write_pane_element(std::string& out, std::string_view name, const workbook::FrozenPane& pane);

/// Appends `sheetViews` with the frozen pane.
void write_sheet_views(std::string& out, const workbook::FrozenPane& pane);

} // namespace brindlex::xlsx
