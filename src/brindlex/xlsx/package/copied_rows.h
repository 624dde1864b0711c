// The rows a worksheet rewrite copied from its source part as bytes: what the
// check of the written package needs to take them from the source's open
// instead of reading them again.
#pragma once

#include "brindlex/workbook/part_name.h"
#include "brindlex/xlsx/package/part_name_resolution.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace brindlex::xlsx {

/// A run of whole rows of sheetData, or of cells of one row, holding no
/// formula, copied from a source whose sheetData is a run of numbered rows
/// in ascending order.
struct CopiedRows {
    std::size_t output_begin = 0;
    std::size_t source_begin = 0;
    std::size_t size = 0;
    std::uint32_t first_row = 0;
    std::uint32_t last_row = 0;
    std::uint64_t cells = 0;                    // its cell elements, blank ones included
    std::uint32_t first_cell_row = UINT32_MAX;  // of its first cell element
    // Of a run of cells of row first_row, their first and last columns;
    // 0 for whole rows.
    std::uint32_t first_column = 0;
    std::uint32_t last_column = 0;
    friend bool operator==(const CopiedRows&, const CopiedRows&) = default;
};

/// The copied runs of one written worksheet part, in order, and the source
/// part they were copied from.
struct CopiedRowsOfPart {
    std::shared_ptr<const std::string> source;
    std::vector<CopiedRows> runs;
};

using CopiedRowsByPart = std::map<PartName, CopiedRowsOfPart, PartNameCaseLess>;

} // namespace brindlex::xlsx
