// The styles part of a document-backed save: the source part patched in two
// streaming passes (new number formats, new cell formats derived from each
// edited cell's own, the two counts), or the canonical part when the source
// has none; with the style index of every cell whose number format was set.
#pragma once

#include "brindlex/workbook/cell.h"
#include "brindlex/workbook/document.h"
#include "brindlex/xlsx/write/save_limits.h"
#include "brindlex/xlsx/write/write_error.h"

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace brindlex::xlsx {

inline constexpr std::string_view unavailable_base_style_detail = "cell references an unavailable base style";
inline constexpr std::string_view missing_cell_formats_detail = "styles part does not contain cellXfs";

/// One cell's number format, derived from the source cell format `base_style`
/// (its `s`, 0 for none or on an added sheet).
struct StyleRequest {
    std::uint64_t base_style = 0;
    workbook::NumberFormat number_format;
};

using StyleRequests = std::map<workbook::SheetCell, StyleRequest>;

struct StylesUpdate {
    std::string styles_xml;
    std::map<workbook::SheetCell, std::uint64_t> cell_styles;  // one entry per request
};

/// Nothing for no requests; the patched source part when there is one; else
/// the canonical styles part, where every base style must be 0. Requests that
/// share a base and an id share one new cell format, numbered in key order.
[[nodiscard]] std::expected<std::optional<StylesUpdate>, XlsxWriteError>
update_styles_part(std::optional<std::string_view> source_styles, std::string_view part_name,
                   const StyleRequests& requests, const SaveLimits& limits);

} // namespace brindlex::xlsx
