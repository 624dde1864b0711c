// The edit services: every change a caller makes, as a batch converted into
// edit operations, prepared on a draft of the document and installed whole.
// A single edit is a one-change batch at the current revision.
#pragma once

#include "brindlex/service/edit/edit_records.h"
#include "brindlex/service/interop_error.h"
#include "brindlex/service/query.h"
#include "brindlex/service/session.h"
#include "brindlex/workbook/cell_location.h"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brindlex::service {

/// The answer of a committed batch.
struct EditResult {
    std::uint32_t schema_version = 1; ///< 2 in the result of a second-version batch
    std::uint64_t base_revision = 0;
    std::uint64_t result_revision = 0; ///< base + 1 when the batch changed anything
    std::uint64_t applied_change_count = 0;
    std::vector<CellReference> changed_cells;             ///< content or number format; by sheet id, row, column
    std::vector<CellReference> calculation_changed_cells; ///< content only
    std::vector<workbook::SheetId> created_sheet_ids;     ///< in change order
    bool topology_changed = false;
    bool calculation_metadata_changed = false;
};

struct EditResultV2 {
    EditResult edit; ///< with schema_version 2
    std::vector<workbook::TableId> changed_table_ids; ///< ascending
};

[[nodiscard]] std::expected<EditResult, InteropError>
edit_apply_changes(WorkbookSession& session, std::uint64_t expected_revision, EditBatchDto batch);
[[nodiscard]] std::expected<EditResultV2, InteropError>
edit_apply_changes_v2(WorkbookSession& session, std::uint64_t expected_revision, EditBatchV2Dto batch);

[[nodiscard]] std::expected<void, InteropError> edit_set_value(WorkbookSession& session, std::string_view sheet,
                                                               std::string_view address, WritableCellValueDto value);
[[nodiscard]] std::expected<void, InteropError> edit_set_formula(WorkbookSession& session, std::string_view sheet,
                                                                 std::string_view address, std::string_view formula,
                                                                 std::optional<std::string> dynamic_range);
/// "cell Sheet1!B2" ('My sheet'!B2 for a name that cannot stand bare): how a
/// single-cell edit's refusal names the cell it was given; "sheet Sheet1" for
/// an address that is no one cell.
[[nodiscard]] std::string single_cell_text(std::string_view sheet, std::string_view address);
/// The refusal of a single-cell edit naming its cell after the detail
/// ("...; cell Sheet1!B2"), as a batch's names the change; one whose detail
/// names the cell already is kept.
[[nodiscard]] InteropError single_cell_refusal(InteropError error, std::string_view sheet, std::string_view address);
/// True when a cell was stored at the address before the edit.
[[nodiscard]] std::expected<bool, InteropError> edit_clear_cell(WorkbookSession& session, std::string_view sheet,
                                                                std::string_view address);
/// The new sheet's id.
[[nodiscard]] std::expected<workbook::SheetId, InteropError> edit_add_sheet(WorkbookSession& session,
                                                                            std::string_view name);
[[nodiscard]] std::expected<void, InteropError> edit_rename_sheet(WorkbookSession& session,
                                                                  std::string_view current_name,
                                                                  std::string_view new_name);

} // namespace brindlex::service
