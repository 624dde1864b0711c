// The edited save of an opened package, carried out: the source archive is
// rewritten, untouched entries copied raw, and only the parts the edits change
// are patched in one streaming pass each, as edited_save_plan.cpp decided (a
// save of the calculation alone is calculated_values_save.cpp).
#include "brindlex/xlsx/reader/styles_reader.h"
#include "brindlex/xlsx/write/archive/cell_encoding.h"
#include "brindlex/xlsx/write/archive/checked_package_write.h"
#include "brindlex/xlsx/write/archive/output_verification.h"
#include "brindlex/xlsx/write/archive/package_archive.h"
#include "brindlex/xlsx/write/archive/xml_writer.h"
#include "brindlex/xlsx/write/canonical/worksheet_writer.h"
#include "brindlex/xlsx/write/rewrite/edited_save_plan.h"
#include "brindlex/xlsx/write/rewrite/phonetic_edit_check.h"
#include "brindlex/xlsx/write/rewrite/renamed_sheet_references.h"
#include "brindlex/xlsx/write/rewrite/rewritten_package.h"
#include "brindlex/xlsx/write/rewrite/sheet_data_order.h"
#include "brindlex/xlsx/write/rewrite/source_preserving_save.h"
#include "brindlex/xlsx/write/rewrite/styles_patch.h"
#include "brindlex/xlsx/write/rewrite/table_part_rewrite.h"
#include "brindlex/xlsx/write/rewrite/worksheet_rewrite.h"
#include "brindlex/xlsx/write/rewrite/worksheet_view_edit.h"

#include <map>
#include <set>

namespace brindlex::xlsx {
namespace {

constexpr std::string_view added_styles_id_base = "rIdBrindlexStyles";

bool has_edits(const SaveDocument& document)
{
    return document.changes != nullptr && *document.changes != workbook::DraftChanges{};
}

std::optional<workbook::CellRange> dimension_of(const workbook::Sheet& sheet)
{
    const workbook::UsedRange& used = sheet.used_range;
    if (!used.first_row || !used.first_column || !used.last_row || !used.last_column)
        return std::nullopt;
    return workbook::CellRange{{*used.first_row, *used.first_column}, {*used.last_row, *used.last_column}};
}

std::optional<workbook::CellAnnotation> annotation_at(const PresentationMap& presentations, workbook::SheetCell cell)
{
    auto sheet = presentations.find(cell.sheet_id);
    if (sheet == presentations.end())
        return std::nullopt;
    auto annotation = sheet->second.cell_annotations.find(workbook::CellAddress{cell.row, cell.column});
    if (annotation == sheet->second.cell_annotations.end())
        return std::nullopt;
    return annotation->second;
}

// Only the style may change when the source holds the same content there
// and the annotation was not edited.
CellRewrite rewrite_of(const workbook::WorkbookModel& source_model, const workbook::DraftChanges& changes,
                       workbook::SheetCell key, const workbook::Cell& cell)
{
    if (changes.phonetic_edits.contains(key))
        return CellRewrite::Content;
    const workbook::Sheet* source_sheet = workbook::sheet_by_id(source_model, key.sheet_id);
    auto source_cell = source_sheet ? workbook::cell_at(*source_sheet, key.row, key.column) : std::nullopt;
    return source_cell && source_cell->content == cell.content ? CellRewrite::StyleOnly : CellRewrite::Content;
}

bool any_frozen_pane(const workbook::WorkbookModel& draft, const PresentationMap& presentations)
{
    for (const workbook::Sheet& sheet : draft.sheets)
        if (auto record = presentations.find(sheet.id); record != presentations.end() && record->second.frozen_pane)
            return true;
    return false;
}

// Cells of an added sheet: the style the styles patch assigned, else 0.
class AssignedStyleIndices final : public StyleIndexSource {
public:
    AssignedStyleIndices(const std::map<workbook::SheetCell, std::uint64_t>& cell_styles, workbook::SheetId sheet_id)
        : m_cell_styles(cell_styles), m_sheet_id(sheet_id)
    {
    }
    std::uint64_t style_index(std::uint32_t row, std::uint32_t column, const workbook::NumberFormat&) const override
    {
        auto style = m_cell_styles.find(workbook::SheetCell{m_sheet_id, row, column});
        return style == m_cell_styles.end() ? 0 : style->second;
    }

private:
    const std::map<workbook::SheetCell, std::uint64_t>& m_cell_styles;
    workbook::SheetId m_sheet_id;
};

// The table the model's table index names for the id; null where it points nowhere.
const workbook::Table* table_with_id(const workbook::WorkbookModel& workbook, workbook::TableId table_id)
{
    auto location = workbook.table_index.ids.find(table_id);
    if (location == workbook.table_index.ids.end() || location->second.sheet_position >= workbook.sheets.size())
        return nullptr;
    const workbook::Sheet& sheet = workbook.sheets[location->second.sheet_position];
    if (location->second.table_position >= sheet.tables.size())
        return nullptr;
    return &sheet.tables[location->second.table_position];
}

// What the steps of an edited save share while they stream its parts: the
// plan, the package being put together, and what the styles step decided.
struct EditedSaveRun {
    const SaveDocument& document;
    const SaveOptions& options;
    const SourceArchive& archive;
    EditedSavePlan& planned;
    PackageRewritePlan plan;
    std::map<workbook::SheetCell, std::uint64_t> cell_styles;  // each number-format edit's new style
    std::optional<std::string> source_styles;                   // the source styles part, when there is one
    // What each style index means in this package, read once when a written
    // cell's format has to be known.
    std::optional<std::vector<workbook::NumberFormat>> package_formats;
    // The rows each rewritten sheet copied from its source, for the check.
    CopiedRowsByPart copied_rows;

