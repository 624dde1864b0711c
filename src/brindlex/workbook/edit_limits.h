// The bounds an edit keeps so that every workbook it leaves can be saved and
// read back: the save checks its output by reopening it under the default
// ReadLimits, and the application's own limits bound what no read limit does.
// Packages read from a file are not held to these; only new edits are.
#pragma once

#include "brindlex/common/limit_list.h"
#include "brindlex/workbook/read_limits.h"
#include "brindlex/workbook/validation_error.h"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace brindlex::workbook {

// The one list of the edit limits, in field order: X(field and name, default,
// why the default is that value, what it protects against, the
// ValidationErrorKind an edit over it is refused with).
#define BX_EDIT_LIMITS(X)                                                                                             \
    X(max_sheets, ReadLimits{}.max_sheets, "the read limit, so that an edited workbook opens again",                  \
      "a workbook that no longer opens: too many sheets", TooManySheets)                                              \
    X(max_defined_names, ReadLimits{}.max_defined_names, "the read limit, so that an edited workbook opens again",    \
      "a workbook that no longer opens: too many defined names of both scopes", TooManyDefinedNames)                  \
    X(max_cells_per_sheet, ReadLimits{}.max_cells_per_sheet,                                                          \
      "the read limit, so that an edited workbook opens again",                                                       \
      "a workbook that no longer opens: too many stored cells in one sheet", TooManyCellsInSheet)                     \
    X(max_cells, ReadLimits{}.max_cells, "the read limit, so that an edited workbook opens again",                    \
      "a workbook that no longer opens: too many stored cells", TooManyCells)                                         \
    X(max_formula_bytes, ReadLimits{}.max_formula_bytes, "the read limit, so that an edited workbook opens again",    \
      "a workbook that no longer opens: a formula's UTF-8 without its \"=\" too long", FormulaTooLong)                \
    X(max_cell_text_units, 32767, "",                                                                                 \
      "a cell text longer than the application holds (UTF-16 units)", CellTextTooLong)                                \
    X(max_number_format_code_units, 255, "",                                                                          \
      "a number format code longer than the application takes (UTF-16 units)", NumberFormatCodeTooLong)

// EditLimit, one edit limit in field order; edit_limit_count; EditLimits, the
// record of them; edit_limit_name(EditLimit), the matching field name, and
// edit_limit_reason(EditLimit), what the limit protects against.
BX_DEFINE_LIMIT_FAMILY(EditLimits, EditLimit, BX_EDIT_LIMITS, edit_limit_count, edit_limit_name, edit_limit_reason)

inline constexpr EditLimits edit_limits{};

// edit_limit_error_kind(EditLimit), the error kind an edit over the limit is
// refused with.
BX_DEFINE_LIMIT_COLUMN(EditLimits, EditLimit, BX_EDIT_LIMITS, ValidationErrorKind, ValidationErrorKind,
                       edit_limit_error_kind, TooManySheets)

/// Nothing when `actual` is within the limit; else the error of the limit's
/// kind carrying its name and both values. An `owner` (the key of the thing
/// an edit changed without the caller writing it) leads the name, "<owner>:
/// <name>", so that the message and the detail name it.
[[nodiscard]] std::expected<void, ValidationError> check_edit_limit(EditLimit limit, std::uint64_t actual,
                                                                    std::string_view owner = {});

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
