// The workbook snapshot as the evaluator reads it: sheets in workbook order with
// their ids, names and stored cells, and the defined names.
// FIXME: a stand-in with the fields the evaluator reads, until the workbook
// model's snapshot lands; only the accessors below change then.
#pragma once

#include "brindlex/calculation/runtime/runtime_value.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace brindlex::calculation {

/// A stored cell: a literal (errors already as formula errors) or a formula.
struct StoredCell {
    bool is_formula = false;
    bool array_anchor = false;
    RuntimeValue literal;
};

struct SnapshotSheet {
    std::uint32_t id = 0;
    std::string name;
    std::map<std::pair<std::uint32_t, std::uint32_t>, StoredCell> cells; ///< (row, column)
};

struct SnapshotDefinedName {
    std::string name;
    std::uint32_t scope = 0; ///< 0: the workbook
    std::string formula;
};

struct WorkbookSnapshot {
    std::vector<SnapshotSheet> sheets;
    std::vector<SnapshotDefinedName> defined_names;
};

[[nodiscard]] inline std::uint64_t sheet_count(const WorkbookSnapshot& snapshot) { return snapshot.sheets.size(); }

[[nodiscard]] inline std::uint32_t sheet_id_at(const WorkbookSnapshot& snapshot, std::uint64_t position)
{
    return snapshot.sheets[static_cast<std::size_t>(position)].id;
}

/// Null when the sheet position is out of range or nothing is stored there.
[[nodiscard]] const StoredCell* find_stored_cell(const WorkbookSnapshot& snapshot, std::uint64_t sheet,
    std::uint32_t row, std::uint32_t column);

/// The last row (and column) holding a stored cell; none for an empty sheet.
[[nodiscard]] std::optional<std::uint32_t> sheet_last_stored_row(const WorkbookSnapshot& snapshot, std::uint64_t sheet);
[[nodiscard]] std::optional<std::uint32_t> sheet_last_stored_column(const WorkbookSnapshot& snapshot,
    std::uint64_t sheet);

/// The position of the defined name with that case-insensitive name in exactly
/// that scope (0 for the workbook).
[[nodiscard]] std::optional<std::size_t> find_defined_name(const WorkbookSnapshot& snapshot, std::uint32_t scope,
    std::string_view name);

/// The position of the sheet with that case-insensitive name.
[[nodiscard]] std::optional<std::uint64_t> sheet_index_by_name(const WorkbookSnapshot& snapshot,
    std::string_view name);

/// Whether the cell is recorded as the anchor of an array formula.
[[nodiscard]] bool stored_array_anchor(const WorkbookSnapshot& snapshot, std::uint64_t sheet, std::uint32_t row,
    std::uint32_t column);

} // namespace brindlex::calculation
