// The draft as the service sees it: the batch operations, the failures a
// batch can end with, and applying a batch to working copies of a document
// (all operations or none, one copy of the parts per batch, one re-validation
// of the whole workbook at the end) with the summary of what it changed.
#pragma once

#include "brindlex/draft/batch/edit_operation.h"
#include "brindlex/draft/batch/formula_edit/draft_edit_error.h"
#include "brindlex/workbook/address.h"
#include "brindlex/workbook/cell.h"
#include "brindlex/workbook/document.h"
#include "brindlex/workbook/provider.h"
#include "brindlex/workbook/table.h"

#include <cstdint>
#include <expected>
#include <optional>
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

/// A batch of one value write, made on the document itself when installed
/// instead of on a copy of it: the outcome collect_draft_changes gives, with
/// the document shared but for the cell written.
struct SingleCellWrite {
    workbook::SheetId sheet_id = 0;
    workbook::CellAddress cell;
    workbook::CellValue value;
    bool changes = false;  // false when the cell already holds the value: nothing is written
};

struct PreparedCellWrite {
    SingleCellWrite write;
    DraftChangeSummary summary;
};

/// The write and the summary collect_draft_changes would report, when the
/// batch is one SetValue of a non-blank value on a sheet of the document, at a
/// cell without an annotation, with a revision left; otherwise none, and the
/// general path decides (and reports any failure). Reads the document only.
[[nodiscard]] std::optional<PreparedCellWrite> prepare_single_cell_write(const workbook::WorkbookDocument& document,
                                                                         std::vector<EditOperation>& operations);

/// Makes a prepared write on the document it was prepared against: the cell
/// (keeping its number format), its journal mark, the used range widened
/// over it and the result revision. A write that changes nothing leaves the
/// document as it is. Costs a search of the cell store and of the journal.
void apply_single_cell_write(workbook::WorkbookDocument& document, SingleCellWrite write,
                             std::uint64_t result_revision);

} // namespace brindlex::draft
