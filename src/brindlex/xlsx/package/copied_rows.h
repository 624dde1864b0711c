// The rows a worksheet rewrite copied from its source part as bytes: what the
// check of the written package needs to take them from the source's open
// instead of reading them again. The check holds a digest of each run's
// source bytes, not the source part itself, so that the part is let go as
// soon as it is rewritten.
#pragma once

#include "brindlex/workbook/part_name.h"
#include "brindlex/xlsx/package/part_name_resolution.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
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
    // copied_run_digest of its source bytes.
    std::uint64_t source_digest = 0;
    friend bool operator==(const CopiedRows&, const CopiedRows&) = default;
};

/// The copied runs of one written worksheet part, in order, each with the
/// digest of its source bytes, and of the source part they were copied from
/// its length and the bytes before its first run (where a read of the part
/// finds what stands before its rows).
struct CopiedRowsOfPart {
    std::shared_ptr<const std::string> source_head;
    std::uint64_t source_size = 0;
    std::vector<CopiedRows> runs;
};

/// A digest of a run's bytes, CRC-32 and Adler-32 side by side: with the run's
/// length, two runs that differ anywhere differ in it but by a chance of
/// about one in 2^64.
[[nodiscard]] std::uint64_t copied_run_digest(std::string_view bytes);

/// The runs of `source`, in order, with their digests, and the bytes of
/// `source` before the first.
[[nodiscard]] CopiedRowsOfPart copied_rows_of_part(std::string_view source, std::vector<CopiedRows> runs);

using CopiedRowsByPart = std::map<PartName, CopiedRowsOfPart, PartNameCaseLess>;

} // namespace brindlex::xlsx
