// Turning the changes of an edit batch into engine edit operations: sheet
// names resolved to ids, addresses and ranges parsed, values, formulas and
// names built under the model's rules, enumerated texts mapped. Reads only
// the names and ids of the workbook's sheets and the keys of its defined
// names (to refuse a batch that would pass the count a package reopens
// with); all or nothing.
#pragma once

#include "brindlex/draft/draft.h"
#include "brindlex/service/edit/edit_records.h"
#include "brindlex/service/interop_error.h"
#include "brindlex/workbook/workbook_model.h"

#include <expected>
#include <vector>

namespace brindlex::service {

/// One operation per change, in change order; the first change that fails
/// ends the conversion with its error. Changes added or renamed sheets are
/// seen by the later changes of the same list: an added sheet carries the id
/// one above the highest so far. An empty list gives an empty list.
[[nodiscard]] std::expected<std::vector<draft::EditOperation>, InteropError>
convert_changes(const workbook::WorkbookModel& workbook, std::vector<WorkbookChangeDto> changes);

/// The same for a second-version list: every workbook change is converted
/// first (its failure wins over any table change), then the table changes
/// in order; the operations keep the order of the changes.
[[nodiscard]] std::expected<std::vector<draft::EditOperation>, InteropError>
convert_changes_v2(const workbook::WorkbookModel& workbook, std::vector<WorkbookChangeV2Dto> changes);

} // namespace brindlex::service