    const workbook::WorkbookModel& draft() const { return document.workbook; }
    const SourcePackage& source() const { return *document.source; }
    const workbook::DraftChanges& changes() const { return *document.changes; }
    const SaveLimits& limits() const { return options.limits; }
};

std::expected<void, XlsxWriteError> rewrite_edited_tables(EditedSaveRun& run)
{
    for (workbook::TableId table_id : run.changes().edited_tables) {
        auto part = run.source().table_parts.find(table_id);
        const workbook::Table* table = table_with_id(run.draft(), table_id);
        if (part == run.source().table_parts.end() || table == nullptr)
            return std::unexpected(
                make_write_error(XlsxWriteErrorKind::InvalidPackagePlan, "source table part mapping was not found"));
        std::string bytes = BX_TRY(read_source_part(run.archive, part->second));
        run.plan.replacements.insert_or_assign(
            part->second, BX_TRY(rewrite_table_part(bytes, part->second.view(), *table, run.limits(),
                                                    table_with_id(*run.planned.source_model, table_id))));
    }
    return {};
}

// Each edited worksheet is read once; a sheet the plan marks is scanned for
// its source styles before its patch.
std::expected<void, XlsxWriteError> read_edited_sheets(EditedSaveRun& run)
{
    for (auto& [sheet_id, sheet] : run.planned.sheets) {
        sheet.bytes = BX_TRY(detail::read_source_part_bytes(run.archive, sheet.part));
        // Put in order by its rewrite (put_worksheet_in_order), which reads
        // the order off the splice planner's scan; the styles read here are
        // the same in any order.
        if (sheet.scanned && !sheet.targets.empty())
            sheet.source_styles =
                BX_TRY(scan_source_worksheet(sheet.bytes.view(), sheet.part.view(), sheet.targets, run.limits()));
    }
    return {};
}

// The styles part gains the styles the number-format edits ask for: patched
// in place, or added with its relationship and content type when the source
// has none.
std::expected<void, XlsxWriteError> update_edited_styles(EditedSaveRun& run)
{
    std::optional<PartName> source_styles_part = run.source().part_index.styles_part;
    auto resolved = resolve_relationship_target(&run.source().workbook_part, "styles.xml");
    if (!resolved)
        return std::unexpected(part_name_write_error(run.source().workbook_part.view(), std::move(resolved.error())));
    PartName styles_part = source_styles_part ? *source_styles_part : std::move(*resolved);
    StyleRequests requests;
    for (const auto& [key, mark] : run.changes().edited_cells) {
        if (!workbook::number_format_written(mark))
            continue;
        const workbook::Sheet* sheet = workbook::sheet_by_id(run.draft(), key.sheet_id);
        auto cell = sheet ? workbook::cell_at(*sheet, key.row, key.column) : std::nullopt;
        if (!cell)
            return std::unexpected(missing_sheet_part());
        std::uint64_t base_style = 0;
        if (auto edited = run.planned.sheets.find(key.sheet_id); edited != run.planned.sheets.end()) {
            auto style = edited->second.source_styles.find(workbook::CellAddress{key.row, key.column});
            if (style != edited->second.source_styles.end())
                base_style = style->second;
        }
        requests.emplace(key, StyleRequest{base_style, cell->number_format});
    }
    if (source_styles_part)
        run.source_styles = BX_TRY(read_source_part(run.archive, *source_styles_part));
    std::optional<std::string_view> source_view;
    if (run.source_styles)
        source_view = *run.source_styles;
    std::optional<StylesUpdate> update =
        BX_TRY(update_styles_part(source_view, styles_part.view(), requests, run.limits()));
    if (!update)
        return {};
    run.cell_styles = std::move(update->cell_styles);
    if (source_styles_part) {
        run.plan.replacements.insert_or_assign(styles_part, std::move(update->styles_xml));
        return {};
    }
    run.planned.added_overrides.insert_or_assign(styles_part.text(), styles_content_type);
    run.planned.added_relationships.push_back(RelationshipAddition{
        unique_generated_id(run.planned.used_ids, added_styles_id_base), "styles.xml", styles_relationship_type});
    run.plan.additions.insert_or_assign(std::move(styles_part), std::move(update->styles_xml));
    return {};
}

std::uint64_t style_of(const EditedSaveRun& run, workbook::SheetCell key, const SourceCellStyles& scanned)
{
    if (auto assigned = run.cell_styles.find(key); assigned != run.cell_styles.end())
        return assigned->second;
    auto style = scanned.find(workbook::CellAddress{key.row, key.column});
    return style == scanned.end() ? 0 : style->second;
}

// The number format a style index means in this package; none past its styles.
std::expected<std::optional<workbook::NumberFormat>, XlsxWriteError> package_format(EditedSaveRun& run,
                                                                                    std::uint64_t style)
{
    if (!run.package_formats) {
        if (run.source_styles) {
            auto styles = read_styles_part(*run.source_styles, run.source().part_index.styles_part->view(),
                                           run.source().read_limits);
            if (!styles)
                return std::unexpected(write_error_with_read_error_cause(
                    XlsxWriteError(XlsxWriteErrorKind::InvalidPackagePlan), std::move(styles).error()));
            run.package_formats = std::move(styles->cell_formats);
        } else {
            run.package_formats = default_workbook_styles().cell_formats;
        }
    }
    if (style >= run.package_formats->size())
        return std::nullopt;
    return (*run.package_formats)[static_cast<std::size_t>(style)];
}

// The shared strings, read only when a phonetic edit needs them checked.
struct PhoneticStrings {
    std::optional<PartName> part;
    std::string bytes;
    std::optional<SharedStringsSource> source;  // views of the two above
};

std::expected<void, XlsxWriteError> read_phonetic_strings(const EditedSaveRun& run, PhoneticStrings& strings)
{
    if (!run.changes().phonetic_edits.empty() && run.source().part_index.shared_strings_part) {
        strings.part = *run.source().part_index.shared_strings_part;
        strings.bytes = BX_TRY(read_source_part(run.archive, *strings.part));
    }
    if (strings.part)
        strings.source = SharedStringsSource{strings.bytes, strings.part->view()};
    return {};
}

// A renamed sheet's name is rewritten in the kept formula texts of every
// worksheet; an edited one gets it in the stream of its other rewrites.
struct SheetRenames {
    std::vector<SheetNameChange> name_changes;
    bool cyclic = false;
    std::set<PartName> worksheets;         // the worksheets whose formulas name a renamed sheet
    std::set<PartName> renamed_in_stream;  // those already rewritten with their edits
};

SheetRenames find_sheet_renames(const EditedSaveRun& run)
{
    SheetRenames renames;
    renames.name_changes = sheet_name_changes(*run.planned.source_model, run.draft(), renames.cyclic);
    if (!renames.name_changes.empty()) {
        // A failure here is reported by the rename pass itself, in its turn.
        auto found = renamed_worksheet_parts(run.archive, run.source());
        if (found)
            renames.worksheets = std::move(*found);
    }
    return renames;
}

// The cell edits of one edited sheet, and the cells whose written format is
// checked once the sheet is written. No draft sheet when it has no targets.
struct SheetCellEdits {
    const workbook::Sheet* draft_sheet = nullptr;
    CellEditMap edits;
    std::vector<workbook::SheetCell> format_checked;
};

std::expected<void, XlsxWriteError> build_cell_edits(const EditedSaveRun& run, workbook::SheetId sheet_id,
                                                     const EditedSheet& sheet, SheetCellEdits& built)
{
    if (sheet.targets.empty())
        return {};
    const workbook::DraftChanges& changes = run.changes();
    built.draft_sheet = workbook::sheet_by_id(run.draft(), sheet_id);
    if (!built.draft_sheet)
        return std::unexpected(missing_sheet_part());
    for (workbook::CellAddress address : sheet.targets) {
        workbook::SheetCell key{sheet_id, address.row, address.column};
        auto mark = changes.edited_cells.find(key);
        if (mark != changes.edited_cells.end() && workbook::is_removed(mark->second)) {
            built.edits.emplace(address, CellEdit{});
            continue;
        }
        auto cell = workbook::cell_at(*built.draft_sheet, address.row, address.column);
        if (!cell)
            return std::unexpected(missing_sheet_part());
        CellRewrite rewrite = rewrite_of(*run.planned.source_model, changes, key, *cell);
        if (run.planned.expectations.unshared_followers.contains(key)) {
            std::get<workbook::FormulaCell>(cell->content).kind = workbook::NormalFormula{};
            rewrite = CellRewrite::Content;
        }
        std::uint64_t style = sheet.scanned ? style_of(run, key, sheet.source_styles) : 0;
        bool format_edited = mark != changes.edited_cells.end() && workbook::number_format_written(mark->second);
        if (rewrite == CellRewrite::Content && !format_edited)
            built.format_checked.push_back(key);
        built.edits.emplace(address, CellEdit{std::move(*cell), annotation_at(run.document.presentations, key), style,
                                              rewrite, !sheet.scanned});
    }
    return {};
}

// A written cell's format is what its style means here: the source cell's
// style is kept, a new one gets style 0.
std::expected<void, XlsxWriteError> expect_written_formats(EditedSaveRun& run, const SheetCellEdits& built,
                                                           const SourceCellStyles& written_styles)
{
    for (const workbook::SheetCell& key : built.format_checked) {
        auto written = written_styles.find(workbook::CellAddress{key.row, key.column});
        if (written == written_styles.end())
            continue;
        auto format = BX_TRY(package_format(run, written->second));
        const auto& expected = built.edits.at(workbook::CellAddress{key.row, key.column}).cell->number_format;
        if (format && *format != expected)
            run.planned.expectations.written_formats.insert_or_assign(key, std::move(*format));
    }
    return {};
}

std::expected<void, XlsxWriteError> rewrite_edited_sheet(EditedSaveRun& run, workbook::SheetId sheet_id,
                                                         EditedSheet& sheet, const PhoneticStrings& strings,
                                                         SheetRenames& renames)
{
    const workbook::DraftChanges& changes = run.changes();
    const SaveLimits& limits = run.limits();
    detail::SourcePartBytes source = std::move(sheet.bytes);
    std::string_view part = sheet.part.view();
    std::set<workbook::CellAddress> phonetic_cells;
    for (auto key = changes.phonetic_edits.lower_bound(workbook::SheetCell{sheet_id, 0, 0});
         key != changes.phonetic_edits.end() && key->sheet_id == sheet_id; ++key)
        phonetic_cells.insert(workbook::CellAddress{key->row, key->column});
    SheetCellEdits built;
    // The source text check comes first, as the passes one after the other have it.
    if (auto edits = build_cell_edits(run, sheet_id, sheet, built); !edits) {
        std::string& bytes = source.text();
        BX_TRY(detail::put_sheet_data_in_order(bytes, part, limits));
        BX_TRY(check_phonetic_edit_sources(bytes, part, phonetic_cells, strings.source, limits));
        return std::unexpected(std::move(edits).error());
    }
    auto targets = run.planned.results.find(sheet_id);
    bool has_results = targets != run.planned.results.end();
    bool frozen_pane_edited = changes.frozen_pane_sheets.contains(sheet_id);
    // The source's own view direction decides, not the draft's.
    bool right_to_left = run.source().right_to_left_sheets.contains(sheet_id);
    std::optional<workbook::FrozenPane> pane;
    if (auto record = run.document.presentations.find(sheet_id); record != run.document.presentations.end())
        pane = record->second.frozen_pane;

    // Every rewrite of the sheet in one stream. Only a success counts: when
    // any of them fails, they run again one after the other, in the order
    // that reports the first failure.
    SourceCellStyles written_styles;
    WorksheetRewrites rewrites;
    rewrites.phonetic_cells = &phonetic_cells;
    rewrites.shared_strings = &strings.source;
    if (built.draft_sheet) {
        rewrites.edits = &built.edits;
        rewrites.used_range = dimension_of(*built.draft_sheet);
        rewrites.written_styles = &written_styles;
    }
    if (has_results)
        rewrites.results = &targets->second;
    if (frozen_pane_edited && !right_to_left)
        rewrites.frozen_pane = &pane;
    if (renames.worksheets.contains(sheet.part)) {
        rewrites.renames = &renames.name_changes;
        rewrites.cyclic_renames = renames.cyclic;
    }
    detail::StreamedSheetOutput sheet_output;
    sheet_output.attach(rewrites);
    rewrites.source = &source;
    auto plan = BX_TRY(put_worksheet_in_order(source, part, rewrites, limits));
    auto fused = rewrite_worksheet(source.view(), part, rewrites, limits, PartStreaming::Fused, plan);
    std::string bytes;
    if (fused) {
        sheet_output.keep(run.copied_rows, sheet.part, source);
        source = detail::SourcePartBytes();
        bytes = std::move(*fused);
        if (rewrites.renames)
            renames.renamed_in_stream.insert(sheet.part);
    } else {
        // The passes one after the other read the part whole again.
        BX_TRY(source.restore());
        bytes = std::move(source.text());
        source = detail::SourcePartBytes();
        written_styles.clear();
        BX_TRY(check_phonetic_edit_sources(bytes, part, phonetic_cells, strings.source, limits));
        if (built.draft_sheet) {
            // The results of the sheet are written in the same stream as its edits.
            std::unique_ptr<ForwardedPatch> sheet_results;
            if (has_results)
                sheet_results = forwarded_results(bytes, part, targets->second, limits);
            bytes = BX_TRY(patch_sheet_data(bytes, part, built.edits, dimension_of(*built.draft_sheet), limits,
                                            &written_styles, sheet_results.get()));
        } else if (has_results) {
            bytes = BX_TRY(materialize_worksheet_formulas(bytes, part, targets->second, limits));
        }
    }
    if (built.draft_sheet)
        BX_TRY(expect_written_formats(run, built, written_styles));
    if (frozen_pane_edited) {
        if (right_to_left)
            return std::unexpected(
                make_write_error(XlsxWriteErrorKind::UnsupportedPreservation,
                                 "right-to-left frozen-pane authoring requires a verified native contract"));
        if (!fused)
            bytes = BX_TRY(patch_frozen_panes(bytes, part, pane, limits));
    }
    if (const workbook::Sheet* edited = workbook::sheet_by_id(run.draft(), sheet_id))
        BX_TRY(check_worksheet_part_bytes(edited->name.display, part, bytes.size(), limits));
    sheet_output.replace_in(run.plan, sheet.part, std::move(bytes));
    return {};
}

std::expected<void, XlsxWriteError> write_added_sheets(EditedSaveRun& run)
{
    for (const auto& [sheet_id, added] : run.planned.added_sheets) {
        const workbook::Sheet* sheet = workbook::sheet_by_id(run.draft(), sheet_id);
        if (!sheet)
            return std::unexpected(missing_sheet_part());
        auto record = run.document.presentations.find(sheet_id);
        const SheetPresentation* presentation =
            record == run.document.presentations.end() ? nullptr : &record->second;
        std::string bytes = BX_TRY(write_canonical_worksheet(*sheet, AssignedStyleIndices{run.cell_styles, sheet_id},
                                                             results_of_sheet(run.planned.materialization.cells, sheet_id),
                                                             presentation, &run.planned.expectations.spill_ranges));
        BX_TRY(check_worksheet_part_bytes(sheet->name.display, added.part.view(), bytes.size(), run.limits()));
        run.plan.additions.insert_or_assign(added.part, std::move(bytes));
    }
    return {};
}

std::expected<void, XlsxWriteError> rewrite_edited_workbook_part(EditedSaveRun& run)
{
    const workbook::WorkbookModel& draft = run.draft();
    bool full_calculation = !run.planned.materialization.invalidated_cells.empty() || !draft.diagnostics.empty();
    std::string bytes = BX_TRY(read_source_part(run.archive, run.source().workbook_part));
    WorkbookPartInputs inputs{*run.planned.source_model, draft, run.planned.added_sheet_ids, full_calculation,
                              any_frozen_pane(draft, run.document.presentations)};
    run.plan.replacements.insert_or_assign(
        run.source().workbook_part,
        BX_TRY(rewrite_workbook_part(bytes, run.source().workbook_part.view(), inputs, run.limits())));
    return {};
}

// The workbook's relationships and the content types lose the calculation
// chain and gain what was added. The relationships part is replaced only when
// it changes, so an edit that adds and removes nothing leaves its entry raw.
std::expected<void, XlsxWriteError> rewrite_package_relations(EditedSaveRun& run)
{
    EditedSavePlan& planned = run.planned;
    const SaveLimits& limits = run.limits();
    const PartName& relationships_part = planned.relationships_part;
    CalcChainRemoval removal = BX_TRY(remove_calc_chain_relationship(planned.relationship_bytes, relationships_part,
                                                                     run.source().workbook_part, limits));
    if (removal.rewritten || !planned.added_relationships.empty()) {
        std::string_view current =
            removal.rewritten ? std::string_view(*removal.rewritten) : std::string_view(planned.relationship_bytes);
        run.plan.replacements.insert_or_assign(
            relationships_part, BX_TRY(rewrite_relationships_part(current, relationships_part.view(),
                                                                  planned.added_relationships, limits)));
    }
    if (!removal.removed.empty() || !planned.added_overrides.empty()) {
        auto content_types = part_name_from_zip_entry("[Content_Types].xml");
        if (!content_types)
            return std::unexpected(
                part_name_write_error(run.source().workbook_part.view(), std::move(content_types.error())));
        std::string bytes = BX_TRY(read_source_part(run.archive, *content_types));
        if (!removal.removed.empty())
            bytes = BX_TRY(remove_calc_chain_content_type(bytes, *content_types, removal.removed, limits));
        run.plan.replacements.insert_or_assign(
            *content_types,
            BX_TRY(add_content_type_overrides(bytes, content_types->view(), planned.added_overrides, limits)));
    }
    run.plan.removals = BX_TRY(parts_in_source(run.archive, std::move(removal.removed)));
    return {};
}

// Streams every part the plan names once, writes the archive and checks it reopened.
std::expected<SavedPackage, XlsxWriteError> execute_edited_save(const SaveDocument& document,
                                                                const SaveCalculation& calculation,
                                                                const SaveOptions& options, const SourceArchive& archive,
                                                                EditedSavePlan planned)
{
    EditedSaveRun run{document, options, archive, planned, {}, {}, {}, {}, {}};
    BX_TRY(rewrite_edited_tables(run));
    BX_TRY(read_edited_sheets(run));
    BX_TRY(update_edited_styles(run));
    PhoneticStrings strings;
    BX_TRY(read_phonetic_strings(run, strings));
    SheetRenames renames = find_sheet_renames(run);
    for (auto& [sheet_id, sheet] : planned.sheets)
        BX_TRY(rewrite_edited_sheet(run, sheet_id, sheet, strings, renames));
    // Texts the model does not hold follow the renames too.
    BX_TRY(rewrite_renamed_sheet_references(archive, *document.source, renames.name_changes, renames.cyclic,
                                            options.limits, run.plan, renames.renamed_in_stream));
    BX_TRY(write_added_sheets(run));
    BX_TRY(rewrite_edited_workbook_part(run));
    BX_TRY(rewrite_package_relations(run));
    auto part_names = detail::part_texts(run.plan);

    PackageWritePlan write_plan = BX_TRY(validate_package_plan(archive, std::move(run.plan), options.limits));
    if (!planned.added_sheets.empty())
        if (auto format = BX_TRY(package_format(run, 0)); format && *format != workbook::NumberFormat{})
            planned.expectations.unstyled_format = std::move(*format);
    const PackageChecks checks{
        [&](std::uint64_t length) {
            return check_canonical_output_length(length, options.limits.max_verification_read_bytes);
        },
        [&](const SharedArchiveBytes& written) {
            return compare_reopened_canonical(written, document.workbook, document.presentations,
                                              planned.materialization, archive.package_kind, planned.expectations,
                                              document.source, &run.copied_rows);
        },
        canonical_mismatch_detail};
    std::string output = BX_TRY(write_checked_package(std::move(write_plan), archive, checks));

    return detail::rewritten_package(std::move(output), archive, calculation, document.workbook.semantic_revision,
                                     document, *document.source, planned.materialization, std::move(part_names),
                                     options);
}

} // namespace

std::expected<SavedPackage, XlsxWriteError> save_document_backed(const SaveDocument& document,
                                                                 const SaveCalculation& calculation,
                                                                 const SaveOptions& options)
{
    if (!has_edits(document))
        return save_calculated_values_only(document, calculation, options);
    SourceArchive archive = source_archive_of(*document.source);
    EditedSavePlan planned = BX_TRY(plan_edited_save(document, calculation, options, archive));
    return execute_edited_save(document, calculation, options, archive, std::move(planned));
}

} // namespace brindlex::xlsx
