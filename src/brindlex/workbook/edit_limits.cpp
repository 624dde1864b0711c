// The one check of the edit limits and the detail it reports.
#include "brindlex/workbook/edit_limits.h"

namespace brindlex::workbook {

namespace {

// Compares counts and lengths with the edit limits and words the result. The named checks each
// pick a limit and go through check_edit_limit, which builds the error; edit_limit_detail later
// turns such an error into a short text, using is_edit_limit_kind to pass over other errors.
bool is_edit_limit_kind(ValidationErrorKind kind)
{
    for (std::size_t index = 0; index < edit_limit_count; ++index) {
        if (edit_limit_error_kind(static_cast<EditLimit>(index)) == kind)
            return true;
    }
    return false;
}

} // namespace

std::expected<void, ValidationError> check_edit_limit(EditLimit limit, std::uint64_t actual, std::string_view owner)
{
    std::uint64_t bound = edit_limits.limit(limit);
    // The bound itself is allowed: for max_cell_text_units 32767 passes and 32768 is refused.
    if (actual <= bound)
        return {};
    ValidationErrorKind kind = edit_limit_error_kind(limit);
    if (owner.empty())
        return std::unexpected(ValidationError::limit_exceeded(kind, edit_limit_name(limit), actual, bound));
    std::string owned_name = std::string(owner) + ": " + std::string(edit_limit_name(limit));
    return std::unexpected(ValidationError::limit_exceeded(kind, owned_name, actual, bound));
}

std::expected<void, ValidationError> check_sheet_count(std::uint64_t count)
{
    return check_edit_limit(EditLimit::max_sheets, count);
}

std::expected<void, ValidationError> check_defined_name_count(std::uint64_t count)
{
    return check_edit_limit(EditLimit::max_defined_names, count);
}

// Covers one sheet only; the total over all sheets has its own bound in check_cell_count.
std::expected<void, ValidationError> check_sheet_cell_count(std::uint64_t count)
{
    return check_edit_limit(EditLimit::max_cells_per_sheet, count);
}

std::expected<void, ValidationError> check_cell_count(std::uint64_t count)
{
    return check_edit_limit(EditLimit::max_cells, count);
}

std::expected<void, ValidationError> check_formula_bytes(std::uint64_t bytes, std::string_view owner)
{
    return check_edit_limit(EditLimit::max_formula_bytes, bytes, owner);
}

std::optional<std::string> edit_limit_detail(const ValidationError& error)
{
    // The kind is tested first because both numbers are dereferenced below, so an error of these
    // kinds must carry "actual" and "limit".
    if (!is_edit_limit_kind(error.kind()))
        return std::nullopt;
    return error.text() + ": " + std::to_string(*error.number("actual")) + " > " + std::to_string(*error.number("limit"));
}

} // namespace brindlex::workbook
