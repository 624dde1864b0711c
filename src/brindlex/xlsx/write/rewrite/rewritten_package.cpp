// The steps both source-preserving saves share.
#include "brindlex/xlsx/write/rewrite/rewritten_package.h"


namespace brindlex::xlsx::detail {

// Turns calculated cells into the target lists that each sheet is written from, and gathers what a
// finished save reports about itself. materialization_targets merges results and cleared cells
// into one list per sheet. part_texts reads the names out of the plan as a pair, changed then
// removed, in the shape rewritten_package takes to fill the SavedPackage. The keep_copied_rows
// overloads record, per part, the runs of rows copied from the source.
std::map<workbook::SheetId, MaterializationTargets> materialization_targets(const Materialization& materialization,
                                                                            const WriteExpectations& expectations)
{
    std::map<workbook::SheetId, MaterializationTargets> targets;
    // Each sheet's list is sized first: grown by doubling, a sheet of formulas
    // would hold twice its targets' room while it is copied.
    std::map<workbook::SheetId, std::size_t> counts;
    for (const auto& [key, cell] : materialization.cells)
        ++counts[key.sheet_id];
    for (const workbook::SheetCell& key : expectations.cleared_members)
        ++counts[key.sheet_id];
    for (const auto& [sheet_id, count] : counts)
        targets[sheet_id].reserve(count);
    // Two sequences in cell order are merged: with results for A1 and A3 and A2 cleared, the list
    // reads A1, A2, A3. The iterator only moves forward, so the cells must be visited in ascending
    // order.
    auto cleared = expectations.cleared_members.begin();
    auto clear_before = [&](const workbook::SheetCell* key) {
        for (; cleared != expectations.cleared_members.end() && (key == nullptr || *cleared < *key); ++cleared)
            targets[cleared->sheet_id].push_back(
                MaterializationTarget{cleared->row, cleared->column, std::nullopt, false, std::nullopt, true});
    };
    for (const auto& [key, cell] : materialization.cells) {
        clear_before(&key);
        // A spilled cell whose anchor is another cell holds only a value; the anchor itself counts
        // as holding the formula.
        bool holds_formula = cell.origin == calculation::CellOrigin::DirectFormula || cell.anchor == key;
        MaterializationTarget target{key.row, key.column, cell.value, holds_formula};
        if (auto range = expectations.spill_ranges.find(key); range != expectations.spill_ranges.end())
            target.spill_range = range->second;
        targets[key.sheet_id].push_back(std::move(target));
    }
    // No key means no upper bound: this adds the cleared cells after the last result, or all of
    // them when there are no results.
    clear_before(nullptr);
    return targets;
}

std::pair<std::vector<std::string>, std::vector<std::string>> part_texts(const PackageRewritePlan& plan)
{
    std::pair<std::vector<std::string>, std::vector<std::string>> texts;
    // Replaced and added parts both count as changed, replacements first.
    for (const auto& [name, bytes] : plan.replacements)
        texts.first.push_back(name.text());
    for (const auto& [name, bytes] : plan.additions)
        texts.first.push_back(name.text());
    for (const PartName& name : plan.removals)
        texts.second.push_back(name.text());
    return texts;
}

SavedPackage rewritten_package(std::string output, const SourceArchive& archive, const SaveCalculation& calculation,
                               std::uint64_t semantic_revision, const SaveDocument& document,
                               const SourcePackage& source, const Materialization& materialization,
                               std::pair<std::vector<std::string>, std::vector<std::string>> part_names,
                               const SaveOptions& options)
{
    SavedPackage saved;
    saved.bytes = std::move(output);
    saved.package_kind = archive.package_kind;
    saved.calculator = calculation.calculator;
    saved.semantic_revision = semantic_revision;
    saved.presentation_revision = document.presentation_revision;
    saved.source_digest = source.source_digest;
    saved.invalidated_cells = materialization.invalidated_cells;
    saved.changed_parts = std::move(part_names.first);
    saved.removed_parts = std::move(part_names.second);
    saved.materialized_count = materialization.materialized_count;
    // One invalidated cell is enough to make the save incomplete.
    saved.complete = materialization.invalidated_cells.empty();
    saved.cache_policy = options.invalidate_unavailable;
    return saved;
}

void keep_copied_rows(CopiedRowsByPart& kept, const PartName& part, std::string_view source,
                      std::vector<CopiedRows>&& runs, std::vector<WrittenFormulaCell>&& written)
{
    // With no runs the map is left alone, so an entry already there for the part stays.
    if (!runs.empty())
        kept.insert_or_assign(part, copied_rows_of_part(source, std::move(runs), std::move(written)));
}

void keep_copied_rows(CopiedRowsByPart& kept, const PartName& part, const SourcePartBytes& source,
                      std::vector<CopiedRows>&& runs, std::vector<WrittenFormulaCell>&& written)
{
    // Without a recorded head the digests have to be read from the source bytes, which needs all
    // of them still present.
    if (!source.copied_head) {
        // What was given back cannot be read for the digests: such runs are
        // left to the check to read as written.
        if (!source.any_given_back())
            keep_copied_rows(kept, part, source.view(), std::move(runs), std::move(written));
        return;
    }
    if (runs.empty())
        return;
    CopiedRowsOfPart rows;
    rows.source_head = *source.copied_head;
    // Only the length of the view is used here, never its bytes, so it does not matter if some
    // were given back.
    rows.source_size = source.view().size();
    rows.runs = std::move(runs);
    rows.written = std::move(written);
    kept.insert_or_assign(part, std::move(rows));
}

} // namespace brindlex::xlsx::detail
