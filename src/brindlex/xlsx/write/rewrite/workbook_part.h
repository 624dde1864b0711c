// The workbook part of a source package rewritten after edits: the sheet list
// (renamed, re-shown and added sheets), the date system, a workbook view where
// frozen panes need one, the defined names and, last, the calculation properties.
#pragma once

#include "brindlex/workbook/provider.h"
#include "brindlex/workbook/workbook_model.h"
#include "brindlex/xlsx/write/rewrite/part_rewrite.h"
#include "brindlex/xlsx/write/save_limits.h"
#include "brindlex/xlsx/write/write_error.h"

#include <expected>
#include <map>
#include <string>
#include <string_view>

namespace brindlex::xlsx {

/// The relationship Id under which each sheet added since the open is reached.
using AddedSheetRelationshipIds = std::map<workbook::SheetId, std::string>;

/// What the save plan hands to the workbook part rewrite besides the bytes.
struct WorkbookPartInputs {
    const workbook::WorkbookModel& source_model;  // as the open built it
    const workbook::WorkbookModel& draft;         // as it is saved
    const AddedSheetRelationshipIds& added_sheet_relationship_ids;
    bool require_full_recalculation = false;  // handed on to the calcPr pass
    bool workbook_view_needed = false;        // some draft sheet has frozen panes
};

/// The new workbook part. Every source `sheet` element comes out rebuilt (kept
/// attributes, then name, sheetId and state); added sheets follow the last
/// one; the `definedNames` element is copied when the names are unchanged and
/// written from the draft otherwise; then calcPr follows the draft's settings.
/// A draft that dropped or reordered source sheets fails before any output.
[[nodiscard]] std::expected<std::string, XlsxWriteError>
rewrite_workbook_part(std::string_view xml, std::string_view part_name, const WorkbookPartInputs& inputs,
                      const SaveLimits& limits);

/// True when the draft's names differ from the source's in count, order or
/// any field (texts compared byte for byte).
[[nodiscard]] bool defined_names_changed(const workbook::WorkbookModel& source_model,
                                         const workbook::WorkbookModel& draft);

/// Appends the draft's names as one element named `element_name`; nothing for
/// a draft without names. A name scoped to a sheet the draft lacks fails.
/// A name whose formula equals the one `source_model` holds for it keeps its
/// text as read; every other formula is written in its stored form.
[[nodiscard]] std::expected<void, XlsxWriteError> write_defined_names(std::string& out, std::string_view element_name,
                                                                      const workbook::WorkbookModel& draft,
                                                                      std::string_view part_name,
                                                                      const workbook::WorkbookModel* source_model = nullptr);

} // namespace brindlex::xlsx
