// Turning the installed calculation into the values a save writes.
#include "brindlex/xlsx/write/materialization.h"

#include "brindlex/calculation/runtime/cell_conversion.h"
#include "brindlex/calculation/session/spill_members.h"

#include <algorithm>
#include <set>
#include <string>
#include <variant>

namespace brindlex::xlsx {

bool fingerprint_matches(const SaveCalculation& calculation, const workbook::WorkbookModel& workbook)
{
    if (calculation.fingerprinted == &workbook)
        return true;
    if (calculation.fingerprinted)
        return calculation::encode_semantic_content(*calculation.fingerprinted)
               == calculation::encode_semantic_content(workbook);
    return calculation::encode_semantic_content(workbook) == calculation.identity.fingerprint;
}

bool has_source_input(const SaveCalculation& calculation)
{
    return calculation.source_input_hash ? calculation.source_input_hash->has_value()
                                         : calculation.identity.source_input_hash.has_value();
}

bool source_input_matches(const SaveCalculation& calculation, const workbook::SourceDigest& digest)
{
    if (calculation.source_input_hash)
        return *calculation.source_input_hash == digest;
    return digest == calculation.identity.source_input_hash;
}

// The result's cells read in place: its formula and member counts against
// the limits, then the cells in key order, each value through the runtime
// value the writers hold it as. One list is built, none beside it.
std::expected<Materialization, XlsxWriteError> materialize_calculated_cells(const SaveCalculation& calculation,
                                                                           InvalidateUnavailable invalidate_unavailable,
                                                                           const SaveLimits& limits)
{
    if (!calculation.result)
        return Materialization{};
    const calculation::CalculationResult& result = *calculation.result;
    using calculation::CalculatedCellCursor;
    std::uint64_t formula_count = 0;
    std::uint64_t total = 0;
    for (CalculatedCellCursor cursor(result.formula_results, result.materialized_cells); !cursor.at_end();
         cursor.advance()) {
        ++total;
        if (cursor.origin() == calculation::CellOrigin::DirectFormula)
            ++formula_count;
    }
    BX_TRY(check_save_limit(limits, SaveLimit::max_materialized_formula_cells, formula_count));
    const std::uint64_t member_count = total - formula_count;
    BX_TRY(check_save_limit(limits, SaveLimit::max_materialized_spill_cells, member_count));
    Materialization materialization;
    materialization.cells.reserve(total);
    for (CalculatedCellCursor cursor(result.formula_results, result.materialized_cells); !cursor.at_end();
         cursor.advance()) {
        const workbook::SheetCell& key = cursor.key();
        const calculation::CalculatedCellView cell = cursor.cell();
        std::optional<workbook::CellValue> cell_value;
        if (const auto* value = std::get_if<workbook::CellValue>(&cell.result)) {
            cell_value = calculation::cell_value_from_runtime_value(calculation::runtime_value_from_cell_value(*value));
            if (materialization.materialized_count != UINT64_MAX)
                ++materialization.materialized_count;
        } else {
            if (invalidate_unavailable != InvalidateUnavailable::Yes)
                return std::unexpected(write_error_with_detail(XlsxWriteError(XlsxWriteErrorKind::IncompleteCalculation),
                                                               std::string(incomplete_calculation_detail)));
            materialization.invalidated_cells.push_back(key);
        }
        // A direct formula is its own anchor.
        const workbook::SheetCell anchor =
            cell.origin() == calculation::CellOrigin::DirectFormula ? key : cell.placed->anchor;
        materialization.cells.emplace_back(key, MaterializedCell{std::move(cell_value), cell.origin(), anchor});
    }
    return materialization;
}

void find_resized_spills(const Materialization& materialization, const workbook::WorkbookModel& model,
                         const LiteralOwners& owners, WriteExpectations& expectations)
{
    using workbook::CellRange;
    using workbook::SheetCell;
    auto kept = [&owners](const SheetCell& key) { return owners.every_literal || owners.kept.contains(key); };
    // The calculated extent of every dynamic-array anchor with a value: itself
    // and its members. One entry per anchor, never per member. An anchor
    // without one occupies its recorded range, or itself alone where the
    // user's literal stands in that range.
    std::map<SheetCell, CellRange> extents;
    // The anchors with a value whose recorded range no literal of the user's
    // cuts: the session goes on deciding membership, cycles and conflicts by
    // that range.
    std::set<SheetCell> keeps_recorded;
    // The anchors whose recorded range is not the one the package holds (a
    // literal typed inside cut it to the anchor): written anew either way.
    std::set<SheetCell> recut;
    auto source_range = [&owners](const SheetCell& key) -> std::optional<CellRange> {
        const workbook::Sheet* source = owners.source ? workbook::sheet_by_id(*owners.source, key.sheet_id) : nullptr;
        return source ? workbook::recorded_spill_range(*source, key.row, key.column) : std::nullopt;
    };
    const workbook::Sheet* sheet = nullptr;
    for (const auto& [key, cell] : materialization.cells) {
        if (key == cell.anchor) {
            if (!sheet || sheet->id != key.sheet_id)
                sheet = workbook::sheet_by_id(model, key.sheet_id);
            auto view = sheet ? sheet->cells.find(key.row, key.column) : std::nullopt;
            if (!view || !view->is_formula() || !view->formula_kind_is<workbook::DynamicArrayFormula>())
                continue;
            const std::optional<CellRange> recorded = std::get<workbook::DynamicArrayFormula>(view->formula().kind).range;
            if (auto stored = source_range(key); stored && recorded && *stored != *recorded) {
                recut.insert(key);
                if (!cell.value)
                    expectations.spill_ranges.insert_or_assign(key, *recorded);
            }
            if (cell.value) {
                extents.try_emplace(key, CellRange{{key.row, key.column}, {key.row, key.column}});
                if (!calculation::valueless_spill(*sheet, *view, owners.source, kept))
                    keeps_recorded.insert(key);
            }
            else if (auto spill = calculation::valueless_spill(*sheet, *view, owners.source, kept))
                extents.try_emplace(key, spill->extent);
            continue;
        }
        if (cell.origin != calculation::CellOrigin::DynamicSpill)
            continue;
        auto entry = extents.find(cell.anchor);
        if (entry == extents.end())
            continue;  // an anchor after its member: not a shape a calculation gives
        CellRange& range = entry->second;
        range.start.row = std::min(range.start.row, key.row);
        range.start.column = std::min(range.start.column, key.column);
        range.end.row = std::max(range.end.row, key.row);
        range.end.column = std::max(range.end.column, key.column);
    }
    for (const auto& [anchor, extent] : extents) {
        const workbook::Sheet* anchor_sheet = workbook::sheet_by_id(model, anchor.sheet_id);
        auto spill = calculation::resized_spill(*anchor_sheet->cells.find(anchor.row, anchor.column), anchor.sheet_id, extent);
        if (!spill) {
            if (recut.contains(anchor))
                expectations.spill_ranges.insert_or_assign(anchor, extent);
            continue;
        }
        // A spill that shrank inside its range keeps the range; one that
        // grew past it in any direction is recorded where it stands, since
        // a wider box would take in literals of the user's as members.
        if (!spill->recorded.contains(extent) || !keeps_recorded.contains(anchor) || recut.contains(anchor))
            expectations.spill_ranges.insert_or_assign(anchor, extent);
        // Only the members the package cached go; its other literals are the user's.
        const std::optional<CellRange> members =
            workbook::cached_member_range(owners.source, anchor.sheet_id, {anchor.row, anchor.column}, spill->recorded);
        anchor_sheet->cells.for_each_in(spill->recorded, [&](const workbook::CellView& member) {
            SheetCell key{anchor.sheet_id, member.row(), member.column()};
            const bool owned = kept(key) || !members || !members->contains(workbook::CellAddress{member.row(), member.column()});
            if (calculation::is_cleared_spill_member(member, extent, owned,
                                                     find_materialized(materialization.cells, key) != nullptr))
                expectations.cleared_members.insert(key);
        });
    }
}

const MaterializedCell* find_materialized(const MaterializedCells& cells, workbook::SheetCell key)
{
    auto found = std::lower_bound(cells.begin(), cells.end(), key,
                                  [](const auto& entry, const workbook::SheetCell& wanted) { return entry.first < wanted; });
    if (found == cells.end() || found->first != key)
        return nullptr;
    return &found->second;
}

} // namespace brindlex::xlsx
