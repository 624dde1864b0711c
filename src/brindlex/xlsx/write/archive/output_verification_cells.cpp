// The draft's cells against those read back, one at a time: what is compared
// of each is what the check of a whole sheet read back compares.
#include "brindlex/xlsx/write/archive/output_verification_cells.h"

#include "brindlex/calculation/formula/stored_formula_text.h"

#include <algorithm>
#include <limits>
#include <string>
#include <variant>

namespace brindlex::xlsx::cell_check {
namespace {

using workbook::CellValue;
using workbook::FormulaCell;

// Enough cells that a batch's search is rare beside its cells, few enough
// that the batch stays small.
constexpr std::size_t cursor_batch = 1024;

// The format code is compared only from first_custom_number_format_id up. Below it the id alone
// settles the format, so two codes that differ under one such id still count as the same.
bool same_number_format(const workbook::NumberFormat& expected, const workbook::NumberFormat& reopened)
{
    if (expected.id != reopened.id || expected.kind != reopened.kind)
        return false;
    return expected.id < workbook::first_custom_number_format_id || expected.code == reopened.code;
}

// Two absent texts agree, and an absent text against a present one is a difference. Only when both
// are there does the stored-form rule of same_written_formula apply.
bool same_written_formula_text(const std::optional<workbook::FormulaText>& expected,
                               const std::optional<workbook::FormulaText>& reopened)
{
    if (!expected || !reopened)
        return !expected && !reopened;
    return cell_check::same_written_formula(expected->view(), reopened->view());
}

// The anchor of an array or spill has such an origin too, so callers that mean only the other
// members also test that the entry's anchor is not the key.
bool is_member_origin(calculation::CellOrigin origin)
{
    return origin == calculation::CellOrigin::LegacyArray || origin == calculation::CellOrigin::DynamicSpill;
}

// An absent value is not a blank one: the answer is false for it, and callers test presence
// separately.
bool is_blank(const std::optional<CellValue>& value) { return value && value->kind() == workbook::CellValueKind::Blank; }

// A reopened cell without a draft cell must be a written member of an array
// or spill result; a blank member is never written, so it cannot be one.
bool is_expected_member_cell(const Materialization& materialization, workbook::SheetCell key)
{
    // Each condition rules out a stray cell: no entry at the key, an origin that is no array or
    // spill, the anchor itself (which needs a draft cell), or a member without a value.
    const MaterializedCell* entry = find_materialized(materialization.cells, key);
    return entry && is_member_origin(entry->origin) && entry->anchor != key && entry->value && !is_blank(entry->value);
}

// A member written without its value reopens as no cell, unless its element
// holds an empty formula element, as some writers store members: that stays.
bool is_empty_formula_without_result(const workbook::CellView& cell)
{
    if (!cell.is_formula())
        return false;
    const workbook::FormulaCell formula = cell.formula();
    // Both must be missing. A formula with text, or one with any saved result, is content of its
    // own and does not pass as an empty member.
    return !formula.text && std::holds_alternative<workbook::SavedResultMissing>(formula.saved_result);
}

// The first match wins: the format recorded for this very key, then the format given to unstyled
// cells when the draft's is the default one, then the draft's own. A recorded format must come
// first, or a default-formatted cell with a record would be judged by unstyled_format.
const workbook::NumberFormat& expected_format(const workbook::CellView& cell, workbook::SheetCell key,
                                              const WriteExpectations& expectations)
{
    if (!expectations.written_formats.empty())
        if (auto written = expectations.written_formats.find(key); written != expectations.written_formats.end())
            return written->second;
    if (expectations.unstyled_format && cell.number_format() == workbook::NumberFormat{})
        return *expectations.unstyled_format;
    return cell.number_format();
}

// Formulas are compared by source only, so a differing saved result passes here;
// materialized_entry_holds judges results. Cells without a formula are compared by value.
bool same_sort_of_content(const workbook::CellView& expected, const workbook::CellView& reopened,
                          workbook::SheetCell key, const WriteExpectations& expectations)
{
    if (expected.is_formula() != reopened.is_formula())
        return false;
    if (!expected.is_formula())
        return expected.value() == reopened.value();
    // With both collections empty expected_formula would hand the formula back unchanged, so its
    // lookups are skipped.
    if (expectations.spill_ranges.empty() && expectations.unshared_followers.empty())
        return same_formula_source(expected.formula(), reopened.formula());
    return same_formula_source(expected_formula(expected.formula(), key, expectations), reopened.formula());
}

// The key holds row and column but no sheet, so two keys compare meaningfully only within one
// sheet.
std::uint64_t key_of(const workbook::CellView& cell) { return workbook::cell_key(cell.row(), cell.column()); }

} // namespace

bool same_written_formula(std::string_view expected, std::string_view reopened)
{
    // Equality is tried first because a formula kept from the source may differ from what
    // stored_formula_text would make of it, and because it spares the conversion.
    if (expected == reopened)
        return true;
    // No stored form means no match, since the text as given has already failed to match.
    std::optional<std::string> stored = calculation::stored_formula_text(expected);
    return stored && *stored == reopened;
}

// The saved result is left out on purpose of the comparison's scope: text, kind and the
// calculate_always flag must agree.
bool same_formula_source(const FormulaCell& expected, const FormulaCell& reopened)
{
    return same_written_formula_text(expected.text, reopened.text) && expected.kind == reopened.kind &&
           expected.calculate_always == reopened.calculate_always;
}

// A resized spill's anchor is expected with its new range recorded, and a
// follower written with its own text as a normal formula.
FormulaCell expected_formula(FormulaCell formula, workbook::SheetCell key, const WriteExpectations& expectations)
{
    // Only a dynamic array formula takes the new range; a key recorded here whose formula is of
    // another kind keeps that kind untouched.
    if (auto range = expectations.spill_ranges.find(key); range != expectations.spill_ranges.end())
        if (auto* dynamic = std::get_if<workbook::DynamicArrayFormula>(&formula.kind))
            dynamic->range = range->second;
    // This comes after the range step, so a key found in both ends as a normal formula.
    if (expectations.unshared_followers.contains(key))
        formula.kind = workbook::NormalFormula{};
    return formula;
}

// Loads the next batch from m_from on. peek gives null exactly when the batch ends up empty, so a
// finished cursor must clear the batch before it returns.
void StoreCursor::refill()
{
    m_batch.clear();
    m_next = 0;
    if (m_done)
        return;
    // The callback answers false on the 1024th cell, which ends the walk with a full batch.
    m_store.for_each_from(m_from, [&](const workbook::CellView& cell) {
        m_batch.push_back(cell);
        return m_batch.size() < cursor_batch;
    });
    // A short batch means the store is exhausted. With exactly 1024 cells the first batch is full,
    // so the cursor is not done yet; the next refill finds nothing and ends it. The size test
    // comes first because back() needs a cell, and the test for the largest key keeps the addition
    // below from wrapping to 0 and starting over.
    if (m_batch.size() < cursor_batch || key_of(m_batch.back()) == std::numeric_limits<std::uint64_t>::max())
        m_done = true;
    else
        m_from = key_of(m_batch.back()) + 1;
}

// Both entry iterators start at the end, which is an empty range: when the caller judges the
// entries, the entry loops of reopened and finish have nothing to do. m_member is set either way,
// as draft_cell needs it to recognise members.
SheetCellComparison::SheetCellComparison(const workbook::Sheet& draft, const Materialization& materialization,
                                         const WriteExpectations& expectations, EntriesJudged entries)
    : m_draft(draft), m_materialization(materialization), m_expectations(expectations), m_draft_cells(draft.cells),
      m_entry(materialization.cells.end()), m_entries_end(materialization.cells.end())
{
    auto by_key = [](const auto& item, const workbook::SheetCell& key) { return item.first < key; };
    // The binary search relies on the entries being in key order, with the sheet id leading. It
    // finds the sheet's first entry, or the first of a later sheet when this one has none.
    m_member = std::lower_bound(materialization.cells.begin(), materialization.cells.end(),
                                workbook::SheetCell{draft.id, 0, 0}, by_key);
    if (entries == EntriesJudged::ByCaller)
        return;
    m_entry = m_member;
    m_entries_end = std::lower_bound(m_entry, materialization.cells.end(), workbook::SheetCell{draft.id + 1, 0, 0},
                                     by_key);
    // After the largest id there is no next sheet to search for, so the range runs to the end of
    // the entries.
    if (draft.id == std::numeric_limits<workbook::SheetId>::max())
        m_entries_end = materialization.cells.end();
}

// Judges the entries whose keys were passed over without a cell read back, hence the null cell.
// Stopping at the first failure matters, since the next round would overwrite m_same.
void SheetCellComparison::entries_before(workbook::SheetCell key)
{
    for (; m_same && m_entry != m_entries_end && m_entry->first < key; ++m_entry)
        m_same = materialized_entry_holds(&m_draft, m_entry->first, m_entry->second, nullptr);
}

// Judges one draft cell against its counterpart, or against null when none was read back. Draft
// cells must come in key order, because m_member only moves forward.
void SheetCellComparison::draft_cell(const workbook::CellView& cell, const workbook::CellView* reopened)
{
    const workbook::SheetCell key{m_draft.id, cell.row(), cell.column()};
    // An array or spill member is a result, compared as one with its entry.
    while (m_member != m_materialization.cells.end() && m_member->first < key)
        ++m_member;
    // Returning leaves m_same as it was, so the presence or absence of a member's cell is not
    // decided here. The anchor goes on, as it carries the formula.
    if (m_member != m_materialization.cells.end() && m_member->first == key &&
        is_member_origin(m_member->second.origin) && m_member->second.anchor != key)
        return;
    if (!m_expectations.cleared_members.empty() && m_expectations.cleared_members.contains(key)) {
        // A cleared member may be gone or may remain as a blank cell, for instance to hold a
        // style; a value or a formula there is a difference.
        m_same = !reopened || (!reopened->is_formula() && reopened->value().kind() == workbook::CellValueKind::Blank);
        return;
    }
    // Any other draft cell needs a counterpart, so null fails before it is dereferenced.
    m_same = reopened && same_number_format(expected_format(cell, key, m_expectations), reopened->number_format()) &&
             same_sort_of_content(cell, *reopened, key, m_expectations);
}

// Merges three sequences in key order: the draft's cells, the sheet's entries and the cells read
// back. Keys must rise from call to call, since none of the three is ever rewound.
void SheetCellComparison::reopened(const workbook::CellView& cell)
{
    // The first difference is final: later calls leave m_same false, and finish returns it.
    if (!m_same)
        return;
    const std::uint64_t key = key_of(cell);
    // Draft cells before this key were skipped by the file. With draft keys 5 and 7 and a cell
    // read back at 7, the one at 5 is compared with null and the one at 7 stays for the step
    // below.
    for (const workbook::CellView* next = m_draft_cells.peek(); m_same && next && key_of(*next) < key;
         next = m_draft_cells.peek()) {
        draft_cell(*next, nullptr);
        m_draft_cells.advance();
    }
    const workbook::SheetCell position{m_draft.id, cell.row(), cell.column()};
    entries_before(position);
    if (!m_same)
        return;
    // The entry is judged with the cell and then stepped over, so that the next call's
    // entries_before does not judge it again as having no cell.
    if (m_entry != m_entries_end && m_entry->first == position) {
        m_same = materialized_entry_holds(&m_draft, position, m_entry->second, &cell);
        ++m_entry;
        if (!m_same)
            return;
    }
    const workbook::CellView* draft = m_draft_cells.peek();
    if (draft && key_of(*draft) == key) {
        draft_cell(*draft, &cell);
        m_draft_cells.advance();
        return;
    }
    // A cell read back without a draft cell must be a written member.
    m_same = is_expected_member_cell(m_materialization, position);
}

// Whatever is left on either side lies past the last cell read back, so the remaining draft cells
// and entries are judged against null.
bool SheetCellComparison::finish()
{
    for (const workbook::CellView* next = m_draft_cells.peek(); m_same && next; next = m_draft_cells.peek()) {
        draft_cell(*next, nullptr);
        m_draft_cells.advance();
    }
    for (; m_same && m_entry != m_entries_end; ++m_entry)
        m_same = materialized_entry_holds(&m_draft, m_entry->first, m_entry->second, nullptr);
    return m_same;
}

bool materialized_entry_holds(const workbook::Sheet* draft_sheet, workbook::SheetCell key,
                              const MaterializedCell& entry, const workbook::CellView* cell)
{
    // An entry with a value needs a cell showing it: as the plain value, or as the saved result of
    // a formula. The exception is a blank member the draft has no cell for, which may be absent or
    // blank.
    if (entry.value) {
        // A blank member without a draft cell of its own has no element.
        bool value_only = is_member_origin(entry.origin) && entry.anchor != key && draft_sheet &&
                          !draft_sheet->cells.contains(key.row, key.column);
        if (value_only && is_blank(entry.value))
            return !cell || (!cell->is_formula() && cell->value().kind() == workbook::CellValueKind::Blank);
        if (!cell)
            return false;
        if (!cell->is_formula())
            return cell->value() == *entry.value;
        const workbook::FormulaCell formula = cell->formula();
        // A formula whose saved result is missing or of another sort yields null here and fails.
        const auto* saved = std::get_if<CellValue>(&formula.saved_result);
        return saved && *saved == *entry.value;
    }
    // A direct formula without a value must still be there as a formula, and must carry no stale
    // result.
    if (entry.origin == calculation::CellOrigin::DirectFormula)
        return cell && cell->is_formula() &&
               std::holds_alternative<workbook::SavedResultMissing>(cell->formula().saved_result);
    // What remains has no value to show. The anchor passes whatever is there; another member
    // passes when no cell was read back or when the cell is an empty formula without a result.
    return !(cell && key != entry.anchor && !is_empty_formula_without_result(*cell));
}

bool same_sheet_cells(const workbook::Sheet& draft, const workbook::Sheet& reopened,
                      const Materialization& materialization, const WriteExpectations& expectations)
{
    // Entries are left to the caller, so a true answer here says nothing of them. The loop ends at
    // the first difference, and finish then returns false without comparing more.
    SheetCellComparison comparison(draft, materialization, expectations, EntriesJudged::ByCaller);
    for (StoreCursor cells(reopened.cells); comparison.same_so_far() && cells.peek(); cells.advance())
        comparison.reopened(*cells.peek());
    return comparison.finish();
}

} // namespace brindlex::xlsx::cell_check
