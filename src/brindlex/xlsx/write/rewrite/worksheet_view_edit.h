// The frozen pane of a source worksheet set or removed in its primary view
// (the sheetView of workbookViewId 0); everything else copied as read.
#pragma once

#include "brindlex/workbook/workbook_model.h"
#include "brindlex/xlsx/write/rewrite/pass_forward.h"
#include "brindlex/xlsx/write/save_limits.h"
#include "brindlex/xlsx/write/write_error.h"

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace brindlex::xlsx {

inline constexpr std::string_view frozen_pane_root_detail = "worksheet root was not found while patching frozen panes";

/// The part with the primary view's panes replaced by `pane` (none removes
/// them and the selections' pane attributes). A missing view or `sheetViews`
/// is created for a new pane; a part with no place for one, a second primary
/// view, a view without workbookViewId or another root fails with
/// frozen_pane_root_detail. With `next`, that rewrite runs in the same
/// stream and its output is the result.
[[nodiscard]] std::expected<std::string, XlsxWriteError>
patch_frozen_panes(std::string_view xml, std::string_view part_name, const std::optional<workbook::FrozenPane>& pane,
                   const SaveLimits& limits, detail::ForwardedPatch* next = nullptr);

/// patch_frozen_panes behind an earlier rewrite of the same worksheet, in its
/// stream; `source_xml` sizes the output, and `pane`, `limits` and `next`
/// must outlive the result.
[[nodiscard]] std::unique_ptr<detail::ForwardedPatch>
forwarded_frozen_panes(std::string_view source_xml, std::string_view part_name,
                       const std::optional<workbook::FrozenPane>& pane, const SaveLimits& limits,
                       detail::ForwardedPatch* next);

} // namespace brindlex::xlsx
