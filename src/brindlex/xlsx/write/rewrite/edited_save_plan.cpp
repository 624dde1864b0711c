// The plan of an edited save: the checks of the draft against its calculation
// and source, and the parts the run will stream.
#include "brindlex/xlsx/write/rewrite/edited_save_plan.h"

#include "brindlex/calculation/formula/formula_language.h"
#include "brindlex/xlsx/write/archive/cell_encoding.h"
#include "brindlex/xlsx/write/rewrite/rewritten_package.h"

#include <set>

namespace brindlex::xlsx {
namespace {

constexpr std::string_view missing_sheet_part_detail = "source worksheet part mapping was not found";
constexpr std::string_view added_sheet_id_base = "rIdBrindlexSheet";
constexpr std::string_view added_sheet_target_prefix = "worksheets/brindlex-sheet-";

const workbook::DynamicArrayFormula* dynamic_array_of(const workbook::Cell& cell)
{
    const auto* formula = std::get_if<workbook::FormulaCell>(&cell.content);
    return formula ? std::get_if<workbook::DynamicArrayFormula>(&formula->kind) : nullptr;
}

// Names the cell as the caller does and says the two ways that save.
std::string dynamic_array_edit_detail(std::string_view sheet_name, const workbook::SheetCell& key)
{
    return calculation::sheet_name_replacement_text({}, 0, 0, sheet_name) + "!" + workbook::a1_text(key.row, key.column)
           + " holds a new or changed dynamic-array formula, which a save into an opened package cannot record (the package's"
             " array metadata is not merged); set the formula without dynamic_range, or build the workbook in one"
             " made by Workbook.create(), which saves it";
}

// An edited dynamic-array formula is saved only over a source formula with the
// same array record: the package's array metadata is not merged.
std::expected<void, XlsxWriteError> check_dynamic_array_edits(const workbook::DraftChanges& changes,
                                                              const workbook::WorkbookModel& draft,
                                                              const workbook::WorkbookModel& source_model)
{
    for (const auto& [key, mark] : changes.edited_cells) {
        if (workbook::is_removed(mark))
            continue;
        const workbook::Sheet* sheet = workbook::sheet_by_id(draft, key.sheet_id);
        auto cell = sheet ? workbook::cell_at(*sheet, key.row, key.column) : std::nullopt;
        const workbook::DynamicArrayFormula* edited = cell ? dynamic_array_of(*cell) : nullptr;
        if (edited == nullptr)
            continue;
        const workbook::Sheet* source_sheet = workbook::sheet_by_id(source_model, key.sheet_id);
        auto source_cell = source_sheet ? workbook::cell_at(*source_sheet, key.row, key.column) : std::nullopt;
        const workbook::DynamicArrayFormula* source = source_cell ? dynamic_array_of(*source_cell) : nullptr;
        // A literal typed in a recorded range cuts it to the anchor: still the source's array record.
        const workbook::CellRange anchor{{key.row, key.column}, {key.row, key.column}};
        const bool cut = source != nullptr && edited->range == anchor
            && source->always_calculate_array == edited->always_calculate_array;
        if (source == nullptr || (!(*source == *edited) && !cut))
            return std::unexpected(make_write_error(XlsxWriteErrorKind::UnsupportedPreservation,
                                                    dynamic_array_edit_detail(sheet->name.display, key)));
    }
    return {};
}

// Followers of a shared formula store only the group index, no text: their
// formula is read off the group's anchor. When an edit gives an anchor other
// content, the followers the draft still holds lose their anchor, so each is
// written with its own text as a normal formula.
std::set<workbook::SheetCell> unanchored_followers(const workbook::WorkbookModel& source_model,
                                                   const workbook::WorkbookModel& draft,
                                                   const workbook::EditedCells& edited_cells)
{
    std::set<workbook::SheetCell> followers;
    for (const auto& [key, mark] : edited_cells) {
        const workbook::Sheet* source_sheet = workbook::sheet_by_id(source_model, key.sheet_id);
        auto source_cell = source_sheet ? source_sheet->cells.find(key.row, key.column) : std::nullopt;
        if (!source_cell || !source_cell->is_formula() || !source_cell->formula_kind_is<workbook::SharedFormula>())
            continue;
        const workbook::FormulaCell anchor = source_cell->formula();
        const auto& group = std::get<workbook::SharedFormula>(anchor.kind);
        if (!group.range)
            continue;
        const workbook::Sheet* sheet = workbook::sheet_by_id(draft, key.sheet_id);
        if (!sheet)
            continue;
        // An anchor still in place (restyled, or its text renamed with its
        // followers') keeps its group.
        auto kept = sheet->cells.find(key.row, key.column);
        if (kept && kept->is_formula() && kept->formula().kind == anchor.kind)
            continue;
        const workbook::CellAddress anchor_address{key.row, key.column};
        sheet->cells.for_each_in(*group.range, [&](const workbook::CellView& cell) {
            if (!cell.is_formula() || !cell.formula_kind_is<workbook::SharedFormula>())
                return;
            const workbook::FormulaCell formula = cell.formula();
            const auto& shared = std::get<workbook::SharedFormula>(formula.kind);
            if (!shared.range && shared.group_index == group.group_index &&
                shared.anchor.value_or(anchor_address) == anchor_address)
                followers.insert(workbook::SheetCell{key.sheet_id, cell.row(), cell.column()});
        });
    }
    return followers;
}

} // namespace

XlsxWriteError missing_sheet_part() { return make_write_error(XlsxWriteErrorKind::InvalidPackagePlan, missing_sheet_part_detail); }

// Decides what an edited save writes before any part is streamed: the
// checks of the draft against its calculation and source, the materialised
// results, the edited source sheets with their targets, the added sheets with
// their relationship Ids and the shapes the check expects.
std::expected<EditedSavePlan, XlsxWriteError> plan_edited_save(const SaveDocument& document,
                                                               const SaveCalculation& calculation,
                                                               const SaveOptions& options, const SourceArchive& archive)
{
    const workbook::WorkbookModel& draft = document.workbook;
    const SourcePackage& source = *document.source;
    const workbook::DraftChanges& changes = *document.changes;
    const SaveLimits& limits = options.limits;
    if (calculation.identity.semantic_revision != draft.semantic_revision ||
        !fingerprint_matches(calculation, draft) ||
        !source_input_matches(calculation, draft.source_input_hash))
        return std::unexpected(make_write_error(XlsxWriteErrorKind::StaleSemanticRevision,
                                                "calculation does not belong to the current draft"));
    if (source.source_workbook == nullptr)
        return std::unexpected(make_write_error(XlsxWriteErrorKind::InvalidPackagePlan,
                                                "source workbook model was not kept with the package"));
    const workbook::WorkbookModel& source_model = *source.source_workbook;
    BX_TRY(check_dynamic_array_edits(changes, draft, source_model));
    BX_TRY(check_phonetic_limits(document.presentations, limits));
    std::set<workbook::SheetCell> edited_positions(changes.phonetic_edits);
    for (const auto& [key, mark] : changes.edited_cells)
        edited_positions.insert(key);
    BX_TRY(check_save_limit(limits, SaveLimit::max_edited_cells, edited_positions.size()));
    Materialization materialization =
        BX_TRY(materialize_calculated_cells(calculation, options.invalidate_unavailable, limits));

    std::string_view workbook_part = source.workbook_part.view();
    auto relationships_part = relationships_part_name(source.workbook_part);
    if (!relationships_part)
        return std::unexpected(part_name_write_error(workbook_part, std::move(relationships_part.error())));
    std::string relationship_bytes = BX_TRY(read_source_part(archive, *relationships_part));
    RelationshipIds used_ids = BX_TRY(parse_relationships_part(relationship_bytes, relationships_part->view(), limits));

    std::vector<RelationshipAddition> added_relationships;
    ContentTypeOverrides added_overrides;
    std::map<workbook::SheetId, AddedSheet> added_sheets;
    AddedSheetRelationshipIds added_sheet_ids;
    for (workbook::SheetId sheet_id : changes.added_sheets) {
        std::string base(added_sheet_id_base);
        append_decimal(base, sheet_id);
        std::string id = unique_generated_id(used_ids, base);
        std::string target(added_sheet_target_prefix);
        append_decimal(target, sheet_id);
        target += ".xml";
        auto part = resolve_relationship_target(&source.workbook_part, target);
        if (!part)
            return std::unexpected(part_name_write_error(workbook_part, std::move(part.error())));
        added_relationships.push_back(RelationshipAddition{id, target, worksheet_relationship_type});
        added_overrides.insert_or_assign(part->text(), worksheet_content_type);
        added_sheet_ids.emplace(sheet_id, id);
        added_sheets.emplace(sheet_id, AddedSheet{std::move(id), std::move(*part)});
    }

    WriteExpectations expectations;
    find_resized_spills(materialization, draft, LiteralOwners{edited_positions, &source_model}, expectations);
    std::map<workbook::SheetId, MaterializationTargets> results =
        detail::materialization_targets(materialization, expectations);
    std::map<workbook::SheetId, EditedSheet> sheets;
    auto edited_sheet = [&](workbook::SheetId sheet_id) -> std::expected<EditedSheet*, XlsxWriteError> {
        if (changes.added_sheets.contains(sheet_id))
            return nullptr;
        if (auto found = sheets.find(sheet_id); found != sheets.end())
            return &found->second;
        auto part = source.worksheet_parts.find(sheet_id);
        if (part == source.worksheet_parts.end())
            return std::unexpected(missing_sheet_part());
        return &sheets.emplace(sheet_id, EditedSheet{part->second, {}, {}, {}}).first->second;
    };
    for (const auto& [sheet_id, targets] : results)
        BX_TRY(edited_sheet(sheet_id));
    for (const workbook::SheetCell& key : edited_positions)
        if (EditedSheet* sheet = BX_TRY(edited_sheet(key.sheet_id)))
            sheet->targets.insert(workbook::CellAddress{key.row, key.column});
    expectations.unshared_followers = unanchored_followers(source_model, draft, changes.edited_cells);
    for (const workbook::SheetCell& key : expectations.unshared_followers)
        if (EditedSheet* sheet = BX_TRY(edited_sheet(key.sheet_id)))
            sheet->targets.insert(workbook::CellAddress{key.row, key.column});
    for (workbook::SheetId sheet_id : changes.frozen_pane_sheets)
        BX_TRY(edited_sheet(sheet_id));
    std::uint64_t edited_sheet_count = sheets.size() + changes.added_sheets.size();
    BX_TRY(check_save_limit(limits, SaveLimit::max_edited_sheets, edited_sheet_count));

    // Only number-format edits need the source styles before the patch (they
    // derive new styles from them) and only phonetic checks need the source
    // scanned first; otherwise the patch itself keeps each rewritten cell's
    // source style.
    for (auto& [sheet_id, sheet] : sheets) {
        auto first = changes.edited_cells.lower_bound(workbook::SheetCell{sheet_id, 0, 0});
        for (auto mark = first; mark != changes.edited_cells.end() && mark->first.sheet_id == sheet_id; ++mark)
            sheet.scanned = sheet.scanned || workbook::number_format_written(mark->second);
        auto phonetic = changes.phonetic_edits.lower_bound(workbook::SheetCell{sheet_id, 0, 0});
        sheet.scanned = sheet.scanned || (phonetic != changes.phonetic_edits.end() && phonetic->sheet_id == sheet_id);
    }
    return EditedSavePlan{&source_model,
                          std::move(materialization),
                          std::move(expectations),
                          std::move(results),
                          std::move(sheets),
                          std::move(added_sheets),
                          std::move(added_sheet_ids),
                          std::move(added_relationships),
                          std::move(added_overrides),
                          std::move(*relationships_part),
                          std::move(relationship_bytes),
                          std::move(used_ids)};
}

} // namespace brindlex::xlsx
