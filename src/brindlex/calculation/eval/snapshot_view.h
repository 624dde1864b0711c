// The workbook snapshot as the evaluator reads it: sheets in workbook order
// with their ids and stored cells, the used extent, the array-formula anchors
// and the defined names, all through these few lookups.
#pragma once

#include "brindlex/calculation/runtime/runtime_value.h"
#include "brindlex/workbook/workbook_model.h"

#include <cstdint>
#include <optional>
#include <string_view>

namespace brindlex::calculation {

using WorkbookSnapshot = workbook::WorkbookModel;

/// A stored cell as a read sees it: a formula, or a literal (errors already
/// as formula errors, texts shared with the cell).
struct StoredCell {
    bool is_formula = false;
    RuntimeValue literal;
};

[[nodiscard]] inline std::uint64_t sheet_count(const WorkbookSnapshot& snapshot) { return snapshot.sheets.size(); }

[[nodiscard]] inline std::uint32_t sheet_id_at(const WorkbookSnapshot& snapshot, std::uint64_t position)
{
    return snapshot.sheets[static_cast<std::size_t>(position)].id;
}

/// None when the sheet position is out of range or nothing is stored there.
[[nodiscard]] std::optional<StoredCell> find_stored_cell(const WorkbookSnapshot& snapshot, std::uint64_t sheet,
    std::uint32_t row, std::uint32_t column);

/// The last row (and column) holding a stored cell; none for an empty sheet.
[[nodiscard]] std::optional<std::uint32_t> sheet_last_stored_row(const WorkbookSnapshot& snapshot, std::uint64_t sheet);
[[nodiscard]] std::optional<std::uint32_t> sheet_last_stored_column(const WorkbookSnapshot& snapshot,
    std::uint64_t sheet);

/// The position of the defined name with that case-insensitive name in exactly
/// that scope (0 for the workbook).
[[nodiscard]] std::optional<std::size_t> lookup_defined_name(const WorkbookSnapshot& snapshot, std::uint32_t scope,
    std::string_view name);

/// The position of the sheet with that case-insensitive name.
[[nodiscard]] std::optional<std::uint64_t> sheet_position_by_name(const WorkbookSnapshot& snapshot,
    std::string_view name);

/// Whether the cell holds an array formula of either kind (its anchor).
[[nodiscard]] bool stored_array_anchor(const WorkbookSnapshot& snapshot, std::uint64_t sheet, std::uint32_t row,
    std::uint32_t column);

} // namespace brindlex::calculation
