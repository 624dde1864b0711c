// The check's comparison of one sheet's cells: the draft's against those read
// back, taken one at a time in key order, so that the cells read back need
// not be held together to be compared.
#pragma once

#include "brindlex/workbook/cell.h"
#include "brindlex/workbook/sheet.h"
#include "brindlex/xlsx/write/materialization.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace brindlex::xlsx::cell_check {

/// A formula comes back as it was written: as read where it was kept from
/// the source, in its stored form where it was written from the model.
[[nodiscard]] bool same_written_formula(std::string_view expected, std::string_view reopened);
[[nodiscard]] bool same_formula_source(const workbook::FormulaCell& expected, const workbook::FormulaCell& reopened);
/// The formula the draft's cell is expected to read back as.
[[nodiscard]] workbook::FormulaCell expected_formula(workbook::FormulaCell formula, workbook::SheetCell key,
                                                     const WriteExpectations& expectations);

/// The cells of a store in key order, a bounded batch at a time, without a
/// copy of the store's list of cells. Valid while the store is unchanged.
class StoreCursor {
public:
    explicit StoreCursor(const workbook::CellStore& store) : m_store(store) { refill(); }
    /// The next cell, or null past the last.
    [[nodiscard]] const workbook::CellView* peek() const { return m_next < m_batch.size() ? &m_batch[m_next] : nullptr; }
    void advance()
    {
        if (++m_next == m_batch.size())
            refill();
    }

private:
    void refill();
    const workbook::CellStore& m_store;
    std::vector<workbook::CellView> m_batch;
    std::size_t m_next = 0;
    std::uint64_t m_from = 0;
    bool m_done = false;
};

/// Whether a sheet's materialised entries are judged with its cells, or by
/// the caller over the whole sheet read back.
enum class EntriesJudged : std::uint8_t { WithCells, ByCaller };

/// One draft sheet's cells (and its materialised entries) against the cells
/// read back, given in key order: the same answer as a comparison of the
/// draft with the whole sheet read back.
class SheetCellComparison {
public:
    SheetCellComparison(const workbook::Sheet& draft, const Materialization& materialization,
                        const WriteExpectations& expectations, EntriesJudged entries);
    [[nodiscard]] workbook::SheetId sheet_id() const { return m_draft.id; }
    /// The next cell read back, at a key after every one given before.
    void reopened(const workbook::CellView& cell);
    /// Whether every cell compared; no cell comes after.
    [[nodiscard]] bool finish();
    [[nodiscard]] bool same_so_far() const { return m_same; }

private:
    void draft_cell(const workbook::CellView& cell, const workbook::CellView* reopened);
    void entries_before(workbook::SheetCell key);

    const workbook::Sheet& m_draft;
    const Materialization& m_materialization;
    const WriteExpectations& m_expectations;
    StoreCursor m_draft_cells;
    MaterializedCells::const_iterator m_entry;  // the next entry this sheet judges
    MaterializedCells::const_iterator m_entries_end;
    MaterializedCells::const_iterator m_member;  // the first entry not before the last draft cell compared
    bool m_same = true;
};

/// Whether the materialised entry holds on the cell read back at its key
/// (none where no cell is there); `draft_sheet` is the draft's sheet of the key.
[[nodiscard]] bool materialized_entry_holds(const workbook::Sheet* draft_sheet, workbook::SheetCell key,
                                            const MaterializedCell& entry, const workbook::CellView* cell);

/// The sheet's cells against the whole sheet read back.
[[nodiscard]] bool same_sheet_cells(const workbook::Sheet& draft, const workbook::Sheet& reopened,
                                    const Materialization& materialization, const WriteExpectations& expectations);

} // namespace brindlex::xlsx::cell_check
