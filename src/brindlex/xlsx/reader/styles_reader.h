// Styles part reader: of the whole stylesheet only the number format of each
// cell format (cellXfs) and the number of fonts are kept; the rest is read
// past and survives only in the kept package bytes.
#pragma once

#include "brindlex/workbook/cell.h"
#include "brindlex/workbook/read_limits.h"
#include "brindlex/xlsx/package/read_error.h"

#include <cstdint>
#include <expected>
#include <string_view>
#include <vector>

namespace brindlex::xlsx {

/// What the styles part gives the load.
struct WorkbookStyles {
    /// One per `xf` of `cellXfs`, in document order; a cell's `s` indexes it.
    /// Never empty.
    std::vector<workbook::NumberFormat> cell_formats;
    /// `font` elements of `fonts`, at least 1; bounds a phonetic `fontId`.
    std::uint32_t font_count = 1;
};

/// The styles of a workbook without a styles relationship: the default cell
/// format alone (id 0, no code, general) and one font.
[[nodiscard]] WorkbookStyles default_workbook_styles();

/// Reads a styles part in one pass. Every refusal ends the open with an error
/// carrying `source_id`: "xlsx.invalid_styles" for malformed XML and refused
/// structure (no `styleSheet` root, a repeated `numFmts`, `fonts` or `cellXfs`,
/// a missing or malformed `numFmtId`, a missing `formatCode`, a redeclared
/// number format id, no `xf` in `cellXfs`), "xlsx.xml_depth_exceeded",
/// "xlsx.xml_attributes_exceeded" and "xlsx.forbidden_xml_construct" (a
/// document type declaration).
[[nodiscard]] std::expected<WorkbookStyles, XlsxReadError> read_styles_part(std::string_view bytes,
                                                                           std::string_view source_id,
                                                                           const ReadLimits& limits);

} // namespace brindlex::xlsx
