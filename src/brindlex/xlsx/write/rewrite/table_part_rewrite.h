// A source table part rewritten for its edited model table: names, range,
// filter and sort ranges, column names and column formula texts; everything
// else copied. A part that departs from the model's shape is refused.
#pragma once

#include "brindlex/workbook/table.h"
#include "brindlex/xlsx/write/save_limits.h"
#include "brindlex/xlsx/write/write_error.h"

#include <expected>
#include <string>
#include <string_view>

namespace brindlex::xlsx {

inline constexpr std::string_view table_model_mismatch_detail = "source table XML does not match the stable table model";

/// The new part. Elements are recognised in the SpreadsheetML main namespace
/// at their place only; a missing root, a model column never met, a formula
/// element or sort state the model lacks, or a sort condition count that
/// differs fails with unsupported_preservation. A column formula equal to
/// the one `source_table` (the table as opened) holds keeps its text as read;
/// every other formula is written in its stored form.
[[nodiscard]] std::expected<std::string, XlsxWriteError> rewrite_table_part(std::string_view xml,
                                                                            std::string_view part_name,
                                                                            const workbook::Table& table,
                                                                            const SaveLimits& limits,
                                                                            const workbook::Table* source_table = nullptr);

} // namespace brindlex::xlsx
