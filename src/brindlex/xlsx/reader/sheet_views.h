// The primary sheet view of a worksheet: its right-to-left flag and its
// frozen pane. Panes in any other state are only reported, never interpreted.
#pragma once

#include "brindlex/xlsx/reader/presentation.h"
#include "brindlex/xlsx/reader/xml_reading.h"

namespace brindlex::xlsx {

/// Walk state of one worksheet part.
struct ViewFlags {
    bool current_view_is_primary = false;
    bool primary_view_seen = false;
    bool pane_seen = false;
};

[[nodiscard]] std::expected<void, XlsxReadError> read_sheet_view(std::span<const XmlAttribute> attributes,
                                                                 workbook::SheetId sheet_id,
                                                                 WorkbookPresentation& presentation,
                                                                 const PartReadContext& context, ViewFlags& flags);

/// Called only for panes that are direct children of the primary view.
[[nodiscard]] std::expected<void, XlsxReadError> read_pane(std::span<const XmlAttribute> attributes,
                                                           workbook::SheetId sheet_id,
                                                           WorkbookPresentation& presentation,
                                                           const PartReadContext& context, ViewFlags& flags);

/// A split count: absent is 0; otherwise a whole number from 1 to 4294967295.
[[nodiscard]] std::expected<std::uint32_t, XlsxReadError> parse_pane_split(std::optional<std::string_view> text,
                                                                           const PartReadContext& context);

} // namespace brindlex::xlsx
