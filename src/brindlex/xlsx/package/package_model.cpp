// Second phase of reading the package model: everything is resolved through
// relationships and content types; nothing else of the package is interpreted.
#include "brindlex/xlsx/package/package_model.h"

#include "brindlex/xlsx/package/package_vocabulary.h"

#include <set>

namespace brindlex::xlsx {
namespace {

// Both bases end in a slash, so a bare type name such as "styles" follows one directly to form a
// whole relationship type.
constexpr std::string_view transitional_relationships = office_relationship_type_base;
constexpr std::string_view strict_relationships = office_relationship_type_strict_base;
// Compared as a whole URI, since it starts with neither base above and is_relationship_type could
// never match it.
constexpr std::string_view vba_project_relationship = vba_project_relationship_type;

// Ties an error to the part it was found in. The failures of find_office_document_target carry no
// part and are built without this helper.
XlsxReadError at(XlsxReadErrorCode code, const PartName& source, std::optional<std::string> detail = {})
{
    return make_read_error(code, std::move(detail), source.to_source_id());
}

// Tells two failures apart: a part with no content type at all gives InvalidContentTypes, while a
// type outside `accepted` gives UnsupportedContentType with the found type as its detail. The
// comparison is exact, so a difference in letter case or an added parameter is refused.
std::expected<void, XlsxReadError> require_content_type_in(const ContentTypes& content_types, const PartName& name,
                                                           std::initializer_list<std::string_view> accepted)
{
    auto found = content_type_of(content_types, name);
    if (!found)
        return std::unexpected(at(XlsxReadErrorCode::InvalidContentTypes, name, "required part has no content type"));
    for (std::string_view type : accepted)
        if (*found == type)
            return {};
    return std::unexpected(at(XlsxReadErrorCode::UnsupportedContentType, name, std::string(*found)));
}

std::expected<void, XlsxReadError> require_content_type(const ContentTypes& content_types, const PartName& name,
                                                        std::string_view expected)
{
    return require_content_type_in(content_types, name, {expected});
}

// Exactly one internal officeDocument relationship must exist. None gives
// MissingWorkbookRelationship and two give DuplicateWorkbookRelationship, even when both name the
// same part. An external one ends the search at once, so it is reported ahead of any duplicate.
std::expected<PartName, XlsxReadError> find_office_document_target(std::span<const Relationship> relationships)
{
    std::optional<PartName> found;
    std::size_t count = 0;
    for (const Relationship& relationship : relationships) {
        if (!is_relationship_type(relationship.rel_type, "officeDocument"))
            continue;
        if (relationship.target_mode == TargetMode::External)
            return std::unexpected(XlsxReadError(XlsxReadErrorCode::ExternalWorkbookRelationship));
        // A later match overwrites an earlier one, which does no harm: the count is then above 1
        // and the result is refused below.
        found = PartName::from_canonical(relationship.target);
        ++count;
    }
    if (count == 0)
        return std::unexpected(XlsxReadError(XlsxReadErrorCode::MissingWorkbookRelationship));
    if (count > 1)
        return std::unexpected(XlsxReadError(XlsxReadErrorCode::DuplicateWorkbookRelationship));
    // A count of exactly 1 means `found` was set, so the dereference holds.
    return *found;
}

// Worksheets and table parts: internal, distinct targets that exist with the right type.
std::expected<std::map<std::string, PartName>, XlsxReadError>
collect_typed_targets(std::span<const Relationship> relationships, const PackageModel& model, const PartName& rels_part,
                      std::string_view type_name, std::string_view content_type, std::string_view external_detail)
{
    std::map<std::string, PartName> targets;
    // Holds the targets already taken, apart from `targets`, which is keyed by relationship Id and
    // would not show two Ids leading to one part.
    std::set<std::string> seen;
    for (const Relationship& relationship : relationships) {
        if (!is_relationship_type(relationship.rel_type, type_name))
            continue;
        if (relationship.target_mode == TargetMode::External)
            return std::unexpected(at(XlsxReadErrorCode::InvalidRelationships, rels_part, std::string(external_detail)));
        // The name stored in the archive serves as the key when the lookup succeeds, so two
        // targets that find the same entry collide however each was written. A target without an
        // entry is recorded by its own text and left to entry_part_name below.
        auto found = model.part_entries.find(PartName::from_canonical(relationship.target));
        if (!seen.insert(found == model.part_entries.end() ? relationship.target : found->first.text()).second)
            return std::unexpected(
                at(XlsxReadErrorCode::InvalidRelationships, rels_part, "duplicate worksheet relationship target"));
        PartName target = BX_TRY(entry_part_name(model.part_entries, PartName::from_canonical(relationship.target)));
        // Checked before the part enters the map, so whoever receives the map need not check
        // content types again.
        BX_TRY(require_content_type(model.content_types, target, content_type));
        targets.emplace(relationship.id, std::move(target));
    }
    return targets;
}

// No match is not an error and gives an empty optional, since these parts may be absent. A second
// match is refused even if it names the same part, and an external one is refused before the
// duplicate test is reached.
std::expected<std::optional<PartName>, XlsxReadError>
find_singleton_relationship(std::span<const Relationship> relationships, const PartEntries& part_entries,
                            const PartName& rels_part, bool (*test)(std::string_view))
{
    std::optional<PartName> taken;
    for (const Relationship& relationship : relationships) {
        if (!test(relationship.rel_type))
            continue;
        if (relationship.target_mode == TargetMode::External)
            return std::unexpected(at(XlsxReadErrorCode::InvalidRelationships, rels_part,
                                      "required workbook support relationship is external"));
        if (taken)
            return std::unexpected(
                at(XlsxReadErrorCode::InvalidRelationships, rels_part, "duplicate singleton relationship"));
        taken = BX_TRY(entry_part_name(part_entries, PartName::from_canonical(relationship.target)));
    }
    return taken;
}

std::uint64_t count_external(std::span<const Relationship> relationships)
{
    std::uint64_t count = 0;
    // Relationships of every type count here, not just those the reader follows; one with an empty
    // target is left out.
    for (const Relationship& relationship : relationships)
        if (!relationship.target.empty() && relationship.target_mode == TargetMode::External)
            ++count;
    return count;
}

} // namespace

bool is_relationship_type(std::string_view rel_type, std::string_view type_name)
{
    // Tests for base + type_name without building the joined string. The size test comes first and
    // makes the other two exact: the transitional base has 68 characters and "styles" 6, so only a
    // 74-character type passes, and prefix and suffix can neither overlap nor leave a gap between
    // them.
    auto matches = [&](std::string_view base) {
        return rel_type.size() == base.size() + type_name.size() && rel_type.starts_with(base) &&
               rel_type.ends_with(type_name);
    };
    return matches(transitional_relationships) || matches(strict_relationships);
}

// This test and the next two share the signature bool(std::string_view), so that
// read_package_model can keep them as function pointers in its table of support parts.
bool is_styles_relationship(std::string_view rel_type) { return is_relationship_type(rel_type, "styles"); }
bool is_shared_strings_relationship(std::string_view rel_type)
{
    return is_relationship_type(rel_type, "sharedStrings");
}
bool is_sheet_metadata_relationship(std::string_view rel_type)
{
    return is_relationship_type(rel_type, "sheetMetadata");
}

bool is_external_link_relationship(std::span<const Relationship> relationships)
{
    for (const Relationship& relationship : relationships)
        if (is_relationship_type(relationship.rel_type, "externalLink"))
            return true;
    return false;
}

// Chart and dialog sheets are known in both the transitional and strict forms, macro sheets by
// their two full URIs. The views returned point at string literals, so the model can store them
// without owning any text. Worksheets give none, like any other type.
std::optional<std::string_view> unread_sheet_kind(std::string_view rel_type)
{
    if (is_relationship_type(rel_type, "chartsheet"))
        return "chart sheet";
    if (is_relationship_type(rel_type, "dialogsheet"))
        return "dialog sheet";
    if (rel_type == macro_sheet_relationship_type || rel_type == international_macro_sheet_relationship_type)
        return "macro sheet";
    return std::nullopt;
}

bool is_vba_project_relationship(std::span<const Relationship> relationships)
{
    for (const Relationship& relationship : relationships)
        if (relationship.rel_type == vba_project_relationship)
            return true;
    return false;
}

namespace {

// A ZIP archive without content types may be an OpenDocument file, whose
// first entry "mimetype" names its format: a spreadsheet is named in the refusal.
XlsxReadError without_content_types(const CheckedArchive& checked, XlsxReadError missing, const ReadLimits& limits)
{
    constexpr std::string_view spreadsheet_type = "application/vnd.oasis.opendocument.spreadsheet";
    // A throwaway total: this read serves only to word the refusal and starts its own count from
    // 0.
    std::uint64_t ignored_total = 0;
    auto mimetype = read_part(checked.archive, checked.part_entries, PartName::from_canonical("mimetype"), limits,
                              ignored_total);
    // The template form is the same type with "-template" appended. If the entry is absent, cannot
    // be read or holds anything else, the original error goes back unchanged.
    if (mimetype && (*mimetype == spreadsheet_type || *mimetype == std::string(spreadsheet_type) + "-template"))
        missing.detail = std::string(opendocument_spreadsheet_detail);
    return missing;
}

} // namespace

std::expected<PackageModel, XlsxReadError> read_package_model(std::string_view bytes, const ReadLimits& limits)
{
    // Runs before anything is read, because each later step looks its parts up in the checked
    // entries.
    CheckedArchive checked = BX_TRY(check_archive(bytes, limits));
    std::uint64_t bytes_read = 0;
    PartName content_types_part = BX_TRY(part_name_from_zip_entry("[Content_Types].xml"));
    auto read_content_types_part = read_part(checked.archive, checked.part_entries, content_types_part, limits,
                                             bytes_read);
    // Only a missing part leads to the OpenDocument probe; any other failure, such as a limit
    // being exceeded, is returned as it is by the next statement.
    if (!read_content_types_part && read_content_types_part.error().code == XlsxReadErrorCode::MissingPart)
        return std::unexpected(without_content_types(checked, std::move(read_content_types_part).error(), limits));
    std::string content_types_bytes = BX_TRY(std::move(read_content_types_part));
    ContentTypes content_types = BX_TRY(read_content_types(content_types_bytes, content_types_part, limits));

    PartName package_rels = PartName::from_canonical("_rels/.rels");
    std::string package_rels_bytes =
        BX_TRY(read_part(checked.archive, checked.part_entries, package_rels, limits, bytes_read));
    // The null source says that these relationships belong to the package itself; the workbook's
    // own, read further down, pass the workbook part.
    std::vector<Relationship> package_relationships =
        BX_TRY(read_relationships_part(package_rels_bytes, package_rels, nullptr, limits));

    // The relationship gives only a target name; entry_part_name ties it to an entry of the
    // archive before its content type is looked up.
    PartName workbook_part =
        BX_TRY(entry_part_name(checked.part_entries, BX_TRY(find_office_document_target(package_relationships))));
    BX_TRY(require_content_type_in(content_types, workbook_part, {workbook_content_type, macro_workbook_content_type}));

    // The values follow the member order of PackageModel, so a field added or moved there must be
    // matched here; neighbours of the same type, such as archive_len and bytes_read, would swap
    // without a compile error. The archive, its entries and the content types are moved, so later
    // code must go through `model`. bytes_read carries over what the first two parts used, and
    // model.read continues from it.
    PackageModel model{std::move(checked.archive),
                       std::move(content_types),
                       std::nullopt,
                       std::nullopt,
                       std::nullopt,
                       workbook_part,
                       std::move(checked.part_entries),
                       limits,
                       bytes.size(),
                       bytes_read,
                       {},
                       {},
                       0,
                       false,
                       false,
                       false,
                       nullptr};
    model.macro_enabled = content_type_of(model.content_types, workbook_part) == macro_workbook_content_type;

    PartName workbook_rels = BX_TRY(relationships_part_name(workbook_part));
    std::string workbook_rels_bytes = BX_TRY(model.read(workbook_rels));
    std::vector<Relationship> workbook_relationships =
        BX_TRY(read_relationships_part(workbook_rels_bytes, workbook_rels, &workbook_part, limits));

    model.worksheet_relationships =
        BX_TRY(collect_typed_targets(workbook_relationships, model, workbook_rels, "worksheet",
                                     worksheet_content_type, "worksheet relationship is external"));
    // A workbook holding nothing but chart, dialog or macro sheets is refused here, before those
    // sheets are recorded.
    if (model.worksheet_relationships.empty())
        return std::unexpected(at(XlsxReadErrorCode::MissingWorksheetRelationship, workbook_rels));
    for (const Relationship& relationship : workbook_relationships) {
        if (auto kind = unread_sheet_kind(relationship.rel_type))
            model.unread_sheet_relationships.emplace(relationship.id, *kind);
    }

    // One row per optional part: how to recognise its relationship, the content type it must have,
    // and the model field to fill. The field pointers refer to the local `model`, so the table
    // must come after its construction.
    struct Support {
        bool (*test)(std::string_view);
        std::string_view content_type;
        std::optional<PartName>* field;
    };
    const Support supports[] = {
        {is_styles_relationship, styles_content_type, &model.styles_part},
        {is_shared_strings_relationship, shared_strings_content_type, &model.shared_strings_part},
        {is_sheet_metadata_relationship, sheet_metadata_content_type, &model.sheet_metadata_part},
    };
    for (const Support& support : supports) {
        *support.field =
            BX_TRY(find_singleton_relationship(workbook_relationships, model.part_entries, workbook_rels, support.test));
        // An absent part leaves its field empty and passes; a part that is present must have the
        // right type.
        if (*support.field)
            BX_TRY(require_content_type(model.content_types, **support.field, support.content_type));
    }
    // Covers the package and workbook relationships only; those of single worksheets are read
    // later and do not add to it.
    model.external_relationship_count = count_external(package_relationships) + count_external(workbook_relationships);
    model.has_external_link = is_external_link_relationship(workbook_relationships);
    model.has_vba_project = is_vba_project_relationship(workbook_relationships);
    return model;
}

// Takes the model by non-const reference because model.read adds to the running total and polls
// the interrupt.
std::expected<std::map<std::string, PartName>, XlsxReadError> read_worksheet_relationships(PackageModel& model,
                                                                                         const PartName& worksheet)
{
    PartName rels_part = BX_TRY(relationships_part_name(worksheet));
    // Tested before reading, so that a worksheet without relationships gives an empty map rather
    // than a missing part error.
    if (!model.part_entries.contains(rels_part))
        return std::map<std::string, PartName>{};
    std::string bytes = BX_TRY(model.read(rels_part));
    std::vector<Relationship> relationships =
        BX_TRY(read_relationships_part(bytes, rels_part, &worksheet, model.limits));
    return collect_typed_targets(relationships, model, rels_part, "table", table_content_type,
                                 "required workbook support relationship is external");
}

} // namespace brindlex::xlsx
