// The forms of a pass's formula cells: answered from the cell store's kind
// first, so that an ordinary formula never builds its formula record.
#include "brindlex/calculation/recalculation/detail/pass_formulas.h"

#include <algorithm>

namespace brindlex::calculation {

FormulaShape formula_shape(const WorkbookSnapshot& snapshot, FormulaKey key)
{
    if (key.row < 1 || key.row > max_sheet_rows || key.column < 1 || key.column > max_sheet_columns)
        return {};
    if (key.sheet >= snapshot.sheets.size())
        return {};
    // Only array formulas have another form: answer every other formula
    // (a follower of a shared formula too) without building its record.
    const auto view = snapshot.sheets[static_cast<std::size_t>(key.sheet)].cells.find(key.row, key.column);
    if (!view || !view->is_formula()
        || (!view->formula_kind_is<workbook::ArrayFormula>() && !view->formula_kind_is<workbook::DynamicArrayFormula>()))
        return {};
    const std::optional<workbook::FormulaCell> cell = formula_cell_at(snapshot, key);
    if (!cell)
        return {};
    const workbook::CellAddress own{key.row, key.column};
    if (const auto* array = std::get_if<workbook::ArrayFormula>(&cell->kind)) {
        if (array->range.start == own)
            return {FormulaForm::LegacyArray, array->range};
    } else if (const auto* dynamic = std::get_if<workbook::DynamicArrayFormula>(&cell->kind)) {
        if (!dynamic->range || dynamic->range->start == own)
            return {FormulaForm::DynamicArray, dynamic->range};
    }
    return {};
}

// Only array formulas can be anything but ordinary, so only theirs are
// looked at closely.
void DirectFormulas::mark(const WorkbookSnapshot& snapshot, std::span<const FormulaKey> keys)
{
    m_direct.assign(keys.size(), true);
    // The keys ascend (the dependency lists hold them so), as the walk does.
    for (std::size_t begin = 0; begin < keys.size();) {
        const std::uint64_t sheet = keys[begin].sheet;
        std::size_t end = begin;
        while (end < keys.size() && keys[end].sheet == sheet)
            ++end;
        if (sheet < snapshot.sheets.size()) {
            const workbook::CellStore& cells = snapshot.sheets[static_cast<std::size_t>(sheet)].cells;
            if ((end - begin) * 16 >= cells.size()) {
                const std::span<const FormulaKey> own = keys.subspan(begin, end - begin);
                cells.for_each([&](const workbook::CellView& cell) {
                    if (!cell.is_formula()
                        || (!cell.formula_kind_is<workbook::ArrayFormula>()
                            && !cell.formula_kind_is<workbook::DynamicArrayFormula>()))
                        return;
                    const FormulaKey key{sheet, cell.row(), cell.column()};
                    auto found = std::lower_bound(own.begin(), own.end(), key);
                    if (found != own.end() && *found == key)
                        m_direct[begin + static_cast<std::size_t>(found - own.begin())]
                            = formula_shape(snapshot, key).form == FormulaForm::Direct;
                });
            } else {
                for (std::size_t at = begin; at < end; ++at)
                    m_direct[at] = formula_shape(snapshot, keys[at]).form == FormulaForm::Direct;
            }
        }
        begin = end;
    }
}

} // namespace brindlex::calculation
