// The warnings an open records beside the model; the presentation records
// themselves are the model's (workbook/presentation.h).
#pragma once

#include "brindlex/workbook/address.h"
#include "brindlex/workbook/presentation.h"
#include "brindlex/workbook/provider.h"
#include "brindlex/workbook/workbook.h"
#include "brindlex/xlsx/reader/phonetic.h"

#include <map>
#include <optional>
#include <vector>

namespace brindlex::xlsx {

using workbook::CellAnnotation;
using workbook::ColumnPhonetic;
using workbook::SheetPresentation;
using workbook::WorkbookPresentation;

/// Builds a level-1 warning located at the part (and sheet and cell when
/// given); the message is the fixed text, then ": " and the detail.
[[nodiscard]] workbook::Diagnostic make_read_warning(std::string_view source_id, std::string_view code,
                                                     std::string_view message, std::optional<std::string_view> detail,
                                                     std::optional<workbook::SheetId> sheet_id,
                                                     std::optional<workbook::CellAddress> cell = std::nullopt);

} // namespace brindlex::xlsx
