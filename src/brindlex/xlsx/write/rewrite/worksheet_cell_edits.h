// Cell edits written into a source worksheet part: a read-only scan for the
// style indices of the edited source cells, and one streaming pass that
// replaces, restyles, removes and inserts cells inside sheetData.
#pragma once

#include "brindlex/workbook/address.h"
#include "brindlex/workbook/cell.h"
#include "brindlex/workbook/presentation.h"
#include "brindlex/xlsx/write/rewrite/part_rewrite.h"
#include "brindlex/xlsx/write/save_limits.h"
#include "brindlex/xlsx/write/write_error.h"

#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>

namespace brindlex::xlsx {

using EditedCellSet = std::set<workbook::CellAddress>;
/// The `s` of each edited address that has a source cell (0 when it has none).
using SourceCellStyles = std::map<workbook::CellAddress, std::uint64_t>;

/// Content: the cell is written anew. StyleOnly: the source cell keeps its
/// attributes and content, only its `s` changes.
enum class CellRewrite : std::uint8_t { Content, StyleOnly };

struct CellEdit {
    std::optional<workbook::Cell> cell;  // none: the cell was cleared
    std::optional<workbook::CellAnnotation> annotation;
    std::uint64_t style = 0;  // 0 is the default style and writes no `s`
    CellRewrite rewrite = CellRewrite::Content;
    // The source cell's own `s` instead of `style` (0 for a cell the source lacks).
    bool keep_source_style = false;
};

/// One worksheet's edits by address; every address lies inside the grid.
using CellEditMap = std::map<workbook::CellAddress, CellEdit>;

/// Every `c` of the part must carry a valid `r`; a repeated address keeps the
/// later element's style. No depth limit applies to this read-only pass.
[[nodiscard]] std::expected<SourceCellStyles, XlsxWriteError>
scan_source_worksheet(std::string_view xml, std::string_view part_name, const EditedCellSet& edited,
                      const SaveLimits& limits);

/// The part with the edits applied and `dimension` set to `used_range` ("A1"
/// when none). A clear of a cell the source lacks is already in effect; a
/// style-only edit of one fails with "worksheet does not contain the declared edit target".
/// With `written_styles`, the style each cell written anew got is recorded there.
/// With `results`, the calculated results are written in the same stream: the
/// part comes back as materialize_worksheet_formulas would make it of the
/// patched part, and a failure of the patch comes before any of theirs.
/// `splices` are copied without being read (plan_untouched_ranges).
[[nodiscard]] std::expected<std::string, XlsxWriteError>
patch_sheet_data(std::string_view xml, std::string_view part_name, const CellEditMap& edits,
                 const std::optional<workbook::CellRange>& used_range, const SaveLimits& limits,
                 SourceCellStyles* written_styles = nullptr, ForwardedPatch* results = nullptr,
                 std::span<const detail::SplicedRange> splices = {}, detail::PartOutputStream* stream = nullptr,
                 detail::SourceRelease* release = nullptr);

/// patch_sheet_data fed the worksheet's events by the pass that reads it,
/// with `next` in its stream; `source_xml` sizes the output, and the other
/// arguments must outlive the result.
[[nodiscard]] std::unique_ptr<ForwardedPatch>
forwarded_sheet_data_patch(std::string_view source_xml, std::string_view part_name, const CellEditMap& edits,
                           const std::optional<workbook::CellRange>& used_range, const SaveLimits& limits,
                           SourceCellStyles* written_styles, ForwardedPatch* next);

} // namespace brindlex::xlsx
