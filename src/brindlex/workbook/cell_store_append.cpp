// Cells of a store read apart appended to the store read before them: a
// worksheet read in chunks on several threads builds one store a chunk, and
// the appended formulas join the runs of copies the earlier chunks began, so
// the sheet holds the templates a read in one piece would have made.
#include "brindlex/workbook/sheet.h"

#include "brindlex/workbook/detail/formula_record.h"
#include "brindlex/workbook/detail/formula_template.h"

#include <cassert>
#include <unordered_map>

namespace brindlex::workbook {

using detail::CellRecord;
using detail::FormulaForm;

struct CellStore::JoinedRuns {
    std::unordered_map<const detail::FormulaTemplate*, detail::FormulaTemplate*> moved_from;
    const detail::FormulaTemplate* last_from = nullptr; // the pair asked last, tried first
    detail::FormulaTemplate* last_to = nullptr;
};

namespace {

/// Whether `later` is `shared`'s text moved to `later`'s anchor, reference
/// for reference. Then each cell's text, `later`'s moved to it, is `shared`'s
/// moved to it too: a relative part moved twice, staying inside the grid, is
/// moved once by the sum, and the rest of the text does not move.
bool moved_copy_of(const detail::FormulaTemplate& later, const detail::FormulaTemplate& shared, std::string& text)
{
    return later.pieces.references().size() == shared.pieces.references().size() &&
           shared.pieces.write_moved(shared.text.view(), std::int64_t{later.anchor_row} - shared.anchor_row,
                                     std::int64_t{later.anchor_column} - shared.anchor_column, text) &&
           text == later.text.view();
}

} // namespace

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

bool CellStore::rejoin_template_cell(CellRecord& record, const CellRecord& original, JoinedRuns& runs,
                                     const CellStore& later, std::string& text)
{
    const detail::FormulaTemplate* own = &detail::record_template(original);
    bool known = own == runs.last_from;
    if (!known) {
        if (const auto found = runs.moved_from.find(own); found != runs.moved_from.end()) {
            known = true;
            runs.last_from = own;
            runs.last_to = found->second;
        }
    }
    // Where this store's run goes on in the cell's column, storing the cell
    // one by one would try that run first and find its text there.
    if (known && runs.last_to != nullptr && m_template_candidates)
        if (detail::FormulaTemplate* taken = m_template_candidates->continued(original.column, *runs.last_to)) {
#ifndef NDEBUG
            own->write_text_at(original.row, original.column, text);
            assert(taken->pieces.matches_moved(taken->text.view(), std::int64_t{original.row} - taken->anchor_row,
                                               std::int64_t{original.column} - taken->anchor_column, text) &&
                   "a cell of a moved copy is a cell of the run it was moved from");
#endif
            m_template_candidates->offered(record.key());
            record.small = static_cast<std::uint8_t>(FormulaForm::Template);
            detail::set_payload_pointer(record, taken);
            return true;
        }
    if (!remake_formula_record(record, later, original, text))
        return false;
    if (!known) {
        // The first cell of the run decides: the run it joined, when the
        // whole run is a moved copy of it.
        detail::FormulaTemplate* joined = detail::formula_form(record) == FormulaForm::Template
                                              ? &detail::record_template(record)
                                              : nullptr;
        if (joined != nullptr && !moved_copy_of(*own, *joined, text))
            joined = nullptr;
        runs.moved_from.emplace(own, joined);
        runs.last_from = own;
        runs.last_to = joined;
    }
    return true;
}

void CellStore::append_cells(CellStore&& later)
{
    std::vector<std::uint32_t> positions(later.m_formats.size());
    for (std::size_t position = 0; position < positions.size(); ++position)
        positions[position] = format_index(later.m_formats[position]);
    std::string text;
    JoinedRuns runs;
    // Each record's references are taken once more here (or the record made
    // again with its own) and given back when `later` lets its blocks go.
    later.m_records.for_each([&](const CellRecord& record) {
        CellRecord moved = record;
        moved.format = positions[record.format];
        const bool remade = record.tag == detail::CellTag::Formula &&
                                    detail::formula_form(record) == FormulaForm::Template
                                ? rejoin_template_cell(moved, record, runs, later, text)
                                : remake_formula_record(moved, later, record, text);
        if (!remade)
            detail::CellPayloads::retain(moved);
        // The later cells come after this store's.
        add_new_record(moved);
    });
    later.m_records.clear();
    later.m_revisions = ColumnRevisions{};
    later.m_kept = std::make_shared<KeptColumns>();
}

} // namespace brindlex::workbook
