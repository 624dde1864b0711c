// Reading one table part in a reader test, and the table it must give.
#pragma once

#include "brindlex/workbook/read_limits.h"
#include "brindlex/xlsx/reader/detail/table_part_reader.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>
#include <vector>

namespace brindlex::testing {

/// The two namespaces a table part may be written in.
inline constexpr std::string_view main_ns = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
inline constexpr std::string_view strict_ns = "http://purl.oclc.org/ooxml/spreadsheetml/main";

/// What one read gives: the table (none where it was dropped), the
/// diagnostics, and the formula bytes counted with it.
struct TableRead {
    std::expected<std::optional<workbook::Table>, xlsx::XlsxReadError> result;
    std::vector<workbook::Diagnostic> diagnostics;
    std::uint64_t formula_bytes = 0;
};

/// Reads `part` as xl/tables/table1.xml of sheet 1, with `formula_bytes`
/// counted before it.
inline TableRead read_table(std::string_view part, const workbook::ReadLimits& limits = workbook::ReadLimits{},
                            std::uint64_t formula_bytes = 0)
{
    TableRead read;
    read.formula_bytes = formula_bytes;
    read.result = xlsx::read_table_part(part, workbook::new_source_id("xl/tables/table1.xml").value(), limits,
                                        workbook::SheetId{1}, read.formula_bytes, read.diagnostics);
    return read;
}

/// A copy, so that a table read from a temporary stays usable; without one,
/// the failure says why.
inline workbook::Table expect_table(const TableRead& read)
{
    if (!read.result.has_value()) {
        ADD_FAILURE() << read.result.error().display();
        return workbook::Table{};
    }
    if (!read.result->has_value()) {
        ADD_FAILURE() << (read.diagnostics.empty() ? "dropped" : read.diagnostics.back().message);
        return workbook::Table{};
    }
    return **read.result;
}

} // namespace brindlex::testing
