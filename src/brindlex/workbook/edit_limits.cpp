// The one check of the edit limits and the detail it reports.
#include "brindlex/workbook/edit_limits.h"

#include <cassert>

namespace brindlex::workbook {

namespace {

bool is_edit_limit_kind(ValidationErrorKind kind)
{
    return kind == ValidationErrorKind::TooManySheets || kind == ValidationErrorKind::CellTextTooLong ||
           kind == ValidationErrorKind::FormulaTooLong || kind == ValidationErrorKind::NumberFormatCodeTooLong ||
           kind == ValidationErrorKind::TooManyDefinedNames || kind == ValidationErrorKind::TooManyCellsInSheet ||
           kind == ValidationErrorKind::TooManyCells;
}

} // namespace

std::expected<void, ValidationError> check_edit_limit(ValidationErrorKind kind, std::string_view limit_name,
                                                      std::uint64_t actual, std::uint64_t limit)
{
    assert(is_edit_limit_kind(kind) && "not an edit limit");
    if (actual <= limit)
        return {};
    return std::unexpected(ValidationError::limit_exceeded(kind, limit_name, actual, limit));
}

std::expected<void, ValidationError> check_sheet_count(std::uint64_t count)
{
    return check_edit_limit(ValidationErrorKind::TooManySheets, "max_sheets", count, edit_limits.max_sheets);
}

std::expected<void, ValidationError> check_defined_name_count(std::uint64_t count)
{
    return check_edit_limit(ValidationErrorKind::TooManyDefinedNames, "max_defined_names", count,
                            edit_limits.max_defined_names);
}

std::expected<void, ValidationError> check_sheet_cell_count(std::uint64_t count)
{
    return check_edit_limit(ValidationErrorKind::TooManyCellsInSheet, "max_cells_per_sheet", count,
                            edit_limits.max_cells_per_sheet);
}

std::expected<void, ValidationError> check_cell_count(std::uint64_t count)
{
    return check_edit_limit(ValidationErrorKind::TooManyCells, "max_cells", count, edit_limits.max_cells);
}

std::expected<void, ValidationError> check_formula_bytes(std::uint64_t bytes, std::string_view owner)
{
    constexpr std::string_view limit_name = "max_formula_bytes";
    if (owner.empty() || bytes <= edit_limits.max_formula_bytes)
        return check_edit_limit(ValidationErrorKind::FormulaTooLong, limit_name, bytes, edit_limits.max_formula_bytes);
    std::string owned_name = std::string(owner) + ": " + std::string(limit_name);
    return check_edit_limit(ValidationErrorKind::FormulaTooLong, owned_name, bytes, edit_limits.max_formula_bytes);
}

std::optional<std::string> edit_limit_detail(const ValidationError& error)
{
    if (!is_edit_limit_kind(error.kind()))
        return std::nullopt;
    return error.text() + ": " + std::to_string(*error.number("actual")) + " > " + std::to_string(*error.number("limit"));
}

} // namespace brindlex::workbook
