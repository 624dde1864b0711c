// The system's own small styles part: one font, two fills, one border, one
// cell style, and one cell format per distinct number format in use.
#pragma once

#include "brindlex/workbook/cell.h"
#include "brindlex/xlsx/write/write_error.h"

#include <cstdint>
#include <expected>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace brindlex::xlsx {

inline constexpr std::string_view conflicting_number_format_detail =
    "one custom number-format ID is associated with multiple format codes";

/// Custom number formats by id, in id order.
using NumberFormatCodes = std::map<std::uint32_t, std::string>;

/// Entry 0 is the default format; no two entries are equal; custom ids map to one code each.
struct StylesPlan {
    std::vector<workbook::NumberFormat> cell_formats{workbook::NumberFormat{}};
    NumberFormatCodes custom_formats;
};

/// Adds one format to the plan: conflicting_part_operation when a custom id
/// (164 or more, with a code) already has another code.
[[nodiscard]] std::expected<void, XlsxWriteError> add_number_format(StylesPlan& plan, const workbook::NumberFormat& format);

/// The plan of a sequence of formats, read in order.
[[nodiscard]] std::expected<StylesPlan, XlsxWriteError> check_number_format_ids(std::span<const workbook::NumberFormat> formats);

/// The position of the first equal entry, 0 when none is equal.
[[nodiscard]] std::uint64_t style_index_of(const StylesPlan& plan, const workbook::NumberFormat& format);

/// The styles part text; fails only when a format code breaks the XML 1.0 rule.
[[nodiscard]] std::expected<std::string, XlsxWriteError> write_canonical_styles(const StylesPlan& plan);

/// `<numFmt numFmtId="id" formatCode="code"/>`; fails when the code breaks the XML 1.0 rule.
[[nodiscard]] std::expected<void, XlsxWriteError> write_num_fmt(std::string& out, std::uint32_t id,
                                                                std::string_view code);

/// One `numFmt` per format, in id order.
[[nodiscard]] std::expected<void, XlsxWriteError> write_num_fmt_elements(std::string& out,
                                                                         const NumberFormatCodes& formats);

/// The `numFmts` container with its count and its formats; nothing for no formats.
[[nodiscard]] std::expected<void, XlsxWriteError> write_num_fmts(std::string& out, const NumberFormatCodes& formats);

} // namespace brindlex::xlsx
