// The literal cells edits wrote since the open, found for a run's plan.
#include "brindlex/calculation/session/calculation_session.h"

#include "brindlex/calculation/recalculation/incremental_state.h"
#include "brindlex/workbook/document.h"

#include <memory>
#include <variant>
#include <vector>

namespace brindlex::calculation {

namespace {

/// Whether the edited cell still holds a literal an edit wrote: a cell whose
/// number format alone was written still holds what the file stored (a
/// spill's old member stays one).
bool holds_written_literal(const workbook::WorkbookModel* source, const workbook::Sheet* sheet,
    const workbook::SheetCell& key, workbook::CellEditState mark)
{
    if (workbook::is_removed(mark))
        return false;
    auto cell = sheet ? sheet->cells.find(key.row, key.column) : std::nullopt;
    if (!cell || cell->is_formula())
        return false;
    if (workbook::number_format_written(mark) && source) {
        const workbook::Sheet* source_sheet = workbook::sheet_by_id(*source, key.sheet_id);
        auto stored = source_sheet ? source_sheet->cells.find(key.row, key.column) : std::nullopt;
        if (stored && !stored->is_formula() && stored->value() == cell->value())
            return false;
    }
    return true;
}

/// The literal cells whose content an edit wrote since the open; null when
/// there are none. A run asks about them only inside the recorded range of a
/// dynamic-array formula, so with a kept state whose formulas are still
/// those of the workbook (`state`, null otherwise) only the cells edited
/// inside those ranges are listed: the same answers at the cost of the
/// ranges, not of every cell edited since the open.
std::shared_ptr<const calculation::ResultKeySet> written_literal_cells(const workbook::WorkbookDocument& document,
    const calculation::IncrementalState* state)
{
    const workbook::WorkbookModel* source =
        document.source_package ? document.source_package->source_workbook.get() : nullptr;
    const workbook::EditedCells& edited = document.changes.edited_cells;
    // Sorted and deduplicated once at the end: recorded ranges may overlap.
    std::vector<workbook::SheetCell> written;
    if (state != nullptr) {
        for (const calculation::FormulaKey& anchor : state->reverse.dynamic_formulas) {
            if (anchor.sheet >= document.model.sheets.size())
                continue;
            const workbook::Sheet& sheet = document.model.sheets[static_cast<std::size_t>(anchor.sheet)];
            auto view = sheet.cells.find(anchor.row, anchor.column);
            if (!view || !view->is_formula() || !view->formula_kind_is<workbook::DynamicArrayFormula>())
                continue;
            const workbook::FormulaCell formula = view->formula();
            const auto* dynamic = std::get_if<workbook::DynamicArrayFormula>(&formula.kind);
            if (dynamic == nullptr || !dynamic->range)
                continue;
            const workbook::CellRange& range = *dynamic->range;
            for (auto entry = edited.lower_bound(workbook::SheetCell{sheet.id, range.start.row, range.start.column});
                 entry != edited.end() && entry->first.sheet_id == sheet.id && entry->first.row <= range.end.row;) {
                const workbook::SheetCell& key = entry->first;
                if (key.column < range.start.column) {
                    entry = edited.lower_bound(workbook::SheetCell{sheet.id, key.row, range.start.column});
                    continue;
                }
                if (key.column > range.end.column) {
                    if (key.row == range.end.row)
                        break;
                    entry = edited.lower_bound(workbook::SheetCell{sheet.id, key.row + 1, range.start.column});
                    continue;
                }
                if (holds_written_literal(source, &sheet, key, entry->second))
                    written.push_back(key);
                ++entry;
            }
        }
    } else {
        const workbook::Sheet* sheet = nullptr;
        for (const auto& [key, mark] : edited) {
            if (!sheet || sheet->id != key.sheet_id)
                sheet = workbook::sheet_by_id(document.model, key.sheet_id);
            if (holds_written_literal(source, sheet, key, mark))
                written.push_back(key);
        }
    }
    if (written.empty())
        return nullptr;
    return std::make_shared<const calculation::ResultKeySet>(calculation::ResultKeySet(std::move(written)));
}

} // namespace

void plan_written_literals(CalculationPlan& plan, const workbook::WorkbookDocument& document)
{
    plan.written_literals = written_literal_cells(document, plan.rebuild ? nullptr : plan.incremental.get());
}

} // namespace brindlex::calculation
