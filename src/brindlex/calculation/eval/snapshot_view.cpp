// Snapshot lookups of the evaluator.
#include "brindlex/calculation/eval/snapshot_view.h"

#include "brindlex/calculation/runtime/cell_conversion.h"
#include "brindlex/workbook/defined_name_index.h"

namespace brindlex::calculation {

// Answers the evaluator's questions about a workbook snapshot without changing it or keeping state
// between calls. The cell and extent lookups take a sheet position and give none or false when it
// lies past the last sheet. The name lookups work the other way, turning a name into a position,
// and a sheet position found so can be passed to the others.
std::optional<StoredCell> find_stored_cell(const WorkbookSnapshot& snapshot, std::uint64_t sheet, std::uint32_t row,
    std::uint32_t column)
{
    // The test is made on the 64-bit position before it is narrowed to size_t, so a huge position
    // cannot wrap round to a real sheet.
    if (sheet >= snapshot.sheets.size())
        return std::nullopt;
    auto cell = snapshot.sheets[static_cast<std::size_t>(sheet)].cells.find(row, column);
    if (!cell)
        return std::nullopt;
    // For a formula only the flag carries meaning: the literal stays default-constructed, so test
    // is_formula before using it.
    if (cell->is_formula())
        return StoredCell{true, RuntimeValue()};
    return StoredCell{false, runtime_value_from_cell_value(cell->value())};
}

std::optional<std::uint32_t> sheet_last_stored_row(const WorkbookSnapshot& snapshot, std::uint64_t sheet)
{
    if (sheet >= snapshot.sheets.size())
        return std::nullopt;
    return snapshot.sheets[static_cast<std::size_t>(sheet)].used_range.last_row;
}

std::optional<std::uint32_t> sheet_last_stored_column(const WorkbookSnapshot& snapshot, std::uint64_t sheet)
{
    if (sheet >= snapshot.sheets.size())
        return std::nullopt;
    return snapshot.sheets[static_cast<std::size_t>(sheet)].used_range.last_column;
}

std::optional<std::size_t> lookup_defined_name(const WorkbookSnapshot& snapshot, std::uint32_t scope,
    std::string_view name)
{
    return workbook::indexed_position(snapshot.defined_name_index, scope, workbook::name_key(name));
}

std::optional<std::uint64_t> sheet_position_by_name(const WorkbookSnapshot& snapshot, std::string_view name)
{
    auto position = workbook::sheet_index_by_name(snapshot, name);
    if (!position)
        return std::nullopt;
    return *position;
}

bool stored_array_anchor(const WorkbookSnapshot& snapshot, std::uint64_t sheet, std::uint32_t row,
    std::uint32_t column)
{
    if (sheet >= snapshot.sheets.size())
        return false;
    auto cell = snapshot.sheets[static_cast<std::size_t>(sheet)].cells.find(row, column);
    if (!cell || !cell->is_formula())
        return false;
    // An ordinary formula is neither kind and gives false.
    return cell->formula_kind_is<workbook::ArrayFormula>() || cell->formula_kind_is<workbook::DynamicArrayFormula>();
}

} // namespace brindlex::calculation
