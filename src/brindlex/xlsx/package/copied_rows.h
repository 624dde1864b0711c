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
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brindlex::xlsx {

/// A run of sheetData: whole rows numbered first_row to last_row, or the
/// cells of row first_row from first_column to last_column.
struct RowRun {
    std::uint32_t first_row = 0;
    std::uint32_t last_row = 0;
    // Of a run of cells, their first and last columns; 0 for whole rows.
    std::uint32_t first_column = 0;
    std::uint32_t last_column = 0;

    [[nodiscard]] bool whole_rows() const { return first_column == 0; }
    friend bool operator==(const RowRun&, const RowRun&) = default;
};

/// A run of whole rows of sheetData, or of cells of one row, holding no
/// formula, copied from a source whose sheetData is a run of numbered rows
/// in ascending order.
struct CopiedRows {
    std::size_t output_begin = 0;
    std::size_t source_begin = 0;
    std::size_t size = 0;
    RowRun rows;
    std::uint64_t cells = 0;                    // its cell elements, blank ones included
    std::uint32_t first_cell_row = UINT32_MAX;  // of its first cell element
    // copied_run_digest of its source bytes.
    std::uint64_t source_digest = 0;
    friend bool operator==(const CopiedRows&, const CopiedRows&) = default;
};
static_assert(sizeof(CopiedRows) <= 64, "a rewritten worksheet records one per copied run");

/// A formula cell the rewrite wrote itself in the one form
/// `<c r="A1" s="3" t="n"><f>text</f><v>number</v></c>` (`s` may be absent),
/// whose text is printable ASCII holding no reference: what reading those
/// bytes gives, so that the check takes the cell from here.
struct WrittenFormulaCell {
    std::size_t output_begin = 0;
    std::uint64_t digest = 0;     // copied_run_digest of the bytes written
    double value = 0;             // the number its value text reads as
    std::uint32_t size = 0;
    std::uint32_t row = 0;
    std::uint32_t column = 0;
    std::uint32_t style = 0;      // the cell's style index, 0 without `s`
    std::uint32_t text_begin = 0; // the formula text, from the cell's first byte
    std::uint32_t text_size = 0;
    friend bool operator==(const WrittenFormulaCell&, const WrittenFormulaCell&) = default;
};

/// The copied runs of one written worksheet part, in order, each with the
/// digest of its source bytes, and of the source part they were copied from
/// its length and the bytes before its first run (where a read of the part
/// finds what stands before its rows); and the formula cells written among
/// them, in order.
struct CopiedRowsOfPart {
    std::shared_ptr<const std::string> source_head;
    std::uint64_t source_size = 0;
    std::vector<CopiedRows> runs;
    std::vector<WrittenFormulaCell> written;
};

/// A digest of a run's bytes, CRC-32 and Adler-32 side by side: with the run's
/// length, two runs that differ anywhere differ in it but by a chance of
/// about one in 2^64.
[[nodiscard]] std::uint64_t copied_run_digest(std::string_view bytes);

/// The runs of `source`, in order, with their digests, and the bytes of
/// `source` before the first, beside the cells written among them.
[[nodiscard]] CopiedRowsOfPart copied_rows_of_part(std::string_view source, std::vector<CopiedRows> runs,
                                                   std::vector<WrittenFormulaCell> written = {});

/// The record of a formula cell written as `cell` at `output_begin`, for
/// row and column; none where the bytes are not in the one form
/// WrittenFormulaCell describes.
[[nodiscard]] std::optional<WrittenFormulaCell> written_formula_cell(std::string_view cell, std::size_t output_begin,
                                                                     std::uint32_t row, std::uint32_t column);

using CopiedRowsByPart = std::map<PartName, CopiedRowsOfPart, PartNameCaseLess>;

} // namespace brindlex::xlsx
