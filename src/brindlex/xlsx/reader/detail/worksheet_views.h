// The primary sheet view of a worksheet: its right-to-left flag and its
// frozen pane. Panes in any other state are reported and left to the source.
#pragma once

#include "brindlex/xlsx/reader/worksheet_presentation.h"
#include "brindlex/xlsx/reader/xml_reading.h"

namespace brindlex::xlsx {

/// Kept by the worksheet walk; all false at the start of each part.
struct ViewFlags {
    bool current_view_is_primary = false;
    bool primary_view_seen = false;
    bool pane_seen = false;
};

[[nodiscard]] std::expected<void, XlsxReadError> read_sheet_view(std::span<const XmlAttribute> attributes,
                                                                 workbook::SheetId sheet_id,
                                                                 WorkbookPresentation& presentation,
                                                                 const PartReadContext& context, ViewFlags& flags);

[[nodiscard]] std::expected<void, XlsxReadError> read_pane(std::span<const XmlAttribute> attributes,
                                                           workbook::SheetId sheet_id,
                                                           WorkbookPresentation& presentation,
                                                           const PartReadContext& context, ViewFlags& flags);

/// A split count of the attribute `name` (named by refusals): absent or 0 is
/// 0, else a whole number from 1 to 4294967295.
[[nodiscard]] std::expected<std::uint32_t, XlsxReadError> parse_pane_split(std::string_view name,
                                                                           std::optional<std::string_view> text,
                                                                           const PartReadContext& context);

} // namespace brindlex::xlsx
