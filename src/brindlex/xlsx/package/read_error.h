// The one error type of package reading: a stable code, an optional detail and
// source id, and an optional boxed cause from a library facility or the model.
#pragma once

#include "brindlex/common/common.h"
#include "brindlex/common/kind_texts.h"
#include "brindlex/workbook/read_limits.h"
#include "brindlex/xlsx/package/read_error_list.h"
#include "brindlex/xlsx/package/xml_tokenizer.h"
#include "brindlex/xlsx/package/zip_archive.h"

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace brindlex::xlsx {

// Package reading checks the limits the model records on the workbook it loads.
using workbook::ReadLimit;
using workbook::ReadLimits;

enum class XlsxReadErrorCode : std::uint8_t { BX_XLSX_READ_ERRORS(BX_KIND_ENUMERATOR) };

inline constexpr std::size_t xlsx_read_error_code_count = BX_KIND_COUNT(BX_XLSX_READ_ERRORS);

/// The dotted code text ("xlsx.too_many_entries").
[[nodiscard]] std::string_view xlsx_read_error_code(XlsxReadErrorCode code);
/// The fixed English message of a code.
[[nodiscard]] std::string_view xlsx_read_error_message(XlsxReadErrorCode code);
/// The variant name ("TooManyEntries"), used by the debug rendering.
[[nodiscard]] std::string_view xlsx_read_error_variant(XlsxReadErrorCode code);

/// The text a package error or warning shows: its fixed message, then ": "
/// and the detail when one is present (an empty detail still adds ": ").
/// `detail` is an optional text, plain or boxed.
template <typename OptionalDetail>
[[nodiscard]] std::string message_with_detail(std::string_view message, const OptionalDetail& detail)
{
    std::string text(message);
    if (detail) {
        text += ": ";
        text += *detail;
    }
    return text;
}

/// What kind of underlying failure a cause records.
enum class ReadErrorCauseKind : std::uint8_t {
    Encoding,   // bytes not valid in the part's encoding
    Io,         // reading a file or an archive entry
    Float,      // decimal floating-point parse
    Validation, // a workbook-model validation error
    Xml,        // malformed markup or reference
    FromUtf8,   // invalid UTF-8 in an owned buffer
    Int,        // integer parse (empty, invalid digit, overflow)
    Reserve,    // memory reservation
    ReadError,  // a nested read error
    Attr,       // malformed or repeated attribute
    Utf8,       // invalid UTF-8 in a borrowed text
    Zip,        // the ZIP reader
};

struct XlsxReadError;

/// A boxed cause: its kind, an optional code of its own (the validation code),
/// its display text, and, for a nested read error, that error.
struct ReadErrorCause {
    ReadErrorCauseKind kind;
    std::string code;
    std::string message;
    std::unique_ptr<XlsxReadError> nested;
};

/// The code inline; the detail, the source id and the cause each behind one
/// pointer, since most errors carry few of them.
struct XlsxReadError {
    XlsxReadErrorCode code;
    BoxedOptional<std::string> detail;
    BoxedOptional<std::string> source_id;
    std::unique_ptr<ReadErrorCause> cause;

    explicit XlsxReadError(XlsxReadErrorCode error_code) : code(error_code) {}
    XlsxReadError(XlsxReadError&&) noexcept = default;
    XlsxReadError& operator=(XlsxReadError&&) noexcept = default;
    /// Deep copy (the cause chain included).
    [[nodiscard]] XlsxReadError clone() const;

    [[nodiscard]] std::string_view code_text() const { return xlsx_read_error_code(code); }
    /// The message, then ": " and the detail when one is present.
    [[nodiscard]] std::string display() const;
    /// "XlsxReadError { code: Variant, detail: ..., source_id: ..., cause: ... }".
    [[nodiscard]] std::string debug() const;
    /// The underlying cause, or null.
    [[nodiscard]] const ReadErrorCause* source() const { return cause.get(); }
};

[[nodiscard]] XlsxReadError read_error_with_detail(XlsxReadError error, std::string detail);
[[nodiscard]] XlsxReadError read_error_with_source_id(XlsxReadError error, std::string source_id);
/// The one cause builder: boxes a cause of the given kind (with the cause's own
/// code, such as a validation code, when it has one), releasing any earlier one.
[[nodiscard]] XlsxReadError read_error_with_cause(XlsxReadError error, ReadErrorCauseKind kind, std::string message,
                                                  std::string cause_code = {});
/// A reference or namespace-declaration failure as an Xml cause.
[[nodiscard]] XlsxReadError read_error_with_cause(XlsxReadError error, const XmlTextError& cause);
/// A nested read error as the cause: its display text and code, and the error itself.
[[nodiscard]] XlsxReadError read_error_with_cause(XlsxReadError error, XlsxReadError nested);
static_assert(sizeof(XlsxReadError) <= 32, "a read error stays small: rare parts are boxed");

/// A tokenizer failure of the part `source_id`: one of the structure with
/// `structure_code` and the tokenizer's text as cause; one of well-formedness
/// as InvalidXml whose detail names the part, what is wrong and the byte.
[[nodiscard]] XlsxReadError xml_syntax_read_error(const XmlSyntaxError& error, XlsxReadErrorCode structure_code,
                                                  std::string source_id);

/// "invalid utf-8 sequence from index N", the text carried by UTF-8 causes.
[[nodiscard]] std::string utf8_error_message(std::size_t offset);
/// A ZIP reader failure as an InvalidZip error (no detail, no source id).
[[nodiscard]] XlsxReadError read_error_from_zip(const ZipError& zip_error);

/// Shorthand used everywhere: code, optional detail, optional source id.
[[nodiscard]] XlsxReadError make_read_error(XlsxReadErrorCode code, std::optional<std::string> detail = std::nullopt,
                                            std::optional<std::string> source_id = std::nullopt);

/// The code a package over the read limit `limit` is refused with.
[[nodiscard]] constexpr XlsxReadErrorCode read_limit_code(ReadLimit limit)
{
    using enum XlsxReadErrorCode;
    BX_LIMIT_SWITCH(ReadLimits, limit, BX_READ_LIMITS, BX_LIMIT_LIST_COLUMN_CASE)
    return ArchiveTooLarge;
}

/// Whether the refusal over a read limit carries the actual value as its detail.
enum class LimitDetail : std::uint8_t { None, Actual };

/// The refusal over the read limit `limit`: its code, the decimal `actual` as
/// detail when `detail` asks for it, and `source_id` when one is given.
[[nodiscard]] XlsxReadError read_limit_error(ReadLimit limit, std::uint64_t actual, LimitDetail detail,
                                             std::optional<std::string_view> source_id);

/// Nothing when `actual` is within `limits`' limit `limit`; else read_limit_error.
[[nodiscard]] inline std::expected<void, XlsxReadError>
check_read_limit(const ReadLimits& limits, ReadLimit limit, std::uint64_t actual,
                 LimitDetail detail = LimitDetail::None, std::optional<std::string_view> source_id = std::nullopt)
{
    if (limits.within(limit, actual)) [[likely]]
        return {};
    return std::unexpected(read_limit_error(limit, actual, detail, source_id));
}

/// A read limit given as zero; raised by the output verification of a save.
struct ZeroLimit {
    std::string_view name;
    [[nodiscard]] std::string display() const;
    [[nodiscard]] std::string debug() const;
};

} // namespace brindlex::xlsx
