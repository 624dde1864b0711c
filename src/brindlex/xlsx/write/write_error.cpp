// Code tables, display and the builders of package write errors.
#include "brindlex/xlsx/write/write_error.h"

#include <array>
#include <cstring>

namespace brindlex::xlsx {
namespace {

// Builds package write errors and turns their kinds into text. The rows are expanded from the same
// macro list as the enum, so a kind's numeric value is the index of its row. Each
// write_error_with_ function takes an error by value, changes one part of it and returns it; since
// XlsxWriteError owns its cause and can only be moved, callers nest these calls or move the error
// through them. The limit errors are composed this way: format the detail, attach it, then add the
// part name.
struct KindRow {
    std::string_view code;
    std::string_view message;
};

constexpr std::array<KindRow, xlsx_write_error_kind_count> kind_rows = {{
#define BX_XLSX_WRITE_ERROR_ROW(variant, code, message) {code, message},
    BX_XLSX_WRITE_ERRORS(BX_XLSX_WRITE_ERROR_ROW)
#undef BX_XLSX_WRITE_ERROR_ROW
}};

} // namespace

// The kind indexes the table without a range check, so it must be one of the listed enumerators.
std::string_view xlsx_write_error_code(XlsxWriteErrorKind kind) { return kind_rows[static_cast<std::size_t>(kind)].code; }

std::string_view xlsx_write_error_message(XlsxWriteErrorKind kind)
{
    return kind_rows[static_cast<std::size_t>(kind)].message;
}

std::string XlsxWriteError::display() const { return message_with_detail(xlsx_write_error_message(kind), detail); }

XlsxWriteError write_error_with_detail(XlsxWriteError error, std::string detail)
{
    error.detail = std::move(detail);
    return error;
}

XlsxWriteError write_error_with_source_id(XlsxWriteError error, std::string source_id)
{
    error.source_id = std::move(source_id);
    return error;
}

XlsxWriteError write_error_with_cause(XlsxWriteError error, WriteErrorCauseKind kind, std::string message)
{
    // A fresh cause replaces the old one whole, so its validation and read_error start out empty.
    error.cause = std::make_unique<WriteErrorCause>(WriteErrorCause{kind, std::move(message), std::nullopt, nullptr});
    return error;
}

XlsxWriteError write_error_with_errno_cause(XlsxWriteError error, int error_number)
{
    // The strerror text is copied at once because a later call may overwrite its buffer.
    return write_error_with_cause(std::move(error), WriteErrorCauseKind::Io,
                                  std::string(std::strerror(error_number)));
}

XlsxWriteError write_error_with_validation_cause(XlsxWriteError error, workbook::ValidationError cause)
{
    // The text is taken first, since cause is moved away below.
    std::string message = cause.message();
    error = write_error_with_cause(std::move(error), WriteErrorCauseKind::Validation, std::move(message));
    // This must follow the call above, which allocates the cause being filled here.
    error.cause->validation = std::move(cause);
    return error;
}

XlsxWriteError write_error_with_read_error_cause(XlsxWriteError error, XlsxReadError cause)
{
    std::string message = cause.display();
    error = write_error_with_cause(std::move(error), WriteErrorCauseKind::Read, std::move(message));
    // The read error is kept on the heap beside its text, again only once the new cause exists.
    error.cause->read_error = std::make_unique<XlsxReadError>(std::move(cause));
    return error;
}

std::string decimal_text(unsigned __int128 value)
{
    // Zero would skip the digit loop and give an empty text.
    if (value == 0)
        return "0";
    // The largest 128-bit value has 39 decimal digits; no terminator is stored because length
    // counts them.
    char digits[40];
    std::size_t length = 0;
    while (value != 0) {
        // Digits come out lowest first: 120 is stored as 0, 2, 1 and read backwards below.
        digits[length++] = static_cast<char>('0' + static_cast<int>(value % 10));
        value /= 10;
    }
    std::string text;
    text.reserve(length);
    while (length > 0)
        text.push_back(digits[--length]);
    return text;
}

XlsxWriteError limit_exceeded_write_error(std::string_view limit_name, unsigned __int128 actual, unsigned __int128 limit)
{
    std::string detail(limit_name);
    // For example, max_entries with 12 against 10 gives "max_entries: 12 > 10".
    detail += ": ";
    detail += decimal_text(actual);
    detail += " > ";
    detail += decimal_text(limit);
    return write_error_with_detail(XlsxWriteError(XlsxWriteErrorKind::ResourceLimitExceeded), std::move(detail));
}

XlsxWriteError limit_exceeded_write_error(std::string_view limit_name, std::uint64_t actual, std::uint64_t limit)
{
    // The casts select the 128-bit overload; without them this function would call itself.
    return limit_exceeded_write_error(limit_name, static_cast<unsigned __int128>(actual),
                                      static_cast<unsigned __int128>(limit));
}

XlsxWriteError rewrite_limit_error(std::string_view part_name, std::string_view limit_name, std::uint64_t actual,
                                   std::uint64_t limit)
{
    return write_error_with_source_id(limit_exceeded_write_error(limit_name, actual, limit), std::string(part_name));
}

XlsxWriteError part_name_write_error(std::string_view source_id, XlsxReadError read_error)
{
    // The detail stays unset, so display shows only the kind's message and the reason is found in
    // the cause.
    XlsxWriteError error(XlsxWriteErrorKind::InvalidPackagePlan);
    error.source_id = std::string(source_id);
    return write_error_with_read_error_cause(std::move(error), std::move(read_error));
}

XlsxWriteError make_write_error(XlsxWriteErrorKind kind, std::optional<std::string_view> detail)
{
    XlsxWriteError error(kind);
    if (detail)
        error.detail = std::string(*detail);
    return error;
}

} // namespace brindlex::xlsx
