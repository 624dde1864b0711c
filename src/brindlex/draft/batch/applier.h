// Carries out one edit batch on working copies of a document and assembles
// the edited draft: all operations or none, one copy of the parts per batch,
// one re-validation of the whole workbook at the end.
#pragma once

#include "brindlex/draft/batch/edit_operation.h"
#include "brindlex/draft/batch/formula_edit/draft_edit_error.h"
#include "brindlex/workbook/document.h"

#include <cstdint>
#include <expected>
#include <vector>

namespace brindlex::draft {

/// What one batch did; every list ascending except the created sheets, which
/// are in operation order.
struct DraftChangeSummary {
    std::uint64_t base_revision = 0;
    std::uint64_t result_revision = 0;  // base + 1 when anything changed, else the base
    std::uint64_t applied_change_count = 0;  // every operation, those that changed nothing included
    std::vector<workbook::SheetCell> changed_cells;
    std::vector<workbook::SheetCell> calculation_changed_cells;  // number-format writes excluded
    std::vector<workbook::SheetId> created_sheet_ids;
    bool topology_changed = false;  // formula cells, names, sheets or tables changed
    bool calculation_metadata_changed = false;  // the date system changed
    std::vector<workbook::TableId> changed_table_ids;

    friend bool operator==(const DraftChangeSummary&, const DraftChangeSummary&) = default;
};

/// The edited document (its semantic revision is the summary's result
/// revision) and what the batch changed.
struct DraftBatch {
    workbook::WorkbookDocument draft;
    DraftChangeSummary summary;
};

/// Applies the operations in order to working copies of `document`'s parts
/// (sheets, names, settings, presentation and edit journal; the source package
/// is shared) and assembles the draft from them. The first failing operation
/// ends the batch with its error; the assembly's model rules, an exhausted
/// revision and cancellation (RewriteCancelled) fail it as well. `document` is
/// only read. An empty list gives an unchanged copy. Both controls count over
/// the whole batch.
[[nodiscard]] std::expected<DraftBatch, DraftEditError> collect_draft_changes(const workbook::WorkbookDocument& document,
                                                                              std::vector<EditOperation> operations,
                                                                              RewriteControl& control,
                                                                              MaterializationBudget& budget);

} // namespace brindlex::draft
