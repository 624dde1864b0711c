// Code tables, display and the builders of package read errors.
#include "brindlex/xlsx/package/read_error.h"

#include <array>

namespace brindlex::xlsx {
namespace {

// Builds, copies and renders package read errors, with their fixed texts held in one table indexed
// by the numeric code. Builders take an error by value and return it, so calls chain by moving the
// same error along. A cause is boxed and may itself own a nested read error, which makes a chain
// that clone and debug follow recursively.
struct CodeRow {
    std::string_view variant;
    std::string_view code;
    std::string_view message;
};

// Rows and enumerators expand from the same list, which keeps them in step: Io is row 0 and
// InvalidZip row 1. Reordering the list changes the numeric codes too.
constexpr std::array<CodeRow, xlsx_read_error_code_count> code_rows = {{
#define BX_XLSX_READ_ERROR_ROW(variant, code, message) {#variant, code, message},
    BX_XLSX_READ_ERRORS(BX_XLSX_READ_ERROR_ROW)
#undef BX_XLSX_READ_ERROR_ROW
}};

std::string_view cause_kind_name(ReadErrorCauseKind kind)
{
    switch (kind) {
    case ReadErrorCauseKind::Encoding: return "Encoding";
    case ReadErrorCauseKind::Io: return "Io";
    case ReadErrorCauseKind::Float: return "Float";
    case ReadErrorCauseKind::Validation: return "Validation";
    case ReadErrorCauseKind::Xml: return "Xml";
    case ReadErrorCauseKind::FromUtf8: return "FromUtf8";
    case ReadErrorCauseKind::Int: return "Int";
    case ReadErrorCauseKind::Reserve: return "Reserve";
    case ReadErrorCauseKind::ReadError: return "ReadError";
    case ReadErrorCauseKind::Attr: return "Attr";
    case ReadErrorCauseKind::Utf8: return "Utf8";
    case ReadErrorCauseKind::Zip: return "Zip";
    }
    // Reached only for a value that matches no enumerator.
    return "Unknown";
}

void render_optional(std::string& out, const BoxedOptional<std::string>& value)
{
    if (value) {
        out += "Some(\"";
        out += *value;
        out += "\")";
    } else {
        out += "None";
    }
}

} // namespace

// The index is not range-checked, so the code must be a real enumerator; the message and variant
// lookups rely on the same rule.
std::string_view xlsx_read_error_code(XlsxReadErrorCode code) { return code_rows[static_cast<std::size_t>(code)].code; }

std::string_view xlsx_read_error_message(XlsxReadErrorCode code)
{
    return code_rows[static_cast<std::size_t>(code)].message;
}

std::string_view xlsx_read_error_variant(XlsxReadErrorCode code)
{
    return code_rows[static_cast<std::size_t>(code)].variant;
}

// The unique_ptr cause rules out an implicit copy, so duplicating an error has to be asked for
// here.
XlsxReadError XlsxReadError::clone() const
{
    XlsxReadError copy(code);
    copy.detail = detail;
    copy.source_id = source_id;
    if (cause) {
        copy.cause = std::make_unique<ReadErrorCause>(
            ReadErrorCause{cause->kind, cause->code, cause->message, nullptr});
        // The cause is first built with a null nested error, then this recursion fills it, one
        // call per level of the chain.
        if (cause->nested)
            copy.cause->nested = std::make_unique<XlsxReadError>(cause->nested->clone());
    }
    return copy;
}

std::string XlsxReadError::display() const { return message_with_detail(xlsx_read_error_message(code), detail); }

std::string XlsxReadError::debug() const
{
    std::string out = "XlsxReadError { code: ";
    out += xlsx_read_error_variant(code);
    out += ", detail: ";
    render_optional(out, detail);
    out += ", source_id: ";
    render_optional(out, source_id);
    out += ", cause: ";
    if (!cause) {
        out += "None";
    } else {
        out += "Some(";
        out += cause_kind_name(cause->kind);
        out += "(\"";
        // A nested error is rendered in full in place of its message, so the output holds one
        // "XlsxReadError { ... }" inside another.
        out += cause->nested ? cause->nested->debug() : cause->message;
        out += "\"))";
    }
    out += " }";
    return out;
}

XlsxReadError read_error_with_detail(XlsxReadError error, std::string detail)
{
    // Asks the string to drop spare capacity before it is stored for the life of the error.
    detail.shrink_to_fit();
    error.detail = std::move(detail);
    return error;
}

XlsxReadError read_error_with_source_id(XlsxReadError error, std::string source_id)
{
    error.source_id = std::move(source_id);
    return error;
}

XlsxReadError read_error_with_cause(XlsxReadError error, ReadErrorCauseKind kind, std::string message,
                                    std::string cause_code)
{
    // The assignment frees an earlier cause together with any error nested in it. The nested
    // pointer starts null; the overload taking a read error sets it afterwards.
    error.cause = std::make_unique<ReadErrorCause>(
        ReadErrorCause{kind, std::move(cause_code), std::move(message), nullptr});
    return error;
}

XlsxReadError read_error_with_cause(XlsxReadError error, const XmlTextError& cause)
{
    return read_error_with_cause(std::move(error), ReadErrorCauseKind::Xml, cause.message());
}

XlsxReadError read_error_with_cause(XlsxReadError error, XlsxReadError nested)
{
    // The display text and code must be read while the nested error is intact, because it is moved
    // into the cause at the end.
    std::string message = nested.display();
    error = read_error_with_cause(std::move(error), ReadErrorCauseKind::ReadError, std::move(message),
                                  std::string(nested.code_text()));
    error.cause->nested = std::make_unique<XlsxReadError>(std::move(nested));
    return error;
}

XlsxReadError xml_syntax_read_error(const XmlSyntaxError& error, XlsxReadErrorCode structure_code,
                                    std::string source_id)
{
    switch (error.kind) {
    case XmlSyntaxKind::Structure:
        // The tokenizer's text goes only into the cause, so display() shows just the fixed message
        // of the structure code.
        return read_error_with_cause(make_read_error(structure_code, std::nullopt, std::move(source_id)),
                                     ReadErrorCauseKind::Xml, error.display());
    case XmlSyntaxKind::WellFormedness: {
        // The detail is put together before source_id is moved into the error; for
        // "xl/workbook.xml" it starts with "xl/workbook.xml: ".
        std::string detail = source_id + ": " + error.display();
        return make_read_error(XlsxReadErrorCode::InvalidXml, std::move(detail), std::move(source_id));
    }
    }
    return make_read_error(structure_code, std::nullopt, std::move(source_id));
}

std::string utf8_error_message(std::size_t offset)
{
    // An offset of 4 gives "invalid utf-8 sequence from index 4"; the offset is whatever position
    // the caller measured.
    return "invalid utf-8 sequence from index " + std::to_string(offset);
}

XlsxReadError read_error_from_zip(const ZipError& zip_error)
{
    return read_error_with_cause(XlsxReadError(XlsxReadErrorCode::InvalidZip), ReadErrorCauseKind::Zip,
                                 zip_error.message());
}

// std::nullopt leaves a field absent, which debug() renders as None, whereas an empty string
// counts as present.
XlsxReadError make_read_error(XlsxReadErrorCode code, std::optional<std::string> detail,
                              std::optional<std::string> source_id)
{
    XlsxReadError error(code);
    error.detail = std::move(detail);
    error.source_id = std::move(source_id);
    return error;
}

XlsxReadError read_limit_error(ReadLimit limit, std::uint64_t actual, LimitDetail detail,
                               std::optional<std::string_view> source_id)
{
    std::optional<std::string> text;
    // Without LimitDetail::Actual the measured value is dropped; with it, 1025 becomes the detail
    // "1025".
    if (detail == LimitDetail::Actual)
        text = std::to_string(actual);
    std::optional<std::string> id;
    // Copies the viewed text so that the error can outlive the caller's string.
    if (source_id)
        id = std::string(*source_id);
    return make_read_error(read_limit_code(limit), std::move(text), std::move(id));
}

// The name is a view that ZeroLimit does not own, so its text must still exist when this or
// debug() runs.
std::string ZeroLimit::display() const
{
    std::string text = "read limit must be greater than zero: ";
    text += name;
    return text;
}

std::string ZeroLimit::debug() const
{
    std::string text = "ZeroLimit { name: \"";
    text += name;
    text += "\" }";
    return text;
}

} // namespace brindlex::xlsx
