// Snapshot lookups of the evaluator.
#include "brindlex/calculation/eval/snapshot_view.h"

#include "brindlex/common/unicode.h"

namespace brindlex::calculation {

const StoredCell* find_stored_cell(const WorkbookSnapshot& snapshot, std::uint64_t sheet, std::uint32_t row,
    std::uint32_t column)
{
    if (sheet >= snapshot.sheets.size())
        return nullptr;
    const auto& cells = snapshot.sheets[static_cast<std::size_t>(sheet)].cells;
    auto found = cells.find({row, column});
    return found == cells.end() ? nullptr : &found->second;
}

std::optional<std::uint32_t> sheet_last_stored_row(const WorkbookSnapshot& snapshot, std::uint64_t sheet)
{
    if (sheet >= snapshot.sheets.size() || snapshot.sheets[static_cast<std::size_t>(sheet)].cells.empty())
        return std::nullopt;
    return snapshot.sheets[static_cast<std::size_t>(sheet)].cells.rbegin()->first.first;
}

std::optional<std::uint32_t> sheet_last_stored_column(const WorkbookSnapshot& snapshot, std::uint64_t sheet)
{
    if (sheet >= snapshot.sheets.size() || snapshot.sheets[static_cast<std::size_t>(sheet)].cells.empty())
        return std::nullopt;
    std::uint32_t last = 0;
    for (const auto& [key, cell] : snapshot.sheets[static_cast<std::size_t>(sheet)].cells)
        last = std::max(last, key.second);
    return last;
}

std::optional<std::size_t> find_defined_name(const WorkbookSnapshot& snapshot, std::uint32_t scope,
    std::string_view name)
{
    std::string key = to_lowercase_string(name);
    for (std::size_t position = 0; position < snapshot.defined_names.size(); ++position) {
        const SnapshotDefinedName& entry = snapshot.defined_names[position];
        if (entry.scope == scope && to_lowercase_string(entry.name) == key)
            return position;
    }
    return std::nullopt;
}

std::optional<std::uint64_t> sheet_index_by_name(const WorkbookSnapshot& snapshot, std::string_view name)
{
    std::string key = to_lowercase_string(name);
    for (std::size_t position = 0; position < snapshot.sheets.size(); ++position)
        if (to_lowercase_string(snapshot.sheets[position].name) == key)
            return position;
    return std::nullopt;
}

bool stored_array_anchor(const WorkbookSnapshot& snapshot, std::uint64_t sheet, std::uint32_t row,
    std::uint32_t column)
{
    const StoredCell* cell = find_stored_cell(snapshot, sheet, row, column);
    return cell != nullptr && cell->is_formula && cell->array_anchor;
}

} // namespace brindlex::calculation
