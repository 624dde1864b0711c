// The one error type of package writing and saving: a kind (which fixes the
// code and the message), an optional detail and source id, and an optional
// owned cause from a library facility, the model or package reading.
#pragma once

#include "brindlex/common/kind_texts.h"
#include "brindlex/workbook/validation_error.h"
#include "brindlex/xlsx/package/read_error.h"
#include "brindlex/xlsx/write/save_limits.h"
#include "brindlex/xlsx/write/write_error_list.h"

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace brindlex::xlsx {

enum class XlsxWriteErrorKind : std::uint8_t { BX_XLSX_WRITE_ERRORS(BX_KIND_ENUMERATOR) };

inline constexpr std::size_t xlsx_write_error_kind_count = BX_KIND_COUNT(BX_XLSX_WRITE_ERRORS);

/// The dotted code ("xlsx.write.io").
[[nodiscard]] std::string_view xlsx_write_error_code(XlsxWriteErrorKind kind);
/// The fixed English message of a kind.
[[nodiscard]] std::string_view xlsx_write_error_message(XlsxWriteErrorKind kind);

/// What an attached cause came from.
enum class WriteErrorCauseKind : std::uint8_t { Xml, XmlAttribute, XmlEncoding, Utf8, Int, Zip, Io, Validation, Read };

/// An owned cause: its kind and its own text; a validation or read error is kept whole.
struct WriteErrorCause {
    WriteErrorCauseKind kind;
    std::string message;
    std::optional<workbook::ValidationError> validation;
    std::unique_ptr<XlsxReadError> read_error;
};

struct XlsxWriteError {
    XlsxWriteErrorKind kind;
    std::optional<std::string> detail;
    std::optional<std::string> source_id;
    std::unique_ptr<WriteErrorCause> cause;

    explicit XlsxWriteError(XlsxWriteErrorKind error_kind) : kind(error_kind) {}
    XlsxWriteError(XlsxWriteError&&) noexcept = default;
    XlsxWriteError& operator=(XlsxWriteError&&) noexcept = default;

    [[nodiscard]] std::string_view code() const { return xlsx_write_error_code(kind); }
    /// The kind's message, then ": " and the detail when one is present (an
    /// empty detail still adds ": "). Source id and cause are not shown.
    [[nodiscard]] std::string display() const;
};

[[nodiscard]] XlsxWriteError write_error_with_detail(XlsxWriteError error, std::string detail);
[[nodiscard]] XlsxWriteError write_error_with_source_id(XlsxWriteError error, std::string source_id);

/// Each replaces an earlier cause; kind, detail and source id stay. The one
/// cause builder: a cause of the given kind with its own text.
[[nodiscard]] XlsxWriteError write_error_with_cause(XlsxWriteError error, WriteErrorCauseKind kind,
                                                    std::string message);
/// An operating-system error number as the I/O cause (its strerror text).
[[nodiscard]] XlsxWriteError write_error_with_errno_cause(XlsxWriteError error, int error_number);
[[nodiscard]] XlsxWriteError write_error_with_validation_cause(XlsxWriteError error, workbook::ValidationError cause);
[[nodiscard]] XlsxWriteError write_error_with_read_error_cause(XlsxWriteError error, XlsxReadError cause);

/// Kind resource_limit_exceeded, detail "<limit>: <actual> > <limit value>",
/// no source id, no cause. The caller compares; this only builds.
[[nodiscard]] XlsxWriteError limit_exceeded_write_error(std::string_view limit_name, unsigned __int128 actual,
                                                        unsigned __int128 limit);
[[nodiscard]] XlsxWriteError limit_exceeded_write_error(std::string_view limit_name, std::uint64_t actual,
                                                        std::uint64_t limit);
/// The same, naming the part as its source id.
[[nodiscard]] XlsxWriteError rewrite_limit_error(std::string_view part_name, std::string_view limit_name,
                                                 std::uint64_t actual, std::uint64_t limit);
/// Nothing when `actual` is within `bound`, the value of the save limit
/// `limit`; else limit_exceeded_write_error under the limit's name, with
/// `part_name` as its source id when one is given.
[[nodiscard]] inline std::expected<void, XlsxWriteError>
check_save_limit(SaveLimit limit, unsigned __int128 actual, std::uint64_t bound,
                 std::optional<std::string_view> part_name = std::nullopt)
{
    if (actual <= bound) [[likely]]
        return {};
    XlsxWriteError error = limit_exceeded_write_error(save_limit_name(limit), actual, static_cast<unsigned __int128>(bound));
    if (part_name)
        return std::unexpected(write_error_with_source_id(std::move(error), std::string(*part_name)));
    return std::unexpected(std::move(error));
}
/// The same against `limits`' own value of the limit.
[[nodiscard]] inline std::expected<void, XlsxWriteError>
check_save_limit(const SaveLimits& limits, SaveLimit limit, unsigned __int128 actual,
                 std::optional<std::string_view> part_name = std::nullopt)
{
    return check_save_limit(limit, actual, limits.limit(limit), part_name);
}
/// Kind invalid_package_plan, the given source id, no detail, the read error as cause.
[[nodiscard]] XlsxWriteError part_name_write_error(std::string_view source_id, XlsxReadError read_error);

/// A new error of the kind with a fixed detail.
[[nodiscard]] XlsxWriteError make_write_error(XlsxWriteErrorKind kind, std::optional<std::string_view> detail = std::nullopt);

/// Decimal text of an unsigned 128-bit number, in full.
[[nodiscard]] std::string decimal_text(unsigned __int128 value);

} // namespace brindlex::xlsx
