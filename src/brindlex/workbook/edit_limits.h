// The bounds an edit keeps so that every workbook it leaves can be saved and
// read back: the save checks its output by reopening it under the default
// ReadLimits, and the application's own limits bound what no read limit does.
// Packages read from a file are not held to these; only new edits are.
#pragma once

#include "brindlex/workbook/read_limits.h"
#include "brindlex/workbook/validation_error.h"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace brindlex::workbook {

struct EditLimits {
    std::uint64_t max_sheets = ReadLimits{}.max_sheets;                // a package with more does not open
    std::uint64_t max_defined_names = ReadLimits{}.max_defined_names;  // of both scopes, as the reader counts them
    std::uint64_t max_cells_per_sheet = ReadLimits{}.max_cells_per_sheet; // the stored cells of one sheet
    std::uint64_t max_cells = ReadLimits{}.max_cells;                  // the stored cells of all sheets
    std::uint64_t max_formula_bytes = ReadLimits{}.max_formula_bytes;  // UTF-8 of one formula without its "="
    std::uint64_t max_cell_text_units = 32767;          // UTF-16 code units: the application's limit of a cell's text
    std::uint64_t max_number_format_code_units = 255;   // UTF-16 code units: the application refuses longer codes
};

inline constexpr EditLimits edit_limits{};

/// Nothing when `actual` is within `limit`; else the error of `kind` (one of
/// the seven limit variants) carrying the limit's name and both values.
[[nodiscard]] std::expected<void, ValidationError> check_edit_limit(ValidationErrorKind kind, std::string_view limit_name,
                                                                    std::uint64_t actual, std::uint64_t limit);

/// TooManySheets when a workbook of `count` sheets is over max_sheets.
[[nodiscard]] std::expected<void, ValidationError> check_sheet_count(std::uint64_t count);

/// TooManyDefinedNames when a workbook of `count` defined names, workbook-
/// and sheet-scoped together, is over max_defined_names.
[[nodiscard]] std::expected<void, ValidationError> check_defined_name_count(std::uint64_t count);

/// TooManyCellsInSheet when a sheet of `count` stored cells is over
/// max_cells_per_sheet.
[[nodiscard]] std::expected<void, ValidationError> check_sheet_cell_count(std::uint64_t count);

/// TooManyCells when a workbook of `count` stored cells over all its sheets
/// is over max_cells.
[[nodiscard]] std::expected<void, ValidationError> check_cell_count(std::uint64_t count);

/// FormulaTooLong when a formula of `bytes` (UTF-8, without its "=") is over
/// max_formula_bytes. An `owner` (the key of the formula an edit changed
/// without the caller writing it) leads the limit's name, "<owner>:
/// max_formula_bytes", so that the message and the detail name the formula.
[[nodiscard]] std::expected<void, ValidationError> check_formula_bytes(std::uint64_t bytes,
                                                                       std::string_view owner = {});

/// "<limit name>: <actual> > <limit>" for an error check_edit_limit made;
/// nothing for any other.
[[nodiscard]] std::optional<std::string> edit_limit_detail(const ValidationError& error);

} // namespace brindlex::workbook
