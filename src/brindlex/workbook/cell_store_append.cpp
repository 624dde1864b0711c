// Cells of a store read apart appended to the store read before them: a
// worksheet read in chunks on several threads builds one store a chunk, and
// the appended formulas join the runs of copies the earlier chunks began, so
// the sheet holds the templates a read in one piece would have made.
#include "brindlex/workbook/sheet.h"

#include "brindlex/workbook/detail/formula_record.h"
#include "brindlex/workbook/detail/formula_template.h"

#include <cassert>

namespace brindlex::workbook {

using detail::CellRecord;
using detail::FormulaForm;

bool CellStore::formulas_in_key_order() const
{
    return !m_template_candidates || m_template_candidates->in_key_order();
}

bool CellStore::remake_formula_record(CellRecord& record, const CellStore& later, const CellRecord& original,
                                      std::string& text)
{
    // A boxed shape never joins a run, so it stores as it stood.
    if (original.tag != detail::CellTag::Formula || detail::formula_form(original) == FormulaForm::Boxed)
        return false;
    FormulaCell formula;
    std::optional<std::string_view> buffered;
    if (detail::formula_form(original) == FormulaForm::Template) {
        // A cell of a run `later` began: its text written out, as it came.
        const detail::FormulaTemplate& shared = detail::record_template(original);
        shared.write_text_at(original.row, original.column, text);
        formula = FormulaCell{shared.saved, std::nullopt, shared.kind, false};
        buffered = std::string_view(text);
    } else {
        // Handing the text out shares the record's block, which the new
        // record takes over when the formula stays on its own.
        formula = CellView(&later, &original).formula();
    }
    if (!detail::may_join_template(formula, buffered))
        return false;
    make_formula_record(record, formula, buffered);
    return true;
}

void CellStore::append_cells(CellStore&& later)
{
    std::vector<std::uint32_t> positions(later.m_formats.size());
    for (std::size_t position = 0; position < positions.size(); ++position)
        positions[position] = format_index(later.m_formats[position]);
    std::string text;
    // Each record's references are taken once more here (or the record made
    // again with its own) and given back when `later` lets its blocks go.
    later.m_records.for_each([&](const CellRecord& record) {
        CellRecord moved = record;
        moved.format = positions[record.format];
        if (!remake_formula_record(moved, later, record, text))
            detail::CellPayloads::retain(moved);
        touch(moved);
        auto [slot, inserted] = m_records.insert(moved.key(), moved);
        assert(inserted && "the later cells come after this store's");
        (void)slot;
        (void)inserted;
    });
    later.m_records.clear();
    later.m_revisions = ColumnRevisions{};
    later.m_kept = std::make_shared<KeptColumns>();
}

} // namespace brindlex::workbook
