// The canonical package: parts built from fixed pieces, names and ids
// generated from positions and ids, no time or machine in the bytes.
#include "brindlex/xlsx/write/canonical/canonical_package.h"

#include "brindlex/xlsx/write/archive/cell_encoding.h"
#include "brindlex/xlsx/write/archive/output_verification.h"
#include "brindlex/xlsx/write/archive/xml_writer.h"
#include "brindlex/xlsx/write/canonical/styles_writer.h"
#include "brindlex/xlsx/write/canonical/table_part.h"
#include "brindlex/xlsx/write/canonical/worksheet_writer.h"

#include <variant>

namespace brindlex::xlsx {
namespace {

using workbook::Sheet;
using workbook::WorkbookModel;

constexpr std::string_view workbook_part = "xl/workbook.xml";
constexpr std::string_view styles_part = "xl/styles.xml";
constexpr std::string_view metadata_part = "xl/metadata.xml";

// Positions count from 0 and part names from 1: position 0 gives xl/worksheets/sheet1.xml. The
// targets in write_workbook_relationships repeat this numbering and must change with it.
std::string worksheet_part_name(std::size_t position)
{
    std::string name = "xl/worksheets/sheet";
    append_decimal(name, position + 1);
    name += ".xml";
    return name;
}

// Cells of one sheet mostly share one format record, so the last look-up is remembered.
class PlanStyleIndices final : public StyleIndexSource {
public:
    explicit PlanStyleIndices(const StylesPlan& plan) : m_plan(plan) {}
    std::uint64_t style_index(std::uint32_t, std::uint32_t, const workbook::NumberFormat& format) const override
    {
        // Records are compared by address, not by value. An equal record at another address merely
        // costs one more look-up, and the initial null matches no record, so the first call always
        // looks up.
        if (&format != m_last_format) {
            m_last_format = &format;
            m_last_index = style_index_of(m_plan, format);
        }
        return m_last_index;
    }

private:
    // Held by reference, so the plan must outlive this object.
    const StylesPlan& m_plan;
    // Mutable because style_index is const in the interface; one object must therefore not be
    // shared between threads without a lock.
    mutable const workbook::NumberFormat* m_last_format = nullptr;
    mutable std::uint64_t m_last_index = 0;
};

// What a single pass over the cells has to find out before any part is written: the styles part
// needs the whole plan, and the content types and relationships must know whether there will be a
// metadata part.
struct WorkbookFacts {
    StylesPlan plan;
    bool dynamic_arrays = false;
};

std::expected<WorkbookFacts, XlsxWriteError> collect_workbook_facts(const WorkbookModel& workbook)
{
    WorkbookFacts facts;
    std::expected<void, XlsxWriteError> status;
    for (const Sheet& sheet : workbook.sheets) {
        const workbook::NumberFormat* last_format = nullptr;
        sheet.cells.for_each([&](const workbook::CellView& cell) {
            // A return leaves only the callback, not for_each, so after a failure the remaining
            // cells of the sheet are passed over here and the error is returned once the sheet is
            // done.
            if (!status)
                return;
            if (!facts.dynamic_arrays && cell.is_formula() &&
                cell.formula_kind_is<workbook::DynamicArrayFormula>())
                facts.dynamic_arrays = true;
            const workbook::NumberFormat& format = cell.number_format();
            if (&format == last_format)
                return;
            // Remembered so that a run of cells sharing one record adds it to the plan once.
            last_format = &format;
            status = add_number_format(facts.plan, format);
        });
        // Moving from a successful status leaves it successful, so it can serve the next sheet as
        // well.
        BX_TRY(std::move(status));
    }
    return facts;
}

void write_default(std::string& out, std::string_view extension, std::string_view content_type)
{
    open_tag(out, "Default");
    write_plain_attribute(out, "Extension", extension);
    write_plain_attribute(out, "ContentType", content_type);
    out += "/>";
}

void write_override(std::string& out, std::string_view part_name, std::string_view content_type)
{
    // Content types name a part by its absolute path while the part map's keys have no leading
    // slash: xl/styles.xml becomes /xl/styles.xml.
    std::string absolute = "/";
    absolute += part_name;
    open_tag(out, "Override");
    write_plain_attribute(out, "PartName", absolute);
    write_plain_attribute(out, "ContentType", content_type);
    out += "/>";
}

void write_types(std::string& out, const WorkbookModel& workbook, bool dynamic_arrays)
{
    open_tag(out, "Types");
    write_plain_attribute(out, "xmlns", content_types_namespace);
    out += '>';
    // A Default applies by file extension and an Override wins over it for its own part, so the
    // general xml type is left for parts that have no Override.
    write_default(out, "rels", relationships_content_type);
    write_default(out, "xml", "application/xml");
    write_override(out, workbook_part, workbook_content_type);
    write_override(out, styles_part, styles_content_type);
    for (std::size_t position = 0; position < workbook.sheets.size(); ++position)
        write_override(out, worksheet_part_name(position), worksheet_content_type);
    for (const Sheet& sheet : workbook.sheets)
        for (const workbook::Table& table : sheet.tables)
            write_override(out, table_part_name(table.id), table_content_type);
    // The same flag decides here, in write_workbook_relationships and in build_canonical_parts;
    // the three must agree, or the package would name a metadata part it does not hold or hold one
    // it does not name.
    if (dynamic_arrays)
        write_override(out, metadata_part, sheet_metadata_content_type);
    write_end_tag(out, "Types");
}

std::string write_content_types(const WorkbookModel& workbook, bool dynamic_arrays)
{
    std::string out;
    write_xml_declaration(out);
    write_types(out, workbook, dynamic_arrays);
    return out;
}

void write_relationship(std::string& out, std::string_view id, std::string_view type, std::string_view target)
{
    open_tag(out, "Relationship");
    write_plain_attribute(out, "Id", id);
    write_plain_attribute(out, "Type", type);
    write_plain_attribute(out, "Target", target);
    out += "/>";
}

void write_relationships_start(std::string& out)
{
    write_xml_declaration(out);
    open_tag(out, "Relationships");
    write_plain_attribute(out, "xmlns", package_relationships_namespace);
    out += '>';
}

std::string write_package_relationships()
{
    std::string out;
    write_relationships_start(out);
    // Targets in this part are relative to the package root, so the part name can be used
    // unchanged.
    write_relationship(out, "rId1", office_document_relationship_type, workbook_part);
    write_end_tag(out, "Relationships");
    return out;
}

std::string relationship_id(std::uint64_t number)
{
    std::string id = "rId";
    append_decimal(id, number);
    return id;
}

// Sheets take the first ids in order, then styles, then metadata: with three sheets they are rId1
// to rId3, styles is rId4 and metadata rId5. The sheet ids must stay equal to those write_sheet
// puts in r:id, which is how a reader gets from a sheet's name to its part. Targets are relative
// to the xl folder, hence without that prefix.
std::string write_workbook_relationships(const WorkbookModel& workbook, bool dynamic_arrays)
{
    std::string out;
    write_relationships_start(out);
    std::size_t count = workbook.sheets.size();
    for (std::size_t position = 0; position < count; ++position) {
        std::string target = "worksheets/sheet";
        append_decimal(target, position + 1);
        target += ".xml";
        write_relationship(out, relationship_id(position + 1), worksheet_relationship_type, target);
    }
    write_relationship(out, relationship_id(count + 1), styles_relationship_type, "styles.xml");
    if (dynamic_arrays)
        write_relationship(out, relationship_id(count + 2), sheet_metadata_relationship_type, "metadata.xml");
    write_end_tag(out, "Relationships");
    return out;
}

void write_workbook_pr(std::string& out, const WorkbookModel& workbook)
{
    // The 1900 system is what a reader assumes when the attribute is absent, so only 1904 needs
    // the element.
    if (workbook.date_system != workbook::DateSystem::Excel1904)
        return;
    open_tag(out, "workbookPr");
    write_plain_attribute(out, "date1904", "1");
    out += "/>";
}

void write_workbook_view(std::string& out)
{
    open_tag(out, "workbookView");
    out += "/>";
}

void write_book_views(std::string& out, bool any_frozen_pane)
{
    // A worksheet's view refers to a workbook view by index, so a sheet with a frozen pane needs
    // one to exist. A single view with all attributes at their defaults is enough for every sheet.
    if (!any_frozen_pane)
        return;
    open_tag(out, "bookViews");
    out += '>';
    write_workbook_view(out);
    write_end_tag(out, "bookViews");
}

std::string_view sheet_state(workbook::SheetVisibility visibility)
{
    switch (visibility) {
    // The empty text tells write_sheet to leave the attribute out, since visible is the format's
    // default.
    case workbook::SheetVisibility::Visible: return {};
    case workbook::SheetVisibility::Hidden: return "hidden";
    case workbook::SheetVisibility::VeryHidden: return "veryHidden";
    }
    return {};
}

std::expected<void, XlsxWriteError> write_sheet(std::string& out, const Sheet& sheet, std::size_t position)
{
    open_tag(out, "sheet");
    // The sheet name is the user's text, so it goes through the escaping writer and may fail; the
    // other attributes are generated here.
    BX_TRY(write_attribute(out, "name", sheet.name.display));
    // The sheetId is the model's own id, whereas r:id follows the position: a sheet with id 7 in
    // first place gets sheetId 7 and rId1.
    write_number_attribute(out, "sheetId", sheet.id);
    if (std::string_view state = sheet_state(sheet.visibility); !state.empty())
        write_plain_attribute(out, "state", state);
    write_plain_attribute(out, "r:id", relationship_id(position + 1));
    out += "/>";
    return {};
}

std::expected<void, XlsxWriteError> write_sheets(std::string& out, const WorkbookModel& workbook)
{
    open_tag(out, "sheets");
    out += '>';
    // The order of these elements is the order of the tabs, and it is also what the local sheet
    // index of a defined name counts.
    for (std::size_t position = 0; position < workbook.sheets.size(); ++position)
        BX_TRY(write_sheet(out, workbook.sheets[position], position));
    write_end_tag(out, "sheets");
    return {};
}

std::expected<void, XlsxWriteError> write_defined_name(std::string& out, const WorkbookModel& workbook,
                                                       const workbook::DefinedName& name)
{
    // The model scopes a name by sheet id but the file by zero-based position among the sheets, so
    // the id is translated through sheet_ids. It stays empty for a name that belongs to the whole
    // workbook.
    std::optional<std::size_t> local_sheet;
    if (name.scope != workbook::workbook_scope) {
        auto position = workbook.sheet_ids.find(name.scope);
        // A valid model scopes names to its own sheets only.
        if (position != workbook.sheet_ids.end())
            local_sheet = position->second;
    }
    return write_defined_name_element(out, "definedName", name, local_sheet);
}

std::expected<void, XlsxWriteError> write_workbook_defined_names(std::string& out, const WorkbookModel& workbook)
{
    if (workbook.defined_names.empty())
        return {};
    open_tag(out, "definedNames");
    out += '>';
    for (const workbook::DefinedName& name : workbook.defined_names)
        BX_TRY(write_defined_name(out, workbook, name));
    write_end_tag(out, "definedNames");
    return {};
}

void write_calc_pr(std::string& out, const workbook::CalculationSettings& settings, bool full_calculation)
{
    // The tests are for a setting being present, not for its value: an iterate setting of false
    // still causes the element to be written.
    bool any_hint = settings.calculation_mode || settings.calculation_id || settings.iterative_calculation ||
                    settings.full_calculation_on_load || settings.force_full_calculation;
    if (!full_calculation && !any_hint)
        return;
    open_tag(out, "calcPr");
    if (settings.calculation_mode)
        write_plain_attribute(out, "calcMode", calc_mode_text(*settings.calculation_mode));
    if (settings.calculation_id)
        write_number_attribute(out, "calcId", *settings.calculation_id);
    if (settings.iterative_calculation)
        write_flag_attribute(out, "iterate", *settings.iterative_calculation);
    // A required full calculation overrides the workbook's own settings, even an explicit false.
    // Both flags are written whenever the element is: with only a calculation id set and nothing
    // to recalculate, they appear as 0.
    write_flag_attribute(out, "fullCalcOnLoad", full_calculation || settings.full_calculation_on_load.value_or(false));
    write_flag_attribute(out, "forceFullCalc", full_calculation || settings.force_full_calculation.value_or(false));
    out += "/>";
}

bool has_frozen_pane(const WorkbookModel& workbook, const PresentationMap& presentations)
{
    for (const Sheet& sheet : workbook.sheets) {
        auto record = presentations.find(sheet.id);
        // A sheet without a presentation record counts as having no frozen pane.
        if (record != presentations.end() && record->second.frozen_pane)
            return true;
    }
    return false;
}

std::expected<void, XlsxWriteError> write_workbook(std::string& out, const WorkbookModel& workbook,
                                                   bool any_frozen_pane, bool full_calculation)
{
    open_tag(out, "workbook");
    write_plain_attribute(out, "xmlns", spreadsheetml_namespace);
    write_plain_attribute(out, "xmlns:r", office_relationships_namespace);
    out += '>';
    // SpreadsheetML fixes the order of these children: workbookPr, bookViews, sheets,
    // definedNames, calcPr. Optional ones may be missing but must not change places.
    write_workbook_pr(out, workbook);
    write_book_views(out, any_frozen_pane);
    BX_TRY(write_sheets(out, workbook));
    BX_TRY(write_workbook_defined_names(out, workbook));
    write_calc_pr(out, workbook.calculation_settings, full_calculation);
    write_end_tag(out, "workbook");
    return {};
}

std::expected<std::string, XlsxWriteError> write_workbook_part(const WorkbookModel& workbook, bool any_frozen_pane,
                                                               bool full_calculation)
{
    std::string out;
    write_xml_declaration(out);
    // The writers below append as they go and may stop halfway; the partial text is dropped with
    // this local string.
    BX_TRY(write_workbook(out, workbook, any_frozen_pane, full_calculation));
    return out;
}

// The one metadata type every dynamic array formula cell points at.
constexpr std::string_view dynamic_array_metadata_type = "XLDAPR";
// The extension that marks the metadata as dynamic array properties.
constexpr std::string_view dynamic_array_properties_uri = "{bdbb8cdc-fa1e-496e-a857-3c3f30c029c3}";

void write_metadata_types(std::string& out)
{
    open_tag(out, "metadataTypes");
    write_plain_attribute(out, "count", "1");
    out += '>';
    open_tag(out, "metadataType");
    write_plain_attribute(out, "name", dynamic_array_metadata_type);
    out += "/>";
    write_end_tag(out, "metadataTypes");
}

void write_dynamic_array_properties(std::string& out)
{
    open_tag(out, "xda:dynamicArrayProperties");
    write_plain_attribute(out, "fDynamic", "1");
    write_plain_attribute(out, "fCollapsed", "0");
    out += "/>";
}

void write_future_metadata(std::string& out)
{
    open_tag(out, "futureMetadata");
    // The name must equal that of the metadataType above, as it is what ties this block to the
    // type. The count is that of the bk records inside.
    write_plain_attribute(out, "name", dynamic_array_metadata_type);
    write_plain_attribute(out, "count", "1");
    out += '>';
    open_tag(out, "bk");
    out += '>';
    open_tag(out, "extLst");
    out += '>';
    open_tag(out, "ext");
    write_plain_attribute(out, "uri", dynamic_array_properties_uri);
    out += '>';
    write_dynamic_array_properties(out);
    write_end_tag(out, "ext");
    write_end_tag(out, "extLst");
    write_end_tag(out, "bk");
    write_end_tag(out, "futureMetadata");
}

// One record serves every dynamic array cell. The two indexes count differently: t is 1-based
// among the metadata types, so 1 is the only type, and v is 0-based among the bk records of that
// type's future metadata, so 0 is the only record.
void write_cell_metadata(std::string& out)
{
    open_tag(out, "cellMetadata");
    write_plain_attribute(out, "count", "1");
    out += '>';
    open_tag(out, "bk");
    out += '>';
    open_tag(out, "rc");
    write_plain_attribute(out, "t", "1");
    write_plain_attribute(out, "v", "0");
    out += "/>";
    write_end_tag(out, "bk");
    write_end_tag(out, "cellMetadata");
}

void write_metadata(std::string& out)
{
    open_tag(out, "metadata");
    write_plain_attribute(out, "xmlns", spreadsheetml_namespace);
    // Declares the xda prefix that write_dynamic_array_properties uses further down; without it
    // the part would not be valid XML with namespaces.
    write_plain_attribute(out, "xmlns:xda", dynamic_array_namespace);
    out += '>';
    write_metadata_types(out);
    write_future_metadata(out);
    write_cell_metadata(out);
    write_end_tag(out, "metadata");
}

} // namespace

std::string_view calc_mode_text(workbook::CalculationMode mode)
{
    switch (mode) {
    case workbook::CalculationMode::Automatic: return "auto";
    case workbook::CalculationMode::AutomaticExceptDataTables: return "autoNoTable";
    case workbook::CalculationMode::Manual: return "manual";
    }
    // Reached only by a value outside the enumeration, which is written as the automatic mode.
    return "auto";
}

// Walks the index of formula cells instead of all cells and looks each one up for its kind. The
// walk cannot be broken off, so after a hit the callback returns at once, and the remaining sheets
// are not visited.
bool has_dynamic_array_formula(const std::vector<Sheet>& sheets)
{
    for (const Sheet& sheet : sheets) {
        bool found = false;
        sheet.formula_cells.for_each([&](std::uint32_t row, std::uint32_t column) {
            if (found)
                return;
            auto cell = sheet.cells.find(row, column);
            found = cell && cell->is_formula() && std::holds_alternative<workbook::DynamicArrayFormula>(cell->formula().kind);
        });
        if (found)
            return true;
    }
    return false;
}

std::string write_dynamic_array_metadata()
{
    std::string out;
    write_xml_declaration(out);
    write_metadata(out);
    return out;
}

// Builds every part in memory, keyed by its name without a leading slash. The facts come first
// because the fixed parts depend on them, and the first failure returns its error with no parts.
std::expected<PartMap, XlsxWriteError> build_canonical_parts(const SaveDocument& document,
                                                            const Materialization& materialization,
                                                            const WriteExpectations& expectations)
{
    const WorkbookModel& workbook = document.workbook;
    WorkbookFacts facts = BX_TRY(collect_workbook_facts(workbook));
    // A reader is told to recalculate everything when some cell was saved without a valid result
    // or when the workbook carries diagnostics.
    bool full_calculation = !materialization.invalidated_cells.empty() || !workbook.diagnostics.empty();
    PartMap parts;
    parts.emplace("[Content_Types].xml", write_content_types(workbook, facts.dynamic_arrays));
    parts.emplace("_rels/.rels", write_package_relationships());
    parts.emplace(std::string(workbook_part),
                  BX_TRY(write_workbook_part(workbook, has_frozen_pane(workbook, document.presentations), full_calculation)));
    parts.emplace("xl/_rels/workbook.xml.rels", write_workbook_relationships(workbook, facts.dynamic_arrays));
    parts.emplace(std::string(styles_part), BX_TRY(write_canonical_styles(facts.plan)));
    if (facts.dynamic_arrays)
        parts.emplace(std::string(metadata_part), write_dynamic_array_metadata());
    // Uses the plan that was just written as the styles part, so the index in a cell points at the
    // matching format there. The plan must not change between the two.
    PlanStyleIndices styles(facts.plan);
    for (std::size_t position = 0; position < workbook.sheets.size(); ++position) {
        const Sheet& sheet = workbook.sheets[position];
        auto record = document.presentations.find(sheet.id);
        // Null for a sheet that has no presentation record.
        const SheetPresentation* presentation = record == document.presentations.end() ? nullptr : &record->second;
        parts.emplace(worksheet_part_name(position),
                      BX_TRY(write_canonical_worksheet(sheet, styles, results_of_sheet(materialization.cells, sheet.id),
                                                       presentation, &expectations.spill_ranges)));
        if (auto relationships = write_worksheet_table_rels(sheet))
            parts.emplace(worksheet_rels_part_name(position), std::move(*relationships));
        // Table parts are named by table id and not by position, so ids must be unique across all
        // sheets for each table to get a part of its own.
        for (const workbook::Table& table : sheet.tables)
            parts.emplace(table_part_name(table.id), BX_TRY(write_table_part(table)));
    }
    return parts;
}

// The order is: reject a stale calculation, check limits, settle the cell values, build and zip
// the parts, reopen the archive and compare it. The package is returned only if every step
// succeeds.
std::expected<SavedPackage, XlsxWriteError> write_canonical_package(const SaveDocument& document,
                                                                   const SaveCalculation& calculation,
                                                                   const SaveOptions& options)
{
    const WorkbookModel& workbook = document.workbook;
    const SaveLimits& limits = options.limits;
    const calculation::CalculationResultIdentity& identity = calculation.identity;
    // Revision, fingerprint and source hash must all match, since results computed for another
    // state of the workbook would be saved as if they belonged to this one.
    if (identity.semantic_revision != workbook.semantic_revision || !fingerprint_matches(calculation, workbook) ||
        !source_input_matches(calculation, workbook.source_input_hash))
        return std::unexpected(make_write_error(XlsxWriteErrorKind::StaleSemanticRevision, stale_calculation_detail));
    BX_TRY(check_phonetic_limits(document.presentations, limits));
    Materialization materialization =
        BX_TRY(materialize_calculated_cells(calculation, options.invalidate_unavailable, limits));
    // Every literal of a workbook made in memory is the user's: only the refs change.
    WriteExpectations expectations;
    const std::set<workbook::SheetCell> unedited;
    // With no edited cells and no source archive to keep literals from, the owners hold just an
    // empty set and a null.
    find_resized_spills(materialization, workbook, LiteralOwners{unedited, nullptr, true}, expectations);
    // Emptied before the build and the verification, which both receive these same expectations.
    expectations.cleared_members.clear();
    std::vector<std::string> part_names;
    std::string archive;
    {
        // The parts are dropped as soon as the archive holds their copy.
        PartMap parts = BX_TRY(build_canonical_parts(document, materialization, expectations));
        // Worksheets are checked one by one with the sheet's display name at hand, before the
        // check over the whole package.
        for (std::size_t position = 0; position < workbook.sheets.size(); ++position) {
            const std::string part = worksheet_part_name(position);
            if (auto bytes = parts.find(part); bytes != parts.end())
                BX_TRY(check_worksheet_part_bytes(workbook.sheets[position].name.display, part, bytes->second.size(), limits));
        }
        BX_TRY(check_package_part_limits(parts, limits));
        // The names are copied now because zip_package_parts takes the map by move.
        part_names.reserve(parts.size());
        for (const auto& [name, bytes] : parts)
            part_names.push_back(name);
        archive = BX_TRY(
            zip_package_parts(std::move(parts), limits.max_output_archive_bytes, limits.max_temporary_storage_bytes));
    }
    // Reads the finished archive back and compares it with the model and with the same
    // materialization and expectations the parts were built from. It must run before the archive
    // is moved into the result.
    BX_TRY(verify_reopened_canonical(archive, workbook, document.presentations, materialization, PackageKind::Xlsx,
                                     limits.max_verification_read_bytes, expectations));
    SavedPackage saved;
    saved.bytes = std::move(archive);
    saved.package_kind = PackageKind::Xlsx;
    saved.calculator = calculation.calculator;
    saved.semantic_revision = workbook.semantic_revision;
    saved.presentation_revision = document.presentation_revision;
    saved.invalidated_cells = materialization.invalidated_cells;
    // Every part counts as changed, since the package is written entirely anew.
    saved.changed_parts = std::move(part_names);
    saved.materialized_count = materialization.materialized_count;
    // Diagnostics alone do not make a save incomplete: with no invalidated cells but one
    // diagnostic, the file asks for a full calculation and complete is still true.
    saved.complete = materialization.invalidated_cells.empty();
    saved.cache_policy = options.invalidate_unavailable;
    return saved;
}

} // namespace brindlex::xlsx
