// The workbook found inside a package by the packaging conventions: content
// types, the officeDocument relationship, the worksheets and support parts.
#pragma once

#include "brindlex/xlsx/package/archive.h"
#include "brindlex/xlsx/package/content_types.h"
#include "brindlex/xlsx/package/package_vocabulary.h"

#include <map>
#include <optional>
#include <string>

namespace brindlex::xlsx {

struct PackageModel {
    ZipArchive archive;
    ContentTypes content_types;
    std::optional<PartName> styles_part;
    std::optional<PartName> shared_strings_part;
    std::optional<PartName> sheet_metadata_part;
    PartName workbook_part;
    PartEntries part_entries;
    ReadLimits limits;
    std::uint64_t archive_len = 0;
    std::uint64_t bytes_read = 0;
    std::map<std::string, PartName> worksheet_relationships; // relationship Id -> worksheet part
    // relationship Id -> "chart sheet", "dialog sheet" or "macro sheet": the
    // sheets other than worksheets, which are not read, named for the refusal.
    std::map<std::string, std::string_view> unread_sheet_relationships;
    std::uint64_t external_relationship_count = 0;
    bool has_external_link = false;
    bool has_vba_project = false;
    bool macro_enabled = false;
    ReadInterrupt interrupt = nullptr; // polled before each part and in each streamed one

    /// Reads a part through the archive, continuing the running total.
    [[nodiscard]] std::expected<std::string, XlsxReadError> read(const PartName& name)
    {
        if (is_interrupted(interrupt))
            return std::unexpected(interrupted_read_error());
        return read_part(archive, part_entries, name, limits, bytes_read);
    }
};

/// The detail of "xlsx.missing_part" for an OpenDocument spreadsheet (a ZIP
/// archive without content types whose mimetype entry names that format).
inline constexpr std::string_view opendocument_spreadsheet_detail =
    "an OpenDocument spreadsheet (.ods): brindlex reads .xlsx and .xlsm";

/// The archive checks, then content types, package relationships, the
/// workbook part and its relationships. `bytes` must outlive the model.
[[nodiscard]] std::expected<PackageModel, XlsxReadError> read_package_model(std::string_view bytes,
                                                                           const ReadLimits& limits);

/// Relationship Id -> table part of one worksheet; empty when the worksheet has
/// no relationships part.
[[nodiscard]] std::expected<std::map<std::string, PartName>, XlsxReadError>
read_worksheet_relationships(PackageModel& model, const PartName& worksheet);

/// What kind of sheet other than a worksheet a workbook relationship type
/// names ("chart sheet", "dialog sheet", "macro sheet"), or none.
[[nodiscard]] std::optional<std::string_view> unread_sheet_kind(std::string_view rel_type);

/// Relationship type tests (whole URIs, transitional and strict forms).
[[nodiscard]] bool is_relationship_type(std::string_view rel_type, std::string_view type_name);
[[nodiscard]] bool is_styles_relationship(std::string_view rel_type);
[[nodiscard]] bool is_shared_strings_relationship(std::string_view rel_type);
[[nodiscard]] bool is_sheet_metadata_relationship(std::string_view rel_type);
[[nodiscard]] bool is_external_link_relationship(std::span<const Relationship> relationships);
[[nodiscard]] bool is_vba_project_relationship(std::span<const Relationship> relationships);

} // namespace brindlex::xlsx
